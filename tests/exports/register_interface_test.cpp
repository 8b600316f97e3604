// The register record and the settings file, driven through the exported C interface.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "datetime/datetime.h"
#include "register/kasa.h"
#include "register/settings.h"
#include "support/file_faults.h"
#include "support/register_fixture.h"
#include "vexla/vexla.h"

namespace vexla {
namespace {

using testing::RegisterFixture;

// The literal is split after \xB9 because a hex escape takes every hex digit that follows it, and
// the next letter, d, is one. With its closing null the text fills 15 bytes, a size the error text
// test counts on.
constexpr char kTekstBledu[] =
    "Nieznany b\xB3\xB9"
    "d!";

// The calls go through the exported functions, while the results are read from the record itself
// and from the settings file, so a test can tell what is only in memory from what has been saved.
class RegisterInterface : public RegisterFixture {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
  // Record() then throws if there is no record.
  static void Init(int16_t nr_kasy = 1, const char* zmiana = "Rano", const char* id = "K1") {
    ASSERT_EQ(_Init(zmiana, 0xDEADBEEF, nr_kasy, id), 1);
  }
  // A missing key gives nullopt and an empty one gives "", so tests can tell a key never written
  // from one written without a value.
  std::optional<std::string> RegisterKey(const char* key, int nr_kasy = 1) const {
    return Key(RegisterSection(nr_kasy), key);
  }
  void SetRegisterKey(const char* key, const std::string& value) const {
    SetKey(RegisterSection(), key, value);
  }
  // Asks for the current record at each call. Do not hold the reference past the last
  // _DF_Shutdown, since a later _Init makes a new record. The exception turns a missing record
  // into a failed test instead of a null dereference.
  static const reg::Kasa& Record() {
    const reg::Kasa* kasa = reg::BiezacaKasa();
    if (kasa == nullptr) throw std::logic_error("no register record");
    return *kasa;
  }
  // Header lines are numbered from 0 and lie in a section of their own, which does not depend on
  // the register's number.
  std::optional<std::string> HeaderLine(int index) const {
    return Key(reg::kSekcjaNaglowka, "linia" + std::to_string(index));
  }
};

TEST_F(RegisterInterface, WithoutSettingsFileInitTakesDefaultsAndShutdownWritesTheRegisterKeys) {
  Init();
  EXPECT_EQ(_StanKasy(), 0.0L);
  EXPECT_EQ(Record().StanPoczatkowy, 0.0L);
  for (reg::Grosze obrot : Record().Obrot) EXPECT_EQ(obrot, 0u);
  EXPECT_EQ(Record().WysuwPapieru, 3);
  EXPECT_EQ(Record().CenyBrutto, 1);
  EXPECT_EQ(Record().Szerokosc, 40);
  for (float stawka : Record().StawkaPTU) EXPECT_EQ(stawka, 0.0f);

  _DF_Shutdown();
  // The whole text is compared, so the order of the keys and the bytes of the Polish letters count
  // too. The gross price flag and the VAT rates are in the record but are not written.
  EXPECT_EQ(ReadSettings(),
            "[Kasa numer 1]\n"
            "W kasie=0\n"
            "Obrot A=0\n"
            "Obrot B=0\n"
            "Obrot C=0\n"
            "Obrot D=0\n"
            "Obrot E=0\n"
            "Wysuw papieru=3\n"
            "Szeroko\x9C\xE6 paragonu=40\n");
}

// Section 8 exists with its own cash, so the test would notice if the second Init switched the
// record or the place where it is saved.
TEST_F(RegisterInterface, TheFirstInitNamesTheSectionAndLaterOnesAreOnlyCounted) {
  WriteSettings("[Kasa numer 7]\nW kasie=5\n[Kasa numer 8]\nW kasie=9\n");
  Init(7, "Rano", "K7");
  Init(8, "Wieczor", "K8");
  EXPECT_EQ(_StanKasy(), 5.0L);
  EXPECT_STREQ(Record().NazwaZmiany, "Rano");
  EXPECT_STREQ(Record().IdKasy, "K7");
  EXPECT_EQ(Record().NrKasy, 7);

  // 5 from section 7 plus 1 gives the 6 expected below. Two shutdowns answer the two Inits, and
  // the missing paper feed key in section 8 shows that nothing was saved there.
  ASSERT_EQ(_Wplata(0, 1.0L), 1);
  _DF_Shutdown();
  _DF_Shutdown();
  EXPECT_EQ(RegisterKey("W kasie", 7), "6");
  EXPECT_EQ(RegisterKey("Wysuw papieru", 7), "3");
  EXPECT_EQ(RegisterKey("W kasie", 8), "9");
  EXPECT_EQ(RegisterKey("Wysuw papieru", 8), std::nullopt);
}

// The fields hold 10 and 20 characters besides the closing null. The second case fills both
// exactly and must lose nothing; null pointers give empty texts.
TEST_F(RegisterInterface, ShiftNameAndIdentifierAreCutToTheirFields) {
  struct Case {
    const char* zmiana;
    const char* id;
    const char* nazwa_zmiany;
    const char* id_kasy;
  } cases[] = {
      {"Zmiana poranna", "Kasa przy wejsciu nr 1", "Zmiana por", "Kasa przy wejsciu nr"},
      {"0123456789", "01234567890123456789", "0123456789", "01234567890123456789"},
      {"", "", "", ""},
      {nullptr, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nazwa_zmiany);
    Init(1, c.zmiana, c.id);
    EXPECT_STREQ(Record().NazwaZmiany, c.nazwa_zmiany);
    EXPECT_STREQ(Record().IdKasy, c.id_kasy);
    // Without this the next Init would only be counted and the record would keep the names of the
    // first case.
    _DF_Shutdown();
  }
}

// One value of one key of the register section, as found in the file, and the field it gives.
struct ReadCase {
  const char* key;
  std::optional<std::string> value;  // nullopt: the key is missing
  long double expected;
};

// One return type serves cash, signed 16-bit counts and unsigned 32-bit turnover, so a single
// table can hold them all. A key without a branch here throws, so a new key in the table needs its
// branch too.
long double FieldOf(const char* key, const reg::Kasa& kasa) {
  if (std::strcmp(key, reg::kKluczWKasie) == 0) return kasa.WKasie;
  if (std::strcmp(key, reg::kKluczWysuw) == 0) return kasa.WysuwPapieru;
  if (std::strcmp(key, reg::kKluczBrutto) == 0) return kasa.CenyBrutto;
  if (std::strcmp(key, reg::kKluczSzerokosc) == 0) return kasa.Szerokosc;
  if (std::strcmp(key, "Obrot C") == 0) return kasa.Obrot[2];
  throw std::logic_error(key);
}

TEST_F(RegisterInterface, InitReadsEachKeyWithItsRule) {
  // A missing key takes the default, but a present one that cannot be read does not: the paper
  // feed is 3 when missing and 0 for "abc". Numbers are cut to their low bits first, as 65541 -
  // 65536 = 5. The width limit comes after that cut, so 65537 gives 1 and not 200, and 40000
  // becomes 40000 - 65536 = -25536, which is below the limit and stays.
  const ReadCase cases[] = {
      {reg::kKluczWKasie, "12.5", 12.5L},
      {reg::kKluczWKasie, "123,45", 123.0L},
      {reg::kKluczWKasie, "-7.25 zl", -7.25L},
      {reg::kKluczWKasie, "abc", 0.0L},
      {reg::kKluczWKasie, "", 0.0L},
      {reg::kKluczWysuw, "abc", 0},
      {reg::kKluczWysuw, "7", 7},
      {reg::kKluczWysuw, "-2", -2},
      {reg::kKluczWysuw, "65541", 5},  // the low 16 bits
      {reg::kKluczWysuw, std::nullopt, 3},
      {reg::kKluczBrutto, "Tak", 1},
      {reg::kKluczBrutto, "tak", 1},
      {reg::kKluczBrutto, "TAK", 1},
      {reg::kKluczBrutto, "Nie", 0},
      {reg::kKluczBrutto, "", 0},
      {reg::kKluczBrutto, "Taki", 0},
      {reg::kKluczBrutto, std::nullopt, 1},
      {reg::kKluczSzerokosc, "250", 200},
      {reg::kKluczSzerokosc, "200", 200},
      {reg::kKluczSzerokosc, "36", 36},
      {reg::kKluczSzerokosc, "65736", 200},     // low 16 bits: 200
      {reg::kKluczSzerokosc, "65537", 1},       // low 16 bits: 1, no lower bound
      {reg::kKluczSzerokosc, "40000", -25536},  // low 16 bits as a signed count
      {"Obrot C", "250", 250},
      {"Obrot C", "3000000000", 3000000000.0L},
      {"Obrot C", "4294967295", 4294967295.0L},
      {"Obrot C", "4294967546", 250},  // the low 32 bits
      {"Obrot C", "-1", 4294967295.0L},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.value_or("<missing>"));
    // For a missing key the whole file is emptied, which also clears what the shutdown of the
    // previous case saved.
    WriteSettings(c.value ? "[Kasa numer 1]\n" + std::string(c.key) + "=" + *c.value + "\n" : "");
    Init();
    EXPECT_EQ(FieldOf(c.key, Record()), c.expected);
    // The shift starts with the cash found in the file, whatever the case made of it.
    EXPECT_EQ(Record().StanPoczatkowy, Record().WKasie);
    _DF_Shutdown();
  }
}

// The limit changes the record and not just the printout, so the shutdown replaces the 250 in the
// file with 200.
TEST_F(RegisterInterface, AWidthAboveTheLimitIsSavedAsTheLimit) {
  WriteSettings("[Kasa numer 1]\nSzeroko\x9C\xE6 paragonu=250\n");
  Init();
  _DF_Shutdown();
  EXPECT_EQ(RegisterKey(reg::kKluczSzerokosc), "200");
}

TEST_F(RegisterInterface, OnlyTheLastShutdownSavesAndFreesTheRecord) {
  Init();
  Init();
  _DF_Shutdown();
  EXPECT_EQ(_UsersNo(), 1);
  EXPECT_EQ(_LUsersNo(), 1);
  EXPECT_EQ(_Inited(), 1);
  // The file is still empty, which shows that the first of the two shutdowns wrote nothing.
  EXPECT_EQ(ReadSettings(), "");

  _DF_Shutdown();
  EXPECT_EQ(_UsersNo(), 0);
  EXPECT_EQ(_Inited(), 0);
  EXPECT_EQ(RegisterKey("W kasie"), "0");
}

// The count must stop at zero. If the two extra shutdowns took it to -2, the Init would bring it
// to -1 instead of 1.
TEST_F(RegisterInterface, AShutdownWithoutInitLeavesTheCountAndTheNextUsersSave) {
  _DF_Shutdown();
  _DF_Shutdown();
  EXPECT_EQ(_UsersNo(), 0);

  Init();
  EXPECT_EQ(_UsersNo(), 1);
  ASSERT_EQ(_UstawWysow(5), 1);
  _DF_Shutdown();
  EXPECT_EQ(_Inited(), 0);
  EXPECT_EQ(RegisterKey(reg::kKluczWysuw), "5");
}

TEST_F(RegisterInterface, CashPaidInIsSavedAtOnceAndReadBackByTheNextInit) {
  // The file holds 4 and the record will hold 9, so the value found after the payment tells
  // whether the paper feed was saved with it.
  SetKey(RegisterSection(), reg::kKluczWysuw, "4");
  Init();
  ASSERT_EQ(_UstawWysow(9), 1);
  ASSERT_EQ(_Wplata(0, 12.5L), 1);
  EXPECT_EQ(_StanKasy(), 12.5L);
  // The books reach the file with the payment; the paper feed waits for the shutdown.
  EXPECT_EQ(RegisterKey("W kasie"), "12.5");
  EXPECT_EQ(RegisterKey(reg::kKluczWysuw), "4");
  EXPECT_EQ(RegisterKey(reg::kKluczNumer), std::nullopt);

  _DF_Shutdown();
  Init();
  EXPECT_EQ(_StanKasy(), 12.5L);
  EXPECT_EQ(_LStanKasy(), 12.5L);
  EXPECT_EQ(Record().StanPoczatkowy, 12.5L);
  ASSERT_EQ(_Wplata(0, 7.5L), 1);
  EXPECT_EQ(_StanKasy(), 20.0L);
  // A negative payment takes cash out: 20 - 20 leaves 0.
  ASSERT_EQ(_Wplata(0, -20.0L), 1);
  EXPECT_EQ(_StanKasy(), 0.0L);
}

TEST_F(RegisterInterface, APaymentTheSettingsFileCouldNotHoldIsRefused) {
  Init();
  ASSERT_EQ(_Wplata(0, 12.5L), 1);
  // The last amount is finite where long double has a wider exponent than double, but far beyond
  // the range of double, so a check for infinity on the long double alone would let it pass.
  const long double refused[] = {std::numeric_limits<long double>::quiet_NaN(),
                                 std::numeric_limits<long double>::infinity(),
                                 -std::numeric_limits<long double>::infinity(), 1e4000L};
  for (long double kwota : refused) {
    EXPECT_EQ(_Wplata(0, kwota), 0) << static_cast<double>(kwota);
    EXPECT_EQ(_StanKasy(), 12.5L);
  }
  EXPECT_EQ(RegisterKey("W kasie"), "12.5");
  // The refusals have left the record usable, and the cash can still be brought back to exactly
  // zero.
  ASSERT_EQ(_Wplata(0, -12.5L), 1);
  EXPECT_EQ(_StanKasy(), 0.0L);
}

TEST_F(RegisterInterface, CashIsWrittenWithTwelveSignificantDigits) {
  Init();
  // The amounts are double literals, without the L, so their rounding errors stay in the long
  // double sum. It therefore differs from 0.3L, yet twelve digits still write it as 0.3.
  ASSERT_EQ(_Wplata(0, 0.1), 1);
  ASSERT_EQ(_Wplata(0, 0.2), 1);
  EXPECT_NE(_StanKasy(), 0.3L);
  EXPECT_EQ(RegisterKey("W kasie"), "0.3");
  _DF_Shutdown();
  EXPECT_EQ(RegisterKey("W kasie"), "0.3");
}

TEST_F(RegisterInterface, TurnoverComesBackAsAPositiveAmountAndIsSavedUnchanged) {
  // Turnover is kept in hundredths as an unsigned 32-bit number. 4294967295 and 2147483648 have
  // the top bit set and would come back negative if read as signed; divided by 100 they are
  // 42949672.95 and 21474836.48.
  WriteSettings("[Kasa numer 1]\nObrot A=4294967295\nObrot C=250\nObrot E=2147483648\n");
  Init();
  // Starting from -1 shows that the zeros of B and D were really written by the call.
  long double a = -1, b = -1, c = -1, d = -1, e = -1;
  ASSERT_EQ(_Obroty(&a, &b, &c, &d, &e), 1);
  EXPECT_EQ(a, 42949672.95L);
  EXPECT_EQ(b, 0.0L);
  EXPECT_EQ(c, 2.5L);
  EXPECT_EQ(d, 0.0L);
  EXPECT_EQ(e, 21474836.48L);

  long double a2 = -1, c2 = -1, e2 = -1;
  // A null pointer skips its rate, and the call still succeeds and fills the others.
  ASSERT_EQ(_LObroty(&a2, nullptr, &c2, nullptr, &e2), 1);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(c2, c);
  EXPECT_EQ(e2, e);

  _DF_Shutdown();
  EXPECT_EQ(RegisterKey("Obrot A"), "4294967295");
  EXPECT_EQ(RegisterKey("Obrot C"), "250");
  EXPECT_EQ(RegisterKey("Obrot E"), "2147483648");
}

// The key holds the number of the next receipt and the call gives one less: 15 in the file means
// 14 was the last. Each call also puts the number it read into the record.
TEST_F(RegisterInterface, TheLastReceiptNumberIsReadFromTheFileAtEveryCall) {
  Init();
  EXPECT_EQ(_NumerParagonu(), 0);
  EXPECT_EQ(Record().NrParagonu, 1);

  SetRegisterKey(reg::kKluczNumer, "15");
  EXPECT_EQ(_NumerParagonu(), 14);
  EXPECT_EQ(Record().NrParagonu, 15);

  // Text that is no number reads as 0, unlike a missing key, which reads as 1; hence -1 here and 0
  // at the start.
  SetRegisterKey(reg::kKluczNumer, "abc");
  EXPECT_EQ(_NumerParagonu(), -1);
  EXPECT_EQ(Record().NrParagonu, 0);

  SetRegisterKey(reg::kKluczNumer, "-2147483648");
  EXPECT_EQ(_NumerParagonu(), 2147483647);  // wraps, never overflows
  EXPECT_EQ(RegisterKey(reg::kKluczNumer), "-2147483648");
}

TEST_F(RegisterInterface, VatRatesAreSetForTheLifeOfTheRecord) {
  Init();
  ASSERT_EQ(_PTU(22, 7, 3, 0), 1);
  EXPECT_EQ(Record().StawkaPTU[0], 22.0f);
  EXPECT_EQ(Record().StawkaPTU[1], 7.0f);
  EXPECT_EQ(Record().StawkaPTU[2], 3.0f);
  EXPECT_EQ(Record().StawkaPTU[3], 0.0f);
  // The rates are not saved, so the caller has to set them again after the Init that creates a new
  // record.
  _DF_Shutdown();
  Init();
  for (float stawka : Record().StawkaPTU) EXPECT_EQ(stawka, 0.0f);
}

TEST_F(RegisterInterface, AVatRateThatIsNegativeOrNotFiniteIsRefused) {
  constexpr long double kInf = std::numeric_limits<long double>::infinity();
  constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
  // 1e300 is finite as a long double but too large for the float fields of the record, where it
  // could not be held.
  const long double refused[] = {-0.5L, -kInf, kInf, kNaN, 1e300L};
  Init();
  ASSERT_EQ(_PTU(22, 7, 3, 0), 1);
  for (long double stawka : refused) {
    SCOPED_TRACE(static_cast<double>(stawka));
    // The bad rate stands last here and first in the next call. The old rates must survive both,
    // so all four have to be checked before the first one is stored.
    EXPECT_EQ(_PTU(23, 8, 5, stawka), 0);
    EXPECT_EQ(_PTU(stawka, 8, 5, 0), 0);
    EXPECT_EQ(Record().StawkaPTU[0], 22.0f);
    EXPECT_EQ(Record().StawkaPTU[1], 7.0f);
    EXPECT_EQ(Record().StawkaPTU[2], 3.0f);
    EXPECT_EQ(Record().StawkaPTU[3], 0.0f);
  }
}

TEST_F(RegisterInterface, PaperFeedAndPrettyPrintSettersChangeTheRecord) {
  Init();
  // Neither setter limits its value: a negative feed is stored and saved, and 7 is kept as given
  // instead of becoming 1.
  ASSERT_EQ(_UstawWysow(-4), 1);
  ASSERT_EQ(_LadnieDrukuj(7), 1);
  EXPECT_EQ(Record().WysuwPapieru, -4);
  EXPECT_EQ(Record().Ladnie, 7);
  _DF_Shutdown();
  EXPECT_EQ(RegisterKey(reg::kKluczWysuw), "-4");
}

// A run of separators, in any mix, counts as one, and separators at either end make no empty
// lines. A text of separators alone writes no key but still succeeds.
TEST_F(RegisterInterface, HeaderTextIsSplitAtCarriageReturnsAndLineFeedsAlike) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"Sklep\rul. Polna 1\rNIP 123", {"Sklep", "ul. Polna 1", "NIP 123"}},
      {"Sklep\r\rul. Polna 1\r\r\rNIP 123", {"Sklep", "ul. Polna 1", "NIP 123"}},
      {"\rSklep\rul. Polna 1\rNIP 123\r", {"Sklep", "ul. Polna 1", "NIP 123"}},
      {"Sklep\r\nul. Polna 1\r\nNIP 123\r\n", {"Sklep", "ul. Polna 1", "NIP 123"}},
      {"Sklep\nul. Polna 1\nNIP 123", {"Sklep", "ul. Polna 1", "NIP 123"}},
      {"\n\nSklep\n\r\nul. Polna 1\n\rNIP 123\n", {"Sklep", "ul. Polna 1", "NIP 123"}},
      {"Jedna linia", {"Jedna linia"}},
      {"", {}},
      {"\r\n\r\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // Keys left by a longer case would otherwise still be there and break the check that no
    // further line exists.
    WriteSettings("");
    // The call writes into the text it is given, so each case passes a copy.
    std::string text = c.text;
    EXPECT_EQ(_UstawNaglowek(text.data()), 1);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(HeaderLine(static_cast<int>(i)), c.lines[i]) << "linia" << i;
    }
    EXPECT_EQ(HeaderLine(static_cast<int>(c.lines.size())), std::nullopt);
    EXPECT_EQ(Key(RegisterSection(), "linia0"), std::nullopt);
  }
}

