// The program run as a process, as a shop's scripts run it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "support/cupsd.h"
#include "support/device_helpers.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

// Runs the command-line program as a separate process against a settings file and a paper file in
// a temporary folder, and checks its exit status, both output streams, the printed text and the
// books it leaves behind. The books outlive a run, so within one test the order of runs matters:
// cash, turnover and receipt numbers carry on from step to step. Printouts add up in the paper
// file, so tests that look at the paper of a later step alone empty it first. Status 2 stands for
// input or arguments refused before anything is booked, status 1 for a run that failed or a doctor
// that found problems. Some tests step outside the program, to call the library directly or to
// read the journal.
constexpr const char* kShopReceipt = R"({"header": ["Sklep Testowy"],
  "items": [{"name": "Chleb żytni", "quantity": 2, "price": 2.35, "class": "A"},
            {"name": "Woda", "price": "1.99", "class": "B"},
            {"name": "Znaczek", "price": 3, "class": "E"}],
  "footer": ["Dziękujemy"]})";

// Leaving out the quantity makes it 1, so the amount due is 1.00. The text ends without a line
// break, since tests join it into batches themselves, and one test cuts off its opening brace to
// put another key in front.
constexpr const char* kOneItem = R"({"items": [{"name": "Woda", "price": 1, "class": "B"}]})";

// The whole printout of kShopReceipt. Prices include tax: 2 x 2.35 = 4.70 at 23% holds 4.70 x 23 /
// 123 = 0.88 of tax, and 1.99 at 8% holds 0.15. Class E shows as "zw" and adds no tax, so the sums
// are 9.69 and 1.03. Names are cut to the ten characters of their column, hence "Chleb żytn".
constexpr const char* kShopReceiptPaper =
    "             Sklep Testowy\n"
    "\n"
    "            PARAGON NR. 1/1\n"
    "=======================================\n"
    "Towar     |Ilość|Cena brut|  Wartość|VT\n"
    "=======================================\n"
    "Chleb żytn|    2|     2.35|     4.70|23\n"
    "Woda      |    1|     1.99|     1.99| 8\n"
    "Znaczek   |    1|     3.00|     3.00|zw\n"
    "=======================================\n"
    "\n"
    "\n"
    "\n"
    "Stawka VAT |       Brutto|     Podatek|\n"
    "--------------------------------------|\n"
    "VAT    23% |         4.70|        0.88|\n"
    "VAT     8% |         1.99|        0.15|\n"
    " ZWOLNIONE |         3.00|        0.00|\n"
    "--------------------------------------|\n"
    "SUMA       |         9.69|        1.03|\n"
    "=======================================\n"
    "      Kwota należności wynosi 9.69\n"
    "               Dziękujemy\n"
    "\n"
    "\n"
    "\n"
    "\f\n";

TEST_F(VexlaCli, IssuesAReceiptFromJsonAndBooksIt) {
  // Without the date the printout is the same on any day, so the next check can compare it whole.
  EXPECT_EQ(Ok({"receipt", "--no-date", "-"}, kShopReceipt), "receipt 1: amount due 9.69\n");
  EXPECT_EQ(vexla_.paper(), kShopReceiptPaper);

  // Each of these queries is a new process, so its answer has to come from what the receipt's run
  // saved.
  EXPECT_EQ(Ok({"last-receipt"}), "last receipt: 1\n");
  EXPECT_EQ(Ok({"cash"}), "cash in drawer: 9.69\n");
  // Turnover is kept with tax included: class A holds the 4.70 that was paid, not the net amount.
  EXPECT_EQ(Ok({"turnover"}),
            "turnover A: 4.70\nturnover B: 1.99\nturnover C: 0.00\nturnover D: 0.00\n"
            "turnover E: 3.00\n");

  // The next receipt takes the next number, also when read from a file.
  WriteFile(dir_.file("second.json"),
            R"({"items": [{"name": "Woda", "price": 1.99, "class": "B"}]})");
  // This run prints its date, so just the receipt number is looked for on the paper.
  EXPECT_EQ(Ok({"receipt", dir_.file("second.json")}), "receipt 2: amount due 1.99\n");
  EXPECT_NE(vexla_.paper().find("PARAGON NR. 1/2"), std::string::npos);
}

// The amount due of a one-item receipt when a C caller passes the quantity and price itself.
long double AmountDueOfACCaller(const TempDir& dir, long double quantity, long double price) {
  // Books of its own keep these sales out of the ones the program under test uses, and /dev/null
  // swallows the printout.
  std::string books = dir.file("c-caller.ini");
  WriteFile(books, "[Drukarka]\nParagony=Test,text,/dev/null\n");
  EXPECT_EQ(vexla_set_settings_file(books.c_str()), 1);
  _Init("1", 0, 1, "1");
  _PTU(23, 8, 5, 0);
  // A list with nothing before its null pointer; it serves both the call that opens the receipt
  // and the one that closes it.
  const char* none[] = {nullptr};
  // A value no sale here can give, so an amount that was never filled in cannot pass for a real
  // one.
  long double due = -1;
  EXPECT_EQ(_NowyParagon(none), 1);
  _Pozycja("a", quantity, VEXLA_KLASA_A, price);
  EXPECT_NE(_KlientPlaci(0, &due, none, 0), 0);
  // Closes what _Init opened. The test calls this helper twice for each case in the same process,
  // so every call has to start afresh.
  _DF_Shutdown();
  return due;
}

