// Fault injection into the file calls of the platform layer: the n-th call of one FileOps
// entry fails with a chosen errno, as a full disk, a failing device or a lost lock would.
#pragma once

#include <cstddef>

namespace vexla::testing {

enum class FileCall {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kFsync,
  kFstat,
  kStat,
  kRename,
  kUnlink,
  kFlock,
  kMkstemp,
  kFchmod,
  kLink,
  kLstat,
  kReadlink,
  kFchown,
  kFtruncate,
  kFutimens,
  kPread,
  kPwrite,
  kFdatasync,
};

const char* FileCallName(FileCall call);

// While it lives, the nth call (counted from 1 from its construction) of the entry fails with
// error; every other call goes to the entry that was in force before. nth = 0 only counts the
// calls. A failing close still releases the descriptor, as close does on Linux. One fault per
// entry at a time.
class FileFault {
 public:
  FileFault(FileCall call, int nth, int error = 0);
  ~FileFault();
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;

  // Calls of the entry seen so far, the failed one included.
  int calls() const;
  bool fired() const { return nth_ > 0 && calls() >= nth_; }

 private:
  FileCall call_;
  int nth_;
};

// While it lives, every write puts at most limit bytes, as a write interrupted by a signal
// may: the caller must write the rest itself.
class ShortWrites {
 public:
  explicit ShortWrites(std::size_t limit);
  ~ShortWrites();
  ShortWrites(const ShortWrites&) = delete;
  ShortWrites& operator=(const ShortWrites&) = delete;
};

}  // namespace vexla::testing
