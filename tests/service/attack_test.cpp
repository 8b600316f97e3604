// The register service under attack from the machine it runs on: links planted in its paths,
// impostors answering in its place, peers that hold it up, and many programs on one
// register. Each case holds the books and every other program to what they were.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exports/service/client.h"
#include "exports/service/socket_place.h"
#include "platform/register_lock.h"
#include "service/register_program.h"
#include "support/temp_dir.h"

namespace vexla::testing {
namespace {

using service::UniqueFd;

const std::vector<std::string> kModes[] = {{"VEXLA_SERVICE=off"}, {"VEXLA_SERVICE=on"}};

std::string ModeName(const std::vector<std::string>& mode) {
  return mode[0];
}

// A field of /proc/PID/stat (1-based, after the command's parenthesis).
long StatField(pid_t pid, int field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string value;
  for (int i = 3; i <= field && rest >> value; ++i) {
  }
  return std::atol(value.c_str());
}

// CPU time of a process in clock ticks (user and system).
long CpuTicks(pid_t pid) {
  return StatField(pid, 14) + StatField(pid, 15);
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

UniqueFd RawConnection(const std::string& settings) {
  UniqueFd fd(service::ConnectSocket(ServiceSocket(settings), 2000));
  if (fd) {
    const timeval timeout{3, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  return fd;
}

bool Greet(int fd) {
  service::Hello hello;
  hello.library_version = service::kLibraryVersion;
  hello.program = "raw";
  if (!service::SendFrame(fd, service::EncodeHello(hello), -1)) return false;
  const std::optional<service::Frame> welcome = service::ReceiveFrame(fd);
  return welcome && welcome->kind == service::Kind::kWelcome;
}

// A settings file whose name, once the register has opened it, is replaced by a link to a
// file of root's: the books go to the file the register opened, the link is replaced and
// the file it pointed to is neither written nor given a lock beside it.
TEST(ServiceAttacks, ALinkPlantedInPlaceOfTheBooksIsReplacedNeverFollowed) {
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    const std::string secret = dir.file("secret.ini");
    WriteFile(settings, "[Kasa numer 1]\nW kasie=5\n");
    WriteFile(secret, "[root]\nkey=value\n");
    {
      RegisterProgram program(settings, mode);
      ASSERT_EQ(program.Do("init"), "1");
      std::filesystem::remove(settings);
      std::filesystem::create_symlink(secret, settings);
      EXPECT_EQ(program.Do("pay 2"), "1");
      program.Kill();  // gone without _DF_Shutdown: the service counts it off and saves
    }
    EXPECT_TRUE(WaitUntilNoService(settings));
    EXPECT_EQ(ReadFile(secret), "[root]\nkey=value\n");
    EXPECT_FALSE(std::filesystem::exists(secret + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(secret + ".register.lock"));
    EXPECT_FALSE(std::filesystem::is_symlink(settings));
    EXPECT_NE(ReadFile(settings).find("W kasie=7\n"), std::string::npos) << ReadFile(settings);
  }
}

// A link planted where the register's lock file goes: the lock is not taken through it, and
// nothing is made where it points.
TEST(ServiceAttacks, ALinkPlantedAtTheLockFileIsNotFollowed) {
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    const std::string target = dir.file("made-through-the-link");
    std::filesystem::create_symlink(target, settings + ".register.lock");
    RegisterProgram program(settings, mode);
    EXPECT_EQ(program.Do("init"), "0");
    const std::string error = program.Do("error");
    EXPECT_NE(error.find("could not open the lock " + settings + ".register.lock"),
              std::string::npos)
        << error;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A listener of this user's own that answers what a service never would: a reply text
// beyond what the caller's buffer holds, a frame beyond the bound. The program refuses the
// reply with a reason and its buffer is not written past its end.
TEST(ServiceAttacks, AReplyThatDoesNotFitTheCallIsRefused) {
  for (const std::size_t text_size : {std::size_t{1000}, std::size_t{20000}}) {
    SCOPED_TRACE(text_size);
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    const std::string socket = ServiceSocket(settings);
    ino_t inode = 0;
    UniqueFd listener(service::ListenSocket(socket, inode));
    ASSERT_TRUE(listener);
    fcntl(listener.get(), F_SETFL, 0);
    std::thread fake([&] {
      UniqueFd peer(accept(listener.get(), nullptr, nullptr));
      (void)service::ReceiveFrame(peer.get());  // the hello
      service::ServiceStatus welcome;
      welcome.settings_file = platform::ResolvedPath(settings);
      (void)service::SendFrame(peer.get(), service::EncodeWelcome(welcome), -1);
      for (int call = 0; call < 2; ++call) {
        if (!service::ReceiveFrame(peer.get())) return;
        // The head (no error, no message), the result 1, then the text.
        std::string reply(1, static_cast<char>(service::Kind::kReply));
        reply += std::string(4, '\0') + std::string(4, '\0') + std::string(4, '\0');
        reply += std::string("\x01\0\0\0\0\0\0\0", 8);
        if (call == 1) {
          const std::string text(text_size, 'A');
          const auto size = static_cast<std::uint32_t>(text.size());
          for (int i = 0; i < 4; ++i) reply += static_cast<char>(size >> (8 * i));
          reply += text;
        }
        (void)service::SendFrame(peer.get(), reply, -1);
      }
    });
    RegisterProgram program(settings);
    EXPECT_EQ(program.Do("init"), "1");
    EXPECT_EQ(program.Do("blad"), "0 guard");
    const std::string error = program.Do("error");
    EXPECT_TRUE(error.starts_with("8 the register service of ")) << error;
    fake.join();
    service::RemoveSocket(socket, inode);
  }
}

// A client that sends calls and never reads the replies is dropped once its socket holds no
// more of them; the other programs are answered meanwhile.
TEST(ServiceAttacks, AClientThatNeverReadsIsDroppedAndHoldsUpNobody) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  RegisterProgram program(settings);
  ASSERT_EQ(program.Do("init"), "1");
  UniqueFd idle = RawConnection(settings);
  ASSERT_TRUE(idle);
  ASSERT_TRUE(Greet(idle.get()));
  const int small = 4096;
  setsockopt(idle.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  fcntl(idle.get(), F_SETFL, O_NONBLOCK);
  const std::string call =
      service::StartCall(service::CallOf<&exports::local::Inited>::info).Finish();
  for (int i = 0; i < 4000 && send(idle.get(), call.data(), call.size(), MSG_NOSIGNAL) > 0; ++i) {
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(program.Do("pay 1"), "1");
  EXPECT_EQ(program.Do("cash"), "20.00=0xap+1");
  // Dropped: what it was sent ends, and then the connection.
  usleep(1500 * 1000);
  fcntl(idle.get(), F_SETFL, 0);
  char chunk[65536];
  ssize_t got;
  std::size_t total = 0;
  while ((got = read(idle.get(), chunk, sizeof chunk)) > 0) total += static_cast<std::size_t>(got);
  // Closed (reset, since it had calls left unread).
  EXPECT_TRUE(got == 0 || errno == ECONNRESET) << std::strerror(errno);
  // A reply to _Inited: its kind (1 byte), no error and no message (12), the result (8).
  EXPECT_LT(total, 4000u * 21) << "far fewer replies than calls were sent";
  program.Do("shutdown");
}

// Connections that send frames far beyond the bound cost the service a bounded amount of
// memory; it goes on serving.
TEST(ServiceAttacks, FramesBeyondTheBoundCostBoundedMemory) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  RegisterProgram program(settings);
  ASSERT_EQ(program.Do("init"), "1");
  const std::vector<pid_t> services = ServicesOf(settings);
  ASSERT_EQ(services.size(), 1u);
  const long before = ResidentKiB(services[0]);
  std::vector<UniqueFd> peers;
  const std::string huge =
      std::string(1, static_cast<char>(service::Kind::kCall)) + std::string(60000, 'x');
  for (int i = 0; i < 300; ++i) {
    UniqueFd fd = RawConnection(settings);
    if (!fd) break;
    if (Greet(fd.get()))
      (void)!send(fd.get(), huge.data(), huge.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    peers.push_back(std::move(fd));
  }
  EXPECT_EQ(program.Do("pay 1"), "1");
  const long after = ResidentKiB(services[0]);
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " after";
  peers.clear();
  program.Do("shutdown");
}

// Connections up to the service's descriptor limit: the service does not spin, and a program
// that comes meanwhile is answered or told within its time-outs that the service does not.
TEST(ServiceAttacks, ConnectionsAtTheDescriptorLimitNeitherSpinNorHang) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  RegisterProgram program(settings);
  ASSERT_EQ(program.Do("init"), "1");
  const std::vector<pid_t> services = ServicesOf(settings);
  ASSERT_EQ(services.size(), 1u);
  const rlimit limit{1024, 1024};
  ASSERT_EQ(prlimit(services[0], RLIMIT_NOFILE, &limit, nullptr), 0);
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &own);
  std::vector<UniqueFd> peers;
  for (int i = 0; i < 600; ++i) {
    UniqueFd fd(service::ConnectSocket(ServiceSocket(settings), 50));
    if (fd) peers.push_back(std::move(fd));
  }
  const long ticks = CpuTicks(services[0]);
  usleep(1000 * 1000);
  EXPECT_LT(CpuTicks(services[0]) - ticks, sysconf(_SC_CLK_TCK) / 5) << "it spins";
  {
    RegisterProgram late(settings);
    const std::string answer = late.Do("init");
    if (answer != "1") {
      const std::string error = late.Do("error");
      EXPECT_NE(error.find("does not"), std::string::npos) << error;
    } else {
      late.Do("shutdown");
    }
  }
  EXPECT_EQ(program.Do("pay 1"), "1");
  peers.clear();
  program.Do("shutdown");
}

// A program killed while its call waits for another program's receipt to end is counted off
// at once: the service neither keeps it until its wait is over nor spins on its hang-up.
TEST(ServiceAttacks, AProgramKilledWhileItsCallWaitsForAReceiptIsCountedOffAtOnce) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  WriteFile(settings, "[Drukarka]\nParagony=Text,text," + dir.file("paper.txt") + "\n");
  const std::vector<std::string> patient = {"VEXLA_SERVICE_BUSY_MS=20000"};
  RegisterProgram owner(settings, patient);
  ASSERT_EQ(owner.Do("init"), "1");
  ASSERT_EQ(owner.Do("open"), "1");
  RegisterProgram waiter(settings, patient);
  ASSERT_EQ(waiter.Do("init"), "1");
  ASSERT_EQ(owner.Do("users"), "2");
  waiter.Send("item Chleb 1 1 0");
  usleep(200 * 1000);
  const std::vector<pid_t> services = ServicesOf(settings);
  ASSERT_EQ(services.size(), 1u);
  waiter.Kill();
  const long ticks = CpuTicks(services[0]);
  usleep(1000 * 1000);
  EXPECT_LT(CpuTicks(services[0]) - ticks, sysconf(_SC_CLK_TCK) / 5) << "it spins";
  EXPECT_EQ(owner.Do("users"), "1");
  EXPECT_EQ(owner.Do("item Mleko 1 2 0"), "1");
  const std::string close = owner.Do("close 0");
  EXPECT_TRUE(close.starts_with("1 2.00=")) << close;
  owner.Do("shutdown");
}

// A stopped service costs a caller at most its time-out: a booking call then says that its
// outcome is unknown, the next calls that the service does not answer.
TEST(ServiceAttacks, AStoppedServiceCostsACallerItsTimeOut) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  RegisterProgram program(settings, {"VEXLA_SERVICE_CALL_MS=400", "VEXLA_SERVICE_HELLO_MS=300"});
  ASSERT_EQ(program.Do("init"), "1");
  const std::vector<pid_t> services = ServicesOf(settings);
  ASSERT_EQ(services.size(), 1u);
  kill(services[0], SIGSTOP);
  EXPECT_EQ(program.Do("pay 1"), "0");
  const std::string error = program.Do("error");
  EXPECT_TRUE(error.starts_with("11 _Wplata: the register service of ")) << error;
  EXPECT_NE(error.find("does not answer within 400 ms while the call ran"), std::string::npos)
      << error;
  EXPECT_NE(error.find(" (pid " + std::to_string(services[0]) +
                       ") does not answer within 400 ms while the call ran"),
            std::string::npos)
      << error;
  EXPECT_EQ(program.Do("cash"), "0.00=0x0p+0");
  EXPECT_TRUE(program.Do("error").starts_with("8 ")) << "every call fails until the next _Init";
  // While it stays stopped, no _Init gets through, and the reason says which process to end.
  EXPECT_EQ(program.Do("init"), "0");
  const std::string hello = program.Do("error");
  EXPECT_NE(hello.find("it (pid " + std::to_string(services[0]) +
                       ") does not answer the hello within 300 ms: continue or end that process"),
            std::string::npos)
      << hello;
  kill(services[0], SIGKILL);
  kill(services[0], SIGCONT);
  EXPECT_TRUE(WaitUntilNoService(settings));
  EXPECT_EQ(program.Do("init"), "1");
  // It was stopped before it read the call: the books say it was not booked.
  EXPECT_EQ(program.Do("cash"), "0.00=0x0p+0");
  program.Do("shutdown");
}

// Sixteen programs issue receipts on one register at once: each receipt is its own program's,
// paid at the sum of its own items, and none fails for want of an open receipt.
TEST(ServiceAttacks, SixteenProgramsOnOneRegisterEachPayTheirOwnReceipts) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  WriteFile(settings, "[Drukarka]\nParagony=Text,text," + dir.file("paper.txt") + "\n");
  constexpr int kPrograms = 16;
  constexpr int kReceipts = 12;
  std::vector<std::unique_ptr<RegisterProgram>> programs;
  for (int i = 0; i < kPrograms; ++i) {
    programs.push_back(std::make_unique<RegisterProgram>(
        settings, std::vector<std::string>{"VEXLA_SERVICE_BUSY_MS=20000"}));
    ASSERT_EQ(programs.back()->Do("init"), "1");
  }
  std::atomic<int> wrong{0};
  std::vector<std::string> failures(kPrograms);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPrograms; ++i) {
    threads.emplace_back([&, i] {
      RegisterProgram& program = *programs[static_cast<std::size_t>(i)];
      for (int r = 0; r < kReceipts; ++r) {
        // Program i rings up i + 1 items of 1.00: its due is i + 1.
        bool ok = program.Do("open") == "1";
        for (int item = 0; item <= i; ++item) ok = ok && program.Do("item Chleb 1 1 0") == "1";
        const std::string close = program.Do("close 0");
        char due[32];
        std::snprintf(due, sizeof due, " %d.00=", i + 1);
        if (!ok || close.find(due) == std::string::npos) {
          ++wrong;
          failures[static_cast<std::size_t>(i)] = close + " / " + program.Do("error");
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(programs[0]->Do("number"), std::to_string(kPrograms * kReceipts));
  for (auto& program : programs) program->Do("shutdown");
}

}  // namespace
}  // namespace vexla::testing
