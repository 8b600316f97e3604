// The print job on the receipt printer, the line printer, centred lines and the end of
// every printout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <vector>

#include "journal/journal.h"
#include "platform/gdi.h"
#include "register/kasa.h"

namespace vexla::printer {

inline constexpr const char kNazwaDokumentu[] = "Vexla";
// The print job reads the settings file's printer text into this many bytes, terminator
// included: a longer text is cut.
inline constexpr int kBuforNazwyDrukarki = 79;

// The print-job state: one set per loaded library.
struct StanWydruku {
  platform::DeviceContext KontekstDrukarki;
  int16_t WysokoscLinii = 0;
  int16_t LiniiNaStronie = 50;
  int16_t LicznikLinii = 0;
  int16_t PozycjaY = 0;
  int16_t SzerokoscWyrownania = 0;
  // Counts the device contexts made, so that a job is told from a later one on a context
  // that happens to reuse its address.
  uint64_t NumerZadania = 0;
  // What the open job's printer was given, text by text, for the journal; its page count.
  std::vector<journal::Row> Wiersze;
  int Strona = 0;
  // The counter's hardware, read when a job opens: the customer display's port ("" for none)
  // and whether the drawer opens after a booked receipt.
  std::string PortWyswietlacza;
  bool SzufladaPoParagonie = false;
};

StanWydruku& Wydruk();

// Where the printer text comes from.
// System: the system profile's [windows] device; Domyslna: the system's default printer
// (the CUPS default destination) taken because the system profile names none.
enum class ZrodloDrukarki { Brak, Ustawienia, System, Domyslna };
// The printer text in force ("DEVICE,DRIVER,PORT") and its source.
std::string NazwaDrukarki(ZrodloDrukarki* zrodlo = nullptr);

// The three names of a printer text, split in place in the manner of the standard tokenizer:
// the device name ends at a comma only (it may hold spaces), the driver name and the port at
// a comma or a space; delimiters in front of a name are skipped. A missing name is null.
struct PrinterNames {
  const char* device = nullptr;
  const char* driver = nullptr;
  const char* port = nullptr;
};
PrinterNames SplitPrinterText(char* text);

uint8_t OtworzWydruk(int16_t szerokosc);
// EndPage, then EndDoc: ZakonczStrone and then ZakonczDokument.
uint8_t ZamknijWydruk();
// The end of the open job in two steps, so that a receipt can be made durable after its last
// page has ended and before its document is published. Both give 1 with no job open.
// ZakonczStrone: ends the page; when that fails the job is abandoned (PorzucWydruk), 0.
uint8_t ZakonczStrone();
// ZakonczDokument: ends the document (the moment a device publishes it) and releases the
// context, which is released when ending fails too (0).
uint8_t ZakonczDokument();
// Releases the open job's context without ending its page or document: nothing of the job
// reaches the printer.
void PorzucWydruk();
// The number of the open job, 0 when no job is open.
uint64_t BiezaceZadanie();
uint8_t NowaStrona();
uint8_t Reset();

// Prints one marked-up line into the open job. 0 when no job is open, the page break
// failed or a working buffer could not be obtained.
uint8_t DrukujLinie(std::string_view tekst);

// Centres tekst within the record's width (rewriting it) and prints it.
uint8_t DrukujWysrodkowana(const reg::Kasa& kasa, std::string& tekst);

// Feeds the record's paper-feed lines and ends the job; the result of ZamknijWydruk.
uint8_t ZakonczParagon(const reg::Kasa& kasa);
// The paper-feed lines alone: the first half of ZakonczParagon.
void WysunPapier(const reg::Kasa& kasa);

// The cash drawer: pulsed on the escpos printer's drawer port when [Drukarka] Szuflada names
// it (escpos_commands.h); 1 and nothing done when it names none. 0 with the reason when the
// printer is no escpos printer or the pulse cannot be sent.
uint8_t OtworzSzuflade();
inline constexpr char kSekcjaWyswietlacza[] = "Wyswietlacz";
inline constexpr char kKluczPortuWyswietlacza[] = "Port";
// Shows two CP1250 lines on the customer display of [Wyswietlacz] Port; 1 and nothing done
// when none is named. A display that fails gives 0 with its reason recorded, and nothing else:
// a receipt never waits on it.
uint8_t WyswietlDwieLinie(std::string_view gora, std::string_view dol);
// An item line's name and value on the display named when the job opened.
void WyswietlPozycje(const char* nazwa, long double wartosc);
// After a booked receipt: the amount due on the display, and the drawer opened when
// [Drukarka] Szuflada po paragonie is 1. Their failures are recorded only.
void PoParagonie(long double naleznosc);

}  // namespace vexla::printer
