// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace vexla::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Whole file as bytes ("" when missing); writes a file whole.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Writes a settings file that starts a new register: the journal beside it goes first.
void WriteNewSettings(const std::string& path, const std::string& content);

}  // namespace vexla::testing
