#include "platform/devices/escpos_device.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/devices/cell_grid.h"
#include "platform/devices/escpos_codepage.h"
#include "platform/devices/escpos_commands.h"
#include "platform/devices/escpos_port.h"
#include "platform/devices/page_shape.h"
#include "platform/error.h"

namespace vexla::platform {

namespace {

// Rows beyond this on one page are dropped, as the text device drops them.
constexpr int kMaxRow = 1 << 16;
// A roll's page is as long as the printout.
constexpr int kRollRows = 32767;
constexpr int kDefaultRollMillimetres = 80;

struct Row {
  std::string cells;          // CP1250, as drawn; spaces where nothing was
  std::vector<bool> emphasis;  // per cell
};

// Whether the printer's state lets a printout go to paper; the reason recorded when it does
// not, and paper near its end recorded as a warning. *answered tells whether it answered.
bool StateAllowsPrinting(EscposPort& port, const std::string& name, bool* answered = nullptr) {
  const escpos::Status status = escpos::AskStatus(port);
  if (answered != nullptr) *answered = status.answered;
  if (const std::string problem = escpos::StatusProblem(status); !problem.empty()) {
    RecordError(ErrorCode::kPrinter, problem + " (" + name + ")");
    return false;
  }
  if (status.paper_near_end) {
    RecordError(ErrorCode::kPrinter, "the printer's paper is near its end (" + name + ")");
  }
  return true;
}

class EscposDevice : public Device {
 public:
  EscposDevice(std::unique_ptr<EscposPort> port, std::string name, PageShape roll,
               bool columns_named)
      : port_(std::move(port)), name_(std::move(name)), roll_(roll), columns_named_(columns_named) {
    font_ = escpos::FontFor(roll_, columns_named_, 0, nullptr).value_or(escpos::Font{0, 48});
  }

  bool SetUp(const PrinterSetUp& setup) override {
    std::string reason;
    const std::optional<escpos::Font> font = escpos::FontFor(roll_, columns_named_, setup.columns, &reason);
    std::optional<escpos::Settings> settings;
    if (font && setup.setting) settings = escpos::ReadSettings(setup.setting, &reason);
    if (!font || (setup.setting && !settings)) {
      RecordError(ErrorCode::kPrinter, "the printer " + name_ + " cannot print: " + reason);
      return false;
    }
    font_ = *font;
    if (settings) settings_ = *settings;
    return true;
  }

  int StartDoc(const DOCINFO& /*info*/) override {
    if (in_document_) return -1;
    in_document_ = true;
    page_open_ = false;
    rows_.clear();
    return 1;
  }

  int EndDoc() override {
    if (!in_document_) return -1;
    if (page_open_) FinishPage();
    in_document_ = false;
    bool answered = false;
    if (!StateAllowsPrinting(*port_, name_, &answered)) return -1;
    std::string reason;
    if (!port_->Write(Printout(), &reason)) {
      RecordError(ErrorCode::kPrinter, reason);
      return -1;
    }
    // A write only fills the line's buffers: a printer that answered before the printout
    // confirms by answering again that it took it all and is still ready.
    if (!answered) return 1;
    bool still_answering = false;
    if (!StateAllowsPrinting(*port_, name_, &still_answering)) return -1;
    if (!still_answering) {
      RecordError(ErrorCode::kPrinter, "the printer " + name_ +
                                           " stopped answering during the printout, which may "
                                           "not have come out whole");
      return -1;
    }
    return 1;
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
        return font_.columns;
      case VERTRES:
        return kRollRows;
      case HORZSIZE:
        return static_cast<int>(roll_.size.width_mm);
      case VERTSIZE:
        return kRollRows * 254 / 60;  // at 6 rows to the inch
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
    const long long start = AlignedStart(x, length, text_align_);
    const std::string_view drawn(text, static_cast<std::size_t>(length));
    // The line printer emphasises a line by drawing it again where it stands.
    const bool again = y == last_y_ && start == last_start_ && drawn == last_text_;
    last_y_ = y;
    last_start_ = start;
    last_text_.assign(drawn);

    const auto index = static_cast<std::size_t>(y);
    if (page_.size() <= index) page_.resize(index + 1);
    last_row_ = std::max(last_row_, y);
    first_row_ = first_row_ < 0 ? y : std::min(first_row_, y);
    // Cells beyond the roll's columns are cut at its edge, as on paper.
    const long long first = std::max(start, 0LL);
    const long long end = std::min(start + length, static_cast<long long>(font_.columns));
    if (first >= end) return true;
    Row& row = page_[index];
    const auto stop = static_cast<std::size_t>(end);
    if (row.cells.size() < stop) {
      row.cells.resize(stop, ' ');
      row.emphasis.resize(stop, false);
    }
    for (long long cell = first; cell < end; ++cell) {
      const auto at = static_cast<std::size_t>(cell);
      row.cells[at] = text[cell - start];
      row.emphasis[at] = again;
    }
    return true;
  }

