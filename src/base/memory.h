// Memory wrappers through which every record of the runtime and the libraries is allocated and freed.
#pragma once

#include <cstddef>
#include <memory>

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
