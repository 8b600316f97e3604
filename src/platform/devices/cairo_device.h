// Pages rendered with cairo in a monospaced font: the drawing shared by the PDF, PNG and CUPS
// devices. A device unit is 1/300 inch; the printable area is the page less a margin of a
// tenth of an inch (30 device units) on every side, and (0, 0) is its top left corner.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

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

// A page size in millimetres.
struct PageSize {
  double width_mm = 210.0;
  double height_mm = 297.0;
};
inline constexpr PageSize kA4{210.0, 297.0};

// The character advance in device units for a page: the nominal one, or less on a page whose
// printable width holds fewer than kCairoMinimumColumns characters at the nominal size.
int CairoCharAdvanceForPage(const PageSize& page);

// A monospaced font resolved through fontconfig and scaled to device units.
class MonoFont {
 public:
  // The font of that family at the size where one character advances advance_units; null
  // when fontconfig resolves the family to a face whose characters differ in advance (an
  // unknown family silently falls back to a proportional face) or cairo cannot load it.
  static std::unique_ptr<MonoFont> Load(const char* family, int advance_units);
  ~MonoFont();
  MonoFont(const MonoFont&) = delete;
  MonoFont& operator=(const MonoFont&) = delete;

  cairo_font_face_t* face() const { return face_; }
  double size() const { return size_; }
  const TEXTMETRIC& metrics() const { return metrics_; }

 private:
  MonoFont() = default;
  cairo_font_face_t* face_ = nullptr;
  double size_ = 0;
  TEXTMETRIC metrics_;
};

// A document of pages drawn with cairo in device units. Derived devices say where pages are
// drawn and what happens to them; this class keeps the font, the page geometry and the text
// placement. A failed cairo status anywhere makes the document fail at EndPage or EndDoc.
class CairoDevice : public Device {
 public:
  ~CairoDevice() override;

  int StartDoc(const DOCINFO& info) override;
  int EndDoc() override;
  int StartPage() override;
  int EndPage() override;
  int GetDeviceCaps(int index) override;
  bool GetTextMetrics(TEXTMETRIC& metrics) override;
  bool TextOut(int x, int y, const char* text, int length) override;

  // Whole page size in device units.
  int page_width_units() const { return page_width_; }
  int page_height_units() const { return page_height_; }

 protected:
  CairoDevice(std::unique_ptr<MonoFont> font, PageSize page);

  // A document begins: prepare its output. False fails StartDoc.
  virtual bool BeginDocument(const DOCINFO& info) = 0;
  // The surface the next page is drawn on, in points (1/72 inch) or pixels as
  // surface_units_per_inch() says; the device keeps a reference for the page only.
  virtual cairo_surface_t* PageSurface() = 0;
  virtual double surface_units_per_inch() const = 0;
  // The page drawn on cr is complete. False fails EndPage.
  virtual bool FinishPage(cairo_t* cr) = 0;
  // Every page is complete: deliver the document. False fails EndDoc.
  virtual bool FinishDocument() = 0;
  // The document failed before it could be delivered: drop whatever it produced. (A
  // derived device also drops an undelivered document when it is destroyed.)
  virtual void AbandonDocument() = 0;

  const std::string& document_name() const { return document_name_; }
  const PageSize& page_size() const { return page_; }
  // Ends drawing on the current page without finishing it; a derived device calls it before
  // it destroys the surface the page is drawn on.
  void DropPage();

 private:
  std::unique_ptr<MonoFont> font_;
  PageSize page_;
  int page_width_ = 0;
  int page_height_ = 0;
  bool in_document_ = false;
  bool failed_ = false;
  std::string document_name_;
  cairo_t* cr_ = nullptr;
  int cp_x_ = 0;
  int cp_y_ = 0;
};

}  // namespace vexla::platform
