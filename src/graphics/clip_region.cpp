#include "graphics/clip_region.h"

#include <memory>
#include <new>

namespace {

// One buffer for every shaped blit: the blits of a call chain use it one after the other, never at once.
struct ClipTemp {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};
ClipTemp gClipTemp;

}  // namespace

uint8_t* ReserveClipTempBuffer(size_t need) {
  if (gClipTemp.data && need <= gClipTemp.size) return gClipTemp.data.get();
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[need == 0 ? 1 : need]);
  if (!grown) return nullptr;
  gClipTemp.data = std::move(grown);
  gClipTemp.size = need;
  return gClipTemp.data.get();
}

size_t ClipTempBufferSize() { return gClipTemp.data ? gClipTemp.size : 0; }

void FreeClipTempBuffer() {
  gClipTemp.data.reset();
  gClipTemp.size = 0;
}

void ClipSourceByRegionMask(const qzClipRegion& clip, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                            int32_t h, const qzPlane* mask, uint8_t* maskOut, int32_t maskOutBpr, const qzPlane* alpha,
                            uint8_t* alphaOut, int32_t alphaOutBpr) {
  const uint8_t* region = clip.mask->data;
  const auto regionBpr = static_cast<int32_t>(clip.maskBytesPerRow);
  const int32_t rx = dx - clip.x, ry = dy - clip.y;
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t i = 0; i < w; ++i) {
      const int c = MaskBit(region, regionBpr, rx + i, ry + j);
      if (maskOut) {
        const int m = mask ? MaskBit(mask->data, mask->bytesPerRow, sx + i, sy + j) : 1;
        SetMaskBit(maskOut, maskOutBpr, sx + i, sy + j, c & m);
      }
      if (alphaOut) {
        const size_t at = static_cast<size_t>(sy + j) * static_cast<size_t>(alphaOutBpr) + static_cast<size_t>(sx + i);
        alphaOut[at] = c ? alpha->data[static_cast<int64_t>(sy + j) * alpha->bytesPerRow + sx + i] : 0;
      }
    }
  }
}
