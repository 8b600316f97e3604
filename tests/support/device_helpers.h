// What the device tests share: drawing a document as the line printer draws it, the files a
// device left in a folder, the ink of a PNG it wrote, and its PDF's page sizes.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "support/temp_dir.h"

namespace vexla::testing {

// Starts a document named "Vexla" and its first page.
bool BeginDocument(platform::HDC dc);
// Draws text at the left edge of the printable area, y device units from its top.
bool DrawLine(platform::HDC dc, int y, const std::string& text);
// A whole document of one page: the lines one line height apart from the top, as the line
// printer draws them.
bool PrintDocument(platform::HDC dc, const std::vector<std::string>& lines);

// The names of the files in a folder, hidden ones included.
std::set<std::string> FilesIn(const TempDir& dir);

// Where a PNG is not white.
struct Ink {
  int width = 0;
  int height = 0;
  // The box of pixels that are not white, in pixels; left > right when there are none.
  int left = 0, top = 0, right = -1, bottom = -1;
};
Ink InkOf(const std::string& png_path);

// The rows of a printout's text with the blanks (and form feeds) they start and end with
// removed, and no blank rows at the end: centring puts centred rows at other columns on pages
// of other widths.
std::vector<std::string> TrimmedRows(const std::string& text);

// Width and height in points of every page of a PDF, as pdfinfo gives them.
struct PageSizePoints {
  double width = 0;
  double height = 0;
};
std::vector<PageSizePoints> PdfPageSizes(const std::string& pdf_path);

}  // namespace vexla::testing
