// One register per books file: whoever holds the register record of a settings file (a
// program in embedded mode or the register service) is its only holder, whatever path or link
// a program names it by.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/register_program.h"
#include "support/temp_dir.h"

namespace vexla::testing {
namespace {

const std::vector<std::string> kEmbedded = {"VEXLA_SERVICE=off"};
const std::vector<std::string> kThroughService = {"VEXLA_SERVICE=on"};

std::string ReadBooks(const std::string& path) {
  return ReadFile(path);
}

TEST(OneRegisterPerFile, ASecondHolderIsNeverMadeAndTheRefusalNamesTheHolder) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second;
    bool second_through_link;
    const char* holder_mode;  // the refusal's holder; null: the second attaches to the same one
  };
  const Case cases[] = {
      {"two embedded programs", kEmbedded, kEmbedded, false, "embedded"},
      {"embedded beside the service", kThroughService, kEmbedded, false, "service"},
      {"the service beside an embedded program", kEmbedded, kThroughService, false, "embedded"},
      {"two embedded programs by two paths", kEmbedded, kEmbedded, true, "embedded"},
      {"two service programs by two paths", kThroughService, kThroughService, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    const std::string link = dir.file("link.ini");
    WriteFile(settings, "[Kasa numer 1]\nW kasie=0.00\n");
    std::filesystem::create_symlink(settings, link);
    {
      RegisterProgram first(settings, c.first);
      ASSERT_EQ(first.Do("init"), "1");
      RegisterProgram second(c.second_through_link ? link : settings, c.second);
      if (c.holder_mode == nullptr) {
        ASSERT_EQ(second.Do("init"), "1");
        EXPECT_EQ(second.Do("users"), "2");
        EXPECT_EQ(ServicesOf(settings).size(), 1u);
        EXPECT_EQ(second.Do("pay 2.5"), "1");
        second.Do("shutdown");
      } else {
        EXPECT_EQ(second.Do("init"), "0");
        const std::string error = second.Do("error");
        EXPECT_TRUE(error.starts_with("9 the register of " + settings + " is held by pid "))
            << error;
        EXPECT_NE(error.find(std::string(", ") + c.holder_mode + ")"), std::string::npos) << error;
        EXPECT_EQ(second.Do("pay 2.5"), "0");  // nothing is booked by the one refused
      }
      EXPECT_EQ(first.Do("pay 1"), "1");
      first.Do("shutdown");
    }
    const std::string books = ReadBooks(settings);
    EXPECT_NE(books.find(c.holder_mode == nullptr ? "W kasie=3.5\n" : "W kasie=1\n"),
              std::string::npos)
        << books;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(WaitUntilNoService(settings));
    EXPECT_FALSE(std::filesystem::exists(settings + ".register.lock"));
  }
}

// A settings file with a second name (a hard link) has a lock for each name, and its first
// save by rename would part them into two books: no register is made on either name, in either
// mode, and the books stay as they were.
TEST(OneRegisterPerFile, ASettingsFileOfTwoNamesHasNoRegister) {
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    SCOPED_TRACE(mode[0]);
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    const std::string second_name = dir.file("kasa.ini");
    const std::string books = "[Kasa numer 1]\nW kasie=5\n";
    WriteFile(settings, books);
    std::filesystem::create_hard_link(settings, second_name);
    for (const std::string& name : {settings, second_name}) {
      RegisterProgram program(name, mode);
      EXPECT_EQ(program.Do("init"), "0");
      const std::string error = program.Do("error");
      EXPECT_NE(error.find(name + " has 2 names (hard links)"), std::string::npos) << error;
      EXPECT_EQ(program.Do("pay 1"), "0");
    }
    EXPECT_EQ(ReadBooks(settings), books);
    EXPECT_EQ(std::filesystem::hard_link_count(settings), 2u);
  }
}

// The lock lives as long as the record: once the service's last user detached, a program in
// embedded mode may hold the register (while the service still idles), and the service then
// refuses to make a second record, naming that program.
TEST(OneRegisterPerFile, TheLockLivesAsLongAsTheRecord) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  RegisterProgram shared(settings, kThroughService);
  ASSERT_EQ(shared.Do("init"), "1");
  ASSERT_EQ(shared.Do("pay 1"), "1");
  shared.Do("shutdown");
  ASSERT_EQ(ServicesOf(settings).size(), 1u) << "still idling";
  {
    RegisterProgram embedded(settings, kEmbedded);
    ASSERT_EQ(embedded.Do("init"), "1");
    EXPECT_EQ(embedded.Do("pay 2"), "1");
    EXPECT_EQ(shared.Do("init"), "0");
    const std::string error = shared.Do("error");
    EXPECT_TRUE(error.starts_with("9 the register of " + settings + " is held by pid " +
                                  std::to_string(embedded.pid())))
        << error;
    embedded.Do("shutdown");
  }
  EXPECT_EQ(shared.Do("init"), "1");
  EXPECT_EQ(shared.Do("cash"), "3.00=0xcp-2");
  shared.Do("shutdown");
}

