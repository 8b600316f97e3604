/*
 * Decides whether another user can get at the given programs and, if not, builds a temporary copy
 * of what they need. The constructor does all the work: it checks the folders, copies libraries
 * and programs, and collects the environment entries that point at the copies. An empty folder_
 * means nothing was copied, and Path then returns its argument unchanged. The destructor deletes
 * the copies, so run the programs while the object lives.
 */
#include "support/other_users.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vexla::testing {
namespace {

namespace fs = std::filesystem;

// Whether every folder above path lets other users pass.
bool OthersMayReach(const fs::path& path) {
  // For /home/me/build/app this checks /home/me/build, /home/me, /home and /. A relative path ends
  // at an empty folder name, where stat fails, so it counts as out of reach.
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

// The suppressions file named in LSAN_OPTIONS, or "".
std::string SuppressionsFile() {
  const char* options = std::getenv("LSAN_OPTIONS");
  if (options == nullptr) return "";
  const std::string text = options;
  const std::size_t at = text.find("suppressions=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + std::strlen("suppressions=");
  // For "suppressions=/w/lsan.supp:verbosity=1" start is 13 and 12 characters are taken. Without a
  // colon the length is huge and substr stops at the end.
  return text.substr(start, text.find(':', start) - start);
}

void CopyForAll(const fs::path& from, const fs::path& to) {
  // Library links are recreated as links; setting permissions on one would act on its target,
  // which may not have been copied yet.
  if (fs::is_symlink(from)) {
    fs::copy_symlink(from, to);
    return;
  }
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms(0755));
}

}  // namespace

ProgramsForOtherUsers::ProgramsForOtherUsers(const std::string& binary_dir,
                                             const std::vector<std::string>& programs) {
  const std::string suppressions = SuppressionsFile();
  bool reachable = suppressions.empty() || OthersMayReach(suppressions);
  // One program out of reach is enough to have all of them copied.
  for (const std::string& program : programs) reachable = reachable && OthersMayReach(program);
  if (reachable) return;

  std::string name = (fs::temp_directory_path() / "vexla-programs-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = name;
  // mkdtemp creates the folder with mode 0700, which would shut the other user out again.
  fs::permissions(folder_, fs::perms(0755));
  for (const fs::directory_entry& entry : fs::directory_iterator(binary_dir)) {
    if (entry.path().filename().string().starts_with("libvexla")) {
      CopyForAll(entry.path(), folder_ / entry.path().filename());
    }
  }
  for (const std::string& program : programs) {
    const fs::path copy = folder_ / fs::path(program).filename();
    // copy_file throws when the target exists. Copies are known by file name alone, so of two
    // programs with the same name the first is kept.
    if (!fs::exists(copy)) CopyForAll(program, copy);
  }
  environment_.push_back("LD_LIBRARY_PATH=" + folder_.string());
  if (!suppressions.empty()) {
    const fs::path copy = folder_ / "lsan.supp";
    fs::copy_file(suppressions, copy);
    fs::permissions(copy, fs::perms(0644));
    std::string options = std::getenv("LSAN_OPTIONS");
    // Swaps just the path, leaving the other sanitizer options as they were.
    options.replace(options.find(suppressions), suppressions.size(), copy.string());
    environment_.push_back("LSAN_OPTIONS=" + options);
  }
}

ProgramsForOtherUsers::~ProgramsForOtherUsers() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::string ProgramsForOtherUsers::Path(const std::string& program) const {
  if (folder_.empty()) return program;
  return (folder_ / fs::path(program).filename()).string();
}

}  // namespace vexla::testing
