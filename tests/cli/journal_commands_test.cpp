// `vexla journal`: a day of receipts read back from the journal: each printout as the paper has
// it, the day's figures, the list, the export and the check; reading makes no journal.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/device_helpers.h"
#include "support/temp_dir.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

std::string Receipt(int n) {
  return R"({"header": ["Sklep „Pod Lipą”"], "items": [{"name": "Chleb żytni", "quantity": )" +
         std::to_string(1 + n % 3) +
         R"(, "price": "4.50", "class": "A"}, {"name": "Gazeta", "price": "3.20", "class": "E"}], "discount": )" +
         std::to_string(n % 2 * 5) + "}";
}

std::vector<std::string> Pages(const std::string& paper) {
  std::vector<std::string> pages;
  std::size_t start = 0;
  for (std::size_t end; (end = paper.find("\f\n", start)) != std::string::npos; start = end + 2) {
    pages.push_back(paper.substr(start, end + 2 - start));
  }
  return pages;
}

TEST_F(VexlaCli, JournalShowsEveryReceiptAsPrintedAndReportsTheDay) {
  // Reading the books makes no journal.
  Ok({"cash"});
  Ok({"turnover"});
  EXPECT_FALSE(std::filesystem::exists(journal::JournalPathFor(vexla_.settings())));

  Ok({"pay-in", "--no-slip", "50"});
  constexpr int kReceipts = 12;
  std::string batch;
  for (int n = 1; n <= kReceipts; ++n) batch += Receipt(n) + "\n";
  Ok({"receipt", "--no-date"}, batch);
  Ok({"pay-out", "--no-slip", "7.5"});
  const std::vector<std::string> pages = Pages(vexla_.paper());
  ASSERT_EQ(pages.size(), static_cast<std::size_t>(kReceipts));
  for (int n = 1; n <= kReceipts; ++n) {
    EXPECT_EQ(Ok({"journal", "show", std::to_string(n)}), pages[n - 1]) << "receipt " << n;
  }

  EXPECT_EQ(Ok({"journal", "verify"}),
            "journal whole: the chain holds and the books follow from its entries\n");
  const nlohmann::json day = nlohmann::json::parse(Ok({"--json", "journal", "day"}));
  EXPECT_EQ(day["receipts_issued"], kReceipts);
  EXPECT_EQ(day["first_number"], 1);
  EXPECT_EQ(day["last_number"], kReceipts);
  EXPECT_DOUBLE_EQ(day["pay_ins"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(day["pay_outs"].get<double>(), 7.5);
  EXPECT_DOUBLE_EQ(day["cash_start"].get<double>(), 0);
  // The day's end is the drawer; its takings the day's amounts due.
  const std::string cash = Ok({"--json", "cash"});
  EXPECT_DOUBLE_EQ(day["cash_end"].get<double>(), nlohmann::json::parse(cash)["cash"].get<double>());
  EXPECT_NEAR(day["cash_end"].get<double>(), 50 - 7.5 + day["due"].get<double>(), 0.001);
  EXPECT_NEAR(day["classes"]["E"]["gross"].get<double>(), kReceipts * 3.20 * 0.975, 0.06);

  const nlohmann::json receipts = nlohmann::json::parse(Ok({"--json", "journal", "list", "--kind", "receipt"}));
  EXPECT_EQ(receipts.size(), static_cast<std::size_t>(kReceipts));
  const std::string csv = Ok({"journal", "export", "--first", "3", "--last", "4"});
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 2) << csv;
  EXPECT_NE(csv.find(",3,booked,1,Chleb żytni,1,4.50,A,4.50,"), std::string::npos) << csv;

  // A copy: the receipt's paper between two marks, journalled, booking nothing.
  const std::string drawer = Ok({"cash"});
  EXPECT_EQ(Ok({"journal", "copy", "4"}), "copy of receipt 4 printed\n");
  const std::vector<std::string> with_copy = Pages(vexla_.paper());
  ASSERT_EQ(with_copy.size(), static_cast<std::size_t>(kReceipts + 1));
  const std::string& copy = with_copy.back();
  const std::string mark = "             *** KOPIA ***\n";
  ASSERT_TRUE(copy.starts_with(mark)) << copy;
  const std::size_t end = copy.rfind(mark);
  ASSERT_NE(end, std::string::npos);
  // Between the marks, the lines of receipt 4 as its own paper has them.
  const std::string& original = pages[3];
  const std::string body = original.substr(0, original.find_last_not_of("\n\f") + 1);
  EXPECT_NE(copy.find(mark + body), std::string::npos) << copy;
  EXPECT_GT(end, body.size());
  EXPECT_EQ(Ok({"cash"}), drawer);
  const nlohmann::json copies = nlohmann::json::parse(Ok({"--json", "journal", "list", "--kind", "copy"}));
  EXPECT_EQ(copies.size(), 1u);
  EXPECT_EQ(vexla_.Run({"journal", "copy", "99"}).status, 1);

  // An amount changed behind the journal's back is found.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(journal::JournalPathFor(vexla_.settings()).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE entry SET due = due + 100 WHERE number = 5", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const VexlaRun verify = vexla_.Run({"journal", "verify"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("journal not whole: entry "), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("(receipt): its content does not match its hash"), std::string::npos);
}

// The records of a CSV text as a spreadsheet reads them: a quoted field holds anything, its
// quotes doubled; outside quotes a comma ends a field and a CR or LF a record.
std::vector<std::vector<std::string>> CsvRecords(const std::string& csv) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted && c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
      records.back().back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      records.back().emplace_back();
    } else if (!quoted && (c == '\r' || c == '\n')) {
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  if (records.back() == std::vector<std::string>(1)) records.pop_back();
  return records;
}

