// Bad input at every entry of the C interface: null pointers, texts of a megabyte and of every
// byte value, widths of the whole 16-bit range in the settings file, every class and discount,
// quantities and prices that are zero of either sign, infinite, not a number, huge or tiny,
// calls without a register, and a receipt cut off by _Reset or _DF_Shutdown. Each call gives
// its written result or fails with a reason, and a refused call changes nothing.

#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/books.h"
#include "support/receipt_helpers.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

constexpr char kBooks[] =
    "W kasie=3\nObrot A=100\nObrot B=0\nObrot C=0\nObrot D=0\nObrot E=0\nNumer paragonu=7";
constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// Bytes 1 to 255 in order: every byte a text can hold, line ends and mark-up included.
std::string EveryByte() {
  std::string text;
  for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

std::string Megabyte() {
  std::string text(1 << 20, 'M');
  text[1000] = ' ';
  return text;
}

class BadInput : public ReceiptFixture {
 protected:
  void SetUp() override {
    ReceiptFixture::SetUp();
    vexla_set_message_handler([](const char*, unsigned, void*) {}, nullptr);
  }
  void TearDown() override {
    vexla_set_message_handler(nullptr, nullptr);
    ReceiptFixture::TearDown();
  }

  void Attach(const std::string& extra_keys = "") {
    WriteRegisterSettings(std::string(kBooks) + "\n" + extra_keys);
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1) << vexla_last_error_text();
  }

  // The call failed with the code and a reason, and neither the file nor the record moved.
  void ExpectRefused(const std::string& what, long long result, int code, const std::string& file_before) {
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(vexla_last_error(), code) << what << ": " << vexla_last_error_text();
    EXPECT_STRNE(vexla_last_error_text(), "") << what;
    EXPECT_EQ(ReadSettings(), file_before) << what << " changed the settings file";
    if (const std::optional<Books> record = BooksOfRecord()) {
      EXPECT_EQ(*record, BooksInFile(settings_file(), RegisterSection(1))) << what;
    }
  }

  // Settles the open receipt; the amount due in hundredths, or -1 when it was not issued.
  long long Settle(int8_t rabat = 0) {
    long double due = 0;
    if (_KlientPlaci(0, &due, nullptr, rabat) == 0) return -1;
    return std::llround(due * 100);
  }
};

// Quantities and prices: zero of either sign, infinite, not a number, huge and tiny. An item
// is taken when its value is finite and fits the class amount; then it adds its rounded value.
TEST_F(BadInput, QuantitiesAndPricesOfEveryKind) {
  const std::vector<long double> values = {
      0.0L, -0.0L, kInf, -kInf, kNaN, -kNaN, LDBL_MAX, -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN,
      1e300L, -1e-300L, 42949672.95L, 42949672.96L, 1.0L, -1.0L, 2.5L};
  Attach();
  for (long double ilosc : values) {
    ASSERT_EQ(_NowyParagon(nullptr), 1);
    ASSERT_EQ(_Pozycja("Pewny", 1, VEXLA_KLASA_B, 1.0L), 1);
    long long expected = 100;
    for (long double cena : values) {
      const std::string what = "quantity " + std::to_string(static_cast<double>(ilosc)) + " price " +
                               std::to_string(static_cast<double>(cena));
      // The class amount after the line, rounded as every receipt amount is; a line may
      // lower it, but not below 0 nor above what 32 bits hold.
      const long double nowa =
          std::trunc(ilosc * cena * 100 + 0.50001L + static_cast<long double>(expected));
      const bool fits = std::isfinite(ilosc) && std::isfinite(cena) && nowa >= 0 &&
                        nowa <= 4294967295.0L;
      const std::string before = ReadSettings();
      const long long result = _Pozycja("Towar", ilosc, VEXLA_KLASA_B, cena);
      if (fits) {
        EXPECT_EQ(result, 1) << what;
        EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE) << what;
        expected = static_cast<long long>(nowa);
      } else {
        ExpectRefused(what, result, VEXLA_ERROR_ARGUMENT_REFUSED, before);
      }
    }
    EXPECT_EQ(Settle(), expected) << "quantity " << static_cast<double>(ilosc);
  }
}

