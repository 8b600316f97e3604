// The register service with real programs: several programs on one settings file share one
// register, programs and services that die, who may attach, and the socket's place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exports/service/protocol.h"
#include "exports/service/region.h"
#include "exports/service/socket_place.h"
#include "exports/service/transport.h"
#include "service/register_program.h"
#include "support/cupsd.h"
#include "support/temp_dir.h"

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
    EXPECT_FALSE(std::filesystem::exists(settings_ + ".sock"));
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
      EXPECT_EQ(RunOnce({"users", "item Mleko 2 1.25 1", "close 0"}),
                (std::vector<std::string>{"2", "1", "1 " + Exact(1255 / 100.0L)}));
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
  ASSERT_GT((settings + ".sock").size(), 200u);
  {
    RegisterProgram first(settings), second(settings);
    ASSERT_EQ(first.Do("init"), "1");
    ASSERT_EQ(second.Do("init"), "1");
    EXPECT_TRUE(std::filesystem::is_socket(settings + ".sock"));
    EXPECT_EQ(second.Do("pay 5"), "1");
    EXPECT_EQ(first.Do("cash"), Exact(5));
    EXPECT_EQ(first.Do("users"), "2");
    first.Do("shutdown");
    second.Do("shutdown");
  }
  EXPECT_TRUE(WaitUntilNoService(settings));
  EXPECT_EQ(BookValue(ReadFile(settings), "W kasie"), "5");
}

// Where the settings file's folder cannot hold its socket (here: a name too long for any
// socket address), the socket goes to a folder of the user's alone under $XDG_RUNTIME_DIR;
// a folder there that others could reach is not used.
TEST_F(RegisterService, TheRuntimeFolderHoldsTheSocketOnlyWhenItIsTheUsersAlone) {
  const std::string settings = dir_.file(std::string(100, 'k') + ".ini");
  const std::string runtime = dir_.file("run");
  const std::string elsewhere = dir_.file("elsewhere");
  struct Case {
    const char* name;
    const char* prepare;  // "folder", "open folder", "link", "unset"
    const char* init;
  };
  const Case cases[] = {
      {"a folder of the user's alone", "folder", "1"},
      {"a folder others may enter", "open folder", "0"},
      {"a symbolic link", "link", "0"},
      {"no runtime folder", "unset", "0"},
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
    } else if (prepare == "link") {
      std::filesystem::create_directories(elsewhere);
      chmod(elsewhere.c_str(), 0700);
      std::filesystem::create_directory_symlink(elsewhere, runtime + "/vexla");
    }
    RegisterProgram first(settings,
                          {prepare == "unset" ? "XDG_RUNTIME_DIR=" : "XDG_RUNTIME_DIR=" + runtime});
    EXPECT_EQ(first.Do("init"), c.init);
    if (std::string(c.init) == "1") {
      RegisterProgram second(settings, {"XDG_RUNTIME_DIR=" + runtime});
      EXPECT_EQ(second.Do("init"), "1");
      EXPECT_EQ(second.Do("users"), "2");
      std::size_t sockets = 0;
      for (const auto& entry : std::filesystem::directory_iterator(runtime + "/vexla")) {
        sockets += std::filesystem::is_socket(entry.path()) ? 1 : 0;
      }
      EXPECT_EQ(sockets, 1u);
      second.Do("shutdown");
      first.Do("shutdown");
    } else {
      const std::string error = first.Do("error");
      EXPECT_TRUE(error.starts_with("8 the register service of " + settings)) << error;
      EXPECT_EQ(first.Do("inited"), "0") << "no register of its own";
    }
  }
  EXPECT_TRUE(WaitUntilNoService(settings));
}

