/*
 * Changes 32-bit pixels, mask bits and alpha bytes directly in memory. Tinting, mixing and mask
 * making lock a qzBitmap first and give up when the lock fails; the lower-level routines take a
 * raw pointer and rely on the caller for a size that fits the buffer. Colour arithmetic goes
 * through Pixel32ToRGB and RGBToPixel32, while comparing and inverting work on the raw word under
 * CompareMaskForFormat. The tint and mix row loops do not clip, so their rectangles must already
 * lie inside the bitmaps.
 */
#include "graphics/imageops.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "graphics/blit.h"
#include "graphics/gfx_support.h"
#include "graphics/planes.h"
#include "graphics/row_kernels.h"

using qzgfx::BlendRGB;

// For XRGB32 the pad is the top byte, so 0xAA112233 compares as 0x00112233; other formats are
// treated as having it in the lowest byte.
uint32_t CompareMaskForFormat(int32_t format) { return format == QZPF_XRGB32 ? 0x00FFFFFFu : 0xFFFFFF00u; }

namespace {
// The stride counts pixels, not bytes, because it is added to a uint32_t pointer. The product is
// widened to 64 bits so that a large y times stride cannot overflow.
inline uint32_t* Row32(uint8_t* pixels, int32_t stride, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(pixels) + static_cast<int64_t>(y) * stride + x;
}
}  // namespace

int TintImage(qzBitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, int32_t level) {
  qzBitmapLock lk;
  if (!LockBitmap(bitmap, &lk)) return kErrCouldNotLockBitmap;
  // An empty rectangle or a bitmap that is not 32-bit counts as success with nothing drawn.
  if (lk.bytesPerPixel != 4 || w <= 0 || h <= 0) return 0;
  const uint32_t t = colour & 0xFFFFFFu;
  const auto& k = qzgfx::ActiveRowKernels();
  // The row kernel is used only for BGRX32 with a level of 0 to 255; other formats and levels take
  // the per-pixel path, which converts through RGB.
  const bool fast = lk.pixelFormat == QZPF_BGRX32 && level >= 0 && level <= 255;
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* p = Row32(lk.pixels, lk.stride, x, y + j);
    if (fast) {
      k.tint(p, w, t, level);
      continue;
    }
    for (int32_t i = 0; i < w; ++i)
      p[i] = RGBToPixel32(BlendRGB(Pixel32ToRGB(p[i], lk.pixelFormat), t, level), lk.pixelFormat);
  }
  return 0;
}

int MixImage(qzBitmap* dst, const qzBitmap* src, const qzPlane* srcMask, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
             int32_t w, int32_t h, int32_t level, const qzPlane* srcAlpha, int32_t alphaWidth, int32_t alphaHeight) {
  qzBitmapLock d, s;
  if (!LockBitmap(dst, &d) || !LockBitmap(src, &s)) return kErrCouldNotLockBitmap;
  if (srcAlpha) {
    // The level is applied to a temporary copy of the alpha plane, so the caller's plane stays
    // unchanged. Rows are scaled one at a time because the two planes may have different
    // bytesPerRow, and ScaleAlphaPlane treats its input as one unbroken block.
    qzPlanePtr tmp(AllocAlphaPlane(alphaWidth, alphaHeight, 1));
    if (!tmp) return kErrOutOfMemory;
    for (int32_t j = 0; j < alphaHeight; ++j)
      ScaleAlphaPlane(srcAlpha->data + static_cast<int64_t>(j) * srcAlpha->bytesPerRow,
                      tmp->data + static_cast<int64_t>(j) * tmp->bytesPerRow, level, alphaWidth, 1);
    BLTALPHABITMAP(src, sx, sy, dst, dx, dy, w, h, tmp.get());
    return 0;
  }
  if (d.bytesPerPixel != 4 || s.bytesPerPixel != 4 || w <= 0 || h <= 0) return 0;
  const int32_t fmt = d.pixelFormat;
  const auto& k = qzgfx::ActiveRowKernels();
  const bool fast = fmt == QZPF_BGRX32 && level >= 0 && level <= 255;
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* dp = Row32(d.pixels, d.stride, dx, dy + j);
    const uint32_t* sp = Row32(s.pixels, s.stride, sx, sy + j);
    // True when the two runs share pixels without being the same run: with w = 10, dp = sp + 3
    // overlaps and dp = sp + 10 does not. Such rows go pixel by pixel, which fixes the order of
    // reads and writes from left to right.
    const bool overlap = dp > sp - w && dp < sp + w && dp != sp;
    if (!srcMask && fast && !overlap) {
      k.mix(dp, sp, w, level);
      continue;
    }
    for (int32_t i = 0; i < w; ++i) {
      if (srcMask && !MaskBit(srcMask->data, srcMask->bytesPerRow, sx + i, sy + j)) continue;
      // The source colour is passed first here, so the level is turned round: a level of 200
      // becomes 55. The row kernel above takes the level as it is.
      dp[i] = RGBToPixel32(BlendRGB(Pixel32ToRGB(sp[i], fmt), Pixel32ToRGB(dp[i], fmt), 255 - level), fmt);
    }
  }
  return 0;
}

