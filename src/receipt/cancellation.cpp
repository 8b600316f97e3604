// Cancelled receipt: a rule and the cancellation text, then the end of the printout. Nothing
// is booked: the class amounts, the receipt number, the cash and the turnover stay as they are.

#include <algorithm>
#include <string>

#include "platform/error.h"
#include "printer/journalled_print.h"
#include "printer/printer.h"
#include "register/journal_books.h"
#include "receipt/layout.h"
#include "receipt/receipt.h"

namespace vexla::receipt {

uint8_t AnulujParagon() {
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  // The receipt ends here, whatever reaches the paper: it can no longer be paid.
  const bool otwarty = ParagonOtwarty(*kasa);
  kasa->receipt_job = 0;
  std::string tekst = Rule('=', kasa->Szerokosc);
  printer::DrukujWysrodkowana(*kasa, tekst);
  tekst = "PARAGON ANULOWANY";
  platform::ClearError();
  // When the text did not print, the job is left open and unfed.
  if (printer::DrukujWysrodkowana(*kasa, tekst) == 0) {
    if (otwarty) {
      platform::RecordError(platform::ErrorCode::kPrinter, "the cancellation could not be printed");
    } else {
      platform::RecordError(platform::ErrorCode::kNoReceiptOpen, kBrakParagonu);
    }
    return 0;
  }
  printer::WysunPapier(*kasa);
  journal::Entry wpis;
  wpis.kind = journal::kCancellation;
  journal::Receipt anulowany;
  anulowany.number = kasa->NrParagonu;
  anulowany.state = "cancelled";
  anulowany.gross = kasa->CenyBrutto != 0;
  std::copy(std::begin(kasa->SumyParagonu), std::end(kasa->SumyParagonu), std::begin(anulowany.before));
  anulowany.lines = kasa->LinieParagonu;
  wpis.receipt = std::move(anulowany);
  const journal::Books ksiegi = reg::KsiegiZapisu(*kasa);
  wpis.books = ksiegi;
  return printer::ZakonczZapisany(*kasa, wpis, ksiegi) == printer::Koniec::kOpublikowany ? 1 : 0;
}

}  // namespace vexla::receipt
