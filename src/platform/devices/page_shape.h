// The page the picture devices (PDF, PNG) draw on, named by the last word of the printer
// text's device name:
//   A4          an A4 sheet, the default when the last word names no page;
//   58mm, 80mm  a receipt roll that wide (any whole number of millimetres from 30 to 216),
//               one page per printout, as long as the printout;
//   80mm/48     the same roll holding 48 characters a line instead of 40 (20 to 200).
// So "Kasa 80mm,pdf,/srv/journal" prints on an 80 mm roll and "Kasa,pdf,/srv/journal" on A4.
#pragma once

#include <optional>
#include <string_view>

namespace vexla::platform {

// A page size in millimetres.
struct PageSize {
  double width_mm = 210.0;
  double height_mm = 297.0;
};
inline constexpr PageSize kA4{210.0, 297.0};

inline constexpr int kRollMinimumMillimetres = 30;
inline constexpr int kRollMaximumMillimetres = 216;
inline constexpr int kDefaultRollColumns = 40;
inline constexpr int kRollMinimumColumns = 20;
inline constexpr int kRollMaximumColumns = 200;

struct PageShape {
  PageSize size = kA4;
  // A roll: size.width_mm is its width and the page grows with the printout.
  bool roll = false;
  // Characters a line of the roll holds; the font is scaled to fit them.
  int columns = kDefaultRollColumns;
};

// The page a device name asks for; none when its last word looks like a page ("A4" or
// starting with a digit and holding "mm") but is not one the devices can draw, so that a
// mistyped size is refused instead of quietly printing on A4.
std::optional<PageShape> PageShapeOfDevice(std::string_view device_name);

}  // namespace vexla::platform