int CopyImage(const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha, int32_t x, int32_t y, int32_t w,
              int32_t h, qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut) {
  // The copies stay in owning pointers until everything has been allocated, so a failure part way
  // frees what was made and leaves the out parameters untouched. An input that is null yields a
  // null output.
  qzBitmapPtr b;
  qzPlanePtr m, a;
  if (bitmap) {
    b.reset(AllocBitmap(w, h));
    if (!b) return kErrOutOfMemory;
  }
  if (mask) {
    m.reset(AllocMaskPlane(w, h, 0));
    if (!m) return kErrOutOfMemory;
    BlitMaskPlane(mask, x, y, m.get(), 0, 0, w, h, MASKVANILLACOPY);
  }
  if (alpha) {
    a.reset(AllocAlphaPlane(w, h, 0));
    if (!a) return kErrOutOfMemory;
    BltAlphaPlane(alpha, x, y, a.get(), 0, 0, w, h, 0, 0);
  }
  if (b) BLTBITMAP(bitmap, x, y, b.get(), 0, 0, w, h);
  // Without an out pointer the copy is not released, and its owning pointer frees it on return.
  if (bitmapOut) *bitmapOut = b.release();
  if (maskOut) *maskOut = m.release();
  if (alphaOut) *alphaOut = a.release();
  return 0;
}

// The key must have no bits outside compareMask, or no pixel can equal it and the whole mask is
// set. The stride counts words, bpr bytes.
void KeyColorToMask(const uint32_t* words, int32_t width, int32_t height, int32_t stride, uint32_t key,
                    uint32_t compareMask, uint8_t* mask, int32_t bpr) {
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = words + static_cast<int64_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) SetMaskBit(mask, bpr, x, y, (row[x] & compareMask) != key);
  }
}

// Returns a new plane that the caller owns, or null when the lock or the allocation fails.
qzPlane* MakeMaskFromColor(const qzBitmap* bitmap, int32_t width, int32_t height, uint32_t colour) {
  qzBitmapLock lk;
  if (!LockBitmap(bitmap, &lk)) return nullptr;
  qzPlane* m = AllocMaskPlane(width, height, 1);
  if (!m) return nullptr;
  if (lk.bytesPerPixel == 4) {
    const uint32_t key = ConvertRGBToPixel(colour, lk.pixelFormat);
    // The scan stops at the smaller of the two sizes; mask bits beyond the bitmap stay as
    // AllocMaskPlane made them.
    KeyColorToMask(reinterpret_cast<const uint32_t*>(lk.pixels), std::min(width, lk.width), std::min(height, lk.height),
                   lk.stride, key, CompareMaskForFormat(lk.pixelFormat), m->data, m->bytesPerRow);
  }
  return m;
}

