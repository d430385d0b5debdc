// Clip regions: a rectangle of the output, or the set pixels of a mask, that drawing on the output is limited to;
// and the scratch buffer in which a blit's source mask or alpha plane is cut by a shaped region.
#pragma once

#include <cstddef>
#include <cstdint>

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
