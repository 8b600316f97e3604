// The journal's cost: a durable booked receipt on the local disk, in process and through the
// register service (beside BM_DurableReplace/disk of core_bench, the bare durable replacement
// of a small file, and one bare SQLite commit of the same receipt); the journal's bytes per
// receipt; and a busy shop's year (300 receipts a day) read back by `vexla journal day` and
// `vexla journal verify`.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/shop.h"
#include "exports/service/client.h"
#include "journal/journal.h"
#include "vexla/vexla.h"

namespace {

using vexla::bench::Disk;
namespace journal = vexla::journal;

// A register on settings of its own on the disk, in process (mode 0) or through the service (1).
class DiskRegister {
 public:
  explicit DiskRegister(bool service, Disk disk = Disk::Local) {
    setenv("VEXLA_SERVICE_PROGRAM", VEXLA_SERVICE_PROGRAM_PATH, 1);
    setenv("VEXLA_SERVICE_IDLE_MS", "200", 1);
    vexla::service::client_enabled = service;
    std::string pattern = (vexla::bench::FolderOn(disk) / "vexla-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    settings_ = (folder_ / "vexla.ini").string();
    std::ofstream(settings_) << "[Drukarka]\nParagony=Bench,text,/dev/null\n"
                             << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\n"
                             << "linia1=ul. D\xB3uga 1\nlinia2=NIP 123-456-78-90\n";
    vexla_set_settings_file(settings_.c_str());
  }
  ~DiskRegister() {
    vexla::service::client_enabled = false;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Attach() { return _Init("Rano", 0, 1, "K1") == 1 && _PTU(23, 8, 5, 0) == 1; }
  std::string journal_file() const { return journal::JournalPathFor(settings_); }

 private:
  std::filesystem::path folder_;
  std::string settings_;
};

// The sample receipt of the peer comparison, booked durably: its journal entry's one flush and
// the settings file's copy.
void BM_DurableBookedReceipt(benchmark::State& state) {
  DiskRegister shop(state.range(0) == 1);
  if (!shop.Attach()) state.SkipWithError(vexla_last_error_text());
  vexla::bench::SampleReceipt();  // the journal made, outside the measure
  for (auto _ : state) benchmark::DoNotOptimize(vexla::bench::SampleReceipt());
  _DF_Shutdown();
  state.SetLabel(state.range(0) == 0 ? "in process, disk" : "service, disk");
}
BENCHMARK(BM_DurableBookedReceipt)->Arg(0)->Arg(1)->UseRealTime();

// The floor of a booking in SQLite: one commit of the sample receipt (its 8 lines and a totals
// row) by SQLite's own file layer, WAL with synchronous=FULL as the journal has it, with no
// chain, no printout and no settings file.
void BM_BareSqliteCommit(benchmark::State& state, Disk disk) {
  std::string pattern = (vexla::bench::FolderOn(disk) / "vexla-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("no folder");
  sqlite3* db = nullptr;
  sqlite3_open((pattern + "/bare.db").c_str(), &db);
  sqlite3_exec(
      db,
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
      "CREATE TABLE line(receipt INTEGER, n INTEGER, name TEXT, quantity TEXT, price TEXT,"
      " class TEXT, value TEXT);"
      "CREATE TABLE total(receipt INTEGER PRIMARY KEY, gross TEXT, discount TEXT, due TEXT,"
      " cash TEXT, turnover TEXT, next_number INTEGER);",
      nullptr, nullptr, nullptr);
  sqlite3_stmt* line = nullptr;
  sqlite3_stmt* total = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO line VALUES(?,?,'Chleb razowy','1','4.50','A','4.50')", -1,
                     &line, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO total VALUES(?,'36.00','0.00','36.00','136.00','A:36',?)", -1,
                     &total, nullptr);
  std::int64_t receipt = 0;
  for (auto _ : state) {
    ++receipt;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int n = 1; n <= 8; ++n) {
      sqlite3_bind_int64(line, 1, receipt);
      sqlite3_bind_int(line, 2, n);
      sqlite3_step(line);
      sqlite3_reset(line);
    }
    sqlite3_bind_int64(total, 1, receipt);
    sqlite3_bind_int64(total, 2, receipt + 1);
    sqlite3_step(total);
    sqlite3_reset(total);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
  }
  sqlite3_finalize(line);
  sqlite3_finalize(total);
  sqlite3_close(db);
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}
BENCHMARK_CAPTURE(BM_BareSqliteCommit, tmpfs, Disk::Tmpfs)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareSqliteCommit, disk, Disk::Local)->UseRealTime();

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code missing;
  const std::uintmax_t size = std::filesystem::file_size(path, missing);
  return missing ? 0 : size;
}

