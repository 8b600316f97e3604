// The journal on its own: SHA-256 against the standard's vectors, the chain that verify checks,
// a failed write that leaves nothing, and a power loss on a file layer that keeps only what was
// flushed.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>
#include <string>

#include "journal/journal.h"
#include "journal/sha256.h"
#include "platform/files.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace vexla::journal {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           Case{std::string(1000000, 'a'),
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       }) {
    EXPECT_EQ(HexOf(Sha256(c.input)), c.digest) << c.input.size();
  }
}

Entry ReceiptOf(std::int32_t number, const Books& before) {
  Entry e;
  e.kind = kReceipt;
  e.time = "2027-01-02 10:00:00";
  e.register_number = 1;
  e.shift = "Ranna";
  e.call_id = "p:" + std::to_string(number);
  Receipt r;
  r.number = number;
  r.state = "booked";
  r.lines = {{"Chleb", "1", "4.50", 0, 450}, {"Mleko", "2", "2.00", 1, 400}};
  r.before[0] = r.after[0] = 450;
  r.before[1] = r.after[1] = 400;
  r.vat[0] = 84;
  r.vat[1] = 30;
  r.due = 850;
  e.receipt = r;
  e.rows = {{0, 40, 0, 6, "PARAGON NR. K1/" + std::to_string(number)}, {0, 0, 10, 0, "Chleb"}};
  Books after = before;
  after.turnover[0] += 450;
  after.turnover[1] += 400;
  after.cash = std::to_string(std::stod(before.cash) + 8.5);
  after.next_number = number + 1;
  e.books = after;
  return e;
}

// A journal of a start and three receipts.
std::unique_ptr<Journal> Day(const std::string& path) {
  std::string reason;
  std::unique_ptr<Journal> journal = Journal::Open(path, true, &reason);
  EXPECT_TRUE(journal) << reason;
  Entry start;
  start.kind = kStarted;
  start.time = "2027-01-02 08:00:00";
  start.books = Books{"10", {}, 1};
  EXPECT_TRUE(journal->Append(start, &reason)) << reason;
  Books books = *start.books;
  for (int number = 1; number <= 3; ++number) {
    Entry receipt = ReceiptOf(number, books);
    EXPECT_TRUE(journal->Append(receipt, &reason)) << reason;
    books = *receipt.books;
  }
  return journal;
}

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST(Journal, AWholeDayVerifiesAndKeepsWhatWasAppended) {
  TempDir dir;
  const std::string path = dir.file("vexla.journal");
  std::unique_ptr<Journal> journal = Day(path);
  EXPECT_EQ(journal->Verify(), "");
  const std::optional<Books> last = journal->LastBooks();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->next_number, 4);
  EXPECT_EQ(last->turnover[0], 1350u);
  EXPECT_TRUE(journal->WroteBooks(Books{"10", {}, 1}));
  EXPECT_FALSE(journal->WroteBooks(Books{"11", {}, 1}));
  const std::optional<Entry> found = journal->FindByCall("p:2");
  ASSERT_TRUE(found && found->receipt);
  EXPECT_EQ(found->receipt->number, 2);
  const std::optional<Entry> second = journal->Read(*journal->ReceiptEntry(2));
  ASSERT_TRUE(second);
  const Entry expected = ReceiptOf(2, Books{"0", {}, 1});
  EXPECT_EQ(second->rows, expected.rows);
  EXPECT_EQ(second->receipt->lines, expected.receipt->lines);
  EXPECT_EQ(JournalPathFor("/a/vexla.ini"), "/a/vexla.journal");
  EXPECT_EQ(JournalPathFor("/a/.copy-1.ini"), "/a/.copy-1.journal");
}

