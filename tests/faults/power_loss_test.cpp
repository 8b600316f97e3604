// A power loss in the middle of a day of receipts: the file layer keeps of every file only what
// was flushed when the power went (a rename counts once its folder was flushed), every call after
// the cut fails, and the register is attached again on the files as a restart finds them.
// Nothing booked is lost, nothing that was not booked appears, the settings file is brought up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/devices/recording_device.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "register/kasa.h"
#include "support/books.h"
#include "support/register_fixture.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

std::string PathOf(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// What survives: per path the content of its last flush; a rename moves the flushed content of
// its source to its target once the folder is flushed.
class PowerLayer {
 public:
  PowerLayer(const std::string& folder, int cut_after) : folder_(folder), cut_after_(cut_after) {
    self_ = this;
    saved_ = platform::file_ops();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) durable_[entry.path().string()] = ReadFile(entry.path().string());
    }
    platform::FileOps& ops = platform::file_ops();
    ops.open = [](const char* p, int f, mode_t m) { return self_->Dead() ? -1 : self_->saved_.open(p, f, m); };
    ops.write = [](int fd, const void* b, size_t n) -> ssize_t { return self_->Dead() ? -1 : self_->saved_.write(fd, b, n); };
    ops.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
      return self_->Dead() ? -1 : self_->saved_.pwrite(fd, b, n, o);
    };
    ops.ftruncate = [](int fd, off_t n) { return self_->Dead() ? -1 : self_->saved_.ftruncate(fd, n); };
    ops.unlink = [](const char* p) {
      if (self_->Dead()) return -1;
      self_->durable_.erase(std::filesystem::absolute(p).string());
      return self_->saved_.unlink(p);
    };
    ops.rename = [](const char* from, const char* to) {
      if (self_->Dead()) return -1;
      self_->renames_.emplace_back(std::filesystem::absolute(from).string(), std::filesystem::absolute(to).string());
      return self_->saved_.rename(from, to);
    };
    ops.mkstemp = [](char* name) { return self_->Dead() ? -1 : self_->saved_.mkstemp(name); };
    ops.fsync = [](int fd) {
      if (self_->Dead()) return -1;
      self_->Flushed(fd);
      return self_->saved_.fsync(fd);
    };
  }
  ~PowerLayer() { platform::file_ops() = saved_; }

  bool cut() const { return calls_ > cut_after_; }

  // The folder as a restart finds it; SQLite's shared index is rebuilt from the files.
  void Restart() {
    platform::file_ops() = saved_;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.is_regular_file() && durable_.count(entry.path().string()) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
    for (const auto& [path, content] : durable_) WriteFile(path, content);
    std::filesystem::remove(journal::JournalPathFor(folder_ + "/vexla.ini") + "-shm");
  }

 private:
  bool Dead() {
    ++calls_;
    if (cut()) errno = EIO;
    return cut();
  }
  void Flushed(int fd) {
    const std::string path = PathOf(fd);
    if (path == folder_ || std::filesystem::is_directory(path)) {
      for (const auto& [from, to] : renames_) {
        const auto kept = durable_.find(from);
        if (kept != durable_.end()) {
          durable_[to] = kept->second;
          durable_.erase(kept);
        }
      }
      renames_.clear();
      return;
    }
    if (!path.empty()) durable_[path] = ReadFile(path);
  }

  static inline PowerLayer* self_ = nullptr;
  std::string folder_;
  platform::FileOps saved_;
  int cut_after_;
  int calls_ = 0;
  std::map<std::string, std::string> durable_;
  std::vector<std::pair<std::string, std::string>> renames_;
};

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
