#include "exports/service/client.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The one connection of this process; touched only under the call lock.
struct Connection {
  UniqueFd fd;
  pid_t owner = 0;       // the process that opened it: a forked child must open its own
  int users = 0;         // this program's users attached at the service
  std::string settings;  // the resolved settings file it serves
  std::string lost;      // why the service went away; empty while it never did
  pid_t service = 0;     // the process of this user's own service; 0 for the system register
  void Close(std::string why) {
    fd.reset();
    users = 0;
    lost = std::move(why);
  }
} connection;

// How long a connect, a hello and a call may take: a call's is long enough for a slow
// printer.
struct TimeoutMs {
  static int Connect() { return MillisecondsOf("VEXLA_SERVICE_CONNECT_MS", 2000); }
  static int Greeting() { return MillisecondsOf("VEXLA_SERVICE_HELLO_MS", 2000); }
  static int Call() { return MillisecondsOf("VEXLA_SERVICE_CALL_MS", 60000); }
};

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
  const std::optional<ucred> peer = PeerOf(fd);
  if (!peer) return "the listener at " + socket + " cannot be told: " + std::strerror(errno);
  if (peer->uid == geteuid() || peer->uid == SystemUser() || peer->uid == 0) return {};
  return "the listener at " + socket + " runs as user " + std::to_string(peer->uid) +
         ", neither this program's user nor the register's system user nor root";
}

// The process of this user's own service at socket, connected at fd, so that a reason can name
// it; 0 for the system register, whose socket systemd may have made.
pid_t OwnService(int fd, const std::string& socket) {
  const std::optional<ucred> peer = socket == SystemSocket() ? std::nullopt : PeerOf(fd);
  return peer ? peer->pid : 0;
}

std::string PidOf(pid_t service) {
  return service > 0 ? " (pid " + std::to_string(service) + ")" : "";
}

// A connection greeted by the service of settings at socket, its welcome in welcome. Empty
// with reason empty when no service of that file listens there, else with why the one there
// cannot be used.
UniqueFd TryService(const std::string& socket, const std::string& settings, ServiceStatus& welcome,
                    std::string& reason) {
  reason.clear();
  // A service that is just ending closes a connection it accepted during the hello: then it
  // is asked again a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(ConnectSocket(socket, TimeoutMs::Connect()));
    if (!fd) {
      if (errno == ETIMEDOUT) {
        reason =
            "it does not take a connection within " + std::to_string(TimeoutMs::Connect()) + " ms";
      }
      return {};
    }
    reason = ListenerRefusal(fd.get(), socket);
    if (!reason.empty()) return {};
    SetTimeouts(fd.get(), TimeoutMs::Greeting());
    const Hello hello{
        kProtocolVersion, kLibraryVersion,
        program_invocation_short_name != nullptr ? program_invocation_short_name : ""};
    const bool have_stdout = fcntl(STDOUT_FILENO, F_GETFD) >= 0;
    // A service that refuses this peer says why at once and closes: the hello may then find
    // the connection closed, but the refusal is still there to be read.
    (void)SendFrame(fd.get(), EncodeHello(hello), have_stdout ? STDOUT_FILENO : -1);
    errno = 0;
    const std::optional<Frame> answer = ReceiveFrame(fd.get());
    if (!answer && errno != EAGAIN) continue;
    std::optional<ServiceStatus> status;
    if (answer && answer->kind == Kind::kWelcome) status = DecodeWelcome(answer->body);
    if (status) {
      if (status->settings_file != settings) return {};
      SetTimeouts(fd.get(), TimeoutMs::Call());
      welcome = std::move(*status);
      welcome.socket = socket;
      return fd;
    }
    if (!answer) {
      const pid_t service = OwnService(fd.get(), socket);
      reason = "it" + PidOf(service) + " does not answer the hello within " +
               std::to_string(TimeoutMs::Greeting()) + " ms" +
               (service > 0 ? ": continue or end that process" : "");
    } else {
      reason = answer->kind == Kind::kRefused ? Reader(answer->body).Text()
                                              : "an answer to the hello that is not one";
    }
    return {};
  }
  reason = "it closed every connection during the hello";
  return {};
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

// What a started service's process says when it could not run the program.
struct CannotRun {
  char tag[4];
  int why;  // errno
};

