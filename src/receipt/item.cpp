// Item lines: the item's value joins its VAT class, and one line is printed under the header.

#include <cmath>
#include <string>

#include "platform/error.h"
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
  return FormatText<"%2.0f">(static_cast<double>(kasa.StawkaPTU[klasa]));
}

// Rounds to the nearest hundredth for either sign; a remainder of 0.49999 goes up.
long double ItemValue(long double ilosc, long double cena) {
  return std::floor(100 * cena * ilosc + kPolGrosza) / 100;
}

std::string ItemLine(const reg::Kasa& kasa, const char* nazwa, long double ilosc, long double cena,
                     int klasa) {
  const long double wartosc = ItemValue(ilosc, cena);
  const std::string etykieta = VatLabel(kasa, klasa);
  const int n = NameColumnWidth(kasa.Szerokosc);
  if (kasa.Szerokosc == 40) {
    return FormatText<"%-*.*s|%5.5Lg|%9.2Lf|%9.2Lf|%2s">(n, n, nazwa, ilosc, cena, wartosc,
                                                         etykieta.c_str());
  }
  return FormatText<"%-*.*s|%5Lg|%11.2Lf|%13.2Lf|%3s">(n, n, nazwa, ilosc, cena, wartosc,
                                                       etykieta.c_str());
}

uint8_t Refuse(const std::string& powod) {
  platform::RecordError(platform::ErrorCode::kArgumentRefused, powod);
  return 0;
}

}  // namespace

uint8_t Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena) {
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  if (nazwa == nullptr) return Refuse("no item name was given");
  // The class amounts have five entries; a sixth would land in the record's next field.
  if (klasa < 0 || klasa >= reg::kKlasy) {
    return Refuse(
        FormatText("the VAT class %d is outside 0 (A) to 4 (E)", static_cast<int>(klasa)));
  }
  if (!std::isfinite(ilosc)) return Refuse("the quantity is not a finite number");
  if (!std::isfinite(cena)) return Refuse("the price is not a finite number");

  // In this order, all in extended precision: quantity x price, x 100, + 0.50001, + amount.
  const long double nowa = std::trunc(ilosc * cena * 100 + kPolGrosza +
                                      static_cast<long double>(kasa->SumyParagonu[klasa]));
  // An amount outside the range of Grosze would wrap and corrupt the turnover.
  if (!(nowa >= 0 && nowa <= kNajwiekszaKwota)) {
    return Refuse("the item would take the amount of its VAT class below 0 or above 42949672.95");
  }
  const reg::Grosze dodane = static_cast<reg::Grosze>(nowa) - kasa->SumyParagonu[klasa];
  kasa->SumyParagonu[klasa] = static_cast<reg::Grosze>(nowa);
  kasa->LinieParagonu.push_back({nazwa, FormatText<"%.10Lg">(ilosc), FormatText<"%.2Lf">(cena),
                                 klasa, dodane});

  std::string linia = ItemLine(*kasa, nazwa, ilosc, cena, klasa);
  if (printer::DrukujWysrodkowana(*kasa, linia) != 0) {
    printer::WyswietlPozycje(nazwa, ItemValue(ilosc, cena));
    return 1;
  }
  if (!ParagonOtwarty(*kasa)) {
    platform::RecordError(platform::ErrorCode::kNoReceiptOpen, kBrakParagonu);
  } else {
    platform::RecordError(platform::ErrorCode::kPrinter, "the item line could not be printed");
  }
  return 0;
}

}  // namespace vexla::receipt
