// ILBM files through the reader: any input gives a result code, never a crash.
#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "graphics/ilbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t w = 0, h = 0;
  if (DecodeILBM({data, size}, &w, &h, nullptr) != 0) return 0;
  if (static_cast<int64_t>(w) * h > (int64_t{1} << 22)) return 0;
  uint32_t* pixels = nullptr;
  if (DecodeILBM({data, size}, &w, &h, &pixels) == 0) FreeMemory(pixels);
  return 0;
}
