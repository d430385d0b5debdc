/*
 * Keeps the named brushes in one singly linked list and carries out the commands on them, from
 * loading and creating to changing and saving. New records enter the list through AddBrush, which
 * hands over ownership, and leave it through UnlinkBrush, which hands it back. Commands that
 * change a brush look it up with FindBrushToChange, which gives the layers their own copy first,
 * so the pixels can then be altered in place. A brush loaded while preloading holds only ARGB
 * words until ConvertPendingBrushes runs, so code that needs a bitmap tests for one and fails
 * otherwise.
 */
#include "graphics/brush.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/gfx_cache.h"
#include "graphics/gfx_support.h"
#include "graphics/imageops.h"
#include "graphics/picture_load.h"
#include "graphics/picture_save.h"
#include "graphics/placement.h"
#include "platform/qzos.h"

namespace {

// The brush list. Records are owned by the list: made with make_unique, released into it, and taken back into an
// owner when they leave it.
qzBrush* gBrushHead = nullptr;

// Walks the links rather than the records, so removing the head needs no special case: at the
// first step *p is gBrushHead itself. The caller owns the returned record, and ignoring the result
// destroys it, which is how the freeing functions below delete a brush. A record that is not in
// the list gives an empty pointer.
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
  // ShareImages takes over the three raw images even when it fails, so nothing is freed here.
  return ShareImages(b, m, a, to);
}

// The brush's copy routine for copy-on-write.
int CopyBrushForLayers(void* record, qzObjectId* newId) {
  // The clone starts as an ordinary record; FindBrush marks it detached once
  // DetachObjectFromLayers has returned its address.
  return CloneBrushRecord(*static_cast<const qzBrush*>(record), newId, nullptr);
}

}  // namespace

qzBrush* BrushList() { return gBrushHead; }

int FindBrush(const qzObjectId& id, qzBrush** out, int flags) {
  for (qzBrush* b = gBrushHead; b; b = b->next) {
    if (!(b->id == id)) continue;
    if (b->detached && !(flags & QZ_FIND_DETACHED)) continue;
    // Tested before the copy is made, so a locked brush is refused without touching the layers.
    if ((flags & QZ_FIND_MODIFY) && b->locked) return kErrObjectLocked;
    // The layers that show the brush keep what they show: they get a copy of their own, which goes once none
    // shows it any more.
    if ((flags & QZ_FIND_MODIFY) && !(flags & QZ_FIND_NO_COPY_ON_WRITE)) {
      // Stays 0 when no copy was made. Otherwise it is the address of the clone, which was
      // appended to this same list; marking it detached hides it from ordinary lookups and lets
      // FreeOrphanedBrushes collect it later.
      uintptr_t copy = 0;
      if (int rc = DetachObjectFromLayers(QZ_OBJECT_BRUSH, b->id, CopyBrushForLayers, b, &copy)) return rc;
      if (copy) reinterpret_cast<qzBrush*>(copy)->detached = 1;
    }
    *out = b;
    return 0;
  }
  // Only a numbered id has a number worth storing with the error; an automatic one has number 0.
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
  // A nonzero handle on entry only asks for an automatic id. Its value is replaced by the record's
  // address, which no other brush can have while this one lives. This must happen before the id is
  // stored, so that the record and the caller end up with the same id.
  if (id->handle != 0) id->handle = reinterpret_cast<uintptr_t>(record.get());
  record->id = *id;
  if (out) *out = record.get();
  // Appending at the tail keeps the list oldest first, at the cost of a walk over the whole list
  // for each new brush.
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
  // The kind is compared as well as the id, because other objects such as BGPics are named by the
  // same id type and could have the same number.
  return output && output->kind == QZ_OUTPUT_BITMAP && output->object && output->id == id;
}

