#include "graphics/output.h"

#include "graphics/bitmap.h"

qzSharedBitmap ShareBitmap(qzBitmap* bitmap) {
  if (!bitmap) return {};
  return qzSharedBitmap(bitmap, [](qzBitmap* b) { FreeBitmap(b); });
}
qzSharedPlane ShareMask(qzPlane* mask) {
  if (!mask) return {};
  return qzSharedPlane(mask, [](qzPlane* p) { FreeMaskPlane(p); });
}
qzSharedPlane ShareAlpha(qzPlane* alpha) {
  if (!alpha) return {};
  return qzSharedPlane(alpha, [](qzPlane* p) { FreeAlphaPlane(p); });
}

void qzOutputRecord::SetAllStages(qzImageSet images, int32_t width, int32_t height) {
  current = displaySize = loaded = std::move(images);
  currentWidth = displayWidth = loadedWidth = width;
  currentHeight = displayHeight = loadedHeight = height;
}
