// The system register's systemd units: they verify, and the service runs on a socket handed
// over by socket activation (LISTEN_FDS), as systemd would start it, by the standard helper.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "service/register_program.h"
#include "support/temp_dir.h"

namespace vexla::testing {
namespace {

// The units with the service program of this build in place of the installed one.
std::string UnitsIn(const TempDir& dir) {
  const std::string folder = dir.file("units");
  std::filesystem::create_directories(folder);
  const std::string source = std::string(VEXLA_SOURCE_DIR) + "/install/systemd/";
  WriteFile(folder + "/vexla-registerd.socket", ReadFile(source + "vexla-registerd.socket"));
  WriteFile(folder + "/vexla-registerd.service",
            std::regex_replace(ReadFile(source + "vexla-registerd.service"),
                               std::regex("/usr/bin/vexla-registerd"), VEXLA_SERVICE_PROGRAM_PATH));
  return folder;
}

TEST(SystemRegister, TheUnitsVerify) {
  TempDir dir;
  const std::string units = UnitsIn(dir);
  // The verifier opens the unit's Documentation= manual page: this tree's own.
  std::filesystem::create_directories(dir.file("man/man8"));
  WriteFile(dir.file("man/man8/vexla-registerd.8"),
            ReadFile(std::string(VEXLA_SOURCE_DIR) + "/docs/man/vexla-registerd.8"));
  const std::string command = "MANPATH=" + dir.file("man") + " systemd-analyze verify " + units +
                              "/vexla-registerd.socket " + units + "/vexla-registerd.service > " +
                              dir.file("verify.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.file("verify.txt"));
  const std::string service = ReadFile(units + "/vexla-registerd.service");
  for (const char* line : {"User=vexla", "RuntimeDirectory=vexla", "StateDirectory=vexla",
                           "SupplementaryGroups=lp dialout"}) {
    EXPECT_NE(service.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  // The service opens the printer, the drawer and the display itself.
  EXPECT_EQ(service.find("\nPrivateDevices=yes"), std::string::npos);
  const std::string socket = ReadFile(units + "/vexla-registerd.socket");
  EXPECT_NE(socket.find("\nListenStream=/run/vexla/registerd.sock\n"), std::string::npos);
  EXPECT_NE(socket.find("\nSocketMode=0660\n"), std::string::npos);
}

// The service started on a socket handed over, as the socket unit does: every program that
// names that socket shares its one register, and no socket of the user's own is made.
TEST(SystemRegister, ServesOnTheSocketSystemdHandsOver) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  const std::string socket = dir.file("registerd.sock");
  const pid_t activator = fork();
  if (activator == 0) {
    execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "-l", socket.c_str(), "-E",
          "VEXLA_SERVICE_IDLE_MS=500", VEXLA_SERVICE_PROGRAM_PATH, "--settings", settings.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  {
    const std::vector<std::string> system = {"VEXLA_SYSTEM_SOCKET=" + socket};
    RegisterProgram first(settings, system), second(settings, system);
    ASSERT_EQ(first.Do("init"), "1");
    ASSERT_EQ(second.Do("init"), "1");
    EXPECT_EQ(first.Do("users"), "2");
    EXPECT_EQ(second.Do("pay 3"), "1");
    EXPECT_EQ(first.Do("cash"), "3.00=0xcp-2");
    EXPECT_EQ(ServicesOf(settings), std::vector<pid_t>{activator}) << "the helper became it";
    EXPECT_NE(first.Do("status").find(" socket " + socket + "|"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ServiceSocket(settings)));
    second.Do("shutdown");
    first.Do("shutdown");
  }
  int status = 0;
  waitpid(activator, &status, 0);  // idle, it ends
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFile(settings).find("W kasie=3\n"), std::string::npos) << ReadFile(settings);
}

}  // namespace
}  // namespace vexla::testing
