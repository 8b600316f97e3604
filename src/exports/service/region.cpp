/*
 * Makes, maps and fills the memory through which the calls and replies of one connection pass.
 * Create makes and seals it, and Map checks and maps a descriptor that was passed on. The Put
 * functions copy a frame in and the Copy functions take it out; both derive its place from its
 * size alone, so the two sides agree without saying where it lies. Storing a frame does not
 * announce it: the caller must change posted or answered afterwards.
 */
#include "exports/service/region.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "exports/service/protocol.h"

namespace vexla::service {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the shared words are used by two processes: they must not need a lock");

namespace {

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

void* MapShared(int fd) {
  void* base = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

}  // namespace

Region& Region::operator=(Region&& other) noexcept {
  if (this != &other) {
    reset();
    base_ = other.base_;
    other.base_ = nullptr;
  }
  return *this;
}

void Region::reset() {
  if (base_ != nullptr) munmap(base_, kRegionSize);
  base_ = nullptr;
}

Region Region::Create(int& fd) {
  fd = memfd_create("vexla-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {};
  // Sealed before the client gets it: a client that shrank the file would make the service
  // fault on its next look at the region.
  void* base = nullptr;
  // The size must come first: once F_SEAL_GROW is set, the new empty file could no longer be
  // enlarged.
  if (ftruncate(fd, kRegionSize) == 0 && fcntl(fd, F_ADD_SEALS, kSeals) == 0) base = MapShared(fd);
  if (base == nullptr) {
    close(fd);
    fd = -1;
    return {};
  }
  // posted and answered start equal at 0, so a new region holds no waiting call.
  new (base) RegionHeader();
  return Region(base);
}

Region Region::Map(int fd) {
  struct stat status {};
  const int seals = fcntl(fd, F_GET_SEALS);
  // A negative result must be ruled out before the mask is tested, as -1 has all bits set and
  // would pass. F_SEAL_GROW is not required, since a larger file cannot make the mapping fault.
  if (fstat(fd, &status) != 0 || status.st_size != static_cast<off_t>(kRegionSize) || seals < 0 ||
      (static_cast<unsigned>(seals) & (F_SEAL_SHRINK | F_SEAL_SEAL)) !=
          (F_SEAL_SHRINK | F_SEAL_SEAL)) {
    return {};
  }
  return Region(MapShared(fd));
}

namespace {

template <std::size_t kShort>
char* Place(const Region& region, char (&short_place)[kShort], std::size_t size) {
  // Calls of up to 44 bytes and replies of up to 52 stay in the header. Longer ones share one
  // area, so a reply may overwrite its call, which must have been copied out before.
  if (size <= kShort) return short_place;
  return size <= kRegionArea ? region.area() : nullptr;
}

bool Put(char* place, const std::string& frame, std::atomic<std::uint32_t>& size) {
  if (place == nullptr) return false;
  std::memcpy(place, frame.data(), frame.size());
  // Relaxed is enough because the size is not the signal; the later store to the counter is what
  // publishes it.
  size.store(static_cast<std::uint32_t>(frame.size()), std::memory_order_relaxed);
  return true;
}

bool Copy(const char* place, std::uint32_t size, std::string& copy) {
  if (place == nullptr) return false;
  copy.assign(place, size);
  return true;
}

}  // namespace

char* CallPlace(const Region& region, std::size_t size) {
  return Place(region, region.header().short_call, size);
}

char* ReplyPlace(const Region& region, std::size_t size) {
  return Place(region, region.header().short_reply, size);
}

bool PutCall(const Region& region, const std::string& frame) {
  return Put(CallPlace(region, frame.size()), frame, region.header().call_size);
}

bool PutReply(const Region& region, const std::string& frame) {
  return Put(ReplyPlace(region, frame.size()), frame, region.header().reply_size);
}

bool CopyCall(const Region& region, std::uint32_t size, std::string& copy) {
  return Copy(CallPlace(region, size), size, copy);
}

bool CopyReply(const Region& region, std::uint32_t size, std::string& copy) {
  return Copy(ReplyPlace(region, size), size, copy);
}

bool IsPostedCall(std::string_view copy) {
  bool malformed = false;
  const std::optional<Frame> frame = NextFrame(copy, malformed);
  return frame && frame->kind == Kind::kCall && frame->length == copy.size();
}

void SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value, int timeout_ms) {
  // 1500 ms, for example, becomes 1 s and 500000000 ns.
  const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  // Not a private futex: the word lies in memory two processes map.
  (void)syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT, value,
                &timeout, nullptr, 0);
}

// A wake is not remembered when nobody sleeps, so the word must be changed before this call;
// SleepWhile then returns at once on the new value.
void WakeSleeper(std::atomic<std::uint32_t>& word) {
  (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr,
                0);
}

std::uint64_t NowNs() {
  // This clock is common to the processes of the system and is not moved when the time of day is
  // set.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace vexla::service