TEST_F(RegisterInterface, HeaderTextIsSplitInPlace) {
  // An array, not a pointer to a literal, because the call changes the text. Only the separator
  // that ends a line becomes a null; the line feed after it is skipped and stays. The length of 6
  // is given so that the comparison does not stop at that null.
  char text[] = "Ab\r\nCd";
  ASSERT_EQ(_UstawNaglowek(text), 1);
  EXPECT_EQ(std::string(text, sizeof text - 1), std::string("Ab\0\nCd", 6));
}

TEST_F(RegisterInterface, HeaderTextCannotForgeASectionOrAKey) {
  // If the text reached the file unsplit, its line feeds would start real sections and keys.
  // Split, each piece is only the value of a numbered key, so the register still opens with no
  // cash.
  std::string text = "Sklep\n[Kasa numer 1]\nW kasie=99999\r\n[Drukarka]\rParagony=Zly,drv,LPT9";
  ASSERT_EQ(_UstawNaglowek(text.data()), 1);
  EXPECT_EQ(HeaderLine(1), "[Kasa numer 1]");
  EXPECT_EQ(HeaderLine(2), "W kasie=99999");
  EXPECT_EQ(HeaderLine(3), "[Drukarka]");
  EXPECT_EQ(HeaderLine(4), "Paragony=Zly,drv,LPT9");
  EXPECT_EQ(Key(RegisterSection(), "W kasie"), std::nullopt);
  EXPECT_EQ(Key(reg::kSekcjaDrukarki, reg::kKluczParagony), std::nullopt);
  Init();
  EXPECT_EQ(_StanKasy(), 0.0L);
}

