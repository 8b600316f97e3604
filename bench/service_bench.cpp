// The cost of the register service beside the register in process: one call, a whole
// 20-item receipt (settings file on tmpfs, so that the fsync of each booking does not hide
// it), and the first _Init that has to start the service.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <dirent.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
    vexla::service::client_enabled = service;
    std::string pattern = "/dev/shm/vexla-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    const std::string settings = (folder_ / "vexla.ini").string();
    std::ofstream(settings) << "[Drukarka]\nParagony=Bench,text,/dev/null\n"
                            << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\n";
    vexla_set_settings_file(settings.c_str());
  }
  ~Register() {
    vexla::service::client_enabled = false;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Attach() { return _Init("Rano", 0, 1, "K1") == 1 && _PTU(23, 8, 5, 0) == 1; }

  // The service holding these books (0 in process): found by its command line.
  pid_t Service() const {
    const std::string wanted = "--settings " + (folder_ / "vexla.ini").string();
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
      std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline");
      std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (char& c : line) c = c == '\0' ? ' ' : c;
      if (line.find(wanted) != std::string::npos) found = std::atoi(entry->d_name);
    }
    if (proc != nullptr) closedir(proc);
    return found;
  }

 private:
  std::filesystem::path folder_;
};

// CPU seconds a process has used (user and system), 0 for no process.
double CpuSeconds(pid_t pid) {
  if (pid == 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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
  const pid_t service = shop.Service();
  const double own_before = OwnCpuSeconds();
  const double service_before = CpuSeconds(service);
  for (auto _ : state) {
    _NowyParagon(header);
    for (int item = 0; item < 20; ++item) _Pozycja("Chleb", 1, static_cast<int8_t>(item % 5), 3.5L);
    long double due = 0;
    benchmark::DoNotOptimize(_KlientPlaci(0, &due, footer, 0));
  }
  // The CPU of both processes per receipt: what waiting costs shows here, not in the time.
  const double receipts = static_cast<double>(state.iterations());
  state.counters["program_cpu_us"] = (OwnCpuSeconds() - own_before) / receipts * 1e6;
  state.counters["service_cpu_us"] = (CpuSeconds(service) - service_before) / receipts * 1e6;
  _DF_Shutdown();
  state.SetLabel(ModeName(state.range(0)));
}
BENCHMARK(BM_Receipt20Items)->Arg(0)->Arg(1);

// A service with a program attached and nothing asked of it for a second: the CPU it used.
void BM_IdleServiceCpu(benchmark::State& state) {
  Register shop(true);
  if (!shop.Attach()) state.SkipWithError(vexla_last_error_text());
  const pid_t service = shop.Service();
  double used = 0;
  for (auto _ : state) {
    const double before = CpuSeconds(service);
    sleep(1);
    used = CpuSeconds(service) - before;
  }
  state.counters["service_cpu_ms_per_s"] = used * 1e3;
  _DF_Shutdown();
}
BENCHMARK(BM_IdleServiceCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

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
