// A power loss in the middle of a day of receipts: the file layer keeps of every file only what
// was flushed when the power went (a rename counts once its folder was flushed), every call after
// the cut fails, and the register is attached again on the files as a restart finds them.
// Nothing booked is lost, nothing that was not booked appears, the settings file is brought up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "journal/journal.h"
#include "platform/devices/recording_device.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "register/kasa.h"
#include "support/books.h"
#include "support/power_layer.h"
#include "support/register_fixture.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {


class PowerLoss : public RegisterFixture {};

TEST_F(PowerLoss, NothingBookedIsLostNothingElseAppearsAndTheSettingsFileIsBroughtUp) {
  std::mt19937 random(1812);
  int runs_with_receipts = 0;
  for (int run = 0; run < 60; ++run) {
    WriteSettings(std::string("[").append(RegisterSection(1)).append(
        "]\nW kasie=10\nNumer paragonu=1\n[Drukarka]\nParagony=Test,recording,port\n"));
    const std::string folder = std::filesystem::path(settings_file()).parent_path().string();
    const int cut_after = static_cast<int>(random() % 400);
    SCOPED_TRACE(std::string("cut after ").append(std::to_string(cut_after)).append(" file calls"));
    std::set<long long> booked, tried;
    {
      platform::Recording recording;
      PowerLayer power(folder, cut_after);
      if (_Init("Ranna", 0, 1, "K1") == 1) {
        _PTU(23, 8, 5, 0);
        for (int n = 0; n < 10 && !power.cut(); ++n) {
          if (_NowyParagon(nullptr) == 0) continue;
          tried.insert(reg::BiezacaKasa()->NrParagonu);
          _Pozycja("Chleb", 1 + n % 3, VEXLA_KLASA_A, 4.5L);
          long double due = 0;
          const int32_t number = _KlientPlaci(0, &due, nullptr, 0);
          if (number != 0) booked.insert(number);
        }
      }
      DetachAll();
      printer::Reset();
      power.Restart();
    }
    if (!booked.empty()) ++runs_with_receipts;
    ASSERT_EQ(_Init("Ranna", 0, 1, "K1"), 1) << vexla_last_error_text();
    DetachAll();
    std::string reason;
    const auto journal = journal::Journal::Open(journal::JournalPathFor(settings_file()), false, &reason);
    std::set<long long> journalled;
    if (journal) {
      EXPECT_EQ(journal->Verify(), "");
      std::map<std::string, long long> numbers;  // the receipts that stand, by entry
      for (const journal::Entry& e : journal->List("", "", false)) {
        if (e.kind == journal::kReceipt) numbers[std::to_string(e.seq)] = e.receipt->number;
        if (e.kind == journal::kAbandoned) numbers.erase(e.detail);
      }
      for (const auto& [seq, number] : numbers) journalled.insert(number);
      const Books file = BooksInFile(settings_file(), RegisterSection(1));
      EXPECT_EQ(file.numer, std::to_string(journal->LastBooks()->next_number));
      EXPECT_EQ(file.w_kasie, journal->LastBooks()->cash);
    } else {
      EXPECT_TRUE(booked.empty()) << reason;
    }
    for (long long n : booked) EXPECT_TRUE(journalled.count(n) != 0) << "receipt " << n << " was booked and is lost";
    for (long long n : journalled) EXPECT_TRUE(tried.count(n) != 0) << "receipt " << n << " appeared";
  }
  EXPECT_GT(runs_with_receipts, 10);
}

}  // namespace
}  // namespace vexla::testing
