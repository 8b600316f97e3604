// `vexla journal`: the electronic journal beside the settings file, read without attaching the
// register (reading makes no journal and changes no books).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "journal/journal.h"
#include "output.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/register_lock.h"
#include "printer/journalled_print.h"
#include "session.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

// Reads the electronic journal to list entries, show a receipt, export receipts, verify the chain
// or sum up one day; only the copy command attaches the register, since it prints. The reading
// commands open the journal through OpenJournal, and list, export and day hold one Snapshot across
// their queries. Except for verify, they finish those queries, then call RequireRead, and only
// then write output, so a failed read ends in a Failure instead of a partial answer. Arguments
// that make no sense end in a Refusal. An entry's own record does not decide whether a receipt was
// abandoned: list, export and day look its number up in the set from TakenBack.
std::unique_ptr<journal::Journal> OpenJournal(const Context& context) {
  // An empty option means the settings file the library has in force; the journal's path follows
  // from whichever file is chosen.
  const std::string settings =
      context.options.settings_file.empty() ? vexla_settings_file() : context.options.settings_file;
  std::string reason;
  std::unique_ptr<journal::Journal> opened =
      journal::Journal::OpenToRead(journal::JournalPathFor(platform::ResolvedPath(settings)), &reason);
  // A null result becomes an exception here, so callers can use the pointer without testing it.
  if (!opened) throw Failure(reason);
  return opened;
}

// An answer cut short by a damaged page or a failed read is no answer: a short list would pass
// for the journal's, a missing receipt for one never booked.
void RequireRead(const journal::Journal& journal) {
  // Call this after the last query and before the first output; called earlier, it would miss an
  // error raised by a later query.
  if (!journal.ReadError().empty()) throw Failure(journal.ReadError());
}

// Journal texts are held in code page 1250 and the output is UTF-8. The JSON library by default
// throws when it serialises a string that is not valid UTF-8, so names, details, shifts and row
// texts must pass through here.
std::string Utf8(const std::string& cp1250) {
  return platform::Cp1250ToUtf8(cp1250);
}

// Turns hundredths into units, 1250 into 12.5. Sums are kept in whole hundredths and converted
// only at this last step, so no binary rounding builds up over many receipts.
double Units(long long hundredths) {
  return static_cast<double>(hundredths) / 100;
}

// Needs e.receipt to be set, as it is dereferenced at once: the export tests it first, and show
// takes the entry's number from ReceiptEntry. The abandoned flag overrides the stored state.
nlohmann::json ReceiptJson(const journal::Entry& e, bool abandoned) {
  const journal::Receipt& r = *e.receipt;
  nlohmann::json lines = nlohmann::json::array();
  for (const journal::Line& line : r.lines) {
    // Quantity and price are passed on as the journal stores them; only the value is in hundredths
    // and goes through Units. Class 0 becomes "A", class 1 "B".
    lines.push_back({{"name", Utf8(line.name)}, {"quantity", line.quantity}, {"price", line.price},
                     {"class", std::string(1, static_cast<char>('A' + line.vat_class))},
                     {"value", Units(line.value)}});
  }
  nlohmann::json classes = nlohmann::json::object();
  for (int k = 0; k < journal::kClasses; ++k) {
    // A class is left out only when both amounts are zero. One discounted from 500 to 0 still
    // appears, with before_discount 5 and amount 0.
    if (r.before[k] == 0 && r.after[k] == 0) continue;
    classes[std::string(1, static_cast<char>('A' + k))] = {
        {"before_discount", Units(r.before[k])}, {"amount", Units(r.after[k])}, {"vat", Units(r.vat[k])}};
  }
  return {{"entry", e.seq},     {"time", e.time},          {"number", r.number},
          {"state", abandoned ? "abandoned" : r.state},    {"gross_prices", r.gross},
          {"discount_percent", r.discount},                {"due", Units(r.due)},
          {"lines", lines},     {"classes", classes}};
}

// The short form for the list, without lines and classes. Fields that not every entry has are
// added only when present, so a reader of the JSON must test for the key and not expect null.
nlohmann::json EntryJson(const journal::Entry& e, bool abandoned) {
  nlohmann::json entry = {{"entry", e.seq}, {"kind", e.kind}, {"time", e.time},
                          {"register", e.register_number}, {"shift", Utf8(e.shift)}};
  if (!e.detail.empty()) entry["detail"] = Utf8(e.detail);
  // The amount is stored as text; it becomes a JSON number, so "-20.50" is written as -20.5.
  if (e.amount) entry["amount"] = std::strtod(e.amount->c_str(), nullptr);
  if (e.receipt) {
    entry["number"] = e.receipt->number;
    entry["due"] = Units(e.receipt->due);
    entry["state"] = abandoned ? "abandoned" : e.receipt->state;
  }
  if (e.books) entry["cash_after"] = std::strtod(e.books->cash.c_str(), nullptr);
  return entry;
}

