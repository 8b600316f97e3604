// The exported functions with their export numbers.
#pragma once

#include <span>

namespace vexla::exports {

struct Export {
  int number;
  const char* name;
};

// Numbers 2 to 28 in order. Number 1, the library exit procedure of the original platform,
// has no counterpart here.
std::span<const Export> ExportTable();

}  // namespace vexla::exports
