// An 8-bit greyscale PNG encoder: receipts are black text on white, so one byte a pixel holds
// them exactly and a fast deflate level keeps the files small.
#pragma once

#include <cstdint>
#include <string>

namespace vexla::platform {

// The PNG of a width x height image whose row y starts at ink + y * stride and holds one
// byte of ink coverage (0 white paper, 255 full black) per pixel. Empty when it cannot be
// encoded.
std::string EncodeGreyPng(const std::uint8_t* ink, int width, int height, int stride);

}  // namespace vexla::platform