int FreeBrushById(const qzObjectId& id, bool reportMissing) {
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  qzBrush* brush = nullptr;
  // Copy-on-write is switched off because the record itself can be handed to the layers below; a
  // copy made just before freeing the original would be wasted.
  const int rc = FindBrush(id, &brush, QZ_FIND_MODIFY | QZ_FIND_NO_COPY_ON_WRITE);
  // A locked brush is reported even without reportMissing, which only silences the errors of a
  // failed lookup.
  if (rc == kErrObjectLocked) return rc;
  if (rc) return reportMissing ? rc : 0;
  // The layers that show it keep showing it under the anonymous id it then gets.
  const auto self = reinterpret_cast<uintptr_t>(brush);
  // When layers still show the brush, their references move to the handle self and the record
  // takes the matching id. Brush 5, for example, becomes number 0 with its own address as handle:
  // number 5 is free for a new brush at once, and the record lives on until FreeOrphanedBrushes
  // finds no layer using it.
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
  // The pixels are copied, not the handles: with shared handles, a command that changes pixels in
  // place would alter both brushes.
  if (int rc = CopyImages({brush.bitmap, brush.mask, brush.alpha}, brush.width, brush.height, &images)) return rc;
  return AddBrush(id, brush.width, brush.height, nullptr, std::move(images.bitmap), brush.transparentColor,
                  std::move(images.mask), std::move(images.alpha), out);
}

// Takes the head each time, so every search in UnlinkBrush ends at its first step. Locks and
// layers are not looked at, so nothing may use a brush afterwards.
void FreeAllBrushes() {
  while (gBrushHead) UnlinkBrush(gBrushHead);
}

void FreeOrphanedBrushes() {
  qzBrush* b = gBrushHead;
  while (b) {
    // Read before UnlinkBrush can destroy the record it is stored in.
    qzBrush* next = b->next;
    if (b->detached && !IsObjectUsedByLayers(QZ_OBJECT_BRUSH, b->id)) UnlinkBrush(b);
    b = next;
  }
}

int ConvertPendingBrushes() {
  for (qzBrush* b = gBrushHead; b; b = b->next) {
    // Brushes without pending words are skipped, so after a failure a later call carries on with
    // those still waiting.
    if (!b->pendingARGB) continue;
    qzBitmap* bitmap = nullptr;
    qzPlane* mask = nullptr;
    if (int rc = CreateBitmapFromARGB(b->pendingARGB.get(), b->transparentColor, b->width, b->height, &bitmap, &mask))
      return rc;
    qzBitmapPtr ownBitmap(bitmap);
    qzPlanePtr ownMask(mask);
    try {
      b->bitmap = ShareBitmap(ownBitmap.release());
      // A brush that already has a mask keeps it, and ownMask then frees the newly made one.
      if (ownMask && !b->mask) b->mask = ShareMask(ownMask.release());
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    // Dropped last, because the pending words are what marks a brush as not yet converted.
    b->pendingARGB.reset();
  }
  return 0;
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
  // The -1 has the same bits as QZ_NOTRANSPARENCY, 0xFFFFFFFF, and so means no colour key.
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
  // The signed key is turned back into the brush's unsigned form: a BGPic key of -1 becomes
  // 0xFFFFFFFF, which is QZ_NOTRANSPARENCY.
  return AddBrush(id, bgpic.displayWidth, bgpic.displayHeight, nullptr, std::move(images.bitmap),
                  static_cast<uint32_t>(bgpic.transparentColor), std::move(images.mask), std::move(images.alpha), out);
}

// ---------------------------------------------------------------- the engine of the brush commands

namespace {

// Out-of-range levels are pulled to the nearest end: 300 becomes 255 and -5 becomes 0.
int32_t ClampLevel(int32_t level) { return std::clamp(level, 0, 255); }

// Sets the bits of every pixel; the bits past the width stay clear, as every mask keeps them.
void ShowWholeMask(qzPlane* mask) {
  // The leftmost pixel is the highest bit of a byte. For a width of 10, full is 1 and partial is
  // the low byte of 0xFF00 >> 2 = 0x3FC0, which is 0xC0: one byte of eight set bits, then two more
  // bits for pixels 8 and 9.
  const size_t full = static_cast<size_t>(mask->width) / 8;
  const auto partial = static_cast<uint8_t>(0xFF00u >> (mask->width % 8));
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t* row = mask->data + static_cast<size_t>(y) * mask->bytesPerRow;
    std::memset(row, 0xFF, full);
    row[full] = partial;
  }
}

// The bitmap of a brush that is not pending, locked for its pixels.
int LockBrushBitmap(const qzBrush& brush, qzBitmapLock* lock) {
  // A pending brush has no bitmap and gets the same error as a lock that failed. After a 0 the
  // caller has to call UnlockBitmap when it is done with the pixels.
  if (!brush.bitmap || !LockBitmap(brush.bitmap.get(), lock)) return kErrCouldNotLockBitmap;
  return 0;
}

// The picture LoadBrush works on, freed on every way out unless handed on.
struct LoadedPicture {
  // Rows of argb follow each other without padding, width words each, while rows of alpha are
  // bytesPerRow apart. Code that steps through both needs the two different strides.
  qzMemoryPtr<uint32_t> argb;
  qzPlanePtr alpha;
  int32_t width = 0, height = 0;
};

int ReadPicture(const char* path, const qzLoadBrushOptions& o, int32_t cacheAlpha, LoadedPicture* pic) {
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  int rc;
  // While preloading, a cache name takes the place of the file, and path is not used.
  if (o.preloading && !o.cachedLoad.empty()) {
    rc = GetGfxCacheEntry(o.cachedLoad, o.loadAlpha != 0, &pic->width, &pic->height, &pixels, &alpha);
  } else {
    // The first of several loads of one picture takes its alpha channel for the later ones too.
    const int loadAlpha = o.preloading && cacheAlpha && !o.cache.empty() ? 1 : (o.loadAlpha != 0 ? 1 : 0);
    rc = LoadPicture(path, 0, 0, 0, loadAlpha, &pixels, &alpha, nullptr, nullptr, &pic->width, &pic->height);
  }
  // Both results are taken over before rc is looked at, so anything delivered along with an error
  // is freed with pic.
  pic->argb.reset(pixels);
  pic->alpha.reset(alpha);
  return rc;
}

// Keeps only the region of the picture (already checked against it).
int CutPicture(LoadedPicture* pic, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!qzgfx::SizeAllowed(w, h)) return kErrOutOfMemory;
  // The cut is built in new buffers that replace the old ones only at the end, so running out of
  // memory leaves the picture as it was.
  qzMemoryPtr<uint32_t> argb = AllocArray<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h), false);
  if (!argb) return kErrOutOfMemory;
  // Copies row by row, since the two widths differ. With a picture 100 wide and a region at x 10,
  // y 5, the first row is read from word 5 * 100 + 10 = 510 and goes to word 0.
  for (int32_t j = 0; j < h; ++j)
    std::memcpy(argb.get() + static_cast<size_t>(j) * w, pic->argb.get() + static_cast<size_t>(y + j) * pic->width + x,
                static_cast<size_t>(w) * 4);
  qzPlanePtr alpha;
  if (pic->alpha) {
    alpha.reset(AllocAlphaPlane(w, h, 1));
    if (!alpha) return kErrOutOfMemory;
    for (int32_t j = 0; j < h; ++j)
      std::memcpy(alpha->data + static_cast<size_t>(j) * alpha->bytesPerRow,
                  pic->alpha->data + static_cast<size_t>(y + j) * pic->alpha->bytesPerRow + x, static_cast<size_t>(w));
  }
  pic->argb = std::move(argb);
  pic->alpha = std::move(alpha);
  pic->width = w;
  pic->height = h;
  return 0;
}

