// The core's own cost: lines, item lines, the settlement and whole receipts on a device that
// discards what it is given, and the durable replacement of a small file that every booked
// receipt pays for, on tmpfs and on the local disk.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/shop.h"
#include "platform/gdi.h"
#include "printer/printer.h"
#include "printer/text_format.h"
#include "receipt/receipt.h"
#include "register/register.h"

namespace {

using vexla::bench::Disk;
using vexla::bench::Shop;
namespace platform = vexla::platform;

// A device that accepts everything and keeps nothing: what is left is the library's cost.
class DiscardDevice : public platform::Device {
 public:
  int StartDoc(const platform::DOCINFO&) override { return 1; }
  int EndDoc() override { return 0; }
  int StartPage() override { return 1; }
  int EndPage() override { return 0; }
  int GetDeviceCaps(int index) override {
    switch (index) {
      case platform::HORZRES: return 2400;
      case platform::VERTRES: return 3300;
      case platform::HORZSIZE: return 203;
      default: return 300;
    }
  }
  bool GetTextMetrics(platform::TEXTMETRIC& metrics) override {
    metrics.tmHeight = 50;
    metrics.tmAveCharWidth = metrics.tmMaxCharWidth = 25;
    return true;
  }
  bool TextOut(int, int, const char* text, int length) override {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(length);
    return true;
  }
};

// A register printing on the discarding device, with its settings file on disk.
class DiscardShop : public Shop {
 public:
  explicit DiscardShop(Disk disk = Disk::Tmpfs) : Shop(Register(), disk) {}

 private:
  static std::string Register() {
    platform::RegisterDriver("discard", [](const char*, const char*) {
      return std::make_unique<DiscardDevice>();
    });
    return "Bench,discard,x";
  }
};

// One print job held open for the lines of a benchmark.
class OpenJob {
 public:
  OpenJob() { vexla::printer::OtworzWydruk(40); }
  ~OpenJob() { vexla::printer::ZamknijWydruk(); }
  OpenJob(const OpenJob&) = delete;
  OpenJob& operator=(const OpenJob&) = delete;
};

void BM_DrukujLinie(benchmark::State& state, const char* line) {
  DiscardShop shop;
  OpenJob job;
  for (auto _ : state) benchmark::DoNotOptimize(vexla::printer::DrukujLinie(line));
}
BENCHMARK_CAPTURE(BM_DrukujLinie, plain, "Chleb     |    2|     2.50|     5.00|23");
BENCHMARK_CAPTURE(BM_DrukujLinie, markup, "\xFE!><  Sklep Testowy  ");
BENCHMARK_CAPTURE(BM_DrukujLinie, right_part, "Razem>|123.45");

void BM_Pozycja(benchmark::State& state) {
  DiscardShop shop;
  _NowyParagon(nullptr);
  int i = 0;
  for (auto _ : state) {
    // A new receipt now and then keeps the class amount far from the top of its range.
    if (++i % 1000 == 0) _NowyParagon(nullptr);
    benchmark::DoNotOptimize(_Pozycja("Chleb \xBFytni", 2, VEXLA_KLASA_C, 2.345L));
  }
  _AnulujParagon();
}
BENCHMARK(BM_Pozycja);

void BM_RozliczParagon(benchmark::State& state) {
  DiscardShop shop;
  vexla::reg::Kasa& kasa = *vexla::reg::BiezacaKasa();
  const vexla::reg::Grosze sumy[] = {1005, 250, 7990, 420, 640};
  for (auto _ : state) {
    std::copy(std::begin(sumy), std::end(sumy), kasa.SumyParagonu);
    benchmark::DoNotOptimize(vexla::receipt::RozliczParagon(kasa, 5));
  }
}
BENCHMARK(BM_RozliczParagon);

void BM_FormatItemLine(benchmark::State& state) {
  long double price = 2.345L;
  for (auto _ : state) {
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(vexla::printer::FormatText(
        "%-*.*s|%5.5Lg|%9.2Lf|%9.2Lf|%2s", 10, 10, "Chleb", 2.0L, price, price * 2, "23"));
  }
}
BENCHMARK(BM_FormatItemLine);

// The same line with its format compiled, as the item lines are printed.
void BM_FormatItemLineCompiled(benchmark::State& state) {
  long double price = 2.345L;
  for (auto _ : state) {
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(vexla::printer::FormatText<"%-*.*s|%5.5Lg|%9.2Lf|%9.2Lf|%2s">(
        10, 10, "Chleb", 2.0L, price, price * 2, "23"));
  }
}
BENCHMARK(BM_FormatItemLineCompiled);

// The sample receipt from opening to booking.
void BM_SampleReceipt(benchmark::State& state, Disk disk) {
  DiscardShop shop(disk);
  for (auto _ : state) benchmark::DoNotOptimize(vexla::bench::SampleReceipt());
}
BENCHMARK_CAPTURE(BM_SampleReceipt, tmpfs, Disk::Tmpfs)->UseRealTime();
BENCHMARK_CAPTURE(BM_SampleReceipt, disk, Disk::Local)->UseRealTime();

// The bare durable replacement of a 400-byte file, beside the booked receipt.
void BM_DurableReplace(benchmark::State& state, Disk disk) {
  Shop shop("Bench,text,/dev/null", disk);
  const std::string target = shop.settings();
  const std::string temporary = target + ".new";
  const std::string content(400, 'x');
  const int folder = open(shop.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    if (!vexla::bench::DurableReplace(folder, temporary, target, content)) {
      state.SkipWithError("the replacement failed");
      break;
    }
  }
  if (folder >= 0) close(folder);
}
BENCHMARK_CAPTURE(BM_DurableReplace, tmpfs, Disk::Tmpfs)->UseRealTime();
BENCHMARK_CAPTURE(BM_DurableReplace, disk, Disk::Local)->UseRealTime();

}  // namespace
