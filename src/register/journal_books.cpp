#include "register/journal_books.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/profile_store.h"
#include "register/settings.h"

namespace vexla::reg {
namespace {

std::string Opis(const journal::Books& b) {
  std::string text = "W kasie=" + b.cash;
  for (int k = 0; k < kKlasy; ++k) text += "; " + KluczObrotu(k) + "=" + std::to_string(b.turnover[k]);
  return text + "; Numer paragonu=" + std::to_string(b.next_number);
}

void Przyjmij(Kasa& kasa, const journal::Books& b) {
  kasa.WKasie = CzytajKwote(b.cash);
  std::copy(std::begin(b.turnover), std::end(b.turnover), std::begin(kasa.Obrot));
  kasa.NrParagonu = b.next_number;
}

bool Zdarzenie(const Kasa& kasa, const char* rodzaj, std::string opis, const journal::Books& ksiegi) {
  journal::Entry wpis;
  wpis.kind = rodzaj;
  wpis.detail = std::move(opis);
  wpis.books = ksiegi;
  return ZapiszWpis(kasa, wpis, false);
}

// The file's books against the journal's last ones; the record takes those that stand.
bool Uzgodnij(Kasa& kasa, const journal::Books& z_pliku) {
  journal::Journal& dziennik = *Rejestr().Dziennik;
  const std::optional<journal::Books> ostatnie = dziennik.LastBooks();
  if (!ostatnie) {
    return Zdarzenie(kasa, journal::kStarted, "from the settings file: " + Opis(z_pliku), z_pliku);
  }
  if (*ostatnie == z_pliku) return true;
  if (dziennik.WroteBooks(z_pliku)) {
    // A copy left behind, or an old one put back: receipt numbers never go back.
    if (!Zdarzenie(kasa, journal::kBroughtUp, "settings file " + Opis(z_pliku), *ostatnie)) return false;
    Przyjmij(kasa, *ostatnie);
    ZapiszKopieKsiag(kasa, true);
    platform::ClearError();
    return true;
  }
  return Zdarzenie(kasa, journal::kChangedOutside,
                   "journal " + Opis(*ostatnie) + "; settings file " + Opis(z_pliku), z_pliku);
}

// This program's part of its booking calls' ids: its process id, the time it made its first id
// and a random part. The first two never recur together on one machine (a process id is given
// again only after its process ended); the random part keeps apart the programs of machines
// that share one settings file. A forked child is a program of its own: it makes its own part.
std::string NowyIdProgramu(const std::string& proces) {
  const auto teraz = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  unsigned char bytes[4];
  sqlite3_randomness(sizeof bytes, bytes);
  char text[48];
  std::snprintf(text, sizeof text, "%s%llx-%02x%02x%02x%02x", proces.c_str(),
                static_cast<unsigned long long>(teraz.count()), bytes[0], bytes[1], bytes[2],
                bytes[3]);
  return text;
}

bool ZnakWywolania(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-' || c == ':';
}

}  // namespace

journal::Books KsiegiZapisu(const Kasa& kasa) {
  journal::Books b;
  b.cash = ZapiszKwote(kasa.WKasie);
  std::copy(std::begin(kasa.Obrot), std::end(kasa.Obrot), std::begin(b.turnover));
  b.next_number = kasa.NrParagonu;
  return b;
}

bool OtworzDziennik(Kasa& kasa, int32_t numer_z_pliku, bool zalozyc) {
  StanRejestru& stan = Rejestr();
  std::string powod;
  const std::string sciezka = journal::JournalPathFor(SciezkaKsiag());
  if (!zalozyc && !journal::Journal::Exists(sciezka)) return true;
  stan.Dziennik = journal::Journal::Open(sciezka, true, &powod);
  if (!stan.Dziennik) {
    platform::RecordError(platform::ErrorCode::kJournal, powod);
    return false;
  }
  kasa.NrParagonu = numer_z_pliku;
  if (Uzgodnij(kasa, KsiegiZapisu(kasa)) &&
      Zdarzenie(kasa, journal::kOpened, "", KsiegiZapisu(kasa))) {
    return true;
  }
  stan.Dziennik.reset();
  return false;
}

void ZamknijDziennik(const Kasa& kasa) {
  StanRejestru& stan = Rejestr();
  if (!stan.Dziennik) return;
  journal::Entry wpis;
  wpis.kind = journal::kClosed;
  wpis.books = KsiegiZapisu(kasa);
  ZapiszWpis(kasa, wpis, false);
  stan.Dziennik.reset();
}

std::optional<int32_t> UzgodnijNumer(Kasa& kasa, int32_t numer_z_pliku) {
  StanRejestru& stan = Rejestr();
  if (!stan.Dziennik) return numer_z_pliku;
  const std::optional<journal::Books> ostatnie = stan.Dziennik->LastBooks();
  if (ostatnie && ostatnie->next_number == numer_z_pliku) return numer_z_pliku;
  const std::optional<KsiegiKasy> ksiegi = CzytajKsiegiKasy(SciezkaKsiag(), stan.SekcjaKasy);
  if (!ksiegi) return std::nullopt;
  Kasa z_pliku = kasa;
  z_pliku.WKasie = ksiegi->WKasie;
  std::copy(std::begin(ksiegi->Obrot), std::end(ksiegi->Obrot), std::begin(z_pliku.Obrot));
  z_pliku.NrParagonu = numer_z_pliku;
  if (!Uzgodnij(z_pliku, KsiegiZapisu(z_pliku))) return std::nullopt;
  kasa.WKasie = z_pliku.WKasie;
  std::copy(std::begin(z_pliku.Obrot), std::end(z_pliku.Obrot), std::begin(kasa.Obrot));
  return z_pliku.NrParagonu;
}

const std::string& NoweWywolanie() {
  StanRejestru& stan = Rejestr();
  const std::string proces = std::to_string(platform::ProcessId()) + "-";
  if (!stan.IdProgramu.starts_with(proces)) {
    stan.IdProgramu = NowyIdProgramu(proces);
    stan.LicznikWywolan = 0;
  }
  // A random part of each call's own, so that a program that reads the journal cannot tell
  // another program's next id and book under it before that program does.
  unsigned char bytes[8];
  sqlite3_randomness(sizeof bytes, bytes);
  char losowa[2 * sizeof bytes + 2] = "-";
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    std::snprintf(losowa + 1 + 2 * i, 3, "%02x", bytes[i]);
  }
  stan.OstatnieWywolanie =
      stan.IdProgramu + ":" + std::to_string(++stan.LicznikWywolan).append(losowa);
  return stan.OstatnieWywolanie;
}

