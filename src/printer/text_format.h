// Formatting into a string that holds the whole formatted text, however long it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexla::printer {

// printf-style formatting with no limit on the length of the result: names, shift names,
// cashier texts and amounts of any size are formatted whole and never cut. The result is
// byte for byte what the C library's vsnprintf gives in the C locale, which every exported
// call runs in; the conversions the printouts use (%s, %d, %u, %f and %g with the '-' flag,
// widths and precisions) are done here, because the library's general path costs most of an
// item line.
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);

namespace format_internal {

// Fields wider than this are left to the C library, which also knows when a result would
// pass the largest length it can report.
inline constexpr int kWidestField = 65536;

// One conversion of a format: %[flags][width][.precision][length]conversion.
struct Directive {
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

constexpr int ReadNumber(const char*& p) {
  int number = 0;
  while (*p >= '0' && *p <= '9') {
    if (number <= kWidestField) number = number * 10 + (*p - '0');
    ++p;
  }
  return number;
}

// The directive that starts just after a '%'.
constexpr Directive ReadDirective(const char* p) {
  Directive directive;
  const char* flags = p;
  for (;; ++p) {
    if (*p == '-') {
      directive.left = true;
    } else if (*p == '+' || *p == ' ' || *p == '#' || *p == '0') {
      directive.other_flags = true;
    } else {
      break;
    }
  }
  directive.flags = std::string_view(flags, static_cast<std::size_t>(p - flags));
  if (*p == '*') {
    directive.star_width = true;
    ++p;
  } else {
    directive.width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      directive.star_precision = true;
      ++p;
    } else {
      directive.precision = ReadNumber(p);
    }
  }
  if (*p == 'l' && p[1] == 'l') {
    directive.length = 'q';
    p += 2;
  } else if (*p == 'l' || *p == 'L' || *p == 'h' || *p == 'z') {
    directive.length = *p++;
  }
  directive.conversion = *p;
  directive.end = *p != '\0' ? p + 1 : p;
  return directive;
}

// The conversions done here; any other one (or a '$' argument number) sends the whole
// format to the C library.
constexpr bool Supported(const Directive& directive) {
  // A number past kWidestField is read no further, so such a width or precision is the
  // C library's.
  if (directive.width > kWidestField || directive.precision > kWidestField) return false;
  switch (directive.conversion) {
    case '%':
      return directive.flags.empty() && directive.width == 0 && directive.precision < 0 &&
             directive.length == 0 && !directive.star_width && !directive.star_precision;
    case 's':
      return directive.length == 0;
    case 'd':
    case 'i':
    case 'u':
      return directive.length == 0 || directive.length == 'l' || directive.length == 'q';
    case 'f':
    case 'g':
      return directive.length == 0 || directive.length == 'l' || directive.length == 'L';
    default:
      return false;
  }
}

// The type of one argument, as a conversion or a '*' takes it.
enum class ArgKind : unsigned char {
  kInt,
  kLong,
  kLongLong,
  kUnsigned,
  kUnsignedLong,
  kUnsignedLongLong,
  kDouble,
  kLongDouble,
  kText,
};

// The argument a conversion takes.
constexpr ArgKind KindTaken(const Directive& directive) {
  switch (directive.conversion) {
    case 's':
      return ArgKind::kText;
    case 'u':
      return directive.length == 'q'   ? ArgKind::kUnsignedLongLong
             : directive.length == 'l' ? ArgKind::kUnsignedLong
                                       : ArgKind::kUnsigned;
    case 'f':
    case 'g':
      return directive.length == 'L' ? ArgKind::kLongDouble : ArgKind::kDouble;
    default:  // 'd' and 'i'
      return directive.length == 'q'   ? ArgKind::kLongLong
             : directive.length == 'l' ? ArgKind::kLong
                                       : ArgKind::kInt;
  }
}

// One argument with its type.
struct Arg {
  ArgKind kind;
  union {
    long long integer;
    unsigned long long natural;
    double real;
    long double extended;
    const char* text;
  };
  constexpr Arg(int v) : kind(ArgKind::kInt), integer(v) {}
  constexpr Arg(long v) : kind(ArgKind::kLong), integer(v) {}
  constexpr Arg(long long v) : kind(ArgKind::kLongLong), integer(v) {}
  constexpr Arg(unsigned v) : kind(ArgKind::kUnsigned), natural(v) {}
  constexpr Arg(unsigned long v) : kind(ArgKind::kUnsignedLong), natural(v) {}
  constexpr Arg(unsigned long long v) : kind(ArgKind::kUnsignedLongLong), natural(v) {}
  constexpr Arg(double v) : kind(ArgKind::kDouble), real(v) {}
  constexpr Arg(long double v) : kind(ArgKind::kLongDouble), extended(v) {}
  constexpr Arg(const char* v) : kind(ArgKind::kText), text(v) {}
};

template <typename T>
constexpr ArgKind KindOf() {
  return Arg(T{}).kind;
}

// A format given as a template argument: its text lives as long as the program.
template <std::size_t N>
struct FormatLiteral {
  char text[N] = {};
  consteval FormatLiteral(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
};

// A directive and the literal text in front of it, as offsets into the format.
struct Step {
  int literal_begin = 0;
  int literal_end = 0;
  Directive directive;
};

template <std::size_t Steps>
struct Compiled {
  Step steps[Steps == 0 ? 1 : Steps];
  int tail = 0;  // where the text after the last directive begins
  // A directive takes up to three arguments: a '*' width, a '*' precision and its value.
  ArgKind kinds[3 * Steps + 1] = {};
  std::size_t arg_count = 0;
};

// Only what is done here may be compiled, so that a compiled format never needs the whole
// format's trip to the C library.
consteval void RequireDoneHere(const Directive& directive) {
  if (!Supported(directive) || directive.other_flags) {
    throw "a compiled format takes %s, %d, %i, %u, %f, %g and %% with '-', widths and precisions";
  }
}

template <std::size_t N>
consteval std::size_t CountSteps(const FormatLiteral<N>& format) {
  std::size_t count = 0;
  for (const char* p = format.text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    const Directive directive = ReadDirective(p + 1);
    RequireDoneHere(directive);
    ++count;
    p = directive.end - 1;
  }
  return count;
}

template <std::size_t Steps, std::size_t N>
consteval Compiled<Steps> Compile(const FormatLiteral<N>& format) {
  Compiled<Steps> compiled;
  std::size_t step = 0;
  const char* literal = format.text;
  for (const char* p = format.text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    Directive directive = ReadDirective(p + 1);
    Step& s = compiled.steps[step++];
    s.literal_begin = static_cast<int>(literal - format.text);
    s.literal_end = static_cast<int>(p - format.text);
    literal = directive.end;
    p = directive.end - 1;
    if (directive.star_width) compiled.kinds[compiled.arg_count++] = ArgKind::kInt;
    if (directive.star_precision) compiled.kinds[compiled.arg_count++] = ArgKind::kInt;
    if (directive.conversion != '%') compiled.kinds[compiled.arg_count++] = KindTaken(directive);
    // Only the flag '-' is left, and it is kept as `left`: the rest must not point into the
    // text being compiled.
    directive.flags = {};
    directive.end = nullptr;
    s.directive = directive;
  }
  compiled.tail = static_cast<int>(literal - format.text);
  return compiled;
}

template <FormatLiteral F>
inline constexpr auto kCompiled = Compile<CountSteps(F)>(F);

template <FormatLiteral F, typename... Args>
consteval bool ArgumentsMatch() {
  constexpr auto& compiled = kCompiled<F>;
  if (sizeof...(Args) != compiled.arg_count) return false;
  const ArgKind given[] = {KindOf<Args>()..., ArgKind::kInt};
  for (std::size_t i = 0; i < sizeof...(Args); ++i) {
    if (given[i] != compiled.kinds[i]) return false;
  }
  return true;
}

std::string FormatSteps(const char* format, const Step* steps, std::size_t count, int tail,
                        const Arg* args);

}  // namespace format_internal

// FormatText with the format parsed when the program is compiled, for the printouts' own
// layouts: the same bytes without reading the format again for every line. The format may
// hold only the conversions done here (see FormatText), and every argument must have the
// type its conversion takes, exactly: both are checked when the program is compiled.
template <format_internal::FormatLiteral F, typename... Args>
std::string FormatText(Args... args) {
  using namespace format_internal;
  static_assert(ArgumentsMatch<F, Args...>(),
                "the arguments do not have the types the format's conversions take");
  constexpr auto& compiled = kCompiled<F>;
  const Arg given[] = {Arg(args)..., Arg(0)};
  return FormatSteps(F.text, compiled.steps, CountSteps(F), compiled.tail, given);
}

}  // namespace vexla::printer
