// Speed of the paths a register runs for every sale: the settings-file look-ups, a line
// through the text device, and a whole receipt from opening to booking.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/shop.h"
#include "platform/profile.h"
#include "register/register.h"
#include "vexla/vexla.h"

namespace {

using vexla::bench::Disk;
using vexla::bench::Shop;

// A register on the text device into /dev/null, its settings file on the local disk.
class TextShop : public Shop {
 public:
  TextShop() : Shop("Bench,text,/dev/null", Disk::Local) {}
};

void BM_ProfileRead(benchmark::State& state) {
  TextShop shop;
  char value[80];
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexla::platform::GetPrivateProfileString(
        "Drukarka", "Paragony", "", value, sizeof value, shop.settings().c_str()));
  }
}
BENCHMARK(BM_ProfileRead);

void BM_ProfileWrite(benchmark::State& state) {
  TextShop shop;
  int counter = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(++counter);
    benchmark::DoNotOptimize(vexla::platform::WritePrivateProfileString(
        "Kasa numer 1", "Numer paragonu", value.c_str(), shop.settings().c_str()));
  }
}
BENCHMARK(BM_ProfileWrite);

void BM_WholeReceipt(benchmark::State& state) {
  TextShop shop;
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
