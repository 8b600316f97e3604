#include "exports/service/client.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exports/call_guard.h"
#include "exports/calls.h"
#include "exports/service/region.h"
#include "exports/service/socket_place.h"
#include "exports/service/transport.h"
#include "platform/error.h"
#include "platform/message_box.h"
#include "register/kasa.h"

#ifndef VEXLA_SERVICE_INSTALLED
#define VEXLA_SERVICE_INSTALLED "/usr/local/bin/vexla-registerd"
#endif

namespace vexla::service {
namespace {

using platform::ErrorCode;

constexpr char kProgramName[] = "vexla-registerd";
constexpr int kStartTimeoutMs = 5000;

std::atomic<bool> client_enabled{false};

// The one connection of this process; touched only under the call lock.
struct Connection {
  UniqueFd fd;
  // Set in a forked child: the connection is the parent's, the child must open its own. Told
  // by a fork handler rather than by comparing the pid on every call (a system call).
  bool inherited = false;
  int users = 0;         // this program's users attached at the service
  std::string settings;  // the settings file it serves
  std::string lost;      // why the service went away; empty while it never did
  // The surroundings this connection sent last: a call sends them only when they changed.
  std::optional<CallerContext> sent;
  // Whether the service finds this program's working folder itself: then calls carry none.
  bool service_reads_folder = false;
  std::string frame;         // the call being sent, its storage reused from call to call
  std::string buffer;        // what was received on the socket, likewise
  std::size_t consumed = 0;  // the length of the reply at the start of buffer, read already
  // The shared region of the connection, when the service gave one: the calls that fit pass
  // through it; calls counts those posted there.
  Region region;
  std::uint32_t calls = 0;
  std::string reply;  // the last reply copied out of the region
  // How long the last call of each number waited for its answer, in µs: how long the next
  // one may poll before it sleeps.
  std::array<std::uint32_t, kCallNumbers> waited_us{};
};

Connection& TheConnection() {
  static Connection connection;
  static const bool fork_handler = [] {
    pthread_atfork(nullptr, nullptr, [] { connection.inherited = true; });
    return true;
  }();
  (void)fork_handler;
  return connection;
}

// Forgets the connection: the next call opens a new one and sends everything afresh.
void ResetConnection(Connection& connection) {
  connection.fd.reset();
  connection.region.reset();
  connection.calls = 0;
  connection.inherited = false;
  connection.users = 0;
  connection.sent.reset();
  connection.service_reads_folder = false;
  connection.buffer.clear();
  connection.consumed = 0;
}

std::string SettingsFile() {
  return AbsolutePath(reg::Rejestr().PlikUstawien);
}

std::string ServiceName(const std::string& settings) {
  return "the register service of " + settings;
}

}  // namespace

// The service program: VEXLA_SERVICE_PROGRAM, else beside this library, else installed.
std::string ServiceProgram() {
  const char* named = std::getenv("VEXLA_SERVICE_PROGRAM");
  if (named != nullptr && *named != '\0') return named;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ClientEnabled), &info) != 0 && info.dli_fname != nullptr) {
    std::string beside = info.dli_fname;
    const std::size_t slash = beside.rfind('/');
    beside = (slash == std::string::npos ? std::string(".") : beside.substr(0, slash)) + "/" +
             kProgramName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return VEXLA_SERVICE_INSTALLED;
}

namespace {

std::string ProgramName() {
  return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

using ContextValues = std::array<const char*, kContextVariableCount>;

// What getenv gives for each variable, in one pass over the environment rather than one per
// variable: this runs on every call. Most entries are passed over on their first letter.
ContextValues ReadContextVariables() {
  struct Names {
    std::array<std::size_t, kContextVariableCount> lengths{};
    std::array<std::uint16_t, 256> by_first_letter{};  // which names begin with the letter
  };
  static const Names names = [] {
    static_assert(kContextVariableCount <= 16);
    Names table;
    for (std::size_t i = 0; i < kContextVariableCount; ++i) {
      table.lengths[i] = std::strlen(kContextVariables[i]);
      table.by_first_letter[static_cast<unsigned char>(kContextVariables[i][0])] |=
          static_cast<std::uint16_t>(1u << i);
    }
    return table;
  }();
  ContextValues values{};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    for (unsigned candidates = names.by_first_letter[static_cast<unsigned char>(text[0])];
         candidates != 0; candidates &= candidates - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(candidates));
      // getenv takes the first entry of a name. Compared here rather than by strncmp, a
      // call for each entry of a likely letter: the first letter that differs ends it (the
      // entry's end too, no name holding a nul).
      if (values[i] != nullptr) continue;
      const char* name = kContextVariables[i];
      std::size_t at = 1;
      while (at < names.lengths[i] && text[at] == name[at]) ++at;
      if (at == names.lengths[i] && text[at] == '=') values[i] = text + at + 1;
    }
  }
  return values;
}

