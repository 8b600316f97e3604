#include "platform/devices/png_device.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>
#include <filesystem>
#include <string>

#include "platform/devices/cairo_device.h"
#include "platform/devices/grey_png.h"
#include "platform/gdi.h"
#include "support/device_helpers.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using vexla::testing::FixedClock;
using vexla::testing::Ink;
using vexla::testing::InkOf;
using vexla::testing::ScopedClock;
using vexla::testing::TempDir;
using vexla::testing::WriteFile;

class PngDeviceTest : public ::testing::Test {
 protected:
  DeviceContext Open() {
    return DeviceContext(CreateDC("png", "Kasa", dir_.path().c_str(), nullptr));
  }
  bool FileExists(const std::string& name) const {
    return std::filesystem::exists(dir_.file(name));
  }

  TempDir dir_;
  FixedClock clock_ = FixedClock::AtLocal(2024, 3, 5, 14, 7, 9);
  ScopedClock scoped_clock_{clock_};
};

// Each page is drawn where the PDF device draws it: the character's cell, one advance wide
// and one line high from the printable area's corner, holds all its ink.
TEST_F(PngDeviceTest, WritesOneImagePerPageAtEndDoc) {
  WriteFile(dir_.file("vexla-20240305-140709-001-1.png"), "earlier");
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
  struct Cell {
    int column;
    int row;
  };
  const Cell cells[] = {{0, 0}, {10, 3}};
  DOCINFO info;
  ASSERT_GT(StartDoc(dc.get(), &info), 0);
  for (const Cell& cell : cells) {
    ASSERT_NE(StartPage(dc.get()), 0);
    ASSERT_TRUE(TextOut(dc.get(), cell.column * tm.tmAveCharWidth, cell.row * tm.tmHeight, "W", 1));
    ASSERT_GE(EndPage(dc.get()), 0);
  }
  EXPECT_FALSE(FileExists("vexla-20240305-140709-002-1.png"));
  ASSERT_GE(EndDoc(dc.get()), 0);

  const double scale = static_cast<double>(kPngPixelsPerInch) / kCairoUnitsPerInch;
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const Cell& cell = cells[page - 1];
    Ink ink = InkOf(dir_.file("vexla-20240305-140709-002-" + std::to_string(page) + ".png"));
    EXPECT_EQ(ink.width, 1240);  // A4 at 150 pixels per inch
    EXPECT_EQ(ink.height, 1754);
    double left = (kCairoMarginUnits + cell.column * tm.tmAveCharWidth) * scale;
    double top = (kCairoMarginUnits + cell.row * tm.tmHeight) * scale;
    ASSERT_LE(ink.left, ink.right);
    EXPECT_GE(ink.left, left - 1);
    EXPECT_LE(ink.right, left + tm.tmAveCharWidth * scale + 1);
    EXPECT_GE(ink.top, top - 1);
    EXPECT_LE(ink.bottom, top + tm.tmHeight * scale + 1);
    // A capital W fills most of its cell's width and its ascent.
    EXPECT_GT(ink.right - ink.left, tm.tmAveCharWidth * scale * 0.8);
    EXPECT_GT(ink.bottom - ink.top, tm.tmAscent * scale * 0.6);
  }
  EXPECT_FALSE(FileExists("vexla-20240305-140709-002-3.png"));
}

// A roll's picture is the roll's width and the printout's length, in 8-bit grey.
TEST_F(PngDeviceTest, RollPictureIsAsLongAsThePrintoutInGrey) {
  DeviceContext dc(CreateDC("png", "Kasa 58mm", dir_.path().c_str(), nullptr));
  ASSERT_TRUE(dc);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc.get(), &tm));
  EXPECT_EQ(tm.tmAveCharWidth, (685 - 60) / 40);
  std::vector<std::string> lines(90, "");
  lines.front() = "PARAGON";
  lines.back() = "Dzi\xEAkujemy";
  ASSERT_TRUE(vexla::testing::PrintDocument(dc.get(), lines));
  const std::string picture = dir_.file("vexla-20240305-140709-001-1.png");
  EXPECT_FALSE(FileExists("vexla-20240305-140709-001-2.png"));

  const std::string png = vexla::testing::ReadFile(picture);
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8);  // bits per sample
  EXPECT_EQ(png[25], 0);  // greyscale
  const double scale = static_cast<double>(kPngPixelsPerInch) / kCairoUnitsPerInch;
  const int line_height = tm.tmHeight + tm.tmExternalLeading;
  const int height_units = 89 * line_height + tm.tmHeight + 2 * kCairoMarginUnits;
  Ink ink = InkOf(picture);
  EXPECT_EQ(ink.width, 343);  // 58 mm at 150 pixels per inch
  EXPECT_EQ(ink.height, static_cast<int>(std::ceil(height_units * scale)));
  EXPECT_GE(ink.top, kCairoMarginUnits * scale - 1);
  EXPECT_LE(ink.top, kCairoMarginUnits * scale + tm.tmAscent * scale);
  EXPECT_GE(ink.bottom, (kCairoMarginUnits + 89 * line_height) * scale);
  EXPECT_LE(ink.bottom, (kCairoMarginUnits + 89 * line_height + tm.tmHeight) * scale + 1);
}

