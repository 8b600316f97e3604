// Whole receipts through the recording device, byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "receipt/receipt.h"
#include "register/kasa.h"
#include "register/register.h"
#include "support/fake_clock.h"
#include "support/receipt_helpers.h"

namespace vexla::testing {
namespace {

using receipt::AnulujParagon;
using receipt::KlientPlaci;
using receipt::NowyParagon;
using receipt::Pozycja;
using Lines = std::vector<std::string>;

// Rules are one character shorter than the receipt width: 39 at width 40, 59 at width 60.
const std::string kRule40(39, '=');
const std::string kStars40(39, '*');
const std::string kTableRule = "--------------------------------------|";
// The literal is split because a hexadecimal escape takes in every hex digit that follows it:
// written in one piece, the "c" of "ci" would be read as part of \x9C.
const std::string kKwota =
    "Kwota nale\xBFno\x9C"
    "ci wynosi ";

// The worked example at width 40 with a discount of 10%: only the price column header, the
// discount value, the VAT column, the taxes and the amount due differ between the modes.
Lines ExampleReceipt40(bool brutto) {
  // Amounts in hundredths: 1005, 250 and 300 less 10% are 904.5, 225 and 270, and the first rounds
  // to 905, so the sum is 1400. Gross mode takes the VAT out of the amounts, 905 * 22 / 122 = 163
  // and 225 * 7 / 107 = 15, and the customer pays 1400. Net mode adds it, 199 + 16 = 215, giving
  // 1615. The discount value is the total before less the total after: 1555 - 1400 = 155, or 1794
  // - 1615 = 179. Classes with no amount get no row in the tax table.
  return {
      Indented(13, "SKLEP TESTOWY"),
      Indented(14, "ul. Prosta 1"),
      "",
      Indented(12, "PARAGON NR. K1/7"),
      kRule40,
      brutto ? "Towar     |Ilo\x9C\xE6|Cena brut|  Warto\x9C\xE6|VT"
             : "Towar     |Ilo\x9C\xE6|Cena nett|  Warto\x9C\xE6|VT",
      kRule40,
      "Chleb     |    1|    10.05|    10.05|22",
      "Mleko     |    2|     1.25|     2.50| 7",
      "Gazeta    |    1|     3.00|     3.00|zw",
      kRule40,
      "",
      kStars40,
      Indented(10, "Udzielony rabat: 10%"),
      Indented(9, brutto ? "Warto\x9C\xE6 rabatu : 1.55" : "Warto\x9C\xE6 rabatu : 1.79"),
      kStars40,
      " ",
      " ",
      brutto ? "Stawka VAT |       Brutto|     Podatek|"
             : "Stawka VAT |        Netto|     Podatek|",
      kTableRule,
      brutto ? "VAT    22% |         9.05|        1.63|"
             : "VAT    22% |         9.05|        1.99|",
      brutto ? "VAT     7% |         2.25|        0.15|"
             : "VAT     7% |         2.25|        0.16|",
      " ZWOLNIONE |         2.70|        0.00|",
      kTableRule,
      brutto ? "SUMA       |        14.00|        1.78|"
             : "SUMA       |        14.00|        2.15|",
      kRule40,
      Indented(5, kKwota + (brutto ? "14.00" : "16.15")),
      Indented(15, "Dziekujemy"),
      " ",
      " ",
      " ",
  };
}

// Base of the printout tests. Expected texts are compared as bytes, with centred lines indented by
// (width - length) / 2 rounded down: 13 characters at width 40 start after 13 spaces.
class ReceiptPrintout : public ReceiptFixture {
 protected:
  // A receipt opened at width 40 with the three example items; the printout so far dropped.
  reg::Kasa& OpenExampleReceipt(const std::string& keys = "") {
    // This is the live record that the receipt calls work on, not a copy, so a test can set its
    // fields before a call and read the results from it afterwards.
    reg::Kasa& kasa = Start(keys);
    SetExampleRates();
    EXPECT_EQ(NowyParagon(nullptr), 1);
    AddExampleItems();
    // Without this, the positions that tests use in the closing block would be shifted by the
    // opening and item lines.
    TakeTexts();
    return kasa;
  }
};

class ExampleInBothModes : public ReceiptPrintout, public ::testing::WithParamInterface<bool> {};

// The settings differ in the price mode alone, so any difference between the two printouts comes
// from how VAT and the discount are worked out.
TEST_P(ExampleInBothModes, PrintsTheWholeReceiptAtWidth40) {
  const bool brutto = GetParam();
  Start(std::string("Numer paragonu=7\nParagony w cenach brutto=") + (brutto ? "Tak" : "Nie"),
        {"SKLEP TESTOWY"});
  SetExampleRates();
  const char* naglowek[] = {"ul. Prosta 1", nullptr};
  ASSERT_EQ(NowyParagon(naglowek), 1);
  AddExampleItems();
  long double kwota = 0;
  const char* stopka[] = {"Dziekujemy", nullptr};
  // A successful settlement returns the number of the receipt, here the 7 from the settings, and
  // not a plain 1.
  EXPECT_EQ(KlientPlaci(&kwota, stopka, 10), 7);
  // The comparison is exact. Dividing whole hundredths by 100.0L gives the long double nearest to
  // 14.00 or 16.15, with no error from summing fractions.
  EXPECT_EQ(kwota, (brutto ? 1400 : 1615) / 100.0L);
  EXPECT_EQ(TakeTexts(), ExampleReceipt40(brutto));
}

INSTANTIATE_TEST_SUITE_P(GrossAndNet, ExampleInBothModes, ::testing::Bool(),
                         [](const auto& name_info) { return name_info.param ? "Gross" : "Net"; });

// Net mode without a discount: VAT is 221 on 1005 and 17.5, rounded to 18, on 250, so 1555 + 239 =
// 1794. With 0% the block between the star lines is left out. The tax table keeps its 39
// characters and is centred by 10 spaces, and the paper feed of 1 leaves a single blank line at
// the end.
TEST_F(ReceiptPrintout, PrintsTheWholeReceiptAtWidth60) {
  Start("Szeroko\x9C\xE6 paragonu=60\nParagony w cenach brutto=Nie\nWysuw papieru=1",
        {"SKLEP TESTOWY"});
  SetExampleRates();
  ASSERT_EQ(NowyParagon(nullptr), 1);
  AddExampleItems();
  long double kwota = 0;
  // The settings hold no receipt number here, so numbering starts at 1.
  EXPECT_EQ(KlientPlaci(&kwota, nullptr, 0), 1);
  EXPECT_EQ(kwota, 17.94L);
  const std::string rule(59, '=');
  const Lines expected = {
      Indented(23, "SKLEP TESTOWY"),
      "",
      Indented(22, "PARAGON NR. K1/1"),
      rule,
      "Towar" + std::string(18, ' ') + "|Ilo\x9C\xE6| Cena netto|     Warto\x9C\xE6 |VAT",
      rule,
      "Chleb" + std::string(18, ' ') + "|    1|      10.05|        10.05| 22",
      "Mleko" + std::string(18, ' ') + "|    2|       1.25|         2.50|  7",
      "Gazeta" + std::string(17, ' ') + "|    1|       3.00|         3.00| zw",
      rule,
      "",
      " ",
      " ",
      Indented(10, "Stawka VAT |        Netto|     Podatek|"),
      Indented(10, kTableRule),
      Indented(10, "VAT    22% |        10.05|        2.21|"),
      Indented(10, "VAT     7% |         2.50|        0.18|"),
      Indented(11, "ZWOLNIONE |         3.00|        0.00|"),
      Indented(10, kTableRule),
      Indented(10, "SUMA       |        15.55|        2.39|"),
      rule,
      Indented(15, kKwota + "17.94"),
      " ",
  };
  EXPECT_EQ(TakeTexts(), expected);
}

TEST_F(ReceiptPrintout, DateLinesInTheHeaderAndTheFooter) {
  // The profile asks for dots and a four-digit year, yet the stamp expected below has slashes and
  // two digits.
  WriteSystemProfile("[intl]\nsShortDate=dd.MM.yyyy\n");
  FixedClock zegar(819554709);  // 21 December 1995, 14:05:09 UTC
  // The clock is declared before the object that puts it in use, so it is destroyed after it and
  // stays valid for the whole scope.
  ScopedClock w_uzyciu(zegar);
  Start("Numer paragonu=3", {"d:Data wydruku"});
  // A lower-case "d:" marks a date line: the text after it is cut or padded to 20 characters and
  // the stamp follows. With no text the stamp is centred alone. The upper-case "D:" is not a mark
  // and prints as it stands.
  const char* naglowek[] = {"d:", "D:Zwykla linia", nullptr};
  ASSERT_EQ(NowyParagon(naglowek), 1);
  long double kwota = -1;
  // The first line is cut to its first 20 characters, "Kasjer Jan Kowalski-", before the stamp.
  // The second has no mark and is cut to 39. The empty string ends the list just as a null pointer
  // would, so "nigdy" is not printed and the array needs no null at its end.
  const char* stopka[] = {"d:Kasjer Jan Kowalski-Nowakowski z Krakowa",
                          "Linia stopki dluzsza niz trzydziesci dziewiec znakow razem", "",
                          "nigdy"};
  // A receipt without items can be settled: it takes its number, owes 0.00 and prints a tax table
  // with no class rows, hence the two table rules in a row.
  EXPECT_EQ(KlientPlaci(&kwota, stopka, 0), 3);
  EXPECT_EQ(kwota, 0.0L);
  const std::string stamp = " 21/12/95 14:05:09";
  const Lines expected = {
      Indented(1, "Data wydruku" + std::string(8, ' ') + stamp),
      Indented(11, "21/12/95 14:05:09"),
      Indented(13, "D:Zwykla linia"),
      "",
      Indented(12, "PARAGON NR. K1/3"),
      kRule40,
      "Towar     |Ilo\x9C\xE6|Cena brut|  Warto\x9C\xE6|VT",
      kRule40,
      kRule40,
      "",
      " ",
      " ",
      "Stawka VAT |       Brutto|     Podatek|",
      kTableRule,
      kTableRule,
      "SUMA       |         0.00|        0.00|",
      kRule40,
      Indented(6, kKwota + "0.00"),
      Indented(1, "Kasjer Jan Kowalski-" + stamp),
      "Linia stopki dluzsza niz trzydziesci dz",
      " ",
      " ",
      " ",
  };
  EXPECT_EQ(TakeTexts(), expected);
}

TEST_F(ReceiptPrintout, Cancellation) {
  reg::Kasa& kasa = Start();
  SetExampleRates();
  ASSERT_EQ(NowyParagon(nullptr), 1);
  ASSERT_EQ(Pozycja("Chleb", 2, 0, 2.50L), 1);
  // Taken after the item and before the cancellation, so the comparison below shows that
  // cancelling writes nothing to the settings.
  const std::string przed = ReadSettings();
  EXPECT_EQ(AnulujParagon(), 1);
  const Lines expected = {
      "",      Indented(12, "PARAGON NR. K1/1"),
      kRule40, "Towar     |Ilo\x9C\xE6|Cena brut|  Warto\x9C\xE6|VT",
      kRule40, "Chleb     |    2|     2.50|     5.00|22",
      kRule40, Indented(11, "PARAGON ANULOWANY"),
      " ",     " ",
      " ",
  };
  EXPECT_EQ(TakeTexts(), expected);
  EXPECT_EQ(ReadSettings(), przed);
  EXPECT_EQ(kasa.WKasie, 0.0L);
  EXPECT_EQ(kasa.Obrot[0], 0u);
  EXPECT_EQ(kasa.SumyParagonu[0], 500u);  // kept until the next opening

  // The number was not used up: the next receipt carries it again.
  ASSERT_EQ(NowyParagon(nullptr), 1);
  EXPECT_EQ(TakeTexts().at(1), Indented(12, "PARAGON NR. K1/1"));
}

// A receipt ends with its settlement or its cancellation: settling it again would book
// amounts already booked or cancelled.
TEST_F(ReceiptPrintout, AReceiptThatHasEndedCannotBeSettled) {
  struct Case {
    const char* opis;
    bool settle_first;  // else cancel first
  } const cases[] = {{"settled twice", true}, {"settled after a cancellation", false}};
  for (const Case& c : cases) {
    // Each pass starts from its own record and settings, so what the first case books cannot reach
    // the second.
    reg::Kasa& kasa = OpenExampleReceipt("W kasie=5\nNumer paragonu=3");
    long double kwota = 0;
    if (c.settle_first) {
      ASSERT_EQ(KlientPlaci(&kwota, nullptr, 10), 3) << c.opis;
    } else {
      ASSERT_EQ(AnulujParagon(), 1) << c.opis;
    }
    // Empties the recording, so that the check for no device calls below sees the refused
    // settlement alone.
    TakeTexts();
    const std::string przed = ReadSettings();
    // A copy by value: the cash, number and turnover as they stand once the receipt has ended, to
    // compare with the live record after the refused call.
    const reg::Kasa ksiegi = kasa;
    // A value that no settlement gives, so a write to the amount by the refused call would show.
    kwota = -1;
    EXPECT_EQ(KlientPlaci(&kwota, nullptr, 10), 0) << c.opis;
    EXPECT_EQ(kwota, -1.0L) << c.opis;
    EXPECT_TRUE(recording_.calls().empty()) << c.opis;
    EXPECT_EQ(ReadSettings(), przed) << c.opis;
    EXPECT_EQ(kasa.WKasie, ksiegi.WKasie) << c.opis;
    EXPECT_EQ(kasa.NrParagonu, ksiegi.NrParagonu) << c.opis;
    for (int k = 0; k < reg::kKlasy; ++k) EXPECT_EQ(kasa.Obrot[k], ksiegi.Obrot[k]) << c.opis;
    // Lets go of the record so that the next pass can start afresh; the reference taken in this
    // pass must not be used after it.
    RegisterFixture::DetachAll();
  }
}

// The settlement applies the discount and hands back the amount due before it ends the print job,
// and books cash, turnover and number after that. A failure at the end therefore returns 0 with
// the amount already written, 14.00, and the discount already in the class amounts, while the
// books stay as they were.
TEST_F(ReceiptPrintout, AFailedEndOfThePrintoutBooksNothing) {
  reg::Kasa& kasa = OpenExampleReceipt("W kasie=50\nNumer paragonu=4");
  const std::string przed = ReadSettings();
  recording_.FailAt("EndDoc", 1);
  long double kwota = 0;
  EXPECT_EQ(KlientPlaci(&kwota, nullptr, 10), 0);
  EXPECT_EQ(kwota, 14.0L);
  EXPECT_EQ(ReadSettings(), przed);
  EXPECT_EQ(kasa.WKasie, 50.0L);
  EXPECT_EQ(kasa.NrParagonu, 4);
  for (int k = 0; k < reg::kKlasy; ++k) EXPECT_EQ(kasa.Obrot[k], 0u) << k;
  EXPECT_EQ(kasa.SumyParagonu[0], 905u);  // left discounted
}

// Unlike a failed end of the job, a lost line does not stop the settlement: it returns the number
// and books the full 1005.
TEST_F(ReceiptPrintout, ALineThatFailsToPrintGoesUnnoticed) {
  reg::Kasa& kasa = OpenExampleReceipt();
  // The first line of the closing block fails to draw.
  recording_.FailAt("TextOut", static_cast<int>(recording_.TextOuts().size()) + 1);
  long double kwota = 0;
  EXPECT_EQ(KlientPlaci(&kwota, nullptr, 0), 1);
  EXPECT_EQ(kasa.Obrot[0], 1005u);
}

TEST_F(ReceiptPrintout, ADiscountOutsideZeroToHundredIsRefusedBeforePrinting) {
  reg::Kasa& kasa = OpenExampleReceipt();
  // The values just outside the range on both sides, and the two ends of int8_t.
  for (int8_t rabat : {int8_t{-1}, int8_t{101}, int8_t{127}, int8_t{-128}}) {
    long double kwota = -7;
    // The percent is turned into an int for the message because an int8_t would be streamed as a
    // character.
    EXPECT_EQ(KlientPlaci(&kwota, nullptr, rabat), 0) << int{rabat};
    EXPECT_EQ(kwota, -7.0L);
    EXPECT_TRUE(TakeTexts().empty()) << int{rabat};
    // Still 1005 and not 905: the percent is checked before the discount touches the class
    // amounts, or the valid settlement below would discount twice.
    EXPECT_EQ(kasa.SumyParagonu[0], 1005u);
    EXPECT_EQ(kasa.Obrot[0], 0u);
  }
  // The receipt is still open and can be settled with a valid percent.
  long double kwota = 0;
  EXPECT_EQ(KlientPlaci(&kwota, nullptr, 10), 1);
  EXPECT_EQ(kwota, 14.0L);
  EXPECT_EQ(TakeTexts().at(4), Indented(9, "Warto\x9C\xE6 rabatu : 1.55"));
}

TEST_F(ReceiptPrintout, ANullAmountDueIsNotWrittenAndTheClosingIsTheSame) {
  OpenExampleReceipt();
  long double kwota = 0;
  ASSERT_EQ(KlientPlaci(&kwota, nullptr, 10), 1);
  const Lines z_kwota = TakeTexts();
  ASSERT_EQ(NowyParagon(nullptr), 1);
  AddExampleItems();
  // Drops the opening, whose receipt number differs; the closing blocks carry no number and can be
  // compared whole.
  TakeTexts();
  EXPECT_EQ(KlientPlaci(nullptr, nullptr, 10), 2);
  Lines bez_kwoty = TakeTexts();
  EXPECT_EQ(bez_kwoty, z_kwota);
  // Both receipts were booked, 14.00 + 14.00, so a null pointer leaves out the write to the caller
  // and nothing else.
  EXPECT_EQ(reg::BiezacaKasa()->WKasie, 28.0L);
}

struct RefusedItem {
  const char* opis;
  const char* nazwa;
  long double ilosc;
  int8_t klasa;
  long double cena;
  reg::Grosze kwota_klasy;  // the class amount before the item
};

class RefusedItems : public ReceiptPrintout, public ::testing::WithParamInterface<RefusedItem> {};

TEST_P(RefusedItems, AddNothingAndPrintNothing) {
  const RefusedItem& c = GetParam();
  reg::Kasa& kasa = OpenExampleReceipt();
  // A class outside 0 to 4 cannot index the array in the test itself, so the starting amount goes
  // to class 0 for those cases.
  const int klasa = c.klasa >= 0 && c.klasa < reg::kKlasy ? c.klasa : 0;
  kasa.SumyParagonu[klasa] = c.kwota_klasy;
  const reg::Kasa przed = kasa;
  EXPECT_EQ(Pozycja(c.nazwa, c.ilosc, c.klasa, c.cena), 0);
  EXPECT_TRUE(TakeTexts().empty());
  for (int k = 0; k < reg::kKlasy; ++k) EXPECT_EQ(kasa.SumyParagonu[k], przed.SumyParagonu[k]) << k;
  // The fields beside the class amounts are untouched as well.
  EXPECT_EQ(kasa.WysuwPapieru, przed.WysuwPapieru);
  EXPECT_EQ(kasa.CenyBrutto, przed.CenyBrutto);
  EXPECT_EQ(kasa.Szerokosc, przed.Szerokosc);
  EXPECT_EQ(kasa.Obrot[4], przed.Obrot[4]);
}

constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// The limits in numbers: 42949672.96 is 4294967296 hundredths, one more than 32 bits hold, and
// 4294967000 + 296 reaches the same value from near the top. 100 - 200 would fall below zero. In
// the overflow case both factors are finite, but their product, 1e8000, is infinite in long
// double.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedItems,
    ::testing::Values(RefusedItem{"ClassMinus1", "X", 1, -1, 1, 0},
                      RefusedItem{"Class5", "X", 1, 5, 1, 0},
                      RefusedItem{"Class127", "X", 1, 127, 1, 0},
                      RefusedItem{"ClassMinus128", "X", 1, -128, 1, 0},
                      RefusedItem{"NullName", nullptr, 1, 0, 1, 0},
                      RefusedItem{"InfiniteQuantity", "X", kInf, 0, 1, 0},
                      RefusedItem{"NegativeInfinitePrice", "X", 1, 0, -kInf, 0},
                      RefusedItem{"NaNQuantity", "X", kNaN, 0, 1, 0},
                      RefusedItem{"NaNPrice", "X", 1, 0, kNaN, 0},
                      RefusedItem{"ProductOverflows", "X", 1e4000L, 0, 1e4000L, 0},
                      RefusedItem{"AboveTheTop", "X", 1, 0, 42949672.96L, 0},
                      RefusedItem{"AboveTheTopFromNearIt", "X", 1, 2, 2.96L, 4294967000u},
                      RefusedItem{"BelowZero", "X", -1, 1, 2.00L, 100}),
    [](const auto& name_info) { return std::string(name_info.param.opis); });

// The accepted neighbours of the refused cases: 4294967000 + 295 = 4294967295 is the largest
// 32-bit amount, and a negative quantity is a return that may lower a class as long as it stays at
// zero or above, here 500 - 200 = 300.
TEST_F(ReceiptPrintout, ItemsThatReachTheEndsOfTheRangeAreAccepted) {
  reg::Kasa& kasa = OpenExampleReceipt();
  kasa.SumyParagonu[2] = 4294967000u;
  EXPECT_EQ(Pozycja("Gora", 1, 2, 2.95L), 1);
  EXPECT_EQ(kasa.SumyParagonu[2], 4294967295u);
  kasa.SumyParagonu[0] = 500;
  EXPECT_EQ(Pozycja("Zwrot", -1, 0, 2.00L), 1);
  EXPECT_EQ(kasa.SumyParagonu[0], 300u);
  EXPECT_EQ(TakeTexts(), (Lines{"Gora      |    1|     2.95|     2.95| 0",
                                "Zwrot     |   -1|     2.00|    -2.00|22"}));
}

TEST_F(ReceiptPrintout, ItemLineNumbersAndRounding) {
  reg::Kasa& kasa = OpenExampleReceipt();
  // Half a hundredth rounds up: 2.345 gives 235, 2.344 gives 234. The quantity is printed with
  // five significant digits, so 123456 appears as 1.2346e+05, while the amount is worked out from
  // the full value: 123456 * 0.01 = 1234.56.
  struct Case {
    long double ilosc, cena;
    reg::Grosze dodane;
    const char* linia;
  } cases[] = {
      {1, 2.345L, 235, "Towar     |    1|     2.35|     2.35|22"},
      {1, 2.344L, 234, "Towar     |    1|     2.34|     2.34|22"},
      {3, 0.99L, 297, "Towar     |    3|     0.99|     2.97|22"},
      {0.5L, 4, 200, "Towar     |  0.5|     4.00|     2.00|22"},
      {123456, 0.01L, 123456, "Towar     |1.2346e+05|     0.01|  1234.56|22"},
  };
  for (const Case& c : cases) {
    const reg::Grosze przed = kasa.SumyParagonu[0];
    EXPECT_EQ(Pozycja("Towar", c.ilosc, 0, c.cena), 1);
    // The class amount grows through the loop, so each case checks the difference it made.
    EXPECT_EQ(kasa.SumyParagonu[0] - przed, c.dodane) << c.linia;
  }
  const Lines texts = TakeTexts();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The line of 123456 is longer than the width and is cut to 39 characters.
    EXPECT_EQ(texts[i], std::string(cases[i].linia).substr(0, 39));
  }
}

