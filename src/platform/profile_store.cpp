#include "platform/profile_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace vexla::platform {
namespace {

// Mode of a file that did not exist before the first write.
constexpr mode_t kNewFileMode = 0644;
constexpr std::size_t kReadChunk = 64 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) file_ops().close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result: a delayed write error may only show here.
  bool Close() { return file_ops().close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// The temporary file beside the target: removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : name_(target + ".tmp-XXXXXX") {
    fd_ = file_ops().mkstemp(name_.data());
    created_ = fd_ >= 0;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) file_ops().close(fd_);
    if (created_ && !renamed_) file_ops().unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool Close() { return file_ops().close(std::exchange(fd_, -1)) == 0; }
  void MarkRenamed() { renamed_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
  bool renamed_ = false;
};

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = file_ops().open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads straight into the content, not through a chunk on the stack: every exported call
// reads the settings file, on whatever thread (and stack size) the host calls from.
std::optional<std::string> ReadAll(int fd) {
  std::string content;
  for (;;) {
    const std::size_t kept = content.size();
    content.resize(kept + kReadChunk);
    const ssize_t got = file_ops().read(fd, content.data() + kept, kReadChunk);
    content.resize(kept + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return content;
  }
}

bool LockExclusive(int fd) {
  int result;
  do {
    result = file_ops().flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Makes the rename itself durable. Some file systems cannot sync a folder; the new file is
// in place all the same, so a failure here is not reported.
void SyncFolder(const std::string& folder) {
  Descriptor dir(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.valid()) file_ops().fsync(dir.get());
}

struct CurrentFile {
  std::string content;
  mode_t mode = kNewFileMode;
};

std::optional<CurrentFile> ReadCurrent(const std::string& path) {
  CurrentFile current;
  Descriptor in(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!in.valid()) {
    // Only a missing file may be started afresh; any other failure must not clobber it.
    if (errno == ENOENT) return current;
    return std::nullopt;
  }
  struct stat status {};
  if (file_ops().fstat(in.get(), &status) != 0) return std::nullopt;
  std::optional<std::string> content = ReadAll(in.get());
  if (!content) return std::nullopt;
  current.content = std::move(*content);
  current.mode = status.st_mode & 07777;
  return current;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  Descriptor in(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!in.valid()) return std::nullopt;
  return ReadAll(in.get());
}

bool ReplaceFile(const std::string& path, const ContentChange& change) {
  // The lock lives in a file of its own: the rename gives the settings file a new inode, so a
  // lock on the settings file itself would not exclude a writer that opened the new one.
  const std::string lock_name = path + ".lock";
  Descriptor lock(OpenRetrying(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (!lock.valid() || !LockExclusive(lock.get())) return false;

  // Read under the lock, so that a change made by another writer meanwhile is kept.
  std::optional<CurrentFile> current = ReadCurrent(path);
  if (!current) return false;
  std::optional<std::string> replacement = change(current->content);
  if (!replacement) return false;

  TemporaryFile temporary(path);
  if (temporary.fd() < 0) return false;
  if (file_ops().fchmod(temporary.fd(), current->mode) != 0) return false;
  if (!WriteAll(temporary.fd(), replacement->data(), replacement->size())) return false;
  if (file_ops().fsync(temporary.fd()) != 0) return false;
  if (!temporary.Close()) return false;
  if (file_ops().rename(temporary.name().c_str(), path.c_str()) != 0) return false;
  temporary.MarkRenamed();
  SyncFolder(FolderOf(path));
  return true;
}

}  // namespace vexla::platform
