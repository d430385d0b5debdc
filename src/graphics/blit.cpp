/*
 * Copies, fills, tiles and shades rectangles of 32-bit pixels straight in bitmap memory. The
 * drawing loops lock their bitmaps, leave early on an empty size or an unsuitable pixel width,
 * then walk rows from top to bottom, handing a row to a kernel from ActiveRowKernels where the
 * case allows it. Plain loops take over where source and destination overlap, because there the
 * left-to-right order decides the result. Tiling goes through the plain copy, and the template and
 * solid fills convert their colour once before the loop.
 */
#include "graphics/blit.h"

#include <cmath>
#include <cstring>

#include "graphics/gfx_support.h"
#include "graphics/row_kernels.h"

using qzgfx::ActiveRowKernels;
using qzgfx::BlendRGB;

namespace {

// The stride counts pixels, not bytes, since it is added to a 32-bit pointer. The row product is
// widened to 64 bits before multiplying.
inline uint32_t* Row(const qzBitmapLock& lk, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(lk.pixels) + static_cast<int64_t>(y) * lk.stride + x;
}

}  // namespace

// Pixel words move unchanged, with no format conversion. Rows go top down, so copying a bitmap
// onto itself one row lower spreads the first row over all the following ones.
void BLTBITMAP(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
               int32_t h) {
  if (!dst) {
    qzgfx::DebugLine("ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n");
    return;
  }
  qzBitmapLock s, d;
  if (!LockBitmap(src, &s) || !LockBitmap(dst, &d) || w <= 0 || h <= 0) return;
  if (s.bytesPerPixel != 4) return;
  const auto& k = ActiveRowKernels();
  for (int32_t j = 0; j < h; ++j) {
    const uint32_t* sp = Row(s, sx, sy + j);
    uint32_t* dp = Row(d, dx, dy + j);
    // With dp one pixel right of sp and w = 4, the source A B C D leaves A in all four destination
    // pixels; a memmove here would change that result.
    if (dp > sp && dp < sp + w) {
      // The destination starts inside the source span: a forward walk reads
      // pixels it has just written, which repeats the first dp - sp pixels.
      for (int32_t i = 0; i < w; ++i) dp[i] = sp[i];
    } else if (dp <= sp && dp + w > sp) {
      std::memmove(dp, sp, static_cast<size_t>(w) * 4);  // same as the forward walk
    } else {
      k.copy(dp, sp, w);
    }
  }
}

void BLTMASK(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
             const qzPlane* mask) {
  if (!dst) {
    qzgfx::DebugLine("ERROR! BLTMASK() CALLED WITH DST=NULL!\n");
    return;
  }
  qzBitmapLock s, d;
  if (!LockBitmap(src, &s) || !LockBitmap(dst, &d) || !mask || w <= 0 || h <= 0) return;
  if (s.bytesPerPixel != 4) return;
  const auto& k = ActiveRowKernels();
  for (int32_t j = 0; j < h; ++j) {
    const uint32_t* sp = Row(s, sx, sy + j);
    uint32_t* dp = Row(d, dx, dy + j);
    // The mask is addressed in source coordinates. For sx = 10 the row starts at byte 1 and bit 2,
    // which is 0x20 in the loop below.
    const uint8_t* m = mask->data + static_cast<int64_t>(sy + j) * mask->bytesPerRow + (sx >> 3);
    // Overlap on either side counts, but dp == sp may use the kernel, since each pixel would only
    // be copied onto itself.
    if (dp > sp - w && dp < sp + w && dp != sp) {
      // Overlap inside one bitmap: keep the plain forward order.
      unsigned mb = 0x80u >> (sx & 7);
      for (int32_t i = 0; i < w; ++i) {
        if (*m & mb) dp[i] = sp[i];
        mb >>= 1;
        if (!mb) {
          mb = 0x80u;
          ++m;
        }
      }
    } else {
      k.maskCopy(dp, sp, m, sx & 7, w);
    }
  }
}

