#include "graphics/brush.h"

#include <memory>
#include <new>
#include <utility>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/imageops.h"

namespace {

// The brush list. Records are owned by the list: made with make_unique, released into it, and taken back into an
// owner when they leave it.
qzBrush* gBrushHead = nullptr;

std::unique_ptr<qzBrush> UnlinkBrush(qzBrush* record) {
  for (qzBrush** p = &gBrushHead; *p; p = &(*p)->next) {
    if (*p == record) {
      *p = record->next;
      record->next = nullptr;
      return std::unique_ptr<qzBrush>(record);
    }
  }
  return {};
}

// Copies of a stage's images into shared handles: 0 or the copy's error.
int CopyImages(const qzImageSet& from, int32_t width, int32_t height, qzImageSet* to) {
  qzBitmap* b = nullptr;
  qzPlane* m = nullptr;
  qzPlane* a = nullptr;
  if (int rc = CopyImage(from.bitmap.get(), from.mask.get(), from.alpha.get(), 0, 0, width, height, &b, &m, &a))
    return rc;
  return ShareImages(b, m, a, to);
}

// The brush's copy routine for copy-on-write.
int CopyBrushForLayers(void* record, qzObjectId* newId) {
  return CloneBrushRecord(*static_cast<const qzBrush*>(record), newId, nullptr);
}

}  // namespace

qzBrush* BrushList() { return gBrushHead; }

int FindBrush(const qzObjectId& id, qzBrush** out, int flags) {
  for (qzBrush* b = gBrushHead; b; b = b->next) {
    if (!(b->id == id)) continue;
    if (b->detached && !(flags & QZ_FIND_DETACHED)) continue;
    if ((flags & QZ_FIND_MODIFY) && b->locked) return kErrObjectLocked;
    // The layers that show the brush keep what they show: they get a copy of their own, which goes once none
    // shows it any more.
    if ((flags & QZ_FIND_MODIFY) && !(flags & QZ_FIND_NO_COPY_ON_WRITE)) {
      uintptr_t copy = 0;
      if (int rc = DetachObjectFromLayers(QZ_OBJECT_BRUSH, b->id, CopyBrushForLayers, b, &copy)) return rc;
      if (copy) reinterpret_cast<qzBrush*>(copy)->detached = 1;
    }
    *out = b;
    return 0;
  }
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindBrush;
}

int AddBrush(qzObjectId* id, int32_t width, int32_t height, qzMemoryPtr<uint32_t>* pendingARGB, qzSharedBitmap bitmap,
             uint32_t transparentColor, qzSharedPlane mask, qzSharedPlane alpha, qzBrush** out) {
  std::unique_ptr<qzBrush> record;
  try {
    record = std::make_unique<qzBrush>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  if (pendingARGB) record->pendingARGB = std::move(*pendingARGB);
  record->bitmap = std::move(bitmap);
  record->mask = std::move(mask);
  record->alpha = std::move(alpha);
  record->width = width;
  record->height = height;
  record->transparentColor = transparentColor;
  if (id->number == 0) id->handle = reinterpret_cast<uintptr_t>(record.get());
  record->id = *id;
  if (out) *out = record.get();
  qzBrush** tail = &gBrushHead;
  while (*tail) tail = &(*tail)->next;
  *tail = record.release();
  return 0;
}

bool IsBrushCurrentOutput(const qzObjectId& id) {
  const qzDisplay* display = CurrentDisplay();
  if (!display) return false;
  const int32_t mode = display->outputMode;
  if (mode != QZ_OUTPUT_MODE_BITMAP && mode != QZ_OUTPUT_MODE_MASK && mode != QZ_OUTPUT_MODE_ALPHA) return false;
  const qzOutputRecord* output = CurrentOutput();
  return output && output->kind == QZ_OUTPUT_BITMAP && output->object && output->id == id;
}

int FreeBrushById(const qzObjectId& id, bool reportMissing) {
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  qzBrush* brush = nullptr;
  const int rc = FindBrush(id, &brush, QZ_FIND_MODIFY | QZ_FIND_NO_COPY_ON_WRITE);
  if (rc == kErrObjectLocked) return rc;
  if (rc) return reportMissing ? rc : 0;
  // The layers that show it keep showing it under the anonymous id it then gets.
  const auto self = reinterpret_cast<uintptr_t>(brush);
  if (ReplaceLayerObjectRefs(QZ_OBJECT_BRUSH, brush->id, self)) {
    brush->id = {0, self};
    brush->detached = 1;
    return 0;
  }
  UnlinkBrush(brush);
  return 0;
}

int CloneBrushRecord(const qzBrush& brush, qzObjectId* id, qzBrush** out) {
  if (!brush.bitmap) return kErrWrongUsage;  // still waiting for its bitmap
  qzImageSet images;
  if (int rc = CopyImages({brush.bitmap, brush.mask, brush.alpha}, brush.width, brush.height, &images)) return rc;
  return AddBrush(id, brush.width, brush.height, nullptr, std::move(images.bitmap), brush.transparentColor,
                  std::move(images.mask), std::move(images.alpha), out);
}

void FreeAllBrushes() {
  while (gBrushHead) UnlinkBrush(gBrushHead);
}

int CountBrushes() {
  int n = 0;
  for (const qzBrush* b = gBrushHead; b; b = b->next) ++n;
  return n;
}

int CreateTexturedBGPic(qzObjectId* id, const qzBrush& brush, int32_t width, int32_t height, qzBGPic** out) {
  if (!brush.bitmap) return kErrWrongUsage;  // still waiting for its bitmap
  qzImageSet images;
  if (int rc = NewBitmapImages(width, height, &images)) return rc;
  BlitTiled(images.bitmap.get(), 0, 0, width, height, brush.bitmap.get(), brush.width, brush.height);
  return CreateBGPicRecord(id, width, height, std::move(images), -1, {}, out);
}

int BrushToBGPic(const qzBrush& brush, qzObjectId* id, qzBGPic** out) {
  if (!brush.bitmap) return kErrWrongUsage;
  qzImageSet images;
  if (int rc = CopyImages({brush.bitmap, brush.mask, brush.alpha}, brush.width, brush.height, &images)) return rc;
  // The brush's key (QZ_NOTRANSPARENCY among them) is the BGPic's, read as a signed number.
  return CreateBGPicRecord(id, brush.width, brush.height, std::move(images),
                           static_cast<int32_t>(brush.transparentColor), {}, out);
}

int BGPicToBrush(const qzBGPic& bgpic, qzObjectId* id, qzBrush** out) {
  if (!bgpic.displaySize.bitmap) return kErrWrongUsage;  // still waiting for its bitmap
  qzImageSet images;
  if (int rc = CopyImages(bgpic.displaySize, bgpic.displayWidth, bgpic.displayHeight, &images)) return rc;
  return AddBrush(id, bgpic.displayWidth, bgpic.displayHeight, nullptr, std::move(images.bitmap),
                  static_cast<uint32_t>(bgpic.transparentColor), std::move(images.mask), std::move(images.alpha), out);
}
