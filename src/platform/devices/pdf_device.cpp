#include "platform/devices/pdf_device.h"

#include <cairo-pdf.h>

#include <ctime>
#include <utility>

#include "platform/clock.h"
#include "platform/devices/published_file.h"
#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

constexpr double kPointsPerUnit = 72.0 / kCairoUnitsPerInch;
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// Writes the rendered document to a temporary file beside its destination and publishes it
// there at EndDoc.
class PdfFileDevice final : public PdfRenderer {
 public:
  PdfFileDevice(std::shared_ptr<const MonoFont> font, PageShape page, std::string port,
                bool journal)
      : PdfRenderer(std::move(font), page),
        folder_(journal ? port : FolderOf(port)),
        target_(std::move(port)),
        journal_(journal) {}

 private:
  bool OpenOutput() override {
    started_ = clock().Local(clock().Now());
    file_ = PendingFile::Create(folder_);
    return file_ != nullptr;
  }
  bool WriteOutput(const unsigned char* data, unsigned int length) override {
    return file_ != nullptr && file_->Write(data, length);
  }
  bool DeliverOutput() override {
    if (file_ == nullptr) return false;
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

PdfRenderer::~PdfRenderer() {
  DestroySurface();
}

void PdfRenderer::DestroySurface() {
  // Destroying an unfinished surface finishes it, which writes the rest of the document:
  // by then nothing wants it.
  discarding_ = true;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
  surface_ = nullptr;
}

cairo_status_t PdfRenderer::WriteThunk(void* closure, const unsigned char* data,
                                       unsigned int length) {
  auto* self = static_cast<PdfRenderer*>(closure);
  if (self->discarding_) return CAIRO_STATUS_SUCCESS;
  if (!self->WriteOutput(data, length)) {
    self->write_failed_ = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

bool PdfRenderer::BeginDocument(const DOCINFO& info) {
  DestroySurface();
  discarding_ = false;
  write_failed_ = false;
  if (!OpenOutput()) return false;
  surface_ = cairo_pdf_surface_create_for_stream(
      &WriteThunk, this, page_shape().size.width_mm * kPointsPerMillimetre,
      page_height_units() * kPointsPerUnit);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    DestroySurface();
    DiscardOutput();
    return false;
  }
  if (info.lpszDocName != nullptr) {
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, info.lpszDocName);
  }
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "vexla");
  return true;
}

cairo_surface_t* PdfRenderer::PageSurface(int /*width_units*/, int height_units) {
  if (surface_ == nullptr) return nullptr;
  // Each page gets its own size: a roll's page is as long as what was printed on it. A
  // sheet's size is given exactly as its millimetres, not as whole device units.
  const PageShape& page = page_shape();
  const double width = page.size.width_mm * kPointsPerMillimetre;
  const double height =
      page.roll ? height_units * kPointsPerUnit : page.size.height_mm * kPointsPerMillimetre;
  cairo_pdf_surface_set_size(surface_, width, height);
  return surface_;
}

bool PdfRenderer::FinishPage(cairo_t* cr) {
  cairo_show_page(cr);
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS && !write_failed_;
}

bool PdfRenderer::FinishDocument() {
  if (surface_ == nullptr) return false;
  cairo_surface_finish(surface_);
  bool rendered = cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && !write_failed_;
  DestroySurface();
  if (!rendered) {
    DiscardOutput();
    return false;
  }
  return DeliverOutput();
}

void PdfRenderer::AbandonDocument() {
  DestroySurface();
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
