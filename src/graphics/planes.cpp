/*
 * Copies, combines and fills rectangles of alpha planes (a byte per pixel) and mask planes (a bit
 * per pixel, the highest bit leftmost), and draws a bitmap or a colour through an alpha plane. The
 * kernels walk the rectangle row by row from the top, left to right, and a mode number picks the
 * rule for each pixel. They take coordinates as given, so the rectangle must lie inside every
 * plane and bitmap involved. The clipped forms first cut it down with ClipBlit and then call the
 * plain kernel.
 */
#include "graphics/planes.h"

#include "graphics/blit.h"
#include "graphics/gfx_support.h"
#include "graphics/row_kernels.h"

using qzgfx::BlendRGB;

namespace {

// The row offset is worked in 64 bits, as y times bytesPerRow can exceed an int32 in a large
// plane.
inline uint8_t* PlaneAt(const qzPlane* p, int32_t x, int32_t y) {
  return p->data + static_cast<int64_t>(y) * p->bytesPerRow + x;
}

// Clips a blit the way both clipped kernels do; false when nothing is left.
bool ClipBlit(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t srcW, int32_t srcH,
              int32_t dstW, int32_t dstH) {
  if (sx < 0 || sy < 0) return false;  // would read before the start of the plane
  // 64-bit copies keep the sums below from overflowing, and leave the caller's values untouched
  // when nothing is left to draw.
  int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
  // What hangs over the left edge is cut from source and width alike, so the remaining pixels keep
  // their places: sx 0, dx -3, w 10 becomes sx 3, dx 0, w 7. A source 8 wide then cuts w to 5.
  if (DX < 0) {
    SX -= DX;
    W += DX;
    DX = 0;
  }
  if (DY < 0) {
    SY -= DY;
    H += DY;
    DY = 0;
  }
  if (SX + W > srcW) W = srcW - SX;
  if (SY + H > srcH) H = srcH - SY;
  if (DX + W > dstW) W = dstW - DX;
  if (DY + H > dstH) H = dstH - DY;
  if (W < 1 || H < 1) return false;
  sx = static_cast<int32_t>(SX);
  sy = static_cast<int32_t>(SY);
  dx = static_cast<int32_t>(DX);
  dy = static_cast<int32_t>(DY);
  w = static_cast<int32_t>(W);
  h = static_cast<int32_t>(H);
  return true;
}

}  // namespace

