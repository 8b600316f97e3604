/*
 * Opens the port a printer text names and moves bytes over it, with time limits on writing,
 * answering and connecting. OpenEscposPort parses the text into an address and hands it to the
 * opener for TCP, a serial line, a CUPS queue or a path. All but the queue end in an FdPort, which
 * owns a non-blocking descriptor and waits with poll, so a printer that stops responding cannot
 * hold the caller in a read or write. Failures come back as a null pointer, false or an empty
 * optional, mostly with a reason text.
 */
#include "platform/devices/escpos_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/devices/device_module.h"
#include "platform/error.h"

namespace vexla::platform {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// This needs the GNU strerror_r, which returns the text itself and may leave the buffer unused.
// The std::string copies the text before the buffer goes out of scope.
std::string SystemReason(int errno_value) {
  char buffer[256];
  return strerror_r(errno_value, buffer, sizeof buffer);
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  // A passed deadline must give 0, as poll takes a negative time-out as waiting without end.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until the deadline: the events seen, 0 on a time-out, -1 on error.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
    // A signal restarts the wait with the time still left, so repeated signals do not push the
    // deadline back.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready;
    // poll may report POLLERR or POLLHUP without being asked for them, so a positive result does
    // not prove that the wanted event came.
    return entry.revents;
  }
}

// The descriptor must be open in non-blocking mode: Write counts on EAGAIN to reach its time-out,
// and Drain to come to an end. The port closes it, so the openers must not, and copying is ruled
// out because two copies would close it twice.
class FdPort : public EscposPort {
 public:
  FdPort(int fd, std::string name, bool answers)
      : fd_(fd), name_(std::move(name)), answers_(answers) {}
  ~FdPort() override {
    // What a serial line still holds after a failed write is dropped: closing would wait for
    // it to drain into a printer that stopped taking it.
    if (failed_ && isatty(fd_)) tcflush(fd_, TCOFLUSH);
    close(fd_);
  }
  FdPort(const FdPort&) = delete;
  FdPort& operator=(const FdPort&) = delete;

  bool Write(std::string_view bytes, std::string* reason) override {
    // The time-out runs from the last byte the printer took: a long printout on a slow
    // serial line goes on as long as the printer keeps taking it.
    Clock::time_point deadline = Clock::now() + kEscposWriteTimeout;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a connection the printer has closed into an EPIPE error; a plain write
      // would raise SIGPIPE, which ends the process by default. It works on sockets alone, hence
      // the two ways.
      const ssize_t written = send_ ? send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                    : write(fd_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        deadline = Clock::now() + kEscposWriteTimeout;
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      // EAGAIN means the buffers are full, which is no failure yet: the wait below gives the
      // printer time to take more.
      if (written < 0 && errno != EAGAIN) return Fail(reason, "cannot write to", errno);
      // An error event also counts as a result here: the loop writes again and gets the real errno
      // from that attempt.
      const int events = WaitFor(fd_, POLLOUT, deadline);
      if (events == 0) return Fail(reason, "took too long to take the bytes at", ETIMEDOUT);
      if (events < 0) return Fail(reason, "cannot write to", errno);
    }
    return true;
  }

  bool CanAnswer() const override { return answers_; }

  // None stands for every way of getting no answer: a port that cannot answer, a failed write, a
  // time-out or a closed line. The caller checks whether the byte is a status at all.
  std::optional<uint8_t> Ask(std::string_view request) override {
    if (!answers_) return std::nullopt;
    Drain();
    std::string ignored;
    if (!Write(request, &ignored)) return std::nullopt;
    // Taken after the write, so that a slow write does not use up the time for the answer.
    const Clock::time_point deadline = Clock::now() + kEscposAnswerTimeout;
    for (;;) {
      const int events = WaitFor(fd_, POLLIN, deadline);
      // A hang-up or error without data to read ends the wait; asking poll again would return the
      // same at once.
      if (events <= 0 || (events & POLLIN) == 0) return std::nullopt;
      uint8_t byte = 0;
      const ssize_t got = read(fd_, &byte, 1);
      if (got == 1) return byte;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return std::nullopt;
    }
  }

  void UseSend() { send_ = true; }

 private:
  // An answer that came late belongs to an earlier request.
  void Drain() {
    char stale[64];
    // Ends on EAGAIN once nothing is waiting. On a blocking descriptor it would hang here before
    // the request was sent.
    while (read(fd_, stale, sizeof stale) > 0) {
    }
  }

