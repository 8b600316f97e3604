#include "receipt_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "errors.h"
#include "receipt/layout.h"
#include "register/kasa.h"
#include "register/settings.h"
#include "text.h"

namespace vexla::cli {
namespace {

// Floating-point numbers parse straight from their decimal text into long double (the
// lexer uses strtold for this float type), so 2.345 equals the C caller's 2.345L.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, long double>;

// The name of an item's field in a refusal ("line 3: item 2 price"), spelled out only when a
// refusal is made: most items are refused nothing.
struct ItemField {
  const std::string& receipt;
  size_t item;             // from 1
  const char* field = "";  // " price"

  ItemField Of(const char* name) const { return {receipt, item, name}; }
};

const std::string& Spell(const std::string& where) { return where; }
std::string Spell(const ItemField& where) {
  return where.receipt + ": item " + std::to_string(where.item) + where.field;
}

template <typename Where>
[[noreturn]] void Refuse(const Where& where, const std::string& what) {
  throw Refusal(Spell(where) + ": " + what);
}

// The serializer cannot print a long double; such a number is shown through printf.
std::string Describe(const Json& value) {
  if (!value.is_number_float()) return value.dump();
  char text[64];
  std::snprintf(text, sizeof text, "%.15Lg", value.get<long double>());
  return text;
}

template <typename Where>
void CheckKeys(const Json& object, std::initializer_list<std::string_view> allowed,
               const Where& where) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      Refuse(where, "unknown key \"" + key + "\"");
    }
  }
}

// A number, or a string holding a decimal number ("2.345"); a text that is none is refused
// with an example of the form, as the cash commands refuse it.
template <typename Where>
long double Amount(const Json& value, const Where& where, const char* example) {
  long double result = 0;
  if (value.is_number_float()) {
    result = value.get<long double>();
  } else if (value.is_number_integer()) {
    result = value.is_number_unsigned() ? static_cast<long double>(value.get<std::uint64_t>())
                                        : static_cast<long double>(value.get<std::int64_t>());
  } else if (value.is_string()) {
    if (!ParseDecimal(value.get<std::string>(), result)) {
      Refuse(where, "\"" + value.get<std::string>() + "\" is not a decimal number (write it like " +
                        example + ")");
    }
  } else {
    Refuse(where, "a number is expected, not " + std::string(value.type_name()));
  }
  if (!std::isfinite(result)) Refuse(where, "the number is out of range");
  return result;
}

// An amount of a kind, a number or its text, checked by the library's rules of amounts.
template <typename Where>
long double CheckedAmount(const Json& value, const Where& where, reg::AmountKind kind) {
  long double result = 0;
  if (value.is_string()) {
    if (std::string refusal = reg::ReadAmount(value.get<std::string>(), kind, result);
        !refusal.empty()) {
      Refuse(where, refusal);
    }
    return result;
  }
  result = Amount(value, where, "");
  if (std::string refusal = reg::AmountRefusal(result, kind, Describe(value)); !refusal.empty()) {
    Refuse(where, refusal);
  }
  return result;
}

// Plain ASCII without NUL is the same text in CP1250.
bool PlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c != 0 && c < 0x80; });
}

template <typename Where>
std::string Text(const Json& value, const Where& where) {
  if (!value.is_string())
    Refuse(where, "a string is expected, not " + std::string(value.type_name()));
  const std::string& text = value.get_ref<const std::string&>();
  if (PlainAscii(text)) return text;
  return ToCp1250(text, Spell(where));
}

std::vector<std::string> Lines(const Json& value, const std::string& where) {
  if (!value.is_array()) Refuse(where, "an array of strings is expected");
  std::vector<std::string> lines;
  for (size_t i = 0; i < value.size(); ++i) {
    std::string line_where = where + " line " + std::to_string(i + 1);
    std::string line = Text(value[i], line_where);
    // The library ends a line list at an empty text: every later line would be lost.
    if (line.empty()) Refuse(line_where, "an empty line ends the list; use \" \" for a blank line");
    lines.push_back(std::move(line));
  }
  return lines;
}

template <typename Where>
int8_t VatClass(const Json& value, const Where& where) {
  if (value.is_string()) {
    const std::string& name = value.get_ref<const std::string&>();
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'E')
      return static_cast<int8_t>(name[0] - 'A');
    Refuse(where, "VAT class \"" + name + "\" is not one of A, B, C, D, E");
  }
  Refuse(where, "a VAT class \"A\" to \"E\" is expected, not " + std::string(value.type_name()));
}

