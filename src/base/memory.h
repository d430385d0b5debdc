// Memory wrappers through which every record of the runtime and the libraries is allocated and freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

// A new block of `size` bytes, zero-filled when `zero` is set; null when size is 0 or memory is exhausted.
// Blocks sit directly on the system allocator, so they may be grown with std::realloc.
void* AllocMemory(std::size_t size, bool zero);

// Releases a block of AllocMemory; null is accepted.
void FreeMemory(void* block) noexcept;

// Owning handle for a block of AllocMemory.
struct FreeMemoryDeleter {
  void operator()(void* block) const noexcept { FreeMemory(block); }
};
template <class T>
using qzMemoryPtr = std::unique_ptr<T, FreeMemoryDeleter>;

// A zero-filled record of type T (an implicit-lifetime type: plain data, pointers, qzList) or null.
template <class T>
qzMemoryPtr<T> AllocRecord() {
  return qzMemoryPtr<T>(static_cast<T*>(AllocMemory(sizeof(T), true)));
}

// A block of `count` elements of T (an implicit-lifetime type), zero-filled when `zero` is set, or null: also for a
// count of 0 and for a count whose size the address space cannot hold.
template <class T>
qzMemoryPtr<T> AllocArray(std::size_t count, bool zero) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return qzMemoryPtr<T>(static_cast<T*>(AllocMemory(count * sizeof(T), zero)));
}

// Owning handle for a zero-ended text of AllocMemory, the form in which records keep their names and values.
using qzTextPtr = qzMemoryPtr<char>;

// A copy of `text` with a terminating zero, or null when memory is exhausted.
inline qzTextPtr AllocText(std::string_view text) {
  qzTextPtr copy = AllocArray<char>(text.size() + 1, false);
  if (!copy) return copy;
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  copy.get()[text.size()] = '\0';
  return copy;
}
