#include "receipt_input.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "errors.h"
#include "text.h"

namespace vexla::cli {
namespace {

// Floating-point numbers parse straight from their decimal text into long double (the
// lexer uses strtold for this float type), so 2.345 equals the C caller's 2.345L.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, long double>;

[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw Refusal(where + ": " + what);
}

// The serializer cannot print a long double; such a number is shown through printf.
std::string Describe(const Json& value) {
  if (!value.is_number_float()) return value.dump();
  char text[64];
  std::snprintf(text, sizeof text, "%Lg", value.get<long double>());
  return text;
}

void CheckKeys(const Json& object, const std::set<std::string>& allowed, const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    if (!allowed.contains(key)) Refuse(where, "unknown key \"" + key + "\"");
  }
}

// A number, or a string holding a decimal number ("2.345").
long double Amount(const Json& value, const std::string& where) {
  long double result = 0;
  if (value.is_number_float()) {
    result = value.get<long double>();
  } else if (value.is_number_integer()) {
    result = value.is_number_unsigned() ? static_cast<long double>(value.get<std::uint64_t>())
                                        : static_cast<long double>(value.get<std::int64_t>());
  } else if (value.is_string()) {
    if (!ParseDecimal(value.get<std::string>(), result)) {
      Refuse(where, "\"" + value.get<std::string>() + "\" is not a decimal number");
    }
  } else {
    Refuse(where, "a number is expected, not " + std::string(value.type_name()));
  }
  if (!std::isfinite(result)) Refuse(where, "the number is out of range");
  return result;
}

std::string Text(const Json& value, const std::string& where) {
  if (!value.is_string())
    Refuse(where, "a string is expected, not " + std::string(value.type_name()));
  return ToCp1250(value.get<std::string>(), where);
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

int8_t VatClass(const Json& value, const std::string& where) {
  if (value.is_string()) {
    const std::string& name = value.get_ref<const std::string&>();
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'E')
      return static_cast<int8_t>(name[0] - 'A');
    Refuse(where, "VAT class \"" + name + "\" is not one of A, B, C, D, E");
  }
  Refuse(where, "a VAT class \"A\" to \"E\" is expected, not " + std::string(value.type_name()));
}

ReceiptItem Item(const Json& value, const std::string& where) {
  if (!value.is_object()) Refuse(where, "an object is expected");
  CheckKeys(value, {"name", "quantity", "price", "class"}, where);
  for (const char* required : {"name", "price", "class"}) {
    if (!value.contains(required)) Refuse(where, std::string("\"") + required + "\" is missing");
  }
  ReceiptItem item;
  item.name = Text(value["name"], where + " name");
  if (value.contains("quantity")) item.quantity = Amount(value["quantity"], where + " quantity");
  item.price = Amount(value["price"], where + " price");
  item.vat_class = VatClass(value["class"], where + " class");
  return item;
}

VatRates Rates(const Json& value, const std::string& where) {
  if (!value.is_array() || value.size() != 4) {
    Refuse(where, "four rates of classes A, B, C, D are expected, e.g. [23, 8, 5, 0]");
  }
  VatRates rates{};
  for (size_t i = 0; i < 4; ++i) {
    rates[i] = Amount(value[i], where + " " + static_cast<char>('A' + i));
    if (rates[i] < 0) Refuse(where, "a VAT rate cannot be negative");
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
      receipt.items.push_back(Item(items[i], where + ": item " + std::to_string(i + 1)));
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
  return receipt;
}

Json ParseJson(std::string_view text, const std::string& where) {
  try {
    return Json::parse(text);
  } catch (const Json::out_of_range& error) {
    // A number beyond the range of long double (1e5000).
    Refuse(where, std::string("a number is out of range (") + error.what() + ")");
  } catch (const Json::exception& error) {
    Refuse(where, std::string("not valid JSON (") + error.what() + ")");
  }
}

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::vector<ReceiptRequest> ParseReceipts(std::string_view input) {
  std::vector<ReceiptRequest> receipts;
  if (!Json::accept(input)) {
    // Not one document: JSON Lines, one receipt per non-blank line. If the first line alone
    // is no JSON either, the input was one document with a fault: report it as such.
    std::vector<std::pair<size_t, std::string_view>> lines;
    size_t number = 0;
    for (size_t start = 0; start < input.size();) {
      size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      ++number;
      std::string_view line = input.substr(start, end - start);
      if (!Blank(line)) lines.emplace_back(number, line);
      start = end + 1;
    }
    if (lines.empty()) throw Refusal("the input holds no receipt");
    if (!Json::accept(lines.front().second)) ParseJson(input, "input");
    for (const auto& [line_number, line] : lines) {
      std::string where = "line " + std::to_string(line_number);
      receipts.push_back(Receipt(ParseJson(line, where), where));
    }
    return receipts;
  }
  receipts.push_back(Receipt(ParseJson(input, "receipt"), "receipt"));
  return receipts;
}

VatRates ParseRates(std::string_view text) {
  VatRates rates{};
  size_t count = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    if (count == 4 || !ParseDecimal(field, rates[count]) || rates[count] < 0) {
      throw Refusal("--rates: four rates A,B,C,D are expected, e.g. 23,8,5,0");
    }
    ++count;
    start = end + 1;
  }
  if (count != 4) throw Refusal("--rates: four rates A,B,C,D are expected, e.g. 23,8,5,0");
  return rates;
}

}  // namespace vexla::cli
