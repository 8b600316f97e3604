// Centred lines within the receipt width, and the end of every printout.
#include <algorithm>
#include <string>

#include "printer/printer.h"

namespace vexla::printer {

uint8_t DrukujWysrodkowana(const reg::Kasa& kasa, std::string& tekst) {
  const int s = kasa.Szerokosc;
  // The text is a terminated string: nothing after a terminator belongs to it.
  tekst.resize(std::min(tekst.size(), tekst.find('\0')));
  const std::size_t pierwszy = tekst.find_first_not_of(' ');
  if (pierwszy == std::string::npos) {
    tekst.clear();
  } else {
    tekst.erase(0, pierwszy);
    tekst.erase(tekst.find_last_not_of(' ') + 1);
  }
  const int n = static_cast<int>(tekst.size());
  if (n > s) {
    // Cut to S - 1 characters (a width below 1 leaves nothing).
    tekst.resize(s > 1 ? static_cast<std::size_t>(s - 1) : 0);
  } else {
    const int przesuniecie = (s - n) / 2;
    if (przesuniecie > 0) tekst.insert(0, static_cast<std::size_t>(przesuniecie), ' ');
  }
  return DrukujLinie(tekst);
}

void WysunPapier(const reg::Kasa& kasa) {
  for (int i = 0; i < kasa.WysuwPapieru; ++i) DrukujLinie(" ");
}

uint8_t ZakonczParagon(const reg::Kasa& kasa) {
  WysunPapier(kasa);
  return ZamknijWydruk();
}

}  // namespace vexla::printer
