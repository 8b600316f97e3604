// What the fuzz targets share: their input cut into NUL-separated texts, a private folder for
// the files they write, and a stop with a message when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexla::fuzz {

// The input cut at every NUL byte: "a\0b\0" gives "a", "b", "".
std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size);

// A folder of this process's own, removed when the process ends.
const std::string& Folder();

// Reports the broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Broken(std::string_view what);
inline void Require(bool holds, std::string_view what) {
  if (!holds) Broken(what);
}

}  // namespace vexla::fuzz