bool PoprawneWywolanie(std::string_view id) {
  return !id.empty() && id.size() < kRozmiarIdWywolania &&
         std::all_of(id.begin(), id.end(), ZnakWywolania);
}

void PrzyjmijWywolanie(std::string id) {
  Rejestr().OstatnieWywolanie = std::move(id);
}

bool ZapiszWpis(const Kasa& kasa, journal::Entry& wpis, bool z_wywolaniem) {
  if (!RejestrWciazWRekach()) return false;
  StanRejestru& stan = Rejestr();
  if (!stan.Dziennik) {
    // The first booking starts the journal (from the books of the record, which are the
    // file's), or opens one that could not be opened with the record.
    Kasa uzgodniona = kasa;
    if (!OtworzDziennik(uzgodniona, kasa.NrParagonu, true)) {
      platform::ReplaceError(platform::ErrorCode::kJournal,
                             platform::LastError().text + " (nothing was booked)");
      return false;
    }
    if (!(KsiegiZapisu(uzgodniona) == KsiegiZapisu(kasa))) {
      platform::RecordError(platform::ErrorCode::kJournal,
                            "the journal holds other books than the register's; nothing was "
                            "booked: attach the register again");
      return false;
    }
  }
  wpis.time = journal::Now();
  wpis.register_number = kasa.NrKasy;
  wpis.shift = kasa.NazwaZmiany;
  if (z_wywolaniem) {
    // An id is one call's: one booked already, sent again, would make its program's lookup
    // answer with another booking.
    if (stan.Dziennik->HoldsCall(stan.OstatnieWywolanie)) {
      platform::RecordError(platform::ErrorCode::kArgumentRefused,
                            "the call's id " + stan.OstatnieWywolanie +
                                " was booked before (nothing was booked)");
      return false;
    }
    wpis.call_id = stan.OstatnieWywolanie;
  }
  std::string powod;
  if (stan.Dziennik->Append(wpis, &powod)) return true;
  platform::RecordError(platform::ErrorCode::kJournal, powod + " (nothing was booked)");
  return false;
}

void ZapiszKopieKsiag(const Kasa& kasa, bool z_numerem) {
  const platform::CopiesOnly kopia;
  if (ZapiszKsiegi(kasa, z_numerem) != 0) return;
  const std::string powod = platform::LastError().text;
  platform::ReplaceError(platform::ErrorCode::kSettingsBehind,
                         "booked in the journal, but the settings file's books are behind: " + powod);
}

int WynikWywolania(const std::string& id, int32_t* numer) {
  StanRejestru& stan = Rejestr();
  // No id is no call: the last id kept here is another program's when this is the service.
  const std::string& szukany = id;
  if (numer != nullptr) *numer = 0;
  if (szukany.empty()) return 0;
  std::unique_ptr<journal::Journal> wlasny;
  journal::Journal* dziennik = stan.Dziennik.get();
  if (dziennik == nullptr) {
    std::string powod;
    wlasny = journal::Journal::Open(journal::JournalPathFor(SciezkaKsiag()), false, &powod);
    if (!wlasny) {
      platform::RecordError(platform::ErrorCode::kJournal, powod);
      return -1;
    }
    dziennik = wlasny.get();
  }
  const std::optional<journal::Entry> wpis = dziennik->FindByCall(szukany);
  if (!wpis) return 0;
  if (wpis->receipt) {
    // A receipt whose paper failed was taken back by a later entry.
    for (const journal::Entry& pozniej : dziennik->List(wpis->time, "", false)) {
      if (pozniej.kind == journal::kAbandoned && pozniej.detail == std::to_string(wpis->seq)) return 0;
    }
    if (numer != nullptr) *numer = wpis->receipt->number;
  }
  return 1;
}

}  // namespace vexla::reg
