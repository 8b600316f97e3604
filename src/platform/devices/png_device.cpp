#include "platform/devices/png_device.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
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
using ContextPtr = CHandle<cairo_t, cairo_destroy>;

// A rectangle of pixels, right and bottom excluded.
struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool empty() const { return left >= right || top >= bottom; }
  bool Overlaps(const PixelBox& other) const {
    return !empty() && !other.empty() && left < other.right && other.left < right &&
           top < other.bottom && other.top < bottom;
  }
  void Add(const PixelBox& other) {
    if (other.empty()) return;
    if (empty()) {
      *this = other;
      return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
  }
};

// One glyph's ink as cairo draws it on an 8-bit mask: the coverage of its inked pixels,
// from a corner `left` and `top` pixels from the whole pixel its origin rounds to.
struct GlyphMask {
  bool drawable = false;  // false: cairo must draw it (its ink did not fit the probe)
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

// Cairo 1.16 draws a glyph on an image surface by compositing one coverage mask per glyph
// (rendered once, with no sub-pixel phase) at its origin rounded to the nearest whole pixel,
// halves upward. The masks kept here are those masks, taken from cairo itself, so a glyph
// copied onto a page is the pixels cairo would draw there.
class GlyphMasks {
 public:
  // ctm: the page context's user-to-pixel transformation; em_pixels: the font's size in
  // pixels.
  GlyphMasks(const cairo_matrix_t& ctm, double em_pixels)
      : ctm_(ctm), probe_size_(2 * static_cast<int>(std::ceil(em_pixels)) + 8) {}

  // The mask of glyph index, drawn with cairo on first use through a context that
  // prepare(cairo_t*) sets up as the page's.
  template <typename Prepare>
  const GlyphMask& Mask(unsigned long index, const Prepare& prepare) {
    auto found = masks_.find(index);
    if (found != masks_.end()) return found->second;
    return masks_.emplace(index, Render(index, prepare)).first->second;
  }

  // The pixel a glyph's origin at x, y (user units) rounds to; false when it is too far
  // off any page to matter.
  bool Origin(double x, double y, int& pixel_x, int& pixel_y) const {
    cairo_matrix_transform_point(&ctm_, &x, &y);
    constexpr double kFar = 1 << 24;
    if (!(std::fabs(x) < kFar && std::fabs(y) < kFar)) return false;
    pixel_x = RoundHalfUp(x);
    pixel_y = RoundHalfUp(y);
    return true;
  }

 private:
  static int RoundHalfUp(double value) {
    const double floor = std::floor(value);
    return static_cast<int>(floor) + (value - floor >= 0.5 ? 1 : 0);
  }

