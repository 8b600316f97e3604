// Long batches of receipts through the program: checked whole before anything prints, from a
// file or from standard input, which the program keeps in a file of its own for the check.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

const std::string kReceipt =
    R"({"items": [{"name": "Woda", "quantity": 1, "price": 2.50, "class": "A"}]})";

std::string Batch(size_t receipts, const std::string& tail = "") {
  std::string batch;
  for (size_t i = 0; i < receipts; ++i) batch += kReceipt + "\n";
  return batch + tail;
}

TEST_F(VexlaCli, AFaultLateInALongBatchStopsItWholeFromAFileOrStandardInput) {
  Ok({"receipt", "--no-date"}, kReceipt);  // books that hold something already
  WriteFile(vexla_.paper_file(), "");
  const std::string books = ReadFile(vexla_.settings());
  const std::string large = R"({"items": [{"name": "Meble", "price": 40000000, "class": "A"}]})";
  struct Case {
    std::string tail;    // after 1,000 good receipts
    std::string reason;  // the one line on standard error
  } cases[] = {
      {R"({"items": [{"name": "Woda", "price": 2.50, "class": "A"}], "x": 1})",
       "line 1001: unknown key \"x\""},
      {std::string("\n").append(kReceipt.substr(0, 20)).append("\n"),
       "line 1002, column 21: not valid JSON: unexpected end of input; expected '[', '{', or a "
       "literal"},
      {R"({"items": [{"name": "Woda", "quantity": 1.234567, "price": 1, "class": "A"}]})",
       "line 1001: item 1 quantity: the receipt would show it as 1.2346; give at most 5 "
       "significant digits"},
      // Each fits alone; the second takes the turnover beyond what the books hold.
      {large + "\n" + large + "\n" + kReceipt + "\n",
       "line 1002: the turnover of class A would pass 42949672.95, the most the register's "
       "books hold"},
  };
  for (const Case& c : cases) {
    const std::string batch = Batch(1000, c.tail);
    WriteFile(dir_.file("batch.jsonl"), batch);
    for (const bool from_file : {true, false}) {
      const VexlaRun run = from_file ? vexla_.Run({"receipt", dir_.file("batch.jsonl")})
                                     : vexla_.Run({"receipt", "-"}, batch);
      EXPECT_EQ(run.status, 2) << c.reason;
      EXPECT_EQ(run.err, "vexla: " + c.reason + "\n") << (from_file ? "file" : "stdin");
      EXPECT_EQ(run.out, "") << c.reason;
      EXPECT_EQ(ReadFile(vexla_.settings()), books) << c.reason;
    }
  }
  EXPECT_EQ(vexla_.paper(), "");
}

// A signal in the middle of a batch lets the receipt in progress end and begins no other; the
// run then tells what a stopped run tells, and ends with the shell's status for the signal.
TEST_F(VexlaCli, ASignalEndsABatchBetweenTwoReceiptsWithTheSummaryOfAStoppedRun) {
  const std::string file = dir_.file("batch.jsonl");
  constexpr size_t kReceipts = 20000;  // far more than print before the signal lands
  WriteFile(file, Batch(kReceipts));
  const struct {
    int signal;
    int status;
    const char* name;
  } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexla_.UseTextPrinter();
    WriteFile(vexla_.paper_file(), "");
    const pid_t pid = vexla_.Start({"receipt", "--no-date", file});
    const auto lines = [](const std::string& text) {
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    for (int waited = 0; lines(vexla_.OutputSoFar()) < 3 && waited < 30000; waited += 5) {
      usleep(5000);
    }
    kill(pid, c.signal);
    VexlaRun run = vexla_.Wait(pid);
    EXPECT_EQ(run.status, c.status) << run.err;
    const size_t issued = lines(run.out);
    ASSERT_LT(issued, kReceipts) << "the batch ended before the signal";
    EXPECT_EQ(Ok({"last-receipt"}), "last receipt: " + std::to_string(issued) + "\n");
    const std::string paper = vexla_.paper();
    EXPECT_EQ(static_cast<size_t>(std::count(paper.begin(), paper.end(), '\f')), issued);
    const std::string next = std::to_string(issued + 1);
    EXPECT_TRUE(
        run.err.starts_with("vexla: line " + next + ": stopped by " + c.name +
                            " before this receipt began\nvexla: issued: line 1 (receipt 1)"))
        << run.err.substr(0, 200);
    EXPECT_TRUE(run.err.ends_with(" --no-date --from " + next + " " + file + "\n"))
        << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
  }
}

