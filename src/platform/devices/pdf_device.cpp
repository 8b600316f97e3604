#include "platform/devices/pdf_device.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

constexpr int kMaxJournalNumber = 999;
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

std::string JournalStem(const std::string& folder, const std::tm& when, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "vexla-%04d%02d%02d-%02d%02d%02d-%03d", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, number);
  return folder + "/" + name;
}

// Writes the rendered document to a temporary file beside its destination and moves it there
// at EndDoc.
class PdfFileDevice final : public PdfRenderer {
 public:
  PdfFileDevice(std::unique_ptr<MonoFont> font, std::string port, bool journal)
      : PdfRenderer(std::move(font), kA4),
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
    std::string destination = target_;
    std::vector<std::string> claimed;
    if (journal_) {
      claimed = ClaimJournalNames(folder_, started_, {".pdf"});
      if (claimed.empty()) return false;
      destination = claimed.front();
    }
    bool moved = file_->MoveTo(destination);
    file_.reset();
    if (!moved) ReleaseJournalNames(claimed);
    return moved;
  }
  void DiscardOutput() override { file_.reset(); }

  std::string folder_;
  std::string target_;
  bool journal_;
  std::tm started_{};
  std::unique_ptr<PendingFile> file_;
};

}  // namespace

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.vexla-%ld-%u.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1));
    std::string path = folder + name;
    int fd = file_ops().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<PendingFile>(new PendingFile(path, fd));
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

PendingFile::~PendingFile() {
  Close();
  if (!moved_) file_ops().unlink(path_.c_str());
}

void PendingFile::Close() {
  if (fd_ >= 0) file_ops().close(fd_);
  fd_ = -1;
}

bool PendingFile::Write(const void* data, std::size_t size) {
  return size == 0 || (fd_ >= 0 && WriteAll(fd_, data, size));
}

bool PendingFile::MoveTo(const std::string& path) {
  if (fd_ < 0) return false;
  bool flushed = file_ops().fsync(fd_) == 0;
  bool closed = file_ops().close(fd_) == 0;
  fd_ = -1;
  if (!flushed || !closed) return false;
  if (file_ops().rename(path_.c_str(), path.c_str()) != 0) return false;
  moved_ = true;
  return true;
}

std::vector<std::string> ClaimJournalNames(const std::string& folder, const std::tm& when,
                                           const std::vector<std::string>& suffixes) {
  for (int number = 1; number <= kMaxJournalNumber; ++number) {
    std::string stem = JournalStem(folder, when, number);
    std::vector<std::string> claimed;
    bool taken = false;
    for (const std::string& suffix : suffixes) {
      std::string path = stem + suffix;
      int fd = file_ops().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        int error = errno;
        ReleaseJournalNames(claimed);
        if (error != EEXIST) return {};
        taken = true;
        break;
      }
      file_ops().close(fd);
      claimed.push_back(path);
    }
    if (!taken) return claimed;
  }
  return {};
}

void ReleaseJournalNames(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) file_ops().unlink(path.c_str());
}

PdfRenderer::~PdfRenderer() {
  DestroySurface();
}

void PdfRenderer::DestroySurface() {
  // Destroying an unfinished surface finishes it, which writes the rest of the document:
  // by then nothing wants it.
  DropPage();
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
  surface_ = cairo_pdf_surface_create_for_stream(&WriteThunk, this,
                                                 page_size().width_mm * kPointsPerMillimetre,
                                                 page_size().height_mm * kPointsPerMillimetre);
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

std::unique_ptr<Device> CreatePdfDevice(const char* /*device*/, const char* port) {
  if (port == nullptr || *port == '\0') return nullptr;
  std::string target = port;
  bool journal = IsFolder(target);
  if (!journal && !IsFolder(FolderOf(target))) return nullptr;
  std::unique_ptr<MonoFont> font = MonoFont::Load(kCairoFontFamily, kCairoCharAdvanceUnits);
  if (font == nullptr) return nullptr;
  return std::make_unique<PdfFileDevice>(std::move(font), std::move(target), journal);
}

}  // namespace vexla::platform
