/*
 * Registers with SQLite a file layer that serves each named file through two handles. Reads,
 * writes, truncation, flushes and size go to a descriptor opened through file_ops(), while locks
 * and shared memory stay with the file of SQLite's "unix" layer, kept in the same allocation.
 * OpenFile makes both; where the descriptor is -1 the data calls fall through to the unix file.
 * Failed data calls on the descriptor leave errno in a per-thread variable for GetLastError and
 * JournalFileError. MakeLayer has to run first, since the methods rely on the unix_layer it finds.
 */
#include "platform/journal_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <new>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace vexla::platform {
namespace {

constexpr char kLayerName[] = "vexla-files";

// Set by MakeLayer before the layer is registered, so the methods use it without a check.
sqlite3_vfs* unix_layer = nullptr;

// The system's error of this thread's last failed call of the layer, for SQLite's reasons.
thread_local int last_errno = 0;

// Saves errno before another call can overwrite it and passes the SQLite code through, so that a
// caller records and returns in one statement.
template <typename Code>
Code Failed(Code code) {
  last_errno = errno;
  return code;
}

// A database, WAL or rollback file: SQLite's own Unix file (locks, shared memory) and, beside
// it, the descriptor of the table in force that carries the data. A file SQLite names none of
// (its temporary files) is SQLite's own file alone (fd -1).
struct File {
  // Has to stay the first member: SQLite hands the methods a pointer to it, which Of casts back to
  // the whole File.
  sqlite3_file base;
  int fd;
  bool sync_folder;  // created here: the first flush makes its name durable too
  std::string path;
  // SQLite allocates szOsFile bytes, which MakeLayer sets to this struct plus the unix layer's own
  // size, so the unix file begins right behind this one.
  sqlite3_file* own() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* Of(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  if (f->fd >= 0) file_ops().close(f->fd);
  f->fd = -1;
  const int result = f->own()->pMethods != nullptr ? f->own()->pMethods->xClose(f->own()) : SQLITE_OK;
  // The string was built by placement new in memory that SQLite owns, so its destructor has to be
  // called by hand.
  f->path.~basic_string();
  return result;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (f->fd < 0) return f->own()->pMethods->xRead(f->own(), buffer, amount, offset);
  char* bytes = static_cast<char*>(buffer);
  int got = 0;
  while (got < amount) {
    const ssize_t n = file_ops().pread(f->fd, bytes + got, static_cast<size_t>(amount - got),
                                       static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(SQLITE_IOERR_READ);
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  if (got == amount) return SQLITE_OK;
  // SQLite requires the unread tail to be zeroed on a short read. Asking for 100 bytes at offset
  // 4050 of a 4096-byte file gets 46, then 0 at the end, so 54 bytes are cleared.
  std::memset(bytes + got, 0, static_cast<size_t>(amount - got));
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (f->fd < 0) return f->own()->pMethods->xWrite(f->own(), buffer, amount, offset);
  const char* bytes = static_cast<const char*>(buffer);
  int put = 0;
  while (put < amount) {
    const ssize_t n = file_ops().pwrite(f->fd, bytes + put, static_cast<size_t>(amount - put),
                                        static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    // A full disk gets a code of its own, so SQLite can tell it from other write errors.
    if (n <= 0) return Failed(n < 0 && errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE);
    put += static_cast<int>(n);
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Of(file);
  if (f->fd < 0) return f->own()->pMethods->xTruncate(f->own(), size);
  return file_ops().ftruncate(f->fd, static_cast<off_t>(size)) == 0 ? SQLITE_OK
                                                                   : Failed(SQLITE_IOERR_TRUNCATE);
}

// A new name is an entry in its folder, so flushing the file alone need not make that name survive
// a crash; the folder itself is opened and flushed.
bool SyncFolderOf(const std::string& path) {
  const int dir = file_ops().open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return false;
  const bool synced = file_ops().fsync(dir) == 0;
  file_ops().close(dir);
  return synced;
}

int Sync(sqlite3_file* file, int flags) {
  File* f = Of(file);
  if (f->fd < 0) return f->own()->pMethods->xSync(f->own(), flags);
  if (file_ops().fdatasync(f->fd) != 0) return Failed(SQLITE_IOERR_FSYNC);
  // The mark is cleared only once the folder flush succeeds, so after a failure the next Sync
  // tries it again.
  if (f->sync_folder) {
    if (!SyncFolderOf(f->path)) return Failed(SQLITE_IOERR_DIR_FSYNC);
    f->sync_folder = false;
  }
  return SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = Of(file);
  if (f->fd < 0) return f->own()->pMethods->xFileSize(f->own(), size);
  struct stat status {};
  if (file_ops().fstat(f->fd, &status) != 0) return Failed(SQLITE_IOERR_FSTAT);
  *size = status.st_size;
  return SQLITE_OK;
}

// Locking stays with the unix file, so connections through this layer and through SQLite's
// standard Unix layer exclude one another on the same database.
int Lock(sqlite3_file* file, int level) {
  return Of(file)->own()->pMethods->xLock(Of(file)->own(), level);
}
int Unlock(sqlite3_file* file, int level) {
  return Of(file)->own()->pMethods->xUnlock(Of(file)->own(), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Of(file)->own()->pMethods->xCheckReservedLock(Of(file)->own(), out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  File* f = Of(file);
  if (f->fd >= 0) {
    // Growing the file ahead and mapping it would go round the table in force.
    if (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE) return SQLITE_OK;
    // The argument also carries the limit in force back to SQLite; 0 says that nothing is mapped.
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
      *static_cast<sqlite3_int64*>(arg) = 0;
      return SQLITE_OK;
    }
  }
  return f->own()->pMethods->xFileControl(f->own(), op, arg);
}

int SectorSize(sqlite3_file* file) {
  return Of(file)->own()->pMethods->xSectorSize(Of(file)->own());
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Of(file)->own()->pMethods->xDeviceCharacteristics(Of(file)->own());
}
// Shared memory holds the WAL index and its locks; the unix file keeps it, and the descriptor
// plays no part.
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return Of(file)->own()->pMethods->xShmMap(Of(file)->own(), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Of(file)->own()->pMethods->xShmLock(Of(file)->own(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  Of(file)->own()->pMethods->xShmBarrier(Of(file)->own());
}
int ShmUnmap(sqlite3_file* file, int remove) {
  return Of(file)->own()->pMethods->xShmUnmap(Of(file)->own(), remove);
}

// Version 2 includes the shared-memory methods that WAL needs but not xFetch and xUnfetch, the two
// version 3 entries for mapped reads, left null here.
const sqlite3_io_methods kMethods = {
    2,         Close,    Read,       Write,       Truncate,   Sync,
    FileSize,  Lock,     Unlock,     CheckReservedLock,       FileControl,
    SectorSize, DeviceCharacteristics, ShmMap,    ShmLock,    ShmBarrier,
    ShmUnmap,  nullptr,  nullptr,
};

// Opens the unix file first, which creates the file when the flags ask for it, then opens the same
// name again for the descriptor. pMethods stays null until the unix open succeeds, because SQLite
// calls xClose on a file whose pMethods is set even when xOpen failed.
int OpenFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = Of(file);
  f->base.pMethods = nullptr;
  f->fd = -1;
  f->sync_folder = false;
  new (&f->path) std::string(name != nullptr ? name : "");
  std::memset(f->own(), 0, static_cast<std::size_t>(unix_layer->szOsFile));
  struct stat status {};
  // Has to be asked before the unix open, which may create the file; afterwards a new file would
  // look like an old one and its folder would never be flushed.
  const bool existed = name != nullptr && file_ops().stat(name, &status) == 0;
  int opened_as = flags;
  const int opened = unix_layer->xOpen(unix_layer, name, f->own(), flags, &opened_as);
  if (out_flags != nullptr) *out_flags = opened_as;
  if (opened != SQLITE_OK) {
    f->path.~basic_string();
    return opened;
  }
  f->base.pMethods = &kMethods;
  if (name == nullptr || (flags & SQLITE_OPEN_DELETEONCLOSE) != 0) return SQLITE_OK;
  // SQLite opens a file it may not write read-only (a reader of another user's journal).
  const bool writable = (opened_as & SQLITE_OPEN_READWRITE) != 0;
  // Without O_CREAT this only opens what the unix layer has already opened or made, and O_NOFOLLOW
  // refuses a name whose last part is a symbolic link.
  f->fd = file_ops().open(name, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0);
  if (f->fd < 0) {
    // Kept before Close, whose own calls may change errno. Close also destroys the path, so
    // pMethods is nulled to stop SQLite from closing the file a second time.
    last_errno = errno;
    Close(file);
    f->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  f->sync_folder = !existed && writable;
  // SQLite gives the database's owner to the side files root makes for it.
  if (f->sync_folder) HandToTheFoldersOwner(f->fd, f->path);
  // A folder its group may write in is shared by the group's cashiers: so is the journal.
  struct stat folder {};
  if (f->sync_folder && file_ops().stat(FolderOf(f->path).c_str(), &folder) == 0 &&
      (folder.st_mode & S_IWGRP) != 0 && file_ops().fstat(f->fd, &status) == 0) {
    // The mask drops the file-type bits of st_mode; a file made 0644 becomes 0664.
    file_ops().fchmod(f->fd, (status.st_mode & 07777) | S_IRGRP | S_IWGRP);
  }
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int sync_folder) {
  if (file_ops().unlink(name) != 0) {
    // A file already gone has its own code, so SQLite can treat it differently from one that could
    // not be removed.
    return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  }
  // Deleting a rollback journal commits its transaction; if the name came back after a power loss,
  // the journal would be rolled back into the database.
  if (sync_folder != 0 && !SyncFolderOf(name)) return SQLITE_IOERR_DIR_FSYNC;
  return SQLITE_OK;
}

int Access(sqlite3_vfs*, const char* name, int what, int* out) {
  // An empty regular file counts as absent, while a folder or other special file counts as present
  // whatever its size.
  if (what == SQLITE_ACCESS_EXISTS) {
    struct stat status {};
    *out = file_ops().stat(name, &status) == 0 && (!S_ISREG(status.st_mode) || status.st_size > 0);
    return SQLITE_OK;
  }
  return unix_layer->xAccess(unix_layer, name, what, out);
}

// This and the calls like it pass unix_layer in place of their own first argument, since the unix
// methods expect their own layer there.
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return unix_layer->xFullPathname(unix_layer, name, size, out);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
  return unix_layer->xRandomness(unix_layer, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return unix_layer->xSleep(unix_layer, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* out) {
  return unix_layer->xCurrentTime(unix_layer, out);
}
int GetLastError(sqlite3_vfs*, int, char*) {
  return last_errno;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return unix_layer->xCurrentTimeInt64(unix_layer, out);
}

sqlite3_vfs* MakeLayer() {
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  unix_layer = sqlite3_vfs_find("unix");
  // CurrentTimeInt64 forwards to a method that layers have only from version 2 on.
  if (unix_layer == nullptr || unix_layer->iVersion < 2) return nullptr;
  // SQLite keeps the pointer it is given at registration, so the layer has to outlive this call.
  static sqlite3_vfs layer{};
  layer.iVersion = 2;
  layer.szOsFile = static_cast<int>(sizeof(File)) + unix_layer->szOsFile;
  layer.mxPathname = unix_layer->mxPathname;
  layer.zName = kLayerName;
  layer.xOpen = OpenFile;
  layer.xDelete = Delete;
  layer.xAccess = Access;
  layer.xFullPathname = FullPathname;
  layer.xRandomness = Randomness;
  layer.xSleep = Sleep;
  layer.xCurrentTime = CurrentTime;
  layer.xGetLastError = GetLastError;
  layer.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 leaves the default layer as it was: a connection gets this one only by naming it.
  if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK) return nullptr;
  return &layer;
}

}  // namespace

// A later success does not reset the value, so it means something only right after a failure, on
// the same thread.
int JournalFileError() {
  return last_errno;
}

const char* JournalFileLayer() {
  // The static runs MakeLayer once even when threads arrive together; a failure is kept too, so
  // later calls also return null.
  static sqlite3_vfs* layer = MakeLayer();
  return layer != nullptr ? layer->zName : nullptr;
}

}  // namespace vexla::platform
