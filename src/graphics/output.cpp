/*
 * Wraps raw images in shared handles whose deleters match how each kind was allocated, so the last
 * holder frees them. ShareImages does this for a whole set and fills the output only once all
 * handles exist.
 */
#include "graphics/output.h"

#include <new>

#include "base/error_codes.h"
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

int ShareImages(qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha, qzImageSet* out) {
  qzBitmapPtr ownB(bitmap);
  qzPlanePtr ownM(mask);
  // Alpha planes need FreeAlphaPlane, so this owner carries its own deleter.
  std::unique_ptr<qzPlane, void (*)(qzPlane*)> ownA(alpha, [](qzPlane* p) { FreeAlphaPlane(p); });
  try {
    // A handle that cannot be made frees its image itself; the others are still owned here.
    qzImageSet images;
    images.bitmap = ShareBitmap(ownB.release());
    images.mask = ShareMask(ownM.release());
    images.alpha = ShareAlpha(ownA.release());
    *out = std::move(images);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return 0;
}

void qzOutputRecord::SetAllStages(qzImageSet images, int32_t width, int32_t height) {
  // The three stages end up holding the same images, so drawing through one shows in the others.
  current = displaySize = loaded = std::move(images);
  currentWidth = displayWidth = loadedWidth = width;
  currentHeight = displayHeight = loadedHeight = height;
}
