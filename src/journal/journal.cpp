#include "journal/journal.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <map>

#include "journal/sha256.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/journal_files.h"

namespace vexla::journal {
namespace {

// One row per entry: a booking's commit writes the entry's row and the leaves of three small
// indexes. A printout's rows and a receipt's lines and classes are each one value: a JSON array
// of numbers (for a text, its offset and length in the CP1250 bytes of the column beside it),
// which the views expand with json_each. The large columns come last, so that a listing reads
// no printout.
constexpr char kSchema[] = R"(
CREATE TABLE entry(seq INTEGER PRIMARY KEY, kind TEXT NOT NULL, time TEXT NOT NULL,
  register INTEGER NOT NULL, shift TEXT NOT NULL, call_id TEXT, detail TEXT NOT NULL,
  amount TEXT, prev_hash TEXT NOT NULL, hash TEXT NOT NULL,
  number INTEGER, state TEXT, gross INTEGER, discount INTEGER, due INTEGER, classes TEXT,
  cash TEXT, turnover_a INTEGER, turnover_b INTEGER, turnover_c INTEGER, turnover_d INTEGER,
  turnover_e INTEGER, next_number INTEGER,
  lines TEXT, line_text BLOB, printout TEXT NOT NULL, printout_text BLOB NOT NULL);
CREATE INDEX entry_time ON entry(time);
CREATE INDEX entry_call ON entry(call_id) WHERE call_id IS NOT NULL;
CREATE INDEX entry_number ON entry(number) WHERE number IS NOT NULL;
CREATE INDEX entry_abandoned ON entry(detail) WHERE kind = 'abandoned';
CREATE VIEW journal_entries AS SELECT seq, kind, time, register, shift, call_id, detail, amount,
  hash FROM entry;
CREATE VIEW journal_receipts AS SELECT r.seq, r.time, r.register, r.shift, r.number,
  CASE WHEN EXISTS(SELECT 1 FROM entry a WHERE a.kind = 'abandoned' AND a.detail = CAST(r.seq AS TEXT))
    THEN 'abandoned' ELSE r.state END AS state, r.gross, r.discount, r.due
  FROM entry r WHERE r.number IS NOT NULL;
CREATE VIEW journal_receipt_lines AS SELECT e.seq, CAST(l.key AS INTEGER) AS n,
  substr(e.line_text, json_extract(l.value, '$[2]') + 1, json_extract(l.value, '$[3]')) AS name,
  CAST(substr(e.line_text, json_extract(l.value, '$[2]') + json_extract(l.value, '$[3]') + 1,
    json_extract(l.value, '$[4]')) AS TEXT) AS quantity,
  CAST(substr(e.line_text, json_extract(l.value, '$[2]') + json_extract(l.value, '$[3]') +
    json_extract(l.value, '$[4]') + 1, json_extract(l.value, '$[5]')) AS TEXT) AS price,
  json_extract(l.value, '$[0]') AS class, json_extract(l.value, '$[1]') AS value
  FROM entry e, json_each(e.lines) l WHERE e.lines IS NOT NULL;
CREATE VIEW journal_receipt_classes AS SELECT e.seq, json_extract(c.value, '$[0]') AS class,
  json_extract(c.value, '$[1]') AS before, json_extract(c.value, '$[2]') AS after,
  json_extract(c.value, '$[3]') AS vat FROM entry e, json_each(e.classes) c
  WHERE e.classes IS NOT NULL;
CREATE VIEW journal_books AS SELECT seq, cash, turnover_a, turnover_b, turnover_c, turnover_d,
  turnover_e, next_number FROM entry WHERE cash IS NOT NULL;
CREATE VIEW journal_rows AS SELECT e.seq, CAST(r.key AS INTEGER) AS n,
  json_extract(r.value, '$[0]') AS page, json_extract(r.value, '$[1]') AS x,
  json_extract(r.value, '$[2]') AS y, json_extract(r.value, '$[3]') AS align,
  substr(e.printout_text, json_extract(r.value, '$[4]') + 1, json_extract(r.value, '$[5]')) AS text
  FROM entry e, json_each(e.printout) r;
)";

}  // namespace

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
    Reset();
    return done;
  }
  // Ends the statement's step and its read of the database, and forgets its values.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int i) { return sqlite3_column_int64(stmt_, i); }
  // The bytes of column i, valid until the next step.
  std::string_view View(int i) {
    const void* bytes = sqlite3_column_blob(stmt_, i);
    return bytes != nullptr ? std::string_view(static_cast<const char*>(bytes),
                                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                            : std::string_view();
  }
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

namespace {

void AddDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AddField(std::string& out, std::string_view field) {
  AddDecimal(out, static_cast<std::int64_t>(field.size()));
  out += ':';
  out += field;
}

void AddField(std::string& out, std::int64_t value) {
  char digits[24];
  const std::size_t length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (length < 10) {
    out += static_cast<char>('0' + length);  // what AddDecimal writes, without its work
  } else {
    AddDecimal(out, static_cast<std::int64_t>(length));
  }
  out += ':';
  out.append(digits, length);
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

// The integers of a JSON array of arrays of them, in order, however they nest.
void NumbersOf(std::string_view json, std::vector<std::int64_t>& numbers) {
  numbers.clear();
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < json.size();) {
    const bool negative = json[i] == '-';
    if (negative) ++i;
    if (i >= json.size() || !digit(json[i])) {
      ++i;
      continue;
    }
    std::uint64_t n = 0;
    for (; i < json.size() && digit(json[i]); ++i) n = n * 10 + static_cast<std::uint64_t>(json[i] - '0');
    numbers.push_back(static_cast<std::int64_t>(negative ? 0 - n : n));
  }
}

void AddNumbers(std::string& json, std::initializer_list<std::int64_t> numbers) {
  json += json.empty() ? "[[" : ",[";
  bool first = true;
  for (std::int64_t n : numbers) {
    if (!first) json += ',';
    json += std::to_string(n);
    first = false;
  }
  json += ']';
}

std::string Closed(std::string json) {
  return json.empty() ? "[]" : json + "]";
}

// bytes[offset, offset + length), or what of it there is.
std::string_view Piece(std::string_view bytes, std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > bytes.size()) return {};
  return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// A printout's rows as the entry's two columns: [[page, x, y, align, offset, length], ...] into
// the texts one after another.
void EncodeRows(const std::vector<Row>& rows, std::string& index, std::string& texts) {
  for (const Row& row : rows) {
    AddNumbers(index, {row.page, row.x, row.y, static_cast<std::int64_t>(row.align),
                       static_cast<std::int64_t>(texts.size()), static_cast<std::int64_t>(row.text.size())});
    texts += row.text;
  }
  index = Closed(std::move(index));
}

// Into rows, reusing what it holds: verify decodes every printout of a year.
void DecodeRows(std::string_view index, std::string_view texts, std::vector<Row>& rows) {
  thread_local std::vector<std::int64_t> n;
  NumbersOf(index, n);
  rows.resize(n.size() / 6);
  for (std::size_t i = 0; i + 6 <= n.size(); i += 6) {
    Row& row = rows[i / 6];
    row.page = static_cast<int>(n[i]);
    row.x = static_cast<int>(n[i + 1]);
    row.y = static_cast<int>(n[i + 2]);
    row.align = static_cast<unsigned>(n[i + 3]);
    row.text.assign(Piece(texts, n[i + 4], n[i + 5]));
  }
}

// A receipt's lines: [[class, value, offset, name's, quantity's and price's lengths], ...] into
// their texts one after another.
void EncodeLines(const std::vector<Line>& lines, std::string& index, std::string& texts) {
  for (const Line& line : lines) {
    AddNumbers(index, {line.vat_class, line.value, static_cast<std::int64_t>(texts.size()),
                       static_cast<std::int64_t>(line.name.size()),
                       static_cast<std::int64_t>(line.quantity.size()),
                       static_cast<std::int64_t>(line.price.size())});
    texts += line.name + line.quantity + line.price;
  }
  index = Closed(std::move(index));
}

void DecodeLines(std::string_view index, std::string_view texts, std::vector<Line>& lines) {
  thread_local std::vector<std::int64_t> n;
  NumbersOf(index, n);
  lines.resize(n.size() / 6);
  for (std::size_t i = 0; i + 6 <= n.size(); i += 6) {
    Line& line = lines[i / 6];
    const std::int64_t at = n[i + 2], name = n[i + 3], quantity = n[i + 4];
    line.name.assign(Piece(texts, at, name));
    line.quantity.assign(Piece(texts, at + name, quantity));
    line.price.assign(Piece(texts, at + name + quantity, n[i + 5]));
    line.vat_class = static_cast<int>(n[i]);
    line.value = static_cast<std::uint32_t>(n[i + 1]);
  }
}

// The classes a receipt used: [[class, before, after, vat], ...].
std::string EncodeClasses(const Receipt& r) {
  std::string index;
  for (int k = 0; k < kClasses; ++k) {
    if (r.before[k] == 0 && r.after[k] == 0 && r.vat[k] == 0) continue;
    AddNumbers(index, {k, r.before[k], r.after[k], r.vat[k]});
  }
  return Closed(std::move(index));
}

void DecodeClasses(std::string_view index, Receipt& r) {
  thread_local std::vector<std::int64_t> n;
  NumbersOf(index, n);
  for (std::size_t i = 0; i + 4 <= n.size(); i += 4) {
    if (n[i] < 0 || n[i] >= kClasses) continue;
    r.before[n[i]] = static_cast<std::uint32_t>(n[i + 1]);
    r.after[n[i]] = static_cast<std::uint32_t>(n[i + 2]);
    r.vat[n[i]] = static_cast<std::uint32_t>(n[i + 3]);
  }
}

// The columns of an entry's row, in the table's order; without its printout, a listing's.
constexpr char kEntryColumns[] =
    "SELECT seq, kind, time, register, shift, call_id, detail, amount, prev_hash, hash, number, state, "
    "gross, discount, due, classes, cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
    "next_number, lines, line_text, printout, printout_text FROM entry ";
constexpr char kListColumns[] =
    "SELECT seq, kind, time, register, shift, call_id, detail, amount, prev_hash, hash, number, state, "
    "gross, discount, due, classes, cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
    "next_number, lines, line_text FROM entry ";

// The first ten columns, which both schemas' entry tables begin with, into e.
void ReadHead(Statement& q, Entry& e) {
  e.seq = q.Int(0);
  e.kind.assign(q.View(1));
  e.time.assign(q.View(2));
  e.register_number = static_cast<int>(q.Int(3));
  e.shift.assign(q.View(4));
  e.call_id.assign(q.View(5));
  e.detail.assign(q.View(6));
  if (q.IsNull(7)) e.amount.reset(); else e.amount = q.Text(7);
  e.prev_hash.assign(q.View(8));
  e.hash.assign(q.View(9));
}

// The entry of q's row into e, reusing what e holds.
void ReadEntry(Statement& q, bool with_rows, Entry& e) {
  ReadHead(q, e);
  if (q.IsNull(10)) {
    e.receipt.reset();
  } else {
    if (!e.receipt) e.receipt.emplace();
    Receipt& r = *e.receipt;
    r.number = static_cast<std::int32_t>(q.Int(10));
    r.state.assign(q.View(11));
    r.gross = q.Int(12) != 0;
    r.discount = static_cast<int>(q.Int(13));
    r.due = static_cast<std::uint32_t>(q.Int(14));
    std::fill(std::begin(r.before), std::end(r.before), 0u);
    std::fill(std::begin(r.after), std::end(r.after), 0u);
    std::fill(std::begin(r.vat), std::end(r.vat), 0u);
    DecodeClasses(q.View(15), r);
    DecodeLines(q.View(23), q.View(24), r.lines);
  }
  if (q.IsNull(16)) e.books.reset(); else e.books = BooksOf(q, 16);
  if (with_rows) DecodeRows(q.View(25), q.View(26), e.rows); else e.rows.clear();
}

Entry EntryOf(Statement& q, bool with_rows) {
  Entry e;
  ReadEntry(q, with_rows, e);
  return e;
}

}  // namespace

namespace {
void AddContent(std::string& out, const Entry& e) {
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
}
}  // namespace

std::string ContentOf(const Entry& e) {
  std::string out;
  AddContent(out, e);
  return out;
}

std::string ChainHash(const std::string& prev, const Entry& entry) {
  thread_local std::string hashed;
  hashed.assign(prev);
  AddContent(hashed, entry);
  return HexOf(Sha256(hashed));
}

namespace {
// The database at path through the library's file layer, read-write and never through a link,
// waiting up to 5 s for another program's transaction; null with the reason when it cannot be.
sqlite3* OpenDatabase(const std::string& path, int more_flags, std::string* reason) {
  const char* layer = platform::JournalFileLayer();
  if (layer == nullptr) {
    *reason = "SQLite has no file layer for the journal";
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | more_flags;
  if (sqlite3_open_v2(path.c_str(), &db, flags, layer) != SQLITE_OK) {
    *reason = db != nullptr ? Reason(db, "could not open the journal " + path) : "no memory for the journal";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// The log and its index stay beside the journal when the last connection closes (the log
// emptied to no bytes): a user who may only read the journal and its folder reads it through
// them whether or not a register has it open, and SQLite cannot make them where that user may
// not write. The log is cut back to no bytes only then, not at every restart of it.
void KeepLogWhenClosed(sqlite3* db) {
  int keep = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  sqlite3_exec(db, "PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
}
}  // namespace

bool Journal::Exists(const std::string& path) {
  struct stat status {};
  return platform::file_ops().stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

std::unique_ptr<Journal> Journal::Open(const std::string& path, bool create, std::string* reason) {
  if (!create && !Exists(path)) {
    *reason = "there is no journal " + path;
    return nullptr;
  }
  sqlite3* db = OpenDatabase(path, SQLITE_OPEN_CREATE, reason);
  if (db == nullptr) return nullptr;
  std::unique_ptr<Journal> journal(new Journal(db));
  // Another program may be making the journal at the same moment: the change to WAL and the
  // schema are each retried while it holds the database.
  // Small pages: a receipt's row (about 2.5 KB) fills three with little left over, where it
  // would leave 4 KB pages half empty; a booking's commit writes about seven of them either way
  // and costs the same.
  journal->Execute("PRAGMA page_size=1024", nullptr);
  bool wal = journal->Execute("PRAGMA journal_mode=WAL", reason);
  for (int attempt = 0; attempt < 50 && !wal && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY; ++attempt) {
    sqlite3_sleep(20);
    wal = journal->Execute("PRAGMA journal_mode=WAL", reason);
  }
  if (!wal || !journal->Execute("PRAGMA synchronous=FULL", reason)) return nullptr;
  KeepLogWhenClosed(db);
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
  if (version == 1) {
    if (!journal->MigrateFromSchema1(reason)) {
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

std::unique_ptr<Journal> Journal::OpenToRead(const std::string& path, std::string* reason) {
  if (!Exists(path)) {
    *reason = "there is no journal " + path;
    return nullptr;
  }
  // Read-write where the file may be written, so that it may make the log and index a journal
  // of an older version lacks (they stay, as a register leaves them); read-only where it may
  // not (SQLite falls back by itself).
  sqlite3* db = OpenDatabase(path, 0, reason);
  if (db == nullptr) return nullptr;
  std::unique_ptr<Journal> journal(new Journal(db));
  if (sqlite3_db_readonly(db, "main") == 0) KeepLogWhenClosed(db);
  // SQLite reads a journal through its log and index: a reader that may not write the journal
  // would make them beside it and could not take them away again. A register leaves them
  // there, so only a journal no register of this version has opened lacks them.
  struct stat log {};
  if (sqlite3_db_readonly(db, "main") == 1 &&
      platform::file_ops().stat((path + "-wal").c_str(), &log) != 0) {
    *reason = "the journal " + path +
              " may only be read, and has no log beside it: it is read by its owner, or once its "
              "register has opened it";
    return nullptr;
  }
  int version = -1;
  {
    Statement query(db, "PRAGMA user_version");
    if (query.Step() == SQLITE_ROW) version = static_cast<int>(query.Int(0));
  }
  if (version == -1) {
    *reason = Reason(db, "could not read the journal " + path);
    return nullptr;
  }
  if (version == 1) {
    journal.reset();
    return Open(path, false, reason);
  }
  if (version != kSchemaVersion) {
    *reason = "the journal " + path + " is of schema " + std::to_string(version) + ", not " +
              std::to_string(kSchemaVersion);
    return nullptr;
  }
  return journal;
}

Journal::Journal(sqlite3* db) : db_(db) {}

Journal::~Journal() {
  prepared_.clear();
  sqlite3_close(db_);
}

bool Journal::Execute(const char* sql, std::string* reason) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  sqlite3_free(message);
  if (reason != nullptr) *reason = Reason(db_, "the journal");
  return false;
}

namespace {
// A kept statement, reset when its use ends so that it holds no read of the database.
class Reused {
 public:
  explicit Reused(Statement& statement) : statement_(statement) {}
  ~Reused() { statement_.Reset(); }
  Reused(const Reused&) = delete;
  Reused& operator=(const Reused&) = delete;
  Statement& operator*() { return statement_; }
  Statement* operator->() { return &statement_; }

 private:
  Statement& statement_;
};
}  // namespace

Statement& Journal::Prepared(const char* sql) {
  std::unique_ptr<Statement>& kept = prepared_[sql];
  if (!kept || !kept->ok()) kept = std::make_unique<Statement>(db_, sql);
  return *kept;
}

bool Journal::Insert(const Entry& e) {
  Reused insert(Prepared("INSERT INTO entry VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
  insert->Bind(1, e.seq).Bind(2, e.kind).Bind(3, e.time).Bind(4, e.register_number).Bind(5, e.shift);
  if (e.call_id.empty()) insert->BindNull(6); else insert->Bind(6, e.call_id);
  insert->Bind(7, e.detail);
  if (e.amount) insert->Bind(8, *e.amount); else insert->BindNull(8);
  insert->Bind(9, e.prev_hash).Bind(10, e.hash);
  if (e.receipt) {
    const Receipt& r = *e.receipt;
    insert->Bind(11, r.number).Bind(12, r.state).Bind(13, r.gross ? 1 : 0).Bind(14, r.discount);
    insert->Bind(15, r.due).Bind(16, EncodeClasses(r));
    std::string index, texts;
    EncodeLines(r.lines, index, texts);
    insert->Bind(24, index).BindBlob(25, texts);
  }
  if (e.books) {
    insert->Bind(17, e.books->cash);
    for (int k = 0; k < kClasses; ++k) insert->Bind(18 + k, e.books->turnover[k]);
    insert->Bind(23, e.books->next_number);
  }
  std::string index, texts;
  EncodeRows(e.rows, index, texts);
  insert->Bind(26, index).BindBlob(27, texts);
  return insert->Run();
}

bool Journal::Append(Entry& e, std::string* reason) {
  if (!Execute("BEGIN IMMEDIATE", reason)) return false;
  bool ok = true;
  {
    // Read inside the transaction: another connection may have appended since.
    Reused last(Prepared("SELECT seq, hash FROM entry ORDER BY seq DESC LIMIT 1"));
    const int step = last->Step();
    ok = step == SQLITE_ROW || step == SQLITE_DONE;
    e.seq = step == SQLITE_ROW ? last->Int(0) + 1 : 1;
    e.prev_hash = step == SQLITE_ROW ? last->Text(1) : std::string(64, '0');
  }
  e.hash = ChainHash(e.prev_hash, e);
  if (!ok || !Insert(e)) {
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

bool Journal::MigrateFromSchema1(std::string* reason) {
  // Marked 1 is not enough: the tables must be schema 1's (a version edited by hand is not).
  bool of_schema1 = false;
  {
    Statement tables(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'printout_row'");
    of_schema1 = tables.Step() == SQLITE_ROW && tables.Int(0) != 0;
  }
  if (!of_schema1) {
    if (reason != nullptr) {
      *reason = std::string("the journal ").append(sqlite3_db_filename(db_, "main")) +
                " holds tables of no known schema";
    }
    return false;
  }
  const bool made = Execute(
      "DROP VIEW IF EXISTS journal_entries; DROP VIEW IF EXISTS journal_receipts;"
      "DROP VIEW IF EXISTS journal_receipt_lines; DROP VIEW IF EXISTS journal_receipt_classes;"
      "DROP VIEW IF EXISTS journal_books; DROP VIEW IF EXISTS journal_rows;"
      "DROP INDEX IF EXISTS entry_time; DROP INDEX IF EXISTS entry_call;"
      "ALTER TABLE entry RENAME TO entry_1;", reason) && Execute(kSchema, reason);
  if (!made) return false;
  Statement entries(db_, "SELECT seq, kind, time, register, shift, call_id, detail, amount, prev_hash, "
                         "hash FROM entry_1 ORDER BY seq");
  Statement rows(db_, "SELECT page, x, y, align, text FROM printout_row WHERE seq = ? ORDER BY n");
  Statement receipt(db_, "SELECT number, state, gross, discount, due FROM receipt WHERE seq = ?");
  Statement classes(db_, "SELECT class, before, after, vat FROM receipt_class WHERE seq = ?");
  Statement lines(db_, "SELECT name, quantity, price, class, value FROM receipt_line WHERE seq = ? ORDER BY n");
  Statement books(db_, "SELECT cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
                       "next_number FROM books WHERE seq = ?");
  int step = SQLITE_ROW;
  while ((step = entries.Step()) == SQLITE_ROW) {
    Entry e;
    ReadHead(entries, e);
    rows.Bind(1, e.seq);
    while (rows.Step() == SQLITE_ROW) {
      e.rows.push_back({static_cast<int>(rows.Int(0)), static_cast<int>(rows.Int(1)),
                        static_cast<int>(rows.Int(2)), static_cast<unsigned>(rows.Int(3)), rows.Text(4)});
    }
    rows.Reset();
    receipt.Bind(1, e.seq);
    if (receipt.Step() == SQLITE_ROW) {
      Receipt r;
      r.number = static_cast<std::int32_t>(receipt.Int(0));
      r.state = receipt.Text(1);
      r.gross = receipt.Int(2) != 0;
      r.discount = static_cast<int>(receipt.Int(3));
      r.due = static_cast<std::uint32_t>(receipt.Int(4));
      classes.Bind(1, e.seq);
      while (classes.Step() == SQLITE_ROW) {
        const std::int64_t k = classes.Int(0);
        if (k < 0 || k >= kClasses) continue;
        r.before[k] = static_cast<std::uint32_t>(classes.Int(1));
        r.after[k] = static_cast<std::uint32_t>(classes.Int(2));
        r.vat[k] = static_cast<std::uint32_t>(classes.Int(3));
      }
      classes.Reset();
      lines.Bind(1, e.seq);
      while (lines.Step() == SQLITE_ROW) {
        r.lines.push_back({lines.Text(0), lines.Text(1), lines.Text(2), static_cast<int>(lines.Int(3)),
                           static_cast<std::uint32_t>(lines.Int(4))});
      }
      lines.Reset();
      e.receipt = std::move(r);
    }
    receipt.Reset();
    books.Bind(1, e.seq);
    if (books.Step() == SQLITE_ROW) e.books = BooksOf(books, 0);
    books.Reset();
    // The hashes move as they were: an entry changed before the move still fails verify.
    if (!Insert(e)) break;
  }
  entries.Reset();
  if (step != SQLITE_DONE) {
    if (reason != nullptr) *reason = Reason(db_, "could not move the journal to schema 2");
    return false;
  }
  const std::string drop =
      "DROP TABLE entry_1; DROP TABLE printout_row; DROP TABLE receipt; DROP TABLE receipt_class;"
      "DROP TABLE receipt_line; DROP TABLE books; PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
  return Execute(drop.c_str(), reason);
}

std::optional<Books> Journal::LastBooks() {
  Reused query(Prepared("SELECT cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
                        "next_number FROM entry WHERE cash IS NOT NULL ORDER BY seq DESC LIMIT 1"));
  if (query->Step() != SQLITE_ROW) return std::nullopt;
  return BooksOf(*query, 0);
}

std::optional<Books> Journal::BooksBefore(const std::string& time) {
  // The first entry of the day is found in the index of times, not by reading every entry
  // before it.
  Statement query(db_, "SELECT cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, "
                       "next_number FROM entry WHERE cash IS NOT NULL AND seq < (SELECT "
                       "coalesce(min(seq), 9223372036854775807) FROM entry INDEXED BY entry_time "
                       "WHERE time >= ?) "
                       "ORDER BY seq DESC LIMIT 1");
  query.Bind(1, time);
  if (!Row(query.Step())) return std::nullopt;
  return BooksOf(query, 0);
}

bool Journal::WroteBooks(const Books& b) {
  Statement query(db_, "SELECT 1 FROM entry WHERE cash=? AND turnover_a=? AND turnover_b=? AND "
                       "turnover_c=? AND turnover_d=? AND turnover_e=? AND next_number=? LIMIT 1");
  query.Bind(1, b.cash);
  for (int k = 0; k < kClasses; ++k) query.Bind(2 + k, b.turnover[k]);
  query.Bind(7, b.next_number);
  return query.Step() == SQLITE_ROW;
}

std::optional<Entry> Journal::FindByCall(const std::string& call_id) {
  Statement q(db_, (std::string(kListColumns) + "WHERE call_id=? ORDER BY seq DESC LIMIT 1").c_str());
  q.Bind(1, call_id);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return EntryOf(q, false);
}

bool Journal::HoldsCall(const std::string& call_id) {
  Reused query(Prepared("SELECT 1 FROM entry WHERE call_id=? LIMIT 1"));
  query->Bind(1, call_id);
  return query->Step() == SQLITE_ROW;
}

std::optional<Entry> Journal::Read(std::int64_t seq) {
  Statement q(db_, (std::string(kEntryColumns) + "WHERE seq=?").c_str());
  q.Bind(1, seq);
  if (!Row(q.Step())) return std::nullopt;
  return EntryOf(q, true);
}

std::vector<Entry> Journal::List(const std::string& from, const std::string& to, bool with_rows) {
  Statement q(db_, (std::string(with_rows ? kEntryColumns : kListColumns) +
                    "WHERE time >= ? AND time < ? ORDER BY seq").c_str());
  q.Bind(1, from).Bind(2, to.empty() ? std::string("\x7f") : to);
  std::vector<Entry> entries;
  while (Row(q.Step())) entries.push_back(EntryOf(q, with_rows));
  return entries;
}

std::optional<std::int64_t> Journal::ReceiptEntry(std::int32_t number) {
  Statement q(db_, "SELECT seq FROM journal_receipts WHERE number=? AND state='booked' "
                   "ORDER BY seq DESC LIMIT 1");
  q.Bind(1, number);
  if (!Row(q.Step())) return std::nullopt;
  return q.Int(0);
}

std::set<std::int64_t> Journal::TakenBack() {
  Statement q(db_, "SELECT detail FROM entry WHERE kind = 'abandoned'");
  std::set<std::int64_t> back;
  while (Row(q.Step())) back.insert(std::atoll(q.Text(0).c_str()));
  return back;
}

bool Journal::Row(int step) {
  if (step == SQLITE_ROW) return true;
  if (step != SQLITE_DONE && read_error_.empty()) {
    read_error_ = Reason(db_, std::string("could not read the journal ").append(sqlite3_db_filename(db_, "main")));
  }
  return false;
}

std::string Journal::Verify() {
  std::string prev(64, '0');
  std::int64_t expected_seq = 1;
  std::optional<Books> books;
  auto wrong = [](const Entry& e, const std::string& why) {
    return "entry " + std::to_string(e.seq) + " (" + e.kind + "): " + why;
  };
  std::map<std::int64_t, std::optional<Books>> receipts_before;
  // One entry at a time, into the same buffers: a year of a busy shop is not held in memory.
  Statement q(db_, (std::string(kEntryColumns) + "ORDER BY seq").c_str());
  Entry e;
  int step = SQLITE_ROW;
  while ((step = q.Step()) == SQLITE_ROW) {
    ReadEntry(q, true, e);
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
  // A damaged page or a failed read ends the walk early: what follows is not known to be whole.
  if (step != SQLITE_DONE) {
    return Reason(db_, "the journal could not be read after entry " + std::to_string(expected_seq - 1));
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