// A link planted where the journal or its log and index lie is never written through: the
// journal's own name refuses to open, and the others' targets are left as they were.
TEST(Journal, ALinkPlantedInItsPlaceIsNotFollowed) {
  TempDir dir;
  const std::string path = dir.file("vexla.journal"), target = dir.file("target");
  WriteFile(target, "");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  std::string reason;
  EXPECT_EQ(Journal::Open(path, true, &reason), nullptr);
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
  EXPECT_TRUE(ReadFile(target).empty());
  ASSERT_EQ(unlink(path.c_str()), 0);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    ASSERT_EQ(symlink(target.c_str(), (path + suffix).c_str()), 0);
  }
  std::unique_ptr<Journal> journal = Journal::Open(path, true, &reason);
  if (journal) {
    Entry entry = ReceiptOf(1, Books{"0", {}, 1});
    journal->Append(entry, &reason);
    journal.reset();
  }
  EXPECT_TRUE(ReadFile(target).empty());
}

// Root's journal in another user's folder (the system register's, its service's) is that
// user's, its log and index with it, so the service can go on appending to it.
TEST(Journal, WhatRootMakesInAnotherUsersFolderIsThatUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  TempDir dir;
  const std::string folder = dir.file("state");
  ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
  ASSERT_EQ(chown(folder.c_str(), 4321, 8765), 0);
  const std::string path = folder + "/vexla.journal";
  std::unique_ptr<Journal> journal = Day(path);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat status {};
    if (lstat((path + suffix).c_str(), &status) != 0) continue;
    EXPECT_EQ(status.st_uid, 4321u) << suffix;
    EXPECT_EQ(status.st_gid, 8765u) << suffix;
  }
}

TEST(Journal, VerifyNamesTheFirstEntryThatWasChanged) {
  struct Case {
    const char* name;
    const char* sql;
    const char* found;  // in Verify's answer
  };
  for (const Case& c : {
           Case{"an edited amount", "UPDATE receipt_line SET value = 350 WHERE seq = 3 AND n = 0",
                "entry 3 (receipt): its content does not match its hash"},
           Case{"an edited total", "UPDATE receipt SET due = 1 WHERE seq = 2",
                "entry 2 (receipt): its content does not match its hash"},
           Case{"edited books", "UPDATE books SET cash = '99' WHERE seq = 4",
                "entry 4 (receipt): its content does not match its hash"},
           Case{"a removed receipt", "DELETE FROM entry WHERE seq = 3", "entry 3 is missing"},
           Case{"an inserted receipt",
                "UPDATE entry SET seq = -seq WHERE seq >= 3; UPDATE entry SET seq = 1 - seq WHERE seq < 0; "
                "INSERT INTO entry SELECT 3, kind, time, register, shift, 'x', detail, amount, "
                "hash, hash FROM entry WHERE seq = 2",
                "entry 3 (receipt): its content does not match its hash"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("vexla.journal");
    Day(path).reset();
    Sql(path, c.sql);
    std::string reason;
    std::unique_ptr<Journal> journal = Journal::Open(path, false, &reason);
    ASSERT_TRUE(journal) << reason;
    EXPECT_NE(journal->Verify().find(c.found), std::string::npos) << journal->Verify();
  }
}

TEST(Journal, AFailedWriteOrFlushLeavesNothingOfTheEntry) {
  // Every write and every flush of one receipt's commit, failed in turn.
  for (FileCall call : {FileCall::kPwrite, FileCall::kFsync}) {
    int calls = 0;
    {
      TempDir dir;
      std::unique_ptr<Journal> journal = Day(dir.file("vexla.journal"));
      FileFault count(call, 0);
      Entry receipt = ReceiptOf(4, *journal->LastBooks());
      ASSERT_TRUE(journal->Append(receipt, nullptr));
      calls = count.calls();
    }
    ASSERT_GT(calls, 0) << testing::FileCallName(call);
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(testing::FileCallName(call)) + " #" + std::to_string(k));
      TempDir dir;
      const std::string path = dir.file("vexla.journal");
      std::unique_ptr<Journal> journal = Day(path);
      const Books before = *journal->LastBooks();
      bool appended;
      {
        FileFault fault(call, k, call == FileCall::kPwrite ? ENOSPC : EIO);
        Entry receipt = ReceiptOf(4, before);
        std::string reason;
        appended = journal->Append(receipt, &reason);
        EXPECT_EQ(reason.empty(), appended);
      }
      journal.reset();
      std::string reason;
      journal = Journal::Open(path, false, &reason);
      ASSERT_TRUE(journal) << reason;
      // What the call said is what the journal holds, and it is whole.
      EXPECT_EQ(journal->LastBooks()->next_number, appended ? 5 : 4);
      EXPECT_EQ(journal->FindByCall("p:4").has_value(), appended);
      EXPECT_EQ(journal->Verify(), "");
    }
  }
}

