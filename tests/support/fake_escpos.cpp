/*
 * Plays the printer's end of a TCP or serial line for tests, on a thread of its own. The
 * constructor opens the line and then starts Serve, which polls the descriptors and hands what it
 * reads to Take; Take separates status requests from printed bytes and replies with what Answer
 * gives. The recorded bytes are shared with the test's thread under mutex_. A byte in the wake
 * pipe ends the loop, and the descriptors are closed after the thread has been joined.
 */
#include "support/fake_escpos.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vexla::testing {

namespace {

// The answer to DLE EOT n in each state; none when the printer keeps silent.
int Answer(PrinterState state, char n) {
  uint8_t byte = 0x12;  // the bits every answer has
  switch (n) {
    case 1:
      if (state == PrinterState::kOffline || state == PrinterState::kPaperOut ||
          state == PrinterState::kCoverOpen) {
        byte |= 0x08;
      }
      break;
    case 2:
      if (state == PrinterState::kCoverOpen) byte |= 0x04;
      if (state == PrinterState::kPaperOut) byte |= 0x20;
      break;
    case 4:
      if (state == PrinterState::kPaperNearEnd) byte |= 0x0C;
      // The paper-out bits include the near-end bits 0x0C, so an empty printer also reports low
      // paper: 0x12 | 0x6C = 0x7E, against 0x1E for near end.
      if (state == PrinterState::kPaperOut) byte |= 0x6C;
      break;
    default:
      break;
  }
  return state == PrinterState::kSilent ? -1 : byte;
}

}  // namespace

FakeEscposPrinter::FakeEscposPrinter(Line line) : line_(line) {
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (line == Line::kTcp) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then writes the chosen number
    // back for port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the fake printer cannot listen");
    }
    port_ = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  } else {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const std::string slave = ptsname(master_);
    // Held open, so that the line stays up between the printer's users.
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode keeps the terminal driver from echoing bytes or translating line ends, which would
    // alter the recorded stream.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    port_ = slave + ":9600";
  }
  thread_ = std::thread([this] { Serve(); });
}

FakeEscposPrinter::~FakeEscposPrinter() {
  const char stop = 0;
  (void)!write(wake_[1], &stop, 1);
  thread_.join();
  // Bytes left on the line (a stalled printer's) would hold up closing it.
  if (slave_ >= 0) tcflush(slave_, TCIOFLUSH);
  for (int fd : {listener_, master_, slave_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void FakeEscposPrinter::GoAwayAfter(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // The mark is a length of bytes_, not a countdown: with 10 bytes recorded, GoAwayAfter(5) makes
  // the 15th byte the last one taken.
  go_away_at_ = bytes_.size() + bytes;
}

std::string FakeEscposPrinter::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void FakeEscposPrinter::Clear() {
  std::lock_guard lock(mutex_);
  bytes_.clear();
}

bool FakeEscposPrinter::Take(int fd, const char* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (gone_) return false;
  std::string in = pending_ + std::string(data, size);
  pending_.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\x10' && i + 1 < in.size() && in[i + 1] == '\x04' && i + 2 < in.size()) {
      ++status_requests_;
      const int answer = Answer(state_, in[i + 2]);
      if (answer >= 0) {
        const char byte = static_cast<char>(answer);
        (void)!write(fd, &byte, 1);
      }
      i += 2;
      continue;
    }
    // A read may end inside a request, so a trailing 10 or 10 04 waits in pending_ and is put
    // before the next read. A 10 followed by anything but 04 is recorded as data.
    if (in[i] == '\x10' && (i + 1 == in.size() || (in[i + 1] == '\x04' && i + 2 == in.size()))) {
      pending_ = in.substr(i);
      break;
    }
    bytes_ += in[i];
    if (bytes_.size() >= go_away_at_) {
      // The rest of this read is dropped and later calls return at the top. That is how the serial
      // line falls silent, since Serve ignores the result there.
      gone_ = true;
      return false;
    }
  }
  return true;
}

void FakeEscposPrinter::Serve() {
  std::vector<int> connections;
  char buffer[4096];
  for (;;) {
    // Slot 0 is the wake pipe, slot 1 the listener or the master, and connections follow from slot
    // 2; the indexes below rely on this order.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}};
    fds.push_back({line_ == Line::kTcp ? listener_ : master_, POLLIN, 0});
    for (int c : connections) fds.push_back({c, POLLIN, 0});
    // A stalled printer reads nothing more; it is woken only to stop.
    if (stalled_) fds.resize(1);
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    // Stall may be called while poll waits; the data that ended the wait is then left unread.
    if (stalled_) continue;
    if (line_ == Line::kTcp && (fds[1].revents & POLLIN) != 0) {
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) connections.push_back(c);
    }
    if (line_ == Line::kSerial && (fds[1].revents & POLLIN) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) Take(master_, buffer, static_cast<std::size_t>(got));
    }
    // A connection accepted above has no slot yet and is read in the next round.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0 || !Take(fds[i].fd, buffer, static_cast<std::size_t>(got))) {
        close(fds[i].fd);
        std::erase(connections, fds[i].fd);
      }
    }
  }
  for (int c : connections) close(c);
}

}  // namespace vexla::testing
