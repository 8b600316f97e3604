/*
 * Input that cannot be read twice is copied into an unnamed file and then served through one
 * stream that is rewound for each pass; issued receipts go the other way, from memory into such a
 * file in blocks. Two readers turn the stream into receipts in input order: one parses groups of
 * lines on several threads and takes the results oldest first, the other fills a bounded queue
 * from a single thread. Both hold an exception back until the receipts read before it have been
 * handed out. They move the stream's position, so passes over one input must follow each other.
 */
#include "batch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "errors.h"

namespace vexla::cli {
namespace {

// Receipts kept in memory before they go to the file, and read back at a time.
constexpr size_t kHeldOutcomes = 4096;
// Bytes in each block copied from the input, and in the stream's own buffer.
constexpr size_t kReadBuffer = 1 << 16;
// Receipts read ahead of the printing.
constexpr size_t kReadAhead = 32;
// Lines of a part read on a thread of its own, and the parts under way at a time.
constexpr size_t kPartLines = 32;
constexpr size_t kPartsUnderWay = 3;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Writes all of `size` bytes at `offset`; false with errno when the file takes fewer.
bool WriteAll(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, and callers that report the failure print strerror(errno), so
      // it is told as a full disk.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// A file in folder that has no name: O_TMPFILE where the file system has it, else a named
// one that is unlinked at once.
int OpenUnnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three codes mean that the kernel or the file system lacks O_TMPFILE, so the named way is
  // tried. Other errors, such as EACCES, go back to the caller with errno as it is.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = folder + "/.vexla-XXXXXX";
  const int named = mkostemp(path.data(), O_CLOEXEC);
  if (named >= 0) unlink(path.c_str());
  return named;
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor and then store its
  // dead number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int OwnedFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

OwnedFd OpenPrivateFile(const std::vector<std::string>& folders) {
  // Stands when the list has no usable name; otherwise the caller sees the error of the last
  // folder tried.
  int error = ENOENT;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const int fd = OpenUnnamed(folder);
    if (fd >= 0) return OwnedFd(fd);
    error = errno;
  }
  errno = error;
  return OwnedFd();
}

BatchInput::BatchInput(const std::string& name, const std::vector<std::string>& folders) {
  const bool standard_input = name.empty() || name == "-";
  // The dup lets given be closed on leaving without closing the program's own standard input.
  OwnedFd given(standard_input ? dup(STDIN_FILENO) : open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (given.get() < 0 || fstat(given.get(), &opened_) != 0) {
    throw Refusal("cannot read " + (standard_input ? std::string("standard input") : name) + ": " +
                  std::strerror(errno));
  }
  if (!standard_input && S_ISREG(opened_.st_mode)) {
    fd_ = std::move(given);
  } else {
    Spool(given.get(), folders);
  }
  // The buffer owns a duplicate, so that the descriptor stays for Changed.
  const int shared = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (shared < 0) throw Refusal(std::string("cannot read the input: ") + std::strerror(errno));
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(
      shared, std::ios::in | std::ios::binary, kReadBuffer);
  stream_ = std::make_unique<std::istream>(buffer_.get());
}

void BatchInput::Spool(int from, const std::vector<std::string>& folders) {
  fd_ = OpenPrivateFile(folders);
  if (fd_.get() < 0) {
    const int error = errno;
    std::string where;
    for (const std::string& folder : folders) where += (where.empty() ? "" : " or ") + folder;
    throw Refusal("cannot make a temporary file to check the input in" +
                  (where.empty() ? std::string() : " " + where) + ": " + std::strerror(error));
  }
  std::vector<char> block(kReadBuffer);
  // WriteAll writes by offset, so the copy's file position stays at 0 and the stream built on it
  // afterwards starts at the first byte.
  for (off_t size = 0;;) {
    const ssize_t n = read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!WriteAll(fd_.get(), block.data(), static_cast<size_t>(n), size)) {
      throw Refusal(std::string("cannot keep the input in a temporary file to check it: ") +
                    std::strerror(errno));
    }
    size += n;
  }
  // Until here opened_ describes the source. Changed looks at fd_, now the copy, so the state is
  // taken again after the last write.
  if (fstat(fd_.get(), &opened_) != 0) {
    throw Refusal(std::string("cannot read the input: ") + std::strerror(errno));
  }
}

std::istream& BatchInput::Rewound() {
  // Reading to the end leaves failbit set, and seekg does nothing while it is, so clear comes
  // first.
  stream_->clear();
  stream_->seekg(0);
  return *stream_;
}

std::string BatchInput::Fingerprint() {
  std::istream& input = Rewound();
  uint64_t hash = 0xcbf29ce484222325ULL;
  uint64_t size = 0;
  char buffer[1 << 16];
  // A short last block makes read fail, so gcount tells whether bytes are left to hash: 70000
  // bytes come as 65536, then 4464, then 0, which ends the loop. Empty input gives
  // 0-cbf29ce484222325.
  while (input.read(buffer, sizeof buffer) || input.gcount() > 0) {
    const auto got = static_cast<size_t>(input.gcount());
    for (size_t i = 0; i < got; ++i) {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ULL;
    }
    size += got;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%llu-%016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(hash));
  return text;
}

bool BatchInput::Changed() const {
  struct stat now {};
  if (fstat(fd_.get(), &now) != 0) return true;
  return now.st_size != opened_.st_size || !SameTime(now.st_mtim, opened_.st_mtim) ||
         !SameTime(now.st_ctim, opened_.st_ctim);
}

void OutcomeLog::Add(const IssuedReceipt& issued) {
  held_.push_back(issued);
  if (held_.size() >= kHeldOutcomes && !file_failed_) MoveToFile();
}

// Appends held_ as raw bytes behind the in_file_ records already written. The count moves and
// held_ is emptied only after a full write, so a partial one leaves nothing that ForEach would
// report twice or miss. After a failure the file is not tried again.
void OutcomeLog::MoveToFile() {
  static_assert(std::is_trivially_copyable_v<IssuedReceipt>);
  if (file_.get() < 0) file_ = OpenPrivateFile(folders_);
  const size_t bytes = held_.size() * sizeof(IssuedReceipt);
  if (file_.get() < 0 || !WriteAll(file_.get(), reinterpret_cast<const char*>(held_.data()), bytes,
                                   static_cast<off_t>(in_file_ * sizeof(IssuedReceipt)))) {
    file_failed_ = true;
    return;
  }
  in_file_ += held_.size();
  held_.clear();
}

void OutcomeLog::ForEach(const std::function<void(const IssuedReceipt&)>& each) const {
  std::vector<IssuedReceipt> block(std::min(in_file_, kHeldOutcomes));
  // The file holds the older receipts, so it is read before held_. Of 10000 added, 8192 come from
  // the file in blocks of 4096 and the last 1808 from memory. A shorter pread is fine as long as
  // it ends between two records.
  for (size_t done = 0; done < in_file_;) {
    const size_t count = std::min(in_file_ - done, block.size());
    const ssize_t n = pread(file_.get(), block.data(), count * sizeof(IssuedReceipt),
                            static_cast<off_t>(done * sizeof(IssuedReceipt)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<size_t>(n) % sizeof(IssuedReceipt) != 0) {
      throw Failure(std::string("the list of the receipts issued could not be read back: ") +
                    (n < 0 ? std::strerror(errno) : "it was cut short"));
    }
    const size_t got = static_cast<size_t>(n) / sizeof(IssuedReceipt);
    for (size_t i = 0; i < got; ++i) each(block[i]);
    done += got;
  }
  for (const IssuedReceipt& issued : held_) each(issued);
}

// The thread starts in the initialiser list; reader_ is declared last, so the mutex, queue and
// flags that Read uses exist by then.
ReceiptPrefetch::ReceiptPrefetch(std::istream& input, size_t from)
    : reader_([this, &input, from] { Read(input, from); }) {}

ReceiptPrefetch::~ReceiptPrefetch() {
  {
    // Set under the mutex, or the reader could test stop_, miss the notification and sleep on
    // while join waits for it.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void ReceiptPrefetch::Read(std::istream& input, size_t from) {
  std::optional<ReceiptReader> reader;
  try {
    reader.emplace(input);
    for (;;) {
      std::optional<ReceiptRequest> receipt = reader->Next();
      // Receipts before the starting line are parsed too, so a fault in one of them still ends the
      // reading.
      if (receipt && receipt->line < from) continue;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || ready_.size() < kReadAhead; });
      if (stop_) return;
      if (!receipt) {
        finished_ = true;
        break;
      }
      ready_.push_back(std::move(*receipt));
      lock.unlock();
      changed_.notify_all();
    }
  } catch (...) {
    // The fault and finished_ are set under one lock, so Next cannot see the end without its
    // cause. The line is 0 when the ReceiptReader itself could not be made.
    std::lock_guard lock(mutex_);
    fault_ = std::current_exception();
    failed_line_ = reader ? reader->line() : 0;
    finished_ = true;
  }
  changed_.notify_all();
}

std::optional<ReceiptRequest> ReceiptPrefetch::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  // An empty queue here means the end. fault_ is kept, so further calls throw it again.
  if (ready_.empty()) {
    if (fault_) std::rethrow_exception(fault_);
    return std::nullopt;
  }
  ReceiptRequest receipt = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return receipt;
}

std::optional<ReceiptRequest> ParallelReceiptReader::Next() {
  // Up to the first receipt, and in one document, the reader goes on alone.
  if (!reader_.OnLines()) return reader_.Next();
  for (;;) {
    if (taken_ < part_.receipts.size()) return std::move(part_.receipts[taken_++]);
    // The exchange clears the fault, so it is thrown once and a later call goes on to the next
    // part.
    if (part_.fault) std::rethrow_exception(std::exchange(part_.fault, nullptr));
    ReadAhead();
    if (under_way_.empty()) return std::nullopt;
    // Waits for the oldest part even if a later one is ready, which keeps the input's order. At
    // most 3 x 32 = 96 receipts are then read but not handed out.
    part_ = under_way_.front().get();
    under_way_.pop_front();
    taken_ = 0;
  }
}

void ParallelReceiptReader::ReadAhead() {
  while (more_lines_ && under_way_.size() < kPartsUnderWay) {
    std::vector<std::pair<size_t, std::string>> lines;
    std::exception_ptr fault;
    try {
      std::string line;
      size_t number = 0;
      // The size is tested first, so no line is taken from the reader and then dropped.
      while (lines.size() < kPartLines && reader_.NextReceiptLine(line, number)) {
        lines.emplace_back(number, std::move(line));
      }
    } catch (...) {
      fault = std::current_exception();
    }
    // A short part means the input ran out: 70 lines make parts of 32, 32 and 6, and the third
    // ends the reading. With exactly 64 the third is empty and is not started.
    more_lines_ = lines.size() == kPartLines && !fault;
    if (lines.empty() && !fault) break;
    under_way_.push_back(std::async(std::launch::async, [lines = std::move(lines), fault] {
      Part part;
      for (const auto& [number, line] : lines) {
        try {
          part.receipts.push_back(ReadReceiptLine(line, number));
        } catch (...) {
          part.fault = std::current_exception();
          return part;
        }
      }
      // Reached only when each line parsed; a bad line in the part comes before the fault that
      // stopped the reading of lines.
      part.fault = fault;
      return part;
    }));
  }
}

}  // namespace vexla::cli
