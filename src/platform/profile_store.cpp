#include "platform/profile_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {
namespace {

// Requested for a file that did not exist before the first write; the umask takes its part.
constexpr mode_t kNewFileMode = 0666;
constexpr int kMaxLinkHops = 40;
constexpr char kTemporarySuffix[] = ".tmp-";
constexpr std::size_t kTemporaryRandomPart = 6;  // mkstemp's XXXXXX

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

 private:
  int fd_;
};

// The temporary file beside the target: removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : name_(target + kTemporarySuffix) {
    name_.append(kTemporaryRandomPart, 'X');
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

// Records why path could not be read and tells the caller so.
FileContent Refused(const char* what, const std::string& path, int errno_value) {
  RecordError(ErrorCode::kSettingsUnreadable, FileErrorText(what, path, errno_value));
  return {FileState::kRefused, {}};
}

bool NotSaved(const char* what, const std::string& path, int errno_value) {
  RecordError(ErrorCode::kBooksNotSaved, FileErrorText(what, path, errno_value));
  return false;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = file_ops().open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why status cannot be that of a profile file ("" when it can): a FIFO, socket or device
// would block or never end, and a file above the limit is no settings file.
std::string UnfitReason(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "is a folder";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  if (static_cast<std::size_t>(status.st_size) > kMaxProfileFileSize) {
    return "is larger than " + std::to_string(kMaxProfileFileSize) + " bytes";
  }
  return "";
}

FileContent Unfit(const std::string& path, const std::string& reason) {
  RecordError(ErrorCode::kSettingsUnreadable, path + " " + reason);
  return {FileState::kRefused, {}};
}

// Reads the open file whole into a buffer sized from status; a file that grows past the
// limit while it is read is refused all the same.
FileContent ReadOpenFile(int fd, const std::string& path, const struct stat& status) {
  FileContent file{FileState::kRead, {}};
  // One byte more than fstat says, so that the end shows in one read when nothing was added.
  std::size_t capacity = static_cast<std::size_t>(status.st_size) + 1;
  file.content.resize(capacity);
  std::size_t have = 0;
  for (;;) {
    if (have == capacity) {
      if (capacity > kMaxProfileFileSize) return Unfit(path, "grew too large while it was read");
      capacity = std::min(capacity * 2, kMaxProfileFileSize + 1);
      file.content.resize(capacity);
    }
    const ssize_t got = file_ops().read(fd, file.content.data() + have, capacity - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Refused("cannot read", path, errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  file.content.resize(have);
  return file;
}

struct CurrentFile {
  FileContent file;
  std::optional<struct stat> status;  // of an existing file
};

// Opens and reads path. The path is looked at before it is opened, so that a FIFO or a
// device is never opened at all; O_NONBLOCK covers one put in its place meanwhile.
CurrentFile ReadCurrent(const std::string& path) {
  struct stat status {};
  if (file_ops().stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return {Refused("cannot look at", path, errno), std::nullopt};
  }
  if (const std::string unfit = UnfitReason(status); !unfit.empty()) {
    return {Unfit(path, unfit), std::nullopt};
  }
  Descriptor in(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  if (!in.valid()) {
    // Removed between the look and the opening: missing after all.
    if (errno == ENOENT) return {};
    return {Refused("cannot open", path, errno), std::nullopt};
  }
  if (file_ops().fstat(in.get(), &status) != 0) {
    return {Refused("cannot look at", path, errno), std::nullopt};
  }
  if (const std::string unfit = UnfitReason(status); !unfit.empty()) {
    return {Unfit(path, unfit), std::nullopt};
  }
  return {ReadOpenFile(in.get(), path, status), status};
}

struct LinkEnd {
  std::string path;
  std::optional<struct stat> status;  // of what is there; nothing when it does not exist
};

// The file that a write to path replaces: path itself, or the end of the chain of symbolic
// links it starts, which may not exist yet. Nothing when the chain cannot be followed.
std::optional<LinkEnd> LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status {};
    if (file_ops().lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return LinkEnd{current, std::nullopt};
      NotSaved("cannot look at", current, errno);
      return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return LinkEnd{current, status};
    char target[PATH_MAX];
    const ssize_t length = file_ops().readlink(current.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
      NotSaved("cannot follow the link", current, length < 0 ? errno : ENAMETOOLONG);
      return std::nullopt;
    }
    std::string next(target, static_cast<std::size_t>(length));
    current = next.front() == '/' ? next : FolderOf(current) + "/" + next;
  }
  NotSaved("cannot follow the link", path, ELOOP);
  return std::nullopt;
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

// The process's umask, read without changing it (umask() itself would, for an instant,
// for every thread).
mode_t ProcessUmask() {
  constexpr mode_t kUsual = 022;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kUsual;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return kUsual;
  text[got] = '\0';
  const std::string_view status(text, static_cast<std::size_t>(got));
  const std::size_t at = status.find("\nUmask:");
  if (at == std::string_view::npos) return kUsual;
  return static_cast<mode_t>(std::strtoul(text + at + 7, nullptr, 8)) & 0777;
}

// Gives the replacement the old file's owner and group where the process may: root may set
// both, an owner only a group it belongs to. Whatever cannot be kept is left as created.
void KeepOwner(int fd, const struct stat& old) {
  if (old.st_uid == geteuid() && old.st_gid == getegid()) return;
  if (file_ops().fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (old.st_gid != getegid()) file_ops().fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

// A writer sets the size of the lock file to 1 while its temporary may exist and back to 0
// when it is gone: a lock file found with a size is the mark of a writer killed meanwhile.
bool MarkWriting(int lock, bool writing) {
  return file_ops().ftruncate(lock, writing ? 1 : 0) == 0;
}

bool LeftByKilledWriter(int lock) {
  struct stat status {};
  return file_ops().fstat(lock, &status) == 0 && status.st_size > 0;
}

// Targets whose folder this process has already swept: leftovers of writers killed before it
// started are found once, later ones by the mark.
bool FirstWriteOf(const std::string& target) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  std::lock_guard guard(mutex);
  return swept.insert(target).second;
}

bool IsTemporaryOf(std::string_view name, std::string_view base) {
  return name.size() == base.size() + sizeof kTemporarySuffix - 1 + kTemporaryRandomPart &&
         name.substr(0, base.size()) == base &&
         name.substr(base.size(), sizeof kTemporarySuffix - 1) == kTemporarySuffix;
}

// Removes the temporaries of target's writers. Called with the lock held: every writer makes
// its temporary only while it holds the lock, so each one found belongs to a dead writer.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (IsTemporaryOf(entry->d_name, base)) {
      file_ops().unlink((folder + "/" + entry->d_name).c_str());
    }
  }
}

bool WriteTemporary(TemporaryFile& temporary, const CurrentFile& current,
                    const std::string& replacement) {
  const std::string& name = temporary.name();
  if (temporary.fd() < 0) return NotSaved("cannot create", name, errno);
  mode_t mode = kNewFileMode & ~ProcessUmask();
  if (current.status) {
    KeepOwner(temporary.fd(), *current.status);
    mode = current.status->st_mode & 07777;
  }
  if (file_ops().fchmod(temporary.fd(), mode) != 0)
    return NotSaved("cannot set the mode of", name, errno);
  if (!WriteAll(temporary.fd(), replacement.data(), replacement.size())) {
    return NotSaved("cannot write", name, errno);
  }
  if (file_ops().fsync(temporary.fd()) != 0) return NotSaved("cannot sync", name, errno);
  if (!temporary.Close()) return NotSaved("cannot write", name, errno);
  return true;
}

// Writes the replacement beside target and renames it over target.
bool WriteInPlace(const std::string& target, const CurrentFile& current,
                  const std::string& replacement) {
  TemporaryFile temporary(target);
  if (!WriteTemporary(temporary, current, replacement)) return false;
  if (file_ops().rename(temporary.name().c_str(), target.c_str()) != 0) {
    return NotSaved("cannot rename into", target, errno);
  }
  temporary.MarkRenamed();
  return true;
}

}  // namespace

FileContent ReadProfileFile(const std::string& path) {
  return ReadCurrent(path).file;
}

bool ReplaceFile(const std::string& path, const ContentChange& change) {
  const std::optional<LinkEnd> end = LinkTarget(path);
  if (!end) return false;
  // Refused before anything is created beside it: a device's folder is no place for a lock.
  if (end->status) {
    if (const std::string unfit = UnfitReason(*end->status); !unfit.empty()) {
      Unfit(end->path, unfit);
      return false;
    }
  }
  const std::string* target = &end->path;
  // The lock lives in a file of its own: the rename gives the settings file a new inode, so a
  // lock on the settings file itself would not exclude a writer that opened the new one.
  const std::string lock_name = *target + ".lock";
  Descriptor lock(
      OpenRetrying(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
  if (!lock.valid()) return NotSaved("cannot open", lock_name, errno);
  if (!LockExclusive(lock.get())) return NotSaved("cannot lock", lock_name, errno);
  if (FirstWriteOf(*target) || LeftByKilledWriter(lock.get())) {
    RemoveStaleTemporaries(*target);
  }

  // Read under the lock, so that a change made by another writer meanwhile is kept.
  const CurrentFile current = ReadCurrent(*target);
  if (current.file.state == FileState::kRefused) return false;
  std::optional<std::string> replacement = change(current.file.content);
  if (!replacement) return false;
  if (current.status && *replacement == current.file.content) return true;

  if (!MarkWriting(lock.get(), true)) return NotSaved("cannot mark", lock_name, errno);
  const bool replaced = WriteInPlace(*target, current, *replacement);
  // The temporary is gone either way. Should this fail, a later writer only sweeps in vain.
  MarkWriting(lock.get(), false);
  if (!replaced) return false;
  SyncFolder(FolderOf(*target));
  return true;
}

}  // namespace vexla::platform