// Filters by kind and receipt number; List has already applied the dates. Zero means no bound and
// both ends are included: first 5 with last 7 keeps 5, 6 and 7.
bool Selected(const journal::Entry& e, const JournalOptions& options) {
  if (!options.kind.empty() && e.kind != options.kind) return false;
  if (options.first > 0 || options.last > 0) {
    // Once a number bound is given, entries without a receipt drop out, because they have no
    // number to compare.
    if (!e.receipt) return false;
    if (options.first > 0 && e.receipt->number < options.first) return false;
    if (options.last > 0 && e.receipt->number > options.last) return false;
  }
  return true;
}

// A day of the calendar as YYYY-MM-DD, as the journal's times begin. Any other text would be
// compared with them all the same and select nothing (03.01.2027) or a whole year (2027)
// without a word: it is refused.
void RequireDay(const std::string& text, const std::string& what) {
  const auto digits = [&](std::size_t from, std::size_t count) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  // The length is tested first, so the indexes 4 and 7 and the digit ranges stay inside the text:
  // "2027-1-03" has nine characters and goes no further.
  const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(0, 4) &&
                      digits(5, 2) && digits(8, 2);
  // The conversions run only on text already proved to be digits, so they cannot throw. The
  // calendar check then refuses well-shaped days that do not exist, such as 2027-02-30.
  if (!shaped || !std::chrono::year_month_day(std::chrono::year(std::stoi(text.substr(0, 4))),
                                              std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                                              std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2)))))
                      .ok()) {
    throw Refusal(what + " \"" + text + "\" is not a day YYYY-MM-DD");
  }
}

// The dates as the journal's times compare: [from, to] as whole days; the selection checked.
std::pair<std::string, std::string> Range(const JournalOptions& options) {
  if (!options.from.empty()) RequireDay(options.from, "--from");
  if (!options.to.empty()) RequireDay(options.to, "--to");
  // Comparing as text orders the days correctly only because both have passed RequireDay: fixed
  // widths, with the year first.
  if (!options.from.empty() && !options.to.empty() && options.from > options.to) {
    throw Refusal("--from " + options.from + " is after --to " + options.to);
  }
  // Receipt numbers begin at 1 (0: no bound); another number would be passed over in silence.
  if (options.first < 0 || options.last < 0) {
    // The smaller of the two is the one to blame: first 5 with last -2 names -2.
    throw Refusal("--first and --last are receipt numbers from 1, not " +
                  std::to_string(std::min(options.first, options.last)));
  }
  if (options.first > 0 && options.last > 0 && options.first > options.last) {
    throw Refusal("--first " + std::to_string(options.first) + " is after --last " + std::to_string(options.last));
  }
  // The character \x7f sorts after digits, blanks and letters, so each time that begins with the
  // last day still falls inside the range, while the next day differs earlier and falls outside.
  // Without it a longer time text would sort after the bare date and the whole last day would be
  // lost. An empty end stays empty: no bound.
  return {options.from, options.to.empty() ? "" : options.to + "\x7f"};
}

// A field quoted when it holds what would end it or its record (RFC 4180): a comma, a quote, a
// line feed or a carriage return, which spreadsheets take for a line's end as well.
std::string CsvField(std::string text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: 5" pipe becomes "5"" pipe".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void RunJournalList(const Context& context, const JournalOptions& options) {
  auto journal = OpenJournal(context);
  // Held across both queries below, so the entries and the set of abandoned ones come from the
  // same state of the journal. Being declared after the journal, it is destroyed before it.
  const journal::Journal::Snapshot snapshot(*journal);
  const auto [from, to] = Range(options);
  const std::vector<journal::Entry> entries = journal->List(from, to, false);
  const std::set<std::int64_t> back = journal->TakenBack();
  RequireRead(*journal);
  nlohmann::json list = nlohmann::json::array();
  for (const journal::Entry& e : entries) {
    if (!Selected(e, options)) continue;
    const bool abandoned = back.count(e.seq) != 0;
    if (context.json) {
      // JSON rows are collected, as the output must be one document; lines for people go out one
      // by one.
      list.push_back(EntryJson(e, abandoned));
      continue;
    }
    std::string line = std::to_string(e.seq) + "  " + e.time + "  " + e.kind;
    if (e.receipt) {
      line.append(" ").append(std::to_string(e.receipt->number)).append(" ").append(Money(Units(e.receipt->due)));
      if (abandoned) line += " (abandoned)";
    }
    if (e.amount) line += " " + *e.amount;
    // A receipt's line already shows its number and amount due, so its detail appears only in the
    // JSON.
    if (!e.detail.empty() && !e.receipt) line += "  " + Utf8(e.detail);
    Say(line);
  }
  // An empty selection still writes an empty array, while the text form writes nothing.
  if (context.json) EmitJson(list);
}

