#include "platform/register_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {
namespace {

const char* holder_mode = "embedded";

std::string LockPathOf(const std::string& resolved_settings) {
  return resolved_settings + ".register.lock";
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string absolute = std::string(cwd) + "/" + path;
  std::free(cwd);
  return absolute;
}

std::string Realpath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// The lock file is made for whoever may write the books, and for nobody else: taking a lock
// needs no more than reading its file, so one who could read it could hold it against them
// once a holder that was killed left it.
mode_t LockFileMode(const std::string& resolved_settings) {
  struct stat books {};
  if (stat(resolved_settings.c_str(), &books) != 0) return 0660;
  return 0600 | ((books.st_mode & S_IWGRP) != 0 ? 0060 : 0) |
         ((books.st_mode & S_IWOTH) != 0 ? 0006 : 0);
}

// Opens the lock file without following a link. Read and write so that the holder can be
// named; read-only is enough for the lock itself, so a user who may book (who may replace the
// books in their folder) takes the lock of a file another user created. One who may only read
// them takes none: a lock file left by a holder that was killed would let them keep out the
// one who books.
int OpenLockFile(const std::string& path, mode_t mode) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, mode);
  if (fd < 0 && errno == EACCES) {
    if (faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      errno = EACCES;
      return -1;
    }
    fd = open(path.c_str(), O_RDONLY | flags);
    // No lock file, and none may be made: the refusal to make one is the reason.
    if (fd < 0 && errno == ENOENT) errno = EACCES;
  }
  if (fd >= 0) HandToTheFoldersOwner(fd, path);
  return fd;
}

std::string ReadHolder(int fd) {
  char text[256];
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder.empty() ? "another process" : holder;
}

void WriteHolder(int fd) {
  const std::string holder =
      "pid " + std::to_string(getpid()) + " (" +
      (program_invocation_short_name != nullptr ? program_invocation_short_name : "?") + ", " +
      holder_mode + ")\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, holder.data(), holder.size(), 0);
}

bool StillNamed(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 &&
         open_file.st_ino == named.st_ino && open_file.st_dev == named.st_dev;
}

std::mutex& HoldersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::weak_ptr<RegisterLock>>& Holders() {
  static std::map<std::string, std::weak_ptr<RegisterLock>> holders;
  return holders;
}

}  // namespace

std::string ResolvedPath(const std::string& path) {
  const std::string absolute = Absolute(path);
  std::string resolved = Realpath(absolute);
  if (!resolved.empty()) return resolved;
  const std::size_t slash = absolute.rfind('/');
  const std::string folder = Realpath(slash == 0 ? "/" : absolute.substr(0, slash));
  if (folder.empty()) return absolute;
  return (folder == "/" ? "" : folder) + "/" + absolute.substr(slash + 1);
}

void SetHolderMode(const char* mode) {
  holder_mode = mode;
}

std::shared_ptr<RegisterLock> RegisterLock::Take(const std::string& resolved_settings) {
  std::lock_guard guard(HoldersMutex());
  return Take(resolved_settings, 0);
}

std::shared_ptr<RegisterLock> RegisterLock::Take(const std::string& resolved_settings,
                                                 int attempt) {
  std::weak_ptr<RegisterLock>& held = Holders()[resolved_settings];
  if (std::shared_ptr<RegisterLock> lock = held.lock()) return lock;
  const std::string path = LockPathOf(resolved_settings);
  const int fd = OpenLockFile(path, LockFileMode(resolved_settings));
  if (fd < 0) {
    RecordError(ErrorCode::kBooksNotSaved, FileErrorText("could not open the lock", path, errno));
    return nullptr;
  }
  int locked;
  while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    const int why = errno;
    const std::string holder = ReadHolder(fd);
    close(fd);
    if (why == EWOULDBLOCK) {
      RecordError(ErrorCode::kRegisterHeld,
                  "the register of " + resolved_settings + " is held by " + holder);
    } else {
      RecordError(ErrorCode::kBooksNotSaved, FileErrorText("could not lock", path, why));
    }
    return nullptr;
  }
  // Each name of a file with hard links has a lock of its own, and the first save by rename
  // parts the names: two registers would each keep books of their own.
  struct stat settings {};
  if (lstat(resolved_settings.c_str(), &settings) == 0 && S_ISREG(settings.st_mode) &&
      settings.st_nlink > 1) {
    close(fd);
    RecordError(ErrorCode::kSettingsUnreadable,
                resolved_settings + " has " + std::to_string(settings.st_nlink) +
                    " names (hard links), and a register on each would keep books of its "
                    "own: keep one name (a symbolic link may stand for another)");
    return nullptr;
  }
  if (!StillNamed(fd, path)) {
    // The holder before removed the file between its open and its lock here: the lock is
    // taken afresh on the file that bears the name now.
    close(fd);
    if (attempt < 8) return Take(resolved_settings, attempt + 1);
    RecordError(ErrorCode::kBooksNotSaved, "the lock " + path + " keeps being replaced");
    return nullptr;
  }
  WriteHolder(fd);
  std::shared_ptr<RegisterLock> lock(new RegisterLock(fd, path));
  held = lock;
  return lock;
}

RegisterLock::RegisterLock(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), taker_(getpid()) {}

// The file goes with its holder, so that no lock file outlives the books it guarded; one who
// opened it meanwhile finds it no longer named and takes the new one. A forked child's copy
// only closes its descriptor: the lock stays its parent's.
RegisterLock::~RegisterLock() {
  if (getpid() == taker_ && StillNamed(fd_, path_)) unlink(path_.c_str());
  close(fd_);
}

bool RegisterLock::StillHeld() const {
  return StillNamed(fd_, path_);
}

void ForgetInForkedChildren(void (*forget)()) {
  static const int registered = pthread_atfork(nullptr, nullptr, forget);
  (void)registered;
}

bool IsHeldRegisterFile(const std::string& path) {
  std::lock_guard guard(HoldersMutex());
  const auto held = Holders().find(path);
  return held != Holders().end() && !held->second.expired();
}

std::string RegisterHolder(const std::string& resolved_settings) {
  const int fd = open(LockPathOf(resolved_settings).c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string holder;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    holder = ReadHolder(fd);
  } else {
    flock(fd, LOCK_UN);
  }
  close(fd);
  return holder;
}

}  // namespace vexla::platform