// This program's working folder, or nothing when it has none (it was removed).
std::string_view WorkingFolder(std::array<char, 4096>& room,
                               std::unique_ptr<char, decltype(&std::free)>& long_folder) {
  const char* now = getcwd(room.data(), room.size());
  if (now == nullptr && errno == ERANGE) {
    long_folder.reset(getcwd(nullptr, 0));
    now = long_folder.get();
  }
  return now != nullptr ? std::string_view(now) : std::string_view();
}

// The environment's entries as ReadContextVariables last passed over them (with the null that
// ends them), and what it found.
struct EnvironmentSeen {
  char** array = nullptr;
  std::vector<char*> entries{nullptr};
  ContextValues values{};
};

// Whether the environment holds the entries seen, in the same places. setenv, unsetenv and
// putenv change them; a value written over in place (a string given to putenv) is not seen
// here, but the values found are compared with those sent on every call.
bool SameEntries(const EnvironmentSeen& seen) {
  if (environ == nullptr || environ != seen.array) return false;
  // The entries seen end with a null: a longer environment differs from them there.
  for (const char* const* entry = environ; const char* expected : seen.entries) {
    if (*entry != expected) return false;
    ++entry;
  }
  return true;
}

// What getenv gives for each variable: a pass over the environment only when its entries
// changed since the last one; a pass over pointers otherwise, a few times cheaper.
const ContextValues& ContextVariables() {
  static EnvironmentSeen seen;
  if (!SameEntries(seen)) {
    seen.values = ReadContextVariables();
    seen.array = environ;
    seen.entries.clear();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      seen.entries.push_back(*entry);
    }
    seen.entries.push_back(nullptr);
  }
  return seen.values;
}

// Whether the caller's surroundings are still those in sent; if not, sent becomes them. The
// working folder costs a system call, so it is left out when the service finds it itself; the
// variables cost none. Nothing is allocated while they stay as they were.
bool RefreshContext(std::optional<CallerContext>& sent, bool service_reads_folder) {
  std::array<char, 4096> room;
  std::unique_ptr<char, decltype(&std::free)> long_folder(nullptr, std::free);
  const std::string_view folder =
      service_reads_folder ? std::string_view() : WorkingFolder(room, long_folder);
  const ContextValues& values = ContextVariables();
  bool same = sent && sent->cwd == folder;
  for (std::size_t i = 0; same && i < kContextVariableCount; ++i) {
    const std::optional<std::string>& before = sent->variables[i];
    same = values[i] != nullptr ? before && *before == values[i] : !before;
  }
  if (same) return true;
  CallerContext context;
  context.cwd = folder;
  context.variables.reserve(kContextVariableCount);
  for (const char* value : values) {
    context.variables.push_back(value != nullptr ? std::optional<std::string>(value)
                                                 : std::nullopt);
  }
  sent = std::move(context);
  return false;
}

int ConnectToService(const std::string& settings) {
  int fd = ConnectSocket(SocketBeside(settings));
  if (fd >= 0) return fd;
  const std::string fallback = SocketInRuntimeFolder(settings);
  return fallback.empty() ? -1 : ConnectSocket(fallback);
}

enum class Handshake { kWelcome, kRefused, kClosed };

// What a welcome grants a connection: the shared region, if asked for and given, and whether
// the service finds this program's working folder itself.
struct Granted {
  Region region;
  bool reads_folder = false;
};