// Mode 1 blends by alpha 0 to 255, and mode 4 by alpha where 64 is opaque. Mode 2 blends and also
// updates dstAlpha; mode 3 does the same with the 16-bit cells as alpha and always draws the
// colour. Any other mode copies wherever alpha is not 0. The destination must have 4 bytes per
// pixel, otherwise nothing is drawn.
void BLTALPHACHANNEL(const qzPlane* alpha, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, uint32_t colour, int32_t mode, qzPlane* dstAlpha, int32_t level, const uint16_t* cells,
                     int32_t cellRow, const qzBitmap* srcBitmap) {
  if (!dst) {
    qzgfx::DebugLine("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
    return;
  }
  qzBitmapLock d, s{};
  if (!LockBitmap(dst, &d) || d.bytesPerPixel != 4 || w <= 0 || h <= 0) return;
  const int32_t fmt = d.pixelFormat;
  const uint32_t colourPx = ConvertRGBToPixel(colour, fmt);
  // Without a usable 4-byte source bitmap the colour is drawn instead. Source words are read in
  // the destination's pixel format, with no conversion between the two.
  const bool haveSrc = mode != 3 && LockBitmap(srcBitmap, &s) && s.bytesPerPixel == 4;
  // These two checks let the loops use ap, cells and ep without testing them again.
  if (mode == 3 ? (!cells || !dstAlpha) : !alpha) return;
  if (mode == 2 && !dstAlpha) return;
  const auto& k = qzgfx::ActiveRowKernels();
  auto blend = [fmt](uint32_t dw, uint32_t sw, int32_t a) {
    return RGBToPixel32(BlendRGB(Pixel32ToRGB(dw, fmt), Pixel32ToRGB(sw, fmt), a), fmt);
  };
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* dp = reinterpret_cast<uint32_t*>(d.pixels) + static_cast<int64_t>(dy + j) * d.stride + dx;
    const uint32_t* sp = haveSrc ? reinterpret_cast<const uint32_t*>(s.pixels) +
                                       static_cast<int64_t>(sy + j) * s.stride + sx
                                 : nullptr;
    const uint8_t* ap = mode != 3 ? PlaneAt(alpha, sx, sy + j) : nullptr;
    uint8_t* ep = dstAlpha ? PlaneAt(dstAlpha, dx, dy + j) : nullptr;
    // A source row that shares pixels with the destination row, but not all of them, is walked pixel by pixel.
    const bool overlap = sp && dp > sp - w && dp < sp + w && dp != sp;
    // The row kernels serve only this pixel format; other formats and overlapping rows take the
    // pixel loop further down.
    if (mode == 1 && fmt == QZPF_BGRX32) {
      if (sp && !overlap) {
        k.blend(dp, sp, ap, w);
        continue;
      }
      if (!sp) {
        k.blendColor(dp, colourPx, ap, w);
        continue;
      }
    }
    if (mode <= 0 || mode > 4) {
      // A plain select per pixel; written as one store of the chosen word so the compiler can widen it.
      if (!sp) {
        for (int32_t i = 0; i < w; ++i) dp[i] = ap[i] != 0 ? colourPx : dp[i];
        continue;
      }
      if (!overlap) {
        for (int32_t i = 0; i < w; ++i) dp[i] = ap[i] != 0 ? sp[i] : dp[i];
        continue;
      }
    }
    for (int32_t i = 0; i < w; ++i) {
      const uint32_t S = sp ? sp[i] : colourPx;
      switch (mode) {
        case 1: {
          const int32_t A = ap[i];
          if (A == 0) break;
          dp[i] = A == 255 ? S : blend(dp[i], S, A);
          break;
        }
        case 2:
        case 3: {
          int32_t A;
          if (mode == 2) {
            A = ap[i];
          } else {
            A = cells[static_cast<int64_t>(sy + j) * cellRow + sx + i];
          }
          if (A == 0) break;
          const int32_t E = ep[i];
          // A fully transparent destination has no colour worth mixing, so it takes the source
          // colour whole. Only the stored alpha is scaled by level: A 200 at level 128 stores
          // 25600 / 255 = 100.
          if (E == 0) {
            dp[i] = S;
            ep[i] = static_cast<uint8_t>(static_cast<int64_t>(level) * A / 255);
          } else {
            dp[i] = blend(dp[i], S, A & 255);
            // Moves the old alpha towards A by A/256 of their difference, so a weaker source
            // lowers it: A 100 over E 200 gives -10000 >> 8 = -40, hence 160. Level scales the
            // result afterwards and does not affect the colour blend.
            const int64_t inner = (((static_cast<int64_t>(A) - E) * A) >> 8) + E;
            ep[i] = static_cast<uint8_t>(static_cast<int64_t>(level) * inner / 255);
          }
          break;
        }
        case 4: {
          const int32_t A = ap[i];
          if (A == 0) break;
          // 64 needs its own case: times 4 it is 256, which the mask turns into 0, and the source
          // would vanish. Below that the scale fits, 32 becoming 128.
          dp[i] = A == 64 ? S : blend(dp[i], S, (A * 4) & 255);
          break;
        }
        default:
          if (ap[i] != 0) dp[i] = S;
          break;
      }
    }
  }
}

// One clip serves all the inputs: the source bitmap and cells share sx and sy with the alpha
// plane, and dstAlpha shares dx and dy with the bitmap.
void BltAlphaChannelClipped(const qzPlane* alpha, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy,
                            int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                            uint32_t colour, int32_t mode, qzPlane* dstAlpha, int32_t level, const uint16_t* cells,
                            int32_t cellRow, const qzBitmap* srcBitmap) {
  if (!ClipBlit(sx, sy, dx, dy, w, h, srcW, srcH, dstW, dstH)) return;
  BLTALPHACHANNEL(alpha, sx, sy, dst, dx, dy, w, h, colour, mode, dstAlpha, level, cells, cellRow, srcBitmap);
}

