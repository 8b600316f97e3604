// A register killed at random moments: a child issues receipts on the text printer and is
// killed with SIGKILL, a few hundred times. After each kill and the next attach the settings
// file parses, the cash and the turnover are the sum of the receipts booked, the journal holds
// the same books and verifies, every receipt number on paper is booked and journalled and none
// is printed twice, and the next save leaves no temporary behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "support/books.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

#ifndef VEXLA_CRASH_ROUNDS
#define VEXLA_CRASH_ROUNDS 400
#endif
// The longest wait before a kill; the sanitizers' slower start needs a longer one.
#ifndef VEXLA_CRASH_MAX_DELAY_US
#define VEXLA_CRASH_MAX_DELAY_US 25000
#endif

namespace vexla::testing {
namespace {

constexpr char kSection[] = "Kasa numer 1";
constexpr int kFirstNumber = 1;

long long PriceInHundredths(long long n) {
  return 100 * (1 + n % 7);
}

int CountTemporaries(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    count += entry.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
  }
  return count;
}

// The receipt numbers on paper, in the order printed.
std::vector<long long> NumbersOnPaper(const std::string& paper) {
  static constexpr std::string_view kHead = "PARAGON NR. K1/";
  std::vector<long long> numbers;
  for (std::size_t at = paper.find(kHead); at != std::string::npos; at = paper.find(kHead, at + 1)) {
    std::size_t digits = at + kHead.size();
    long long n = 0;
    bool any = false;
    for (; digits < paper.size() && paper[digits] >= '0' && paper[digits] <= '9'; ++digits, any = true) {
      n = n * 10 + (paper[digits] - '0');
    }
    if (any) numbers.push_back(n);
  }
  return numbers;
}

pid_t StartRegister(const std::string& settings) {
  const pid_t child = fork();
  if (child == 0) {
    // The register in the process that is killed: through the register service the kill
    // would only end a client, and the service would finish its call.
    setenv("VEXLA_SERVICE", "off", 1);
    execl(VEXLA_RECEIPT_LOOP, VEXLA_RECEIPT_LOOP, settings.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

TEST(CrashLoop, EveryKillLeavesTheBooksWholeAndEveryPrintedNumberBooked) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  const std::string paper = dir.file("paper.txt");
  WriteFile(settings, "[Kasa numer 1]\nNumer paragonu=1\n[Drukarka]\nParagony=Tekst,text," + paper + "\n");
  WriteFile(dir.file("win.ini"), "[intl]\nsShortDate=yy/mm/dd\n");
  setenv("VEXLA_WIN_INI", dir.file("win.ini").c_str(), 1);

  std::mt19937 random(20261223);
  // Most kills land while a receipt is printed or saved; some early, during the start.
  std::uniform_int_distribution<int> delay_us(500, VEXLA_CRASH_MAX_DELAY_US);
  int kills = 0, mid_save = 0, exited = 0;
  std::set<long long> unbooked, twice;
  int left_after_save = 0;
  for (int round = 0; round < VEXLA_CRASH_ROUNDS; ++round) {
    const int temporaries_before = CountTemporaries(dir.path());
    const pid_t child = StartRegister(settings);
    ASSERT_GT(child, 0);
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ++kills;
    } else {
      ++exited;
      ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the register stopped by itself in round " << round;
    }
    mid_save += CountTemporaries(dir.path()) > temporaries_before ? 1 : 0;

    // The next attach brings the settings file up to the journal, and its save removes what
    // a killed writer left.
    ASSERT_EQ(vexla_set_settings_file(settings.c_str()), 1);
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1) << vexla_last_error_text();
    ASSERT_EQ(_Wplata(0, 0.0L), 1) << vexla_last_error_text();
    _DF_Shutdown();
    if (CountTemporaries(dir.path()) != 0 && ++left_after_save == 1) {
      ADD_FAILURE() << "round " << round << ": a temporary outlived the next save";
    }

    // The books as the file holds them: the number moved once per booked receipt, and the
    // cash and turnover are the sum of those receipts; the journal holds the same books, whole.
    const Books books = BooksInFile(settings, kSection);
    const Amounts amounts = AmountsOf(books);
    long long sum = 0;
    for (long long n = kFirstNumber; n < amounts.numer; ++n) sum += PriceInHundredths(n);
    if (amounts.numer > kFirstNumber) {
      ASSERT_EQ(amounts.cash, sum) << "round " << round << ": " << books;
      ASSERT_EQ(amounts.obrot[0], sum) << "round " << round << ": " << books;
    }
    std::string why;
    std::unique_ptr<journal::Journal> journal =
        journal::Journal::Open(journal::JournalPathFor(settings), false, &why);
    ASSERT_TRUE(journal) << "round " << round << ": " << why;
    ASSERT_EQ(journal->LastBooks()->next_number, amounts.numer) << "round " << round;
    ASSERT_EQ(journal->Verify(), "") << "round " << round;

    // Every number on paper is booked, and none came out twice. Counted, not stopped at, so
    // that the figures tell how often it went wrong.
    const std::vector<long long> printed = NumbersOnPaper(ReadFile(paper));
    std::set<long long> seen;
    for (long long n : printed) {
      if ((n >= amounts.numer || !journal->ReceiptEntry(static_cast<std::int32_t>(n))) &&
          unbooked.insert(n).second) {
        ADD_FAILURE() << "round " << round << ": receipt " << n << " printed, not booked";
      }
      if (!seen.insert(n).second && twice.insert(n).second) {
        ADD_FAILURE() << "round " << round << ": receipt " << n << " printed twice";
      }
    }

  }
  const Amounts final_books = AmountsOf(BooksInFile(settings, kSection));
  const std::size_t on_paper = NumbersOnPaper(ReadFile(paper)).size();
  std::cout << "[ crash    ] " << kills << " kills (" << exited << " exits), "
            << final_books.numer - kFirstNumber << " receipts booked, " << on_paper
            << " on paper, " << mid_save << " kills struck a save, " << unbooked.size()
            << " printed before they were booked, " << twice.size() << " numbers printed twice, " << left_after_save
            << " saves left a temporary\n";
  EXPECT_GT(kills, VEXLA_CRASH_ROUNDS / 2);
  EXPECT_GT(final_books.numer - kFirstNumber, 0) << "no receipt was ever booked: the kills came too early";
  unsetenv("VEXLA_WIN_INI");
}

}  // namespace
}  // namespace vexla::testing
