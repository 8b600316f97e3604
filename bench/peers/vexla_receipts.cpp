// Prints the sample receipt COUNT times on one device and tells the median time of one
// receipt in microseconds, booking included; or the median of the bare durable replacement
// of a 400-byte file, the limit of a booking on that disk. With "service" the register runs in
// the register service and every call travels to it. "booked" alternates one text receipt and
// one bare replacement of a file beside the settings file, COUNT times each, so that both meet
// the same load of the disk, and tells both medians and their ratio.
// "escpos" prints on the ESC/POS printer writing into a file; "escpos-bytes" prints one receipt
// there and tells its size in bytes instead of a time.
//   vexla_peer_receipts text|pdf|png|escpos|escpos-bytes|replace|booked tmpfs|disk COUNT [service]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/shop.h"
#include "exports/service/client.h"

namespace {

using vexla::bench::Disk;
using vexla::bench::Shop;

double Microseconds(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> times) {
  const std::size_t middle = times.size() / 2;
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(middle), times.end());
  return times[middle];
}

// The medians of a and b, run alternately count times each after a few rounds of warming up;
// false when a run failed.
bool AlternateMedians(int count, const std::function<bool()>& a, const std::function<bool()>& b,
                      double* median_a, double* median_b) {
  for (int i = 0; i < std::min(count, 20); ++i) {
    if (!a() || !b()) return false;
  }
  std::vector<double> times_a, times_b;
  for (int i = 0; i < count; ++i) {
    times_a.push_back(Microseconds(a));
    times_b.push_back(Microseconds(b));
    if (times_a.back() < 0 || times_b.back() < 0) return false;
  }
  *median_a = Median(times_a);
  *median_b = Median(times_b);
  return true;
}

double MedianMicroseconds(int count, const std::function<bool()>& run) {
  for (int i = 0; i < std::min(count, 20); ++i) run();  // warm caches and lazily made state
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    times.push_back(Microseconds(run));
    if (times.back() < 0) return -1;
  }
  return Median(std::move(times));
}

// The printer text of a device writing into the folder out; PDF and PNG on an 80 mm roll,
// a receipt-shaped page as receiptline's picture is.
std::string PrinterText(const std::string& device, const std::filesystem::path& out) {
  if (device == "text") return "Peer,text," + (out / "receipts.txt").string();
  if (device.starts_with("escpos")) return "Peer 80mm,escpos," + (out / "receipts.bin").string();
  return "Peer 80mm," + device + "," + out.string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "service")) {
    std::fprintf(stderr,
                 "usage: vexla_peer_receipts text|pdf|png|escpos|escpos-bytes|replace|booked "
                 "tmpfs|disk COUNT "
                 "[service]\n");
    return 2;
  }
  if (argc == 5) {
    setenv("VEXLA_SERVICE_PROGRAM", VEXLA_SERVICE_PROGRAM_PATH, 1);
    vexla::service::client_enabled = true;
  }
  const std::string device = argv[1];
  const Disk disk = std::string(argv[2]) == "disk" ? Disk::Local : Disk::Tmpfs;
  const int count = std::max(1, std::atoi(argv[3]));
  const std::filesystem::path base = vexla::bench::FolderOn(disk);

  double median = -1;
  if (device == "booked") {
    const std::filesystem::path out = base / ("vexla-peer-" + std::to_string(getpid()));
    std::filesystem::create_directories(out);
    double receipt = -1, replace = -1;
    bool ran = false;
    {
      Shop shop(PrinterText("text", out), disk);
      const int folder = open(shop.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const std::string bare = (shop.folder() / "bare.ini").string();
      const std::string content(400, 'x');
      ran = AlternateMedians(
          count, [] { return vexla::bench::SampleReceipt() > 0; },
          [&] { return vexla::bench::DurableReplace(folder, bare + ".new", bare, content); },
          &receipt, &replace);
      close(folder);
    }
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    if (!ran) {
      std::fprintf(stderr, "vexla_peer_receipts: a receipt or a replacement failed\n");
      return 1;
    }
    std::printf("%.1f %.1f %.3f\n", receipt, replace, receipt / replace);
    return 0;
  }
  if (device == "escpos-bytes") {
    const std::filesystem::path out = base / ("vexla-peer-" + std::to_string(getpid()));
    std::filesystem::create_directories(out);
    std::uintmax_t bytes = 0;
    {
      Shop shop(PrinterText(device, out), disk);
      if (vexla::bench::SampleReceipt() > 0) bytes = std::filesystem::file_size(out / "receipts.bin");
    }
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    if (bytes == 0) {
      std::fprintf(stderr, "vexla_peer_receipts: the receipt failed\n");
      return 1;
    }
    std::printf("%ju\n", bytes);
    return 0;
  }
  if (device == "replace") {
    Shop shop("Peer,text,/dev/null", disk);
    const int folder = open(shop.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string content(400, 'x');
    median = MedianMicroseconds(count, [&] {
      return vexla::bench::DurableReplace(folder, shop.settings() + ".new", shop.settings(),
                                          content);
    });
    close(folder);
  } else {
    const std::filesystem::path out = base / ("vexla-peer-" + std::to_string(getpid()));
    std::filesystem::create_directories(out);
    {
      Shop shop(PrinterText(device, out), disk);
      median = MedianMicroseconds(count, [] { return vexla::bench::SampleReceipt() > 0; });
    }
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
  }
  if (median < 0) {
    std::fprintf(stderr, "vexla_peer_receipts: a receipt failed\n");
    return 1;
  }
  std::printf("%.1f\n", median);
  return 0;
}
