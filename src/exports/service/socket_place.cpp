#include "exports/service/socket_place.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace vexla::service {
namespace {

using platform::FolderOf;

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

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The folder of path, opened without following a link in its last part, and an address that
// names path's socket through it (/proc/self/fd/N/name): short whatever the path's length,
// and no link planted on the way is followed after the folder is open.
bool Address(const std::string& path, UniqueFd& folder, sockaddr_un& address) {
  folder.reset(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  const std::string name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + NameOf(path);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

// The folder a service of this user listens in, by this program's environment: the
// session's $XDG_RUNTIME_DIR/vexla, else /tmp/vexla-UID. Elsewhere: the one a program of this
// user with the other environment would use (one without XDG_RUNTIME_DIR, a cron job's, beside
// a desktop session's whose folder is /run/user/UID, as logind makes it).
std::string UserSocketFolder(bool elsewhere) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string user = std::to_string(geteuid());
  if (runtime != nullptr && runtime[0] == '/') {
    return elsewhere ? "/tmp/vexla-" + user : std::string(runtime) + "/vexla";
  }
  return elsewhere ? "/run/user/" + user + "/vexla" : "/tmp/vexla-" + user;
}

// Why folder is not one of this user's alone, where nobody else may replace a socket; empty
// when it is.
std::string FolderProblem(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd || fstat(fd.get(), &status) != 0) return " is no folder or is a link";
  if (status.st_uid != geteuid()) return " belongs to user " + std::to_string(status.st_uid);
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::string(" has mode ") + mode;
  }
  return {};
}

std::string SocketName(const std::string& resolved_settings) {
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx.sock",
                static_cast<unsigned long long>(Fnv1a(resolved_settings)));
  return name;
}

}  // namespace

std::string UserSocket(const std::string& resolved_settings, std::string& why) {
  const std::string folder = UserSocketFolder(false);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + folder + ": " + std::strerror(errno) +
          " (set XDG_RUNTIME_DIR to a folder of this user's)";
    return {};
  }
  // Somebody else's folder, or a link to one, would let them replace the socket.
  if (const std::string problem = FolderProblem(folder); !problem.empty()) {
    why = folder + problem +
          ", and the register service listens only in a folder of this user's alone (mode "
          "0700): remove it (its owner or root may), or set XDG_RUNTIME_DIR to a folder of this "
          "user's";
    return {};
  }
  return folder + SocketName(resolved_settings);
}

std::string UserSocketElsewhere(const std::string& resolved_settings) {
  const std::string folder = UserSocketFolder(true);
  if (folder == UserSocketFolder(false) || !FolderProblem(folder).empty()) return {};
  return folder + SocketName(resolved_settings);
}

std::string SystemSocket() {
  const char* named = std::getenv("VEXLA_SYSTEM_SOCKET");
  return named != nullptr && named[0] == '/' ? named : "/run/vexla/registerd.sock";
}

uid_t SystemUser() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwnam_r("vexla", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return static_cast<uid_t>(-1);
  }
  return found->pw_uid;
}

std::optional<ucred> PeerOf(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer;
}

void SetTimeouts(int fd, int ms) {
  const timeval timeout{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

int ConnectSocket(const std::string& path, int timeout_ms) {
  UniqueFd folder;
  sockaddr_un address;
  if (!Address(path, folder, address)) return -1;
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  // A Unix socket's connect waits for room in a full queue of the listener up to the send
  // time-out, and then fails with EAGAIN.
  SetTimeouts(fd.get(), timeout_ms);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return fd.release();
  }
  if (errno == EAGAIN) errno = ETIMEDOUT;
  return -1;
}

int ListenSocket(const std::string& path, ino_t& inode) {
  UniqueFd folder;
  sockaddr_un address;
  if (!Address(path, folder, address)) return -1;
  UniqueFd probe(ConnectSocket(path, 100));
  if (probe) {
    errno = EADDRINUSE;
    return -1;
  }
  // Only a socket is replaced, found without following a link.
  struct stat status {};
  if (fstatat(folder.get(), NameOf(path).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISSOCK(status.st_mode)) {
    unlinkat(folder.get(), NameOf(path).c_str(), 0);
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return -1;
  // The socket is made for this user alone: its mode comes from the mask at bind, and is never
  // changed by path afterwards.
  const mode_t mask = umask(0077);
  const int bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(mask);
  if (bound != 0 || listen(fd.get(), 128) != 0) return -1;
  if (fstatat(folder.get(), NameOf(path).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    inode = status.st_ino;
  }
  return fd.release();
}

void RemoveSocket(const std::string& path, ino_t inode) {
  UniqueFd folder(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat named {};
  // The path may have been removed and given to another service meanwhile: only the socket
  // this service made goes.
  if (folder && fstatat(folder.get(), NameOf(path).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISSOCK(named.st_mode) && named.st_ino == inode) {
    unlinkat(folder.get(), NameOf(path).c_str(), 0);
  }
}

bool SendFrame(int fd, const std::string& frame, int pass_fd) {
  iovec part{const_cast<char*>(frame.data()), frame.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (pass_fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pass_fd, sizeof pass_fd);
  }
  ssize_t put;
  while ((put = sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return put == static_cast<ssize_t>(frame.size());
}

std::optional<Frame> ReceiveFrame(int fd, const Receive& how) {
  // One byte more than the bound: a message that fills it is too long.
  std::string bytes(std::min(how.max, kMaxFrame) + 1, '\0');
  iovec part{bytes.data(), bytes.size()};
  // Room for one descriptor: the kernel closes any more a peer sends.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = recvmsg(fd, &message, how.flags | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (got >= 0 && header != nullptr && header->cmsg_level == SOL_SOCKET &&
      header->cmsg_type == SCM_RIGHTS) {
    int passed;
    std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
    UniqueFd taken(passed);
    if (how.passed != nullptr && !*how.passed) *how.passed = std::move(taken);
  }
  if (got < 0) return std::nullopt;
  errno = EPROTO;
  // Closed (an empty message is no frame either), or larger than the bound.
  if (got == 0 || static_cast<std::size_t>(got) == bytes.size()) return std::nullopt;
  return ParseFrame(std::string_view(bytes).substr(0, static_cast<std::size_t>(got)));
}

}  // namespace vexla::service
