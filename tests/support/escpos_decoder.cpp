/*
 * Walks the printer bytes once, left to right, and rebuilds the printout. Commands update the
 * selected table, the emphasis flag or the counters; other bytes from 0x20 up become UTF-8 in the
 * current row and, while emphasis is on, in the current span as well.
 */
#include "support/escpos_decoder.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "platform/encoding.h"

namespace vexla::testing {

namespace {

// PC852 as far as the tests' receipts reach: ASCII and the Polish letters.
const std::map<uint8_t, const char*>& Pc852Letters() {
  static const std::map<uint8_t, const char*> letters = {
      {0xA5, "ą"}, {0xA4, "Ą"}, {0x86, "ć"}, {0x8F, "Ć"}, {0xA9, "ę"}, {0xA8, "Ę"},
      {0x88, "ł"}, {0x9D, "Ł"}, {0xE4, "ń"}, {0xE3, "Ń"}, {0xA2, "ó"}, {0xE0, "Ó"},
      {0x98, "ś"}, {0x97, "Ś"}, {0xAB, "ź"}, {0x8D, "Ź"}, {0xBE, "ż"}, {0xBD, "Ż"}};
  return letters;
}

// The cast keeps bytes from 0x80 up at two digits where char is signed.
std::string Hex(std::string_view bytes) {
  std::string out;
  char two[4];
  for (char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", static_cast<uint8_t>(c));
    out += two;
  }
  return out;
}

// ASCII reads the same under every table; only higher bytes depend on it. 0xA5 under table 18
// gives ą, under table 0 the replacement character.
void AppendCharacter(uint8_t byte, int table, std::string& out) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else if (table == 45) {
    platform::AppendCp1250AsUtf8(std::string_view(reinterpret_cast<const char*>(&byte), 1), out);
  } else if (auto found = Pc852Letters().find(byte); table == 18 && found != Pc852Letters().end()) {
    out += found->second;
  } else {
    out += "\xEF\xBF\xBD";  // U+FFFD: a byte this decoder cannot read
  }
}

}  // namespace

EscposPrintout DecodeEscpos(std::string_view bytes) {
  EscposPrintout printout;
  std::string row;
  std::string span;
  bool emphasised = false;
  int table = 0;
  auto end_span = [&] {
    // The row being built will get index rows.size(), so a span must be closed before its row is
    // pushed.
    if (!span.empty()) printout.emphasised.push_back({printout.rows.size(), span});
    span.clear();
  };
  // Gives -1 past the end, so a command cut short matches no branch that needs its parameter and
  // lands in unknown.
  auto argument = [&](std::size_t i) -> int {
    return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : -1;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    const int a = argument(i + 1);
    if (byte == '\n') {
      end_span();
      printout.rows.push_back(row);
      row.clear();
    } else if (byte == 0x1B && a == '@') {
      ++printout.initialisations;
      emphasised = false;
      i += 1;
    } else if (byte == 0x1B && a == 't' && argument(i + 2) >= 0) {
      table = argument(i + 2);
      printout.tables.push_back(table);
      i += 2;
    } else if (byte == 0x1B && a == 'M' && argument(i + 2) >= 0) {
      printout.fonts.push_back(argument(i + 2));
      i += 2;
    } else if (byte == 0x1B && a == 'E' && argument(i + 2) >= 0) {
      if (emphasised) end_span();
      emphasised = (argument(i + 2) & 1) != 0;
      i += 2;
    } else if (byte == 0x1D && a == '!' && argument(i + 2) >= 0) {
      if (emphasised) end_span();
      // The low four bits hold the height: 0x01 (double height) counts as emphasis, 0x10 (double
      // width only) does not.
      emphasised = (argument(i + 2) & 0x0F) != 0;
      i += 2;
    } else if (byte == 0x1D && a == 'V' && (argument(i + 2) == 65 || argument(i + 2) == 66) &&
               argument(i + 3) >= 0) {
      ++(argument(i + 2) == 65 ? printout.full_cuts : printout.partial_cuts);
      i += 3;
    } else if (byte == 0x1B && a == 'p' && argument(i + 4) >= 0) {
      // Times come in units of 2 ms, so a byte of 25 means 50 ms.
      printout.pulses.push_back({argument(i + 2) == 0 ? 2 : 5, argument(i + 3) * 2, argument(i + 4) * 2});
      i += 4;
    } else if (byte < 0x20) {
      // Records up to three bytes but passes over only this one; the next is decoded in its own
      // right.
      printout.unknown.push_back(Hex(bytes.substr(i, 3)));
    } else {
      std::string character;
      AppendCharacter(byte, table, character);
      row += character;
      if (emphasised) span += character;
    }
  }
  // Keeps text after the last line feed as a final row.
  if (!row.empty()) printout.rows.push_back(row);
  return printout;
}

}  // namespace vexla::testing