// A brush made by a command: the new images under the id.
int AddNewBrush(qzObjectId* id, int32_t width, int32_t height, qzBitmapPtr bitmap, qzPlanePtr mask, qzPlanePtr alpha,
                uint32_t transparentColor, qzBrush** out) {
  qzImageSet images;
  // The release calls give up ownership before ShareImages runs, which then answers for the images
  // on success and on failure.
  if (int rc = ShareImages(bitmap.release(), mask.release(), alpha.release(), &images)) return rc;
  return AddBrush(id, width, height, nullptr, std::move(images.bitmap), transparentColor, std::move(images.mask),
                  std::move(images.alpha), out);
}

}  // namespace

// Gives the brush the new images (any may be null) and size; the old ones go with their last holder.
int ReplaceBrushImages(qzBrush* brush, qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha, int32_t width, int32_t height) {
  qzImageSet images;
  // Done before any field is touched, so a failure leaves the brush with its old images and size.
  if (int rc = ShareImages(bitmap, mask, alpha, &images)) return rc;
  brush->bitmap = std::move(images.bitmap);
  brush->mask = std::move(images.mask);
  brush->alpha = std::move(images.alpha);
  brush->width = width;
  brush->height = height;
  return 0;
}

int FindBrushToChange(const qzObjectId& id, qzBrush** out) {
  // Comes before the lookup, because FindBrush may already make a copy for the layers, which would
  // be pointless for a brush that is then refused.
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  return FindBrush(id, out, QZ_FIND_MODIFY);
}

