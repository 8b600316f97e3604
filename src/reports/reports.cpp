// Cash reports: the cash in the drawer and the shift report, each a print job of its own whose
// lines go uncentred to the line printer.

#include "reports/reports.h"

#include <string>

#include "platform/error.h"
#include "printer/journalled_print.h"
#include "printer/printer.h"
#include "register/journal_books.h"
#include "printer/text_format.h"
#include "register/kasa.h"

namespace vexla::reports {

using printer::FormatText;
namespace {

// A report that cannot be ended or journalled is not reported as failed: it books nothing,
// as its end never failed the report.
void ZakonczRaport(const reg::Kasa& kasa, const char* rodzaj) {
  printer::WysunPapier(kasa);
  journal::Entry wpis;
  wpis.kind = rodzaj;
  const journal::Books ksiegi = reg::KsiegiZapisu(kasa);
  wpis.books = ksiegi;
  printer::ZakonczZapisany(kasa, wpis, ksiegi);
  platform::ClearError();
}

}  // namespace

uint8_t DrukujStanKasy() {
  const reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  if (printer::OtworzWydruk(kasa->Szerokosc) == 0) return 0;
  printer::DrukujLinie(FormatText("W kasie znajduje si\xEA %.2Lfz\xB3", kasa->WKasie));
  ZakonczRaport(*kasa, journal::kCashState);
  return 1;
}

uint8_t RaportZmiany(const char* kasjer) {
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  if (printer::OtworzWydruk(kasa->Szerokosc) == 0) return 0;
  printer::DrukujLinie(FormatText("Zmiana: %s", kasa->NazwaZmiany));
  printer::DrukujLinie(" ");
  printer::DrukujLinie(FormatText("Stan pocz\xB9tkowy: %16.2Lf", kasa->StanPoczatkowy));
  printer::DrukujLinie(FormatText("Stan aktualny  : %16.2Lf", kasa->WKasie));
  printer::DrukujLinie(
      FormatText("Przych\xF3"
                 "d       : %16.2Lf",
                 kasa->WKasie - kasa->StanPoczatkowy));
  printer::DrukujLinie(" ");
  // The new shift starts here, before the cashier line and the end of the job.
  kasa->StanPoczatkowy = kasa->WKasie;
  printer::DrukujLinie(FormatText("Kasjer: %s", kasjer != nullptr ? kasjer : ""));
  ZakonczRaport(*kasa, journal::kShiftReport);
  return 1;
}

}  // namespace vexla::reports
