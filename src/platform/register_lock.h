// The lock that makes one register per settings file: whoever holds a register record of a
// file (a program in embedded mode, or the register service) holds this lock for as long as
// the record lives, so a second holder is never made and nothing of the books is written by a
// process that does not hold it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace vexla::platform {

// The settings file with every link followed: the name a register is known by. A file that
// does not exist yet is its resolved folder and its own name; a path whose folder cannot be
// resolved is returned as an absolute path of the text given.
std::string ResolvedPath(const std::string& path);

// Which kind of holder this process is, as the holder's record names it ("embedded" unless
// the register service said otherwise).
void SetHolderMode(const char* mode);

// An exclusive lock on "<resolved settings file>.register.lock", a file that stays put while
// the books are replaced; it is opened without following links. The file holds the holder's
// pid, program and mode, so that the one who finds it held can say who holds it.
class RegisterLock {
 public:
  // The lock of the resolved settings file, shared by every holder in this process. Null when
  // another process holds it or it cannot be taken: the reason is recorded (kRegisterHeld
  // naming the holder, or kBooksNotSaved naming the file).
  static std::shared_ptr<RegisterLock> Take(const std::string& resolved_settings);

  ~RegisterLock();
  RegisterLock(const RegisterLock&) = delete;
  RegisterLock& operator=(const RegisterLock&) = delete;

  const std::string& path() const { return path_; }
  // Whether the file of the lock's name is still the one locked: one removed or replaced
  // meanwhile lets another process take the register beside this holder.
  bool StillHeld() const;

 private:
  RegisterLock(int fd, std::string path);
  static std::shared_ptr<RegisterLock> Take(const std::string& resolved_settings, int attempt);
  int fd_;
  std::string path_;
  pid_t taker_;  // a child forked from it shares the lock's descriptor, never its file
};

// Calls forget in every child forked from now on (registered once, whatever is passed after):
// a child gets a copy of its parent's register record, never the register.
void ForgetInForkedChildren(void (*forget)());

// Whether this process holds the register of that resolved settings file.
bool IsHeldRegisterFile(const std::string& path);

// The holder named in the lock file beside resolved_settings ("pid 12 (vexla, embedded)"), or
// empty when nobody holds it.
std::string RegisterHolder(const std::string& resolved_settings);

}  // namespace vexla::platform
