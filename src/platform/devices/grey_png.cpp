#include "platform/devices/grey_png.h"

#include <zlib.h>

#include <array>
#include <vector>

namespace vexla::platform {

namespace {

void AppendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void AppendChunk(std::string& out, const char (&type)[5], const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  AppendBigEndian(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// The filtered scan lines: each row as paper brightness (255 white) after the filter byte
// "Up", which turns the many rows equal to the one above (paper between lines) into zeros.
std::vector<Bytef> FilteredRows(const std::uint8_t* ink, int width, int height, int stride) {
  const std::size_t row_size = static_cast<std::size_t>(width) + 1;
  std::vector<Bytef> rows(row_size * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    Bytef* out = rows.data() + row_size * static_cast<std::size_t>(y);
    const std::uint8_t* line = ink + static_cast<std::ptrdiff_t>(y) * stride;
    const std::uint8_t* above = y > 0 ? line - stride : nullptr;
    out[0] = 2;  // Up
    for (int x = 0; x < width; ++x) {
      // Brightness minus the brightness above (none above the first row), modulo 256.
      const int brightness = 255 - line[x];
      const int above_brightness = above != nullptr ? 255 - above[x] : 0;
      out[x + 1] = static_cast<Bytef>((brightness - above_brightness) & 0xFF);
    }
  }
  return rows;
}

}  // namespace

std::string EncodeGreyPng(const std::uint8_t* ink, int width, int height, int stride) {
  if (ink == nullptr || width <= 0 || height <= 0 || stride < width) return {};
  std::vector<Bytef> rows = FilteredRows(ink, width, height, stride);

  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) return {};
  std::string compressed(deflateBound(&stream, static_cast<uLong>(rows.size())), '\0');
  stream.next_in = rows.data();
  stream.avail_in = static_cast<uInt>(rows.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return {};

  std::string header;
  AppendBigEndian(header, static_cast<std::uint32_t>(width));
  AppendBigEndian(header, static_cast<std::uint32_t>(height));
  // 8 bits, greyscale, deflate, the standard filters, no interlace.
  header += std::string{8, 0, 0, 0, 0};

  std::string png = "\x89PNG\r\n\x1a\n";
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", compressed);
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace vexla::platform
