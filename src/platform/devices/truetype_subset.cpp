/*
 * Copies a face's TrueType tables out of FreeType and writes smaller font files from them.
 * FromFace loads the tables and has Parse check their sizes and read the header fields; later
 * reads rely on those checks. Subset marks the wanted glyphs, with AddComponents following
 * composite ones, rebuilds glyf and loca, shortens hmtx to match, and lays out the directory and
 * the padded tables. The loaded tables stay unchanged, so one font can give many subsets.
 */
#include "platform/devices/truetype_subset.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

namespace vexla::platform {

namespace {

// Font data is big-endian. The casts keep bytes from 0x80 up from being sign-extended where char
// is signed; the caller must ensure that at + 1 lies inside the data.
std::uint16_t Read16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(data[at]) << 8) |
                                    static_cast<unsigned char>(data[at + 1]));
}

std::int16_t ReadSigned16(std::string_view data, std::size_t at) {
  return static_cast<std::int16_t>(Read16(data, at));
}

std::uint32_t Read32(std::string_view data, std::size_t at) {
  return (static_cast<std::uint32_t>(Read16(data, at)) << 16) | Read16(data, at + 2);
}

void Put16(std::string& data, std::size_t at, std::uint32_t value) {
  data[at] = static_cast<char>((value >> 8) & 0xFF);
  data[at + 1] = static_cast<char>(value & 0xFF);
}

void Put32(std::string& data, std::size_t at, std::uint32_t value) {
  Put16(data, at, value >> 16);
  Put16(data, at + 2, value);
}

void Append16(std::string& data, std::uint32_t value) {
  data.push_back(static_cast<char>((value >> 8) & 0xFF));
  data.push_back(static_cast<char>(value & 0xFF));
}

void Append32(std::string& data, std::uint32_t value) {
  Append16(data, value >> 16);
  Append16(data, value);
}

// The sum of the big-endian 32-bit words of the data, zero-padded to a whole word.
std::uint32_t TableChecksum(std::string_view data) {
  std::uint32_t sum = 0;
  std::size_t whole = data.size() & ~std::size_t{3};
  for (std::size_t at = 0; at < whole; at += 4) sum += Read32(data, at);
  std::uint32_t last = 0;
  for (std::size_t at = whole; at < data.size(); ++at) {
    // Left-over bytes fill the last word from its high end: of six bytes, the fifth is shifted by
    // 24 and the sixth by 16.
    last |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at]))
            << (24 - 8 * (at - whole));
  }
  return sum + last;
}

std::string LoadTable(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  // Without a buffer FreeType only reports the length. An empty result stands for a table that is
  // absent or could not be read.
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
  std::string table(length, '\0');
  if (FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(table.data()), &length) !=
      0) {
    return {};
  }
  return table;
}

// Composite glyph flags.
constexpr std::uint16_t kArgsAreWords = 0x0001;
constexpr std::uint16_t kHaveScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHaveXAndYScale = 0x0040;
constexpr std::uint16_t kHaveTwoByTwo = 0x0080;

constexpr std::size_t kGlyphHeaderSize = 10;

}  // namespace

std::unique_ptr<const TrueTypeFont> TrueTypeFont::FromFace(FT_Face face) {
  if (face == nullptr || !FT_IS_SFNT(face)) return nullptr;
  std::unique_ptr<TrueTypeFont> font(new TrueTypeFont);
  font->head_ = LoadTable(face, TTAG_head);
  font->hhea_ = LoadTable(face, TTAG_hhea);
  font->maxp_ = LoadTable(face, TTAG_maxp);
  font->hmtx_ = LoadTable(face, TTAG_hmtx);
  font->loca_ = LoadTable(face, TTAG_loca);
  font->glyf_ = LoadTable(face, TTAG_glyf);
  font->cvt_ = LoadTable(face, TTAG_cvt);
  font->fpgm_ = LoadTable(face, TTAG_fpgm);
  font->prep_ = LoadTable(face, TTAG_prep);
  if (const char* name = FT_Get_Postscript_Name(face)) font->postscript_name_ = name;
  // The cap height exists in OS/2 from version 2 on; otherwise it stays 0 and Parse takes the
  // ascender instead.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 != nullptr && os2->version >= 2) {
    font->cap_height_ = os2->sCapHeight;
  }
  if (!font->Parse()) return nullptr;
  return font;
}