// Every class and every discount of the signed 8-bit range: A to E and 0 to 100 are taken, the
// rest refused, and a refused settlement leaves the receipt open for a valid one.
TEST_F(BadInput, EveryClassAndEveryDiscount) {
  Attach();
  ASSERT_EQ(_NowyParagon(nullptr), 1);
  for (int klasa = -128; klasa <= 127; ++klasa) {
    const std::string before = ReadSettings();
    const long long result = _Pozycja("Towar", 1, static_cast<int8_t>(klasa), 2.0L);
    if (klasa >= 0 && klasa <= 4) {
      EXPECT_EQ(result, 1) << "class " << klasa;
    } else {
      ExpectRefused("class " + std::to_string(klasa), result, VEXLA_ERROR_ARGUMENT_REFUSED, before);
    }
  }
  for (int rabat = -128; rabat <= 127; ++rabat) {
    if (rabat >= 0 && rabat <= 100) continue;
    const std::string before = ReadSettings();
    long double due = -1;
    const long long result = _KlientPlaci(0, &due, nullptr, static_cast<int8_t>(rabat));
    ExpectRefused("discount " + std::to_string(rabat), result, VEXLA_ERROR_ARGUMENT_REFUSED, before);
  }
  EXPECT_EQ(Settle(50), 500) << "five items of 2.00 at half price";
  EXPECT_EQ(_NowyParagon(nullptr), 1);
  EXPECT_EQ(_Pozycja("Towar", 1, VEXLA_KLASA_A, 2.0L), 1);
  EXPECT_EQ(Settle(100), 0);
  EXPECT_EQ(Key(RegisterSection(1), "Numer paragonu"), "9");
}

// Texts of a megabyte and of every byte value wherever a text goes in: they print as written
// (cut where the layout cuts), or the call fails with a reason and changes nothing.
TEST_F(BadInput, TextsOfAMegabyteAndOfEveryByte) {
  for (const std::string& text : {Megabyte(), EveryByte()}) {
    SCOPED_TRACE(text.size());
    TakeTexts();
    WriteRegisterSettings(kBooks);
    ASSERT_EQ(_Init(text.c_str(), 0, 1, text.c_str()), 1);
    const char* const lines[] = {text.c_str(), nullptr};
    ASSERT_EQ(_NowyParagon(lines), 1);
    EXPECT_EQ(_Pozycja(text.c_str(), 1, VEXLA_KLASA_A, 1.0L), 1);
    long double due = 0;
    EXPECT_EQ(_KlientPlaci(0, &due, lines, 0), 7);
    for (const std::string& drawn : TakeTexts()) {
      EXPECT_LE(drawn.size(), 40u) << "a receipt line wider than the receipt";
    }
    // The cashier's line is printed as given, however long.
    EXPECT_EQ(_RaportZmiany(text.c_str()), 1);
    const std::vector<std::string> report = TakeTexts();
    EXPECT_TRUE(std::any_of(report.begin(), report.end(), [&](const std::string& drawn) {
      return drawn.starts_with("Kasjer: " + text.substr(0, 20));
    }));
    std::string header = text;
    const std::string before = ReadSettings();
    const long long stored = _UstawNaglowek(header.data());
    if (stored == 0) {
      ExpectRefused("header", stored, VEXLA_ERROR_ARGUMENT_REFUSED, before);
    } else {
      EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE);
    }
    _DF_Shutdown();
    // What was stored can be read again.
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1) << vexla_last_error_text();
    EXPECT_EQ(_NowyParagon(nullptr), 1) << vexla_last_error_text();
    EXPECT_EQ(_AnulujParagon(), 1);
    _DF_Shutdown();
  }
}