// Sends the hello with this program's standard output and reads the answer into granted.
Handshake Greet(int fd, bool wants_region, Granted& granted, std::string& reason) {
  Hello hello;
  hello.library_version = kLibraryVersion;
  hello.pid = static_cast<std::uint32_t>(getpid());
  hello.program = ProgramName();
  hello.wants_region = wants_region;
  const bool have_stdout = fcntl(STDOUT_FILENO, F_GETFD) >= 0;
  // A service that refuses this peer says why at once and closes: the hello may then find
  // the connection closed, but the refusal is still there to be read.
  (void)SendFrame(fd, EncodeHello(hello), have_stdout ? STDOUT_FILENO : -1);
  std::string buffer;
  int passed = -1;
  std::optional<OwnedFrame> answer = ReceiveFrameWithDescriptor(fd, buffer, passed);
  const UniqueFd region_fd(passed);
  if (!answer) return Handshake::kClosed;
  if (answer->kind == Kind::kWelcome) {
    const std::optional<Welcome> welcome = DecodeWelcome(answer->body);
    if (!welcome) {
      reason = "a welcome that is not one";
      return Handshake::kRefused;
    }
    // Without a region (the service could not make one, or it is not a sealed memory file)
    // every call goes on the socket.
    if (welcome->region && region_fd) granted.region = Region::Map(region_fd.get());
    granted.reads_folder = welcome->reads_folder;
    return Handshake::kWelcome;
  }
  if (answer->kind == Kind::kRefused) {
    Reader reader(answer->body);
    reason = reader.Text();
    return Handshake::kRefused;
  }
  reason = "an answer to the hello that is not one";
  return Handshake::kRefused;
}

