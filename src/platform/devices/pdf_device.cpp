/*
 * Turns drawn pages into PDF and hands each on as soon as it is finished, so a long printout is
 * not gathered in memory here. PdfRenderer opens the output, starts a PdfWriter, flushes it after
 * each page, and at the end adds the closing objects and delivers. PdfFileDevice supplies that
 * output as a pending file, published under a journal name or put in place of the target. The
 * writer is present only while a document is open, which is how page calls outside one are
 * refused.
 */
#include "platform/devices/pdf_device.h"

#include <ctime>
#include <utility>

#include "platform/clock.h"
#include "platform/devices/published_file.h"
#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

constexpr double kPointsPerUnit = 72.0 / kCairoUnitsPerInch;
// 210 mm comes to about 595.276 points.
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// Writes the rendered document to a temporary file beside its destination and publishes it
// there at EndDoc.
class PdfFileDevice final : public PdfRenderer {
 public:
  // folder_ is declared before target_ and so is initialised first, while port still holds its
  // text; swapping the two declarations would compute the folder from a moved-from string.
  PdfFileDevice(std::shared_ptr<const MonoFont> font, PageShape page, std::string port,
                bool journal)
      : PdfRenderer(std::move(font), page),
        folder_(journal ? port : FolderOf(port)),
        target_(std::move(port)),
        journal_(journal) {}

 private:
  bool OpenOutput() override {
    // The time is taken when the document starts, so a journal file is named for the start of its
    // printout and not for its end.
    started_ = clock().Local(clock().Now());
    file_ = PendingFile::Create(folder_);
    return file_ != nullptr;
  }
  bool WriteOutput(const char* data, std::size_t length) override {
    return file_ != nullptr && file_->Write(data, length);
  }
  bool DeliverOutput() override {
    if (file_ == nullptr) return false;
    // For a single file the order matters: ReplaceAs runs only once Sync has succeeded, so a
    // failed sync leaves the target as it was.
    bool delivered = journal_ ? PublishJournalDocument(folder_, started_, {file_.get()}, {".pdf"})
                              : file_->Sync() && file_->ReplaceAs(target_);
    file_.reset();
    return delivered;
  }
  void DiscardOutput() override { file_.reset(); }

  std::string folder_;
  std::string target_;
  bool journal_;
  std::tm started_{};
  std::unique_ptr<PendingFile> file_;
};

}  // namespace

PdfRenderer::~PdfRenderer() = default;

bool PdfRenderer::BeginDocument(const DOCINFO& info) {
  writer_.reset();
  // The font is checked before OpenOutput, so a font that cannot be embedded fails StartDoc with
  // no output opened.
  const PdfFont* pdf_font = font().pdf_font();
  if (pdf_font == nullptr) {
    RecordError(ErrorCode::kPrinter, "the font cannot be embedded in a PDF document");
    return false;
  }
  if (!OpenOutput()) return false;
  writer_.emplace(*pdf_font, PdfWriter::Geometry{kCairoUnitsPerInch, kCairoMarginUnits,
                                                 font().size()});
  writer_->BeginDocument(info.lpszDocName != nullptr ? info.lpszDocName : "");
  return true;
}

bool PdfRenderer::DrawPage() {
  return WritePage(drawn_texts(), PageHeightToDraw());
}

bool PdfRenderer::WritePage(const std::vector<DrawnText>& texts, int height_units) {
  if (!writer_) return false;
  // Each page gets its own size: a roll's page is as long as what was printed on it. A
  // sheet's size is given exactly as its millimetres, not as whole device units.
  const PageShape& page = page_shape();
  const double width = page.size.width_mm * kPointsPerMillimetre;
  const double height =
      page.roll ? height_units * kPointsPerUnit : page.size.height_mm * kPointsPerMillimetre;
  writer_->BeginPage(width, height);
  const int cell_height = font().metrics().tmHeight;
  for (const DrawnText& text : texts) {
    // The white box goes in before its own glyphs, which it would otherwise hide, and covers
    // whatever earlier texts left there.
    if (text.opaque) writer_->FillWhite(text.left, text.top, text.width, cell_height);
    if (!writer_->ShowGlyphs(text.utf8, text.glyphs.data(),
                             static_cast<int>(text.glyphs.size()))) {
      RecordError(ErrorCode::kPrinter, "a text's glyphs do not match its characters");
      return false;
    }
  }
  return writer_->EndPage() && Flush();
}

bool PdfRenderer::Flush() {
  // What was pending is cleared even when the write failed: the false result makes the caller give
  // the document up, so nothing is sent twice.
  const bool written = WriteOutput(writer_->pending().data(), writer_->pending().size());
  writer_->ClearPending();
  return written;
}

bool PdfRenderer::FinishDocument() {
  if (!writer_) return false;
  // A document needs a page: one ended without any gets a blank one, a roll's as short as
  // one line.
  if (writer_->page_count() == 0) {
    // A blank roll page is one line high plus the top and bottom margins.
    const int height = page_shape().roll ? font().metrics().tmHeight + 2 * kCairoMarginUnits
                                         : page_height_units();
    if (!WritePage({}, height)) {
      writer_.reset();
      DiscardOutput();
      return false;
    }
  }
  const bool written = writer_->EndDocument() && Flush();
  // The writer goes before delivery, so the document counts as closed whether or not delivery
  // succeeds.
  writer_.reset();
  if (!written) {
    DiscardOutput();
    return false;
  }
  return DeliverOutput();
}

void PdfRenderer::AbandonDocument() {
  writer_.reset();
  DiscardOutput();
}

std::unique_ptr<Device> CreatePdfDevice(const char* device, const char* port) {
  if (port == nullptr || *port == '\0') {
    RecordError(ErrorCode::kPrinter, "the pdf printer names no file or folder");
    return nullptr;
  }
  std::optional<PageShape> page = PageOfDevice(device);
  if (!page) return nullptr;
  std::string target = port;
  // An existing folder as port means a journal. Any other port is taken as a file, whose folder
  // must already exist, as none is created here.
  bool journal = IsFolder(target);
  if (!journal && !IsFolder(FolderOf(target))) {
    RecordError(ErrorCode::kPrinter, "no folder " + FolderOf(target) + " for the pdf printer");
    return nullptr;
  }
  std::shared_ptr<const MonoFont> font = FontForPage(*page);
  if (font == nullptr) return nullptr;
  RemoveStaleTemporaries(journal ? target : FolderOf(target));
  return std::make_unique<PdfFileDevice>(std::move(font), *page, std::move(target), journal);
}

}  // namespace vexla::platform