// The expected amount comes from calling the library in this process with strtold values; the
// program must then reach the same amount from the decimal text. The first two cases both multiply
// to 0.0349999, just under the 0.035 where rounding to two places turns, so a tiny difference in
// the inputs can show in the amount.
TEST_F(VexlaCli, NumbersReachTheLibraryAsTheLongDoubleOfTheirDecimalText) {
  struct Case {
    const char* quantity;
    const char* price;
    bool double_differs;  // whether numbers read through double would give another amount
  } cases[] = {{"0.03211", "1.09", true}, {"0.18421", "0.19", true}, {"2", "2.35", false}};
  for (const Case& c : cases) {
    long double exact =
        AmountDueOfACCaller(dir_, std::strtold(c.quantity, nullptr), std::strtold(c.price, nullptr));
    long double through_double =
        AmountDueOfACCaller(dir_, static_cast<long double>(std::strtod(c.quantity, nullptr)),
                            static_cast<long double>(std::strtod(c.price, nullptr)));
    // Checks the cases themselves: if both ways of reading gave the same amount where a difference
    // is claimed, the comparison with the program below would prove nothing. The third case is the
    // control, where both ways agree.
    EXPECT_EQ(exact != through_double, c.double_differs) << c.quantity << " x " << c.price;
    char expected[64];
    // The text starts after the receipt number, because the number grows with each run of the loop
    // while the amount stays the same for a case.
    std::snprintf(expected, sizeof expected, ": amount due %.2Lf\n", exact);
    // A JSON number and a JSON string with the same digits must give the same amount, so neither
    // form may pass through double on its way.
    for (bool quoted : {false, true}) {
      auto number = [quoted](const char* text) {
        return quoted ? std::string("\"").append(text).append("\"") : std::string(text);
      };
      std::string out = Ok({"receipt"}, std::string(R"({"items": [{"name": "Gwóźdź", "class": "A", "quantity": )")
                                            .append(number(c.quantity))
                                            .append(R"(, "price": )")
                                            .append(number(c.price))
                                            .append("}]}"));
      EXPECT_NE(out.find(expected), std::string::npos) << c.quantity << " gave " << out;
    }
  }
}

TEST_F(VexlaCli, ABookingWhoseSettingsFileCannotBeSavedIsJournalledAndTheRunFails) {
  // A folder where the library's write lock would go makes every save of the settings file
  // fail, while reading it still works (root included). A booking is made in the journal all
  // the same: the file is its copy, and the run ends with the reason it could not be saved.
  std::filesystem::create_directory(vexla_.settings() + ".lock");
  const std::string books = ReadFile(vexla_.settings());
  const std::string reason = "vexla: the books could not be saved in " + vexla_.settings();
  // The elements spell out their type because a range-for over a braced list cannot deduce one
  // from nested braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pay-in", "--no-slip", "5"}, std::vector<std::string>{"receipt"},
        std::vector<std::string>{"feed", "5"}}) {
    VexlaRun run = vexla_.Run(args, args[0] == "receipt" ? kShopReceipt : "");
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    // The file keeps its first contents through all three runs, so the bookings can be found in
    // the journal alone.
    EXPECT_EQ(ReadFile(vexla_.settings()), books) << args[0];
  }
  // The receipt did reach the paper although its run ended with status 1: the failure concerns the
  // saving of the file, not the sale.
  EXPECT_NE(vexla_.paper().find("PARAGON NR. 1/1"), std::string::npos);
  std::string why;
  auto journal = vexla::journal::Journal::Open(vexla::journal::JournalPathFor(vexla_.settings()), false, &why);
  ASSERT_TRUE(journal) << why;
  EXPECT_TRUE(journal->ReceiptEntry(1).has_value());
  // Of the three bookings just the receipt uses up a number, so the next one is 2.
  EXPECT_EQ(journal->LastBooks()->next_number, 2);
  // An empty answer means that Verify has nothing to object to.
  EXPECT_EQ(journal->Verify(), "");
}

