// The files a batch of receipts is read from and its outcomes kept in, so that a batch of
// any length is checked whole before anything prints, in memory that does not grow with it.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <ext/stdio_filebuf.h>
#include <functional>
#include <future>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "receipt_input.h"
#include "receipt_issue.h"

namespace vexla::cli {

// A descriptor closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  int get() const { return fd_; }
  int Release();

 private:
  int fd_;
};

// A file with no name in the first of `folders` that takes one: no other process sees it,
// and it is gone when closed. -1 with errno when none does.
OwnedFd OpenPrivateFile(const std::vector<std::string>& folders);

// The input of a batch, readable from its beginning as often as needed: a named regular file
// is read where it lies; standard input and whatever else cannot be read twice (a pipe, a
// terminal, a FIFO) is first copied whole into a private file (OpenPrivateFile), so nothing
// of it is held in memory and no one can change it between the readings. A copy that cannot
// be written (a full disk) is refused before anything is read from it. A read that fails
// ends the input, as it always has.
class BatchInput {
 public:
  // The copy goes into the first of `folders` that takes it.
  BatchInput(const std::string& name, const std::vector<std::string>& folders);
  // The input from its beginning.
  std::istream& Rewound();
  // Whether the file is no longer as it was opened: its size or its modification or change
  // time moved, as any write to it makes them.
  bool Changed() const;
  // "SIZE-HASH" of the whole input (its length and its 64-bit FNV-1a hash, in hex): the same
  // text gives the same fingerprint wherever it lies and however it is named.
  std::string Fingerprint();

 private:
  void Spool(int from, const std::vector<std::string>& folders);

  OwnedFd fd_;
  struct stat opened_ {};
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::istream> stream_;
};

struct IssuedReceipt {
  size_t line = 0;  // where the receipt begins in the input
  ReceiptOutcome outcome;
};

// The receipts issued by a run, in order, for what the run tells at its end: the first ones in
// memory, the rest in a private file (OpenPrivateFile) so that a long run's memory stays flat.
// When no such file can be written they stay in memory: nothing is lost.
class OutcomeLog {
 public:
  explicit OutcomeLog(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  void Add(const IssuedReceipt& issued);
  size_t size() const { return in_file_ + held_.size(); }
  // Calls `each` with every receipt in the order of Add.
  void ForEach(const std::function<void(const IssuedReceipt&)>& each) const;

 private:
  void MoveToFile();

  std::vector<std::string> folders_;
  OwnedFd file_;
  bool file_failed_ = false;
  size_t in_file_ = 0;
  std::vector<IssuedReceipt> held_;
};

// Reads the receipts of an input in order, with the checks and refusals of ReceiptReader; the
// lines of JSON Lines after the first receipt are read a few dozen at a time on other threads,
// so the check of a long batch takes a fraction of one thread's time. A few hundred receipts
// at most are held at a time.
class ParallelReceiptReader {
 public:
  explicit ParallelReceiptReader(std::istream& input) : reader_(input) {}
  // The next receipt, or nullopt after the last.
  std::optional<ReceiptRequest> Next();

 private:
  struct Part {
    std::vector<ReceiptRequest> receipts;
    std::exception_ptr fault;  // after the receipts
  };
  // Starts reading the next parts until enough are under way.
  void ReadAhead();

  ReceiptReader reader_;
  bool more_lines_ = true;
  std::deque<std::future<Part>> under_way_;
  Part part_;
  size_t taken_ = 0;  // of part_'s receipts
};

// Reads the receipts of an input from the line `from` on, on a thread of its own a few ahead of
// the one that takes them: the next receipt is read while the library prints the last one.
// Nothing else may read the input while it runs.
class ReceiptPrefetch {
 public:
  ReceiptPrefetch(std::istream& input, size_t from);
  ~ReceiptPrefetch();
  ReceiptPrefetch(const ReceiptPrefetch&) = delete;
  ReceiptPrefetch& operator=(const ReceiptPrefetch&) = delete;

  // The next receipt, or nullopt after the last; throws what reading it threw.
  std::optional<ReceiptRequest> Next();
  // The line the reading had come to when it threw.
  size_t failed_line() const { return failed_line_; }

 private:
  void Read(std::istream& input, size_t from);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReceiptRequest> ready_;
  bool finished_ = false;  // no receipt comes after those ready
  bool stop_ = false;
  std::exception_ptr fault_;
  size_t failed_line_ = 0;
  std::thread reader_;
};

}  // namespace vexla::cli
