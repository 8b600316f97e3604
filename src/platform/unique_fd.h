// An open descriptor, closed when it goes.
#pragma once

#include <unistd.h>

namespace vexla::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership: the descriptor given is closed here, so nobody else may close it.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  // The source is emptied before the old descriptor is closed, so moving an object onto itself
  // keeps its descriptor: 5 is released, the field is -1, nothing is closed and 5 is put back.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  // The caller must close what it gets.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Descriptor 0 counts as open; only negative values mean none.
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vexla::platform
