// /run as this process and its children see it: a folder, in a mount namespace of their own,
// so that a test makes what the system makes there (the system register's socket, a session's
// /run/user/UID) at the place every program looks for it while the machine's /run stays as it
// is. The process goes back to the machine's namespace when it goes. Needs root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vexla::testing {

class PrivateRun {
 public:
  explicit PrivateRun(const std::string& folder)
      : machine_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)),
        ready_(machine_ >= 0 && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(folder.c_str(), "/run", nullptr, MS_BIND, nullptr) == 0) {}
  ~PrivateRun() {
    if (machine_ < 0) return;
    if (setns(machine_, CLONE_NEWNS) != 0) std::perror("setns");
    close(machine_);
  }
  PrivateRun(const PrivateRun&) = delete;
  PrivateRun& operator=(const PrivateRun&) = delete;
  bool ready() const { return ready_; }

 private:
  int machine_;
  bool ready_;
};

}  // namespace vexla::testing
