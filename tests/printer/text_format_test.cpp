// FormatText must give what the C library's snprintf gives, byte for byte: every number
// conversion the printouts use over a large random table, and whole formats.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "printer/text_format.h"

namespace vexla::printer {
namespace {

[[gnu::format(printf, 1, 2)]] std::string Library(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// One conversion formatted both ways; double conversions get the value as a double.
struct Conversion {
  const char* format;
  std::string (*ours)(long double);
  std::string (*library)(long double);
};

#define EXTENDED(format) \
  {format, [](long double v) { return FormatText(format, v); }, [](long double v) { return Library(format, v); }}
#define DOUBLE(format)                                                         \
  {format, [](long double v) { return FormatText(format, static_cast<double>(v)); }, \
   [](long double v) { return Library(format, static_cast<double>(v)); }}
// The same conversion with its format compiled.
#define COMPILED_EXTENDED(format) \
  {"compiled " format, [](long double v) { return FormatText<format>(v); }, [](long double v) { return Library(format, v); }}
#define COMPILED_DOUBLE(format)                                                  \
  {"compiled " format, [](long double v) { return FormatText<format>(static_cast<double>(v)); }, \
   [](long double v) { return Library(format, static_cast<double>(v)); }}

// Those of the item lines, the closing block, the cash reports and the VAT labels.
const Conversion kLayoutConversions[] = {
    EXTENDED("%5.5Lg"),  EXTENDED("%5Lg"),     EXTENDED("%9.2Lf"),   EXTENDED("%11.2Lf"),
    EXTENDED("%13.2Lf"), EXTENDED("%.2Lf"),    EXTENDED("%16.2Lf"),  DOUBLE("%2.0f"),
    DOUBLE("%5.0f"),     DOUBLE("%13.2lf"),    DOUBLE("%12.2lf"),    DOUBLE("%.2lf"),
    EXTENDED("%Lg"),     EXTENDED("%-9.2Lf"),  EXTENDED("%.0Lf"),    EXTENDED("%.18Lf"),
    EXTENDED("%.19Lf"),  EXTENDED("%.17Lg"),   EXTENDED("%.18Lg"),   EXTENDED("%.0Lg"),
    COMPILED_EXTENDED("%5.5Lg"),  COMPILED_EXTENDED("%5Lg"),    COMPILED_EXTENDED("%9.2Lf"),
    COMPILED_EXTENDED("%11.2Lf"), COMPILED_EXTENDED("%13.2Lf"), COMPILED_EXTENDED("%.2Lf"),
    COMPILED_EXTENDED("%.19Lf"),  COMPILED_EXTENDED("%.18Lg"),  COMPILED_DOUBLE("%2.0f"),
    COMPILED_DOUBLE("%5.0f"),     COMPILED_DOUBLE("%13.2lf"),   COMPILED_DOUBLE("%12.2lf"),
    COMPILED_DOUBLE("%.2lf"),
};

// Values a register meets and values at every edge of the conversions: ties of every kind,
// the ends of the 64-bit range done without the library, huge and tiny ones, signed zeros.
std::vector<long double> EdgeValues() {
  std::vector<long double> values = {
      0.0L, -0.0L, 0.5L, 1.5L, 2.5L, -2.5L, 0.125L, 0.375L, -0.625L, 0.005L, 0.015L, 2.345L,
      9.995L, 99999.5L, 99999.4999L, 999995.0L, 12345.5L, 12344.5L, 123456.0L, 0.0001L,
      0.00009999995L, 0.000099999L, 1e-5L, 1e-4L, 1e15L, 1e18L, 1e19L, 1e20L,
      18446744073709551615.0L, 18446744073709551616.0L, 9223372036854775808.0L,
      std::ldexp(1.0L, -64), std::ldexp(1.0L, -65), std::ldexp(0.75L, -64), LDBL_MAX,
      -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 42949672.95L,
      -42949672.96L, HUGE_VALL, -HUGE_VALL, NAN, -NAN};
  for (long double v : std::vector<long double>(values)) {
    values.push_back(std::nextafter(v, HUGE_VALL));
    values.push_back(std::nextafter(v, -HUGE_VALL));
  }
  return values;
}

std::vector<long double> RandomValues(std::mt19937_64& random, int count) {
  std::vector<long double> values;
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> exponent(-80, 80);
  // Beyond the double range; the edge values hold the extended range's ends, whose hundreds
  // of digits cost the library too long for a table.
  std::uniform_int_distribution<int> any_exponent(-1200, 1200);
  std::uniform_int_distribution<long long> cents(-1000000000LL, 1000000000LL);
  std::uniform_int_distribution<int> fraction_bits(1, 10);
  for (int i = 0; i < count; ++i) {
    const long double sign = (random() & 1) != 0 ? -1.0L : 1.0L;
    const auto mantissa = static_cast<long double>(random() | (1ULL << 63));
    long double v = 0;
    switch (kind(random)) {
      case 0:  // any 64-bit mantissa near the register's magnitudes
        v = std::ldexp(mantissa, exponent(random) - 64);
        break;
      case 1:  // far outside the range done without the library
        v = std::ldexp(mantissa, any_exponent(random) - 64);
        break;
      case 2:  // amounts as hundredths or thousandths, as prices and quantities come
        v = static_cast<long double>(cents(random)) / ((random() & 1) != 0 ? 100 : 1000);
        break;
      default:  // a few binary fraction digits: exact ties at many precisions
        v = static_cast<long double>(cents(random) / 1000) +
            std::ldexp(static_cast<long double>(random() % 1024), -fraction_bits(random));
        break;
    }
    values.push_back(sign * v);
  }
  return values;
}

void ExpectAllAsLibrary(const std::vector<long double>& values) {
  for (const Conversion& c : kLayoutConversions) {
    int mismatches = 0;
    for (long double v : values) {
      const std::string expected = c.library(v);
      const std::string got = c.ours(v);
      if (got != expected && ++mismatches <= 5) {
        ADD_FAILURE() << c.format << " of " << Library("%.25Lg", v) << ": got \"" << got
                      << "\", the library gives \"" << expected << "\"";
      }
    }
    EXPECT_EQ(mismatches, 0) << c.format;
  }
}

TEST(FormatText, NumbersAsTheLibraryAtTheEdges) { ExpectAllAsLibrary(EdgeValues()); }

TEST(FormatText, NumbersAsTheLibraryOnARandomTable) {
  std::mt19937_64 random(20261223);
  ExpectAllAsLibrary(RandomValues(random, 40000));
}

TEST(FormatText, EveryWidthAndPrecisionAsTheLibrary) {
  std::mt19937_64 random(7);
  std::vector<long double> values;
  // The giants' thousands of digits are checked above, once per conversion.
  for (long double v : EdgeValues()) {
    if (!(std::fabs(v) > 1e30L)) values.push_back(v);
  }
  const std::vector<long double> more = RandomValues(random, 100);
  values.insert(values.end(), more.begin(), more.end());
  for (int precision = -1; precision <= 20; ++precision) {
    for (int width : {-21, -1, 0, 1, 5, 13, 40}) {
      for (long double v : values) {
        ASSERT_EQ(FormatText("%*.*Lf", width, precision, v), Library("%*.*Lf", width, precision, v))
            << width << " " << precision << " " << Library("%.25Lg", v);
        ASSERT_EQ(FormatText("%*.*Lg", width, precision, v), Library("%*.*Lg", width, precision, v))
            << width << " " << precision << " " << Library("%.25Lg", v);
      }
    }
  }
}

// Whole formats, and those done here compiled too: literal text, '*' widths and precisions
// (negative ones too), every integer length, null texts.
TEST(FormatText, WholeFormatsAsTheLibrary) {
  const char* const volatile no_text = nullptr;
  const char kName[] = "Chleb \xBFytni z ziarnem";
  const std::string kLong(1000, 'x');
  const std::string kHuge(150000, 'y');
  struct Case {
    std::string got, expected;
    std::optional<std::string> compiled;
  };
#define BOTH(...) Case{FormatText(__VA_ARGS__), Library(__VA_ARGS__), std::nullopt}
#define ALL(format, ...) \
  Case{FormatText(format, __VA_ARGS__), Library(format, __VA_ARGS__), FormatText<format>(__VA_ARGS__)}
  const Case cases[] = {
      ALL("%-*.*s|%5.5Lg|%9.2Lf|%9.2Lf|%2s", 10, 10, kName, 2.0L, 2.345L, 4.69L, "23"),
      ALL("%-*.*s|%5Lg|%11.2Lf|%13.2Lf|%3s", 23, 23, kName, 123456.0L, -2.0L, -2.0L, "zw"),
      ALL("%-*.*s|%5Lg|%11.2Lf|%13.2Lf|%3s", 0, 0, kName, 0.5L, 1e12L, 1e20L, " 7"),
      ALL("%-*.*s|%5Lg", -5, -3, kName, 1e-5L),
      ALL("%*s|%-*s|%.*s", 12, "ab", -12, "cd", 3, "efgh"),
      ALL("%-*.*s %8s %8s", 18, 18, "Kasjer Jan Kowalski", "2026-12-23", "17:30:00"),
      ALL("%10s |%13.2lf|%12.2lf|", "ZWOLNIONE", 42949672.95, 9.99),
      ALL("VAT %5.0f%% and %2.0f", 22.5, 7.5),
      ALL("PARAGON NR. %s/%lu", "K1", ULONG_MAX),
      ALL("%d %i %ld %lld %u %lu %llu", INT_MIN, -1, LONG_MIN, LLONG_MIN, UINT_MAX, 0UL, ULLONG_MAX),
      ALL("%5d|%-5d|%*d|%u", 42, -42, -7, 3, 0U),
      ALL("Udzielony rabat: %d%%", -128),
      ALL("%s|%10s|%.3s|%.8s", no_text, no_text, no_text, no_text),
      ALL("%.2Lf|%.2lf|%9.2Lf", HUGE_VALL, -static_cast<double>(NAN), 1e30L),
      ALL("%s", ""),
      // Past the room a short text is formatted in, more than once.
      ALL("%s|%600s|%-*.2Lf|", kLong.c_str(), "ab", 900, 1.5L),
      // Three arguments to each of two directives.
      ALL("%*.*s|%-*.*s|", 6, 2, "abc", -7, 3, "defg"),
      // A precision past the widest field the formatter takes.
      BOTH("%.1000000s|", kHuge.c_str()),
      // Flags, precisions of integers and other conversions go to the library.
      BOTH("%+.2Lf|%08.2Lf|% d|%#5Lg|%.3d|%05d|%x|%c|%e", 2.5L, -3.25L, 4, 1.0L, 7, -3, 255U, 'x', 1.5),
      BOTH("%+*.*Lf|%-+8d", -12, 3, 0.0625L, 12),
      BOTH("%hd|%zu", static_cast<short>(-3), static_cast<std::size_t>(9)),
      BOTH("no conversions, a stray %% only"),
  };
#undef ALL
#undef BOTH
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected);
    if (c.compiled) {
      EXPECT_EQ(*c.compiled, c.expected);
    }
  }
  EXPECT_EQ(FormatText<"no conversions, a %% only">(), "no conversions, a % only");
}

}  // namespace
}  // namespace vexla::printer
