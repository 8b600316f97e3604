// The books as the settings file holds them, read with the library's own profile rules, and
// as the attached record reports them through the C interface.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>

namespace vexla::testing {

struct Books {
  std::string w_kasie;                // "W kasie" in the written form ("%.12g")
  std::array<std::string, 5> obrot;   // "Obrot A" ... "Obrot E"
  std::string numer;                  // "Numer paragonu"
  bool operator==(const Books&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Books& books);

// The books of the register section, each value read with the library's rules (a missing key
// is its default) and put in the form the library writes.
Books BooksInFile(const std::string& settings_file, const std::string& section);

// The books of the attached record: cash, turnover and the number of the next receipt, in the
// file's write forms; nullopt when no record is attached.
std::optional<Books> BooksOfRecord();

// The cash in hundredths, the turnover counts and the number as numbers.
struct Amounts {
  long long cash = 0;
  std::array<long long, 5> obrot = {};
  long long numer = 0;
};
Amounts AmountsOf(const Books& books);

}  // namespace vexla::testing
