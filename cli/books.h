// The books as the settings file holds them, read without attaching to the register, so that
// the commands that only look (cash, turnover, last-receipt, config show, doctor) never create
// or write a file and need no more than read access.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "session.h"

namespace vexla::cli {

struct Books {
  long double cash = 0;
  std::array<uint32_t, 5> turnover{};  // hundredths, classes A to E
  int32_t next_receipt = 1;
  int width = 40;
  int feed = 3;
  bool gross = true;
  // The text stored under the width key, when it is not a plain number from 1 to 200.
  std::string width_text;
};

// Reads the register section of the settings file with the library's key names and value
// conversions (the values a new record would be filled with).
Books ReadBooks(const std::string& file, const std::string& section);

// The settings file must exist, be a regular file and be readable: a Failure naming the path
// otherwise. A run that holds the register is waited for (with a note after a moment), so the
// figures read together belong together.
class BooksReader {
 public:
  explicit BooksReader(const RegisterOptions& options);
  ~BooksReader();
  BooksReader(const BooksReader&) = delete;
  BooksReader& operator=(const BooksReader&) = delete;

  const std::string& file() const { return file_; }
  const std::string& section() const { return section_; }
  Books Read() const { return ReadBooks(file_, section_); }

 private:
  std::string file_;
  std::string section_;
  int lock_fd_ = -1;
};

// Why the settings file cannot be read as the books ("" when it can): missing, not a regular
// file, or not readable.
std::string SettingsFileProblem(const std::string& file);

}  // namespace vexla::cli
