// Kernels that work with transparency: drawing through an 8-bit coverage,
// and combining, converting and filling mask and alpha planes.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// Mask modes (the brush library's constants).
enum : int32_t {
  // The fixed int32_t type lets these values pass straight into the mode and maskMode parameters
  // below without a cast.
  MASKVISIBLE = 0,
  MASKINVISIBLE = 1,
  MASKVANILLACOPY = 2,
  MASKXOR = 3,
  MASKAND = 4,
  MASKOR = 5,
  // Negative, so it cannot collide with the mask modes 0 to 5 when both kinds of value travel in
  // an int32_t.
  VANILLACOPY = -1,
};

// Takes no limits for source or destination; a caller that has a rectangle to cut passes them to
// BltAlphaChannelClipped instead.
void BLTALPHACHANNEL(const qzPlane* alpha, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, uint32_t colour, int32_t mode, qzPlane* dstAlpha, int32_t level, const uint16_t* cells,
                     int32_t cellRow, const qzBitmap* srcBitmap);
// Clips against the source and destination sizes first; a negative source
// position draws nothing.
void BltAlphaChannelClipped(const qzPlane* alpha, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy,
                            int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                            uint32_t colour, int32_t mode, qzPlane* dstAlpha, int32_t level, const uint16_t* cells,
                            int32_t cellRow, const qzBitmap* srcBitmap);
// Plane to plane: the source is read-only, and no colour or bitmap takes part.
void BltAlphaPlane(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, int32_t mode, int32_t level);
void BltAlphaPlaneClipped(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                          int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t mode,
                          int32_t level);
// Combines by maskMode alone; unlike BltAlphaPlane there is no level.
void BlitMaskPlane(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, int32_t maskMode);
void FillMaskRect(qzPlane* mask, int32_t x, int32_t y, int32_t w, int32_t h, int32_t maskMode);
// A mask has one bit per pixel and an alpha plane eight, so the caller supplies the alpha number
// as value.
void BltMaskToAlpha(const qzPlane* mask, int32_t sx, int32_t sy, qzPlane* alpha, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t value);
// The opposite direction, with a maskMode in place of the value.
void BltAlphaToMask(const qzPlane* alpha, int32_t sx, int32_t sy, qzPlane* mask, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t maskMode);
void FillAlphaRect(qzPlane* alpha, int32_t x, int32_t y, int32_t w, int32_t h, int32_t value);
