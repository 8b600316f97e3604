/*
 * Turns GDI-style text output into cairo glyphs on pages. A monospaced font is sized so that each
 * character advances by a set number of units and is shared between devices; TextOut only lays
 * text out and records it, and the painting waits for EndPage, when the length of a roll page is
 * known. Calls run StartDoc, StartPage, TextOut, EndPage, EndDoc. A failure raises a flag that
 * lasts until the next StartDoc, stops further output and makes EndDoc abandon the document.
 */
#include "platform/devices/cairo_device.h"

#include "platform/devices/pdf_writer.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/encoding.h"
#include "platform/error.h"

namespace vexla::platform {

namespace {

constexpr double kMillimetresPerInch = 25.4;

using PatternPtr = CHandle<FcPattern, FcPatternDestroy>;
using FontOptionsPtr = CHandle<cairo_font_options_t, cairo_font_options_destroy>;
using ContextPtr = CHandle<cairo_t, cairo_destroy>;
using GlyphsPtr = CHandle<cairo_glyph_t, cairo_glyph_free>;
using ClustersPtr = CHandle<cairo_text_cluster_t, cairo_text_cluster_free>;

// Unhinted outlines and metrics: advances stay exactly proportional to the size, so a
// column of characters lands at the same place on a PDF page and on a PNG of any resolution.
FontOptionsPtr LinearFontOptions() {
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  return options;
}

// The identity matrix keeps measurements in layout units, independent of the resolution that
// PrepareContext applies when it draws.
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

int CairoCharAdvanceForPage(const PageSize& page, int columns) {
  const int printable = UnitsFromMillimetres(page.width_mm) - 2 * kCairoMarginUnits;
  // Division rounds down so that a full line fits: 1000 printable units over 80 columns give 12,
  // using 960. The upper bound keeps wide pages at the normal pitch, the lower one keeps the
  // result acceptable to Load, and max guards against dividing by zero.
  return std::clamp(printable / std::max(columns, 1), 1, kCairoCharAdvanceUnits);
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
  // cairo reports a failure through an object in an error state, not a null pointer, hence the
  // status checks here and after each scaled font.
  if (cairo_font_face_status(font->face_) != CAIRO_STATUS_SUCCESS) return nullptr;

  // Measured at a large size for precision; the layout counts characters, so a face whose
  // 'M' and 'i' advance differently cannot be used.
  constexpr double kProbeSize = 1000.0;
  ScaledFontPtr probe = ScaleFont(font->face_, kProbeSize);
  if (cairo_scaled_font_status(probe.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  double advance = Advance(probe.get(), "M");
  // The two advances may differ by at most 0.001 at the probe size of 1000, which allows for
  // rounding but not for a proportional face.
  if (advance <= 0 || std::fabs(advance - Advance(probe.get(), "i")) > 1e-6 * kProbeSize) {
    return nullptr;
  }
  // Advance grows in proportion to size: if 'M' takes 600 at size 1000 and 12 units are wanted,
  // the size is 1000 * 12 / 600 = 20.
  font->size_ = kProbeSize * advance_units / advance;

  font->scaled_ = ScaleFont(font->face_, font->size_);
  if (cairo_scaled_font_status(font->scaled_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(font->scaled_.get(), &extents);
  TEXTMETRIC& tm = font->metrics_;
  // Rounding both parts up keeps the strokes inside the whole-unit cell: 15.2 and 4.1 become 16
  // and 5, a height of 21. At size 20 that leaves an internal leading of 1. The max calls stop
  // rounding from making a leading negative.
  tm.tmAscent = static_cast<int>(std::ceil(extents.ascent));
  tm.tmDescent = static_cast<int>(std::ceil(extents.descent));
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - static_cast<int>(std::lround(font->size_)));
  tm.tmExternalLeading = std::max(0, static_cast<int>(std::lround(extents.height)) - tm.tmHeight);
  tm.tmAveCharWidth = advance_units;
  tm.tmMaxCharWidth = advance_units;
  // Has to follow the creation of scaled_, which the table is measured with.
  font->TabulateBytes();
  return font;
}

// Measures each CP1250 byte once so that LayOut can place text by table lookup. It is all or
// nothing: the first byte that does not become exactly one glyph in one plain cluster ends the
// work with bytes_tabulated_ still false, and texts then go through LayOutWithCairo.
void MonoFont::TabulateBytes() {
  // A NUL ends the text for cairo: it has no glyph of its own.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string utf8 = Cp1250ToUtf8(std::string(1, static_cast<char>(byte)));
    cairo_glyph_t* raw_glyphs = nullptr;
    int glyph_count = 0;
    cairo_text_cluster_t* raw_clusters = nullptr;
    int cluster_count = 0;
    cairo_text_cluster_flags_t flags{};
    cairo_status_t status = cairo_scaled_font_text_to_glyphs(
        scaled_.get(), 0, 0, utf8.data(), static_cast<int>(utf8.size()), &raw_glyphs,
        &glyph_count, &raw_clusters, &cluster_count, &flags);
    // Owned before the status is looked at, so the arrays are freed on the early return as well.
    GlyphsPtr glyphs(raw_glyphs);
    ClustersPtr clusters(raw_clusters);
    if (status != CAIRO_STATUS_SUCCESS || glyph_count != 1 || cluster_count != 1 ||
        flags != 0 || clusters.get()[0].num_glyphs != 1 ||
        clusters.get()[0].num_bytes != static_cast<int>(utf8.size())) {
      return;
    }
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(scaled_.get(), glyphs.get(), 1, &extents);
    byte_glyphs_[byte] = ByteGlyph{glyphs.get()[0].index, extents.x_advance,
                                   static_cast<int>(utf8.size())};
  }
  bytes_tabulated_ = true;
}

bool MonoFont::LayOut(std::string_view cp1250, std::vector<cairo_glyph_t>& glyphs,
                      std::vector<cairo_text_cluster_t>& clusters, double& width) const {
  if (!bytes_tabulated_) return false;
  // Without a NUL, find returns npos and substr keeps the whole text.
  cp1250 = cp1250.substr(0, cp1250.find('\0'));
  glyphs.resize(cp1250.size());
  clusters.resize(cp1250.size());
  // Placed as cairo places them: each glyph where the advances before it end.
  double x = 0;
  for (std::size_t i = 0; i < cp1250.size(); ++i) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise index before the
    // table.
    const ByteGlyph& glyph = byte_glyphs_[static_cast<unsigned char>(cp1250[i])];
    glyphs[i] = cairo_glyph_t{glyph.index, x, 0};
    clusters[i] = cairo_text_cluster_t{glyph.utf8_bytes, 1};
    // With an advance of 12, three characters start at 0, 12 and 24, and the width comes to 36.
    x += glyph.advance;
  }
  // Cairo's advance of the whole, the last glyph's origin and advance less the first
  // glyph's origin (0), is where the advances end.
  width = x;
  return true;
}

std::shared_ptr<const MonoFont> MonoFont::Shared(const char* family, int advance_units) {
  if (family == nullptr) return nullptr;
  static std::mutex mutex;
  // Allocated once and never deleted, so the cache stays usable while other static objects are
  // destroyed at exit.
  static auto* fonts = new std::map<std::pair<std::string, int>, std::shared_ptr<const MonoFont>>;
  // Held during Load too, so two threads asking for the same font cannot both load it; the price
  // is that a slow load holds up requests for other fonts.
  std::lock_guard lock(mutex);
  auto key = std::make_pair(std::string(family), advance_units);
  auto found = fonts->find(key);
  if (found != fonts->end()) return found->second;
  std::shared_ptr<const MonoFont> font = Load(family, advance_units);
  // A family that cannot be loaded is asked again next time: fonts may be installed meanwhile.
  if (font != nullptr) fonts->emplace(std::move(key), font);
  return font;
}

std::optional<PageShape> PageOfDevice(const char* device_name) {
  const std::string_view name = device_name != nullptr ? device_name : "";
  std::optional<PageShape> page = PageShapeOfDevice(name);
  if (!page) RecordError(ErrorCode::kPrinter, "page size not understood: " + std::string(name));
  return page;
}

std::shared_ptr<const MonoFont> FontForPage(const PageShape& page) {
  // Pages that work out to the same advance share one font, whatever their size.
  std::shared_ptr<const MonoFont> font =
      MonoFont::Shared(kCairoFontFamily, CairoCharAdvanceForPage(page.size, page.columns));
  if (font == nullptr) {
    RecordError(ErrorCode::kPrinter, std::string("no monospaced font ") + kCairoFontFamily);
  }
  return font;
}

const PdfFont* MonoFont::pdf_font() const {
  // The font is shared between threads as const, so the lazy construction goes through call_once.
  // Whatever the first call yields is kept, a null result included.
  std::call_once(pdf_font_once_, [this] { pdf_font_ = PdfFont::FromScaledFont(scaled_.get()); });
  return pdf_font_.get();
}

MonoFont::~MonoFont() {
  pdf_font_.reset();
  scaled_.reset();
  // face_ is a bare cairo reference with no owning wrapper, so it is released by hand, after the
  // objects made from it.
  if (face_ != nullptr) cairo_font_face_destroy(face_);
}

TextPageDevice::TextPageDevice(std::shared_ptr<const MonoFont> font, PageShape page)
    : font_(std::move(font)),
      page_(page),
      page_width_(UnitsFromMillimetres(page.size.width_mm)),
      page_height_(page.roll ? kRollPrintableUnits + 2 * kCairoMarginUnits
                             : UnitsFromMillimetres(page.size.height_mm)) {
  background_mode_ = OPAQUE;
}

TextPageDevice::~TextPageDevice() = default;

int TextPageDevice::StartDoc(const DOCINFO& info) {
  if (in_document_) return -1;
  // Cleared first so that an earlier document's failure does not carry over. in_document_ is set
  // only once BeginDocument succeeds, so after a refused start EndDoc returns -1 without
  // abandoning anything.
  failed_ = false;
  document_name_ = info.lpszDocName != nullptr ? info.lpszDocName : "";
  if (!BeginDocument(info)) return -1;
  in_document_ = true;
  return 1;
}

int TextPageDevice::StartPage() {
  if (!in_document_ || in_page_ || failed_) return 0;
  in_page_ = true;
  drawn_.clear();
  drawn_bottom_ = 0;
  cp_x_ = 0;
  cp_y_ = 0;
  return 1;
}

int TextPageDevice::PageHeightToDraw() const {
  if (!page_.roll) return page_height_;
  // At least one line's height counts, so an empty roll page still has some length. drawn_bottom_
  // is measured from below the top margin, which is why both margins are added: 100.2 becomes 101
  // plus the two.
  const double printed = std::max(drawn_bottom_, static_cast<double>(font_->metrics().tmHeight));
  return std::min(page_height_, static_cast<int>(std::ceil(printed)) + 2 * kCairoMarginUnits);
}

void CairoDevice::PrepareContext(cairo_t* cr) const {
  const double scale = surface_units_per_inch() / kCairoUnitsPerInch;
  // Scaling comes before the translation so that the margin, like every later coordinate, is in
  // layout units. Face, size and options must match those of the scaled font that measured the
  // text, or the glyphs would not fit their recorded positions.
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, kCairoMarginUnits, kCairoMarginUnits);
  cairo_set_font_face(cr, font().face());
  cairo_set_font_size(cr, font().size());
  FontOptionsPtr options = LinearFontOptions();
  cairo_set_font_options(cr, options.get());
  cairo_set_source_rgb(cr, 0, 0, 0);
}

void CairoDevice::DrawText(cairo_t* cr, const DrawnText& text) const {
  if (text.opaque) {
    // The save and restore keep the clearing operator or the white colour from reaching the glyphs
    // drawn next. A page that holds ink only has its old ink removed instead of being painted
    // white.
    cairo_save(cr);
    if (draws_ink_only()) {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_rectangle(cr, text.left, text.top, text.width, font().metrics().tmHeight);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_show_text_glyphs(cr, text.utf8.data(), static_cast<int>(text.utf8.size()),
                         text.glyphs.data(), static_cast<int>(text.glyphs.size()),
                         text.clusters.data(), static_cast<int>(text.clusters.size()),
                         text.cluster_flags);
}

bool CairoDevice::DrawPage() {
  cairo_surface_t* surface = PageSurface(page_width_units(), PageHeightToDraw());
  if (surface == nullptr) return false;
  ContextPtr cr(cairo_create(surface));
  PrepareContext(cr.get());
  // Replayed in the order of output, so the opaque background of a later text covers an earlier
  // one beneath it.
  for (const DrawnText& text : drawn_texts()) DrawText(cr.get(), text);
  // A cairo context keeps its first error, so one check covers all the drawing before it. The
  // second is needed because FinishPage works on the context as well.
  return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS && FinishPage(cr.get()) &&
         cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
}

int TextPageDevice::EndPage() {
  if (!in_page_) return -1;
  // The page ends whether or not it could be drawn, and its texts are dropped either way.
  in_page_ = false;
  const bool ok = !failed_ && DrawPage();
  drawn_.clear();
  if (!ok) {
    failed_ = true;
    return -1;
  }
  return 1;
}

int TextPageDevice::EndDoc() {
  if (!in_document_) return -1;
  // Closes a page left open. Its result can be ignored because a failure sets failed_, which is
  // read below.
  if (in_page_) EndPage();
  in_document_ = false;
  if (failed_ || !FinishDocument()) {
    AbandonDocument();
    return -1;
  }
  return 1;
}

int TextPageDevice::GetDeviceCaps(int index) {
  // Sizes leave out the margins, since drawing coordinates start at the inner corner. For a roll
  // the height is the maximum, not what will be used.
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

bool TextPageDevice::GetTextMetrics(TEXTMETRIC& metrics) {
  metrics = font_->metrics();
  return true;
}

// The slower path for a font without a complete byte table: cairo shapes the whole string, and the
// width comes from the extents of all its glyphs.
bool TextPageDevice::LayOutWithCairo(DrawnText& drawn, double& width) const {
  cairo_scaled_font_t* font = font_->scaled();
  cairo_glyph_t* raw_glyphs = nullptr;
  int glyph_count = 0;
  cairo_text_cluster_t* raw_clusters = nullptr;
  int cluster_count = 0;
  cairo_status_t status = cairo_scaled_font_text_to_glyphs(
      font, 0, 0, drawn.utf8.data(), static_cast<int>(drawn.utf8.size()), &raw_glyphs,
      &glyph_count, &raw_clusters, &cluster_count, &drawn.cluster_flags);
  GlyphsPtr glyphs(raw_glyphs);
  ClustersPtr clusters(raw_clusters);
  if (status != CAIRO_STATUS_SUCCESS) return false;
  width = 0;
  if (glyph_count > 0) {
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font, glyphs.get(), glyph_count, &extents);
    width = extents.x_advance;
  }
  drawn.glyphs.assign(glyphs.get(), glyphs.get() + glyph_count);
  drawn.clusters.assign(clusters.get(), clusters.get() + cluster_count);
  return true;
}

bool TextPageDevice::TextOut(int x, int y, const char* text, int length) {
  // A null text is accepted when the length is 0; a negative length is refused before it can
  // become a huge unsigned size.
  if (!in_page_ || failed_ || length < 0 || (text == nullptr && length > 0)) return false;
  DrawnText drawn;
  const std::string_view cp1250(text != nullptr ? text : "", length);
  drawn.utf8 = Cp1250ToUtf8(cp1250);
  double width = 0;
  if (!font_->LayOut(cp1250, drawn.glyphs, drawn.clusters, width) &&
      !LayOutWithCairo(drawn, width)) {
    failed_ = true;
    return false;
  }
  const int glyph_count = static_cast<int>(drawn.glyphs.size());

  const TEXTMETRIC& tm = font_->metrics();
  // In this mode the x and y arguments are ignored in favour of the current position.
  bool update_position = (text_align_ & TA_UPDATECP) != 0;
  double origin_x = update_position ? cp_x_ : x;
  double origin_y = update_position ? cp_y_ : y;
  double left = origin_x;
  // TA_CENTER contains the bit of TA_RIGHT, so it is compared as a whole and tested first;
  // TA_BASELINE and TA_BOTTOM below follow the same pattern.
  if ((text_align_ & TA_CENTER) == TA_CENTER) {
    left = origin_x - width / 2;
  } else if ((text_align_ & TA_RIGHT) != 0) {
    left = origin_x - width;
  }
  // With an ascent of 16, a descent of 5 and y at 100, the baseline is 116 for top alignment, 95
  // for bottom and 100 for baseline.
  double baseline = origin_y + tm.tmAscent;
  if ((text_align_ & TA_BASELINE) == TA_BASELINE) {
    baseline = origin_y;
  } else if ((text_align_ & TA_BOTTOM) != 0) {
    baseline = origin_y - tm.tmDescent;
  }

  drawn.opaque = background_mode_ == OPAQUE && width > 0;
  drawn.left = left;
  drawn.top = baseline - tm.tmAscent;
  drawn.width = width;
  // Layout started at 0, so the glyphs are moved to their place on the page only now that the
  // alignment is settled.
  for (cairo_glyph_t& glyph : drawn.glyphs) {
    glyph.x += left;
    glyph.y += baseline;
  }
  // A line counts towards the page's length even when it is blank: it is paper fed.
  drawn_bottom_ = std::max(drawn_bottom_, drawn.top + tm.tmHeight);
  if (glyph_count > 0) drawn_.push_back(std::move(drawn));

  if (update_position) {
    if ((text_align_ & TA_CENTER) == TA_CENTER) {
      // The centre stays where it was.
    } else if ((text_align_ & TA_RIGHT) != 0) {
      // The position moves to the edge where the next text continues: from 100 with a width of 36,
      // right alignment leaves it at 64 and left alignment at 136.
      cp_x_ = static_cast<int>(std::lround(left));
    } else {
      cp_x_ = static_cast<int>(std::lround(left + width));
    }
  }
  return true;
}

}  // namespace vexla::platform
