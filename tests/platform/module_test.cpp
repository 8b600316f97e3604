/*
 * Checks how the module services recognise the register application by its executable's name, and
 * how they find a module's file. This test program has another name, so the lookups made inside it
 * give null. The positive case runs in a child process: a probe program is copied under an
 * accepted name and started, and it answers with its exit code and with the path it prints.
 */
#include "platform/module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
  // Case is ignored, only the part after the last slash counts, and one ".exe" may follow the
  // name. "/home/vexla.exe/vexla" passes by its last part, while "/usr/bin/vexla/" fails because
  // that part is empty.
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
  // A stack variable's address lies in no loaded file, so no name is found for it.
  int unrelated = 0;
  EXPECT_EQ(GetModuleFileName(&unrelated), "");
}

TEST(ModuleTest, RunsUnderTheRegisterApplicationsName) {
  // A small program, copied under the register application's names, reports what the module
  // services see from inside it.
  testing::TempDir dir;
  const std::filesystem::path probe = VEXLA_MODULE_PROBE;
  for (const char* name : {"vexla", "Vexla.EXE"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path copy = dir.path() / name;
    std::filesystem::copy_file(probe, copy);
    const std::string report = dir.file(std::string(name) + ".report");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Redirected before execl because the new program inherits the open descriptor, which sends
      // the probe's output to the report file.
      if (freopen(report.c_str(), "w", stdout) == nullptr) _exit(126);
      execl(copy.c_str(), name, nullptr);
      // Reached only when execl fails. The code 127, like 126 above, differs from the probe's own
      // 2 to 5, and _exit keeps the child from running the test program's exit handlers.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::ReadFile(report), std::filesystem::canonical(copy).string());
  }
}

TEST(ModuleTest, EnvironmentValueOrEmpty) {
  setenv("VEXLA_TEST_VARIABLE", "/var/lib/vexla/vexla.ini", 1);
  EXPECT_EQ(Environment("VEXLA_TEST_VARIABLE"), "/var/lib/vexla/vexla.ini");
  unsetenv("VEXLA_TEST_VARIABLE");
  // An unset variable reads as an empty string, so callers cannot tell it from one set to nothing.
  EXPECT_EQ(Environment("VEXLA_TEST_VARIABLE"), "");
}

}  // namespace
}  // namespace vexla::platform
