#include "printer/text_format.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vexla::printer {
namespace format_internal {
namespace {

// Room for a 64-bit mantissa times a power of ten.
__extension__ typedef unsigned __int128 Wide;

static_assert(std::numeric_limits<long double>::digits == 64,
              "the extended real is the 80-bit format: 64-bit mantissa, 15-bit exponent");

// The largest precision done here: 10^18 times the largest 64-bit mantissa still fits 128
// bits, and a value below 2^-64 then rounds to 0 at every such precision.
constexpr int kMostDigits = 18;

constexpr uint64_t kPowersOfTen[] = {1ULL,
                                     10ULL,
                                     100ULL,
                                     1000ULL,
                                     10000ULL,
                                     100000ULL,
                                     1000000ULL,
                                     10000000ULL,
                                     100000000ULL,
                                     1000000000ULL,
                                     10000000000ULL,
                                     100000000000ULL,
                                     1000000000000ULL,
                                     10000000000000ULL,
                                     100000000000000ULL,
                                     1000000000000000ULL,
                                     10000000000000000ULL,
                                     100000000000000000ULL,
                                     1000000000000000000ULL};

// A finite extended real below 2^64 in magnitude as mantissa x 2^-shift.
struct Binary {
  uint64_t mantissa = 0;
  int shift = 0;
};

std::optional<Binary> Decompose(long double value) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof bytes);
  Binary binary;
  std::memcpy(&binary.mantissa, bytes, sizeof binary.mantissa);
  uint16_t sign_exponent = 0;
  std::memcpy(&sign_exponent, bytes + 8, sizeof sign_exponent);
  const int exponent = sign_exponent & 0x7FFF;
  // Infinities, NaNs and the unnormal encodings that no arithmetic produces.
  if (exponent == 0x7FFF) return std::nullopt;
  if (exponent != 0 && (binary.mantissa >> 63) == 0) return std::nullopt;
  // value = mantissa x 2^(exponent - 16383 - 63); subnormals have the exponent of 1.
  binary.shift = 16383 + 63 - (exponent == 0 ? 1 : exponent);
  if (binary.shift < 0) return std::nullopt;  // 2^64 or more
  return binary;
}

