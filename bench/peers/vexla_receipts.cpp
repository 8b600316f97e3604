// Prints the sample receipt COUNT times on one device and tells the median time of one
// receipt in microseconds, booking included; or the median of the bare durable replacement
// of a 400-byte file, the limit of a booking on that disk. With "service" the register runs in
// the register service and every call travels to it.
//   vexla_peer_receipts text|pdf|png|replace tmpfs|disk COUNT [service]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/shop.h"
#include "exports/service/client.h"

namespace {

using vexla::bench::Disk;
using vexla::bench::Shop;

double MedianMicroseconds(int count, const std::function<bool()>& run) {
  for (int i = 0; i < std::min(count, 20); ++i) run();  // warm caches and lazily made state
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                        .count());
  }
  std::nth_element(times.begin(), times.begin() + count / 2, times.end());
  return times[count / 2];
}

// The printer text of a device writing into the folder out; PDF and PNG on an 80 mm roll,
// a receipt-shaped page as receiptline's picture is.
std::string PrinterText(const std::string& device, const std::filesystem::path& out) {
  if (device == "text") return "Peer,text," + (out / "receipts.txt").string();
  return "Peer 80mm," + device + "," + out.string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "service")) {
    std::fprintf(stderr,
                 "usage: vexla_peer_receipts text|pdf|png|replace tmpfs|disk COUNT [service]\n");
    return 2;
  }
  if (argc == 5) {
    setenv("VEXLA_SERVICE_PROGRAM", VEXLA_SERVICE_PROGRAM_PATH, 1);
    vexla::service::EnableClient(true);
  }
  const std::string device = argv[1];
  const Disk disk = std::string(argv[2]) == "disk" ? Disk::Local : Disk::Tmpfs;
  const int count = std::max(1, std::atoi(argv[3]));
  const std::filesystem::path base = vexla::bench::FolderOn(disk);

  double median = -1;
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
