#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vexla::platform {
namespace {

RelativePathHook relative_path_hook = nullptr;

// open is variadic; the table holds a plain three-argument function.
int PosixOpen(const char* path, int flags, mode_t mode) {
  return PrepareRelativePath(path) ? ::open(path, flags, mode) : -1;
}

int PosixStat(const char* path, struct stat* status) {
  return PrepareRelativePath(path) ? ::stat(path, status) : -1;
}

int PosixLstat(const char* path, struct stat* status) {
  return PrepareRelativePath(path) ? ::lstat(path, status) : -1;
}

int PosixRename(const char* from, const char* to) {
  return PrepareRelativePath(from) && PrepareRelativePath(to) ? ::rename(from, to) : -1;
}

int PosixLink(const char* from, const char* to) {
  return PrepareRelativePath(from) && PrepareRelativePath(to) ? ::link(from, to) : -1;
}

int PosixUnlink(const char* path) {
  return PrepareRelativePath(path) ? ::unlink(path) : -1;
}

int PosixMkstemp(char* name_template) {
  return PrepareRelativePath(name_template) ? ::mkstemp(name_template) : -1;
}

ssize_t PosixReadlink(const char* path, char* buffer, size_t size) {
  return PrepareRelativePath(path) ? ::readlink(path, buffer, size) : -1;
}

const FileOps kPosixFileOps = {
    PosixOpen, ::close,     ::read,        ::write,  ::fsync,      ::fstat,
    PosixStat, PosixRename, PosixUnlink,   ::flock,  PosixMkstemp, ::fchmod,
    PosixLink, PosixLstat,  PosixReadlink, ::fchown, ::ftruncate,  ::futimens,
    ::pread,   ::pwrite,
};

FileOps file_ops_in_force = kPosixFileOps;

}  // namespace

FileOps& file_ops() {
  return file_ops_in_force;
}

const FileOps& posix_file_ops() {
  return kPosixFileOps;
}

void SetRelativePathHook(RelativePathHook hook) {
  relative_path_hook = hook;
}

bool PrepareRelativePath(const char* path) {
  if (relative_path_hook == nullptr || path == nullptr || path[0] == '/') return true;
  return relative_path_hook();
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = file_ops_in_force.write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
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
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace vexla::platform
