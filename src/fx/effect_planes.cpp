/*
 * Expands a mask plane's bits into alpha bytes, one row at a time.
 */
#include "fx/effect_planes.h"

#include <algorithm>

void ConvertMaskToAlpha(const qzPlane* mask, qzPlane* alpha, int32_t width, int32_t height) {
  if (!mask || !alpha || !mask->data || !alpha->data) return;
  // 64-bit arithmetic keeps bytesPerRow * 8 from overflowing; 2 mask bytes allow 16 pixels.
  const int64_t w = std::min({int64_t{width}, int64_t{mask->bytesPerRow} * 8, int64_t{alpha->bytesPerRow}});
  if (w < 1 || height < 1) return;
  for (int64_t y = 0; y < height; ++y)
    ExpandMaskRow(mask->data + y * mask->bytesPerRow, alpha->data + y * alpha->bytesPerRow, w);
}
