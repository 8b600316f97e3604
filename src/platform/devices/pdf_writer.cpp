/*
 * Builds a PDF in memory piece by piece, so that the caller can send off and clear the pending
 * bytes between pages. The calls run BeginDocument, then BeginPage, drawing and EndPage for each
 * page, then EndDocument. Characters are shown by their CP1250 codes, and the glyph met for each
 * code is noted in used_; at the end that table selects the font subset, whose finished objects
 * PdfFont caches across documents. File offsets are tracked as objects begin, counting bytes
 * already cleared, since the closing cross-reference table needs them.
 */
#include "platform/devices/pdf_writer.h"

#include <cairo-ft.h>
#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/devices/c_handle.h"
#include "platform/encoding.h"

namespace vexla::platform {

namespace {

// Objects at fixed numbers: the font's are written last but numbered first, so that every
// page can name them before they exist. Pages and their contents follow from kFirstPage.
constexpr int kCatalog = 1;
constexpr int kPageTree = 2;
constexpr int kInfo = 3;
constexpr int kType0Font = 4;
constexpr int kCidFont = 5;
constexpr int kFontDescriptor = 6;
constexpr int kFontFile = 7;
constexpr int kToUnicode = 8;
constexpr int kCidToGidMap = 9;
// Each page takes two numbers, the page and then its contents: 10 and 11, 12 and 13, and so on.
constexpr int kFirstPage = 10;
// Objects kType0Font to kCidToGidMap, 4 to 9. BuildObjects has to append exactly these, in this
// order.
constexpr int kFontObjectCount = 6;

// libdeflate's fastest level for the page contents, written for every page; the font is
// compressed once for each set of characters and kept, where a better level pays.
constexpr int kContentLevel = 1;
constexpr int kFontLevel = 6;
// Font subsets kept per font: receipts of one shop use few sets of characters.
constexpr std::size_t kKeptFontSubsets = 8;

constexpr char kHex[] = "0123456789ABCDEF";

// Fixed notation, because PDF numbers have no exponent form. Trailing zeros are cut to keep the
// file small: 595.2760 becomes 595.276 and 12.0000 becomes 12. A small negative value that rounds
// to "-0" is written as 0, as is one too long for the buffer.
void AppendNumber(std::string& out, double value, int decimals) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) {
    out += '0';
    return;
  }
  // Without decimals there is no point to stop at, and trimming would turn 100 into 1.
  if (decimals > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
    out += '0';
    return;
  }
  out.append(buffer, end);
}

