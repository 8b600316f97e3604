#include "platform/module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

TEST(ModuleTest, RegisterApplicationName) {
  struct Case {
    const char* path;
    bool is_register;
  };
  const Case cases[] = {
      {"vexla", true},
      {"VEXLA", true},
      {"Vexla.EXE", true},
      {"vexla.exe", true},
      {"/usr/bin/vexla", true},
      {"/opt/kasa/VeXlA.ExE", true},
      {"/home/vexla.exe/vexla", true},
      {"", false},
      {"vexla2", false},
      {"vexla.sh", false},
      {"xvexla", false},
      {"vexla.exe.exe", false},
      {".exe", false},
      {"/usr/bin/vexla/", false},
      {"/vexla/bin/kasa", false},
      {"vexla ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRegisterApplicationName(c.path), c.is_register) << '"' << c.path << '"';
  }
}

TEST(ModuleTest, ThisProgramIsNotTheRegisterApplication) {
  EXPECT_EQ(GetModuleHandle("Vexla"), nullptr);
  EXPECT_EQ(GetModuleHandle("platform_tests"), nullptr);
  EXPECT_EQ(GetModuleHandle(nullptr), nullptr);
  EXPECT_EQ(GetModuleFileName(nullptr), "");
}

TEST(ModuleTest, LibraryModuleIsTheFileHoldingThisCode) {
  // The library is linked into this test program, so its file is the program's.
  const ModuleHandle library = LibraryModule();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(GetModuleFileName(library), std::filesystem::canonical("/proc/self/exe").string());
  int unrelated = 0;
  EXPECT_EQ(GetModuleFileName(&unrelated), "");
}

// Run only in a copy of this program started by RunsUnderTheRegisterApplicationsName.
TEST(ModuleChild, DISABLED_SeesTheRegisterApplication) {
  const ModuleHandle application = GetModuleHandle("Vexla");
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(GetModuleHandle("VEXLA"), application);
  EXPECT_EQ(GetModuleHandle("Kasa"), nullptr);
  EXPECT_NE(application, LibraryModule());
  // The parent compares the path, which also shows that this test ran at all.
  testing::WriteFile(Environment("VEXLA_TEST_CHILD_REPORT"), GetModuleFileName(application));
}

TEST(ModuleTest, RunsUnderTheRegisterApplicationsName) {
  testing::TempDir dir;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  for (const char* name : {"vexla", "Vexla.EXE"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path copy = dir.path() / name;
    std::filesystem::copy_file(self, copy);
    const std::string expected = std::filesystem::canonical(copy).string();
    const std::string report = dir.file(std::string(name) + ".report");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("VEXLA_TEST_CHILD_REPORT", report.c_str(), 1);
      execl(copy.c_str(), name, "--gtest_also_run_disabled_tests",
            "--gtest_filter=ModuleChild.DISABLED_SeesTheRegisterApplication", nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::ReadFile(report), expected);
  }
}

TEST(ModuleTest, EnvironmentValueOrEmpty) {
  setenv("VEXLA_TEST_VARIABLE", "/var/lib/vexla/vexla.ini", 1);
  EXPECT_EQ(Environment("VEXLA_TEST_VARIABLE"), "/var/lib/vexla/vexla.ini");
  unsetenv("VEXLA_TEST_VARIABLE");
  EXPECT_EQ(Environment("VEXLA_TEST_VARIABLE"), "");
}

}  // namespace
}  // namespace vexla::platform
