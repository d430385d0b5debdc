// Clip regions: a rectangle of the output, or the set pixels of a mask, that drawing on the output is limited to;
// the region list and the life of its records; and the scratch buffer in which a blit's source mask or alpha plane
// is cut by a shaped region. Knows nothing of the VM stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/records.h"
#include "graphics/bitmap.h"

struct qzClipRegion {
  qzClipRegion* next = nullptr;
  qzObjectId id;
  int32_t x = 0, y = 0;  // on the output, never negative
  int32_t width = 0, height = 0;
  // The region's own 1-bit mask of width x height, its pixel (0, 0) at (x, y); null for a rectangular region.
  qzPlanePtr mask;
  uint32_t maskBytesPerRow = 0;
  uint32_t pendingFree = 0;  // freed by the script while a layer still uses it
  uint32_t locked = 0;       // while non-zero the region cannot be changed
  uint32_t temporary = 0;    // a transformed copy made for a layer
};

// The kinds CreateClipRegion makes: the draw library's BOX and the graphics library's MASK.
inline constexpr int32_t QZ_CLIP_BOX = 14;
inline constexpr int32_t QZ_CLIP_MASK = 28;

// FindClipRegion flags.
inline constexpr int QZ_CLIP_FIND_MODIFY = 1;   // a locked region gives kErrObjectLocked
inline constexpr int QZ_CLIP_FIND_PENDING = 2;  // regions freed while a layer still uses them count too

// The head of the list (oldest first).
qzClipRegion* ClipRegionList();

// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindClipRegion (with the number) for a number,
// kErrObjectLocked.
int FindClipRegion(const qzObjectId& id, qzClipRegion** out, int flags);

// Moves a negative x (or y) to 0 and shortens the width (or height) by as much. When it moved and there is a mask,
// the part of `mask` still inside goes into a new mask of the new size; when nothing moved and `copy` is set, the
// mask is duplicated unchanged. A new mask replaces what *out held (so passing a record's own mask as both frees
// the old one after it is replaced); otherwise *out is left alone. 0; kErrWrongUsage when nothing of the region
// would be left; kErrOutOfMemory. On an error nothing changes.
int CropMaskToOrigin(int32_t* x, int32_t* y, int32_t* width, int32_t* height, const qzPlane* mask, bool copy,
                     qzPlanePtr* out);

// A new region of width x height at (x, y) of the current output: position constants resolved against the whole
// output (its active region does not matter), cut at the left and top edges, with its own copy of `mask` (null
// for a rectangle; at least width x height) cut the same way. An automatic id (number 0) becomes the record's
// handle and is written back. kErrWrongUsage for a size below 1 or a region wholly left of or above the output;
// kErrOutOfMemory.
int CreateClipRegionCore(qzObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height, const qzPlane* mask,
                         qzClipRegion** out = nullptr);

// Makes the region the current output's, or with number 0 or -1 (and no handle) removes the active one; the
// current display's text cursor and margins follow. kErrWrongUsage with no display or while a mask or alpha
// channel is the output; the find errors; kErrClipRegionDoesNotFit. A failure leaves the active region as it was.
int SetClipRegionCore(const qzObjectId& id);

// Frees a region: it is no longer active on any output record; while a layer still uses it, it becomes anonymous
// ({0, its address}) and pending free until FreeOrphanedClipRegions. A missing one is an error (kErrObjectNotFound,
// kErrCouldNotFindClipRegion) only with reportMissing.
int FreeClipRegionById(const qzObjectId& id, bool reportMissing);
// Frees every pending-free region that no layer uses any more.
void FreeOrphanedClipRegions();
// The graphics library closes: every region, after the output records let go of it, and the scratch buffer. The
// layers that could use a region are gone by then (their BGPics are freed first).
void FreeAllClipRegions();

// The region as a layer that is scaled or turned draws through it: a new temporary record (in no list; the layer
// owns it), its matrix the current display's scale factors with useDisplayScale, else `matrix` (x' = m0 x + m2 y,
// y' = m1 x + m3 y), turned about the anchor (fractions of the region's size). A mask is transformed with it; a box
// is scaled, or, when turned, becomes a mask of its four turned corners. With scalePosition (and not
// useDisplayScale) the position is worked out again with positionMatrix and multiplied by the display's scale
// factors. The result is cut to start at (0, 0). Null when memory runs out, a matrix entry is not finite, there is
// no display to take factors from, or nothing of the region is left.
std::unique_ptr<qzClipRegion> MakeTransformedClipRegion(const qzClipRegion& region, double anchorX, double anchorY,
                                                        const double matrix[4], const double positionMatrix[4],
                                                        bool scalePosition, bool useDisplayScale);

// The size the scratch buffer starts with when the first mask region is made.
inline constexpr size_t QZ_CLIP_TEMP_BUFFER_START = 240000;

// The scratch buffer, at least `need` bytes (contents undefined): it only grows. Null when it cannot grow; the
// buffer and its recorded size are then as they were.
uint8_t* ReserveClipTempBuffer(size_t need);
size_t ClipTempBufferSize();
void FreeClipTempBuffer();

// Cuts a blit's source by the region's mask: for the w x h rectangle that lands at (dx, dy) of the output, reading
// the source at (sx, sy). With `alpha`, the alpha bytes where the region's bit is set go to `alphaOut` (row length
// alphaOutBpr), 0 elsewhere; with `maskOut`, the source mask's bits AND the region's (the region's alone without a
// source mask) go to `maskOut` (row length maskOutBpr). Only the rectangle of each output is written. The rectangle
// must lie inside the region, the source planes and the outputs.
void ClipSourceByRegionMask(const qzClipRegion& clip, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                            int32_t h, const qzPlane* mask, uint8_t* maskOut, int32_t maskOutBpr, const qzPlane* alpha,
                            uint8_t* alphaOut, int32_t alphaOutBpr);
