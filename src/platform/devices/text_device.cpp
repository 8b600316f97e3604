#include "platform/devices/text_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/encoding.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

// Cells and rows beyond these are dropped: a drawing far off the page must not make the
// device take the machine's memory.
constexpr long long kMaxColumn = 1 << 16;
constexpr int kMaxRow = 1 << 16;

class TextDevice : public Device {
 public:
  TextDevice(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}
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
    return written ? 1 : -1;
  }

  int StartPage() override {
    if (!in_document_ || page_open_) return 0;
    page_open_ = true;
    rows_.clear();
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
    metrics = TEXTMETRIC{};
    metrics.tmHeight = 1;
    metrics.tmAscent = 1;
    metrics.tmAveCharWidth = 1;
    metrics.tmMaxCharWidth = 1;
    return true;
  }

  bool TextOut(int x, int y, const char* text, int length) override {
    if (!page_open_) return false;
    if (y < 0 || y > kMaxRow) return true;
    std::string& row = rows_[y];  // drawn, even when no cell of it is
    long long start = x;
    unsigned horizontal = text_align_ & TA_CENTER;
    if (horizontal == TA_CENTER) {
      start -= length / 2;
    } else if (horizontal == TA_RIGHT) {
      start -= length;
    }
    for (int i = 0; i < length; ++i) {
      long long column = start + i;
      if (column < 0 || column > kMaxColumn) continue;
      auto cell = static_cast<std::size_t>(column);
      if (row.size() <= cell) row.resize(cell + 1, ' ');
      row[cell] = text[i];
    }
    return true;
  }

 private:
  void FinishPage() {
    if (!rows_.empty()) {
      int first = rows_.begin()->first;
      int last = rows_.rbegin()->first;
      for (int y = first; y <= last; ++y) {
        auto found = rows_.find(y);
        std::string row = found != rows_.end() ? found->second : std::string();
        row.erase(row.find_last_not_of(' ') + 1);
        document_ += Cp1250ToUtf8(row);
        document_ += '\n';
      }
    }
    document_ += "\f\n";
    rows_.clear();
    page_open_ = false;
  }

  bool WriteAll(const std::string& bytes) {
    if (!owns_fd_) std::fflush(stdout);  // keep order with what the host wrote through stdio
    return platform::WriteAll(fd_, bytes.data(), bytes.size());
  }

  int fd_;
  bool owns_fd_;
  bool in_document_ = false;
  bool page_open_ = false;
  std::map<int, std::string> rows_;  // the rows drawn on the open page
  std::string document_;             // the finished pages of the open document, as UTF-8
};

}  // namespace

std::unique_ptr<Device> MakeTextDevice(const char* /*device*/, const char* port) {
  if (port == nullptr) return nullptr;
  if (std::strcmp(port, "-") == 0) return std::make_unique<TextDevice>(STDOUT_FILENO, false);
  int fd = file_ops().open(port, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<TextDevice>(fd, true);
}

}  // namespace vexla::platform
