#include "graphics/brush_transform.h"

#include <cmath>
#include <utility>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/display_object.h"
#include "graphics/imageops.h"
#include "graphics/output.h"
#include "graphics/placement.h"
#include "graphics/transform.h"

namespace {

qzTextObjectPictureFinder gTextObjectPictureFinder = nullptr;

// A finder's answer for an object that is not there: the handle's code, or the kind's code with the number.
int NotFound(const qzObjectId& id, int codeForNumber) {
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return codeForNumber;
}

// What a conversion copies: the rectangle (x, y, width, height) of the images, and the new brush's colour key.
struct BrushSource {
  const qzBitmap* bitmap = nullptr;
  const qzPlane* mask = nullptr;
  const qzPlane* alpha = nullptr;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t transparentColor = QZ_NOTRANSPARENCY;
};

int FindSource(int32_t type, const qzObjectId& id, BrushSource* out) {
  switch (type) {
    case QZ_OBJECT_BGPIC: {
      qzBGPic* bgpic = nullptr;
      if (int rc = FindBGPic(id, &bgpic, 0)) return rc;
      const qzImageSet& stage = bgpic->displaySize;
      *out = {stage.bitmap.get(),
              stage.mask.get(),
              stage.alpha.get(),
              0,
              0,
              bgpic->displayWidth,
              bgpic->displayHeight,
              static_cast<uint32_t>(bgpic->transparentColor)};
      break;
    }
    case QZ_OBJECT_BRUSH: {
      qzBrush* brush = nullptr;
      if (int rc = FindBrush(id, &brush, 0)) return rc;
      *out = {brush->bitmap.get(), brush->mask.get(), brush->alpha.get(),     0, 0,
              brush->width,        brush->height,     brush->transparentColor};
      break;
    }
    // No anims and no sprites exist in this build: every one is missing, as their finders answer for a missing one.
    case QZ_OBJECT_ANIM: return NotFound(id, kErrCouldNotFindAnim);
    case QZ_OBJECT_SPRITE: return NotFound(id, kErrCouldNotFindSprite);
    case QZ_OBJECT_TEXTOBJECT: {
      if (!gTextObjectPictureFinder) return NotFound(id, kErrCouldNotFindTextObject);
      qzTextObjectPicture picture;
      if (int rc = gTextObjectPictureFinder(id, &picture)) return rc;
      *out = {picture.bitmap, picture.mask, picture.alpha, 0, 0, picture.width, picture.height, QZ_NOTRANSPARENCY};
      break;
    }
    default: return kErrWrongUsage;
  }
  // A picture still waiting for its bitmap (while the applet preloads) has nothing to copy.
  if (!out->bitmap) return kErrWrongUsage;
  return 0;
}

}  // namespace

void InstallTextObjectPictureFinder(qzTextObjectPictureFinder finder) { gTextObjectPictureFinder = finder; }

int ScaleBrushTo(qzBrush* brush, int32_t width, int32_t height, int smooth) {
  if (int rc = ResolveKeepAspectSize(brush->width, brush->height, &width, &height)) return rc;
  if (width == brush->width && height == brush->height) return 0;
  if (!brush->bitmap) return kErrCouldNotLockBitmap;  // still waiting for its bitmap, as the other changes answer
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  // The kernel refuses a size beyond the picture cap before it allocates anything.
  if (int rc = ScaleImage(brush->bitmap.get(), brush->mask.get(), brush->alpha.get(), 0, 0, nullptr, brush->width,
                          brush->height, width, height, smooth, &bitmap, &mask, &alpha))
    return rc;
  return ReplaceBrushImages(brush, bitmap, mask, alpha, width, height);
}

int TransformBrushByMatrix(const qzObjectId& id, std::span<const double, 4> m, int smooth) {
  // A matrix that is no matrix is a wrong argument, refused before the brush is copied for its layers.
  for (const double v : m)
    if (!std::isfinite(v)) return kErrWrongUsage;
  qzBrush* brush = nullptr;
  if (int rc = FindBrush(id, &brush, QZ_FIND_MODIFY)) return rc;
  if (!brush->bitmap) return kErrCouldNotLockBitmap;  // still waiting for its bitmap, as the other changes answer
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  int32_t width = 0, height = 0;
  if (int rc = TransformImage(brush->bitmap.get(), brush->mask.get(), brush->alpha.get(), 0, 0, brush->width,
                              brush->height, m.data(), smooth, &bitmap, &mask, &alpha, &width, &height))
    return rc;
  return ReplaceBrushImages(brush, bitmap, mask, alpha, width, height);
}

int ConvertObjectToBrush(int32_t type, const qzObjectId& source, qzObjectId* newId, int32_t frame) {
  (void)frame;  // only anims and sprites have frames
  // No display can switch its layers on in this build, so no layer can be named.
  if (type == QZ_OBJECT_LAYER) return kErrRequiresLayers;
  const bool numbered = newId->handle == 0;
  if (type == QZ_OBJECT_BRUSH && numbered && source.handle == 0 && source.number == newId->number)
    return kErrWrongUsage;
  if (numbered) {
    if (int rc = FreeBrushById({newId->number, 0}, false)) return rc;
  }
  BrushSource from;
  if (int rc = FindSource(type, source, &from)) return rc;
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  if (int rc = CopyImage(from.bitmap, from.mask, from.alpha, from.x, from.y, from.width, from.height, &bitmap, &mask,
                         &alpha))
    return rc;
  qzImageSet images;
  if (int rc = ShareImages(bitmap, mask, alpha, &images)) return rc;
  return AddBrush(newId, from.width, from.height, nullptr, std::move(images.bitmap), from.transparentColor,
                  std::move(images.mask), std::move(images.alpha));
}