// Whatever a name holds, the export's CSV and JSON give it back as it was.
TEST_F(VexlaCli, TheExportGivesEveryNameBackAsItWas) {
  const std::vector<std::string> names = {"Chleb, żytni", "Ser \"Gouda\"", "dwa\nwiersze", "CR\rsam",
                                          "CRLF\r\nkoniec", "a;b", "=1+2", "Łódź zażółć", "tab\tmiędzy"};
  nlohmann::json items = nlohmann::json::array();
  for (const std::string& name : names) items.push_back({{"name", name}, {"price", "1.00"}, {"class", "A"}});
  Ok({"receipt", "--no-date"}, nlohmann::json({{"items", items}}).dump());
  const std::vector<std::vector<std::string>> csv = CsvRecords(Ok({"journal", "export"}));
  ASSERT_EQ(csv.size(), 1 + names.size());
  const nlohmann::json json = nlohmann::json::parse(Ok({"journal", "export", "--format", "json"}));
  ASSERT_EQ(json.size(), 1u);
  for (std::size_t n = 0; n < names.size(); ++n) {
    ASSERT_EQ(csv[n + 1].size(), csv[0].size()) << names[n];
    EXPECT_EQ(csv[n + 1][5], names[n]);
    EXPECT_EQ(json[0]["lines"][n]["name"], names[n]);
  }
}

// A day not written YYYY-MM-DD of the calendar, a receipt number below 1 or a range given
// backwards would select nothing (or a whole year, or everything) and look like an answer: it
// is refused, status 2.
TEST_F(VexlaCli, ASelectionThatIsNoneIsRefusedInsteadOfReportingNothing) {
  Ok({"receipt", "--no-date"}, Receipt(1));
  const std::string today = journal::Now().substr(0, 10);
  EXPECT_NE(Ok({"journal", "day", today}).find("receipts issued: 1,"), std::string::npos);
  const std::string other_locale = today.substr(8, 2) + "." + today.substr(5, 2) + "." + today.substr(0, 4);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"journal", "day", other_locale},
           {"journal", "day", today.substr(0, 4)},
           {"journal", "day", "2026-7-1"},
           {"journal", "day", "2026-02-30"},
           {"journal", "day", "2026-13-01"},
           {"journal", "day", today + "x"},
           {"journal", "list", "--from", other_locale},
           {"journal", "export", "--to", "2026/07/01"},
           {"journal", "list", "--from", "2026-07-02", "--to", "2026-07-01"},
           {"journal", "list", "--first", "-3"},
           {"journal", "export", "--first", "2", "--last", "1"}}) {
    const VexlaRun run = vexla_.Run(args);
    EXPECT_EQ(run.status, 2) << args.back() << ": " << run.out;
    EXPECT_EQ(run.out, "") << args.back();
    EXPECT_TRUE(run.err.find("is not a day YYYY-MM-DD") != std::string::npos ||
                run.err.find("is after --") != std::string::npos ||
                run.err.find("are receipt numbers from 1, not -3") != std::string::npos)
        << run.err;
  }
  // A day of no receipts is a day, and a range of one day is both its ends.
  EXPECT_NE(Ok({"journal", "day", "2024-02-29"}).find("receipts issued: 0,"), std::string::npos);
  EXPECT_EQ(Ok({"journal", "export", "--from", today, "--to", today}), Ok({"journal", "export"}));
}