  template <typename Prepare>
  GlyphMask Render(unsigned long index, const Prepare& prepare) const {
    GlyphMask mask;
    // The glyph's origin at the probe's centre, an em of room on every side of it.
    const int size = probe_size_;
    SurfacePtr probe(cairo_image_surface_create(CAIRO_FORMAT_A8, size, size));
    ContextPtr cr(cairo_create(probe.get()));
    prepare(cr.get());
    // The user position whose pixel is the probe's centre exactly.
    cairo_matrix_t to_user = ctm_;
    if (cairo_matrix_invert(&to_user) != CAIRO_STATUS_SUCCESS) return mask;
    double x = size / 2;
    double y = size / 2;
    cairo_matrix_transform_point(&to_user, &x, &y);
    int origin_x = 0;
    int origin_y = 0;
    if (!Origin(x, y, origin_x, origin_y)) return mask;
    cairo_glyph_t glyph{index, x, y};
    cairo_show_glyphs(cr.get(), &glyph, 1);
    cairo_surface_flush(probe.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return mask;
    const unsigned char* data = cairo_image_surface_get_data(probe.get());
    const int stride = cairo_image_surface_get_stride(probe.get());
    PixelBox ink;
    bool touches_edge = false;
    for (int row = 0; row < size; ++row) {
      for (int column = 0; column < size; ++column) {
        if (data[row * stride + column] == 0) continue;
        ink.Add({column, row, column + 1, row + 1});
        touches_edge |= row == 0 || column == 0 || row == size - 1 || column == size - 1;
      }
    }
    if (touches_edge) return mask;
    mask.drawable = true;
    if (ink.empty()) return mask;
    mask.left = ink.left - origin_x;
    mask.top = ink.top - origin_y;
    mask.width = ink.right - ink.left;
    mask.height = ink.bottom - ink.top;
    mask.coverage.resize(static_cast<std::size_t>(mask.width) * mask.height);
    for (int row = 0; row < mask.height; ++row) {
      std::memcpy(mask.coverage.data() + static_cast<std::size_t>(row) * mask.width,
                  data + (ink.top + row) * stride + ink.left, mask.width);
    }
    return mask;
  }

  cairo_matrix_t ctm_;
  int probe_size_;
  std::unordered_map<unsigned long, GlyphMask> masks_;
};

// a OVER m for ink coverages, as pixman computes it for a solid black source through a
// mask on an 8-bit mask: m + a (255 - m) / 255, rounded to nearest.
std::uint8_t InkOver(std::uint8_t a, std::uint8_t m) {
  const unsigned t = static_cast<unsigned>(a) * (255u - m) + 0x80u;
  return static_cast<std::uint8_t>(m + (((t >> 8) + t) >> 8));
}

// The glyph masks of one font at one resolution, rendered once per process and used by one
// page at a time. The font is kept alive with them, so that no other font can take its
// address and be drawn with its masks.
struct SharedMasks {
  std::shared_ptr<const MonoFont> font;
  std::mutex mutex;
  std::unique_ptr<GlyphMasks> masks;
};

SharedMasks& MasksFor(const std::shared_ptr<const MonoFont>& font, double units_per_inch) {
  static std::mutex mutex;
  static auto* all = new std::map<std::pair<const MonoFont*, double>, SharedMasks>;
  std::lock_guard lock(mutex);
  SharedMasks& masks = (*all)[{font.get(), units_per_inch}];
  if (masks.font == nullptr) masks.font = font;
  return masks;
}

// Keeps each finished page as PNG bytes and writes them all at EndDoc. Pages are drawn as
// ink coverage (an alpha mask), which is what an 8-bit grey image of black on white holds.
class PngDevice final : public CairoDevice {
 public:
  PngDevice(const std::shared_ptr<const MonoFont>& font, PageShape page, std::string folder)
      : CairoDevice(font, page),
        folder_(std::move(folder)),
        masks_(MasksFor(font, kPngPixelsPerInch)) {}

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

  // Draws the page as cairo would, copying each glyph's cached mask instead of asking
  // cairo for every glyph: several times faster. Cairo still draws a text whose glyphs'
  // ink overlaps (it would add their masks before compositing) and a text whose opaque
  // paper would cover ink drawn before it.
  bool DrawPage() override {
    cairo_surface_t* surface = PageSurface(page_width_units(), PageHeightToDraw());
    if (surface == nullptr) return false;
    page_ = {cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
             cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface)};
    ContextPtr cr;
    // The font may be shared by pages drawn on other threads; its masks are locked while the
    // page is drawn, not while it is encoded.
    SharedMasks& shared = masks_;
    std::unique_lock lock(shared.mutex);
    if (shared.masks == nullptr) {
      ContextPtr probe(cairo_create(surface));
      PrepareContext(probe.get());
      cairo_matrix_t ctm;
      cairo_get_matrix(probe.get(), &ctm);
      shared.masks = std::make_unique<GlyphMasks>(
          ctm, font().size() * surface_units_per_inch() / kCairoUnitsPerInch);
    }
    GlyphMasks& masks = *shared.masks;
    const auto prepare_probe = [this](cairo_t* probe) { PrepareContext(probe); };

