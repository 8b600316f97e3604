// Speed of a whole receipt on each output device: the text device into /dev/null, a PDF
// journal, PNG pictures and, when a private cupsd can be started, a job accepted by CUPS.
// The receipt is a shop's usual one: three header lines, eight items in classes A to E, a 5%
// discount and two footer lines.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/gdi.h"
#include "support/cupsd.h"
#include "vexla/vexla.h"

namespace {

namespace fs = std::filesystem;

// Memory-backed when the machine has it, so that the figures are the devices' own.
fs::path ScratchRoot() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

// A register whose settings file names the printer; output folders live inside its folder.
class DeviceShop {
 public:
  explicit DeviceShop(const std::string& printer_pattern) {
    std::string pattern = (ScratchRoot() / "vexla-device-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    fs::create_directory(folder_ / "out");
    std::string printer = printer_pattern;
    const std::string marker = "{out}";
    if (auto at = printer.find(marker); at != std::string::npos) {
      printer.replace(at, marker.size(), (folder_ / "out").string());
    }
    const std::string settings = (folder_ / "vexla.ini").string();
    std::ofstream(settings) << "[Drukarka]\nParagony=" << printer << "\n"
                            << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\n"
                            << "linia1=ul. D\xB3uga 1\nlinia2=00-001 Warszawa\n";
    std::ofstream((folder_ / "win.ini").string()) << "[intl]\nsShortDate=dd.MM.yyyy\n";
    setenv("VEXLA_WIN_INI", (folder_ / "win.ini").c_str(), 1);
    vexla_set_settings_file(settings.c_str());
    _Init("Rano", 0, 1, "K1");
    _PTU(23, 8, 5, 0);
  }
  ~DeviceShop() {
    _DF_Shutdown();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  DeviceShop(const DeviceShop&) = delete;
  DeviceShop& operator=(const DeviceShop&) = delete;

  // Removes what the device wrote, outside the timed part.
  void EmptyOutput() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder_ / "out", ignored)) {
      fs::remove(entry.path(), ignored);
    }
  }

 private:
  fs::path folder_;
};

bool IssueReceipt() {
  const char* header[] = {"d:Kasa 1", nullptr};
  const char* footer[] = {"Dzi\xEAkujemy", "Zapraszamy ponownie", nullptr};
  static const char* const kNames[] = {"Chleb", "Mleko", "Ser", "Jab\xB3ka",
                                       "Gazeta", "Kawa", "Herbata", "Woda"};
  if (_NowyParagon(header) == 0) return false;
  for (int i = 0; i < 8; ++i) {
    _Pozycja(kNames[i], 1 + i % 3, static_cast<int8_t>(i % 5), 2.5L + i);
  }
  long double due = 0;
  return _KlientPlaci(0, &due, footer, 5) > 0;
}

// Issues receipts; every so many, outside the timed part, empties the output and calls
// drain, if given.
void RunReceipts(benchmark::State& state, DeviceShop& shop, int every = 500,
                 const std::function<bool()>& drain = {}) {
  int since_emptied = 0;
  for (auto _ : state) {
    if (!IssueReceipt()) {
      state.SkipWithError(
          (std::string("the receipt was not issued: ") + vexla_last_error_text()).c_str());
      break;
    }
    if (++since_emptied == every) {
      state.PauseTiming();
      shop.EmptyOutput();
      since_emptied = 0;
      const bool drained = !drain || drain();
      state.ResumeTiming();
      if (!drained) {
        state.SkipWithError("the queue did not empty");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReceiptToTextDevice(benchmark::State& state) {
  DeviceShop shop("Bench,text,/dev/null");
  RunReceipts(state, shop);
}
BENCHMARK(BM_ReceiptToTextDevice);

// The text device alone on a receipt's page, as the line printer draws it: 40 rows, three of
// them emphasised (drawn three times), six centred, ten as wide as the 130-column right edge,
// the Polish letters converted; written into /dev/null.
void BM_TextDevicePage(benchmark::State& state) {
  using namespace vexla::platform;
  const std::string item = "Jab\xB3ka    |    2|     3.50|     7.00|23";
  const std::string wide = "Razem" + std::string(119, ' ') + "123.45";
  const std::string centred = "Dzi\xEAkujemy za zakupy";
  for (auto _ : state) {
    DeviceContext dc(CreateDC("text", "Bench", "/dev/null", nullptr));
    DOCINFO info;
    info.lpszDocName = "Vexla";
    StartDoc(dc.get(), &info);
    StartPage(dc.get());
    for (int y = 0; y < 40; ++y) {
      const std::string& text = y % 4 == 1 ? wide : y % 6 == 5 ? centred : item;
      const bool centre = &text == &centred;
      if (centre) SetTextAlign(dc.get(), TA_CENTER);
      for (int i = 0; i < (y % 13 == 0 ? 3 : 1); ++i) {
        TextOut(dc.get(), centre ? 40 : 0, y, text.data(), static_cast<int>(text.size()));
      }
      if (centre) SetTextAlign(dc.get(), TA_LEFT);
    }
    EndPage(dc.get());
    if (EndDoc(dc.get()) < 0) {
      state.SkipWithError("the page was not written");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextDevicePage);

void BM_ReceiptToPdfJournal(benchmark::State& state) {
  DeviceShop shop("Bench 80mm,pdf,{out}");
  RunReceipts(state, shop);
}
BENCHMARK(BM_ReceiptToPdfJournal);

void BM_ReceiptToPdfJournalA4(benchmark::State& state) {
  DeviceShop shop("Bench,pdf,{out}");
  RunReceipts(state, shop);
}
BENCHMARK(BM_ReceiptToPdfJournalA4);

void BM_ReceiptToPng(benchmark::State& state) {
  DeviceShop shop("Bench 80mm,png,{out}");
  RunReceipts(state, shop);
}
BENCHMARK(BM_ReceiptToPng);

void BM_ReceiptToPngA4(benchmark::State& state) {
  DeviceShop shop("Bench,png,{out}");
  RunReceipts(state, shop);
}
BENCHMARK(BM_ReceiptToPngA4);

// From _NowyParagon to the job accepted by the server (the queue writes it to a file).
void BM_ReceiptToCups(benchmark::State& state) {
  vexla::testing::PrivateCupsd cupsd("warn");
  if (!cupsd.ready()) {
    state.SkipWithError(("no private cupsd: " + cupsd.why_not()).c_str());
    return;
  }
  if (!cupsd.AddQueue("benchq", "/dev/null")) {
    state.SkipWithError("the queue could not be added");
    return;
  }
  DeviceShop shop("benchq,cups");
  // The queue is let empty every 100 jobs, as a register's queue is between receipts: a
  // full one (500 jobs, cupsd's limit of active jobs) refuses jobs.
  RunReceipts(state, shop, 100, [&cupsd] { return cupsd.WaitForJobs("benchq"); });
}
BENCHMARK(BM_ReceiptToCups)->Unit(benchmark::kMillisecond);

}  // namespace
