#include "platform/devices/cairo_device.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/encoding.h"

namespace vexla::platform {

namespace {

constexpr double kMillimetresPerInch = 25.4;

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

struct FontOptionsDeleter {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, FontOptionsDeleter>;

struct ScaledFontDeleter {
  void operator()(cairo_scaled_font_t* font) const { cairo_scaled_font_destroy(font); }
};
using ScaledFontPtr = std::unique_ptr<cairo_scaled_font_t, ScaledFontDeleter>;

struct GlyphsDeleter {
  void operator()(cairo_glyph_t* glyphs) const { cairo_glyph_free(glyphs); }
};
struct ClustersDeleter {
  void operator()(cairo_text_cluster_t* clusters) const { cairo_text_cluster_free(clusters); }
};

// Unhinted outlines and metrics: advances stay exactly proportional to the size, so a
// column of characters lands at the same place on a PDF page and on a PNG of any resolution.
FontOptionsPtr LinearFontOptions() {
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  return options;
}

ScaledFontPtr ScaleFont(cairo_font_face_t* face, double size) {
  cairo_matrix_t font_matrix;
  cairo_matrix_t identity;
  cairo_matrix_init_scale(&font_matrix, size, size);
  cairo_matrix_init_identity(&identity);
  FontOptionsPtr options = LinearFontOptions();
  return ScaledFontPtr(cairo_scaled_font_create(face, &font_matrix, &identity, options.get()));
}

double Advance(cairo_scaled_font_t* font, const char* character) {
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font, character, &extents);
  return extents.x_advance;
}

int UnitsFromMillimetres(double millimetres) {
  return static_cast<int>(std::lround(millimetres / kMillimetresPerInch * kCairoUnitsPerInch));
}

int MillimetresFromUnits(int units) {
  return static_cast<int>(units * kMillimetresPerInch / kCairoUnitsPerInch);
}

}  // namespace

int CairoCharAdvanceForPage(const PageSize& page) {
  const int printable = UnitsFromMillimetres(page.width_mm) - 2 * kCairoMarginUnits;
  return std::clamp(printable / kCairoMinimumColumns, 1, kCairoCharAdvanceUnits);
}

std::unique_ptr<MonoFont> MonoFont::Load(const char* family, int advance_units) {
  if (family == nullptr || advance_units <= 0) return nullptr;
  PatternPtr wanted(FcPatternCreate());
  if (!wanted) return nullptr;
  FcPatternAddString(wanted.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
  FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, wanted.get(), &result));
  if (!match || result != FcResultMatch) return nullptr;

  std::unique_ptr<MonoFont> font(new MonoFont);
  font->face_ = cairo_ft_font_face_create_for_pattern(match.get());
  if (cairo_font_face_status(font->face_) != CAIRO_STATUS_SUCCESS) return nullptr;

