// Receipt closing: the closing block, the bookkeeping and the end of the printout.

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/profile.h"
#include "printer/journalled_print.h"
#include "printer/printer.h"
#include "printer/text_format.h"
#include "receipt/layout.h"
#include "receipt/receipt.h"
#include "register/journal_books.h"
#include "register/register.h"
#include "register/settings.h"

namespace vexla::receipt {

using printer::FormatText;
namespace {

// Footer lines are cut to this many characters whatever the receipt width.
constexpr std::size_t kDlugoscStopki = 39;
constexpr int kMiejsceNaTekstStopki = 20;
constexpr char kKreskaTabeli[] = "--------------------------------------|";

void PrintCentred(const reg::Kasa& kasa, std::string tekst) {
  printer::DrukujWysrodkowana(kasa, tekst);
}

void PrintDiscountBlock(const reg::Kasa& kasa, const Rozliczenie& wynik, int8_t rabat) {
  PrintCentred(kasa, Rule('*', kasa.Szerokosc));
  PrintCentred(kasa, FormatText<"Udzielony rabat: %d%%">(static_cast<int>(rabat)));
  if (wynik.PrzedRabatem != 0) {
    const reg::Grosze rabat_kwota = wynik.PrzedRabatem - wynik.Naleznosc;
    PrintCentred(kasa, FormatText<"Warto\x9C\xE6 rabatu : %.2Lf">(
                           static_cast<long double>(rabat_kwota) / 100));
  }
  PrintCentred(kasa, Rule('*', kasa.Szerokosc));
}

std::string VatTableLabel(const reg::Kasa& kasa, int klasa) {
  if (klasa == kKlasaZwolniona) return "ZWOLNIONE";
  return FormatText<"VAT %5.0f%%">(static_cast<double>(kasa.StawkaPTU[klasa]));
}

double AsUnits(reg::Grosze kwota) {
  return static_cast<double>(kwota) / 100;
}

void PrintVatTable(const reg::Kasa& kasa, const Rozliczenie& wynik) {
  PrintCentred(kasa, kasa.CenyBrutto ? "Stawka VAT |       Brutto|     Podatek|"
                                     : "Stawka VAT |        Netto|     Podatek|");
  PrintCentred(kasa, kKreskaTabeli);
  for (int klasa = 0; klasa < reg::kKlasy; ++klasa) {
    if (kasa.SumyParagonu[klasa] == 0) continue;
    PrintCentred(kasa, FormatText<"%10s |%13.2lf|%12.2lf|">(VatTableLabel(kasa, klasa).c_str(),
                                                            AsUnits(kasa.SumyParagonu[klasa]),
                                                            AsUnits(wynik.Podatek[klasa])));
  }
  PrintCentred(kasa, kKreskaTabeli);
  PrintCentred(kasa, FormatText<"SUMA       |%13.2lf|%12.2lf|">(AsUnits(wynik.SumaKwot),
                                                                AsUnits(wynik.SumaPodatku)));
}

void PrintFooter(const reg::Kasa& kasa, const char* const* stopka) {
  if (stopka == nullptr) return;
  for (; *stopka != nullptr && **stopka != '\0'; ++stopka) {
    const std::string kopia(*stopka, strnlen(*stopka, kDlugoscStopki));
    PrintCentred(kasa,
                 IsDateLine(kopia) ? StampedLine(kopia.c_str() + 2, kMiejsceNaTekstStopki) : kopia);
  }
}

// What the receipt adds to the books: turnover, the next receipt number and the cash.
void BookReceipt(reg::Kasa& kasa, const Rozliczenie& wynik, long double naleznosc) {
  const bool netto = kasa.CenyBrutto == 0;
  for (int klasa = reg::kKlasy - 1; klasa >= 0; --klasa) {
    kasa.Obrot[klasa] += kasa.SumyParagonu[klasa];
    if (netto) kasa.Obrot[klasa] += wynik.Podatek[klasa];
  }
  kasa.NrParagonu = static_cast<int32_t>(static_cast<uint32_t>(kasa.NrParagonu) + 1u);
  reg::DodajDoKasy(kasa, naleznosc);
}

int32_t Refuse(platform::ErrorCode kod, const std::string& powod) {
  platform::RecordError(kod, powod);
  return 0;
}

journal::Receipt ReceiptEntry(const reg::Kasa& kasa, const reg::Grosze (&przed)[reg::kKlasy],
                              const Rozliczenie& wynik, int8_t rabat) {
  journal::Receipt r;
  r.number = kasa.NrParagonu;
  r.state = "booked";
  r.gross = kasa.CenyBrutto != 0;
  r.discount = rabat;
  for (int klasa = 0; klasa < reg::kKlasy; ++klasa) {
    r.before[klasa] = przed[klasa];
    r.after[klasa] = kasa.SumyParagonu[klasa];
    r.vat[klasa] = wynik.Podatek[klasa];
  }
  r.due = wynik.Naleznosc;
  r.lines = kasa.LinieParagonu;
  return r;
}

// Booked by one journal entry (the printout, its lines and the books after it) made durable
// after the printout's last page has ended and before its document is published; the settings
// file is replaced last, as a copy. A crash before the entry leaves nothing booked and nothing
// published; between the entry and the publication a receipt booked whose paper did not come
// out (told by the journal); after it, a settings file behind the journal, brought up at the
// next opening. A document that cannot be published takes its entry back.
int32_t SaveAndRelease(reg::Kasa& kasa, const Rozliczenie& wynik, long double naleznosc,
                       const reg::Grosze (&przed)[reg::kKlasy], int8_t rabat) {
  const reg::Kasa poprzednia = kasa;
  reg::Kasa zaksiegowana = kasa;
  BookReceipt(zaksiegowana, wynik, naleznosc);
  journal::Entry wpis;
  wpis.kind = journal::kReceipt;
  wpis.call_id = reg::Rejestr().OstatnieWywolanie;  // the id its caller gave the call
  wpis.receipt = ReceiptEntry(kasa, przed, wynik, rabat);
  wpis.books = reg::KsiegiZapisu(zaksiegowana);
  switch (printer::ZakonczZapisany(kasa, wpis, reg::KsiegiZapisu(poprzednia))) {
    case printer::Koniec::kNieZapisany:
    case printer::Koniec::kCofniety:
      return 0;
    case printer::Koniec::kPozostal: {
      const platform::Error blad = platform::LastError();
      kasa = zaksiegowana;
      reg::ZapiszKopieKsiag(kasa, true);
      platform::ReplaceError(blad.code, blad.text);
      return 0;
    }
    case printer::Koniec::kOpublikowany:
      break;
  }
  kasa = zaksiegowana;
  reg::ZapiszKopieKsiag(kasa, true);
  return poprzednia.NrParagonu;
}

}  // namespace

int32_t KlientPlaci(long double* kwota_naleznosci, const char* const* stopka, int8_t rabat) {
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) return 0;
  // Settling twice, or after a cancellation, would book amounts already booked or cancelled.
  if (!ParagonOtwarty(*kasa)) return Refuse(platform::ErrorCode::kNoReceiptOpen, kBrakParagonu);
  // Above 100 the amounts would wrap; below 0 the discount would raise the price. The
  // receipt stays open, so it can be settled again with a valid percent.
  if (rabat < 0 || rabat > 100) {
    return Refuse(platform::ErrorCode::kArgumentRefused,
                  FormatText("the discount of %d%% is outside 0 to 100", static_cast<int>(rabat)));
  }
  kasa->receipt_job = 0;