int LoadBrushPicture(qzObjectId* id, const char* path, const qzLoadBrushOptions& o, qzBrush** out) {
  if (o.cache.size() >= QZ_GFX_CACHE_NAME_LIMIT || o.cachedLoad.size() >= QZ_GFX_CACHE_NAME_LIMIT)
    return kErrWrongUsage;
  // With loadAlpha 1 the alpha channel belongs to this brush, so it must not count as loaded for
  // the cache alone and be dropped below.
  const int32_t cacheAlpha = o.loadAlpha == 1 ? 0 : o.cacheAlpha;
  // A global alpha counts as an alpha channel here because it always ends in an alpha plane, which
  // cannot go together with a colour key.
  if ((o.loadAlpha != 0 || o.globalAlpha != -1) && o.transparentColor != QZ_NOTRANSPARENCY)
    return kErrMaskAndAlphaExclusive;

  LoadedPicture pic;
  if (int rc = ReadPicture(path, o, cacheAlpha, &pic)) return rc;
  if (o.preloading && !o.cache.empty()) {
    // The cache receives the whole picture, before the region is cut and the global alpha applied,
    // so a later load can choose its own.
    if (int rc = AddGfxCacheEntry(o.cache, pic.width, pic.height, pic.argb.get(), pic.alpha.get())) return rc;
    if (cacheAlpha) pic.alpha.reset();  // loaded only for the later loads
  }

  // The region: a size of 0 is the picture's, and a region reaching past an edge is cut there.
  if (o.width < 0 || o.height < 0) return kErrWidthHeightMustBePositive;
  if (o.x < 0 || o.y < 0) return kErrNegativeCoordinates;
  if (o.x >= pic.width || o.y >= pic.height) return kErrCoordinatesOutOfRange;
  // For a picture 100 wide and x 30, a width of 0 gives min(100, 70) = 70, and a width of 50 gives
  // min(50, 70) = 50. As x is already known to be inside the picture, the result is at least 1.
  const int32_t cutW = std::min(o.width == 0 ? pic.width : o.width, pic.width - o.x);
  const int32_t cutH = std::min(o.height == 0 ? pic.height : o.height, pic.height - o.y);
  // A region that is the whole picture needs no copy.
  if (o.x != 0 || o.y != 0 || cutW != pic.width || cutH != pic.height) {
    if (int rc = CutPicture(&pic, o.x, o.y, cutW, cutH)) return rc;
  }

  if (o.globalAlpha != -1) {
    const int32_t level = ClampLevel(o.globalAlpha);
    // An existing alpha channel is scaled in place, row by row, so its own differences remain.
    if (pic.alpha) {
      for (int32_t j = 0; j < pic.height; ++j) {
        uint8_t* row = pic.alpha->data + static_cast<size_t>(j) * pic.alpha->bytesPerRow;
        ScaleAlphaPlane(row, row, level, pic.width, 1);
      }
    } else {
      // Without an alpha channel each pixel simply gets the level: a global alpha of 128 fills the
      // plane with 128.
      pic.alpha.reset(AllocAlphaPlane(pic.width, pic.height, 1));
      if (!pic.alpha) return kErrOutOfMemory;
      for (int32_t j = 0; j < pic.height; ++j)
        std::memset(pic.alpha->data + static_cast<size_t>(j) * pic.alpha->bytesPerRow, level,
                    static_cast<size_t>(pic.width));
    }
  }

  if (o.preloading) {
    // The bitmap and the mask wait for the displays: ConvertPendingBrushes.
    qzSharedPlane alpha;
    try {
      alpha = ShareAlpha(pic.alpha.release());
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    // The colour key is stored with the record, because ConvertPendingBrushes needs it to make the
    // mask. AddBrush empties pic.argb only once it has a record; before that, pic still frees it.
    return AddBrush(id, pic.width, pic.height, &pic.argb, nullptr, o.transparentColor, nullptr, std::move(alpha), out);
  }
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  if (int rc = CreateBitmapFromARGB(pic.argb.get(), o.transparentColor, pic.width, pic.height, &bitmap, &mask))
    return rc;
  // The bitmap now holds the picture, so the ARGB words can go before more memory is asked for.
  pic.argb.reset();
  return AddNewBrush(id, pic.width, pic.height, qzBitmapPtr(bitmap), qzPlanePtr(mask), std::move(pic.alpha),
                     o.transparentColor, out);
}

int CreateBrushFilled(qzObjectId* id, int32_t width, int32_t height, uint32_t colour, const qzCreateBrushOptions& o,
                      qzBrush** out) {
  if (width < 1 || height < 1) return kErrWidthHeightMustBePositive;
  if (o.alphaChannel && o.mask) return kErrWrongUsage;
  if (!qzgfx::SizeAllowed(width, height)) return kErrOutOfMemory;
  qzBitmapPtr bitmap(AllocBitmap(width, height));
  if (!bitmap) return kErrOutOfMemory;
  FillBitmapRect(bitmap.get(), 0, 0, width, height, colour);
  qzPlanePtr mask, alpha;
  uint32_t key = QZ_NOTRANSPARENCY;
  if (o.mask) {
    mask.reset(AllocMaskPlane(width, height, 1));
    if (!mask) return kErrOutOfMemory;
    // With clear the plane stays as AllocMaskPlane delivers it, which has to be all zero for every
    // pixel to be hidden.
    if (!o.clear) ShowWholeMask(mask.get());
    key = 0xAFC0DE;
  } else if (o.alphaChannel) {
    alpha.reset(AllocAlphaPlane(width, height, 1));
    if (!alpha) return kErrOutOfMemory;
    // Whole rows are filled, including any bytes between the width and bytesPerRow.
    if (!o.clear) std::memset(alpha->data, 0xFF, static_cast<size_t>(alpha->bytesPerRow) * height);
  }
  return AddNewBrush(id, width, height, std::move(bitmap), std::move(mask), std::move(alpha), key, out);
}

int GrabDesktopBrush(qzObjectId* id, const qzGrabOptions& o, qzBrush** out) {
  const int64_t screenW = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH);
  const int64_t screenH = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
  // Kept in 64 bits so that o.x + w cannot overflow, even for an x near the largest int32_t. On a
  // screen 1920 wide, x 1800 with width 200 is cut to 120, while x 2000 gives -80 and is refused
  // by the test below.
  int64_t w = o.width.value_or(static_cast<int32_t>(screenW)), h = o.height.value_or(static_cast<int32_t>(screenH));
  if (o.x < 0 || o.y < 0) return kErrWrongUsage;
  if (o.x + w > screenW) w = screenW - o.x;
  if (o.y + h > screenH) h = screenH - o.y;
  if (w < 1 || h < 1) return kErrWrongUsage;
  if (!qzgfx::SizeAllowed(w, h)) return kErrOutOfMemory;
  qzBitmapPtr bitmap(CaptureScreenBitmap(o.x, o.y, static_cast<int32_t>(w), static_cast<int32_t>(h)));
  if (!bitmap) return kErrOutOfMemory;
  return AddNewBrush(id, static_cast<int32_t>(w), static_cast<int32_t>(h), std::move(bitmap), nullptr, nullptr,
                     QZ_NOTRANSPARENCY, out);
}

