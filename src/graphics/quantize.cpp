/*
 * Reduces an image to a palette of at most 256 colours and writes one palette index per pixel. The
 * pixels are counted in a coarse colour histogram, the occupied part of it is cut into boxes, and
 * each box gives one palette colour, the mean of its cells. The histogram is then cleared and
 * reused as a cache from colour cell to nearest palette entry, filled block by block on demand.
 * Pixels go through that cache directly or with error diffusion. The palette must be finished
 * before the clear, which destroys the counts.
 */
#include "graphics/quantize.h"

#include <algorithm>
#include <cstring>

#include "graphics/bitmap.h"
#include "graphics/gfx_support.h"

namespace {

constexpr int kR = 32, kG = 64, kB = 32;

struct Box {
  int32_t c0min, c0max, c1min, c1max, c2min, c2max;
  // Squared weighted diagonal, not a product of sides.
  int32_t volume;
  // Occupied cells, not pixels.
  int32_t colourCount;
};

// 32 separately allocated blocks of 64 x 32 cells.
class Histogram {
 public:
  ~Histogram() {
    for (auto* b : blocks_) qzgfx::Free(b);
  }
  bool Init() {
    for (auto*& b : blocks_) {
      b = static_cast<uint16_t*>(qzgfx::Alloc(sizeof(uint16_t) * kG * kB, true));
      if (!b) return false;
    }
    return true;
  }
  uint16_t& At(int r, int g, int b) { return blocks_[r][g * kB + b]; }
  void Clear() {
    for (auto* b : blocks_) std::memset(b, 0, sizeof(uint16_t) * kG * kB);
  }

