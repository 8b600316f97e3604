/*
 * Moves whole frames over a connected socket with blocking calls. Sending loops until the socket
 * has taken every byte; receiving gathers chunks until NextFrame finds a whole frame in them. Both
 * repeat a call that a signal interrupted.
 */
#include "exports/service/frames.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

namespace vexla::service {

bool SendFrame(int fd, const std::string& frame, int pass_fd) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    iovec part{const_cast<char*>(frame.data() + sent), frame.size() - sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // The descriptor goes with the first chunk only: after a partial send, sent is above 0, so the
    // peer gets no second copy.
    if (sent == 0 && pass_fd >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &pass_fd, sizeof pass_fd);
    }
    // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would by default end the
    // program.
    const ssize_t put = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

std::optional<OwnedFrame> ReceiveFrame(int fd) {
  std::string buffer;
  for (;;) {
    bool malformed = false;
    if (std::optional<Frame> frame = NextFrame(buffer, malformed)) {
      return OwnedFrame{frame->kind, std::string(frame->body)};
    }
    if (malformed) return std::nullopt;
    char chunk[4096];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the peer's orderly close, a negative value an error or time-out.
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace vexla::service