// The encoder's rows read back as they were drawn: a small patterned image, and noise that
// does not compress and needs more than one stored block.
TEST(GreyPngTest, DecodesToTheInkItWasGiven) {
  struct Case {
    int width;
    int height;
    int stride;
    bool noise;
  };
  const Case cases[] = {{7, 5, 8, false}, {301, 400, 304, true}};
  std::mt19937 random(11);
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::uint8_t> ink(c.stride * c.height, 0);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        ink[y * c.stride + x] =
            static_cast<std::uint8_t>(c.noise ? random() : (x * 37 + y * 91) % 256);
      }
    }
    ink[(c.height - 1) * c.stride + c.width - 1] = 255;
    const std::string png = EncodeGreyPng(ink.data(), c.width, c.height, c.stride);
    ASSERT_FALSE(png.empty());
    WriteFile(dir.file("grey.png"), png);
    cairo_surface_t* image = cairo_image_surface_create_from_png(dir.file("grey.png").c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(image), c.width);
    ASSERT_EQ(cairo_image_surface_get_height(image), c.height);
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int image_stride = cairo_image_surface_get_stride(image);
    int differing = 0;
    for (int y = 0; y < c.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * image_stride);
      for (int x = 0; x < c.width; ++x) {
        differing += (row[x] & 0xFF) != 255u - ink[y * c.stride + x];
      }
    }
    EXPECT_EQ(differing, 0);
    cairo_surface_destroy(image);
  }
  std::vector<std::uint8_t> ink(8 * 5, 0);
  EXPECT_EQ(EncodeGreyPng(ink.data(), 0, 5, 8), "");
}

// One TextOut of a page drawn for comparison.
struct Print {
  int x;
  int y;
  std::string text;
  unsigned align = TA_LEFT | TA_TOP;
  int background = OPAQUE;
};

// Draws pages as the PNG device drew them before it kept glyph masks of its own: every
// text by cairo on an 8-bit mask, at the PNG's resolution. The last page's ink is kept.
class CairoInkDevice final : public CairoDevice {
 public:
  explicit CairoInkDevice(const char* printer)
      : CairoDevice(FontForPage(*PageOfDevice(printer)), *PageOfDevice(printer)) {}

  std::vector<std::uint8_t> ink;
  int width = 0;
  int height = 0;

 private:
  bool BeginDocument(const DOCINFO& /*info*/) override { return true; }
  cairo_surface_t* PageSurface(int width_units, int height_units) override {
    const double scale = static_cast<double>(kPngPixelsPerInch) / kCairoUnitsPerInch;
    width = static_cast<int>(std::ceil(width_units * scale));
    height = static_cast<int>(std::ceil(height_units * scale));
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    pixels_.assign(static_cast<std::size_t>(stride) * height, 0);
    surface_ =
        cairo_image_surface_create_for_data(pixels_.data(), CAIRO_FORMAT_A8, width, height, stride);
    return surface_;
  }
  double surface_units_per_inch() const override { return kPngPixelsPerInch; }
  bool draws_ink_only() const override { return true; }
  bool FinishPage(cairo_t* /*cr*/) override {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    ink.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      std::copy_n(data + y * cairo_image_surface_get_stride(surface_), width, &ink[y * width]);
    }
    cairo_surface_destroy(std::exchange(surface_, nullptr));
    return true;
  }
  bool FinishDocument() override { return true; }
  void AbandonDocument() override {}

  std::vector<unsigned char> pixels_;
  cairo_surface_t* surface_ = nullptr;
};

// Prints one page of texts; y in lines.
void PrintPage(HDC dc, const std::vector<Print>& prints) {
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc, &tm));
  DOCINFO info;
  ASSERT_GT(StartDoc(dc, &info), 0);
  ASSERT_NE(StartPage(dc), 0);
  for (const Print& print : prints) {
    SetTextAlign(dc, print.align);
    SetBkMode(dc, print.background);
    ASSERT_TRUE(TextOut(dc, print.x, print.y * (tm.tmHeight + tm.tmExternalLeading),
                        print.text.data(), static_cast<int>(print.text.size())));
  }
  ASSERT_GE(EndPage(dc), 0);
  ASSERT_GE(EndDoc(dc), 0);
}

// The ink of every pixel of a grey PNG.
std::vector<std::uint8_t> InkOfPixels(const std::string& path, int& width, int& height) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  width = cairo_image_surface_get_width(image);
  height = cairo_image_surface_get_height(image);
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(width) * height);
  const unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(image));
    for (int x = 0; x < width; ++x)
      ink[y * width + x] = static_cast<std::uint8_t>(255 - (row[x] & 0xFF));
  }
  cairo_surface_destroy(image);
  return ink;
}

