// What the devices of character cells (text, escpos) share: one device unit is one cell and
// one row, and a text is placed by the alignment flags in whole cells.
#pragma once

#include "platform/gdi.h"

namespace vexla::platform {

inline void CellTextMetrics(TEXTMETRIC& metrics) {
  metrics = TEXTMETRIC{};
  metrics.tmHeight = 1;
  metrics.tmAscent = 1;
  metrics.tmAveCharWidth = 1;
  metrics.tmMaxCharWidth = 1;
}

// The first cell of a text of `length` cells drawn at x with the alignment flags.
inline long long AlignedStart(int x, int length, unsigned align) {
  long long start = x;
  const unsigned horizontal = align & TA_CENTER;
  if (horizontal == TA_CENTER) {
    start -= length / 2;
  } else if (horizontal == TA_RIGHT) {
    start -= length;
  }
  return start;
}

}  // namespace vexla::platform
