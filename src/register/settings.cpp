#include "register/settings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/module.h"
#include "platform/profile.h"

namespace vexla::reg {
namespace {

constexpr char kNazwaPliku[] = "vexla.ini";
constexpr char kZmiennaPliku[] = "VEXLA_INI";
constexpr int kBuforNumeru = 20;
// The read buffer of the other keys of the register section.
constexpr std::size_t kBuforKlucza = 30;

// White space as the C library's scans skip it.
bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the longest decimal number at the start of text: optional sign, digits with
// an optional point and fraction (at least one digit), optional exponent. 0 when none.
std::size_t DecimalNumberLength(std::string_view text) {
  auto digits_from = [&](std::size_t at) {
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at;
  };
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t whole_start = i;
  i = digits_from(i);
  bool any_digit = i > whole_start;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction_start = i + 1;
    const std::size_t fraction_end = digits_from(fraction_start);
    any_digit = any_digit || fraction_end > fraction_start;
    i = fraction_end;
  }
  if (!any_digit) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponent_end = digits_from(exponent);
    if (exponent_end > exponent) i = exponent_end;
  }
  return i;
}

// The folder part of path with its trailing slash ("" when path has none), ready for a file
// name to be appended.
std::string FolderWithSlash(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "W kasie" and the five turnover keys, in the write forms of the settings file.
std::vector<platform::ProfileEntry> WpisyKsiag(const Kasa& kasa) {
  std::vector<platform::ProfileEntry> wpisy;
  wpisy.push_back({kKluczWKasie, ZapiszKwote(kasa.WKasie)});
  for (int klasa = 0; klasa < kKlasy; ++klasa) {
    wpisy.push_back({KluczObrotu(klasa), std::to_string(kasa.Obrot[klasa])});
  }
  return wpisy;
}

void RecordNotSaved(int errno_value) {
  platform::RecordError(
      platform::ErrorCode::kBooksNotSaved,
      platform::FileErrorText("could not save the books to", SciezkaKsiag(), errno_value));
}

int ZapiszWSekcjiKasy(const std::vector<platform::ProfileEntry>& wpisy,
                      platform::ProfileChange* zmiana = nullptr) {
  if (!RejestrWciazWRekach()) return 0;
  const StanRejestru& stan = Rejestr();
  errno = 0;
  const int zapisane = platform::WritePrivateProfileEntries(stan.SekcjaKasy.c_str(), wpisy,
                                                            SciezkaKsiag().c_str(), zmiana);
  if (zapisane == 0) RecordNotSaved(errno);
  return zapisane;
}

}  // namespace

std::string KluczObrotu(int klasa) {
  std::string klucz = "Obrot ";
  klucz += static_cast<char>('A' + klasa);
  return klucz;
}

std::string KluczLiniiNaglowka(int indeks) {
  return "linia" + std::to_string(indeks);
}

std::string UstalPlikUstawien() {
  // A deployment may keep its data elsewhere than beside the programs.
  std::string z_otoczenia = platform::Environment(kZmiennaPliku);
  if (!z_otoczenia.empty()) return z_otoczenia;

  platform::ModuleHandle modul = platform::GetModuleHandle("Vexla");
  if (modul == nullptr) modul = platform::LibraryModule();
  return FolderWithSlash(platform::GetModuleFileName(modul)) + kNazwaPliku;
}

std::string UstalPlikUstawienInstalacji(const std::string& plik_w_folderze_stanu) {
  std::string z_otoczenia = platform::Environment(kZmiennaPliku);
  return z_otoczenia.empty() ? plik_w_folderze_stanu : z_otoczenia;
}

std::vector<std::string> CzytajLinieNaglowka(int rozmiar) {
  const platform::ProfileSection sekcja =
      platform::ReadProfileSection(kSekcjaNaglowka, SciezkaKsiag().c_str());
  const std::size_t miejsce = static_cast<std::size_t>(rozmiar > 1 ? rozmiar - 1 : 0);
  std::vector<std::string> linie;
  for (int k = 0;; ++k) {
    const std::optional<std::string_view> wartosc = sekcja.Find(KluczLiniiNaglowka(k));
    if (!wartosc) return linie;
    // As a C string in the buffer: cut to its size and ended by a zero byte of the value.
    std::string_view linia = wartosc->substr(0, miejsce);
    linia = linia.substr(0, linia.find('\0'));
    if (linia.empty()) return linie;
    linie.emplace_back(linia);
  }
}

