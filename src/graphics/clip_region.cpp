/*
 * Keeps the list of clip regions, ties them to output records and layers, and cuts blit sources by
 * their masks. Creation resolves the position, crops the shape to non-negative coordinates and
 * appends the record to the list. Output records and layers hold plain pointers to records, so
 * freeing first clears the output records and then either deletes the region or leaves it pending
 * while a layer uses it. MakeTransformedClipRegion builds unlisted copies through the same
 * cropping step. ClipSourceByRegionMask does the per-blit work on buffers its caller supplies.
 */
#include "graphics/clip_region.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <span>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/bgpic.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/gfx_support.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "graphics/polygon_mask.h"
#include "graphics/transform.h"
#include "platform/display.h"

namespace {

// The regions scripts made, oldest first; the list owns them.
qzClipRegion* gClipRegionHead = nullptr;

void DestroyRegion(qzClipRegion* region) { std::unique_ptr<qzClipRegion> owned(region); }

void UnlinkRegion(qzClipRegion* region) {
  // Walks the links rather than the records, so removing the head needs no special case. A region
  // that is not in the list is left alone and not freed.
  for (qzClipRegion** link = &gClipRegionHead; *link; link = &(*link)->next) {
    if (*link != region) continue;
    *link = region->next;
    DestroyRegion(region);
    return;
  }
}

void ForgetIn(qzOutputRecord* record, const qzClipRegion* region) {
  if (record && record->clipRegion == region) record->clipRegion = nullptr;
}

// No output record may keep a region that goes: not the current output alone, but every display's picture and
// selection, and every BGPic, shown or not, since any of them can become the output again.
void ForgetEverywhere(const qzClipRegion* region) {
  ForgetIn(CurrentOutput(), region);
  for (qzBGPic* b = BGPicList(); b; b = b->next) ForgetIn(b, region);
  for (qzDisplay* d = DisplayList; d; d = d->next) {
    ForgetIn(d->bgpic, region);
    if (!d->buffers) continue;
    ForgetIn(d->buffers->selectRecord.get(), region);
    ForgetIn(d->buffers->doubleBufferRecord.get(), region);
    ForgetIn(d->buffers->selected, region);
  }
}

// A scale that neither turns nor mirrors.
bool IsPureScale(const double m[4]) { return m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] > 0; }

// Where the region lands under the matrix m and, with `shape`, its new size and mask (a scaled box keeps none).
// Without `shape` only the position is worked out.
int TransformRegionBox(const qzClipRegion& r, double anchorX, double anchorY, const double m[4], int32_t* x, int32_t* y,
                       int32_t* width, int32_t* height, qzPlanePtr* shape) {
  if (r.mask) {
    if (!shape) {
      // The position of a masked region follows from its turned bounding box, so no mask is built
      // for it.
      GetRotatedBoundingBox(r.x, r.y, r.width, r.height, anchorX, anchorY, std::span<const double, 4>(m, 4), x, y,
                            nullptr, nullptr);
      return 0;
    }
    qzLayerTransform t;
    ResetTransform(&t);
    t.m0 = m[0];
    t.m1 = m[1];
    t.m2 = m[2];
    t.m3 = m[3];
    t.anchorx = anchorX;
    t.anchory = anchorY;
    qzPlane* made = nullptr;
    if (int rc = ApplyImageTransform(nullptr, r.mask.get(), nullptr, 0, 0, r.x, r.y, r.width, r.height, &t, nullptr,
                                     &made, nullptr, x, y, width, height))
      return rc;
    // Success without a plane is treated as lack of memory, so callers never get a masked region
    // whose mask is missing.
    if (!made) return kErrOutOfMemory;
    shape->reset(made);
    return 0;
  }
  // Position and size are multiplied directly and the anchor plays no part: x 10 and width 100
  // under a factor of 1.5 become 15 and 150. A size that falls below 1 is refused later by
  // CropMaskToOrigin.
  if (IsPureScale(m)) {
    *x = qzDoubleToInt32Clamped(r.x * m[0]);
    *y = qzDoubleToInt32Clamped(r.y * m[3]);
    if (shape) {
      *width = qzDoubleToInt32Clamped(r.width * m[0]);
      *height = qzDoubleToInt32Clamped(r.height * m[3]);
    }
    return 0;
  }
  // A turned (or mirrored) box becomes the polygon of its corners, filled into a mask of its bounding box.
  qzPoint corners[4] = {{0, 0}, {r.width - 1, 0}, {r.width - 1, r.height - 1}, {0, r.height - 1}};
  // The corners are relative to the region and name its last pixels, hence width - 1 and height -
  // 1. The resulting left and top are offsets that are added to the region's own position.
  int32_t left = 0, top = 0, w = 0, h = 0;
  TransformPoints(std::span<const double, 4>(m, 4), anchorX, anchorY, r.width, r.height, corners, 1, &left, &top, &w,
                  &h);
  *x = qzDoubleToInt32Clamped(static_cast<double>(r.x) + left);
  *y = qzDoubleToInt32Clamped(static_cast<double>(r.y) + top);
  if (!shape) return 0;
  // Checked before allocating, since a large factor can give a bounding box beyond what a plane
  // may have.
  if (!qzgfx::SizeAllowed(w, h)) return kErrOutOfMemory;
  qzPlanePtr made(AllocMaskPlane(w, h, 1));
  if (!made) return kErrOutOfMemory;
  int32_t crossings[4];
  FillMaskPolygon(made.get(), corners, crossings);
  *width = w;
  *height = h;
  *shape = std::move(made);
  return 0;
}

