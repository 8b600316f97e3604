// The register service with real programs: several programs on one settings file share one
// register, programs and services that die, who may attach, and the socket's place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exports/service/client.h"
#include "exports/service/protocol.h"
#include "exports/service/socket_place.h"
#include "service/register_program.h"
#include "support/cupsd.h"
#include "support/private_run.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

using service::UniqueFd;

// The receipts print as text into a file beside the books, so that what reaches paper can be
// compared in both modes.
class RegisterService : public ::testing::Test {
 protected:
  void SetUp() override { WriteNewSettings(settings_, "[Drukarka]\nParagony=Text,text," + paper_ + "\n"); }
  void TearDown() override {
    // Once the last program is gone, its service ends soon and takes its socket with it.
    EXPECT_TRUE(WaitUntilNoService(settings_));
    EXPECT_FALSE(std::filesystem::exists(ServiceSocket(settings_)));
  }

  std::unique_ptr<RegisterProgram> Start(std::vector<std::string> environment = {}) const {
    return std::make_unique<RegisterProgram>(settings_, std::move(environment));
  }
  // A program that attaches for the commands only, as `vexla` does once per command.
  std::vector<std::string> RunOnce(const std::vector<std::string>& commands) const {
    RegisterProgram program(settings_);
    std::vector<std::string> answers;
    EXPECT_EQ(program.Do("init"), "1");
    for (const std::string& command : commands) answers.push_back(program.Do(command));
    program.Do("shutdown");
    return answers;
  }
  std::string Books() const { return ReadFile(settings_); }
  // A batch file for `vexla receipt` of that many receipts of one item at 2.50.
  std::string WaterBatch(int receipts) const {
    std::string batch;
    for (int i = 0; i < receipts; ++i) {
      batch += R"({"items": [{"name": "Woda", "quantity": 1, "price": 2.50, "class": "A"}]})"
               "\n";
    }
    const std::string file = dir_.file("batch.jsonl");
    WriteFile(file, batch);
    return file;
  }
  std::string Paper() const { return ReadFile(paper_); }

  TempDir dir_;
  std::string settings_ = dir_.file("vexla.ini");
  std::string paper_ = dir_.file("paper.txt");
};

// An amount as the register program prints it: two decimals, then the exact extended real.
std::string Exact(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2Lf=%La", value, value);
  return text;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The value of key in the register section of the books.
std::string BookValue(const std::string& books, const std::string& key) {
  const std::size_t at = books.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 2;
  return books.substr(start, books.find('\n', start) - start);
}

// A receipt belongs to the program that opened it while that program is attached; one that
// detached (a program per command, as `vexla` runs) leaves it to whoever goes on with it.
TEST_F(RegisterService, AProgramAttachedAllShiftAndOnePerCommandShareOneRegister) {
  struct Case {
    const char* name;
    bool per_command_first;  // the per-command program starts the service and opens the receipt
  };
  for (const Case& c : {Case{"attached program first", false}, Case{"per command first", true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::filesystem::remove(paper_);
    std::unique_ptr<RegisterProgram> shift;
    if (c.per_command_first) {
      EXPECT_EQ(RunOnce({"pay 100"}), std::vector<std::string>{"1"});
      shift = Start();
      ASSERT_EQ(shift->Do("init"), "1");
      // Opened here, closed by the program attached all shift.
      RegisterProgram once(settings_);
      ASSERT_EQ(once.Do("init"), "1");
      EXPECT_EQ(once.Do("users"), "2");
      EXPECT_EQ(once.Do("open"), "1");
      EXPECT_EQ(once.Do("item Chleb 1 10.05 0"), "1");
      once.Do("shutdown");
      EXPECT_EQ(shift->Do("item Mleko 2 1.25 1"), "1");
      EXPECT_EQ(shift->Do("close 0"), "1 " + Exact(1255 / 100.0L));
    } else {
      shift = Start();
      ASSERT_EQ(shift->Do("init"), "1");
      EXPECT_EQ(shift->Do("pay 100"), "1");
      EXPECT_EQ(shift->Do("open"), "1");
      EXPECT_EQ(shift->Do("item Chleb 1 10.05 0"), "1");
      // The receipt is the shift program's while it is attached: another program's item
      // waits for it to end, then is refused as busy, naming the owner.
      EXPECT_EQ(RunOnce({"users", "item Mleko 2 1.25 1", "error"}),
                (std::vector<std::string>{
                    "2", "0",
                    "10 _Pozycja: the receipt open on this register belongs to program " +
                        std::to_string(shift->pid()) +
                        " (vexla_register_client); it did not end within 300 ms"}));
      EXPECT_EQ(shift->Do("item Mleko 2 1.25 1"), "1");
      EXPECT_EQ(shift->Do("close 0"), "1 " + Exact(1255 / 100.0L));
    }
    // One receipt on paper, with the items of both programs, booked once.
    EXPECT_EQ(Count(Paper(), "PARAGON NR."), 1u) << Paper();
    EXPECT_EQ(Count(Paper(), "Chleb"), 1u);
    EXPECT_EQ(Count(Paper(), "Mleko"), 1u);
    // The numbers go on from either program's last receipt.
    EXPECT_EQ(shift->Do("open"), "1");
    EXPECT_EQ(shift->Do("item Gazeta 1 3 4"), "1");
    EXPECT_EQ(shift->Do("close 0"), "2 " + Exact(3));
    // The cash in extended precision, added up in the order of the bookings.
    long double cash = 100;
    for (long double amount : {1255 / 100.0L, 3.0L, 50.0L, 2.0L}) cash += amount;
    EXPECT_EQ(RunOnce({"pay 50", "number", "open", "item Sok 1 2 4", "close 0", "cash"}),
              (std::vector<std::string>{"1", "2", "1", "1", "3 " + Exact(2), Exact(cash)}));
    EXPECT_EQ(shift->Do("cash"), Exact(cash));
    EXPECT_EQ(shift->Do("users"), "1");
    shift->Do("shutdown");
    const std::string books = Books();
    EXPECT_EQ(BookValue(books, "W kasie"), "167.55") << books;
    EXPECT_EQ(BookValue(books, "Obrot A"), "1005");
    EXPECT_EQ(BookValue(books, "Obrot B"), "250");
    EXPECT_EQ(BookValue(books, "Obrot E"), "500");
    EXPECT_EQ(BookValue(books, "Numer paragonu"), "4");
    EXPECT_EQ(Count(Paper(), "PARAGON NR."), 3u);
    shift.reset();
    TearDown();
  }
}

TEST_F(RegisterService, AKilledProgramsUsersAreCountedOffAndTheLastShutdownSaves) {
  struct Case {
    const char* name;
    bool mid_receipt;
    bool other_program;  // another program stays attached
  };
  for (const Case& c : {Case{"between receipts", false, true}, Case{"mid-receipt", true, true},
                        Case{"the only program", false, false}}) {
    SCOPED_TRACE(c.name);
    WriteNewSettings(settings_, "[Drukarka]\nParagony=Text,text," + paper_ + "\n");
    std::filesystem::remove(paper_);
    std::unique_ptr<RegisterProgram> other;
    if (c.other_program) {
      other = Start();
      ASSERT_EQ(other->Do("init"), "1");
    }
    std::unique_ptr<RegisterProgram> killed = Start();
    ASSERT_EQ(killed->Do("init"), "1");
    ASSERT_EQ(killed->Do("init"), "1");  // two users of one program
    EXPECT_EQ(killed->Do("pay 20"), "1");
    if (c.mid_receipt) {
      EXPECT_EQ(killed->Do("open"), "1");
      EXPECT_EQ(killed->Do("item Chleb 1 10 0"), "1");
    }
    killed->Kill();
    if (other) {
      EXPECT_EQ(other->Do("users"), "1");
      if (c.mid_receipt) {
        // The receipt it left open goes on.
        EXPECT_EQ(other->Do("close 0"), "1 " + Exact(10));
        EXPECT_EQ(Count(Paper(), "Chleb"), 1u);
      }
      other->Do("shutdown");
      other.reset();
    }
    EXPECT_TRUE(WaitUntilNoService(settings_));
    EXPECT_EQ(BookValue(Books(), "W kasie"), c.mid_receipt ? "30" : "20") << Books();
  }
}

TEST_F(RegisterService, AKilledServiceFailsTheCallsWithAReasonAndTheNextInitStartsANewOne) {
  std::unique_ptr<RegisterProgram> program = Start();
  ASSERT_EQ(program->Do("init"), "1");
  EXPECT_EQ(program->Do("pay 10"), "1");
  const std::vector<pid_t> services = ServicesOf(settings_);
  ASSERT_EQ(services.size(), 1u);
  kill(services[0], SIGKILL);
  ASSERT_TRUE(WaitUntilNoService(settings_));

  EXPECT_EQ(program->Do("cash"), Exact(0));
  const std::string error = program->Do("error");
  EXPECT_TRUE(error.starts_with("8 the register service of " + settings_)) << error;
  EXPECT_EQ(program->Do("users"), "0");
  EXPECT_TRUE(program->Do("error").starts_with("8 ")) << "every call fails until the next _Init";

  EXPECT_EQ(program->Do("init"), "1");
  const std::vector<pid_t> restarted = ServicesOf(settings_);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_NE(restarted[0], services[0]);
  EXPECT_EQ(program->Do("cash"), Exact(10));  // the pay-in was booked at once
  program->Do("shutdown");
}

TEST_F(RegisterService, ProgramsStartingAtOnceGetOneService) {
  std::vector<std::unique_ptr<RegisterProgram>> programs;
  for (int i = 0; i < 8; ++i) programs.push_back(Start());
  for (auto& program : programs) program->Send("init");
  for (auto& program : programs) EXPECT_EQ(program->Answer("init"), "1");
  EXPECT_EQ(ServicesOf(settings_).size(), 1u);
  EXPECT_EQ(programs[0]->Do("users"), "8");
  for (auto& program : programs) program->Do("shutdown");
}

TEST_F(RegisterService, TheServiceKeepsNoDescriptorOfItsStarterAndHasASessionOfItsOwn) {
  std::unique_ptr<RegisterProgram> program = Start({"VEXLA_SERVICE_IDLE_MS=10000"});
  ASSERT_EQ(program->Do("init"), "1");
  program->Do("shutdown");
  const std::vector<pid_t> services = ServicesOf(settings_);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_NE(getsid(services[0]), getsid(0));
  // Once the program is gone, none of its descriptors (its pipes) stays open in the service.
  program.reset();
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<std::string> pipes;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(services[0]) + "/fd")) {
      // A descriptor may close between the listing and the look: it is no pipe then.
      std::error_code gone;
      const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
      if (!gone && target.starts_with("pipe:"))
        pipes.push_back(entry.path().string() + " -> " + target);
    }
    if (pipes.empty()) break;
    // The service may not have seen the program's connection close yet.
    if (tries == 99) ADD_FAILURE() << pipes.front();
    usleep(20000);
  }
  kill(services[0], SIGTERM);
}