void AppendInteger(std::string& out, std::size_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void AppendHex16(std::string& out, unsigned value) {
  out += kHex[(value >> 12) & 0xF];
  out += kHex[(value >> 8) & 0xF];
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// The UTF-16 form of a character, in hex.
void AppendUtf16Hex(std::string& out, char32_t character) {
  if (character < 0x10000) {
    AppendHex16(out, character);
    return;
  }
  // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits 0x3D give
  // D83D and lower ten bits 0x200 give DE00.
  character -= 0x10000;
  AppendHex16(out, 0xD800 + (character >> 10));
  AppendHex16(out, 0xDC00 + (character & 0x3FF));
}

// The character of the well-formed UTF-8 sequence at text[at], which is stepped past it.
char32_t NextCharacter(std::string_view text, std::size_t& at) {
  // The caller must make sure that at is within text. The lead byte gives the number of bytes to
  // follow, and the mask strips its length bits: C4 85 has one more byte, 0xC4 & 0x1F is 4, and 4
  // << 6 | 5 is U+0105. A sequence cut off by the end of the text stops there without reading past
  // it.
  const auto lead = static_cast<unsigned char>(text[at++]);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t character = extra == 0 ? lead : lead & (0x3F >> extra);
  for (; extra > 0 && at < text.size(); --extra) {
    character = (character << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return character;
}

// Each CP1250 character's code and back: the character a code stands for, and the code of a
// character above ASCII (the first byte that converts to it: the undefined bytes all give
// U+FFFD).
struct Cp1250Codes {
  std::array<char32_t, 256> character{};
  std::vector<std::pair<char32_t, std::uint8_t>> code_of;

  Cp1250Codes() {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string utf8 = Cp1250ToUtf8(std::string(1, static_cast<char>(byte)));
      std::size_t at = 0;
      character[byte] = utf8.empty() ? char32_t{0xFFFD} : NextCharacter(utf8, at);
      if (byte >= 0x80) code_of.emplace_back(character[byte], static_cast<std::uint8_t>(byte));
    }
    // The sort must be stable: bytes with the same character stay in ascending order, so
    // lower_bound finds the lowest of them.
    std::stable_sort(code_of.begin(), code_of.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // ASCII maps to itself without a search. A character that CP1250 lacks gives -1, which makes
  // ShowGlyphs fail.
  int Code(char32_t c) const {
    if (c < 0x80) return static_cast<int>(c);
    auto found = std::lower_bound(code_of.begin(), code_of.end(), c,
                                  [](const auto& entry, char32_t key) { return entry.first < key; });
    return found != code_of.end() && found->first == c ? found->second : -1;
  }
};

// Built once, on first use, and only read afterwards, so threads can share it without a lock.
const Cp1250Codes& Codes() {
  static const Cp1250Codes codes;
  return codes;
}

// "number 0 obj" on a line of its own.
void AppendObjectHead(std::string& out, int number) {
  AppendInteger(out, static_cast<std::size_t>(number));
  out += " 0 obj\n";
}

void AppendObject(std::string& out, std::vector<std::size_t>& offsets, int number,
                  std::string_view body) {
  // The offset is counted from the start of out, not of the file; EndDocument adds the place where
  // the font's objects land.
  offsets.push_back(out.size());
  AppendObjectHead(out, number);
  out += body;
  out += "\nendobj\n";
}

// A deflated stream's dictionary, with the entries given besides, and data: the rest of an
// object begun.
void AppendStreamBody(std::string& out, std::string_view entries, std::string_view data) {
  out += "<< /Length ";
  AppendInteger(out, data.size());
  out += " /Filter /FlateDecode";
  out += entries;
  out += " >>\nstream\n";
  out += data;
  out += "\nendstream\nendobj\n";
}

void AppendStreamObject(std::string& out, std::vector<std::size_t>& offsets, int number,
                        std::string_view entries, std::string_view data) {
  offsets.push_back(out.size());
  AppendObjectHead(out, number);
  AppendStreamBody(out, entries, data);
}

// Six capital letters naming the subset, from the characters it holds.
std::string SubsetTag(const CodeGlyphs& used) {
  // The hash runs over the whole table in code order, unused codes included, so the same set of
  // characters gets the same tag each time. The letters are its lowest six base-26 digits.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint16_t glyph : used) {
    hash = (hash ^ glyph) * 1099511628211ull;
  }
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + hash % 26);
    hash /= 26;
  }
  return tag;
}

// Maps the codes shown on the pages back to Unicode, so that a viewer can search and copy the
// text.
std::string ToUnicodeMap(const CodeGlyphs& used) {
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<int> codes;
  for (int code = 0; code < 256; ++code) {
    if (used[code] != kNoGlyph) codes.push_back(code);
  }
  // At most 100 entries in a block.
  for (std::size_t first = 0; first < codes.size(); first += 100) {
    // 230 codes, for example, make blocks of 100, 100 and 30.
    const std::size_t last = std::min(codes.size(), first + 100);
    AppendInteger(map, last - first);
    map += " beginbfchar\n";
    for (std::size_t i = first; i < last; ++i) {
      map += '<';
      AppendHex16(map, static_cast<unsigned>(codes[i]));
      map += "> <";
      AppendUtf16Hex(map, Codes().character[codes[i]]);
      map += ">\n";
    }
    map += "endbfchar\n";
  }
  map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return map;
}

}  // namespace

// Gives a zlib stream, or an empty string on failure. Even empty input makes a non-empty stream,
// so callers can take an empty result as an error.
std::string Deflate(std::string_view data, int level) {
  using Compressor = CHandle<libdeflate_compressor, libdeflate_free_compressor>;
  // One slot for each level from 0 to 12, filled on first use. A compressor must not be used by
  // two threads at once, hence a set per thread.
  thread_local std::array<Compressor, 13> compressors;
  if (level < 0 || level >= static_cast<int>(compressors.size())) return {};
  Compressor& compressor = compressors[level];
  if (compressor == nullptr) compressor.reset(libdeflate_alloc_compressor(level));
  if (compressor == nullptr) return {};
  // The bound is the largest size the result can have, so the output cannot run out of room.
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(),
                                                    out.data(), out.size());
  if (size == 0) return {};
  out.resize(size);
  return out;
}