// The call overwrites the keys it has lines for and removes none, so the new header x, y is
// followed by the old 3 and 4.
TEST_F(RegisterInterface, FewerHeaderLinesLeaveTheLaterKeysOfAnEarlierCall) {
  std::string four = "1\r2\r3\r4";
  std::string two = "x\ry";
  ASSERT_EQ(_UstawNaglowek(four.data()), 1);
  ASSERT_EQ(_UstawNaglowek(two.data()), 1);
  EXPECT_EQ(HeaderLine(0), "x");
  EXPECT_EQ(HeaderLine(1), "y");
  EXPECT_EQ(HeaderLine(2), "3");
  EXPECT_EQ(HeaderLine(3), "4");
}

TEST_F(RegisterInterface, AFailedHeaderLineStopsTheCallAndKeepsTheLinesBefore) {
  std::string text = "Pierwsza\rDruga\rTrzecia";
  {
    // Each line is saved by its own replacement of the file, so failing the second rename hits
    // exactly the second line. The block ends the fault before the file is read back.
    testing::FileFault second_replacement(testing::FileCall::kRename, 2);
    EXPECT_EQ(_UstawNaglowek(text.data()), 0);
    EXPECT_EQ(second_replacement.calls(), 2);  // the third line is not tried
  }
  EXPECT_EQ(HeaderLine(0), "Pierwsza");
  EXPECT_EQ(HeaderLine(1), std::nullopt);
  EXPECT_EQ(HeaderLine(2), std::nullopt);
}

