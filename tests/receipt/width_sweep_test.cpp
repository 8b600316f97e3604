// Receipt widths across everything a settings file can give, -32768 to 200: nothing is read or
// written outside a buffer (run under the address sanitizer), the rules have max(0, width - 1)
// characters and no centred line is wider than the receipt.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "receipt/receipt.h"
#include "register/kasa.h"
#include "reports/reports.h"
#include "support/receipt_helpers.h"

namespace vexla::testing {
namespace {

// Every width from -300 to 200, where the layouts change, and a stride through the rest of the
// 16-bit range with both of its ends.
std::vector<int> SweptWidths() {
  std::vector<int> widths = {-32768, -32767};
  for (int w = -32766; w < -300; w += 127) widths.push_back(w);
  for (int w = -300; w <= 200; ++w) widths.push_back(w);
  return widths;
}

bool IsRuleOf(const std::string& text, char c) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [c](char t) { return t == c; });
}

class WidthSweep : public ReceiptFixture {};

TEST_F(WidthSweep, EveryWidthPrintsSafely) {
  reg::Kasa& kasa = Start("Wysuw papieru=0",
                          {"d:Sklep", "Naglowek z pliku o dlugosci ponad czterdziesci znakow"});
  SetExampleRates();
  const char* naglowek[] = {"d:Linia z data i dluga nazwa sklepu", "Linia kasy", nullptr};
  const char* stopka[] = {"d:Kasjer", "Dziekujemy za zakupy w naszym sklepie, zapraszamy", nullptr};
  int endings = 0;  // EndDoc calls so far: two printouts per width
  for (const int szerokosc : SweptWidths()) {
    kasa.Szerokosc = static_cast<int16_t>(szerokosc);
    ASSERT_EQ(receipt::NowyParagon(naglowek), 1) << szerokosc;
    AddExampleItems();
    long double kwota = 0;
    // The books are not what is swept: the end of every printout fails, so nothing is saved.
    recording_.FailAt("EndDoc", endings + 1);
    ASSERT_EQ(receipt::KlientPlaci(&kwota, stopka, 10), 0) << szerokosc;
    ASSERT_EQ(kwota, 14.0L);
    ASSERT_EQ(receipt::NowyParagon(nullptr), 1) << szerokosc;
    ASSERT_EQ(receipt::AnulujParagon(), 1) << szerokosc;
    endings += 2;

    const std::vector<std::string> texts = TakeTexts();
    const std::size_t rule = static_cast<std::size_t>(std::max(0, szerokosc - 1));
    int rules = 0;
    for (const std::string& text : texts) {
      if (IsRuleOf(text, '=') || IsRuleOf(text, '*')) {
        ASSERT_EQ(text.size(), rule) << szerokosc << ": " << text;
        ++rules;
      }
      ASSERT_LE(text.size(), static_cast<std::size_t>(std::max(1, szerokosc)))
          << szerokosc << ": " << text;
    }
    // Two in each head, two "=" and two "*" in the closing block, one in the cancellation.
    ASSERT_EQ(rules, rule > 0 ? 9 : 0) << szerokosc;
  }
}

TEST_F(WidthSweep, ReportsAtEveryWidth) {
  reg::Kasa& kasa = Start("Wysuw papieru=0");
  for (const int szerokosc : SweptWidths()) {
    kasa.Szerokosc = static_cast<int16_t>(szerokosc);
    ASSERT_EQ(reports::DrukujStanKasy(), 1) << szerokosc;
    ASSERT_EQ(reports::RaportZmiany("Kasjer"), 1) << szerokosc;
    ASSERT_EQ(TakeTexts().size(), 8u) << szerokosc;
  }
}

}  // namespace
}  // namespace vexla::testing
