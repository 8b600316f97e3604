// Receipts described in JSON, checked and converted to CP1250 before the library sees them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexla::cli {

using VatRates = std::array<long double, 4>;  // classes A, B, C, D, in percent

struct ReceiptItem {
  std::string name;  // CP1250
  long double quantity = 1;
  long double price = 0;
  int8_t vat_class = 0;  // 0..4 for A..E
};

struct ReceiptRequest {
  size_t line = 1;  // the line of the input on which the receipt begins
  std::vector<std::string> header;  // CP1250, none empty
  std::vector<ReceiptItem> items;
  std::vector<std::string> footer;  // CP1250, none empty
  int8_t discount = 0;              // percent, 0..100
  bool cancel = false;
  std::optional<VatRates> rates;  // the receipt's own rates, else the run's
  // Whether a header or footer line carries a date stamp ("d:...").
  bool HasDateLine() const;
};

// Reads one JSON object or JSON Lines (one object per line, blank lines skipped). Every
// receipt is checked before any is returned; a Refusal names the receipt (its line), the item,
// the field and the fault. Quantities must be above 0, prices 0 or more in whole hundredths,
// names not blank, and every receipt needs an item.
std::vector<ReceiptRequest> ParseReceipts(std::string_view input);

// What the register holds before the receipts are issued.
struct RegisterState {
  int width = 40;
  bool gross = true;
  long double cash = 0;
  std::array<uint32_t, 5> turnover{};  // hundredths, classes A to E
};

// Checks the receipts against the library's limits on the register as it stands: every
// quantity as exact as the quantity column shows it, every class amount of a receipt within
// what _Pozycja accepts, and the turnover and cash after all of them within what the books
// hold. A Refusal names the receipt, the item and the field.
void CheckReceiptsFit(const std::vector<ReceiptRequest>& receipts, const VatRates& run_rates,
                      const RegisterState& state);

// Parses "23,8,5,0" (four decimal rates of classes A to D, each from 0 to 100); `what` names
// the source in a refusal ("--rates").
VatRates ParseRates(std::string_view text, std::string_view what = "--rates");
// "23,8,5,0"
std::string FormatRates(const VatRates& rates);

// An amount of money given in the program's input: a decimal number in whole hundredths.
bool IsWholeHundredths(long double amount);
// Whether the settings file stores this cash amount exactly to the hundredth. It keeps 12
// significant digits of the cash: to the grosz up to ten digits before the point. Larger
// amounts lose grosze on every addition, however they are written.
inline constexpr long double kLargestExactCash = 9999999999.99L;
bool CashStoredExactly(long double cash);

inline constexpr VatRates kDefaultRates = {23, 8, 5, 0};

}  // namespace vexla::cli
