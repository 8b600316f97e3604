#include "platform/devices/png_device.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/devices/cairo_device.h"
#include "platform/devices/pdf_device.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Keeps each finished page as PNG bytes and writes them all at EndDoc.
class PngDevice final : public CairoDevice {
 public:
  PngDevice(std::unique_ptr<MonoFont> font, std::string folder)
      : CairoDevice(std::move(font), kA4), folder_(std::move(folder)) {}
  ~PngDevice() override {
    DropPage();
    DestroySurface();
  }

 private:
  bool BeginDocument(const DOCINFO& /*info*/) override {
    pages_.clear();
    started_ = clock().Local(clock().Now());
    return true;
  }

  cairo_surface_t* PageSurface() override {
    DestroySurface();
    int width = PixelsFromUnits(page_width_units());
    int height = PixelsFromUnits(page_height_units());
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      DestroySurface();
      return nullptr;
    }
    cairo_t* paper = cairo_create(surface_);
    cairo_set_source_rgb(paper, 1, 1, 1);
    cairo_paint(paper);
    cairo_status_t status = cairo_status(paper);
    cairo_destroy(paper);
    if (status != CAIRO_STATUS_SUCCESS) {
      DestroySurface();
      return nullptr;
    }
    return surface_;
  }

  double surface_units_per_inch() const override { return kPngPixelsPerInch; }

  bool FinishPage(cairo_t* /*cr*/) override {
    if (surface_ == nullptr) return false;
    cairo_surface_flush(surface_);
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface_, &AppendToString, &png);
    DestroySurface();
    if (status != CAIRO_STATUS_SUCCESS) return false;
    pages_.push_back(std::move(png));
    return true;
  }

  bool FinishDocument() override {
    std::vector<std::string> suffixes;
    std::vector<std::unique_ptr<PendingFile>> files;
    for (std::size_t page = 0; page < pages_.size(); ++page) {
      std::unique_ptr<PendingFile> file = PendingFile::Create(folder_);
      if (file == nullptr || !file->Write(pages_[page].data(), pages_[page].size())) return false;
      files.push_back(std::move(file));
      suffixes.push_back("-" + std::to_string(page + 1) + ".png");
    }
    pages_.clear();
    if (files.empty()) return true;
    std::vector<std::string> names = ClaimJournalNames(folder_, started_, suffixes);
    if (names.empty()) return false;
    for (std::size_t page = 0; page < files.size(); ++page) {
      if (!files[page]->MoveTo(names[page])) {
        // The pages already moved are part of a document that failed: take them back too.
        ReleaseJournalNames(names);
        return false;
      }
    }
    return true;
  }

  void AbandonDocument() override {
    DestroySurface();
    pages_.clear();
  }

  void DestroySurface() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }

  static int PixelsFromUnits(int units) {
    return static_cast<int>(
        std::ceil(static_cast<double>(units) * kPngPixelsPerInch / kCairoUnitsPerInch));
  }

  std::string folder_;
  std::tm started_{};
  cairo_surface_t* surface_ = nullptr;
  std::vector<std::string> pages_;
};

}  // namespace

std::unique_ptr<Device> CreatePngDevice(const char* /*device*/, const char* port) {
  if (port == nullptr || *port == '\0') return nullptr;
  if (!IsFolder(port)) return nullptr;
  std::unique_ptr<MonoFont> font = MonoFont::Load(kCairoFontFamily, kCairoCharAdvanceUnits);
  if (font == nullptr) return nullptr;
  return std::make_unique<PngDevice>(std::move(font), port);
}

}  // namespace vexla::platform
