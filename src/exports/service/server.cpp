// The register service's loop: one blocking call at a time, every peer checked at connect,
// every connection bounded (one call read whole, one reply written whole), nothing waits on a
// peer.

#include "exports/service/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <utility>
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

// A connection that has not said hello within this goes; a call that touches another
// program's open receipt waits up to BusyWait(); at the descriptor limit accept rests for
// kAcceptRest.
constexpr milliseconds kHelloWithin{2000};
constexpr milliseconds kAcceptRest{100};
// Connections beyond this wait in the listener's queue: descriptors are left for the books
// and the printer.
constexpr std::size_t kMaxConnections = 256;
// What a connection's socket holds of replies not yet read: several of the largest.
constexpr int kSendRoom = 4 * kMaxFrame;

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
  UniqueFd stdout_fd;            // the program's standard output, for the text device's "-"
  std::optional<Frame> waiting;  // its call that waits for another program's receipt to end
  Clock::time_point deadline;    // of its hello, of its waiting call
  short events = 0;              // what poll found
  bool greeted = false;
  bool own_user = false;
  std::uint32_t pid = 0;
  std::string program;
  int users = 0;
};

// Writes a frame whole, without waiting. A program that keeps to one call and one reply has
// read the reply before, so its socket has room for this one (kSendRoom); one whose socket
// has none has not read its replies, and is dropped (false).
bool Send(int fd, const std::string& frame) {
  return send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(frame.size());
}

