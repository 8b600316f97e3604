// The electronic journal: every printout as the printer got it, every receipt with its lines,
// class amounts, VAT and the books after it, every pay-in and pay-out and the register's events,
// kept in an SQLite database beside the settings file. Each entry carries a SHA-256 chained over
// the previous entry's and its own content. The database's layout is in docs/journal.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace vexla::journal {

inline constexpr int kSchemaVersion = 2;
inline constexpr int kClasses = 5;

// The books as the settings file holds them: the cash as its text, the turnover per class in
// hundredths, the next receipt number.
struct Books {
  std::string cash;
  std::uint32_t turnover[kClasses] = {};
  std::int32_t next_number = 1;
  bool operator==(const Books&) const = default;
};

// One text drawn on the printer: its page, position, alignment and CP1250 bytes.
struct Row {
  int page = 0;
  int x = 0;
  int y = 0;
  unsigned align = 0;
  std::string text;
  bool operator==(const Row&) const = default;
};

struct Line {
  std::string name;      // CP1250
  std::string quantity;  // as printed
  std::string price;     // as printed
  int vat_class = 0;     // 0 (A) to 4 (E)
  std::uint32_t value = 0;  // what the line added to its class, hundredths
  bool operator==(const Line&) const = default;
};

struct Receipt {
  std::int32_t number = 0;
  std::string state;  // "booked" or "cancelled"; a booked one is later "abandoned" by an entry
  bool gross = true;
  int discount = 0;
  std::uint32_t before[kClasses] = {};  // class amounts before the discount
  std::uint32_t after[kClasses] = {};   // and after it
  std::uint32_t vat[kClasses] = {};
  std::uint32_t due = 0;
  std::vector<Line> lines;
  bool operator==(const Receipt&) const = default;
};

// Kinds of entries.
inline constexpr char kReceipt[] = "receipt";
inline constexpr char kCancellation[] = "cancellation";
inline constexpr char kCashState[] = "cash_state";
inline constexpr char kShiftReport[] = "shift_report";
inline constexpr char kCopy[] = "copy";
inline constexpr char kPayment[] = "payment";
inline constexpr char kAbandoned[] = "abandoned";  // detail: the entry of the receipt
inline constexpr char kOpened[] = "opened";
inline constexpr char kClosed[] = "closed";
inline constexpr char kStarted[] = "started";        // a new journal, from the settings file
inline constexpr char kBroughtUp[] = "brought_up";   // the settings file taken to the last books
inline constexpr char kChangedOutside[] = "changed_outside";  // the settings file's books taken

struct Entry {
  std::int64_t seq = 0;
  std::string kind;
  std::string time;  // local "YYYY-MM-DD HH:MM:SS"
  int register_number = 0;
  std::string shift;
  std::string call_id;
  std::string detail;
  std::vector<Row> rows;
  std::optional<Receipt> receipt;
  std::optional<std::string> amount;  // a payment's amount, as the cash is written
  std::optional<Books> books;         // the books after the entry
  std::string hash;                   // hex, set by Append
  std::string prev_hash;
};

// What the chain's hash covers: every field but the hashes, unambiguously.
std::string ContentOf(const Entry& entry);
// The hash of an entry after prev.
std::string ChainHash(const std::string& prev, const Entry& entry);

class Statement;

class Journal {
 public:
  // Opens the journal at path; create: make it (with its schema) when missing. A journal of
  // schema 1 is moved to schema 2 in place, its hashes kept. Null with the reason when it
  // cannot be opened, is of another schema, or is missing and not to be made.
  static std::unique_ptr<Journal> Open(const std::string& path, bool create, std::string* reason);
  // Opens the journal at path to read it: it writes nothing and takes no write lock, so a
  // user who may only read the journal and its folder reads it. A journal of schema 1 is opened
  // as Open does, to be moved (which needs its file writable). Null with the reason when it is
  // missing, cannot be read or is of another schema.
  static std::unique_ptr<Journal> OpenToRead(const std::string& path, std::string* reason);
  // Whether a journal (not empty) is at path.
  static bool Exists(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends the entry (its seq, prev_hash and hash set here) in one durable transaction.
  // False with the reason when it could not be written: then nothing of it is in the journal.
  bool Append(Entry& entry, std::string* reason);

  // The books after the last entry that has some; none in an empty journal.
  std::optional<Books> LastBooks();
  // Whether some entry's books after are these.
  bool WroteBooks(const Books& books);
  // The last entry whose call had this id, none when no entry had.
  std::optional<Entry> FindByCall(const std::string& call_id);
  // Whether an entry was made under call_id (one look in the index of ids).
  bool HoldsCall(const std::string& call_id);
  // The books after the last entry before the first entry at or after time; none when none.
  std::optional<Books> BooksBefore(const std::string& time);
  // Entry seq whole, or none.
  std::optional<Entry> Read(std::int64_t seq);
  // The entries of kinds (all when empty) whose time is within [from, to) (whole range when
  // empty), in order, without their rows unless with_rows.
  std::vector<Entry> List(const std::string& from, const std::string& to, bool with_rows);
  // The receipt entries an abandoned entry took back, whenever it came (one look in their
  // small index).
  std::set<std::int64_t> TakenBack();
  // The receipt entry that booked number, last such; none when none did or it was abandoned.
  std::optional<std::int64_t> ReceiptEntry(std::int32_t number);

  // Checks the chain and the books: empty when whole, else the first wrong entry and why (a
  // journal that cannot be read to its end is not whole).
  std::string Verify();
  // While it lives, the reads of the journal see it as it was at the first of them: a booking
  // another program makes meanwhile is in none of them, so that figures read in several looks
  // (a day's entries and the books before it) agree.
  class Snapshot {
   public:
    explicit Snapshot(Journal& journal) : journal_(journal) { journal_.Execute("BEGIN", nullptr); }
    ~Snapshot() { journal_.Execute("COMMIT", nullptr); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

   private:
    Journal& journal_;
  };

  // Why a read of List, Read, ReceiptEntry or BooksBefore ended before the journal's end (a
  // damaged page, an I/O error), so that its answer is short or none; empty while none did.
  const std::string& ReadError() const { return read_error_; }

 private:
  explicit Journal(sqlite3* db);
  bool Execute(const char* sql, std::string* reason);
  // The statement of sql, prepared at its first use and kept while the journal is open.
  Statement& Prepared(const char* sql);
  // Writes the entry's row (its seq and hashes already set).
  bool Insert(const Entry& entry);
  // Moves a journal of schema 1 (a table per part of an entry) into schema 2, in the
  // transaction Open holds.
  bool MigrateFromSchema1(std::string* reason);
  // Whether step gave a row; a step that gave neither a row nor the end is kept as ReadError.
  bool Row(int step);
  sqlite3* db_;
  std::map<const char*, std::unique_ptr<Statement>> prepared_;
  std::string read_error_;
};

// The journal that belongs to a settings file: vexla.journal beside vexla.ini (NAME.journal
// beside NAME.ini, NAME.journal beside any other NAME).
std::string JournalPathFor(const std::string& settings_file);

// "YYYY-MM-DD HH:MM:SS" of the clock in force.
std::string Now();

}  // namespace vexla::journal
