/*
 * Cuts the fuzzer's input into texts, keeps one temporary folder per process and stops the process
 * when a property fails. The folder is made on the first request for it, and failing to make it
 * counts as a broken property too.
 */
#include "support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vexla::fuzz {

std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  return pieces;
}

namespace {

struct OwnFolder {
  std::string path;
  OwnFolder() {
    // A memory-backed folder where there is one: the targets save files thousands of times.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
    std::string pattern =
        (base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
        "vexla-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) Broken("no temporary folder");
    path = pattern;
  }
  ~OwnFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& Folder() {
  static OwnFolder folder;
  return folder.path;
}

void Broken(std::string_view what) {
  // The precision bounds the output, as a string_view need not end in NUL.
  std::fprintf(stderr, "broken property: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace vexla::fuzz