// A file layer that keeps, of each file, only what had been flushed when the power went: every
// call after the cut fails, and the files are then put back to their flushed content.
class PowerLoss {
 public:
  explicit PowerLoss(int cut_after) : cut_after_(cut_after) {
    self_ = this;
    saved_ = platform::file_ops();
    platform::FileOps& ops = platform::file_ops();
    ops.open = [](const char* p, int f, mode_t m) { return self_->Dead() ? -1 : self_->saved_.open(p, f, m); };
    ops.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
      return self_->Dead() ? -1 : self_->saved_.pwrite(fd, b, n, o);
    };
    ops.ftruncate = [](int fd, off_t n) { return self_->Dead() ? -1 : self_->saved_.ftruncate(fd, n); };
    ops.unlink = [](const char* p) { return self_->Dead() ? -1 : self_->saved_.unlink(p); };
    ops.fsync = [](int fd) {
      if (self_->Dead()) return -1;
      self_->Flushed(fd);
      return self_->saved_.fsync(fd);
    };
  }
  ~PowerLoss() { platform::file_ops() = saved_; }

  bool cut() const { return calls_ > cut_after_; }
  // The files as a restart finds them: what was flushed of each (a file never flushed is gone;
  // SQLite's shared index is rebuilt from them).
  void Restart(const std::string& folder) {
    platform::file_ops() = saved_;
    for (const char* name : {"vexla.journal", "vexla.journal-wal", "vexla.journal-shm"}) {
      const std::string path = folder + "/" + name;
      const auto kept = flushed_.find(path);
      if (kept == flushed_.end()) {
        ::unlink(path.c_str());
      } else {
        testing::WriteFile(path, kept->second);
      }
    }
    ::unlink((folder + "/vexla.journal-shm").c_str());
  }

 private:
  bool Dead() {
    ++calls_;
    if (cut()) errno = EIO;
    return cut();
  }
  void Flushed(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return;
    const std::string path(target, static_cast<std::size_t>(n));
    flushed_[path] = testing::ReadFile(path);
  }

  static inline PowerLoss* self_ = nullptr;
  platform::FileOps saved_;
  int cut_after_;
  int calls_ = 0;
  std::map<std::string, std::string> flushed_;
};

TEST(Journal, APowerLossKeepsEveryCommittedEntryAndNoOther) {
  std::mt19937 random(18);
  for (int run = 0; run < 40; ++run) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const int cut_after = static_cast<int>(random() % 120);
    SCOPED_TRACE("cut after " + std::to_string(cut_after) + " file calls");
    int committed = 0;
    int tried = 0;
    {
      PowerLoss power(cut_after);
      std::string reason;
      std::unique_ptr<Journal> journal = Journal::Open(dir.file("vexla.journal"), true, &reason);
      if (journal) {
        Books books{"0", {}, 1};
        for (int number = 1; number <= 12 && !power.cut(); ++number) {
          Entry receipt = ReceiptOf(number, books);
          ++tried;
          if (!journal->Append(receipt, &reason)) break;
          committed = number;
          books = *receipt.books;
        }
      }
      journal.reset();
      power.Restart(folder);
    }
    std::string reason;
    std::unique_ptr<Journal> journal = Journal::Open(dir.file("vexla.journal"), true, &reason);
    ASSERT_TRUE(journal) << reason;
    EXPECT_EQ(journal->Verify(), "");
    const std::optional<Books> last = journal->LastBooks();
    const int kept = last ? last->next_number - 1 : 0;
    // Every receipt whose commit returned is there; the one cut mid-commit may be.
    EXPECT_GE(kept, committed);
    EXPECT_LE(kept, tried);
  }
}

}  // namespace
}  // namespace vexla::journal