    inked_.clear();
    for (const DrawnText& text : drawn_texts()) {
      PixelBox ink;
      const bool by_cairo = !PlaceGlyphs(masks, prepare_probe, text, ink) ||
                            (text.opaque && CoversInk(PaperBox(text)));
      if (by_cairo) {
        if (cr == nullptr) {
          cr.reset(cairo_create(surface));
          PrepareContext(cr.get());
        }
        cairo_surface_mark_dirty(surface);
        DrawText(cr.get(), text);
        cairo_surface_flush(surface);
      } else if (CoversInk(ink)) {
        for (const Placed& placed : placed_) Composite(*placed.mask, placed.box);
      } else {
        // Nothing is under these glyphs yet, and they do not overlap one another.
        for (const Placed& placed : placed_) Copy(*placed.mask, placed.box);
      }
      if (!ink.empty()) inked_.push_back(ink);
    }
    const bool drawn = cr == nullptr || cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
    cr.reset();
    lock.unlock();
    return drawn && FinishPage(nullptr);
  }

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
      suffixes.push_back(std::string("-").append(std::to_string(page + 1)).append(".png"));
    }
    return PublishJournalDocument(folder_, started_, to_publish, suffixes);
  }

  void AbandonDocument() override {
    surface_.reset();
    pages_.clear();
  }

  struct PagePixels {
    unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
  };
  struct Placed {
    const GlyphMask* mask;
    PixelBox box;
  };

  // Places the text's glyph masks in placed_ and their ink in ink; false when cairo must
  // draw the text: a glyph has no mask, or the ink of two glyphs may overlap. The ink is
  // the whole page when a glyph has no mask.
  template <typename Prepare>
  bool PlaceGlyphs(GlyphMasks& masks, const Prepare& prepare, const DrawnText& text,
                   PixelBox& ink) {
    placed_.clear();
    bool apart = true;
    for (const cairo_glyph_t& glyph : text.glyphs) {
      const GlyphMask& mask = masks.Mask(glyph.index, prepare);
      if (!mask.drawable) {
        ink = {0, 0, page_.width, page_.height};
        return false;
      }
      int x = 0;
      int y = 0;
      if (!masks.Origin(glyph.x, glyph.y, x, y)) continue;
      const PixelBox box{x + mask.left, y + mask.top, x + mask.left + mask.width,
                         y + mask.top + mask.height};
      apart = apart && !box.Overlaps(ink);
      ink.Add(box);
      placed_.push_back({&mask, box});
    }
    return apart;
  }

  // The whole pixels that a text's opaque paper touches.
  PixelBox PaperBox(const DrawnText& text) const {
    double left = text.left;
    double top = text.top;
    double right = text.left + text.width;
    double bottom = text.top + font().metrics().tmHeight;
    const double scale = surface_units_per_inch() / kCairoUnitsPerInch;
    const double margin = kCairoMarginUnits;
    const auto clamp = [](double value) { return std::clamp(value, -1e9, 1e9); };
    return {static_cast<int>(std::floor(clamp((left + margin) * scale))) - 1,
            static_cast<int>(std::floor(clamp((top + margin) * scale))) - 1,
            static_cast<int>(std::ceil(clamp((right + margin) * scale))) + 1,
            static_cast<int>(std::ceil(clamp((bottom + margin) * scale))) + 1};
  }

  bool CoversInk(const PixelBox& paper) const {
    return std::any_of(inked_.begin(), inked_.end(),
                       [&](const PixelBox& ink) { return ink.Overlaps(paper); });
  }

  // The part of box that lies on the page.
  PixelBox OnPage(const PixelBox& box) const {
    return {std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, page_.width),
            std::min(box.bottom, page_.height)};
  }

  // mask OVER the page at box, clipped to the page.
  void Composite(const GlyphMask& mask, const PixelBox& box) const {
    const PixelBox clip = OnPage(box);
    for (int y = clip.top; y < clip.bottom; ++y) {
      const std::uint8_t* from =
          mask.coverage.data() + static_cast<std::size_t>(y - box.top) * mask.width;
      std::uint8_t* to = page_.data + static_cast<std::ptrdiff_t>(y) * page_.stride;
      for (int x = clip.left; x < clip.right; ++x) {
        const std::uint8_t m = from[x - box.left];
        if (m != 0) to[x] = InkOver(to[x], m);
      }
    }
  }

  // The page at box, clipped to the page, becomes mask: what mask OVER blank paper gives.
  void Copy(const GlyphMask& mask, const PixelBox& box) const {
    const PixelBox clip = OnPage(box);
    if (clip.left >= clip.right) return;
    for (int y = clip.top; y < clip.bottom; ++y) {
      std::memcpy(page_.data + static_cast<std::ptrdiff_t>(y) * page_.stride + clip.left,
                  mask.coverage.data() + static_cast<std::size_t>(y - box.top) * mask.width +
                      (clip.left - box.left),
                  static_cast<std::size_t>(clip.right - clip.left));
    }
  }

  static int PixelsFromUnits(int units) {
    return static_cast<int>(
        std::ceil(static_cast<double>(units) * kPngPixelsPerInch / kCairoUnitsPerInch));
  }

  std::string folder_;
  std::tm started_{};
  SurfacePtr surface_;
  std::vector<std::string> pages_;
  SharedMasks& masks_;
  // The page being drawn, the ink boxes of its texts so far, one text's glyphs.
  PagePixels page_;
  std::vector<PixelBox> inked_;
  std::vector<Placed> placed_;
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
  return std::make_unique<PngDevice>(font, *page, port);
}

}  // namespace vexla::platform
