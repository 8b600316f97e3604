// What a profile file may be on disk: links, things that are not files, files that cannot be
// read, modes and owners, leftovers of killed writers, and the line ends of old editors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "support/device_helpers.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using testing::FilesIn;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class ProfileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearError(); }
  void TearDown() override { ClearError(); }

  int Write(const std::string& path, const char* value = "2") {
    return WritePrivateProfileString("A", "k", value, path.c_str());
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
  }

  TempDir dir_;
  std::string file_ = dir_.file("vexla.ini");
};

TEST_F(ProfileFilesTest, ALinkStaysALinkAndItsTargetIsReplacedBesideItself) {
  std::filesystem::create_directory(dir_.path() / "data");
  const std::string target = dir_.file("data/books.ini");
  WriteFile(target, "[A]\nk=1\n");
  std::filesystem::create_symlink("data/books.ini", file_);

  ASSERT_NE(Write(file_), 0);
  EXPECT_TRUE(S_ISLNK(ModeOf(file_)));
  EXPECT_EQ(std::filesystem::read_symlink(file_), "data/books.ini");
  EXPECT_EQ(ReadFile(target), "[A]\nk=2\n");
  // The lock belongs to the file that is replaced, so every path to it shares one lock.
  EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"data", "vexla.ini"}));
  EXPECT_TRUE(std::filesystem::exists(target + ".lock"));

  // A link to a file that does not exist yet creates it there.
  const std::string dangling = dir_.file("new.ini");
  std::filesystem::create_symlink("data/fresh.ini", dangling);
  ASSERT_NE(Write(dangling), 0);
  EXPECT_TRUE(S_ISLNK(ModeOf(dangling)));
  EXPECT_EQ(ReadFile(dir_.file("data/fresh.ini")), "[A]\nk=2\n");
}

// Undoing a write that created the file removes that file again: through a link that led
// nowhere, the file it leads to, while the link stays as it was.
TEST_F(ProfileFilesTest, UndoingAWriteThatCreatedTheFileRemovesItAndKeepsALink) {
  std::filesystem::create_directory(dir_.path() / "data");
  const std::string dangling = dir_.file("new.ini");
  std::filesystem::create_symlink("data/fresh.ini", dangling);
  for (const std::string& path : {file_, dangling}) {
    ProfileChange change;
    const std::vector<ProfileEntry> entries = {{"k", "2"}};
    ASSERT_NE(WritePrivateProfileEntries("A", entries, path.c_str(), &change), 0) << path;
    ASSERT_FALSE(change.existed) << path;
    ASSERT_NE(UndoProfileChange(change, path.c_str()), 0) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(S_ISLNK(ModeOf(dangling)));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("data/fresh.ini")));
}

// A write follows the path where it leads now, not where it led at the last write: a file
// turned into a link, a link turned to another file or back into a file, a link to a device.
TEST_F(ProfileFilesTest, APathChangedBetweenWritesIsFollowedWhereItLeadsNow) {
  std::filesystem::create_directory(dir_.path() / "data");
  const std::string a = dir_.file("data/a.ini");
  const std::string b = dir_.file("data/b.ini");
  WriteFile(a, "[A]\nk=a\n");
  WriteFile(b, "[A]\nk=b\n");
  ASSERT_NE(Write(file_, "1"), 0);
  EXPECT_EQ(ReadFile(file_), "[A]\nk=1\n");

  std::filesystem::remove(file_);
  std::filesystem::create_symlink("data/a.ini", file_);
  ASSERT_NE(Write(file_, "2"), 0);
  EXPECT_TRUE(S_ISLNK(ModeOf(file_)));
  EXPECT_EQ(ReadFile(a), "[A]\nk=2\n");
  EXPECT_TRUE(std::filesystem::exists(a + ".lock"));

  std::filesystem::remove(file_);
  std::filesystem::create_symlink("data/b.ini", file_);
  ASSERT_NE(Write(file_, "3"), 0);
  EXPECT_EQ(ReadFile(b), "[A]\nk=3\n");
  EXPECT_EQ(ReadFile(a), "[A]\nk=2\n");
  EXPECT_TRUE(std::filesystem::exists(b + ".lock"));

  std::filesystem::remove(file_);
  WriteFile(file_, "[A]\nk=0\n");
  ASSERT_NE(Write(file_, "4"), 0);
  EXPECT_FALSE(S_ISLNK(ModeOf(file_)));
  EXPECT_EQ(ReadFile(file_), "[A]\nk=4\n");
  EXPECT_EQ(ReadFile(b), "[A]\nk=3\n");

  std::filesystem::remove(file_);
  std::filesystem::create_symlink("/dev/null", file_);
  EXPECT_EQ(Write(file_, "5"), 0);
  EXPECT_EQ(LastError().code, ErrorCode::kSettingsUnreadable);
  EXPECT_TRUE(S_ISLNK(ModeOf(file_)));
}