// Away from width 40, which has narrower columns of its own, the columns after the name take 36
// characters and the name gets width - 37: none at 37, one at 38, five at 42. The whole line is
// thus one character short of the width, like the rules.
TEST_F(ReceiptPrintout, ColumnHeaderAndItemLineAtWidthsAroundTheMinimum) {
  struct Case {
    int16_t szerokosc;
    const char* naglowek;
    const char* pozycja;
  } cases[] = {
      {37, "|Ilo\x9C\xE6|Cena brutto|     Warto\x9C\xE6 |VAT",
       "|    1|       1.00|         1.00| 22"},
      {38, "T|Ilo\x9C\xE6|Cena brutto|     Warto\x9C\xE6 |VAT",
       "C|    1|       1.00|         1.00| 22"},
      {39, "To|Ilo\x9C\xE6|Cena brutto|     Warto\x9C\xE6 |VAT",
       "Ch|    1|       1.00|         1.00| 22"},
      {41, "Towa|Ilo\x9C\xE6|Cena brutto|     Warto\x9C\xE6 |VAT",
       "Chle|    1|       1.00|         1.00| 22"},
      {42, "Towar|Ilo\x9C\xE6|Cena brutto|     Warto\x9C\xE6 |VAT",
       "Chleb|    1|       1.00|         1.00| 22"},
  };
  reg::Kasa& kasa = Start();
  SetExampleRates();
  for (const Case& c : cases) {
    // The width is set in the record and not in the file; the next opening lays out its lines by
    // it.
    kasa.Szerokosc = c.szerokosc;
    ASSERT_EQ(NowyParagon(nullptr), 1);
    ASSERT_EQ(Pozycja("Chleb", 1, 0, 1), 1);
    const Lines texts = TakeTexts();
    // Blank line, number, rule, column header, rule and item: the positions read below depend on
    // this count.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[2], std::string(static_cast<std::size_t>(c.szerokosc - 1), '='));
    EXPECT_EQ(texts[3], c.naglowek);
    EXPECT_EQ(texts[5], c.pozycja);
  }
}

