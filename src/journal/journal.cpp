#include "journal/journal.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "journal/sha256.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/journal_files.h"

namespace vexla::journal {
namespace {

constexpr char kSchema[] = R"(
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

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, std::int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Statement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Run() {
    const bool done = Step() == SQLITE_DONE;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return done;
  }
  std::int64_t Int(int i) { return sqlite3_column_int64(stmt_, i); }
  std::string Text(int i) {
    const void* bytes = sqlite3_column_blob(stmt_, i);
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes),
                                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                            : std::string();
  }
  bool IsNull(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

void AddField(std::string& out, const std::string& field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

void AddField(std::string& out, std::int64_t value) {
  AddField(out, std::to_string(value));
}

// SQLite's reason, and the system's beneath it when there is one.
std::string Reason(sqlite3* db, const std::string& what) {
  std::string text = what + ": " + sqlite3_errmsg(db);
  // SQLite keeps the system's error of a failed open or I/O; a full disk is told by its code.
  int system = sqlite3_system_errno(db);
  const int code = sqlite3_errcode(db) & 0xff;
  if (system == 0 && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN)) {
    system = platform::JournalFileError();
  }
  if (system == 0 && code == SQLITE_FULL) system = ENOSPC;
  if (system != 0) text += std::string(" (") + std::strerror(system) + ")";
  return text;
}

// Cash texts as amounts in hundredths, rounded, for the books' sums.
long long Hundredths(const std::string& cash) {
  const double value = std::strtod(cash.c_str(), nullptr);
  return static_cast<long long>(value * 100 + (value < 0 ? -0.5 : 0.5));
}

// The books of a row whose columns from the first are cash, the five turnovers, the next number.
Books BooksOf(Statement& q, int first) {
  Books books;
  books.cash = q.Text(first);
  for (int k = 0; k < kClasses; ++k) books.turnover[k] = static_cast<std::uint32_t>(q.Int(first + 1 + k));
  books.next_number = static_cast<std::int32_t>(q.Int(first + 6));
  return books;
}

}  // namespace

std::string ContentOf(const Entry& e) {
  std::string out;
  AddField(out, e.seq);
  AddField(out, e.kind);
  AddField(out, e.time);
  AddField(out, e.register_number);
  AddField(out, e.shift);
  AddField(out, e.call_id);
  AddField(out, e.detail);
  AddField(out, e.amount.value_or("-"));
  AddField(out, static_cast<std::int64_t>(e.rows.size()));
  for (const Row& row : e.rows) {
    AddField(out, row.page);
    AddField(out, row.x);
    AddField(out, row.y);
    AddField(out, row.align);
    AddField(out, row.text);
  }
  if (e.receipt) {
    const Receipt& r = *e.receipt;
    AddField(out, r.number);
    AddField(out, r.state);
    AddField(out, r.gross ? 1 : 0);
    AddField(out, r.discount);
    AddField(out, r.due);
    for (int k = 0; k < kClasses; ++k) {
      AddField(out, r.before[k]);
      AddField(out, r.after[k]);
      AddField(out, r.vat[k]);
    }
    AddField(out, static_cast<std::int64_t>(r.lines.size()));
    for (const Line& line : r.lines) {
      AddField(out, line.name);
      AddField(out, line.quantity);
      AddField(out, line.price);
      AddField(out, line.vat_class);
      AddField(out, line.value);
    }
  } else {
    AddField(out, "-");
  }
  if (e.books) {
    AddField(out, e.books->cash);
    for (std::uint32_t t : e.books->turnover) AddField(out, t);
    AddField(out, e.books->next_number);
  } else {
    AddField(out, "-");
  }
  return out;
}

std::string ChainHash(const std::string& prev, const Entry& entry) {
  return HexOf(Sha256(prev + ContentOf(entry)));
}

bool Journal::Exists(const std::string& path) {
  struct stat status {};
  return platform::file_ops().stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

std::unique_ptr<Journal> Journal::Open(const std::string& path, bool create, std::string* reason) {
  const char* layer = platform::JournalFileLayer();
  if (layer == nullptr) {
    *reason = "SQLite has no file layer for the journal";
    return nullptr;
  }
  if (!create && !Exists(path)) {
    *reason = "there is no journal " + path;
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, layer) != SQLITE_OK) {
    *reason = db != nullptr ? Reason(db, "could not open the journal " + path) : "no memory for the journal";
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Journal> journal(new Journal(db));
  sqlite3_busy_timeout(db, 5000);
  // Another program may be making the journal at the same moment: the change to WAL and the
  // schema are each retried while it holds the database.
  // Small pages: a booking's commit writes each page it touches to the log and flushes them.
  journal->Execute("PRAGMA page_size=1024", nullptr);
  bool wal = journal->Execute("PRAGMA journal_mode=WAL", reason);
  for (int attempt = 0; attempt < 50 && !wal && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY; ++attempt) {
    sqlite3_sleep(20);
    wal = journal->Execute("PRAGMA journal_mode=WAL", reason);
  }
  if (!wal || !journal->Execute("PRAGMA synchronous=FULL", reason)) return nullptr;
  if (!journal->Execute("BEGIN IMMEDIATE", reason)) return nullptr;
  int version = -1;
  {
    Statement query(db, "PRAGMA user_version");
    if (query.Step() == SQLITE_ROW) version = static_cast<int>(query.Int(0));
  }
  if (version == 0) {
    Statement tables(db, "SELECT count(*) FROM sqlite_master");
    if (tables.Step() != SQLITE_ROW || tables.Int(0) != 0) {
      journal->Execute("ROLLBACK", nullptr);
      *reason = "the journal " + path + " holds tables of no known schema";
      return nullptr;
    }
    const std::string make =
        std::string(kSchema) + "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    if (!journal->Execute(make.c_str(), reason)) {
      journal->Execute("ROLLBACK", nullptr);
      return nullptr;
    }
    version = kSchemaVersion;
  }
  if (version != kSchemaVersion) {
    journal->Execute("ROLLBACK", nullptr);
    *reason = "the journal " + path + " is of schema " + std::to_string(version) + ", not " +
              std::to_string(kSchemaVersion);
    return nullptr;
  }
  if (!journal->Execute("COMMIT", reason)) {
    journal->Execute("ROLLBACK", nullptr);
    return nullptr;
  }
  return journal;
}

Journal::~Journal() {
  sqlite3_close(db_);
}

bool Journal::Execute(const char* sql, std::string* reason) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  sqlite3_free(message);
  if (reason != nullptr) *reason = Reason(db_, "the journal");
  return false;
}

