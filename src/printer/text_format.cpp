#include "printer/text_format.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vexla::printer {
namespace {

// Room for a 64-bit mantissa times a power of ten.
__extension__ typedef unsigned __int128 Wide;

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

// |value| x 10^digits rounded to a whole number exactly as the C library rounds: to nearest,
// a tie to even. Nothing when the value is out of the range done here or the rounding mode
// is not the default one.
std::optional<Wide> ScaledMagnitude(long double value, int digits) {
  if (digits < 0 || digits > kMostDigits || !std::isfinite(value)) return std::nullopt;
  if (std::fegetround() != FE_TONEAREST) return std::nullopt;
  int exponent = 0;
  const long double fraction = std::frexp(std::fabs(value), &exponent);
  if (exponent > 64) return std::nullopt;
  // |value| = mantissa x 2^-shift, the mantissa holding all 64 bits of the extended real.
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const int shift = 64 - exponent;
  const Wide scaled = static_cast<Wide>(mantissa) * kPowersOfTen[digits];
  if (shift <= 0) return scaled;  // a whole number below 2^64
  if (shift >= 128) return Wide{0};
  Wide whole = scaled >> shift;
  const Wide rest = scaled & ((Wide{1} << shift) - 1);
  const Wide half = Wide{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  return whole;
}

// Decimal digits of a whole number, at least `least` of them (zeros in front).
void AppendDigits(std::string& out, Wide number, int least) {
  char digits[48];
  int at = sizeof digits;
  while (number > UINT64_MAX) {
    digits[--at] = static_cast<char>('0' + static_cast<int>(number % 10));
    number /= 10;
  }
  auto low = static_cast<uint64_t>(number);
  do {
    digits[--at] = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  while (static_cast<int>(sizeof digits) - at < least) digits[--at] = '0';
  out.append(digits + at, sizeof digits - at);
}

// A whole number of 10^-digits units as "integer part.digits".
void AppendFixed(std::string& out, Wide units, int digits) {
  AppendDigits(out, units / kPowersOfTen[digits], 1);
  if (digits == 0) return;
  out += '.';
  AppendDigits(out, units % kPowersOfTen[digits], digits);
}

// Pads a converted field to width: spaces in front, or behind when left-justified.
void AppendField(std::string& out, const char* text, std::size_t length, int width,
                 bool left) {
  const auto field = static_cast<std::size_t>(width);
  const std::size_t padding = field > length ? field - length : 0;
  if (!left) out.append(padding, ' ');
  out.append(text, length);
  if (left) out.append(padding, ' ');
}

// The C library's own conversion of one value, for what is not done here.
template <typename... Args>
std::string LibraryConversion(const char* spec, Args... args) {
  const int length = std::snprintf(nullptr, 0, spec, args...);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::snprintf(text.data(), text.size() + 1, spec, args...);
  }
  return text;
}

std::optional<std::string> FixedBody(long double value, int precision) {
  if (precision < 0) precision = 6;
  const std::optional<Wide> units = ScaledMagnitude(value, precision);
  if (!units) return std::nullopt;
  std::string body;
  if (std::signbit(value)) body += '-';
  AppendFixed(body, *units, precision);
  return body;
}

// The fixed form of %g: the exponent X that the e form would show after rounding to P
// significant digits decides, and -4 <= X < P is written with P - 1 - X decimals.
std::optional<std::string> GeneralBody(long double value, int precision) {
  const int significant = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  if (significant > kMostDigits) return std::nullopt;
  std::string body;
  if (std::signbit(value)) body += '-';
  if (value == 0) {
    body += '0';
    return body;
  }
  if (!std::isfinite(value)) return std::nullopt;
  int binary_exponent = 0;
  std::frexp(value, &binary_exponent);
  // floor(log10 |value|) is this estimate or one more; the rounding may carry one more again.
  int exponent = static_cast<int>(std::floor((binary_exponent - 1) * 0.30102999566398119521));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (exponent < -4 || exponent >= significant) return std::nullopt;
    const int decimals = significant - 1 - exponent;
    const std::optional<Wide> units = ScaledMagnitude(value, decimals);
    if (!units) return std::nullopt;
    if (*units >= kPowersOfTen[significant]) {
      ++exponent;
      continue;
    }
    if (*units < kPowersOfTen[significant - 1]) {
      --exponent;
      continue;
    }
    AppendFixed(body, *units, decimals);
    if (decimals > 0) {
      while (body.back() == '0') body.pop_back();
      if (body.back() == '.') body.pop_back();
    }
    return body;
  }
  return std::nullopt;
}

// Fields wider than this are left to the C library, which also knows when a result would
// pass the largest length it can report.
constexpr int kWidestField = 65536;

// One conversion specification of a format: %[flags][width][.precision][length]conversion.
struct Spec {
  std::string_view flags;
  bool left = false;
  bool other_flags = false;  // '+', ' ', '#' or '0': left to the C library
  bool star_width = false;
  bool star_precision = false;
  int width = 0;
  int precision = -1;
  char length = 0;  // 0, 'h', 'l', 'q' (ll), 'L', 'z'
  char conversion = 0;
  const char* end = nullptr;  // just after the conversion character
};

int ReadNumber(const char*& p) {
  int number = 0;
  while (*p >= '0' && *p <= '9') {
    if (number <= kWidestField) number = number * 10 + (*p - '0');
    ++p;
  }
  return number;
}

Spec ReadSpec(const char* p) {
  Spec spec;
  const char* flags = p;
  for (;; ++p) {
    if (*p == '-') {
      spec.left = true;
    } else if (*p == '+' || *p == ' ' || *p == '#' || *p == '0') {
      spec.other_flags = true;
    } else {
      break;
    }
  }
  spec.flags = std::string_view(flags, static_cast<std::size_t>(p - flags));
  if (*p == '*') {
    spec.star_width = true;
    ++p;
  } else {
    spec.width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      spec.star_precision = true;
      ++p;
    } else {
      spec.precision = ReadNumber(p);
    }
  }
  if (*p == 'l' && p[1] == 'l') {
    spec.length = 'q';
    p += 2;
  } else if (*p == 'l' || *p == 'L' || *p == 'h' || *p == 'z') {
    spec.length = *p++;
  }
  spec.conversion = *p;
  spec.end = *p != '\0' ? p + 1 : p;
  return spec;
}

