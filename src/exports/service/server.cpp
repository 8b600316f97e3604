#include "exports/service/server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <vector>

#include "exports/calls.h"
#include "exports/service/protocol.h"
#include "exports/service/region.h"
#include "exports/service/socket_place.h"
#include "exports/service/transport.h"
#include "platform/devices/device_module.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "printer/printer.h"
#include "register/kasa.h"
#include "register/register.h"

namespace vexla::service {
namespace {

namespace local = exports::local;
constexpr int kSendTimeoutMs = 1000;

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) {
  stop_requested = 1;
}

// The message boxes raised by the call being run, for its reply.
std::vector<Message>& CallMessages() {
  static std::vector<Message> messages;
  return messages;
}

void CaptureMessage(const char* text_utf8, unsigned flags, void*) {
  CallMessages().push_back(Message{flags, text_utf8});
}

bool IsTimeZone(const char* name) {
  return std::strcmp(name, "TZ") == 0;
}

// The locale variables, which only the date pattern reads (afresh on each use); any other
// variable may change where CUPS is found (its server, its client.conf under HOME).
bool IsLocaleSetting(const char* name) {
  return std::strncmp(name, "LC_", 3) == 0 || std::strcmp(name, "LANG") == 0;
}

// SO_PEERPIDFD, which the C library's headers may not name yet.
constexpr int kPeerPidfd = 77;

// The working folder in force, as a caller's surroundings last put it; empty when unknown
// (nothing put yet, or a call of a program whose folder the service finds itself was run).
std::string& FolderInForce() {
  static std::string folder;
  return folder;
}

// The program whose folder a relative path of the call being run is taken in, found through
// /proc when the call first uses one (0: none to find, the call's surroundings carry it).
struct FolderToFind {
  pid_t pid = 0;
  int process = -1;  // a pidfd of the program: its pid names it only while it lives
  bool entered = false;
};
FolderToFind& CallFolder() {
  static FolderToFind folder;
  return folder;
}

// The working folder of the process pid, opened through its link in /proc (not entered).
UniqueFd OpenProgramFolder(pid_t pid) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(pid));
  return UniqueFd(open(link, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The relative-path hook of the platform layer. The folder is entered through the program's
// link to it, so it is the folder itself, wherever it is mounted and whatever it is named now.
bool EnterCallFolder() {
  FolderToFind& folder = CallFolder();
  if (folder.pid == 0 || folder.entered) return true;
  FolderInForce().clear();
  const UniqueFd found = OpenProgramFolder(folder.pid);
  if (!found) return false;
  // Looked at once the link was followed: a program still alive then had the pid all along,
  // while one gone may have left its pid to another process, whose folder this may be.
  pollfd gone{folder.process, POLLIN, 0};
  if (poll(&gone, 1, 0) != 0) {
    errno = ESRCH;
    return false;
  }
  if (fchdir(found.get()) != 0) return false;
  folder.entered = true;
  return true;
}

// The caller's surroundings put in force for its call; kept between calls, so that a run of
// calls from one program changes nothing after the first. Only what differs from what is in
// force is changed, and the time zone and the CUPS server are looked up again only when
// something they rest on changed (the date pattern reads the locale variables on each use).
// A call that carried none of its own runs with those its connection sent last: when they are
// also the last put in force (fresh_from_call false, same connection), the variables are not
// compared again.
void ApplyContext(const CallerContext& context, bool fresh_from_call) {
  static std::optional<std::vector<std::optional<std::string>>> applied;
  static const CallerContext* applied_from = nullptr;
  if (!context.cwd.empty() && FolderInForce() != context.cwd) {
    (void)chdir(context.cwd.c_str());
    FolderInForce() = context.cwd;
  }
  if (!fresh_from_call && applied_from == &context) return;
  applied_from = &context;
  if (applied && *applied == context.variables) return;
  bool zone_changed = !applied;
  bool cups_changed = !applied;
  for (std::size_t i = 0; i < kContextVariables.size(); ++i) {
    const std::optional<std::string>& value = context.variables[i];
    if (applied && (*applied)[i] == value) continue;
    if (value) {
      setenv(kContextVariables[i], value->c_str(), 1);
    } else {
      unsetenv(kContextVariables[i]);
    }
    zone_changed = zone_changed || IsTimeZone(kContextVariables[i]);
    cups_changed = cups_changed || !IsLocaleSetting(kContextVariables[i]);
  }
  if (zone_changed) tzset();
  if (cups_changed) platform::ForgetCupsServer();
  applied = context.variables;
}

// Reads a line list as the client wrote it: its texts, then the null pointer that ends it.
struct LineList {
  bool present = false;
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  const char* const* get() const { return present ? pointers.data() : nullptr; }
};

LineList ReadLineList(Reader& reader) {
  LineList list;
  const std::uint32_t count = reader.U32();
  if (count == 0xFFFFFFFFu) return list;
  list.present = true;
  for (std::uint32_t i = 0; i < count && reader.ok(); ++i) list.texts.push_back(reader.Text());
  for (const std::string& text : list.texts) list.pointers.push_back(text.c_str());
  list.pointers.push_back(nullptr);
  return list;
}

const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Runs the call of number call with the arguments in reader; the results go to writer.
// False when the arguments are malformed (then nothing ran).
bool Dispatch(Call call, Reader& reader, Writer& writer, int& users_delta) {
  auto flag = [&](auto result) { writer.I64(static_cast<std::int64_t>(result)); };
  switch (call) {
    case Call::k_OtworzSzuflade:
    case Call::k_WyswietlNapis:
    case Call::k_WyswietlTekst:
    case Call::k_UstawZegar:
    case Call::k_Inited:
    case Call::k_UsersNo:
    case Call::k_LUsersNo:
    case Call::k_NumerParagonu:
    case Call::k_AnulujParagon:
    case Call::k_Reset:
    case Call::k_DrukujStanKasy:
    case Call::k_StanKasy:
    case Call::k_LStanKasy:
    case Call::k_DF_Shutdown: {
      if (!reader.Done()) return false;
      switch (call) {
        case Call::k_OtworzSzuflade:
          flag(local::OtworzSzuflade());
          break;
        case Call::k_WyswietlNapis:
          flag(local::WyswietlNapis());
          break;
        case Call::k_WyswietlTekst:
          flag(local::WyswietlTekst());
          break;
        case Call::k_UstawZegar:
          flag(local::UstawZegar());
          break;
        case Call::k_Inited:
          flag(local::Inited());
          break;
        case Call::k_UsersNo:
          flag(local::UsersNo());
          break;
        case Call::k_LUsersNo:
          flag(local::LUsersNo());
          break;
        case Call::k_NumerParagonu:
          flag(local::NumerParagonu());
          break;
        case Call::k_AnulujParagon:
          flag(local::AnulujParagon());
          break;
        case Call::k_Reset:
          flag(local::Reset());
          break;
        case Call::k_DrukujStanKasy:
          flag(local::DrukujStanKasy());
          break;
        case Call::k_StanKasy:
          writer.Extended(local::StanKasy());
          break;
        case Call::k_LStanKasy:
          writer.Extended(local::LStanKasy());
          break;
        default:
          local::DF_Shutdown();
          users_delta = -1;
          break;
      }
      return true;
    }
    case Call::k_Init: {
      const std::optional<std::string> zmiana = reader.OptionalText();
      const std::uint32_t nieczytane = reader.U32();
      const auto nr_kasy = static_cast<std::int16_t>(reader.U16());
      const std::optional<std::string> id_kasy = reader.OptionalText();
      if (!reader.Done()) return false;
      const uint8_t result = local::Init(OrNull(zmiana), nieczytane, nr_kasy, OrNull(id_kasy));
      if (result == 1) users_delta = 1;
      flag(result);
      return true;
    }
    case Call::k_Obroty:
    case Call::k_LObroty: {
      long double values[5] = {};
      long double* targets[5] = {};
      for (int i = 0; i < 5; ++i) {
        if (reader.U8() == 0) continue;
        values[i] = reader.Extended();
        targets[i] = &values[i];
      }
      if (!reader.Done()) return false;
      auto run = call == Call::k_Obroty ? local::Obroty : local::LObroty;
      flag(run(targets[0], targets[1], targets[2], targets[3], targets[4]));
      for (long double* target : targets) {
        if (target != nullptr) writer.Extended(*target);
      }
      return true;
    }
    case Call::k_Wplata: {
      const std::uint32_t nieczytane = reader.U32();
      const long double kwota = reader.Extended();
      if (!reader.Done()) return false;
      flag(local::Wplata(nieczytane, kwota));
      return true;
    }
    case Call::k_PTU: {
      long double rates[4];
      for (long double& rate : rates) rate = reader.Extended();
      if (!reader.Done()) return false;
      flag(local::PTU(rates[0], rates[1], rates[2], rates[3]));
      return true;
    }
    case Call::k_UstawWysow: {
      const auto linie = static_cast<std::int16_t>(reader.U16());
      if (!reader.Done()) return false;
      flag(local::UstawWysow(linie));
      return true;
    }
    case Call::k_LadnieDrukuj: {
      const std::uint8_t ladnie = reader.U8();
      if (!reader.Done()) return false;
      flag(local::LadnieDrukuj(ladnie));
      return true;
    }
    case Call::k_UstawNaglowek: {
      std::optional<std::string> tekst = reader.OptionalText();
      if (!reader.Done()) return false;
      flag(local::UstawNaglowek(tekst ? tekst->data() : nullptr));
      writer.Text(tekst ? *tekst : std::string());
      return true;
    }
    case Call::k_PobierzBlad: {
      const std::uint8_t given = reader.U8();
      if (!reader.Done() || given > 2) return false;
      char buffer[100] = {};
      char* target = given == 2 ? buffer : nullptr;
      const uint8_t result = local::PobierzBlad(given == 0 ? nullptr : &target);
      flag(result);
      writer.Text(result == 1 && target != nullptr ? target : "");
      return true;
    }
    case Call::k_NowyParagon: {
      const LineList linie = ReadLineList(reader);
      if (!reader.Done()) return false;
      flag(local::NowyParagon(linie.get()));
      return true;
    }
    case Call::k_Pozycja: {
      const std::optional<std::string> nazwa = reader.OptionalText();
      const long double ilosc = reader.Extended();
      const auto klasa = static_cast<std::int8_t>(reader.U8());
      const long double cena = reader.Extended();
      if (!reader.Done()) return false;
      flag(local::Pozycja(OrNull(nazwa), ilosc, klasa, cena));
      return true;
    }
    case Call::k_KlientPlaci: {
      const std::uint32_t kod = reader.U32();
      const bool has_due = reader.U8() != 0;
      long double due = has_due ? reader.Extended() : 0.0L;
      const LineList stopka = ReadLineList(reader);
      const auto rabat = static_cast<std::int8_t>(reader.U8());
      if (!reader.Done()) return false;
      flag(local::KlientPlaci(kod, has_due ? &due : nullptr, stopka.get(), rabat));
      if (has_due) writer.Extended(due);
      return true;
    }
    case Call::k_RaportZmiany: {
      const std::optional<std::string> kasjer = reader.OptionalText();
      if (!reader.Done()) return false;
      flag(local::RaportZmiany(OrNull(kasjer)));
      return true;
    }
    case Call::kSetShiftStart: {
      const long double cash = reader.Extended();
      if (!reader.Done()) return false;
      flag(local::SetShiftStart(cash));
      return true;
    }
    case Call::kJournalCopy: {
      const auto number = static_cast<int32_t>(reader.I64());
      if (!reader.Done()) return false;
      flag(local::JournalCopy(number));
      return true;
    }
    case Call::kBookingOutcome: {
      const std::optional<std::string> id = reader.OptionalText();
      if (!reader.Done()) return false;
      int32_t number = 0;
      char booked_id[128];
      flag(local::BookingOutcome(OrNull(id), &number, booked_id, sizeof booked_id));
      writer.I64(number);
      writer.Text(booked_id);
      return true;
    }
  }
  return false;
}

// An attached program.
struct Client {
  UniqueFd fd;
  UniqueFd stdout_fd;  // the program's standard output, for the text device's "-"
  std::string buffer;
  bool greeted = false;
  std::uint32_t pid = 0;
  std::string program;
  // Whether the service finds the program's working folder itself (through /proc), so that
  // its calls need not carry it.
  bool reads_folder = false;
  UniqueFd process;  // a pidfd of the program that connected, when it reads_folder
  int users = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary
  std::size_t slot = 0;       // its entry in the poll of the loop (0: none)
  // The surroundings its last call carried; later calls that carry none run with these.
  std::optional<CallerContext> context;
  // The shared region of the connection, when it asked for one; answered is the number of
  // the call answered there last, kept here: the client may write anything in the region.
  Region region;
  std::uint32_t answered = 0;
  std::string posted_call;  // the posted call, copied out of the region before it is decoded
};

// The service's own user: it never changes (ActAs changes only the file system identity), so
// it is asked once rather than on every call.
uid_t ServiceUser() {
  static const uid_t user = geteuid();
  return user;
}

std::string Refusal(const std::string& reason) {
  Writer writer(Kind::kRefused);
  writer.Text(reason);
  return writer.Finish();
}

// Whether the peer may book on this settings file: its user could write the file, and the
// service can act for it. A service of an ordinary user would do a call of another user's
// program with its own rights (the printer port and the system profile are the caller's to
// choose), so it serves its own user's programs (and root's) only; a service of root takes
// each caller's rights for its calls (ActAs).
std::string PeerRefusal(int fd, const std::string& settings, Client& client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return std::string("the peer's credentials cannot be read: ") + std::strerror(errno);
  }
  client.pid = static_cast<std::uint32_t>(peer.pid);
  client.uid = peer.uid;
  client.gid = peer.gid;
  gid_t groups[256];
  socklen_t groups_size = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groups_size) == 0) {
    client.groups.assign(groups, groups + groups_size / sizeof(gid_t));
  }
  if (!MayWriteSettings(settings, peer.uid, peer.gid, client.groups.data(),
                        static_cast<int>(client.groups.size()))) {
    return "user " + std::to_string(peer.uid) + " may not write " + settings;
  }
  const uid_t own = ServiceUser();
  if (own != 0 && peer.uid != own && peer.uid != 0) {
    return "the register service of " + settings + " runs as user " + std::to_string(own) +
           " and does no calls of user " + std::to_string(peer.uid) +
           "'s programs (a service started by root serves every user who may write the books)";
  }
  return {};
}

