// Pages of text in a monospaced font: the layout shared by the PDF, PNG and CUPS devices, and
// the PNG device's drawing with cairo. A device unit is 1/300 inch; the printable area is the
// page less a margin of a tenth of an inch (30 device units) on every side, and (0, 0) is its
// top left corner.
//
// The text of a page is kept until EndPage and drawn then, so that a receipt roll's page can
// be exactly as long as what was printed on it.
#pragma once

#include <cairo.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/c_handle.h"
#include "platform/devices/page_shape.h"
#include "platform/gdi.h"

namespace vexla::platform {

inline constexpr int kCairoUnitsPerInch = 300;
inline constexpr int kCairoMarginUnits = 30;
// The font's nominal size is about 10 pt: the size at which a character advances exactly 25
// device units (12 characters per inch), so that character columns fall on whole units.
inline constexpr int kCairoCharAdvanceUnits = 25;
inline constexpr const char kCairoFontFamily[] = "DejaVu Sans Mono";
// Receipts are laid out in columns of characters, 40 by default. A page too narrow for that
// many columns at the nominal size (a receipt roll) gets a font small enough to hold them.
inline constexpr int kCairoMinimumColumns = 40;
// The printable height of a roll's page as the device reports it: the line printer's
// positions are 16-bit, so a printout longer than this (about 2.7 m of paper) goes on on a
// next page of its own length.
inline constexpr int kRollPrintableUnits = 32767;

using ScaledFontPtr = CHandle<cairo_scaled_font_t, cairo_scaled_font_destroy>;

class PdfFont;

// The character advance in device units for a page: the nominal one, or less on a page whose
// printable width holds fewer than `columns` characters at the nominal size.
int CairoCharAdvanceForPage(const PageSize& page, int columns = kCairoMinimumColumns);

// A monospaced font resolved through fontconfig and scaled to device units.
class MonoFont {
 public:
  // The font of that family at the size where one character advances advance_units; null
  // when fontconfig resolves the family to a face whose characters differ in advance (an
  // unknown family silently falls back to a proportional face) or cairo cannot load it.
  static std::unique_ptr<MonoFont> Load(const char* family, int advance_units);
  // Load, asked of fontconfig once per process for each family and advance.
  static std::shared_ptr<const MonoFont> Shared(const char* family, int advance_units);
  ~MonoFont();
  MonoFont(const MonoFont&) = delete;
  MonoFont& operator=(const MonoFont&) = delete;

  cairo_font_face_t* face() const { return face_; }
  // The font at its size in device units, for laying out text.
  cairo_scaled_font_t* scaled() const { return scaled_.get(); }
  double size() const { return size_; }
  const TEXTMETRIC& metrics() const { return metrics_; }
  // The face as a PDF embeds it (pdf_writer.h), read at first use; null when it cannot be.
  const PdfFont* pdf_font() const;
  // The glyphs of a CP1250 text from (0, 0) and their clusters, as
  // cairo_scaled_font_text_to_glyphs gives them for its UTF-8 form (nothing from a NUL on),
  // and the advance of the whole; false when cairo must be asked (a character that is not
  // one glyph of its own).
  bool LayOut(std::string_view cp1250, std::vector<cairo_glyph_t>& glyphs,
              std::vector<cairo_text_cluster_t>& clusters, double& width) const;

 private:
  MonoFont() = default;
  cairo_font_face_t* face_ = nullptr;
  ScaledFontPtr scaled_;
  double size_ = 0;
  TEXTMETRIC metrics_;
  // Each CP1250 character's glyph, its advance and its UTF-8 length: a text laid out from
  // these is what cairo gives, without asking it for every character.
  struct ByteGlyph {
    unsigned long index = 0;
    double advance = 0;
    int utf8_bytes = 0;
  };
  void TabulateBytes();
  std::array<ByteGlyph, 256> byte_glyphs_{};
  bool bytes_tabulated_ = false;
  mutable std::once_flag pdf_font_once_;
  mutable std::unique_ptr<PdfFont> pdf_font_;
};

// The page a picture device's name asks for (page_shape.h); none, with the reason recorded,
// for a page word the devices cannot draw.
std::optional<PageShape> PageOfDevice(const char* device_name);
// The font that fills the page's columns; null, with the reason recorded, when none loads.
std::shared_ptr<const MonoFont> FontForPage(const PageShape& page);

// A document of pages of text laid out in device units. Derived devices say how a finished
// page is drawn and what happens to the document; this class keeps the font, the page
// geometry and the text placement.
class TextPageDevice : public Device {
 public:
  ~TextPageDevice() override;

