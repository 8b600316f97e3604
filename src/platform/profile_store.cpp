#include "platform/profile_store.h"

#include "platform/register_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {
namespace {

// Set by CopiesOnly: this thread's replacements do not wait for the disk.
thread_local bool copies_only = false;

}  // namespace

CopiesOnly::CopiesOnly() : before_(copies_only) {
  copies_only = true;
}

CopiesOnly::~CopiesOnly() {
  copies_only = before_;
}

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
  int Release() { return std::exchange(fd_, -1); }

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

// While a write runs on this thread, its failures are told by errno: the caller names the
// file and what the write was for. write_failure keeps the first failed step's errno from
// the clean-up that follows it.
thread_local bool writing_now = false;
thread_local int write_failure = 0;

bool NotSaved(int errno_value) {
  if (write_failure == 0) write_failure = errno_value;
  return false;
}

// Records why path could not be read (in a write: keeps its errno) and tells the caller so.
FileContent Refused(const char* what, const std::string& path, int errno_value) {
  if (writing_now) {
    NotSaved(errno_value);
    return {FileState::kRefused, {}};
  }
  RecordError(ErrorCode::kSettingsUnreadable, FileErrorText(what, path, errno_value));
  return {FileState::kRefused, {}};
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
    // Short of the extra byte with exactly the size fstat gave: the end, without one more read.
    if (have == static_cast<std::size_t>(status.st_size) && have < capacity) break;
  }
  file.content.resize(have);
  return file;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};

  static Identity Of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
  }
  bool operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
  }
};

// The clock that the kernel stamps files with, read before a file is looked at.
struct timespec FileClockNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Whether a copy read at read_at can stand for the file for as long as its identity holds.
// A change in the same clock tick could leave the identity as it was (same inode, size and
// stamps), so a copy is trusted only once its change time lies clearly before the read:
// one tick on a file system that stamps in nanoseconds, two seconds where the stamps are
// coarser (whole seconds, FAT). Files of network file systems are stamped by another
// machine's clock and are never trusted.
bool Trustworthy(const struct timespec& changed, const struct timespec& read_at, bool remote) {
  if (remote) return false;
  constexpr long kNanosecond = 1;
  constexpr long kMillisecond = 1000000 * kNanosecond;
  const bool fine = changed.tv_nsec % kMillisecond != 0;
  const long long margin = fine ? 20LL * kMillisecond : 2000LL * kMillisecond;
  const long long changed_ns = changed.tv_sec * 1000000000LL + changed.tv_nsec;
  const long long read_ns = read_at.tv_sec * 1000000000LL + read_at.tv_nsec;
  return changed_ns + margin < read_ns;
}

bool IsRemoteFileSystem(const struct statfs& info) {
  constexpr long kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42,
                 kFuse = 0x65735546, kCeph = 0x00C36400, kAfs = 0x5346414F;
  const long type = static_cast<long>(info.f_type);
  return type == kNfs || type == kSmb || type == kCifs || type == kSmb2 || type == kFuse ||
         type == kCeph || type == kAfs;
}

// Asked once per device: a device does not change its file system. ask fills a statfs (the
// file's fstatfs or its path's statfs); a device that cannot be asked counts as remote.
struct KnownDevices {
  std::mutex mutex;
  std::unordered_map<dev_t, bool> remote;
};

KnownDevices& Devices() {
  static KnownDevices devices;
  return devices;
}

template <class Ask>
bool OnRemoteFileSystem(dev_t device, Ask ask) {
  KnownDevices& devices = Devices();
  std::lock_guard guard(devices.mutex);
  const auto found = devices.remote.find(device);
  if (found != devices.remote.end()) return found->second;
  struct statfs info {};
  return devices.remote[device] = ask(&info) != 0 || IsRemoteFileSystem(info);
}

// The parsed copies of the files read, by path: a read that finds the file as it was costs
// one stat.
class ProfileCache {
 public:
  struct Entry {
    Identity identity;
    bool trusted = false;
    std::shared_ptr<const ProfileIndex> index;
  };

