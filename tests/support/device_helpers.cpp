/*
 * Drives a device context through one printed page and turns what the devices leave behind into
 * values a test can compare. PrintDocument builds on BeginDocument and DrawLine; the other
 * functions work on finished output: file names, PNG pixels, extracted text and the report of
 * pdfinfo. No state is kept between calls.
 */
#include "support/device_helpers.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/cupsd.h"

namespace vexla::testing {

using namespace vexla::platform;

bool BeginDocument(HDC dc) {
  DOCINFO info;
  info.lpszDocName = "Vexla";
  return StartDoc(dc, &info) > 0 && StartPage(dc) != 0;
}

bool DrawLine(HDC dc, int y, const std::string& text) {
  return TextOut(dc, 0, y, text.data(), static_cast<int>(text.size()));
}

// Stops at the first call that fails, so EndPage runs only after all lines were drawn. Line n,
// from 0, lies at n * (tmHeight + tmExternalLeading): with 14 and 2 the third line is at y = 32.
bool PrintDocument(HDC dc, const std::vector<std::string>& lines) {
  TEXTMETRIC metrics;
  if (!GetTextMetrics(dc, &metrics) || !BeginDocument(dc)) return false;
  int y = 0;
  for (const std::string& line : lines) {
    if (!DrawLine(dc, y, line)) return false;
    y += metrics.tmHeight + metrics.tmExternalLeading;
  }
  return EndPage(dc) >= 0 && EndDoc(dc) >= 0;
}

std::set<std::string> FilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

Ink InkOf(const std::string& png_path) {
  Ink ink;
  cairo_surface_t* image = cairo_image_surface_create_from_png(png_path.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    ink.width = cairo_image_surface_get_width(image);
    ink.height = cairo_image_surface_get_height(image);
    // The box starts inverted so that min and max take over the first inked pixel; an all-white
    // image keeps left = width and right = -1.
    ink.left = ink.width;
    ink.top = ink.height;
    const unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < ink.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < ink.width; ++x) {
        // The mask drops the top byte, alpha or unused in cairo's 32-bit formats, so the colour
        // alone decides.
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

std::vector<std::string> TrimmedRows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t first = line.find_first_not_of(" \f");
    std::size_t last = line.find_last_not_of(' ');
    rows.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<PageSizePoints> PdfPageSizes(const std::string& pdf_path) {
  // The page range makes pdfinfo print one numbered line per page, such as "Page 1 size: 595.28 x
  // 841.89 pts", which the pattern below needs. The exit status is not looked at: without such
  // lines the result is empty.
  std::string info = RunCommand("pdfinfo -f 1 -l 9999 " + ShellQuote(pdf_path));
  std::vector<PageSizePoints> sizes;
  std::regex size_line("Page +[0-9]+ size: +([0-9.]+) x ([0-9.]+) pts");
  for (std::sregex_iterator it(info.begin(), info.end(), size_line), end; it != end; ++it) {
    sizes.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return sizes;
}

}  // namespace vexla::testing