// The `vexla` program refused the register, in either mode, writes nothing in the books and
// names the holder.
TEST(OneRegisterPerFile, AVexlaRunRefusedTheRegisterLeavesTheBooksAlone) {
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    SCOPED_TRACE(mode[0]);
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    WriteFile(settings, "[Kasa numer 1]\nW kasie=5\n");
    RegisterProgram holder(settings, kEmbedded);
    ASSERT_EQ(holder.Do("init"), "1");
    const std::string books = ReadBooks(settings);
    const VexlaResult run = RunVexlaWith(
        settings, {"pay-in", "5"}, [](pid_t) {}, mode);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("is held by pid " + std::to_string(holder.pid()) + " ("),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadBooks(settings), books);
    holder.Do("shutdown");
  }
}

// The pid named as the holder of settings' register: its service's, else the program's.
std::string HeldBy(const std::string& settings, const RegisterProgram& holder) {
  const std::vector<pid_t> services = ServicesOf(settings);
  return "is held by pid " + std::to_string(services.empty() ? holder.pid() : services[0]);
}

// Nothing of the books is written beside their holder: a program without a register of its
// own that stores the header is refused while another program holds the register, in either
// mode, naming the holder and leaving the file as it was. Through the service that holds the
// register, the header is stored by the holder.
TEST(OneRegisterPerFile, AHeaderIsStoredOnlyByTheHolder) {
  const std::string books = "[Kasa numer 1]\nW kasie=5\n";
  for (const std::vector<std::string>& holder_mode : {kEmbedded, kThroughService}) {
    for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
      SCOPED_TRACE(holder_mode[0] + " holder, " + mode[0] + " writer");
      TempDir dir;
      const std::string settings = dir.file("vexla.ini");
      WriteFile(settings, books);
      RegisterProgram holder(settings, holder_mode);
      ASSERT_EQ(holder.Do("init"), "1");
      RegisterProgram other(settings, mode);
      if (holder_mode == kThroughService && mode == kThroughService) {
        EXPECT_EQ(other.Do("header Sklep"), "1");
        EXPECT_NE(ReadBooks(settings).find("linia0=Sklep\n"), std::string::npos);
      } else {
        EXPECT_EQ(other.Do("header Sklep"), "0");
        const std::string error = other.Do("error");
        EXPECT_NE(error.find("9 the register of " + settings + " " + HeldBy(settings, holder)),
                  std::string::npos)
            << error;
        EXPECT_EQ(ReadBooks(settings), books);
      }
      holder.Do("shutdown");
    }
  }
}

// The commands of the `vexla` program that write the settings file themselves (a setting, the
// header) are refused while another program or the service holds the register, in either
// mode, naming the holder and leaving the file as it was: the holder saves its record over
// the file at its end, and a width written beside it would be lost then.
TEST(OneRegisterPerFile, AVexlaWriteBesideTheHolderIsRefused) {
  const std::string books = "[Kasa numer 1]\nW kasie=5\n";
  const std::vector<std::vector<std::string>> writes = {
      {"config", "width", "60"},          {"config", "prices", "net"},
      {"config", "rates", "23,8,5,0"},    {"config", "printer", "Kasa,text,-"},
      {"header", "Sklep", "ul. Polna 1"}, {"header", "--clear"},
  };
  for (const std::vector<std::string>& holder_mode : {kEmbedded, kThroughService}) {
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    WriteFile(settings, books);
    RegisterProgram holder(settings, holder_mode);
    ASSERT_EQ(holder.Do("init"), "1");
    for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
      for (const std::vector<std::string>& args : writes) {
        SCOPED_TRACE(holder_mode[0] + " holder, " + mode[0] + " vexla " + args[0] + " " + args[1]);
        const VexlaResult run = RunVexlaWith(
            settings, args, [](pid_t) {}, mode);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(HeldBy(settings, holder)), std::string::npos) << run.err;
        EXPECT_EQ(ReadBooks(settings), books);
      }
    }
    holder.Do("shutdown");
  }
}

