#include "platform/devices/grey_png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <vector>

#include "platform/devices/c_handle.h"

namespace vexla::platform {

namespace {

constexpr int kLevel = 1;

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
void FilterRows(const std::uint8_t* ink, int width, int height, int stride,
                std::vector<Bytef>& rows) {
  const std::size_t row_size = static_cast<std::size_t>(width) + 1;
  rows.resize(row_size * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    Bytef* out = rows.data() + row_size * static_cast<std::size_t>(y);
    const std::uint8_t* line = ink + static_cast<std::ptrdiff_t>(y) * stride;
    out[0] = 2;  // Up
    if (y == 0) {
      // Nothing is above the first row: its filtered bytes are the brightness itself.
      for (int x = 0; x < width; ++x) out[x + 1] = static_cast<Bytef>(255 - line[x]);
      continue;
    }
    // Brightness minus the brightness above, modulo 256: (255 - l) - (255 - a) = a - l.
    const std::uint8_t* above = line - stride;
    for (int x = 0; x < width; ++x) out[x + 1] = static_cast<Bytef>(above[x] - line[x]);
  }
}

}  // namespace

std::string EncodeGreyPng(const std::uint8_t* ink, int width, int height, int stride) {
  if (ink == nullptr || width <= 0 || height <= 0 || stride < width) return {};
  // Kept between pictures: a page is large enough that fresh memory for each would cost
  // more in page faults than the encoding itself.
  thread_local std::vector<Bytef> rows;
  thread_local std::string compressed;
  FilterRows(ink, width, height, stride, rows);

  // libdeflate's fastest level: about three times zlib's fastest on these pages, and the
  // files come out no larger.
  thread_local CHandle<libdeflate_compressor, libdeflate_free_compressor> compressor(
      libdeflate_alloc_compressor(kLevel));
  if (compressor == nullptr) return {};
  compressed.resize(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                                    compressed.data(), compressed.size());
  if (size == 0) return {};
  compressed.resize(size);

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
