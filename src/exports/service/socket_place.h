// Where the register service of a settings file listens. A service of an ordinary user
// listens in a folder only that user may write ($XDG_RUNTIME_DIR/vexla, else /tmp/vexla-UID,
// made 0700 and checked), under a name derived from the settings file's resolved path; the
// system register listens at one socket its unit makes (/run/vexla/registerd.sock). Every
// socket is reached through its folder's descriptor, opened without following a link. The
// sockets keep message boundaries (SOCK_SEQPACKET): a frame is sent and read whole, blocking
// up to the socket's time-outs (the service never blocks on a peer).
#pragma once

#include <sys/socket.h>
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
// The socket a service of that file would listen at had a program of this user with the other
// environment started it (with XDG_RUNTIME_DIR, or without it as under cron); empty when that
// folder is not this user's alone.
std::string UserSocketElsewhere(const std::string& resolved_settings);
// The system register's socket: VEXLA_SYSTEM_SOCKET, else /run/vexla/registerd.sock.
std::string SystemSocket();
// The uid the system register runs as (the user "vexla"); -1 when there is none.
uid_t SystemUser();

// The credentials of fd's peer as the kernel took them at connect (SO_PEERCRED); nullopt with
// errno set when they cannot be read.
std::optional<ucred> PeerOf(int fd);

// Sends and receives on fd wait at most ms.
void SetTimeouts(int fd, int ms);
// A connection to the socket at path within timeout_ms, its time-outs timeout_ms, or -1 with
// errno set (ETIMEDOUT when the listener's queue stayed full).
int ConnectSocket(const std::string& path, int timeout_ms);
// A listening socket bound at path (made only for this user), or -1 with errno set. A socket
// left there by a service that died is replaced; one that answers is not (EADDRINUSE).
// inode: the socket file's, for RemoveSocket.
int ListenSocket(const std::string& path, ino_t& inode);
// Removes the socket at path if it is still the one of that inode.
void RemoveSocket(const std::string& path, ino_t inode);

// Sends the frame as one message, pass_fd (when not -1) with it. False when the peer is gone
// or does not take it within the socket's time-out.
bool SendFrame(int fd, const std::string& frame, int pass_fd);

// How a frame is read: its bound, the flags of the read (MSG_DONTWAIT), and where a descriptor
// that comes with it goes when that holds none yet (else it is closed).
struct Receive {
  std::size_t max = kMaxFrame;
  int flags = 0;
  UniqueFd* passed = nullptr;
};

// Reads one frame, blocking up to the socket's time-out unless the flags say otherwise.
// nullopt with errno EAGAIN when none came in time, else when the peer closed or sent a
// message larger than the bound or of no known kind.
std::optional<Frame> ReceiveFrame(int fd, const Receive& how = {});

}  // namespace vexla::service
