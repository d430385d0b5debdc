// Blit primitives: copies, masked copies, template and solid fills, the alpha
// blit, tiling and the two-colour gradient. They do not clip: the caller keeps
// both rectangles inside their bitmaps and planes.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

void BLTBITMAP(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
               int32_t h);
void BLTMASK(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
             const qzPlane* mask);
void BLTTEMPLATE(const qzPlane* tmpl, int32_t tx, int32_t ty, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
                 int32_t h, uint32_t colour);
void FillBitmapRect(qzBitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void BLTALPHABITMAP(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, const qzPlane* alpha);
void BlitTiled(qzBitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, const qzBitmap* tile, int32_t tileWidth,
               int32_t tileHeight);
void DRAWGRADIENT(qzBitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour1, uint32_t colour2,
                  int32_t angle);

// Colour channels of a 32-bit pixel (QZPF_XRGB32, QZPF_BGRX32 or QZPF_RGBX32), as 0x00RRGGBB, and back (pad 0).
inline uint32_t Pixel32ToRGB(uint32_t word, int32_t format) {
  switch (format) {
    case QZPF_BGRX32: return __builtin_bswap32(word) & 0xFFFFFFu;
    case QZPF_RGBX32: return word >> 8;
    default: return word & 0xFFFFFFu;
  }
}
inline uint32_t RGBToPixel32(uint32_t rgb, int32_t format) {
  rgb &= 0xFFFFFFu;
  switch (format) {
    case QZPF_BGRX32: return __builtin_bswap32(rgb);
    case QZPF_RGBX32: return rgb << 8;
    default: return rgb;
  }
}
