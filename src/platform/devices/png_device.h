// The PNG device, driver "png": PORT is an existing folder that receives one image per page,
// named as the PDF device names its journal files with the page number added
// (vexla-YYYYMMDD-HHMMSS-NNN-P.png), written at a successful EndDoc. The pages are laid out
// as the PDF device lays them out (A4, or a receipt roll whose page is as long as the
// printout), drawn at 150 pixels per inch in 8-bit grey.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace vexla::platform {

inline constexpr int kPngPixelsPerInch = 150;

std::unique_ptr<Device> CreatePngDevice(const char* device, const char* port);

}  // namespace vexla::platform