// A lock file removed or replaced while it is held lets a second program take the register:
// the first one, finding its lock no longer the file of that name, writes nothing more of the
// books, so the cash saved is the sum of the pay-ins that were reported booked.
TEST(OneRegisterPerFile, AHolderWhoseLockFileWentWritesNoMore) {
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(mode[0] + (replaced ? ", replaced" : ", removed"));
      TempDir dir;
      const std::string settings = dir.file("vexla.ini");
      WriteFile(settings, "[Kasa numer 1]\nW kasie=0\n");
      RegisterProgram first(settings, mode);
      ASSERT_EQ(first.Do("init"), "1");
      int booked = first.Do("pay 1") == "1" ? 1 : 0;
      ASSERT_TRUE(std::filesystem::remove(settings + ".register.lock"));
      if (replaced) WriteFile(settings + ".register.lock", "pid 1 (init, embedded)\n");
      RegisterProgram second(settings, kEmbedded);
      ASSERT_EQ(second.Do("init"), "1");
      booked += second.Do("pay 2") == "1" ? 2 : 0;
      const std::string refused = first.Do("pay 4");
      if (refused == "1") booked += 4;
      EXPECT_EQ(refused, "0");
      EXPECT_TRUE(first.Do("error").starts_with("9 the register of " + settings))
          << first.Do("error");
      second.Do("shutdown");
      first.Do("shutdown");
      EXPECT_NE(ReadBooks(settings).find("W kasie=" + std::to_string(booked) + "\n"),
                std::string::npos)
          << ReadBooks(settings);
      EXPECT_EQ(booked, 3);
    }
  }
}

// A program detaches only the users it attached, and a forked child holds no register of its
// parent's: another program's _DF_Shutdown without an _Init, a forked child's calls and the
// child's exit leave the holder attached, its lock held (a third program is refused) and its
// books whole.
TEST(OneRegisterPerFile, AProgramDetachesOnlyTheUsersItAttached) {
  const std::string not_attached =
      "1 no register is attached (no _Init, or after the last _DF_Shutdown)";
  struct Case {
    const char* name;
    const char* fork;  // what a forked child of the holder runs; null: another program shuts down
    const char* answer;
  };
  const Case cases[] = {
      {"another program's shutdown", nullptr, nullptr},
      {"a forked child's shutdown", "shutdown;error", "shutdown;error "},
      {"a forked child's exit", "number", nullptr},
  };
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(mode[0] + ", " + c.name);
      TempDir dir;
      const std::string settings = dir.file("vexla.ini");
      WriteFile(settings, "[Kasa numer 1]\nW kasie=0.00\n");
      RegisterProgram holder(settings, mode);
      ASSERT_EQ(holder.Do("init"), "1");
      if (c.fork == nullptr) {
        RegisterProgram other(settings, mode);
        other.Do("shutdown");
        EXPECT_EQ(other.Do("error"), not_attached);
      } else {
        const std::string answer = holder.Do(std::string("fork ") + c.fork);
        if (c.answer != nullptr) {
          EXPECT_EQ(answer, c.answer + not_attached);
        }
      }
      EXPECT_EQ(holder.Do("users"), "1");
      EXPECT_EQ(holder.Do("pay 1"), "1");
      RegisterProgram third(settings, kEmbedded);
      EXPECT_EQ(third.Do("init"), "0");
      EXPECT_TRUE(third.Do("error").starts_with("9 the register of " + settings + " is held by"));
      holder.Do("shutdown");
      EXPECT_NE(ReadBooks(settings).find("W kasie=1\n"), std::string::npos) << ReadBooks(settings);
    }
  }
}

// A child forked while another thread of its parent is in a call is not left waiting for ever
// for a call lock that a thread it does not have holds: its own calls run.
TEST(OneRegisterPerFile, AChildForkedDuringAnotherThreadsCallMakesItsOwnCalls) {
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    SCOPED_TRACE(mode[0]);
    TempDir dir;
    const std::string settings = dir.file("vexla.ini");
    WriteFile(settings, "[Drukarka]\nParagony=Text,text," + dir.file("no/such/folder") + "\n");
    RegisterProgram holder(settings, mode);
    ASSERT_EQ(holder.Do("init"), "1");
    // The child's count: none of its own in process, the register's at the service.
    EXPECT_EQ(holder.Do("fork-in-call users"), mode == kEmbedded ? "users 0" : "users 1");
    EXPECT_EQ(holder.Do("users"), "1");
    holder.Do("shutdown");
  }
}

// Books in a folder the user may not write: the lock cannot be made there, and the reason says
// so (not that the lock file is missing). A lock file left there by a holder that was killed
// is no lock for that user either: one who may only read the books takes no register, so
// never keeps out the one who may book.
TEST(OneRegisterPerFile, ALockThatCannotBeMadeSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    for (const bool left_behind : {false, true}) {
      SCOPED_TRACE(mode[0] + (left_behind ? ", a lock file left behind" : ""));
      TempDir dir;
      chmod(dir.path().c_str(), 0755);
      const std::string settings = dir.file("vexla.ini");
      WriteFile(settings, "[Kasa numer 1]\nW kasie=0.00\n");
      chmod(settings.c_str(), 0666);
      if (left_behind) {
        RegisterProgram killed(settings, kEmbedded);
        ASSERT_EQ(killed.Do("init"), "1");
        killed.Kill();
        ASSERT_EQ(chmod((settings + ".register.lock").c_str(), 0644), 0);
      }
      RegisterProgram cashier(settings, mode, {}, 65534);
      EXPECT_EQ(cashier.Do("init"), "0");
      const std::string error = cashier.Do("error");
      EXPECT_NE(error.find("could not open the lock " + settings +
                           ".register.lock: " + std::strerror(EACCES)),
                std::string::npos)
          << error;
      RegisterProgram owner(settings, kEmbedded);
      EXPECT_EQ(owner.Do("init"), "1");
      owner.Do("shutdown");
    }
  }
}

