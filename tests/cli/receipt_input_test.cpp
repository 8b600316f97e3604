// The program's reading of receipts, called directly.

#include "receipt_input.h"

#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "text.h"

namespace vexla::cli {
namespace {

// Checks how receipt JSON turns into requests and which input is turned away, comparing values,
// bytes and exact wording. Text first goes through ParseReceipts, which gives one request per
// receipt or throws a Refusal that carries the reason. The parsed requests then go to
// CheckReceiptsFit, which weighs them against the VAT rates and a RegisterState, so a receipt may
// read well and still be refused there. The tests share no state, and each builds its own input
// and register. The refusal texts are compared word for word, so a reworded message must be
// changed here too.
TEST(ReceiptInput, NumbersBecomeLongDoubleFromTheirDecimalText) {
  auto receipts = ParseReceipts(R"({"items": [
      {"name": "a", "price": 2.34, "quantity": 0.1, "class": "A"},
      {"name": "b", "price": "2.34", "quantity": "3", "class": "E"},
      {"name": "c", "price": 18446744073709551615, "class": "B"}]})");
  ASSERT_EQ(receipts.size(), 1u);
  const auto& items = receipts[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].price, 2.34L);
  // Guards against parsing through double: 2.34 rounded to double and then widened differs from
  // 2.34L. This holds only where long double has more precision than double.
  EXPECT_NE(items[0].price, static_cast<long double>(2.34));  // what double would have given
  EXPECT_EQ(items[0].quantity, 0.1L);
  EXPECT_EQ(items[1].price, 2.34L);
  EXPECT_EQ(items[1].quantity, 3.0L);
  // Classes are stored as an index counted from A = 0, so "E" becomes 4.
  EXPECT_EQ(items[1].vat_class, 4);
  // This is 2^64 - 1, which needs 64 bits of mantissa. A double would round it up to 2^64.
  EXPECT_EQ(items[2].price, 18446744073709551615.0L);
  EXPECT_EQ(items[2].quantity, 1.0L);  // the default
  // A whole number written with a fraction is still a whole percentage.
  EXPECT_EQ(ParseReceipts(R"({"discount": 5.0, "items": [{"name": "a", "price": 1, "class": "A"}]})")[0]
                .discount,
            5);
}

TEST(ReceiptInput, TextsBecomeCp1250) {
  auto receipts =
      ParseReceipts(R"({"header": ["Łódź"], "items": [{"name": "Żółć €", "price": 1, "class": "C"}],
                                    "footer": ["d:Dziękujemy"], "discount": 5})");
  // The d is written as \x64 because a hex escape takes in every hex digit after it: "\xF3d" would
  // be read as one escape too large for a char.
  EXPECT_EQ(receipts[0].header, std::vector<std::string>{"\xA3\xF3\x64\x9F"});
  EXPECT_EQ(receipts[0].items[0].name, "\xAF\xF3\xB3\xE6 \x80");
  EXPECT_EQ(receipts[0].footer, std::vector<std::string>{"d:Dzi\xEAkujemy"});
  EXPECT_EQ(receipts[0].discount, 5);
  // Absent rates stay an empty optional, so a caller can tell "not given" from rates that were
  // given.
  EXPECT_FALSE(receipts[0].rates.has_value());
  // The way back to UTF-8 does not fail on a byte the code page leaves undefined: 0x81 comes out
  // as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(FromCp1250("\xA3\xF3\x64\x9F \x81"), "Łódź \xEF\xBF\xBD");
}

TEST(ReceiptInput, JsonLinesAndRates) {
  const std::string item = R"("items": [{"name": "a", "price": 1, "class": "A"}])";
  // Mixes what JSON Lines input may hold: a CRLF ending, an empty line, and rates given as a
  // number, a string and a fraction.
  auto receipts = ParseReceipts("{\"cancel\": true, " + item + "}\r\n\n{\"rates\": [22, \"7\", 3.5, 0], " +
                                item + "}\n");
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_TRUE(receipts[0].cancel);
  EXPECT_EQ(receipts[0].line, 1u);
  EXPECT_EQ(receipts[1].line, 3u);
  ASSERT_TRUE(receipts[1].rates.has_value());
  EXPECT_EQ(*receipts[1].rates, (VatRates{22, 7, 3.5L, 0}));
  EXPECT_EQ(ParseRates("23,8,5,0"), kDefaultRates);
}