  // Measured at a large size for precision; the layout counts characters, so a face whose
  // 'M' and 'i' advance differently cannot be used.
  constexpr double kProbeSize = 1000.0;
  ScaledFontPtr probe = ScaleFont(font->face_, kProbeSize);
  if (cairo_scaled_font_status(probe.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  double advance = Advance(probe.get(), "M");
  if (advance <= 0 || std::fabs(advance - Advance(probe.get(), "i")) > 1e-6 * kProbeSize) {
    return nullptr;
  }
  font->size_ = kProbeSize * advance_units / advance;

  ScaledFontPtr scaled = ScaleFont(font->face_, font->size_);
  if (cairo_scaled_font_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(scaled.get(), &extents);
  TEXTMETRIC& tm = font->metrics_;
  tm.tmAscent = static_cast<int>(std::ceil(extents.ascent));
  tm.tmDescent = static_cast<int>(std::ceil(extents.descent));
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - static_cast<int>(std::lround(font->size_)));
  tm.tmExternalLeading = std::max(0, static_cast<int>(std::lround(extents.height)) - tm.tmHeight);
  tm.tmAveCharWidth = advance_units;
  tm.tmMaxCharWidth = advance_units;
  return font;
}

MonoFont::~MonoFont() {
  if (face_ != nullptr) cairo_font_face_destroy(face_);
}

CairoDevice::CairoDevice(std::unique_ptr<MonoFont> font, PageSize page)
    : font_(std::move(font)),
      page_(page),
      page_width_(UnitsFromMillimetres(page.width_mm)),
      page_height_(UnitsFromMillimetres(page.height_mm)) {
  background_mode_ = OPAQUE;
}

CairoDevice::~CairoDevice() {
  DropPage();
}

void CairoDevice::DropPage() {
  if (cr_ != nullptr) cairo_destroy(cr_);
  cr_ = nullptr;
}

int CairoDevice::StartDoc(const DOCINFO& info) {
  if (in_document_) return -1;
  failed_ = false;
  document_name_ = info.lpszDocName != nullptr ? info.lpszDocName : "";
  if (!BeginDocument(info)) return -1;
  in_document_ = true;
  return 1;
}

int CairoDevice::StartPage() {
  if (!in_document_ || cr_ != nullptr || failed_) return 0;
  cairo_surface_t* surface = PageSurface();
  if (surface == nullptr) {
    failed_ = true;
    return 0;
  }
  cr_ = cairo_create(surface);
  double scale = surface_units_per_inch() / kCairoUnitsPerInch;
  cairo_scale(cr_, scale, scale);
  cairo_translate(cr_, kCairoMarginUnits, kCairoMarginUnits);
  cairo_set_font_face(cr_, font_->face());
  cairo_set_font_size(cr_, font_->size());
  FontOptionsPtr options = LinearFontOptions();
  cairo_set_font_options(cr_, options.get());
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cp_x_ = 0;
  cp_y_ = 0;
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    failed_ = true;
    DropPage();
    return 0;
  }
  return 1;
}

int CairoDevice::EndPage() {
  if (cr_ == nullptr) return -1;
  bool ok = !failed_ && cairo_status(cr_) == CAIRO_STATUS_SUCCESS && FinishPage(cr_);
  DropPage();
  if (!ok) {
    failed_ = true;
    return -1;
  }
  return 1;
}

int CairoDevice::EndDoc() {
  if (!in_document_) return -1;
  if (cr_ != nullptr) EndPage();
  in_document_ = false;
  if (failed_ || !FinishDocument()) {
    AbandonDocument();
    return -1;
  }
  return 1;
}

int CairoDevice::GetDeviceCaps(int index) {
  int width = page_width_ - 2 * kCairoMarginUnits;
  int height = page_height_ - 2 * kCairoMarginUnits;
  switch (index) {
    case HORZRES:
      return width;
    case VERTRES:
      return height;
    case HORZSIZE:
      return MillimetresFromUnits(width);
    case VERTSIZE:
      return MillimetresFromUnits(height);
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kCairoUnitsPerInch;
    default:
      return 0;
  }
}

bool CairoDevice::GetTextMetrics(TEXTMETRIC& metrics) {
  metrics = font_->metrics();
  return true;
}

bool CairoDevice::TextOut(int x, int y, const char* text, int length) {
  if (cr_ == nullptr || failed_ || length < 0 || (text == nullptr && length > 0)) return false;
  std::string utf8 = Cp1250ToUtf8(std::string_view(text != nullptr ? text : "", length));

  cairo_scaled_font_t* font = cairo_get_scaled_font(cr_);
  cairo_glyph_t* raw_glyphs = nullptr;
  int glyph_count = 0;
  cairo_text_cluster_t* raw_clusters = nullptr;
  int cluster_count = 0;
  cairo_text_cluster_flags_t cluster_flags = {};
  cairo_status_t status = cairo_scaled_font_text_to_glyphs(
      font, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &raw_glyphs, &glyph_count,
      &raw_clusters, &cluster_count, &cluster_flags);
  std::unique_ptr<cairo_glyph_t, GlyphsDeleter> glyphs(raw_glyphs);
  std::unique_ptr<cairo_text_cluster_t, ClustersDeleter> clusters(raw_clusters);
  if (status != CAIRO_STATUS_SUCCESS) {
    failed_ = true;
    return false;
  }
  double width = 0;
  if (glyph_count > 0) {
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font, glyphs.get(), glyph_count, &extents);
    width = extents.x_advance;
  }

  const TEXTMETRIC& tm = font_->metrics();
  bool update_position = (text_align_ & TA_UPDATECP) != 0;
  double origin_x = update_position ? cp_x_ : x;
  double origin_y = update_position ? cp_y_ : y;
  double left = origin_x;
  if ((text_align_ & TA_CENTER) == TA_CENTER) {
    left = origin_x - width / 2;
  } else if ((text_align_ & TA_RIGHT) != 0) {
    left = origin_x - width;
  }
  double baseline = origin_y + tm.tmAscent;
  if ((text_align_ & TA_BASELINE) == TA_BASELINE) {
    baseline = origin_y;
  } else if ((text_align_ & TA_BOTTOM) != 0) {
    baseline = origin_y - tm.tmDescent;
  }

  if (background_mode_ == OPAQUE && width > 0) {
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_rectangle(cr_, left, baseline - tm.tmAscent, width, tm.tmHeight);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }
  for (int i = 0; i < glyph_count; ++i) {
    glyphs.get()[i].x += left;
    glyphs.get()[i].y += baseline;
  }
  if (glyph_count > 0) {
    cairo_show_text_glyphs(cr_, utf8.data(), static_cast<int>(utf8.size()), glyphs.get(),
                           glyph_count, clusters.get(), cluster_count, cluster_flags);
  }
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    failed_ = true;
    return false;
  }

  if (update_position) {
    if ((text_align_ & TA_CENTER) == TA_CENTER) {
      // The centre stays where it was.
    } else if ((text_align_ & TA_RIGHT) != 0) {
      cp_x_ = static_cast<int>(std::lround(left));
    } else {
      cp_x_ = static_cast<int>(std::lround(left + width));
    }
  }
  return true;
}

}  // namespace vexla::platform