TEST_F(RegisterInterface, ErrorTextGoesToTheLibraryBufferOrTheCallers) {
  // A null pointer asks for the library's own buffer, and the call sets the pointer to it. The
  // second request gives the same address, so the caller must not free it.
  char* text = nullptr;
  ASSERT_EQ(_PobierzBlad(&text), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, kTekstBledu);
  char* again = nullptr;
  ASSERT_EQ(_PobierzBlad(&again), 1);
  EXPECT_EQ(again, text);

  char own[20];
  std::memset(own, 'x', sizeof own);
  // A pointer that is already set names the caller's buffer, which is filled without moving the
  // pointer. No length is passed, so the buffer must have room for the text and its null.
  char* mine = own;
  ASSERT_EQ(_PobierzBlad(&mine), 1);
  EXPECT_EQ(mine, own);
  // 15 bytes are written and the remaining 5 of the 20 keep their x, so nothing is written past
  // the null.
  EXPECT_EQ(std::string(own, sizeof own), std::string(kTekstBledu, sizeof kTekstBledu) + "xxxxx");

  EXPECT_EQ(_PobierzBlad(nullptr), 0);
}

TEST_F(RegisterInterface, DeviceCallsSucceedWithOrWithoutARecord) {
  for (int attached = 0; attached < 2; ++attached) {
    SCOPED_TRACE(attached);
    EXPECT_EQ(_OtworzSzuflade(), 1);
    EXPECT_EQ(_WyswietlNapis(1, "Razem", 12.5), 1);
    EXPECT_EQ(_WyswietlTekst("Dzien dobry"), 1);
    EXPECT_EQ(_UstawZegar(12, 30, 0), 1);
    // Init comes after the checks, so the first round runs without a record and the second with
    // one.
    Init();
  }
}