TEST_F(VexlaCli, StandardInputPrintsAndBooksAsTheSameFile) {
  // Blank lines, a cancellation, a discount and the receipt's own rates, from line 3 on.
  const std::string batch =
      Batch(2) + "\n" +
      R"({"cancel": true, "items": [{"name": "Chleb", "price": 4, "class": "B"}]})" + "\n" +
      R"({"discount": 5, "rates": [22, 7, 5, 0], "items": [{"name": "Ser", "price": 9.99, "class": "B"}]})" +
      "\n\n" + Batch(3);
  WriteFile(dir_.file("batch.jsonl"), batch);
  WriteFile(dir_.file("next.jsonl"), Batch(2));
  const std::string fresh = ReadFile(vexla_.settings());
  // The books without the mark of the last batch, which names its input.
  const auto books = [this] {
    std::string text = ReadFile(vexla_.settings());
    const size_t mark = text.find("Ostatnia partia=");
    return mark == std::string::npos ? text : text.erase(mark, text.find('\n', mark) + 1 - mark);
  };
  struct Outcome {
    std::string out, paper, books;
  };
  std::vector<Outcome> outcomes;
  for (const bool from_file : {true, false}) {
    WriteNewSettings(vexla_.settings(), fresh);
    WriteFile(vexla_.paper_file(), "");
    std::vector<std::string> args = {"receipt", "--no-date", "--from", "3"};
    args.push_back(from_file ? dir_.file("batch.jsonl") : "-");
    std::string out = Ok(args, from_file ? "" : batch);
    // The next batch, told as JSON.
    out += Ok({"receipt", "--json", "--no-date", from_file ? dir_.file("next.jsonl") : "-"},
              from_file ? "" : Batch(2));
    outcomes.push_back({out, vexla_.paper(), books()});
  }
  EXPECT_EQ(outcomes[0].out, outcomes[1].out);
  EXPECT_EQ(outcomes[0].paper, outcomes[1].paper);
  EXPECT_EQ(outcomes[0].books, outcomes[1].books);
  EXPECT_EQ(outcomes[0].out.substr(0, outcomes[0].out.find('{')),
            "receipt 1: cancelled\nreceipt 1: amount due 9.49\nreceipt 2: amount due 2.50\n"
            "receipt 3: amount due 2.50\nreceipt 4: amount due 2.50\n");
  EXPECT_EQ(nlohmann::json::parse(outcomes[0].out.substr(outcomes[0].out.find('{'))),
            nlohmann::json::parse(R"({"not_issued": [], "receipts": [
                {"amount_due": 2.5, "cancelled": false, "line": 1, "number": 5},
                {"amount_due": 2.5, "cancelled": false, "line": 2, "number": 6}]})"));
}

TEST_F(VexlaCli, StandardInputThatCannotBeKeptForTheCheckIsRefusedBeforeAnythingPrints) {
  // One receipt and a long run of blanks: more than the program may write into a file, while
  // its printout is less.
  const std::string input = kReceipt + std::string(16384, ' ') + "\n";
  WriteFile(dir_.file("receipt.json"), input);
  const std::string books = ReadFile(vexla_.settings());
  vexla_.LimitFileSize(8192);
  const VexlaRun run = vexla_.Run({"receipt", "--no-date"}, input);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, std::string("vexla: cannot keep the input in a temporary file to check it: ") +
                         std::strerror(EFBIG) + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(vexla_.paper(), "");
  EXPECT_EQ(ReadFile(vexla_.settings()), books);

  // A file is read where it lies (the journal's files are larger than the limit).
  vexla_.LimitFileSize(RLIM_INFINITY);
  EXPECT_EQ(Ok({"receipt", "--no-date", dir_.file("receipt.json")}), "receipt 1: amount due 2.50\n");
  // Where the system's temporary folder takes no file, the settings file's folder does.
  int number = 2;
  for (const char* folder : {"/proc", "/no/such/folder"}) {
    vexla_.SetEnv("TMPDIR", folder);
    EXPECT_EQ(Ok({"receipt", "--no-date"}, input),
              "receipt " + std::to_string(number++) + ": amount due 2.50\n")
        << folder;
  }
}

TEST_F(VexlaCli, AFileThatChangesWhileItPrintsStopsBeforeTheFirstReceiptNotChecked) {
  // The receipts print into their own input file: it changes with the first printout.
  const std::string batch_file = dir_.file("batch.jsonl");
  WriteFile(batch_file, Batch(2) + "\n" + kReceipt + "\n");
  WriteFile(vexla_.settings(), "[Drukarka]\nParagony=Test,text," + batch_file + "\n");
  const VexlaRun run = vexla_.Run({"receipt", "--no-date", batch_file});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "receipt 1: amount due 2.50\n");
  EXPECT_TRUE(run.err.starts_with("vexla: line 2: " + batch_file +
                                  " changed after it was checked; the rest was not issued\n"
                                  "vexla: issued: line 1 (receipt 1)\n"
                                  "vexla: not issued: line(s) 2, 4"))
      << run.err;
  EXPECT_EQ(Ok({"last-receipt"}), "last receipt: 1\n");
}

}  // namespace
}  // namespace vexla::testing
