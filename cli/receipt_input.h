// Receipts described in JSON, checked and converted to CP1250 before the library sees them.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/amounts.h"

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

// Reads the receipts of one JSON object or of JSON Lines (one object per line, blank lines
// skipped) one at a time, checking each as it is read; a Refusal names the receipt (its line),
// the item, the field and the fault. Quantities must be above 0, prices 0 or more in whole
// hundredths, names not blank, and every receipt needs an item. Only the receipt being read is
// held, so a batch of any length is read in the memory of its longest line. The input must
// stand at its beginning and be able to go back to it (a file, not a pipe).
class ReceiptReader {
 public:
  explicit ReceiptReader(std::istream& input);
  // The next receipt, or nullopt after the last.
  std::optional<ReceiptRequest> Next();
  // The line on which the next receipt begins, without reading the receipt, or nullopt after
  // the last.
  std::optional<size_t> SkipReceipt();
  // Whether the input is JSON Lines whose first receipt Next has read: each later receipt is
  // then a line of its own, which NextReceiptLine gives for reading with ReadReceiptLine.
  bool OnLines() const { return !one_document_ && started_; }
  // The next line that holds a receipt and its number; false after the last.
  bool NextReceiptLine(std::string& line, size_t& number);
  // The last line read, 0 before the first.
  size_t line() const { return one_document_ ? 1 : line_number_; }

 private:
  // The next line that is not blank, or false at the end of the input.
  bool NextLine(std::string& line);

  std::istream& input_;
  bool one_document_ = false;
  bool started_ = false;  // a receipt was found
  bool done_ = false;
  size_t line_number_ = 0;
  std::string line_;
};

// The receipt of a line of JSON Lines after the first, checked as ReceiptReader::Next does.
ReceiptRequest ReadReceiptLine(std::string_view line, size_t number);

// Every receipt of the input, each checked as ReceiptReader does.
std::vector<ReceiptRequest> ParseReceipts(std::string_view input);

// What the register holds before the receipts are issued.
struct RegisterState {
  int width = 40;
  bool gross = true;
  long double cash = 0;
  std::array<uint32_t, 5> turnover{};  // hundredths, classes A to E
  bool operator==(const RegisterState&) const = default;
};

// Checks receipts one after another against the library's limits on the register as it
// stands: every quantity as exact as the quantity column shows it, every class amount of a
// receipt within what _Pozycja accepts, and the turnover and cash after each receipt within
// what the books hold. The register's width is checked first, when the check is made.
class ReceiptFitCheck {
 public:
  ReceiptFitCheck(const VatRates& run_rates, const RegisterState& state);
  // Checks the next receipt of the run; a Refusal begins with `where`, the receipt's name,
  // followed by the item and the field.
  void Check(const ReceiptRequest& receipt, const std::string& where);

 private:
  VatRates run_rates_;
  RegisterState state_;
  std::array<long double, 5> turnover_{};
  long double cash_ = 0;  // hundredths
};

// The name of a receipt in a refusal: "receipt" when the run has one, else its line.
std::string ReceiptName(size_t line, bool one);

// Checks all the receipts of a run with ReceiptFitCheck.
void CheckReceiptsFit(const std::vector<ReceiptRequest>& receipts, const VatRates& run_rates,
                      const RegisterState& state);

// Parses "23,8,5,0" (four decimal rates of classes A to D, each from 0 to 100); `what` names
// the source in a refusal ("--rates").
VatRates ParseRates(std::string_view text, std::string_view what = "--rates");
// "23,8,5,0"
std::string FormatRates(const VatRates& rates);

// The library's rules of amounts (register/amounts.h).
using reg::CashStoredExactly;
using reg::IsWholeHundredths;
using reg::kLargestExactCash;

inline constexpr VatRates kDefaultRates = {23, 8, 5, 0};

}  // namespace vexla::cli