TEST_F(VexlaCli, TheSessionLockIsNotTakenThroughALink) {
  // The link's target exists and has contents, so following the link would succeed, and a write
  // through it would change the text compared at the end.
  const std::string elsewhere = dir_.file("elsewhere");
  testing::WriteFile(elsewhere, "untouched");
  std::filesystem::create_symlink(elsewhere, vexla_.settings() + ".session");
  VexlaRun run = vexla_.Run({"pay-in", "5"});
  EXPECT_EQ(run.status, 1);
  // The reason is the system's text for ELOOP, which open gives for a symbolic link when told not
  // to follow one.
  EXPECT_EQ(run.err, "vexla: the register's session lock " + vexla_.settings() +
                         ".session could not be opened: Too many levels of symbolic links\n");
  EXPECT_EQ(testing::ReadFile(elsewhere), "untouched");
}

TEST_F(VexlaCli, CancelledReceiptBooksNothing) {
  EXPECT_EQ(Ok({"receipt"}, R"({"items": [{"name": "Woda", "price": 1.99, "class": "B"}],
                                 "cancel": true})"),
            "receipt 1: cancelled\n");
  // A cancelled receipt still takes paper: the printout ends with the cancellation line, the usual
  // feed and a form feed.
  std::string paper = vexla_.paper();
  EXPECT_NE(paper.find("=======================================\n"
                       "           PARAGON ANULOWANY\n\n\n\n\f\n"),
            std::string::npos)
      << paper;
  EXPECT_EQ(Ok({"last-receipt"}), "no receipt issued yet\n");
  EXPECT_EQ(Ok({"cash"}), "cash in drawer: 0.00\n");
  // The number was not used up.
  EXPECT_EQ(Ok({"receipt"}, kOneItem), "receipt 1: amount due 1.00\n");
}

TEST_F(VexlaCli, PayInAndPayOutChangeTheCashAndPrintASlip) {
  EXPECT_EQ(Ok({"pay-in", "100"}), "cash in drawer: 100.00\n");
  EXPECT_EQ(Ok({"pay-out", "20.5"}), "cash in drawer: 79.50\n");
  EXPECT_EQ(Ok({"pay-in", "-0.5"}), "cash in drawer: 79.00\n");  // a negative pay-in takes out
  // One slip for each of the three runs, in order: 100.00, then 100.00 - 20.50 = 79.50, then 79.50
  // - 0.50 = 79.00.
  EXPECT_EQ(vexla_.paper(), "W kasie znajduje się 100.00zł\n\n\n\n\f\n"
                            "W kasie znajduje się 79.50zł\n\n\n\n\f\n"
                            "W kasie znajduje się 79.00zł\n\n\n\n\f\n");
  // Emptied so that the check for blank paper below covers the next two runs alone: neither a
  // payment with --no-slip nor a plain cash query may print.
  WriteFile(vexla_.paper_file(), "");
  EXPECT_EQ(Ok({"pay-in", "--no-slip", "1"}), "cash in drawer: 80.00\n");
  EXPECT_EQ(nlohmann::json::parse(Ok({"cash", "--json"}))["cash"], 80.0);
  EXPECT_EQ(vexla_.paper(), "");

  Ok({"cash", "--print"});
  EXPECT_EQ(vexla_.paper(), "W kasie znajduje się 80.00zł\n\n\n\n\f\n");
}

TEST_F(VexlaCli, RunsAtTheSameTimeOnOneRegisterLoseNoBooking) {
  // Each run loads the books when it attaches and saves them when it detaches: two runs at
  // once must take turns, or the later save drops the other's payment.
  constexpr int kRunsEach = 12;
  // Each thread works with a program object and a folder of its own; the settings file named on
  // the command line is what they share, so any lost payment comes from the register's books.
  auto pay_in = [this](TempDir& own) {
    VexlaProgram program(own);
    for (int i = 0; i < kRunsEach; ++i) {
      VexlaRun run =
          program.Run({"--settings", vexla_.settings(), "pay-in", "--no-slip", "1"}, "", false);
      EXPECT_EQ(run.status, 0) << run.err;
    }
  };
  TempDir first, second;
  // std::thread copies its arguments unless they are wrapped, and pay_in takes its folder by
  // reference. Both threads are joined before the folders go out of scope.
  std::thread a(pay_in, std::ref(first));
  std::thread b(pay_in, std::ref(second));
  a.join();
  b.join();
  // Two threads with 12 payments of 1.00 each; a smaller sum means that one run saved over
  // another's booking.
  EXPECT_EQ(Ok({"cash"}), "cash in drawer: 24.00\n");
}

