#include "register/register.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "datetime/datetime.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/profile.h"
#include "register/journal_books.h"
#include "register/settings.h"

namespace vexla::reg {
namespace {

constexpr std::size_t kBuforBleduRozmiar = 100;
constexpr char kTekstBledu[] =
    "Nieznany b\xB3\xB9"
    "d!";

// The library's own buffer for callers of PobierzBlad who give none; valid while loaded.
char BuforBledu[kBuforBleduRozmiar] = {};

// As much of text as fits before the terminator, N - 1 bytes at most (null counts as "").
template <std::size_t N>
void CopyTruncated(char (&cel)[N], const char* tekst) {
  std::size_t i = 0;
  if (tekst != nullptr) {
    for (; i + 1 < N && tekst[i] != '\0'; ++i) cel[i] = tekst[i];
  }
  cel[i] = '\0';
}

// Fills the record from its section; false, with nothing taken, when a key cannot be read.
bool WczytajKase(Kasa& kasa) {
  const StanRejestru& stan = Rejestr();
  const std::optional<KsiegiKasy> ksiegi = CzytajKsiegiKasy(SciezkaKsiag(), stan.SekcjaKasy);
  if (!ksiegi) return false;
  kasa.StanPoczatkowy = ksiegi->WKasie;
  kasa.WKasie = ksiegi->WKasie;
  std::copy(std::begin(ksiegi->Obrot), std::end(ksiegi->Obrot), std::begin(kasa.Obrot));
  kasa.WysuwPapieru = ksiegi->WysuwPapieru;
  kasa.CenyBrutto = ksiegi->CenyBrutto;
  kasa.Szerokosc = ksiegi->Szerokosc;
  return true;
}

bool IsRateAccepted(long double stawka) {
  // A rate must survive the rounding to a single real as a finite, non-negative percentage.
  return std::isfinite(stawka) && stawka >= 0 && stawka <= static_cast<long double>(FLT_MAX);
}

bool IsLineDelimiter(char c) {
  return c == '\r' || c == '\n';
}

// The parent's journal in a forked child: kept, never closed there, since the connection is
// the parent's to use and to close.
journal::Journal* dziennik_rodzica = nullptr;

// A child forked while the record lives has a copy of it, not the register: its parent still
// holds the lock and the books, which the child's saves would write over and its exit would
// let go. The child forgets the record without closing what it shares with its parent (the
// journal's database connection); its own _Init finds the register held by the parent.

void ZapomnijRekordWDziecku() {
  StanRejestru& stan = Rejestr();
  if (stan.Dziennik) dziennik_rodzica = stan.Dziennik.release();
  stan.BiezacaKasa.reset();
  stan.Uzytkownicy = 0;
  stan.PlikKsiag.clear();
  stan.Blokada.reset();
}

}  // namespace

uint8_t Init(const char* zmiana, int16_t nr_kasy, const char* id_kasy) {
  StanRejestru& stan = Rejestr();
  if (stan.BiezacaKasa) {
    stan.Uzytkownicy = static_cast<int16_t>(stan.Uzytkownicy + 1);
    return 1;
  }
  std::unique_ptr<Kasa> kasa(new (std::nothrow) Kasa);
  if (!kasa) {
    platform::RecordError(platform::ErrorCode::kOutOfMemory, "no memory for the register record");
    return 0;
  }
  // The register is known by its file's resolved path, so that every path and link to one
  // file finds its one holder; the books are read from there only while the record lives.
  const std::string plik = platform::ResolvedPath(stan.PlikUstawien);
  std::shared_ptr<platform::RegisterLock> blokada = platform::RegisterLock::Take(plik);
  if (!blokada) return 0;
  platform::ForgetInForkedChildren(ZapomnijRekordWDziecku);
  stan.PlikKsiag = plik;
  // Defaults are for a file that does not exist: books read from a file that could not be
  // read would be empty books.
  if (!PlikUstawienCzytelny()) {
    stan.PlikKsiag.clear();
    return 0;
  }
  stan.Uzytkownicy = static_cast<int16_t>(stan.Uzytkownicy + 1);
  stan.SekcjaKasy = "Kasa numer " + std::to_string(nr_kasy);
  CopyTruncated(kasa->NazwaZmiany, zmiana);
  datetime::UstalKolejnoscDaty();
  kasa->NrKasy = nr_kasy;
  CopyTruncated(kasa->IdKasy, id_kasy);
  const std::optional<int32_t> numer = WczytajKase(*kasa) ? CzytajNumerParagonu() : std::nullopt;
  if (!numer) {
    // No record was made: this Init counts no user.
    stan.Uzytkownicy = static_cast<int16_t>(stan.Uzytkownicy - 1);
    stan.PlikKsiag.clear();
    return 0;
  }
  stan.Blokada = std::move(blokada);
  // The journal, when there is one, decides the books; one that cannot be opened now is opened
  // by the first booking, which it is needed for. Reading the books makes no journal.
  kasa->NrParagonu = *numer;
  OtworzDziennik(*kasa, *numer, false);
  kasa->StanPoczatkowy = kasa->WKasie;
  stan.BiezacaKasa = std::move(kasa);
  return 1;
}

void DF_Shutdown() {
  StanRejestru& stan = Rejestr();
  // Without a matching Init the count must not go below zero, or the last real user's
  // shutdown would go unsaved.
  if (stan.Uzytkownicy == 0) {
    platform::RecordError(platform::ErrorCode::kNotAttached, kTekstNieDolaczony);
    return;
  }
  stan.Uzytkownicy = static_cast<int16_t>(stan.Uzytkownicy - 1);
  if (stan.Uzytkownicy != 0) return;
  // A failed save is reported (ZapiszKase records it); the record is freed all the same.
  if (stan.BiezacaKasa) {
    ZapiszKase(*stan.BiezacaKasa);
    const platform::Error zapis = platform::LastError();
    ZamknijDziennik(*stan.BiezacaKasa);
    if (zapis.code != platform::ErrorCode::kNone) platform::ReplaceError(zapis.code, zapis.text);
  }
  stan.BiezacaKasa.reset();
  stan.PlikKsiag.clear();
  stan.Blokada.reset();
}

bool OstatniUzytkownik() {
  const StanRejestru& stan = Rejestr();
  return stan.Uzytkownicy == 1 && stan.BiezacaKasa;
}

int16_t Inited() {
  return BiezacaKasa() != nullptr ? 1 : 0;
}

int16_t UsersNo() {
  return Rejestr().Uzytkownicy;
}

long double StanKasy() {
  const Kasa* kasa = BiezacaKasa();
  return kasa != nullptr ? kasa->WKasie : 0.0L;
}

uint8_t Obroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  const Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  long double* const cele[kKlasy] = {a, b, c, d, e};
  for (int klasa = 0; klasa < kKlasy; ++klasa) {
    if (cele[klasa] != nullptr) *cele[klasa] = static_cast<long double>(kasa->Obrot[klasa]) / 100;
  }
  return 1;
}

