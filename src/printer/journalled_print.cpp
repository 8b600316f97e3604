/*
 * Ends a print job and its journal entry in a fixed order: the page is ended, the entry is written
 * with the rows drawn, and only then is the document ended. A document that fails after that is
 * answered by a second entry that carries the earlier books. Receipt copies are drawn from the
 * rows the journal kept and end the same way, while a replay of rows draws on a device context of
 * its own and writes no entry. The open job's state, shared through Wydruk(), supplies the rows
 * and the drawing position.
 */
#include "printer/journalled_print.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/gdi.h"
#include "printer/printer.h"
#include "register/journal_books.h"

namespace vexla::printer {

// przed must be the books as they stood before this entry, since taking the entry back writes them
// as the current ones.
Koniec ZakonczZapisany(const reg::Kasa& kasa, journal::Entry& wpis, const journal::Books& przed) {
  if (ZakonczStrone() == 0) return Koniec::kNieZapisany;
  wpis.rows = std::move(Wydruk().Wiersze);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  Wydruk().Wiersze.clear();
  if (!reg::ZapiszWpis(kasa, wpis, !wpis.call_id.empty())) {
    // Without an entry the job is dropped, so no document is ended that the journal does not know.
    PorzucWydruk();
    return Koniec::kNieZapisany;
  }
  if (ZakonczDokument() != 0) return Koniec::kOpublikowany;
  // Copied now, because writing the second entry may record an error of its own over the
  // printer's.
  const std::string koniec = platform::LastError().text;
  journal::Entry cofniecie;
  cofniecie.kind = journal::kAbandoned;
  cofniecie.detail = std::to_string(wpis.seq);
  cofniecie.books = przed;
  if (reg::ZapiszWpis(kasa, cofniecie, false)) {
    platform::ReplaceError(platform::ErrorCode::kPrinter, koniec);
    return Koniec::kCofniety;
  }
  // The entry still stands here, so the message gives the printer's reason first, then the entry's
  // number and why the withdrawal failed.
  platform::ReplaceError(platform::ErrorCode::kPrinter,
                         koniec + "; entry " + std::to_string(wpis.seq) +
                             " stays in the journal, as it could not be taken back: " +
                             platform::LastError().text);
  return Koniec::kPozostal;
}

namespace {

constexpr char kZnakKopii[] = "*** KOPIA ***";

// The rows drawn into the open job below its current line, kept as the job's own rows.
void RysujWiersze(const std::vector<journal::Row>& wiersze) {
  StanWydruku& stan = Wydruk();
  platform::HDC dc = stan.KontekstDrukarki.get();
  const int przesuniecie = stan.PozycjaY;
  int najnizej = przesuniecie;
  const unsigned wyrownanie = platform::GetTextAlign(dc);
  for (const journal::Row& wiersz : wiersze) {
    platform::SetTextAlign(dc, wiersz.align);
    const int y = przesuniecie + wiersz.y;
    if (platform::TextOut(dc, wiersz.x, y, wiersz.text.data(), static_cast<int>(wiersz.text.size()))) {
      // Only rows that were drawn are kept, with the open job's page and the shifted height, so
      // the copy's entry records the copy as printed.
      stan.Wiersze.push_back({stan.Strona, wiersz.x, y, wiersz.align, wiersz.text});
    }
    // The maximum is taken because a later row may lie higher than an earlier one.
    najnizej = std::max(najnizej, y + stan.WysokoscLinii);
  }
  platform::SetTextAlign(dc, wyrownanie);
  stan.PozycjaY = static_cast<int16_t>(najnizej);
}

}  // namespace

uint8_t DrukujKopie(const reg::Kasa& kasa, std::int32_t numer) {
  std::optional<journal::Entry> oryginal;
  if (journal::Journal* dziennik = reg::Rejestr().Dziennik.get()) {
    if (const std::optional<std::int64_t> seq = dziennik->ReceiptEntry(numer)) oryginal = dziennik->Read(*seq);
  }
  // Refused before a job is opened, so an unknown number uses no paper.
  if (!oryginal) {
    platform::RecordError(platform::ErrorCode::kArgumentRefused,
                          "the journal holds no booked receipt " + std::to_string(numer));
    return 0;
  }
  if (OtworzWydruk(kasa.Szerokosc) == 0) return 0;
  std::string znak = kZnakKopii;
  DrukujWysrodkowana(kasa, znak);
  RysujWiersze(oryginal->rows);
  // Set again because centring pads or cuts the string in place.
  znak = kZnakKopii;
  DrukujWysrodkowana(kasa, znak);
  WysunPapier(kasa);
  journal::Entry wpis;
  wpis.kind = journal::kCopy;
  wpis.detail = std::to_string(oryginal->seq);
  // A copy changes no books: the same ones go into the entry and serve as the state to return to.
  const journal::Books ksiegi = reg::KsiegiZapisu(kasa);
  wpis.books = ksiegi;
  platform::ClearError();
  return ZakonczZapisany(kasa, wpis, ksiegi) == Koniec::kOpublikowany ? 1 : 0;
}

bool OdtworzWydruk(const std::vector<journal::Row>& wiersze, const char* sterownik,
                   const char* urzadzenie, const char* port) {
  platform::DeviceContext dc(platform::CreateDC(sterownik, urzadzenie, port, nullptr));
  platform::DOCINFO info;
  info.cbSize = sizeof info;
  info.lpszDocName = kNazwaDokumentu;
  info.lpszOutput = nullptr;
  if (!dc || platform::StartDoc(dc.get(), &info) <= 0) {
    platform::RecordError(platform::ErrorCode::kPrinter, "the printer could not start the copy");
    return false;
  }
  platform::StartPage(dc.get());
  // Starting from the first row's page avoids a blank sheet in front: pages 2, 2, 3 give two
  // sheets. Rows of one page must stand together, as each change of number starts a new sheet.
  int strona = wiersze.empty() ? 0 : wiersze.front().page;
  for (const journal::Row& wiersz : wiersze) {
    if (wiersz.page != strona) {
      platform::EndPage(dc.get());
      platform::StartPage(dc.get());
      strona = wiersz.page;
    }
    platform::SetTextAlign(dc.get(), wiersz.align);
    platform::TextOut(dc.get(), wiersz.x, wiersz.y, wiersz.text.data(), static_cast<int>(wiersz.text.size()));
  }
  if (platform::EndPage(dc.get()) < 0 || platform::EndDoc(dc.get()) < 0) {
    platform::RecordError(platform::ErrorCode::kPrinter, "the printer could not end the copy");
    return false;
  }
  return true;
}

}  // namespace vexla::printer
