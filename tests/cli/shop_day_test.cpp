// A shop's day through the program: refused input, stopped runs, cash moves, settings by
// command, read-only look-ups, machine-readable output and dated receipts.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/device_helpers.h"
#include "support/temp_dir.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

namespace fs = std::filesystem;

// The name goes between JSON quotes without escaping, while quantity and price are pasted in as
// they are. A caller can therefore send a number, -1, or a JSON string by bringing its own quotes,
// as "\"1e4000\"" does. The tax class is fixed at A, so the class totals and rates checked below
// concern that class.
std::string Item(const std::string& name, const std::string& quantity, const std::string& price) {
  return R"({"name": ")" + name + R"(", "quantity": )" + quantity + R"(, "price": )" + price +
         R"(, "class": "A"})";
}

// The items text is pasted between the brackets unchecked, so a caller with more than one item
// must supply the commas between them.
std::string Receipt(const std::string& items) {
  return R"({"items": [)" + items + "]}";
}

// One item, 1 x 2.50, so each booking adds 2.50 to the drawer and to turnover A. The date test
// cuts off the first character, the opening brace, to put further members in front, so the text
// must keep starting with it.
const std::string kGood = Receipt(Item("Woda", "1", "2.50"));

TEST_F(VexlaCli, RefusedInputIsNamedAndNothingIsPrintedOrBooked) {
  Ok({"receipt", "--no-date"}, kGood);  // books that hold something already
  WriteFile(vexla_.paper_file(), "");
  const std::string books = ReadFile(vexla_.settings());
  struct Case {
    std::string input;
    std::string reason;  // the one line on standard error
  } cases[] = {
      {Receipt(Item("a", "-1", "1")),
       "receipt: item 1 quantity: the quantity must be more than 0, not -1"},
      {Receipt(Item("a", "0", "1")),
       "receipt: item 1 quantity: the quantity must be more than 0, not 0"},
      {Receipt(Item("a", "1", "-1")),
       "receipt: item 1 price: the price cannot be negative, not -1"},
      {Receipt(Item("a", "1", "1e300")),
       "receipt: item 1 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {Receipt(Item("a", "1", "\"1e4000\"")),
       "receipt: item 1 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {Receipt(Item("a", "1", "123456789012")),
       "receipt: item 1 price: the receipt's class A amount would pass 42949672.95, the most a "
       "receipt holds in one class"},
      {Receipt(Item("a", "123456789012", "1")),
       "receipt: item 1 quantity: the receipt would show it as 1.2346e+11; give at most 5 "
       "significant digits"},
      {"{}", "receipt: a receipt needs at least one item in \"items\""},
      {R"({"items": []})", "receipt: a receipt needs at least one item in \"items\""},
      {Receipt(Item("", "1", "1")), "receipt: item 1 name: the name is empty or blank"},
      {Receipt(Item("   ", "1", "1")), "receipt: item 1 name: the name is empty or blank"},
      {Receipt(Item("a", "1", "2.345")),
       "receipt: item 1 price: 2.345 has more than two decimals; the receipt shows whole grosze"},
      // A batch is checked whole first: the fault of its third receipt stops the first two.
      {kGood + "\n" + kGood + "\n" + Receipt(Item("a", "1", "-1")) + "\n" + kGood + "\n",
       "line 3: item 1 price: the price cannot be negative, not -1"},
      {kGood + "\n\n" + kGood.substr(0, 20) + "\n",
       "line 3, column 21: not valid JSON: unexpected end of input; expected '[', '{', or a "
       "literal"},
  };
  for (const Case& c : cases) {
    VexlaRun run = vexla_.Run({"receipt"}, c.input);
    EXPECT_EQ(run.status, 2) << c.input;
    EXPECT_EQ(run.err, "vexla: " + c.reason + "\n") << c.input;
    EXPECT_EQ(run.out, "") << c.input;
    EXPECT_EQ(ReadFile(vexla_.settings()), books) << c.input;
  }
  EXPECT_EQ(vexla_.paper(), "");
}