TEST_F(RegisterInterface, EveryRecordFunctionFailsWithoutARecord) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before the first Init" : "after the last DF_Shutdown");
    if (round == 1) {
      Init();
      _DF_Shutdown();
      // The shutdown has just saved the books; the file is emptied so that the last check of the
      // round sees only what the failing calls write.
      WriteSettings("");
    }
    // One variable serves all five rates: if a failing call wrote even one of them, the -1 would
    // be gone.
    long double a = -1;
    EXPECT_EQ(_StanKasy(), 0.0L);
    EXPECT_EQ(_LStanKasy(), 0.0L);
    EXPECT_EQ(_Obroty(&a, &a, &a, &a, &a), 0);
    EXPECT_EQ(_LObroty(&a, &a, &a, &a, &a), 0);
    EXPECT_EQ(a, -1.0L);
    EXPECT_EQ(_NumerParagonu(), 0);
    EXPECT_EQ(_Wplata(0, 10.0L), 0);
    EXPECT_EQ(_PTU(22, 7, 3, 0), 0);
    EXPECT_EQ(_UstawWysow(5), 0);
    EXPECT_EQ(_LadnieDrukuj(1), 0);
    EXPECT_EQ(_Inited(), 0);
    EXPECT_EQ(_UsersNo(), 0);
    EXPECT_EQ(ReadSettings(), "");
  }
}