// One buffer for every shaped blit: the blits of a call chain use it one after the other, never at once.
struct ClipTemp {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};
ClipTemp gClipTemp;

}  // namespace

qzClipRegion* ClipRegionList() { return gClipRegionHead; }

int FindClipRegion(const qzObjectId& id, qzClipRegion** out, int flags) {
  for (qzClipRegion* r = gClipRegionHead; r; r = r->next) {
    if (!(r->id == id)) continue;
    // A pending region is passed over rather than reported, so the search goes on to later
    // records. This comes before the lock test, so a pending region cannot answer with
    // kErrObjectLocked unless the caller asked for pending ones.
    if (r->pendingFree && !(flags & QZ_CLIP_FIND_PENDING)) continue;
    if ((flags & QZ_CLIP_FIND_MODIFY) && r->locked) return kErrObjectLocked;
    *out = r;
    return 0;
  }
  // Only a numbered id has a number worth putting in the error message.
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindClipRegion;
}

int CropMaskToOrigin(int32_t* x, int32_t* y, int32_t* width, int32_t* height, const qzPlane* mask, bool copy,
                     qzPlanePtr* out) {
  // In 64 bits: a script's coordinate may be INT32_MIN.
  const int64_t cutX = *x < 0 ? -int64_t{*x} : 0, cutY = *y < 0 ? -int64_t{*y} : 0;
  // With x at -30 and width 100, 30 columns are cut and 70 remain; column 30 of the old mask
  // becomes column 0 of the new one.
  const int64_t w = int64_t{*width} - cutX, h = int64_t{*height} - cutY;
  if (w < 1 || h < 1) return kErrWrongUsage;
  const bool moved = cutX > 0 || cutY > 0;
  if (mask && (moved || copy)) {
    // Built in a local first because *out may own the very plane that mask points to; it has to
    // live until the blit is done. The coordinates are also written last, so a failure leaves them
    // unchanged.
    qzPlanePtr made(AllocMaskPlane(static_cast<int32_t>(w), static_cast<int32_t>(h), 1));
    if (!made) return kErrOutOfMemory;
    // Only what the source plane holds is copied: the rest of the new mask stays clear.
    int64_t cw = w, ch = h;
    // A plane width or height that is not positive sets no bound on the copy.
    if (mask->width > 0) cw = std::min<int64_t>(cw, int64_t{mask->width} - cutX);
    if (mask->height > 0) ch = std::min<int64_t>(ch, int64_t{mask->height} - cutY);
    if (cw > 0 && ch > 0)
      BlitMaskPlane(mask, static_cast<int32_t>(cutX), static_cast<int32_t>(cutY), made.get(), 0, 0,
                    static_cast<int32_t>(cw), static_cast<int32_t>(ch), MASKVANILLACOPY);
    *out = std::move(made);
  }
  *x = std::max(*x, 0);
  *y = std::max(*y, 0);
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return 0;
}

