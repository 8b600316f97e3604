/*
 * Moves frames over a stream socket, where one read may bring part of a frame or several at once.
 * Surplus bytes stay in the caller's buffer, so each socket needs its own buffer, kept from call
 * to call, and the receivers look for a complete frame there before they read more. The plain
 * receivers poll briefly before they block, for a time that depends on the processors available,
 * and skip wake frames. The descriptor variant blocks at once and returns a wake frame like any
 * other.
 */
#include "exports/service/transport.h"

#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexla::service {

std::chrono::microseconds SpinBeforeSleep() {
  // Worked out once per process, so a later change of affinity is not noticed. If the affinity
  // cannot be read, the answer is 0, as with one processor.
  static const std::chrono::microseconds spin = [] {
    // The processors this process may run on (taskset, cpusets), not those of the machine.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool several =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
    return std::chrono::microseconds(several ? 20 : 0);
  }();
  return spin;
}

std::chrono::microseconds PollBeforeSleep(std::uint32_t waited_us) {
  const std::chrono::microseconds spin = SpinBeforeSleep();
  if (spin.count() == 0 || waited_us > kLongestPoll.count()) return spin;
  // A quarter more than last time, and a little, for a call that takes about as long.
  const std::chrono::microseconds expected{waited_us + waited_us / 4 + 5};
  return std::clamp(expected, spin, kLongestPoll);
}

namespace {

// A recv that first polls for up to SpinBeforeSleep(), then blocks.
ssize_t ReceiveSoon(int fd, char* chunk, std::size_t size) {
  const auto until = std::chrono::steady_clock::now() + SpinBeforeSleep();
  // The test comes last so that even a spin of 0 makes one attempt. End of stream and errors such
  // as EINTR go straight back to the caller, which retries the latter.
  do {
    const ssize_t got = recv(fd, chunk, size, MSG_DONTWAIT);
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
  } while (std::chrono::steady_clock::now() < until);
  return recv(fd, chunk, size, 0);
}

}  // namespace

bool SendFrame(int fd, const std::string& frame, int pass_fd) {
  if (frame.empty()) return false;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    iovec part{const_cast<char*>(frame.data() + sent), frame.size() - sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Only the first byte carries the descriptor: after a partial write sent is above 0, so the
    // rest goes without it and the peer does not receive it twice. An interrupted send wrote
    // nothing and attaches it again.
    if (sent == 0 && pass_fd >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &pass_fd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // could end the process.
    const ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<Frame> ReceiveFrameInPlace(int fd, std::string& buffer) {
  for (;;) {
    // A wake frame only ends a sleep; whoever waits for a frame waits for another.
    DropWakes(buffer);
    bool malformed = false;
    if (std::optional<Frame> frame = NextFrame(buffer, malformed)) return frame;
    if (malformed) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ReceiveSoon(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<OwnedFrame> ReceiveFrameWithDescriptor(int fd, std::string& buffer, int& passed) {
  // passed may already hold a descriptor when the function later returns nullopt, because it can
  // arrive before the frame is complete; the caller owns it in that case too.
  passed = -1;
  for (;;) {
    bool malformed = false;
    if (std::optional<Frame> frame = NextFrame(buffer, malformed)) {
      // The body is a view into buffer, so it is copied before the erase moves the bytes beneath
      // it.
      OwnedFrame owned{frame->kind, std::string(frame->body)};
      buffer.erase(0, frame->length);
      return owned;
    }
    if (malformed) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ReceiveWithDescriptors(fd, chunk, sizeof chunk, 0, [&](int descriptor) {
      if (passed < 0) {
        passed = descriptor;
      } else {
        close(descriptor);
      }
    });
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

void SendWake(int fd) {
  static const std::string wake = [] {
    Writer writer(Kind::kWake);
    return writer.Finish();
  }();
  ssize_t sent;
  do {
    sent = send(fd, wake.data(), wake.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

bool ReadAvailable(int fd, std::string& buffer) {
  for (;;) {
    char chunk[4096];
    const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Bytes appended in earlier rounds stay in buffer although the result is false, so the caller
    // can still find whole frames there.
    if (got == 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    // A short read means the socket was drained at that moment; a full chunk may have more behind
    // it.
    if (static_cast<std::size_t>(got) < sizeof chunk) return true;
  }
}

void DropWakes(std::string& buffer) {
  std::size_t at = 0;
  for (;;) {
    bool malformed = false;
    const std::optional<Frame> frame = NextFrame(std::string_view(buffer).substr(at), malformed);
    // Stops at a frame of another kind, an incomplete one or a malformed one, and leaves it in
    // place for the caller's own parsing to judge. The wakes are erased together afterwards.
    if (!frame || frame->kind != Kind::kWake) break;
    at += frame->length;
  }
  buffer.erase(0, at);
}

std::optional<OwnedFrame> ReceiveFrame(int fd, std::string& buffer) {
  std::optional<Frame> frame = ReceiveFrameInPlace(fd, buffer);
  if (!frame) return std::nullopt;
  OwnedFrame owned{frame->kind, std::string(frame->body)};
  buffer.erase(0, frame->length);
  return owned;
}

}  // namespace vexla::service
