// Where the register service of a settings file listens. A service of an ordinary user
// listens in a folder only that user may write ($XDG_RUNTIME_DIR/vexla, else /tmp/vexla-UID,
// made 0700 and checked), under a name derived from the settings file's resolved path; the
// system register listens at one socket its unit makes (/run/vexla/registerd.sock). Every
// socket is reached through its folder's descriptor, opened without following a link. The
// client's side of the transport: whole frames, blocking up to the socket's time-outs (the
// service never blocks on a peer).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "exports/service/protocol.h"
#include "platform/unique_fd.h"

namespace vexla::service {

using platform::UniqueFd;

// The socket of this user's service of the resolved settings file; empty with why set when
// the user's socket folder is not a folder of this user's alone.
std::string UserSocket(const std::string& resolved_settings, std::string& why);
// The system register's socket: VEXLA_SYSTEM_SOCKET, else /run/vexla/registerd.sock.
std::string SystemSocket();
// The uid the system register runs as (the user "vexla"); -1 when there is none.
uid_t SystemUser();

// Sends and receives on fd wait at most ms.
void SetTimeouts(int fd, int ms);
// A connected stream socket to path within timeout_ms, its time-outs timeout_ms, or -1 with
// errno set (ETIMEDOUT when the listener's queue stayed full).
int ConnectSocket(const std::string& path, int timeout_ms);
// A listening socket bound at path (made only for this user), or -1 with errno set. A socket
// left there by a service that died is replaced; one that answers is not (EADDRINUSE).
// inode: the socket file's, for RemoveSocket.
int ListenSocket(const std::string& path, ino_t& inode);
// Removes the socket at path if it is still the one of that inode.
void RemoveSocket(const std::string& path, ino_t inode);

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
