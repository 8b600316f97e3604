// The rules an amount given by a person follows before it reaches the register: how its text
// is read, and what a price, a quantity and a cash move must be. Each check returns "" when it
// accepts, else the refusal in the words a cashier is shown.
#pragma once

#include <string>
#include <string_view>

namespace vexla::reg {

enum class AmountKind {
  kPrice,     // 0 or more, in whole grosze
  kQuantity,  // more than 0
  kPayIn,     // not 0, in whole grosze; a negative pay-in takes cash out
  kPayOut,    // more than 0, in whole grosze
};

// Reads a whole decimal number ("2.345", "-20", "1e3"; no hexadecimal, inf or nan) to the long
// double nearest its value, without passing through double. False when it is none.
bool ParseDecimal(std::string_view text, long double& value);

// An amount read from a decimal text is in whole hundredths.
bool IsWholeHundredths(long double amount);

// The settings file keeps 12 significant digits of the cash: to the grosz up to ten digits
// before the point. Larger amounts lose grosze on every addition, however they are written.
inline constexpr long double kLargestExactCash = 9999999999.99L;
bool CashStoredExactly(long double cash);

// Reads text as an amount of that kind: "" with value set, or the refusal.
std::string ReadAmount(std::string_view text, AmountKind kind, long double& value);
// Checks a value of that kind; `shown` is how its refusal names the value (its text as given).
std::string AmountRefusal(long double value, AmountKind kind, std::string_view shown);
// The quantity column shows 5 significant digits on a receipt 40 characters wide, 6 at other
// widths: a quantity it would show otherwise than it is.
std::string QuantityRefusal(long double quantity, int width);
// Moving change (negative: out) in a drawer that holds cash: not more out than it holds, and
// not beyond what the settings file stores to the grosz.
std::string CashMoveRefusal(long double cash, long double change);

}  // namespace vexla::reg
