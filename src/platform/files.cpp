/*
 * Keeps one mutable table of system calls, started as a copy of a constant POSIX table, so that
 * replacing an entry redirects the callers that go through file_ops(). The helpers below make
 * their file calls through that same table; the test for root in HandToTheFoldersOwner asks the
 * system directly.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vexla::platform {
namespace {

// open is variadic; the table holds a plain three-argument function.
int PosixOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

// A temporary made here becomes the settings file: a program another thread starts meanwhile
// must not inherit it open for writing.
int PosixMkstemp(char* name_template) {
  return ::mkostemp(name_template, O_CLOEXEC);
}

const FileOps kPosixFileOps = {
    PosixOpen,  ::close,  ::read,      ::write,      ::fsync,  ::fstat,  ::stat,
    ::rename,   ::unlink, ::flock,     PosixMkstemp, ::fchmod, ::link,   ::lstat,
    ::readlink, ::fchown, ::ftruncate, ::futimens,   ::pread,  ::pwrite, ::fdatasync,
};

FileOps file_ops_in_force = kPosixFileOps;

}  // namespace

FileOps& file_ops() {
  return file_ops_in_force;
}

const FileOps& posix_file_ops() {
  return kPosixFileOps;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = file_ops_in_force.write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // Zero bytes taken with some still to go counts as failure: retrying could loop for ever.
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return file_ops_in_force.stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Cutting at position 0 would leave an empty name, so the root is answered apart; "/var/x.db" is
  // cut at 4 and gives "/var".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void HandToTheFoldersOwner(int fd, const std::string& path) {
  if (geteuid() != 0) return;
  struct stat file {};
  struct stat folder {};
  // Asked of the descriptor, not the path, so the answers concern the very file fchown will
  // change.
  if (file_ops().fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != 0 ||
      file.st_nlink != 1) {
    return;
  }
  if (file_ops().stat(FolderOf(path).c_str(), &folder) != 0 || folder.st_uid == 0) return;
  file_ops().fchown(fd, folder.st_uid, folder.st_gid);
}

}  // namespace vexla::platform