void BltAlphaPlane(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, int32_t mode, int32_t level) {
  if (!src || !dst || w <= 0 || h <= 0) return;
  // Mode 4 scales by a division; over a whole blit a table of the 256 answers is cheaper.
  uint8_t scaled[256];
  // The division truncates, so a faint source can store 0 over a stronger destination: at level
  // 128, 200 gives 100 but 1 gives 0.
  if (mode == 4)
    for (int32_t v = 0; v < 256; ++v) scaled[v] = static_cast<uint8_t>(static_cast<int64_t>(v) * level / 255);
  const uint8_t fixed = static_cast<uint8_t>(level);
  // Each row loop reads the source and destination byte before writing the destination byte, pixel by pixel,
  // so overlapping planes come out as they always did; every byte is stored (the old one where nothing changes)
  // so the loops widen.
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* sp = PlaneAt(src, sx, sy + j);
    uint8_t* dp = PlaneAt(dst, dx, dy + j);
    switch (mode) {
      case 1:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 ? sp[i] : dp[i];
        break;
      case 2:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 ? static_cast<uint8_t>(255 - sp[i]) : dp[i];
        break;
      case 3:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 ? uint8_t{255} : dp[i];
        break;
      case 4:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 ? scaled[sp[i]] : dp[i];
        break;
      case 5:
        // Modes 5 and 7 both need source and destination to be non-zero; where either is 0, mode 5
        // keeps the old byte while mode 7 clears it.
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 && dp[i] != 0 ? static_cast<uint8_t>(255 - sp[i]) : dp[i];
        break;
      case 6:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 ? fixed : dp[i];
        break;
      case 7:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i] != 0 && dp[i] != 0 ? sp[i] : uint8_t{0};
        break;
      default:
        for (int32_t i = 0; i < w; ++i) dp[i] = sp[i];
        break;
    }
  }
}

void BltAlphaPlaneClipped(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                          int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t mode,
                          int32_t level) {
  if (!ClipBlit(sx, sy, dx, dy, w, h, srcW, srcH, dstW, dstH)) return;
  BltAlphaPlane(src, sx, sy, dst, dx, dy, w, h, mode, level);
}

// A pixel's bit is found from its byte, x >> 3, and 0x80 shifted right by x & 7: x 10 is byte 1,
// bit 0x20. Source and destination keep separate bit positions, so they need not be aligned to
// each other. Each write changes a single bit, which preserves neighbours outside the rectangle
// that share the byte.
void BlitMaskPlane(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, int32_t mode) {
  if (!src || !dst || w <= 0 || h <= 0 || mode < 0 || mode > 5) return;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* sp = src->data + static_cast<int64_t>(sy + j) * src->bytesPerRow + (sx >> 3);
    uint8_t* dp = dst->data + static_cast<int64_t>(dy + j) * dst->bytesPerRow + (dx >> 3);
    unsigned sb = 0x80u >> (sx & 7), db = 0x80u >> (dx & 7);
    for (int32_t i = 0; i < w; ++i) {
      const bool s = (*sp & sb) != 0, d = (*dp & db) != 0;
      bool n = d;
      switch (mode) {
        case MASKVISIBLE: n = s || d; break;
        case MASKINVISIBLE: n = !s && d; break;
        case MASKVANILLACOPY: n = s; break;
        case MASKXOR: n = s != d; break;
        case MASKAND: n = s && d; break;
        case MASKOR: n = s || d; break;
      }
      *dp = n ? static_cast<uint8_t>(*dp | db) : static_cast<uint8_t>(*dp & ~db);
      sb >>= 1;
      if (!sb) {
        sb = 0x80u;
        ++sp;
      }
      db >>= 1;
      if (!db) {
        db = 0x80u;
        ++dp;
      }
    }
  }
}

