// The program speaks UTF-8; the library speaks code page 1250.
#pragma once

#include <string>
#include <string_view>

namespace vexla::cli {

// Converts a UTF-8 text to CP1250. A character CP1250 cannot hold, bytes that are not UTF-8
// or a NUL character raise a Refusal naming the character and `what` (e.g. "item 2 name").
std::string ToCp1250(std::string_view utf8, std::string_view what);

// Converts a CP1250 text to UTF-8; the five bytes CP1250 leaves undefined become U+FFFD.
std::string FromCp1250(std::string_view cp1250);

// Whether the text holds a byte above 0x7F and is valid UTF-8 as a whole: such a text, found
// where CP1250 is expected, was almost surely saved by a UTF-8 editor (Polish letters in
// CP1250 do not form UTF-8 sequences).
bool LooksLikeUtf8(std::string_view text);

// Parses a whole decimal number ("2.345", "-20", "1e3") to long double without passing
// through double; nullopt-like failure is reported by returning false.
bool ParseDecimal(std::string_view text, long double& value);

}  // namespace vexla::cli
