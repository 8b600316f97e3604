// The print job: opening it on the receipt printer, page breaks and its end.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/devices/escpos_commands.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "platform/profile_store.h"
#include "printer/printer.h"
#include "register/kasa.h"
#include "register/settings.h"

namespace vexla::printer {

namespace {

constexpr int kSystemBufferSize = 80;
constexpr int16_t kSzerokoscPrawejKrawedzi = 130;

// One step of the standard tokenizer, with its position kept by the caller.
char* NextToken(char*& position, const char* delimiters) {
  if (position == nullptr) return nullptr;
  char* start = position + std::strspn(position, delimiters);
  if (*start == '\0') {
    position = start;
    return nullptr;
  }
  char* end = start + std::strcspn(start, delimiters);
  if (*end != '\0') {
    *end = '\0';
    position = end + 1;
  } else {
    position = end;
  }
  return start;
}

void ShowPrinterError() {
  platform::MessageBox(nullptr,
                       "B\xB3\xB9"
                       "d inicjalizacji drukarki",
                       nullptr, platform::MB_ICONEXCLAMATION);
}

}  // namespace

StanWydruku& Wydruk() {
  static StanWydruku stan;
  return stan;
}

PrinterNames SplitPrinterText(char* text) {
  char* position = text;
  PrinterNames names;
  names.device = NextToken(position, ",");
  names.driver = NextToken(position, ", ");
  names.port = NextToken(position, ", ");
  return names;
}

std::string NazwaDrukarki(ZrodloDrukarki* zrodlo) {
  char settings[kBuforNazwyDrukarki] = {};
  platform::GetPrivateProfileString(reg::kSekcjaDrukarki, reg::kKluczParagony, "", settings,
                                    kBuforNazwyDrukarki, reg::SciezkaKsiag().c_str());
  if (settings[0] != '\0') {
    if (zrodlo != nullptr) *zrodlo = ZrodloDrukarki::Ustawienia;
    return settings;
  }
  char system[kSystemBufferSize] = {};
  platform::GetProfileString("windows", "device", "", system, kSystemBufferSize);
  if (zrodlo != nullptr) {
    if (system[0] == '\0') {
      *zrodlo = ZrodloDrukarki::Brak;
    } else {
      bool from_default = false;
      platform::SystemPrinter(&from_default);
      *zrodlo = from_default ? ZrodloDrukarki::Domyslna : ZrodloDrukarki::System;
    }
  }
  return system;
}

uint8_t OtworzWydruk(int16_t szerokosc) {
  StanWydruku& stan = Wydruk();
  // The printer, its settings and the display's port, all from one look at the file.
  const platform::OneLookPerCall jedno_spojrzenie;
  stan.LicznikLinii = 0;
  stan.PozycjaY = 0;
  stan.Wiersze.clear();
  stan.Strona = 0;

  std::string tekst = NazwaDrukarki();
  if (tekst.empty()) {
    platform::RecordError(platform::ErrorCode::kPrinter,
                          "no printer is named: neither [Drukarka] Paragony of the settings file "
                          "nor the system's default printer");
    return 0;
  }
  PrinterNames names = SplitPrinterText(tekst.data());
  // The device name in UTF-8, for the reasons of a failure only: converting it costs more
  // than a line of the receipt.
  const auto nazwa = [&names] {
    return platform::Cp1250ToUtf8(names.device != nullptr ? names.device : "");
  };

  // An earlier job that was never ended is abandoned: neither its page nor its document ends.
  stan.KontekstDrukarki.Reset();
  stan.KontekstDrukarki.Reset(platform::CreateDC(names.driver, names.device, names.port, nullptr));
  platform::HDC dc = stan.KontekstDrukarki.get();
  if (dc == nullptr) {
    ShowPrinterError();
    platform::RecordError(platform::ErrorCode::kPrinter,
                          "the printer \"" + nazwa() + "\" could not be started");
    return 0;
  }
  ++stan.NumerZadania;
  // The printer's section is read once, and only for a device that asks for its settings.
  const char* plik = reg::Rejestr().PlikUstawien.c_str();
  std::optional<platform::ProfileSection> sekcja;
  platform::PrinterSetUp setup;
  setup.columns = szerokosc;
  setup.setting = [&sekcja, plik](const char* klucz) {
    if (!sekcja) sekcja = platform::ReadProfileSection(reg::kSekcjaDrukarki, plik);
    return std::string(sekcja->Find(klucz).value_or(""));
  };
  const bool gotowa = platform::SetUpDevice(dc, setup);
  stan.SzufladaPoParagonie =
      sekcja && sekcja->Find(platform::escpos::kKeyDrawerAfterReceipt) == std::string_view("1");
  stan.PortWyswietlacza =
      platform::ReadProfileValue(kSekcjaWyswietlacza, kKluczPortuWyswietlacza, plik).value.value_or("");
  if (!gotowa) {
    stan.KontekstDrukarki.Reset();
    ShowPrinterError();
    platform::RecordError(platform::ErrorCode::kPrinter,
                          "the printer \"" + nazwa() + "\" could not be started");
    return 0;
  }

  // Two widths are at hand: the device's width at 2 mm a character, and a fixed right edge
  // at column 130. The second one is the one in force; both are at least the receipt width.
  int16_t wedlug_urzadzenia = std::max<int16_t>(
      szerokosc, static_cast<int16_t>(platform::GetDeviceCaps(dc, platform::HORZSIZE) / 2));
  stan.SzerokoscWyrownania = wedlug_urzadzenia;
  stan.SzerokoscWyrownania = std::max(kSzerokoscPrawejKrawedzi, szerokosc);

  platform::TEXTMETRIC metrics;
  platform::GetTextMetrics(dc, &metrics);
  int16_t wysokosc = static_cast<int16_t>(metrics.tmHeight + metrics.tmExternalLeading);
  // A font without height would leave the page length undefined: count it as one unit.
  stan.WysokoscLinii = wysokosc > 0 ? wysokosc : int16_t{1};
  platform::SetBkMode(dc, platform::TRANSPARENT);
  stan.LiniiNaStronie =
      static_cast<int16_t>(platform::GetDeviceCaps(dc, platform::VERTRES) / stan.WysokoscLinii);

  platform::DOCINFO info;
  info.cbSize = sizeof info;
  info.lpszDocName = kNazwaDokumentu;
  info.lpszOutput = nullptr;
  if (platform::StartDoc(dc, &info) <= 0) {
    // The context stays held; the next opening or ending of a job releases it.
    ShowPrinterError();
    platform::RecordError(platform::ErrorCode::kPrinter,
                          "the printer \"" + nazwa() + "\" could not start the printout");
    return 0;
  }
  platform::StartPage(dc);
  return 1;
}

uint8_t ZamknijWydruk() {
  if (ZakonczStrone() == 0) return 0;
  return ZakonczDokument();
}

uint8_t ZakonczStrone() {
  platform::HDC dc = Wydruk().KontekstDrukarki.get();
  if (dc == nullptr) return 1;
  if (platform::EndPage(dc) >= 0) return 1;
  PorzucWydruk();
  platform::RecordError(platform::ErrorCode::kPrinter, "the printer could not end the page");
  return 0;
}

uint8_t ZakonczDokument() {
  StanWydruku& stan = Wydruk();
  platform::HDC dc = stan.KontekstDrukarki.get();
  if (dc == nullptr) return 1;
  const bool ended = platform::EndDoc(dc) >= 0;
  stan.KontekstDrukarki.Reset();
  if (ended) return 1;
  platform::RecordError(platform::ErrorCode::kPrinter, "the printer could not end the printout");
  return 0;
}

void PorzucWydruk() {
  Wydruk().KontekstDrukarki.Reset();
}

uint64_t BiezaceZadanie() {
  const StanWydruku& stan = Wydruk();
  return stan.KontekstDrukarki ? stan.NumerZadania : 0;
}

uint8_t NowaStrona() {
  StanWydruku& stan = Wydruk();
  stan.PozycjaY = 0;
  stan.LicznikLinii = 0;
  ++stan.Strona;
  platform::HDC dc = stan.KontekstDrukarki.get();
  if (platform::EndPage(dc) < 0 || platform::StartPage(dc) == 0) return 0;
  platform::SetBkMode(dc, platform::TRANSPARENT);
  return 1;
}

uint8_t Reset() {
  return ZamknijWydruk();
}

}  // namespace vexla::printer