bool Journal::Append(Entry& e, std::string* reason) {
  if (!Execute("BEGIN IMMEDIATE", reason)) return false;
  bool ok = true;
  {
    // Read inside the transaction: another connection may have appended since.
    Statement last(db_, "SELECT seq, hash FROM entry ORDER BY seq DESC LIMIT 1");
    const int step = last.Step();
    ok = step == SQLITE_ROW || step == SQLITE_DONE;
    e.seq = step == SQLITE_ROW ? last.Int(0) + 1 : 1;
    e.prev_hash = step == SQLITE_ROW ? last.Text(1) : std::string(64, '0');
  }
  e.hash = ChainHash(e.prev_hash, e);
  if (ok) {
    Statement insert(db_, "INSERT INTO entry VALUES(?,?,?,?,?,?,?,?,?,?)");
    insert.Bind(1, e.seq).Bind(2, e.kind).Bind(3, e.time).Bind(4, e.register_number).Bind(5, e.shift);
    if (e.call_id.empty()) insert.BindNull(6); else insert.Bind(6, e.call_id);
    insert.Bind(7, e.detail);
    if (e.amount) insert.Bind(8, *e.amount); else insert.BindNull(8);
    insert.Bind(9, e.prev_hash).Bind(10, e.hash);
    ok = insert.Run();
  }
  if (ok && !e.rows.empty()) {
    Statement insert(db_, "INSERT INTO printout_row VALUES(?,?,?,?,?,?,?)");
    for (std::size_t n = 0; ok && n < e.rows.size(); ++n) {
      const Row& row = e.rows[n];
      insert.Bind(1, e.seq).Bind(2, static_cast<std::int64_t>(n)).Bind(3, row.page).Bind(4, row.x);
      insert.Bind(5, row.y).Bind(6, row.align).BindBlob(7, row.text);
      ok = insert.Run();
    }
  }
  if (ok && e.receipt) {
    const Receipt& r = *e.receipt;
    Statement insert(db_, "INSERT INTO receipt VALUES(?,?,?,?,?,?)");
    insert.Bind(1, e.seq).Bind(2, r.number).Bind(3, r.state).Bind(4, r.gross ? 1 : 0);
    insert.Bind(5, r.discount).Bind(6, r.due);
    ok = insert.Run();
    Statement classes(db_, "INSERT INTO receipt_class VALUES(?,?,?,?,?)");
    for (int k = 0; ok && k < kClasses; ++k) {
      if (r.before[k] == 0 && r.after[k] == 0 && r.vat[k] == 0) continue;
      classes.Bind(1, e.seq).Bind(2, k).Bind(3, r.before[k]).Bind(4, r.after[k]).Bind(5, r.vat[k]);
      ok = classes.Run();
    }
    Statement lines(db_, "INSERT INTO receipt_line VALUES(?,?,?,?,?,?,?)");
    for (std::size_t n = 0; ok && n < r.lines.size(); ++n) {
      const Line& line = r.lines[n];
      lines.Bind(1, e.seq).Bind(2, static_cast<std::int64_t>(n)).BindBlob(3, line.name);
      lines.Bind(4, line.quantity).Bind(5, line.price).Bind(6, line.vat_class).Bind(7, line.value);
      ok = lines.Run();
    }
  }
  if (ok && e.books) {
    Statement insert(db_, "INSERT INTO books VALUES(?,?,?,?,?,?,?,?)");
    insert.Bind(1, e.seq).Bind(2, e.books->cash);
    for (int k = 0; k < kClasses; ++k) insert.Bind(3 + k, e.books->turnover[k]);
    insert.Bind(8, e.books->next_number);
    ok = insert.Run();
  }
  if (!ok) {
    if (reason != nullptr) *reason = Reason(db_, std::string("could not write the journal ").append(sqlite3_db_filename(db_, "main")));
    Execute("ROLLBACK", nullptr);
    return false;
  }
  if (!Execute("COMMIT", reason)) {
    if (reason != nullptr) *reason = Reason(db_, std::string("could not commit to the journal ").append(sqlite3_db_filename(db_, "main")));
    // A failed commit may leave the transaction open; what it wrote is not the journal's.
    Execute("ROLLBACK", nullptr);
    return false;
  }
  return true;
}

