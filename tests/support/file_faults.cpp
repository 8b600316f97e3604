/*
 * Replaces single entries of the FileOps table with counting functions, so that a test can fail
 * the nth call or shorten writes. The table holds plain function pointers, which cannot carry an
 * object, so each entry gets its own instantiation of Hook with static state. FileFault selects
 * that instantiation at run time through HooksOf and keeps it installed for its lifetime;
 * ShortWrites treats write in the same way. When both act on write, the later one must go first,
 * since each puts back the pointer it found.
 */
#include "support/file_faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "platform/files.h"

namespace vexla::testing {
namespace {

using platform::file_ops;
using platform::FileOps;

template <auto Member>
struct Hook;

// One slot per FileOps entry: the entry it replaced and the call that is to fail.
template <typename R, typename... A, R (*FileOps::*Member)(A...)>
struct Hook<Member> {
  using Function = R (*)(A...);
  static inline Function original = nullptr;
  static inline std::atomic<int> count{0};
  static inline int nth = 0;
  static inline int error = 0;
  static inline bool runs_anyway = false;

  static R Call(A... args) {
    // The increment is atomic, so calls from several threads get different numbers and at most one
    // of them is the nth.
    const int this_call = ++count;
    if (this_call != nth) return original(args...);
    if (runs_anyway) original(args...);
    // Set after the real call, which may change errno itself.
    errno = error;
    // These calls report failure as -1, whether R is int or ssize_t.
    return static_cast<R>(-1);
  }

  static void Install(int fail_at, int with_error, bool call_anyway) {
    // A non-null original doubles as the mark of an installed hook; throwing here leaves the
    // earlier fault as it was.
    if (original != nullptr) throw std::logic_error("a fault is already set on this call");
    original = file_ops().*Member;
    count = 0;
    nth = fail_at;
    error = with_error;
    runs_anyway = call_anyway;
    // The hook goes in last, when its number and error are ready. Had original been read after
    // this, Call would call itself.
    file_ops().*Member = &Call;
  }
  static void Remove() {
    file_ops().*Member = original;
    original = nullptr;
  }
  static int Calls() { return count; }
};

// Gives the differently typed hooks one common shape, so that a FileCall known only at run time
// can select among them.
struct HookTable {
  void (*install)(int nth, int error, bool call_anyway);
  void (*remove)();
  int (*calls)();
};

template <auto Member>
constexpr HookTable TableOf() {
  return {&Hook<Member>::Install, &Hook<Member>::Remove, &Hook<Member>::Calls};
}

HookTable HooksOf(FileCall call) {
  switch (call) {
    case FileCall::kOpen:
      return TableOf<&FileOps::open>();
    case FileCall::kClose:
      return TableOf<&FileOps::close>();
    case FileCall::kRead:
      return TableOf<&FileOps::read>();
    case FileCall::kWrite:
      return TableOf<&FileOps::write>();
    case FileCall::kFsync:
      return TableOf<&FileOps::fsync>();
    case FileCall::kFstat:
      return TableOf<&FileOps::fstat>();
    case FileCall::kStat:
      return TableOf<&FileOps::stat>();
    case FileCall::kRename:
      return TableOf<&FileOps::rename>();
    case FileCall::kUnlink:
      return TableOf<&FileOps::unlink>();
    case FileCall::kFlock:
      return TableOf<&FileOps::flock>();
    case FileCall::kMkstemp:
      return TableOf<&FileOps::mkstemp>();
    case FileCall::kFchmod:
      return TableOf<&FileOps::fchmod>();
    case FileCall::kLink:
      return TableOf<&FileOps::link>();
    case FileCall::kLstat:
      return TableOf<&FileOps::lstat>();
    case FileCall::kReadlink:
      return TableOf<&FileOps::readlink>();
    case FileCall::kFchown:
      return TableOf<&FileOps::fchown>();
    case FileCall::kFtruncate:
      return TableOf<&FileOps::ftruncate>();
    case FileCall::kFutimens:
      return TableOf<&FileOps::futimens>();
    case FileCall::kPread:
      return TableOf<&FileOps::pread>();
    case FileCall::kPwrite:
      return TableOf<&FileOps::pwrite>();
    case FileCall::kFdatasync:
      return TableOf<&FileOps::fdatasync>();
  }
  // With no default case, a compiler can warn about an enumerator left out; this line catches
  // values outside the enum.
  throw std::logic_error("unknown file call");
}

ssize_t (*write_before_short)(int, const void*, size_t) = nullptr;
std::size_t short_write_limit = 0;

ssize_t ShortWrite(int fd, const void* buffer, size_t size) {
  // With a limit of 3, a caller with 10 bytes to write needs four calls: 3, 3, 3 and 1.
  return write_before_short(fd, buffer, std::min(size, short_write_limit));
}

}  // namespace

const char* FileCallName(FileCall call) {
  switch (call) {
    case FileCall::kOpen:
      return "open";
    case FileCall::kClose:
      return "close";
    case FileCall::kRead:
      return "read";
    case FileCall::kWrite:
      return "write";
    case FileCall::kFsync:
      return "fsync";
    case FileCall::kFstat:
      return "fstat";
    case FileCall::kStat:
      return "stat";
    case FileCall::kRename:
      return "rename";
    case FileCall::kUnlink:
      return "unlink";
    case FileCall::kFlock:
      return "flock";
    case FileCall::kMkstemp:
      return "mkstemp";
    case FileCall::kFchmod:
      return "fchmod";
    case FileCall::kLink:
      return "link";
    case FileCall::kLstat:
      return "lstat";
    case FileCall::kReadlink:
      return "readlink";
    case FileCall::kFchown:
      return "fchown";
    case FileCall::kFtruncate:
      return "ftruncate";
    case FileCall::kFutimens:
      return "futimens";
    case FileCall::kPread:
      return "pread";
    case FileCall::kPwrite:
      return "pwrite";
    case FileCall::kFdatasync:
      return "fdatasync";
  }
  return "?";
}

FileFault::FileFault(FileCall call, int nth, int error) : call_(call), nth_(nth) {
  // Only close is carried out for real when it is made to fail. If install throws, this object
  // never exists, so its destructor cannot remove the other fault.
  HooksOf(call).install(nth, error, call == FileCall::kClose);
}

FileFault::~FileFault() {
  HooksOf(call_).remove();
}

int FileFault::calls() const {
  return HooksOf(call_).calls();
}

ShortWrites::ShortWrites(std::size_t limit) {
  if (write_before_short != nullptr) throw std::logic_error("short writes are already set");
  write_before_short = file_ops().write;
  short_write_limit = limit;
  file_ops().write = &ShortWrite;
}

ShortWrites::~ShortWrites() {
  file_ops().write = write_before_short;
  // Null again means that no ShortWrites is alive, which lets the next one be constructed.
  write_before_short = nullptr;
}

}  // namespace vexla::testing
