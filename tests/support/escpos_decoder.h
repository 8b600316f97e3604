// Turns the bytes an ESC/POS printer was sent back into what it would print: rows of text,
// the emphasised spans, the cuts and the drawer pulses. Any command it does not know is kept
// in `unknown`, so that a test sees it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexla::testing {

struct EscposSpan {
  std::size_t row = 0;
  std::string text;  // UTF-8
  bool operator==(const EscposSpan&) const = default;
};

struct EscposPulse {
  int pin = 0;  // 2 or 5
  int on_ms = 0;
  int off_ms = 0;
  bool operator==(const EscposPulse&) const = default;
};

struct EscposPrintout {
  std::vector<std::string> rows;  // UTF-8, one per LF
  std::vector<EscposSpan> emphasised;
  int initialisations = 0;
  std::vector<int> tables;  // n of every ESC t n
  std::vector<int> fonts;   // n of every ESC M n
  int full_cuts = 0;
  int partial_cuts = 0;
  std::vector<EscposPulse> pulses;
  std::vector<std::string> unknown;  // each as hex
};

// Table 18 is read as PC852 and 45 as WPC1250 (the numbers the tests' settings use).
EscposPrintout DecodeEscpos(std::string_view bytes);

}  // namespace vexla::testing
