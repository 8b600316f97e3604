// Cancelled receipt: a rule and the cancellation text, then the end of the printout. Nothing
// is booked: the class amounts, the receipt number, the cash and the turnover stay as they are.

#include <string>

#include "printer/printer.h"
#include "receipt/layout.h"
#include "receipt/receipt.h"

namespace vexla::receipt {

uint8_t AnulujParagon() {
  const reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  std::string tekst = Rule('=', kasa->Szerokosc);
  printer::DrukujWysrodkowana(*kasa, tekst);
  tekst = "PARAGON ANULOWANY";
  // When the text did not print, the job is left open and unfed.
  if (printer::DrukujWysrodkowana(*kasa, tekst) == 0) return 0;
  return printer::ZakonczParagon(*kasa) != 0 ? 1 : 0;
}

}  // namespace vexla::receipt
