// A receipt printed through a CUPS queue of a private cupsd: the job's PDF holds the rows the
// text device prints, and a queue that refuses the job leaves the receipt unbooked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "receipt/receipt.h"
#include "register/register.h"
#include "register/settings.h"
#include "support/cupsd.h"
#include "support/device_helpers.h"
#include "support/fake_clock.h"
#include "support/receipt_helpers.h"

namespace vexla::testing {
namespace {

class CupsReceipt : public ReceiptFixture {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without a usable cupsd reports
  // the test as skipped, not as failed.
  void SetUp() override {
    ReceiptFixture::SetUp();
    if (!cupsd_.ready()) GTEST_SKIP() << "no private cupsd: " << cupsd_.why_not();
  }

  // Prints and settles one example receipt; an expected number of 0 means that the settlement must
  // fail. The opening has to succeed either way, because a refusing queue is noticed only when the
  // printout ends. The header literal is split because a hex escape takes in the hex digits that
  // follow, and D would be one.
  void IssueReceipt(int32_t expected_number) {
    const char* naglowek[] = {
        "SKLEP \xA3\xD3"
        "D\xAF",
        nullptr};
    ASSERT_EQ(receipt::NowyParagon(naglowek), 1);
    AddExampleItems();
    long double kwota = 0;
    const char* stopka[] = {
        "Dzi\xEA"
        "kujemy",
        nullptr};
    EXPECT_EQ(receipt::KlientPlaci(&kwota, stopka, 0), expected_number);
  }

  PrivateCupsd cupsd_;
  FixedClock clock_{819554709};  // 21 December 1995, 14:05:09 UTC
  // Declared after clock_, which it uses, so it is also destroyed before it.
  ScopedClock scoped_clock_{clock_};
};

TEST_F(CupsReceipt, JobHoldsTheTextDevicesRowsAndARefusedJobBooksNothing) {
  const std::string pdf = dir().file("out.pdf");
  ASSERT_TRUE(cupsd_.AddQueue("testq", pdf)) << cupsd_.Log();
  Start("Numer paragonu=12");
  SetExampleRates();

  const std::string text = dir().file("paragon.txt");
  SetKey(reg::kSekcjaDrukarki, reg::kKluczParagony, "Text,text," + text);
  IssueReceipt(12);
  SetKey(reg::kSekcjaDrukarki, reg::kKluczParagony, "testq,cups");
  // The first receipt moved the number on to 13. Setting it back gives both printouts the number
  // 12, so their rows can be compared whole.
  SetKey(RegisterSection(1), reg::kKluczNumer, "12");
  IssueReceipt(12);
  // The queue works on its own time; the PDF can be read only after the job is done.
  ASSERT_TRUE(cupsd_.WaitForJobs("testq")) << cupsd_.Log();
  EXPECT_EQ(cupsd_.CompletedJobTitles("testq"), std::vector<std::string>{"Vexla"});
  std::vector<std::string> printed = TrimmedRows(
      PdfLayoutText(pdf, testing::kCairoCharPoints, testing::kCairoMarginPoints, 595.276, 841.89));
  // Without this, two empty lists of rows would pass as equal.
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed, TrimmedRows(ReadFile(text)));

  long double w_kasie = reg::StanKasy();
  long double obroty_przed[5];
  ASSERT_EQ(reg::Obroty(&obroty_przed[0], &obroty_przed[1], &obroty_przed[2], &obroty_przed[3],
                        &obroty_przed[4]),
            1);
  // A queue that is only disabled still accepts jobs, so it is told to reject them as well.
  ASSERT_TRUE(cupsd_.Admin("cupsdisable testq") && cupsd_.Admin("cupsreject testq"));
  IssueReceipt(0);
  // 13 comes from the second receipt 12; the refused one has not moved it.
  EXPECT_EQ(Key(RegisterSection(1), reg::kKluczNumer).value_or(""), "13");
  EXPECT_EQ(reg::StanKasy(), w_kasie);
  long double obroty[5];
  ASSERT_EQ(reg::Obroty(&obroty[0], &obroty[1], &obroty[2], &obroty[3], &obroty[4]), 1);
  for (int klasa = 0; klasa < 5; ++klasa) EXPECT_EQ(obroty[klasa], obroty_przed[klasa]) << klasa;
  EXPECT_EQ(cupsd_.CompletedJobTitles("testq").size(), 1u);
}

}  // namespace
}  // namespace vexla::testing
