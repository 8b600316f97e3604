// The cash state and the shift report through the recording device, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register/kasa.h"
#include "register/register.h"
#include "reports/reports.h"
#include "support/receipt_helpers.h"

namespace vexla::testing {
namespace {

using reports::DrukujStanKasy;
using reports::RaportZmiany;
using Lines = std::vector<std::string>;

class CashReports : public ReceiptFixture {};

// Builds the eight lines a shift report must draw. The amounts come in already padded to 16
// characters, so the alignment is checked too. The cashier line is the seventh, which the failing
// TextOut below relies on.
Lines ShiftReport(const std::string& poczatek, const std::string& aktualny,
                  const std::string& przychod, const std::string& kasjer) {
  // The Polish letters are single bytes written as hex escapes. The literal is split after \xF3
  // because the d that follows is a hex digit and would be taken into the escape.
  return {"Zmiana: Ranna",
          " ",
          "Stan pocz\xB9tkowy: " + poczatek,
          "Stan aktualny  : " + aktualny,
          "Przych\xF3"
          "d       : " +
              przychod,
          " ",
          "Kasjer: " + kasjer,
          " "};
}

TEST_F(CashReports, CashState) {
  Start("W kasie=1234.5\nWysuw papieru=2");
  EXPECT_EQ(DrukujStanKasy(), 1);
  EXPECT_EQ(TakeTexts(), (Lines{"W kasie znajduje si\xEA 1234.50z\xB3", " ", " "}));
}

TEST_F(CashReports, CashStateIsPrintedEvenWhenTheEndingFails) {
  Start("W kasie=-2");
  recording_.FailAt("EndDoc", 1);
  EXPECT_EQ(DrukujStanKasy(), 1);
  EXPECT_EQ(TakeTexts().at(0), "W kasie znajduje si\xEA -2.00z\xB3");
}

TEST_F(CashReports, EachShiftReportStartsTheNextShift) {
  Start("W kasie=100\nWysuw papieru=1");
  EXPECT_EQ(RaportZmiany("Anna"), 1);
  EXPECT_EQ(TakeTexts(),
            ShiftReport("          100.00", "          100.00", "            0.00", "Anna"));

  // The first report made 100 the opening amount again, so this payment alone is the income:
  // 125.50 - 100 = 25.50.
  reg::Wplata(25.5L);
  EXPECT_EQ(RaportZmiany("Basia Kowalska-Nowak z bardzo dlugim nazwiskiem"), 1);
  EXPECT_EQ(TakeTexts(), ShiftReport("          100.00", "          125.50", "           25.50",
                                     "Basia Kowalska-Nowak z bardzo dlugim nazwiskiem"));

  reg::Wplata(-50);
  EXPECT_EQ(RaportZmiany("Anna"), 1);
  EXPECT_EQ(TakeTexts(),
            ShiftReport("          125.50", "           75.50", "          -50.00", "Anna"));
  EXPECT_EQ(reg::BiezacaKasa()->StanPoczatkowy, 75.5L);
}

TEST_F(CashReports, ALineThatFailsStillLeavesTheNewShiftStarted) {
  reg::Kasa& kasa = Start("W kasie=10");
  reg::Wplata(5);
  // The cashier line fails to draw: unnoticed, and the new shift has started.
  recording_.FailAt("TextOut", 7);
  EXPECT_EQ(RaportZmiany("Anna"), 1);
  EXPECT_EQ(kasa.StanPoczatkowy, 15.0L);
}

TEST_F(CashReports, NothingWithoutAPrintJob) {
  reg::Kasa& kasa = Start("W kasie=10");
  reg::Wplata(5);
  recording_.FailAt("CreateDC", 1);
  EXPECT_EQ(RaportZmiany("Anna"), 0);
  // The payment came after an opening amount of 10, and it must stay 10: a report that never got a
  // print job does not start a new shift.
  EXPECT_EQ(kasa.StanPoczatkowy, 10.0L);
  // The count runs on from the failed attempt above, so this is the second CreateDC of the test.
  recording_.FailAt("CreateDC", 2);
  EXPECT_EQ(DrukujStanKasy(), 0);
  EXPECT_TRUE(recording_.Texts().empty());
}

TEST_F(CashReports, WithoutRecordBothFail) {
  WriteRegisterSettings("");
  EXPECT_EQ(DrukujStanKasy(), 0);
  EXPECT_EQ(RaportZmiany("Anna"), 0);
  EXPECT_TRUE(recording_.calls().empty());
}

}  // namespace
}  // namespace vexla::testing