// Holds the start lock of a settings file: one program at a time finds out whether a service
// runs and starts it, so that programs starting at once get one service.
class StartLock {
 public:
  explicit StartLock(const std::string& settings) {
    // Read-only is enough for flock, so every user who may book can take the lock of a file
    // another user created.
    fd_.reset(open((settings + ".service.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_) {
      const std::string fallback = SocketInRuntimeFolder(settings);
      if (!fallback.empty()) {
        fd_.reset(open((fallback + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
      }
    }
    if (fd_) {
      while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the lock.

 private:
  UniqueFd fd_;
};

// Starts the service detached from this program (its own session, none of this program's
// descriptors) and waits until it listens. Empty on success, else why not.
std::string StartService(const std::string& settings) {
  const std::string program = ServiceProgram();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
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
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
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
  std::string answer;
  pollfd wait{read_end.get(), POLLIN, 0};
  for (;;) {
    const int polled = poll(&wait, 1, kStartTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return program + " did not answer within 5 s";
    char chunk[256];
    const ssize_t got = read(read_end.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  if (answer == "ready") return {};
  return program + ": " + (answer.empty() ? "ended before listening" : answer);
}

// A connection greeted by the service of settings. May start the service when none runs.
// -1 with reason empty: no service runs (and none was to be started). What the welcome
// grants goes to granted, when given: a region is then asked for.
int OpenConnection(const std::string& settings, bool start, std::string& reason,
                   Granted* granted = nullptr) {
  // A service that is just ending closes a connection it accepted during the hello: then it
  // is asked again (and started again) a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(ConnectToService(settings));
    if (!fd && start) {
      StartLock lock(settings);
      fd.reset(ConnectToService(settings));
      if (!fd) {
        reason = StartService(settings);
        if (!reason.empty()) return -1;
        fd.reset(ConnectToService(settings));
      }
    }
    if (!fd) {
      if (start) reason = std::string("cannot connect: ") + std::strerror(errno);
      return -1;
    }
    Granted given;
    const Handshake answer = Greet(fd.get(), granted != nullptr, given, reason);
    if (granted != nullptr) *granted = std::move(given);
    switch (answer) {
      case Handshake::kWelcome:
        return fd.release();
      case Handshake::kRefused:
        return -1;
      case Handshake::kClosed:
        break;
    }
  }
  reason = "it closed every connection during the hello";
  return -1;
}

void Fail(const std::string& why) {
  platform::ReplaceError(ErrorCode::kService, why);
}

enum class Outcome { kAnswered, kNoService, kFailed };

// Whether the service still holds its end of the connection (a service that died does not).
bool ServiceThere(Connection& connection) {
  pollfd look{connection.fd.get(), POLLIN, 0};
  if (poll(&look, 1, 0) <= 0) return true;
  if (!ReadAvailable(connection.fd.get(), connection.buffer)) return false;
  DropWakes(connection.buffer);
  return true;
}

// How long the client sleeps on an answer before it looks whether the service is still there.
constexpr int kLookForServiceMs = 50;

// Waits until the service has answered the call of number posted in the region: polls for
// up to poll_for, then sleeps on the word answered, which the service wakes. False when the
// service is gone.
bool AwaitAnswer(Connection& connection, std::uint32_t posted,
                 std::chrono::microseconds poll_for) {
  RegionHeader& shared = connection.region.header();
  const auto until = std::chrono::steady_clock::now() + poll_for;
  for (unsigned round = 1;; ++round) {
    if (shared.answered.load(std::memory_order_acquire) == posted) return true;
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    RelaxWhilePolling();
  }
  for (;;) {
    // Said before the last look, so that a service that answers after that look wakes us;
    // one that answered before it changed the word and the sleep returns at once.
    shared.client_asleep.store(1, std::memory_order_seq_cst);
    const std::uint32_t seen = shared.answered.load(std::memory_order_seq_cst);
    if (seen == posted || !ServiceThere(connection)) {
      shared.client_asleep.store(0, std::memory_order_relaxed);
      return seen == posted;
    }
    SleepWhile(shared.answered, seen, kLookForServiceMs);
    shared.client_asleep.store(0, std::memory_order_relaxed);
  }
}

// Posts the frame of the call in the region, wakes the service if it sleeps and takes the
// reply: from the region, or from the socket when it did not fit there.
std::optional<Frame> ExchangeThroughRegion(Connection& connection, Call call) {
  RegionHeader& shared = connection.region.header();
  const std::uint32_t posted = connection.calls + 1;
  const std::uint64_t posted_at = NowNs();
  shared.posted_at_ns.store(posted_at, std::memory_order_relaxed);
  shared.posted.store(posted, std::memory_order_seq_cst);
  connection.calls = posted;
  if (shared.service_asleep.load(std::memory_order_seq_cst) != 0) SendWake(connection.fd.get());
  std::uint32_t& waited = connection.waited_us[static_cast<std::size_t>(call)];
  if (!AwaitAnswer(connection, posted, PollBeforeSleep(waited))) return std::nullopt;
  waited = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((NowNs() - posted_at) / 1000, kLongestPoll.count() + 1));
  const std::uint32_t size = shared.reply_size.load(std::memory_order_relaxed);
  if (size == kReplyOnSocket) {
    std::optional<Frame> reply = ReceiveFrameInPlace(connection.fd.get(), connection.buffer);
    if (reply) connection.consumed = reply->length;
    return reply;
  }
  if (!CopyReply(connection.region, size, connection.reply)) return std::nullopt;
  bool malformed = false;
  std::optional<Frame> reply = NextFrame(connection.reply, malformed);
  if (!reply || reply->length != size) return std::nullopt;
  return reply;
}

// Sends the call framed in connection.frame and receives its reply frame (a view of the
// connection's storage, good until the next call). nullopt when the service is gone or
// answered with something that is not a frame.
std::optional<Frame> Exchange(Connection& connection, Call call) {
  // The reply before, read already; what may follow it stays.
  connection.buffer.erase(0, connection.consumed);
  connection.consumed = 0;
  std::optional<Frame> reply;
  if (connection.region && PutCall(connection.region, connection.frame)) {
    return ExchangeThroughRegion(connection, call);
  }
  // Too large for the region, or no region: the socket.
  if (SendFrame(connection.fd.get(), connection.frame, -1)) {
    reply = ReceiveFrameInPlace(connection.fd.get(), connection.buffer);
  }
  if (reply) connection.consumed = reply->length;
  return reply;
}

// Sends one call and reads its reply; on kAnswered body holds the call's results (a view
// of the connection's buffer, good until the next call) and the error channel and the
// messages of the call are this program's.
template <class Encode>
Outcome Transact(Call call, bool may_start, Encode& encode, std::string_view& body) {
  Connection& connection = TheConnection();
  if (connection.inherited) {
    // Inherited over fork: the parent's connection, the parent's users. Closing this copy
    // leaves the parent's connection as it is.
    ResetConnection(connection);
    connection.lost.clear();
  }
  if (!connection.fd) {
    if (!connection.lost.empty() && !may_start) {
      Fail(connection.lost);
      return Outcome::kFailed;
    }
    const std::string settings = SettingsFile();
    std::string reason;
    ResetConnection(connection);
    Granted granted;
    connection.fd.reset(OpenConnection(settings, may_start, reason, &granted));
    connection.region = std::move(granted.region);
    connection.service_reads_folder = granted.reads_folder;
    if (!connection.fd) {
      if (reason.empty()) return Outcome::kNoService;
      Fail(ServiceName(settings) + " cannot be reached: " + reason);
      return Outcome::kFailed;
    }
    connection.settings = settings;
    connection.lost.clear();
  }
  const bool unchanged = RefreshContext(connection.sent, connection.service_reads_folder);
  Writer writer(Kind::kCall, std::move(connection.frame));
  EncodeCallHead(writer, call, unchanged ? nullptr : &*connection.sent);
  encode(writer);
  writer.Finish();
  connection.frame = writer.Release();
  if (connection.frame.empty()) {
    // Nothing was sent: the service still holds the surroundings sent before.
    if (!unchanged) connection.sent.reset();
    platform::ReplaceError(ErrorCode::kArgumentRefused,
                           "the call's texts are too long for the register service");
    return Outcome::kFailed;
  }
  const std::optional<Frame> reply = Exchange(connection, call);
  std::optional<ReplyHead> head;
  Reader reader(reply ? reply->body : std::string_view());
  if (reply && reply->kind == Kind::kReply) head = DecodeReplyHead(reader);
  if (!head) {
    ResetConnection(connection);
    connection.lost =
        ServiceName(connection.settings) + " ended the connection; the next _Init starts a new one";
    Fail(connection.lost);
    return Outcome::kFailed;
  }
  body = reader.Rest();
  // The messages come first: a handler that calls into the library must not clear the error
  // that this call leaves.
  for (const Message& message : head->messages) {
    platform::DeliverMessage(message.text_utf8.c_str(), message.flags);
  }
  if (head->error_code == 0) {
    platform::ClearError();
  } else {
    platform::ReplaceError(static_cast<ErrorCode>(head->error_code), head->error_text);
  }
  return Outcome::kAnswered;
}

// Runs a record call at the service: encode writes the arguments, decode reads the results
// from the reply (and writes the out-parameters). When no service runs and the call may not
// start one, no record exists anywhere: the call runs here, on this process's empty state,
// and gives what it gives without a record.
template <class Result, class Encode, class Decode, class Local>
Result Remote(Call call, Result failure, Encode&& encode, Decode&& decode, Local&& local) {
  try {
    std::lock_guard lock(exports::CallMutex());
    std::string_view body;
    switch (Transact(call, call == Call::k_Init, encode, body)) {
      case Outcome::kNoService:
        return local();
      case Outcome::kFailed:
        return failure;
      case Outcome::kAnswered:
        break;
    }
    Reader reader(body);
    Result result = decode(reader);
    if (!reader.Done()) {
      ResetConnection(TheConnection());
      TheConnection().lost = "the register service gave a reply that is not one";
      Fail(TheConnection().lost);
      return failure;
    }
    return result;
  } catch (...) {
    return failure;
  }
}

void NoArguments(Writer&) {}

// Every integer result travels as a signed 64-bit value.
std::uint8_t ReadFlag(Reader& reader) {
  return static_cast<std::uint8_t>(reader.I64());
}

// The texts of a line list up to its end (a null pointer or an empty text), as a count and
// the texts; a null list is a count of -1.
void WriteLineList(Writer& writer, const char* const* lines) {
  if (lines == nullptr) {
    writer.U32(0xFFFFFFFFu);
    return;
  }
  std::uint32_t count = 0;
  while (lines[count] != nullptr && lines[count][0] != '\0') ++count;
  writer.U32(count);
  for (std::uint32_t i = 0; i < count; ++i) writer.Text(lines[i]);
}

// The five out-parameters of _Obroty: which are given, with the values they hold, so that
// those the call does not write keep them exactly.
void WriteOutReals(Writer& writer, long double* const (&targets)[5]) {
  for (long double* target : targets) {
    writer.U8(target != nullptr ? 1 : 0);
    if (target != nullptr) writer.Extended(*target);
  }
}

void ReadOutReals(Reader& reader, long double* const (&targets)[5]) {
  for (long double* target : targets) {
    if (target == nullptr) continue;
    const long double value = reader.Extended();
    if (reader.ok()) *target = value;
  }
}

template <class Result>
auto SimpleCall(Call call, Result (*local)()) {
  return Remote<Result>(
      call, Result{}, NoArguments,
      [](Reader& reader) {
        if constexpr (std::is_same_v<Result, long double>) {
          return reader.Extended();
        } else {
          return static_cast<Result>(reader.I64());
        }
      },
      local);
}

}  // namespace

bool ClientEnabled() {
  return client_enabled.load(std::memory_order_relaxed);
}

void EnableClient(bool enabled) {
  client_enabled.store(enabled, std::memory_order_relaxed);
}

bool ReleaseConnection() {
  std::lock_guard lock(exports::CallMutex());
  Connection& connection = TheConnection();
  if (connection.fd && !connection.inherited && connection.users > 0) return false;
  ResetConnection(connection);
  connection.lost.clear();
  return true;
}

std::optional<ServiceStatus> QueryStatus(bool& running) {
  std::lock_guard lock(exports::CallMutex());
  const std::string settings = SettingsFile();
  std::string reason;
  UniqueFd fd(OpenConnection(settings, false, reason));
  running = fd || !reason.empty();
  if (!fd) {
    if (running) {
      Fail(ServiceName(settings) + " cannot be reached: " + reason);
    } else {
      platform::ClearError();
    }
    return std::nullopt;
  }
  Writer writer(Kind::kStatus);
  std::string buffer;
  std::optional<OwnedFrame> reply;
  if (SendFrame(fd.get(), writer.Finish(), -1)) reply = ReceiveFrame(fd.get(), buffer);
  std::optional<ServiceStatus> status;
  if (reply && reply->kind == Kind::kStatusReply) status = DecodeStatus(reply->body);
  if (!status)
    Fail(ServiceName(settings) + " gave no status");
  else
    platform::ClearError();
  return status;
}

}  // namespace vexla::service

namespace vexla::service::remote {

uint8_t OtworzSzuflade() {
  return SimpleCall<uint8_t>(Call::k_OtworzSzuflade, exports::local::OtworzSzuflade);
}
uint8_t WyswietlNapis() {
  return SimpleCall<uint8_t>(Call::k_WyswietlNapis, exports::local::WyswietlNapis);
}
uint8_t WyswietlTekst() {
  return SimpleCall<uint8_t>(Call::k_WyswietlTekst, exports::local::WyswietlTekst);
}
uint8_t UstawZegar() {
  return SimpleCall<uint8_t>(Call::k_UstawZegar, exports::local::UstawZegar);
}

uint8_t Init(const char* zmiana, uint32_t nieczytane, int16_t nr_kasy, const char* id_kasy) {
  const uint8_t result = Remote<uint8_t>(
      Call::k_Init, 0,
      [&](Writer& writer) {
        writer.OptionalText(zmiana);
        writer.U32(nieczytane);
        writer.U16(static_cast<std::uint16_t>(nr_kasy));
        writer.OptionalText(id_kasy);
      },
      ReadFlag, [] { return uint8_t{0}; });
  std::lock_guard lock(exports::CallMutex());
  if (result == 1) ++TheConnection().users;
  return result;
}

void DF_Shutdown() {
  Remote<int>(
      Call::k_DF_Shutdown, 0, NoArguments, [](Reader&) { return 0; },
      [] {
        exports::local::DF_Shutdown();
        return 0;
      });
  std::lock_guard lock(exports::CallMutex());
  if (TheConnection().users > 0) --TheConnection().users;
}

int16_t Inited() {
  return SimpleCall<int16_t>(Call::k_Inited, exports::local::Inited);
}
int16_t UsersNo() {
  return SimpleCall<int16_t>(Call::k_UsersNo, exports::local::UsersNo);
}
int16_t LUsersNo() {
  return SimpleCall<int16_t>(Call::k_LUsersNo, exports::local::LUsersNo);
}
long double StanKasy() {
  return SimpleCall<long double>(Call::k_StanKasy, exports::local::StanKasy);
}
long double LStanKasy() {
  return SimpleCall<long double>(Call::k_LStanKasy, exports::local::LStanKasy);
}

namespace {

uint8_t ObrotyCall(Call call, long double* const (&targets)[5]) {
  return Remote<uint8_t>(
      call, 0, [&](Writer& writer) { WriteOutReals(writer, targets); },
      [&](Reader& reader) {
        const uint8_t result = ReadFlag(reader);
        ReadOutReals(reader, targets);
        return result;
      },
      [&] {
        return exports::local::Obroty(targets[0], targets[1], targets[2], targets[3], targets[4]);
      });
}

}  // namespace

uint8_t Obroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return ObrotyCall(Call::k_Obroty, {a, b, c, d, e});
}
uint8_t LObroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return ObrotyCall(Call::k_LObroty, {a, b, c, d, e});
}

int32_t NumerParagonu() {
  return SimpleCall<int32_t>(Call::k_NumerParagonu, exports::local::NumerParagonu);
}

uint8_t Wplata(uint32_t nieczytane, long double kwota) {
  return Remote<uint8_t>(
      Call::k_Wplata, 0,
      [&](Writer& writer) {
        writer.U32(nieczytane);
        writer.Extended(kwota);
      },
      ReadFlag, [&] { return exports::local::Wplata(nieczytane, kwota); });
}

uint8_t PTU(long double a, long double b, long double c, long double d) {
  return Remote<uint8_t>(
      Call::k_PTU, 0,
      [&](Writer& writer) {
        for (long double rate : {a, b, c, d}) writer.Extended(rate);
      },
      ReadFlag, [&] { return exports::local::PTU(a, b, c, d); });
}

uint8_t UstawWysow(int16_t linie) {
  return Remote<uint8_t>(
      Call::k_UstawWysow, 0, [&](Writer& writer) { writer.U16(static_cast<std::uint16_t>(linie)); },
      ReadFlag, [&] { return exports::local::UstawWysow(linie); });
}

uint8_t LadnieDrukuj(uint8_t ladnie) {
  return Remote<uint8_t>(
      Call::k_LadnieDrukuj, 0, [&](Writer& writer) { writer.U8(ladnie); }, ReadFlag,
      [&] { return exports::local::LadnieDrukuj(ladnie); });
}

// The text comes back as the call left it (split into lines in place).
uint8_t UstawNaglowek(char* tekst) {
  return Remote<uint8_t>(
      Call::k_UstawNaglowek, 0, [&](Writer& writer) { writer.OptionalText(tekst); },
      [&](Reader& reader) {
        const uint8_t result = ReadFlag(reader);
        const std::string changed = reader.Text();
        if (reader.ok() && tekst != nullptr && changed.size() == std::strlen(tekst)) {
          std::memcpy(tekst, changed.data(), changed.size());
        }
        return result;
      },
      [&] { return exports::local::UstawNaglowek(tekst); });
}

// A caller who gives no buffer gets this library's own, as in process.
uint8_t PobierzBlad(char** tekst) {
  static char own_buffer[100];
  return Remote<uint8_t>(
      Call::k_PobierzBlad, 0,
      [&](Writer& writer) { writer.U8(tekst == nullptr ? 0 : (*tekst == nullptr ? 1 : 2)); },
      [&](Reader& reader) {
        const uint8_t result = ReadFlag(reader);
        const std::string text = reader.Text();
        if (reader.ok() && result == 1 && tekst != nullptr) {
          if (*tekst == nullptr) *tekst = own_buffer;
          std::memcpy(*tekst, text.c_str(), text.size() + 1);
        }
        return result;
      },
      [&] { return exports::local::PobierzBlad(tekst); });
}

uint8_t NowyParagon(const char* const* linie) {
  return Remote<uint8_t>(
      Call::k_NowyParagon, 0, [&](Writer& writer) { WriteLineList(writer, linie); }, ReadFlag,
      [&] { return exports::local::NowyParagon(linie); });
}

uint8_t Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena) {
  return Remote<uint8_t>(
      Call::k_Pozycja, 0,
      [&](Writer& writer) {
        writer.OptionalText(nazwa);
        writer.Extended(ilosc);
        writer.U8(static_cast<std::uint8_t>(klasa));
        writer.Extended(cena);
      },
      ReadFlag, [&] { return exports::local::Pozycja(nazwa, ilosc, klasa, cena); });
}

int32_t KlientPlaci(uint32_t kod, long double* kwota_naleznosci, const char* const* stopka,
                    int8_t rabat) {
  return Remote<int32_t>(
      Call::k_KlientPlaci, 0,
      [&](Writer& writer) {
        writer.U32(kod);
        writer.U8(kwota_naleznosci != nullptr ? 1 : 0);
        if (kwota_naleznosci != nullptr) writer.Extended(*kwota_naleznosci);
        WriteLineList(writer, stopka);
        writer.U8(static_cast<std::uint8_t>(rabat));
      },
      [&](Reader& reader) {
        const auto result = static_cast<int32_t>(reader.I64());
        if (kwota_naleznosci != nullptr) {
          const long double due = reader.Extended();
          if (reader.ok()) *kwota_naleznosci = due;
        }
        return result;
      },
      [&] { return exports::local::KlientPlaci(kod, kwota_naleznosci, stopka, rabat); });
}

uint8_t AnulujParagon() {
  return SimpleCall<uint8_t>(Call::k_AnulujParagon, exports::local::AnulujParagon);
}
uint8_t Reset() {
  return SimpleCall<uint8_t>(Call::k_Reset, exports::local::Reset);
}
uint8_t DrukujStanKasy() {
  return SimpleCall<uint8_t>(Call::k_DrukujStanKasy, exports::local::DrukujStanKasy);
}

uint8_t RaportZmiany(const char* kasjer) {
  return Remote<uint8_t>(
      Call::k_RaportZmiany, 0, [&](Writer& writer) { writer.OptionalText(kasjer); }, ReadFlag,
      [&] { return exports::local::RaportZmiany(kasjer); });
}

uint8_t SetShiftStart(long double cash) {
  return Remote<uint8_t>(
      Call::kSetShiftStart, 0, [&](Writer& writer) { writer.Extended(cash); }, ReadFlag,
      [&] { return exports::local::SetShiftStart(cash); });
}

int BookingOutcome(const char* call_id, int32_t* number, char* id_buffer, int id_size) {
  return Remote<int>(
      Call::kBookingOutcome, -1, [&](Writer& writer) { writer.OptionalText(call_id); },
      [&](Reader& reader) {
        const auto result = static_cast<int>(reader.I64());
        const auto booked = static_cast<int32_t>(reader.I64());
        const std::string id = reader.Text();
        if (!reader.ok()) return -1;
        if (number != nullptr) *number = booked;
        if (id_buffer != nullptr && id_size > 0) {
          const std::size_t copied = std::min(id.size(), static_cast<std::size_t>(id_size - 1));
          std::memcpy(id_buffer, id.data(), copied);
          id_buffer[copied] = '\0';
        }
        return result;
      },
      [&] { return exports::local::BookingOutcome(call_id, number, id_buffer, id_size); });
}

uint8_t JournalCopy(int32_t number) {
  return Remote<uint8_t>(
      Call::kJournalCopy, 0, [&](Writer& writer) { writer.I64(number); }, ReadFlag,
      [&] { return exports::local::JournalCopy(number); });
}

}  // namespace vexla::service::remote
