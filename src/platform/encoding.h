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

// What a file that should hold code page 1250 text holds.
enum class TextEncoding {
  kCp1250,   // text in code page 1250 (or plain ASCII)
  kUtf8,     // UTF-8, with or without a byte-order mark
  kUtf16Le,  // UTF-16 marked FF FE
  kUtf16Be,  // UTF-16 marked FE FF
  kUnknown,  // bytes that are neither, such as a NUL
};

struct TextCheck {
  TextEncoding encoding = TextEncoding::kCp1250;
  bool byte_order_mark = false;
  // What was found, "" for CP1250 text: "begins with a UTF-8 byte-order mark (EF BB BF)",
  // "holds the byte 0x81 on line 3, which code page 1250 does not define (UTF-8 text)".
  std::string found;
};

// Tells whether content is CP1250 text, and if not what it is. A byte-order mark decides;
// without one, text holding a NUL is not CP1250 text (kUnknown), nor is text that is UTF-8 as a
// whole and holds a byte CP1250 leaves undefined (kUtf8).
TextCheck CheckCp1250Text(std::string_view content);

// The text of content, of the encoding check found, in UTF-8 with its byte-order mark dropped;
// false when it is not of that encoding (a lone surrogate, bytes that are not UTF-8, an odd
// length of UTF-16) or of none known.
bool DecodeToUtf8(std::string_view content, const TextCheck& check, std::string& utf8);

}  // namespace vexla::platform
