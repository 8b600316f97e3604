// The exported C interface: each function converts its arguments and calls the core.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "exports/call_guard.h"
#include "platform/error.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "printer/printer.h"
#include "receipt/receipt.h"
#include "register/register.h"
#include "reports/reports.h"
#include "vexla/vexla.h"

using vexla::exports::Failure;
using vexla::exports::Guarded;
using vexla::exports::GuardedResult;
using vexla::exports::GuardedVoid;
using vexla::exports::Needs;
using vexla::platform::ErrorCode;

namespace {

// The reason a call's failure carries when none of its layers recorded a more precise one.
constexpr Failure kNotAttached{ErrorCode::kNotAttached, vexla::reg::kTekstNieDolaczony};
constexpr Failure kNoRecord{ErrorCode::kOutOfMemory, "the register record could not be made"};
constexpr Failure kNotSaved{ErrorCode::kBooksNotSaved, "the settings file could not be written"};
constexpr Failure kRefused{ErrorCode::kArgumentRefused, "an argument was refused"};
constexpr Failure kPrinter{ErrorCode::kPrinter, "the printer could not print or end the printout"};

}  // namespace

extern "C" {

uint8_t _OtworzSzuflade(...) {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}
uint8_t _WyswietlNapis(...) {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}
uint8_t _WyswietlTekst(...) {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}
uint8_t _UstawZegar(...) {
  return Guarded(Needs::kNothing, uint8_t{1}, [] { return uint8_t{1}; });
}

uint8_t _Init(const char* zmiana, uint32_t, int16_t nr_kasy, const char* id_kasy) {
  return GuardedResult(Needs::kNothing, kNoRecord,
                       [&] { return vexla::reg::Init(zmiana, nr_kasy, id_kasy); });
}

void _DF_Shutdown(void) {
  GuardedVoid(Needs::kNothing, [] {
    // The last user's shutdown ends a receipt still open: it was never paid.
    if (vexla::reg::OstatniUzytkownik()) vexla::receipt::PorzucParagon(*vexla::reg::BiezacaKasa());
    vexla::reg::DF_Shutdown();
  });
}

int16_t _Inited(void) {
  return Guarded(Needs::kNothing, int16_t{0}, [] { return vexla::reg::Inited(); });
}

int16_t _UsersNo(void) {
  return Guarded(Needs::kNothing, int16_t{0}, [] { return vexla::reg::UsersNo(); });
}

int16_t _LUsersNo(void) {
  return Guarded(Needs::kNothing, int16_t{0}, [] { return vexla::reg::UsersNo(); });
}

long double _StanKasy(void) {
  return Guarded(Needs::kRecord, 0.0L, [] { return vexla::reg::StanKasy(); });
}

long double _LStanKasy(void) {
  return Guarded(Needs::kRecord, 0.0L, [] { return vexla::reg::StanKasy(); });
}

uint8_t _Obroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return GuardedResult(Needs::kRecord, kNotAttached,
                       [&] { return vexla::reg::Obroty(a, b, c, d, e); });
}

uint8_t _LObroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return GuardedResult(Needs::kRecord, kNotAttached,
                       [&] { return vexla::reg::Obroty(a, b, c, d, e); });
}

int32_t _NumerParagonu(void) {
  return Guarded(Needs::kRecord, int32_t{0}, [] { return vexla::reg::NumerParagonu(); });
}

uint8_t _Wplata(uint32_t, long double kwota) {
  return GuardedResult(Needs::kRecord, kNotSaved, [&] { return vexla::reg::Wplata(kwota); });
}

uint8_t _PTU(long double a, long double b, long double c, long double d) {
  return GuardedResult(Needs::kRecord, kRefused, [&] { return vexla::reg::PTU(a, b, c, d); });
}

uint8_t _UstawWysow(int16_t linie) {
  return GuardedResult(Needs::kRecord, kNotAttached, [&] { return vexla::reg::UstawWysow(linie); });
}

uint8_t _LadnieDrukuj(uint8_t ladnie) {
  return GuardedResult(Needs::kRecord, kNotAttached,
                       [&] { return vexla::reg::LadnieDrukuj(ladnie); });
}

uint8_t _UstawNaglowek(char* tekst) {
  return GuardedResult(Needs::kNothing, kNotSaved,
                       [&] { return vexla::reg::UstawNaglowek(tekst); });
}

uint8_t _PobierzBlad(char** tekst) {
  return GuardedResult(Needs::kNothing, kRefused, [&] { return vexla::reg::PobierzBlad(tekst); });
}

