/*
 * Checks reading, writing and replacing INI-style profile files, then the system profile's path,
 * its printer and date fallbacks, and the translation of locale date formats. ProfileTest gives a
 * test its own folder and settings file, and its tests typically put known bytes on disk, call the
 * profile functions and compare the value read back or the bytes left. FileFault makes a chosen
 * file call fail, or only counts it, to show that a write leaves either the old file or the new
 * one. SystemProfileTest adds a pinned environment and puts the process-wide printer source back.
 * Environment changes go through ScopedEnv, whose destructor restores the old value, so its object
 * must outlive the calls that rely on it.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sets an environment variable (or unsets it for null) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, because setenv and unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly after a later scope had set it
  // again.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  // Empty when the variable was not set at all, which differs from set to an empty string: the
  // destructor then unsets it instead of setting it.
  std::optional<std::string> old_;
};

class ProfileTest : public ::testing::Test {
 protected:
  // The default "?" lets a caller tell a missing key from an empty value, which reads as "". The
  // returned count must equal the length of the text, without its terminator. With this buffer a
  // value is cut after 255 characters, so longer ones need another way of reading.
  std::string Read(const char* section, const char* key, const char* def = "?") {
    char buffer[256];
    const int copied =
        GetPrivateProfileString(section, key, def, buffer, sizeof buffer, file_.c_str());
    EXPECT_EQ(copied, static_cast<int>(std::string(buffer).size()));
    return buffer;
  }

  // Names in the folder other than the settings file and its lock file: temporary files
  // that a write left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // The lock file is left out because it stays in the folder after a successful write.
      if (name != "vexla.ini" && name != "vexla.ini.lock") names.push_back(name);
    }
    return names;
  }

  // Must be declared before file_, whose initializer asks it for a path.
  TempDir dir_;
  std::string file_ = dir_.file("vexla.ini");
};

// ---------------------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* what;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;  // "?" is the default
};

// Each row is one rule of the parser. A lookup stops at the first section whose name matches: in
// "[A]\nj=1\n[a]\nk=2\n" that section has only j, so k gives the default although the second one
// holds it. Quotes lose one matching pair, so ""x"" reads as "x" with its inner quotes. The CP1250
// literals are split before a "d" because it is a hex digit and would otherwise become part of the
// escape in front of it.
const ReadCase kReadCases[] = {
    {"plain", "[Kasa]\nW kasie=12.5\n", "Kasa", "W kasie", "12.5"},
    {"section and key ignore ASCII case", "[kASA numer 1]\nw KASIE=3\n", "Kasa numer 1", "W kasie",
     "3"},
    {"blanks around names and value", "  [ Kasa ]  \n \t W kasie \t=  7 8 \t\n", "Kasa", "W kasie",
     "7 8"},
    {"CRLF line ends", "[Kasa]\r\nW kasie=5\r\n", "Kasa", "W kasie", "5"},
    {"double quotes stripped", "[A]\nk=\" padded \"\n", "A", "k", " padded "},
    {"single quotes stripped", "[A]\nk='x'\n", "A", "k", "x"},
    {"only one pair of quotes", "[A]\nk=\"\"x\"\"\n", "A", "k", "\"x\""},
    {"unmatched quotes kept", "[A]\nk=\"x'\n", "A", "k", "\"x'"},
    {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
    {"first section wins", "[A]\nj=1\n[a]\nk=2\n", "A", "k", "?"},
    {"comments are not keys", "[A]\n;k=1\n# k=2\nk=3\n", "A", "k", "3"},
    {"key before any section", "k=1\n[A]\n", "A", "k", "?"},
    {"key of another section", "[A]\n[B]\nk=1\n", "A", "k", "?"},
    {"missing section", "[B]\nk=1\n", "A", "k", "?"},
    {"empty value is not missing", "[A]\nk=\n", "A", "k", ""},
    {"CP1250 letters compared as bytes",
     "[Nag\xB3\xF3wek paragonu]\nLinia 1=Sklep \xA3\xF3"
     "d\xBC\n",
     "NAG\xB3\xF3WEK PARAGONU", "LINIA 1",
     "Sklep \xA3\xF3"
     "d\xBC"},
    {"CP1250 letters not folded", "[Nag\xB3\xF3wek]\nk=1\n", "Nag\xA3\xD3wek", "k", "?"},
    {"line without equals sign", "[A]\nk\nk=2\n", "A", "k", "2"},
    {"last line without line end", "[A]\nk=9", "A", "k", "9"},
};

TEST_F(ProfileTest, ReadsWithProfileRules) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.what);
    WriteFile(file_, c.content);
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
}

TEST_F(ProfileTest, MissingFileGivesDefault) {
  EXPECT_EQ(Read("Kasa", "W kasie", "0"), "0");
  // A null default acts as an empty string.
  EXPECT_EQ(Read("Kasa", "W kasie", nullptr), "");
}

TEST_F(ProfileTest, ValueIsCutToBufferAndCounted) {
  WriteFile(file_, "[A]\nk=abcdef\n");
  struct Cut {
    int size;
    const char* expected;
  };
  // The size includes the terminator: with size 6, "abcdef" becomes "abcde" and the count is 5.
  // With size 1 only the terminator fits and the count is 0.
  for (const Cut& cut : {Cut{7, "abcdef"}, Cut{6, "abcde"}, Cut{4, "abc"}, Cut{1, ""}}) {
    SCOPED_TRACE(cut.size);
    // One byte more than the largest size in the table, so that buffer[cut.size] is still inside
    // the array and can serve as a guard byte.
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 'X');
    const int copied = GetPrivateProfileString("A", "k", "", buffer, cut.size, file_.c_str());
    EXPECT_STREQ(buffer, cut.expected);
    EXPECT_EQ(copied, static_cast<int>(std::string(cut.expected).size()));
    EXPECT_EQ(buffer[cut.size], 'X') << "wrote past the buffer";
  }
  // The default is cut the same way.
  char buffer[4];
  EXPECT_EQ(GetPrivateProfileString("A", "none", "yy/mm/dd", buffer, 4, file_.c_str()), 3);
  EXPECT_STREQ(buffer, "yy/");
}

TEST_F(ProfileTest, NoBufferCopiesNothing) {
  WriteFile(file_, "[A]\nk=abc\n");
  char buffer[4] = {'X', 'X', 'X', 'X'};
  // A zero or negative size must return before anything is stored, even a terminator, so the first
  // byte keeps its X. The null buffer below comes with a positive size, so the pointer needs a
  // check of its own.
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", buffer, 0, file_.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", buffer, -5, file_.c_str()), 0);
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", nullptr, 4, file_.c_str()), 0);
}

TEST_F(ProfileTest, UnreadableFileGivesDefault) {
  WriteFile(file_, "[A]\nk=1\n");
  // The file exists and opens; its first read fails with EIO. This reading function has only the
  // default to report that with.
  FileFault fault(FileCall::kRead, 1, EIO);
  EXPECT_EQ(Read("A", "k", "def"), "def");
}

// ---------------------------------------------------------------------------------------
// Writing

struct WriteCase {
  const char* what;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Each row gives the exact bytes before and after one write. A replaced value changes only its own
// characters: "k = old" becomes "k = new" with the blanks kept. A new key goes directly after the
// last key of its section, or after the header if there is none, so blank lines before the next
// section stay below it. A last line without a line end gets one first: "[A]\na=1" plus b=2 gives
// "[A]\na=1\nb=2\n".
const WriteCase kWriteCases[] = {
    {"new file has LF line ends", nullptr, "Kasa numer 1", "W kasie", "0",
     "[Kasa numer 1]\nW kasie=0\n"},
    {"value replaced, comments and unknown lines kept",
     "; register\nnoise\n[A]\n# note\nk = old\nrest\n", "A", "k", "new",
     "; register\nnoise\n[A]\n# note\nk = new\nrest\n"},
    {"CRLF file stays CRLF", "[A]\r\nk=1\r\n; end\r\n", "A", "j", "2",
     "[A]\r\nk=1\r\nj=2\r\n; end\r\n"},
    {"replacing keeps the line's own spelling and end", "[a]\r\nW KASIE=1\r\n", "A", "w kasie", "2",
     "[a]\r\nW KASIE=2\r\n"},
    {"new key after the last key, before blank lines", "[A]\na=1\n\n\n[B]\nb=2\n", "A", "c", "3",
     "[A]\na=1\nc=3\n\n\n[B]\nb=2\n"},
    {"new key in a section without keys", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
    {"new key after a last line without line end", "[A]\na=1", "A", "b", "2", "[A]\na=1\nb=2\n"},
    {"new section at the end", "[A]\na=1\n; tail\n", "B", "b", "2", "[A]\na=1\n; tail\n[B]\nb=2\n"},
    {"new section after a last line without line end", "[A]\r\na=1", "B", "b", "2",
     "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
    {"first section and key changed", "[A]\nk=1\nk=2\n[A]\nk=3\n", "a", "K", "9",
     "[A]\nk=9\nk=2\n[A]\nk=3\n"},
    {"key before any section is not the section's", "k=0\n[A]\n", "A", "k", "1", "k=0\n[A]\nk=1\n"},
    {"CP1250 names are not folded", "[Nag\xB3\xF3wek]\nk=1\n", "NAG\xA3\xD3WEK", "k", "2",
     "[Nag\xB3\xF3wek]\nk=1\n[NAG\xA3\xD3WEK]\nk=2\n"},
    {"value written as given", "[A]\n", "A", "k", "\"quoted\" ", "[A]\nk=\"quoted\" \n"},
    {"empty file", "", "A", "k", "1", "[A]\nk=1\n"},
    // The lines of the section are found from the parsed copy: its key and value are trimmed
    // views inside each line, so blanks around them, empty values and names, text after a
    // header's bracket and lone CRs must not move a line's bounds.
    {"blanks around an empty value at the end without line end", "[A]\r\n\t k \t=  \t", "A", "k",
     "1", "[A]\r\n\t k \t=  \t1"},
    {"new key after a key of empty name and value", "[A] junk\r =\r", "A", "k", "1",
     "[A] junk\r =\rk=1\r"},
    {"new key after a header without line end", "x=0\n[A] ; c", "A", "k", "1",
     "x=0\n[A] ; c\nk=1\n"},
    {"the last of blank-padded keys takes the new one after it", "[A]\n a = 1 \n b=\n\n[B]\n", "A",
     "c", "3", "[A]\n a = 1 \n b=\nc=3\n\n[B]\n"},
};

TEST_F(ProfileTest, WritesKeepTheRestOfTheFile) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    // Without this, a row whose content is null would start with the file of the row before it.
    std::filesystem::remove(file_);
    if (c.before != nullptr) WriteFile(file_, c.before);
    EXPECT_NE(WritePrivateProfileString(c.section, c.key, c.value, file_.c_str()), 0);
    EXPECT_EQ(ReadFile(file_), c.after);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ProfileTest, WrittenValueReadsBack) {
  ASSERT_NE(WritePrivateProfileString("Kasa", "W kasie", "12.5", file_.c_str()), 0);
  // Other letter case must still find the existing section and key. The value is changed in place
  // under the first spelling, instead of a second section being added.
  ASSERT_NE(WritePrivateProfileString("KASA", "w kasie", "13", file_.c_str()), 0);
  EXPECT_EQ(Read("kasa", "W KASIE"), "13");
  EXPECT_EQ(ReadFile(file_), "[Kasa]\nW kasie=13\n");
}

TEST_F(ProfileTest, KeepsFileMode) {
  WriteFile(file_, "[A]\nk=1\n");
  // Set explicitly so that the result does not depend on the umask under which the file was
  // created.
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  ASSERT_NE(WritePrivateProfileString("A", "k", "2", file_.c_str()), 0);
  struct stat status {};
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type that
  // st_mode also holds.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, AnotherUserOfASharedFolderWritesTheFileOfTheFirst) {
  // The books of an installed register lie in a folder that a group may write: the settings
  // file and its lock file belong to whoever wrote first, and every other cashier must still
  // be able to book.
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr gid_t kCashiers = 65534;  // the group of the folder, as the package sets it up
  ASSERT_EQ(chown(dir_.path().c_str(), 0, kCashiers), 0);
  // The setgid bit makes new files in the folder take its group, and the group may write there.
  // Replacing the file needs that right on the folder, as a rename changes folder entries.
  ASSERT_EQ(chmod(dir_.path().c_str(), 02775), 0);
  WriteFile(file_, "[A]\nk=1\n");
  ASSERT_NE(WritePrivateProfileString("A", "k", "2", file_.c_str()), 0);  // root's lock file
  // The statement runs in a child process, so giving up root does not affect the tests that
  // follow. The group is changed first, since after setuid the child may no longer do so. Exit
  // code 3 means the child could not change user, 1 that its write failed.
  EXPECT_EXIT(
      {
        if (setgid(kCashiers) != 0 || setuid(65534) != 0) std::_Exit(3);
        std::_Exit(WritePrivateProfileString("A", "k", "3", file_.c_str()) != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read("A", "k"), "3");
}

TEST_F(ProfileTest, RefusesTextsThatWouldBreakTheFile) {
  const std::string before = "[Kasa numer 1]\nW kasie=10\n";
  struct Refused {
    const char* section;
    const char* key;
    const char* value;
  };
  // Written as they are, these texts would change the structure of the file: a line break starts a
  // new line of the writer's choosing, the key "k=v" would read back as key k, and ";k" would be a
  // comment. A null section, key or value is refused as well; the Windows function of this name
  // treats a null key or value as a request to delete, so callers must not rely on that here.
  const Refused refused[] = {
      {"Nag\xB3\xF3wek paragonu", "Linia 1", "Sklep\n[Kasa numer 1]\nW kasie=99999"},
      {"A", "k", "line\r\nnext"},
      {"A", "k", "cr\ronly"},
      {"A", "k", "trailing\n"},
      {"A\n[Kasa numer 1]", "k", "v"},
      {"A", "k\nW kasie", "v"},
      {"A]x", "k", "v"},
      {"A", "k=v", "w"},
      {"A", "[B]", "v"},
      {"A", ";k", "v"},
      {nullptr, "k", "v"},
      {"A", nullptr, "v"},
      {"A", "k", nullptr},
  };
  for (const Refused& r : refused) {
    // The last row has a null value; GoogleTest accepts a null character pointer here and prints
    // it as (null).
    SCOPED_TRACE(r.value);
    WriteFile(file_, before);
    EXPECT_EQ(WritePrivateProfileString(r.section, r.key, r.value, file_.c_str()), 0);
    EXPECT_EQ(ReadFile(file_), before);
  }
  EXPECT_EQ(Read("Kasa numer 1", "W kasie"), "10");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(ProfileTest, ShortWritesAreCompleted) {
  const std::string value(5000, 'x');
  testing::ShortWrites short_writes(7);
  // A write call may take fewer bytes than it was given. The writer has to go on with the rest
  // until all 5007 bytes are out: 6 for "[A]\nk=", 5000 for the value and 1 for the line end.
  ASSERT_NE(WritePrivateProfileString("A", "k", value.c_str(), file_.c_str()), 0);
  EXPECT_EQ(ReadFile(file_), "[A]\nk=" + value + "\n");
}

// ---------------------------------------------------------------------------------------
// Atomic replacement

struct Fault {
  FileCall call;
  // Which call of this kind fails, counted from 1 while the fault is in place.
  int nth;
  int error;
};

TEST_F(ProfileTest, FailedStepLeavesTheOldFile) {
  const std::string before = "; keep me\r\n[Kasa]\r\nW kasie=10\r\n";
  // The order of the rows matters. The numbers for open and lstat hold only once an earlier write
  // in this process has opened the lock file; as the first row, the open fault would hit the lock
  // file instead of the settings file.
  const Fault faults[] = {
      {FileCall::kWrite, 1, ENOSPC},  // full disk
      {FileCall::kFsync, 1, EIO},     // the temporary file does not reach the disk
      {FileCall::kRename, 1, EROFS},  // read-only folder
      {FileCall::kFlock, 1, ENOLCK},  // no lock
      // The settings file exists but cannot be read (the lock file stays open from the first
      // write on; its own failures are the lock tests').
      {FileCall::kOpen, 1, EACCES},
      // The path cannot be looked at: it is followed under the lock of the file the last
      // write replaced, after the lock file's own look.
      {FileCall::kLstat, 2, EIO},
      {FileCall::kFtruncate, 1, EIO},  // the lock file cannot take the writer's mark
      {FileCall::kMkstemp, 1, ENOSPC},
      {FileCall::kFchmod, 1, EPERM},
      {FileCall::kClose, 2, EIO},  // a delayed write error reported by close
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(testing::FileCallName(f.call) + std::string(" #") + std::to_string(f.nth));
    WriteFile(file_, before);
    {
      FileFault fault(f.call, f.nth, f.error);
      EXPECT_EQ(WritePrivateProfileString("Kasa", "W kasie", "20", file_.c_str()), 0);
      // Shows that the write failed at the intended step and not for some other reason.
      EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(ReadFile(file_), before);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// Whatever single call fails, the write either takes effect whole or not at all.
TEST_F(ProfileTest, AnyFailingCallIsAllOrNothing) {
  const std::string before = "[Kasa]\nW kasie=10\n";
  const std::string after = "[Kasa]\nW kasie=20\n";
  const FileCall calls[] = {FileCall::kOpen,     FileCall::kClose,  FileCall::kRead,
                            FileCall::kWrite,    FileCall::kFsync,  FileCall::kFstat,
                            FileCall::kRename,   FileCall::kFlock,  FileCall::kMkstemp,
                            FileCall::kFchmod,   FileCall::kStat,   FileCall::kLstat,
                            FileCall::kReadlink, FileCall::kFchown, FileCall::kFtruncate,
                            FileCall::kFutimens};
  int failures = 0;
  for (FileCall call : calls) {
    // Fails the first call of this kind, then the second, and so on. When the fault no longer
    // fires, the write makes fewer than nth such calls: with two closes, rounds 1 and 2 fire and
    // round 3 ends the loop. That last round ran undisturbed, so it must succeed.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(testing::FileCallName(call) + std::string(" #") + std::to_string(nth));
      WriteFile(file_, before);
      bool fired = false;
      int result = 0;
      {
        FileFault fault(call, nth, EIO);
        result = WritePrivateProfileString("Kasa", "W kasie", "20", file_.c_str());
        fired = fault.fired();
      }
      if (!fired) {
        EXPECT_NE(result, 0);
        break;
      }
      if (result == 0) ++failures;
      // A failed call need not fail the write, since some steps may be tolerated. The return value
      // decides which content must be on disk: 0 means the old bytes, anything else the new ones.
      EXPECT_EQ(ReadFile(file_), result == 0 ? before : after);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
  }
  // Guards the test itself: if no injected fault ever made a write fail, the checks above would
  // have shown little.
  EXPECT_GT(failures, 0);
}

TEST_F(ProfileTest, BatchIsOneReplacement) {
  WriteFile(file_, "[Kasa numer 1]\nW kasie=1\nNumer paragonu=4\n");
  const std::vector<ProfileEntry> entries = {
      {"W kasie", "2"}, {"Obrot A", "250"}, {"Numer paragonu", "5"}};
  // With 0 as the number no call is made to fail; the object only counts renames. One rename for
  // three entries shows that they reach the file together.
  FileFault renames(FileCall::kRename, 0);
  ASSERT_NE(WritePrivateProfileEntries("Kasa numer 1", entries, file_.c_str()), 0);
  EXPECT_EQ(renames.calls(), 1);
  // Existing keys keep their places and new ones follow the last key, so Obrot A ends up after
  // Numer paragonu although it came before it in the batch.
  EXPECT_EQ(ReadFile(file_), "[Kasa numer 1]\nW kasie=2\nNumer paragonu=5\nObrot A=250\n");
}

TEST_F(ProfileTest, BatchIsAllOrNothing) {
  const std::string before = "[Kasa numer 1]\nW kasie=1\n";
  WriteFile(file_, before);
  // The first entry is valid and the second is not. The batch must be refused as a whole, so W
  // kasie keeps its old value too.
  const std::vector<ProfileEntry> forged = {{"W kasie", "2"}, {"Obrot A", "1\nObrot B=9"}};
  EXPECT_EQ(WritePrivateProfileEntries("Kasa numer 1", forged, file_.c_str()), 0);
  EXPECT_EQ(ReadFile(file_), before);

  const std::vector<ProfileEntry> good = {{"W kasie", "2"}, {"Obrot A", "3"}};
  {
    FileFault fault(FileCall::kWrite, 1, ENOSPC);
    EXPECT_EQ(WritePrivateProfileEntries("Kasa numer 1", good, file_.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------
// Concurrent writers

std::string KeyName(int writer, int key) {
  // The letters keep the two numbers apart: writer 1 with key 12 gives "w1k12", writer 11 with key
  // 2 gives "w11k2".
  return "w" + std::to_string(writer) + "k" + std::to_string(key);
}

// Each writer sets its own keys, each several times; the last value must survive.
void WriteKeys(const std::string& file, int writer, int keys, int rounds, bool* ok) {
  // Rounds are the outer loop, so a writer returns to each key after others have had time to
  // replace the file. The value left at the end is rounds - 1. The flag is only ever cleared, so
  // the caller must set it to true beforehand.
  for (int round = 0; round < rounds; ++round) {
    for (int key = 0; key < keys; ++key) {
      const std::string value = std::to_string(round);
      if (WritePrivateProfileString("Data", KeyName(writer, key).c_str(), value.c_str(),
                                    file.c_str()) == 0) {
        *ok = false;
      }
    }
  }
}

TEST_F(ProfileTest, ConcurrentThreadsLoseNoUpdateAndReadersSeeWholeFiles) {
  constexpr int kWriters = 4;
  constexpr int kKeys = 15;
  constexpr int kRounds = 3;
  const std::string tail = "[Tail]\nend=1\n";
  // New keys go between the two sections, so a whole file always starts with the [Data] header and
  // ends with the tail. A file caught half written would lack the tail.
  WriteFile(file_, "[Data]\n" + tail);

  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::size_t last_size = 0;
    while (writing) {
      const std::string content = ReadFile(file_);
      ++reads;
      // rfind with position 0 tests only the start of the text. The size is compared before the
      // subtraction because an unsigned result below zero would wrap around and make compare
      // throw.
      const bool whole = content.rfind("[Data]\n", 0) == 0 && content.size() >= tail.size() &&
                         content.compare(content.size() - tail.size(), tail.size(), tail) == 0;
      // Keys are only added or changed in place by one digit: the file never shrinks.
      if (!whole || content.size() < last_size) ++torn;
      last_size = content.size();
    }
  });

  std::vector<std::thread> writers;
  // One flag per writer, so no two threads touch the same element; the main thread reads them only
  // after joining.
  bool ok[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    ok[w] = true;
    writers.emplace_back(WriteKeys, file_, w, kKeys, kRounds, &ok[w]);
  }
  for (std::thread& t : writers) t.join();
  // Cleared only after the writers are joined, so the reader keeps looking for as long as there
  // are writes.
  writing = false;
  reader.join();

  EXPECT_EQ(torn.load(), 0);
  // No torn file proves nothing unless the reader has read at least once.
  EXPECT_GT(reads.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_TRUE(ok[w]) << "writer " << w;
    for (int key = 0; key < kKeys; ++key) {
      // The last round writes kRounds - 1, here "2". A missing key or a smaller number means that
      // one writer replaced the file from a copy older than another's update.
      EXPECT_EQ(Read("Data", KeyName(w, key).c_str()), std::to_string(kRounds - 1))
          << KeyName(w, key);
    }
  }
  EXPECT_EQ(Read("Tail", "end"), "1");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(ProfileTest, ConcurrentProcessesLoseNoUpdate) {
  constexpr int kProcesses = 3;
  constexpr int kKeys = 20;
  constexpr int kRounds = 2;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      // The file does not exist yet, so the children also compete to create it. Separate processes
      // share no memory, which leaves the lock on disk as what keeps their updates apart.
      WriteKeys(file_, p, kKeys, kRounds, &ok);
      // Ends the child here. Otherwise it would go on with the loop, fork children of its own and
      // run the checks and the fixture's cleanup on the shared folder.
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int key = 0; key < kKeys; ++key) {
      EXPECT_EQ(Read("Data", KeyName(p, key).c_str()), std::to_string(kRounds - 1))
          << KeyName(p, key);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The system profile

TEST(SystemProfilePathTest, FollowsTheEnvironment) {
  struct Case {
    const char* win_ini;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // VEXLA_WIN_INI is the full path of the file, while the other two name folders to which the rest
  // is added. An empty variable counts as unset: with "" for the first and "/xdg" for the second
  // the result is "/xdg/vexla/win.ini".
  const Case cases[] = {
      {"/srv/pos/win.ini", "/xdg", "/var/lib/kasa", "/srv/pos/win.ini"},
      {"", "/xdg", "/var/lib/kasa", "/xdg/vexla/win.ini"},
      {nullptr, "/xdg", "/var/lib/kasa", "/xdg/vexla/win.ini"},
      {nullptr, "", "/var/lib/kasa", "/var/lib/kasa/.config/vexla/win.ini"},
      {nullptr, nullptr, "/var/lib/kasa", "/var/lib/kasa/.config/vexla/win.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv win_ini("VEXLA_WIN_INI", c.win_ini);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(SystemProfilePath(), c.expected);
  }
}

std::string FakeDefaultPrinter() {
  return "Kasa 1,recording,rec:";
}

class SystemProfileTest : public ProfileTest {
 protected:
  // The source is shared by the whole process, so whatever a test installed has to be replaced by
  // the one found when the fixture was built.
  void TearDown() override { SetDefaultPrinterSource(installed_source_); }

  std::string Profile(const char* section, const char* key, const char* def, int size = 64) {
    // One byte larger than the size passed on, and filled with X so that the text ends only where
    // the function put a terminator.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, 'X');
    const int copied = GetProfileString(section, key, def, buffer.data(), size);
    const std::string text(buffer.data());
    EXPECT_EQ(copied, static_cast<int>(text.size()));
    return text;
  }

  DefaultPrinterSource installed_source_ = CurrentDefaultPrinterSource();
  std::string win_ini_ = dir_.file("win.ini");
  // Must come after win_ini_, whose characters it reads while the fixture is being built.
  ScopedEnv env_{"VEXLA_WIN_INI", win_ini_.c_str()};
  // Keeps the locale of the machine out of the date tests: in the C locale no pattern takes the
  // place of the caller's default.
  ScopedEnv lc_all_{"LC_ALL", "C"};
};

TEST_F(SystemProfileTest, DeviceFallsBackToTheDefaultPrinter) {
  SetDefaultPrinterSource(&FakeDefaultPrinter);
  struct Case {
    const char* what;
    const char* content;
    const char* expected;
    bool from_default;
  };
  // An entry of blanks only is trimmed to nothing and counts as missing, so the default printer is
  // used. The default passed by the caller, "unused", never shows.
  const Case cases[] = {
      {"no file", nullptr, "Kasa 1,recording,rec:", true},
      {"no entry", "[windows]\nload=\n", "Kasa 1,recording,rec:", true},
      {"empty entry", "[Windows]\ndevice=  \n", "Kasa 1,recording,rec:", true},
      {"entry", "[windows]\nDevice=Paragony,text,out.txt\n", "Paragony,text,out.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(win_ini_);
    if (c.content != nullptr) WriteFile(win_ini_, c.content);
    EXPECT_EQ(Profile("windows", "device", "unused"), c.expected);
    // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
    // check.
    bool from_default = !c.from_default;
    EXPECT_EQ(SystemPrinter(&from_default), c.expected);
    EXPECT_EQ(from_default, c.from_default);
  }
  // Cut to the buffer like any value.
  std::filesystem::remove(win_ini_);
  // Size 7 leaves room for six characters, which is just the length of the printer's name; the cut
  // does not look for the comma.
  EXPECT_EQ(Profile("windows", "device", "", 7), "Kasa 1");
}

TEST_F(SystemProfileTest, NoDefaultPrinterGivesEmptyDevice) {
  SetDefaultPrinterSource(nullptr);
  EXPECT_EQ(Profile("windows", "device", "unused"), "");
  bool from_default = false;
  // With no source installed the name is empty, yet it still counts as coming from the default and
  // not from the file.
  EXPECT_EQ(SystemPrinter(&from_default), "");
  EXPECT_TRUE(from_default);
}

TEST_F(SystemProfileTest, ShortDateFromFileOrDefault) {
  // In the C locale a missing entry is the caller's default.
  EXPECT_EQ(Profile("intl", "sShortDate", "yy/mm/dd"), "yy/mm/dd");
  WriteFile(win_ini_, "[intl]\nsShortDate=dd.MM.yyyy\n");
  EXPECT_EQ(Profile("Intl", "SSHORTDATE", "yy/mm/dd"), "dd.MM.yyyy");
  WriteFile(win_ini_, "[intl]\nsShortDate=\n");
  // Unlike an empty device entry, an empty date entry is an answer of its own and does not fall
  // back.
  EXPECT_EQ(Profile("intl", "sShortDate", "yy/mm/dd"), "");
  // Other keys have no fallback.
  EXPECT_EQ(Profile("intl", "sTime", "def"), "def");
}

// ---------------------------------------------------------------------------------------
// The locale's date pattern

TEST(DatePatternTest, TranslatesDateFormats) {
  struct Case {
    const char* format;
    const char* pattern;
  };
  // Day and month always get two letters, so %e and %-d both become dd, and the modifiers E and O
  // are dropped. Conversions without a counterpart stay as they are, like %a. In "%%%d" the first
  // two signs give one percent sign and the rest gives dd, hence "%dd".
  const Case cases[] = {
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%m/%d/%y", "MM/dd/yy"},
      {"%D", "MM/dd/yy"},
      {"%F", "yyyy-MM-dd"},
      {"%e-%m-%Y", "dd-MM-yyyy"},
      {"%-d.%-m.%Y", "dd.MM.yyyy"},
      {"%Ey/%Om/%Od", "yy/MM/dd"},
      {"%Y. %m. %d.", "yyyy. MM. dd."},
      {"%%%d", "%dd"},
      {"%a %d", "%a dd"},
      {"%", "%"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatePatternFromFormat(c.format), c.pattern) << c.format;
  }
}

TEST(LocaleShortDatePatternTest, NeutralLocalesHaveNoPattern) {
  ScopedEnv lc_time("LC_TIME", nullptr);
  ScopedEnv lang("LANG", nullptr);
  // The last name is a locale that is not installed; it must give no pattern, just as the neutral
  // ones do.
  for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "xx_NOWHERE.UTF-8"}) {
    ScopedEnv lc_all("LC_ALL", name);
    EXPECT_EQ(LocaleShortDatePattern(), "") << name;
  }
  ScopedEnv lc_all("LC_ALL", nullptr);
  EXPECT_EQ(LocaleShortDatePattern(), "");
}

// The Polish locale, installed or compiled for this test into a private folder.
class PolishLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only tests whether the system has the locale; it is freed again at once. If it is there,
    // neither LOCPATH nor the leak checker is touched.
    locale_t installed = newlocale(LC_TIME_MASK, "pl_PL.UTF-8", static_cast<locale_t>(nullptr));
    if (installed != static_cast<locale_t>(nullptr)) {
      freelocale(installed);
      return;
    }
    const std::string command =
        "localedef -i pl_PL -f UTF-8 '" + dir_.file("pl_PL.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      GTEST_SKIP() << "no pl_PL.UTF-8 locale and none can be compiled with localedef";
    }
    // Makes glibc look for locales in the private folder, so it is set only after localedef has
    // put one there.
    locpath_.emplace("LOCPATH", dir_.path().c_str());
#if defined(__SANITIZE_ADDRESS__)
    // glibc's newlocale keeps its copy of the LOCPATH list for good.
    __lsan_disable();
    leak_check_paused_ = true;
#endif
  }

  void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
    // TearDown also runs after SetUp returned early or skipped the test. The flag makes sure that
    // the leak check is enabled only where it was disabled, since the two calls must balance.
    if (leak_check_paused_) __lsan_enable();
#endif
  }

  TempDir dir_;
  // Declared after dir_ so that it is destroyed first: LOCPATH gets its old value back before the
  // folder object goes. It stays empty when the installed locale is used.
  std::optional<ScopedEnv> locpath_;
  bool leak_check_paused_ = false;
};

TEST_F(PolishLocaleTest, GivesThePolishPattern) {
  struct Case {
    const char* lc_all;
    const char* lc_time;
    const char* lang;
    const char* expected;
  };
  // LC_ALL comes before LC_TIME and LC_TIME before LANG, with an empty variable skipped. A neutral
  // locale that is found first ends the search: LC_ALL=C gives no pattern although both others
  // name the Polish one.
  const Case cases[] = {
      {"pl_PL.UTF-8", nullptr, nullptr, "dd.MM.yyyy"}, {"", "pl_PL.UTF-8", "C", "dd.MM.yyyy"},
      {nullptr, nullptr, "pl_PL.UTF-8", "dd.MM.yyyy"}, {"C", "pl_PL.UTF-8", "pl_PL.UTF-8", ""},
      {nullptr, "POSIX", "pl_PL.UTF-8", ""},
  };
  for (const Case& c : cases) {
    // A null pointer must not reach std::string, so an unset variable is shown as "-".
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_time ? c.lc_time : "-"));
    ScopedEnv lc_all("LC_ALL", c.lc_all);
    ScopedEnv lc_time("LC_TIME", c.lc_time);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(LocaleShortDatePattern(), c.expected);
  }
  // The program's own locale is left alone.
  EXPECT_STREQ(setlocale(LC_TIME, nullptr), "C");
}

TEST_F(PolishLocaleTest, SystemProfileFallsBackToThePattern) {
  TempDir profile_dir;
  const std::string win_ini = profile_dir.file("win.ini");
  ScopedEnv env("VEXLA_WIN_INI", win_ini.c_str());
  ScopedEnv lc_all("LC_ALL", "pl_PL.UTF-8");
  char buffer[12];
  // There is no win.ini yet, so the locale's pattern wins over the caller's default. Its ten
  // characters and the terminator fit into the twelve bytes.
  EXPECT_EQ(GetProfileString("intl", "sShortDate", "yy/mm/dd", buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "dd.MM.yyyy");
  WriteFile(win_ini, "[intl]\nsShortDate=M/d/yy\n");
  // Once the file has an entry, it wins over the locale and is returned as written, without being
  // brought to two-digit form.
  EXPECT_EQ(GetProfileString("intl", "sShortDate", "yy/mm/dd", buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "M/d/yy");
}

}  // namespace
}  // namespace vexla::platform