std::optional<Books> Journal::LastBooks() {
  Statement query(db_, "SELECT cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
                       "next_number FROM books ORDER BY seq DESC LIMIT 1");
  if (query.Step() != SQLITE_ROW) return std::nullopt;
  return BooksOf(query, 0);
}

std::optional<Books> Journal::BooksBefore(const std::string& time) {
  Statement query(db_, "SELECT cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
                       "next_number FROM books WHERE seq < (SELECT coalesce(min(seq), 9223372036854775807) "
                       "FROM entry WHERE time >= ?) ORDER BY seq DESC LIMIT 1");
  query.Bind(1, time);
  if (query.Step() != SQLITE_ROW) return std::nullopt;
  return BooksOf(query, 0);
}

bool Journal::WroteBooks(const Books& b) {
  Statement query(db_, "SELECT 1 FROM books WHERE cash=? AND turnover_a=? AND turnover_b=? AND "
                       "turnover_c=? AND turnover_d=? AND turnover_e=? AND next_number=? LIMIT 1");
  query.Bind(1, b.cash);
  for (int k = 0; k < kClasses; ++k) query.Bind(2 + k, b.turnover[k]);
  query.Bind(7, b.next_number);
  return query.Step() == SQLITE_ROW;
}

void Journal::Fill(std::vector<Entry>& entries, bool with_rows) {
  if (entries.empty()) return;
  // Each table read once over the entries' range, in the order of seq: a year is read in
  // a handful of statements rather than a few for every entry.
  std::map<std::int64_t, Entry*> by_seq;
  for (Entry& e : entries) by_seq[e.seq] = &e;
  const std::int64_t first = entries.front().seq;
  const std::int64_t last = entries.back().seq;
  const auto each = [&](const char* sql, const auto& take) {
    Statement q(db_, sql);
    q.Bind(1, first).Bind(2, last);
    while (q.Step() == SQLITE_ROW) {
      const auto found = by_seq.find(q.Int(0));
      if (found != by_seq.end()) take(*found->second, q);
    }
  };
  if (with_rows) {
    each("SELECT seq, page, x, y, align, text FROM printout_row WHERE seq BETWEEN ? AND ? ORDER BY seq, n",
         [](Entry& e, Statement& q) {
           e.rows.push_back({static_cast<int>(q.Int(1)), static_cast<int>(q.Int(2)),
                             static_cast<int>(q.Int(3)), static_cast<unsigned>(q.Int(4)), q.Text(5)});
         });
  }
  each("SELECT seq, number, state, gross, discount, due FROM receipt WHERE seq BETWEEN ? AND ?",
       [](Entry& e, Statement& q) {
         Receipt r;
         r.number = static_cast<std::int32_t>(q.Int(1));
         r.state = q.Text(2);
         r.gross = q.Int(3) != 0;
         r.discount = static_cast<int>(q.Int(4));
         r.due = static_cast<std::uint32_t>(q.Int(5));
         e.receipt = std::move(r);
       });
  each("SELECT seq, class, before, after, vat FROM receipt_class WHERE seq BETWEEN ? AND ?",
       [](Entry& e, Statement& q) {
         const std::int64_t k = q.Int(1);
         if (!e.receipt || k < 0 || k >= kClasses) return;
         e.receipt->before[k] = static_cast<std::uint32_t>(q.Int(2));
         e.receipt->after[k] = static_cast<std::uint32_t>(q.Int(3));
         e.receipt->vat[k] = static_cast<std::uint32_t>(q.Int(4));
       });
  each("SELECT seq, name, quantity, price, class, value FROM receipt_line WHERE seq BETWEEN ? AND ? "
       "ORDER BY seq, n",
       [](Entry& e, Statement& q) {
         if (!e.receipt) return;
         e.receipt->lines.push_back({q.Text(1), q.Text(2), q.Text(3), static_cast<int>(q.Int(4)),
                                     static_cast<std::uint32_t>(q.Int(5))});
       });
  each("SELECT seq, cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, next_number "
       "FROM books WHERE seq BETWEEN ? AND ?",
       [](Entry& e, Statement& q) { e.books = BooksOf(q, 1); });
}

