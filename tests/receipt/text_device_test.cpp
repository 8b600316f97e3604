// A receipt printed through the text device into a file, compared with the checked-in page.

#include <gtest/gtest.h>

#include <string>

#include "receipt/receipt.h"
#include "register/settings.h"
#include "support/fake_clock.h"
#include "support/receipt_helpers.h"

namespace vexla::testing {
namespace {

class TextDeviceReceipt : public ReceiptFixture {};

TEST_F(TextDeviceReceipt, MatchesTheExpectedPage) {
  WriteSystemProfile("[intl]\nsShortDate=dd.MM.yyyy\n");
  // The clock is pinned before anything is printed, because a date on the page taken from the real
  // time would differ from the checked-in page on every run.
  FixedClock zegar(819554709);  // 21 December 1995, 14:05:09 UTC
  ScopedClock w_uzyciu(zegar);
  // The first literal is split after \xD3 because a hex escape takes every hex digit that follows,
  // and the D of the name is one.
  Start("Numer paragonu=12\nWysuw papieru=2", {"SKLEP \xA3\xD3"
                                               "D\xAF",
                                               "d:Wydruk z dnia"});
  const std::string wydruk = dir().file("paragon.txt");
  SetKey(reg::kSekcjaDrukarki, reg::kKluczParagony, "Text,text," + wydruk);
  SetExampleRates();
  const char* naglowek[] = {
      "ul. Pi\xEA"
      "kna 1",
      nullptr};
  ASSERT_EQ(receipt::NowyParagon(naglowek), 1);
  AddExampleItems();
  ASSERT_EQ(receipt::Pozycja("\x8Cliwki", 1.5L, 1, 0.99L), 1);
  long double kwota = 0;
  const char* stopka[] = {
      "Dzi\xEA"
      "kujemy",
      "d:Kasjer Anna", nullptr};
  // The 12 returned is the receipt number given to Start above. The page is read only after this
  // call, which ends the printout.
  EXPECT_EQ(receipt::KlientPlaci(&kwota, stopka, 10), 12);
  EXPECT_EQ(ReadFile(wydruk),
            ReadFile(std::string(VEXLA_SOURCE_DIR) + "/tests/receipt/data/receipt_gross_40.txt"));
}

}  // namespace
}  // namespace vexla::testing