int32_t NumerParagonu() {
  Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  std::optional<int32_t> numer = CzytajNumerParagonu();
  if (numer) numer = UzgodnijNumer(*kasa, *numer);
  if (!numer) return 0;
  kasa->NrParagonu = *numer;
  return static_cast<int32_t>(static_cast<uint32_t>(kasa->NrParagonu) - 1u);
}

void DodajDoKasy(Kasa& kasa, long double kwota) {
  kasa.WKasie += kwota;
}

uint8_t Wplata(long double kwota) {
  Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  // The settings file holds the cash as a double: an amount that is not finite, or that would
  // take the cash beyond what a double holds, would be saved as "inf" or "nan" and lose the
  // cash for good.
  Kasa nowa = *kasa;
  DodajDoKasy(nowa, kwota);
  if (!std::isfinite(nowa.WKasie) || std::fabs(nowa.WKasie) > static_cast<long double>(DBL_MAX)) {
    platform::RecordError(platform::ErrorCode::kArgumentRefused,
                          "the amount would leave cash that the settings file cannot hold");
    return 0;
  }
  // Booked by the journal's entry, under the id its caller gave the call; the record never
  // runs ahead of the journal, and the settings file is its copy.
  journal::Entry wpis;
  wpis.kind = journal::kPayment;
  wpis.amount = ZapiszKwote(kwota);
  wpis.books = KsiegiZapisu(nowa);
  if (!ZapiszWpis(*kasa, wpis, true)) return 0;
  kasa->WKasie = nowa.WKasie;
  ZapiszKopieKsiag(*kasa, false);
  return 1;
}

