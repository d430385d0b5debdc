// PNG, JPEG, TIFF and GIF bytes through the platform decoders and the size probe (of the whole input and of its
// start, as IsPicture reads it): any input gives a result code, never a crash.
#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "graphics/bitmap.h"
#include "platform/qzos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t w = 0, h = 0;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  int hasAlpha = 0;
  qzosProbeImage({data, size / 2}, &w, &h, &hasAlpha);
  qzosProbeImage({data, size}, &w, &h, &hasAlpha);
  qzosDecodeImage({data, size}, &w, &h, nullptr, nullptr);
  // Pictures that claim more than a few megapixels are decoded only for their size, to keep runs fast.
  if (static_cast<int64_t>(w) * h > (int64_t{1} << 22)) return 0;
  if (qzosDecodeImage({data, size}, &w, &h, &pixels, &alpha) == 0) {
    FreeMemory(pixels);
    FreeAlphaPlane(alpha);
  }
  return 0;
}