// Ids are not checked for duplicates here: the new record goes to the tail, and FindClipRegion
// would keep returning the older one with the same id.
int CreateClipRegionCore(qzObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height, const qzPlane* mask,
                         qzClipRegion** out) {
  if (width < 1 || height < 1) return kErrWrongUsage;
  const qzOutputRecord* output = CurrentOutput();
  const int32_t outW = output ? output->displayWidth : 0, outH = output ? output->displayHeight : 0;
  x = ResolveXIn(x, width, outW, 0, 0.0);
  y = ResolveYIn(y, height, outH, 0, 0.0);
  // Tested after the position constants are resolved, and in 64 bits because x + width can exceed
  // the int32 range.
  if (int64_t{x} + width < 1 || int64_t{y} + height < 1) return kErrWrongUsage;
  std::unique_ptr<qzClipRegion> record;
  try {
    record = std::make_unique<qzClipRegion>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // Asks for a copy even when nothing is cut, so the region never shares the caller's plane.
  if (int rc = CropMaskToOrigin(&x, &y, &width, &height, mask, true, &record->mask)) return rc;
  // Reserves the scratch buffer while an error can still be returned to the creator. An existing
  // larger buffer satisfies the request and is kept.
  if (record->mask && !ReserveClipTempBuffer(std::max(ClipTempBufferSize(), QZ_CLIP_TEMP_BUFFER_START)))
    return kErrOutOfMemory;
  record->x = x;
  record->y = y;
  record->width = width;
  record->height = height;
  record->maskBytesPerRow = record->mask ? static_cast<uint32_t>(record->mask->bytesPerRow) : 0;
  // A non-zero handle marks an automatic id. The record's address replaces it, which is unique for
  // as long as the record lives.
  if (id->handle != 0) id->handle = reinterpret_cast<uintptr_t>(record.get());
  record->id = *id;
  if (out) *out = record.get();
  // Linking comes last, after everything that can fail, so the list never holds a half-made
  // region. Appending keeps it oldest first.
  qzClipRegion** tail = &gClipRegionHead;
  while (*tail) tail = &(*tail)->next;
  *tail = record.release();
  return 0;
}

int SetClipRegionCore(const qzObjectId& id) {
  qzDisplay* display = CurrentDisplay();
  qzOutputRecord* output = CurrentOutput();
  if (!display || !output) return kErrWrongUsage;
  if (display->outputMode == QZ_OUTPUT_MODE_MASK || display->outputMode == QZ_OUTPUT_MODE_ALPHA) return kErrWrongUsage;
  if (!id.handle && (id.number == 0 || id.number == -1)) {
    output->clipRegion = nullptr;
    display->cursorX = display->cursorY = 0;
    display->marginLeft = 0;
    // Margins are inclusive: an output 640 wide has its right margin at 639.
    display->marginRight = output->displayWidth - 1;
    return 0;
  }
  qzClipRegion* region = nullptr;
  if (int rc = FindClipRegion(id, &region, 0)) return rc;
  // Only the right and bottom edges need a test, since a stored region never starts below 0. The
  // check precedes all changes, so a refusal leaves output and margins as they were.
  if (int64_t{region->x} + region->width > output->displayWidth ||
      int64_t{region->y} + region->height > output->displayHeight)
    return kErrClipRegionDoesNotFit;
  output->clipRegion = region;
  display->cursorX = region->x;
  display->cursorY = 0;
  display->marginLeft = region->x;
  display->marginRight = region->x + region->width - 1;
  return 0;
}

int FreeClipRegionById(const qzObjectId& id, bool reportMissing) {
  qzClipRegion* region = nullptr;
  // Without the pending flag, a region already freed but still used by a layer counts as missing,
  // so it cannot be freed twice.
  if (int rc = FindClipRegion(id, &region, 0)) return reportMissing ? rc : 0;
  // Needed in both outcomes: a region kept for a layer must also stop clipping the outputs.
  ForgetEverywhere(region);
  // Layers keep their pointer to the record: it stays, under no name, until none of them uses it.
  const uintptr_t self = reinterpret_cast<uintptr_t>(region);
  // Has to run before the rename below, because the layers' references are looked up under the old
  // id. A non-zero result means that some layer still uses the record.
  if (ReplaceLayerObjectRefs(QZ_OBJECT_CLIPREGION, region->id, self, region)) {
    region->id = {0, self};
    region->pendingFree = 1;
    return 0;
  }
  UnlinkRegion(region);
  return 0;
}

void FreeOrphanedClipRegions() {
  for (qzClipRegion* r = gClipRegionHead; r;) {
    // Read first, because UnlinkRegion deletes r.
    qzClipRegion* next = r->next;
    if (r->pendingFree && !IsObjectUsedByLayers(QZ_OBJECT_CLIPREGION, r->id, r)) UnlinkRegion(r);
    r = next;
  }
}

void FreeAllClipRegions() {
  // Takes the head each time and does not ask the layers, so pending regions go as well.
  while (qzClipRegion* r = gClipRegionHead) {
    ForgetEverywhere(r);
    gClipRegionHead = r->next;
    DestroyRegion(r);
  }
  FreeClipTempBuffer();
}

std::unique_ptr<qzClipRegion> MakeTransformedClipRegion(const qzClipRegion& region, double anchorX, double anchorY,
                                                        const double matrix[4], const double positionMatrix[4],
                                                        bool scalePosition, bool useDisplayScale) {
  const qzDisplay* display = CurrentDisplay();
  // Both options read the display's scale factors further down.
  if ((useDisplayScale || scalePosition) && !display) return nullptr;
  double m[4] = {matrix[0], matrix[1], matrix[2], matrix[3]};
  if (useDisplayScale) {
    m[0] = display->scaleX;
    m[1] = m[2] = 0;
    m[3] = display->scaleY;
  }
  // With useDisplayScale the factors are already in m, and applying them to the position again
  // would scale it twice.
  const bool positionAgain = scalePosition && !useDisplayScale;
  // positionMatrix is read only when it will be used, so otherwise its contents do not matter.
  // Rejecting infinities and NaN here keeps them out of all the later coordinate arithmetic.
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(m[i]) || (positionAgain && !std::isfinite(positionMatrix[i]))) return nullptr;
  std::unique_ptr<qzClipRegion> copy;
  try {
    copy = std::make_unique<qzClipRegion>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  copy->temporary = 1;
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (TransformRegionBox(region, anchorX, anchorY, m, &x, &y, &width, &height, &copy->mask)) return nullptr;
  if (positionAgain) {
    // Replaces only x and y; size and mask stay those made with m. The null shape selects the
    // position-only path.
    if (TransformRegionBox(region, anchorX, anchorY, positionMatrix, &x, &y, nullptr, nullptr, nullptr)) return nullptr;
    // Then moved to window scale: a position of 40 with a factor of 1.5 ends at 60.
    x = qzDoubleToInt32Clamped(x * display->scaleX);
    y = qzDoubleToInt32Clamped(y * display->scaleY);
  }
  // The copy's own mask is both source and target. Without the copy flag it is rebuilt only if the
  // region was cut at the left or top.
  if (CropMaskToOrigin(&x, &y, &width, &height, copy->mask.get(), false, &copy->mask)) return nullptr;
  copy->x = x;
  copy->y = y;
  copy->width = width;
  copy->height = height;
  copy->maskBytesPerRow = copy->mask ? static_cast<uint32_t>(copy->mask->bytesPerRow) : 0;
  return copy;
}

uint8_t* ReserveClipTempBuffer(size_t need) {
  if (gClipTemp.data && need <= gClipTemp.size) return gClipTemp.data.get();
  // Allocated before the old buffer is dropped, so a failure leaves that one usable. Growth does
  // not carry the contents over and invalidates pointers from earlier calls. A need of 0 still
  // gets one byte, so that null always means failure.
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

namespace {

// Eight bits of a mask row from bit `bit` on, first bit highest; bits before the row or past its end read as 0.
inline uint32_t RowBits(const uint8_t* row, int32_t bytesPerRow, int64_t bit) {
  const int64_t at = bit >> 3;  // rounds down, also for bits left of the row
  const auto shift = static_cast<uint32_t>(bit & 7);
  // For bit -3, at is -1 and shift is 5: hi is 0 and lo is row[0], so the result is three zeros
  // followed by the row's first five bits.
  const uint32_t hi = at >= 0 && at < bytesPerRow ? row[at] : 0u;
  const uint32_t lo = at + 1 >= 0 && at + 1 < bytesPerRow ? row[at + 1] : 0u;
  return (((hi << 8) | lo) << shift) >> 8 & 0xFFu;
}

}  // namespace

// Works a byte of the source mask at a time: the region's bits for those eight pixels are one shifted read. Bits of
// the edge bytes outside the rectangle get values too; nothing reads them.
void ClipSourceByRegionMask(const qzClipRegion& clip, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                            int32_t h, const qzPlane* mask, uint8_t* maskOut, int32_t maskOutBpr, const qzPlane* alpha,
                            uint8_t* alphaOut, int32_t alphaOutBpr) {
  if (w <= 0 || h <= 0) return;
  const uint8_t* region = clip.mask->data;
  const auto regionBpr = static_cast<int32_t>(clip.maskBytesPerRow);
  // The rectangle's corner in the region's own coordinates, where its mask starts at (0, 0).
  const int32_t rx = dx - clip.x, ry = dy - clip.y;
  // With sx 5, dx 20 and clip.x 10, rx is 10 and shift is 5, so source bit 5 meets region bit 10.
  // It may be negative, which RowBits allows for.
  const int64_t shift = int64_t{rx} - sx;  // region bit of source bit p: p + shift
  // For sx 5 and w 10 the source bits are 5 to 14, so bytes 0 and 1 are visited.
  const int32_t firstByte = sx >> 3, lastByte = (sx + w - 1) >> 3;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* regionRow = region + static_cast<int64_t>(ry + j) * regionBpr;
    const uint8_t* maskRow = mask ? mask->data + static_cast<int64_t>(sy + j) * mask->bytesPerRow : nullptr;
    uint8_t* outRow = maskOut ? maskOut + static_cast<int64_t>(sy + j) * maskOutBpr : nullptr;
    // Depends on alphaOut alone, so a caller that passes alphaOut must pass alpha too.
    const uint8_t* alphaRow = alphaOut ? alpha->data + static_cast<int64_t>(sy + j) * alpha->bytesPerRow : nullptr;
    uint8_t* alphaOutRow = alphaOut ? alphaOut + static_cast<int64_t>(sy + j) * alphaOutBpr : nullptr;
    for (int32_t byte = firstByte; byte <= lastByte; ++byte) {
      const uint32_t bits = RowBits(regionRow, regionBpr, int64_t{byte} * 8 + shift);
      if (outRow) outRow[byte] = static_cast<uint8_t>(maskRow ? bits & maskRow[byte] : bits);
      if (!alphaRow) continue;
      // Alpha has one byte per pixel, so the loop can stop exactly at the rectangle: for sx 5 and
      // w 10, mask byte 1 covers pixels 8 to 14.
      const int32_t from = std::max(byte * 8, sx), to = std::min(byte * 8 + 8, sx + w);
      for (int32_t p = from; p < to; ++p) alphaOutRow[p] = (bits >> (7 - (p & 7))) & 1u ? alphaRow[p] : 0;
    }
  }
}
