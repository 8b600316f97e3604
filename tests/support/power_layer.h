// A file layer for power-loss tests: it keeps of every file in a folder only what was flushed
// when the power went (a rename counts once its folder was flushed), every call after the cut
// fails, and Restart puts the folder back as a restart finds it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vexla::testing {

inline std::string PathOf(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// What survives: per path the content of its last flush; a rename moves the flushed content of
// its source to its target once the folder is flushed.
class PowerLayer {
 public:
  PowerLayer(const std::string& folder, int cut_after) : folder_(folder), cut_after_(cut_after) {
    self_ = this;
    saved_ = platform::file_ops();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file())
        durable_[entry.path().string()] = ReadFile(entry.path().string());
    }
    platform::FileOps& ops = platform::file_ops();
    ops.open = [](const char* p, int f, mode_t m) {
      return self_->Dead() ? -1 : self_->saved_.open(p, f, m);
    };
    ops.write = [](int fd, const void* b, size_t n) -> ssize_t {
      return self_->Dead() ? -1 : self_->saved_.write(fd, b, n);
    };
    ops.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
      return self_->Dead() ? -1 : self_->saved_.pwrite(fd, b, n, o);
    };
    ops.ftruncate = [](int fd, off_t n) {
      return self_->Dead() ? -1 : self_->saved_.ftruncate(fd, n);
    };
    ops.unlink = [](const char* p) {
      if (self_->Dead()) return -1;
      self_->durable_.erase(std::filesystem::absolute(p).string());
      return self_->saved_.unlink(p);
    };
    ops.rename = [](const char* from, const char* to) {
      if (self_->Dead()) return -1;
      self_->renames_.emplace_back(std::filesystem::absolute(from).string(),
                                   std::filesystem::absolute(to).string());
      return self_->saved_.rename(from, to);
    };
    ops.mkstemp = [](char* name) { return self_->Dead() ? -1 : self_->saved_.mkstemp(name); };
    ops.fsync = [](int fd) {
      if (self_->Dead()) return -1;
      self_->Flushed(fd);
      return self_->saved_.fsync(fd);
    };
    // A file's data and size are kept as by fsync: content is all this layer keeps.
    ops.fdatasync = [](int fd) {
      if (self_->Dead()) return -1;
      self_->Flushed(fd);
      return self_->saved_.fdatasync(fd);
    };
  }
  ~PowerLayer() { platform::file_ops() = saved_; }

  bool cut() const { return calls_ > cut_after_; }

  // The folder as a restart finds it; SQLite's shared index is rebuilt from the files.
  void Restart() {
    platform::file_ops() = saved_;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.is_regular_file() && durable_.count(entry.path().string()) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
    for (const auto& [path, content] : durable_) WriteFile(path, content);
    std::filesystem::remove(journal::JournalPathFor(folder_ + "/vexla.ini") + "-shm");
  }

 private:
  bool Dead() {
    ++calls_;
    if (cut()) errno = EIO;
    return cut();
  }
  void Flushed(int fd) {
    const std::string path = PathOf(fd);
    if (path == folder_ || std::filesystem::is_directory(path)) {
      for (const auto& [from, to] : renames_) {
        const auto kept = durable_.find(from);
        if (kept != durable_.end()) {
          durable_[to] = kept->second;
          durable_.erase(kept);
        }
      }
      renames_.clear();
      return;
    }
    if (!path.empty()) durable_[path] = ReadFile(path);
  }

  static inline PowerLayer* self_ = nullptr;
  std::string folder_;
  platform::FileOps saved_;
  int cut_after_;
  int calls_ = 0;
  std::map<std::string, std::string> durable_;
  std::vector<std::pair<std::string, std::string>> renames_;
};

}  // namespace vexla::testing
