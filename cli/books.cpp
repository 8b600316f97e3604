#include "books.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"
#include "platform/ascii.h"
#include "register/kasa.h"
#include "register/settings.h"

namespace vexla::cli {
namespace {

// The library reads the values of the register section into buffers of this size.
constexpr int kRegisterValueBuffer = 30;

std::string RegisterValue(const std::string& file, const std::string& section, const char* key,
                          const char* default_value) {
  return ProfileRead(file, section, key, default_value, kRegisterValueBuffer);
}

}  // namespace

Books ReadBooks(const std::string& file, const std::string& section) {
  Books books;
  books.cash = reg::CzytajKwote(RegisterValue(file, section, reg::kKluczWKasie, "0"));
  for (int klasa = 0; klasa < reg::kKlasy; ++klasa) {
    books.turnover[static_cast<size_t>(klasa)] =
        reg::CzytajGrosze(RegisterValue(file, section, reg::KluczObrotu(klasa).c_str(), "0"));
  }
  books.next_receipt = reg::CzytajLiczbe(RegisterValue(file, section, reg::kKluczNumer, "1"));
  books.feed = reg::CzytajLiczbe(RegisterValue(file, section, reg::kKluczWysuw, "3"));
  books.gross = platform::EqualsIgnoringAsciiCase(
      RegisterValue(file, section, reg::kKluczBrutto, "Tak"), "Tak");
  const std::string width = RegisterValue(file, section, reg::kKluczSzerokosc, "40");
  // The record takes a 16-bit width and caps it; nothing else about it is checked.
  books.width = static_cast<int16_t>(reg::CzytajLiczbe(width));
  if (books.width > reg::kMaksymalnaSzerokosc) books.width = reg::kMaksymalnaSzerokosc;
  if (std::to_string(books.width) != width || books.width < 1) books.width_text = width;
  return books;
}

std::string SettingsFileProblem(const std::string& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) {
    return "the settings file " + file + " cannot be used: " + std::strerror(errno);
  }
  if (!S_ISREG(status.st_mode)) return "the settings file " + file + " is not a regular file";
  if (access(file.c_str(), R_OK) != 0) {
    return "the settings file " + file + " cannot be read: " + std::strerror(errno);
  }
  return "";
}

BooksReader::BooksReader(const RegisterOptions& options) {
  SelectSettingsFile(options);
  file_ = SettingsFile();
  section_ = RegisterSection(options.register_number);
  if (std::string problem = SettingsFileProblem(file_); !problem.empty()) throw Failure(problem);
  lock_fd_ = OpenSessionLock(file_, SessionAccess::kRead, options.quiet);
}

BooksReader::~BooksReader() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace vexla::cli