// Each thing that is not a regular file of sensible size is refused for reading and writing
// alike, and stays what it was; none of them may make a read block or run without end.
TEST_F(ProfileFilesTest, WhatIsNotASmallRegularFileIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"socket",
       [](const std::string& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof address.sun_path);
         p.copy(address.sun_path, p.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       }},
      {"device behind a link",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"file above 1 MiB",
       [](const std::string& p) {
         WriteFile(p, "[A]\nk=1\n" + std::string(kMaxProfileFileSize, ';'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file_);
    c.make(file_);
    const mode_t before = ModeOf(file_);
    ClearError();
    const ProfileValue read = ReadProfileValue("A", "k", file_.c_str());
    EXPECT_EQ(read.state, FileState::kRefused);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(LastError().code, ErrorCode::kSettingsUnreadable);
    EXPECT_NE(LastError().text.find(file_.substr(file_.rfind('/'))), std::string::npos)
        << LastError().text;

    EXPECT_EQ(Write(file_), 0);
    EXPECT_EQ(ModeOf(file_), before);
    EXPECT_NE(LastError().code, ErrorCode::kNone);
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/zero.lock"));
}

TEST_F(ProfileFilesTest, AFileOfExactlyTheLimitIsRead) {
  const std::string head = "[A]\nk=1\n";
  WriteFile(file_, head + std::string(kMaxProfileFileSize - head.size(), ';'));
  const ProfileValue read = ReadProfileValue("A", "k", file_.c_str());
  EXPECT_EQ(read.state, FileState::kRead);
  EXPECT_EQ(read.value, "1");
}

// An existing file that cannot be read is never taken for a missing one, whose defaults
// would then be written over it.
TEST_F(ProfileFilesTest, AnUnreadableFileIsNotAMissingOne) {
  WriteFile(file_, "[A]\nk=7\n");
  {
    testing::FileFault denied(testing::FileCall::kOpen, 1, EACCES);
    const ProfileValue read = ReadProfileValue("A", "k", file_.c_str());
    EXPECT_EQ(read.state, FileState::kRefused);
    EXPECT_EQ(LastError().text, FileErrorText("cannot open", file_, EACCES));
  }
  ClearError();
  {
    testing::FileFault failing(testing::FileCall::kRead, 1, EIO);
    EXPECT_EQ(ReadProfileValue("A", "k", file_.c_str()).state, FileState::kRefused);
    EXPECT_EQ(LastError().text, FileErrorText("cannot read", file_, EIO));
  }
  EXPECT_EQ(ReadProfileValue("A", "missing", dir_.file("none.ini").c_str()).state,
            FileState::kMissing);
}

// The same with the permissions of the file itself: root reads everything, so a child that
// gives up root does the reading.
TEST_F(ProfileFilesTest, AFileOfAnotherUserIsRefusedNotEmpty) {
  WriteFile(file_, "[A]\nk=7\n");
  ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0) {
      ASSERT_EQ(chown(file_.c_str(), 0, 0), 0);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    } else if (chmod(file_.c_str(), 0) != 0) {
      _exit(3);
    }
    const bool refused = ReadProfileValue("A", "k", file_.c_str()).state == FileState::kRefused;
    const bool not_written = Write(file_, "1") == 0;
    _exit(refused && not_written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(file_), "[A]\nk=7\n");
}

TEST_F(ProfileFilesTest, ANewFileTakesTheUmaskAndAReplacementKeepsModeAndOwner) {
  struct UmaskCase {
    mode_t umask;
    mode_t mode;
  };
  for (const UmaskCase& c : {UmaskCase{022, 0644}, UmaskCase{027, 0640}, UmaskCase{0, 0666}}) {
    SCOPED_TRACE(c.umask);
    std::filesystem::remove(file_);
    const mode_t previous = umask(c.umask);
    const int written = Write(file_);
    umask(previous);
    ASSERT_NE(written, 0);
    EXPECT_EQ(ModeOf(file_) & 07777, c.mode);
  }

  ASSERT_EQ(chmod(file_.c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file_.c_str(), 4321, 8765), 0);
  }
  ASSERT_NE(Write(file_, "3"), 0);
  struct stat status {};
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 8765u);
  }
}

