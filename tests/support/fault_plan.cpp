/*
 * Makes one chosen call fail by swapping hooks into the file layer's table and the allocator or,
 * for device kinds, by having the recording fail it. The constructor saves the table in the
 * module-wide active record; the hooks count through Strikes and forward to the saved entries. The
 * destructor restores the whole table, so any other change laid over a plan must be undone before
 * the plan ends.
 */
#include "support/fault_plan.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/memory.h"

namespace vexla::testing {
namespace {

using platform::file_ops;
using platform::FileOps;

// The state of the one plan in force. The hooks are plain functions, so it is module state.
struct Active {
  bool installed = false;
  bool paused = false;
  Fault fault = Fault::kOpen;
  int nth = 0;
  int count = 0;
  bool short_write_pending = false;
  FileOps saved{};
  const platform::Recording* recording = nullptr;
  std::vector<FaultPlan::Rename> renames;
};
Active active;

// Counts one call of the kind; true when this is the call to fail.
bool Strikes(Fault kind) {
  if (active.paused || active.fault != kind) return false;
  // Counting goes on past the failure, so a single call is struck; nth 0 never matches because the
  // first count is 1.
  return ++active.count == active.nth;
}

bool IsFolderDescriptor(int fd) {
  struct stat status {};
  return active.saved.fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

int HookOpen(const char* path, int flags, mode_t mode) {
  if (Strikes(Fault::kOpen)) {
    errno = EIO;
    return -1;
  }
  return active.saved.open(path, flags, mode);
}

ssize_t HookWrite(int fd, const void* buffer, size_t size) {
  // The second half of a short write: the next write, on whatever descriptor, fails without being
  // counted. A pause puts this off until Resume.
  if (active.short_write_pending && !active.paused) {
    active.short_write_pending = false;
    errno = ENOSPC;
    return -1;
  }
  if (Strikes(Fault::kShortWrite)) {
    // Half of one byte would be a write of 0 bytes, so sizes below 2 fail at once. A write of 9
    // puts 4 and leaves the failure to the next call.
    if (size < 2) {
      errno = ENOSPC;
      return -1;
    }
    active.short_write_pending = true;
    return active.saved.write(fd, buffer, size / 2);
  }
  return active.saved.write(fd, buffer, size);
}

ssize_t HookPwrite(int fd, const void* buffer, size_t size, off_t offset) {
  if (Strikes(Fault::kPwrite)) {
    errno = ENOSPC;
    return -1;
  }
  return active.saved.pwrite(fd, buffer, size, offset);
}

int HookFsync(int fd) {
  // Folder flushes and file flushes are separate kinds, so neither advances the other's count.
  if (Strikes(IsFolderDescriptor(fd) ? Fault::kFolderFsync : Fault::kFsync)) {
    errno = EIO;
    return -1;
  }
  return active.saved.fsync(fd);
}

// A data flush fails as a flush does.
int HookFdatasync(int fd) {
  if (Strikes(Fault::kFsync)) {
    errno = EIO;
    return -1;
  }
  return active.saved.fdatasync(fd);
}

int HookRename(const char* from, const char* to) {
  if (Strikes(Fault::kRename)) {
    errno = EIO;
    return -1;
  }
  const int result = active.saved.rename(from, to);
  // Noted whatever kind the plan has, but only after the rename succeeded; the number of device
  // calls so far places it in the course of the printout.
  if (result == 0) active.renames.push_back({active.recording->calls().size(), to});
  return result;
}

void* HookAllocate(std::size_t size) {
  if (Strikes(Fault::kAllocation)) return nullptr;
  return std::malloc(size);
}

const char* DeviceOperation(Fault fault) {
  switch (fault) {
    case Fault::kCreateDC:
      return "CreateDC";
    case Fault::kStartDoc:
      return "StartDoc";
    case Fault::kTextOut:
      return "TextOut";
    case Fault::kEndPage:
      return "EndPage";
    case Fault::kEndDoc:
      return "EndDoc";
    default:
      // The empty name marks a kind that is not a device fault; IsDeviceFault tests for it.
      return "";
  }
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kOpen:
      return "open";
    case Fault::kShortWrite:
      return "short write";
    case Fault::kFsync:
      return "fsync";
    case Fault::kRename:
      return "rename";
    case Fault::kFolderFsync:
      return "folder fsync";
    case Fault::kAllocation:
      return "allocation";
    case Fault::kPwrite:
      return "pwrite";
    default:
      return DeviceOperation(fault);
  }
}

bool IsDeviceFault(Fault fault) {
  return *DeviceOperation(fault) != '\0';
}

bool IsFileFault(Fault fault) {
  return !IsDeviceFault(fault) && fault != Fault::kAllocation;
}

int FaultErrno(Fault fault) {
  if (fault == Fault::kShortWrite || fault == Fault::kPwrite) return ENOSPC;
  return IsFileFault(fault) ? EIO : 0;
}

FaultPlan::FaultPlan(Fault fault, int nth, platform::Recording& recording)
    : fault_(fault), nth_(nth), recording_(recording) {
  if (active.installed) throw std::logic_error("one fault plan at a time");
  active = Active{};
  active.installed = true;
  active.fault = fault;
  active.nth = IsDeviceFault(fault) ? 0 : nth;
  active.recording = &recording;
  // Copied before the entries are replaced: the hooks forward through this copy and would
  // otherwise call themselves.
  active.saved = file_ops();
  file_ops().open = &HookOpen;
  file_ops().write = &HookWrite;
  file_ops().pwrite = &HookPwrite;
  file_ops().fsync = &HookFsync;
  file_ops().fdatasync = &HookFdatasync;
  file_ops().rename = &HookRename;
  platform::SetAllocator(&HookAllocate);
  if (IsDeviceFault(fault) && nth > 0) recording.FailAt(DeviceOperation(fault), nth);
}

FaultPlan::~FaultPlan() {
  // The hooks read active.saved, so they leave the table before active is reset.
  file_ops() = active.saved;
  platform::SetAllocator(nullptr);
  active = Active{};
}

int FaultPlan::calls() const {
  if (!IsDeviceFault(fault_)) return active.count;
  int count = 0;
  // The hooks do not see device calls, so these are counted by operation name over the whole
  // recording.
  for (const platform::RecordedCall& call : recording_.calls()) {
    count += call.operation == DeviceOperation(fault_) ? 1 : 0;
  }
  return count;
}

void FaultPlan::Pause() {
  active.paused = true;
}

void FaultPlan::Resume() {
  active.paused = false;
}

const std::vector<FaultPlan::Rename>& FaultPlan::renames() const {
  // This refers to module state that is emptied when the plan ends, so a test that needs the list
  // longer must copy it.
  return active.renames;
}

}  // namespace vexla::testing
