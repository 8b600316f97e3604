// Speed of the paths a register runs for every sale: the settings-file look-ups, a line
// through the text device, and a whole receipt from opening to booking.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "register/register.h"
#include "vexla/vexla.h"

namespace {

// A private folder with a settings file that prints on the text device into /dev/null.
class Shop {
 public:
  Shop() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexla-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    settings_ = (folder_ / "vexla.ini").string();
    std::ofstream(settings_)
        << "[Drukarka]\nParagony=Bench,text,/dev/null\n"
        << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\nlinia1=ul. D\xB3uga 1\n";
    std::ofstream((folder_ / "win.ini").string()) << "[intl]\nsShortDate=dd.MM.yyyy\n";
    setenv("VEXLA_WIN_INI", (folder_ / "win.ini").c_str(), 1);
    vexla_set_settings_file(settings_.c_str());
    _Init("Rano", 0, 1, "K1");
    _PTU(23, 8, 5, 0);
  }
  ~Shop() {
    _DF_Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& settings() const { return settings_; }

 private:
  std::filesystem::path folder_;
  std::string settings_;
};

void BM_ProfileRead(benchmark::State& state) {
  Shop shop;
  char value[80];
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexla::platform::GetPrivateProfileString(
        "Drukarka", "Paragony", "", value, sizeof value, shop.settings().c_str()));
  }
}
BENCHMARK(BM_ProfileRead);

void BM_ProfileWrite(benchmark::State& state) {
  Shop shop;
  int counter = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(++counter);
    benchmark::DoNotOptimize(vexla::platform::WritePrivateProfileString(
        "Kasa numer 1", "Numer paragonu", value.c_str(), shop.settings().c_str()));
  }
}
BENCHMARK(BM_ProfileWrite);

void BM_WholeReceipt(benchmark::State& state) {
  Shop shop;
  const char* header[] = {"d:Kasa 1", nullptr};
  const char* footer[] = {"Dzi\xEAkujemy", nullptr};
  const int items = static_cast<int>(state.range(0));
  for (auto _ : state) {
    _NowyParagon(header);
    for (int i = 0; i < items; ++i) _Pozycja("Chleb", 2, static_cast<int8_t>(i % 5), 2.5L);
    long double due = 0;
    benchmark::DoNotOptimize(_KlientPlaci(0, &due, footer, 5));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WholeReceipt)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
