// Working buffers for printed lines. Tests make an allocation fail to show the user's
// "out of memory" path.
#pragma once

#include <cstddef>
#include <memory>

namespace vexla::platform {

struct BufferDeleter {
  void operator()(char* buffer) const noexcept;
};
using Buffer = std::unique_ptr<char[], BufferDeleter>;

// A zero-filled buffer of size bytes, or null when none can be obtained.
Buffer ObtainBuffer(std::size_t size);

// Allocator in force: returns the memory or null. The memory is released with std::free, so
// an allocator that succeeds must hand out memory of std::malloc. Null restores the standard
// one.
using Allocator = void* (*)(std::size_t size);
void SetAllocator(Allocator allocator);

}  // namespace vexla::platform
