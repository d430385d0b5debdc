// The clipped blit every drawing path shares: a source rectangle (with its mask or alpha plane) into a bitmap, or
// onto the current display, whose window is then refreshed.
#pragma once

#include <cstdint>

#include "base/pixels.h"

// SAFEBLT flags.
inline constexpr uint32_t QZ_SAFEBLT_NO_CLIP = 1;         // ignore the clip region
inline constexpr uint32_t QZ_SAFEBLT_NO_SPRITES = 2;      // the sprites need no care (a recursive call)
inline constexpr uint32_t QZ_SAFEBLT_BACKGROUND = 4;      // on the display: into the background copy
inline constexpr uint32_t QZ_SAFEBLT_LAYER = 8;           // with layers: recompose the rectangle
inline constexpr uint32_t QZ_SAFEBLT_PIXELS_ONLY = 16;    // no window refresh, no auto-scale mirror
inline constexpr uint32_t QZ_SAFEBLT_NO_REFRESH = 32;     // into the background copy without a window refresh
inline constexpr uint32_t QZ_SAFEBLT_TO_BACKGROUND = 64;  // into the background copy whatever the layers

// Copies (sx, sy, w, h) of src to (dx, dy) of dst, or, with a null dst, onto the current output. srcW, srcH are the
// source's size; dstW, dstH the size the destination is cut to (the output's display size). The rectangle is also
// cut to the real size of the bitmap it goes into, so a stale size can never write past it. A mask takes
// precedence over an alpha plane.
void SAFEBLT(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
             int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t flags, const qzPlane* mask,
             const qzPlane* alpha);