// A program that cannot start the service is told so; it never books on a register of its own.
TEST_F(RegisterService, AnInitThatCannotStartTheServiceFailsWithTheReason) {
  RegisterProgram program(settings_, {"VEXLA_SERVICE_PROGRAM=" + dir_.file("no-such-program")});
  EXPECT_EQ(program.Do("init"), "0");
  const std::string error = program.Do("error");
  EXPECT_EQ(error, "8 the register service of " + settings_ + " cannot be reached: " +
                       dir_.file("no-such-program") + ": cannot run the service program");
  EXPECT_EQ(program.Do("pay 5"), "0");
  EXPECT_EQ(program.Do("inited"), "0");
  EXPECT_FALSE(std::filesystem::exists(settings_ + ".sock"));
}

// What the settings file's permissions allow decides who may book: the socket carries them,
// and the service checks the peer's user against them.
TEST_F(RegisterService, APeerThatCouldNotWriteTheSettingsFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  struct Case {
    const char* name;
    mode_t settings_mode;
    mode_t socket_mode;  // set after the service made it
    const char* answer;
    const char* reason;
  };
  const Case cases[] = {
      {"the socket's mode keeps the user out", 0644, 0, "0", "cannot be reached"},
      {"the service refuses the user", 0644, 0666, "0", "user 65534 may not write"},
      {"a user who may write may book", 0666, 0666, "1", ""},
  };
  chmod(dir_.path().c_str(), 0755);
  const std::string root_only = dir_.file("root-only");
  mkdir(root_only.c_str(), 0700);
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text," + root_only + "/paper.txt\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(settings_.c_str(), c.settings_mode);
    std::unique_ptr<RegisterProgram> owner = Start();
    ASSERT_EQ(owner->Do("init"), "1");
    if (c.socket_mode != 0) chmod((settings_ + ".sock").c_str(), c.socket_mode);
    struct stat socket_status {};
    ASSERT_EQ(stat((settings_ + ".sock").c_str(), &socket_status), 0);
    if (c.socket_mode == 0) {
      EXPECT_EQ(socket_status.st_mode & 0777, c.settings_mode);
    }
    RegisterProgram stranger(settings_, {}, {}, 65534);
    EXPECT_EQ(stranger.Do("init"), c.answer);
    const std::string error = stranger.Do("error");
    if (*c.reason != '\0') {
      EXPECT_TRUE(error.starts_with("8 ")) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(owner->Do("users"), "1");
    } else {
      EXPECT_EQ(owner->Do("users"), "2");
      // The service does the stranger's calls with the stranger's rights: its receipt cannot
      // go where only root may write, the owner's can.
      EXPECT_EQ(stranger.Do("open"), "0");
      EXPECT_EQ(owner->Do("open"), "1");
      EXPECT_EQ(owner->Do("cancel"), "1");
      stranger.Do("shutdown");
    }
    owner->Do("shutdown");
  }
}