// The command a run prints as it stops, run as shown from another folder: it books the rest on
// the same register with the same rates and dating, and run again it books nothing.
TEST_F(VexlaCli, AStoppedRunSaysWhichReceiptsWereIssuedAndResumesWithoutBookingTwice) {
  // The run is stopped by the program's file size limit, which binds only the files written in
  // the program's own process: the journal's, whose log outgrows the paper, is the first to
  // reach it. The limit is found that lets a run book two receipts and not a third.
  const char* mode = std::getenv("VEXLA_SERVICE");
  if (mode == nullptr || std::string(mode) != "off") {
    GTEST_SKIP() << "the register service writes the journal, beyond the program's file size limit";
  }
  // Four receipts on lines 1, 2, 4, 5, each of 2.50 in fifty items: large enough that the
  // journal's log outgrows, by the third receipt, both the paper and the log's shared index
  // (32 KB from the start).
  std::string items = Item("Woda", "1", "0.05");
  for (int n = 1; n < 50; ++n) items += ", " + Item("Woda", "1", "0.05");
  const std::string long_receipt = Receipt(items);
  constexpr int kPages = 2;  // of paper, each
  const std::string batch = long_receipt + "\n" + long_receipt + "\n\n" + long_receipt + "\n" + long_receipt + "\n";
  const std::string file = dir_.file("batch.jsonl");
  WriteFile(file, batch);
  const std::vector<std::string> register_2 = {"--register", "2", "--id", "K02"};
  const auto on_register_2 = [&](std::vector<std::string> args) {
    args.insert(args.begin(), register_2.begin(), register_2.end());
    return args;
  };
  const std::vector<std::string> run_args =
      on_register_2({"receipt", "--no-date", "--rates", "22,8,5,0", file});
  const auto start = [&] {
    vexla_.LimitFileSize(RLIM_INFINITY);
    WriteNewSettings(vexla_.settings(), "[Drukarka]\nParagony=Test,text," + vexla_.paper_file() + "\n");
    Ok(on_register_2({"receipt", "--no-date"}), kGood);
    WriteFile(vexla_.paper_file(), "");
  };
  // The smallest limit under which a run of the batch issues at least `receipts` of them.
  const auto limit_for = [&](std::size_t receipts) {
    rlim_t low = 1, high = 64 << 20;
    while (low < high) {
      const rlim_t middle = low + (high - low) / 2;
      start();
      vexla_.LimitFileSize(middle);
      const VexlaRun trial = vexla_.Run(run_args);
      if (static_cast<std::size_t>(std::count(trial.out.begin(), trial.out.end(), '\n')) >= receipts) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  };
  const rlim_t none = limit_for(1) - 1;
  const rlim_t two = limit_for(2);
  start();
  vexla_.LimitFileSize(two);

  VexlaRun run = vexla_.Run(run_args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "receipt 2: amount due 2.50\nreceipt 3: amount due 2.50\n");
  const std::string reason = "vexla: line 4: the receipt could not be finished; nothing was booked";
  EXPECT_TRUE(run.err.starts_with(reason)) << run.err;
  // The paper holds the two receipts whole, and nothing of the one that was not booked. The
  // journal, whose log outgrows the paper, reached the limit first: the reason names it and the
  // system's error.
  const std::string torn = vexla_.paper();
  EXPECT_EQ(std::count(torn.begin(), torn.end(), '\f'), 2 * kPages);
  EXPECT_TRUE(torn.ends_with("\f\n")) << torn.substr(torn.rfind('\f'));
  const std::string journal =
      std::filesystem::path(vexla_.settings()).replace_filename("vexla.journal").string();
  EXPECT_NE(run.err.find(journal + ": disk I/O error (File too large)"), std::string::npos)
      << run.err;
  const std::string resume =
      "VEXLA_WIN_INI=" + dir_.file("win.ini") + " CUPS_SERVER=" + dir_.file("no-cups.sock") +
      " vexla --settings " + vexla_.settings() +
      " --register 2 --id K02 receipt --rates 22,8,5,0 --no-date --from 4 " + file;
  EXPECT_TRUE(
      run.err.ends_with("\nvexla: issued: line 1 (receipt 2), line 2 (receipt 3)\n"
                        "vexla: not issued: line(s) 4, 5\n"
                        "vexla: to issue the rest: " +
                        resume + "\n"))
      << run.err;

  // The same, machine-readable, under a limit that lets no receipt be booked: the document
  // names the stop and the command.
  vexla_.LimitFileSize(none);
  VexlaRun json = vexla_.Run(on_register_2(
      {"receipt", "--json", "--no-date", "--rates", "22,8,5,0", "--from", "4", file}));
  EXPECT_EQ(json.status, 1);
  nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["receipts"], nlohmann::json::array());
  EXPECT_EQ(document["not_issued"], (nlohmann::json{4, 5}));
  EXPECT_EQ(document["stopped"]["line"], 4);
  EXPECT_EQ(document["stopped"]["resume"], resume);
  EXPECT_TRUE(document["stopped"]["reason"].get<std::string>().starts_with(
      "the receipt could not be finished"));

  // Run as printed, from the root folder, twice: the second run books nothing.
  vexla_.LimitFileSize(RLIM_INFINITY);
  const std::string shell = "cd / && PATH=" + std::string(VEXLA_BINARY_DIR) + ":$PATH " + resume +
                            " > " + dir_.file("resumed") + " 2>&1";
  EXPECT_EQ(std::system(shell.c_str()), 0) << ReadFile(dir_.file("resumed"));
  EXPECT_EQ(ReadFile(dir_.file("resumed")),
            "receipt 4: amount due 2.50\nreceipt 5: amount due 2.50\n");
  EXPECT_NE(std::system(shell.c_str()), 0);
  EXPECT_EQ(ReadFile(dir_.file("resumed")),
            "vexla: --from 4: every receipt of " + file + " was issued already\n");
  EXPECT_EQ(Ok(on_register_2({"cash"})), "cash in drawer: 12.50\n");  // each booked once
  EXPECT_EQ(Ok(on_register_2({"last-receipt"})), "last receipt: 5\n");
  EXPECT_EQ(Ok({"last-receipt"}), "no receipt issued yet\n");
  const std::string paper = vexla_.paper();
  EXPECT_EQ(std::count(paper.begin(), paper.end(), '\f'), 4 * kPages);
}

