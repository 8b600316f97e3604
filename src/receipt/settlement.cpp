// Settlement of the open receipt: discounted class amounts, VAT, totals and the amount due.
// Every product, quotient and sum is taken in extended precision; every rounded result and
// every sum of Grosze is kept modulo 2^32.

#include <cmath>

#include "receipt/layout.h"
#include "receipt/receipt.h"

namespace vexla::receipt {
namespace {

long double Stawka(const reg::Kasa& kasa, int klasa) {
  return klasa == kKlasaZwolniona ? 0.0L : static_cast<long double>(kasa.StawkaPTU[klasa]);
}

}  // namespace

reg::Grosze Zaokraglij(long double setne) {
  return Low32(std::trunc(setne + kPolGrosza));
}

Rozliczenie RozliczParagon(reg::Kasa& kasa, int8_t rabat) {
  Rozliczenie wynik;
  const bool brutto = kasa.CenyBrutto != 0;
  const long double procent_po_rabacie = 100 - static_cast<long double>(rabat);
  for (int klasa = reg::kKlasy - 1; klasa >= 0; --klasa) {
    const long double r = Stawka(kasa, klasa);
    const long double przed = kasa.SumyParagonu[klasa];
    wynik.PrzedRabatem += kasa.SumyParagonu[klasa];
    if (!brutto) {
      // The running total grows by the rounded VAT of the undiscounted amount.
      wynik.PrzedRabatem = Low32(
          std::trunc(r * przed / 100 + kPolGrosza + static_cast<long double>(wynik.PrzedRabatem)));
    }
    const reg::Grosze s = Zaokraglij(przed * procent_po_rabacie / 100);
    kasa.SumyParagonu[klasa] = s;
    const long double po = s;
    wynik.Podatek[klasa] = brutto ? Zaokraglij(po * r / (r + 100)) : Zaokraglij(r * po / 100);
    wynik.SumaKwot += s;
    wynik.Naleznosc += s;
    if (!brutto) wynik.Naleznosc += wynik.Podatek[klasa];
  }
  for (int klasa = 0; klasa < reg::kKlasy; ++klasa) {
    if (kasa.SumyParagonu[klasa] != 0) wynik.SumaPodatku += wynik.Podatek[klasa];
  }
  return wynik;
}

}  // namespace vexla::receipt