void RunJournalShow(const Context& context, std::int32_t number) {
  auto journal = OpenJournal(context);
  const std::optional<std::int64_t> seq = journal->ReceiptEntry(number);
  const std::optional<journal::Entry> read = seq ? journal->Read(*seq) : std::nullopt;
  // Checked before the test for a missing receipt, so that a read error is reported as such.
  RequireRead(*journal);
  if (!read) throw Failure("the journal holds no booked receipt " + std::to_string(number));
  const journal::Entry& e = *read;
  if (context.json) {
    nlohmann::json document = ReceiptJson(e, false);
    nlohmann::json rows = nlohmann::json::array();
    for (const journal::Row& row : e.rows) {
      rows.push_back({{"page", row.page}, {"x", row.x}, {"y", row.y}, {"align", row.align},
                      {"text", Utf8(row.text)}});
    }
    document["rows"] = rows;
    EmitJson(document);
    return;
  }
  // Buffered output goes out first, in case the printer writes to standard output by another way
  // than this stream.
  std::fflush(stdout);
  // The rows drawn again on a text printer on standard output: the paper of a text printer.
  if (!printer::OdtworzWydruk(e.rows, "text", "Journal", "-")) {
    throw Failure(platform::LastError().text);
  }
}

void RunJournalExport(const Context& context, const JournalOptions& options, const std::string& format) {
  auto journal = OpenJournal(context);
  const journal::Journal::Snapshot snapshot(*journal);
  const auto [from, to] = Range(options);
  const std::vector<journal::Entry> entries = journal->List(from, to, false);
  const std::set<std::int64_t> back = journal->TakenBack();
  RequireRead(*journal);
  // Either switch selects JSON, and --json wins over whatever --format says.
  if (format == "json" || context.json) {
    nlohmann::json receipts = nlohmann::json::array();
    for (const journal::Entry& e : entries) {
      if (e.kind == journal::kReceipt && e.receipt && Selected(e, options)) {
        receipts.push_back(ReceiptJson(e, back.count(e.seq) != 0));
      }
    }
    EmitJson(receipts);
    return;
  }
  // Refused before the header line is written, so an unknown format leaves standard output empty.
  if (format != "csv") throw Refusal("export writes csv or json, not " + format);
  Say("entry,time,number,state,line,name,quantity,price,class,value,due");
  for (const journal::Entry& e : entries) {
    if (e.kind != journal::kReceipt || !e.receipt || !Selected(e, options)) continue;
    const journal::Receipt& r = *e.receipt;
    const std::string state = back.count(e.seq) != 0 ? "abandoned" : r.state;
    // One record per receipt line, with the receipt's own fields repeated on each. A receipt of
    // three lines with 30.00 due gives three records that each say 30.00, so adding up the due
    // column counts it three times. A receipt without lines gives no record.
    for (std::size_t n = 0; n < r.lines.size(); ++n) {
      const journal::Line& line = r.lines[n];
      char value[32], due[32];
      std::snprintf(value, sizeof value, "%.2f", Units(line.value));
      std::snprintf(due, sizeof due, "%.2f", Units(r.due));
      Say(std::to_string(e.seq) + "," + e.time + "," + std::to_string(r.number) + "," + state + "," +
          std::to_string(n + 1) + "," + CsvField(Utf8(line.name)) + "," + line.quantity + "," +
          line.price + "," + std::string(1, static_cast<char>('A' + line.vat_class)) + "," + value +
          "," + due);
    }
  }
}

void RunJournalCopy(const Context& context, std::int32_t number) {
  // Printing needs the register, so this command opens a session, and it reports success only
  // after Close has returned.
  RegisterSession session(context.options);
  if (vexla_journal_copy(number) == 0) FailWith("the copy could not be printed");
  session.Close();
  if (context.json) {
    EmitJson({{"copy_of", number}});
  } else {
    Say("copy of receipt " + std::to_string(number) + " printed");
  }
}

// A journal that is not whole is an answer and not an exception: the finding goes to standard
// output and the status tells scripts. Verify returns an empty text when all holds.
int RunJournalVerify(const Context& context) {
  auto journal = OpenJournal(context);
  const std::string wrong = journal->Verify();
  if (context.json) {
    EmitJson({{"whole", wrong.empty()}, {"first_wrong", wrong.empty() ? nlohmann::json() : nlohmann::json(wrong)}});
  } else {
    Say(wrong.empty() ? "journal whole: the chain holds and the books follow from its entries"
                      : "journal not whole: " + wrong);
  }
  return wrong.empty() ? 0 : kExitFailure;
}

