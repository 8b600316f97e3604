// The operating-system calls behind every file the library reads or writes. Tests replace
// entries of the table in force to make any call fail at any point.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vexla::platform {

struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*flock)(int fd, int operation);
  int (*mkstemp)(char* name_template);  // the file made close-on-exec
  int (*fchmod)(int fd, mode_t mode);
  // Gives from a second name, to; fails with EEXIST rather than replace anything.
  int (*link)(const char* from, const char* to);
  int (*lstat)(const char* path, struct stat* status);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*ftruncate)(int fd, off_t length);
  int (*futimens)(int fd, const struct timespec times[2]);
  // At an offset, leaving the file position alone: the journal's database reads and writes.
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  // Flushes a file's data and what reading it back needs (its size), not its times: the
  // journal's flushes, as SQLite's own Unix layer makes them. On a journalled ext4 an fsync
  // would also commit the file system's journal for the times alone.
  int (*fdatasync)(int fd);
};

// The table in force. Starts as the POSIX calls.
FileOps& file_ops();
// The POSIX calls, for restoring the table.
const FileOps& posix_file_ops();

// Writes all size bytes through the table in force: a short write goes on with the rest and
// an interrupted one is retried. False on an error or a write that takes nothing.
bool WriteAll(int fd, const void* data, std::size_t size);

// Whether path names a folder (stat through the table in force).
bool IsFolder(const std::string& path);

// The folder that holds path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// When root has opened or made the file fd at path in a folder another user owns, gives the
// file to the folder's owner and group: the service that owns a state folder must go on
// opening, locking and reading what an administrator's command made there. Only a regular
// file of root's with one name is handed over (one linked in from elsewhere keeps its owner).
void HandToTheFoldersOwner(int fd, const std::string& path);

}  // namespace vexla::platform
