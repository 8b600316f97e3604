// The books through the C interface and the settings file: what a receipt books, that the
// file holds it at once (a crash loses nothing), and that a new Init reads it all back.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/receipt_helpers.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

struct Books {
  bool brutto;
  const char* w_kasie;
  const char* obrot_a;
  const char* obrot_b;
  const char* obrot_e;
  long double naleznosc;
};

class Bookkeeping : public ReceiptFixture, public ::testing::WithParamInterface<Books> {
 protected:
  void IssueExampleReceipt(int32_t numer) {
    ASSERT_EQ(_PTU(22, 7, 0, 3), 1);
    ASSERT_EQ(_NowyParagon(nullptr), 1);
    ASSERT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 10.05L), 1);
    ASSERT_EQ(_Pozycja("Mleko", 2, VEXLA_KLASA_B, 1.25L), 1);
    ASSERT_EQ(_Pozycja("Gazeta", 1, VEXLA_KLASA_E, 3.00L), 1);
    long double kwota = 0;
    EXPECT_EQ(_KlientPlaci(0, &kwota, nullptr, 10), numer);
    EXPECT_EQ(kwota, GetParam().naleznosc);
  }
  std::string RegisterKey(const char* key) const {
    return Key(RegisterSection(1), key).value_or("<missing>");
  }
};

TEST_P(Bookkeeping, AReceiptIsInTheFileAtOnceAndReadBackAfterANewInit) {
  const Books& b = GetParam();
  WriteRegisterSettings(std::string("Numer paragonu=5\nParagony w cenach brutto=") +
                        (b.brutto ? "Tak" : "Nie"));
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  IssueExampleReceipt(5);

  // Before any shutdown: cash, turnover and the next number are already saved.
  EXPECT_EQ(RegisterKey("W kasie"), b.w_kasie);
  EXPECT_EQ(RegisterKey("Obrot A"), b.obrot_a);
  EXPECT_EQ(RegisterKey("Obrot B"), b.obrot_b);
  EXPECT_EQ(RegisterKey("Obrot C"), "0");
  EXPECT_EQ(RegisterKey("Obrot D"), "0");
  EXPECT_EQ(RegisterKey("Obrot E"), b.obrot_e);
  EXPECT_EQ(RegisterKey("Numer paragonu"), "6");

  _DF_Shutdown();
  ASSERT_EQ(_Inited(), 0);
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  long double a = -1, bb = -1, c = -1, d = -1, e = -1;
  ASSERT_EQ(_Obroty(&a, &bb, &c, &d, &e), 1);
  EXPECT_EQ(a, std::stold(b.obrot_a) / 100);
  EXPECT_EQ(bb, std::stold(b.obrot_b) / 100);
  EXPECT_EQ(c, 0.0L);
  EXPECT_EQ(d, 0.0L);
  EXPECT_EQ(e, std::stold(b.obrot_e) / 100);
  EXPECT_EQ(_StanKasy(), b.naleznosc);
  EXPECT_EQ(_NumerParagonu(), 5);

  // A second receipt adds to what was read back.
  IssueExampleReceipt(6);
  EXPECT_EQ(RegisterKey("Numer paragonu"), "7");
  EXPECT_EQ(RegisterKey("Obrot A"), std::to_string(2 * std::stoul(b.obrot_a)));
  _DF_Shutdown();
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  EXPECT_EQ(_StanKasy(), std::stold(RegisterKey("W kasie")));
  EXPECT_EQ(_NumerParagonu(), 6);
}

INSTANTIATE_TEST_SUITE_P(GrossAndNet, Bookkeeping,
                         ::testing::Values(Books{true, "14", "905", "225", "270", 14.0L},
                                           Books{false, "16.15", "1104", "241", "270", 16.15L}),
                         [](const auto& name_info) {
                           return name_info.param.brutto ? "Gross" : "Net";
                         });

class FailedEnding : public ReceiptFixture {};

TEST_F(FailedEnding, LeavesTheFileAsItWas) {
  WriteRegisterSettings("W kasie=3\nNumer paragonu=5");
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  ASSERT_EQ(_NowyParagon(nullptr), 1);
  ASSERT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 10.05L), 1);
  const std::string przed = ReadSettings();
  recording_.FailAt("EndDoc", 1);
  long double kwota = 0;
  EXPECT_EQ(_KlientPlaci(0, &kwota, nullptr, 0), 0);
  EXPECT_EQ(kwota, 10.05L);
  EXPECT_EQ(ReadSettings(), przed);
  EXPECT_EQ(_StanKasy(), 3.0L);
  EXPECT_EQ(_NumerParagonu(), 4);
}

// A settings file that cannot be read at the opening stops the receipt before anything is
// printed: its number would otherwise be the default 1, printed and then booked over 7.
TEST_F(FailedEnding, AnUnreadableSettingsFileOpensNoReceipt) {
  WriteRegisterSettings("Numer paragonu=7");
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1);
  const std::string przed = ReadSettings();
  {
    FileFault denied(FileCall::kOpen, 1, EACCES);
    EXPECT_EQ(_NowyParagon(nullptr), 0);
  }
  EXPECT_EQ(TakeTexts(), std::vector<std::string>{});
  EXPECT_EQ(ReadSettings(), przed);
  ASSERT_EQ(_NowyParagon(nullptr), 1);
  EXPECT_NE(TakeTexts(), std::vector<std::string>{});
  ASSERT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 1.00L), 1);
  long double kwota = 0;
  EXPECT_EQ(_KlientPlaci(0, &kwota, nullptr, 0), 7);
}

}  // namespace
}  // namespace vexla::testing
