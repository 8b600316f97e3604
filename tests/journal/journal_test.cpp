// The journal on its own: SHA-256 against the standard's vectors, the chain that verify checks,
// a failed write that leaves nothing, and a power loss on a file layer that keeps only what was
// flushed.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>

#include "journal/journal.h"
#include "journal/sha256.h"
#include "platform/files.h"
#include "support/file_faults.h"
#include "support/power_layer.h"
#include "support/temp_dir.h"

namespace vexla::journal {
namespace {

using testing::FileCall;
using testing::FileFault;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The inputs differ in how they fill 64-byte blocks. The 56-byte text leaves no room for the
// padding byte and the 8-byte length (56 + 1 + 8 = 65), so a second block is needed, and a million
// bytes fill exactly 15625 blocks before the padding.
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
    // Only the input's size is shown on failure; the text itself may be a million characters long.
    EXPECT_EQ(HexOf(Sha256(c.input)), c.digest) << c.input.size();
  }
}

// Builds receipt `number` as booked on top of `before`, with the books that follow from it. Apart
// from the books, the result depends on the number alone, so a test can build the same receipt
// again later and compare.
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
  // A line is name, quantity, price, class and value, with the value in hundredths: 2 at 2.00 in
  // class 1 gives 400.
  r.lines = {{"Chleb", "1", "4.50", 0, 450}, {"Mleko", "2", "2.00", 1, 400}};
  // Before and after are equal in both classes, so the amount due is their plain sum, 450 + 400 =
  // 850.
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
  // std::to_string writes six decimals, so cash "10" becomes "18.500000" after one receipt. Tests
  // that need the text must derive it the same way.
  after.cash = std::to_string(std::stod(before.cash) + 8.5);
  // Tests read the last booked receipt back as next_number - 1, so the two must stay one apart.
  after.next_number = number + 1;
  e.books = after;
  return e;
}

// A journal of a start and three receipts.
std::unique_ptr<Journal> Day(const std::string& path) {
  // The start is entry 1, so receipt n lies at entry n + 1; the tests below that edit entries by
  // seq rely on this. The day ends with cash 35.5, turnover 1350 and 1200 in the first two
  // classes, and next number 4. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::string reason;
  std::unique_ptr<Journal> journal = Journal::Open(path, true, &reason);
  EXPECT_TRUE(journal) << reason;
  Entry start;
  start.kind = kStarted;
  start.time = "2027-01-02 08:00:00";
  start.books = Books{"10", {}, 1};
  EXPECT_TRUE(journal->Append(start, &reason)) << reason;
  // Each receipt starts from the books the previous one left, so turnover and cash add up over the
  // day.
  Books books = *start.books;
  for (int number = 1; number <= 3; ++number) {
    Entry receipt = ReceiptOf(number, books);
    EXPECT_TRUE(journal->Append(receipt, &reason)) << reason;
    books = *receipt.books;
  }
  return journal;
}

// Runs statements on a connection of its own, past the journal's code, so that an edit leaves the
// stored hashes as they were. A failed ASSERT here returns from this helper only; the calling test
// goes on.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  // sqlite3_exec allocates the message, so it goes back through sqlite3_free, which accepts null
  // when there was no error.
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
  // Three receipts of 450 in the first class.
  EXPECT_EQ(last->turnover[0], 1350u);
  // These are the books of the first entry, not the latest ones: the question is whether the
  // journal ever wrote them. Cash of "11" appears in no entry.
  EXPECT_TRUE(journal->WroteBooks(Books{"10", {}, 1}));
  EXPECT_FALSE(journal->WroteBooks(Books{"11", {}, 1}));
  const std::optional<Entry> found = journal->FindByCall("p:2");
  ASSERT_TRUE(found && found->receipt);
  EXPECT_EQ(found->receipt->number, 2);
  const std::optional<Entry> second = journal->Read(*journal->ReceiptEntry(2));
  ASSERT_TRUE(second);
  // The books passed here are not those of the day; only rows and lines are compared, and neither
  // depends on them.
  const Entry expected = ReceiptOf(2, Books{"0", {}, 1});
  EXPECT_EQ(second->rows, expected.rows);
  EXPECT_EQ(second->receipt->lines, expected.receipt->lines);
  EXPECT_EQ(JournalPathFor("/a/vexla.ini"), "/a/vexla.journal");
  // The leading dot of a hidden file's name stays, and only the ending is replaced.
  EXPECT_EQ(JournalPathFor("/a/.copy-1.ini"), "/a/.copy-1.journal");
}