namespace {
constexpr char kEntryColumns[] =
    "SELECT seq, kind, time, register, shift, call_id, detail, amount, prev_hash, hash FROM entry ";

Entry EntryOf(Statement& q) {
  Entry e;
  e.seq = q.Int(0);
  e.kind = q.Text(1);
  e.time = q.Text(2);
  e.register_number = static_cast<int>(q.Int(3));
  e.shift = q.Text(4);
  e.call_id = q.Text(5);
  e.detail = q.Text(6);
  if (!q.IsNull(7)) e.amount = q.Text(7);
  e.prev_hash = q.Text(8);
  e.hash = q.Text(9);
  return e;
}
}  // namespace

std::optional<Entry> Journal::FindByCall(const std::string& call_id) {
  Statement q(db_, (std::string(kEntryColumns) + "WHERE call_id=? ORDER BY seq DESC LIMIT 1").c_str());
  q.Bind(1, call_id);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  std::vector<Entry> found{EntryOf(q)};
  Fill(found, false);
  return std::move(found.front());
}

std::optional<Entry> Journal::Read(std::int64_t seq) {
  Statement q(db_, (std::string(kEntryColumns) + "WHERE seq=?").c_str());
  q.Bind(1, seq);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  std::vector<Entry> found{EntryOf(q)};
  Fill(found, true);
  return std::move(found.front());
}

std::vector<Entry> Journal::List(const std::string& from, const std::string& to, bool with_rows) {
  Statement q(db_, (std::string(kEntryColumns) + "WHERE time >= ? AND time < ? ORDER BY seq").c_str());
  q.Bind(1, from).Bind(2, to.empty() ? std::string("\x7f") : to);
  std::vector<Entry> entries;
  while (q.Step() == SQLITE_ROW) entries.push_back(EntryOf(q));
  Fill(entries, with_rows);
  return entries;
}

std::vector<Entry> Journal::Range(std::int64_t first, std::int64_t last) {
  Statement q(db_, (std::string(kEntryColumns) + "WHERE seq BETWEEN ? AND ? ORDER BY seq").c_str());
  q.Bind(1, first).Bind(2, last);
  std::vector<Entry> entries;
  while (q.Step() == SQLITE_ROW) entries.push_back(EntryOf(q));
  Fill(entries, true);
  return entries;
}

