#include "platform/devices/text_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devices/cell_grid.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

// Cells and rows beyond these are dropped: a drawing far off the page must not make the
// device take the machine's memory.
constexpr long long kMaxColumn = 1 << 16;
constexpr int kMaxRow = 1 << 16;
// A receipt is one device, so the buffers are sized for a page at the outset and reused from
// page to page; whatever an unusual drawing made them grow beyond is released after it.
constexpr std::size_t kPageCells = 2 * kTextRows * kTextColumns;
constexpr std::size_t kFirstRowCells = 2 * kTextColumns;
constexpr std::size_t kKeptCells = 4 * kPageCells;
constexpr std::size_t kKeptRows = 4 * kTextRows;
constexpr std::size_t kKeptDocumentBytes = 1 << 20;

class TextDevice : public Device {
 public:
  TextDevice(int fd, bool owns_fd, std::string port)
      : fd_(fd), owns_fd_(owns_fd), port_(std::move(port)) {
    rows_.reserve(kTextRows);
    cells_.reserve(kPageCells);
    document_.reserve(kTextRows * (kTextColumns + 1));
  }
  ~TextDevice() override {
    if (owns_fd_) file_ops().close(fd_);
  }
  TextDevice(const TextDevice&) = delete;
  TextDevice& operator=(const TextDevice&) = delete;

  int StartDoc(const DOCINFO& /*info*/) override {
    if (in_document_) return -1;
    in_document_ = true;
    page_open_ = false;
    document_.clear();
    return 1;
  }

  int EndDoc() override {
    if (!in_document_) return -1;
    if (page_open_) FinishPage();
    in_document_ = false;
    bool written = WriteAll(document_);
    document_.clear();
    if (document_.capacity() > kKeptDocumentBytes) std::string().swap(document_);
    return written ? 1 : -1;
  }

  int StartPage() override {
    if (!in_document_ || page_open_) return 0;
    page_open_ = true;
    return 1;
  }

  int EndPage() override {
    if (!page_open_) return -1;
    FinishPage();
    return 1;
  }

  int GetDeviceCaps(int index) override {
    switch (index) {
      case HORZRES:
        return kTextColumns;
      case VERTRES:
        return kTextRows;
      case HORZSIZE:
        return kTextWidthMillimetres;
      case VERTSIZE:
        return 279;  // 66 rows at 6 rows to the inch
      case LOGPIXELSX:
        return 10;
      case LOGPIXELSY:
        return 6;
      default:
        return 0;
    }
  }

  bool GetTextMetrics(TEXTMETRIC& metrics) override {
    CellTextMetrics(metrics);
    return true;
  }

  bool TextOut(int x, int y, const char* text, int length) override {
    if (!page_open_) return false;
    if (y < 0 || y > kMaxRow) return true;
    Row& row = DrawnRow(y);  // drawn, even when no cell of it is
    const long long start = AlignedStart(x, length, text_align_);
    // The cells from first to end (excluded) are on the page.
    const long long first = std::max(start, 0LL);
    const long long end = std::min(start + length, kMaxColumn + 1);
    if (first >= end) return true;
    char* cells = Cells(row, static_cast<std::size_t>(end));
    std::memcpy(cells + first, text + (first - start), static_cast<std::size_t>(end - first));
    return true;
  }

 private:
  // A row's cells lie in cells_ from offset: size of them drawn or skipped over (spaces),
  // room for capacity.
  struct Row {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

  // The row y of the open page, marked as drawn.
  Row& DrawnRow(int y) {
    const auto index = static_cast<std::size_t>(y);
    if (rows_.size() <= index) rows_.resize(index + 1);
    if (first_row_ < 0 || y < first_row_) first_row_ = y;
    if (y > last_row_) last_row_ = y;
    return rows_[index];
  }