// A link planted where the journal or its log and index lie is never written through: the
// journal's own name refuses to open, and the others' targets are left as they were.
TEST(Journal, ALinkPlantedInItsPlaceIsNotFollowed) {
  TempDir dir;
  const std::string path = dir.file("vexla.journal"), target = dir.file("target");
  // The target starts empty, so a single byte written through a link shows up in the checks below.
  WriteFile(target, "");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  std::string reason;
  EXPECT_EQ(Journal::Open(path, true, &reason), nullptr);
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
  EXPECT_TRUE(ReadFile(target).empty());
  ASSERT_EQ(unlink(path.c_str()), 0);
  // These are the suffixes SQLite gives to its write-ahead log, its shared-memory index and its
  // rollback journal.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    ASSERT_EQ(symlink(target.c_str(), (path + suffix).c_str()), 0);
  }
  std::unique_ptr<Journal> journal = Journal::Open(path, true, &reason);
  // Opening may succeed or be refused with such links in place; either is accepted, as long as the
  // target stays empty.
  if (journal) {
    Entry entry = ReceiptOf(1, Books{"0", {}, 1});
    journal->Append(entry, &reason);
    // Closed before the target is read, so that whatever SQLite writes on closing is covered too.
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
  // Numeric ids need no account behind them, so the test does not depend on the users of the
  // machine.
  ASSERT_EQ(chown(folder.c_str(), 4321, 8765), 0);
  const std::string path = folder + "/vexla.journal";
  // The journal stays open during the checks, because SQLite normally removes the -wal and -shm
  // files when the last connection closes.
  std::unique_ptr<Journal> journal = Day(path);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat status {};
    // lstat looks at the name itself and not at what a link points to. A side file that does not
    // exist is passed over.
    if (lstat((path + suffix).c_str(), &status) != 0) continue;
    EXPECT_EQ(status.st_uid, 4321u) << suffix;
    EXPECT_EQ(status.st_gid, 8765u) << suffix;
  }
}

