// Item lines: the item's value joins its VAT class, and one line is printed under the header.

#include <cmath>
#include <string>

#include "printer/printer.h"
#include "printer/text_format.h"
#include "receipt/layout.h"
#include "receipt/receipt.h"

namespace vexla::receipt {

using printer::FormatText;
namespace {

constexpr long double kNajwiekszaKwota = 4294967295.0L;

std::string VatLabel(const reg::Kasa& kasa, int klasa) {
  if (klasa == kKlasaZwolniona) return "zw";
  return FormatText("%2.0f", static_cast<double>(kasa.StawkaPTU[klasa]));
}

std::string ItemLine(const reg::Kasa& kasa, const char* nazwa, long double ilosc, long double cena,
                     int klasa) {
  // Rounds to the nearest hundredth for either sign; a remainder of 0.49999 goes up.
  const long double wartosc = std::floor(100 * cena * ilosc + kPolGrosza) / 100;
  const std::string etykieta = VatLabel(kasa, klasa);
  const int n = NameColumnWidth(kasa.Szerokosc);
  if (kasa.Szerokosc == 40) {
    return FormatText("%-*.*s|%5.5Lg|%9.2Lf|%9.2Lf|%2s", n, n, nazwa, ilosc, cena, wartosc,
                      etykieta.c_str());
  }
  return FormatText("%-*.*s|%5Lg|%11.2Lf|%13.2Lf|%3s", n, n, nazwa, ilosc, cena, wartosc,
                    etykieta.c_str());
}

}  // namespace

uint8_t Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena) {
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr || nazwa == nullptr) return 0;
  // The class amounts have five entries; a sixth would land in the record's next field.
  if (klasa < 0 || klasa >= reg::kKlasy) return 0;
  if (!std::isfinite(ilosc) || !std::isfinite(cena)) return 0;

  // In this order, all in extended precision: quantity x price, x 100, + 0.50001, + amount.
  const long double nowa = std::trunc(ilosc * cena * 100 + kPolGrosza +
                                      static_cast<long double>(kasa->SumyParagonu[klasa]));
  // An amount outside the range of Grosze would wrap and corrupt the turnover.
  if (!(nowa >= 0 && nowa <= kNajwiekszaKwota)) return 0;
  kasa->SumyParagonu[klasa] = static_cast<reg::Grosze>(nowa);

  std::string linia = ItemLine(*kasa, nazwa, ilosc, cena, klasa);
  return printer::DrukujWysrodkowana(*kasa, linia);
}

}  // namespace vexla::receipt