bool PlikUstawienCzytelny() {
  const std::string& plik = Rejestr().PlikUstawien;
  const platform::ProfileRead odczyt = platform::ReadProfile(SciezkaKsiag());
  if (odczyt.state == platform::FileState::kRefused) return false;
  if (odczyt.state != platform::FileState::kRead) return true;
  // Saved by an editor in another encoding the file's names are never found (a mark before the
  // first section hides it), and the register would start its books again beside the old ones.
  const std::string powod = EncodingRefusal(plik, odczyt.index->content());
  if (powod.empty()) return true;
  platform::RecordError(platform::ErrorCode::kSettingsUnreadable, powod);
  return false;
}

std::string EncodingRefusal(const std::string& plik, std::string_view tresc) {
  const platform::TextCheck tekst = platform::CheckCp1250Text(tresc);
  if (tekst.encoding == platform::TextEncoding::kCp1250) return "";
  return plik + " " + tekst.found +
         ": it is not code page 1250 text, and its books would not be found; convert it "
         "with: vexla config convert";
}

std::optional<int32_t> CzytajNumerParagonu() {
  const StanRejestru& stan = Rejestr();
  return CzytajNumerParagonu(SciezkaKsiag(), stan.SekcjaKasy);
}

std::optional<int32_t> CzytajNumerParagonu(const std::string& plik, const std::string& sekcja) {
  const platform::ProfileValue numer =
      platform::ReadProfileValue(sekcja.c_str(), kKluczNumer, plik.c_str());
  if (numer.state == platform::FileState::kRefused) return std::nullopt;
  // As read through a buffer of kBuforNumeru bytes, terminator included.
  return CzytajLiczbe(numer.value ? numer.value->substr(0, kBuforNumeru - 1) : "1");
}

std::optional<KsiegiKasy> CzytajKsiegiKasy(const std::string& plik, const std::string& sekcja) {
  const platform::ProfileSection odczyt =
      platform::ReadProfileSection(sekcja.c_str(), plik.c_str());
  const bool czytelny = odczyt.state() != platform::FileState::kRefused;
  auto czytaj = [&](const char* klucz, const char* domyslna) {
    // As read through a buffer of kBuforKlucza bytes, terminator included.
    return std::string(odczyt.Find(klucz).value_or(domyslna).substr(0, kBuforKlucza - 1));
  };
  KsiegiKasy ksiegi;
  ksiegi.WKasie = CzytajKwote(czytaj(kKluczWKasie, "0"));
  for (int klasa = 0; klasa < kKlasy; ++klasa) {
    ksiegi.Obrot[klasa] = CzytajGrosze(czytaj(KluczObrotu(klasa).c_str(), "0"));
  }
  ksiegi.WysuwPapieru = static_cast<int16_t>(CzytajLiczbe(czytaj(kKluczWysuw, "3")));
  ksiegi.CenyBrutto = platform::EqualsIgnoringAsciiCase(czytaj(kKluczBrutto, "Tak"), "Tak") ? 1 : 0;
  ksiegi.ZapisanaSzerokosc = czytaj(kKluczSzerokosc, "40");
  ksiegi.Szerokosc = static_cast<int16_t>(CzytajLiczbe(ksiegi.ZapisanaSzerokosc));
  if (ksiegi.Szerokosc > kMaksymalnaSzerokosc) ksiegi.Szerokosc = kMaksymalnaSzerokosc;
  if (!czytelny) return std::nullopt;
  return ksiegi;
}

long double CzytajKwote(const std::string& tekst) {
  // The scan of one decimal floating-point number: everything after the longest number
  // prefix (a decimal comma included) is ignored. The prefix is cut out first, so that the
  // hexadecimal, infinity and not-a-number forms the C library would also take read as
  // nothing scanned.
  std::size_t i = 0;
  while (i < tekst.size() && IsScanSpace(tekst[i])) ++i;
  const std::string liczba =
      tekst.substr(i, DecimalNumberLength(std::string_view(tekst).substr(i)));
  if (liczba.empty()) return 0.0L;
  const int zachowany = errno;
  const long double kwota = std::strtold(liczba.c_str(), nullptr);
  errno = zachowany;
  return kwota;
}