// Every width the 16-bit field can hold: a receipt prints within the width in force and is
// booked, or is refused with a reason before anything is printed or booked.
TEST_F(BadInput, WidthsOfTheWholeSixteenBitRange) {
  for (int szerokosc : {-32768, -1, 0, 1, 2, 10, 36, 37, 38, 39, 40, 41, 199, 200, 201, 32767}) {
    SCOPED_TRACE(szerokosc);
    TakeTexts();
    WriteRegisterSettings(std::string(kBooks) + "\nSzeroko\x9C\xE6 paragonu=" + std::to_string(szerokosc));
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
    const std::string before = ReadSettings();
    const long long opened = _NowyParagon(nullptr);
    if (opened == 0) {
      ExpectRefused("opening", opened, VEXLA_ERROR_ARGUMENT_REFUSED, before);
      EXPECT_TRUE(TakeTexts().empty());
    } else {
      EXPECT_EQ(_Pozycja("Chleb", 2, VEXLA_KLASA_A, 2.5L), 1);
      EXPECT_EQ(Settle(), 500);
      const std::size_t in_force = static_cast<std::size_t>(std::clamp(szerokosc, 40, 200));
      for (const std::string& drawn : TakeTexts()) EXPECT_LE(drawn.size(), in_force) << drawn;
      EXPECT_EQ(_DrukujStanKasy(), 1);
    }
    _DF_Shutdown();
  }
}

// Null pointers wherever a pointer goes in.
TEST_F(BadInput, NullPointers) {
  Attach();
  struct Case {
    const char* what;
    std::function<long long()> call;
    bool taken;  // the call has a written meaning for null; else it is refused
  };
  const std::vector<Case> cases = {
      {"_Obroty", [] { return static_cast<long long>(_Obroty(nullptr, nullptr, nullptr, nullptr, nullptr)); }, true},
      {"_LObroty", [] { return static_cast<long long>(_LObroty(nullptr, nullptr, nullptr, nullptr, nullptr)); }, true},
      {"_UstawNaglowek", [] { return static_cast<long long>(_UstawNaglowek(nullptr)); }, true},
      {"_PobierzBlad", [] { return static_cast<long long>(_PobierzBlad(nullptr)); }, false},
      {"_RaportZmiany", [] { return static_cast<long long>(_RaportZmiany(nullptr)); }, true},
      {"vexla_set_settings_file", [] { return static_cast<long long>(vexla_set_settings_file(nullptr)); }, false},
      {"vexla_profile_read", [] { return static_cast<long long>(vexla_profile_read(nullptr, nullptr, nullptr, nullptr, nullptr, 10)); }, false},
      {"vexla_profile_write", [] { return static_cast<long long>(vexla_profile_write(nullptr, nullptr, nullptr, nullptr)); }, false},
      // Nothing to copy into: it copies nothing.
      {"vexla_printer_in_force", [] { return static_cast<long long>(vexla_printer_in_force(nullptr, 0, nullptr) == 0); }, true},
  };
  for (const Case& c : cases) {
    const std::string before = ReadSettings();
    const long long result = c.call();
    if (c.taken) {
      EXPECT_NE(result, 0) << c.what;
      EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NONE) << c.what << ": " << vexla_last_error_text();
    } else {
      ExpectRefused(c.what, result, VEXLA_ERROR_ARGUMENT_REFUSED, before);
    }
  }
  // In a receipt: a null name is refused, a null list of lines and a null amount pointer are
  // no lines and no amount.
  ASSERT_EQ(_NowyParagon(nullptr), 1);
  const std::string before = ReadSettings();
  ExpectRefused("_Pozycja", _Pozycja(nullptr, 1, VEXLA_KLASA_A, 1.0L), VEXLA_ERROR_ARGUMENT_REFUSED, before);
  EXPECT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 1.0L), 1);
  EXPECT_EQ(_KlientPlaci(0, nullptr, nullptr, 0), 7);
}