// --from resumes the batch that the books last took, never another file nor a receipt that is
// booked; what was booked is read from the books even when the run that took it was killed.
TEST_F(VexlaCli, FromRefusesAnotherFileAndReceiptsAlreadyBooked) {
  const std::string batch = kGood + "\n" + kGood + "\n\n" + kGood + "\n";
  const std::string file = dir_.file("batch.jsonl"), other = dir_.file("other.jsonl");
  WriteFile(file, batch);
  WriteFile(other, kGood + "\n" + kGood + "\n" + kGood + "\n");
  Ok({"receipt", "--no-date", file});
  // As a run killed after its first receipt leaves the books: the mark of its start only.
  const std::string killed = ReadFile(vexla_.settings());
  WriteFile(vexla_.settings(),
            std::regex_replace(killed, std::regex("Ostatnia partia=(\\S+) 1 1 .*"),
                               "Ostatnia partia=$1 1 1 - - " + file));
  WriteFile(vexla_.settings(),
            std::regex_replace(ReadFile(vexla_.settings()), std::regex("Numer paragonu=4"),
                               "Numer paragonu=2"));
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // "" when the run issues
  } cases[] = {
      {{"receipt", "--no-date", "--from", "2", other},
       "vexla: --from 2: " + other + " is not the batch last issued on this register (" + file +
           "), and --from resumes that batch only; a new batch starts without --from\n"},
      {{"receipt", "--no-date", "--from", "1", file},
       "vexla: --from 1: the receipt on line 1 of " + file +
           " was issued already; the rest begins at line 2 (--from 2)\n"},
      {{"receipt", "--no-date", "--from", "2", file}, ""},
      {{"receipt", "--no-date", "--from", "2", file},
       "vexla: --from 2: every receipt of " + file + " was issued already\n"},
  };
  for (const Case& c : cases) {
    VexlaRun run = vexla_.Run(c.args);
    EXPECT_EQ(run.status, c.refusal.empty() ? 0 : 2) << run.err;
    EXPECT_EQ(run.err, c.refusal);
  }
  EXPECT_EQ(Ok({"last-receipt"}), "last receipt: 3\n");
}