 private:
  // Null until Init, so the destructor meets no wild pointer after an Init that stopped halfway.
  uint16_t* blocks_[kR] = {};
};

// Pulls each side in to the outermost occupied cells, then works out the volume and the count.
// Later axes scan only the range the earlier ones left, which loses nothing because only empty
// planes were cut. A box without an occupied cell keeps its bounds, as no scan finds a place to
// stop.
void ShrinkBox(Histogram& hist, Box& b) {
  auto nonZero = [&](int r0, int r1, int g0, int g1, int b0, int b1) {
    for (int r = r0; r <= r1; ++r)
      for (int g = g0; g <= g1; ++g)
        for (int bl = b0; bl <= b1; ++bl)
          if (hist.At(r, g, bl)) return true;
    return false;
  };
  if (b.c0max > b.c0min) {
    for (int c = b.c0min; c <= b.c0max; ++c)
      if (nonZero(c, c, b.c1min, b.c1max, b.c2min, b.c2max)) {
        b.c0min = c;
        break;
      }
    for (int c = b.c0max; c >= b.c0min; --c)
      if (nonZero(c, c, b.c1min, b.c1max, b.c2min, b.c2max)) {
        b.c0max = c;
        break;
      }
  }
  if (b.c1max > b.c1min) {
    for (int c = b.c1min; c <= b.c1max; ++c)
      if (nonZero(b.c0min, b.c0max, c, c, b.c2min, b.c2max)) {
        b.c1min = c;
        break;
      }
    for (int c = b.c1max; c >= b.c1min; --c)
      if (nonZero(b.c0min, b.c0max, c, c, b.c2min, b.c2max)) {
        b.c1max = c;
        break;
      }
  }
  if (b.c2max > b.c2min) {
    for (int c = b.c2min; c <= b.c2max; ++c)
      if (nonZero(b.c0min, b.c0max, b.c1min, b.c1max, c, c)) {
        b.c2min = c;
        break;
      }
    for (int c = b.c2max; c >= b.c2min; --c)
      if (nonZero(b.c0min, b.c0max, b.c1min, b.c1max, c, c)) {
        b.c2max = c;
        break;
      }
  }
  // The factors are cell size times channel weight: 8 x 2, 4 x 3 and 8 x 1, with the weights
  // FillBlock uses. The full box gives 496, 756 and 248, so a volume of 879056. Volume is 0
  // exactly when the box is a single cell and cannot be split.
  const int32_t d0 = 16 * (b.c0max - b.c0min), d1 = 12 * (b.c1max - b.c1min), d2 = 8 * (b.c2max - b.c2min);
  b.volume = d0 * d0 + d1 * d1 + d2 * d2;
  int32_t count = 0;
  for (int r = b.c0min; r <= b.c0max; ++r)
    for (int g = b.c1min; g <= b.c1max; ++g)
      for (int bl = b.c2min; bl <= b.c2max; ++bl)
        if (hist.At(r, g, bl)) ++count;
  b.colourCount = count;
}

// Nearest palette entry of every cell of the 4 x 8 x 4 block holding the cell, into the cache.
void FillBlock(Histogram& hist, int c0, int c1, int c2, const uint8_t* pr, const uint8_t* pg, const uint8_t* pb,
               int n) {
  const int b0 = c0 >> 2, b1 = c1 >> 3, b2 = c2 >> 2;
  // Centres of the block's first and last cell on each axis. Red 200 is in cell 25 and block 6, so
  // its centres run from 196 to 220.
  const int lo[3] = {32 * b0 + 4, 32 * b1 + 2, 32 * b2 + 4};
  const int hi[3] = {32 * b0 + 28, 32 * b1 + 30, 32 * b2 + 28};
  const int wgt[3] = {2, 3, 1};
  int64_t minD[256];
  int64_t least = INT64_MAX;
  for (int i = 0; i < n; ++i) {
    const int v[3] = {pr[i], pg[i], pb[i]};
    int64_t mn = 0, mx = 0;
    for (int a = 0; a < 3; ++a) {
      int64_t dmin, dmax;
      if (v[a] < lo[a]) {
        dmin = lo[a] - v[a];
        dmax = hi[a] - v[a];
      } else if (v[a] > hi[a]) {
        dmin = v[a] - hi[a];
        dmax = v[a] - lo[a];
      } else {
        dmin = 0;
        dmax = std::max(v[a] - lo[a], hi[a] - v[a]);
      }
      mn += (wgt[a] * dmin) * (wgt[a] * dmin);
      mx += (wgt[a] * dmax) * (wgt[a] * dmax);
    }
    minD[i] = mn;
    // The smallest worst-case distance of the entries: one whose best case is farther cannot win
    // in any cell of the block. The entry that set it passes its own test, so with n of at least 1
    // cand[0] is valid.
    least = std::min(least, mx);
  }
  int cand[256];
  int nc = 0;
  for (int i = 0; i < n; ++i)
    if (minD[i] <= least) cand[nc++] = i;
  for (int r = 0; r < 4; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b) {
        const int cr = 8 * (4 * b0 + r) + 4, cg = 4 * (8 * b1 + g) + 2, cb = 8 * (4 * b2 + b) + 4;
        int best = cand[0];
        int64_t bestD = INT64_MAX;
        for (int q = 0; q < nc; ++q) {
          const int i = cand[q];
          const int64_t dr = 2 * (cr - pr[i]), dg = 3 * (cg - pg[i]), db = cb - pb[i];
          const int64_t dist = dr * dr + dg * dg + db * db;
          // Strict, so of equally near entries the lowest index wins.
          if (dist < bestD) {
            bestD = dist;
            best = i;
          }
        }
        // Stored one higher, since 0 marks a cell not yet filled.
        hist.At(4 * b0 + r, 8 * b1 + g, 4 * b2 + b) = static_cast<uint16_t>(best + 1);
      }
}

// Damps the diffused error: up to 15 it passes unchanged, from 16 to 47 it grows at half the rate,
// and from 48 on it stays at 32. So 30 becomes 16 + 7 = 23, and -30 becomes -23.
int ErrorLimit(int e) {
  const int a = e < 0 ? -e : e, s = e < 0 ? -1 : 1;
  if (a < 16) return e;
  if (a < 48) return s * (16 + (a - 16) / 2);
  return s * 32;
}

}  // namespace

