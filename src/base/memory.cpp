/*
 * Passes requests to the C heap; a size of 0 allocates nothing.
 */
#include "base/memory.h"

#include <cstdlib>

void* AllocMemory(std::size_t size, bool zero) {
  if (size == 0) return nullptr;
  return zero ? std::calloc(1, size) : std::malloc(size);
}

void FreeMemory(void* block) noexcept { std::free(block); }
