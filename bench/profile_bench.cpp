// Speed of the settings file: a key read from files of 10 and 1,000 lines, and a whole booked
// receipt (opening, items, settlement, the durable save) with the settings file on tmpfs.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "vexla/vexla.h"

namespace {

// A private folder on tmpfs where there is one (/dev/shm), so that the disk does not decide.
class TmpfsFolder {
 public:
  TmpfsFolder() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "vexla-profile-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TmpfsFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// lines lines in sections of ten, the key looked for in the last one.
void WriteLines(const std::string& path, int lines) {
  std::ofstream out(path);
  for (int i = 0; i < lines; ++i) {
    if (i % 10 == 0) {
      out << "[Sekcja " << i / 10 << "]\n";
    } else {
      out << "Klucz " << i << "=warto\x9C\xE6 " << i << "\n";
    }
  }
}

void BM_ProfileReadFromLines(benchmark::State& state) {
  TmpfsFolder folder;
  const std::string file = folder.file("vexla.ini");
  const int lines = static_cast<int>(state.range(0));
  WriteLines(file, lines);
  const std::string section = "Sekcja " + std::to_string((lines - 1) / 10);
  const std::string key = "Klucz " + std::to_string(lines - 1);
  char value[80];
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexla::platform::GetPrivateProfileString(
        section.c_str(), key.c_str(), "", value, sizeof value, file.c_str()));
  }
}
BENCHMARK(BM_ProfileReadFromLines)->Arg(10)->Arg(1000);

// 3 header lines, 8 items in classes A-E, a 5% discount and 2 footer lines, printed on the
// text device into /dev/null and booked in the settings file.
void BM_BookedReceiptOnTmpfs(benchmark::State& state) {
  TmpfsFolder folder;
  const std::string settings = folder.file("vexla.ini");
  std::ofstream(settings) << "[Drukarka]\nParagony=Bench,text,/dev/null\n"
                          << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\n"
                          << "linia1=ul. D\xB3uga 1\nlinia2=00-001 Warszawa\n";
  const std::string win_ini = folder.file("win.ini");
  std::ofstream(win_ini) << "[intl]\nsShortDate=dd.MM.yyyy\n";
  setenv("VEXLA_WIN_INI", win_ini.c_str(), 1);
  vexla_set_settings_file(settings.c_str());
  _Init("Rano", 0, 1, "K1");
  _PTU(23, 8, 5, 0);
  const char* footer[] = {"Dzi\xEAkujemy", "Zapraszamy ponownie", nullptr};
  const bool spaced = state.range(0) != 0;
  for (auto _ : state) {
    if (spaced) {
      // As at a till: the last booking's change lies further back than the file clock's tick.
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      state.ResumeTiming();
    }
    _NowyParagon(nullptr);
    for (int i = 0; i < 8; ++i) _Pozycja("Chleb", 2, static_cast<int8_t>(i % 5), 2.5L);
    long double due = 0;
    benchmark::DoNotOptimize(_KlientPlaci(0, &due, footer, 5));
  }
  _DF_Shutdown();
  state.SetItemsProcessed(state.iterations());
}
// 0: back to back, as a re-print of a day; 1: 50 ms apart (not timed).
BENCHMARK(BM_BookedReceiptOnTmpfs)->Arg(0);
BENCHMARK(BM_BookedReceiptOnTmpfs)->Arg(1)->Iterations(100);

}  // namespace
