#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vexla::platform {
namespace {

TEST(Cp1250, PolishLettersAndSymbolsBecomeUtf8) {
  EXPECT_EQ(Cp1250ToUtf8("Za\xBF\xF3\xB3\xE6 g\xEA\x9C"
                         "l\xB9 ja\x9F\xF1"),
            "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84");
  EXPECT_EQ(Cp1250ToUtf8("\xA5\xCA\xA3\xD1\xD3\x8C\x8F\xAF\xC6"),
            "\xC4\x84\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xB9\xC5\xBB\xC4\x86");
  EXPECT_EQ(Cp1250ToUtf8("\x80\xFE"), "\xE2\x82\xAC\xC5\xA3");  // euro sign, t with cedilla
  // The explicit length keeps the zero byte and the "b" in the string; built from the bare literal
  // it would end after "a".
  EXPECT_EQ(Cp1250ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp1250, UndefinedBytesBecomeReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(Cp1250ToUtf8("\x81\x83\x88\x90\x98"),
            replacement + replacement + replacement + replacement + replacement);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x98b" would
  // be one escape.
  EXPECT_EQ(Cp1250ToUtf8("a\x98"
                         "b"),
            "a" + replacement + "b");
}

TEST(Cp1250, EveryDefinedByteRoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98) continue;
    std::string original(1, static_cast<char>(byte));
    std::string back;
    ASSERT_TRUE(Utf8ToCp1250(Cp1250ToUtf8(original), back)) << byte;
    EXPECT_EQ(back, original) << byte;
  }
}

TEST(Utf8ToCp1250, ReportsTheOffendingCharacter) {
  struct Case {
    std::string input;
    std::string offending;
  };
  // Only the failing sequence is reported, not the text around it: "ab", D0 B6, "cd" gives D0 B6.
  const Case cases[] = {
      {"ab\xD0\xB6"
       "cd",
       "\xD0\xB6"},                              // Cyrillic zhe: no CP1250 byte
      {"x\xEF\xBF\xBD", "\xEF\xBF\xBD"},         // the replacement character itself
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // beyond the basic plane
      {"a\xC5", "\xC5"},                         // cut short
      {"\xC0\xAF", "\xC0\xAF"},                  // overlong form
      {"\xED\xA0\x80", "\xED\xA0\x80"},          // surrogate
      {"\xFF", "\xFF"},
  };
  for (const Case& c : cases) {
    std::string out;
    std::string offending;
    EXPECT_FALSE(Utf8ToCp1250(c.input, out, &offending)) << c.input;
    EXPECT_EQ(offending, c.offending) << c.input;
  }
  std::string out;
  EXPECT_FALSE(Utf8ToCp1250("\xD0\xB6", out));  // offending is optional
}

TEST(Utf8ToCp1250, ConvertsPolishText) {
  std::string out;
  ASSERT_TRUE(
      Utf8ToCp1250("B\xC5\x82\xC4\x85"
                   "d \xE2\x82\xAC",
                   out));
  EXPECT_EQ(out,
            "B\xB3\xB9"
            "d \x80");
}

}  // namespace
}  // namespace vexla::platform

namespace vexla::platform {
namespace {

// What a settings file holds when it is not CP1250 text, and the text it stands for.
TEST(CheckCp1250Text, TellsMarksNulsAndUtf8FromCp1250Text) {
  struct Case {
    std::string content;
    TextEncoding encoding;
    std::string utf8;  // decoded, for the encodings known
  } cases[] = {
      {"[Kasa]\nlinia0=\xA3\xB9ka\n", TextEncoding::kCp1250, "[Kasa]\nlinia0=\xC5\x81\xC4\x85ka\n"},
      // A header line stored with a byte no character stands for leaves CP1250 text.
      {"[Kasa]\nlinia0=\x81\xFF\n", TextEncoding::kCp1250, "[Kasa]\nlinia0=\xEF\xBF\xBD\xCB\x99\n"},
      {"\xEF\xBB\xBF[K]\n", TextEncoding::kUtf8, "[K]\n"},
      {"[K]\n\xC5\x81", TextEncoding::kUtf8, "[K]\n\xC5\x81"},
      {std::string("\xFF\xFE[\0\x41\x01", 6), TextEncoding::kUtf16Le, "[\xC5\x81"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), TextEncoding::kUtf16Be, "\xF0\x9F\x98\x80"},
      {std::string("[\0K\0", 4), TextEncoding::kUnknown, ""},
  };
  for (const Case& c : cases) {
    const TextCheck check = CheckCp1250Text(c.content);
    EXPECT_EQ(check.encoding, c.encoding) << c.content;
    EXPECT_EQ(check.found.empty(), c.encoding == TextEncoding::kCp1250) << check.found;
    std::string utf8;
    EXPECT_EQ(DecodeToUtf8(c.content, check, utf8), c.encoding != TextEncoding::kUnknown);
    EXPECT_EQ(utf8, c.utf8);
  }
  // A lone surrogate or an odd length is no UTF-16 text.
  std::string utf8;
  EXPECT_FALSE(DecodeToUtf8(std::string("\xFF\xFE\x00\xDC", 4),
                            CheckCp1250Text(std::string("\xFF\xFE\x00\xDC", 4)), utf8));
  EXPECT_FALSE(DecodeToUtf8("\xFF\xFE\x41", CheckCp1250Text("\xFF\xFE\x41"), utf8));
}

}  // namespace
}  // namespace vexla::platform
