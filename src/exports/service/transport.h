// Frames over a connected stream socket, with a descriptor passed beside a frame.
#pragma once

#include <chrono>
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

// Writes the length of a frame built as header, kind and body; false when it is too large.
bool PatchFrameLength(std::string& frame);

// Sends the whole frame; pass_fd (when not -1) travels with its first byte. False when the
// peer is gone.
bool SendFrame(int fd, const std::string& frame, int pass_fd);

// Reads one whole frame, blocking, and leaves it at the start of buffer: its body views
// buffer, and the caller erases its length once done with it. nullopt when the peer closed or
// sent something malformed.
std::optional<Frame> ReceiveFrameInPlace(int fd, std::string& buffer);

// Reads one whole frame, blocking. nullopt when the peer closed or sent something malformed.
std::optional<OwnedFrame> ReceiveFrame(int fd, std::string& buffer);

}  // namespace vexla::service
