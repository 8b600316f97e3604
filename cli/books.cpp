/*
 * Takes the register's totals, next receipt number and print settings out of a settings file.
 * BooksReader picks the file and section, checks the file, opens the session lock for reading and
 * refuses an unsuitable encoding; it keeps the lock until it is destroyed. ReadBooks copies the
 * values and takes no lock itself.
 */
#include "books.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "errors.h"
#include "register/kasa.h"
#include "register/settings.h"

namespace vexla::cli {
Books ReadBooks(const std::string& file, const std::string& section) {
  const std::optional<reg::KsiegiKasy> ksiegi = reg::CzytajKsiegiKasy(file, section);
  const std::optional<int32_t> number = reg::CzytajNumerParagonu(file, section);
  if (!ksiegi || !number) throw Failure("the settings file " + file + " cannot be read");
  Books books;
  books.cash = ksiegi->WKasie;
  std::copy(std::begin(ksiegi->Obrot), std::end(ksiegi->Obrot), books.turnover.begin());
  books.next_receipt = *number;
  books.feed = ksiegi->WysuwPapieru;
  books.gross = ksiegi->CenyBrutto != 0;
  books.width = ksiegi->Szerokosc;
  // Nothing else about the width is checked by the record: the doctor tells a width that is
  // not a plain number from 1 to 200.
  if (std::to_string(books.width) != ksiegi->ZapisanaSzerokosc || books.width < 1) {
    books.width_text = ksiegi->ZapisanaSzerokosc;
  }
  return books;
}

std::string SettingsFileProblem(const std::string& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) {
    return "the settings file " + file + " cannot be used: " + std::strerror(errno);
  }
  // A readable directory would pass the access test below, so it is turned away here.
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
  // Comes before the lock is opened, so this throw has nothing to release.
  if (std::string problem = SettingsFileProblem(file_); !problem.empty()) throw Failure(problem);
  lock_fd_ = OpenSessionLock(file_, SessionAccess::kRead, options.quiet);
  // Books in another encoding would read as empty books.
  std::ifstream in(file_, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (std::string refusal = reg::EncodingRefusal(file_, content); !refusal.empty()) {
    // The destructor does not run when a constructor throws, so the lock is closed by hand.
    if (lock_fd_ >= 0) close(lock_fd_);
    throw Failure(refusal);
  }
}

BooksReader::~BooksReader() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace vexla::cli