TEST_F(VexlaCli, CashMovesAreCheckedAgainstTheDrawerAndTheFile) {
  Ok({"pay-in", "--no-slip", "100"});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;   // the line on standard error, "" for none
    std::string cash;  // cash in drawer afterwards
  } cases[] = {
      {{"pay-in", "1e30"},
       2,
       "vexla: pay-in: the cash in the drawer (100.00) would go beyond 9999999999.99, the most "
       "the settings file stores to the grosz\n",
       "100.00"},
      {{"pay-in", "123456789012"},
       2,
       "vexla: pay-in: the cash in the drawer (100.00) would go beyond 9999999999.99, the most "
       "the settings file stores to the grosz\n",
       "100.00"},
      {{"pay-in", "0.001"},
       2,
       "vexla: pay-in: \"0.001\" has more than two decimals; cash is counted in whole grosze\n",
       "100.00"},
      {{"pay-in", "0"}, 2, "vexla: pay-in: the amount must be more than 0\n", "100.00"},
      {{"pay-out", "-5"}, 2, "vexla: pay-out: the amount must be more than 0\n", "100.00"},
      {{"pay-out", "100.01"},
       2,
       "vexla: pay-out: 100.01 is more than the 100.00 in the drawer\n",
       "100.00"},
      {{"pay-in", "-100.01"},
       2,
       "vexla: pay-in: 100.01 is more than the 100.00 in the drawer\n",
       "100.00"},
      {{"pay-in", "9999999899.99"}, 0, "", "9999999999.99"},
      {{"pay-in", "0.01"},
       2,
       "vexla: pay-in: the cash in the drawer (9999999999.99) would go beyond 9999999999.99, "
       "the most the settings file stores to the grosz\n",
       "9999999999.99"},
      {{"pay-out", "9999999999.99"}, 0, "", "0.00"},
  };
  for (const Case& c : cases) {
    VexlaRun run = vexla_.Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
    EXPECT_EQ(Ok({"cash"}), "cash in drawer: " + c.cash + "\n") << c.args[1];
  }
  // Each move that went through printed its slip; a refused one printed nothing.
  EXPECT_EQ(vexla_.paper(),
            "W kasie znajduje się 9999999999.99zł\n\n\n\n\f\n"
            "W kasie znajduje się 0.00zł\n\n\n\n\f\n");
  // No printer named: no slip, and the move is still made.
  WriteFile(vexla_.settings(), ReadFile(vexla_.settings()) + "[Drukarka]\nParagony=\n");
  EXPECT_EQ(Ok({"pay-in", "5"}), "cash in drawer: 5.00\n");
}

