// Whole frames over a connected stream socket, blocking up to the socket's time-outs: the
// client's side of the transport (the service never blocks on a peer).
#pragma once

#include <optional>
#include <string>

#include "exports/service/protocol.h"

namespace vexla::service {

// Sends the whole frame, pass_fd (when not -1) with its first byte. False when the peer is
// gone or does not take it within the socket's time-out.
bool SendFrame(int fd, const std::string& frame, int pass_fd);

struct OwnedFrame {
  Kind kind;
  std::string body;
};

// Reads one whole frame, blocking up to the socket's time-out. nullopt when the peer closed,
// did not answer in time (errno EAGAIN) or sent something malformed.
std::optional<OwnedFrame> ReceiveFrame(int fd);

}  // namespace vexla::service
