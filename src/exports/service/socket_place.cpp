/*
 * Works out which Unix socket belongs to a settings file and opens either end of it. The settings
 * file's path becomes a socket path, beside the file or in a per-user folder under a hash, and the
 * connecting and the listening side turn that path into an address through the same helper, so
 * they meet at one place. The write check stands apart and answers from ownership and mode bits
 * alone. Descriptors stay in an owning wrapper until success, so an early return closes what was
 * opened.
 */
#include "exports/service/socket_place.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexla::service {
namespace {

// "/a/b.ini" gives "/a", "/b.ini" gives "/" and "b.ini" gives ".", so the result can always be
// handed to open or stat.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A socket address naming path. A path that does not fit goes through the folder's
// descriptor (/proc/self/fd/N/name), which folder (kept open by the caller) makes short.
bool Address(const std::string& path, UniqueFd& folder, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string name = path;
  // The comparison is >= to leave room for the closing NUL: with a field of 108 bytes, 107
  // characters still go in directly.
  if (path.size() >= sizeof address.sun_path) {
    // O_PATH needs no read permission on the folder. The descriptor must outlive the connect or
    // bind, because the /proc name stops resolving once it is closed.
    folder.reset(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + NameOf(path);
    if (name.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

// The hash becomes a file name that separate processes must agree on, so changing it would part
// them from each other. The multiplication wraps modulo 2^64 by design of the unsigned type.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool InGroups(gid_t wanted, gid_t gid, const gid_t* groups, int group_count) {
  if (wanted == gid) return true;
  for (int i = 0; i < group_count; ++i) {
    if (groups[i] == wanted) return true;
  }
  return false;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

std::string SocketBeside(const std::string& settings_file) {
  return settings_file + ".sock";
}

std::string SocketInRuntimeFolder(const std::string& settings_file) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  const std::string folder = std::string(runtime) + "/vexla";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Somebody else's folder, or a link to one, would let them see or replace the socket.
  struct stat status {};
  // lstat does not follow a link, so a link fails the directory test. The mask 077 refuses every
  // group or other permission: 0700 passes, 0750 does not.
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
    return {};
  }
  char name[32];
  // Hashing the absolute form lets "a.ini" used from /srv and "/srv/a.ini" share a socket. Sixteen
  // digits, ".sock" and the NUL take 22 of the 32 bytes.
  std::snprintf(name, sizeof name, "%016llx.sock",
                static_cast<unsigned long long>(Fnv1a(AbsolutePath(settings_file))));
  return folder + "/" + name;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string absolute = std::string(cwd) + "/" + path;
  std::free(cwd);
  return absolute;
}

int ConnectSocket(const std::string& path) {
  UniqueFd folder;
  sockaddr_un address;
  if (!Address(path, folder, address)) return -1;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  return fd.release();
}

int ListenSocket(const std::string& path) {
  UniqueFd folder;
  sockaddr_un address;
  if (!Address(path, folder, address)) return -1;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return -1;
  // bind creates the socket's file and fails when the path already exists, even if nobody listens
  // there any more.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 64) != 0) {
    return -1;
  }
  return fd.release();
}

bool MayWriteSettings(const std::string& settings_file, uid_t uid, gid_t gid, const gid_t* groups,
                      int group_count) {
  if (uid == 0) return true;
  struct stat status {};
  if (stat(settings_file.c_str(), &status) != 0) {
    // Not there yet: whoever may create it in its folder may book.
    if (errno != ENOENT || stat(FolderOf(settings_file).c_str(), &status) != 0) return false;
  }
  // The first class that matches decides alone, as in the kernel: with mode 0460 the owner is
  // refused though a group member is admitted. When the file was missing, status now describes its
  // folder.
  if (status.st_uid == uid) return (status.st_mode & S_IWUSR) != 0;
  if (InGroups(status.st_gid, gid, groups, group_count)) return (status.st_mode & S_IWGRP) != 0;
  return (status.st_mode & S_IWOTH) != 0;
}

}  // namespace vexla::service