void RunJournalDay(const Context& context, const std::string& date) {
  RequireDay(date, "the day");
  auto journal = OpenJournal(context);
  const journal::Journal::Snapshot snapshot(*journal);
  // The bare date is a prefix of the day's times and so sorts before them; the \x7f closes the day
  // as in Range.
  const std::vector<journal::Entry> entries = journal->List(date, date + "\x7f", false);
  const std::set<std::int64_t> back = journal->TakenBack();
  std::optional<journal::Books> start = journal->BooksBefore(date);
  RequireRead(*journal);
  // A day on which no entry carries books thus ends with the cash it began with.
  std::optional<journal::Books> end = start;
  int issued = 0, cancelled = 0;
  std::int32_t first = 0, last = 0;
  long long gross[journal::kClasses] = {}, vat[journal::kClasses] = {};
  long long discounts = 0, pay_ins = 0, pay_outs = 0, due = 0;
  for (const journal::Entry& e : entries) {
    // With no books from before the day, the first entry that carries books supplies the start.
    if (!start && e.books) start = e.books;
    if (e.books) end = e.books;
    if (e.kind == journal::kCancellation) ++cancelled;
    if (e.kind == journal::kPayment && e.amount) {
      // Half a grosz is added away from zero before the cast cuts off the fraction: "-20.55" gives
      // about -2055, then -2055.5, then -2055. Without it a product just short of a whole number
      // would lose a grosz. The sign then decides between pay-ins and pay-outs.
      const long long amount = static_cast<long long>(std::strtod(e.amount->c_str(), nullptr) * 100 +
                                                      (e.amount->front() == '-' ? -0.5 : 0.5));
      (amount >= 0 ? pay_ins : pay_outs) += amount;
    }
    // This skip must stay below the lines on books: an abandoned receipt adds nothing to the
    // sales, yet the books its entry carries still count for the cash.
    if (e.kind != journal::kReceipt || !e.receipt || back.count(e.seq) != 0) continue;
    const journal::Receipt& r = *e.receipt;
    ++issued;
    // Receipt numbers begin at 1, so 0 means none seen yet. First and last follow the order in
    // which List returns the entries.
    if (first == 0) first = r.number;
    last = r.number;
    due += r.due;
    for (int k = 0; k < journal::kClasses; ++k) {
      // Gross prices already contain the VAT, net prices need it added: a net 1000 with VAT 230
      // counts as 1230, and so does a gross 1230.
      gross[k] += r.after[k] + (r.gross ? 0 : r.vat[k]);
      vat[k] += r.vat[k];
      discounts += r.before[k] - r.after[k];
    }
  }
  const double cash_start = start ? std::strtod(start->cash.c_str(), nullptr) : 0;
  const double cash_end = end ? std::strtod(end->cash.c_str(), nullptr) : 0;
  if (context.json) {
    nlohmann::json classes = nlohmann::json::object();
    for (int k = 0; k < journal::kClasses; ++k) {
      // Here each class appears, zeros included, so the document keeps one shape from day to day;
      // the text report leaves empty classes out.
      classes[std::string(1, static_cast<char>('A' + k))] = {{"gross", Units(gross[k])}, {"vat", Units(vat[k])}};
    }
    // Pay-outs were summed as negative amounts and are shown positive, hence the minus sign. On a
    // day without receipts both numbers are 0.
    EmitJson({{"date", date}, {"receipts_issued", issued}, {"receipts_cancelled", cancelled},
              {"first_number", first}, {"last_number", last}, {"classes", classes},
              {"discounts", Units(discounts)}, {"due", Units(due)}, {"pay_ins", Units(pay_ins)},
              {"pay_outs", Units(-pay_outs)}, {"cash_start", cash_start}, {"cash_end", cash_end}});
    return;
  }
  Say("day " + date);
  Say("receipts issued: " + std::to_string(issued) + ", cancelled: " + std::to_string(cancelled));
  if (issued > 0) Say("numbers: " + std::to_string(first) + " to " + std::to_string(last));
  for (int k = 0; k < journal::kClasses; ++k) {
    if (gross[k] == 0 && vat[k] == 0) continue;
    Say(std::string("class ") + static_cast<char>('A' + k) + ": gross " + Money(Units(gross[k])) +
        ", VAT " + Money(Units(vat[k])));
  }
  Say("discounts: " + Money(Units(discounts)));
  Say("amount due: " + Money(Units(due)));
  Say("pay-ins: " + Money(Units(pay_ins)) + ", pay-outs: " + Money(Units(-pay_outs)));
  Say("cash at start: " + Money(cash_start) + ", at end: " + Money(cash_end));
}

}  // namespace vexla::cli