TEST(ReceiptInput, RefusesWithTheReason) {
  // Several inputs have a fault and no items as well, such as {"discount": -1}. They pin the order
  // of the checks: the bad member is reported before the missing items.
  struct Case {
    const char* input;
    const char* reason;
    // Set to false where the expected text is only the start of the message, so that the remainder
    // may vary.
    bool whole = true;  // false: the reason only begins so
  } cases[] = {
      {R"({"rates": [23, 8, 5]})",
       "receipt: rates: four rates of classes A, B, C, D are expected, e.g. [23, 8, 5, 0]"},
      {R"({"rates": [23, 8, -5, 0]})", "receipt: rates: a VAT rate must be from 0 to 100"},
      // Receipts that would book nonsense.
      {"{}", "receipt: a receipt needs at least one item in \"items\""},
      {R"({"items": []})", "receipt: a receipt needs at least one item in \"items\""},
      {R"({"items": [{"name": "a", "quantity": 0, "price": 1, "class": "A"}]})",
       "receipt: item 1 quantity: the quantity must be more than 0, not 0"},
      {R"({"items": [{"name": "a", "quantity": -1, "price": 1, "class": "A"}]})",
       "receipt: item 1 quantity: the quantity must be more than 0, not -1"},
      {R"({"items": [{"name": "a", "price": -1, "class": "A"}]})",
       "receipt: item 1 price: the price cannot be negative, not -1"},
      {R"({"items": [{"name": "a", "price": 2.345, "class": "A"}]})",
       "receipt: item 1 price: 2.345 has more than two decimals; the receipt shows whole grosze"},
      {R"({"items": [{"name": "a", "price": "0.001", "class": "A"}]})",
       "receipt: item 1 price: \"0.001\" has more than two decimals; the receipt shows whole "
       "grosze"},
      {R"({"items": [{"name": "", "price": 1, "class": "A"}]})",
       "receipt: item 1 name: the name is empty or blank"},
      {R"({"items": [{"name": "  ", "price": 1, "class": "A"}]})",
       "receipt: item 1 name: the name is empty or blank"},
      {R"({"items": [{"name": " a", "price": 1, "class": "A"}]})",
       "receipt: item 1 name: the name begins with a blank, which moves the line's columns"},
      {R"({"items": [{"name": "a", "price": "1e5000", "class": "A"}]})",
       "receipt: item 1 price: \"1e5000\" is not a decimal number (write it like 12.50)"},
      {R"({"items": [{"name": "a", "price": "0x10", "class": "A"}]})",
       "receipt: item 1 price: \"0x10\" is not a decimal number (write it like 12.50)"},
      {R"({"items": [{"name": "a", "price": "nan", "class": "A"}]})",
       "receipt: item 1 price: \"nan\" is not a decimal number (write it like 12.50)"},
      {R"({"items": [{"name": "a", "class": "A"}]})", "receipt: item 1: \"price\" is missing"},
      {R"({"items": [{"name": "a", "price": 1, "class": 0}]})",
       "receipt: item 1 class: a VAT class \"A\" to \"E\" is expected, not number"},
      {R"({"items": [{"name": "a", "price": 1, "class": "a"}]})",
       "receipt: item 1 class: VAT class \"a\" is not one of A, B, C, D, E"},
      {R"({"discount": -1})",
       "receipt: \"discount\" must be a whole percentage from 0 to 100, not -1"},
      {R"({"discount": 5.5})",
       "receipt: \"discount\" must be a whole percentage from 0 to 100, not 5.5"},
      {R"({"items": [{"name": "a", "price": 1e5000, "class": "A"}]})",
       "line 1: a number is out of range"},
      {"{\"items\": [{\"name\": \"a\", \"price\": 1, \"class\": \"A\"}]}\n"
       "{\"items\": [{\"name\": \"a\", \"price\": -1e5000, \"class\": \"A\"}]}\n",
       "line 2: a number is out of range"},
      // Faults of the JSON itself, in plain words with line and column.
      {"{\"items\": [\n  {\"name\": tru}]}",
       "line 2, column 15: not valid JSON: invalid literal; last read: '\"name\": tru}'"},
      {"{\"items\": [] \"x\"}", "line 1, column 16: not valid JSON: unexpected string literal; "
       "expected '}'", false},
      {R"({"header": ["a\u0000b"]})",
       "receipt: header line 1: a NUL character cannot be passed on"},
      {R"({"header": ["\u0416"]})",
       "receipt: header line 1: \"\xD0\x96\" (U+0416) cannot be written in code page 1250"},
      {"{\"header\": [\"\xFF\"]}", "line 1, column 14: not valid JSON: invalid string: ill-formed UTF-8 byte", false},
      {"[]", "receipt: a receipt object is expected, not array"},
      {"[1]\n{}\n", "line 1: a receipt object is expected, not array"},
      {"\n\n", "the input holds no receipt"},
  };
  for (const Case& c : cases) {
    try {
      ParseReceipts(c.input);
      // Reached only when nothing was thrown. It records a failure without ending the test, so the
      // remaining cases still run.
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
  // Four fields, so the count is right, but the third is empty. It must be refused and not read as
  // 0.
  EXPECT_THROW(ParseRates("23,8,,0"), Refusal);
}

// Receipts that read well but that the library or the books could not take.
TEST(ReceiptInput, RefusesWhatTheRegisterCannotHold) {
  // Quantity and price are pasted in as raw JSON, so a case can pass a bare number or, with its
  // own quotes, a string such as "1e4000".
  const auto item = [](const char* quantity, const char* price, const char* vat_class = "A") {
    return std::string(R"({"name": "a", "quantity": )") + quantity + R"(, "price": )" + price +
           R"(, "class": ")" + vat_class + "\"}";
  };
  // The extra text goes in after the items array, so it must bring its own leading comma.
  const auto receipt = [](const std::string& items, const char* more = "") {
    return R"({"items": [)" + items + "]" + more + "}";
  };
  RegisterState fresh;
  RegisterState net_60 = fresh;
  // With net prices the books take the price plus VAT. 40000000 in class A is within the receipt's
  // class limit, but at 23 % it books 49200000, past 42949672.95. The same price in class E is
  // accepted.
  net_60.gross = false;
  net_60.width = 60;
  RegisterState unreadable_width = fresh;
  unreadable_width.width = 0;
  RegisterState width_37 = fresh;
  // The narrowest width the check lets through; the refusal for width 0 names the same 37.
  width_37.width = 37;
  RegisterState nearly_full = fresh;
  // Turnover is counted in grosze and its limit is 4294967295, the largest 32-bit unsigned value.
  // This leaves 295 grosze, so a class A sale of 2.95 just fits and 2.96 does not.
  nearly_full.turnover[0] = 4294967000u;
  // Cash is in złoty, not grosze. Sales of 2.95 and 7.10 add 10.05 and give 10000000000.05, one
  // digit too many. Those sales are in classes B and C, so that the nearly full class A is not
  // what stops them.
  nearly_full.cash = 9999999990;
  struct Case {
    std::string input;
    RegisterState state;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {receipt(item("1", "1e300")), fresh,
       "receipt: item 1 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {receipt(item("1", "\"1e4000\"")), fresh,
       "receipt: item 1 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {receipt(item("1", "123456789012")), fresh,
       "receipt: item 1 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {receipt(item("123456789012", "1")), fresh,
       "receipt: item 1 quantity: the receipt would show it as 1.2346e+11; give at most 5 "
       "significant digits"},
      {receipt(item("12.345678", "1")), fresh,
       "receipt: item 1 quantity: the receipt would show it as 12.346; give at most 5 "
       "significant digits"},
      {receipt(item("12.3456", "1")), net_60, nullptr},  // 6 digits at other widths
      {receipt(item("1", "1")), unreadable_width,
       "the receipt width is 0, too narrow for the item columns (37 at least); set it with: "
       "vexla config width 40"},
      {receipt(item("1", "1")), width_37, nullptr},
      {receipt(item("1", "42949672.95")), fresh, nullptr},
      // Two lines of one class add up in the receipt.
      {receipt(item("1", "42949672.95") + "," + item("1", "0.01")), fresh,
       "receipt: item 2 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {receipt(item("1", "2.95")), nearly_full, nullptr},
      {receipt(item("1", "2.96")), nearly_full,
       "receipt: the turnover of class A would pass 42949672.95, the most the register's books "
       "hold"},
      {receipt(item("1", "2.95", "B") + "," + item("1", "7.10", "C")), nearly_full,
       "receipt: the cash in the drawer would reach 10000000000.05, more than the settings file "
       "stores to the grosz"},
      // A cancelled receipt books nothing.
      {receipt(item("1", "10", "C"), R"(, "cancel": true)"), nearly_full, nullptr},
      // Net prices book their VAT too: 42949672.95 at 23 % would pass the class total.
      {receipt(item("1", "40000000")), net_60,
       "receipt: the turnover of class A would pass 42949672.95, the most the register's books "
       "hold"},
      {receipt(item("1", "40000000", "E")), net_60, nullptr},
  };
  for (const Case& c : cases) {
    // Parsed outside the try block: a Refusal thrown here would mean the input did not even read,
    // and must not pass for the one CheckReceiptsFit is expected to give.
    const std::vector<ReceiptRequest> receipts = ParseReceipts(c.input);
    try {
      CheckReceiptsFit(receipts, kDefaultRates, c.state);
      EXPECT_EQ(c.reason, nullptr) << c.input;
    } catch (const Refusal& refusal) {
      // A null reason is replaced by "accepted", because a std::string cannot be compared with a
      // null pointer. An unexpected refusal then shows up as a plain mismatch of texts.
      EXPECT_EQ(std::string(refusal.what()), c.reason == nullptr ? "accepted" : c.reason)
          << c.input;
    }
  }
  // In a batch the turnover adds up over the receipts, each named by its line.
  RegisterState state = fresh;
  // Leaves 1295 grosze in class A. Two receipts of 5.00 bring the turnover to 4294967000, and the
  // third needs 500 where 295 remain. No receipt is too large alone, so the refusal proves that
  // the check carries the turnover from one to the next.
  state.turnover[0] = 4294966000u;
  const std::string batch = receipt(item("1", "5")) + "\n" + receipt(item("1", "5")) + "\n\n" +
                            receipt(item("1", "5")) + "\n";
  try {
    CheckReceiptsFit(ParseReceipts(batch), kDefaultRates, state);
    ADD_FAILURE() << "accepted";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(std::string(refusal.what()),
              "line 4: the turnover of class A would pass 42949672.95, the most the register's "
              "books hold");
  }
}

TEST(ReceiptInput, CashIsStoredExactlyUpToTenDigitsBeforeThePoint) {
  EXPECT_TRUE(CashStoredExactly(9999999999.99L));
  EXPECT_TRUE(CashStoredExactly(-9999999999.99L));
  // The first amount with eleven digits before the point. The limit depends on size and not on the
  // fraction, which is zero here.
  EXPECT_FALSE(CashStoredExactly(10000000000.00L));
  EXPECT_FALSE(CashStoredExactly(1e30L));
  // 0.1, 0.2 and their sum have no exact binary form, so the check has to allow for rounding in
  // the last bits. 0.001 below is a tenth of a grosz, far more than such an error, and must fail.
  EXPECT_TRUE(IsWholeHundredths(0.1L + 0.2L));
  EXPECT_FALSE(IsWholeHundredths(0.001L));
}

}  // namespace
}  // namespace vexla::cli
