// Formatting into a string that holds the whole formatted text, however long it is.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vexla::printer {

// printf-style formatting with no limit on the length of the result: names, shift names,
// cashier texts and amounts of any size are formatted whole and never cut.
[[gnu::format(printf, 1, 2)]] inline std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace vexla::printer
