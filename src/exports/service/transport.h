// Frames over a connected stream socket, with a descriptor passed beside a frame.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "exports/service/protocol.h"

namespace vexla::service {

struct OwnedFrame {
  Kind kind;
  std::string body;
};

// How long a side polls its socket before it sleeps on it: the reply to a call, and the next
// call of a run such as a receipt, mostly come within that, and waking from sleep costs more
// than the whole call. Bounded, so an idle side sleeps; none with one processor, where polling
// would only keep the peer from running.
std::chrono::microseconds SpinBeforeSleep();

// How long a client polls for the answer to a call whose last one waited waited_us: a call
// that ran longer than SpinBeforeSleep() but not much (a receipt's opening, a booking on a
// fast file system) is polled for a little longer than it took, since a sleep's wake-up costs
// as much again; a long one (an fsync on a disk) only for SpinBeforeSleep(). Never longer than
// kLongestPoll, and none with one processor.
constexpr std::chrono::microseconds kLongestPoll{250};
std::chrono::microseconds PollBeforeSleep(std::uint32_t waited_us);


// Sends the whole frame; pass_fd (when not -1) travels with its first byte. False when the
// peer is gone.
bool SendFrame(int fd, const std::string& frame, int pass_fd);

// Reads one whole frame other than a wake frame, blocking, and leaves it at the start of buffer:
// its body views buffer, and the caller erases its length once done with it. nullopt when the peer
// closed or sent something malformed.
std::optional<Frame> ReceiveFrameInPlace(int fd, std::string& buffer);

// Reads one whole frame, blocking. nullopt when the peer closed or sent something malformed.
std::optional<OwnedFrame> ReceiveFrame(int fd, std::string& buffer);

// One recvmsg of up to size bytes into chunk: its result. take is called with each
// descriptor that travels with the bytes, and owns it.
template <class Take>
ssize_t ReceiveWithDescriptors(int fd, char* chunk, std::size_t size, int flags, Take&& take);

// Reads one whole frame, blocking, and takes the descriptor that travels with it (the first one;
// any other is closed) into passed.
std::optional<OwnedFrame> ReceiveFrameWithDescriptor(int fd, std::string& buffer, int& passed);

// Wakes the peer sleeping on the socket: a wake frame, sent without waiting. A peer whose
// socket is full of wake frames it has not read yet is awake enough, so a full socket is not
// a failure.
void SendWake(int fd);

// Appends to buffer what the socket holds now, without waiting. False when the peer has
// closed (or the socket failed).
bool ReadAvailable(int fd, std::string& buffer);

// Removes the wake frames at the start of buffer.
void DropWakes(std::string& buffer);

template <class Take>
ssize_t ReceiveWithDescriptors(int fd, char* chunk, std::size_t size, int flags, Take&& take) {
  iovec part{chunk, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  if (got < 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor;
      std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
      take(descriptor);
    }
  }
  return got;
}

}  // namespace vexla::service