// The number is changed in the file after the record was made, so a number kept in memory would
// print wrongly. Leading zeros are dropped, and -1 is printed as the unsigned 32-bit value
// 4294967295.
TEST_F(ReceiptPrintout, ReceiptNumberIsReadFromTheFileAtEveryOpening) {
  Start();
  struct Case {
    const char* w_pliku;
    const char* wydruk;
  } cases[] = {{"0017", "PARAGON NR. K1/17"},
               {"-1", "PARAGON NR. K1/4294967295"},
               {"9", "PARAGON NR. K1/9"}};
  for (const Case& c : cases) {
    SetKey(RegisterSection(1), "Numer paragonu", c.w_pliku);
    ASSERT_EQ(NowyParagon(nullptr), 1);
    const Lines texts = TakeTexts();
    ASSERT_GE(texts.size(), 2u);
    // The indent of a centred line depends on the length of the number, so it is stripped before
    // comparing.
    EXPECT_EQ(texts[1].substr(texts[1].find_first_not_of(' ')), c.wydruk);
  }
}

// Another program edits the file between two openings, in place, to the same size and with its
// old modification time, right after the first opening read it: every read of the second
// opening sees the edit.
TEST_F(ReceiptPrintout, AnEditBetweenTwoOpeningsIsSeenByEveryReadOfTheSecond) {
  struct Case {
    const char* przed;
    const char* po;
    std::size_t wiersz;  // of the printout
    const char* wydruk;
  } cases[] = {{"linia0=Pierwsza", "linia0=Pierwszy", 0, "Pierwszy"},
               {"Numer paragonu=17", "Numer paragonu=18", 2, "PARAGON NR. K1/18"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.po);
    Start("Numer paragonu=17", {"Pierwsza"});
    ASSERT_EQ(NowyParagon(nullptr), 1);
    TakeTexts();
    std::string tresc = ReadSettings();
    const std::size_t at = tresc.find(c.przed);
    ASSERT_NE(at, std::string::npos);
    struct stat przed {};
    ASSERT_EQ(stat(settings_file().c_str(), &przed), 0);
    // Opened without truncation and written at an offset, so it stays the same file with all its
    // other bytes in place.
    const int fd = open(settings_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::size_t dlugosc = std::strlen(c.po);
    EXPECT_EQ(pwrite(fd, c.po, dlugosc, static_cast<off_t>(at)), static_cast<ssize_t>(dlugosc));
    close(fd);
    const struct timespec czasy[2] = {przed.st_atim, przed.st_mtim};
    // Must come after the write, which sets a new modification time. Size and modification time
    // then match the earlier read, and a cache that relied on them would serve the old text.
    ASSERT_EQ(utimensat(AT_FDCWD, settings_file().c_str(), czasy, 0), 0);

    ASSERT_EQ(NowyParagon(nullptr), 1);
    const Lines texts = TakeTexts();
    ASSERT_GT(texts.size(), c.wiersz);
    EXPECT_EQ(texts[c.wiersz].substr(texts[c.wiersz].find_first_not_of(' ')), c.wydruk);
    ASSERT_EQ(AnulujParagon(), 1);
    DetachAll();
  }
}

TEST_F(ReceiptPrintout, StoredHeaderLinesEndAtTheFirstMissingOrEmptyKey) {
  // The empty second line hides "Trzecia", and the empty string in the caller's list hides
  // "Nigdy". The stored lines come first, then the caller's, then the blank line before the
  // number.
  Start("", {"Pierwsza", "", "Trzecia"});
  const char* naglowek[] = {"Gosc", "", "Nigdy", nullptr};
  ASSERT_EQ(NowyParagon(naglowek), 1);
  const Lines texts = TakeTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], Indented(16, "Pierwsza"));
  EXPECT_EQ(texts[1], Indented(18, "Gosc"));
  EXPECT_EQ(texts[2], "");
}

