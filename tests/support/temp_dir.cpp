/*
 * Creates a uniquely named folder that lives as long as its TempDir object, and reads and writes
 * whole files in binary mode, so bytes pass unchanged.
 */
#include "support/temp_dir.h"

#include <cstdio>

#include "journal/journal.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexla::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexla-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the pattern must be writable and is stored
  // only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteNewSettings(const std::string& path, const std::string& content) {
  const std::string journal = journal::JournalPathFor(path);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((journal + suffix).c_str());
  WriteFile(path, content);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace vexla::testing
