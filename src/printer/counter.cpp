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

constexpr char kSekcjaWyswietlacza[] = "Wyswietlacz";
constexpr char kKluczPortu[] = "Port";

std::string UstawienieWyswietlacza(const char* klucz) {
  char wartosc[kBuforUstawieniaDrukarki] = {};
  platform::GetPrivateProfileString(kSekcjaWyswietlacza, klucz, "", wartosc, sizeof wartosc,
                                    reg::Rejestr().PlikUstawien.c_str());
  return wartosc;
}

uint8_t Szuflada(platform::ErrorCode kod, std::string powod) {
  platform::RecordError(kod, std::move(powod));
  return 0;
}

}  // namespace

uint8_t OtworzSzuflade() {
  const std::string szuflada = UstawienieDrukarki(platform::escpos::kKeyDrawer);
  if (szuflada.empty()) return 1;
  std::string tekst = NazwaDrukarki();
  const PrinterNames names = SplitPrinterText(tekst.data());
  if (names.driver == nullptr || !platform::EqualsIgnoringAsciiCase(names.driver, "escpos")) {
    return Szuflada(platform::ErrorCode::kPrinter,
                    "the cash drawer hangs on an escpos printer, and [Drukarka] Paragony names "
                    "none");
  }
  std::string powod;
  if (!platform::PulseEscposDrawer(platform::Cp1250ToUtf8(names.port != nullptr ? names.port : ""),
                                   szuflada, &powod)) {
    return Szuflada(platform::ErrorCode::kPrinter, "the cash drawer cannot be opened: " + powod);
  }
  return 1;
}

uint8_t WyswietlDwieLinie(std::string_view gora, std::string_view dol) {
  const std::string port = UstawienieWyswietlacza(kKluczPortu);
  if (port.empty()) return 1;
  std::string powod;
  const std::optional<platform::escpos::Settings> ustawienia =
      platform::escpos::ReadSettings(UstawienieWyswietlacza, &powod);
  if (ustawienia &&
      platform::ShowOnCustomerDisplay(platform::Cp1250ToUtf8(port), gora, dol, ustawienia->table,
                                      ustawienia->table_number, &powod)) {
    return 1;
  }
  platform::RecordError(platform::ErrorCode::kPrinter, "the customer display: " + powod);
  return 0;
}

void WyswietlPozycje(const char* nazwa, long double wartosc) {
  WyswietlDwieLinie(nazwa, FormatText<"%20.2Lf">(wartosc));
}

void PoParagonie(long double naleznosc) {
  WyswietlDwieLinie("Do zap\xB3" "aty:", FormatText<"%20.2Lf">(naleznosc));
  if (UstawienieDrukarki(platform::escpos::kKeyDrawerAfterReceipt) == "1") OtworzSzuflade();
}

}  // namespace vexla::printer