// The lock file as made is no one's to take but the users who may write the books: with no
// umask to narrow it, a user who may only read them cannot open a lock file a killed holder
// left, and so cannot hold it against the next holder.
TEST(OneRegisterPerFile, AnotherUserCannotHoldALockFileLeftBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string settings = dir.file("vexla.ini");
  const std::string lock = settings + ".register.lock";
  WriteFile(settings, "[Kasa numer 1]\nW kasie=0.00\n");
  {
    RegisterProgram killed(settings, kEmbedded, [] { umask(0); });
    ASSERT_EQ(killed.Do("init"), "1");
    killed.Kill();
  }
  ASSERT_TRUE(std::filesystem::exists(lock));
  // Another user opens the lock file left there and holds it until told to let go.
  int said[2], told[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(told[1]);
    char held = '0';
    if (setgid(65534) == 0 && setgroups(0, nullptr) == 0 && setuid(65534) == 0) {
      const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) held = '1';
    }
    (void)!write(said[1], &held, 1);
    char done;
    (void)!read(told[0], &done, 1);
    _exit(0);
  }
  close(said[1]);
  close(told[0]);
  char held = '?';
  ASSERT_EQ(read(said[0], &held, 1), 1);
  EXPECT_EQ(held, '0');
  RegisterProgram owner(settings, kEmbedded);
  EXPECT_EQ(owner.Do("init"), "1") << owner.Do("error");
  owner.Do("shutdown");
  close(told[1]);
  close(said[0]);
  waitpid(other, nullptr, 0);
}

// A settings path relative to the working folder names a register by the folder the program
// is in when it attaches: after its last _DF_Shutdown and a change of folder, its next _Init
// attaches the register of the new folder's file, in either mode.
TEST(OneRegisterPerFile, ARelativeSettingsPathIsTakenInTheFolderOfTheInit) {
  for (const std::vector<std::string>& mode : {kEmbedded, kThroughService}) {
    SCOPED_TRACE(mode[0]);
    TempDir dir;
    const std::string first = dir.file("first");
    const std::string second = dir.file("second");
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    std::vector<std::string> environment = mode;
    environment.push_back("VEXLA_INI=vexla.ini");
    RegisterProgram program(first + "/vexla.ini", environment,
                            [&] { (void)!chdir(first.c_str()); });
    ASSERT_EQ(program.Do("init"), "1");
    EXPECT_EQ(program.Do("pay 1"), "1");
    program.Do("shutdown");
    ASSERT_EQ(program.Do("cd " + second), "1");
    ASSERT_EQ(program.Do("init"), "1");
    EXPECT_EQ(program.Do("pay 2"), "1");
    program.Do("shutdown");
    EXPECT_NE(ReadBooks(first + "/vexla.ini").find("W kasie=1\n"), std::string::npos)
        << ReadBooks(first + "/vexla.ini");
    EXPECT_NE(ReadBooks(second + "/vexla.ini").find("W kasie=2\n"), std::string::npos)
        << ReadBooks(second + "/vexla.ini");
  }
}

// Many programs at once on one file in embedded mode: every pay-in is either booked or refused
// at _Init, and the books hold exactly the booked ones.
TEST(OneRegisterPerFile, EmbeddedProgramsAtOnceLoseNoPayIn) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  std::vector<std::unique_ptr<RegisterProgram>> programs;
  for (int i = 0; i < 6; ++i)
    programs.push_back(std::make_unique<RegisterProgram>(settings, kEmbedded));
  for (auto& program : programs) program->Send("init");
  int attached = 0;
  std::vector<RegisterProgram*> holders;
  for (auto& program : programs) {
    if (program->Answer("init") == "1") {
      ++attached;
      holders.push_back(program.get());
    }
  }
  EXPECT_EQ(attached, 1);
  for (int i = 0; i < 50; ++i) {
    for (RegisterProgram* holder : holders) EXPECT_EQ(holder->Do("pay 1"), "1");
  }
  for (RegisterProgram* holder : holders) holder->Do("shutdown");
  EXPECT_NE(ReadBooks(settings).find("W kasie=50\n"), std::string::npos) << ReadBooks(settings);
}

}  // namespace
}  // namespace vexla::testing