 private:
  void FinishPage() {
    for (int y = first_row_; first_row_ >= 0 && y <= last_row_; ++y) {
      rows_.push_back(std::move(page_[static_cast<std::size_t>(y)]));
    }
    page_.clear();
    first_row_ = -1;
    last_row_ = -1;
    last_y_ = -1;
    page_open_ = false;
  }

  std::string Printout() {
    std::string out;
    out.reserve(64 + rows_.size() * (static_cast<std::size_t>(font_.columns) + 8));
    out += escpos::kInitialise;
    out += escpos::kSelectTable;
    out += static_cast<char>(settings_.table_number);
    out += escpos::kSelectFont;
    out += static_cast<char>(font_.number);
    const std::string_view on = settings_.double_height ? escpos::kDoubleHeightOn : escpos::kBoldOn;
    const std::string_view off = settings_.double_height ? escpos::kDoubleHeightOff : escpos::kBoldOff;
    for (const Row& row : rows_) {
      const std::size_t length = row.cells.find_last_not_of(' ') + 1;
      bool emphasised = false;
      std::size_t from = 0;
      for (std::size_t cell = 0; cell <= length; ++cell) {
        const bool here = cell < length && row.emphasis[cell];
        if (cell < length && here == emphasised) continue;
        AppendInTable(std::string_view(row.cells).substr(from, cell - from), settings_.table, out);
        from = cell;
        if (here != emphasised) out += here ? on : off;
        emphasised = here;
      }
      if (emphasised) out += off;
      out += '\n';
    }
    out += settings_.partial_cut ? escpos::kPartialCut : escpos::kFullCut;
    rows_.clear();
    return out;
  }

  std::unique_ptr<EscposPort> port_;
  std::string name_;
  PageShape roll_;
  bool columns_named_;
  escpos::Font font_;
  escpos::Settings settings_;
  bool in_document_ = false;
  bool page_open_ = false;
  std::vector<Row> page_;
  int first_row_ = -1;
  int last_row_ = -1;
  std::vector<Row> rows_;  // the finished pages' rows
  int last_y_ = -1;
  long long last_start_ = 0;
  std::string last_text_;
};

// The roll of the device name; an 80 mm roll when it names none.
std::optional<PageShape> RollOf(const char* device, bool* columns_named, std::string* reason) {
  const std::string_view name = device != nullptr ? device : "";
  std::optional<PageShape> shape = PageShapeOfDevice(name);
  if (!shape) {
    *reason = "the device name \"" + std::string(name) + "\" names no roll this printer takes";
    return std::nullopt;
  }
  *columns_named = name.find('/') != std::string_view::npos && shape->roll;
  if (!shape->roll) {
    const std::size_t space = name.find_last_of(' ');
    const std::string_view word = name.substr(space == std::string_view::npos ? 0 : space + 1);
    if (word.size() == 2 && (word[0] == 'A' || word[0] == 'a') && word[1] == '4') {
      *reason = "an escpos printer prints on a roll, not on A4";
      return std::nullopt;
    }
    shape = PageShape{};
    shape->roll = true;
    shape->size = PageSize{static_cast<double>(kDefaultRollMillimetres), 0.0};
  }
  return shape;
}

}  // namespace

std::unique_ptr<Device> MakeEscposDevice(const char* device, const char* port) {
  std::string reason;
  bool columns_named = false;
  const std::optional<PageShape> roll = RollOf(device, &columns_named, &reason);
  if (!roll) {
    RecordError(ErrorCode::kPrinter, reason);
    return nullptr;
  }
  const std::string name = port != nullptr ? port : "";
  std::unique_ptr<EscposPort> opened = OpenEscposPort(name, &reason);
  if (!opened) {
    RecordError(ErrorCode::kPrinter, reason);
    return nullptr;
  }
  if (!StateAllowsPrinting(*opened, name)) return nullptr;
  return std::make_unique<EscposDevice>(std::move(opened), name, *roll, columns_named);
}

std::optional<escpos::Font> EscposFont(const char* device, int width, std::string* reason) {
  bool columns_named = false;
  const std::optional<PageShape> roll = RollOf(device, &columns_named, reason);
  if (!roll) return std::nullopt;
  return escpos::FontFor(*roll, columns_named, width, reason);
}

bool PulseEscposDrawer(const std::string& port, const std::string& drawer, std::string* reason) {
  const std::optional<escpos::Drawer> pulse = escpos::ParseDrawer(drawer, reason);
  if (!pulse) return false;
  std::unique_ptr<EscposPort> opened = OpenEscposPort(port, reason);
  return opened != nullptr && opened->Write(escpos::DrawerPulse(*pulse), reason);
}

}  // namespace vexla::platform