uint8_t _NowyParagon(const char* const* linie) {
  return GuardedResult(Needs::kRecord, kPrinter,
                       [&] { return vexla::receipt::NowyParagon(linie); });
}

uint8_t _Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena) {
  return GuardedResult(Needs::kRecord, kPrinter,
                       [&] { return vexla::receipt::Pozycja(nazwa, ilosc, klasa, cena); });
}

int32_t _KlientPlaci(uint32_t, long double* kwota_naleznosci, const char* const* stopka,
                     int8_t rabat) {
  return GuardedResult(Needs::kRecord, kPrinter, [&] {
    return vexla::receipt::KlientPlaci(kwota_naleznosci, stopka, rabat);
  });
}

uint8_t _AnulujParagon(void) {
  return GuardedResult(Needs::kRecord, kPrinter, [] { return vexla::receipt::AnulujParagon(); });
}

uint8_t _Reset(void) {
  return GuardedResult(Needs::kNothing, kPrinter, [] { return vexla::printer::Reset(); });
}

uint8_t _DrukujStanKasy(void) {
  return GuardedResult(Needs::kRecord, kPrinter, [] { return vexla::reports::DrukujStanKasy(); });
}

uint8_t _RaportZmiany(const char* kasjer) {
  return GuardedResult(Needs::kRecord, kPrinter,
                       [&] { return vexla::reports::RaportZmiany(kasjer); });
}

void vexla_set_message_handler(vexla_message_handler handler, void* user_data) {
  GuardedVoid(Needs::kNothing, [&] { vexla::platform::SetMessageHandler(handler, user_data); });
}

// The path texts are handed out as copies of this thread's own: a pointer into the module
// state would dangle as soon as another thread changed the settings file.
const char* vexla_settings_file(void) {
  return Guarded(Needs::kNothing, "", [] {
    static thread_local std::string path;
    path = vexla::reg::Rejestr().PlikUstawien;
    return path.c_str();
  });
}

uint8_t vexla_set_settings_file(const char* path) {
  return GuardedResult(Needs::kNothing, kRefused,
                       [&] { return vexla::reg::UstawPlikUstawien(path); });
}

uint8_t vexla_set_shift_start(long double cash) {
  return GuardedResult(Needs::kRecord, kRefused,
                       [&] { return vexla::reg::UstawStanPoczatkowy(cash); });
}

const char* vexla_system_profile_file(void) {
  return Guarded(Needs::kNothing, "", [] {
    static thread_local std::string path;
    path = vexla::platform::SystemProfilePath();
    return path.c_str();
  });
}

int vexla_profile_read(const char* file, const char* section, const char* key,
                       const char* default_value, char* buffer, int size) {
  return Guarded(Needs::kNothing, 0, [&] {
    return vexla::platform::GetPrivateProfileString(section, key, default_value, buffer, size,
                                                    file);
  });
}

uint8_t vexla_profile_write(const char* file, const char* section, const char* key,
                            const char* value) {
  return GuardedResult(Needs::kNothing, kNotSaved, [&] {
    errno = 0;
    if (vexla::platform::WritePrivateProfileString(section, key, value, file) != 0) {
      return uint8_t{1};
    }
    vexla::platform::RecordError(
        ErrorCode::kBooksNotSaved,
        vexla::platform::FileErrorText("could not write", file != nullptr ? file : "", errno));
    return uint8_t{0};
  });
}

int vexla_printer_in_force(char* buffer, int size, const char** source) {
  return Guarded(Needs::kNothing, 0, [&] {
    using vexla::printer::ZrodloDrukarki;
    ZrodloDrukarki zrodlo = ZrodloDrukarki::Brak;
    const std::string printer = vexla::printer::NazwaDrukarki(&zrodlo);
    if (source != nullptr) {
      switch (zrodlo) {
        case ZrodloDrukarki::Ustawienia:
          *source = "settings";
          break;
        case ZrodloDrukarki::System:
          *source = "system";
          break;
        case ZrodloDrukarki::Domyslna:
          *source = "cups";
          break;
        case ZrodloDrukarki::Brak:
          *source = "";
          break;
      }
    }
    if (buffer == nullptr || size <= 0) return 0;
    const std::size_t copied = std::min(printer.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, printer.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
  });
}

// The two readers of the error channel leave it as it is: they report on the call before.
int vexla_last_error(void) {
  return static_cast<int>(vexla::platform::LastError().code);
}

const char* vexla_last_error_text(void) {
  return vexla::platform::LastError().text.c_str();
}

const char* vexla_version(void) {
  return "0.1.0";
}

}  // extern "C"