TEST_F(VexlaCli, AnotherCashierBooksInAFolderTheGroupShares) {
  // The books of an installed register lie in a folder a group of cashiers may write; the
  // settings file, its lock file and the session file belong to whoever ran first.
  if (geteuid() != 0) GTEST_SKIP() << "acting as another cashier needs root";
  constexpr gid_t kCashiers = 65534;  // the group of the folder, as the package sets it up
  ASSERT_EQ(chown(dir_.path().c_str(), 0, kCashiers), 0);
  // The set-group-ID bit gives files made in the folder the folder's group, and the group may
  // write there.
  ASSERT_EQ(chmod(dir_.path().c_str(), 02775), 0);
  // The settings file is made by the library in the shared folder, as on a new register.
  ASSERT_EQ(unlink(vexla_.settings().c_str()), 0);
  Ok({"config", "printer", "Test,text," + vexla_.paper_file()});
  // Runs as root, so the files it leaves behind belong to root when the second user comes to book.
  Ok({"pay-in", "10"});
  ASSERT_EQ(chmod(vexla_.paper_file().c_str(), 0666), 0);  // the slips' paper is everyone's
  VexlaProgram other(dir_);
  other.RunAsUser(65534);  // a member of the folder's group
  const VexlaRun run = other.Run({"pay-in", "5"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Read by the first user again: 10 + 5 shows that the second user's payment went into the same
  // books.
  EXPECT_EQ(Ok({"cash"}), "cash in drawer: 15.00\n");
}

TEST_F(VexlaCli, ShiftReportsFollowTheShiftAcrossRuns) {
  // The first report closes a shift with 50.00 in the drawer, which becomes the opening state of
  // the next. The payment of 12.25 and the sale of 1.75 then make takings of 14.00 and a drawer of
  // 64.00.
  Ok({"pay-in", "50"});
  Ok({"shift-report", "Łucja"});
  Ok({"pay-in", "12.25"});
  Ok({"receipt"}, R"({"items": [{"name": "Woda", "price": 1.75, "class": "B"}]})");
  WriteFile(vexla_.paper_file(), "");
  Ok({"--shift", "Popołudniowa", "shift-report", "Łucja"});
  // The shift's name is cut to ten characters on the paper: "Popołudniowa" becomes "Popołudnio".
  EXPECT_EQ(vexla_.paper(),
            "Zmiana: Popołudnio\n"
            "\n"
            "Stan początkowy:            50.00\n"
            "Stan aktualny  :            64.00\n"
            "Przychód       :            14.00\n"
            "\n"
            "Kasjer: Łucja\n"
            "\n\n\n\f\n");
  EXPECT_EQ(Ok({"cash"}), "cash in drawer: 64.00\n");

  // A new shift starts with the report: no takings yet.
  WriteFile(vexla_.paper_file(), "");
  Ok({"shift-report", "Łucja"});
  EXPECT_NE(vexla_.paper().find("Przychód       :             0.00\n"), std::string::npos);
}

TEST_F(VexlaCli, RefusesBadInputBeforeTheLibrarySeesIt) {
  // The reasons are compared as the whole of standard error. With a single document the message
  // starts with "receipt:", while a batch names the line instead, as the check after the loop
  // shows.
  struct Case {
    const char* input;
    const char* reason;
  } cases[] = {
      {R"({"items": [{"name": "a", "price": 1, "class": "F"}]})",
       "vexla: receipt: item 1 class: VAT class \"F\" is not one of A, B, C, D, E\n"},
      {R"({"items": [{"name": "a", "price": 1, "class": "A", "colour": "red"}]})",
       "vexla: receipt: item 1: unknown key \"colour\"\n"},
      {R"({"itemz": []})", "vexla: receipt: unknown key \"itemz\"\n"},
      {R"({"discount": 101})",
       "vexla: receipt: \"discount\" must be a whole percentage from 0 to 100, not 101\n"},
      {R"({"discount": 2.5})",
       "vexla: receipt: \"discount\" must be a whole percentage from 0 to 100, not 2.5\n"},
      {R"({"items": [{"name": "a", "price": "1,50", "class": "A"}]})",
       "vexla: receipt: item 1 price: \"1,50\" is not a decimal number (write it like 12.50)\n"},
      {R"({"items": [{"name": 7, "price": 1, "class": "A"}]})",
       "vexla: receipt: item 1 name: a string is expected, not number\n"},
      {R"({"footer": ["a", "", "b"]})",
       "vexla: receipt: footer line 2: an empty line ends the list; use \" \" for a blank line\n"},
  };
  for (const Case& c : cases) {
    VexlaRun run = vexla_.Run({"receipt"}, c.input);
    EXPECT_EQ(run.status, 2) << c.input;
    EXPECT_EQ(run.err, c.reason) << c.input;
    EXPECT_EQ(run.out, "");
  }
  // A batch is checked whole first: a fault on line 3 stops even line 1.
  VexlaRun run = vexla_.Run({"receipt"}, std::string(kOneItem) + "\n" + kOneItem + "\n{\"cancel\": 1}\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vexla: line 3: \"cancel\" must be true or false\n");
  EXPECT_EQ(vexla_.paper(), "");
  EXPECT_EQ(Ok({"last-receipt"}), "no receipt issued yet\n");

  run = vexla_.Run({"receipt"}, "{\"items\": [\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vexla: line 2, column 1: not valid JSON: unexpected end of input; expected '[', "
            "'{', or a literal\n");
}

TEST_F(VexlaCli, RefusesBadCommandLinesWithStatusTwoAndTouchesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // the beginning of the one line on standard error
  } cases[] = {
      {{"feed", "1000"}, "vexla: feed: the number of lines must be from 0 to 999\n"},
      {{"feed", "-1"}, "vexla: feed: the number of lines must be from 0 to 999\n"},
      {{"header"}, "vexla: header: give the lines, or --clear\n"},
      {{"header", "a", ""},
       "vexla: header line 2: a line must be non-empty and hold no line break\n"},
      {{"header", std::string(79, 'x')}, "vexla: header line 1: longer than 78 characters\n"},
      {{"pay-in", "1e"}, "vexla: pay-in: \"1e\" is not an amount (write it like 12.50)\n"},
      {{"pay-in", "12,50"}, "vexla: pay-in: \"12,50\" is not an amount (write it like 12.50)\n"},
      {{"--register", "40000", "cash"}, "vexla: "},
      {{"no-such-command"},
       "vexla: unknown command \"no-such-command\"; the commands are: receipt, cash, pay-in, "
       "pay-out, turnover, shift-report, last-receipt, header, feed, config, drawer, doctor, "
       "service, journal, demo (see vexla --help)\n"},
      {{"config", "bogus"},
       "vexla: unknown config command \"bogus\"; the config commands are: printer, width, "
       "prices, rates, feed, drawer, display, show, convert (see vexla --help)\n"},
      {{"receipt", "--rates", "23,8,5"},
       "vexla: --rates: four rates A,B,C,D from 0 to 100 are expected, e.g. 23,8,5,0\n"},
      {{"receipt", "--rates", "23,8,5,101"},
       "vexla: --rates: four rates A,B,C,D from 0 to 100 are expected, e.g. 23,8,5,0\n"},
  };
  const std::string settings = ReadFile(vexla_.settings());
  for (const Case& c : cases) {
    const std::string shown = c.args.front() + " " + c.args.back();
    // Every run gets a good receipt as its input, so for the receipt commands the bad rates are
    // the one thing left to refuse.
    VexlaRun run = vexla_.Run(c.args, kOneItem);
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_TRUE(run.err.starts_with(c.reason)) << shown << " gave " << run.err;
    // The first line break must also be the last character, which means exactly one line. On an
    // empty text both sides would come out as the largest size_t and agree, so it is the check
    // above that rules out a silent refusal.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << " gave " << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
  // One comparison after the loop covers all the cases, since a change made by any of them would
  // still be there.
  EXPECT_EQ(ReadFile(vexla_.settings()), settings);
  EXPECT_EQ(vexla_.paper(), "");
}

TEST_F(VexlaCli, NamesACharacterThatCodePage1250CannotHold) {
  // The message names the first character that does not fit, with its code point, and stops there.
  VexlaRun run =
      vexla_.Run({"receipt"}, R"({"items": [{"name": "Борщ", "price": 1, "class": "A"}]})");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vexla: receipt: item 1 name: \"Б\" (U+0411) cannot be written in code page 1250\n");

  // The "ë" has a place in code page 1250, so the check has to pass over it and name the character
  // after it.
  run = vexla_.Run({"shift-report", "Zoë 漢"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vexla: cashier: \"漢\" (U+6F22) cannot be written in code page 1250\n");
  EXPECT_EQ(vexla_.paper(), "");
}

TEST_F(VexlaCli, IssuesABatchOfJsonLines) {
  std::string batch =
      R"({"items": [{"name": "Kawa", "price": 10, "class": "A"}], "discount": 10})"
      "\n\n"
      R"({"items": [{"name": "Herbata", "price": 5, "class": "A"}], "cancel": true})"
      "\n"
      R"({"items": [{"name": "Chleb", "price": 4, "class": "C"}], "rates": [22, 7, 3, 0]})"
      "\n";
  // 10 less 10% is 9.00. The cancelled receipt is reported under number 2 but does not use it up,
  // so the third receipt takes 2 as well. The blank line between the receipts is skipped. The
  // rates on the command line hold for receipts that bring none of their own.
  EXPECT_EQ(Ok({"receipt", "--rates", "23,8,5,0"}, batch),
            "receipt 1: amount due 9.00\nreceipt 2: cancelled\nreceipt 2: amount due 4.00\n");
  std::string paper = vexla_.paper();
  EXPECT_NE(paper.find("          Udzielony rabat: 10%\n"), std::string::npos);
  // The third receipt's own rates: class C at 3 percent.
  EXPECT_NE(paper.find("Chleb     |    1|     4.00|     4.00| 3\n"), std::string::npos) << paper;
  EXPECT_EQ(Ok({"last-receipt"}), "last receipt: 2\n");
}

TEST_F(VexlaCli, JsonOutputIsOneDocumentForTheWholeRun) {
  // The second receipt is kOneItem without its opening brace, with "cancel" put in front.
  std::string out = Ok({"receipt", "--json"},
                       "{\"items\": [{\"name\": \"Kawa\", \"price\": 12.34, \"class\": \"A\"}]}\n"
                       "{\"cancel\": true, " + std::string(kOneItem).substr(1) + "\n");
  // Both sides are parsed, so the order of keys and the spacing do not matter. A cancelled receipt
  // has null for its number and no amount due.
  EXPECT_EQ(nlohmann::json::parse(out),
            nlohmann::json::parse(R"({"receipts": [
                {"line": 1, "number": 1, "cancelled": false, "amount_due": 12.34},
                {"line": 2, "number": null, "cancelled": true}], "not_issued": []})"));
}

TEST_F(VexlaCli, FailsWithTheLibrarysReasonWhenThePrinterCannotStart) {
  WriteFile(vexla_.settings(), "[Drukarka]\nParagony=Test,nosuchdriver,-\n");
  VexlaRun run = vexla_.Run({"receipt"}, kOneItem);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("vexla: the printer could not be started: ")) << run.err;
  // The library's own message, in Polish, must come through after the program's English one.
  EXPECT_NE(run.err.find("Błąd inicjalizacji drukarki\n"), std::string::npos) << run.err;
  run = vexla_.Run({"shift-report", "Anna"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("vexla: the shift report could not be printed: ")) << run.err;
  EXPECT_EQ(Ok({"last-receipt"}), "no receipt issued yet\n");

  // A document that cannot be written out is not booked.
  WriteFile(vexla_.settings(), "[Drukarka]\nParagony=Test,text,/dev/full\n");
  // Linux lets /dev/full be opened but fails every write to it for lack of space. The fault
  // therefore shows while the document is written out, later than with the unknown driver above.
  run = vexla_.Run({"receipt"}, kOneItem);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("vexla: the receipt could not be finished; nothing was booked"))
      << run.err;
  EXPECT_EQ(Ok({"last-receipt"}), "no receipt issued yet\n");
}