TEST_F(RegisterInterface, TheSettingsFileCanBeChangedOnlyWhileNoRecordExists) {
  const std::string other = dir().file("other.ini");
  EXPECT_EQ(vexla_set_settings_file(nullptr), 0);
  EXPECT_EQ(vexla_set_settings_file(""), 0);
  EXPECT_EQ(vexla_settings_file(), settings_file());

  Init();
  // The path is fixed while a record exists, so the books are saved to the same file they were
  // read from.
  EXPECT_EQ(vexla_set_settings_file(other.c_str()), 0);
  EXPECT_EQ(vexla_settings_file(), settings_file());
  _DF_Shutdown();

  EXPECT_EQ(vexla_set_settings_file(other.c_str()), 1);
  EXPECT_EQ(vexla_settings_file(), other);
  Init();
  _DF_Shutdown();
  // The record made after the change saves its books in the new file.
  EXPECT_NE(testing::ReadFile(other).find("W kasie=0"), std::string::npos);
}

TEST_F(RegisterInterface, TheShiftStartCanBeHandedBackWithoutTouchingTheBooks) {
  // Without a record there is no shift to set, so even a valid amount is refused.
  EXPECT_EQ(vexla_set_shift_start(10), 0);
  SetRegisterKey("W kasie", "50");
  Init();
  EXPECT_EQ(vexla_set_shift_start(std::numeric_limits<long double>::quiet_NaN()), 0);
  EXPECT_EQ(vexla_set_shift_start(std::numeric_limits<long double>::infinity()), 0);
  EXPECT_EQ(Record().StanPoczatkowy, 50.0L);
  EXPECT_EQ(vexla_set_shift_start(10.25L), 1);
  EXPECT_EQ(Record().StanPoczatkowy, 10.25L);
  // Only the shift start moves to 10.25; the cash stays at 50, in the record and later in the
  // file.
  EXPECT_EQ(_StanKasy(), 50.0L);
  _DF_Shutdown();
  EXPECT_EQ(RegisterKey("W kasie"), "50");
}

TEST_F(RegisterInterface, OnlyTheInitThatCreatesTheRecordTakesTheDateOrder) {
  WriteSystemProfile("[intl]\nsShortDate=M/d/yy\n");
  Init();
  EXPECT_EQ(datetime::Kolejnosc(), (datetime::KolejnoscDaty{'m', 'd', 'y'}));

  // The second Init is only counted, so the changed profile must have no effect yet.
  WriteSystemProfile("[intl]\nsShortDate=yy-MM-dd\n");
  Init();
  EXPECT_EQ(datetime::Kolejnosc(), (datetime::KolejnoscDaty{'m', 'd', 'y'}));

  // Both users have to leave before an Init creates a new record and reads the pattern again. The
  // order of the date is not part of the record and outlives it.
  _DF_Shutdown();
  _DF_Shutdown();
  WriteSystemProfile("[intl]\nsShortDate=yyyy\n");
  Init();
  // The walk names only the year; the later positions keep the earlier walk's letters.
  EXPECT_EQ(datetime::Kolejnosc(), (datetime::KolejnoscDaty{'y', 'd', 'y'}));
}

}  // namespace
}  // namespace vexla