  // The row's first size cells, those it has not reached yet made spaces. A row that
  // outgrows its room moves to the end of cells_ with at least twice the room; the room it
  // leaves stays unused until the page ends.
  char* Cells(Row& row, std::size_t size) {
    if (size > row.capacity) {
      const std::size_t capacity = std::max({size, 2 * row.capacity, kFirstRowCells});
      const std::size_t offset = cells_.size();
      cells_.resize(offset + capacity);
      std::memmove(cells_.data() + offset, cells_.data() + row.offset, row.size);
      row.offset = offset;
      row.capacity = capacity;
    }
    char* cells = cells_.data() + row.offset;
    if (size > row.size) {
      std::memset(cells + row.size, ' ', size - row.size);
      row.size = size;
    }
    return cells;
  }

  // Appends the page's rows from the first to the last row drawn, each without its trailing
  // spaces, and empties them for the next page.
  void FinishPage() {
    for (int y = first_row_; first_row_ >= 0 && y <= last_row_; ++y) {
      Row& row = rows_[static_cast<std::size_t>(y)];
      const std::string_view cells(cells_.data() + row.offset, row.size);
      AppendCp1250AsUtf8(cells.substr(0, cells.find_last_not_of(' ') + 1), document_);
      document_ += '\n';
      row = Row{};
    }
    document_ += "\f\n";
    cells_.clear();
    if (cells_.capacity() > kKeptCells) std::string().swap(cells_);
    if (rows_.size() > kKeptRows) std::vector<Row>().swap(rows_);
    first_row_ = -1;
    last_row_ = -1;
    page_open_ = false;
  }

  // Appends the document whole or not at all: the paper file is locked against the other
  // printouts appended to it, and a write that fails half way (a full disk) is cut back to the
  // length the file had, so no receipt's head stands on paper without its end.
  bool WriteAll(const std::string& bytes) {
    if (!owns_fd_) {
      std::fflush(stdout);  // keep order with what the host wrote through stdio
      if (platform::WriteAll(fd_, bytes.data(), bytes.size())) return true;
      RecordError(ErrorCode::kPrinter,
                  FileErrorText("the text printer cannot write", port_, errno));
      return false;
    }
    // A file system without locks (ENOLCK) still takes the printout, only unguarded.
    int locked;
    do {
      locked = file_ops().flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat before {};
    bool written = file_ops().fstat(fd_, &before) == 0;
    if (!written) {
      RecordError(ErrorCode::kPrinter,
                  FileErrorText("the text printer cannot look at", port_, errno));
    } else if (!platform::WriteAll(fd_, bytes.data(), bytes.size())) {
      written = false;
      const int error = errno;
      const bool restored =
          !S_ISREG(before.st_mode) || file_ops().ftruncate(fd_, before.st_size) == 0;
      RecordError(ErrorCode::kPrinter,
                  FileErrorText("the text printer cannot write", port_, error) +
                      (restored ? ""
                                : "; the printout could not be cut off again: " +
                                      std::string(std::strerror(errno))));
    }
    if (locked == 0) file_ops().flock(fd_, LOCK_UN);
    return written;
  }

  int fd_;
  bool owns_fd_;
  std::string port_;  // UTF-8, for the reasons of failures
  bool in_document_ = false;
  bool page_open_ = false;
  // The rows of the open page by their number; those from first_row_ to last_row_ were
  // drawn (-1 when none was), all others are empty.
  std::vector<Row> rows_;
  std::string cells_;
  int first_row_ = -1;
  int last_row_ = -1;
  std::string document_;  // the finished pages of the open document, as UTF-8
};

}  // namespace

std::unique_ptr<Device> MakeTextDevice(const char* /*device*/, const char* port) {
  if (port == nullptr) return nullptr;
  if (std::strcmp(port, "-") == 0) {
    return std::make_unique<TextDevice>(STDOUT_FILENO, false, "standard output");
  }
  int fd = file_ops().open(port, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    RecordError(ErrorCode::kPrinter,
                FileErrorText("the text printer cannot open", Cp1250ToUtf8(port), errno));
    return nullptr;
  }
  return std::make_unique<TextDevice>(fd, true, Cp1250ToUtf8(port));
}

}  // namespace vexla::platform
