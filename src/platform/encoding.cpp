#include "platform/encoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace vexla::platform {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The UTF-8 form of one CP1250 byte: every character of the code page lies in the Basic
// Multilingual Plane, so three bytes hold it.
struct Utf8Form {
  unsigned char size = 0;
  std::array<char, 3> bytes{};
};

// The UTF-8 form of each of the 256 CP1250 bytes, taken from iconv once. The bytes iconv
// refuses (those CP1250 leaves undefined) get the replacement character.
struct Cp1250Table {
  std::array<Utf8Form, 256> to_utf8;
  std::array<bool, 256> defined{};
  std::map<std::string, char> from_utf8;

  Cp1250Table() {
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    for (int byte = 0; byte < 256; ++byte) {
      std::string converted = ConvertOne(cd, static_cast<char>(byte));
      defined[byte] = !converted.empty() && converted.size() <= sizeof(Utf8Form::bytes);
      const std::string_view form = defined[byte] ? std::string_view(converted) : kReplacement;
      to_utf8[byte].size = static_cast<unsigned char>(form.size());
      form.copy(to_utf8[byte].bytes.data(), form.size());
      if (defined[byte]) from_utf8.emplace(converted, static_cast<char>(byte));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }

  static std::string ConvertOne(iconv_t cd, char byte) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // Without the converter only ASCII is certain.
      return static_cast<unsigned char>(byte) < 0x80 ? std::string(1, byte) : std::string();
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {byte};
    char out[8];
    char* in_ptr = in;
    std::size_t in_left = 1;
    char* out_ptr = out;
    std::size_t out_left = sizeof out;
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return std::string();
    }
    return std::string(out, static_cast<std::size_t>(out_ptr - out));
  }
};

const Cp1250Table& Table() {
  static const Cp1250Table table;
  return table;
}

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(pos);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  if (at(pos + 1) < low || at(pos + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(pos + i) < 0x80 || at(pos + i) > 0xBF) return 0;
  }
  return length;
}

// The bytes of an ill-formed sequence at text[pos]: its lead and the continuation bytes
// that follow it.
std::string IllFormedAt(std::string_view text, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < text.size() && end - pos < 4 &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    ++end;
  }
  return std::string(text.substr(pos, end - pos));
}

// How many bytes at the start of text are ASCII, looked at eight at a time.
std::size_t AsciiPrefix(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t length = 0;
  for (std::uint64_t word; length + sizeof word <= text.size(); length += sizeof word) {
    std::memcpy(&word, text.data() + length, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (length < text.size() && static_cast<unsigned char>(text[length]) < 0x80) ++length;
  return length;
}

}  // namespace

void AppendCp1250AsUtf8(std::string_view text, std::string& out) {
  const std::array<Utf8Form, 256>& to_utf8 = Table().to_utf8;
  // ASCII is its own UTF-8: runs of it are copied whole, the rest byte by byte.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = pos + AsciiPrefix(text.substr(pos));
    out.append(text.data() + pos, run - pos);
    for (pos = run; pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80; ++pos) {
      const Utf8Form& form = to_utf8[static_cast<unsigned char>(text[pos])];
      out.append(form.bytes.data(), form.size);
    }
  }
}

std::string Cp1250ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  AppendCp1250AsUtf8(text, out);
  return out;
}

bool Utf8ToCp1250(std::string_view text, std::string& out, std::string* offending) {
  const Cp1250Table& table = Table();
  out.clear();
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) {
      if (offending != nullptr) *offending = IllFormedAt(text, pos);
      return false;
    }
    std::string sequence(text.substr(pos, length));
    auto found = table.from_utf8.find(sequence);
    if (found == table.from_utf8.end()) {
      if (offending != nullptr) *offending = sequence;
      return false;
    }
    out += found->second;
    pos += length;
  }
  return true;
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool IsUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::size_t LineAt(std::string_view text, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool Utf16ToUtf8(std::string_view bytes, bool little_endian, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  const auto unit = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char32_t>(little_endian ? first | (second << 8) : (first << 8) | second);
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t code = unit(i);
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 == units) return false;
      const char32_t low = unit(++i);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(code, out);
  }
  return true;
}

}  // namespace

TextCheck CheckCp1250Text(std::string_view content) {
  if (content.starts_with(kUtf8Mark)) {
    return {TextEncoding::kUtf8, true, "begins with a UTF-8 byte-order mark (EF BB BF)"};
  }
  if (content.starts_with(kUtf16LeMark)) {
    return {TextEncoding::kUtf16Le, true,
            "begins with a UTF-16 little-endian byte-order mark (FF FE)"};
  }
  if (content.starts_with(kUtf16BeMark)) {
    return {TextEncoding::kUtf16Be, true, "begins with a UTF-16 big-endian byte-order mark (FE FF)"};
  }
  if (const std::size_t nul = content.find('\0'); nul != std::string_view::npos) {
    return {TextEncoding::kUnknown, false,
            "holds a NUL byte on line " + std::to_string(LineAt(content, nul)) +
                ", which no text in code page 1250 holds"};
  }
  // A byte CP1250 leaves undefined in a file that is UTF-8 as a whole tells a UTF-8 editor
  // ("Ł" is C5 81). Elsewhere it is a byte of a CP1250 text that no character stands for, as
  // a header line stored with it leaves it: the file is still that text.
  const Cp1250Table& table = Table();
  for (std::size_t pos = 0; pos < content.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(content[pos]);
    if (table.defined[byte]) continue;
    if (!IsUtf8(content)) return {};
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return {TextEncoding::kUtf8, false,
            std::string("holds the byte ") + hex + " on line " +
                std::to_string(LineAt(content, pos)) +
                ", which code page 1250 does not define (UTF-8 text)"};
  }
  return {};
}

bool DecodeToUtf8(std::string_view content, const TextCheck& check, std::string& utf8) {
  utf8.clear();
  switch (check.encoding) {
    case TextEncoding::kCp1250:
      utf8 = Cp1250ToUtf8(content);
      return true;
    case TextEncoding::kUtf8:
      if (check.byte_order_mark) content.remove_prefix(kUtf8Mark.size());
      if (!IsUtf8(content)) return false;
      utf8 = content;
      return true;
    case TextEncoding::kUtf16Le:
    case TextEncoding::kUtf16Be:
      if (check.byte_order_mark) content.remove_prefix(kUtf16LeMark.size());
      return Utf16ToUtf8(content, check.encoding == TextEncoding::kUtf16Le, utf8);
    case TextEncoding::kUnknown:
      break;
  }
  return false;
}

}  // namespace vexla::platform
