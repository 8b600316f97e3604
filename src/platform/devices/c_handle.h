// Ownership of the C libraries' handles (cairo, fontconfig, CUPS): a unique_ptr whose deleter
// is the library's own release function.
#pragma once

#include <memory>

namespace vexla::platform {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

// CHandle<cairo_t, cairo_destroy>: owns a cairo_t and destroys it.
template <typename T, auto Release>
using CHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace vexla::platform