// The conversions done here; any other one (or a '$' argument number) sends the whole
// format to the C library.
bool Supported(const Spec& spec) {
  if (spec.width > kWidestField) return false;
  switch (spec.conversion) {
    case '%':
      return spec.length == 0 && !spec.star_width && !spec.star_precision;
    case 's':
      return spec.length == 0;
    case 'd':
    case 'i':
    case 'u':
      return spec.length == 0 || spec.length == 'l' || spec.length == 'q';
    case 'f':
    case 'g':
      return spec.length == 0 || spec.length == 'l' || spec.length == 'L';
    default:
      return false;
  }
}

bool AllSupported(const char* format) {
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    const Spec spec = ReadSpec(p + 1);
    if (!Supported(spec)) return false;
    p = spec.end;
  }
  return true;
}

// The specification with its '*' replaced by the numbers taken, for the C library.
std::string LibrarySpec(const Spec& spec) {
  std::string text = "%";
  text += spec.flags;
  if (spec.left) text += '-';
  if (spec.width != 0) text += std::to_string(spec.width);
  if (spec.precision >= 0) text += '.' + std::to_string(spec.precision);
  return text;
}

// Conversions that the C library makes: flags other than '-', and very wide fields.
bool ForLibrary(const Spec& spec) { return spec.other_flags || spec.width > kWidestField; }