TEST_F(VexlaCli, SettingsByCommandAreCheckedAndUsed) {
  fs::create_directory(dir_.file("pdf"));
  const std::string section = "[Kasa numer 1]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;     // the line on standard error, "" for none
    std::string stored;  // a line the settings file holds afterwards, "" for no check
  } cases[] = {
      {{"config", "width", "39"},
       2,
       "vexla: width: \"39\" is not a width from 40 to 200: the item lines need 40 characters "
       "(below, the name column has width - 37 characters, none at 37)\n",
       ""},
      {{"config", "width", "201"}, 2, "", ""},
      {{"config", "width", "abc"}, 2, "", ""},
      {{"config", "width", "60"}, 0, "", "Szeroko\x9c\xe6 paragonu=60\n"},
      {{"config", "prices", "netto"}, 2, "vexla: prices: \"netto\" is neither gross nor net\n", ""},
      {{"config", "prices", "net"}, 0, "", "Paragony w cenach brutto=Nie\n"},
      {{"config", "feed", "1"}, 0, "", "Wysuw papieru=1\n"},
      {{"config", "rates", "23,8"},
       2,
       "vexla: rates: four rates A,B,C,D from 0 to 100 are expected, e.g. 23,8,5,0\n",
       ""},
      {{"config", "rates", "22,7,5,0"}, 0, "", "[vexla]\nStawki VAT=22,7,5,0\n"},
      {{"config", "printer", "Kasa,foo,/tmp/x"}, 2,
       "vexla: printer: unknown driver \"foo\"; the drivers are text, pdf, png, cups and escpos\n", ""},
      {{"config", "printer", "Kasa,text"}, 2,
       "vexla: printer: the text device needs a port: a file or -\n", ""},
      {{"config", "printer", "Kasa,pdf,"}, 2,
       "vexla: printer: the pdf device needs a port: a file or a folder\n", ""},
      {{"config", "printer", "Kasa,png," + vexla_.settings()}, 2,
       "vexla: printer: the png device writes into a folder, and " + vexla_.settings() +
           " is none (mkdir -p " + vexla_.settings() + ")\n",
       ""},
      {{"config", "printer", "Kasa,text," + dir_.file("no/such/paper.txt")},
       2,
       "vexla: printer: the folder " + dir_.file("no/such") + " does not exist\n",
       ""},
      // The test's CUPS server does not exist, so CUPS knows no queue.
      {{"config", "printer", "Kolejka,cups"}, 2, "", ""},
      // A relative port is stored from the root, as the folder the command ran in names it.
      {{"config", "printer", "Kasa,PDF,pdf"},
       0,
       "",
       "Paragony=Kasa,PDF," + dir_.file("pdf") + "\n"},
      {{"config", "printer", "Kasa,text,paper.txt"},
       0,
       "",
       "Paragony=Kasa,text," + vexla_.paper_file() + "\n"},
  };
  vexla_.RunIn(dir_.path().string());
  for (const Case& c : cases) {
    const std::string before = ReadFile(vexla_.settings());
    VexlaRun run = vexla_.Run(c.args);
    const std::string shown = c.args[1] + " " + c.args[2];
    EXPECT_EQ(run.status, c.status) << shown << ": " << run.err;
    if (c.status != 0) {
      EXPECT_EQ(ReadFile(vexla_.settings()), before) << shown;
      if (!c.err.empty()) {
        EXPECT_EQ(run.err, c.err) << shown;
      }
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << ": " << run.err;
    }
    if (!c.stored.empty()) {
      EXPECT_NE(ReadFile(vexla_.settings()).find(c.stored), std::string::npos) << shown;
    }
  }
  // Every run uses them: width 60, net prices, class A at 22 percent, one line of feed.
  EXPECT_EQ(Ok({"--quiet", "config", "width", "60"}), "");
  Ok({"receipt", "--no-date"}, kGood);
  const std::string paper = vexla_.paper();
  EXPECT_NE(paper.find("|    1|       2.50|         2.50| 22\n"), std::string::npos) << paper;
  EXPECT_NE(paper.find("Kwota należności wynosi 3.05\n\n\f\n"), std::string::npos) << paper;
  auto shown = nlohmann::json::parse(Ok({"config", "show", "--json"}));
  EXPECT_EQ(shown["rates"], "22,7,5,0");
  EXPECT_EQ(shown["prices"], "net");
  EXPECT_EQ(shown["width"], 60);
  // --rates still overrides them for one run.
  Ok({"receipt", "--no-date", "--rates", "8,8,8,8"}, kGood);
  EXPECT_NE(vexla_.paper().find("|    1|       2.50|         2.50|  8\n"), std::string::npos);
}