// The temporary is created with mode 0600: a file of that mode needs no change of mode, any
// other mode is given to the temporary before it takes the file's place.
TEST_F(ProfileFilesTest, TheModeIsSetOnlyWhereTheTemporaryLacksIt) {
  struct Case {
    mode_t mode;
    int mode_changes;
  };
  for (const Case& c : {Case{0600, 0}, Case{0644, 1}, Case{0400, 1}, Case{04600, 1}}) {
    SCOPED_TRACE(c.mode);
    WriteFile(file_, "[A]\nk=1\n");
    ASSERT_EQ(chmod(file_.c_str(), c.mode), 0);
    testing::FileFault counted(testing::FileCall::kFchmod, 0);
    ASSERT_NE(Write(file_), 0);
    EXPECT_EQ(counted.calls(), c.mode_changes);
    EXPECT_EQ(ModeOf(file_) & 07777, c.mode);
    EXPECT_EQ(ReadFile(file_), "[A]\nk=2\n");
  }
}

TEST_F(ProfileFilesTest, AnOwnerThatCannotBeKeptDoesNotStopTheWrite) {
  WriteFile(file_, "[A]\nk=1\n");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file_.c_str(), 4321, 8765), 0);
  }
  {
    testing::FileFault chown_fails(testing::FileCall::kFchown, 1, EPERM);
    ASSERT_NE(Write(file_), 0);
    EXPECT_EQ(chown_fails.fired(), geteuid() == 0);
  }
  EXPECT_EQ(ReadFile(file_), "[A]\nk=2\n");
}

// Root's command on books in another user's folder (the system register's, its service's)
// makes its files that user's, so the service can lock, read and replace them afterwards; a
// file root already had there keeps its owner, and so does one of root's linked in from
// elsewhere.
TEST_F(ProfileFilesTest, WhatRootMakesInAnotherUsersFolderIsThatUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  const std::string folder = dir_.file("state");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
  const std::string books = folder + "/vexla.ini";
  const std::string kept = folder + "/kept.ini";
  WriteFile(kept, "[A]\nk=1\n");
  const std::string linked = folder + "/linked.ini";
  WriteFile(dir_.file("root.ini.lock"), "");
  ASSERT_EQ(link(dir_.file("root.ini.lock").c_str(), (linked + ".lock").c_str()), 0);
  for (const std::string& file : {books, kept, linked}) ASSERT_NE(Write(file), 0) << file;

  struct Case {
    std::string file;
    uid_t owner;
    gid_t group;
  };
  for (const Case& c : {Case{books, 4321, 8765}, Case{books + ".lock", 4321, 8765},
                        Case{kept, 0, 0}, Case{kept + ".lock", 4321, 8765},
                        Case{linked + ".lock", 0, 0}}) {
    struct stat status {};
    ASSERT_EQ(lstat(c.file.c_str(), &status), 0) << c.file;
    EXPECT_EQ(status.st_uid, c.owner) << c.file;
    EXPECT_EQ(status.st_gid, c.group) << c.file;
  }
}

