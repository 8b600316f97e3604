// The settings file vexla.ini: its names, how values are read, and how the books are saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "register/kasa.h"

namespace vexla::reg {

// Section and key names, CP1250 bytes.
inline constexpr const char kSekcjaNaglowka[] = "Nag\xB3\xF3wek paragonu";
inline constexpr const char kSekcjaDrukarki[] = "Drukarka";
inline constexpr const char kKluczParagony[] = "Paragony";
inline constexpr const char kKluczWKasie[] = "W kasie";
// The cash a shift started with, kept for a program that attaches anew for every command.
inline constexpr const char kKluczPoczatkuZmiany[] = "Pocz\xB9tek zmiany";
// The mark a batch of receipts leaves for a run that resumes it.
inline constexpr const char kKluczOstatniejPartii[] = "Ostatnia partia";
inline constexpr const char kKluczWysuw[] = "Wysuw papieru";
inline constexpr const char kKluczBrutto[] = "Paragony w cenach brutto";
inline constexpr const char kKluczSzerokosc[] = "Szeroko\x9C\xE6 paragonu";
inline constexpr const char kKluczNumer[] = "Numer paragonu";
// "Obrot A" ... "Obrot E"
std::string KluczObrotu(int klasa);
// "linia0", "linia1", ... of the header section
std::string KluczLiniiNaglowka(int indeks);

// Places the settings file: VEXLA_INI when set and not empty, else vexla.ini beside the
// register application when it is running, else beside this library.
std::string UstalPlikUstawien();

// Places the settings file of an installed library: VEXLA_INI when set and not empty, else
// the file of the state folder (an installed program's folder is no place for the books).
std::string UstalPlikUstawienInstalacji(const std::string& plik_w_folderze_stanu);

// The stored header lines of the receipt ("linia0", "linia1", ... of the header section), from
// one look at the settings file: up to the first missing or empty key, each as read through a
// buffer of rozmiar bytes (terminator included). None when the file cannot be read.
std::vector<std::string> CzytajLinieNaglowka(int rozmiar);

// Whether the settings file can be read, or is missing (its defaults stand). A file that
// exists but cannot be read (not a regular file, too large, no permission) is not: its
// reason is recorded. Neither is a file that is not code page 1250 text (a byte-order mark, a
// NUL, UTF-8 text holding a byte the code page leaves undefined): its reason says what was
// found.
bool PlikUstawienCzytelny();
// Why the content of the settings file plik is not code page 1250 text, "" when it is.
std::string EncodingRefusal(const std::string& plik, std::string_view tresc);

// "Numer paragonu" of the register's section (1 when missing), read afresh from the file.
// Nothing when the file exists but cannot be read: the numbering must not start again at 1.
std::optional<int32_t> CzytajNumerParagonu();
// The same for the section sekcja of the file plik.
std::optional<int32_t> CzytajNumerParagonu(const std::string& plik, const std::string& sekcja);

// The books and settings of a register section, as a new register record takes them.
struct KsiegiKasy {
  long double WKasie = 0;
  Grosze Obrot[kKlasy] = {};
  int16_t WysuwPapieru = 3;
  uint8_t CenyBrutto = 1;
  int16_t Szerokosc = 40;                // capped at kMaksymalnaSzerokosc
  std::string ZapisanaSzerokosc = "40";  // the width key's text as read
};
// Reads the section sekcja of the file plik. Nothing when a key cannot be read (the file went
// away from the reader halfway, a read failed): its default would make books never saved.
std::optional<KsiegiKasy> CzytajKsiegiKasy(const std::string& plik, const std::string& sekcja);

// The value conversions of the settings file.
long double CzytajKwote(const std::string& tekst);  // "%Lg" scan; nothing scanned: 0
int32_t CzytajLiczbe(const std::string& tekst);     // decimal integer, wraps modulo 2^32
Grosze CzytajGrosze(const std::string& tekst);      // "%ld" scan, low 32 bits
std::string ZapiszKwote(long double kwota);         // rounded to double, "%.12g"

// Whether the record still holds its register: false, with kRegisterHeld recorded, once its
// lock file was removed or replaced, after which another program may hold the register and
// nothing of the books is written here any more. True while no lock is held (no record).
bool RejestrWciazWRekach();

// Saves the books of the record in one atomic replacement of the settings file: "W kasie"
// and "Obrot A" ... "Obrot E", and "Numer paragonu" when z_numerem. Not 0 on success; on
// failure the reason is recorded. When zmiana is given it receives what the save replaced.
int ZapiszKsiegi(const Kasa& kasa, bool z_numerem, platform::ProfileChange* zmiana = nullptr);

// Takes back a save of ZapiszKsiegi in a second replacement: the file as it was before, byte
// for byte, or, when another writer has changed it since, the books of poprzednia saved over
// it. Not 0 on success; on failure the reason is recorded.
int CofnijKsiegi(const platform::ProfileChange& zmiana, const Kasa& poprzednia, bool z_numerem);

// Saves what the last user's shutdown writes, in one atomic replacement: the books, then
// the paper feed and the receipt width. Not 0 on success.
int ZapiszKase(const Kasa& kasa);

// Saves the record's cash as the start of the shift (kKluczPoczatkuZmiany). Not 0 on success.
int ZapiszPoczatekZmiany(const Kasa& kasa);

// Saves the mark of a batch (kKluczOstatniejPartii) in the record's section. Not 0 on success.
int ZapiszZnakPartii(const std::string& znak);

}  // namespace vexla::reg
