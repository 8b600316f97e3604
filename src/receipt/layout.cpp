/*
 * Builds the text pieces and column widths the receipt printouts share, and wraps whole amounts to
 * 32 bits; nothing here prints.
 */
#include "receipt/layout.h"

#include <algorithm>
#include <cmath>

#include "datetime/datetime.h"
#include "platform/clock.h"
#include "printer/text_format.h"

namespace vexla::receipt {

using printer::FormatText;

std::string Rule(char c, int16_t szerokosc) {
  return std::string(static_cast<std::size_t>(std::max(0, szerokosc - 1)), c);
}

int NameColumnWidth(int16_t szerokosc) {
  if (szerokosc == 40) return 10;
  // The other item columns take 36 characters, so width 80 gives 43 + 36 = 79, one short of the
  // paper like Rule.
  return std::max(0, szerokosc - 37);
}

reg::Grosze Low32(long double whole) {
  if (!std::isfinite(whole)) return 0;
  constexpr long double kModulus = 4294967296.0L;
  long double rest = std::fmod(whole, kModulus);
  // fmod keeps the sign, so -1 becomes 4294967295 here; casting a negative value straight to
  // unsigned would be undefined.
  if (rest < 0) rest += kModulus;
  return static_cast<reg::Grosze>(rest);
}

std::string StampedLine(const char* tekst, int tekst_szerokosc) {
  // Each stamp keeps the 20-character destination its callers have always given it.
  char data[20] = {};
  char czas[20] = {};
  datetime::TekstDaty(platform::clock().Now(), data);
  datetime::TekstCzasu(platform::clock().Now(), czas);
  const int n = std::max(0, tekst_szerokosc);
  return FormatText<"%-*.*s %8s %8s">(n, n, tekst, data, czas);
}

bool IsDateLine(const std::string& linia) {
  // Callers skip these two characters before stamping the rest.
  return linia.size() >= 2 && linia[0] == 'd' && linia[1] == ':';
}

}  // namespace vexla::receipt