TEST_F(VexlaCli, ReadOnlyCommandsCreateAndWriteNothing) {
  const std::vector<std::vector<std::string>> commands = {{"cash"},         {"turnover"},
                                                          {"last-receipt"}, {"config", "show"},
                                                          {"doctor"},       {"service", "status"}};
  TempDir empty;
  const std::string missing = empty.file("mistyped.ini");
  fs::create_directory(empty.file("folder.ini"));
  for (const auto& command : commands) {
    std::vector<std::string> args = {"--settings", missing};
    args.insert(args.end(), command.begin(), command.end());
    VexlaRun run = vexla_.Run(args, "", false);
    EXPECT_EQ(run.status, 1) << command[0];
    EXPECT_NE((run.err + run.out).find(missing), std::string::npos)
        << command[0] << ": " << run.err;
    args[1] = empty.file("folder.ini");
    run = vexla_.Run(args, "", false);
    EXPECT_EQ(run.status, 1) << command[0];
    EXPECT_NE((run.err + run.out).find(args[1] + " is not a regular file"), std::string::npos)
        << command[0] << ": " << run.err;
  }
  EXPECT_EQ(FilesIn(empty), std::set<std::string>{"folder.ini"});

  // Books that may be read but not written, in a folder that may not be written, are enough.
  Ok({"receipt", "--no-date"}, kGood);
  const std::string books = ReadFile(vexla_.settings());
  const std::set<std::string> files = FilesIn(dir_);
  ASSERT_EQ(chmod(vexla_.settings().c_str(), 0444), 0);
  ASSERT_EQ(chmod((vexla_.settings() + ".session").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  vexla_.WithoutFilePowers();
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // the beginning of standard output
  } looks[] = {
      {{"cash"}, "cash in drawer: 2.50\n"},
      {{"turnover"}, "turnover A: 2.50\n"},
      {{"last-receipt"}, "last receipt: 1\n"},
      {{"config", "show"}, "settings file: " + vexla_.settings() + "\n"},
  };
  for (const Case& c : looks) {
    VexlaRun run = vexla_.Run(c.args);
    if (run.status == VexlaProgram::kNoPowersDropped) GTEST_SKIP() << "root's file powers stay";
    EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
    EXPECT_TRUE(run.out.starts_with(c.shown)) << c.args[0] << ": " << run.out;
  }
  // The doctor tells what a booking would need; a booking fails.
  VexlaRun doctor = vexla_.Run({"doctor"});
  EXPECT_NE(doctor.out.find("problem: the settings file or its folder is not writable"),
            std::string::npos)
      << doctor.out;
  EXPECT_EQ(vexla_.Run({"pay-in", "--no-slip", "1"}).status, 1);
  chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(ReadFile(vexla_.settings()), books);
  EXPECT_EQ(FilesIn(dir_), files);
}

TEST_F(VexlaCli, ACommandThatWaitsForTheRegisterSaysSo) {
  // Besides filling the drawer, this run leaves the .session file behind; the open below does not
  // create it and would fail without it.
  Ok({"pay-in", "--no-slip", "7"});
  // Not inherited by the program: its copy would hold the lock against itself.
  const int fd = open((vexla_.settings() + ".session").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Run blocks this thread until the program ends, so the lock has to be released from another
  // one. Closing the only descriptor of this open file drops the flock, after 1.5 seconds in which
  // the program meets the lock and reports it.
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    close(fd);
  });
  VexlaRun run = vexla_.Run({"cash"});
  // A std::thread destroyed while still joinable ends the whole process, so the join comes before
  // the checks.
  release.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "cash in drawer: 7.00\n");
  // Equality, not a search: the notice must appear once, however long the wait, and with nothing
  // else beside it.
  EXPECT_EQ(run.err,
            "vexla: waiting for another run of vexla on " + vexla_.settings() + " to finish...\n");
}