// The device draws glyphs from masks of its own: the page must be, pixel for pixel, what
// cairo draws for the same texts, whatever the glyphs, where they fall (half pixels, the
// page's edges) and whatever they are printed over.
TEST_F(PngDeviceTest, PagesArePixelForPixelWhatCairoDraws) {
  // Every character, 16 a line with a blank after each: glyphs apart, as on receipts, are
  // drawn from their masks, neighbours whose ink overlaps by cairo.
  std::string cp1250;
  std::vector<std::string> all_characters;
  for (int code = 0x20; code <= 0xFF; ++code) {
    cp1250 += {static_cast<char>(code), ' '};
    if (cp1250.size() == 32) all_characters.push_back(std::exchange(cp1250, ""));
  }
  struct Case {
    const char* name;
    const char* page;           // the printer's name: its page
    std::vector<Print> prints;  // y in lines, x in device units
  };
  std::vector<Print> characters;
  for (std::size_t line = 0; line < all_characters.size(); ++line) {
    characters.push_back({0, static_cast<int>(line), all_characters[line]});
    // Shifted by an odd number of units: on a half pixel at 150 pixels per inch.
    characters.push_back({1, static_cast<int>(line + all_characters.size()), all_characters[line]});
  }
  const std::string wide =
      "W\xA5\xCA\xA3\xAF\x8C\xD3\xC6 mm ||| _____ @@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@";
  const Case cases[] = {
      {"every CP1250 character on a roll", "Kasa 80mm", characters},
      {"every CP1250 character on A4", "Kasa", characters},
      {"at the page's edges",
       "Kasa 58mm",
       {{-7, 0, wide},
        {-40, 1, "gjpqy\xB9\xEA"},
        {-41, 1, "ijij", TA_LEFT | TA_TOP, TRANSPARENT},
        {600, 2, wide},
        {0, -1, "\xC1\xC4\xC9gy"},
        {5, 3, "g_j", TA_RIGHT | TA_TOP},
        {300, 4, wide, TA_CENTER | TA_TOP}}},
      {"overprinted",
       "Kasa 80mm",
       {{0, 0, "WWWWWWWW"},
        {0, 0, "iiiiiiii"},
        {0, 1, "MMMMMMMM"},
        {11, 1, "########", TA_LEFT | TA_TOP, TRANSPARENT},
        {0, 2, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1"},
        {3, 2, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9", TA_LEFT | TA_TOP, TRANSPARENT},
        {200, 3, "centred", TA_CENTER | TA_TOP},
        {201, 3, "centred", TA_CENTER | TA_TOP, TRANSPARENT},
        {0, 4, "\xA6\xA6\xA6"},
        {400, 4, "right", TA_RIGHT | TA_TOP},
        {0, 5, ""},
        {0, 4, "___"},
        {0, 6, "W"},
        {19, 6, "i"},
        {0, 7, "gggg"},
        {0, 8, "\xC1\xC1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DeviceContext dc(CreateDC("png", c.page, dir.path().c_str(), nullptr));
    ASSERT_TRUE(dc);
    PrintPage(dc.get(), c.prints);
    const std::set<std::string> files = vexla::testing::FilesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> drawn = InkOfPixels(dir.file(*files.begin()), width, height);
    CairoInkDevice by_cairo(c.page);
    PrintPage(&by_cairo, c.prints);
    ASSERT_EQ(by_cairo.width, width);
    ASSERT_EQ(by_cairo.height, height);
    const std::vector<std::uint8_t>& expected = by_cairo.ink;
    ASSERT_EQ(drawn.size(), expected.size());
    int differing = 0;
    int first = -1;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      if (drawn[i] == expected[i]) continue;
      if (first < 0) first = static_cast<int>(i);
      ++differing;
    }
    EXPECT_EQ(differing, 0) << "first at x " << first % width << ", y " << first / width;
    // Not a blank page that trivially matches.
    EXPECT_GT(std::count_if(drawn.begin(), drawn.end(), [](std::uint8_t ink) { return ink > 0; }),
              1000);
  }
}

TEST_F(PngDeviceTest, DocumentNotEndedLeavesNothing) {
  DeviceContext dc = Open();
  ASSERT_TRUE(dc);
  DOCINFO info;
  ASSERT_GT(StartDoc(dc.get(), &info), 0);
  ASSERT_NE(StartPage(dc.get()), 0);
  ASSERT_TRUE(TextOut(dc.get(), 0, 0, "W", 1));
  ASSERT_GE(EndPage(dc.get()), 0);
  dc.Reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(PngDeviceTest, PortMustBeAFolder) {
  WriteFile(dir_.file("file"), "");
  EXPECT_EQ(CreateDC("png", "Kasa", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDC("png", "Kasa", "", nullptr), nullptr);
  for (const std::string& port : {dir_.file("missing"), dir_.file("file")}) {
    EXPECT_EQ(CreateDC("png", "Kasa", port.c_str(), nullptr), nullptr) << port;
  }
}

}  // namespace
}  // namespace vexla::platform
