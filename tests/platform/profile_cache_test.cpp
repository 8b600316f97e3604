// The parsed copy of a profile file: every change of the file is seen at the next read, and
// a file that did not change is neither opened again nor written again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/profile.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::TempDir;
using testing::WriteFile;

class ProfileCacheTest : public ::testing::Test {
 protected:
  std::string Read(const char* key = "k") {
    char buffer[64];
    GetPrivateProfileString("A", key, "?", buffer, sizeof buffer, file_.c_str());
    return buffer;
  }

  struct stat StatusOf() const {
    struct stat status {};
    EXPECT_EQ(stat(file_.c_str(), &status), 0);
    return status;
  }

  // Puts back the modification time a change gave the file: only the change time (which no
  // program can set) and the bytes tell the two apart.
  void RestoreModified(const struct stat& before) const {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  }

  // Lets the clock move past the file's change time, so that the next read's copy is trusted.
  static void LetTheFileAge() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

  TempDir dir_;
  std::string file_ = dir_.file("vexla.ini");
};

// Another writer's change of the same size within the same second and with the old
// modification time: in place (same inode) and by a replacement (new inode), on a copy that
// is fresh and on one that is trusted.
TEST_F(ProfileCacheTest, AChangeOfTheSameSizeAndTimeIsSeen) {
  for (const bool aged : {false, true}) {
    for (const bool in_place : {true, false}) {
      SCOPED_TRACE(std::string(aged ? "trusted copy, " : "fresh copy, ") +
                   (in_place ? "in place" : "replaced"));
      WriteFile(file_, "[A]\nk=1\n");
      if (aged) LetTheFileAge();
      ASSERT_EQ(Read(), "1");
      ASSERT_EQ(Read(), "1");
      const struct stat before = StatusOf();
      if (in_place) {
        const int fd = open(file_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "2", 1, 6), 1);
        close(fd);
      } else {
        const std::string other = dir_.file("other.ini");
        WriteFile(other, "[A]\nk=2\n");
        ASSERT_EQ(rename(other.c_str(), file_.c_str()), 0);
      }
      RestoreModified(before);
      EXPECT_EQ(StatusOf().st_size, before.st_size);
      EXPECT_EQ(Read(), "2");
    }
  }
}

// The stamps every stat and fstat report while a StampsStandStill lives: a file system whose
// clock has not moved on between two changes (one tick), or that stamps in whole seconds.
struct timespec standing_stamp {};

class StampsStandStill {
 public:
  explicit StampsStandStill(struct timespec stamp) : saved_(file_ops()) {
    standing_stamp = stamp;
    file_ops().stat = [](const char* path, struct stat* status) {
      const int result = posix_file_ops().stat(path, status);
      if (result == 0) status->st_mtim = status->st_ctim = standing_stamp;
      return result;
    };
    file_ops().fstat = [](int fd, struct stat* status) {
      const int result = posix_file_ops().fstat(fd, status);
      if (result == 0) status->st_mtim = status->st_ctim = standing_stamp;
      return result;
    };
  }
  ~StampsStandStill() { file_ops() = saved_; }

 private:
  FileOps saved_;
};

// A change that leaves even the change time as it was is seen while the copy is younger than
// the stamps' resolution: in the same tick of a file system that stamps in nanoseconds, and
// within two seconds where the stamps are whole seconds.
TEST_F(ProfileCacheTest, AChangeInTheSameTickIsSeen) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const struct timespec stamps[] = {now, {now.tv_sec - 1, 0}};
  for (const struct timespec& stamp : stamps) {
    SCOPED_TRACE(stamp.tv_nsec == 0 ? "whole seconds" : "nanoseconds");
    StampsStandStill still(stamp);
    WriteFile(file_, "[A]\nk=1\n");
    ASSERT_EQ(Read(), "1");
    const int fd = open(file_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "3", 1, 6), 1);
    close(fd);
    EXPECT_EQ(Read(), "3");
  }
}

TEST_F(ProfileCacheTest, ATrustedCopyIsReadWithoutOpeningTheFile) {
  WriteFile(file_, "[A]\nk=1\nj=2\n");
  LetTheFileAge();
  ASSERT_EQ(Read(), "1");
  FileFault opens(FileCall::kOpen, 0);
  FileFault reads(FileCall::kRead, 0);
  EXPECT_EQ(Read("j"), "2");
  EXPECT_EQ(Read("missing"), "?");
  EXPECT_EQ(opens.calls(), 0);
  EXPECT_EQ(reads.calls(), 0);
}

TEST_F(ProfileCacheTest, AWriteUsesTheCopyAndSkipsAnUnchangedFile) {
  ASSERT_NE(WritePrivateProfileString("A", "k", "1", file_.c_str()), 0);
  LetTheFileAge();
  ASSERT_EQ(Read(), "1");
  const ino_t inode = StatusOf().st_ino;
  {
    FileFault renames(FileCall::kRename, 0);
    FileFault opens(FileCall::kOpen, 0);
    EXPECT_NE(WritePrivateProfileString("A", "k", "1", file_.c_str()), 0);
    EXPECT_EQ(renames.calls(), 0);
    // Neither the file, whose copy is trusted, nor its lock file, which stays open.
    EXPECT_EQ(opens.calls(), 0);
  }
  EXPECT_EQ(StatusOf().st_ino, inode);
  EXPECT_NE(WritePrivateProfileString("A", "k", "2", file_.c_str()), 0);
  EXPECT_EQ(Read(), "2");
  EXPECT_EQ(testing::ReadFile(file_), "[A]\nk=2\n");
}