std::unique_ptr<PdfFont> PdfFont::FromScaledFont(cairo_scaled_font_t* font) {
  // The face is borrowed from cairo under a lock. It is unlocked before the result is checked, so
  // a font that cannot be read does not leave it locked.
  FT_Face face = cairo_ft_scaled_font_lock_face(font);
  if (face == nullptr) return nullptr;
  std::unique_ptr<const TrueTypeFont> truetype = TrueTypeFont::FromFace(face);
  cairo_ft_scaled_font_unlock_face(font);
  if (truetype == nullptr) return nullptr;
  return std::unique_ptr<PdfFont>(new PdfFont(std::move(truetype)));
}

// Looks for an equal glyph table among the kept subsets and builds one if there is none. The lock
// is not held while building, so other threads are not held up by the compression; two that need
// the same new set at once may each build it. Callers share ownership, so a subset dropped from
// the list lives on while a document uses it.
std::shared_ptr<const PdfFontObjects> PdfFont::ObjectsFor(const CodeGlyphs& used) const {
  {
    std::lock_guard lock(mutex_);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if ((*it)->glyphs == used) {
        // Moves the hit to the front and keeps the order of the others, so that pop_back drops the
        // one unused for longest.
        std::rotate(recent_.begin(), it, it + 1);
        return recent_.front();
      }
    }
  }
  std::shared_ptr<const PdfFontObjects> built = BuildObjects(used);
  if (built == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  recent_.insert(recent_.begin(), built);
  if (recent_.size() > kKeptFontSubsets) recent_.pop_back();
  return built;
}

std::shared_ptr<const PdfFontObjects> PdfFont::BuildObjects(const CodeGlyphs& used) const {
  const TrueTypeFont& tt = *truetype_;
  std::vector<std::uint16_t> glyphs;
  int last_code = 0;
  for (int code = 0; code < 256; ++code) {
    if (used[code] == kNoGlyph) continue;
    glyphs.push_back(used[code]);
    last_code = code;
  }
  const std::string program = tt.Subset(glyphs);
  const std::string compressed_program = Deflate(program, kFontLevel);
  std::string cid_to_gid;
  // Two bytes for each code, high byte first, so code 65 is at bytes 130 and 131. Unused codes in
  // between need their place filled, with glyph 0; those after the last used code are left off.
  for (int code = 0; code <= last_code; ++code) {
    const std::uint16_t glyph = used[code] == kNoGlyph ? 0 : used[code];
    cid_to_gid += static_cast<char>(glyph >> 8);
    cid_to_gid += static_cast<char>(glyph & 0xFF);
  }
  const std::string compressed_map = Deflate(cid_to_gid, kFontLevel);
  const std::string compressed_unicode = Deflate(ToUnicodeMap(used), kFontLevel);
  if (compressed_program.empty() || compressed_map.empty() || compressed_unicode.empty()) {
    return nullptr;
  }

  // PDF font measures are in thousandths of the font size: an advance of 1229 in a font of 2048
  // units per em is written as 600.0977.
  const double per_unit = 1000.0 / tt.units_per_em();
  auto scaled = [&](std::string& out, int value) { AppendNumber(out, value * per_unit, 4); };
  const std::string name = "/" + SubsetTag(used) + "+" + tt.postscript_name();

  auto objects = std::make_shared<PdfFontObjects>();
  objects->glyphs = used;
  std::string& out = objects->bytes;
  std::vector<std::size_t>& offsets = objects->offsets;

  std::string body = "<< /Type /Font /Subtype /Type0 /BaseFont " + name +
                     " /Encoding /Identity-H /DescendantFonts [5 0 R] /ToUnicode 8 0 R >>";
  AppendObject(out, offsets, kType0Font, body);

  body = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
         " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
         " /FontDescriptor 6 0 R /CIDToGIDMap 9 0 R /W [";
  // Runs of consecutive codes: first [width width ...].
  for (int code = 0; code < 256;) {
    if (used[code] == kNoGlyph) {
      ++code;
      continue;
    }
    // With codes 65, 66 and 70 used, this writes "65 [w w] 70 [w]". The inner loop advances code
    // itself and the outer one has no step of its own.
    AppendInteger(body, static_cast<std::size_t>(code));
    body += " [";
    for (bool first = true; code < 256 && used[code] != kNoGlyph; ++code, first = false) {
      if (!first) body += ' ';
      scaled(body, tt.advance(used[code]));
    }
    body += "] ";
  }
  body += "] >>";
  AppendObject(out, offsets, kCidFont, body);

  body = "<< /Type /FontDescriptor /FontName " + name + " /Flags 5 /FontBBox [";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) body += ' ';
    scaled(body, tt.bounding_box()[i]);
  }
  body += "] /ItalicAngle 0 /Ascent ";
  scaled(body, tt.ascender());
  body += " /Descent ";
  scaled(body, tt.descender());
  body += " /CapHeight ";
  scaled(body, tt.cap_height());
  body += " /StemV 80 /FontFile2 7 0 R >>";
  AppendObject(out, offsets, kFontDescriptor, body);

  // Length1 is the size of the font program before compression, while the stream's own Length is
  // the compressed size.
  std::string entries = " /Length1 ";
  AppendInteger(entries, program.size());
  AppendStreamObject(out, offsets, kFontFile, entries, compressed_program);
  AppendStreamObject(out, offsets, kToUnicode, "", compressed_unicode);
  AppendStreamObject(out, offsets, kCidToGidMap, "", compressed_map);
  return objects;
}