  int StartDoc(const DOCINFO& info) override;
  int EndDoc() override;
  int StartPage() override;
  int EndPage() override;
  int GetDeviceCaps(int index) override;
  bool GetTextMetrics(TEXTMETRIC& metrics) override;
  bool TextOut(int x, int y, const char* text, int length) override;

  // Whole page size in device units; a roll's page height is the longest it can grow to.
  int page_width_units() const { return page_width_; }
  int page_height_units() const { return page_height_; }

 protected:
  TextPageDevice(std::shared_ptr<const MonoFont> font, PageShape page);

  // A document begins: prepare its output. False fails StartDoc.
  virtual bool BeginDocument(const DOCINFO& info) = 0;
  // Draws the finished page's texts (drawn_texts()), on a page PageHeightToDraw() units
  // high. False fails EndPage.
  virtual bool DrawPage() = 0;
  // Every page is complete: deliver the document. False fails EndDoc.
  virtual bool FinishDocument() = 0;
  // The document failed before it could be delivered: drop whatever it produced. (A
  // derived device also drops an undelivered document when it is destroyed.)
  virtual void AbandonDocument() = 0;

  const std::string& document_name() const { return document_name_; }
  const PageShape& page_shape() const { return page_; }

  // One TextOut: its glyphs placed in device units, and the paper behind them when the
  // background is opaque.
  struct DrawnText {
    std::string utf8;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    cairo_text_cluster_flags_t cluster_flags{};
    bool opaque = false;
    double left = 0;
    double top = 0;
    double width = 0;
  };

  // The page's height in device units: a roll's page is as long as its printout.
  int PageHeightToDraw() const;
  const std::vector<DrawnText>& drawn_texts() const { return drawn_; }
  const MonoFont& font() const { return *font_; }

 private:
  // The text's glyphs, clusters and advance asked of cairo; false when it fails.
  bool LayOutWithCairo(DrawnText& drawn, double& width) const;

  std::shared_ptr<const MonoFont> font_;
  PageShape page_;
  int page_width_ = 0;
  int page_height_ = 0;
  bool in_document_ = false;
  bool in_page_ = false;
  bool failed_ = false;
  std::string document_name_;
  std::vector<DrawnText> drawn_;
  // The lowest bottom of a line drawn on the page, from the top of the printable area.
  double drawn_bottom_ = 0;
  int cp_x_ = 0;
  int cp_y_ = 0;
};

// Pages drawn with cairo. A failed cairo status anywhere makes the document fail at EndPage
// or EndDoc.
class CairoDevice : public TextPageDevice {
 protected:
  using TextPageDevice::TextPageDevice;

  // The surface a finished page of width x height device units is drawn on, in points
  // (1/72 inch) or pixels as surface_units_per_inch() says; null fails EndPage.
  virtual cairo_surface_t* PageSurface(int width_units, int height_units) = 0;
  virtual double surface_units_per_inch() const = 0;
  // The surface holds ink coverage only (an alpha mask): paper is drawn by clearing.
  virtual bool draws_ink_only() const { return false; }
  // The page drawn on cr is complete. False fails EndPage.
  virtual bool FinishPage(cairo_t* cr) = 0;

  // Draws the finished page's texts on the surface PageSurface gives and hands it to
  // FinishPage. A device may draw the page its own way, as long as it looks the same.
  bool DrawPage() override;
  // Sets cr, on a surface of this device, to draw texts in device units from the printable
  // area's corner, in the page's font, in black.
  void PrepareContext(cairo_t* cr) const;
  // One text as DrawPage draws it on a context PrepareContext set up.
  void DrawText(cairo_t* cr, const DrawnText& text) const;
};

}  // namespace vexla::platform