// Starts the service detached from this program (its own session, none of this program's
// descriptors) and waits until it listens. Empty on success, else why not, with code the
// error code it gives.
std::string StartService(const std::string& settings, ErrorCode& code) {
  const std::string program = ServiceProgram();
  int ready[2];
  // One message from the service, read whole: "ready", or why not.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ready) != 0) {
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
    // Why not, as the number of the reason: its text is made by the starter.
    const CannotRun failure{{'e', 'x', 'e', 'c'}, errno};
    (void)!write(3, &failure, sizeof failure);
    _exit(127);
  }
  write_end.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  SetTimeouts(read_end.get(), 5000);
  char chunk[4096];
  ssize_t got;
  while ((got = recv(read_end.get(), chunk, sizeof chunk, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) return program + " did not answer within 5 s";
  const std::string answer(chunk, static_cast<std::size_t>(got));
  if (answer == "ready") return {};
  if (answer.starts_with("held ")) {
    code = ErrorCode::kRegisterHeld;
    return answer.substr(5);
  }
  if (CannotRun failure; answer.size() == sizeof failure && answer.starts_with("exec")) {
    std::memcpy(&failure, answer.data(), sizeof failure);
    return program + ": cannot run the service program: " + std::strerror(failure.why) +
           " (install vexla-registerd beside libvexla.so or name it in VEXLA_SERVICE_PROGRAM; "
           "VEXLA_SERVICE=off keeps the register in the program)";
  }
  return program + ": " + (answer.empty() ? "ended before listening" : answer);
}

// A connection greeted by the service of this program's settings file, its welcome in
// welcome: this user's own service, else the system register when it holds that file; when
// neither runs and start is set, this user's own is started. Empty with running clear when
// none runs (and none was to be started), else with the reason in the error channel.
UniqueFd OpenConnection(bool start, ServiceStatus& welcome, bool& running) {
  const std::string settings = platform::ResolvedPath(reg::Rejestr().PlikUstawien);
  std::string why;
  const std::string own = UserSocket(settings, why);
  std::string reason;
  UniqueFd fd;
  // Whether a service at place answered (fd then holds its connection) or refused.
  auto reached = [&](const std::string& place) {
    if (!place.empty()) fd = TryService(place, settings, welcome, reason);
    return fd || !reason.empty();
  };
  ErrorCode code = ErrorCode::kService;
  if (!reached(own) && !reached(UserSocketElsewhere(settings)) && !reached(SystemSocket())) {
    // Whether a service runs cannot be told while this user's socket folder cannot be used,
    // and none can start there.
    if (own.empty()) {
      reason = why;
    } else if (start) {
      const UniqueFd lock = StartLock(own);
      if (!reached(own)) reason = StartService(settings, code);
      if (!fd && reason.empty() && !reached(own)) {
        reason = std::string("cannot connect: ") + std::strerror(errno);
      }
    }
  }
  running = fd || !reason.empty();
  if (!fd && running) {
    Fail(code == ErrorCode::kRegisterHeld ? reason
                                          : ServiceName(settings) + " cannot be reached: " + reason,
         code);
  }
  return fd;
}

// Whether the connection is this process's and open; starts one for a call that may.
Outcome Connect(const CallInfo& info) {
  if (connection.fd && connection.owner != getpid()) {
    // Inherited over fork: the parent's connection, the parent's users. Closing this copy
    // leaves the parent's connection as it is.
    connection.Close({});
  }
  if (connection.fd && connection.users == 0 && (info.flags & exports::kAttaches) != 0 &&
      platform::ResolvedPath(reg::Rejestr().PlikUstawien) != connection.settings) {
    // A record is made for the file the settings path names now (a relative one in the
    // folder the program is in), as in process: the service of the file before is let go.
    connection.Close({});
  }
  if (connection.fd) return Outcome::kAnswered;
  const bool may_start = (info.flags & exports::kStarts) != 0;
  if (!connection.lost.empty() && !may_start) {
    Fail(connection.lost);
    return Outcome::kFailed;
  }
  ServiceStatus welcome;
  bool running = false;
  connection.fd = OpenConnection(may_start, welcome, running);
  if (!connection.fd) return running ? Outcome::kFailed : Outcome::kNoService;
  connection.owner = getpid();
  connection.service = OwnService(connection.fd.get(), welcome.socket);
  connection.settings = welcome.settings_file;
  connection.lost.clear();
  return Outcome::kAnswered;
}

}  // namespace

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
  if (frame.empty() || frame.size() > kMaxCall) {
    platform::ReplaceError(ErrorCode::kArgumentRefused,
                           std::string(info.name) + ": the call's texts are too long for the " +
                               "register service (" + std::to_string(kMaxCall) + " bytes)");
    return Outcome::kFailed;
  }
  // Only an _Init ends a loss: a lookup that reached a service after it (the outcome of the
  // lost call) leaves this program's other calls failing until then.
  const std::string lost = (info.flags & exports::kAttaches) != 0 ? std::string() : connection.lost;
  const Outcome connected = Connect(info);
  if (connected != Outcome::kAnswered) return connected;
  errno = 0;
  const bool sent = SendFrame(connection.fd.get(), frame, -1);
  std::optional<Frame> reply;
  if (sent) reply = ReceiveFrame(connection.fd.get());
  const bool timed_out = errno == EAGAIN;
  std::optional<ReplyHead> head;
  Reader reader(reply ? std::string_view(reply->body) : std::string_view());
  if (reply && reply->kind == Kind::kReply) head = DecodeReplyHead(reader);
  if (!head) {
    const std::string service = ServiceName(connection.settings);
    const std::string gone = timed_out ? service + PidOf(connection.service) +
                                             " does not answer within " +
                                             std::to_string(TimeoutMs::Call()) + " ms"
                                       : service + " ended the connection";
    connection.Close(gone + (timed_out ? "; the next _Init tries it again, or starts a new one "
                                         "once it ended"
                                       : "; the next _Init starts a new one"));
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
  connection.Close(ServiceName(connection.settings) + " gave a reply to " + info.name +
                   " that does not fit what the call allows; it was refused");
  Fail(connection.lost);
}

void CountUsers(const CallInfo& info, bool attached) {
  // One more for an _Init that attached one, one fewer for a _DF_Shutdown.
  if ((info.flags & exports::kAttaches) != 0 && attached) ++connection.users;
  if ((info.flags & exports::kDetaches) != 0 && connection.users > 0) --connection.users;
}

bool ReleaseConnection() {
  std::lock_guard lock(exports::CallMutex());
  if (connection.fd && connection.owner == getpid() && connection.users > 0) return false;
  connection.Close({});
  return true;
}

std::optional<ServiceStatus> QueryStatus(bool& running) {
  std::lock_guard lock(exports::CallMutex());
  ServiceStatus status;
  const UniqueFd fd = OpenConnection(false, status, running);
  if (fd || !running) platform::ClearError();
  if (!fd) return std::nullopt;
  return status;
}

}  // namespace vexla::service