// For the length of a call of another user's program, the files it touches are touched with
// that user's rights (file system identity and groups), as in that program's own process.
class ActAs {
 public:
  explicit ActAs(const Client& client) {
    if (ServiceUser() != 0 || client.uid == 0) return;
    active_ = true;
    setgroups(client.groups.size(), client.groups.data());
    setfsgid(client.gid);
    setfsuid(client.uid);
  }
  ~ActAs() {
    if (!active_) return;
    setfsuid(0);
    setfsgid(0);
    setgroups(0, nullptr);
  }
  ActAs(const ActAs&) = delete;
  ActAs& operator=(const ActAs&) = delete;

 private:
  bool active_ = false;
};

class Service {
 public:
  explicit Service(const ServiceOptions& options) : options_(options) {}

  int Run() {
    std::string why = Listen();
    if (!why.empty()) {
      TellStarter(why);
      return 1;
    }
    platform::SetMessageHandler(CaptureMessage, nullptr);
    platform::SetRelativePathHook(EnterCallFolder);
    watch_.reset(epoll_create1(EPOLL_CLOEXEC));
    Watch(listener_.get());
    TellStarter("ready");
    Loop();
    while (!clients_.empty()) Drop(clients_.begin());
    if (listener_) {
      // Only our own socket: the path may have been removed and given to another service.
      struct stat status {};
      if (lstat(socket_path_.c_str(), &status) == 0 && status.st_ino == socket_inode_ &&
          status.st_dev == socket_device_) {
        unlink(socket_path_.c_str());
      }
      listener_.reset();
    }
    return 0;
  }

