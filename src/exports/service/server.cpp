// The register service's loop: one blocking call at a time, every peer checked at connect,
// every connection bounded (one frame in, one reply out), nothing waits on a peer.

#include "exports/service/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <vector>

#include "exports/service/socket_place.h"
#include "platform/error.h"
#include "platform/register_lock.h"
#include "printer/printer.h"
#include "receipt/receipt.h"
#include "register/kasa.h"
#include "register/register.h"

namespace vexla::service {
namespace {

namespace local = exports::local;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection that has not said hello within this goes; a reply a program does not take
// within kDropAfter drops it; a call that touches another program's open receipt waits up
// to kBusyWait; at the descriptor limit accept rests for kAcceptRest.
constexpr milliseconds kHelloWithin{2000};
constexpr milliseconds kDropAfter{1000};
constexpr milliseconds kAcceptRest{100};
// Connections beyond this wait in the listener's queue: descriptors are left for the books
// and the printer.
constexpr std::size_t kMaxConnections = 256;

milliseconds BusyWait() {
  return milliseconds(MillisecondsOf("VEXLA_SERVICE_BUSY_MS", 5000));
}

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) {
  stop_requested = 1;
}

// An attached program.
struct Client {
  UniqueFd fd;
  UniqueFd stdout_fd;          // the program's standard output, for the text device's "-"
  std::string in;              // at most one frame
  std::string out;             // at most one reply
  Clock::time_point deadline;  // of its hello, of its reply's taking, of its waiting call
  bool greeted = false;
  bool waiting = false;  // its call in `in` waits for another program's receipt to end
  bool own_user = false;
  std::uint32_t pid = 0;
  std::string program;
  int users = 0;
};

std::string Refusal(const std::string& reason) {
  Writer writer(Kind::kRefused);
  writer.Text(reason);
  return writer.Finish();
}

bool ReceiptOpen() {
  return static_cast<bool>(printer::Wydruk().KontekstDrukarki);
}

class Service {
 public:
  explicit Service(const ServiceOptions& options) : options_(options) {}

  int Run() {
    lock_ = platform::RegisterLock::Take(options_.settings_file);
    if (!lock_) {
      const platform::Error& error = platform::LastError();
      TellStarter((error.code == platform::ErrorCode::kRegisterHeld ? "held " : "") + error.text);
      return 1;
    }
    std::string why = Listen();
    if (!why.empty()) {
      TellStarter(why);
      return 1;
    }
    TellStarter("ready");
    Loop();
    while (!clients_.empty()) Drop(clients_.begin());
    if (!options_.activated()) RemoveSocket(socket_path_, socket_inode_);
    return 0;
  }

 private:
  void TellStarter(const std::string& text) {
    if (options_.ready_fd < 0) return;
    (void)!write(options_.ready_fd, text.data(), text.size());
    close(options_.ready_fd);
    options_.ready_fd = -1;
  }

  std::string Listen() {
    if (options_.activated()) {
      listener_.reset(options_.listen_fd);
      fcntl(listener_.get(), F_SETFL, fcntl(listener_.get(), F_GETFL) | O_NONBLOCK);
      fcntl(listener_.get(), F_SETFD, FD_CLOEXEC);
      return {};
    }
    std::string why;
    socket_path_ = UserSocket(options_.settings_file, why);
    if (socket_path_.empty()) return why;
    listener_.reset(ListenSocket(socket_path_, socket_inode_));
    if (!listener_) return "cannot listen at " + socket_path_ + ": " + std::strerror(errno);
    return {};
  }

  void Loop() {
    auto idle_since = Clock::now();
    Clock::time_point accept_again{};
    while (stop_requested == 0) {
      const Clock::time_point now = Clock::now();
      std::vector<pollfd> polled;
      const bool accepting = now >= accept_again && clients_.size() < kMaxConnections;
      polled.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
      Clock::time_point wake = now + milliseconds(options_.idle_ms);
      if (!accepting && accept_again > now) wake = std::min(wake, accept_again);
      for (Client& client : clients_) {
        const short events = !client.out.empty() ? POLLOUT : (client.waiting ? 0 : POLLIN);
        polled.push_back({client.fd.get(), events, 0});
        if (client.out.empty() && !client.waiting && HasWholeFrame(client)) wake = now;
        if (!client.greeted || !client.out.empty() || client.waiting) {
          wake = std::min(wake, client.deadline);
        }
      }
      const auto timeout = std::chrono::duration_cast<milliseconds>(wake - now).count() + 1;
      const int ready = poll(polled.data(), polled.size(), static_cast<int>(timeout));
      if (ready < 0 && errno != EINTR) return;
      ServePolled(polled);
      ServeWaiting();
      if (ready > 0 && (polled[0].revents & POLLIN) != 0 && !Accept()) {
        accept_again = Clock::now() + kAcceptRest;
      }
      if (!clients_.empty() || reg::UsersNo() != 0) {
        idle_since = Clock::now();
      } else if (Clock::now() - idle_since >= milliseconds(options_.idle_ms)) {
        return;
      }
    }
  }