TEST_F(VexlaCli, StoresHeaderLinesAndFeed) {
  Ok({"header", "Sklep „Pod Lipą”", "ul. Długa 1", "Łódź"});
  Ok({"header", "Kiosk Ósemka"});  // shorter: the old later lines must not come back
  Ok({"feed", "1"});
  Ok({"receipt", "--no-date"}, kOneItem);
  std::string paper = vexla_.paper();
  // The header line is centred over 39 columns: its 12 characters leave 27 blanks, and 14 of them
  // go in front. Finding it at 14 also shows that no other line was printed before it.
  EXPECT_EQ(paper.find("Kiosk Ósemka\n\n            PARAGON NR. 1/1\n"), 14u) << paper;
  EXPECT_EQ(paper.find("Długa"), std::string::npos) << paper;
  std::string end = "Kwota należności wynosi 1.00\n\n\f\n";
  // Stops the test here if the paper is too short; otherwise the subtraction below would wrap
  // round and substr would throw.
  ASSERT_GE(paper.size(), end.size());
  // With the feed set to 1, one blank line comes before the form feed, where kShopReceiptPaper has
  // three.
  EXPECT_EQ(paper.substr(paper.size() - end.size()), end);

  Ok({"header", "--clear"});
  WriteFile(vexla_.paper_file(), "");
  Ok({"receipt"}, kOneItem);
  // Searching backwards from position 0 can match at the very start alone, so this says what the
  // paper begins with: an empty line where the header was, then the title.
  EXPECT_EQ(vexla_.paper().rfind("\n            PARAGON NR. 1/2\n", 0), 0u) << vexla_.paper();
}