ReceiptItem Item(const Json& value, const ItemField& where) {
  if (!value.is_object()) Refuse(where, "an object is expected");
  CheckKeys(value, {"name", "quantity", "price", "class"}, where);
  for (const char* required : {"name", "price", "class"}) {
    if (!value.contains(required)) Refuse(where, std::string("\"") + required + "\" is missing");
  }
  ReceiptItem item;
  item.name = Text(value["name"], where.Of(" name"));
  // The item line is printed without its leading blanks: a name that is empty or begins with
  // a blank moves every column of the line.
  if (item.name.find_first_not_of(" \t") == std::string::npos) {
    Refuse(where.Of(" name"), "the name is empty or blank");
  }
  if (item.name[0] == ' ' || item.name[0] == '\t') {
    Refuse(where.Of(" name"), "the name begins with a blank, which moves the line's columns");
  }
  if (value.contains("quantity")) {
    item.quantity = CheckedAmount(value["quantity"], where.Of(" quantity"), reg::AmountKind::kQuantity);
  }
  item.price = CheckedAmount(value["price"], where.Of(" price"), reg::AmountKind::kPrice);
  item.vat_class = VatClass(value["class"], where.Of(" class"));
  return item;
}

VatRates Rates(const Json& value, const std::string& where) {
  if (!value.is_array() || value.size() != 4) {
    Refuse(where, "four rates of classes A, B, C, D are expected, e.g. [23, 8, 5, 0]");
  }
  VatRates rates{};
  for (size_t i = 0; i < 4; ++i) {
    rates[i] = Amount(value[i], where + " " + static_cast<char>('A' + i), "23");
    if (rates[i] < 0 || rates[i] > 100) Refuse(where, "a VAT rate must be from 0 to 100");
  }
  return rates;
}

ReceiptRequest Receipt(const Json& value, const std::string& where) {
  if (!value.is_object())
    Refuse(where, "a receipt object is expected, not " + std::string(value.type_name()));
  CheckKeys(value, {"header", "items", "discount", "footer", "cancel", "rates"}, where);
  ReceiptRequest receipt;
  if (value.contains("header")) receipt.header = Lines(value["header"], where + ": header");
  if (value.contains("footer")) receipt.footer = Lines(value["footer"], where + ": footer");
  if (value.contains("items")) {
    const Json& items = value["items"];
    if (!items.is_array()) Refuse(where, "\"items\" must be an array");
    for (size_t i = 0; i < items.size(); ++i) {
      receipt.items.push_back(Item(items[i], ItemField{where, i + 1}));
    }
  }
  if (value.contains("discount")) {
    const Json& discount = value["discount"];
    bool valid = discount.is_number_integer();
    long long percent = 0;
    if (discount.is_number_float()) {
      // JSON Schema's "integer" takes 5.0 as well.
      long double number = discount.get<long double>();
      valid = number >= 0 && number <= 100 && number == std::truncl(number);
      if (valid) percent = static_cast<long long>(number);
    } else if (valid && discount.is_number_unsigned()) {
      valid = discount.get<std::uint64_t>() <= 100;
      if (valid) percent = static_cast<long long>(discount.get<std::uint64_t>());
    } else if (valid) {
      percent = discount.get<std::int64_t>();
      valid = percent >= 0 && percent <= 100;
    }
    if (!valid) {
      Refuse(where,
             "\"discount\" must be a whole percentage from 0 to 100, not " + Describe(discount));
    }
    receipt.discount = static_cast<int8_t>(percent);
  }
  if (value.contains("cancel")) {
    if (!value["cancel"].is_boolean()) Refuse(where, "\"cancel\" must be true or false");
    receipt.cancel = value["cancel"].get<bool>();
  }
  if (value.contains("rates")) receipt.rates = Rates(value["rates"], where + ": rates");
  if (receipt.items.empty()) Refuse(where, "a receipt needs at least one item in \"items\"");
  return receipt;
}

// The parser's message in plain words: the reason after its own prefix and context, e.g.
// "unexpected end of input; expected string literal".
std::string ParserReason(const std::string& message) {
  std::string reason = message;
  if (size_t at = reason.find("parse error"); at != std::string::npos) {
    at = reason.find(": ", at);
    if (at != std::string::npos) reason = reason.substr(at + 2);
  }
  if (size_t at = reason.find(" - "); at != std::string::npos) reason = reason.substr(at + 3);
  return reason;
}