// Each case edits a closed journal through plain SQL and expects Verify to name the entry where
// the chain first fails. Entries 2, 3 and 4 are receipts 1, 2 and 3.
TEST(Journal, VerifyNamesTheFirstEntryThatWasChanged) {
  struct Case {
    const char* name;
    const char* sql;
    const char* found;  // in Verify's answer
  };
  // The inserted receipt needs a free place at 3. Entries 3 and 4 first become -3 and -4, then 1 -
  // seq makes them 4 and 5; the detour over negative numbers avoids a clash on the primary key
  // midway. The copy of entry 2 takes entry 2's hash as its prev_hash, so its link fits, but its
  // own hash was made for the old content and gives it away.
  for (const Case& c : {
           Case{"an edited amount", "UPDATE entry SET lines = json_replace(lines, '$[0][1]', 350) WHERE seq = 3",
                "entry 3 (receipt): its content does not match its hash"},
           Case{"an edited total", "UPDATE entry SET due = 1 WHERE seq = 2",
                "entry 2 (receipt): its content does not match its hash"},
           Case{"an edited printed text",
                "UPDATE entry SET printout_text = CAST('X' || substr(printout_text, 2) AS BLOB) WHERE seq = 2",
                "entry 2 (receipt): its content does not match its hash"},
           Case{"a printout's index pointing past its texts",
                "UPDATE entry SET printout = '[[0,40,0,6,0,99999],[-1,-' WHERE seq = 2",
                "entry 2 (receipt): its content does not match its hash"},
           Case{"a line's lengths edited", "UPDATE entry SET lines = json_replace(lines, '$[1][3]', 2) WHERE seq = 3",
                "entry 3 (receipt): its content does not match its hash"},
           Case{"edited books", "UPDATE entry SET cash = '99' WHERE seq = 4",
                "entry 4 (receipt): its content does not match its hash"},
           Case{"a removed receipt", "DELETE FROM entry WHERE seq = 3", "entry 3 is missing"},
           Case{"an inserted receipt",
                "UPDATE entry SET seq = -seq WHERE seq >= 3; UPDATE entry SET seq = 1 - seq WHERE seq < 0; "
                "CREATE TEMP TABLE copied AS SELECT * FROM entry WHERE seq = 2; "
                "UPDATE copied SET seq = 3, call_id = 'x', prev_hash = hash; INSERT INTO entry SELECT * FROM copied",
                "entry 3 (receipt): its content does not match its hash"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("vexla.journal");
    // Closed at once, so that the edit runs with no other connection on the file.
    Day(path).reset();
    Sql(path, c.sql);
    std::string reason;
    std::unique_ptr<Journal> journal = Journal::Open(path, false, &reason);
    // Opening does not refuse edited content; finding it is left to Verify.
    ASSERT_TRUE(journal) << reason;
    EXPECT_NE(journal->Verify().find(c.found), std::string::npos) << journal->Verify();
  }
}

// A read that fails on the way (a damaged page, a failing disk) is told as such: verify never
// calls such a journal whole, and a listing cut short says why.
TEST(Journal, AReadThatFailsOnTheWayIsNeverTakenForTheJournalsEnd) {
  TempDir dir;
  const std::string path = dir.file("vexla.journal");
  Day(path).reset();
  // Each read's answer, empty when it passes for the whole journal.
  const std::function<std::string(Journal&)> reads[] = {
      [](Journal& journal) { return journal.Verify(); },
      [](Journal& journal) {
        // A short list must never give an empty answer. If List stopped after 2 entries without a
        // reason, the answer would be " (2 listed)", which matches neither accepted opening below
        // and fails the test.
        const std::size_t listed = journal.List("", "", true).size();
        return listed == 4u ? journal.ReadError() : journal.ReadError() + " (" + std::to_string(listed) + " listed)";
      },
  };
  for (const auto& read : reads) {
    std::string reason;
    int calls = 0;
    {
      std::unique_ptr<Journal> journal = Journal::OpenToRead(path, &reason);
      ASSERT_TRUE(journal) << reason;
      // A fault numbered 0 fails nothing and only counts the calls. It is set after the journal is
      // open, so the reads of opening are neither counted here nor failed below.
      FileFault count(FileCall::kPread, 0);
      ASSERT_EQ(read(*journal), "");
      calls = count.calls();
    }
    // Without this check, a count of zero would skip the loop and the test would pass having tried
    // nothing.
    ASSERT_GT(calls, 0);
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE("read #" + std::to_string(k));
      // Opened anew for each k, so that pages cached by an earlier round do not save reads and
      // shift the numbering.
      std::unique_ptr<Journal> journal = Journal::OpenToRead(path, &reason);
      ASSERT_TRUE(journal) << reason;
      FileFault fault(FileCall::kPread, k, EIO);
      const std::string answer = read(*journal);
      EXPECT_TRUE(answer.starts_with("the journal could not be read after entry ") ||
                  answer.starts_with("could not read the journal "))
          << answer;
    }
  }
}

// A journal whose schema version was changed behind its back is refused with a reason that
// says so, whoever opens it, and is left as it was.
TEST(Journal, AChangedSchemaVersionIsRefusedAndChangesNothing) {
  // The tables are those of schema 2 throughout. Version 0 is what SQLite gives a new file, 1
  // would call for the move from the old schema, and 3 lies beyond the known one.
  for (int version : {0, 1, 3}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const std::string path = dir.file("vexla.journal");
    Day(path).reset();
    Sql(path, "PRAGMA user_version=" + std::to_string(version));
    std::string reason;
    EXPECT_EQ(Journal::Open(path, false, &reason), nullptr);
    EXPECT_TRUE(reason.find(" holds tables of no known schema") != std::string::npos ||
                reason.find(" is of schema " + std::to_string(version) + ", not 2") != std::string::npos)
        << reason;
    // Cleared so that the next check sees only what OpenToRead reports.
    reason.clear();
    EXPECT_EQ(Journal::OpenToRead(path, &reason), nullptr);
    EXPECT_NE(reason, "");
    // With the right number back, the journal opens and verifies with its four entries, which
    // shows that the refused attempts altered nothing else.
    Sql(path, "PRAGMA user_version=2");
    std::unique_ptr<Journal> journal = Journal::OpenToRead(path, &reason);
    ASSERT_TRUE(journal) << reason;
    EXPECT_EQ(journal->Verify(), "");
    EXPECT_EQ(journal->List("", "", false).size(), 4u);
  }
}

// A reader's looks within one snapshot see the journal as it was at the first, whatever the
// register books meanwhile; after it, the booking is seen.
TEST(Journal, TheLooksOfOneSnapshotAgreeWhileTheRegisterBooks) {
  TempDir dir;
  const std::string path = dir.file("vexla.journal");
  std::unique_ptr<Journal> writer = Day(path);
  std::string reason;
  std::unique_ptr<Journal> reader = Journal::OpenToRead(path, &reason);
  ASSERT_TRUE(reader) << reason;
  {
    const Journal::Snapshot snapshot(*reader);
    // This first look fixes what the snapshot sees, so it has to come before the append.
    ASSERT_EQ(reader->List("", "", false).size(), 4u);
    Entry fourth = ReceiptOf(4, *writer->LastBooks());
    // The append must succeed while the snapshot is held: a reader does not hold up the register.
    ASSERT_TRUE(writer->Append(fourth, &reason)) << reason;
    // The writer's books already say 5 here; the reader still sees the day's 4.
    EXPECT_EQ(reader->LastBooks()->next_number, 4);
    EXPECT_EQ(reader->List("", "", false).size(), 4u);
    EXPECT_FALSE(reader->ReceiptEntry(4));
  }
  EXPECT_EQ(reader->LastBooks()->next_number, 5);
  EXPECT_EQ(reader->List("", "", false).size(), 5u);
}

TEST(Journal, AFailedWriteOrFlushLeavesNothingOfTheEntry) {
  // Every write and every flush of one receipt's commit, failed in turn.
  for (FileCall call : {FileCall::kPwrite, FileCall::kFdatasync}) {
    int calls = 0;
    {
      TempDir dir;
      std::unique_ptr<Journal> journal = Day(dir.file("vexla.journal"));
      // A dry run on a journal in the same state as below finds how many calls one append makes,
      // here with a count only and no failure.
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
      // A fresh day for each k keeps the calls in the same order, so the k-th call is the same
      // step as in the count.
      std::unique_ptr<Journal> journal = Day(path);
      const Books before = *journal->LastBooks();
      bool appended;
      {
        // A write fails as on a full disk, a flush as on a failing one. The fault ends with this
        // block, so closing and opening again run undisturbed.
        FileFault fault(call, k, call == FileCall::kPwrite ? ENOSPC : EIO);
        Entry receipt = ReceiptOf(4, before);
        std::string reason;
        appended = journal->Append(receipt, &reason);
        // A reason is given exactly when the entry was refused. The append may also succeed in
        // spite of the fault; the checks below only ask that the file agrees with the answer.
        EXPECT_EQ(reason.empty(), appended);
      }
      // Closed and opened again, so that the checks read the file and not the state of the journal
      // that met the fault.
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

// A journal as schema 1 wrote it, a table for each part of an entry, written here with the
// hashes the chain gives them.
constexpr char kSchema1[] = R"(
CREATE TABLE entry(seq INTEGER PRIMARY KEY, kind TEXT NOT NULL, time TEXT NOT NULL,
  register INTEGER NOT NULL, shift TEXT NOT NULL, call_id TEXT, detail TEXT NOT NULL,
  amount TEXT, prev_hash TEXT NOT NULL, hash TEXT NOT NULL);
CREATE INDEX entry_time ON entry(time);
CREATE INDEX entry_call ON entry(call_id) WHERE call_id IS NOT NULL;
CREATE TABLE printout_row(seq INTEGER NOT NULL, n INTEGER NOT NULL, page INTEGER NOT NULL,
  x INTEGER NOT NULL, y INTEGER NOT NULL, align INTEGER NOT NULL, text BLOB NOT NULL,
  PRIMARY KEY(seq, n)) WITHOUT ROWID;
CREATE TABLE receipt(seq INTEGER PRIMARY KEY, number INTEGER NOT NULL, state TEXT NOT NULL,
  gross INTEGER NOT NULL, discount INTEGER NOT NULL, due INTEGER NOT NULL);
CREATE INDEX receipt_number ON receipt(number);
CREATE TABLE receipt_class(seq INTEGER NOT NULL, class INTEGER NOT NULL, before INTEGER NOT NULL,
  after INTEGER NOT NULL, vat INTEGER NOT NULL, PRIMARY KEY(seq, class)) WITHOUT ROWID;
CREATE TABLE receipt_line(seq INTEGER NOT NULL, n INTEGER NOT NULL, name BLOB NOT NULL,
  quantity TEXT NOT NULL, price TEXT NOT NULL, class INTEGER NOT NULL, value INTEGER NOT NULL,
  PRIMARY KEY(seq, n)) WITHOUT ROWID;
CREATE TABLE books(seq INTEGER PRIMARY KEY, cash TEXT NOT NULL, turnover_a INTEGER NOT NULL,
  turnover_b INTEGER NOT NULL, turnover_c INTEGER NOT NULL, turnover_d INTEGER NOT NULL,
  turnover_e INTEGER NOT NULL, next_number INTEGER NOT NULL);
CREATE VIEW journal_entries AS SELECT seq, kind, time, register, shift, call_id, detail, amount,
  hash FROM entry;
CREATE VIEW journal_receipts AS SELECT r.seq, e.time, e.register, e.shift, r.number,
  CASE WHEN EXISTS(SELECT 1 FROM entry a WHERE a.kind = 'abandoned' AND a.detail = CAST(r.seq AS TEXT))
    THEN 'abandoned' ELSE r.state END AS state, r.gross, r.discount, r.due
  FROM receipt r JOIN entry e USING (seq);
CREATE VIEW journal_receipt_lines AS SELECT seq, n, name, quantity, price, class, value
  FROM receipt_line;
CREATE VIEW journal_receipt_classes AS SELECT seq, class, before, after, vat FROM receipt_class;
CREATE VIEW journal_books AS SELECT seq, cash, turnover_a, turnover_b, turnover_c, turnover_d,
  turnover_e, next_number FROM books;
CREATE VIEW journal_rows AS SELECT seq, n, page, x, y, align, text FROM printout_row;
)";

// Fills in seq, prev_hash and hash of the caller's entries as well as writing them, so that the
// test can later compare what it reads with them.
void WriteSchema1(const std::string& path, std::vector<Entry>& entries) {
  // The page size comes first because it can no longer be changed once the database is in WAL
  // mode.
  Sql(path, std::string("PRAGMA page_size=1024; PRAGMA journal_mode=WAL;") + kSchema1 + "PRAGMA user_version=1;");
  std::string prev(64, '0'), sql = "BEGIN;";
  // Hex spares any escaping of quotes or bytes that are not UTF-8: "p:1" becomes CAST(X'703a31' AS
  // TEXT). The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for values above
  // 127.
  const auto text = [](const std::string& bytes) {
    std::string hex = "CAST(X'";
    for (unsigned char c : bytes) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex + "' AS TEXT)";
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    e.seq = static_cast<std::int64_t>(i) + 1;
    e.prev_hash = prev;
    // ChainHash is given the previous hash, and the entry has its seq and prev_hash by then; only
    // afterwards does prev move on to this entry's hash.
    e.hash = prev = ChainHash(prev, e);
    const std::string seq = std::to_string(e.seq);
    sql += "INSERT INTO entry VALUES(" + seq + "," + text(e.kind) + "," + text(e.time) + "," +
           std::to_string(e.register_number) + "," + text(e.shift) + "," +
           (e.call_id.empty() ? "NULL" : text(e.call_id)) + "," + text(e.detail) + "," +
           (e.amount ? text(*e.amount) : "NULL") + "," + text(e.prev_hash) + "," + text(e.hash) + ");";
    for (std::size_t n = 0; n < e.rows.size(); ++n) {
      const Row& row = e.rows[n];
      sql += "INSERT INTO printout_row VALUES(" + seq + "," + std::to_string(n) + "," + std::to_string(row.page) +
             "," + std::to_string(row.x) + "," + std::to_string(row.y) + "," + std::to_string(row.align) +
             ",CAST(" + text(row.text) + " AS BLOB));";
    }
    if (e.receipt) {
      const Receipt& r = *e.receipt;
      sql += "INSERT INTO receipt VALUES(" + seq + "," + std::to_string(r.number) + "," + text(r.state) + "," +
             (r.gross ? "1" : "0") + "," + std::to_string(r.discount) + "," + std::to_string(r.due) + ");";
      for (int k = 0; k < kClasses; ++k) {
        // A class with nothing in it gets no row, so a receipt from ReceiptOf has two, for classes
        // 0 and 1.
        if (r.before[k] == 0 && r.after[k] == 0 && r.vat[k] == 0) continue;
        sql += "INSERT INTO receipt_class VALUES(" + seq + "," + std::to_string(k) + "," +
               std::to_string(r.before[k]) + "," + std::to_string(r.after[k]) + "," + std::to_string(r.vat[k]) + ");";
      }
      for (std::size_t n = 0; n < r.lines.size(); ++n) {
        const Line& l = r.lines[n];
        sql += "INSERT INTO receipt_line VALUES(" + seq + "," + std::to_string(n) + ",CAST(" + text(l.name) +
               " AS BLOB)," + text(l.quantity) + "," + text(l.price) + "," + std::to_string(l.vat_class) + "," +
               std::to_string(l.value) + ");";
      }
    }
    if (e.books) {
      sql += "INSERT INTO books VALUES(" + seq + "," + text(e.books->cash);
      // The table has five turnover columns; the insert fails unless turnover has as many
      // elements.
      for (std::uint32_t t : e.books->turnover) sql += "," + std::to_string(t);
      sql += "," + std::to_string(e.books->next_number) + ");";
    }
  }
  Sql(path, sql + "COMMIT;");
}

// A journal of schema 1 is moved to schema 2 when opened: every entry reads back as it was
// written and verifies, the views show it, and an entry edited before the move is still found.
TEST(Journal, ASchema1JournalMovesInPlaceAndStillVerifies) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited before the move" : "as written");
    TempDir dir;
    const std::string path = dir.file("vexla.journal");
    std::vector<Entry> entries(1);
    entries[0].kind = kStarted;
    entries[0].time = "2027-01-02 08:00:00";
    entries[0].books = Books{"10", {}, 1};
    // Entry i of the vector is written with seq i + 1, so entries[2] is receipt 2 at seq 3. The
    // row added to it next is its third, n = 2.
    for (int number = 1; number <= 3; ++number) entries.push_back(ReceiptOf(number, *entries.back().books));
    entries[2].rows.push_back({1, 0, 20, 2, "\xA3\xF3\x64\xBF"});  // CP1250 on a second page
    Entry payment;
    payment.kind = kPayment;
    payment.time = "2027-01-02 12:00:00";
    payment.call_id = "p:9";
    payment.amount = "-5";
    payment.books = *entries.back().books;
    // A payment moves cash but no receipt number: 10 + 3 * 8.5 - 5 gives "30.500000", and the next
    // number stays 4.
    payment.books->cash = std::to_string(std::stod(payment.books->cash) - 5);
    entries.push_back(payment);
    WriteSchema1(path, entries);
    // Row 1 of entry 3 is its "Chleb" text. The stored hash still belongs to the old text, and the
    // move must not make a new one that hides the edit.
    if (edited) Sql(path, "UPDATE printout_row SET text = CAST('x' AS BLOB) WHERE seq = 3 AND n = 1");
    std::string reason;
    std::unique_ptr<Journal> journal = Journal::Open(path, false, &reason);
    ASSERT_TRUE(journal) << reason;
    if (edited) {
      EXPECT_NE(journal->Verify().find("entry 3 (receipt): its content does not match its hash"),
                std::string::npos) << journal->Verify();
      continue;
    }
    EXPECT_EQ(journal->Verify(), "");
    for (const Entry& written : entries) {
      const std::optional<Entry> read = journal->Read(written.seq);
      ASSERT_TRUE(read);
      EXPECT_EQ(ContentOf(*read), ContentOf(written));
      // The move carries the hashes over as they were, so the chain still vouches for what schema
      // 1 recorded.
      EXPECT_EQ(read->hash, written.hash);
    }
    journal.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Returns the first column of the first row as raw bytes, or an empty string when the
    // statement fails or has no row, which then shows up as a mismatch.
    const auto one = [db](const char* sql) {
      sqlite3_stmt* q = nullptr;
      std::string value;
      if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
        value.assign(static_cast<const char*>(sqlite3_column_blob(q, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
      }
      sqlite3_finalize(q);
      return value;
    };
    EXPECT_EQ(one("PRAGMA user_version"), "2");
    // The tables for the separate parts of an entry are gone; the views are now read from the one
    // that is left.
    EXPECT_EQ(one("SELECT group_concat(name, '|') FROM sqlite_master WHERE type = 'table'"), "entry");
    EXPECT_EQ(one("SELECT text FROM journal_rows WHERE seq = 3 AND n = 2"), "\xA3\xF3\x64\xBF");
    EXPECT_EQ(one("SELECT page || ',' || x || ',' || y || ',' || align FROM journal_rows WHERE seq = 3 AND n = 2"),
              "1,0,20,2");
    EXPECT_EQ(one("SELECT name || ' ' || quantity || ' ' || price || ' ' || class || ' ' || value FROM "
                  "journal_receipt_lines WHERE seq = 2 AND n = 1"),
              "Mleko 2 2.00 1 400");
    // Each class reads as class:before:after:vat, and the classes without amounts do not appear.
    EXPECT_EQ(one("SELECT group_concat(class || ':' || before || ':' || after || ':' || vat) FROM "
                  "journal_receipt_classes WHERE seq = 2"),
              "0:450:450:84,1:400:400:30");
    EXPECT_EQ(one("SELECT number || ' ' || state || ' ' || due FROM journal_receipts WHERE seq = 4"), "3 booked 850");
    EXPECT_EQ(one("SELECT cash || ' ' || next_number FROM journal_books WHERE seq = 5"),
              payment.books->cash + " 4");
    sqlite3_close(db);
  }
}

TEST(Journal, APowerLossKeepsEveryCommittedEntryAndNoOther) {
  // The fixed seed gives the same 40 cutting points on every run, so a failure can be repeated.
  std::mt19937 random(18);
  for (int run = 0; run < 40; ++run) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const int cut_after = static_cast<int>(random() % 120);
    SCOPED_TRACE("cut after " + std::to_string(cut_after) + " file calls");
    int committed = 0;
    int tried = 0;
    {
      testing::PowerLayer power(folder, cut_after);
      std::string reason;
      std::unique_ptr<Journal> journal = Journal::Open(dir.file("vexla.journal"), true, &reason);
      // A cut during opening may leave no journal; both counts then stay 0 and the checks below
      // still hold.
      if (journal) {
        Books books{"0", {}, 1};
        for (int number = 1; number <= 12 && !power.cut(); ++number) {
          Entry receipt = ReceiptOf(number, books);
          // Counted before the append, so that tried includes the receipt whose commit the cut
          // interrupted, while committed does not.
          ++tried;
          if (!journal->Append(receipt, &reason)) break;
          committed = number;
          books = *receipt.books;
        }
      }
      // Closed while the power layer is still in place, so that what closing writes is subject to
      // the cut as well.
      journal.reset();
      power.Restart();
    }
    std::string reason;
    std::unique_ptr<Journal> journal = Journal::Open(dir.file("vexla.journal"), true, &reason);
    ASSERT_TRUE(journal) << reason;
    EXPECT_EQ(journal->Verify(), "");
    const std::optional<Books> last = journal->LastBooks();
    // Next number 4 means receipts 1 to 3 were kept; a journal without books kept none.
    const int kept = last ? last->next_number - 1 : 0;
    // Every receipt whose commit returned is there; the one cut mid-commit may be.
    EXPECT_GE(kept, committed);
    // With 3 commits returned and a fourth tried, 3 or 4 receipts may be found. Fewer would be a
    // lost receipt, more an invented one.
    EXPECT_LE(kept, tried);
  }
}

}  // namespace
}  // namespace vexla::journal