void PdfWriter::BeginObject(int number) {
  // Numbers need not come in order: the table grows to hold this one, and entries skipped stay 0
  // until their object begins.
  if (offsets_.size() <= static_cast<std::size_t>(number)) offsets_.resize(number + 1, 0);
  // The offset is from the start of the file: with 4000 bytes already cleared and 250 pending, the
  // object begins at 4250.
  offsets_[number] = written_before_pending_ + pending_.size();
  AppendObjectHead(pending_, number);
}

// To be called once the pending bytes have been handed on. Their size is added first, since later
// offsets have to count them.
void PdfWriter::ClearPending() {
  written_before_pending_ += pending_.size();
  pending_.clear();
}

void PdfWriter::BeginDocument(std::string_view title) {
  pending_.clear();
  written_before_pending_ = 0;
  // Entries 0 to 9 are made now, because EndDocument writes the font's offsets by index without
  // growing the table.
  offsets_.assign(kFirstPage, 0);
  pages_.clear();
  used_.fill(kNoGlyph);
  title_ = title;
  // The comment of bytes above ASCII marks the file as binary.
  pending_ += "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
}

void PdfWriter::BeginPage(double width_points, double height_points) {
  // The third page is object 14 and names its contents as 15, which EndPage writes later.
  const int page = kFirstPage + 2 * static_cast<int>(pages_.size());
  pages_.push_back(page);
  std::string& out = pending_;
  BeginObject(page);
  out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
  AppendNumber(out, width_points, 4);
  out += ' ';
  AppendNumber(out, height_points, 4);
  out += "] /Resources << /Font << /F1 4 0 R >> >> /Contents ";
  AppendInteger(out, static_cast<std::size_t>(page + 1));
  out += " 0 R >>\nendobj\n";

  // Device units, y downwards from the printable area's top left corner.
  const double scale = 72.0 / geometry_.units_per_inch;
  // The matrix flips y and moves the origin to the margin's corner. At 600 units an inch with a
  // margin of 100 units, the scale is 0.12 and the margin 12 points, so on a page 842 points high
  // the unit origin lands at (12, 830). The font size is in units too, as the same matrix scales
  // it.
  const double margin = geometry_.margin_units * scale;
  content_.clear();
  AppendNumber(content_, scale, 6);
  content_ += " 0 0 ";
  AppendNumber(content_, -scale, 6);
  content_ += ' ';
  AppendNumber(content_, margin, 4);
  content_ += ' ';
  AppendNumber(content_, height_points - margin, 4);
  content_ += " cm /F1 ";
  AppendNumber(content_, geometry_.font_size_units, 6);
  content_ += " Tf\n";
}

// Black is set again afterwards, or the text that follows would be white on white.
void PdfWriter::FillWhite(double left, double top, double width, double height) {
  content_ += "1 g ";
  AppendNumber(content_, left, 3);
  content_ += ' ';
  AppendNumber(content_, top, 3);
  content_ += ' ';
  AppendNumber(content_, width, 3);
  content_ += ' ';
  AppendNumber(content_, height, 3);
  content_ += " re f 0 g\n";
}