// The two kinds differ by one character at width 40: the stored line comes out with 39 characters,
// the caller's with the full 40.
TEST_F(ReceiptPrintout, LongCallerLinesAreCutToTheWidthAndStoredOnesByCentring) {
  const std::string dluga(45, 'x');
  Start("", {dluga});
  const char* naglowek[] = {dluga.c_str(), nullptr};
  ASSERT_EQ(NowyParagon(naglowek), 1);
  const Lines texts = TakeTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(39, 'x'));
  EXPECT_EQ(texts[1], std::string(40, 'x'));
}

class WithoutRecord : public ReceiptFixture {};

TEST_F(WithoutRecord, EveryReceiptCallFails) {
  // The settings exist but no record is started from them, so each call has to fail for want of a
  // current record, without touching the printer or the caller's amount.
  WriteRegisterSettings("");
  long double kwota = -3;
  EXPECT_EQ(NowyParagon(nullptr), 0);
  EXPECT_EQ(Pozycja("Chleb", 1, 0, 1), 0);
  EXPECT_EQ(KlientPlaci(&kwota, nullptr, 0), 0);
  EXPECT_EQ(AnulujParagon(), 0);
  EXPECT_EQ(kwota, -3.0L);
  EXPECT_TRUE(recording_.calls().empty());
}

}  // namespace
}  // namespace vexla::testing
