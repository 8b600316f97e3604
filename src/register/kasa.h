// The register record and the module state around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal.h"

#include "platform/register_lock.h"

namespace vexla::reg {

// An amount in hundredths of the currency unit; arithmetic on it is modulo 2^32.
using Grosze = std::uint32_t;

constexpr int kKlasy = 5;         // VAT classes A to E
constexpr int kKlasyZStawka = 4;  // A to D carry a rate; E is exempt
constexpr int16_t kMaksymalnaSzerokosc = 200;

struct Kasa {
  int16_t NrKasy = 0;
  long double WKasie = 0;
  long double StanPoczatkowy = 0;
  Grosze Obrot[kKlasy] = {};
  Grosze SumyParagonu[kKlasy] = {};
  int16_t WysuwPapieru = 3;
  uint8_t CenyBrutto = 1;
  uint8_t Ladnie = 0;
  int16_t Szerokosc = 40;
  char NazwaZmiany[11] = {};
  char IdKasy[21] = {};
  float StawkaPTU[kKlasyZStawka] = {};
  int32_t NrParagonu = 0;
  // The print job of the open receipt (printer::BiezaceZadanie), 0 while none is open.
  uint64_t receipt_job = 0;
  // The item lines of the open receipt, for the journal.
  std::vector<journal::Line> LinieParagonu;
};

// Module state: one set per loaded library, shared by every caller.
struct StanRejestru {
  std::string PlikUstawien;           // the settings file
  std::unique_ptr<Kasa> BiezacaKasa;  // null while no user is attached
  int16_t Uzytkownicy = 0;            // attached users
  std::string SekcjaKasy;             // "Kasa numer %d"; kept after the record is freed
  // While the record lives: the settings file resolved once when it was made, the only file
  // its books are read from and written to, and the lock that makes it this process's alone.
  std::string PlikKsiag;
  std::shared_ptr<platform::RegisterLock> Blokada;
  // Declared after the lock so that it closes while the lock is still held.
  std::unique_ptr<journal::Journal> Dziennik;  // open while the record exists
  std::string IdProgramu;             // this program's part of every booking call's id
  uint64_t LicznikWywolan = 0;        // booking calls made
  std::string OstatnieWywolanie;      // the id of the last booking call
};

StanRejestru& Rejestr();

// The file the books are read from and written to: the resolved file while a record lives,
// else the settings file as named.
inline const std::string& SciezkaKsiag() {
  const StanRejestru& stan = Rejestr();
  return stan.PlikKsiag.empty() ? stan.PlikUstawien : stan.PlikKsiag;
}

// The record, or null when no user is attached.
inline Kasa* BiezacaKasa() {
  return Rejestr().BiezacaKasa.get();
}

}  // namespace vexla::reg