// The temporary that replaces the file is closed on exec: a program started by another thread
// meanwhile would otherwise hold the new settings file open for writing.
TEST_F(ProfileFilesTest, TheReplacementIsNotInheritedByAProgramStartedMeanwhile) {
  TempDir dir;
  const std::string path = dir.file("vexla.ini");
  static int descriptor_flags = -1;
  const FileOps saved = file_ops();
  file_ops().mkstemp = [](char* name) {
    const int fd = posix_file_ops().mkstemp(name);
    descriptor_flags = fcntl(fd, F_GETFD);
    return fd;
  };
  const int written = Write(path);
  file_ops() = saved;
  ASSERT_EQ(written, 1);
  ASSERT_GE(descriptor_flags, 0);
  EXPECT_NE(descriptor_flags & FD_CLOEXEC, 0);
}

TEST_F(ProfileFilesTest, LockFilesAreNotFollowed) {
  const std::string elsewhere = dir_.file("elsewhere");
  WriteFile(elsewhere, "untouched");
  std::filesystem::create_symlink(elsewhere, file_ + ".lock");
  EXPECT_EQ(Write(file_), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadFile(elsewhere), "untouched");
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// A writer killed while its temporary exists leaves it; the next writer that holds the lock
// removes it, and nothing that only looks alike.
TEST_F(ProfileFilesTest, TemporariesOfKilledWritersAreRemoved) {
  WriteFile(file_, "[A]\nk=1\n");
  const std::vector<std::string> unrelated = {"vexla.ini.tmp-toolong", "other.ini.tmp-ABCDEF",
                                              "vexla.ini.tmp"};
  for (const std::string& name : unrelated) WriteFile(dir_.file(name), "x");
  // Left before this process wrote to the file.
  WriteFile(dir_.file("vexla.ini.tmp-OLD123"), "[A]\nk=0\n");
  ASSERT_NE(Write(file_, "2"), 0);

  for (int kill_at = 1; kill_at <= 2; ++kill_at) {
    SCOPED_TRACE(kill_at);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Dies with its temporary written but not yet in place: at its fsync or its rename.
      if (kill_at == 1) file_ops().fsync = [](int) -> int { _exit(9); };
      if (kill_at == 2) file_ops().rename = [](const char*, const char*) -> int { _exit(9); };
      Write(file_, "5");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(FilesIn(dir_).size(), unrelated.size() + 3);  // the file, its lock, the temporary
    ASSERT_NE(Write(file_, "3"), 0);
    std::set<std::string> expected(unrelated.begin(), unrelated.end());
    expected.insert({"vexla.ini", "vexla.ini.lock"});
    EXPECT_EQ(FilesIn(dir_), expected);
  }
  EXPECT_EQ(ReadFile(file_), "[A]\nk=3\n");
}

struct LineEndCase {
  const char* what;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(ProfileFilesTest, ALoneCarriageReturnEndsALine) {
  WriteFile(file_, "[Kasa]\rW kasie=5\rNumer paragonu=7\r[B]\rk=1");
  EXPECT_EQ(ReadProfileValue("Kasa", "Numer paragonu", file_.c_str()).value, "7");
  EXPECT_EQ(ReadProfileValue("B", "k", file_.c_str()).value, "1");

  const LineEndCase cases[] = {
      {"CR file stays CR", "[A]\rk=1\r; end\r", "A", "j", "2", "[A]\rk=1\rj=2\r; end\r"},
      {"new section after a CR file without last line end", "[A]\ra=1", "B", "b", "2",
       "[A]\ra=1\r[B]\rb=2\r"},
      {"a new line takes the first line end", "[A]\rk=1\n", "A", "j", "2", "[A]\rk=1\nj=2\r"},
  };
  for (const LineEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file_, c.before);
    ASSERT_NE(WritePrivateProfileString(c.section, c.key, c.value, file_.c_str()), 0);
    EXPECT_EQ(ReadFile(file_), c.after);
  }
}

}  // namespace
}  // namespace vexla::platform