// |value| x 10^digits rounded to a whole number exactly as the C library rounds: to nearest,
// a tie to even. Nothing when the value is out of the range done here or the rounding mode
// is not the default one.
std::optional<Wide> ScaledMagnitude(long double value, int digits) {
  if (digits < 0 || digits > kMostDigits) return std::nullopt;
  if (std::fegetround() != FE_TONEAREST) return std::nullopt;
  const std::optional<Binary> binary = Decompose(value);
  if (!binary) return std::nullopt;
  const Wide scaled = static_cast<Wide>(binary->mantissa) * kPowersOfTen[digits];
  const int shift = binary->shift;
  if (shift == 0) return scaled;
  if (shift >= 128) return Wide{0};
  Wide whole = scaled >> shift;
  const Wide rest = scaled & ((Wide{1} << shift) - 1);
  const Wide half = Wide{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  return whole;
}

// The text of one converted value, before it is padded to its field.
struct Body {
  char text[64];
  int length = 0;

  void Add(char c) { text[length++] = c; }
  std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

// The two digits of every number below 100, one pair after the other.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of a whole number below 10^38, at least `least` of them (zeros in front).
void AddDigits(Body& body, Wide number, int least) {
  char digits[40];
  int at = sizeof digits;
  while (number > UINT64_MAX) {
    digits[--at] = static_cast<char>('0' + static_cast<int>(number % 10));
    number /= 10;
  }
  // Two digits a division where the number fits 64 bits.
  auto low = static_cast<uint64_t>(number);
  while (low >= 100) {
    const auto pair = static_cast<std::size_t>(low % 100) * 2;
    low /= 100;
    digits[--at] = kDigitPairs[pair + 1];
    digits[--at] = kDigitPairs[pair];
  }
  if (low >= 10) {
    digits[--at] = kDigitPairs[low * 2 + 1];
    digits[--at] = kDigitPairs[low * 2];
  } else {
    digits[--at] = static_cast<char>('0' + low);
  }
  while (static_cast<int>(sizeof digits) - at < least) digits[--at] = '0';
  std::memcpy(body.text + body.length, digits + at, sizeof digits - at);
  body.length += static_cast<int>(sizeof digits) - at;
}

// A whole number of 10^-digits units as "integer part.digits": its digits in one pass, at
// least one in front of the point, and the point put in front of the last `digits` of them.
void AddFixed(Body& body, Wide units, int digits) {
  AddDigits(body, units, digits + 1);
  if (digits == 0) return;
  char* point = body.text + body.length - digits;
  for (int i = digits; i > 0; --i) point[i] = point[i - 1];
  *point = '.';
  ++body.length;
}

// False when the value is out of the range done here.
bool FixedBody(long double value, int precision, Body& body) {
  if (precision < 0) precision = 6;
  const std::optional<Wide> units = ScaledMagnitude(value, precision);
  if (!units) return false;
  if (std::signbit(value)) body.Add('-');
  AddFixed(body, *units, precision);
  return true;
}

// The fixed form of %g: the exponent X that the e form would show after rounding to P
// significant digits decides, and -4 <= X < P is written with P - 1 - X decimals, trailing
// zeros dropped. The e form is left to the C library.
bool GeneralBody(long double value, int precision, Body& body) {
  const int significant = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  if (significant > kMostDigits) return false;
  const std::optional<Binary> binary = Decompose(value);
  if (!binary) return false;
  if (std::signbit(value)) body.Add('-');
  if (binary->mantissa == 0) {
    body.Add('0');
    return true;
  }
  // 2^(bits - 1) <= |value| < 2^bits; floor(log10 |value|) is the estimate below or one
  // more, and the rounding may carry one more again.
  const int bits = 64 - std::countl_zero(binary->mantissa) - binary->shift;
  int exponent = static_cast<int>(std::floor((bits - 1) * 0.30102999566398119521));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (exponent < -4 || exponent >= significant) return false;
    const int decimals = significant - 1 - exponent;
    const std::optional<Wide> units = ScaledMagnitude(value, decimals);
    if (!units) return false;
    if (*units >= kPowersOfTen[significant]) {
      ++exponent;
    } else if (*units < kPowersOfTen[significant - 1]) {
      --exponent;
    } else {
      AddFixed(body, *units, decimals);
      if (decimals > 0) {
        while (body.text[body.length - 1] == '0') --body.length;
        if (body.text[body.length - 1] == '.') --body.length;
      }
      return true;
    }
  }
  return false;
}

// The text being formatted: on the stack while it is short, as every printed line is, and
// made a string once, at the end.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for n more characters at the end, for the caller to fill.
  char* Extend(std::size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    char* at = data_ + size_;
    size_ += n;
    return at;
  }
  void Append(const char* text, std::size_t n) {
    if (n != 0) std::memcpy(Extend(n), text, n);
  }
  void Append(char c) { *Extend(1) = c; }
  void DropLast(std::size_t n) { size_ -= n; }
  std::string Take() const { return std::string(data_, size_); }

 private:
  void Grow(std::size_t least) {
    const std::size_t capacity = std::max(least, 2 * capacity_);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    std::memcpy(bigger.get(), data_, size_);
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  char local_[256];
  std::unique_ptr<char[]> heap_;
  char* data_ = local_;
  std::size_t size_ = 0;
  std::size_t capacity_ = sizeof local_;
};

// Conversions that the C library makes: flags other than '-', and very wide fields.
bool ForLibrary(const Directive& directive) {
  return directive.other_flags || directive.width > kWidestField;
}

// The conversion with its '*' replaced by the numbers taken, for the C library.
std::string LibraryFormat(const Directive& directive, const char* length) {
  std::string text = "%";
  text += directive.flags;
  if (directive.left) text += '-';
  if (directive.width != 0) text += std::to_string(directive.width);
  if (directive.precision >= 0) text += '.' + std::to_string(directive.precision);
  text += length;
  text += directive.conversion;
  return text;
}

// The C library's own conversion of one value, for what is not done here.
template <typename Value>
void AppendByLibrary(Output& out, const Directive& directive, const char* length, Value value) {
  const std::string format = LibraryFormat(directive, length);
  const int size = std::snprintf(nullptr, 0, format.c_str(), value);
  if (size <= 0) return;
  // Room for snprintf's terminator too, which is then taken back.
  const auto room = static_cast<std::size_t>(size) + 1;
  std::snprintf(out.Extend(room), room, format.c_str(), value);
  out.DropLast(1);
}

// Pads a converted field to its width: spaces in front, or behind when left-justified.
void AppendField(Output& out, const Directive& directive, std::string_view text) {
  const std::size_t field = std::max(static_cast<std::size_t>(directive.width), text.size());
  char* at = out.Extend(field);
  const std::size_t padding = field - text.size();
  if (!directive.left) {
    std::memset(at, ' ', padding);
    at += padding;
  }
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  if (directive.left) std::memset(at + text.size(), ' ', padding);
}

void AppendString(Output& out, const Directive& directive, const char* text) {
  if (text == nullptr || ForLibrary(directive)) {
    // The C library's own words for a null text.
    AppendByLibrary(out, directive, "", text);
    return;
  }
  const std::size_t length = directive.precision >= 0
                                 ? strnlen(text, static_cast<std::size_t>(directive.precision))
                                 : std::strlen(text);
  AppendField(out, directive, std::string_view(text, length));
}

template <typename Integer>
void AppendInteger(Output& out, const Directive& directive, Integer value,
                   const char* length) {
  if (ForLibrary(directive) || directive.precision >= 0) {
    AppendByLibrary(out, directive, length, value);
    return;
  }
  Body body;
  Wide magnitude = static_cast<Wide>(value);
  if constexpr (std::is_signed_v<Integer>) {
    if (value < 0) {
      body.Add('-');
      magnitude = Wide{0} - magnitude;
    }
  }
  AddDigits(body, magnitude, 1);
  AppendField(out, directive, body.view());
}

template <typename Real>
void AppendReal(Output& out, const Directive& directive, Real value, const char* length) {
  Body body;
  const bool here = !ForLibrary(directive) && (directive.conversion == 'f'
                                                   ? FixedBody(value, directive.precision, body)
                                                   : GeneralBody(value, directive.precision, body));
  if (here) {
    AppendField(out, directive, body.view());
  } else {
    AppendByLibrary(out, directive, length, value);
  }
}

// The argument of a conversion, taken by its type.
void AppendArg(Output& out, const Directive& directive, const Arg& arg) {
  switch (arg.kind) {
    case ArgKind::kText:
      AppendString(out, directive, arg.text);
      break;
    case ArgKind::kInt:
      AppendInteger(out, directive, static_cast<int>(arg.integer), "");
      break;
    case ArgKind::kLong:
      AppendInteger(out, directive, static_cast<long>(arg.integer), "l");
      break;
    case ArgKind::kLongLong:
      AppendInteger(out, directive, arg.integer, "ll");
      break;
    case ArgKind::kUnsigned:
      AppendInteger(out, directive, static_cast<unsigned>(arg.natural), "");
      break;
    case ArgKind::kUnsignedLong:
      AppendInteger(out, directive, static_cast<unsigned long>(arg.natural), "l");
      break;
    case ArgKind::kUnsignedLongLong:
      AppendInteger(out, directive, arg.natural, "ll");
      break;
    case ArgKind::kDouble:
      AppendReal(out, directive, arg.real, "");
      break;
    case ArgKind::kLongDouble:
      AppendReal(out, directive, arg.extended, "L");
      break;
  }
}

// A width taken from the arguments; a negative one is the '-' flag and its size.
void TakeWidth(Directive& directive, int width) {
  directive.width = width;
  if (width < 0) {
    directive.left = true;
    directive.width = width == INT_MIN ? INT_MAX : -width;
  }
}

void TakePrecision(Directive& directive, int precision) {
  directive.precision = precision < 0 ? -1 : precision;
}

std::string FormatWithLibrary(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  return text;
}

// The whole format done here; false, at the first conversion that is not done here, before
// its arguments are taken.
bool FormatHere(const char* format, va_list args, Output& out) {
  // The next argument of the list, of the type the conversion takes.
  const auto NextArg = [&args](const Directive& directive) -> Arg {
    switch (KindTaken(directive)) {
      case ArgKind::kText:
        return va_arg(args, const char*);
      case ArgKind::kInt:
        return va_arg(args, int);
      case ArgKind::kLong:
        return va_arg(args, long);
      case ArgKind::kLongLong:
        return va_arg(args, long long);
      case ArgKind::kUnsigned:
        return va_arg(args, unsigned);
      case ArgKind::kUnsignedLong:
        return va_arg(args, unsigned long);
      case ArgKind::kUnsignedLongLong:
        return va_arg(args, unsigned long long);
      case ArgKind::kDouble:
        return va_arg(args, double);
      case ArgKind::kLongDouble:
        return va_arg(args, long double);
    }
    return 0;
  };
  const char* p = format;
  while (const char* percent = std::strchr(p, '%')) {
    out.Append(p, static_cast<std::size_t>(percent - p));
    Directive directive = ReadDirective(percent + 1);
    if (!Supported(directive)) return false;
    p = directive.end;
    if (directive.conversion == '%') {
      out.Append('%');
      continue;
    }
    if (directive.star_width) TakeWidth(directive, va_arg(args, int));
    if (directive.star_precision) TakePrecision(directive, va_arg(args, int));
    AppendArg(out, directive, NextArg(directive));
  }
  out.Append(p, std::strlen(p));
  return true;
}

}  // namespace

std::string FormatSteps(const char* format, const Step* steps, std::size_t count, int tail,
                        const Arg* args) {
  Output out;
  for (const Step* step = steps; step != steps + count; ++step) {
    out.Append(format + step->literal_begin,
               static_cast<std::size_t>(step->literal_end - step->literal_begin));
    Directive directive = step->directive;
    if (directive.conversion == '%') {
      out.Append('%');
      continue;
    }
    if (directive.star_width) TakeWidth(directive, static_cast<int>((args++)->integer));
    if (directive.star_precision) TakePrecision(directive, static_cast<int>((args++)->integer));
    AppendArg(out, directive, *args++);
  }
  out.Append(format + tail, std::strlen(format + tail));
  return out.Take();
}

}  // namespace format_internal

using format_internal::FormatHere;
using format_internal::FormatWithLibrary;
using format_internal::Output;

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list from_start;
  va_copy(from_start, args);
  std::string text;
  {
    Output out;
    text = FormatHere(format, args, out) ? out.Take() : FormatWithLibrary(format, from_start);
  }
  va_end(from_start);
  va_end(args);
  return text;
}

}  // namespace vexla::printer