TEST_F(RegisterService, ASocketPathLongerThanAnAddressHoldsWorks) {
  std::string folder = dir_.path().string();
  while (folder.size() < 220) folder += "/a-rather-long-folder-name";
  std::filesystem::create_directories(folder);
  const std::string settings = folder + "/vexla.ini";
  ASSERT_GT(settings.size(), 200u);
  {
    RegisterProgram first(settings), second(settings);
    ASSERT_EQ(first.Do("init"), "1");
    ASSERT_EQ(second.Do("init"), "1");
    EXPECT_TRUE(std::filesystem::is_socket(ServiceSocket(settings)));
    EXPECT_EQ(second.Do("pay 5"), "1");
    EXPECT_EQ(first.Do("cash"), Exact(5));
    EXPECT_EQ(first.Do("users"), "2");
    first.Do("shutdown");
    second.Do("shutdown");
  }
  EXPECT_TRUE(WaitUntilNoService(settings));
  EXPECT_EQ(BookValue(ReadFile(settings), "W kasie"), "5");
}

// The service listens in a folder of its user's alone: $XDG_RUNTIME_DIR/vexla, else a folder
// under /tmp made and checked; a folder there that others could enter, another user's, or a
// link, is refused, saying which it is and what to do.
TEST_F(RegisterService, TheSocketFolderIsTheUsersAloneOrNotUsed) {
  const std::string runtime = dir_.file("run");
  const std::string elsewhere = dir_.file("elsewhere");
  struct Case {
    const char* name;
    const char* prepare;  // "folder", "open folder", "link", "other's folder", "file", "unset"
    const char* init;
    const char* why;  // of a refusal, after the folder's name; null: it cannot be made
  };
  const Case cases[] = {
      {"a folder of the user's alone", "folder", "1", nullptr},
      {"a folder others may enter", "open folder", "0", " has mode 0755"},
      {"a symbolic link", "link", "0", " is no folder or is a link"},
      {"a folder of another user", "other's folder", "0", " belongs to user 65534"},
      {"a runtime folder that is a file", "file", "0", nullptr},
      {"no runtime folder: one under /tmp", "unset", "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    const std::string prepare = c.prepare;
    if (prepare == "open folder") {
      mkdir((runtime + "/vexla").c_str(), 0755);
      chmod((runtime + "/vexla").c_str(), 0755);
    } else if (prepare == "file") {
      std::filesystem::remove_all(runtime);
      WriteFile(runtime, "");
    } else if (prepare == "other's folder") {
      mkdir((runtime + "/vexla").c_str(), 0700);
      if (chown((runtime + "/vexla").c_str(), 65534, 65534) != 0) continue;  // needs root
    } else if (prepare == "link") {
      std::filesystem::create_directories(elsewhere);
      chmod(elsewhere.c_str(), 0700);
      std::filesystem::create_directory_symlink(elsewhere, runtime + "/vexla");
    }
    const std::string variable =
        prepare == "unset" ? "XDG_RUNTIME_DIR=" : "XDG_RUNTIME_DIR=" + runtime;
    {
      RegisterProgram first(settings_, {variable});
      EXPECT_EQ(first.Do("init"), c.init);
      if (std::string(c.init) == "1") {
        RegisterProgram second(settings_, {variable});
        EXPECT_EQ(second.Do("init"), "1");
        EXPECT_EQ(second.Do("users"), "2");
        if (prepare != "unset") {
          std::size_t sockets = 0;
          for (const auto& entry : std::filesystem::directory_iterator(runtime + "/vexla")) {
            sockets += std::filesystem::is_socket(entry.path()) ? 1 : 0;
          }
          EXPECT_EQ(sockets, 1u);
          struct stat folder {};
          ASSERT_EQ(stat((runtime + "/vexla").c_str(), &folder), 0);
          EXPECT_EQ(folder.st_mode & 0777, 0700u);
        }
        second.Do("shutdown");
        first.Do("shutdown");
      } else {
        const std::string error = first.Do("error");
        EXPECT_TRUE(error.starts_with("8 the register service of " + settings_)) << error;
        const std::string why =
            c.why == nullptr
                ? ": cannot make " + runtime + "/vexla: " + std::strerror(ENOTDIR) +
                      " (set XDG_RUNTIME_DIR to a folder of this user's)"
                : ": " + runtime + "/vexla" + c.why +
                      ", and the register service listens only in a folder of this user's alone "
                      "(mode 0700): remove it (its owner or root may), or set XDG_RUNTIME_DIR to "
                      "a folder of this user's";
        EXPECT_TRUE(error.ends_with(why)) << error;
        EXPECT_EQ(first.Do("inited"), "0") << "no register of its own";
        // Whether a service runs cannot be told there, nor can one start: neither the status
        // nor the doctor says otherwise.
        const VexlaResult status =
            RunVexlaWith(settings_, {"service", "status"}, [](pid_t) {}, {variable});
        EXPECT_EQ(status.status, 1);
        EXPECT_EQ(status.err,
                  "vexla: the register service cannot be asked: the register service of " +
                      settings_ + " cannot be reached" + why + "\n");
        const VexlaResult doctor = RunVexlaWith(settings_, {"doctor"}, [](pid_t) {}, {variable});
        EXPECT_EQ(doctor.out.find("register service: starts"), std::string::npos) << doctor.out;
        EXPECT_NE(doctor.out.find(why), std::string::npos) << doctor.out;
      }
    }
    EXPECT_TRUE(WaitUntilNoService(settings_));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(runtime + "/vexla") ||
              !std::filesystem::exists(elsewhere) || std::filesystem::is_empty(elsewhere));
}

// A program that cannot start the service is told why and what to do; it never books on a
// register of its own.
TEST_F(RegisterService, AnInitThatCannotStartTheServiceFailsWithTheReason) {
  const std::string not_executable = dir_.file("not-executable");
  WriteFile(not_executable, "#!/bin/sh\n");
  chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string program;
    int why;
  };
  const Case cases[] = {
      {dir_.file("no-such-program"), ENOENT},
      {not_executable, EACCES},
      {dir_.path(), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RegisterProgram program(settings_, {"VEXLA_SERVICE_PROGRAM=" + c.program});
    EXPECT_EQ(program.Do("init"), "0");
    const std::string error = program.Do("error");
    EXPECT_EQ(error, "8 the register service of " + settings_ + " cannot be reached: " + c.program +
                         ": cannot run the service program: " + std::strerror(c.why) +
                         " (install vexla-registerd beside libvexla.so or name it in "
                         "VEXLA_SERVICE_PROGRAM; VEXLA_SERVICE=off keeps the register in the "
                         "program)");
    EXPECT_EQ(program.Do("pay 5"), "0");
    EXPECT_EQ(program.Do("inited"), "0");
    EXPECT_FALSE(std::filesystem::exists(ServiceSocket(settings_)));
  }
}

// A program of another user never gets a second register of the same books: it cannot reach
// this user's service (its socket folder is this user's alone), and a service it starts finds
// the register held; a service refuses a peer of another user, and a program refuses a
// listener of another user (an impostor where the system register would listen).
TEST_F(RegisterService, PeersAndListenersOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as other users";
  chmod(dir_.path().c_str(), 0777);
  chmod(settings_.c_str(), 0666);
  std::unique_ptr<RegisterProgram> owner = Start();
  ASSERT_EQ(owner->Do("init"), "1");
  {
    RegisterProgram stranger(settings_, {}, {}, 65534);
    EXPECT_EQ(stranger.Do("init"), "0");
    const std::string error = stranger.Do("error");
    EXPECT_TRUE(error.starts_with("9 the register of " + settings_ + " is held by pid ")) << error;
    EXPECT_EQ(owner->Do("users"), "1");
  }

  // The service's side: a peer of another user is told why and closed.
  RegisterProgram other_user(settings_ + ".other", {}, {}, 12345);
  ASSERT_EQ(other_user.Do("init"), "1");
  {
    // The same name as root's would be, in user 12345's folder.
    const std::string own = ServiceSocket(settings_ + ".other");
    UniqueFd fd(service::ConnectSocket("/tmp/vexla-12345" + own.substr(own.rfind('/')), 1000));
    ASSERT_TRUE(fd);
    const timeval timeout{2, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    service::Hello hello;
    hello.library_version = service::kLibraryVersion;
    // The refusal may come before the hello is sent, and then the hello cannot go.
    (void)service::SendFrame(fd.get(), service::EncodeHello(hello), -1);
    const std::optional<service::Frame> answer = service::ReceiveFrame(fd.get());
    ASSERT_TRUE(answer) << std::strerror(errno);
    EXPECT_EQ(answer->kind, service::Kind::kRefused);
    service::Reader reader(answer->body);
    EXPECT_NE(reader.Text().find("serves no program of user 0"), std::string::npos);
  }
  other_user.Do("shutdown");

  // The program's side: an impostor of another user listening where the system register
  // would is refused before anything is sent to it.
  const std::string impostor = dir_.file("impostor.sock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t listener = fork();
  if (listener == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    ino_t inode = 0;
    const int fd = service::ListenSocket(impostor, inode);
    chmod(impostor.c_str(), 0777);
    (void)!write(ready[1], "x", 1);
    for (;;) {
      const int peer = accept(fd, nullptr, nullptr);
      if (peer >= 0) {
        // Whatever it is sent, it answers "welcome" and then "booked".
        (void)!write(peer, "\x02", 1);
      }
      pause();
    }
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const std::string fresh = dir_.file("fresh.ini");
  RegisterProgram victim(fresh, {"VEXLA_SYSTEM_SOCKET=" + impostor,
                                 "VEXLA_SERVICE_PROGRAM=" + dir_.file("no-such-program")});
  EXPECT_EQ(victim.Do("init"), "0");
  const std::string error = victim.Do("error");
  EXPECT_NE(error.find("the listener at " + impostor + " runs as user 65534"), std::string::npos)
      << error;
  kill(listener, SIGKILL);
  waitpid(listener, nullptr, 0);
  owner->Do("shutdown");
}

// A connection that breaks the protocol is closed; the service and its other programs go on.
TEST_F(RegisterService, AMalformedMessageOrAnotherVersionClosesThatConnectionOnly) {
  std::unique_ptr<RegisterProgram> program = Start();
  ASSERT_EQ(program->Do("init"), "1");
  ASSERT_EQ(program->Do("pay 7"), "1");
  service::Hello other_protocol;
  other_protocol.protocol = service::kProtocolVersion + 1;
  service::Hello other_library;
  other_library.library_version = "9.9.9";
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // "" when the service just closes
  };
  const Case cases[] = {
      {"a frame beyond the bound", "\x01" + std::string(service::kMaxCall, 'x'), ""},
      {"an unknown kind", "\x63", ""},
      {"a call before the hello", std::string("\x04\x19\x00", 3), ""},
      {"a hello of another protocol", service::EncodeHello(other_protocol),
       "protocol " + std::to_string(other_protocol.protocol)},
      {"a hello of another library", service::EncodeHello(other_library), "9.9.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(service::ConnectSocket(ServiceSocket(settings_), 1000));
    ASSERT_TRUE(fd);
    const timeval timeout{3, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_TRUE(service::SendFrame(fd.get(), c.bytes, -1));
    const std::optional<service::Frame> answer = service::ReceiveFrame(fd.get());
    if (c.refusal.empty()) {
      EXPECT_FALSE(answer);
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->kind, service::Kind::kRefused);
      service::Reader reader(answer->body);
      EXPECT_NE(reader.Text().find(c.refusal), std::string::npos);
    }
    EXPECT_EQ(program->Do("cash"), Exact(7));
  }
  program->Do("shutdown");
}

// A program asleep on the answer to a call that the service never finishes (its printer is a
// FIFO that nobody reads) sees the service die, and the call fails with the reason.
TEST_F(RegisterService, AProgramAsleepOnItsAnswerSeesTheServiceDie) {
  const std::string printer = dir_.file("printer");
  ASSERT_EQ(mkfifo(printer.c_str(), 0600), 0);
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text," + printer + "\n");
  std::unique_ptr<RegisterProgram> program = Start();
  ASSERT_EQ(program->Do("init"), "1");
  const std::vector<pid_t> services = ServicesOf(settings_);
  ASSERT_EQ(services.size(), 1u);
  program->Send("open");
  usleep(200 * 1000);  // long past its polling: it sleeps on the answer now
  kill(services[0], SIGKILL);
  EXPECT_EQ(program->Answer("open"), "0");
  const std::string error = program->Do("error");
  EXPECT_TRUE(error.starts_with("8 the register service of " + settings_)) << error;
  // A new service, which takes its socket along when it ends.
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text," + paper_ + "\n");
  EXPECT_EQ(program->Do("init"), "1");
  program->Do("shutdown");
}

// A message box and the text device's "-" belong to the program whose call raised them.
TEST_F(RegisterService, MessagesAndStandardOutputReachTheCallingProgram) {
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text,-\n");
  const std::string err = dir_.file("stderr.txt");
  std::unique_ptr<RegisterProgram> printing = Start();
  ASSERT_EQ(printing->Do("init"), "1");
  RegisterProgram failing(settings_, {}, [&] {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
  });
  ASSERT_EQ(failing.Do("init"), "1");

  EXPECT_EQ(printing->Do("open Sklep"), "1");
  EXPECT_EQ(printing->Do("item Chleb 1 2 0"), "1");
  EXPECT_EQ(printing->Do("close 0"), "1 " + Exact(2));
  const std::string page = printing->printed();
  EXPECT_NE(page.find("Sklep\n"), std::string::npos) << page;
  EXPECT_NE(page.find("PARAGON NR. K1/1\n"), std::string::npos) << page;
  EXPECT_EQ(failing.Do("users"), "2");
  EXPECT_EQ(failing.printed(), "");

  // The printer of this call cannot start: the message is the calling program's.
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text," + dir_.file("no/such/folder") + "\n");
  EXPECT_EQ(failing.Do("open"), "0");
  EXPECT_EQ(ReadFile(err),
            "B\xC5\x82\xC4\x85"
            "d inicjalizacji drukarki\n");
  printing->Do("shutdown");
  failing.Do("shutdown");
}

// Standard output of `vexla --settings <settings> args...` with the programs' environment.
std::string RunVexla(const std::string& settings, const std::vector<std::string>& args) {
  return RunVexlaWith(settings, args, [](pid_t) {}).out;
}

// A text printer on a FIFO whose pipe is kept full: a printout's end blocks the service
// after it booked the receipt and before it answered, until the paper is taken.
class StalledPaper {
 public:
  explicit StalledPaper(const std::string& path) {
    mkfifo(path.c_str(), 0600);
    reader_.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const UniqueFd writer(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const std::string filler(4096, 'x');
    for (std::size_t size = filler.size(); size > 0; size /= 2) {
      while (write(writer.get(), filler.data(), size) > 0) {
      }
    }
  }
  ~StalledPaper() {
    taking_ = false;
    if (taker_.joinable()) taker_.join();
  }
  // From now on the paper is taken as it comes.
  void Take() {
    if (taker_.joinable()) return;
    taker_ = std::thread([this] {
      char chunk[65536];
      while (taking_) {
        if (read(reader_.get(), chunk, sizeof chunk) <= 0) usleep(1000);
      }
    });
  }

 private:
  UniqueFd reader_;
  std::atomic<bool> taking_{true};
  std::thread taker_;
};

// A connection of the test's own to a register's journal.
class JournalConnection {
 public:
  explicit JournalConnection(const std::string& settings) {
    const std::string path =
        std::filesystem::path(settings).replace_filename("vexla.journal").string();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~JournalConnection() { sqlite3_close(db_); }
  JournalConnection(const JournalConnection&) = delete;
  JournalConnection& operator=(const JournalConnection&) = delete;

  // Whether the journal holds receipt number as booked.
  bool HoldsBooked(int number) {
    if (db_ == nullptr) return false;
    sqlite3_stmt* query = nullptr;
    bool held = false;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM journal_receipts WHERE number=? AND state='booked'",
                           -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_bind_int(query, 1, number) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
      held = sqlite3_column_int(query, 0) == 1;
    }
    sqlite3_finalize(query);
    return held;
  }
  // The call ids of the bookings (receipts, pay-ins and pay-outs), in the order booked.
  std::vector<std::string> BookingCallIds() {
    std::vector<std::string> ids;
    sqlite3_stmt* query = nullptr;
    if (db_ != nullptr && sqlite3_prepare_v2(db_,
                                             "SELECT ifnull(call_id, '') FROM journal_entries "
                                             "WHERE kind IN ('receipt', 'payment') ORDER BY seq",
                                             -1, &query, nullptr) == SQLITE_OK) {
      while (sqlite3_step(query) == SQLITE_ROW) {
        ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
      }
    }
    sqlite3_finalize(query);
    return ids;
  }
  // Takes the journal's write lock, so that a booking waits for it.
  bool HoldWriteLock() {
    return db_ != nullptr && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Whether a thread of process pid sleeps (SQLite's wait for a lock another holds is a sleep).
bool Sleeps(pid_t pid) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string call = ReadFile(task.path().string() + "/syscall");
    const std::string number = call.substr(0, call.find(' '));
    if (number == std::to_string(SYS_clock_nanosleep) || number == std::to_string(SYS_nanosleep)) {
      return true;
    }
  }
  return false;
}

// Waits up to ten seconds for done; false if it never came.
bool WaitFor(const std::function<bool()>& done) {
  // Asked once a time: a moment that passes (a sleep between two tries of a lock) counts.
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    usleep(1000);
  }
  return false;
}

// The register service killed under `vexla receipt` at the two moments that matter: after it
// booked a receipt in the journal and before it answered (the printout's end blocks on a full
// pipe), and after a closing came but before it booked it (its commit waits for the journal's
// write lock, which the test holds). In the third case another program books a receipt while
// the run attaches again (the service it starts waits until then), so that the number the books
// hold is the one the lost receipt would have had. The report names what the journal holds of
// the run's own call, and the resumed run books the rest once.
TEST_F(RegisterService, AServiceKilledUnderAReceiptRunLeavesBooksAndReportAgreeing) {
  constexpr int kReceipts = 3;
  const std::string file = WaterBatch(kReceipts);
  const std::string fifo = dir_.file("paper.fifo");
  // The service program, started through a script that waits while the hold file exists.
  const std::string hold = dir_.file("hold");
  const std::string held_service = dir_.file("held-service.sh");
  WriteFile(held_service,
            "#!/bin/sh\nif [ -e " + hold + " ]; then : > " + hold + ".waiting; while [ -e " + hold +
                " ]; do sleep 0.01; done; fi\nexec " + VEXLA_SERVICE_PROGRAM_PATH + " \"$@\"\n");
  ASSERT_EQ(chmod(held_service.c_str(), 0700), 0);
  struct Case {
    const char* name;
    bool booked;       // killed after receipt 1's commit, else before receipt 2's
    bool other_books;  // another program books receipt 2 while the run attaches again
  };
  for (const Case& c :
       {Case{"killed after booking", true, false}, Case{"killed before booking", false, false},
        Case{"killed before booking, another program books", false, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WaitUntilNoService(settings_));
    std::filesystem::remove(fifo);
    std::filesystem::remove(dir_.file("vexla.journal"));
    WriteNewSettings(settings_, "[Drukarka]\nParagony=Text,text," + fifo + "\n");
    StalledPaper paper(fifo);
    bool killed = false;
    bool other_booked = false;
    const VexlaResult run =
        RunVexlaWith(settings_, {"receipt", "--no-date", file},
                     [&](pid_t) {
                       // Receipt 1 is booked in the journal and its printout's end blocks.
                       std::unique_ptr<JournalConnection> journal;
                       const bool one = WaitFor([&] {
                         journal = std::make_unique<JournalConnection>(settings_);
                         return journal->HoldsBooked(1);
                       });
                       const std::vector<pid_t> services = ServicesOf(settings_);
                       if (!one || services.size() != 1) {
                         paper.Take();
                         return;
                       }
                       if (!c.booked) {
                         // Receipt 2's commit is made to wait for the journal's write lock.
                         const bool held = journal->HoldWriteLock();
                         paper.Take();
                         if (!held || !WaitFor([&] { return Sleeps(services[0]); })) return;
                       }
                       if (c.other_books) WriteFile(hold, "");
                       killed = kill(services[0], SIGKILL) == 0;
                       journal.reset();
                       paper.Take();
                       if (!c.other_books) return;
                       // While the run's new service waits, a program in embedded mode books
                       // receipt 2.
                       if (WaitFor([&] { return std::filesystem::exists(hold + ".waiting"); })) {
                         RegisterProgram other(settings_, {"VEXLA_SERVICE=off"});
                         other_booked = other.Do("init") == "1" && other.Do("open") == "1" &&
                                        other.Do("item Chleb 1 2 0") == "1" &&
                                        other.Do("close 0") == "2 " + Exact(2);
                         other.Do("shutdown");
                       }
                       std::filesystem::remove(hold);
                     },
                     {"VEXLA_SERVICE_PROGRAM=" + held_service});
    ASSERT_TRUE(killed) << run.out << run.err << Books();
    ASSERT_EQ(other_booked, c.other_books);
    if (c.booked) {
      // Receipt 1 is reported booked with its number, and the run goes on after it.
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("receipt 1: booked (the register service went before it answered; "
                             "the books hold it)"),
                std::string::npos)
          << run.out;
      EXPECT_EQ(Count(run.out, "receipt "), static_cast<std::size_t>(kReceipts)) << run.out;
    } else {
      // The run's receipt 2 is reported not booked, and the run advises resuming at its line.
      EXPECT_NE(run.status, 0);
      EXPECT_NE(run.err.find("the register service went before it answered; the journal holds "
                             "no booking of its call "),
                std::string::npos)
          << run.err;
      EXPECT_EQ(Count(run.out, "receipt "), 1u) << run.out;
      const std::size_t advice = run.err.find("to issue the rest: ");
      ASSERT_NE(advice, std::string::npos) << run.err;
      EXPECT_NE(run.err.find(" --from 2 ", advice), std::string::npos) << run.err;
      const VexlaResult rest =
          RunVexlaWith(settings_, {"receipt", "--no-date", "--from", "2", file}, [](pid_t) {});
      EXPECT_EQ(rest.status, 0) << rest.err;
    }
    // Every receipt of the run booked once, beside the other program's.
    EXPECT_EQ(RunVexla(settings_, {"last-receipt"}),
              "last receipt: " + std::to_string(kReceipts + (c.other_books ? 1 : 0)) + "\n");
    EXPECT_EQ(RunVexla(settings_, {"cash"}),
              std::string("cash in drawer: ") + (c.other_books ? "9.50" : "7.50") + "\n");
  }
}

// The register service killed under `vexla pay-in` after the journal's commit and before its
// answer (the copy of the books waits for the settings file's lock, which the test holds): the
// command reports the pay-in booked, as the books hold it, and nothing is booked twice.
TEST_F(RegisterService, AServiceKilledUnderAPayInAfterItsCommitReportsItBooked) {
  ASSERT_EQ(RunVexla(settings_, {"pay-in", "1"}), "cash in drawer: 1.00\n");  // starts the journal
  UniqueFd settings_lock(open((settings_ + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(flock(settings_lock.get(), LOCK_EX), 0);
  bool killed = false;
  const VexlaResult run = RunVexlaWith(settings_, {"pay-in", "5"}, [&](pid_t) {
    const bool committed =
        WaitFor([&] { return JournalConnection(settings_).BookingCallIds().size() == 2; });
    for (pid_t service : ServicesOf(settings_)) killed = committed && kill(service, SIGKILL) == 0;
    settings_lock.reset();
  });
  ASSERT_TRUE(killed) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "cash in drawer: 6.00\n");
  EXPECT_EQ(RunVexla(settings_, {"cash"}), "cash in drawer: 6.00\n");
  EXPECT_EQ(JournalConnection(settings_).BookingCallIds().size(), 2u);
}

// The register service killed while it runs a program's booking call: after the journal's
// commit and before its answer (a receipt's printout end blocks on a full pipe; a pay-in's
// copy of the books waits for the settings file's lock, which the test holds), or before the
// commit (it waits for the journal's write lock, which the test holds). The call fails as of
// unknown outcome; the journal, asked by the id the program itself made, tells the truth at
// once and after the next _Init, and the program books nothing twice.
TEST_F(RegisterService, ALostAnswersOutcomeIsToldByTheJournalUnderTheProgramsOwnId) {
  enum class Stall { kPaper, kSettingsLock, kJournalLock };
  struct Case {
    const char* name;
    const char* booking;  // the command of the booking call
    Stall stall;          // where the service waits when it is killed
  };
  const std::string fifo = dir_.file("paper.fifo");
  for (const Case& c : {Case{"receipt, after the commit", "close 0", Stall::kPaper},
                        Case{"receipt, before the commit", "close 0", Stall::kJournalLock},
                        Case{"pay-in, after the commit", "pay 5", Stall::kSettingsLock},
                        Case{"pay-in, before the commit", "pay 5", Stall::kJournalLock}}) {
    SCOPED_TRACE(c.name);
    const bool booked = c.stall != Stall::kJournalLock;
    ASSERT_TRUE(WaitUntilNoService(settings_));
    std::filesystem::remove(fifo);
    std::filesystem::remove(dir_.file("vexla.journal"));
    WriteNewSettings(settings_, "[Drukarka]\nParagony=Text,text," +
                                    (c.stall == Stall::kPaper ? fifo : paper_) + "\n");
    StalledPaper paper(fifo);
    std::unique_ptr<RegisterProgram> program = Start();
    ASSERT_EQ(program->Do("init"), "1");
    // A booking before it, which starts the journal and has an id of its own.
    ASSERT_EQ(program->Do("pay 1"), "1");
    const std::string first = program->Do("outcome");
    std::vector<std::string> ids = {first.substr(first.rfind(' ') + 1)};
    const std::string receipt = c.booking == std::string("close 0") ? "1 " : "0 ";
    if (receipt == "1 ") {
      ASSERT_EQ(program->Do("open"), "1");
      ASSERT_EQ(program->Do("item Chleb 1 2 0"), "1");
    }
    const std::vector<pid_t> services = ServicesOf(settings_);
    ASSERT_EQ(services.size(), 1u);
    auto journal = std::make_unique<JournalConnection>(settings_);
    UniqueFd settings_lock(open((settings_ + ".lock").c_str(), O_RDWR | O_CLOEXEC));
    if (c.stall == Stall::kJournalLock) {
      ASSERT_TRUE(journal->HoldWriteLock());
    } else if (c.stall == Stall::kSettingsLock) {
      ASSERT_EQ(flock(settings_lock.get(), LOCK_EX), 0);
    }
    program->Send(c.booking);
    ASSERT_TRUE(WaitFor([&] {
      return booked ? journal->BookingCallIds().size() == 2 : Sleeps(services[0]);
    }));
    kill(services[0], SIGKILL);
    journal.reset();
    settings_lock.reset();
    EXPECT_TRUE(program->Answer(c.booking).starts_with("0")) << c.booking;
    const std::string error = program->Do("error");
    EXPECT_TRUE(error.starts_with("11 ")) << error;
    EXPECT_NE(error.find("vexla_booking_outcome(NULL, ...) tells"), std::string::npos) << error;

    // Straight away, and again once attached: booked as receipt 1, or not booked.
    const std::string told = program->Do("outcome");
    const std::string id = told.substr(told.rfind(' ') + 1);
    EXPECT_EQ(told, (booked ? "1 " + receipt : "0 0 ") + id);
    EXPECT_TRUE(id.starts_with(std::to_string(program->pid()) + "-")) << id;
    EXPECT_NE(id, ids.front());
    if (booked) ids.push_back(id);
    EXPECT_EQ(program->Do("number"), "0");
    EXPECT_TRUE(program->Do("error").starts_with("8 ")) << "detached until the next _Init";
    ASSERT_EQ(program->Do("init"), "1");
    EXPECT_EQ(program->Do("outcome"), told);
    EXPECT_EQ(program->Do("number"), booked && receipt == "1 " ? "1" : "0");
    EXPECT_EQ(program->Do("cash"), Exact(booked ? 1 + (receipt == "1 " ? 2 : 5) : 1));
    paper.Take();
    program->Do("shutdown");
    program.reset();
    // The journal booked the calls under the program's ids, and nothing else.
    EXPECT_EQ(JournalConnection(settings_).BookingCallIds(), ids);
  }
}

// Two programs booking on one register, each attached in turn (as embedded programs must be)
// or both at once through the service: every booking call's id is its own program's, and no
// two meet; a third program, which booked nothing, is told of no call of theirs.
TEST_F(RegisterService, TheBookingCallIdsOfTwoProgramsNeverMeet) {
  for (const char* mode : {"VEXLA_SERVICE=off", "VEXLA_SERVICE=on"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(WaitUntilNoService(settings_));
    std::filesystem::remove(dir_.file("vexla.journal"));
    WriteNewSettings(settings_, "[Drukarka]\nParagony=Text,text," + paper_ + "\n");
    const bool both_attached = mode == std::string("VEXLA_SERVICE=on");
    std::unique_ptr<RegisterProgram> programs[] = {Start({mode}), Start({mode})};
    std::vector<std::string> ids;
    for (int round = 0; round < 2; ++round) {
      for (const std::unique_ptr<RegisterProgram>& program : programs) {
        if (round == 0 || !both_attached) {
          ASSERT_EQ(program->Do("init"), "1");
        }
        ASSERT_EQ(program->Do("pay 1"), "1");
        const std::string told = program->Do("outcome");
        ids.push_back(told.substr(told.rfind(' ') + 1));
        EXPECT_EQ(told, "1 0 " + ids.back());
        EXPECT_TRUE(ids.back().starts_with(std::to_string(program->pid()) + "-")) << ids.back();
        if (!both_attached) program->Do("shutdown");
      }
    }
    // A program that made no booking call has no last one, whoever booked before.
    RegisterProgram third(settings_, {mode});
    ASSERT_EQ(third.Do("init"), "1");
    EXPECT_EQ(third.Do("outcome"), "0 0 ");
    third.Do("shutdown");
    for (const std::unique_ptr<RegisterProgram>& program : programs) {
      if (both_attached) program->Do("shutdown");
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(JournalConnection(settings_).BookingCallIds(), ids);
  }
}

// The register service killed at a random moment under `vexla receipt`: what the program
// reports issued is what the books hold, a receipt whose answer was lost is looked up in the
// books, and the run it advises to resume books the rest once.
TEST_F(RegisterService, AServiceKilledAtRandomUnderAReceiptRunLeavesBooksAndReportAgreeing) {
  constexpr int kReceipts = 200;
  const std::string file = WaterBatch(kReceipts);
  std::srand(17);
  int stopped = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    SetUp();
    ASSERT_TRUE(WaitUntilNoService(settings_));
    const int delay_us = 2000 + std::rand() % 40000;
    const VexlaResult run = RunVexlaWith(settings_, {"receipt", "--no-date", file}, [&](pid_t) {
      // The delay counts from the service's start, which a slow build (the sanitizers') may
      // take longer than to make.
      WaitFor([&] { return !ServicesOf(settings_).empty(); });
      usleep(static_cast<useconds_t>(delay_us));
      for (pid_t service : ServicesOf(settings_)) kill(service, SIGKILL);
    });
    // Every receipt the program says it issued, and no other, is in the books.
    const std::size_t said = Count(run.out, "receipt ");
    EXPECT_EQ(
        RunVexla(settings_, {"last-receipt"}),
        said == 0 ? "no receipt issued yet\n" : "last receipt: " + std::to_string(said) + "\n")
        << run.out << run.err;
    // Killed after the last receipt, only the end of the run (its last detaching) failed.
    if (said == static_cast<std::size_t>(kReceipts)) continue;
    ++stopped;
    // Killed before the register was attached, the run issued nothing and advises nothing.
    const std::size_t advice = run.err.find("to issue the rest: ");
    ASSERT_TRUE(advice != std::string::npos || said == 0) << run.err;
    const std::size_t from_at =
        advice == std::string::npos ? advice : run.err.find(" --from ", advice) + 8;
    const std::string from = advice == std::string::npos
                                 ? "1"
                                 : run.err.substr(from_at, run.err.find(' ', from_at) - from_at);
    const VexlaResult rest =
        RunVexlaWith(settings_, {"receipt", "--no-date", "--from", from, file}, [](pid_t) {});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(RunVexla(settings_, {"last-receipt"}),
              "last receipt: " + std::to_string(kReceipts) + "\n");
    EXPECT_EQ(RunVexla(settings_, {"cash"}), "cash in drawer: 500.00\n");
  }
  EXPECT_GT(stopped, 0) << "no round was cut short";
  // A service that ends of itself takes the socket a killed one left.
  EXPECT_EQ(RunOnce({"users"}), std::vector<std::string>{"1"});
}

// The date as the paper shows it in the zone east_hours ahead of UTC.
std::string DateAt(int east_hours) {
  const std::time_t now = std::time(nullptr) + east_hours * 3600;
  std::tm local{};
  gmtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d/%m/%y", &local);
  return text;
}

// Whether paper holds the date of the zone east_hours ahead of UTC, taken before and after
// the printing (which may cross midnight).
::testing::AssertionResult HasDateAt(const std::string& paper, int east_hours,
                                     const std::string& before) {
  for (const std::string& date : {before, DateAt(east_hours)}) {
    if (paper.find(" " + date + " ") != std::string::npos) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no " << before << " in\n" << paper;
}

// The date stamps of a call are in the time zone of the program that makes it, whoever
// started the service: 26 hours apart, the two zones never share a date.
TEST_F(RegisterService, DateStampsFollowTheCallingProgramsTimeZone) {
  WriteFile(dir_.file("win.ini"), "[intl]\nsShortDate=dd.MM.yyyy\n");
  std::unique_ptr<RegisterProgram> east = Start({"TZ=UTC-14"});
  ASSERT_EQ(east->Do("init"), "1");
  std::unique_ptr<RegisterProgram> west = Start({"TZ=UTC+12"});
  ASSERT_EQ(west->Do("init"), "1");
  const std::string before = DateAt(-12);
  EXPECT_EQ(west->Do("open d:Wydruk"), "1");
  EXPECT_EQ(west->Do("cancel"), "1");
  EXPECT_TRUE(HasDateAt(Paper(), -12, before));
  east->Do("shutdown");
  west->Do("shutdown");
}

// A program that changes its working folder or its time zone between two calls has its next
// call run in the new ones, also when another program's call came between (each connection
// sends its surroundings only when they change, so the service must keep them apart), and
// also when the zone is written over in place in a buffer the environment holds.
TEST_F(RegisterService, WhatAProgramChangesBetweenCallsHoldsForItsNextCall) {
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text,paper.txt\n");
  WriteFile(dir_.file("win.ini"), "[intl]\nsShortDate=dd.MM.yyyy\n");
  const std::string east_folder = dir_.file("east");
  const std::string west_folder = dir_.file("west");
  const std::string other_folder = dir_.file("other");
  std::filesystem::create_directory(east_folder);
  std::filesystem::create_directory(west_folder);
  std::filesystem::create_directory(other_folder);
  std::unique_ptr<RegisterProgram> program = Start({"TZ=UTC-14"});
  std::unique_ptr<RegisterProgram> other = Start();
  ASSERT_EQ(program->Do("cd " + east_folder), "1");
  ASSERT_EQ(other->Do("cd " + other_folder), "1");
  ASSERT_EQ(program->Do("init"), "1");
  ASSERT_EQ(other->Do("init"), "1");
  struct Case {
    const char* name;
    std::string folder;
    int east_hours;
    bool in_place;  // the zone written over in a buffer the environment holds
  };
  const Case cases[] = {
      {"as started", east_folder, 14, false},
      {"another folder and zone", west_folder, -12, false},
      {"back again", east_folder, 14, false},
      {"a zone put in a buffer of the program's", west_folder, -12, true},
      {"that buffer written over", east_folder, 14, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(program->Do("cd " + c.folder), "1");
    const std::string zone =
        "UTC" + std::string(c.east_hours > 0 ? "-" : "+") + std::to_string(std::abs(c.east_hours));
    ASSERT_EQ(program->Do(c.in_place ? "putenv TZ=" + zone : "setenv TZ " + zone), "1");
    // The other program's calls put its own surroundings in force in between, its folder
    // among them.
    ASSERT_EQ(other->Do("users"), "2");
    std::filesystem::remove(other_folder + "/paper.txt");
    EXPECT_EQ(other->Do("open"), "1");
    EXPECT_EQ(other->Do("cancel"), "1");
    EXPECT_TRUE(std::filesystem::exists(other_folder + "/paper.txt"));
    std::filesystem::remove(c.folder + "/paper.txt");
    const std::string before = DateAt(c.east_hours);
    EXPECT_EQ(program->Do("open d:Wydruk"), "1");
    EXPECT_EQ(program->Do("cancel"), "1");
    EXPECT_TRUE(HasDateAt(ReadFile(c.folder + "/paper.txt"), c.east_hours, before));
  }
  // A program whose folder is gone has no folder for a relative path: its call fails, and
  // nothing lands in the folder of the program served before it.
  const std::string gone = dir_.file("gone");
  std::filesystem::create_directory(gone);
  ASSERT_EQ(program->Do("cd " + gone), "1");
  std::filesystem::remove(gone);
  ASSERT_EQ(other->Do("users"), "2");
  std::filesystem::remove(other_folder + "/paper.txt");
  EXPECT_EQ(program->Do("open"), "0");
  EXPECT_FALSE(std::filesystem::exists(other_folder + "/paper.txt"));
  ASSERT_EQ(program->Do("cd " + east_folder), "1");
  program->Do("shutdown");
  other->Do("shutdown");
}

// The CUPS server and default destination of a call are those of the program that makes it,
// not of the program that started the service: the starter has no CUPS server, the caller a
// private one whose queue is its default (PRINTER), and the books name no printer.
TEST_F(RegisterService, ACallPrintsOnTheCallingProgramsCupsServerAndDefaultDestination) {
  PrivateCupsd cupsd;
  if (!cupsd.ready()) GTEST_SKIP() << "no private cupsd: " << cupsd.why_not();
  ASSERT_TRUE(cupsd.AddQueue("testq", cupsd.dir().file("out.pdf"))) << cupsd.Log();
  WriteFile(settings_, "[Drukarka]\n");
  std::unique_ptr<RegisterProgram> starter = Start();
  ASSERT_EQ(starter->Do("init"), "1");
  std::unique_ptr<RegisterProgram> caller =
      Start({"CUPS_SERVER=" + cupsd.socket(), "PRINTER=testq"});
  ASSERT_EQ(caller->Do("init"), "1");
  EXPECT_EQ(caller->Do("open Sklep"), "1");
  EXPECT_EQ(caller->Do("item Chleb 1 2 0"), "1");
  EXPECT_EQ(caller->Do("close 0"), "1 " + Exact(2));
  ASSERT_TRUE(cupsd.WaitForJobs("testq")) << cupsd.Log();
  EXPECT_EQ(cupsd.CompletedJobTitles("testq"), std::vector<std::string>{"Vexla"});
  caller->Do("shutdown");
  starter->Do("shutdown");
}

// The register program `vexla` books on the live register of a program attached all shift.
TEST_F(RegisterService, TheVexlaProgramSeesAndBooksOnTheLiveRegister) {
  std::unique_ptr<RegisterProgram> shift = Start();
  ASSERT_EQ(shift->Do("init"), "1");
  ASSERT_EQ(shift->Do("pay 174.04"), "1");
  EXPECT_EQ(RunVexla(settings_, {"cash"}), "cash in drawer: 174.04\n");
  EXPECT_EQ(RunVexla(settings_, {"pay-in", "-100"}), "cash in drawer: 74.04\n");
  EXPECT_EQ(shift->Do("cash"), Exact(174.04L - 100));
  EXPECT_EQ(shift->Do("open"), "1");
  const std::string status = RunVexla(settings_, {"service", "status"});
  const std::vector<pid_t> services = ServicesOf(settings_);
  ASSERT_EQ(services.size(), 1u);
  const std::string pid = std::to_string(shift->pid());
  EXPECT_EQ(status, "register service of " + settings_ +
                        ": running\nsocket: " + ServiceSocket(settings_) +
                        "\nholder of the books: pid " + std::to_string(services[0]) +
                        " (vexla-registerd, service)\nprogram " + pid +
                        " (vexla_register_client): 1 user\nusers: 1\nreceipt: open (program " +
                        pid + ")\n");
  EXPECT_EQ(shift->Do("cancel"), "1");
  shift->Do("shutdown");
  EXPECT_EQ(BookValue(Books(), "W kasie"), "74.04");
}

// `vexla service status` of a register whose books are not saved yet (the settings file is made
// by the first save) shows the service that holds it; with --json, as one object that names
// the socket, the holder and the attached programs. Without a service the missing file is the
// answer.
TEST_F(RegisterService, TheStatusOfARegisterWhoseBooksAreNotSavedYetShowsItsService) {
  const std::string fresh = dir_.file("fresh.ini");
  const VexlaResult none = RunVexlaWith(fresh, {"service", "status"}, [](pid_t) {});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("the settings file " + fresh + " cannot be used"), std::string::npos)
      << none.err;
  RegisterProgram program(fresh);
  ASSERT_EQ(program.Do("init"), "1");
  ASSERT_FALSE(std::filesystem::exists(fresh));
  const VexlaResult shown = RunVexlaWith(fresh, {"service", "status"}, [](pid_t) {});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("register service of " + fresh + ": running\n")) << shown.out;
  const VexlaResult json = RunVexlaWith(fresh, {"service", "status", "--json"}, [](pid_t) {});
  EXPECT_EQ(json.status, 0) << json.err;
  const nlohmann::json status = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << json.out;
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["socket"], ServiceSocket(fresh));
  EXPECT_TRUE(status["holder"].get<std::string>().ends_with("(vexla-registerd, service)"));
  ASSERT_EQ(status["programs"].size(), 1u);
  EXPECT_EQ(status["programs"][0]["pid"], program.pid());
  program.Do("shutdown");
}

// A program's name is shown on one line of the status: a name holding line ends cannot add
// lines of its own (another holder, a receipt open) to what the status says.
TEST_F(RegisterService, AProgramsNameCannotAddLinesToTheStatus) {
  char* const own_name = program_invocation_short_name;
  char forged[] = "kasa\nholder nobody\nreceipt open 1";
  program_invocation_short_name = forged;
  // This process as a program beside the others of the test, whose environment has none.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime != nullptr ? runtime : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("VEXLA_SERVICE_IDLE_MS", "300", 1);
  setenv("VEXLA_SERVICE_PROGRAM", VEXLA_SERVICE_PROGRAM_PATH, 1);
  ASSERT_EQ(vexla_set_settings_file(settings_.c_str()), 1);
  service::client_enabled = true;
  ASSERT_EQ(_Init("Rano", 0, 1, "K1"), 1) << vexla_last_error_text();
  program_invocation_short_name = own_name;
  const VexlaResult json = RunVexlaWith(settings_, {"service", "status", "--json"}, [](pid_t) {});
  _DF_Shutdown();
  EXPECT_TRUE(service::ReleaseConnection());
  service::client_enabled = false;
  unsetenv("VEXLA_SERVICE_PROGRAM");
  unsetenv("VEXLA_SERVICE_IDLE_MS");
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json status = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << json.out;
  EXPECT_TRUE(status["holder"].get<std::string>().ends_with("(vexla-registerd, service)"))
      << json.out;
  EXPECT_EQ(status["receipt_open"], false) << json.out;
  ASSERT_EQ(status["programs"].size(), 1u) << json.out;
  EXPECT_EQ(status["programs"][0]["program"], "kasa?holder nobody?receipt open 1");
}

// Programs of one user with and without XDG_RUNTIME_DIR (a desktop session's, a cron job's)
// share one service of the books, whichever of them started it: each looks in the other's
// socket folder too before it starts one.
TEST_F(RegisterService, ProgramsWithAndWithoutARuntimeFolderShareOneService) {
  const auto shared = [&](const std::vector<std::string>& first_env,
                          const std::vector<std::string>& second_env) {
    {
      RegisterProgram first(settings_, first_env);
      ASSERT_EQ(first.Do("init"), "1") << first.Do("error");
      RegisterProgram second(settings_, second_env);
      EXPECT_EQ(second.Do("init"), "1") << second.Do("error");
      EXPECT_EQ(second.Do("users"), "2");
      EXPECT_EQ(ServicesOf(settings_).size(), 1u);
      second.Do("shutdown");
      first.Do("shutdown");
    }
    EXPECT_TRUE(WaitUntilNoService(settings_));
  };
  // The service in /tmp/vexla-UID, then a program with a runtime folder of its own.
  const std::string runtime = dir_.file("runtime");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  shared({}, {"XDG_RUNTIME_DIR=" + runtime});
  // The service in the session's /run/user/UID (this test's own /run), then one without it.
  if (geteuid() != 0) GTEST_SKIP() << "a /run of the test's own needs root";
  const std::string run = dir_.file("run");
  const std::string session = run + "/user/" + std::to_string(geteuid());
  std::filesystem::create_directories(session);
  ASSERT_EQ(chmod(session.c_str(), 0700), 0);
  PrivateRun private_run(run);
  ASSERT_TRUE(private_run.ready()) << std::strerror(errno);
  shared({"XDG_RUNTIME_DIR=/run/user/" + std::to_string(geteuid())}, {});
}

// With no service, `vexla service status` names the program that holds the books with the
// register in process.
TEST_F(RegisterService, TheStatusWithoutAServiceNamesAProgramThatHoldsTheBooksInProcess) {
  RegisterProgram program(settings_, {"VEXLA_SERVICE=off"});
  ASSERT_EQ(program.Do("init"), "1");
  const std::string holder = "holder of the books: pid " + std::to_string(program.pid()) + " (";
  const VexlaResult shown = RunVexlaWith(settings_, {"service", "status"}, [](pid_t) {});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.find("register service of " + settings_ + ": not running\n" + holder), 0u)
      << shown.out;
  EXPECT_TRUE(shown.out.ends_with(", embedded)\n")) << shown.out;
  const VexlaResult json = RunVexlaWith(settings_, {"service", "status", "--json"}, [](pid_t) {});
  const nlohmann::json status = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << json.out;
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["holder"].get<std::string>().starts_with("pid " + std::to_string(program.pid())))
      << json.out;
  program.Do("shutdown");
  const VexlaResult free = RunVexlaWith(settings_, {"service", "status"}, [](pid_t) {});
  EXPECT_EQ(free.out, "register service of " + settings_ + ": not running\n");
}

// The same program, with the register in process and in the service: every answer, every
// error, every message, the paper and the books are the same bytes.
TEST(RegisterServiceModes, TheCInterfaceAnswersAlikeInProcessAndThroughTheService) {
  const std::vector<std::string> script = {"users",
                                           "init 3",
                                           "init 4",
                                           "users",
                                           "inited",
                                           "pay 0.1",
                                           "pay 0.2",
                                           "cash",
                                           "turnover",
                                           "number",
                                           "item Chleb 1 1 0",
                                           "error",
                                           "close 0",
                                           "error",
                                           "open Sklep",
                                           "item Chleb 1 10.05 0",
                                           "item Mleko 2 1.25 1",
                                           "item Jajka 0.5 7.99 3",
                                           "item Zly 1 1 9",
                                           "error",
                                           "close 10",
                                           "error",
                                           "open",
                                           "item Sok 1 2 4",
                                           "cancel",
                                           "turnover",
                                           "cash",
                                           "number",
                                           "shutdown",
                                           "users",
                                           "shutdown",
                                           "inited",
                                           "users",
                                           "cash",
                                           "error"};
  struct Run {
    std::vector<std::string> answers;
    std::string paper, books, messages;
  };
  auto run = [&](const char* mode) {
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    // A relative port: the paper lands in the working folder of the program.
    const std::string books = "[Kasa numer 3]\nW kasie=12.34\nSzeroko\x9C\xE6 paragonu=42\n";
    WriteFile(settings, "[Drukarka]\nParagony=Text,text,paper.txt\n" + books);
    const std::string err = dir.file("stderr.txt");
    Run result;
    {
      RegisterProgram program(settings, {std::string("VEXLA_SERVICE=") + mode}, [&] {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
      });
      for (const std::string& command : script) result.answers.push_back(program.Do(command));
      // A printer that cannot start: its message box.
      std::string changed = ReadFile(settings);
      changed.replace(changed.find("paper.txt"), 9, "no/such/folder/paper.txt");
      WriteFile(settings, changed);
      program.Do("init");
      result.answers.push_back(program.Do("open"));
      program.Do("shutdown");
    }
    EXPECT_TRUE(WaitUntilNoService(settings));
    result.paper = ReadFile(dir.file("paper.txt"));
    result.books = ReadFile(settings);
    result.messages = ReadFile(err);
    return result;
  };
  const Run in_process = run("off");
  const Run service = run("on");
  ASSERT_EQ(service.answers.size(), in_process.answers.size());
  for (std::size_t i = 0; i < in_process.answers.size(); ++i) {
    EXPECT_EQ(service.answers[i], in_process.answers[i])
        << (i < script.size() ? script[i] : "open");
  }
  EXPECT_EQ(service.paper, in_process.paper);
  EXPECT_EQ(service.books, in_process.books);
  EXPECT_EQ(service.messages, in_process.messages);
  // The run did book and print: a comparison of two empty runs would prove nothing.
  EXPECT_NE(in_process.paper.find("PARAGON NR. K1/1"), std::string::npos);
  EXPECT_NE(in_process.paper.find("PARAGON ANULOWANY"), std::string::npos);
  EXPECT_NE(in_process.books.find("Numer paragonu=2"), std::string::npos) << in_process.books;
  // The error channel came along: a receipt call without a receipt says why.
  EXPECT_EQ(in_process.answers[11], "2 no receipt is open");
  EXPECT_NE(in_process.messages.find("inicjalizacji drukarki"), std::string::npos);
}

}  // namespace
}  // namespace vexla::testing
