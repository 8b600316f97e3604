// A long receipt printed on a receipt roll by the PDF printer: one page as long as the
// receipt, holding the rows the text device prints, where an A4 sheet breaks it into pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "receipt/receipt.h"
#include "register/settings.h"
#include "support/cupsd.h"
#include "support/device_helpers.h"
#include "support/fake_clock.h"
#include "support/receipt_helpers.h"

namespace vexla::testing {
namespace {

class RollPicture : public ReceiptFixture {
 protected:
  // A receipt of 80 items (more rows than an A4 sheet holds) on the printer given, numbered 1
  // every time.
  void IssueLongReceipt(const std::string& printer) {
    SetKey(reg::kSekcjaDrukarki, reg::kKluczParagony, printer);
    SetKey(RegisterSection(1), reg::kKluczNumer, "1");
    const char* naglowek[] = {"SKLEP", nullptr};
    ASSERT_EQ(receipt::NowyParagon(naglowek), 1);
    for (int i = 0; i < 80; ++i) {
      const std::string name = "Towar " + std::to_string(i + 1);
      ASSERT_EQ(receipt::Pozycja(name.c_str(), 1, static_cast<int8_t>(i % 5), 1.25L), 1);
    }
    long double kwota = 0;
    const char* stopka[] = {"Dzi\xEAkujemy", nullptr};
    ASSERT_GT(receipt::KlientPlaci(&kwota, stopka, 0), 0);
  }

  FixedClock clock_{819554709};  // 21 December 1995, 14:05:09 UTC
  ScopedClock scoped_clock_{clock_};
};

TEST_F(RollPicture, LongReceiptIsOnePageOnARollAndSeveralOnA4) {
  Start();
  SetExampleRates();
  const std::string text = dir().file("paragon.txt");
  IssueLongReceipt("Text,text," + text);
  // The text device's pages are 66 rows; the roll's one page holds them all, without the
  // form-feed line between pages.
  std::string printed = ReadFile(text);
  for (std::size_t at; (at = printed.find("\f\n")) != std::string::npos;) printed.erase(at, 2);
  const std::vector<std::string> rows = TrimmedRows(printed);
  ASSERT_GT(rows.size(), 100u);

  struct Case {
    const char* device;
    const char* file;
    std::size_t pages;
    int advance;  // device units per character
  };
  const Case cases[] = {{"Kasa 80mm", "roll.pdf", 1, (945 - 60) / 40}, {"Kasa", "a4.pdf", 2, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string pdf = dir().file(c.file);
    IssueLongReceipt(std::string(c.device) + ",pdf," + pdf);
    const auto pages = PdfPageSizes(pdf);
    ASSERT_EQ(pages.size(), c.pages);
    if (c.pages != 1) continue;
    EXPECT_EQ(TrimmedRows(PdfLayoutText(pdf, c.advance * 72.0 / platform::kCairoUnitsPerInch,
                                        kCairoMarginPoints, pages[0].width, pages[0].height)),
              rows);
  }
}

}  // namespace
}  // namespace vexla::testing
