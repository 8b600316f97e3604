// The value forms of the settings file and the saving of the books.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "register/kasa.h"
#include "register/register.h"
#include "register/settings.h"
#include "support/file_faults.h"
#include "support/register_fixture.h"
#include "support/temp_dir.h"

namespace vexla::reg {
namespace {

// The amount is the longest decimal number at the start, after any white space. A comma ends it,
// so "123,45" gives 123 and drops the 45. An exponent counts only with digits behind it, so "2e+"
// is 2, and text that starts with no number gives 0.
TEST(SettingsValues, AmountsAreScannedUpToTheFirstCharacterOfNoNumber) {
  struct Case {
    const char* text;
    long double expected;
  } cases[] = {
      {"0", 0.0L},
      {"12.5", 12.5L},
      {"123,45", 123.0L},
      {"  -7.25zl", -7.25L},
      {"+3", 3.0L},
      {"1e3", 1000.0L},
      {"2.5E-1x", 0.25L},
      {"abc", 0.0L},
      {"", 0.0L},
      {"-", 0.0L},
      {".5", 0.5L},
      {"1.", 1.0L},
      // Only a decimal number counts: no hexadecimal form, no infinity or not-a-number.
      {"0x10", 0.0L},
      {"-0x1p4", 0.0L},
      {"inf", 0.0L},
      {"-INFINITY", 0.0L},
      {"nan", 0.0L},
      {"1e", 1.0L},
      {"2e+", 2.0L},
      {"-.5e1", -5.0L},
      {".", 0.0L},
      {"\t\n 8", 8.0L},
  };
  for (const Case& c : cases) {
    // Comparing for equality is sound here because each expected value, such as 0.25 or -7.25, is
    // exact in binary.
    EXPECT_EQ(CzytajKwote(c.text), c.expected) << '"' << c.text << '"';
  }
}

// A value past the 32-bit range is neither refused nor clamped: 2147483648 is 2^31 and becomes the
// lowest int32_t, while 4294967297 is 2^32 + 1 and becomes 1. A sign must touch its digits, so "-
// 5" is 0.
TEST(SettingsValues, DecimalIntegersStopAtTheFirstOtherCharacterAndWrapModulo2To32) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"15", 15},
      {"  -3", -3},
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"4294967297", 1},
      {"-4294967295", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CzytajLiczbe(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The result is unsigned, so counts from 2^31 up stay positive. 4294967546 less 2^32 leaves 250,
// and -1 becomes 4294967295.
TEST(SettingsValues, TurnoverCountsKeepTheLow32BitsOfTheSignedScan) {
  struct Case {
    const char* text;
    Grosze expected;
  } cases[] = {
      {"250", 250u},
      {"2147483648", 2147483648u},
      {"4294967295", 4294967295u},
      {"4294967546", 250u},
      {"-1", 4294967295u},
      {" 42 zl", 42u},
      {"abc", 0u},
      {"", 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CzytajGrosze(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Rounding takes two steps, first to double and then to twelve digits, so 0.1 + 0.2 comes out as
// "0.3". 1e12 needs thirteen digits and 0.00001 lies below 0.0001, so both take the exponent form.
TEST(SettingsValues, CashIsWrittenRoundedToDoubleWithTwelveSignificantDigits) {
  struct Case {
    long double amount;
    const char* expected;
  } cases[] = {
      {0.0L, "0"},
      {12.5L, "12.5"},
      {-3.5L, "-3.5"},
      {0.1 + 0.2, "0.3"},
      {1.0L / 3, "0.333333333333"},
      {1234567.891L, "1234567.891"},
      {123456789012.0L, "123456789012"},
      {1e12L, "1e+12"},
      {0.0001L, "0.0001"},
      {0.00001L, "1e-05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZapiszKwote(c.amount), c.expected);
  }
}

// The cash key's text is printf's "%.12g" of the amount rounded to double, byte for byte: amounts
// of a register, ties of the twelfth digit, the edges of the fixed and exponent forms and
// random bit patterns of every magnitude.
TEST(SettingsValues, CashIsWrittenExactlyAsPrintfWritesIt) {
  // The edges sit on both sides of a change of form: 999999999999.4 still fits twelve digits,
  // while 999999999999.5 rounds up to 1e+12.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1e-5,
                                1e-4,
                                9.99999999999e-5,
                                1e11,
                                1e12,
                                999999999999.5,
                                999999999999.4,
                                0.1 + 0.2,
                                1e300,
                                -1e-300,
                                5e-324,
                                1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
  std::mt19937_64 random(20261223);
  for (int i = 0; i < 20000; ++i) {
    // The subtraction is unsigned and wraps for remainders below 1000000000000; the cast to
    // int64_t makes those negative. Divided by 100, the amounts run from -10000000000.00 to
    // 9999999999.99.
    values.push_back(
        static_cast<double>(static_cast<int64_t>(random() % 2000000000000) - 1000000000000) /
        100.0);
    values.push_back(static_cast<double>(random() % 100000000) / 1000.0 + 0.0005);  // ties
    const uint64_t bits = random();
    double any;
    // Copying the bytes is the defined way to read the bits as a double. The patterns can also
    // give subnormals, infinities and not-a-numbers.
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (const double value : values) {
    // The longest text has 19 characters, as in -1.23456789012e-308, so snprintf never cuts it.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.12g", value);
    // The assertion stops at the first mismatch instead of reporting thousands, and hexfloat shows
    // the exact double that caused it.
    ASSERT_EQ(ZapiszKwote(value), expected) << std::hexfloat << value;
  }
}

TEST(SettingsValues, TurnoverKeysNameTheirClass) {
  EXPECT_EQ(KluczObrotu(0), "Obrot A");
  EXPECT_EQ(KluczObrotu(4), "Obrot E");
}

// Restores an environment variable at the end of a test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the setenv or unsetenv below may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    // A null value removes the variable, which is a different state from setting it to an empty
    // string; the placement tests need both.
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    // No stored value means the variable did not exist before, so it is removed rather than left
    // empty.
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(SettingsFilePlacement, VexlaIniNamesTheFileWhenSetAndNotEmpty) {
  const std::string long_path = "/var/lib/" + std::string(300, 'k') + "/vexla.ini";
  {
    ScopedEnvironment env("VEXLA_INI", long_path.c_str());
    EXPECT_EQ(UstalPlikUstawien(), long_path);  // no length limit
  }
  // The cast gives both list elements the type const char*; with a bare nullptr the type of the
  // list could not be deduced.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnvironment env("VEXLA_INI", unset);
    const std::string placed = UstalPlikUstawien();
    // The last slash must be the one that starts the file name. The folder before it is left open,
    // since this test does not fix it.
    EXPECT_EQ(placed.rfind('/'), placed.size() - std::string("/vexla.ini").size()) << placed;
    EXPECT_EQ(placed.substr(placed.size() - 10), "/vexla.ini");
  }
}

TEST(SettingsFilePlacement, AnInstalledLibraryUsesTheStateFolderUnlessVexlaIniSaysOtherwise) {
  const std::string state = "/var/lib/vexla/vexla.ini";
  const struct {
    const char* vexla_ini;
    std::string expected;
  } cases[] = {
      {nullptr, state},
      {"", state},
      {"/srv/kasa/ustawienia.ini", "/srv/kasa/ustawienia.ini"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment env("VEXLA_INI", c.vexla_ini);
    // The state path is passed in and compared as text, so the test needs no such folder on the
    // machine.
    EXPECT_EQ(UstalPlikUstawienInstalacji(state), c.expected)
        << (c.vexla_ini ? c.vexla_ini : "(unset)");
  }
}

class Books : public testing::RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    // The file must be in place before Init, which reads the register's values from it. If Init
    // fails, the fatal assertion keeps the test body from running, so kasa() has a register to
    // refer to.
    WriteSettings("[Kasa numer 1]\n; kept\nWysuw papieru=6\nNumer paragonu=40\n");
    ASSERT_EQ(Init("Rano", 1, "K1"), 1);
  }
  Kasa& kasa() { return *BiezacaKasa(); }
};

TEST_F(Books, BooksAreSavedWithoutTouchingTheOtherKeys) {
  kasa().WKasie = 99.25L;
  kasa().Obrot[0] = 100;
  // This amount is above 2^31 - 1, so the file shows whether turnover is written unsigned.
  kasa().Obrot[4] = 4000000000u;
  kasa().NrParagonu = 41;
  // The feed is changed only in memory. Neither save below writes it, so the key stays at 6.
  kasa().WysuwPapieru = 1;
  // With false the receipt number is left out: memory holds 41 but the file keeps 40. Keys that
  // were missing are added at the end of the section, below the kept comment line.
  ASSERT_NE(ZapiszKsiegi(kasa(), false), 0);
  EXPECT_EQ(ReadSettings(),
            "[Kasa numer 1]\n; kept\nWysuw papieru=6\nNumer paragonu=40\n"
            "W kasie=99.25\nObrot A=100\nObrot B=0\nObrot C=0\nObrot D=0\nObrot E=4000000000\n");

  // With true the number is saved as well, and the key moves from 40 to 41.
  ASSERT_NE(ZapiszKsiegi(kasa(), true), 0);
  EXPECT_EQ(Key(RegisterSection(), kKluczNumer), "41");
  EXPECT_EQ(Key(RegisterSection(), kKluczWysuw), "6");
}

// The header lines are read under one look at the file, as each key was read through its own
// buffer before: up to the first missing or empty key, cut to the buffer and at a zero byte.
TEST_F(Books, HeaderLinesAreReadToTheFirstMissingOrEmptyKeyAsThroughTheBuffer) {
  const std::string naglowek = std::string("[") + kSekcjaNaglowka + "]\n";
  const std::string dluga(100, 'x');
  struct Case {
    std::string file;
    std::vector<std::string> expected;
  } cases[] = {
      {naglowek + "linia0=A\nlinia1= B \nlinia2=\"C\"\n", {"A", "B", "C"}},
      {naglowek + "linia0=A\nlinia2=C\n", {"A"}},
      {naglowek + "linia0=A\nlinia1=\nlinia2=C\n", {"A"}},
      {naglowek + "linia1=B\n", {}},
      {naglowek + "LINIA0=a\nlinia0=b\n", {"a"}},
      {naglowek + "linia0=" + dluga + "\n", {dluga.substr(0, 78)}},
      {naglowek + "linia0=A" + std::string(1, '\0') + "B\nlinia1=" + std::string(1, '\0') +
           "\nlinia2=C\n",
       {"A"}},
      {"[Inna]\nlinia0=A\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    WriteSettings(c.file);
    // The size 79 includes the closing zero, so a line of 100 characters is cut to 78. Key names
    // match in any letter case and the first match wins. A value that begins with a zero byte
    // counts as empty and ends the list, so linia2 is not reached.
    EXPECT_EQ(CzytajLinieNaglowka(79), c.expected) << c.file;
  }
  // The same file changed by hand between two reads, size and all kept.
  WriteSettings(naglowek + "linia0=A\nlinia1=B\n");
  ASSERT_EQ(CzytajLinieNaglowka(79), (std::vector<std::string>{"A", "B"}));
  WriteSettings(naglowek + "linia0=C\nlinia1=D\n");
  EXPECT_EQ(CzytajLinieNaglowka(79), (std::vector<std::string>{"C", "D"}));
}

TEST_F(Books, CashAddedInMemoryWaitsForTheSave) {
  DodajDoKasy(kasa(), 5.5L);
  DodajDoKasy(kasa(), -1.0L);
  EXPECT_EQ(StanKasy(), 4.5L);
  EXPECT_EQ(Key(RegisterSection(), kKluczWKasie), std::nullopt);
  // The payment saves the whole balance, not just its own amount: 5.5 - 1 + 0.5 gives the "5"
  // found in the file.
  ASSERT_EQ(Wplata(0.5L), 1);
  EXPECT_EQ(Key(RegisterSection(), kKluczWKasie), "5");
}

TEST_F(Books, TheLastShutdownWritesTheBooksFeedAndWidthInOneReplacement) {
  kasa().Szerokosc = 38;
  // SetUp attached once, so this single call is the last shutdown. The width of 38 set in memory
  // reaches the file only here, while the feed and number keep the values loaded from it.
  DF_Shutdown();
  EXPECT_EQ(ReadSettings(),
            "[Kasa numer 1]\n; kept\nWysuw papieru=6\nNumer paragonu=40\n"
            "W kasie=0\nObrot A=0\nObrot B=0\nObrot C=0\nObrot D=0\nObrot E=0\n"
            "Szeroko\x9C\xE6 paragonu=38\n");
}

}  // namespace
}  // namespace vexla::reg

namespace vexla::reg {
namespace {

class SettingsFileRefusals : public testing::RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    // An error left by an earlier test could otherwise satisfy the LastError checks.
    platform::ClearError();
  }
};

// Defaults are for a file that does not exist; one that exists but cannot be read stops the
// attachment with the reason instead of starting empty books.
TEST_F(SettingsFileRefusals, InitRefusesAFileThatExistsButCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int fail_open;  // the nth open fails with EACCES; 0: none
  };
  // Opening a FIFO for reading normally blocks until a writer comes, so that case also shows that
  // Init returns. The last case injects EACCES, because permission bits would not stop a test run
  // as root.
  const Case cases[] = {
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, 0},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, 0},
      {"no permission",
       [](const std::string& p) { testing::WriteFile(p, "[Kasa numer 1]\nW kasie=50\n"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a folder or a FIFO under this name, and remove_all takes
    // either away.
    std::filesystem::remove_all(settings_file());
    c.make(settings_file());
    {
      // The fault lives only in this block, so it covers Init and is gone before the checks that
      // follow.
      std::optional<testing::FileFault> denied;
      if (c.fail_open != 0) denied.emplace(testing::FileCall::kOpen, c.fail_open, EACCES);
      EXPECT_EQ(Init("Rano", 1, "K1"), 0);
    }
    // A refused Init must leave nothing half attached: no register and no counted user.
    EXPECT_EQ(Inited(), 0);
    EXPECT_EQ(UsersNo(), 0);
    EXPECT_EQ(platform::LastError().code, platform::ErrorCode::kSettingsUnreadable);
    EXPECT_NE(platform::LastError().text.find(settings_file()), std::string::npos);
    platform::ClearError();
  }
  std::filesystem::remove_all(settings_file());
  // With the file gone the same call succeeds, so the refusals above do not block a later
  // attachment.
  EXPECT_EQ(Init("Rano", 1, "K1"), 1);
}

// A file that cannot be read later must not make the numbering start again at 1.
TEST_F(SettingsFileRefusals, AnUnreadableFileGivesNoReceiptNumber) {
  WriteSettings("[Kasa numer 1]\nNumer paragonu=7\n");
  ASSERT_EQ(Init("Rano", 1, "K1"), 1);
  // The key holds the number of the next receipt, 7, while NumerParagonu gives the one before it,
  // 6.
  ASSERT_EQ(NumerParagonu(), 6);
  {
    testing::FileFault denied(testing::FileCall::kOpen, 1, EACCES);
    // An empty optional cannot be mistaken for a number, so the caller can tell a failed read from
    // a first receipt.
    EXPECT_EQ(CzytajNumerParagonu(), std::nullopt);
    EXPECT_EQ(platform::LastError().code, platform::ErrorCode::kSettingsUnreadable);
  }
  EXPECT_EQ(CzytajNumerParagonu(), 7);
}

}  // namespace
}  // namespace vexla::reg
