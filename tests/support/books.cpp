/*
 * Builds the same text snapshot of the books from two sources, the settings file and the attached
 * record, so that both compare as plain strings. The file side parses each key and writes it out
 * again, while the record side formats the numbers the C calls return. AmountsOf turns either
 * snapshot back into integers for arithmetic.
 */
#include "support/books.h"

#include <cmath>
#include <string>

#include "register/settings.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

std::string ProfileKey(const std::string& file, const std::string& section, const std::string& key,
                       const char* def) {
  std::string buffer(256, '\0');
  const int copied = vexla_profile_read(file.c_str(), section.c_str(), key.c_str(), def,
                                        buffer.data(), static_cast<int>(buffer.size()));
  // Cuts the buffer to the reported length; zero or a negative result gives an empty string.
  buffer.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return buffer;
}

long long Hundredths(const std::string& text) {
  // Rounds instead of truncating, since a product such as 0.29 * 100 can land just below 29.
  return std::llround(reg::CzytajKwote(text) * 100);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Books& books) {
  out << "{cash " << books.w_kasie << ", turnover";
  for (const std::string& obrot : books.obrot) out << " " << obrot;
  return out << ", next " << books.numer << "}";
}

Books BooksInFile(const std::string& settings_file, const std::string& section) {
  // In the forms the library writes, read with its rules and defaults, so that a file and a
  // record compare by value.
  Books books;
  books.w_kasie = reg::ZapiszKwote(reg::CzytajKwote(ProfileKey(settings_file, section, reg::kKluczWKasie, "0")));
  for (int klasa = 0; klasa < 5; ++klasa) {
    books.obrot[static_cast<std::size_t>(klasa)] = std::to_string(
        reg::CzytajGrosze(ProfileKey(settings_file, section, reg::KluczObrotu(klasa), "0")));
  }
  books.numer = std::to_string(reg::CzytajLiczbe(ProfileKey(settings_file, section, reg::kKluczNumer, "1")));
  return books;
}

std::optional<Books> BooksOfRecord() {
  if (_Inited() == 0) return std::nullopt;
  Books books;
  books.w_kasie = reg::ZapiszKwote(_StanKasy());
  long double obrot[5] = {};
  _Obroty(&obrot[0], &obrot[1], &obrot[2], &obrot[3], &obrot[4]);
  for (std::size_t klasa = 0; klasa < 5; ++klasa) {
    // The record gives amounts, the file whole hundredths: 12.34 becomes "1234".
    books.obrot[klasa] = std::to_string(std::llround(obrot[klasa] * 100));
  }
  // The record's number is one behind the file's, which holds the next receipt: 41 here becomes
  // "42".
  books.numer = std::to_string(static_cast<long long>(_NumerParagonu()) + 1);
  return books;
}

Amounts AmountsOf(const Books& books) {
  Amounts amounts;
  amounts.cash = Hundredths(books.w_kasie);
  for (std::size_t klasa = 0; klasa < 5; ++klasa) {
    amounts.obrot[klasa] = reg::CzytajLiczbe(books.obrot[klasa]);
  }
  amounts.numer = reg::CzytajLiczbe(books.numer);
  return amounts;
}

}  // namespace vexla::testing