// A receipt whose paper failed just before midnight is taken back just after it: a range that
// ends with its day still knows it as taken back.
TEST_F(VexlaCli, AReceiptTakenBackAfterTheRangeEndsIsNotCountedInIt) {
  std::string reason;
  std::unique_ptr<journal::Journal> journal =
      journal::Journal::Open(journal::JournalPathFor(vexla_.settings()), true, &reason);
  ASSERT_NE(journal, nullptr) << reason;
  journal::Entry started;
  started.kind = journal::kStarted;
  started.time = "2027-01-02 08:00:00";
  started.books = journal::Books{"0", {}, 1};
  journal::Entry receipt;
  receipt.kind = journal::kReceipt;
  receipt.time = "2027-01-02 23:59:59";
  receipt.receipt.emplace();
  receipt.receipt->number = 1;
  receipt.receipt->state = "booked";
  receipt.receipt->lines = {{"Chleb", "1", "4.50", 0, 450}};
  receipt.receipt->before[0] = receipt.receipt->after[0] = receipt.receipt->due = 450;
  receipt.books = journal::Books{"4.5", {450}, 2};
  journal::Entry abandoned;
  abandoned.kind = journal::kAbandoned;
  abandoned.time = "2027-01-03 00:00:00";
  abandoned.detail = "2";
  abandoned.books = started.books;
  for (journal::Entry* entry : {&started, &receipt, &abandoned}) ASSERT_TRUE(journal->Append(*entry, &reason)) << reason;
  journal.reset();

  const nlohmann::json day = nlohmann::json::parse(Ok({"--json", "journal", "day", "2027-01-02"}));
  EXPECT_EQ(day["receipts_issued"], 0);
  EXPECT_DOUBLE_EQ(day["due"].get<double>(), 0);
  EXPECT_NE(Ok({"journal", "list", "--to", "2027-01-02"}).find(" receipt 1 4.50 (abandoned)"), std::string::npos);
  EXPECT_NE(Ok({"journal", "export", "--to", "2027-01-02"}).find(",1,abandoned,1,Chleb,"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(Ok({"--json", "journal", "export", "--to", "2027-01-02"}))[0]["state"], "abandoned");
}

// A register reached through a link to its settings file keeps its one journal beside the file
// the link names, and the journal's commands find it through either path.
TEST_F(VexlaCli, ALinkToTheSettingsFileReachesItsOneJournal) {
  vexla_.UseTextPrinter();
  const std::string link = dir_.file("linked.ini");
  ASSERT_EQ(symlink(vexla_.settings().c_str(), link.c_str()), 0);
  const auto through_link = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--settings", link});
    const VexlaRun run = vexla_.Run(args, input, false);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  Ok({"receipt", "--no-date"}, Receipt(1));
  through_link({"receipt", "--no-date"}, Receipt(2));
  EXPECT_TRUE(std::filesystem::exists(journal::JournalPathFor(vexla_.settings())));
  EXPECT_FALSE(std::filesystem::exists(journal::JournalPathFor(link)));
  const std::string listed = Ok({"journal", "list", "--kind", "receipt"});
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
  EXPECT_EQ(through_link({"journal", "list", "--kind", "receipt"}), listed);
  EXPECT_EQ(through_link({"journal", "verify"}), Ok({"journal", "verify"}));
}

// A member of the books' group may read the journal and its folder, never write them: the
// reading commands read it so, while the register has it open and after it closed it (its
// log, emptied, and its index stay), and change nothing there.
TEST_F(VexlaCli, TheJournalIsReadByAUserWhoMayOnlyReadIt) {
  Ok({"receipt", "--no-date"}, Receipt(1) + "\n" + Receipt(2));
  const std::vector<std::vector<std::string>> reads = {
      {"journal", "list"}, {"journal", "verify"}, {"journal", "show", "2"}, {"journal", "export"},
      {"--json", "journal", "export"}, {"--json", "journal", "day"}};
  std::vector<std::string> as_writer;
  for (const auto& args : reads) as_writer.push_back(Ok(args));
  const std::string path = journal::JournalPathFor(vexla_.settings());
  std::string reason;
  std::unique_ptr<journal::Journal> held = journal::Journal::Open(path, false, &reason);
  ASSERT_NE(held, nullptr) << reason;
  ASSERT_TRUE(held->LastBooks());  // its log and index open, as a running register's
  const std::set<std::string> files = FilesIn(dir_);
  ASSERT_EQ(files.count("vexla.journal-wal"), 1u);
  for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(chmod((path + suffix).c_str(), 0444), 0) << suffix;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  vexla_.WithoutFilePowers();
  const auto reads_as_the_writer = [&] {
    for (std::size_t n = 0; n < reads.size(); ++n) {
      const VexlaRun run = vexla_.Run(reads[n]);
      if (run.status == VexlaProgram::kNoPowersDropped) GTEST_SKIP() << "root's file powers stay";
      EXPECT_EQ(run.status, 0) << reads[n].back() << ": " << run.err;
      EXPECT_EQ(run.out, as_writer[n]) << reads[n].back();
    }
  };
  reads_as_the_writer();
  EXPECT_EQ(FilesIn(dir_), files);
  held.reset();
  EXPECT_EQ(FilesIn(dir_), files);
  reads_as_the_writer();
  EXPECT_EQ(FilesIn(dir_), files);
  // A journal without them (last closed by an older version): SQLite would make them beside it
  // where this reader could not take them away. It is refused, and nothing is made.
  for (const char* suffix : {"-wal", "-shm"}) ASSERT_EQ(std::remove((path + suffix).c_str()), 0);
  const std::set<std::string> without = FilesIn(dir_);
  const VexlaRun refused = vexla_.Run({"journal", "list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("may only be read, and has no log beside it"), std::string::npos) << refused.err;
  chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(FilesIn(dir_), without);
}

}  // namespace
}  // namespace vexla::testing
