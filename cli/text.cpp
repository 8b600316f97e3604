/*
 * Both conversions run on iconv descriptors kept per thread and differ in what they do where iconv
 * stops. Towards CP1250 the count of consumed bytes locates the offending character, which the
 * UTF-8 helpers then describe for the Refusal. Towards UTF-8 the bad byte is replaced and
 * conversion resumes after it. The same helpers let a text be tested for UTF-8 without iconv.
 */
#include "text.h"

#include "register/amounts.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "errors.h"

namespace vexla::cli {
namespace {

class Converter {
 public:
  // iconv_open reports failure as -1 cast to the handle type, not as null. Throwing here means the
  // destructor never runs on that value.
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as possible; returns the number of input bytes consumed, stopping at
  // the first byte that cannot be converted.
  size_t Convert(std::string_view in, std::string& out) {
    // The descriptor is reused across calls, so it is put back in its initial state in case the
    // last conversion stopped midway.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buffer[256];
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof buffer;
      size_t result = iconv(handle_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      // E2BIG only means the 256-byte buffer filled up, so the loop goes on with the rest. Any
      // other error leaves left counting from the offending byte, also for a sequence cut off at
      // the end of the input.
      if (result == static_cast<size_t>(-1) && errno != E2BIG) break;
    }
    return in.size() - left;
  }

 private:
  iconv_t handle_;
};

// Length of the UTF-8 sequence starting with lead byte b, 0 when b cannot start one.
size_t SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

bool IsValidSequence(std::string_view s, size_t at, size_t length) {
  if (length == 0 || at + length > s.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

// Needs a sequence IsValidSequence accepted. For C5 82 the lead gives 5, and 5 * 64 + 2 is 322,
// U+0142.
unsigned long CodePoint(std::string_view s, size_t at, size_t length) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  unsigned long cp = static_cast<unsigned char>(s[at]) & kLeadMask[length];
  for (size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return cp;
}

std::string DescribeCharacterAt(std::string_view s, size_t at) {
  size_t length = SequenceLength(static_cast<unsigned char>(s[at]));
  char text[64];
  if (!IsValidSequence(s, at, length)) {
    std::snprintf(text, sizeof text, "byte 0x%02X is not UTF-8", static_cast<unsigned char>(s[at]));
    return text;
  }
  std::snprintf(text, sizeof text, " (U+%04lX) cannot be written in code page 1250",
                CodePoint(s, at, length));
  std::string described = "\"";
  described.append(s.substr(at, length)).append("\"").append(text);
  return described;
}

}  // namespace

std::string ToCp1250(std::string_view utf8, std::string_view what) {
  // The library takes terminated strings, so a NUL inside would silently cut the text short.
  if (utf8.find('\0') != std::string_view::npos) {
    throw Refusal(std::string(what) + ": a NUL character cannot be passed on");
  }
  // One converter a thread: receipts are read on more than one.
  thread_local Converter converter("CP1250", "UTF-8");
  std::string out;
  size_t consumed = converter.Convert(utf8, out);
  if (consumed < utf8.size()) {
    std::string reason(what);
    reason.append(": ").append(DescribeCharacterAt(utf8, consumed));
    throw Refusal(reason);
  }
  return out;
}

std::string FromCp1250(std::string_view cp1250) {
  thread_local Converter converter("UTF-8", "CP1250");
  std::string out;
  while (!cp1250.empty()) {
    size_t consumed = converter.Convert(cp1250, out);
    if (consumed == cp1250.size()) break;
    out += "\xEF\xBF\xBD";  // one of the undefined bytes
    // For "a", 0x81, "b" the first pass consumes 1 byte; dropping 2 skips the undefined byte and
    // leaves "b" for the next pass.
    cp1250.remove_prefix(consumed + 1);
  }
  return out;
}

bool LooksLikeUtf8(std::string_view text) {
  bool wide = false;
  for (size_t at = 0; at < text.size();) {
    size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
    if (!IsValidSequence(text, at, length)) return false;
    wide = wide || length > 1;
    at += length;
  }
  // Plain ASCII and empty text end here with false, since they read the same in both encodings.
  return wide;
}

bool ParseDecimal(std::string_view text, long double& value) {
  return reg::ParseDecimal(text, value);
}

}  // namespace vexla::cli