  bool Fail(std::string* reason, const char* what, int errno_value) {
    // Kept for the destructor, which drops the unsent bytes of a serial line after any failed
    // write, a status request's included.
    failed_ = true;
    if (reason != nullptr) *reason = "the printer " + std::string(what) + " " + name_ + ": " +
                                     SystemReason(errno_value);
    return false;
  }

  int fd_;
  std::string name_;
  bool answers_;
  bool send_ = false;
  bool failed_ = false;
};

bool Refuse(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

// ParseEscposPort uses this table as its check and OpenEscposPort for the value, so a speed added
// here is accepted and used in both.
std::optional<speed_t> SerialSpeed(int bits_per_second) {
  switch (bits_per_second) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
  }
}

std::unique_ptr<EscposPort> OpenSerial(const std::string& path, speed_t speed, bool rtscts,
                                       const std::string& name, std::string* reason) {
  // Without O_NONBLOCK the open itself could wait for a carrier signal, and O_NOCTTY keeps the
  // line from becoming the process's controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Refuse(reason, "the printer port " + name + " cannot be opened: " + SystemReason(errno));
    return nullptr;
  }
  // The port takes the descriptor before the set-up, so the early returns below close it.
  auto port = std::make_unique<FdPort>(fd, name, true);
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    Refuse(reason, "the port " + name + " is not a serial line: " + SystemReason(errno));
    return nullptr;
  }
  // Raw mode stops the terminal layer from rewriting bytes, such as LF into CR LF, which would
  // damage commands and their parameters.
  cfmakeraw(&settings);
  // Clears whatever an earlier user left set, giving 8 data bits, no parity and one stop bit.
  // CSIZE has to be cleared before CS8 is set, since it is a field of several bits.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem lines, which a simple cable may leave unconnected; without CREAD no
  // status answer would arrive.
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  if (rtscts) settings.c_cflag |= CRTSCTS;
  // Software flow control would give the values of XON and XOFF a meaning of their own in a binary
  // stream.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    Refuse(reason, "the serial line " + name + " cannot be set up: " + SystemReason(errno));
    return nullptr;
  }
  return port;
}

std::unique_ptr<EscposPort> OpenTcp(const std::string& host, const std::string& service,
                                    const std::string& name, std::string* reason) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    Refuse(reason, "the printer's host " + host + " cannot be found: " + gai_strerror(failed));
    return nullptr;
  }
  // Frees the address list on every way out of the function.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  int last_errno = EHOSTUNREACH;
  // One deadline covers all the addresses together, so a host with several dead ones does not
  // multiply the wait. The name lookup above is not counted in it.
  const Clock::time_point deadline = Clock::now() + kEscposConnectTimeout;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    // Owning the socket from here on means that each continue below closes it before the next
    // address is tried.
    auto port = std::make_unique<FdPort>(fd, name, true);
    port->UseSend();
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return port;
    // EINPROGRESS is the normal result of a non-blocking connect; anything else rules this address
    // out.
    if (errno != EINPROGRESS) {
      last_errno = errno;
      continue;
    }
    const int events = WaitFor(fd, POLLOUT, deadline);
    if (events == 0) {
      last_errno = ETIMEDOUT;
      continue;
    }
    // A writable socket shows that the attempt ended, not that it succeeded: a refused connection
    // wakes poll too. SO_ERROR holds the outcome, with 0 for connected.
    int error = 0;
    socklen_t size = sizeof error;
    if (events < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return port;
    last_errno = error;
  }
  // With several addresses the reason is that of the last one tried.
  Refuse(reason, "the printer " + name + " cannot be reached: " + SystemReason(last_errno));
  return nullptr;
}

// A CUPS queue: every write is one raw job, and the queue cannot answer.
class CupsPort : public EscposPort {
 public:
  explicit CupsPort(std::string queue) : queue_(std::move(queue)) {}
  bool Write(std::string_view bytes, std::string* reason) override {
    const std::string job(bytes);
    if (CupsRawJob(queue_, &job)) return true;
    // Read directly after the call, before another error can take the record's place.
    if (reason != nullptr) *reason = LastError().text;
    return false;
  }
  bool CanAnswer() const override { return false; }
  std::optional<uint8_t> Ask(std::string_view /*request*/) override { return std::nullopt; }

 private:
  std::string queue_;
};

std::unique_ptr<EscposPort> OpenCups(const std::string& queue, std::string* reason) {
  // Called without a job first, so that a refusal shows when the port is opened and not at the
  // first printout.
  if (!CupsRawJob(queue, nullptr)) {
    Refuse(reason, LastError().text);
    return nullptr;
  }
  return std::make_unique<CupsPort>(queue);
}