// Tells a peer why it is refused before its connection is closed. Whatever it sent is read
// away first, and it may send no more: a sequential-packet socket closed with messages unread
// resets its peer, which would then never read the reason.
void Refuse(int fd, const std::string& reason) {
  Writer writer(Kind::kRefused);
  writer.Text(reason);
  (void)Send(fd, writer.Finish());
  shutdown(fd, SHUT_RD);
  char byte;
  while (recv(fd, &byte, 1, MSG_DONTWAIT) > 0) {
  }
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
  // The program that started the service waits for this; systemd's journal keeps it.
  void TellStarter(const std::string& text) {
    if (options_.ready_fd < 0) {
      if (text != "ready") std::fprintf(stderr, "vexla-registerd: %s\n", text.c_str());
      return;
    }
    (void)!write(options_.ready_fd, text.data(), text.size());
    close(options_.ready_fd);
    options_.ready_fd = -1;
  }

  std::string Listen() {
    if (options_.activated()) {
      listener_.reset(options_.listen_fd);
      int type = 0;
      socklen_t size = sizeof type;
      if (getsockopt(listener_.get(), SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
          type != SOCK_SEQPACKET) {
        return "the socket handed over keeps no message boundaries (ListenSequentialPacket=)";
      }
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
      const bool accepting = now >= accept_again && clients_.size() < kMaxConnections;
      std::vector<pollfd> polled{{accepting ? listener_.get() : -1, POLLIN, 0}};
      Clock::time_point wake = now + milliseconds(options_.idle_ms);
      if (accept_again > now) wake = std::min(wake, accept_again);
      for (Client& client : clients_) {
        polled.push_back({client.fd.get(), client.waiting ? short{0} : short{POLLIN}, 0});
        if (!client.greeted || client.waiting) wake = std::min(wake, client.deadline);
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
    std::size_t slot = 1;
    for (Client& client : clients_) client.events = polled[slot++].revents;
    for (const bool gone : {true, false}) {
      for (auto it = clients_.begin(); it != clients_.end();) {
        const bool hung_up = (it->events & (POLLHUP | POLLERR)) != 0;
        it = hung_up != gone || Serve(*it) ? std::next(it) : Drop(it);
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
        Refuse(fd.get(), refusal);
        continue;
      }
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendRoom, sizeof kSendRoom);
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
    const std::optional<ucred> peer = PeerOf(fd);
    if (!peer) return std::string("the peer's credentials cannot be read: ") + std::strerror(errno);
    client.pid = static_cast<std::uint32_t>(peer->pid);
    client.own_user = peer->uid == geteuid();
    if (client.own_user) return {};
    if (options_.activated()) {
      gid_t groups[256];
      socklen_t groups_size = sizeof groups;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groups_size) != 0) groups_size = 0;
      gid_t* end = groups + groups_size / sizeof(gid_t);
      if (peer->gid == getegid() || std::find(groups, end, getegid()) != end) return {};
      return "user " + std::to_string(peer->uid) + " is no member of the register's group " +
             std::to_string(getegid());
    }
    return "the register service of " + options_.settings_file + " runs as user " +
           std::to_string(geteuid()) + " and serves no program of user " +
           std::to_string(peer->uid);
  }

  // Reads the frame the client sent, if one came, and answers it. False: drop it.
  bool Serve(Client& client) {
    if (!client.greeted && Clock::now() >= client.deadline) return false;
    // A program whose call waits sends nothing more: its hang-up (which poll reports whatever
    // is asked) says it is gone.
    if (client.waiting) return (client.events & (POLLHUP | POLLERR)) == 0;
    if ((client.events & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    // The hello may bring the program's standard output.
    std::optional<Frame> frame = ReceiveFrame(
        client.fd.get(), {kMaxCall, MSG_DONTWAIT, client.greeted ? nullptr : &client.stdout_fd});
    if (!frame) return errno == EAGAIN;
    if (!client.greeted) return Greet(client, *frame);
    client.deadline = Clock::now() + BusyWait();
    client.waiting = std::move(frame);
    return client.waiting->kind == Kind::kCall && Call(client);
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
      Refuse(client.fd.get(), refusal + " (stop the running service and try again)");
      return false;
    }
    client.greeted = true;
    // The name is one line of the status: its control characters would add lines.
    client.program = hello->program.substr(0, 64);
    std::replace_if(
        client.program.begin(), client.program.end(), [](char c) { return c >= 0 && c < ' '; },
        '?');
    return Send(client.fd.get(), Welcome());
  }

  // Runs the client's call and sends its reply. One that touches the receipt or prints while
  // another program's receipt is open waits for it to end, up to BusyWait(), and is then
  // refused as busy, unrun; the others run at once.
  bool Call(Client& client) {
    const std::optional<CallInfo> info = CallInfoOf(client.waiting->body);
    if (!info) return false;
    platform::Error refusal;
    if ((info->flags & exports::kReceipt) != 0 && ReceiptOpen() && receipt_owner_ != nullptr &&
        receipt_owner_ != &client) {
      if (Clock::now() < client.deadline) return true;
      refusal = {platform::ErrorCode::kBusy,
                 std::string(info->name) +
                     ": the receipt open on this register belongs to program " +
                     std::to_string(receipt_owner_->pid) + " (" + receipt_owner_->program +
                     "); it did not end within " + std::to_string(BusyWait().count()) + " ms"};
    } else if ((info->flags & exports::kDetaches) != 0 && client.users == 0) {
      // A program detaches only the users it attached: those of the others stay attached.
      refusal = {platform::ErrorCode::kNotAttached, reg::kTekstNieDolaczony};
    }
    const Frame call = *std::exchange(client.waiting, std::nullopt);
    // The text device's "-" is the standard output of the program whose call prints; between
    // calls it is /dev/null, so that the service holds no descriptor of a program that is gone.
    dup2(client.stdout_fd ? client.stdout_fd.get() : null_fd_.get(), STDOUT_FILENO);
    const int users_before = reg::UsersNo();
    const std::string reply = RunCall(call.body, client.own_user, refusal);
    // Calls run one at a time: whatever the record's count of users did, this program did.
    client.users += reg::UsersNo() - users_before;
    dup2(null_fd_.get(), STDOUT_FILENO);
    // Held since the start so that no other holder came first; from the first call on the
    // record holds it, for as long as it lives.
    lock_.reset();
    if (reply.empty()) return false;
    if (!ReceiptOpen()) {
      receipt_owner_ = nullptr;
    } else if (receipt_owner_ == nullptr && (info->flags & exports::kReceipt) != 0) {
      receipt_owner_ = &client;
    } else if (receipt_owner_ == &client && client.users == 0) {
      // A program that detached leaves its receipt to whoever goes on with it.
      receipt_owner_ = nullptr;
    }
    return Send(client.fd.get(), reply);
  }

  // The calls that waited: run once the receipt in their way has ended, refused as busy once
  // they waited too long.
  void ServeWaiting() {
    for (auto it = clients_.begin(); it != clients_.end();) {
      it = !it->waiting || Call(*it) ? std::next(it) : Drop(it);
    }
  }

  // The status names the programs attached as long as the welcome has room.
  std::string Welcome() const {
    ServiceStatus status{options_.settings_file, {}, {}};
    status.text = "settings " + options_.settings_file + "\nholder " +
                  platform::RegisterHolder(options_.settings_file) + "\n";
    for (const Client& client : clients_) {
      if (!client.greeted || client.users == 0 || status.text.size() > kMaxCall) continue;
      status.text += "program " + std::to_string(client.pid) + " " + std::to_string(client.users) +
                     " " + client.program + "\n";
    }
    status.text += "users " + std::to_string(reg::UsersNo()) + "\nreceipt ";
    status.text += ReceiptOpen() && receipt_owner_ != nullptr
                       ? "open " + std::to_string(receipt_owner_->pid) + "\n"
                       : "none\n";
    return EncodeWelcome(status);
  }

  // A program gone with users attached has them counted off as its own _DF_Shutdown calls
  // would: the last one saves the books. Its receipt, if open, is no longer its own.
  std::list<Client>::iterator Drop(std::list<Client>::iterator it) {
    for (; it->users > 0; --it->users) local::DF_Shutdown();
    if (receipt_owner_ == &*it) receipt_owner_ = nullptr;
    return clients_.erase(it);
  }

  ServiceOptions options_;
  std::shared_ptr<platform::RegisterLock> lock_;  // until the first call
  UniqueFd listener_;
  std::string socket_path_;
  ino_t socket_inode_ = 0;
  std::list<Client> clients_;
  const Client* receipt_owner_ = nullptr;  // whose receipt is open
  UniqueFd null_fd_{open("/dev/null", O_WRONLY | O_CLOEXEC)};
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