TEST_F(VexlaCli, ConfigPrinterAndShow) {
  Ok({"config", "printer", "Kasa,text," + dir_.file("roll.txt")});
  std::string shown = Ok({"config", "show"});
  EXPECT_NE(shown.find("settings file: " + vexla_.settings() + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("printer: Kasa,text," + dir_.file("roll.txt") +
                       " (from the settings file, [Drukarka] Paragony)\n"),
            std::string::npos)
      << shown;

  // The key is written in the bytes of code page 1250, as the library expects it. The empty
  // Paragony entry names no printer, so the one in the [windows] section of win.ini takes its
  // place and the source is told as "system".
  WriteFile(vexla_.settings(),
            "[Kasa numer 2]\nSzeroko\x9c\xe6 paragonu=60\nWysuw papieru=5\n"
            "Paragony w cenach brutto=Nie\n[Drukarka]\nParagony=\n");
  WriteFile(dir_.file("win.ini"),
            "[windows]\ndevice=Biuro,text,-\n[intl]\nsShortDate=dd.MM.yyyy\n");
  auto json = nlohmann::json::parse(Ok({"--register", "2", "config", "show", "--json"}));
  EXPECT_EQ(json["printer"], "Biuro,text,-");
  EXPECT_EQ(json["printer_source"], "system");
  EXPECT_EQ(json["width"], 60);
  EXPECT_EQ(json["feed"], 5);
  EXPECT_EQ(json["prices"], "net");
  EXPECT_EQ(json["date_pattern"], "dd.MM.yyyy");

  VexlaRun run = vexla_.Run({"config", "printer", "Kasa"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vexla: printer: \"Kasa\" names no driver; write DEVICE,DRIVER,PORT\n");
}

TEST_F(VexlaCli, ConfigShowTellsTheOrderOfTheDateStamps) {
  // A position for which the pattern gives no part is shown as "day": "dd.yy" fills the first two
  // and leaves the third, and an empty pattern leaves all three.
  struct Case {
    const char* system_profile;
    const char* order;
  } cases[] = {
      {"", "year/month/day"},  // the default yy/mm/dd in the C locale
      {"[intl]\nsShortDate=dd.MM.yyyy\n", "day/month/year"},
      {"[intl]\nsShortDate=M/d/yy\n", "month/day/year"},
      {"[intl]\nsShortDate=\n", "day/day/day"},  // present but empty: no position is set
      {"[intl]\nsShortDate=dd.yy\n", "day/year/day"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_.file("win.ini"), c.system_profile);
    auto json = nlohmann::json::parse(Ok({"config", "show", "--json"}));
    EXPECT_EQ(json["date_order"], c.order) << c.system_profile;
    // The line break in front and the bracket behind tie the match to the complete value on a line
    // of its own.
    EXPECT_NE(Ok({"config", "show"}).find(std::string("\ndate order: ") + c.order + " ("),
              std::string::npos)
        << c.system_profile;
  }
}

TEST_F(VexlaCli, DoctorFindsAUtf8HeaderSectionAndAMissingPrinter) {
  EXPECT_NE(Ok({"doctor"}).find("ok:      the text device writes to " + vexla_.paper_file()),
            std::string::npos);

  // Saved by a UTF-8 editor: the library looks for the section in CP1250.
  WriteFile(vexla_.settings(), "[Nag\xc5\x82\xc3\xb3wek paragonu]\nlinia0=Sklep\n");
  // The rewritten file has lost its [Drukarka] section too, which makes the second problem. The
  // findings go to standard output; standard error has just their count.
  VexlaRun run = vexla_.Run({"doctor"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vexla: the doctor found 2 problem(s)\n");
  EXPECT_NE(run.out.find("line 1: the section [Nagłówek paragonu] is written in UTF-8"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("problem: no printer is named"), std::string::npos) << run.out;

  // A CP1250 file with the same section is fine.
  WriteFile(vexla_.settings(),
            "[Nag\xb3\xf3wek paragonu]\nlinia0=Sklep\n[Drukarka]\nParagony=A,text,-\n");
  run = vexla_.Run({"doctor"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("ok:      the settings file holds no UTF-8 text"), std::string::npos);
}

TEST_F(VexlaCli, DoctorTellsWhyThePrinterCannotPrint) {
  // The second printer gives the settings file itself as its folder: a path that exists but is no
  // folder.
  struct Case {
    std::string printer;
    std::string finding;
  } cases[] = {
      // The test's CUPS_SERVER names a socket that does not exist.
      {"Kasa,cups",
       "problem: the CUPS server cannot be reached (lpstat: scheduler is not running)"},
      {"Kasa,png," + vexla_.settings(),
       "problem: the PNG device: " + vexla_.settings() + " is not a folder\n"},
  };
  for (const Case& c : cases) {
    WriteFile(vexla_.settings(), "[Drukarka]\nParagony=" + c.printer + "\n");
    VexlaRun run = vexla_.Run({"doctor"});
    EXPECT_EQ(run.status, 1) << c.printer;
    EXPECT_NE(run.out.find(c.finding), std::string::npos) << run.out;
  }
}

TEST_F(VexlaCli, DoctorReadsTheCupsQueuesStateWhateverTheLocale) {
  PrivateCupsd cupsd;
  // A machine without a usable cupsd skips the test instead of failing it.
  if (!cupsd.ready()) GTEST_SKIP() << "no private cupsd: " << cupsd.why_not();
  ASSERT_TRUE(cupsd.AddQueue("Roll", dir_.file("roll.pdf"))) << cupsd.Log();
  // Replaces the socket that does not exist, which the other doctor tests rely on, with the
  // private server's.
  vexla_.SetEnv("CUPS_SERVER", cupsd.socket());
  // lpstat speaks the user's language; the doctor must still understand it.
  vexla_.SetEnv("LANG", "de_DE.UTF-8");
  Ok({"config", "printer", "Roll,cups"});
  // The order counts, as each command changes the state the one before it left: the queue must
  // accept jobs again before it is disabled, so that the last case has a single fault to find.
  struct Case {
    const char* admin;
    const char* finding;
  } cases[] = {
      {"cupsenable Roll", "ok:      the CUPS queue Roll accepts jobs\n"},
      {"cupsreject Roll", "problem: the CUPS queue Roll does not accept jobs"},
      {"cupsaccept Roll", "ok:      the CUPS queue Roll accepts jobs\n"},
      {"cupsdisable Roll", "problem: the CUPS queue Roll is disabled"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cupsd.Admin(c.admin)) << cupsd.Log();
    VexlaRun run = vexla_.Run({"doctor"});
    // The expected status follows from the finding: one that begins with "ok" goes with 0, a
    // problem with 1.
    EXPECT_EQ(run.status, c.finding[0] == 'o' ? 0 : 1) << c.admin;
    EXPECT_NE(run.out.find(c.finding), std::string::npos) << c.admin << "\n" << run.out;
  }
}

TEST_F(VexlaCli, DemoRunsOnItsOwnBooksAndCountsOn) {
  std::string folder = dir_.file("demo");
  std::string pdf = dir_.file("copies/demo.pdf"), png = dir_.file("pictures");
  // Both runs use the same folder, so the second sale counts on from the first. Pictures are asked
  // for in the first run alone, which shows that making them takes no number.
  VexlaRun first = vexla_.Run({"demo", "--dir", folder, "--pdf", pdf, "--png", png}, "", false);
  ASSERT_EQ(first.status, 0) << first.err;
  VexlaRun second = vexla_.Run({"demo", "--dir", folder}, "", false);
  ASSERT_EQ(second.status, 0) << second.err;
  for (const char* text : {"Sklep „Pod Lipą”", "Chleb żytn|", "|zw\n", "Udzielony rabat: 5%",
                           "VAT    23% |", "VAT     8% |", "VAT     5% |", "VAT     0% |",
                           " ZWOLNIONE |", "Dziękujemy za zakupy!", " Kasjer: Łucja  "}) {
    EXPECT_NE(first.out.find(text), std::string::npos) << text << "\n" << first.out;
  }
  EXPECT_NE(first.out.find("PARAGON NR. 1/1\n"), std::string::npos);
  EXPECT_NE(second.out.find("PARAGON NR. 1/2\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("receipt 2 issued"), std::string::npos);
  EXPECT_EQ(vexla_.paper(), "");  // the test's own books are untouched

  // The pictures show the same receipt, printed on a copy of the books: they are booked once.
  // Both are an 80 mm roll (226.772 points; 473 pixels at 150 per inch), one page long.
  EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");
  const auto pages = vexla::testing::PdfPageSizes(pdf);
  // Stops the test before pages[0] is read from an empty list.
  ASSERT_EQ(pages.size(), 1u);
  // 80 mm / 25.4 x 72 = 226.772 points. At 150 pixels per inch the same width is 472.4, rounded up
  // to 473.
  EXPECT_NEAR(pages[0].width, 226.772, 0.01);
  size_t pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(png)) {
    EXPECT_EQ(entry.path().extension(), ".png");
    const std::string picture = ReadFile(entry.path().string());
    // A PNG file starts with one byte that is not text, followed by these three letters.
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    // The width is a big-endian number of four bytes at offset 16, and 0x01D9 is 473. The length
    // is given to the string because its first bytes are zero and would otherwise end it.
    EXPECT_EQ(picture.substr(16, 4), std::string("\0\0\x01\xD9", 4));  // width 473
    ++pictures;
  }
  EXPECT_EQ(pictures, 1u);
  // No copy of the books is left behind, nor its lock files: only the books and theirs.
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The prefixes let through the books, the journal and the lock files named after them; any
    // other name in the folder is collected, so a failure lists what was left.
    if (!name.starts_with("vexla.ini") && !name.starts_with("vexla.journal")) leftovers.push_back(name);
  }
  EXPECT_EQ(leftovers, std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(folder + "/vexla.ini"));
}

TEST_F(VexlaCli, DemoRefusesAPicturesPlaceBeforeTheSale) {
  std::string folder = dir_.file("demo");
  WriteFile(dir_.file("a-file"), "");
  const std::vector<std::string> refused[] = {
      {"--pdf", dir_.file("with blank.pdf")},
      {"--png", dir_.file("a-file")},
      {"--pdf", dir_.file("a-file/demo.pdf")},
      {"--png", dir_.file("漢")},
  };
  // All the refused runs name the same folder of books, so a sale made by any of them would show
  // in the number of the last run.
  for (const auto& options : refused) {
    std::vector<std::string> args = {"demo", "--dir", folder};
    args.insert(args.end(), options.begin(), options.end());
    VexlaRun run = vexla_.Run(args, "", false);
    EXPECT_EQ(run.status, 2) << options[1] << "\n" << run.out;
    EXPECT_EQ(run.out, "") << options[1];
  }
  // Nothing was sold: the first sale still takes number 1.
  VexlaRun run = vexla_.Run({"demo", "--dir", folder}, "", false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("receipt 1 issued"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vexla::testing
