#include "platform/devices/grey_png.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vexla::platform {

namespace {

// ISA-L's level 1: on a receipt's page about four times as fast as libdeflate's fastest
// level, and the file no larger.
constexpr int kLevel = 1;
constexpr std::size_t kLevelBufferSize = ISAL_DEF_LVL1_DEFAULT;

void AppendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void AppendChunk(std::string& out, const char (&type)[5], std::string_view data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  AppendBigEndian(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// The scan lines with the filter byte "None" before each row of paper brightness (255
// white). On black text on white paper no other filter makes the file smaller: blank rows
// and the runs of white between strokes repeat as they are.
void FilterRows(const std::uint8_t* ink, int width, int height, int stride,
                std::vector<std::uint8_t>& rows) {
  const std::size_t row_size = static_cast<std::size_t>(width) + 1;
  rows.resize(row_size * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = rows.data() + row_size * static_cast<std::size_t>(y);
    const std::uint8_t* line = ink + static_cast<std::ptrdiff_t>(y) * stride;
    out[0] = 0;  // None
    // Brightness is 255 - ink, each byte's complement: eight at a time.
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      std::uint64_t word;
      std::memcpy(&word, line + x, sizeof word);
      word = ~word;
      std::memcpy(out + 1 + x, &word, sizeof word);
    }
    for (; x < width; ++x) out[x + 1] = static_cast<std::uint8_t>(255 - line[x]);
  }
}

// The zlib stream of data, in memory kept for the next picture; empty when it cannot be
// made. Input that does not compress is kept in stored blocks, for which there is room.
std::string_view Compress(const std::vector<std::uint8_t>& data) {
  constexpr std::size_t kStoredBlock = 65535;
  constexpr std::size_t kStoredBlockHeader = 5;
  constexpr std::size_t kZlibFraming = 2 + 4;
  if (data.size() > UINT32_MAX / 2) return {};
  const std::size_t room = data.size() + (data.size() / kStoredBlock + 1) * kStoredBlockHeader +
                           kZlibFraming + ISAL_DEF_MAX_HDR_SIZE;
  // Not a string or vector: those would clear the room before every picture.
  thread_local std::unique_ptr<std::uint8_t[]> out;
  thread_local std::size_t out_size = 0;
  if (out_size < room) {
    out = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    out_size = room;
  }
  thread_local std::unique_ptr<std::uint8_t[]> level_buffer =
      std::make_unique_for_overwrite<std::uint8_t[]>(kLevelBufferSize);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = kLevel;
  stream.level_buf = level_buffer.get();
  stream.level_buf_size = static_cast<std::uint32_t>(kLevelBufferSize);
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<std::uint8_t*>(data.data());
  stream.avail_in = static_cast<std::uint32_t>(data.size());
  stream.next_out = out.get();
  stream.avail_out = static_cast<std::uint32_t>(out_size);
  if (isal_deflate_stateless(&stream) != COMP_OK) return {};
  return {reinterpret_cast<const char*>(out.get()), stream.total_out};
}

}  // namespace

std::string EncodeGreyPng(const std::uint8_t* ink, int width, int height, int stride) {
  if (ink == nullptr || width <= 0 || height <= 0 || stride < width) return {};
  // Kept between pictures: a page is large enough that fresh memory for each would cost
  // more in page faults than the encoding itself.
  thread_local std::vector<std::uint8_t> rows;
  FilterRows(ink, width, height, stride, rows);

  const std::string_view compressed = Compress(rows);
  if (compressed.empty()) return {};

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
