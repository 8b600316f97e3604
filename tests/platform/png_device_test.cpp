#include "platform/devices/png_device.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/devices/cairo_device.h"
#include "platform/gdi.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using vexla::testing::FixedClock;
using vexla::testing::ScopedClock;
using vexla::testing::TempDir;
using vexla::testing::WriteFile;

struct Ink {
  int width = 0;
  int height = 0;
  // The box of pixels that are not white, in pixels; left > right when there are none.
  int left = 0, top = 0, right = -1, bottom = -1;
};

Ink InkOf(const std::string& png) {
  Ink ink;
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    ink.width = cairo_image_surface_get_width(image);
    ink.height = cairo_image_surface_get_height(image);
    ink.left = ink.width;
    ink.top = ink.height;
    const unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < ink.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < ink.width; ++x) {
        if ((row[x] & 0xFFFFFF) == 0xFFFFFF) continue;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  }
  cairo_surface_destroy(image);
  return ink;
}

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
