// The program's reading of receipts, called directly.

#include "receipt_input.h"

#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "text.h"

namespace vexla::cli {
namespace {

TEST(ReceiptInput, NumbersBecomeLongDoubleFromTheirDecimalText) {
  auto receipts = ParseReceipts(R"({"items": [
      {"name": "a", "price": 2.345, "quantity": 0.1, "class": "A"},
      {"name": "b", "price": "2.345", "quantity": "3", "class": "E"},
      {"name": "c", "price": 18446744073709551615, "class": "B"}]})");
  ASSERT_EQ(receipts.size(), 1u);
  const auto& items = receipts[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].price, 2.345L);
  EXPECT_NE(items[0].price, static_cast<long double>(2.345));  // what double would have given
  EXPECT_EQ(items[0].quantity, 0.1L);
  EXPECT_EQ(items[1].price, 2.345L);
  EXPECT_EQ(items[1].quantity, 3.0L);
  EXPECT_EQ(items[1].vat_class, 4);
  EXPECT_EQ(items[2].price, 18446744073709551615.0L);
  EXPECT_EQ(items[2].quantity, 1.0L);  // the default
  // A whole number written with a fraction is still a whole percentage.
  EXPECT_EQ(ParseReceipts(R"({"discount": 5.0})")[0].discount, 5);
}

TEST(ReceiptInput, TextsBecomeCp1250) {
  auto receipts =
      ParseReceipts(R"({"header": ["Łódź"], "items": [{"name": "Żółć €", "price": 1, "class": "C"}],
                                    "footer": ["d:Dziękujemy"], "discount": 5})");
  EXPECT_EQ(receipts[0].header, std::vector<std::string>{"\xA3\xF3\x64\x9F"});
  EXPECT_EQ(receipts[0].items[0].name, "\xAF\xF3\xB3\xE6 \x80");
  EXPECT_EQ(receipts[0].footer, std::vector<std::string>{"d:Dzi\xEAkujemy"});
  EXPECT_EQ(receipts[0].discount, 5);
  EXPECT_FALSE(receipts[0].rates.has_value());
  EXPECT_EQ(FromCp1250("\xA3\xF3\x64\x9F \x81"), "Łódź \xEF\xBF\xBD");
}

TEST(ReceiptInput, JsonLinesAndRates) {
  auto receipts = ParseReceipts("{\"cancel\": true}\r\n\n{\"rates\": [22, \"7\", 3.5, 0]}\n");
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_TRUE(receipts[0].cancel);
  ASSERT_TRUE(receipts[1].rates.has_value());
  EXPECT_EQ(*receipts[1].rates, (VatRates{22, 7, 3.5L, 0}));
  EXPECT_EQ(ParseRates("23,8,5,0"), kDefaultRates);
}

TEST(ReceiptInput, RefusesWithTheReason) {
  struct Case {
    const char* input;
    const char* reason;
    bool whole = true;  // false: the reason only begins so
  } cases[] = {
      {R"({"rates": [23, 8, 5]})",
       "receipt: rates: four rates of classes A, B, C, D are expected, e.g. [23, 8, 5, 0]"},
      {R"({"rates": [23, 8, -5, 0]})", "receipt: rates: a VAT rate cannot be negative"},
      {R"({"items": [{"name": "a", "price": "0x10", "class": "A"}]})",
       "receipt: item 1 price: \"0x10\" is not a decimal number"},
      {R"({"items": [{"name": "a", "price": "nan", "class": "A"}]})",
       "receipt: item 1 price: \"nan\" is not a decimal number"},
      {R"({"items": [{"name": "a", "class": "A"}]})", "receipt: item 1: \"price\" is missing"},
      {R"({"items": [{"name": "a", "price": 1, "class": 0}]})",
       "receipt: item 1 class: a VAT class \"A\" to \"E\" is expected, not number"},
      {R"({"items": [{"name": "a", "price": 1, "class": "a"}]})",
       "receipt: item 1 class: VAT class \"a\" is not one of A, B, C, D, E"},
      {R"({"discount": -1})",
       "receipt: \"discount\" must be a whole percentage from 0 to 100, not -1"},
      {R"({"discount": 5.5})",
       "receipt: \"discount\" must be a whole percentage from 0 to 100, not 5.5"},
      // The JSON reader's own words follow these three reasons.
      {R"({"items": [{"name": "a", "price": 1e5000, "class": "A"}]})",
       "input: a number is out of range (", false},
      {"{\"items\": [{\"name\": \"a\", \"price\": 1, \"class\": \"A\"}]}\n"
       "{\"items\": [{\"name\": \"a\", \"price\": -1e5000, \"class\": \"A\"}]}\n",
       "line 2: a number is out of range (", false},
      {R"({"header": ["a\u0000b"]})",
       "receipt: header line 1: a NUL character cannot be passed on"},
      {R"({"header": ["\u0416"]})",
       "receipt: header line 1: \"\xD0\x96\" (U+0416) cannot be written in code page 1250"},
      {"{\"header\": [\"\xFF\"]}", "input: not valid JSON (", false},  // not UTF-8
      {"[]", "receipt: a receipt object is expected, not array"},
      {"{}\n[1]\n", "line 2: a receipt object is expected, not array"},
      {"\n\n", "the input holds no receipt"},
  };
  for (const Case& c : cases) {
    try {
      ParseReceipts(c.input);
      ADD_FAILURE() << "accepted: " << c.input;
    } catch (const Refusal& refusal) {
      const std::string reason = refusal.what();
      if (c.whole) {
        EXPECT_EQ(reason, c.reason) << c.input;
      } else {
        EXPECT_TRUE(reason.starts_with(c.reason)) << c.input << " gave " << reason;
      }
    }
  }
  EXPECT_THROW(ParseRates("23,8,5"), Refusal);
  EXPECT_THROW(ParseRates("23,8,5,0,1"), Refusal);
  EXPECT_THROW(ParseRates("23,8,,0"), Refusal);
}

}  // namespace
}  // namespace vexla::cli
