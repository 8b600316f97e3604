// The counter's hardware beside the receipt printer: the cash drawer on the escpos printer's
// drawer port and the customer display.
#include <optional>
#include <string>

#include "platform/ascii.h"
#include "platform/devices/customer_display.h"
#include "platform/devices/escpos_commands.h"
#include "platform/devices/escpos_device.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/profile.h"
#include "printer/printer.h"
#include "printer/text_format.h"
#include "register/kasa.h"
#include "register/settings.h"

namespace vexla::printer {

namespace {

const char* PlikUstawien() {
  return reg::Rejestr().PlikUstawien.c_str();
}

// Gives back the 0 that callers return as their own failure, so recording and returning stay one
// step.
uint8_t Niepowodzenie(std::string powod) {
  platform::RecordError(platform::ErrorCode::kPrinter, std::move(powod));
  return 0;
}

}  // namespace

uint8_t OtworzSzuflade() {
  const std::string szuflada =
      platform::ReadProfileValue(reg::kSekcjaDrukarki, platform::escpos::kKeyDrawer, PlikUstawien())
          .value.value_or("");
  // No drawer set is a success with nothing done, so a counter without one reports no error.
  if (szuflada.empty()) return 1;
  std::string tekst = NazwaDrukarki();
  const PrinterNames names = SplitPrinterText(tekst.data());
  // The drawer is pulsed only through the escpos driver; a missing driver name is tested first, as
  // there is nothing to compare then.
  if (names.driver == nullptr || !platform::EqualsIgnoringAsciiCase(names.driver, "escpos")) {
    return Niepowodzenie(
        "the cash drawer hangs on an escpos printer, and [Drukarka] Paragony names none");
  }
  std::string powod;
  if (!platform::PulseEscposDrawer(platform::Cp1250ToUtf8(names.port != nullptr ? names.port : ""),
                                   szuflada, &powod)) {
    return Niepowodzenie("the cash drawer cannot be opened: " + powod);
  }
  return 1;
}

// The section is read once, so the port and the table settings come from the same reading of the
// file. An empty port returns 1 without touching a display.
uint8_t WyswietlDwieLinie(std::string_view gora, std::string_view dol) {
  const platform::ProfileSection sekcja =
      platform::ReadProfileSection(kSekcjaWyswietlacza, PlikUstawien());
  const std::string port(sekcja.Find(kKluczPortuWyswietlacza).value_or(""));
  if (port.empty()) return 1;
  std::string powod;
  const std::optional<platform::escpos::Settings> ustawienia = platform::escpos::ReadSettings(
      [&sekcja](const char* klucz) { return std::string(sekcja.Find(klucz).value_or("")); },
      &powod);
  // The display is tried only when the settings were understood, so powod holds the reason of the
  // step that failed.
  if (ustawienia &&
      platform::ShowOnCustomerDisplay(platform::Cp1250ToUtf8(port), gora, dol, ustawienia->table,
                                      ustawienia->table_number, &powod)) {
    return 1;
  }
  return Niepowodzenie("the customer display: " + powod);
}

// A failing display leaves its error recorded, but its result is dropped and the caller goes on.
// The amount is set right in 20 columns: 12.5 becomes 15 spaces and 12.50.
void WyswietlPozycje(const char* nazwa, long double wartosc) {
  if (!Wydruk().PortWyswietlacza.empty()) WyswietlDwieLinie(nazwa, FormatText<"%20.2Lf">(wartosc));
}

void PoParagonie(long double naleznosc) {
  if (!Wydruk().PortWyswietlacza.empty()) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the "a"
    // would be read as part of \xB3.
    WyswietlDwieLinie("Do zap\xB3" "aty:", FormatText<"%20.2Lf">(naleznosc));
  }
  // The drawer does not depend on the display's result: it opens even if the amount could not be
  // shown.
  if (Wydruk().SzufladaPoParagonie) OtworzSzuflade();
}

}  // namespace vexla::printer