void BLTTEMPLATE(const qzPlane* tmpl, int32_t tx, int32_t ty, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
                 int32_t h, uint32_t colour) {
  if (!dst) {
    qzgfx::DebugLine("ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
    return;
  }
  qzBitmapLock d;
  if (!LockBitmap(dst, &d) || !tmpl || w <= 0 || h <= 0 || d.bytesPerPixel != 4) return;
  const uint32_t px = ConvertRGBToPixel(colour, d.pixelFormat);
  const int bit = tx & 7;
  if (bit + w <= 8) {
    // A run inside one template byte (a glyph of the built-in font): each row's set bits are written straight
    // from the byte, without a kernel call per row.
    const unsigned keep = (0xFFu >> bit) & (0xFFu << (8 - bit - w));
    for (int32_t j = 0; j < h; ++j) {
      // For bit = 2 and w = 3, keep is 0x38, and the shift moves those three bits to the top of
      // the byte, so bit 7 belongs to the first destination pixel.
      unsigned b = (tmpl->data[static_cast<int64_t>(ty + j) * tmpl->bytesPerRow + (tx >> 3)] & keep) << bit;
      if (!b) continue;
      uint32_t* dp = Row(d, dx, dy + j);
      if (w == 8) {
        // A whole byte: a select on every pixel, with no branch on the glyph's shape.
        for (int i = 0; i < 8; ++i) dp[i] = (b >> (7 - i)) & 1u ? px : dp[i];
        continue;
      }
      // Visits set bits only, left to right. b = 0xA0 writes pixel 0, becomes 0x20, then writes
      // pixel 2. The loop condition also keeps zero away from __builtin_clz, whose result is
      // undefined for it.
      while (b) {
        const int i = __builtin_clz(b) - 24;  // b < 256: pixel 0 is bit 7
        dp[i] = px;
        b &= ~(0x80u >> i);
      }
    }
    return;
  }
  const auto& k = ActiveRowKernels();
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* m = tmpl->data + static_cast<int64_t>(ty + j) * tmpl->bytesPerRow + (tx >> 3);
    k.maskFill(Row(d, dx, dy + j), px, m, bit, w);
  }
}

void FillBitmapRect(qzBitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  qzBitmapLock d;
  if (!LockBitmap(bitmap, &d) || w <= 0 || h <= 0 || d.bytesPerPixel != 4) return;
  const uint32_t px = ConvertRGBToPixel(colour, d.pixelFormat);
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* dp = Row(d, x, y + j);
    for (int32_t i = 0; i < w; ++i) dp[i] = px;
  }
}

void BLTALPHABITMAP(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, const qzPlane* alpha) {
  if (!dst) {
    qzgfx::DebugLine("ERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n");
    return;
  }
  qzBitmapLock s, d;
  if (!LockBitmap(src, &s) || !LockBitmap(dst, &d) || !alpha || w <= 0 || h <= 0) return;
  if (s.bytesPerPixel != 4) return;
  // This format is used to unpack the destination words as well, so both bitmaps must share it.
  const int32_t fmt = s.pixelFormat;
  const auto& k = ActiveRowKernels();
  for (int32_t j = 0; j < h; ++j) {
    const uint32_t* sp = Row(s, sx, sy + j);
    uint32_t* dp = Row(d, dx, dy + j);
    const uint8_t* ap = alpha->data + static_cast<int64_t>(sy + j) * alpha->bytesPerRow + sx;
    const bool overlap = dp > sp - w && dp < sp + w && dp != sp;
    // The blend kernel is used for this one format and for rows that do not overlap; everything
    // else takes the loop below.
    if (fmt == QZPF_BGRX32 && !overlap) {
      k.blend(dp, sp, ap, w);
      continue;
    }
    for (int32_t i = 0; i < w; ++i) {
      const int32_t a = ap[i];
      if (a == 0) continue;
      // Opaque pixels are copied as whole words, pad byte included, while blended ones come out
      // with pad 0.
      if (a == 255) {
        dp[i] = sp[i];
        continue;
      }
      dp[i] = RGBToPixel32(BlendRGB(Pixel32ToRGB(dp[i], fmt), Pixel32ToRGB(sp[i], fmt), a), fmt);
    }
  }
}

