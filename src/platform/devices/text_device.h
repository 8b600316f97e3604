// The driver "text": pages of 80 x 66 character cells, one device unit being one cell, written
// as UTF-8 text to the file named by the port ("-" for standard output).
//
// A document reaches the file only when EndDoc succeeds, appended as its pages: each page is
// its rows from the first to the last row drawn, with trailing spaces removed and "\n" after
// each, followed by the line "\f\n". A context deleted before EndDoc discards its document.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace vexla::platform {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 66;
inline constexpr int kTextWidthMillimetres = 203;

// The device for the port, or null when the port is null or cannot be opened for appending.
std::unique_ptr<Device> MakeTextDevice(const char* device, const char* port);

}  // namespace vexla::platform