// While a ClockStandsStill lives, the kernel's clock seems not to move: every stamp the kernel
// gave a file reads as the standing stamp, so that a change leaves the stamps as they were. A
// modification time set explicitly (futimens) reads as it was set. The standing stamp lies
// ahead of the real clock, so that no copy is trusted for its age alone.
struct timespec explicit_stamp {};

class ClockStandsStill {
 public:
  explicit ClockStandsStill(struct timespec stamp) : saved_(file_ops()) {
    standing_stamp = stamp;
    explicit_stamp = {};
    file_ops().futimens = [](int fd, const struct timespec times[2]) {
      const int result = posix_file_ops().futimens(fd, times);
      if (result == 0) explicit_stamp = times[1];
      return result;
    };
    file_ops().stat = [](const char* path, struct stat* status) {
      const int result = posix_file_ops().stat(path, status);
      if (result == 0) Stand(status);
      return result;
    };
    file_ops().fstat = [](int fd, struct stat* status) {
      const int result = posix_file_ops().fstat(fd, status);
      if (result == 0) Stand(status);
      return result;
    };
  }
  ~ClockStandsStill() { file_ops() = saved_; }

 private:
  static void Stand(struct stat* status) {
    const bool set = status->st_mtim.tv_sec == explicit_stamp.tv_sec &&
                     status->st_mtim.tv_nsec == explicit_stamp.tv_nsec;
    if (!set) status->st_mtim = standing_stamp;
    status->st_ctim = standing_stamp;
  }

  FileOps saved_;
};

// What this process wrote is read back from its copy without opening the file again. A write
// after the first opens nothing but its temporary (the lock file and the folder stay open)
// and syncs the temporary and the folder.
TEST_F(ProfileCacheTest, OurOwnWriteIsReadWithoutOpeningTheFile) {
  ASSERT_NE(WritePrivateProfileString("A", "k", "1", file_.c_str()), 0);
  {
    FileFault opens(FileCall::kOpen, 0);
    FileFault syncs(FileCall::kFsync, 0);
    ASSERT_NE(WritePrivateProfileString("A", "j", "2", file_.c_str()), 0);
    EXPECT_EQ(opens.calls(), 0);
    EXPECT_EQ(syncs.calls(), 2);
  }
  FileFault opens(FileCall::kOpen, 0);
  FileFault reads(FileCall::kRead, 0);
  EXPECT_EQ(Read(), "1");
  EXPECT_EQ(Read("j"), "2");
  EXPECT_EQ(opens.calls(), 0);
  EXPECT_EQ(reads.calls(), 0);
}

// Another program's change right after our write, in the same tick of the kernel's clock (the
// stamps do not move): in place, truncated and written anew, and by a replacement; and after a
// write whose file could not be given its stamp.
TEST_F(ProfileCacheTest, AChangeRightAfterOurWriteIsSeen) {
  enum class Change { kInPlace, kTruncated, kReplaced };
  const struct {
    const char* name;
    Change change;
    bool stamp_refused;
  } cases[] = {
      {"in place", Change::kInPlace, false},
      {"truncated", Change::kTruncated, false},
      {"replaced", Change::kReplaced, false},
      {"in place, no stamp", Change::kInPlace, true},
  };
  struct timespec ahead {};
  clock_gettime(CLOCK_REALTIME_COARSE, &ahead);
  ahead.tv_sec += 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(WritePrivateProfileString("A", "k", "0", file_.c_str()), 0);
    ClockStandsStill still(ahead);
    {
      std::optional<FileFault> refused;
      if (c.stamp_refused) refused.emplace(FileCall::kFutimens, 1, EPERM);
      ASSERT_NE(WritePrivateProfileString("A", "k", "1", file_.c_str()), 0);
    }
    ASSERT_EQ(Read(), "1");
    switch (c.change) {
      case Change::kInPlace: {
        const int fd = open(file_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "2", 1, 6), 1);
        close(fd);
        break;
      }
      case Change::kTruncated:
        WriteFile(file_, "[A]\nk=2\n");
        break;
      case Change::kReplaced: {
        const std::string other = dir_.file("other.ini");
        WriteFile(other, "[A]\nk=2\n");
        ASSERT_EQ(rename(other.c_str(), file_.c_str()), 0);
        break;
      }
    }
    EXPECT_EQ(Read(), "2");
  }
}

// The lock file kept open must still be the one other writers lock.
TEST_F(ProfileCacheTest, ARemovedLockFileIsOpenedAgain) {
  ASSERT_NE(WritePrivateProfileString("A", "k", "1", file_.c_str()), 0);
  ASSERT_EQ(unlink((file_ + ".lock").c_str()), 0);
  ASSERT_NE(WritePrivateProfileString("A", "k", "2", file_.c_str()), 0);
  const int other = open((file_ + ".lock").c_str(), O_RDWR);
  ASSERT_GE(other, 0) << "no lock file where other writers look for it";
  close(other);
  EXPECT_EQ(Read(), "2");
}

}  // namespace
}  // namespace vexla::platform
