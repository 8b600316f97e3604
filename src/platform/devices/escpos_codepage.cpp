#include "platform/devices/escpos_codepage.h"

#include <array>
#include <cstdint>

#include "platform/ascii.h"

namespace vexla::platform {

namespace {

// CP1250 0x80..0xFF in PC852; where PC852 has no such character, its closest letter without
// the accent or the nearest ASCII sign. The five bytes CP1250 leaves undefined are '?'.
constexpr std::array<uint8_t, 128> kCp1250ToPc852 = {
    0x45, 0x3F, 0x27, 0x3F, 0x22, 0x2E, 0x2B, 0x2B, 0x3F, 0x25, 0xE6, 0x3C, 0x97, 0x9B, 0xA6, 0x8D,
    0x3F, 0x27, 0x27, 0x22, 0x22, 0x2A, 0x2D, 0x2D, 0x3F, 0x54, 0xE7, 0x3E, 0x98, 0x9C, 0xA7, 0xAB,
    0xFF, 0xF3, 0xF4, 0x9D, 0xCF, 0xA4, 0x7C, 0xF5, 0xF9, 0x63, 0xB8, 0xAE, 0xAA, 0xF0, 0x52, 0xBD,
    0xF8, 0x2B, 0xF2, 0x88, 0xEF, 0x75, 0x50, 0x2E, 0xF7, 0xA5, 0xAD, 0xAF, 0x95, 0xF1, 0x96, 0xBE,
    0xE8, 0xB5, 0xB6, 0xC6, 0x8E, 0x91, 0x8F, 0x80, 0xAC, 0x90, 0xA8, 0xD3, 0xB7, 0xD6, 0xD7, 0xD2,
    0xD1, 0xE3, 0xD5, 0xE0, 0xE2, 0x8A, 0x99, 0x9E, 0xFC, 0xDE, 0xE9, 0xEB, 0x9A, 0xED, 0xDD, 0xE1,
    0xEA, 0xA0, 0x83, 0xC7, 0x84, 0x92, 0x86, 0x87, 0x9F, 0x82, 0xA9, 0x89, 0xD8, 0xA1, 0x8C, 0xD4,
    0xD0, 0xE4, 0xE5, 0xA2, 0x93, 0x8B, 0x94, 0xF6, 0xFD, 0x85, 0xA3, 0xFB, 0x81, 0xEC, 0xEE, 0xFA,
};

constexpr bool UndefinedInCp1250(uint8_t byte) {
  return byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98;
}

// Every CP1250 byte's byte in the table: a printout's rows are turned a byte at a time by
// one look each.
using ByteMap = std::array<char, 256>;

constexpr ByteMap MapInto(EscposTable table) {
  ByteMap map{};
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<uint8_t>(byte);
    if (b < 0x20 || b == 0x7F) {
      map[b] = ' ';
    } else if (b < 0x80) {
      map[b] = static_cast<char>(b);
    } else if (table == EscposTable::kWpc1250) {
      map[b] = UndefinedInCp1250(b) ? '?' : static_cast<char>(b);
    } else {
      map[b] = static_cast<char>(kCp1250ToPc852[b - 0x80]);
    }
  }
  return map;
}

constexpr ByteMap kIntoPc852 = MapInto(EscposTable::kPc852);
constexpr ByteMap kIntoWpc1250 = MapInto(EscposTable::kWpc1250);

}  // namespace

std::optional<EscposTable> EscposTableNamed(std::string_view name) {
  if (EqualsIgnoringAsciiCase(name, "PC852")) return EscposTable::kPc852;
  if (EqualsIgnoringAsciiCase(name, "WPC1250")) return EscposTable::kWpc1250;
  return std::nullopt;
}

const char* EscposTableName(EscposTable table) {
  return table == EscposTable::kPc852 ? "PC852" : "WPC1250";
}

int DefaultEscposTableNumber(EscposTable table) {
  return table == EscposTable::kPc852 ? 18 : 45;
}

void AppendInTable(std::string_view cp1250, EscposTable table, std::string& out) {
  const ByteMap& map = table == EscposTable::kPc852 ? kIntoPc852 : kIntoWpc1250;
  const std::size_t at = out.size();
  out.resize(at + cp1250.size());
  char* to = out.data() + at;
  for (const char c : cp1250) *to++ = map[static_cast<uint8_t>(c)];
}

}  // namespace vexla::platform