// Without a register every call that needs one fails with "not attached" and writes nothing;
// the calls that need none keep their results.
TEST_F(BadInput, CallsBeforeInitAndAfterTheFinalShutdown) {
  const std::vector<std::pair<const char*, std::function<long long()>>> needs_record = {
      {"_Wplata", [] { return static_cast<long long>(_Wplata(0, 1.0L)); }},
      {"_PTU", [] { return static_cast<long long>(_PTU(1, 2, 3, 4)); }},
      {"_UstawWysow", [] { return static_cast<long long>(_UstawWysow(2)); }},
      {"_LadnieDrukuj", [] { return static_cast<long long>(_LadnieDrukuj(1)); }},
      {"_NumerParagonu", [] { return static_cast<long long>(_NumerParagonu()); }},
      {"_Obroty", [] {
         long double a = 0;
         return static_cast<long long>(_Obroty(&a, &a, &a, &a, &a));
       }},
      {"_NowyParagon", [] { return static_cast<long long>(_NowyParagon(nullptr)); }},
      {"_Pozycja", [] { return static_cast<long long>(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 1.0L)); }},
      {"_KlientPlaci", [] {
         long double due = 0;
         return static_cast<long long>(_KlientPlaci(0, &due, nullptr, 0));
       }},
      {"_AnulujParagon", [] { return static_cast<long long>(_AnulujParagon()); }},
      {"_DrukujStanKasy", [] { return static_cast<long long>(_DrukujStanKasy()); }},
      {"_RaportZmiany", [] { return static_cast<long long>(_RaportZmiany("Jan")); }},
      {"vexla_set_shift_start", [] { return static_cast<long long>(vexla_set_shift_start(1.0L)); }},
  };
  WriteRegisterSettings(kBooks);
  for (const bool after_shutdown : {false, true}) {
    if (after_shutdown) {
      ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
      _DF_Shutdown();
    }
    const std::string before = ReadSettings();
    for (const auto& [what, call] : needs_record) {
      ExpectRefused(std::string(what) + (after_shutdown ? " after the shutdown" : " before Init"), call(),
                    VEXLA_ERROR_NOT_ATTACHED, before);
    }
    EXPECT_EQ(_StanKasy(), 0.0L);
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NOT_ATTACHED);
    _DF_Shutdown();
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_NOT_ATTACHED);
    EXPECT_EQ(_UsersNo(), 0) << "a shutdown without Init counted a user off";
    EXPECT_EQ(_Inited(), 0);
    EXPECT_EQ(_Reset(), 1);
    EXPECT_EQ(_OtworzSzuflade(), 1);
    EXPECT_TRUE(recording_.Texts().empty()) << "printed without a register";
    EXPECT_EQ(ReadSettings(), before);
  }
}

// _Reset and the final _DF_Shutdown end an open receipt unbooked: _Reset ends its printout as
// it stands, the shutdown abandons it. A shutdown that leaves another user attached keeps it
// open.
TEST_F(BadInput, ResetAndShutdownInTheMiddleOfAReceipt) {
  struct Case {
    const char* what;
    std::function<void()> cut;
    bool still_open;
    int published;  // printouts that came out, the cut-off one included
  };
  const std::vector<Case> cases = {
      {"_Reset", [] { EXPECT_EQ(_Reset(), 1); }, false, 1},
      {"the final _DF_Shutdown",
       [] {
         _DF_Shutdown();
         ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
       },
       false, 0},
      {"a _DF_Shutdown of one of two users",
       [] {
         ASSERT_EQ(_Init("Druga", 0, 1, "K2"), 1);
         _DF_Shutdown();
       },
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attach();
    recording_.Clear();
    ASSERT_EQ(_NowyParagon(nullptr), 1);
    ASSERT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 4.0L), 1);
    c.cut();
    const std::string before = ReadSettings();
    long double due = 0;
    const long long result = _KlientPlaci(0, &due, nullptr, 0);
    int published = 0;
    for (const auto& call : recording_.calls()) published += call.operation == "EndDoc" && !call.failed;
    EXPECT_EQ(published, c.published);
    if (c.still_open) {
      EXPECT_EQ(result, 7);
    } else {
      ExpectRefused("settling", result, VEXLA_ERROR_NO_RECEIPT_OPEN, before);
      EXPECT_EQ(recording_.live_contexts(), 0);
    }
    DetachAll();
  }
}

}  // namespace
}  // namespace vexla::testing
