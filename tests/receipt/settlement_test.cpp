// The settlement arithmetic on a record of its own: no print job, no settings file.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "receipt/receipt.h"
#include "register/kasa.h"

namespace vexla::receipt {
namespace {

using Klasy = std::array<reg::Grosze, reg::kKlasy>;

reg::Kasa ExampleRecord(bool brutto, Klasy sumy) {
  reg::Kasa kasa;
  kasa.CenyBrutto = brutto ? 1 : 0;
  kasa.StawkaPTU[0] = 22;
  kasa.StawkaPTU[1] = 7;
  kasa.StawkaPTU[2] = 0;
  kasa.StawkaPTU[3] = 3;
  for (int k = 0; k < reg::kKlasy; ++k) kasa.SumyParagonu[k] = sumy[static_cast<std::size_t>(k)];
  return kasa;
}

Klasy Amounts(const reg::Kasa& kasa) {
  Klasy sumy{};
  for (int k = 0; k < reg::kKlasy; ++k) sumy[static_cast<std::size_t>(k)] = kasa.SumyParagonu[k];
  return sumy;
}

Klasy Taxes(const Rozliczenie& wynik) {
  Klasy podatek{};
  for (int k = 0; k < reg::kKlasy; ++k) podatek[static_cast<std::size_t>(k)] = wynik.Podatek[k];
  return podatek;
}

TEST(Zaokraglij, AddsTheDoubleNearestToHalfAHundredthAndTruncates) {
  EXPECT_EQ(Zaokraglij(904.5L), 905u);
  EXPECT_EQ(Zaokraglij(163.197L), 163u);
  EXPECT_EQ(Zaokraglij(14.72L), 15u);
  EXPECT_EQ(Zaokraglij(17.49998L), 17u);
  EXPECT_EQ(Zaokraglij(17.4999900001L), 18u);
  // The constant is the double nearest to 0.50001, slightly below the decimal value: what
  // reaches 1 with it does, what reaches 1 only with the exact decimal does not.
  EXPECT_EQ(Zaokraglij(1.0L - static_cast<long double>(0.50001)), 1u);
  EXPECT_EQ(Zaokraglij(1.0L - 0.50001L), 0u);
}

TEST(Zaokraglij, KeepsTheLow32Bits) {
  EXPECT_EQ(Zaokraglij(4294967295.0L), 4294967295u);
  EXPECT_EQ(Zaokraglij(4294967296.0L + 5), 5u);
  EXPECT_EQ(Zaokraglij(-3.0L), 4294967294u);  // -2.49999 truncates to -2
  EXPECT_EQ(Zaokraglij(-0.4L), 0u);
}

struct ExampleCase {
  bool brutto;
  reg::Grosze przed_rabatem;
  Klasy podatek;
  reg::Grosze suma_podatku;
  reg::Grosze naleznosc;
  reg::Grosze wartosc_rabatu;
};

class WorkedExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(WorkedExample, GivesEveryValueOfTheTable) {
  const ExampleCase& c = GetParam();
  reg::Kasa kasa = ExampleRecord(c.brutto, {1005, 250, 0, 0, 300});
  const Rozliczenie wynik = RozliczParagon(kasa, 10);
  EXPECT_EQ(wynik.PrzedRabatem, c.przed_rabatem);
  EXPECT_EQ(Amounts(kasa), (Klasy{905, 225, 0, 0, 270}));
  EXPECT_EQ(Taxes(wynik), c.podatek);
  EXPECT_EQ(wynik.SumaKwot, 1400u);
  EXPECT_EQ(wynik.SumaPodatku, c.suma_podatku);
  EXPECT_EQ(wynik.Naleznosc, c.naleznosc);
  EXPECT_EQ(static_cast<reg::Grosze>(wynik.PrzedRabatem - wynik.Naleznosc), c.wartosc_rabatu);
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, WorkedExample,
    ::testing::Values(ExampleCase{true, 1555, {163, 15, 0, 0, 0}, 178, 1400, 155},
                      ExampleCase{false, 1794, {199, 16, 0, 0, 0}, 215, 1615, 179}));

// The running total before the discount, class by class from E down: the rows "after E, D
// and C" and "after B" of the worked example, seen on receipts that hold only those classes.
TEST(RozliczParagon, TotalBeforeDiscountGrowsByTheRoundedVatInNetModeOnly) {
  struct Case {
    bool brutto;
    Klasy sumy;
    reg::Grosze przed_rabatem;
  } cases[] = {
      {true, {0, 0, 0, 0, 300}, 300},
      {false, {0, 0, 0, 0, 300}, 300},
      {true, {0, 250, 0, 0, 300}, 550},
      {false, {0, 250, 0, 0, 300}, 568},
  };
  for (const Case& c : cases) {
    reg::Kasa kasa = ExampleRecord(c.brutto, c.sumy);
    EXPECT_EQ(RozliczParagon(kasa, 10).PrzedRabatem, c.przed_rabatem) << "brutto " << c.brutto;
  }
}

TEST(RozliczParagon, DiscountOfZeroAndOfAHundred) {
  for (bool brutto : {true, false}) {
    reg::Kasa bez = ExampleRecord(brutto, {1005, 250, 0, 0, 300});
    const Rozliczenie pelna = RozliczParagon(bez, 0);
    EXPECT_EQ(Amounts(bez), (Klasy{1005, 250, 0, 0, 300}));
    EXPECT_EQ(pelna.PrzedRabatem, pelna.Naleznosc);

    reg::Kasa calkowity = ExampleRecord(brutto, {1005, 250, 0, 0, 300});
    const Rozliczenie zero = RozliczParagon(calkowity, 100);
    EXPECT_EQ(Amounts(calkowity), (Klasy{0, 0, 0, 0, 0}));
    EXPECT_EQ(Taxes(zero), (Klasy{0, 0, 0, 0, 0}));
    EXPECT_EQ(zero.Naleznosc, 0u);
    EXPECT_EQ(zero.PrzedRabatem, pelna.PrzedRabatem);
  }
}

TEST(RozliczParagon, GrossVatIsTheShareTheRateMakesUp) {
  reg::Kasa kasa = ExampleRecord(true, {122, 0, 0, 0, 0});
  EXPECT_EQ(RozliczParagon(kasa, 0).Podatek[0], 22u);
}

TEST(RozliczParagon, AmountsAreUnsignedAndSumsWrapModulo2To32) {
  reg::Kasa kasa = ExampleRecord(true, {3000000000u, 3000000000u, 0, 0, 0});
  kasa.StawkaPTU[0] = 0;
  kasa.StawkaPTU[1] = 0;
  const Rozliczenie wynik = RozliczParagon(kasa, 10);
  EXPECT_EQ(Amounts(kasa), (Klasy{2700000000u, 2700000000u, 0, 0, 0}));
  EXPECT_EQ(wynik.SumaKwot, static_cast<reg::Grosze>(5400000000ull));
  EXPECT_EQ(wynik.Naleznosc, static_cast<reg::Grosze>(5400000000ull));
  EXPECT_EQ(wynik.PrzedRabatem, static_cast<reg::Grosze>(6000000000ull));
}

// Amounts near 2^32 with a rate that is not a whole number: computed in double, these VAT
// values would round up, but their exact quotients lie just below the rounding threshold.
TEST(RozliczParagon, ComputesInExtendedPrecision) {
  reg::Kasa netto = ExampleRecord(false, {0, 4000312190u, 0, 0, 0});
  netto.StawkaPTU[1] = 7.3f;
  const Rozliczenie wynik_netto = RozliczParagon(netto, 0);
  EXPECT_EQ(wynik_netto.Podatek[1], 292022797u);
  EXPECT_EQ(wynik_netto.PrzedRabatem, 4000312190u + 292022797u);

  reg::Kasa brutto = ExampleRecord(true, {0, 4017523511u, 0, 0, 0});
  brutto.StawkaPTU[1] = 7.3f;
  EXPECT_EQ(RozliczParagon(brutto, 0).Podatek[1], 273326396u);
}

TEST(RozliczParagon, ASecondSettlementDiscountsAgain) {
  reg::Kasa kasa = ExampleRecord(true, {1005, 250, 0, 0, 300});
  RozliczParagon(kasa, 10);
  RozliczParagon(kasa, 10);
  EXPECT_EQ(Amounts(kasa), (Klasy{815, 203, 0, 0, 243}));
}

}  // namespace
}  // namespace vexla::receipt
