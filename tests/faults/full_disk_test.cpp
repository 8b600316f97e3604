// The settings file on a full disk: a small tmpfs of this process's own, filled up, where the
// process may mount one (root), else every write failing with ENOSPC. Every booking call and
// every `vexla` command that books reports the failure, the file stays byte for byte, and
// nothing that was not booked reaches the paper.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../cli/vexla_process.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

constexpr char kBooks[] =
    "[Kasa numer 1]\nW kasie=3\nObrot A=100\nObrot B=0\nObrot C=0\nObrot D=0\nObrot E=0\n"
    "Numer paragonu=7\n";

// A small tmpfs at folder, private to this process: it goes away with the process.
bool MountSmallDisk(const std::string& folder, std::string* why) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// Fills the disk of folder to the last byte.
void FillDisk(const std::string& folder) {
  FILE* out = std::fopen((folder + "/filler").c_str(), "w");
  if (out == nullptr) return;
  std::setvbuf(out, nullptr, _IONBF, 0);
  const std::string block(256, 'x');
  while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) {
  }
  while (std::fwrite("x", 1, 1, out) == 1) {
  }
  std::fclose(out);
}

ssize_t WriteNothing(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = (dir_.path() / "disk").string();
    std::filesystem::create_directory(disk_);
    settings_ = disk_ + "/vexla.ini";
    WriteFile(dir_.file("win.ini"), "[intl]\nsShortDate=yy/mm/dd\n");
    setenv("VEXLA_WIN_INI", dir_.file("win.ini").c_str(), 1);
    std::string why;
    mounted_ = MountSmallDisk(disk_, &why);
    if (!mounted_) {
      std::cout << "[ note     ] no tmpfs of our own (" << why << "): writes fail with ENOSPC instead\n";
    }
    WriteFile(settings_, std::string(kBooks) + "[Drukarka]\nParagony=Test,text," + paper() + "\n");
    if (mounted_) FillDisk(disk_);
    before_ = ReadFile(settings_);
  }
  void TearDown() override {
    platform::file_ops() = platform::posix_file_ops();
    while (_UsersNo() > 0) _DF_Shutdown();
    unsetenv("VEXLA_WIN_INI");
  }

  // In-process calls on the full disk; the paper lies on a disk with room.
  void FailWrites() const {
    if (!mounted_) platform::file_ops().write = &WriteNothing;
  }

  std::string paper() const { return dir_.file("paper.txt"); }

  TempDir dir_;
  std::string disk_;
  std::string settings_;
  std::string before_;
  bool mounted_ = false;
};

TEST_F(FullDisk, EveryBookingFailsAndTheFileStaysAsItWas) {
  ASSERT_EQ(vexla_set_settings_file(settings_.c_str()), 1);
  ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1) << vexla_last_error_text();
  FailWrites();
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(_NowyParagon(nullptr), 1) << vexla_last_error_text();
    ASSERT_EQ(_Pozycja("Chleb", 1, VEXLA_KLASA_A, 4.5L), 1);
    long double due = 0;
    EXPECT_EQ(_KlientPlaci(0, &due, nullptr, 0), 0) << "attempt " << attempt;
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_JOURNAL);
    EXPECT_NE(std::string(vexla_last_error_text()).find(std::strerror(ENOSPC)), std::string::npos)
        << vexla_last_error_text();
    EXPECT_EQ(_Wplata(0, 10.0L), 0);
    EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_JOURNAL);
    EXPECT_EQ(_StanKasy(), 3.0L) << "the record went ahead of the file";
    EXPECT_EQ(_NumerParagonu(), 6);
  }
  _DF_Shutdown();
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_BOOKS_NOT_SAVED);
  EXPECT_EQ(ReadFile(settings_), before_);
  EXPECT_EQ(ReadFile(paper()), "") << "a receipt that was not booked was printed";
}

TEST_F(FullDisk, EveryCommandThatBooksExitsWithTheReason) {
  if (!mounted_) GTEST_SKIP() << "the program's writes cannot be made to fail without a disk of our own";
  VexlaProgram vexla(dir_);
  const std::vector<std::vector<std::string>> commands = {
      {"receipt", "-"}, {"pay-in", "5"}, {"feed", "5"}, {"header", "Sklep"}, {"shift-report", "Jan"},
      {"config", "printer", "Inna,text,/dev/null"}};
  for (const auto& command : commands) {
    std::vector<std::string> args = {"--settings", settings_};
    args.insert(args.end(), command.begin(), command.end());
    const VexlaRun run = vexla.Run(args, R"({"items":[{"name":"Chleb","price":"4.50","class":"A"}]})", false);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.out << run.err;
    EXPECT_NE(run.err.find(std::strerror(ENOSPC)), std::string::npos) << command[0] << ": " << run.err;
    EXPECT_EQ(ReadFile(settings_), before_) << command[0];
  }
  EXPECT_EQ(ReadFile(paper()).find("PARAGON NR"), std::string::npos)
      << "a receipt that was not booked was printed";
}

TEST_F(FullDisk, StandardInputWithNoRoomToBeKeptForTheCheckIsRefusedBeforeAnythingPrints) {
  if (!mounted_) GTEST_SKIP() << "the program's writes cannot be made to fail without a disk of our own";
  VexlaProgram vexla(dir_);
  // The temporary folder and the settings file's folder are both on the full disk.
  vexla.SetEnv("TMPDIR", disk_);
  const VexlaRun run = vexla.Run({"--settings", settings_, "receipt", "-"},
                                 R"({"items":[{"name":"Chleb","price":"4.50","class":"A"}]})", false);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(run.err.starts_with("vexla: cannot ")) << run.err;
  EXPECT_NE(run.err.find(std::strerror(ENOSPC)), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(settings_), before_);
  EXPECT_EQ(ReadFile(paper()), "");
}

}  // namespace
}  // namespace vexla::testing
