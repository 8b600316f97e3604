#include "printer/journalled_print.h"

#include <string>

#include "platform/error.h"
#include "printer/printer.h"
#include "register/journal_books.h"

namespace vexla::printer {

Koniec ZakonczZapisany(const reg::Kasa& kasa, journal::Entry& wpis, const journal::Books& przed) {
  if (ZakonczStrone() == 0) return Koniec::kNieZapisany;
  wpis.rows = std::move(Wydruk().Wiersze);
  Wydruk().Wiersze.clear();
  if (!reg::ZapiszWpis(kasa, wpis, !wpis.call_id.empty())) {
    PorzucWydruk();
    return Koniec::kNieZapisany;
  }
  if (ZakonczDokument() != 0) return Koniec::kOpublikowany;
  const std::string koniec = platform::LastError().text;
  journal::Entry cofniecie;
  cofniecie.kind = journal::kAbandoned;
  cofniecie.detail = std::to_string(wpis.seq);
  cofniecie.books = przed;
  if (reg::ZapiszWpis(kasa, cofniecie, false)) {
    platform::ReplaceError(platform::ErrorCode::kPrinter, koniec);
    return Koniec::kCofniety;
  }
  platform::ReplaceError(platform::ErrorCode::kPrinter,
                         koniec + "; entry " + std::to_string(wpis.seq) +
                             " stays in the journal, as it could not be taken back: " +
                             platform::LastError().text);
  return Koniec::kPozostal;
}

}  // namespace vexla::printer