uint8_t PTU(long double a, long double b, long double c, long double d) {
  Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  const long double stawki[kKlasyZStawka] = {a, b, c, d};
  for (int klasa = 0; klasa < kKlasyZStawka; ++klasa) {
    if (!IsRateAccepted(stawki[klasa])) {
      platform::RecordError(platform::ErrorCode::kArgumentRefused,
                            std::string("the VAT rate of class ") + static_cast<char>('A' + klasa) +
                                " is negative or not a finite single real");
      return 0;
    }
  }
  for (int klasa = 0; klasa < kKlasyZStawka; ++klasa) {
    kasa->StawkaPTU[klasa] = static_cast<float>(stawki[klasa]);
  }
  return 1;
}

uint8_t UstawWysow(int16_t linie) {
  Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  kasa->WysuwPapieru = linie;
  return 1;
}

uint8_t LadnieDrukuj(uint8_t ladnie) {
  Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  kasa->Ladnie = ladnie;
  return 1;
}

uint8_t UstawNaglowek(char* tekst) {
  if (tekst == nullptr) return 1;
  // Without a record of its own this process holds no register: it takes the register's lock
  // for its writes, so that nobody writes the settings file beside the one who holds it.
  const StanRejestru& stan = Rejestr();
  std::shared_ptr<platform::RegisterLock> blokada = stan.Blokada;
  const std::string sciezka = blokada ? SciezkaKsiag() : platform::ResolvedPath(stan.PlikUstawien);
  if (!blokada) blokada = platform::RegisterLock::Take(sciezka);
  if (!blokada || !RejestrWciazWRekach()) return 0;
  const char* plik = sciezka.c_str();
  // A tokenizer over CR and LF alike: a stored value never holds a line end, so a text
  // cannot break the file or forge keys and sections.
  int indeks = 0;
  char* p = tekst;
  for (;;) {
    while (*p != '\0' && IsLineDelimiter(*p)) ++p;
    if (*p == '\0') return 1;
    char* linia = p;
    while (*p != '\0' && !IsLineDelimiter(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    const std::string klucz = KluczLiniiNaglowka(indeks++);
    errno = 0;
    if (platform::WritePrivateProfileString(kSekcjaNaglowka, klucz.c_str(), linia, plik) == 0) {
      platform::RecordError(
          platform::ErrorCode::kBooksNotSaved,
          platform::FileErrorText("could not save the header lines to", sciezka, errno));
      return 0;
    }
  }
}

uint8_t PobierzBlad(char** tekst) {
  if (tekst == nullptr) {
    platform::RecordError(platform::ErrorCode::kArgumentRefused, "no text pointer was given");
    return 0;
  }
  if (*tekst == nullptr) *tekst = BuforBledu;
  std::memcpy(*tekst, kTekstBledu, sizeof kTekstBledu);
  return 1;
}

uint8_t UstawStanPoczatkowy(long double kwota) {
  Kasa* kasa = BiezacaKasa();
  if (kasa == nullptr) return 0;
  if (!std::isfinite(kwota)) {
    platform::RecordError(platform::ErrorCode::kArgumentRefused, "the shift start is not finite");
    return 0;
  }
  kasa->StanPoczatkowy = kwota;
  return 1;
}

uint8_t ZachowajPoczatekZmiany() {
  const Kasa* kasa = BiezacaKasa();
  return kasa != nullptr && ZapiszPoczatekZmiany(*kasa) != 0 ? 1 : 0;
}

uint8_t ZachowajZnakPartii(const char* znak) {
  if (BiezacaKasa() == nullptr || znak == nullptr) return 0;
  return ZapiszZnakPartii(znak) != 0 ? 1 : 0;
}

uint8_t UstawPlikUstawien(const char* sciezka) {
  StanRejestru& stan = Rejestr();
  if (stan.BiezacaKasa) {
    platform::RecordError(platform::ErrorCode::kArgumentRefused,
                          "the settings file cannot be changed while a register is attached");
    return 0;
  }
  if (sciezka == nullptr || *sciezka == '\0') {
    platform::RecordError(platform::ErrorCode::kArgumentRefused, "no settings file was named");
    return 0;
  }
  stan.PlikUstawien = sciezka;
  return 1;
}

}  // namespace vexla::reg