// Line and column (from 1) of the byte the parser stopped at, counted in the text from
// `next` to `last`.
template <typename Iterator>
std::string Position(Iterator next, Iterator last, size_t byte, size_t first_line) {
  const size_t end = byte > 0 ? byte - 1 : 0;
  size_t line = first_line, column = 1;
  for (size_t i = 0; i < end && next != last; ++i, ++next) {
    if (*next == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What a parse keeps of the document.
enum class Keep {
  kAll,
  kReceipt,  // all of an object, only the type of anything else
  kNothing,  // the faults only
};

// Parses a JSON text, or refuses it naming where the fault lies: `locate` turns the byte the
// parser stopped at into a line and column. Keeping less spares the memory of a long document
// that is refused whatever it holds.
template <typename Input, typename Locate>
Json ParseJson(Input&& input, size_t first_line, Locate locate, Keep keep = Keep::kAll) {
  bool nested = false;
  auto prune = [keep, &nested](int depth, Json::parse_event_t event, Json&) {
    if (depth == 0 && event == Json::parse_event_t::object_start) nested = keep == Keep::kReceipt;
    return keep == Keep::kReceipt && (depth == 0 || nested);
  };
  try {
    if (keep == Keep::kAll) return Json::parse(std::forward<Input>(input));
    return Json::parse(std::forward<Input>(input), prune);
  } catch (const Json::parse_error& error) {
    throw Refusal(locate(error.byte) + ": not valid JSON: " + ParserReason(error.what()));
  } catch (const Json::out_of_range&) {
    // A number beyond the range of long double (1e5000).
    throw Refusal("line " + std::to_string(first_line) + ": a number is out of range");
  } catch (const Json::exception& error) {
    throw Refusal("line " + std::to_string(first_line) +
                  ": not valid JSON: " + ParserReason(error.what()));
  }
}

Json ParseJsonLine(std::string_view line, size_t line_number) {
  return ParseJson(line, line_number, [line, line_number](size_t byte) {
    return Position(line.begin(), line.end(), byte, line_number);
  });
}

void Rewind(std::istream& input) {
  input.clear();
  input.seekg(0);
}

// The whole input parsed as one document.
Json ParseWholeInput(std::istream& input, Keep keep) {
  Rewind(input);
  auto locate = [&input](size_t byte) {
    Rewind(input);
    return Position(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>(), byte, 1);
  };
  return ParseJson(input, 1, locate, keep);
}

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

ReceiptReader::ReceiptReader(std::istream& input) : input_(input) {
  // One document, else JSON Lines: one receipt per line that is not blank.
  one_document_ = Json::accept(input_);
  Rewind(input_);
}

bool ReceiptReader::NextLine(std::string& line) {
  while (std::getline(input_, line)) {
    ++line_number_;
    if (!Blank(line)) return true;
  }
  if (input_.bad()) throw Refusal("the input could not be read to its end");
  return false;
}

std::optional<ReceiptRequest> ReceiptReader::Next() {
  if (done_) return std::nullopt;
  if (one_document_) {
    done_ = true;
    ReceiptRequest receipt = Receipt(ParseWholeInput(input_, Keep::kReceipt), "receipt");
    receipt.line = 1;
    return receipt;
  }
  if (!NextLine(line_)) {
    done_ = true;
    if (!started_) throw Refusal("the input holds no receipt");
    return std::nullopt;
  }
  // If the first line alone is no JSON either, the input was one document with a fault:
  // report it as such.
  if (!started_ && !Json::accept(line_)) ParseWholeInput(input_, Keep::kNothing);
  started_ = true;
  return ReadReceiptLine(line_, line_number_);
}

bool ReceiptReader::NextReceiptLine(std::string& line, size_t& number) {
  if (done_ || !NextLine(line)) {
    done_ = true;
    return false;
  }
  number = line_number_;
  return true;
}

ReceiptRequest ReadReceiptLine(std::string_view line, size_t number) {
  ReceiptRequest receipt = Receipt(ParseJsonLine(line, number), "line " + std::to_string(number));
  receipt.line = number;
  return receipt;
}

std::optional<size_t> ReceiptReader::SkipReceipt() {
  if (done_ || one_document_ || !NextLine(line_)) {
    done_ = true;
    return std::nullopt;
  }
  return line_number_;
}

std::vector<ReceiptRequest> ParseReceipts(std::string_view input) {
  std::istringstream text{std::string(input)};
  ReceiptReader reader(text);
  std::vector<ReceiptRequest> receipts;
  while (std::optional<ReceiptRequest> receipt = reader.Next()) receipts.push_back(std::move(*receipt));
  return receipts;
}

VatRates ParseRates(std::string_view text, std::string_view what) {
  VatRates rates{};
  size_t count = 0;
  const std::string refusal =
      std::string(what) + ": four rates A,B,C,D from 0 to 100 are expected, e.g. 23,8,5,0";
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    if (count == 4 || !ParseDecimal(field, rates[count]) || rates[count] < 0 ||
        rates[count] > 100) {
      throw Refusal(refusal);
    }
    ++count;
    start = end + 1;
  }
  if (count != 4) throw Refusal(refusal);
  return rates;
}

std::string FormatRates(const VatRates& rates) {
  std::string text;
  for (long double rate : rates) {
    char field[64];
    std::snprintf(field, sizeof field, "%Lg", rate);
    if (!text.empty()) text += ',';
    text += field;
  }
  return text;
}

bool ReceiptRequest::HasDateLine() const {
  auto dated = [](const std::string& text) { return receipt::IsDateLine(text); };
  return std::any_of(header.begin(), header.end(), dated) ||
         std::any_of(footer.begin(), footer.end(), dated);
}

namespace {

constexpr long double kLargestClassAmount = std::numeric_limits<reg::Grosze>::max();
constexpr int kNarrowestReceipt = 37;

std::string Hundredths(long double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2Lf", amount / 100);
  return text;
}

}  // namespace

std::string ReceiptName(size_t line, bool one) {
  return one ? "receipt" : "line " + std::to_string(line);
}

ReceiptFitCheck::ReceiptFitCheck(const VatRates& run_rates, const RegisterState& state)
    : run_rates_(run_rates), state_(state), cash_(std::roundl(state.cash * 100)) {
  // The column header and the item lines need 37 characters; narrower receipts print their
  // items out of the columns, or nothing at all (an unreadable width reads as 0).
  if (state.width < kNarrowestReceipt) {
    throw Refusal("the receipt width is " + std::to_string(state.width) +
                  ", too narrow for the item columns (" + std::to_string(kNarrowestReceipt) +
                  " at least); set it with: vexla config width 40");
  }
  for (size_t k = 0; k < turnover_.size(); ++k) turnover_[k] = state.turnover[k];
}

void ReceiptFitCheck::Check(const ReceiptRequest& receipt, const std::string& where) {
  std::array<long double, 5> amounts{};
  for (size_t i = 0; i < receipt.items.size(); ++i) {
    const ReceiptItem& item = receipt.items[i];
    const ItemField field{where, i + 1};
    if (std::string refusal = reg::QuantityRefusal(item.quantity, state_.width); !refusal.empty()) {
      Refuse(field.Of(" quantity"), refusal);
    }
    // The class amount as _Pozycja raises it, in its order of operations.
    long double& amount = amounts[static_cast<size_t>(item.vat_class)];
    const long double raised =
        std::trunc(item.quantity * item.price * 100 + receipt::kPolGrosza + amount);
    if (!(raised <= kLargestClassAmount)) {
      Refuse(field.Of(" price"),
             "the receipt's class " + std::string(1, static_cast<char>('A' + item.vat_class)) +
                 " amount would pass " + Hundredths(kLargestClassAmount) +
                 ", the most a receipt holds in one class");
    }
    amount = raised;
  }
  if (receipt.cancel) return;
  const VatRates& rates = receipt.rates.value_or(run_rates_);
  for (size_t k = 0; k < amounts.size(); ++k) {
    // A discount only lowers an amount; net prices add at most the rounded VAT on top.
    const long double rate = k < rates.size() ? rates[k] : 0;
    const long double booked =
        amounts[k] + (state_.gross ? 0 : std::floor(amounts[k] * rate / 100) + 1);
    turnover_[k] += booked;
    cash_ += booked;
    if (turnover_[k] > kLargestClassAmount) {
      Refuse(where, "the turnover of class " + std::string(1, static_cast<char>('A' + k)) +
                        " would pass " + Hundredths(kLargestClassAmount) +
                        ", the most the register's books hold");
    }
  }
  if (!CashStoredExactly(cash_ / 100)) {
    Refuse(where, "the cash in the drawer would reach " + Hundredths(cash_) +
                      ", more than the settings file stores to the grosz");
  }
}

void CheckReceiptsFit(const std::vector<ReceiptRequest>& receipts, const VatRates& run_rates,
                      const RegisterState& state) {
  ReceiptFitCheck check(run_rates, state);
  for (const ReceiptRequest& receipt : receipts) {
    check.Check(receipt, ReceiptName(receipt.line, receipts.size() == 1));
  }
}

}  // namespace vexla::cli
