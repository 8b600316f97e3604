// Receipts: opening, item lines, settlement, closing and cancellation.
#pragma once

#include <cstdint>

#include "register/kasa.h"

namespace vexla::receipt {

struct Rozliczenie {
  reg::Grosze Podatek[reg::kKlasy] = {};
  reg::Grosze PrzedRabatem = 0;
  reg::Grosze SumaKwot = 0;
  reg::Grosze SumaPodatku = 0;
  reg::Grosze Naleznosc = 0;
};

// Zaokraglij: hundredths + 0.50001, truncated toward zero, low 32 bits.
reg::Grosze Zaokraglij(long double setne);

// A receipt is open from a successful NowyParagon until KlientPlaci, AnulujParagon, the end
// or loss of its print job (Reset, another printout) or the final shutdown ends it.
bool ParagonOtwarty(const reg::Kasa& kasa);
// Ends an open receipt without its printout: the print job is abandoned, so that nothing of a
// receipt that was never paid reaches the printer.
void PorzucParagon(reg::Kasa& kasa);

uint8_t NowyParagon(const char* const* linie);
uint8_t Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena);
Rozliczenie RozliczParagon(reg::Kasa& kasa, int8_t rabat);
int32_t KlientPlaci(long double* kwota_naleznosci, const char* const* stopka, int8_t rabat);
uint8_t AnulujParagon();

}  // namespace vexla::receipt