bool TrueTypeFont::Parse() {
  // These sizes cover each fixed offset read below, the furthest being two bytes at 50 in head, 34
  // in hhea and 4 in maxp.
  if (head_.size() < 54 || hhea_.size() < 36 || maxp_.size() < 6 || glyf_.empty()) return false;
  units_per_em_ = Read16(head_, 18);
  for (int i = 0; i < 4; ++i) bbox_[i] = ReadSigned16(head_, 36 + 2 * i);
  long_offsets_ = ReadSigned16(head_, 50) == 1;
  ascender_ = ReadSigned16(hhea_, 4);
  descender_ = ReadSigned16(hhea_, 6);
  metrics_count_ = Read16(hhea_, 34);
  glyph_count_ = Read16(maxp_, 4);
  if (units_per_em_ == 0 || glyph_count_ == 0 || metrics_count_ == 0 ||
      metrics_count_ > glyph_count_) {
    return false;
  }
  const std::size_t offset_size = long_offsets_ ? 4 : 2;
  // One offset more than there are glyphs marks the end of the last: 100 glyphs need 202 bytes
  // with short offsets.
  if (loca_.size() < offset_size * (glyph_count_ + 1)) return false;
  if (hmtx_.size() < 4u * metrics_count_ + 2u * (glyph_count_ - metrics_count_)) return false;
  if (cap_height_ == 0) cap_height_ = ascender_;
  if (postscript_name_.empty()) postscript_name_ = "Font";
  return true;
}

int TrueTypeFont::advance(std::uint16_t glyph) const {
  // Glyphs past the full hmtx entries share the last advance: with 3 entries, glyph 7 reads entry
  // 2, at byte 8.
  const int index = std::min<int>(glyph, metrics_count_ - 1);
  return Read16(hmtx_, 4 * index);
}

std::string_view TrueTypeFont::GlyphData(std::uint16_t glyph) const {
  if (glyph >= glyph_count_) return {};
  std::size_t start = 0;
  std::size_t end = 0;
  if (long_offsets_) {
    start = Read32(loca_, 4 * glyph);
    end = Read32(loca_, 4 * glyph + 4);
  } else {
    start = 2u * Read16(loca_, 2 * glyph);
    end = 2u * Read16(loca_, 2 * glyph + 2);
  }
  // Equal offsets mean no outline; reversed ones or an end past the table are treated the same
  // way.
  if (start >= end || end > glyf_.size()) return {};
  return std::string_view(glyf_).substr(start, end - start);
}

void TrueTypeFont::AddComponents(std::uint16_t glyph, std::vector<bool>& wanted) const {
  std::vector<std::uint16_t> pending{glyph};
  while (!pending.empty()) {
    std::string_view data = GlyphData(pending.back());
    pending.pop_back();
    if (data.size() < kGlyphHeaderSize || ReadSigned16(data, 0) >= 0) continue;
    std::size_t at = kGlyphHeaderSize;
    std::uint16_t flags = kMoreComponents;
    while ((flags & kMoreComponents) != 0 && at + 4 <= data.size()) {
      flags = Read16(data, at);
      const std::uint16_t component = Read16(data, at + 2);
      // Marking before queueing keeps a component from being queued twice, so glyphs that refer to
      // each other in a circle still end.
      if (component < glyph_count_ && !wanted[component]) {
        wanted[component] = true;
        pending.push_back(component);
      }
      // Steps over flags and glyph id (4 bytes), the two arguments and any scale. Flags 0x0029
      // mean word arguments, one scale and more to come, so 4 + 4 + 2 = 10 bytes on.
      at += 4 + ((flags & kArgsAreWords) != 0 ? 4 : 2);
      if ((flags & kHaveScale) != 0) {
        at += 2;
      } else if ((flags & kHaveXAndYScale) != 0) {
        at += 4;
      } else if ((flags & kHaveTwoByTwo) != 0) {
        at += 8;
      }
    }
  }
}

