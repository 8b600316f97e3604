// One injected fault for a whole run through the C interface: the nth call of one kind into
// the device layer, the file layer or the allocator fails, the way a jammed printer, a full or
// failing disk or exhausted memory would make it fail. With nth 0 the calls are only counted.
#pragma once

#include <string>
#include <vector>

#include "platform/devices/recording_device.h"

namespace vexla::testing {

enum class Fault {
  kCreateDC,
  kStartDoc,
  kTextOut,
  kEndPage,
  kEndDoc,
  kOpen,        // open fails with EIO
  kShortWrite,  // the write puts half its bytes, the next one fails with ENOSPC
  kFsync,       // a flush of a file (fsync, fdatasync) fails with EIO
  kRename,      // rename fails with EIO
  kFolderFsync, // fsync of a folder fails with EIO
  kAllocation,  // a working buffer cannot be obtained
  kPwrite,      // a write at an offset (the journal's) fails with ENOSPC
};
inline constexpr Fault kAllFaults[] = {
    Fault::kCreateDC, Fault::kStartDoc,   Fault::kTextOut, Fault::kEndPage,
    Fault::kEndDoc,   Fault::kOpen,       Fault::kShortWrite, Fault::kFsync,
    Fault::kRename,   Fault::kFolderFsync, Fault::kAllocation, Fault::kPwrite};

const char* FaultName(Fault fault);
bool IsDeviceFault(Fault fault);
bool IsFileFault(Fault fault);
// The errno the injected file fault leaves (0 for the other kinds).
int FaultErrno(Fault fault);

// While it lives, the calls of its kind are counted (and the nth fails) except while paused.
// Device faults act on the given recording, which must outlive the plan. One plan at a time.
class FaultPlan {
 public:
  FaultPlan(Fault fault, int nth, platform::Recording& recording);
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  Fault fault() const { return fault_; }
  int calls() const;
  bool fired() const { return nth_ > 0 && calls() >= nth_; }

  // Checks made between calls neither count nor fail.
  void Pause();
  void Resume();

  // For every rename that put a file in place: how many device calls had been recorded by
  // then, and its target, so that a check can tell whether a save came before a printout's end.
  struct Rename {
    std::size_t device_calls;
    std::string target;
  };
  const std::vector<Rename>& renames() const;

 private:
  Fault fault_;
  int nth_;
  platform::Recording& recording_;
};

}  // namespace vexla::testing
