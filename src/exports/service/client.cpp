#include "exports/service/client.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exports/service/socket_place.h"
#include "platform/error.h"
#include "platform/message_box.h"
#include "platform/module.h"
#include "platform/register_lock.h"
#include "register/kasa.h"

namespace vexla::service {
namespace {

using platform::ErrorCode;

constexpr char kProgramName[] = "vexla-registerd";

std::atomic<bool> client_enabled{false};

// The one connection of this process; touched only under the call lock.
struct Connection {
  UniqueFd fd;
  pid_t owner = 0;       // the process that opened it: a forked child must open its own
  int users = 0;         // this program's users attached at the service
  std::string settings;  // the resolved settings file it serves
  std::string lost;      // why the service went away; empty while it never did
  void Close(std::string why) {
    fd.reset();
    users = 0;
    lost = std::move(why);
  }
};

Connection& TheConnection() {
  static Connection connection;
  return connection;
}

// How long a connect, a hello and a call may take: a call's is long enough for a slow
// printer.
struct TimeoutMs {
  static int Connect() { return MillisecondsOf("VEXLA_SERVICE_CONNECT_MS", 2000); }
  static int Greeting() { return MillisecondsOf("VEXLA_SERVICE_HELLO_MS", 2000); }
  static int Call() { return MillisecondsOf("VEXLA_SERVICE_CALL_MS", 60000); }
};

void SetTimeouts(int fd, int ms) {
  const timeval timeout{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::string ServiceName(const std::string& settings) {
  return "the register service of " + settings;
}

void Fail(const std::string& why, ErrorCode code = ErrorCode::kService) {
  platform::ReplaceError(code, why);
}

// The listener must be this user's own service or the system register: anything else could
// book nothing and print nothing while answering "booked". A socket that systemd made and
// handed to the system register (socket activation) has systemd's credentials, root's; root
// could do whatever the register does anyway.
std::string ListenerRefusal(int fd, const std::string& socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return "the listener at " + socket + " cannot be told: " + std::strerror(errno);
  }
  if (peer.uid == geteuid() || peer.uid == SystemUser() || peer.uid == 0) return {};
  return "the listener at " + socket + " runs as user " + std::to_string(peer.uid) +
         ", neither this program's user nor the register's system user nor root";
}

// How a service answered: greeted (connected), none of this file runs there, refused with a
// reason, or the connection closed during the hello.
enum class Reach { kConnected, kNone, kRefused, kClosed };

// Sends the hello with this program's standard output and reads the answer.
Reach Greet(int fd, const std::string& settings, std::string& reason) {
  SetTimeouts(fd, TimeoutMs::Greeting());
  const Hello hello{kProtocolVersion, kLibraryVersion,
                    program_invocation_short_name != nullptr ? program_invocation_short_name : ""};
  const bool have_stdout = fcntl(STDOUT_FILENO, F_GETFD) >= 0;
  // A service that refuses this peer says why at once and closes: the hello may then find
  // the connection closed, but the refusal is still there to be read.
  (void)SendFrame(fd, EncodeHello(hello), have_stdout ? STDOUT_FILENO : -1);
  errno = 0;
  std::optional<OwnedFrame> answer = ReceiveFrame(fd);
  if (!answer) {
    if (errno != EAGAIN) return Reach::kClosed;
    reason = "it does not answer the hello within " + std::to_string(TimeoutMs::Greeting()) + " ms";
    return Reach::kRefused;
  }
  if (answer->kind == Kind::kWelcome) {
    const std::optional<Welcome> welcome = DecodeWelcome(answer->body);
    if (!welcome) {
      reason = "a welcome that is not one";
      return Reach::kRefused;
    }
    SetTimeouts(fd, TimeoutMs::Call());
    return welcome->settings_file == settings ? Reach::kConnected : Reach::kNone;
  }
  Reader reader(answer->body);
  reason =
      answer->kind == Kind::kRefused ? reader.Text() : "an answer to the hello that is not one";
  return Reach::kRefused;
}

// The start lock of a settings file's service, in the user's own socket folder: one program
// at a time finds out whether a service runs and starts it.
UniqueFd StartLock(const std::string& socket) {
  UniqueFd fd(open((socket + ".start").c_str(),
                   O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
  while (fd && flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

// Starts the service detached from this program (its own session, none of this program's
// descriptors) and waits until it listens. Empty on success, else why not, with code the
// error code it gives.
std::string StartService(const std::string& settings, ErrorCode& code) {
  const std::string program = ServiceProgram();
  int ready[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) != 0) {
    return std::string("no socket pair: ") + std::strerror(errno);
  }
  UniqueFd read_end(ready[0]);
  UniqueFd write_end(ready[1]);
  // Everything the child needs is made before the fork: after it only system calls run.
  std::vector<std::string> words = {program, "--settings", settings, "--ready-fd", "3"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::string("fork failed: ") + std::strerror(errno);
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    const int ready_fd = fcntl(write_end.get(), F_DUPFD, 10);
    const int null_fd = open("/dev/null", O_RDWR);
    if (ready_fd < 0 || null_fd < 0) _exit(127);
    for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
    dup2(ready_fd, 3);
    close_range(4, ~0u, 0);
    execv(program.c_str(), argv.data());
    const char failure[] = "cannot run the service program";
    (void)!write(3, failure, sizeof failure - 1);
    _exit(127);
  }
  write_end.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  SetTimeouts(read_end.get(), 5000);
  std::string answer;
  char chunk[256];
  ssize_t got;
  while ((got = recv(read_end.get(), chunk, sizeof chunk, 0)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) answer.append(chunk, static_cast<std::size_t>(got));
  }
  if (got < 0) return program + " did not answer within 5 s";
  if (answer == "ready") return {};
  if (answer.starts_with("held ")) {
    code = ErrorCode::kRegisterHeld;
    return answer.substr(5);
  }
  return program + ": " + (answer.empty() ? "ended before listening" : answer);
}

// A greeted connection to a service of settings at socket in fd; fd is empty unless connected.
Reach TryService(const std::string& socket, const std::string& settings, UniqueFd& fd,
                 std::string& reason) {
  // A service that is just ending closes a connection it accepted during the hello: then it
  // is asked again a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd.reset(ConnectSocket(socket, TimeoutMs::Connect()));
    if (!fd) {
      if (errno != ETIMEDOUT) return Reach::kNone;
      reason =
          "it does not take a connection within " + std::to_string(TimeoutMs::Connect()) + " ms";
      return Reach::kRefused;
    }
    reason = ListenerRefusal(fd.get(), socket);
    const Reach reach = reason.empty() ? Greet(fd.get(), settings, reason) : Reach::kRefused;
    if (reach != Reach::kConnected) fd.reset();
    if (reach != Reach::kClosed) return reach;
  }
  reason = "it closed every connection during the hello";
  return Reach::kRefused;
}

// A connection greeted by the service of settings: this user's own, else the system
// register when it holds that file; when neither runs and start is set, this user's own is
// started. -1 with reason empty: no service runs (and none was to be started).
int OpenConnection(const std::string& settings, bool start, std::string& socket,
                   std::string& reason, ErrorCode& code) {
  std::string why;
  const std::string own = UserSocket(settings, why);
  UniqueFd fd;
  // Whether the service at place answered (fd then holds its connection) or refused.
  auto reached = [&](const std::string& place) {
    socket = place;
    return TryService(place, settings, fd, reason) != Reach::kNone;
  };
  for (const std::string& place : {own, SystemSocket()}) {
    if (!place.empty() && reached(place)) return fd.release();
  }
  if (!start) return -1;
  if (own.empty()) {
    reason = why;
    return -1;
  }
  const UniqueFd lock = StartLock(own);
  if (reached(own)) return fd.release();
  reason = StartService(settings, code);
  if (!reason.empty() || reached(own)) return fd.release();
  reason = std::string("cannot connect: ") + std::strerror(errno);
  return -1;
}

// A connection to the service of this program's settings file (started when start is set),
// or -1 with the reason in the error channel (running set), or none runs (running clear).
int OpenForThisFile(bool start, std::string& settings, std::string& socket, bool& running) {
  settings = platform::ResolvedPath(reg::Rejestr().PlikUstawien);
  std::string reason;
  ErrorCode code = ErrorCode::kService;
  const int fd = OpenConnection(settings, start, socket, reason, code);
  running = fd >= 0 || !reason.empty();
  if (fd >= 0 || reason.empty()) return fd;
  if (code == ErrorCode::kRegisterHeld) {
    Fail(reason, code);
  } else {
    Fail(ServiceName(settings) + " cannot be reached: " + reason);
  }
  return -1;
}

// Whether the connection is this process's and open; starts one for a call that may.
Outcome Connect(const CallInfo& info) {
  Connection& connection = TheConnection();
  if (connection.fd && connection.owner != getpid()) {
    // Inherited over fork: the parent's connection, the parent's users. Closing this copy
    // leaves the parent's connection as it is.
    connection.Close({});
  }
  if (connection.fd) return Outcome::kAnswered;
  const bool may_start = (info.flags & exports::kStarts) != 0;
  if (!connection.lost.empty() && !may_start) {
    Fail(connection.lost);
    return Outcome::kFailed;
  }
  std::string settings;
  std::string socket;
  bool running = false;
  connection.fd.reset(OpenForThisFile(may_start, settings, socket, running));
  if (!connection.fd) return running ? Outcome::kFailed : Outcome::kNoService;
  connection.owner = getpid();
  connection.settings = settings;
  connection.lost.clear();
  return Outcome::kAnswered;
}

}  // namespace

// The service program: VEXLA_SERVICE_PROGRAM, else the one of this library's own tree.
std::string ServiceProgram() {
  const char* named = std::getenv("VEXLA_SERVICE_PROGRAM");
  if (named != nullptr && *named != '\0') return named;
  return platform::CompanionPath(platform::Companions().service, kProgramName);
}

Writer StartCall(const CallInfo& info) {
  Writer call(Kind::kCall);
  call.U16(info.number);
  EncodeContext(call, CurrentContext());
  // The id this program made for the call (exports.cpp's Route): the service books under it.
  if ((info.flags & exports::kBooks) != 0) call.Text(reg::Rejestr().OstatnieWywolanie);
  return call;
}

Outcome Transact(const CallInfo& info, Writer& call, std::string& results) {
  const std::string& frame = call.Finish();
  if (frame.empty() || frame.size() > kMaxCall + kFrameHeader) {
    platform::ReplaceError(ErrorCode::kArgumentRefused,
                           std::string(info.name) + ": the call's texts are too long for the " +
                               "register service (" + std::to_string(kMaxCall) + " bytes)");
    return Outcome::kFailed;
  }
  // Only an _Init ends a loss: a lookup that reached a service after it (the outcome of the
  // lost call) leaves this program's other calls failing until then.
  Connection& connection = TheConnection();
  const std::string lost = (info.flags & exports::kAttaches) != 0 ? std::string() : connection.lost;
  const Outcome connected = Connect(info);
  if (connected != Outcome::kAnswered) return connected;
  errno = 0;
  const bool sent = SendFrame(connection.fd.get(), frame, -1);
  std::optional<OwnedFrame> reply;
  if (sent) reply = ReceiveFrame(connection.fd.get());
  const bool timed_out = errno == EAGAIN;
  std::optional<ReplyHead> head;
  Reader reader(reply ? std::string_view(reply->body) : std::string_view());
  if (reply && reply->kind == Kind::kReply) head = DecodeReplyHead(reader);
  if (!head) {
    const std::string service = ServiceName(connection.settings);
    const std::string gone =
        timed_out ? service + " does not answer within " + std::to_string(TimeoutMs::Call()) + " ms"
                  : service + " ended the connection";
    connection.Close(gone + "; the next _Init starts a new one");
    if (sent && (info.flags & exports::kBooks) != 0) {
      // The call may have been booked before the answer was lost: only the books can tell.
      Fail(std::string(info.name) + ": " + gone +
               " while the call ran: whether it was booked is unknown; "
               "vexla_booking_outcome(NULL, ...) tells, now or after the next _Init",
           ErrorCode::kOutcomeUnknown);
    } else {
      Fail(connection.lost);
    }
    return Outcome::kFailed;
  }
  results = std::string(reader.Rest());
  if (!lost.empty()) connection.Close(lost);
  // The messages come first: a handler that calls into the library must not clear the error
  // that this call leaves.
  for (const Message& message : head->messages) {
    platform::DeliverMessage(message.text_utf8.c_str(), message.flags);
  }
  // A call that succeeded leaves no text, whatever came.
  platform::ReplaceError(static_cast<ErrorCode>(head->error_code),
                         head->error_code == 0 ? std::string() : head->error_text);
  return Outcome::kAnswered;
}

void RefuseReply(const CallInfo& info) {
  Connection& connection = TheConnection();
  connection.Close(ServiceName(connection.settings) + " gave a reply to " + info.name +
                   " that does not fit what the call allows; it was refused");
  Fail(connection.lost);
}

void CountUsers(const CallInfo& info, bool attached) {
  Connection& connection = TheConnection();
  connection.users = UsersAfter(info, connection.users, attached);
}

bool ClientEnabled() {
  return client_enabled.load(std::memory_order_relaxed);
}

void EnableClient(bool enabled) {
  client_enabled.store(enabled, std::memory_order_relaxed);
}

bool ReleaseConnection() {
  std::lock_guard lock(exports::CallMutex());
  Connection& connection = TheConnection();
  if (connection.fd && connection.owner == getpid() && connection.users > 0) return false;
  connection.Close({});
  return true;
}

std::optional<ServiceStatus> QueryStatus(bool& running) {
  std::lock_guard lock(exports::CallMutex());
  std::string settings;
  std::string socket;
  UniqueFd fd(OpenForThisFile(false, settings, socket, running));
  if (!fd) {
    if (!running) platform::ClearError();
    return std::nullopt;
  }
  Writer writer(Kind::kStatus);
  std::optional<OwnedFrame> reply;
  if (SendFrame(fd.get(), writer.Finish(), -1)) reply = ReceiveFrame(fd.get());
  std::optional<ServiceStatus> status;
  if (reply && reply->kind == Kind::kStatusReply) status = DecodeStatus(reply->body);
  if (!status) {
    Fail(ServiceName(settings) + " gave no status");
    return std::nullopt;
  }
  status->socket = socket;
  platform::ClearError();
  return status;
}

}  // namespace vexla::service