std::string TrueTypeFont::Subset(const std::vector<std::uint16_t>& glyphs) const {
  std::vector<bool> wanted(glyph_count_, false);
  wanted[0] = true;
  for (std::uint16_t glyph : glyphs) {
    if (glyph < glyph_count_ && !wanted[glyph]) {
      wanted[glyph] = true;
      AddComponents(glyph, wanted);
    }
  }
  int count = glyph_count_;
  while (count > 1 && !wanted[count - 1]) --count;

  // Glyph ids are kept: a glyph not wanted is an empty one. Offsets are long, each glyph on
  // a four-byte boundary.
  std::string glyf;
  std::string loca;
  loca.reserve(4u * (count + 1));
  for (int glyph = 0; glyph < count; ++glyph) {
    // Written for unwanted glyphs too: the next offset is then the same, which makes the glyph
    // empty while ids stay in place.
    Append32(loca, static_cast<std::uint32_t>(glyf.size()));
    if (!wanted[glyph]) continue;
    glyf.append(GlyphData(static_cast<std::uint16_t>(glyph)));
    glyf.resize((glyf.size() + 3) & ~std::size_t{3}, '\0');
  }
  Append32(loca, static_cast<std::uint32_t>(glyf.size()));

  const int metrics = std::min(metrics_count_, count);
  // Full entries take 4 bytes, bare side bearings 2: with 3 full entries and 5 glyphs, 16 bytes
  // are kept.
  std::string hmtx = hmtx_.substr(0, 4u * metrics + 2u * (count - metrics));
  std::string head = head_;
  // Both checksums below, the table's own and the whole file's, need this field to be zero while
  // they are summed.
  Put32(head, 8, 0);  // checkSumAdjustment, set below
  Put16(head, 50, 1);  // long offsets
  std::string hhea = hhea_;
  Put16(hhea, 34, static_cast<std::uint32_t>(metrics));
  std::string maxp = maxp_;
  Put16(maxp, 4, static_cast<std::uint32_t>(count));

  // In the order of their tags, as the table directory must list them.
  std::vector<std::pair<const char*, const std::string*>> tables = {
      {"cvt ", &cvt_}, {"fpgm", &fpgm_}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
      {"hmtx", &hmtx}, {"loca", &loca},  {"maxp", &maxp}, {"prep", &prep_}};
  std::erase_if(tables, [](const auto& table) { return table.second->empty(); });

  const auto table_count = static_cast<std::uint16_t>(tables.size());
  // The directory's search fields rest on the largest power of two not above the table count: nine
  // tables give 8 and 3, so 128, 3 and 16 are written.
  std::uint16_t power = 1;
  std::uint16_t selector = 0;
  while (power * 2 <= table_count) {
    power *= 2;
    ++selector;
  }
  std::string font;
  Append32(font, 0x00010000);
  Append16(font, table_count);
  Append16(font, power * 16u);
  Append16(font, selector);
  Append16(font, table_count * 16u - power * 16u);
  std::size_t offset = 12 + 16u * table_count;
  std::size_t head_offset = 0;
  for (const auto& [tag, data] : tables) {
    font.append(tag, 4);
    Append32(font, TableChecksum(*data));
    Append32(font, static_cast<std::uint32_t>(offset));
    Append32(font, static_cast<std::uint32_t>(data->size()));
    if (data == &head) head_offset = offset;
    // The directory holds the unpadded size, while offsets advance by the padded one; the loop
    // below must pad in the same way and order.
    offset += (data->size() + 3) & ~std::size_t{3};
  }
  for (const auto& table : tables) {
    font.append(*table.second);
    font.resize((font.size() + 3) & ~std::size_t{3}, '\0');
  }
  // Comes last because it sums the finished file; the stored difference makes the whole file sum
  // to 0xB1B0AFBA, as the format requires.
  Put32(font, head_offset + 8, 0xB1B0AFBAu - TableChecksum(font));
  return font;
}

}  // namespace vexla::platform