// Mode 1 clears the bits, 3 inverts them, and 0, 2 and 5 set them; any other mode does nothing.
void FillMaskRect(qzPlane* mask, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode) {
  if (!mask || w <= 0 || h <= 0) return;
  if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 5) return;
  for (int32_t j = 0; j < h; ++j) {
    uint8_t* dp = mask->data + static_cast<int64_t>(y + j) * mask->bytesPerRow + (x >> 3);
    unsigned db = 0x80u >> (x & 7);
    for (int32_t i = 0; i < w; ++i) {
      if (mode == 1) *dp = static_cast<uint8_t>(*dp & ~db);
      else if (mode == 3) *dp = static_cast<uint8_t>(*dp ^ db);
      else *dp = static_cast<uint8_t>(*dp | db);
      db >>= 1;
      if (!db) {
        db = 0x80u;
        ++dp;
      }
    }
  }
}

// Only set mask bits write the value, cut to a byte; under clear bits the alpha stays as it was.
void BltMaskToAlpha(const qzPlane* mask, int32_t sx, int32_t sy, qzPlane* alpha, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t value) {
  if (!mask || !alpha || w <= 0 || h <= 0) return;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* sp = mask->data + static_cast<int64_t>(sy + j) * mask->bytesPerRow + (sx >> 3);
    uint8_t* dp = PlaneAt(alpha, dx, dy + j);
    unsigned sb = 0x80u >> (sx & 7);
    for (int32_t i = 0; i < w; ++i) {
      if (*sp & sb) dp[i] = static_cast<uint8_t>(value);
      sb >>= 1;
      if (!sb) {
        sb = 0x80u;
        ++sp;
      }
    }
  }
}

// Only alpha 255 counts as set; 254 is treated like 0. Unlike in BlitMaskPlane, MASKVISIBLE and
// MASKINVISIBLE overwrite every bit in the rectangle: the first copies the test's result, the
// second its inverse. MASKXOR and MASKOR touch only bits under alpha 255, and MASKAND is refused.
void BltAlphaToMask(const qzPlane* alpha, int32_t sx, int32_t sy, qzPlane* mask, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t mode) {
  if (!alpha || !mask || w <= 0 || h <= 0 || mode < 0 || mode > 5 || mode == MASKAND) return;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* sp = PlaneAt(alpha, sx, sy + j);
    uint8_t* dp = mask->data + static_cast<int64_t>(dy + j) * mask->bytesPerRow + (dx >> 3);
    unsigned db = 0x80u >> (dx & 7);
    for (int32_t i = 0; i < w; ++i) {
      const bool s = sp[i] == 255;
      int v = -1;  // -1 unchanged, 0 clear, 1 set, 2 invert
      switch (mode) {
        case MASKVISIBLE:
        case MASKVANILLACOPY: v = s ? 1 : 0; break;
        case MASKINVISIBLE: v = s ? 0 : 1; break;
        case MASKXOR: v = s ? 2 : -1; break;
        case MASKOR: v = s ? 1 : -1; break;
      }
      if (v == 1) *dp = static_cast<uint8_t>(*dp | db);
      else if (v == 0) *dp = static_cast<uint8_t>(*dp & ~db);
      else if (v == 2) *dp = static_cast<uint8_t>(*dp ^ db);
      db >>= 1;
      if (!db) {
        db = 0x80u;
        ++dp;
      }
    }
  }
}

// Writes w bytes per row, so bytes beside the rectangle keep their values; value is cut to its low
// byte.
void FillAlphaRect(qzPlane* alpha, int32_t x, int32_t y, int32_t w, int32_t h, int32_t value) {
  if (!alpha || w <= 0 || h <= 0) return;
  for (int32_t j = 0; j < h; ++j) {
    uint8_t* dp = PlaneAt(alpha, x, y + j);
    for (int32_t i = 0; i < w; ++i) dp[i] = static_cast<uint8_t>(value);
  }
}
