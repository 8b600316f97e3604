/*
 * Checks that a font cut down to chosen glyphs still gives FreeType the same outlines as the whole
 * font. The glyph numbers come from the CP1250 bytes from 0x20 up, turned into UTF-8, then into
 * code points, then looked up in the face locked from the cairo font. The subset's bytes are
 * opened as a second face in a separate FreeType library, and both faces are compared under the
 * same glyph numbers. The first face has to stay locked until the last comparison, and the subset
 * string has to outlive the face opened over it.
 */
#include "platform/devices/truetype_subset.h"

#include <cairo-ft.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "platform/encoding.h"

namespace vexla::platform {
namespace {

class FreeTypeLibrary {
 public:
  FreeTypeLibrary() { FT_Init_FreeType(&library_); }
  ~FreeTypeLibrary() { FT_Done_FreeType(library_); }
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// A glyph's outline in font units, as FreeType loads it (composites resolved).
struct Outline {
  bool loaded = false;
  std::vector<FT_Vector> points;
  std::vector<short> contours;
  FT_Pos advance = 0;
};

Outline OutlineOf(FT_Face face, unsigned glyph) {
  Outline outline;
  // FT_LOAD_NO_SCALE keeps the coordinates in font units, so no size has to be set and outlines
  // can be compared exactly. On failure loaded stays false, which tells a missing glyph from one
  // that loads with no points, such as a space.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return outline;
  outline.loaded = true;
  const FT_Outline& o = face->glyph->outline;
  // Copied because a face has one glyph slot, which the next FT_Load_Glyph overwrites.
  outline.points.assign(o.points, o.points + o.n_points);
  outline.contours.assign(o.contours, o.contours + o.n_contours);
  outline.advance = face->glyph->metrics.horiAdvance;
  return outline;
}

bool IsComposite(FT_Face face, unsigned glyph) {
  // Without FT_LOAD_NO_RECURSE FreeType would merge the components and report a plain outline.
  return FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) == 0 &&
         face->glyph->format == FT_GLYPH_FORMAT_COMPOSITE;
}

// The subset of the glyphs of every CP1250 character loads in FreeType with each of those
// glyphs exactly as in the whole font: composite ones (the accented letters) with their
// components. A glyph not asked for is empty.
TEST(TrueTypeSubsetTest, KeepsTheGlyphsOfEveryCp1250CharacterAndEmptiesTheRest) {
  std::shared_ptr<const MonoFont> font = MonoFont::Shared(kCairoFontFamily, kCairoCharAdvanceUnits);
  ASSERT_NE(font, nullptr);
  FT_Face whole = cairo_ft_scaled_font_lock_face(font->scaled());
  ASSERT_NE(whole, nullptr);
  std::unique_ptr<const TrueTypeFont> truetype = TrueTypeFont::FromFace(whole);
  ASSERT_NE(truetype, nullptr);

  std::set<unsigned> wanted;
  for (int byte = 0x20; byte < 0x100; ++byte) {
    const std::string utf8 = Cp1250ToUtf8(std::string(1, static_cast<char>(byte)));
    FT_ULong code = 0;
    // The character of a one- to three-byte UTF-8 sequence.
    const auto lead = static_cast<unsigned char>(utf8[0]);
    if (lead < 0x80) {
      code = lead;
    } else if (lead < 0xE0) {
      code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[1]) & 0x3Fu);
    } else {
      // For the euro sign, E2 82 AC, this is 0x2000 | 0x80 | 0x2C = 0x20AC.
      code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(utf8[2]) & 0x3Fu);
    }
    // Index 0 means that the font has no glyph for the character. The set drops repeats and keeps
    // the numbers ascending.
    if (const FT_UInt glyph = FT_Get_Char_Index(whole, code); glyph != 0) wanted.insert(glyph);
  }
  // A character outside CP1250 that the whole font does have: the sample of a glyph not asked for.
  const FT_UInt cyrillic_zhe = FT_Get_Char_Index(whole, 0x0416);
  ASSERT_NE(cyrillic_zhe, 0u);
  ASSERT_EQ(wanted.count(cyrillic_zhe), 0u);

  const std::string subset =
      truetype->Subset(std::vector<std::uint16_t>(wanted.begin(), wanted.end()));
  FreeTypeLibrary library;
  FT_Face part = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(subset.data()),
                               static_cast<FT_Long>(subset.size()), 0, &part),
            0);
  int composites = 0;
  for (unsigned glyph : wanted) {
    SCOPED_TRACE(glyph);
    composites += IsComposite(whole, glyph) ? 1 : 0;
    const Outline expected = OutlineOf(whole, glyph);
    const Outline got = OutlineOf(part, glyph);
    ASSERT_TRUE(expected.loaded);
    ASSERT_TRUE(got.loaded);
    EXPECT_EQ(got.advance, expected.advance);
    EXPECT_EQ(got.contours, expected.contours);
    ASSERT_EQ(got.points.size(), expected.points.size());
    for (std::size_t i = 0; i < got.points.size(); ++i) {
      EXPECT_EQ(got.points[i].x, expected.points[i].x);
      EXPECT_EQ(got.points[i].y, expected.points[i].y);
    }
  }
  // Makes sure that the comparison above really covered composite glyphs.
  EXPECT_GT(composites, 20);
  EXPECT_LT(subset.size(), 80'000u);
  const Outline dropped = OutlineOf(part, cyrillic_zhe);
  EXPECT_TRUE(!dropped.loaded || dropped.points.empty());
  // The whole font draws this glyph, so its absence from the subset comes from the subsetting.
  EXPECT_FALSE(OutlineOf(whole, cyrillic_zhe).points.empty());
  FT_Done_Face(part);
  cairo_ft_scaled_font_unlock_face(font->scaled());
}

}  // namespace
}  // namespace vexla::platform