// The journal's size after the register detached (its log written back), per receipt.
void BM_JournalBytesPerReceipt(benchmark::State& state) {
  constexpr int kReceipts = 1000;
  for (auto _ : state) {
    DiskRegister shop(false, Disk::Tmpfs);
    if (!shop.Attach()) state.SkipWithError(vexla_last_error_text());
    for (int n = 0; n < kReceipts; ++n) vexla::bench::SampleReceipt();
    _DF_Shutdown();
    state.counters["bytes_per_receipt"] =
        static_cast<double>(SizeOf(shop.journal_file())) / kReceipts;
  }
}
BENCHMARK(BM_JournalBytesPerReceipt)->Iterations(1)->Unit(benchmark::kMillisecond);

// A receipt entry shaped like the sample receipt's: 36 rows, 8 lines, three classes.
journal::Entry YearReceipt(int number, const std::string& time, journal::Books& books) {
  journal::Entry e;
  e.kind = journal::kReceipt;
  e.time = time;
  e.register_number = 1;
  e.shift = "Rano";
  e.call_id = "bench:" + std::to_string(number);
  journal::Receipt r;
  r.number = number;
  r.state = "booked";
  r.discount = 5;
  for (int n = 0; n < 8; ++n) r.lines.push_back({"Chleb \xBFytni", "1", "4.99", n % 5, 499});
  for (int k = 0; k < 5; ++k) {
    for (const journal::Line& line : r.lines) r.before[k] += line.vat_class == k ? line.value : 0;
    r.after[k] = r.before[k] * 95 / 100;
    r.vat[k] = r.after[k] * 23 / 123;
    r.due += r.after[k];
  }
  e.receipt = r;
  for (int row = 0; row < 36; ++row) {
    e.rows.push_back({0, 40, row * 12, 6, "Chleb \xBFytni|    1|     4.99|     4.99|23"});
  }
  for (int k = 0; k < 5; ++k) books.turnover[k] += r.after[k];
  books.cash = std::to_string(std::stod(books.cash) + r.due / 100.0);
  books.next_number = number + 1;
  e.books = books;
  return e;
}

// A year of 300 receipts a day, made once: the journal file of a settings file beside it.
const std::string& YearOfReceipts() {
  static const std::string settings = [] {
    const std::string folder = (vexla::bench::FolderOn(Disk::Tmpfs) / "vexla-bench-year").string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string ini = folder + "/vexla.ini";
    std::ofstream(ini) << "[Drukarka]\nParagony=Bench,text,/dev/null\n";
    std::string reason;
    auto year = journal::Journal::Open(journal::JournalPathFor(ini), true, &reason);
    journal::Books books{"0", {}, 1};
    int number = 1;
    for (int day = 0; day < 365 && year; ++day) {
      const std::tm t = [day] {
        std::tm first{};
        first.tm_year = 126;
        first.tm_mday = 1 + day;
        std::mktime(&first);
        return first;
      }();
      char date[16];
      std::strftime(date, sizeof date, "%Y-%m-%d", &t);
      for (int n = 0; n < 300; ++n, ++number) {
        char time[32];
        std::snprintf(time, sizeof time, "%s %02d:%02d:00", date, 8 + n / 30, n % 30 * 2);
        journal::Entry receipt = YearReceipt(number, time, books);
        year->Append(receipt, &reason);
      }
    }
    return ini;
  }();
  return settings;
}

double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole program, from its start: `vexla journal day` of one day of the year, and `verify`.
void BM_YearDayAndVerify(benchmark::State& state) {
  const std::string& settings = YearOfReceipts();
  const std::string program = std::string(VEXLA_PROGRAM_PATH) + " --settings " + settings;
  for (auto _ : state) {
    state.counters["day_s"] = Seconds(program + " journal day 2026-07-01 > /dev/null");
    state.counters["verify_s"] = Seconds(program + " journal verify > /dev/null");
  }
  state.counters["year_bytes"] =
      static_cast<double>(SizeOf(journal::JournalPathFor(settings)) +
                          SizeOf(journal::JournalPathFor(settings) + "-wal"));
}
BENCHMARK(BM_YearDayAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
