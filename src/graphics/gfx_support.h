// Small services the kernel layer needs from the rest of the system: record
// memory, the debug line, and the size cap for pictures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzgfx {

// Every record and buffer of the kernel layer goes through these two.
void* Alloc(size_t size, bool zero);
void Free(void* p);

// One line to the debug console (the null-destination complaints).
void DebugLine(const char* text);

// Largest side and largest pixel count of any bitmap or plane we allocate.
constexpr int64_t kMaxSide = 32767;
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// True when a w x h picture may be allocated (both sides 0..kMaxSide, area within the cap).
inline bool SizeAllowed(int64_t w, int64_t h) {
  return w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// double -> int32 through the system's one conversion (out of range and NaN give INT32_MIN).
int32_t SatInt32(double v);

}  // namespace qzgfx