TEST_F(VexlaCli, JsonIsTheOnlyThingOnStandardOutput) {
  // The text printer "-" writes on standard output; with --json its text goes to standard
  // error.
  WriteFile(vexla_.settings(), "[Drukarka]\nParagony=Kasa,text,-\n");
  // The rows work on the same books in turn: the receipt brings 2.50, the pay-in makes it 12.50
  // and the pay-out leaves 11.50, the figure the later printouts show. Inserting a cash move
  // changes the figures of the rows after it.
  struct Case {
    std::vector<std::string> args;
    const char* key;      // a member of the document
    const char* printed;  // what the printout shows on standard error, "" for none
  } cases[] = {
      {{"receipt", "--no-date"}, "receipts", "PARAGON NR. 1/1\n"},
      {{"pay-in", "10"}, "cash", "W kasie znajduje się 12.50zł\n"},
      {{"pay-out", "1"}, "paid_out", "W kasie znajduje się 11.50zł\n"},
      {{"cash"}, "cash", ""},
      {{"cash", "--print"}, "cash", "W kasie znajduje się 11.50zł\n"},
      {{"turnover"}, "A", ""},
      {{"last-receipt"}, "last_receipt", ""},
      {{"shift-report", "Anna"}, "income", "Kasjer: Anna\n"},
      {{"config", "show"}, "printer", ""},
      {{"config", "width", "40"}, "width", ""},
      {{"header", "Sklep"}, "header_lines", ""},
      {{"feed", "3"}, "feed", ""},
      {{"doctor"}, "findings", ""},
      {{"demo", "--dir", dir_.file("demo")}, "number", "PARAGON NR. 1/1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    VexlaRun run = vexla_.Run(args, kGood, c.args[0] != "demo");
    EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
    // An assertion that ends the test, because parsing text with a second line after the document
    // would throw instead of reporting the command.
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << c.args[0] << ": " << run.out;
    nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_TRUE(document.contains(c.key)) << c.args[0] << ": " << run.out;
    // An empty string is found in any text, so rows with "" as printed make no demand on standard
    // error.
    EXPECT_NE(run.err.find(c.printed), std::string::npos) << c.args[0] << ": " << run.err;
  }
  // The shift report's figures, with its date, time and register.
  VexlaRun run = vexla_.Run({"--register", "1", "shift-report", "Anna", "--json"});
  nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["start"], 11.5);
  EXPECT_EQ(report["current"], 11.5);
  EXPECT_EQ(report["income"], 0.0);
  EXPECT_EQ(report["register"], 1);
  // Date and time depend on the clock, so their lengths alone are checked.
  EXPECT_EQ(report["date"].get<std::string>().size(), 10u);
  EXPECT_EQ(report["time"].get<std::string>().size(), 8u);
}

// The stamp of a receipt printed at that moment, centred on a 40-column line (UTC, the
// default yy/mm/dd order).
std::string StampLine(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  // The stamp has 17 characters, and (40 - 17) / 2 rounds down to the 11 spaces in front. The
  // newlines on both sides make a match cover a whole line, so a stamp shifted by one column is
  // not found.
  std::strftime(text, sizeof text, "\n           %y/%m/%d %H:%M:%S\n", &utc);
  return text;
}

TEST_F(VexlaCli, AReceiptCarriesItsDateUnlessItHasOneOrIsToldNot) {
  // StampLine works in UTC, so the program's local time has to be UTC as well for the two to
  // agree.
  vexla_.SetEnv("TZ", "UTC");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int stamps;  // date lines on the paper
  } cases[] = {
      {{"receipt"}, kGood, 1},
      {{"receipt", "--no-date"}, kGood, 0},
      {{"receipt"}, R"({"footer": ["d:Kasjer: Anna"], )" + kGood.substr(1), 1},
      {{"receipt"}, R"({"cancel": true, )" + kGood.substr(1), 0},
  };
  for (const Case& c : cases) {
    WriteFile(vexla_.paper_file(), "");
    // The program reads the clock somewhere between this moment and the one taken after the run.
    // Any second in that span is accepted below, so a second that turns over during the run does
    // no harm.
    const std::time_t before = std::time(nullptr);
    Ok(c.args, c.input);
    const std::time_t after = std::time(nullptr);
    const std::string paper = vexla_.paper();
    size_t stamps = 0;
    for (size_t at = paper.find(':'); at != std::string::npos; at = paper.find(':', at + 1)) {
      // A colon counts when another stands three places on. In 12:34:56 the first one does and the
      // second does not, so each time is counted once, and "Kasjer: Anna" not at all. At least two
      // characters must follow a colon, since compare throws when its start lies past the end; the
      // paper feed after the text provides them.
      stamps += paper.compare(at + 3, 1, ":") == 0 ? 1 : 0;  // hh:mm:ss
    }
    EXPECT_EQ(stamps, static_cast<size_t>(c.stamps)) << c.input << "\n" << paper;
    // The exact line is looked for just in the plain case; the receipt with its own footer is
    // checked by the count alone.
    if (c.stamps == 1 && c.args.size() == 1 && c.input == kGood) {
      bool found = false;
      for (std::time_t when = before; when <= after; ++when) {
        found = found || paper.find(StampLine(when)) != std::string::npos;
      }
      EXPECT_TRUE(found) << paper;
    }
  }
}

