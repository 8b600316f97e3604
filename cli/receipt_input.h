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
  std::vector<std::string> header;  // CP1250, none empty
  std::vector<ReceiptItem> items;
  std::vector<std::string> footer;  // CP1250, none empty
  int8_t discount = 0;              // percent, 0..100
  bool cancel = false;
  std::optional<VatRates> rates;  // the receipt's own rates, else the run's
};

// Reads one JSON object or JSON Lines (one object per line, blank lines skipped). Every
// receipt is checked before any is returned; a Refusal names the line and the fault.
std::vector<ReceiptRequest> ParseReceipts(std::string_view input);

// Parses "23,8,5,0" (four decimal rates of classes A to D).
VatRates ParseRates(std::string_view text);

inline constexpr VatRates kDefaultRates = {23, 8, 5, 0};

}  // namespace vexla::cli
