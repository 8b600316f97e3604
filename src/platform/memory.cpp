/*
 * Hands out zeroed buffers from a replaceable allocator and releases them with std::free,
 * whichever allocator made them.
 */
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vexla::platform {

namespace {

void* StandardAllocator(std::size_t size) {
  return std::malloc(size);
}

// Atomic, so the allocator can be swapped while other threads obtain buffers.
std::atomic<Allocator> current_allocator{&StandardAllocator};

}  // namespace

void BufferDeleter::operator()(char* buffer) const noexcept {
  std::free(buffer);
}

Buffer ObtainBuffer(std::size_t size) {
  // A zero-byte request still yields a buffer that can hold a terminator.
  std::size_t bytes = size == 0 ? 1 : size;
  void* memory = current_allocator.load()(bytes);
  if (memory == nullptr) return Buffer();
  std::memset(memory, 0, bytes);
  return Buffer(static_cast<char*>(memory));
}

void SetAllocator(Allocator allocator) {
  // Null is never stored, so ObtainBuffer can call the pointer unchecked.
  current_allocator.store(allocator != nullptr ? allocator : &StandardAllocator);
}

}  // namespace vexla::platform