TEST_F(VexlaCli, DoctorSaysWhatToRunForEachFinding) {
  struct Case {
    std::string settings;
    int status;
    std::string finding;
  } cases[] = {
      // The driver's case is ignored, as the library ignores it.
      {"[Drukarka]\nParagony=Kasa,TEXT,-\n", 0,
       "ok:      the text device prints on standard output\n"},
      {"[Drukarka]\nParagony=Kasa,text,paper.txt\n", 1,
       "problem: the text device: the port paper.txt is relative, so each run writes into the "
       "folder it runs in\n         name it from the root: vexla config printer \"Kasa,text,"},
      {"[Drukarka]\nParagony=Kasa,text,-\n[Kasa numer 1]\nSzeroko\x9c\xe6 paragonu=37\n", 1,
       "problem: a receipt width of 37 leaves the item names no column\n"
       "         vexla config width 40\n"},
      {"[Drukarka]\nParagony=Kasa,text,-\n[Kasa numer 1]\nSzeroko\x9c\xe6 paragonu=abc\n", 1,
       "problem: the receipt width \"abc\" is not a width from 1 to 200: receipts print 0 "
       "characters wide\n         vexla config width 40\n"},
      {"[Drukarka]\nParagony=Kasa,cups\n", 1,
       "problem: the CUPS server cannot be reached (lpstat: scheduler is not running)"},
  };
  for (const Case& c : cases) {
    WriteFile(vexla_.settings(), c.settings);
    VexlaRun run = vexla_.Run({"doctor"});
    EXPECT_EQ(run.status, c.status) << c.settings << run.out;
    EXPECT_NE(run.out.find(c.finding), std::string::npos) << c.settings << run.out;
  }
  fs::remove(vexla_.settings());
  fs::create_directory(vexla_.settings());
  VexlaRun run = vexla_.Run({"doctor", "--json"});
  EXPECT_EQ(run.status, 1);
  nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["findings"][0]["text"],
            "the settings file " + vexla_.settings() + " is not a regular file");
  EXPECT_EQ(document["findings"][0]["advice"],
            "choose a file, not a folder: --settings FILE or VEXLA_INI");
}

}  // namespace
}  // namespace vexla::testing

namespace vexla::testing {
namespace {

// What bash completion offers for the words typed so far (the last one being completed).
std::string Completion(const std::string& words) {
  // The script does by hand what bash does on Tab: it fills COMP_WORDS, points COMP_CWORD at the
  // last word and calls the function, whose answers are then joined by spaces. For vexla config ""
  // there are three words, the index is 2 and the empty last word asks for everything that fits.
  const std::string script = "source " + std::string(VEXLA_SOURCE_DIR) +
                             "/cli/completion/vexla.bash; COMP_WORDS=(" + words +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vexla; "
                             "echo \"${COMPREPLY[*]}\"";
  // The script stands between single quotes for the shell that popen starts, so the words may hold
  // double quotes but no single ones.
  const std::string command = "bash -c '" + script + "'";
  std::string out;
  // If the shell cannot be started the result stays empty, and the caller's comparison fails.
  // Pieces read from the pipe are joined, so an answer longer than the buffer comes back whole.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST_F(VexlaCli, BashCompletionOffersTheProgramsCommands) {
  // The commands the program names for an unknown one are the ones completion offers.
  VexlaRun run = vexla_.Run({"x"});
  const std::string listed = run.err.substr(run.err.find("are: ") + 5);
  std::string commands = listed.substr(0, listed.find(" (see"));
  std::erase(commands, ',');
  EXPECT_EQ(Completion("vexla \"\"").substr(0, commands.size()), commands);
  run = vexla_.Run({"config", "x"});
  const std::string config_listed = run.err.substr(run.err.find("are: ") + 5);
  std::string config_commands = config_listed.substr(0, config_listed.find(" (see"));
  std::erase(config_commands, ',');
  EXPECT_EQ(Completion("vexla config \"\""), config_commands + "\n");

  struct Case {
    const char* words;
    const char* offered;
  } cases[] = {
      {"vexla --settings x.ini config prices \"\"", "gross net\n"},
      {"vexla receipt --n", "--no-date\n"},
      {"vexla pay-out --",
       "--no-slip --settings --register --shift --id --json --quiet --help "
       "--version\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Completion(c.words), c.offered) << c.words;
}

}  // namespace
}  // namespace vexla::testing