  // Serves the connections polled: first those whose program has gone, so that a program
  // that died is counted off before the calls of the others that came after its death.
  void ServePolled(const std::vector<pollfd>& polled) {
    std::vector<std::pair<std::list<Client>::iterator, short>> ready;
    std::size_t slot = 1;
    for (auto it = clients_.begin(); it != clients_.end(); ++it, ++slot) {
      ready.emplace_back(it, polled[slot].revents);
    }
    for (const bool gone : {true, false}) {
      for (const auto& [it, events] : ready) {
        if (((events & (POLLHUP | POLLERR)) != 0) == gone && !Serve(*it, events)) Drop(it);
      }
    }
  }

  // Takes the connections waiting; false when the descriptors ran out (accept rests).
  bool Accept() {
    while (clients_.size() < kMaxConnections) {
      UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
      Client client;
      const std::string refusal = PeerRefusal(fd.get(), client);
      if (!refusal.empty()) {
        const std::string frame = Refusal(refusal);
        (void)!send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
        continue;
      }
      client.fd = std::move(fd);
      client.deadline = Clock::now() + kHelloWithin;
      clients_.push_back(std::move(client));
    }
    return true;
  }

  // Who may book here: a program of the service's own user; of the system register, a
  // program of a member of its group. Nothing is done as another user: the service books
  // and prints as itself.
  std::string PeerRefusal(int fd, Client& client) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
      return std::string("the peer's credentials cannot be read: ") + std::strerror(errno);
    }
    client.pid = static_cast<std::uint32_t>(peer.pid);
    client.own_user = peer.uid == geteuid();
    if (client.own_user) return {};
    if (options_.activated()) {
      gid_t groups[256];
      socklen_t groups_size = sizeof groups;
      bool member = peer.gid == getegid();
      if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groups_size) == 0) {
        for (std::size_t i = 0; i < groups_size / sizeof(gid_t); ++i) {
          member = member || groups[i] == getegid();
        }
      }
      if (member) return {};
      return "user " + std::to_string(peer.uid) + " is no member of the register's group " +
             std::to_string(getegid());
    }
    return "the register service of " + options_.settings_file + " runs as user " +
           std::to_string(geteuid()) + " and serves no program of user " + std::to_string(peer.uid);
  }

  // Reads what the client sent and answers a whole frame; writes what waits to go. False:
  // drop it.
  bool Serve(Client& client, short events) {
    const Clock::time_point now = Clock::now();
    if (!client.out.empty()) {
      if ((events & (POLLOUT | POLLERR | POLLHUP)) != 0 && !Flush(client)) return false;
      if (!client.out.empty()) return now < client.deadline;
      // The reply has gone: a call that came meanwhile is answered now.
      return client.in.empty() || Answer(client);
    }
    if (!client.greeted && now >= client.deadline) return false;
    if (client.waiting) return true;
    // A call that came with the one before is answered without waiting for more bytes.
    const bool readable = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (!HasWholeFrame(client) && readable && !ReadFrame(client)) return false;
    return Answer(client);
  }

  // The whole call (or hello) at the start of client.in, if one has come.
  static std::optional<Frame> WholeFrame(const Client& client, bool& malformed) {
    return NextFrame(client.in, malformed, kMaxCall);
  }

  static bool HasWholeFrame(const Client& client) {
    bool malformed = false;
    return WholeFrame(client, malformed).has_value();
  }

  // Appends what the socket holds, up to one frame: a frame larger than the bound is
  // malformed before it is read. False: the peer closed or sent something malformed.
  bool ReadFrame(Client& client) {
    char chunk[kMaxCall + kFrameHeader];
    const std::size_t room = sizeof chunk - client.in.size();
    if (room == 0) return true;
    iovec part{chunk, room};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(client.fd.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    TakeDescriptors(client, message, got);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    client.in.append(chunk, static_cast<std::size_t>(got));
    bool malformed = false;
    (void)WholeFrame(client, malformed);
    return !malformed;
  }

  // The standard output the hello carries is kept; any other descriptor is closed.
  void TakeDescriptors(Client& client, msghdr& message, ssize_t got) {
    if (got < 0) return;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        if (!client.greeted && !client.stdout_fd) {
          client.stdout_fd.reset(fd);
        } else {
          close(fd);
        }
      }
    }
  }

  // Answers the whole frame at the start of client.in, if one has come.
  bool Answer(Client& client) {
    bool malformed = false;
    const std::optional<Frame> frame = WholeFrame(client, malformed);
    if (!frame) return !malformed;
    if (!client.greeted) return Greet(client, *frame);
    switch (frame->kind) {
      case Kind::kCall:
        return Call(client);
      case Kind::kStatus:
        if (!frame->body.empty()) return false;
        client.in.erase(0, frame->length);
        return Send(client, Status());
      default:
        return false;
    }
  }

  bool Greet(Client& client, const Frame& frame) {
    if (frame.kind != Kind::kHello) return false;
    const std::optional<Hello> hello = DecodeHello(frame.body);
    client.in.erase(0, frame.length);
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
      (void)Send(client, Refusal(refusal + " (stop the running service and try again)"));
      (void)Flush(client);
      return false;
    }
    client.greeted = true;
    client.program = hello->program;
    return Send(client, EncodeWelcome(Welcome{kLibraryVersion, options_.settings_file}));
  }

  // Runs the call at the start of client.in and queues its reply. One that touches the
  // receipt or prints while another program's receipt is open waits for it to end, up to
  // BusyWait(), and is then refused as busy, unrun; the others run at once.
  bool Call(Client& client) {
    bool malformed = false;
    const std::optional<Frame> frame = WholeFrame(client, malformed);
    const std::optional<CallInfo> info = CallInfoOf(frame->body);
    if (!info) return false;
    std::string busy;
    if ((info->flags & exports::kReceipt) != 0 && Blocked(client)) {
      if (!client.waiting) {
        client.waiting = true;
        client.deadline = Clock::now() + BusyWait();
      }
      if (Clock::now() < client.deadline) return true;
      busy = std::string(info->name) + ": the receipt open on this register belongs to program " +
             std::to_string(receipt_owner_->pid) + " (" + receipt_owner_->program +
             "); it did not end within " + std::to_string(BusyWait().count()) + " ms";
    }
    client.waiting = false;
    PutStdout(client);
    const std::string reply = RunCall(frame->body, client.own_user, busy);
    // Held since the start so that no other holder came first; from the first call on the
    // record holds it, for as long as it lives.
    lock_.reset();
    client.in.erase(0, frame->length);
    if (reply.empty()) return false;
    if (busy.empty()) Count(client, *info, reply);
    if (!ReceiptOpen()) {
      receipt_owner_ = nullptr;
    } else if (receipt_owner_ == nullptr && (info->flags & exports::kReceipt) != 0) {
      receipt_owner_ = &client;
    } else if (receipt_owner_ == &client && client.users == 0) {
      // A program that detached leaves its receipt to whoever goes on with it.
      receipt_owner_ = nullptr;
    }
    return Send(client, reply);
  }

  bool Blocked(const Client& client) const {
    return ReceiptOpen() && receipt_owner_ != nullptr && receipt_owner_ != &client;
  }

  // The caller's users, changed by the call whose reply this is.
  static void Count(Client& client, const CallInfo& info, const std::string& reply) {
    Reader reader(std::string_view(reply).substr(kFrameHeader + 1));
    (void)DecodeReplyHead(reader);
    client.users = UsersAfter(info, client.users, reader.I64() == 1);
  }

  // The calls that waited: run once the receipt in their way has ended, refused as busy once
  // they waited too long.
  void ServeWaiting() {
    for (auto it = clients_.begin(); it != clients_.end();) {
      it = !it->waiting || Call(*it) ? std::next(it) : Drop(it);
    }
  }

  // Queues a frame and writes what the socket takes now; the rest goes as the program reads.
  bool Send(Client& client, const std::string& frame) {
    client.out = frame;
    client.deadline = Clock::now() + kDropAfter;
    return Flush(client);
  }

  bool Flush(Client& client) {
    while (!client.out.empty()) {
      const ssize_t put =
          send(client.fd.get(), client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno == EAGAIN;
      client.out.erase(0, static_cast<std::size_t>(put));
    }
    return true;
  }

  // The text device's "-" is the standard output of the program whose call prints. It stays
  // in place between calls of the same program and goes back to /dev/null once that program
  // has gone, so that the service holds no descriptor of a program that is gone.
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
    status.settings_file = options_.settings_file;
    status.holder = platform::RegisterHolder(options_.settings_file);
    for (const Client& client : clients_) {
      if (!client.greeted || client.users == 0) continue;
      status.programs.push_back(
          ProgramStatus{client.pid, client.program, static_cast<std::int16_t>(client.users)});
    }
    status.receipt_owner = ReceiptOpen() && receipt_owner_ != nullptr ? receipt_owner_->pid : 0;
    status.users = reg::UsersNo();
    return EncodeStatus(status);
  }

  // A program gone with users attached has them counted off as its own _DF_Shutdown calls
  // would: the last one saves the books. Its receipt, if open, is no longer its own.
  std::list<Client>::iterator Drop(std::list<Client>::iterator it) {
    for (; it->users > 0; --it->users) local::DF_Shutdown();
    if (receipt_owner_ == &*it) receipt_owner_ = nullptr;
    if (stdout_owner_ == &*it) PutNullStdout();
    return clients_.erase(it);
  }

  ServiceOptions options_;
  std::shared_ptr<platform::RegisterLock> lock_;  // until the first call
  UniqueFd listener_;
  std::string socket_path_;
  ino_t socket_inode_ = 0;
  std::list<Client> clients_;
  const Client* stdout_owner_ = nullptr;   // whose standard output is the service's now
  const Client* receipt_owner_ = nullptr;  // whose receipt is open
  UniqueFd null_fd_;
};

}  // namespace

int RunService(const ServiceOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  platform::SetHolderMode("service");
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  if (reg::UstawPlikUstawien(options.settings_file.c_str()) == 0) return 1;
  Service service(options);
  return service.Run();
}

}  // namespace vexla::service