std::unique_ptr<EscposPort> OpenPath(const std::string& path, std::string* reason) {
  struct stat status {};
  // A regular file, or a path that does not exist yet, gives false and goes straight to the
  // write-only open.
  const bool device = stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
  // A printer device is asked for its state where it lets itself be read (the USB printer
  // class does); a file only takes the bytes.
  int fd = device ? open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  // Must be taken before the second open below reuses fd: a device that refuses reading is still
  // written to, but never asked.
  bool answers = fd >= 0;
  if (fd < 0) {
    // O_APPEND puts a new printout after the earlier ones in a file, and O_CREAT makes the file on
    // first use.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    Refuse(reason, "the printer port " + path + " cannot be opened: " + SystemReason(errno));
    return nullptr;
  }
  return std::make_unique<FdPort>(fd, path, answers);
}

}  // namespace

// Works on the text alone and opens nothing. The prefixes are tried first, then a speed at the
// end; what is left is taken as a plain path.
std::optional<EscposPortAddress> ParseEscposPort(std::string_view port, std::string* reason) {
  const std::string name(port);
  EscposPortAddress address;
  if (port.empty()) {
    Refuse(reason, "the printer names no port");
    return std::nullopt;
  }
  if (port.starts_with("tcp:")) {
    address.kind = EscposPortAddress::Kind::kTcp;
    std::string_view rest = port.substr(4);
    address.host = std::string(rest);
    // "tcp:kasa:9100" splits at its last colon into host "kasa" and port 9100. Without a colon the
    // whole rest is the host and tcp_port keeps its default.
    if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      address.host = std::string(rest.substr(0, colon));
      const std::optional<int> number = WholeNumberIn(rest.substr(colon + 1), 1, 65535);
      if (!number) {
        Refuse(reason, "the printer port " + name + " names no TCP port number");
        return std::nullopt;
      }
      address.tcp_port = *number;
    }
    // Checked after the split, so that "tcp::9100" is refused as well.
    if (address.host.empty()) {
      Refuse(reason, "the printer port " + name + " names no host");
      return std::nullopt;
    }
    return address;
  }
  if (port.starts_with("cups:")) {
    address.kind = EscposPortAddress::Kind::kCups;
    address.host = std::string(port.substr(5));
    if (address.host.empty()) {
      Refuse(reason, "the printer port " + name + " names no CUPS queue");
      return std::nullopt;
    }
    return address;
  }
  // "PATH:SPEED" or "PATH:SPEED:rtscts" is a serial line.
  std::string_view path = port;
  if (path.ends_with(":rtscts")) {
    address.rtscts = true;
    path.remove_suffix(7);
  }
  if (const std::size_t colon = path.rfind(':'); colon != std::string_view::npos) {
    // "/dev/ttyS0:9600" becomes a path and a speed. Text after the colon that is no number leaves
    // the colon as part of a file name, but a number such as 9601 is refused, so a mistyped speed
    // does not create a file.
    if (const std::optional<int> bits = WholeNumberIn(path.substr(colon + 1), 0, 1 << 30)) {
      if (!SerialSpeed(*bits)) {
        Refuse(reason, "the serial line " + name + " has a speed no serial line takes");
        return std::nullopt;
      }
      address.kind = EscposPortAddress::Kind::kSerial;
      address.path = std::string(path.substr(0, colon));
      address.speed = *bits;
      return address;
    }
  }
  // Otherwise the text would pass as a path, and OpenPath could create a file of that name.
  if (address.rtscts) {
    Refuse(reason, "the printer port " + name + " asks for flow control but names no speed");
    return std::nullopt;
  }
  address.path = name;
  return address;
}

std::unique_ptr<EscposPort> OpenEscposPort(std::string_view port, std::string* reason) {
  const std::optional<EscposPortAddress> address = ParseEscposPort(port, reason);
  if (!address) return nullptr;
  const std::string name(port);
  switch (address->kind) {
    case EscposPortAddress::Kind::kTcp:
      return OpenTcp(address->host, std::to_string(address->tcp_port), name, reason);
    case EscposPortAddress::Kind::kSerial:
      // The dereference relies on ParseEscposPort, which returns kSerial only for a speed that
      // SerialSpeed knows.
      return OpenSerial(address->path, *SerialSpeed(address->speed), address->rtscts, name, reason);
    case EscposPortAddress::Kind::kCups:
      return OpenCups(address->host, reason);
    case EscposPortAddress::Kind::kPath:
      break;
  }
  return OpenPath(address->path, reason);
}

}  // namespace vexla::platform