 private:
  void TellStarter(const std::string& text) {
    if (options_.ready_fd < 0) return;
    (void)!write(options_.ready_fd, text.data(), text.size());
    close(options_.ready_fd);
    options_.ready_fd = -1;
  }

  // Binds the socket beside the settings file, else in the runtime folder; a socket left by a
  // service that died is replaced; one that answers belongs to a running service.
  std::string Listen() {
    const std::string beside = SocketBeside(options_.settings_file);
    std::string why = ListenAt(beside);
    if (why.empty()) return {};
    const std::string fallback = SocketInRuntimeFolder(options_.settings_file);
    if (fallback.empty()) return why;
    const std::string fallback_why = ListenAt(fallback);
    return fallback_why.empty() ? std::string() : why + "; " + fallback_why;
  }

  std::string ListenAt(const std::string& path) {
    UniqueFd probe(ConnectSocket(path));
    if (probe) return "a service already listens at " + path;
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) unlink(path.c_str());
    listener_.reset(ListenSocket(path));
    if (!listener_) return "cannot listen at " + path + ": " + std::strerror(errno);
    socket_path_ = path;
    if (lstat(path.c_str(), &status) == 0) {
      socket_inode_ = status.st_ino;
      socket_device_ = status.st_dev;
    }
    MatchSettingsPermissions();
    return {};
  }

  // Exactly who may write the books may connect: the socket takes the settings file's owner,
  // group and mode (or, while the file does not exist, its folder's).
  void MatchSettingsPermissions() {
    struct stat status {};
    bool file = stat(options_.settings_file.c_str(), &status) == 0;
    if (!file) {
      const std::size_t slash = options_.settings_file.rfind('/');
      if (stat(options_.settings_file.substr(0, slash == 0 ? 1 : slash).c_str(), &status) != 0) {
        return;
      }
    }
    const mode_t mode = status.st_mode & 0666;
    // Only root may give the socket away; anyone else keeps it and that is the same owner.
    (void)!chown(socket_path_.c_str(), status.st_uid, status.st_gid);
    (void)chmod(socket_path_.c_str(), mode);
  }

  void Loop() {
    auto idle_since = std::chrono::steady_clock::now();
    // Kept between rounds: its storage is reused, not allocated per call.
    std::vector<pollfd>& polled = polled_;
    while (stop_requested == 0) {
      polled.clear();
      polled.push_back({listener_.get(), POLLIN, 0});
      for (Client& client : clients_) {
        client.slot = polled.size();
        polled.push_back({client.fd.get(), POLLIN, 0});
      }
      const int ready = WaitForWork(polled, options_.idle_ms / 4 + 1);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0) ServeReady(polled, true);
      ServePosted();
      if (ready > 0) {
        ServeReady(polled, false);
        if (polled[0].revents & POLLIN) Accept();
      }
      if (!clients_.empty() || reg::UsersNo() != 0) {
        idle_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - idle_since >=
                 std::chrono::milliseconds(options_.idle_ms)) {
        return;
      }
    }
  }

  // Whether a client has posted a call in its region that is not answered yet.
  static bool HasPosted(const Client& client) {
    return client.region &&
           client.region.header().posted.load(std::memory_order_seq_cst) != client.answered;
  }

  bool AnyPosted() const {
    for (const Client& client : clients_) {
      if (HasPosted(client)) return true;
    }
    return false;
  }

  void SayAsleep(std::uint32_t asleep) {
    for (Client& client : clients_) {
      if (client.region) client.region.header().service_asleep.store(asleep);
    }
  }

  // Waits for work: a call posted in a region, or something on a socket (a call, a hello, a
  // program gone, a new connection). The sockets are looked at after any call that is to run
  // was posted, so that a program that went before it is counted off first. It polls for up
  // to SpinBeforeSleep(), then sleeps on the sockets up to timeout_ms: a client that posts a
  // call while the service says it sleeps wakes it with a wake frame. The result is poll's.
  int WaitForWork(std::vector<pollfd>& polled, int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = std::max(start + SpinBeforeSleep(), woken_client_due_);
    // While it polls, the sockets are looked at now and then: what comes there (a large call,
    // a new program) may wait a few microseconds; a call posted is looked for all the time.
    constexpr auto kLookAtSockets = std::chrono::microseconds(5);
    auto next_look = start + kLookAtSockets;
    int ready = 0;
    for (unsigned round = 0;; ++round) {
      if (AnyPosted()) return LookBeforePosted(polled);
      if (round % 16 != 15) {
        RelaxWhilePolling();
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      if (now >= next_look) {
        ready = PollIfAny(polled);
        if (ready != 0) return ready;
        next_look = now + kLookAtSockets;
      }
    }
    // Said before the last look, so that a call posted after that look comes with a wake.
    SayAsleep(1);
    ready = poll(polled.data(), polled.size(), AnyPosted() ? 0 : timeout_ms);
    SayAsleep(0);
    return ready;
  }

  // The sockets are looked at again after a call was posted: a program that went before it
  // was posted is then counted off before it runs. With one program connected there is no
  // other to go first (its own socket holds nothing that came before its posted call: it
  // waits for every answer), so the look, a system call, is then made only now and then, for
  // a new program that may be waiting to be let in.
  int LookBeforePosted(std::vector<pollfd>& polled) {
    if (clients_.size() == 1) {
      const auto now = std::chrono::steady_clock::now();
      if (now < next_look_when_alone_) return 0;
      next_look_when_alone_ = now + kLookWhenAlone;
    }
    return PollIfAny(polled);
  }

  // Looks at the sockets without waiting: poll's result. Asked first of the one descriptor
  // that watches them all, which is cheaper than a poll of every socket, and most looks find
  // nothing.
  int PollIfAny(std::vector<pollfd>& polled) const {
    epoll_event event{};
    if (watch_ && epoll_wait(watch_.get(), &event, 1, 0) == 0) return 0;
    return poll(polled.data(), polled.size(), 0);
  }

  void Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    if (watch_ && epoll_ctl(watch_.get(), EPOLL_CTL_ADD, fd, &event) != 0) watch_.reset();
  }

  // Runs the calls posted in the regions, in the order they were posted.
  void ServePosted() {
    posted_.clear();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (HasPosted(*it)) {
        posted_.emplace_back(it->region.header().posted_at_ns.load(std::memory_order_relaxed), it);
      }
    }
    std::sort(posted_.begin(), posted_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, it] : posted_) {
      if (!AnswerPosted(*it)) Drop(it);
    }
  }

  // Copies the call posted in the client's region out, runs it and puts the reply in the
  // region (on the socket when it does not fit there). False: close the connection.
  bool AnswerPosted(Client& client) {
    RegionHeader& shared = client.region.header();
    const std::uint32_t posted = shared.posted.load(std::memory_order_acquire);
    if (!CopyCall(client.region, shared.call_size.load(std::memory_order_relaxed),
                  client.posted_call) ||
        !IsPostedCall(client.posted_call)) {
      return false;
    }
    const std::string& reply =
        RunClientCall(client, std::string_view(client.posted_call).substr(kFrameHeader + 1));
    if (reply.empty()) return false;
    const bool in_area = PutReply(client.region, reply);
    if (!in_area) shared.reply_size.store(kReplyOnSocket, std::memory_order_relaxed);
    client.answered = posted;
    shared.answered.store(posted, std::memory_order_seq_cst);
    if (shared.client_asleep.load(std::memory_order_seq_cst) != 0) {
      WakeSleeper(shared.answered);
      // A program woken from its sleep comes with its next call (the next receipt of a batch)
      // only after its wake-up, mostly later than a usual poll lasts; asleep by then, the
      // service would need waking in turn.
      if (SpinBeforeSleep().count() != 0) {
        woken_client_due_ = std::chrono::steady_clock::now() + kAwaitWokenClient;
      }
    }
    // A reply too large for the region follows on the socket, once the client is told to
    // read it there (it may be larger than the socket holds).
    return in_area || SendFrame(client.fd.get(), reply, -1);
  }

  // Serves the clients polled ready: first (gone) those whose program has gone, to the end of
  // what they sent, so that a program that died is counted off before the calls of the
  // others that came after its death; then (!gone) the others.
  void ServeReady(const std::vector<pollfd>& polled, bool gone) {
    for (auto it = clients_.begin(); it != clients_.end();) {
      const short events = it->slot != 0 ? polled[it->slot].revents : 0;
      const bool hung_up = (events & (POLLHUP | POLLERR)) != 0;
      bool keep = true;
      if (events != 0 && hung_up == gone) {
        // The call a program posted before it went runs, as one still on its socket does: a
        // socket whose peer has gone reads to its end (a bounded number of chunks).
        if (gone && HasPosted(*it)) keep = AnswerPosted(*it);
        for (int chunk = 0; keep && chunk < (gone ? 64 : 1); ++chunk) keep = Serve(*it);
      }
      it = keep ? std::next(it) : Drop(it);
    }
  }

  void Accept() {
    for (;;) {
      UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      Client client;
      const std::string refusal = PeerRefusal(fd.get(), options_.settings_file, client);
      if (!refusal.empty()) {
        SendFrame(fd.get(), Refusal(refusal), -1);
        continue;
      }
      Watch(fd.get());
      client.fd = std::move(fd);
      clients_.push_back(std::move(client));
    }
  }

  // Reads what the client sent and answers every whole message. False: close it.
  bool Serve(Client& client) {
    char chunk[65536];
    // The standard output the hello carries is kept; any other descriptor is closed.
    const ssize_t got = ReceiveWithDescriptors(client.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT,
                                               [&](int descriptor) {
                                                 if (!client.greeted && !client.stdout_fd) {
                                                   client.stdout_fd.reset(descriptor);
                                                 } else {
                                                   close(descriptor);
                                                 }
                                               });
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    client.buffer.append(chunk, static_cast<std::size_t>(got));
    for (;;) {
      bool malformed = false;
      std::optional<Frame> frame = NextFrame(client.buffer, malformed);
      if (malformed) return false;
      if (!frame) return true;
      const bool keep = Answer(client, *frame);
      client.buffer.erase(0, frame->length);
      if (!keep) return false;
    }
  }

  bool Answer(Client& client, const Frame& frame) {
    if (!client.greeted) return Greet(client, frame);
    switch (frame.kind) {
      case Kind::kCall: {
        const std::string& reply = RunClientCall(client, frame.body);
        return !reply.empty() && SendFrame(client.fd.get(), reply, -1);
      }
      case Kind::kWake:
        return frame.body.empty();
      case Kind::kStatus:
        if (!frame.body.empty()) return false;
        return SendFrame(client.fd.get(), Status(), -1);
      default:
        return false;
    }
  }

  // Runs a call of the client: its reply frame, empty when the call is malformed.
  const std::string& RunClientCall(Client& client, std::string_view body) {
    int users_delta = 0;
    PutStdout(client);
    ActAs identity(client);
    CallFolder() = client.reads_folder
                       ? FolderToFind{static_cast<pid_t>(client.pid), client.process.get(), false}
                       : FolderToFind{};
    const std::string& reply = RunCall(body, client.context, users_delta);
    CallFolder() = FolderToFind{};
    std::fflush(stdout);
    if (reply.empty()) return reply;
    client.users += users_delta;
    if (client.users < 0) client.users = 0;
    return reply;
  }

  bool Greet(Client& client, const Frame& frame) {
    if (frame.kind != Kind::kHello) return false;
    const std::optional<Hello> hello = DecodeHello(frame.body);
    if (!hello) return false;
    std::string refusal;
    if (hello->protocol != kProtocolVersion) {
      refusal = "the program speaks protocol " + std::to_string(hello->protocol) +
                ", the service " + std::to_string(kProtocolVersion);
    } else if (hello->library_version != kLibraryVersion) {
      refusal = "the program's library is " + hello->library_version + ", the service's " +
                kLibraryVersion;
    }
    if (!refusal.empty()) {
      SendFrame(client.fd.get(), Refusal(refusal + " (stop the running service and try again)"),
                -1);
      return false;
    }
    client.greeted = true;
    client.program = hello->program;
    Welcome welcome{kLibraryVersion, false};
    int region_fd = -1;
    if (hello->wants_region) client.region = Region::Create(region_fd);
    const UniqueFd passed(region_fd);
    welcome.region = static_cast<bool>(client.region);
    welcome.reads_folder = client.reads_folder = CanReadFolder(client, *hello);
    // The service keeps only its mapping: the descriptor goes to the client.
    return SendFrame(client.fd.get(), EncodeWelcome(welcome), passed.get());
  }

  // Whether /proc shows the service's own pid namespace, so that the entry of a peer's pid
  // (as its credentials give it) is that peer's: not in a namespace of its own under a /proc
  // mounted for another.
  static bool ProcIsOurs() {
    static const bool ours = [] {
      char link[32];
      const ssize_t length = readlink("/proc/self", link, sizeof link - 1);
      if (length <= 0) return false;
      link[length] = '\0';
      return std::to_string(getpid()) == link;
    }();
    return ours;
  }

  // Whether the program's working folder can be entered through /proc with its rights: then it
  // is looked up only by a call that takes a relative path, rather than sent with every call.
  // Not for a program that sees its pid otherwise than the service does (another pid
  // namespace), nor where /proc is not the service's.
  // The program is held by the pidfd its connection names (not one opened by its pid, which
  // it may have left already): without one its pid could come to name another process.
  static bool CanReadFolder(Client& client, const Hello& hello) {
    if (client.pid == 0 || hello.pid != client.pid || !ProcIsOurs()) return false;
    int process = -1;
    socklen_t size = sizeof process;
    if (getsockopt(client.fd.get(), SOL_SOCKET, kPeerPidfd, &process, &size) != 0) {
      // A kernel before 6.5 names no pidfd of a peer. One opened by the pid now holds the
      // program from here on, but a program gone before its hello may have left its pid to
      // another process already: so only for a program of the service's own user, who may
      // open the folder of any process of that user itself.
      if (client.uid != ServiceUser()) return false;
      process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(client.pid), 0u));
      if (process < 0) return false;
    }
    client.process.reset(process);
    ActAs identity(client);
    return static_cast<bool>(OpenProgramFolder(static_cast<pid_t>(client.pid)));
  }

  // The text device's "-" is the standard output of the program whose call prints. It stays
  // in place between calls of the same program (a dup2 per call would cost more than the
  // call) and goes back to /dev/null once that program has gone, so that the service holds no
  // descriptor of a program that is gone.
  void PutStdout(const Client& client) {
    if (stdout_owner_ == &client) return;
    if (client.stdout_fd) {
      dup2(client.stdout_fd.get(), STDOUT_FILENO);
      stdout_owner_ = &client;
    } else {
      PutNullStdout();
    }
  }

  void PutNullStdout() {
    if (!null_fd_) null_fd_.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd_) dup2(null_fd_.get(), STDOUT_FILENO);
    stdout_owner_ = nullptr;
  }

  std::string Status() const {
    ServiceStatus status;
    for (const Client& client : clients_) {
      if (!client.greeted || client.users == 0) continue;
      status.programs.push_back(
          ProgramStatus{client.pid, client.program, static_cast<std::int16_t>(client.users)});
    }
    status.receipt_open = static_cast<bool>(printer::Wydruk().KontekstDrukarki);
    status.users = reg::UsersNo();
    return EncodeStatus(status);
  }

  // A program gone with users attached has them counted off as its own _DF_Shutdown calls
  // would: the last one saves the books.
  std::list<Client>::iterator Drop(std::list<Client>::iterator it) {
    for (; it->users > 0; --it->users) local::DF_Shutdown();
    if (stdout_owner_ == &*it) PutNullStdout();
    if (watch_) epoll_ctl(watch_.get(), EPOLL_CTL_DEL, it->fd.get(), nullptr);
    return clients_.erase(it);
  }

  ServiceOptions options_;
  UniqueFd listener_;
  std::string socket_path_;
  ino_t socket_inode_ = 0;
  dev_t socket_device_ = 0;
  std::list<Client> clients_;
  std::vector<pollfd> polled_;
  UniqueFd watch_;  // an epoll set of the listener and every client's socket
  std::vector<std::pair<std::uint64_t, std::list<Client>::iterator>> posted_;
  const Client* stdout_owner_ = nullptr;  // whose standard output is the service's now
  // How long a new program may wait to be let in while the one connected posts call after
  // call, and when the sockets are to be looked at next for it.
  static constexpr std::chrono::microseconds kLookWhenAlone{50};
  // How long the service polls for the next call of a program it has just woken.
  static constexpr std::chrono::microseconds kAwaitWokenClient{100};
  std::chrono::steady_clock::time_point woken_client_due_{};
  std::chrono::steady_clock::time_point next_look_when_alone_{};
  UniqueFd null_fd_;
};

}  // namespace

