// Code page 1250 to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vexla::platform {

// The five bytes CP1250 leaves undefined (0x81 0x83 0x88 0x90 0x98) become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);
// The same conversion, appended to out: for callers that build their output in one buffer.
void AppendCp1250AsUtf8(std::string_view text, std::string& out);

// Converts UTF-8 to CP1250. On a character CP1250 cannot hold (or bytes that are not UTF-8)
// returns false and sets *offending to that character as UTF-8 (when offending is given).
bool Utf8ToCp1250(std::string_view text, std::string& out, std::string* offending = nullptr);

}  // namespace vexla::platform