  std::optional<Entry> Find(const std::string& path) {
    std::lock_guard guard(mutex_);
    const auto found = entries_.find(path);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void Keep(const std::string& path, Entry entry) {
    std::lock_guard guard(mutex_);
    // A process reads a handful of files; a host that reads many only loses copies.
    if (entries_.size() >= kMaxEntries && entries_.count(path) == 0) entries_.clear();
    entries_[path] = std::move(entry);
  }
  void Forget(const std::string& path) {
    std::lock_guard guard(mutex_);
    entries_.erase(path);
  }

 private:
  static constexpr std::size_t kMaxEntries = 16;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

ProfileCache& Cache() {
  static ProfileCache cache;
  return cache;
}

struct CurrentFile {
  FileState state = FileState::kMissing;
  std::shared_ptr<const ProfileIndex> index;  // when read
  std::optional<struct stat> status;          // of an existing file
};

CurrentFile RefusedFile() {
  return {FileState::kRefused, nullptr, std::nullopt};
}

// Reads path afresh, keeping the parsed copy when the bytes are the same.
CurrentFile ReadAfresh(const std::string& path, const std::optional<ProfileCache::Entry>& cached,
                       const struct timespec& read_at) {
  Descriptor in(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  if (!in.valid()) {
    // Removed between the look and the opening: missing after all.
    if (errno == ENOENT) return {};
    Refused("cannot open", path, errno);
    return RefusedFile();
  }
  struct stat status {};
  if (file_ops().fstat(in.get(), &status) != 0) {
    Refused("cannot look at", path, errno);
    return RefusedFile();
  }
  if (const std::string unfit = UnfitReason(status); !unfit.empty()) {
    Unfit(path, unfit);
    return RefusedFile();
  }
  FileContent read = ReadOpenFile(in.get(), path, status);
  if (read.state != FileState::kRead) return RefusedFile();
  std::shared_ptr<const ProfileIndex> index =
      cached && cached->index->content() == read.content
          ? cached->index
          : std::make_shared<const ProfileIndex>(std::move(read.content));
  const Identity identity = Identity::Of(status);
  const bool remote = OnRemoteFileSystem(
      status.st_dev, [&in](struct statfs* info) { return ::fstatfs(in.get(), info); });
  Cache().Keep(path, {identity, Trustworthy(identity.changed, read_at, remote), index});
  return {FileState::kRead, std::move(index), status};
}

// The file at path as it was found by a look (status) taken after read_at: the parsed copy
// when the file is as it was when the copy was trusted, else read afresh.
CurrentFile LoadLooked(const std::string& path, const struct stat& status,
                       const struct timespec& read_at) {
  if (const std::string unfit = UnfitReason(status); !unfit.empty()) {
    Unfit(path, unfit);
    return RefusedFile();
  }
  const std::optional<ProfileCache::Entry> cached = Cache().Find(path);
  if (cached && cached->trusted && cached->identity == Identity::Of(status)) {
    return {FileState::kRead, cached->index, status};
  }
  return ReadAfresh(path, cached, read_at);
}

CurrentFile Missing(const std::string& path) {
  Cache().Forget(path);
  return {};
}

// The file at path as it is now. The path is looked at before it is opened, so that a FIFO
// or a device is never opened at all; O_NONBLOCK covers one put in its place meanwhile.
CurrentFile Load(const std::string& path) {
  const struct timespec read_at = FileClockNow();
  struct stat status {};
  if (file_ops().stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return Missing(path);
    Refused("cannot look at", path, errno);
    return RefusedFile();
  }
  return LoadLooked(path, status, read_at);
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
      NotSaved(errno);
      return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return LinkEnd{current, status};
    // The books of a held register were resolved when it opened: a link planted there since
    // is replaced, never followed.
    if (hop == 0 && IsHeldRegisterFile(path)) return LinkEnd{current, std::nullopt};
    char target[PATH_MAX];
    const ssize_t length = file_ops().readlink(current.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
      NotSaved(length < 0 ? errno : ENAMETOOLONG);
      return std::nullopt;
    }
    std::string next(target, static_cast<std::size_t>(length));
    current = next.front() == '/' ? next : FolderOf(current) + "/" + next;
  }
  NotSaved(ELOOP);
  return std::nullopt;
}

bool LockExclusive(int fd) {
  int result;
  do {
    result = file_ops().flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

int OpenFolder(const std::string& folder) {
  return OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

// Makes the rename itself durable, through the folder's descriptor kept with its lock file
// (opened afresh when there is none). Some file systems cannot sync a folder; the new file is
// in place all the same, so a failure here is not reported.
void SyncFolderOf(const std::string& target, int kept) {
  if (copies_only) return;
  if (kept >= 0) {
    file_ops().fsync(kept);
    return;
  }
  Descriptor dir(OpenFolder(FolderOf(target)));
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
// Returns the replacement's mode when it is known to be the one it was created with (nothing
// was changed, or a change of owner may have cleared its set-ID bits).
std::optional<mode_t> KeepOwner(int fd, const struct stat& old) {
  struct stat created {};
  if (file_ops().fstat(fd, &created) != 0) return std::nullopt;
  if (created.st_uid == old.st_uid && created.st_gid == old.st_gid) {
    return created.st_mode & 07777;
  }
  if (file_ops().fchown(fd, old.st_uid, old.st_gid) == 0) return std::nullopt;
  if (created.st_gid != old.st_gid) file_ops().fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return std::nullopt;
}

// Whether the file lies in a folder whose set-group-ID bit gives its files the folder's group:
// one a shop shares among a group of cashiers who book there themselves. Each of them must be
// able to write what another created there.
bool InTheFoldersGroup(int fd, const std::string& path) {
  struct stat file {};
  struct stat folder {};
  if (file_ops().fstat(fd, &file) != 0 || file_ops().stat(FolderOf(path).c_str(), &folder) != 0) {
    return false;
  }
  return (folder.st_mode & S_ISGID) != 0 && folder.st_gid == file.st_gid;
}

// A writer sets the size of the lock file to 1 while its temporary may exist and back to 0
// when it is gone: a lock file found with a size is the mark of a writer killed meanwhile.
bool MarkWriting(int lock, bool writing) {
  return file_ops().ftruncate(lock, writing ? 1 : 0) == 0;
}

// The lock files of the targets written, and their folders, kept open for the process's
// lifetime, so that a write costs no open and close of its lock and of the folder it syncs.
// One write at a time in the process: threads share a descriptor, and flock does not exclude
// holders of the same descriptor.
class LockFiles {
 public:
  struct OpenLock {
    int fd;
    dev_t device;
    ino_t inode;
    int folder;  // -1 when the folder could not be opened
  };

  // Locks target's lock file; nothing, with the reason recorded, when it cannot. leftovers
  // tells whether a writer died while its temporary existed. The lock file found under its
  // name is the one kept open, so the folder kept with it is the one that holds the name.
  const OpenLock* Lock(const std::string& name, bool* leftovers) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto found = open_.find(name);
      if (found == open_.end()) {
        std::optional<OpenLock> opened = Open(name);
        if (!opened) return nullptr;
        found = open_.emplace(name, *opened).first;
      }
      const OpenLock& lock = found->second;
      if (!LockExclusive(lock.fd)) {
        NotSaved(errno);
        return nullptr;
      }
      // A lock file removed or replaced since it was opened would lock nothing that others see.
      struct stat named {};
      if (file_ops().lstat(name.c_str(), &named) == 0 && named.st_dev == lock.device &&
          named.st_ino == lock.inode) {
        *leftovers = named.st_size > 0;
        return &lock;
      }
      Close(lock);
      open_.erase(found);
    }
    NotSaved(ESTALE);
    return nullptr;
  }
  void Unlock(int fd) { file_ops().flock(fd, LOCK_UN); }

  std::mutex& writing() { return writing_; }

  // The file that the last write to path replaced: where its chain of links ended then.
  const std::string* LastTargetOf(const std::string& path) const {
    const auto found = targets_.find(path);
    return found == targets_.end() ? nullptr : &found->second;
  }
  void RememberTarget(const std::string& path, const std::string& target) {
    // A process writes a handful of files; a host that writes many only loses guesses.
    if (targets_.size() >= kMaxTargets && targets_.count(path) == 0) targets_.clear();
    targets_[path] = target;
  }

  LockFiles() = default;
  LockFiles(const LockFiles&) = delete;
  LockFiles& operator=(const LockFiles&) = delete;
  // Closing releases the locks: none is held between writes, and the process is ending or
  // unloading the library.
  ~LockFiles() { CloseAll(); }

  // Closes every lock file. After a fork the child has the parent's descriptors, whose locks
  // it would share, so it must not keep them.
  void CloseAll() {
    for (const auto& [name, lock] : open_) {
      ::close(lock.fd);
      if (lock.folder >= 0) ::close(lock.folder);
    }
    open_.clear();
  }

 private:
  static void Close(const OpenLock& lock) {
    file_ops().close(lock.fd);
    if (lock.folder >= 0) file_ops().close(lock.folder);
  }

  static std::optional<OpenLock> Open(const std::string& name) {
    Descriptor fd(
        OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kNewFileMode));
    struct stat status {};
    if (!fd.valid() || file_ops().fstat(fd.get(), &status) != 0) {
      NotSaved(errno);
      return std::nullopt;
    }
    HandToTheFoldersOwner(fd.get(), name);
    // Every cashier of the folder's group must be able to open it for writing.
    if ((status.st_mode & S_IWGRP) == 0 && status.st_uid == geteuid() &&
        InTheFoldersGroup(fd.get(), name)) {
      file_ops().fchmod(fd.get(), (status.st_mode & 07777) | S_IWGRP);
    }
    const int folder = OpenFolder(FolderOf(name));
    return OpenLock{fd.Release(), status.st_dev, status.st_ino, folder};
  }

  static constexpr std::size_t kMaxTargets = 16;
  std::mutex writing_;
  std::unordered_map<std::string, OpenLock> open_;        // guarded by writing_
  std::unordered_map<std::string, std::string> targets_;  // guarded by writing_
};

LockFiles& Locks() {
  static LockFiles locks;
  static const int registered =
      pthread_atfork([] { locks.writing().lock(); }, [] { locks.writing().unlock(); },
                     [] {
                       locks.writing().unlock();
                       locks.CloseAll();
                     });
  (void)registered;
  return locks;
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

// Gives the written temporary a modification time of the fine clock and returns it; nothing
// when the file system refuses. Every later write or truncation, by any program, sets the
// modification and the change time to one and the same reading of the kernel's clock (either
// may already hold it); once the renamed file shows this modification time and a different
// change time, no such change can leave both as they are, even within the clock's tick, and a
// replacement brings another inode. A copy of what was written can then be trusted at once
// instead of being read back. What stays unseen is a same-size change whose program then puts
// back this very modification time itself, within the tick of the rename.
std::optional<struct timespec> StampModified(int fd) {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  const struct timespec times[2] = {{0, UTIME_OMIT}, now};
  if (file_ops().futimens(fd, times) != 0) return std::nullopt;
  return now;
}

bool WriteTemporary(TemporaryFile& temporary, const CurrentFile& current,
                    const std::string& replacement, std::optional<struct timespec>* stamped) {
  if (temporary.fd() < 0) return NotSaved(errno);
  mode_t mode;
  std::optional<mode_t> has;  // the temporary's mode, when known
  if (current.status) {
    has = KeepOwner(temporary.fd(), *current.status);
    mode = current.status->st_mode & 07777;
  } else {
    mode = kNewFileMode & ~ProcessUmask();
    HandToTheFoldersOwner(temporary.fd(), temporary.name());
    if (InTheFoldersGroup(temporary.fd(), temporary.name())) mode |= S_IWGRP;
  }
  // A file of mode 0600 has it already: mkstemp creates that.
  if (has != mode && file_ops().fchmod(temporary.fd(), mode) != 0) return NotSaved(errno);
  if (!WriteAll(temporary.fd(), replacement.data(), replacement.size())) {
    return NotSaved(errno);
  }
  *stamped = StampModified(temporary.fd());
  if (!copies_only && file_ops().fsync(temporary.fd()) != 0) return NotSaved(errno);
  if (!temporary.Close()) return NotSaved(errno);
  return true;
}

// Whether the file in place is the one just written, stamped as StampModified stamped it,
// untouched since, and on a file system that keeps both stamps to the nanosecond: then no
// change can follow without changing its identity, and its copy needs no reading back. A file
// system that rounds the stamp, a network file system and a file changed between the rename
// and the look all leave the copy to be confirmed by a read, as for any file read.
bool WrittenCopyTrustworthy(const std::string& target, const struct stat& status,
                            const std::optional<struct timespec>& stamped) {
  if (!stamped || !SameTime(status.st_mtim, *stamped) || SameTime(status.st_mtim, status.st_ctim)) {
    return false;
  }
  return !OnRemoteFileSystem(
      status.st_dev, [&target](struct statfs* info) { return ::statfs(target.c_str(), info); });
}

// The written content is the parsed copy of the new file: the next read needs no parse, and
// no read at all once the copy is trusted.
void KeepWritten(const std::string& path, const std::string& target, std::string content,
                 const std::optional<struct timespec>& stamped) {
  struct stat status {};
  if (file_ops().stat(target.c_str(), &status) != 0) {
    Cache().Forget(path);
    Cache().Forget(target);
    return;
  }
  const ProfileCache::Entry entry{Identity::Of(status),
                                  WrittenCopyTrustworthy(target, status, stamped),
                                  std::make_shared<const ProfileIndex>(std::move(content))};
  Cache().Keep(path, entry);
  if (target != path) Cache().Keep(target, entry);
}

// Writes the replacement beside target and renames it over target. stamped receives the
// modification time it was given, if any.
bool WriteInPlace(const std::string& target, const CurrentFile& current,
                  const std::string& replacement, std::optional<struct timespec>* stamped) {
  TemporaryFile temporary(target);
  if (!WriteTemporary(temporary, current, replacement, stamped)) return false;
  if (file_ops().rename(temporary.name().c_str(), target.c_str()) != 0) {
    return NotSaved(errno);
  }
  temporary.MarkRenamed();
  return true;
}

// The look of the open OneLookPerCall scopes of this thread: the file one path led to.
struct CallLook {
  int scopes = 0;
  std::string path;
  std::optional<ProfileRead> read;  // nothing until the first read, and after a replacement
};
thread_local CallLook call_look;

}  // namespace

OneLookPerCall::OneLookPerCall() {
  ++call_look.scopes;
}

OneLookPerCall::~OneLookPerCall() {
  if (--call_look.scopes == 0) call_look.read.reset();
}

ProfileRead ReadProfile(const std::string& path) {
  if (call_look.scopes > 0 && call_look.read && call_look.path == path) return *call_look.read;
  CurrentFile current = Load(path);
  ProfileRead read{current.state, std::move(current.index)};
  if (call_look.scopes > 0) {
    call_look.path = path;
    call_look.read = read;
  }
  return read;
}

namespace {

// The lock on target's lock file, released when it goes.
class HeldLock {
 public:
  HeldLock(LockFiles& locks, const std::string& target) : locks_(locks) {
    // The lock lives in a file of its own: the rename gives the settings file a new inode, so
    // a lock on the settings file itself would not exclude a writer that opened the new one.
    bool leftovers = false;
    held_ = locks.Lock(target + ".lock", &leftovers);
    if (held_ != nullptr && (FirstWriteOf(target) || leftovers)) RemoveStaleTemporaries(target);
  }
  ~HeldLock() {
    if (held_ != nullptr) locks_.Unlock(held_->fd);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  const LockFiles::OpenLock* get() const { return held_; }

 private:
  LockFiles& locks_;
  const LockFiles::OpenLock* held_;
};

// Refused before anything is created beside it: a device's folder is no place for a lock.
bool FitTarget(const LinkEnd& end) {
  if (!end.status) return true;
  const std::string unfit = UnfitReason(*end.status);
  if (unfit.empty()) return true;
  Unfit(end.path, unfit);
  return false;
}

// The file a write to path replaces, locked, and that file as it is under the lock. The chain
// of links is followed under the lock of the file the last write replaced: when it still ends
// there, its last look is the look at the file under the right lock, and the file is not
// looked at twice. Otherwise the chain is followed again and its end locked and looked at.
struct LockedTarget {
  std::string target;
  std::optional<HeldLock> lock;
  CurrentFile current;
};

bool LockTarget(LockFiles& locks, const std::string& path, LockedTarget* locked) {
  const struct timespec read_at = FileClockNow();
  if (const std::string* last = locks.LastTargetOf(path)) {
    locked->target = *last;
    if (locked->lock.emplace(locks, locked->target).get() == nullptr) return false;
    const std::optional<LinkEnd> end = LinkTarget(path);
    if (!end || !FitTarget(*end)) return false;
    if (end->path == locked->target) {
      locked->current =
          end->status ? LoadLooked(locked->target, *end->status, read_at) : Missing(locked->target);
      return true;
    }
    locked->lock.reset();
  }
  const std::optional<LinkEnd> end = LinkTarget(path);
  if (!end || !FitTarget(*end)) return false;
  locked->target = end->path;
  if (locked->lock.emplace(locks, locked->target).get() == nullptr) return false;
  locks.RememberTarget(path, locked->target);
  // Read under the lock, so that a change made by another writer meanwhile is kept.
  locked->current = Load(locked->target);
  return true;
}

bool ReplaceLocked(const std::string& path, const ContentChange& change) {
  LockFiles& locks = Locks();
  std::lock_guard one_writer(locks.writing());
  LockedTarget locked;
  if (!LockTarget(locks, path, &locked)) return false;
  const std::string* target = &locked.target;
  const CurrentFile& current = locked.current;
  const int lock = locked.lock->get()->fd;
  const int folder = locked.lock->get()->folder;

  if (current.state == FileState::kRefused) return false;
  static const ProfileIndex kNothing{std::string()};
  const ProfileIndex& parsed = current.index ? *current.index : kNothing;
  std::optional<std::string> replacement = change(parsed, current.status.has_value(), *target);
  if (!replacement) return false;
  // Nothing to write: the file holds it already.
  if (current.status && *replacement == parsed.content()) return true;

  if (!MarkWriting(lock, true)) return NotSaved(errno);
  std::optional<struct timespec> stamped;
  const bool replaced = WriteInPlace(*target, current, *replacement, &stamped);
  // The temporary is gone either way. Should this fail, a later writer only sweeps in vain.
  MarkWriting(lock, false);
  if (!replaced) return false;
  SyncFolderOf(*target, folder);
  KeepWritten(path, *target, std::move(*replacement), stamped);
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const ContentChange& change) {
  // What this thread writes is read afresh, whichever path leads to it.
  call_look.read.reset();
  struct Writing {
    Writing() {
      writing_now = true;
      write_failure = 0;
    }
    ~Writing() { writing_now = false; }
  } writing;
  const bool replaced = ReplaceLocked(path, change);
  if (!replaced && write_failure != 0) errno = write_failure;
  return replaced;
}

}  // namespace vexla::platform
