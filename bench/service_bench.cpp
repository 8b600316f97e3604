// The cost of the register service beside the register in process: one call, a whole
// 20-item receipt (settings file on tmpfs, so that the fsync of each booking does not hide
// it), and the first _Init that has to start the service.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exports/service/client.h"
#include "vexla/vexla.h"

namespace {

// A register on a settings file of its own in /dev/shm, in process (mode 0) or through the
// service (mode 1).
class Register {
 public:
  explicit Register(bool service) {
    setenv("VEXLA_SERVICE_PROGRAM", VEXLA_SERVICE_PROGRAM_PATH, 1);
    setenv("VEXLA_SERVICE_IDLE_MS", "200", 1);
    vexla::service::EnableClient(service);
    std::string pattern = "/dev/shm/vexla-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    const std::string settings = (folder_ / "vexla.ini").string();
    std::ofstream(settings) << "[Drukarka]\nParagony=Bench,text,/dev/null\n"
                            << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\n";
    vexla_set_settings_file(settings.c_str());
  }
  ~Register() {
    vexla::service::EnableClient(false);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Attach() { return _Init("Rano", 0, 1, "K1") == 1 && _PTU(23, 8, 5, 0) == 1; }

 private:
  std::filesystem::path folder_;
};

const char* ModeName(int64_t mode) {
  return mode == 0 ? "in process" : "service";
}

void BM_Call(benchmark::State& state) {
  Register shop(state.range(0) == 1);
  if (!shop.Attach()) state.SkipWithError(vexla_last_error_text());
  for (auto _ : state) benchmark::DoNotOptimize(_UsersNo());
  _DF_Shutdown();
  state.SetLabel(ModeName(state.range(0)));
}
BENCHMARK(BM_Call)->Arg(0)->Arg(1);

void BM_Receipt20Items(benchmark::State& state) {
  Register shop(state.range(0) == 1);
  if (!shop.Attach()) state.SkipWithError(vexla_last_error_text());
  const char* header[] = {"Kasa 1", nullptr};
  const char* footer[] = {"Dzi\xEAkujemy", nullptr};
  for (auto _ : state) {
    _NowyParagon(header);
    for (int item = 0; item < 20; ++item) _Pozycja("Chleb", 1, static_cast<int8_t>(item % 5), 3.5L);
    long double due = 0;
    benchmark::DoNotOptimize(_KlientPlaci(0, &due, footer, 0));
  }
  _DF_Shutdown();
  state.SetLabel(ModeName(state.range(0)));
}
BENCHMARK(BM_Receipt20Items)->Arg(0)->Arg(1);

// Each iteration attaches on new books, whose service does not run yet.
void BM_FirstInitStartsTheService(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Register shop(true);
      state.ResumeTiming();
      if (!shop.Attach()) state.SkipWithError(vexla_last_error_text());
      state.PauseTiming();
      _DF_Shutdown();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstInitStartsTheService)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
