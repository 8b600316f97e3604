// The shared memory of one connection: a call and its reply pass through it without a system
// call while both sides are awake. The service makes one per connection (never shared between
// two programs, so no program sees another's calls), seals its size and passes it with the
// welcome; the socket stays for the hello, liveness, the wake-up of a service that sleeps and
// the messages too large for the region.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexla::service {

// The words both sides share: those the client writes on one cache line, those the service
// writes on another, so that a call and its reply move as few lines between the processors as
// can be. A short call (most item lines) is written on the client's line itself and a short
// reply on the service's, so that each moves one line; a longer one takes the area.
struct RegionHeader {
  // Written by the client. posted counts the calls posted: bumped once a call's frame (of
  // call_size bytes, posted at posted_at_ns: the service runs the calls of several programs
  // in the order they were posted) is in place.
  alignas(64) std::atomic<std::uint32_t> posted;
  std::atomic<std::uint32_t> call_size;
  std::atomic<std::uint64_t> posted_at_ns;
  // Set by the client just before it sleeps on the word answered: the service then wakes it.
  std::atomic<std::uint32_t> client_asleep;
  char short_call[44];
  // Written by the service: the number of the call answered last, once its reply (of
  // reply_size bytes, or kReplyOnSocket when it follows on the socket) is in place.
  alignas(64) std::atomic<std::uint32_t> answered;
  std::atomic<std::uint32_t> reply_size;
  // Set by the service just before it sleeps on its sockets (it waits for every program at
  // once): a client that posts a call then wakes it with a wake frame on the socket.
  std::atomic<std::uint32_t> service_asleep;
  char short_reply[52];
};
static_assert(sizeof(RegionHeader) == 128);

constexpr std::size_t kRegionSize = 64 * 1024;
constexpr std::size_t kRegionArea = kRegionSize - sizeof(RegionHeader);
constexpr std::uint32_t kReplyOnSocket = 0xFFFFFFFFu;

// A mapping of a region, unmapped when it goes.
class Region {
 public:
  Region() = default;
  Region(Region&& other) noexcept : base_(other.base_) { other.base_ = nullptr; }
  Region& operator=(Region&& other) noexcept;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region() { reset(); }

  // A new region for a connection: its descriptor (sealed at kRegionSize, to be passed to the
  // client and then closed) goes to fd. An empty region when the system cannot make one; the
  // connection then uses the socket alone.
  static Region Create(int& fd);
  // The region the service passed: empty unless fd is a memory file sealed at kRegionSize.
  static Region Map(int fd);

  explicit operator bool() const { return base_ != nullptr; }
  RegionHeader& header() const { return *static_cast<RegionHeader*>(base_); }
  char* area() const { return static_cast<char*>(base_) + sizeof(RegionHeader); }
  void reset();

 private:
  explicit Region(void* base) : base_(base) {}
  void* base_ = nullptr;
};

// Where a call or a reply of size bytes is put: on its writer's line when it fits there, else
// at the start of the area; null when it is larger than the area.
char* CallPlace(const Region& region, std::size_t size);
char* ReplyPlace(const Region& region, std::size_t size);

// Puts a call or a reply in its place and says its size; false when it does not fit (it then
// travels on the socket).
bool PutCall(const Region& region, const std::string& frame);
bool PutReply(const Region& region, const std::string& frame);

// Copies the call or the reply of size (as the other side said it) out of the region into copy,
// so that what is decoded no longer changes under the decoder; false when the size is beyond
// the area.
bool CopyCall(const Region& region, std::uint32_t size, std::string& copy);
bool CopyReply(const Region& region, std::uint32_t size, std::string& copy);

// What the service accepts as a call posted in the area: one whole call frame filling exactly
// the size posted. Anything else is malformed and closes the connection.
bool IsPostedCall(std::string_view copy);

// Sleeps while word holds value, at most timeout_ms (the word is shared between processes).
void SleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value, int timeout_ms);
// Wakes the process sleeping on word.
void WakeSleeper(std::atomic<std::uint32_t>& word);

// Monotonic time of a posted call, for the order of the calls of several programs.
std::uint64_t NowNs();

// A CPU hint for a loop that polls a word another processor writes.
inline void RelaxWhilePolling() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace vexla::service
