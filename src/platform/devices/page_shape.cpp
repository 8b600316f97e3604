/*
 * Reads the page from the last word of a device name. A word that does not look like a roll means
 * A4; one that does must parse completely, width first and then any columns, or the result is
 * none.
 */
#include "platform/devices/page_shape.h"

#include "platform/ascii.h"

namespace vexla::platform {

namespace {

// Trailing spaces are dropped first, so "Kasa 80mm " still gives "80mm".
std::string_view LastWord(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  text = text.substr(0, end + 1);
  const std::size_t space = text.find_last_of(' ');
  return space == std::string_view::npos ? text : text.substr(space + 1);
}

// The "mm" may stand anywhere, so "80mmx" counts as a roll and is later refused, while a plain
// "80" falls through to A4.
bool LooksLikeRoll(std::string_view word) {
  if (word.empty() || word.front() < '0' || word.front() > '9') return false;
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    if (EqualsIgnoringAsciiCase(word.substr(i, 2), "mm")) return true;
  }
  return false;
}

}  // namespace

std::optional<PageShape> PageShapeOfDevice(std::string_view device_name) {
  const std::string_view word = LastWord(device_name);
  if (EqualsIgnoringAsciiCase(word, "A4")) return PageShape{};
  if (!LooksLikeRoll(word)) return PageShape{};

  std::string_view width_text = word;
  std::string_view columns_text;
  if (const std::size_t slash = word.find('/'); slash != std::string_view::npos) {
    width_text = word.substr(0, slash);
    columns_text = word.substr(slash + 1);
  }
  if (width_text.size() < 3 ||
      !EqualsIgnoringAsciiCase(width_text.substr(width_text.size() - 2), "mm")) {
    return std::nullopt;
  }
  const std::optional<int> width = WholeNumberIn(width_text.substr(0, width_text.size() - 2),
                                            kRollMinimumMillimetres, kRollMaximumMillimetres);
  if (!width) return std::nullopt;
  PageShape shape;
  shape.roll = true;
  shape.size = PageSize{static_cast<double>(*width), 0.0};
  // The slash is tested too, so "80mm/" has its empty column text checked instead of silently
  // keeping 40 columns.
  if (!columns_text.empty() || word.find('/') != std::string_view::npos) {
    const std::optional<int> columns =
        WholeNumberIn(columns_text, kRollMinimumColumns, kRollMaximumColumns);
    if (!columns) return std::nullopt;
    shape.columns = *columns;
  }
  return shape;
}

}  // namespace vexla::platform
