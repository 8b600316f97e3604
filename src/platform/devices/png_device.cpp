#include "platform/devices/png_device.h"

#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/devices/cairo_device.h"
#include "platform/devices/grey_png.h"
#include "platform/devices/published_file.h"
#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

using SurfacePtr = CHandle<cairo_surface_t, cairo_surface_destroy>;

// Keeps each finished page as PNG bytes and writes them all at EndDoc. Pages are drawn as
// ink coverage (an alpha mask), which is what an 8-bit grey image of black on white holds.
class PngDevice final : public CairoDevice {
 public:
  PngDevice(std::shared_ptr<const MonoFont> font, PageShape page, std::string folder)
      : CairoDevice(std::move(font), page), folder_(std::move(folder)) {}

 private:
  bool BeginDocument(const DOCINFO& /*info*/) override {
    pages_.clear();
    started_ = clock().Local(clock().Now());
    return true;
  }

  cairo_surface_t* PageSurface(int width_units, int height_units) override {
    const int width = PixelsFromUnits(width_units);
    const int height = PixelsFromUnits(height_units);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    if (stride <= 0) return nullptr;
    // One page's pixels, reused by the pages drawn on this thread: fresh memory for every
    // page would cost more in page faults than drawing it.
    thread_local std::vector<unsigned char> pixels;
    pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
    surface_.reset(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_A8, width,
                                                       height, stride));
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
      surface_.reset();
      return nullptr;
    }
    return surface_.get();
  }

  double surface_units_per_inch() const override { return kPngPixelsPerInch; }
  bool draws_ink_only() const override { return true; }

  bool FinishPage(cairo_t* /*cr*/) override {
    if (surface_ == nullptr) return false;
    cairo_surface_flush(surface_.get());
    std::string png = EncodeGreyPng(cairo_image_surface_get_data(surface_.get()),
                                    cairo_image_surface_get_width(surface_.get()),
                                    cairo_image_surface_get_height(surface_.get()),
                                    cairo_image_surface_get_stride(surface_.get()));
    surface_.reset();
    if (png.empty()) return false;
    pages_.push_back(std::move(png));
    return true;
  }

  bool FinishDocument() override {
    std::vector<std::string> pages = std::move(pages_);
    pages_.clear();
    if (pages.empty()) return true;
    std::vector<std::unique_ptr<PendingFile>> files;
    std::vector<PendingFile*> to_publish;
    std::vector<std::string> suffixes;
    for (std::size_t page = 0; page < pages.size(); ++page) {
      std::unique_ptr<PendingFile> file = PendingFile::Create(folder_);
      if (file == nullptr || !file->Write(pages[page].data(), pages[page].size())) return false;
      to_publish.push_back(file.get());
      files.push_back(std::move(file));
      suffixes.push_back("-" + std::to_string(page + 1) + ".png");
    }
    return PublishJournalDocument(folder_, started_, to_publish, suffixes);
  }

  void AbandonDocument() override {
    surface_.reset();
    pages_.clear();
  }

  static int PixelsFromUnits(int units) {
    return static_cast<int>(
        std::ceil(static_cast<double>(units) * kPngPixelsPerInch / kCairoUnitsPerInch));
  }

  std::string folder_;
  std::tm started_{};
  SurfacePtr surface_;
  std::vector<std::string> pages_;
};

}  // namespace

std::unique_ptr<Device> CreatePngDevice(const char* device, const char* port) {
  if (port == nullptr || *port == '\0' || !IsFolder(port)) {
    RecordError(ErrorCode::kPrinter,
                std::string("the png printer needs an existing folder, not ") +
                    (port != nullptr ? port : "nothing"));
    return nullptr;
  }
  std::optional<PageShape> page = PageOfDevice(device);
  if (!page) return nullptr;
  std::shared_ptr<const MonoFont> font = FontForPage(*page);
  if (font == nullptr) return nullptr;
  RemoveStaleTemporaries(port);
  return std::make_unique<PngDevice>(std::move(font), *page, port);
}

}  // namespace vexla::platform