const std::string& RunCall(std::string_view body, std::optional<CallerContext>& connection_context,
                           int& users_delta) {
  // Kept from call to call, so that their storage is reused rather than allocated per call.
  static std::string results_storage;
  static std::string reply;
  reply.clear();
  users_delta = 0;
  Reader reader(body);
  Call call{};
  std::optional<CallerContext> changed;
  if (!DecodeCallHead(reader, call, changed)) return reply;
  const bool fresh = changed.has_value();
  if (fresh) connection_context = std::move(changed);
  if (!connection_context) return reply;
  ApplyContext(*connection_context, fresh);
  std::vector<Message>& messages = CallMessages();
  messages.clear();
  platform::ClearError();
  Writer results(Kind::kReply, std::move(results_storage));
  const bool ran = Dispatch(call, reader, results, users_delta);
  // Only the results' bytes are taken: the reply's one length is written once it is whole.
  results_storage = results.Release();
  if (!ran) return reply;
  const platform::Error& error = platform::LastError();
  Writer writer(Kind::kReply, std::move(reply));
  EncodeReplyHead(writer, static_cast<std::int32_t>(error.code), error.text, messages);
  messages.clear();
  reply = writer.Release();
  reply.append(results_storage, kFrameHeader + 1);
  if (!PatchFrameLength(reply)) reply.clear();
  return reply;
}

int RunService(const ServiceOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  if (reg::UstawPlikUstawien(options.settings_file.c_str()) == 0) return 1;
  Service service(options);
  return service.Run();
}

}  // namespace vexla::service