  PrintCentred(*kasa, Rule('=', kasa->Szerokosc));
  printer::DrukujLinie("");
  reg::Grosze przed[reg::kKlasy];
  std::copy(std::begin(kasa->SumyParagonu), std::end(kasa->SumyParagonu), std::begin(przed));
  const Rozliczenie wynik = RozliczParagon(*kasa, rabat);
  if (rabat != 0) PrintDiscountBlock(*kasa, wynik, rabat);
  printer::DrukujLinie(" ");
  printer::DrukujLinie(" ");
  PrintVatTable(*kasa, wynik);
  PrintCentred(*kasa, Rule('=', kasa->Szerokosc));

  const long double naleznosc = static_cast<long double>(wynik.Naleznosc) / 100;
  if (kwota_naleznosci != nullptr) *kwota_naleznosci = naleznosc;
  PrintCentred(*kasa, FormatText<"Kwota nale\xBFno\x9C"
                                 "ci wynosi %.2lf">(static_cast<double>(naleznosc)));
  PrintFooter(*kasa, stopka);
  printer::WysunPapier(*kasa);

  // The lines' own failures went unnoticed; only the end of the printout and the save decide.
  platform::ClearError();
  const int32_t numer = SaveAndRelease(*kasa, wynik, naleznosc, przed, rabat);
  if (numer != 0) printer::PoParagonie(naleznosc);
  return numer;
}

}  // namespace vexla::receipt