int32_t CzytajLiczbe(const std::string& tekst) {
  std::size_t i = 0;
  while (i < tekst.size() && IsScanSpace(tekst[i])) ++i;
  bool ujemna = false;
  if (i < tekst.size() && (tekst[i] == '+' || tekst[i] == '-')) {
    ujemna = tekst[i] == '-';
    ++i;
  }
  // Modulo 2^32 arithmetic: a value beyond the 32-bit range wraps instead of overflowing.
  uint32_t wartosc = 0;
  for (; i < tekst.size() && IsDigit(tekst[i]); ++i) {
    wartosc = wartosc * 10u + static_cast<uint32_t>(tekst[i] - '0');
  }
  if (ujemna) wartosc = 0u - wartosc;
  return static_cast<int32_t>(wartosc);
}

Grosze CzytajGrosze(const std::string& tekst) {
  // A long is 64 bits wide here, so counts written as unsigned decimals above 2^31 - 1 come
  // back whole; the field keeps the low 32 bits of what was scanned.
  const char* poczatek = tekst.c_str();
  char* koniec = nullptr;
  const int zachowany = errno;
  const long wartosc = std::strtol(poczatek, &koniec, 10);
  errno = zachowany;
  if (koniec == poczatek) return 0;
  return static_cast<Grosze>(static_cast<unsigned long>(wartosc));
}

std::string ZapiszKwote(long double kwota) {
  // printf's "%.12g" in the C locale, byte for byte, without its general path.
  char tekst[64];
  const std::to_chars_result koniec = std::to_chars(
      tekst, tekst + sizeof tekst, static_cast<double>(kwota), std::chars_format::general, 12);
  return std::string(tekst, koniec.ptr);
}

int ZapiszKsiegi(const Kasa& kasa, bool z_numerem, platform::ProfileChange* zmiana) {
  std::vector<platform::ProfileEntry> wpisy = WpisyKsiag(kasa);
  if (z_numerem) wpisy.push_back({kKluczNumer, std::to_string(kasa.NrParagonu)});
  return ZapiszWSekcjiKasy(wpisy, zmiana);
}

bool RejestrWciazWRekach() {
  const StanRejestru& stan = Rejestr();
  if (!stan.Blokada || stan.Blokada->StillHeld()) return true;
  const std::string teraz = platform::RegisterHolder(stan.PlikKsiag);
  platform::RecordError(platform::ErrorCode::kRegisterHeld,
                        "the register of " + stan.PlikKsiag +
                            " is no longer this program's: its lock file " + stan.Blokada->path() +
                            " was removed or replaced" +
                            (teraz.empty() ? "" : ", and it is held by " + teraz) +
                            "; nothing was written (attach again)");
  return false;
}

int CofnijKsiegi(const platform::ProfileChange& zmiana, const Kasa& poprzednia, bool z_numerem) {
  if (!RejestrWciazWRekach()) return 0;
  if (platform::UndoProfileChange(zmiana, SciezkaKsiag().c_str()) != 0) return 1;
  // Either another writer changed the file since the save, or it could not be replaced:
  // the books before the save are written over it, which fails too in the second case.
  return ZapiszKsiegi(poprzednia, z_numerem);
}

int ZapiszKase(const Kasa& kasa) {
  std::vector<platform::ProfileEntry> wpisy = WpisyKsiag(kasa);
  wpisy.push_back({kKluczWysuw, std::to_string(kasa.WysuwPapieru)});
  wpisy.push_back({kKluczSzerokosc, std::to_string(kasa.Szerokosc)});
  return ZapiszWSekcjiKasy(wpisy);
}

int ZapiszPoczatekZmiany(const Kasa& kasa) {
  return ZapiszWSekcjiKasy({{kKluczPoczatkuZmiany, ZapiszKwote(kasa.WKasie)}});
}

int ZapiszZnakPartii(const std::string& znak) {
  return ZapiszWSekcjiKasy({{kKluczOstatniejPartii, znak}});
}

}  // namespace vexla::reg