void BlitTiled(qzBitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, const qzBitmap* tile, int32_t tw,
               int32_t th) {
  if (tw < 1 || th < 1 || w < 0 || h < 0) return;  // an empty tile tiles nothing
  const int32_t cols = w / tw, rows = h / th;
  // The inclusive bounds add a last, partial tile. For w = 100 and tw = 32 the widths are 32, 32,
  // 32 and 4; for w = 96 the fourth is 0 and BLTBITMAP drops it.
  for (int32_t r = 0; r <= rows; ++r) {
    const int64_t ty = static_cast<int64_t>(y) + static_cast<int64_t>(r) * th;
    const int64_t hh = ty + th > static_cast<int64_t>(y) + h ? static_cast<int64_t>(y) + h - ty : th;
    for (int32_t c = 0; c <= cols; ++c) {
      const int64_t tx = static_cast<int64_t>(x) + static_cast<int64_t>(c) * tw;
      const int64_t ww = tx + tw > static_cast<int64_t>(x) + w ? static_cast<int64_t>(x) + w - tx : tw;
      BLTBITMAP(tile, 0, 0, dst, static_cast<int32_t>(tx), static_cast<int32_t>(ty), static_cast<int32_t>(ww),
                static_cast<int32_t>(hh));
    }
  }
}

void DRAWGRADIENT(qzBitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2, int32_t angle) {
  if (!dst) {
    qzgfx::DebugLine("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
    return;
  }
  qzBitmapLock d;
  if (!LockBitmap(dst, &d) || h < 1 || w < 1 || d.bytesPerPixel != 4) return;
  const double rad = static_cast<double>(angle) * 3.141592653589793 / 180.0;
  // Sine and cosine become integers scaled by 255, so the pixel loop needs no floating point.
  const int64_t S = static_cast<int64_t>(std::sin(rad) * 255.0);
  const int64_t C = static_cast<int64_t>(std::cos(rad) * -255.0);
  const int64_t R1 = (c1 >> 16) & 255, G1 = (c1 >> 8) & 255, B1 = c1 & 255;
  const int64_t dR = static_cast<int64_t>((c2 >> 16) & 255) - R1, dG = static_cast<int64_t>((c2 >> 8) & 255) - G1,
                dB = static_cast<int64_t>(c2 & 255) - B1;
  int64_t a = angle;
  // Brings negative angles into 0 to 359: -90 gives 270, while -360 gives 360, which the next line
  // turns into 0.
  if (a < 0) a = 360 - ((-a) % 360);
  a %= 360;
  int64_t P, Q, step, K0;
  const int64_t H = h, W = w;
  // Each quadrant picks the signs so that both terms of D agree and cannot cancel, and so that t =
  // n / D stays between 0 and H.
  if (a <= 90) {
    P = 0;
    Q = H;
    step = 1;
    K0 = 0;
  } else if (a <= 180) {
    P = 0;
    Q = -H;
    step = -1;
    K0 = H;
  } else if (a <= 270) {
    P = H;
    Q = H;
    step = -1;
    K0 = H;
  } else {
    P = H;
    Q = -H;
    step = 1;
    K0 = 0;
  }
  const int64_t N0 = P * W * S, D = W * S - C * Q, DX = step * S * Q, RY = Q * C;
  for (int32_t j = 0; j < h; ++j) {
    const int64_t kk = K0 + step * j;
    int64_t n = N0 - kk * RY;
    uint32_t* dp = Row(d, x, y + j);
    // n is linear in i, so one addition per pixel replaces the full formula. At angle 0 t equals
    // the row: with h = 4 and a channel going from 0 to 255, the rows get 0, 63, 127 and 191.
    for (int32_t i = 0; i < w; ++i) {
      const int64_t t = D != 0 ? n / D : 0;
      const uint32_t r = static_cast<uint32_t>(R1 + (dR * t) / H) & 255u;
      const uint32_t g = static_cast<uint32_t>(G1 + (dG * t) / H) & 255u;
      const uint32_t b = static_cast<uint32_t>(B1 + (dB * t) / H) & 255u;
      dp[i] = RGBToPixel32((r << 16) | (g << 8) | b, d.pixelFormat);
      n += DX;
    }
  }
}
