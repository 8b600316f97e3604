// A PDF document of pages of text in one embedded monospaced TrueType font, written by hand:
// what the PDF printers draw is lines of glyphs at known places and white cells behind them,
// which needs none of a general renderer's machinery.
//
// Text is shown in codes that are the CP1250 characters it was printed in (two bytes each,
// Identity-H): a page's content does not depend on the rest of the document and is written
// as soon as the page ends. The font, a subset holding the glyphs the document used, follows
// the last page, with a ToUnicode map so the text can be extracted. The font's objects
// depend only on which characters were used; a few such sets are kept per process.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/truetype_subset.h"

namespace vexla::platform {

// The glyph each of the 256 codes stands for in a document; kNoGlyph for those not used.
inline constexpr std::uint16_t kNoGlyph = 0xFFFF;
using CodeGlyphs = std::array<std::uint16_t, 256>;

// The objects that embed a subset of the font, ready to be copied into a document.
struct PdfFontObjects {
  CodeGlyphs glyphs;
  std::string bytes;
  // Where each object starts within bytes, from the first font object on.
  std::vector<std::size_t> offsets;
};

// A TrueType face as PDF documents embed it.
class PdfFont {
 public:
  // Null when the scaled font's face has no TrueType outlines.
  static std::unique_ptr<PdfFont> FromScaledFont(cairo_scaled_font_t* font);

  // The font objects for the codes used, built once for each set of them and kept among the
  // most recent few.
  std::shared_ptr<const PdfFontObjects> ObjectsFor(const CodeGlyphs& used) const;

 private:
  explicit PdfFont(std::unique_ptr<const TrueTypeFont> truetype)
      : truetype_(std::move(truetype)) {}
  std::shared_ptr<const PdfFontObjects> BuildObjects(const CodeGlyphs& used) const;

  std::unique_ptr<const TrueTypeFont> truetype_;
  mutable std::mutex mutex_;
  mutable std::vector<std::shared_ptr<const PdfFontObjects>> recent_;
};

// One document, produced into a buffer that the caller empties as it goes.
class PdfWriter {
 public:
  // The page's drawing in device units of units_per_inch, with (0, 0) at the top left corner
  // of the printable area, margin_units in from the page's corner.
  struct Geometry {
    double units_per_inch;
    double margin_units;
    double font_size_units;
  };

  PdfWriter(const PdfFont& font, Geometry geometry) : font_(font), geometry_(geometry) {}

  void BeginDocument(std::string_view title);
  void BeginPage(double width_points, double height_points);
  // A white box, drawn over whatever is below it.
  void FillWhite(double left, double top, double width, double height);
  // The glyphs cairo laid out for the UTF-8 text, one glyph for each of its first characters;
  // false when a character has no CP1250 code or stands for two glyphs in the document.
  bool ShowGlyphs(std::string_view utf8, const cairo_glyph_t* glyphs, int count);
  // False when the content cannot be compressed.
  bool EndPage();
  // Writes the font, the page tree and the cross-reference table; false when the font
  // cannot be built.
  bool EndDocument();

  std::size_t page_count() const { return pages_.size(); }

  // What has been produced since the last ClearPending.
  std::string_view pending() const { return pending_; }
  void ClearPending();

 private:
  void BeginObject(int number);

  const PdfFont& font_;
  Geometry geometry_;
  std::string pending_;
  std::size_t written_before_pending_ = 0;
  // Byte offset of each object, by its number (0 unused).
  std::vector<std::size_t> offsets_;
  std::vector<int> pages_;
  std::string content_;
  std::string title_;
  CodeGlyphs used_{};
};

// Deflated with libdeflate at the level given (zlib format); empty on failure.
std::string Deflate(std::string_view data, int level);

}  // namespace vexla::platform