// A service that runs as an ordinary user does no calls of another user's programs (it would
// do them with its own rights); root's programs it serves.
TEST_F(RegisterService, AServiceOfAnOrdinaryUserServesNoOtherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as other users";
  chmod(dir_.path().c_str(), 0777);
  chmod(settings_.c_str(), 0666);
  RegisterProgram starter(settings_, {}, {}, 12345);
  ASSERT_EQ(starter.Do("init"), "1");
  chmod((settings_ + ".sock").c_str(), 0666);
  RegisterProgram other(settings_, {}, {}, 65534);
  EXPECT_EQ(other.Do("init"), "0");
  EXPECT_NE(other.Do("error").find("runs as user 12345 and does no calls of user 65534"),
            std::string::npos);
  std::unique_ptr<RegisterProgram> root = Start();
  EXPECT_EQ(root->Do("init"), "1");
  EXPECT_EQ(root->Do("users"), "2");
  root->Do("shutdown");
  starter.Do("shutdown");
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
      {"a length beyond the bound", std::string("\xff\xff\xff\x7f\x01", 5), ""},
      {"an unknown kind", std::string("\x01\x00\x00\x00\x63", 5), ""},
      {"a call before the hello", std::string("\x03\x00\x00\x00\x04\x19\x00", 7), ""},
      {"a hello of another protocol", service::EncodeHello(other_protocol),
       "protocol " + std::to_string(other_protocol.protocol)},
      {"a hello of another library", service::EncodeHello(other_library), "9.9.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(service::ConnectSocket(settings_ + ".sock"));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(service::SendFrame(fd.get(), c.bytes, -1));
    std::string buffer;
    const std::optional<service::OwnedFrame> answer = service::ReceiveFrame(fd.get(), buffer);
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

// A connection that passes its calls through the shared region, spoken by hand: the service's
// side of the region is what these tests try.
class RegionConnection {
 public:
  explicit RegionConnection(const std::string& settings)
      : fd_(service::ConnectSocket(settings + ".sock")) {
    service::Hello hello;
    hello.library_version = service::kLibraryVersion;
    hello.program = "by-hand";
    hello.wants_region = true;
    if (!fd_ || !service::SendFrame(fd_.get(), service::EncodeHello(hello), -1)) return;
    std::string buffer;
    int passed = -1;
    const std::optional<service::OwnedFrame> welcome =
        service::ReceiveFrameWithDescriptor(fd_.get(), buffer, passed);
    const UniqueFd region_fd(passed);
    if (welcome && welcome->kind == service::Kind::kWelcome && region_fd) {
      region_ = service::Region::Map(region_fd.get());
    }
  }
  bool ok() const { return static_cast<bool>(region_); }
  service::RegionHeader& shared() const { return region_.header(); }

  // Posts bytes as the call of call_size bytes, as a client does (the service is woken if it
  // sleeps).
  void Post(const std::string& bytes, std::uint32_t call_size) {
    // Where the service looks for a call of that size; a size beyond the area has no place.
    if (char* place = service::CallPlace(region_, call_size)) {
      std::memcpy(place, bytes.data(), std::min<std::size_t>(bytes.size(), call_size));
    }
    shared().call_size.store(call_size);
    shared().posted_at_ns.store(service::NowNs());
    shared().posted.store(++posted_);
    service::SendWake(fd_.get());
  }
  void Post(const std::string& frame) { Post(frame, static_cast<std::uint32_t>(frame.size())); }

  // The result of the call answered in the region, or nullopt when none came within 5 s.
  std::optional<std::int64_t> Answer() const {
    for (int round = 0; round < 5000 && shared().answered.load() != posted_; ++round) usleep(1000);
    if (shared().answered.load() != posted_) return std::nullopt;
    const std::uint32_t size = shared().reply_size.load();
    const char* place = service::ReplyPlace(region_, size);
    if (place == nullptr) return std::nullopt;
    service::Reader reader(std::string_view(place, size).substr(service::kFrameHeader + 1));
    if (!service::DecodeReplyHead(reader)) return std::nullopt;
    return reader.I64();
  }

  // Whether the service closed the connection (within 5 s).
  bool Closed() const {
    pollfd wait{fd_.get(), POLLIN, 0};
    std::string buffer;
    while (poll(&wait, 1, 5000) > 0) {
      if (!service::ReadAvailable(fd_.get(), buffer)) return true;
      service::DropWakes(buffer);
    }
    return false;
  }
  // The program goes: its socket closes (its mapping does not matter to the service).
  void Die() { fd_.reset(); }

 private:
  UniqueFd fd_;
  service::Region region_;
  std::uint32_t posted_ = 0;
};

// A call frame as the library builds it; the first of a connection carries the surroundings.
std::string CallFrame(service::Call call, bool first,
                      const std::function<void(service::Writer&)>& arguments) {
  service::Writer writer(service::Kind::kCall);
  service::CallerContext context;
  context.cwd = "/";
  context.variables.resize(service::kContextVariableCount);
  service::EncodeCallHead(writer, call, first ? &context : nullptr);
  arguments(writer);
  return writer.Finish();
}

std::string InitFrame() {
  return CallFrame(service::Call::k_Init, true, [](service::Writer& writer) {
    writer.OptionalText("Rano");
    writer.U32(0);
    writer.U16(1);
    writer.OptionalText("K1");
  });
}

std::string PayFrame(long double amount) {
  return CallFrame(service::Call::k_Wplata, false, [&](service::Writer& writer) {
    writer.U32(0);
    writer.Extended(amount);
  });
}

// A program that posts a call in its region and goes before the answer: the call runs as one
// still on its socket would, then its users are counted off, before the calls that others
// make after it went.
TEST_F(RegisterService, AProgramThatGoesWhileItsPostedCallRunsIsCountedOff) {
  std::unique_ptr<RegisterProgram> program = Start();
  ASSERT_EQ(program->Do("init"), "1");
  RegionConnection by_hand(settings_);
  ASSERT_TRUE(by_hand.ok());
  by_hand.Post(InitFrame());
  EXPECT_EQ(by_hand.Answer(), 1);
  EXPECT_EQ(program->Do("users"), "2");
  by_hand.Post(PayFrame(5));
  by_hand.Die();
  EXPECT_EQ(program->Do("users"), "1");
  EXPECT_EQ(program->Do("cash"), Exact(5));
  EXPECT_EQ(program->Do("pay 1"), "1");
  program->Do("shutdown");
  EXPECT_EQ(BookValue(Books(), "W kasie"), "6");
}

// What a client writes in its region is not trusted: a call posted there that is not one
// closes that connection only; the service, its register and its other programs go on.
TEST_F(RegisterService, AScribbledRegionClosesThatConnectionOnly) {
  std::unique_ptr<RegisterProgram> program = Start();
  ASSERT_EQ(program->Do("init"), "1");
  ASSERT_EQ(program->Do("pay 7"), "1");
  const std::string init = InitFrame();
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"a size beyond the region", init, 0xFFFFFFF0u},
      {"a size short of the frame", init, static_cast<std::uint32_t>(init.size() - 1)},
      {"a size beyond the frame", init + "xx", static_cast<std::uint32_t>(init.size() + 2)},
      {"a frame that is not a call", service::EncodeHello(service::Hello{}), 0},
      {"a first call without the surroundings", PayFrame(1), 0},
      {"a call whose arguments end early",
       CallFrame(service::Call::k_Init, true,
                 [](service::Writer& writer) { writer.OptionalText("Rano"); }),
       0},
      {"noise", std::string(200, '\x5a'), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionConnection by_hand(settings_);
    ASSERT_TRUE(by_hand.ok());
    by_hand.Post(c.bytes, c.size != 0 ? c.size : static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_TRUE(by_hand.Closed());
    EXPECT_EQ(by_hand.shared().answered.load(), 0u) << "nothing ran";
    EXPECT_EQ(program->Do("users"), "1");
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
  int out[2];
  if (pipe(out) != 0) return "";
  std::vector<std::string> env =
      ProgramEnvironment(settings.substr(0, settings.rfind('/')), settings);
  std::vector<std::string> argv = {std::string(VEXLA_BINARY_DIR) + "/vexla", "--settings",
                                   settings};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  for (std::string& arg : argv) cargv.push_back(arg.data());
  for (std::string& entry : env) cenv.push_back(entry.data());
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  return text;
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
  program->Do("shutdown");
  other->Do("shutdown");
}

// Whether this process may give a child a pid namespace of its own (root may).
bool CanMakePidNamespaces() {
  const pid_t probe = fork();
  if (probe == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
  int status = 0;
  return probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Runs the rest of the child in a pid namespace of its own, as its first process: the child
// made here goes on to exec, the process it was made from waits for it and ends as it ends.
void EnterPidNamespace() {
  if (unshare(CLONE_NEWPID) != 0) _exit(125);
  const pid_t inner = fork();
  if (inner < 0) _exit(125);
  if (inner == 0) return;
  // It holds no descriptor: the other programs' pipes it has from the test would keep them
  // from seeing their end.
  close_range(0, ~0u, 0);
  int status = 0;
  while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// A program whose pid the service sees as another number than its own (another pid namespace),
// or a service whose /proc is not of its own namespace, cannot have the program's folder found
// through /proc: each call of such a program carries its folder, and a relative printer port
// still prints where the program is, whichever of the two started the service.
TEST_F(RegisterService, AProgramInAnotherPidNamespaceStillPrintsInItsOwnFolder) {
  if (!CanMakePidNamespaces()) GTEST_SKIP() << "no pid namespace can be made here (needs root)";
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text,paper.txt\n");
  // The service started in the namespace is killed with the namespace's first process and
  // leaves its socket behind: the next service replaces it.
  for (const bool namespaced_starts : {true, false}) {
    SCOPED_TRACE(namespaced_starts ? "the namespaced program starts the service"
                                   : "a program beside the service starts it");
    const std::string first = dir_.file(namespaced_starts ? "ns-first" : "host-first");
    const std::string second = first + "-then";
    const std::string host_folder = first + "-host";
    for (const std::string& folder : {first, second, host_folder}) {
      std::filesystem::create_directory(folder);
    }
    std::unique_ptr<RegisterProgram> host = Start();
    auto namespaced =
        std::make_unique<RegisterProgram>(settings_, std::vector<std::string>{}, EnterPidNamespace);
    ASSERT_EQ(host->Do("cd " + host_folder), "1");
    ASSERT_EQ(namespaced->Do("cd " + first), "1");
    RegisterProgram& starter = namespaced_starts ? *namespaced : *host;
    RegisterProgram& joiner = namespaced_starts ? *host : *namespaced;
    ASSERT_EQ(starter.Do("init"), "1");
    ASSERT_EQ(joiner.Do("init"), "1");
    for (const std::string& folder : {first, second}) {
      ASSERT_EQ(namespaced->Do("cd " + folder), "1");
      EXPECT_EQ(host->Do("open"), "1");
      EXPECT_EQ(host->Do("cancel"), "1");
      EXPECT_EQ(namespaced->Do("open"), "1");
      EXPECT_EQ(namespaced->Do("cancel"), "1");
      EXPECT_TRUE(std::filesystem::exists(folder + "/paper.txt")) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(host_folder + "/paper.txt"));
    joiner.Do("shutdown");
    starter.Do("shutdown");
    host.reset();
    namespaced.reset();
    ASSERT_TRUE(WaitUntilNoService(settings_));
  }
}

// A child that connects in folder and is greeted, hands the connection to this process and
// waits until told to go (a byte on its end of the pair, or the pair closed).
struct GreetingChild {
  pid_t pid = -1;
  UniqueFd connection;
  UniqueFd told;
};
GreetingChild GreetInAChild(const std::string& settings, const std::string& folder) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  GreetingChild child;
  child.told.reset(pair[0]);
  const UniqueFd theirs(pair[1]);
  child.pid = fork();
  if (child.pid == 0) {
    child.told.reset();
    const UniqueFd fd(service::ConnectSocket(settings + ".sock"));
    service::Hello hello;
    hello.library_version = service::kLibraryVersion;
    hello.pid = static_cast<std::uint32_t>(getpid());
    hello.program = "handed-over";
    std::string buffer;
    if (chdir(folder.c_str()) != 0 || !fd ||
        !service::SendFrame(fd.get(), service::EncodeHello(hello), -1)) {
      _exit(1);
    }
    const std::optional<service::OwnedFrame> welcome = service::ReceiveFrame(fd.get(), buffer);
    if (!welcome || welcome->kind != service::Kind::kWelcome ||
        !service::SendFrame(theirs.get(), service::EncodeHello(service::Hello{}), fd.get())) {
      _exit(1);
    }
    char byte;
    (void)!read(theirs.get(), &byte, 1);
    _exit(0);
  }
  std::string buffer;
  int passed = -1;
  if (child.pid > 0 && service::ReceiveFrameWithDescriptor(child.told.get(), buffer, passed)) {
    child.connection.reset(passed);
  }
  return child;
}

// A process made with the given pid that waits in folder until its pipe closes; -1 when the
// pid cannot be chosen here (it takes root).
pid_t StartWithPid(pid_t pid, const std::string& folder, int waits_on) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
  args.set_tid_size = 1;
  const long made = syscall(SYS_clone3, &args, sizeof args);
  if (made == 0) {
    // It holds only its end of the pipe, which then closes when the test lets it go.
    if (waits_on > 0) close_range(0, static_cast<unsigned>(waits_on) - 1, 0);
    close_range(static_cast<unsigned>(waits_on) + 1, ~0u, 0);
    char byte;
    if (chdir(folder.c_str()) == 0) (void)!read(waits_on, &byte, 1);
    _exit(0);
  }
  return static_cast<pid_t>(made);
}

// The service finds a program's folder through its pid, which names the program only while
// it lives: a connection kept after the program that made it went (handed to another process)
// must not have its relative paths taken in the folder of a process that took the pid since.
TEST_F(RegisterService, AConnectionOutlivingItsProgramNeverTakesAnotherProcesssFolder) {
  WriteFile(settings_, "[Drukarka]\nParagony=Text,text,paper.txt\n");
  std::unique_ptr<RegisterProgram> program = Start();
  ASSERT_EQ(program->Do("init"), "1");
  const std::string open_frame =
      CallFrame(service::Call::k_NowyParagon, false, [](service::Writer& writer) {
        writer.U32(1);
        writer.Text("Rano");
      });
  const std::string cancel_frame =
      CallFrame(service::Call::k_AnulujParagon, false, [](service::Writer&) {});
  for (const bool program_goes : {false, true}) {
    SCOPED_TRACE(program_goes ? "its pid taken by another process" : "the program still there");
    const std::string folder = dir_.file(program_goes ? "gone" : "there");
    const std::string taker_folder = folder + "-taker";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(taker_folder);
    GreetingChild child = GreetInAChild(settings_, folder);
    ASSERT_TRUE(child.connection);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd taker_told(pipe_fds[1]);
    const UniqueFd taker_waits(pipe_fds[0]);
    pid_t taker = -1;
    if (program_goes) {
      child.told.reset();
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
      taker = StartWithPid(child.pid, taker_folder, taker_waits.get());
      // Root may choose a pid; one taken meanwhile by another process (EEXIST) is a skip too.
      if (taker < 0) GTEST_SKIP() << "the pid cannot be taken again here: " << strerror(errno);
      ASSERT_EQ(taker, child.pid);
    }
    std::string buffer;
    std::vector<std::int64_t> results;
    for (const std::string& frame : {InitFrame(), open_frame, cancel_frame}) {
      ASSERT_TRUE(service::SendFrame(child.connection.get(), frame, -1));
      const std::optional<service::OwnedFrame> reply =
          service::ReceiveFrame(child.connection.get(), buffer);
      ASSERT_TRUE(reply);
      service::Reader reader(reply->body);
      ASSERT_TRUE(service::DecodeReplyHead(reader));
      results.push_back(reader.I64());
    }
    EXPECT_EQ(results, (std::vector<std::int64_t>{1, program_goes ? 0 : 1, program_goes ? 0 : 1}));
    EXPECT_EQ(std::filesystem::exists(folder + "/paper.txt"), !program_goes);
    EXPECT_FALSE(std::filesystem::exists(taker_folder + "/paper.txt"));
    child.connection.reset();
    child.told.reset();
    taker_told.reset();
    int status = 0;
    waitpid(program_goes ? taker : child.pid, &status, 0);
  }
  program->Do("shutdown");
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
  EXPECT_EQ(status, "register service of " + settings_ + ": running\nprogram " +
                        std::to_string(shift->pid()) +
                        " (vexla_register_client): 1 user\nusers: 1\nreceipt: open\n");
  EXPECT_EQ(shift->Do("cancel"), "1");
  shift->Do("shutdown");
  EXPECT_EQ(BookValue(Books(), "W kasie"), "74.04");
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
