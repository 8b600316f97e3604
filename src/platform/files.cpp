#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vexla::platform {
namespace {

// open is variadic; the table holds a plain three-argument function.
int PosixOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

const FileOps kPosixFileOps = {
    PosixOpen, ::close,  ::read,   ::write, ::fsync,   ::fstat,
    ::stat,    ::rename, ::unlink, ::flock, ::mkstemp, ::fchmod,
};

FileOps file_ops_in_force = kPosixFileOps;

}  // namespace

FileOps& file_ops() {
  return file_ops_in_force;
}

const FileOps& posix_file_ops() {
  return kPosixFileOps;
}

}  // namespace vexla::platform