std::optional<std::int64_t> Journal::ReceiptEntry(std::int32_t number) {
  Statement q(db_, "SELECT seq FROM journal_receipts WHERE number=? AND state='booked' "
                   "ORDER BY seq DESC LIMIT 1");
  q.Bind(1, number);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return q.Int(0);
}

std::string Journal::Verify() {
  std::string prev(64, '0');
  std::int64_t expected_seq = 1;
  std::optional<Books> books;
  auto wrong = [](const Entry& e, const std::string& why) {
    return "entry " + std::to_string(e.seq) + " (" + e.kind + "): " + why;
  };
  std::map<std::int64_t, std::optional<Books>> receipts_before;
  std::int64_t last_seq = 0;
  {
    Statement q(db_, "SELECT coalesce(max(seq), 0) FROM entry");
    if (q.Step() == SQLITE_ROW) last_seq = q.Int(0);
  }
  // A few thousand entries at a time: a year of a busy shop is not held in memory whole.
  constexpr std::int64_t kChunk = 4096;
  for (std::int64_t from = std::min<std::int64_t>(1, last_seq); from <= last_seq; from += kChunk) {
  const std::vector<Entry> entries = Range(from, from + kChunk - 1);
  for (const Entry& e : entries) {
    if (e.seq != expected_seq) return wrong(e, "entry " + std::to_string(expected_seq) + " is missing");
    ++expected_seq;
    if (e.prev_hash != prev) return wrong(e, "its chain does not follow the entry before it");
    if (ChainHash(prev, e) != e.hash) return wrong(e, "its content does not match its hash");
    prev = e.hash;
    if (e.kind == kReceipt && e.receipt) {
      const Receipt& r = *e.receipt;
      std::uint32_t sums[kClasses] = {};
      for (const Line& line : r.lines) {
        if (line.vat_class >= 0 && line.vat_class < kClasses) sums[line.vat_class] += line.value;
      }
      std::uint32_t due = 0;
      for (int k = 0; k < kClasses; ++k) {
        if (sums[k] != r.before[k]) return wrong(e, "its lines do not add up to its class amounts");
        due += r.after[k] + (r.gross ? 0 : r.vat[k]);
      }
      if (due != r.due) return wrong(e, "its class amounts do not add up to its amount due");
      receipts_before.emplace(e.seq, books);
      if (books && e.books) {
        Books next = *books;
        for (int k = 0; k < kClasses; ++k) next.turnover[k] += r.after[k] + (r.gross ? 0 : r.vat[k]);
        if (Hundredths(e.books->cash) - Hundredths(books->cash) != static_cast<long long>(r.due) ||
            !std::equal(std::begin(next.turnover), std::end(next.turnover), std::begin(e.books->turnover)) ||
            e.books->next_number != static_cast<std::int32_t>(static_cast<std::uint32_t>(r.number) + 1u)) {
          return wrong(e, "the books after it are not the books before it plus the receipt");
        }
      }
    } else if (e.kind == kPayment && books && e.books) {
      const long long moved = Hundredths(e.books->cash) - Hundredths(books->cash);
      if (!e.amount || moved != Hundredths(*e.amount) ||
          !std::equal(std::begin(books->turnover), std::end(books->turnover), std::begin(e.books->turnover)) ||
          books->next_number != e.books->next_number) {
        return wrong(e, "the books after it are not the books before it plus the payment");
      }
    } else if (e.kind == kAbandoned && e.books) {
      const auto of = receipts_before.find(std::atoll(e.detail.c_str()));
      if (of != receipts_before.end() && of->second && !(*of->second == *e.books)) {
        return wrong(e, "the books after it are not those before the receipt it takes back");
      }
    } else if (books && e.books && e.kind != kChangedOutside && e.kind != kStarted &&
               !(*books == *e.books)) {
      return wrong(e, "it changed the books");
    }
    if (e.books) books = e.books;
  }
  }
  return "";
}

std::string JournalPathFor(const std::string& settings_file) {
  // vexla.ini keeps vexla.journal; another settings file (a copy) a journal of its own name.
  const std::size_t slash = settings_file.rfind('/');
  const std::size_t dot = settings_file.rfind('.');
  const bool ini = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                   settings_file.compare(dot, std::string::npos, ".ini") == 0;
  return (ini ? settings_file.substr(0, dot) : settings_file) + ".journal";
}

std::string Now() {
  const std::tm t = platform::clock().Local(platform::clock().Now());
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace vexla::journal
