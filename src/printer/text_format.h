// Formatting into a string that holds the whole formatted text, however long it is.
#pragma once

#include <string>

namespace vexla::printer {

// printf-style formatting with no limit on the length of the result: names, shift names,
// cashier texts and amounts of any size are formatted whole and never cut. The result is
// byte for byte what the C library's vsnprintf gives in the C locale, which every exported
// call runs in; the conversions the printouts use (%s, %d, %u, %f and %g with the '-' flag,
// widths and precisions) are done here, because the library's general path costs most of an
// item line.
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);

}  // namespace vexla::printer
