/*
 * Reads typed amounts into long doubles and judges prices, quantities and cash moves, answering
 * with an empty string or the refusal to show. ReadAmount parses with ParseDecimal, then passes
 * the number to AmountRefusal, which also serves a caller that already has a number.
 * QuantityRefusal and CashMoveRefusal need the receipt width or the drawer's cash, so ReadAmount
 * does not run them: its caller must. The functions share no state of their own.
 */
#include "register/amounts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "register/settings.h"

namespace vexla::reg {
namespace {

// "12.50"
std::string Money(long double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2Lf", amount);
  return text;
}

std::string Quoted(std::string_view text) {
  // Appended in order: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
}

}  // namespace

bool ParseDecimal(std::string_view text, long double& value) {
  std::string copy(text);
  // Only plain decimal notation: strtold alone would also take "0x1p3", "inf" and "nan".
  if (copy.empty() || copy.find_first_not_of("+-0123456789.eE") != std::string::npos) return false;
  char* end = nullptr;
  // strtold sets errno only on failure, so a stale ERANGE would refuse a good number.
  errno = 0;
  long double parsed = std::strtold(copy.c_str(), &end);
  // The character filter still lets through texts such as "1-2" or "1.2.3"; strtold stops early in
  // them, so end falls short of the text's end.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(parsed)) {
    return false;
  }
  value = parsed;
  return true;
}

bool IsWholeHundredths(long double amount) {
  // The amount comes from a decimal text; a long double holds it to about 19 digits, so a
  // text in whole hundredths lands within rounding noise of a whole number of them.
  const long double hundredths = amount * 100;
  // 12.345 gives 1234.5, half a unit from a whole number against a tolerance of about 1.2e-9, and
  // is refused.
  return std::fabs(hundredths - std::roundl(hundredths)) <=
         1e-12L * std::max(1.0L, std::fabs(hundredths));
}

bool CashStoredExactly(long double cash) {
  // Written as a negated <= so that NaN, for which every comparison is false, is refused too.
  if (!(std::fabs(cash) <= kLargestExactCash)) return false;
  const long double stored = CzytajKwote(ZapiszKwote(cash));
  return std::roundl(stored * 100) == std::roundl(cash * 100);
}

std::string ReadAmount(std::string_view text, AmountKind kind, long double& value) {
  long double read = 0;
  if (!ParseDecimal(text, read)) {
    switch (kind) {
      case AmountKind::kPrice:
        return Quoted(text) + " is not a decimal number (write it like 12.50)";
      case AmountKind::kQuantity:
        return Quoted(text) + " is not a decimal number (write it like 1.5)";
      case AmountKind::kPayIn:
      case AmountKind::kPayOut:
        return Quoted(text) + " is not an amount (write it like 12.50)";
    }
  }
  std::string refusal = AmountRefusal(read, kind, Quoted(text));
  // On a refusal the caller's value stays as it was.
  if (refusal.empty()) value = read;
  return refusal;
}

std::string AmountRefusal(long double value, AmountKind kind, std::string_view shown) {
  // ParseDecimal has already refused these for ReadAmount; for a direct caller, an infinite
  // quantity would otherwise pass the "more than 0" test.
  if (!std::isfinite(value)) return "the number is out of range";
  const std::string named(shown);
  switch (kind) {
    case AmountKind::kPrice:
      if (value < 0) return "the price cannot be negative, not " + named;
      if (!IsWholeHundredths(value)) {
        return named + " has more than two decimals; the receipt shows whole grosze";
      }
      return "";
    case AmountKind::kQuantity:
      if (!(value > 0)) return "the quantity must be more than 0, not " + named;
      return "";
    case AmountKind::kPayIn:
    case AmountKind::kPayOut:
      if (!IsWholeHundredths(value)) {
        return named + " has more than two decimals; cash is counted in whole grosze";
      }
      // A pay-in of -20 passes and a pay-out of -20 does not; 0 is refused for both.
      if (kind == AmountKind::kPayIn ? value == 0 : !(value > 0)) {
        return "the amount must be more than 0";
      }
      return "";
  }
  return "";
}

std::string QuantityRefusal(long double quantity, int width) {
  // A whole number of at most 5 digits is shown as it is at every width.
  if (quantity == std::truncl(quantity) && quantity <= 99999) return "";
  const int digits = width == 40 ? 5 : 6;
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.*Lg", digits, quantity);
  // At width 40, 1.23456 prints as 1.2346, reads back different and is refused; at other widths
  // six digits bring it back exactly.
  if (std::strtold(shown, nullptr) == quantity) return "";
  std::string refusal = "the receipt would show it as ";
  refusal.append(shown).append("; give at most ").append(std::to_string(digits));
  return refusal.append(" significant digits");
}

std::string CashMoveRefusal(long double cash, long double change) {
  // Comparing whole grosze keeps rounding noise in the cash from blocking a withdrawal of the full
  // drawer.
  if (change < 0 && std::roundl(-change * 100) > std::roundl(cash * 100)) {
    return Money(-change) + " is more than the " + Money(cash) + " in the drawer";
  }
  // The resulting cash is tested, not the change: paying 0.01 into 9999999999.99 is refused.
  if (!CashStoredExactly(cash + change)) {
    std::string refusal = "the cash in the drawer (";
    refusal.append(Money(cash)).append(") would go beyond ").append(Money(kLargestExactCash));
    return refusal.append(", the most the settings file stores to the grosz");
  }
  return "";
}

}  // namespace vexla::reg
