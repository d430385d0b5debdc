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

struct qzClipRegion;

// Copies (sx, sy, w, h) of src to (dx, dy) of dst, or, with a null dst, onto the current output. srcW, srcH are the
// source's size; dstW, dstH the size the destination is cut to (the output's display size), also while the clip
// region is in use, so that a region that no longer fits a shrunk output cannot reach past it. The rectangle is
// also cut to the real size of the bitmap and planes it goes into. A mask takes precedence over an alpha plane; a
// shaped clip region cuts both. src may be null when only the output's planes are drawn. Without a current display
// only flag 16 with a destination bitmap draws (into that bitmap alone); anything else prints an error line.
void SAFEBLT(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
             int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t flags, const qzPlane* mask,
             const qzPlane* alpha, const qzClipRegion* clip = nullptr);

// SAFEBLT's clipping for callers that blit themselves: cuts the rectangle to the clip region (in use when useClip is
// set and clip is given) and to dstW x dstH, then to the source. The caller tests w and h.
void ClipBlitRect(const qzClipRegion* clip, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h,
                  int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, bool useClip);
