// A TrueType font's tables, read once, from which a subset for embedding in a PDF is built:
// the glyphs asked for (and the components of composite ones) keep their glyph ids, every
// other glyph is empty. Such a font needs no renumbering of composite glyphs and no cmap: a
// PDF addresses its glyphs by id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vexla::platform {

class TrueTypeFont {
 public:
  // The face's tables; null when it has no TrueType outlines or a table is malformed.
  static std::unique_ptr<const TrueTypeFont> FromFace(FT_Face face);

  // A font file holding the glyphs given, those they are composed of and glyph 0.
  std::string Subset(const std::vector<std::uint16_t>& glyphs) const;

  int units_per_em() const { return units_per_em_; }
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  int cap_height() const { return cap_height_; }
  // xMin, yMin, xMax, yMax of all glyphs, in font units.
  const int* bounding_box() const { return bbox_; }
  int advance(std::uint16_t glyph) const;
  const std::string& postscript_name() const { return postscript_name_; }

 private:
  TrueTypeFont() = default;
  bool Parse();
  // The glyph's outline bytes in the glyf table (empty for a glyph without an outline).
  std::string_view GlyphData(std::uint16_t glyph) const;
  void AddComponents(std::uint16_t glyph, std::vector<bool>& wanted) const;

  std::string head_, hhea_, maxp_, hmtx_, loca_, glyf_;
  // Hinting programs, copied whole when the font has them.
  std::string cvt_, fpgm_, prep_;
  bool long_offsets_ = false;
  int glyph_count_ = 0;
  int metrics_count_ = 0;
  int units_per_em_ = 1000;
  int ascender_ = 0;
  int descender_ = 0;
  int cap_height_ = 0;
  int bbox_[4] = {0, 0, 0, 0};
  std::string postscript_name_;
};

}  // namespace vexla::platform
