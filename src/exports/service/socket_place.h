// Where the register service of a settings file listens, and how to reach a socket whose
// path is longer than a socket address holds.
#pragma once

#include <sys/types.h>

#include <string>

namespace vexla::service {

// The socket beside the settings file: "<settings file>.sock".
std::string SocketBeside(const std::string& settings_file);
// The per-user place where the settings file's folder cannot hold a socket:
// $XDG_RUNTIME_DIR/vexla/<hash of the settings file's path>.sock. Empty when the variable is
// unset, or when that folder is not a real folder of this user's alone (it is created 0700
// when missing).
std::string SocketInRuntimeFolder(const std::string& settings_file);

// The settings file as an absolute path (relative ones are taken from the working folder).
std::string AbsolutePath(const std::string& path);

// A connected stream socket to path, or -1 with errno set. Paths of any length: the address
// names the socket through the folder's descriptor.
int ConnectSocket(const std::string& path);
// A listening socket bound at path, or -1 with errno set.
int ListenSocket(const std::string& path);

// Whether the user uid, of primary group gid and with the supplementary groups, may write
// the settings file (or, while it does not exist, create it in its folder).
bool MayWriteSettings(const std::string& settings_file, uid_t uid, gid_t gid, const gid_t* groups,
                      int group_count);

// An open descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vexla::service