int CopyBrushTo(const qzObjectId& source, qzObjectId* destination) {
  const bool automatic = destination->handle != 0;
  // Copying brush 3 to brush 3 would free the source before it could be copied.
  if (!automatic && !source.handle && destination->number == source.number) return kErrWrongUsage;
  qzBrush* brush = nullptr;
  // The source is looked up before the destination is freed, so a wrong source id does not cost
  // the caller the destination. The pointer stays good meanwhile, as freeing another brush does
  // not move this record.
  if (int rc = FindBrush(source, &brush, 0)) return rc;
  if (!automatic) {
    // A destination that does not exist is fine, but one that is locked or the current output
    // stops the copy.
    if (int rc = FreeBrushById(*destination, false)) return rc;
  }
  return CloneBrushRecord(*brush, destination, nullptr);
}

int TintBrushImage(const qzObjectId& id, uint32_t colour, int32_t level) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  // TintImage is given the bitmap itself, not locked pixels, so the pending case has to be caught
  // here.
  if (!b->bitmap) return kErrCouldNotLockBitmap;
  return TintImage(b->bitmap.get(), 0, 0, b->width, b->height, colour, ClampLevel(level));
}

int ReplaceBrushColors(const qzObjectId& id, std::span<const uint32_t> pairs) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  qzBitmapLock lock;
  if (int rc = LockBrushBitmap(*b, &lock)) return rc;
  // One word more than the pairs need, for the end mark.
  qzMemoryPtr<uint32_t> words = AllocArray<uint32_t>(pairs.size() + 1, false);
  if (!words) return kErrOutOfMemory;
  // The colours are converted to the bitmap's own format, because the replacement works on raw
  // pixel values.
  for (size_t i = 0; i < pairs.size(); ++i) words.get()[i] = ConvertRGBToPixel(pairs[i], lock.pixelFormat);
  // The end mark goes at the even count: 4 words put it at index 4, and 5 words also at index 4,
  // over the colour that has no partner, so half a pair is never used.
  words.get()[pairs.size() & ~size_t{1}] = 0xFFFFFFFFu;
  ReplacePixelColors(b->width, b->height, words.get(), lock.pixels, lock.stride,
                     CompareMaskForFormat(lock.pixelFormat));
  UnlockBitmap(&lock);
  return 0;
}

