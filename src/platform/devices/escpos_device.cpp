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
#include "platform/message_box.h"

namespace vexla::platform {

namespace {

// Rows beyond this on one page are dropped, as the text device drops them.
constexpr int kMaxRow = 1 << 16;
// A roll's page is as long as the printout.
constexpr int kRollRows = 32767;
constexpr int kDefaultRollMillimetres = 80;
// Room made at once for a printout's rows: a receipt of some fifty rows fits.
constexpr std::size_t kPrintoutBytes = 4096;

// A failure of the printer stands over a warning recorded before it (paper near its end).
bool Fail(std::string reason) {
  ReplaceError(ErrorCode::kPrinter, std::move(reason));
  return false;
}

std::string PaperNearEndText(const std::string& name) {
  return "the printer's paper is near its end (" + name + ")";
}

// Paper near its end does not stop a printout: it is recorded when the device opens.
void RecordPaperNearEnd(const escpos::Status& status, const std::string& name) {
  if (status.paper_near_end) RecordError(ErrorCode::kPrinter, PaperNearEndText(name));
}

// Once a printout came out on a roll near its end, the cashier is told: a call that succeeds
// clears its error record, and a message reaches the register program (through the service
// as well) and the vexla program's standard error.
void TellPaperNearEnd(const escpos::Status& status, const std::string& name) {
  if (!status.paper_near_end) return;
  RecordPaperNearEnd(status, name);
  DeliverMessage(PaperNearEndText(name).c_str(), MB_ICONEXCLAMATION);
}

// The printer's state; a failure, with the reason, when it keeps a printout from the paper.
bool StateAllowsPrinting(EscposPort& port, const std::string& name, escpos::Status* status) {
  *status = escpos::AskStatus(port);
  if (const std::string problem = escpos::StatusProblem(*status); !problem.empty()) {
    return Fail(problem + " (" + name + ")");
  }
  return true;
}

class EscposDevice : public Device {
 public:
  // answers: whether the printer answered the status request when the device was made.
  EscposDevice(std::unique_ptr<EscposPort> port, std::string name, PageShape roll,
               bool columns_named, bool answers)
      : port_(std::move(port)),
        name_(std::move(name)),
        roll_(roll),
        columns_named_(columns_named),
        answers_(answers) {
    font_ = escpos::FontFor(roll_, columns_named_, 0, nullptr).value_or(escpos::Font{0, 48});
  }

  bool SetUp(const PrinterSetUp& setup) override {
    std::string reason;
    const std::optional<escpos::Font> font = escpos::FontFor(roll_, columns_named_, setup.columns, &reason);
    std::optional<escpos::Settings> settings;
    if (font && setup.setting) settings = escpos::ReadSettings(setup.setting, &reason);
    if (!font || (setup.setting && !settings)) {
      return Fail("the printer " + name_ + " cannot print: " + reason);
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
    rows_.reserve(kPrintoutBytes);
    return 1;
  }

  int EndDoc() override {
    if (!in_document_) return -1;
    if (page_open_) FinishPage();
    in_document_ = false;
    // A printer that did not answer when the printout started is not kept waiting for again.
    escpos::Status before;
    if (answers_ && !StateAllowsPrinting(*port_, name_, &before)) return -1;
    std::string reason;
    if (!port_->Write(Printout(), &reason)) {
      Fail(reason);
      return -1;
    }
    // A write only fills the line's buffers: a printer that answered before the printout
    // confirms by answering again that it took it all and is still ready.
    escpos::Status after = before;
    if (before.answered) {
      if (!StateAllowsPrinting(*port_, name_, &after)) return -1;
      if (!after.answered) {
        Fail("the printer " + name_ +
             " stopped answering during the printout, which may not have come out whole");
        return -1;
      }
    }
    TellPaperNearEnd(after, name_);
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

    last_row_ = std::max(last_row_, y);
    first_row_ = first_row_ < 0 ? y : std::min(first_row_, y);
    // Cells beyond the roll's columns are cut at its edge, as on paper.
    const long long first = std::max(start, 0LL);
    const long long end = std::min(start + length, static_cast<long long>(font_.columns));
    if (first >= end) return true;
    const std::size_t columns = static_cast<std::size_t>(font_.columns);
    const std::size_t row = static_cast<std::size_t>(y) * columns;
    if (cells_.size() < row + columns) {
      cells_.resize(row + columns, ' ');
      emphasis_.resize(row + columns, '\0');
    }
    const auto from = static_cast<std::size_t>(first);
    const auto count = static_cast<std::size_t>(end - first);
    std::memcpy(cells_.data() + row + from, text + (first - start), count);
    std::memset(emphasis_.data() + row + from, again ? 1 : 0, count);
    return true;
  }

 private:
  // Appends the page's rows from the first to the last drawn to the printout's rows and
  // empties the page.
  void FinishPage() {
    const std::size_t columns = static_cast<std::size_t>(font_.columns);
    const std::string_view on = settings_.double_height ? escpos::kDoubleHeightOn : escpos::kBoldOn;
    const std::string_view off = settings_.double_height ? escpos::kDoubleHeightOff : escpos::kBoldOff;
    for (int y = first_row_; first_row_ >= 0 && y <= last_row_; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * columns;
      std::string_view cells, emphasis;
      if (row < cells_.size()) {
        cells = std::string_view(cells_).substr(row, columns);
        emphasis = std::string_view(emphasis_).substr(row, columns);
      }
      const std::size_t length = cells.find_last_not_of(' ') + 1;
      // Most rows hold no emphasis: they go whole.
      if (length == 0 || std::memchr(emphasis.data(), 1, length) == nullptr) {
        AppendInTable(cells.substr(0, length), settings_.table, rows_);
        rows_ += '\n';
        continue;
      }
      bool emphasised = false;
      std::size_t from = 0;
      for (std::size_t cell = 0; cell <= length; ++cell) {
        const bool here = cell < length && emphasis[cell] != 0;
        if (cell < length && here == emphasised) continue;
        AppendInTable(cells.substr(from, cell - from), settings_.table, rows_);
        from = cell;
        if (here != emphasised) rows_ += here ? on : off;
        emphasised = here;
      }
      rows_ += '\n';
    }
    cells_.clear();
    emphasis_.clear();
    first_row_ = -1;
    last_row_ = -1;
    last_y_ = -1;
    page_open_ = false;
  }

  std::string Printout() const {
    std::string out;
    out.reserve(16 + rows_.size());
    out += escpos::kInitialise;
    out += escpos::kSelectTable;
    out += static_cast<char>(settings_.table_number);
    out += escpos::kSelectFont;
    out += static_cast<char>(font_.number);
    out += rows_;
    out += settings_.partial_cut ? escpos::kPartialCut : escpos::kFullCut;
    return out;
  }

  std::unique_ptr<EscposPort> port_;
  std::string name_;
  PageShape roll_;
  bool columns_named_;
  bool answers_;
  escpos::Font font_;
  escpos::Settings settings_;
  bool in_document_ = false;
  bool page_open_ = false;
  // The open page: rows of font_.columns cells from row 0 to the last drawn, spaces where
  // nothing was drawn, and beside them 1 for each emphasised cell.
  std::string cells_;
  std::string emphasis_;
  int first_row_ = -1;
  int last_row_ = -1;
  std::string rows_;  // the finished pages' rows, as they are sent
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
  escpos::Status status;
  if (!StateAllowsPrinting(*opened, name, &status)) return nullptr;
  RecordPaperNearEnd(status, name);
  return std::make_unique<EscposDevice>(std::move(opened), name, *roll, columns_named,
                                        status.answered);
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