void ReplacePixelColors(int32_t width, int32_t height, const uint32_t* pairs, uint8_t* pixels, int32_t stride,
                        uint32_t compareMask) {
  if (!pairs || !pixels) return;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = Row32(pixels, stride, 0, y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p = row[x];
      // The search does not stop at a match, and later pairs test the already replaced value: with
      // {A, B} followed by {B, C}, a pixel A ends as C. The order of the pairs therefore matters.
      // The new word is stored whole, pad byte included.
      for (const uint32_t* pr = pairs; pr[0] != 0xFFFFFFFFu; pr += 2)
        if ((p & compareMask) == pr[0]) p = pr[1];
      row[x] = p;
    }
  }
}

// XOR with the compare mask flips the colour bits and leaves the pad byte alone, so a second call
// restores the picture.
void InvertPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format) {
  const uint32_t m = CompareMaskForFormat(format);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = Row32(pixels, stride, 0, y);
    for (int32_t x = 0; x < width; ++x) row[x] ^= m;
  }
}

// Covers whole rows, including any padding after the last used bit or byte.
void InvertPlaneBytes(uint8_t* data, int32_t rows, int32_t bytesPerRow) {
  if (!data || rows <= 0 || bytesPerRow <= 0) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(bytesPerRow);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(~data[i]);
}

// Both planes are read as width * height contiguous bytes, so padded rows need one call per row.
// The division truncates: alpha 200 at level 128 gives 25600 / 255 = 100. Keep level within 0 to
// 255 so that the result fits a byte.
void ScaleAlphaPlane(const uint8_t* src, uint8_t* dst, int32_t level, int32_t width, int32_t height) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(static_cast<int64_t>(src[i]) * level / 255);
}

// Format comes before stride here, the reverse of InvertPixels; both are int32_t, so the compiler
// will not notice a swap.
void GrayPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t stride) {
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = Row32(pixels, stride, 0, y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t rgb = Pixel32ToRGB(row[x], format);
      const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
      // The weighted sum is truncated, not rounded: (200, 100, 50) gives 59.8 + 58.7 + 5.7 =
      // 124.2, stored as 124 in each channel.
      const double gv = r * 0.299 + g * 0.587 + b * 0.114;
      const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(gv)) & 255u;
      row[x] = RGBToPixel32((v << 16) | (v << 8) | v, format);
    }
  }
}

void FlipBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t* maskData,
                int32_t maskBytesPerRow, uint8_t* alphaData, int32_t alphaBytesPerRow, int32_t direction,
                int32_t bytesPerPixel, uint8_t* scratch) {
  if (width <= 0 || height <= 0) return;
  const size_t bpp = static_cast<size_t>(bytesPerPixel);
  const size_t rowBytes = static_cast<size_t>(stride) * bpp;
  if (direction == 0) {
    // Only half the rows are visited, since each swap settles two: a height of 5 swaps 0 with 4
    // and 1 with 3, and row 2 stays.
    for (int32_t j = 0; j < height / 2; ++j) {
      const int32_t k = height - 1 - j;
      if (pixels) std::swap_ranges(pixels + j * rowBytes, pixels + j * rowBytes + width * bpp, pixels + k * rowBytes);
      if (maskData)
        std::swap_ranges(maskData + static_cast<int64_t>(j) * maskBytesPerRow,
                         maskData + static_cast<int64_t>(j + 1) * maskBytesPerRow,
                         maskData + static_cast<int64_t>(k) * maskBytesPerRow);
      if (alphaData)
        std::swap_ranges(alphaData + static_cast<int64_t>(j) * alphaBytesPerRow,
                         alphaData + static_cast<int64_t>(j) * alphaBytesPerRow + width,
                         alphaData + static_cast<int64_t>(k) * alphaBytesPerRow);
    }
    return;
  }
  for (int32_t j = 0; j < height; ++j) {
    if (pixels) {
      uint8_t* row = pixels + j * rowBytes;
      for (int32_t i = 0; i < width / 2; ++i)
        std::swap_ranges(row + i * bpp, row + (i + 1) * bpp, row + (width - 1 - i) * bpp);
    }
    if (alphaData) {
      uint8_t* row = alphaData + static_cast<int64_t>(j) * alphaBytesPerRow;
      std::reverse(row, row + width);
    }
    if (maskData && scratch) {
      uint8_t* row = maskData + static_cast<int64_t>(j) * maskBytesPerRow;
      // Mask pixels are packed bits, so the row is rebuilt from a copy; reading from the row
      // itself would pick up bits already overwritten past the middle. Scratch needs at least
      // maskBytesPerRow bytes, and without it the mask is not mirrored. At width 10, bit 0 comes
      // from bit 9.
      std::memcpy(scratch, row, static_cast<size_t>(maskBytesPerRow));
      for (int32_t i = 0; i < width; ++i) SetMaskBit(row, 0, i, 0, MaskBit(scratch, 0, width - 1 - i, 0));
    }
  }
}

void FloodFillPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint32_t border, uint32_t fill,
                     int32_t x, int32_t y, uint32_t cmp) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  // Both colours are reduced by the compare mask so that pad bytes never decide a match.
  const uint32_t B = border & cmp, F = fill & cmp;
  auto at = [&](int32_t px, int32_t py) -> uint32_t& { return *Row32(pixels, stride, px, py); };
  // One frame per started fill: its run, and where its scans of the rows above
  // and below have got to. Frames are resumed in the order the recursive
  // description visits them.
  struct Frame {
    // The run covers columns left to right of row y. Phase 0 scans the row above, 1 the row below,
    // and 2 means finished; pos is the next column to look at. Ready says that the next fillable
    // pixel may start a new run.
    int32_t left, right, y, phase, pos;
    bool ready;
  };
  std::vector<Frame> stack;
  // Paints the seed and spreads both ways until a border pixel or the picture's edge. Pixels
  // already in the fill colour do not stop the spread.
  auto start = [&](int32_t sx, int32_t sy) {
    if ((at(sx, sy) & cmp) == B) return;
    at(sx, sy) = fill;
    int32_t l = sx, r = sx;
    for (int32_t i = sx - 1; i >= 0 && (at(i, sy) & cmp) != B; --i) {
      at(i, sy) = fill;
      l = i;
    }
    for (int32_t i = sx + 1; i < width && (at(i, sy) & cmp) != B; ++i) {
      at(i, sy) = fill;
      r = i;
    }
    stack.push_back(Frame{l, r, sy, 0, l, true});
  };
  try {
    start(x, y);
    while (!stack.empty()) {
      // The newest run is worked on first, so a run found in a neighbouring row is finished before
      // its parent goes on.
      Frame& f = stack.back();
      if (f.phase >= 2) {
        stack.pop_back();
        continue;
      }
      const int32_t ny = f.phase == 0 ? f.y - 1 : f.y + 1;
      if (ny < 0 || ny >= height || f.pos > f.right) {
        ++f.phase;
        f.pos = f.left;
        f.ready = true;
        continue;
      }
      // The position moves on before a new run is started, so the parent resumes at the next
      // column.
      const int32_t px = f.pos++;
      const uint32_t v = at(px, ny) & cmp;
      // Filled pixels are never seeds. Each run started from here thus repaints at least one
      // unfilled pixel, which makes the loop end.
      if (v == B || v == F) {
        f.ready = true;
      } else if (f.ready) {
        f.ready = false;
        start(px, ny);  // may reallocate: f is not used after this
      }
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for pending runs: the fill stops where it got to.
  }
}