int QuantizeBitmap(const uint8_t* pixels, int32_t format, int32_t bpp, int32_t width, int32_t height, int32_t rowLength,
                   uint8_t* indexOut, uint32_t* paletteOut, int32_t* colourCount, uint32_t transparent, int reserve,
                   int dither) {
  if (!pixels || !indexOut || !paletteOut || !colourCount || width < 0 || height < 0 || bpp < 2 || bpp > 4) return 0;
  const bool hasTransparent = transparent != 0xFFFFFFFFu;
  const bool reserved = hasTransparent || reserve;
  // A reserved entry comes on top of the wanted colours, so these are held to 255 to keep the
  // total within 256.
  const int wanted = std::max(1, std::min<int>(*colourCount, reserved ? 255 : 256));
  const uint32_t tkey = transparent & 0xFFFFFFu;
  auto readPixel = [&](int32_t x, int32_t y, uint8_t rgb[3]) {
    ConvertPixelToRGB(pixels + (static_cast<int64_t>(y) * rowLength + x) * bpp, format, rgb);
  };
  auto isTransparent = [&](const uint8_t rgb[3]) {
    return hasTransparent && ((uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2]) == tkey;
  };

  Histogram hist;
  if (!hist.Init()) return 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t rgb[3];
      readPixel(x, y, rgb);
      if (isTransparent(rgb)) continue;
      uint16_t& c = hist.At(rgb[0] >> 3, rgb[1] >> 2, rgb[2] >> 3);
      // Saturates, as a wrap to 0 would make a very common colour look absent.
      if (c != 0xFFFF) ++c;
    }

  Box boxes[256];
  int nboxes = 1;
  boxes[0] = Box{0, kR - 1, 0, kG - 1, 0, kB - 1, 0, 0};
  ShrinkBox(hist, boxes[0]);
  while (nboxes < wanted) {
    int pick = -1;
    // Early splits go to the box with the most occupied cells, later ones to the largest box. With
    // 256 wanted, the change comes once there are more than 128 boxes.
    if (2 * nboxes <= wanted) {
      int32_t best = 0;
      for (int i = 0; i < nboxes; ++i)
        if (boxes[i].volume > 0 && boxes[i].colourCount > best) {
          best = boxes[i].colourCount;
          pick = i;
        }
    } else {
      int32_t best = 0;
      for (int i = 0; i < nboxes; ++i)
        if (boxes[i].volume > best) {
          best = boxes[i].volume;
          pick = i;
        }
    }
    // Nothing is left to split: the boxes are single cells, or no pixel was counted at all.
    if (pick < 0) break;
    Box& b = boxes[pick];
    Box& nb = boxes[nboxes];
    nb = b;
    const int32_t l0 = 16 * (b.c0max - b.c0min), l1 = 12 * (b.c1max - b.c1min), l2 = 8 * (b.c2max - b.c2min);
    int axis = 1;
    int32_t longest = l1;
    if (l0 > longest) {
      axis = 0;
      longest = l0;
    }
    if (l2 > longest) axis = 2;
    // Cuts at the middle of the range: 4 to 9 gives 4 to 6 and 7 to 9. Both end planes of a
    // shrunken box hold colours, so neither half is empty.
    switch (axis) {
      case 0: {
        const int m = (b.c0min + b.c0max) / 2;
        b.c0max = m;
        nb.c0min = m + 1;
        break;
      }
      case 1: {
        const int m = (b.c1min + b.c1max) / 2;
        b.c1max = m;
        nb.c1min = m + 1;
        break;
      }
      default: {
        const int m = (b.c2min + b.c2max) / 2;
        b.c2max = m;
        nb.c2min = m + 1;
        break;
      }
    }
    ++nboxes;
    ShrinkBox(hist, b);
    ShrinkBox(hist, nb);
  }

  uint8_t pr[256], pg[256], pb[256];
  for (int i = 0; i < nboxes; ++i) {
    const Box& b = boxes[i];
    int64_t total = 0, sr = 0, sg = 0, sb = 0;
    for (int r = b.c0min; r <= b.c0max; ++r)
      for (int g = b.c1min; g <= b.c1max; ++g)
        for (int bl = b.c2min; bl <= b.c2max; ++bl) {
          const int64_t c = hist.At(r, g, bl);
          if (!c) continue;
          total += c;
          // Each cell counts as its centre, weighted by its pixels.
          sr += c * (8 * r + 4);
          sg += c * (4 * g + 2);
          sb += c * (8 * bl + 4);
        }
    if (total > 0) {
      pr[i] = static_cast<uint8_t>((sr + total / 2) / total);
      pg[i] = static_cast<uint8_t>((sg + total / 2) / total);
      pb[i] = static_cast<uint8_t>((sb + total / 2) / total);
    } else {
      pr[i] = pg[i] = pb[i] = 255;
    }
  }
  // Lookups search only these entries, so an opaque pixel is not given the reserved one.
  const int ncolours = nboxes;
  int count = nboxes;
  if (reserved) {
    pr[count] = hasTransparent ? static_cast<uint8_t>(tkey >> 16) : 0;
    pg[count] = hasTransparent ? static_cast<uint8_t>(tkey >> 8) : 0;
    pb[count] = hasTransparent ? static_cast<uint8_t>(tkey) : 0;
    ++count;
  }
  // With 256 colours this wraps to 0, but then there is no transparent colour and it is not used.
  const uint8_t reservedIndex = static_cast<uint8_t>(ncolours);

  hist.Clear();
  auto lookup = [&](int r, int g, int b) -> uint8_t {
    const int c0 = r >> 3, c1 = g >> 2, c2 = b >> 3;
    uint16_t& cell = hist.At(c0, c1, c2);
    if (cell == 0) FillBlock(hist, c0, c1, c2, pr, pg, pb, ncolours);
    return static_cast<uint8_t>(cell - 1);
  };

  if (!dither) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t rgb[3];
        readPixel(x, y, rgb);
        indexOut[static_cast<int64_t>(y) * width + x] = isTransparent(rgb) ? reservedIndex
                                                                           : lookup(rgb[0], rgb[1], rgb[2]);
      }
  } else {
    // Errors in sixteenths; entry col + 1 holds what the row below gets at column col.
    auto* errs = static_cast<int16_t*>(qzgfx::Alloc(sizeof(int16_t) * 3 * (static_cast<size_t>(width) + 2), true));
    if (!errs) return 0;
    for (int32_t y = 0; y < height; ++y) {
      const int dir = (y % 2 == 0) ? 1 : -1;
      int32_t col = dir > 0 ? 0 : width - 1;
      int carried[3] = {0, 0, 0};
      int pendA[3] = {0, 0, 0};  // for the column just left: 5/16 of its error and 1/16 of the one before
      int pendB[3] = {0, 0, 0};  // for this column: 1/16 of the previous pixel's error
      for (int32_t n = 0; n < width; ++n, col += dir) {
        // Still holds the share from the row above. It is read before the next pixel overwrites
        // it, which lets one buffer serve both rows.
        int16_t* here = errs + 3 * (col + 1);
        int16_t* behind = errs + 3 * (col + 1 - dir);
        uint8_t rgb[3];
        readPixel(col, y, rgb);
        uint8_t& out = indexOut[static_cast<int64_t>(y) * width + col];
        if (isTransparent(rgb)) {
          out = reservedIndex;
          for (int c = 0; c < 3; ++c) {
            behind[c] = static_cast<int16_t>(pendA[c]);
            pendA[c] = pendB[c];
            pendB[c] = 0;
            here[c] = 0;
          }
          continue;
        }
        int v[3];
        // Adding 8 rounds the sixteenths: 70 carried and 30 from above give 108 >> 4 = 6. The
        // clamp also keeps the cell indices in lookup within the histogram.
        for (int c = 0; c < 3; ++c) v[c] = std::clamp(rgb[c] + ErrorLimit((carried[c] + here[c] + 8) >> 4), 0, 255);
        const uint8_t idx = lookup(v[0], v[1], v[2]);
        out = idx;
        const int pal[3] = {pr[idx], pg[idx], pb[idx]};
        for (int c = 0; c < 3; ++c) {
          const int e = v[c] - pal[c];
          // The error goes 7/16 to the next pixel, and 3/16, 5/16 and 1/16 to the row below:
          // behind, under and ahead. The entry behind is complete now; the other two wait in pendA
          // and pendB for later pixels.
          behind[c] = static_cast<int16_t>(pendA[c] + 3 * e);
          pendA[c] = pendB[c] + 5 * e;
          pendB[c] = e;
          carried[c] = 7 * e;
        }
      }
      if (width > 0) {
        const int32_t lastCol = col - dir;
        int16_t* last = errs + 3 * (lastCol + 1);
        // No further pixel follows to store the last column's share, so it is done here.
        for (int c = 0; c < 3; ++c) last[c] = static_cast<int16_t>(pendA[c]);
      }
    }
    qzgfx::Free(errs);
  }
  for (int i = 0; i < count; ++i) paletteOut[i] = (uint32_t{pr[i]} << 16) | (uint32_t{pg[i]} << 8) | pb[i];
  *colourCount = count;
  return 1;
}