// Shows the glyphs as one string of four-digit codes. Only the first glyph's position is written;
// the others follow by the widths in the font's W array. False leaves the page's contents half
// written, so the caller has to give up the document.
bool PdfWriter::ShowGlyphs(std::string_view utf8, const cairo_glyph_t* glyphs, int count) {
  if (count <= 0) return true;
  // The -1 turns the glyphs upright again, as the page's matrix has flipped y.
  content_ += "BT 1 0 0 -1 ";
  AppendNumber(content_, glyphs[0].x, 3);
  content_ += ' ';
  AppendNumber(content_, glyphs[0].y, 3);
  content_ += " Tm <";
  const Cp1250Codes& codes = Codes();
  const std::size_t hex_at = content_.size();
  // The room is made in one step and filled through hex; appending to content_ inside the loop
  // could move its memory and leave that pointer dangling.
  content_.resize(hex_at + 4 * static_cast<std::size_t>(count));
  char* hex = content_.data() + hex_at;
  std::size_t at = 0;
  for (int i = 0; i < count; ++i, hex += 4) {
    // More glyphs than characters is a mismatch, as each glyph must pair with one character.
    if (at >= utf8.size()) return false;
    const int code = codes.Code(NextCharacter(utf8, at));
    if (code < 0 || glyphs[i].index > 0xFFFE) return false;
    const auto glyph = static_cast<std::uint16_t>(glyphs[i].index);
    // Codes are shown with the one glyph each stands for in the whole document.
    if (used_[code] == kNoGlyph) used_[code] = glyph;
    // A code that already stands for another glyph cannot be shown, since the font maps it to just
    // one.
    if (used_[code] != glyph) return false;
    // Codes are below 256, so the upper byte is 00: "A" becomes 0041.
    hex[0] = '0';
    hex[1] = '0';
    hex[2] = kHex[code >> 4];
    hex[3] = kHex[code & 0xF];
  }
  // cairo gives no glyphs for what follows a NUL: the rest of the text is not shown.
  content_ += "> Tj ET\n";
  return true;
}

bool PdfWriter::EndPage() {
  // The contents are compressed as a whole, so the page's drawing must be complete before this
  // call.
  const std::string compressed = Deflate(content_, kContentLevel);
  if (compressed.empty()) return false;
  BeginObject(pages_.back() + 1);
  AppendStreamBody(pending_, "", compressed);
  return true;
}

bool PdfWriter::EndDocument() {
  std::shared_ptr<const PdfFontObjects> font = font_.ObjectsFor(used_);
  if (font == nullptr) return false;
  for (int i = 0; i < kFontObjectCount; ++i) {
    // With the file at 5000 bytes and the second font object 180 into the font's bytes, object 5
    // begins at 5180. This must come before those bytes are appended, which would shift the base.
    offsets_[kType0Font + i] = written_before_pending_ + pending_.size() + font->offsets[i];
  }
  pending_ += font->bytes;

  BeginObject(kPageTree);
  pending_ += "<< /Type /Pages /Kids [";
  for (int page : pages_) {
    AppendInteger(pending_, static_cast<std::size_t>(page));
    pending_ += " 0 R ";
  }
  pending_ += "] /Count ";
  AppendInteger(pending_, pages_.size());
  pending_ += " >>\nendobj\n";

  BeginObject(kCatalog);
  pending_ += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";

  BeginObject(kInfo);
  pending_ += "<< /Creator (vexla)";
  if (!title_.empty()) {
    // UTF-16 with its byte order mark: the title is any text.
    pending_ += " /Title <FEFF";
    for (std::size_t at = 0; at < title_.size();) AppendUtf16Hex(pending_, NextCharacter(title_, at));
    pending_ += '>';
  }
  pending_ += " >>\nendobj\n";

  // Taken before the table is appended: startxref has to point at the word xref itself.
  const std::size_t xref = written_before_pending_ + pending_.size();
  pending_ += "xref\n0 ";
  AppendInteger(pending_, offsets_.size());
  pending_ += "\n0000000000 65535 f \n";
  // Each number from 1 up must have been written by now, as its entry is marked in use. Two pages
  // make a table of 14 entries, the free entry 0 and objects 1 to 13.
  for (std::size_t number = 1; number < offsets_.size(); ++number) {
    // Each entry is exactly 20 bytes: a ten-digit offset.
    std::string digits;
    AppendInteger(digits, offsets_[number]);
    // Offset 4711 becomes 0000004711.
    pending_.append(digits.size() < 10 ? 10 - digits.size() : 0, '0');
    pending_ += digits;
    pending_ += " 00000 n \n";
  }
  pending_ += "trailer\n<< /Size ";
  AppendInteger(pending_, offsets_.size());
  pending_ += " /Root 1 0 R /Info 3 0 R >>\nstartxref\n";
  AppendInteger(pending_, xref);
  pending_ += "\n%%EOF\n";
  return true;
}

}  // namespace vexla::platform
