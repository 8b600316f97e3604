// Receipt opening: the print job, the header lines, the receipt number and the column header.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/profile_store.h"
#include "printer/printer.h"
#include "printer/text_format.h"
#include "receipt/layout.h"
#include "receipt/receipt.h"
#include "register/journal_books.h"
#include "register/settings.h"

namespace vexla::receipt {

using printer::FormatText;
namespace {

constexpr int kBuforLiniiNaglowka = 79;
// What a date line's text is given: the line is width - 2 characters with the stamps.
constexpr int kMiejsceNaZnacznik = 20;

void PrintHeaderLine(const reg::Kasa& kasa, const std::string& linia) {
  std::string tekst;
  if (IsDateLine(linia)) {
    tekst = StampedLine(linia.c_str() + 2, kasa.Szerokosc - kMiejsceNaZnacznik);
  } else if (!linia.empty()) {
    tekst = linia;
  } else {
    return;
  }
  printer::DrukujWysrodkowana(kasa, tekst);
}

// The stored header lines end at the first missing or empty key; later keys are not read.
void PrintStoredHeaderLines(const reg::Kasa& kasa) {
  for (const std::string& linia : reg::CzytajLinieNaglowka(kBuforLiniiNaglowka)) {
    PrintHeaderLine(kasa, linia);
  }
}

void PrintCallerHeaderLines(const reg::Kasa& kasa, const char* const* linie) {
  if (linie == nullptr) return;
  const std::size_t limit = static_cast<std::size_t>(std::max<int>(0, kasa.Szerokosc));
  for (; *linie != nullptr && **linie != '\0'; ++linie) {
    PrintHeaderLine(kasa, std::string(*linie, strnlen(*linie, limit)));
  }
}

const char* ColumnHeaderText(const reg::Kasa& kasa) {
  if (kasa.Szerokosc == 40) {
    return kasa.CenyBrutto ? "|Ilo\x9C\xE6|Cena brut|  Warto\x9C\xE6|VT"
                           : "|Ilo\x9C\xE6|Cena nett|  Warto\x9C\xE6|VT";
  }
  return kasa.CenyBrutto ? "|Ilo\x9C\xE6|Cena brutto|     Warto\x9C\xE6 |VAT"
                         : "|Ilo\x9C\xE6| Cena netto|     Warto\x9C\xE6 |VAT";
}

}  // namespace

uint8_t NowyParagon(const char* const* linie) {
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  // The number, the printer and the header lines, all from one look at the file.
  const platform::OneLookPerCall jedno_spojrzenie;
  // Read at every opening, so that a number changed in the file between receipts counts; read
  // before anything is printed, so that a file that cannot be read stops the receipt.
  std::optional<int32_t> numer_z_pliku = reg::CzytajNumerParagonu();
  if (!numer_z_pliku) return 0;
  numer_z_pliku = reg::UzgodnijNumer(*kasa, *numer_z_pliku);
  if (!numer_z_pliku) return 0;
  if (printer::OtworzWydruk(kasa->Szerokosc) == 0) return 0;
  kasa->receipt_job = 0;

  std::fill(std::begin(kasa->SumyParagonu), std::end(kasa->SumyParagonu), reg::Grosze{0});
  kasa->LinieParagonu.clear();

  PrintStoredHeaderLines(*kasa);
  PrintCallerHeaderLines(*kasa, linie);
  printer::DrukujLinie("");

  kasa->NrParagonu = *numer_z_pliku;
  std::string numer = FormatText<"PARAGON NR. %s/%lu">(
      kasa->IdKasy, static_cast<unsigned long>(static_cast<uint32_t>(kasa->NrParagonu)));
  printer::DrukujWysrodkowana(*kasa, numer);

  std::string regula = Rule('=', kasa->Szerokosc);
  printer::DrukujWysrodkowana(*kasa, regula);

  const char* naglowek = ColumnHeaderText(*kasa);
  const int n = std::max(0, kasa->Szerokosc - static_cast<int>(std::strlen(naglowek)) - 1);
  std::string kolumny = FormatText<"%-*.*s%s">(n, n, "Towar", naglowek);
  printer::DrukujWysrodkowana(*kasa, kolumny);

  regula = Rule('=', kasa->Szerokosc);
  // Only the last line decides; a failure of an earlier one went unnoticed.
  platform::ClearError();
  if (printer::DrukujWysrodkowana(*kasa, regula) == 0) {
    platform::RecordError(platform::ErrorCode::kPrinter, "the receipt head could not be printed");
    return 0;
  }
  kasa->receipt_job = printer::BiezaceZadanie();
  return 1;
}

bool ParagonOtwarty(const reg::Kasa& kasa) {
  return kasa.receipt_job != 0 && kasa.receipt_job == printer::BiezaceZadanie();
}

void PorzucParagon(reg::Kasa& kasa) {
  if (ParagonOtwarty(kasa)) printer::PorzucWydruk();
  kasa.receipt_job = 0;
}

}  // namespace vexla::receipt