int InvertBrushImage(const qzObjectId& id) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  qzBitmapLock lock;
  if (int rc = LockBrushBitmap(*b, &lock)) return rc;
  InvertPixels(lock.pixels, b->width, b->height, lock.stride, lock.pixelFormat);
  UnlockBitmap(&lock);
  return 0;
}

int FlipBrushImage(const qzObjectId& id, int32_t direction) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  qzMemoryPtr<uint8_t> scratch;
  // Only a left-to-right flip of a brush with a mask needs the spare row of mask bytes; otherwise
  // scratch stays null. It is allocated before the lock, so the error return has nothing to
  // unlock.
  if (b->mask && direction != 0) {
    scratch = AllocArray<uint8_t>(static_cast<size_t>(b->mask->bytesPerRow), true);
    if (!scratch) return kErrOutOfMemory;
  }
  qzBitmapLock lock;
  if (int rc = LockBrushBitmap(*b, &lock)) return rc;
  // The mask and alpha planes are turned in the same call, so they keep matching the pixels. A
  // missing plane is passed as null with a row size of 0.
  FlipBitmap(lock.pixels, b->width, b->height, lock.stride, b->mask ? b->mask->data : nullptr,
             b->mask ? b->mask->bytesPerRow : 0, b->alpha ? b->alpha->data : nullptr,
             b->alpha ? b->alpha->bytesPerRow : 0, direction, lock.bytesPerPixel, scratch.get());
  UnlockBitmap(&lock);
  return 0;
}

int MixBrushImages(const qzObjectId& id, const qzObjectId& second, int32_t level) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  qzBrush* s = nullptr;
  // The second brush is only read, so it is looked up without flags: it may be locked, and no copy
  // is made for its layers.
  if (int rc = FindBrush(second, &s, 0)) return rc;
  if (!b->bitmap || !s->bitmap) return kErrCouldNotLockBitmap;
  // Sizes of 64 x 32 and 40 x 50 blend over 40 x 32, which lies inside both bitmaps.
  const int32_t w = std::min(b->width, s->width), h = std::min(b->height, s->height);
  return MixImage(b->bitmap.get(), s->bitmap.get(), s->mask.get(), 0, 0, 0, 0, w, h, ClampLevel(level), s->alpha.get(),
                  s->width, s->height);
}

int GrayBrushImage(const qzObjectId& id) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  qzBitmapLock lock;
  if (int rc = LockBrushBitmap(*b, &lock)) return rc;
  GrayPixels(lock.pixels, b->width, b->height, lock.pixelFormat, lock.stride);
  UnlockBitmap(&lock);
  return 0;
}

int SetBrushTransparencyColor(const qzObjectId& id, uint32_t colour) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  // Needs no bitmap, so it also works on a pending brush, which then gets converted without a
  // colour key.
  if (colour == QZ_NOTRANSPARENCY) {
    b->mask.reset();
    b->transparentColor = colour;
    return 0;
  }
  if (!b->bitmap) return kErrCouldNotLockBitmap;
  // The new mask is finished and shared before the old one is let go, so a failure leaves the
  // brush unchanged.
  qzPlanePtr mask(MakeMaskFromColor(b->bitmap.get(), b->width, b->height, colour));
  if (!mask) return kErrOutOfMemory;
  qzSharedPlane shared;
  try {
    shared = ShareMask(mask.release());
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  b->mask = std::move(shared);
  // A brush gets its transparency from a colour key or from an alpha plane, not both, so setting
  // the key drops the plane.
  b->alpha.reset();
  b->transparentColor = colour;
  return 0;
}

