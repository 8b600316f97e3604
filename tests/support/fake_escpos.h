// A receipt printer that speaks ESC/POS, faked: on a TCP listener of the loopback or on a
// pseudo-terminal pair (the serial line). It records every byte it is sent, except the
// real-time status requests (DLE EOT n), which it answers with the state a test sets.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace vexla::testing {

enum class PrinterState { kReady, kPaperNearEnd, kPaperOut, kCoverOpen, kOffline, kSilent };

class FakeEscposPrinter {
 public:
  enum class Line { kTcp, kSerial };
  explicit FakeEscposPrinter(Line line = Line::kTcp);
  ~FakeEscposPrinter();
  FakeEscposPrinter(const FakeEscposPrinter&) = delete;
  FakeEscposPrinter& operator=(const FakeEscposPrinter&) = delete;

  // The port text of the printer: "tcp:127.0.0.1:N" or "/dev/pts/N:9600".
  std::string port() const { return port_; }
  void SetState(PrinterState state) { state_ = state; }
  // The printer goes away (closes the connection, or stops answering on the line and drops
  // what comes) once it has recorded this many more bytes.
  void GoAwayAfter(std::size_t bytes);
  // The printer stops taking bytes (paper jammed, buffer full) but stays connected.
  void Stall() { stalled_ = true; }
  // Everything recorded so far.
  std::string bytes() const;
  void Clear();
  int status_requests() const { return status_requests_; }

 private:
  void Serve();
  // Records what came and answers the status requests in it; false once gone.
  bool Take(int fd, const char* data, std::size_t size);

  Line line_;
  int listener_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string port_;
  std::atomic<PrinterState> state_{PrinterState::kReady};
  std::atomic<int> status_requests_{0};
  std::atomic<bool> stalled_{false};
  mutable std::mutex mutex_;
  std::string bytes_;
  std::string pending_;  // the start of a status request cut by a read
  std::size_t go_away_at_ = std::string::npos;
  bool gone_ = false;
  std::thread thread_;
};

}  // namespace vexla::testing
