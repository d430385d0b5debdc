#include "graphics/gfx_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzgfx {

void* Alloc(size_t size, bool zero) {
  if (size == 0) size = 1;
  return zero ? std::calloc(1, size) : std::malloc(size);
}

void Free(void* p) { std::free(p); }

void DebugLine(const char* text) { std::fputs(text, stderr); }

int32_t SatInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace qzgfx