int DeleteBrushAlpha(const qzObjectId& id) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  b->alpha.reset();
  return 0;
}

int DeleteBrushMask(const qzObjectId& id) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  b->mask.reset();
  // The key has to go along with the mask: on a pending brush, ConvertPendingBrushes would
  // otherwise make a mask from it again.
  b->transparentColor = QZ_NOTRANSPARENCY;
  return 0;
}

int CropBrushImage(const qzObjectId& id, int32_t x, int32_t y, int32_t width, int32_t height) {
  // FindBrushToChange tests this too; testing it here first makes this error win over the one for
  // a bad size.
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  if (width < 1 || height < 1) return kErrWidthHeightMustBePositive;
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  // Position constants are worked out with the size as requested, before it is cut to the brush
  // below.
  x = ResolveXPosition(x, width, b->width, 0.0);
  y = ResolveYPosition(y, height, b->height, 0.0);
  if (x < 0 || y < 0) return kErrNegativeCoordinates;
  if (x >= b->width || y >= b->height) return kErrCoordinatesOutOfRange;
  // For a brush 100 wide, x 80 and width 50 leave 20 columns. The tests above keep x inside the
  // brush, so at least one column remains.
  width = std::min(width, b->width - x);
  height = std::min(height, b->height - y);
  if (!b->bitmap) return kErrCouldNotLockBitmap;
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  // Copies are asked for only of the planes the brush has; the others stay null and are passed on
  // as missing.
  if (int rc = CopyImage(b->bitmap.get(), b->mask.get(), b->alpha.get(), x, y, width, height, &bitmap,
                         b->mask ? &mask : nullptr, b->alpha ? &alpha : nullptr))
    return rc;
  return ReplaceBrushImages(b, bitmap, mask, alpha, width, height);
}

int InvertBrushMask(const qzObjectId& id) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  if (!b->mask) return kErrWrongUsage;
  InvertPlaneBytes(b->mask->data, b->mask->height, b->mask->bytesPerRow);
  return 0;
}

int InvertBrushAlpha(const qzObjectId& id) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  // Only the plane is tested, as a brush loaded while preloading can have its alpha plane before
  // it has a bitmap.
  if (!b->alpha) return kErrWrongUsage;
  InvertPlaneBytes(b->alpha->data, b->alpha->height, b->alpha->bytesPerRow);
  return 0;
}

int FloodFillBrush(const qzObjectId& id, int32_t x, int32_t y, uint32_t border, uint32_t fill) {
  qzBrush* b = nullptr;
  if (int rc = FindBrushToChange(id, &b)) return rc;
  // The starting point is a single pixel, so position constants are resolved for a size of 1.
  x = ResolveXPosition(x, 1, b->width, 0.0);
  y = ResolveYPosition(y, 1, b->height, 0.0);
  if (x < 0 || y < 0) return kErrNegativeCoordinates;
  if (x >= b->width || y >= b->height) return kErrCoordinatesOutOfRange;
  qzBitmapLock lock;
  if (int rc = LockBrushBitmap(*b, &lock)) return rc;
  // Both colours are converted to the bitmap's format, and the compare mask for that format goes
  // along, because the fill compares raw pixel values.
  FloodFillPixels(lock.pixels, b->width, b->height, lock.stride, ConvertRGBToPixel(border, lock.pixelFormat),
                  ConvertRGBToPixel(fill, lock.pixelFormat), x, y, CompareMaskForFormat(lock.pixelFormat));
  UnlockBitmap(&lock);
  return 0;
}

int SaveBrushFile(const qzObjectId& id, const char* path, uint32_t colour, int32_t format, const qzSaveOptions& o) {
  qzBrush* b = nullptr;
  // Saving only reads, so a locked brush or the current output can be saved too, and the layers
  // need no copy.
  if (int rc = FindBrush(id, &b, 0)) return rc;
  // The range test counts on the format constants from IMGFMT_BMP to IMGFMT_ILBM being
  // consecutive; a new format outside that range would be refused here.
  if (format < IMGFMT_BMP || format > IMGFMT_ILBM) return kErrWrongUsage;
  if (!b->bitmap) return kErrCouldNotLockBitmap;
  return SaveImageFile(format, b->bitmap.get(), b->width, b->height, path, b->mask.get(), colour, b->alpha.get(),
                       o.quality, o.colors, o.dither);
}
