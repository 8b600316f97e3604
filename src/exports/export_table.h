// The exported functions with their export numbers.
#pragma once

#include <span>

namespace vexla::exports {

struct Export {
  int number;  // the driver interface's export number; 0 for an extension of this library
  const char* name;
  void (*address)();  // the definition, so that a listed name without one does not link
};

// The register calls, numbers 2 to 28 in order, then the extensions. Number 1, the library
// exit procedure of the original platform, has no counterpart here.
std::span<const Export> ExportTable();

}  // namespace vexla::exports