void AppendString(std::string& out, const Spec& spec, const char* text) {
  if (text == nullptr || ForLibrary(spec)) {
    // The C library's own words for a null text.
    out += LibraryConversion((LibrarySpec(spec) + 's').c_str(), text);
    return;
  }
  const std::size_t length =
      spec.precision >= 0 ? strnlen(text, static_cast<std::size_t>(spec.precision))
                          : std::strlen(text);
  AppendField(out, text, length, spec.width, spec.left);
}

template <typename Integer>
void AppendInteger(std::string& out, const Spec& spec, Integer value, const char* length) {
  if (ForLibrary(spec) || spec.precision >= 0) {
    out += LibraryConversion((LibrarySpec(spec) + length + spec.conversion).c_str(), value);
    return;
  }
  std::string body;
  Wide magnitude = 0;
  if constexpr (std::is_signed_v<Integer>) {
    if (value < 0) body += '-';
    magnitude = value < 0 ? Wide{0} - static_cast<Wide>(value) : static_cast<Wide>(value);
  } else {
    magnitude = value;
  }
  AppendDigits(body, magnitude, 1);
  AppendField(out, body.data(), body.size(), spec.width, spec.left);
}

void AppendReal(std::string& out, const Spec& spec, long double value, bool extended) {
  std::optional<std::string> body;
  if (!ForLibrary(spec)) {
    body = spec.conversion == 'f' ? FixedBody(value, spec.precision)
                                  : GeneralBody(value, spec.precision);
  }
  if (body) {
    AppendField(out, body->data(), body->size(), spec.width, spec.left);
  } else if (extended) {
    out += LibraryConversion((LibrarySpec(spec) + 'L' + spec.conversion).c_str(), value);
  } else {
    out += LibraryConversion((LibrarySpec(spec) + spec.conversion).c_str(),
                             static_cast<double>(value));
  }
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

std::string FormatHere(const char* format, va_list args) {
  std::string out;
  out.reserve(64);
  const char* p = format;
  while (const char* percent = std::strchr(p, '%')) {
    out.append(p, percent);
    Spec spec = ReadSpec(percent + 1);
    p = spec.end;
    if (spec.conversion == '%') {
      out += '%';
      continue;
    }
    if (spec.star_width) {
      spec.width = va_arg(args, int);
      // A negative width taken from the arguments is the '-' flag and its size.
      if (spec.width < 0) {
        spec.left = true;
        spec.width = spec.width == INT_MIN ? INT_MAX : -spec.width;
      }
    }
    if (spec.star_precision) {
      spec.precision = va_arg(args, int);
      if (spec.precision < 0) spec.precision = -1;
    }
    switch (spec.conversion) {
      case 's':
        AppendString(out, spec, va_arg(args, const char*));
        break;
      case 'd':
      case 'i':
        if (spec.length == 'q') {
          AppendInteger(out, spec, va_arg(args, long long), "ll");
        } else if (spec.length == 'l') {
          AppendInteger(out, spec, va_arg(args, long), "l");
        } else {
          AppendInteger(out, spec, va_arg(args, int), "");
        }
        break;
      case 'u':
        if (spec.length == 'q') {
          AppendInteger(out, spec, va_arg(args, unsigned long long), "ll");
        } else if (spec.length == 'l') {
          AppendInteger(out, spec, va_arg(args, unsigned long), "l");
        } else {
          AppendInteger(out, spec, va_arg(args, unsigned), "");
        }
        break;
      default:  // 'f' and 'g'
        if (spec.length == 'L') {
          AppendReal(out, spec, va_arg(args, long double), true);
        } else {
          AppendReal(out, spec, va_arg(args, double), false);
        }
        break;
    }
  }
  out.append(p);
  return out;
}

}  // namespace

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = AllSupported(format) ? FormatHere(format, args) : FormatWithLibrary(format, args);
  va_end(args);
  return text;
}

}  // namespace vexla::printer
