/*
 * Scales and transforms bitmaps together with their mask or alpha planes, and maps point lists
 * through the same kind of 2x2 matrix. ApplyImageTransform is the entry that chooses: an identity
 * is copied, a non-negative pure scale goes to ScaleImage, and the rest goes to TransformImage.
 * ScaleImage walks step tables that are kept in globals between calls, so two calls must not
 * overlap. TransformImageWith inverts the matrix, finds the covered columns of each row with
 * RowSpan, and fills them with KernelRow or, where that declines, ReferenceRow. New images are
 * held by owning pointers and handed to the caller only on success.
 */
#include "graphics/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "base/number.h"
#include "graphics/blit.h"
#include "graphics/gfx_support.h"
#include "graphics/imageops.h"
#include "graphics/row_kernels.h"

namespace {

// The step tables of the current ScaleImage call: entries 0..target size.
struct ScaleTable {
  // The low 16 bits of entry i are the fraction of the source position at i; the high bits are the
  // whole pixels stepped to get there.
  uint32_t* entries = nullptr;  // 16.16 step sequence
  int32_t* pos = nullptr;       // source position of each destination column or row
  // The largest target size the two arrays can serve; each holds one entry more than this.
  int32_t capacity = 0;
};
// Shared by all ScaleImage calls and kept for reuse until FreeScaleTables; each call overwrites
// their contents.
ScaleTable gColTable, gRowTable;

// Resetting the struct also sets capacity to 0, so the next GrowTable allocates again instead of
// using freed arrays.
void FreeTable(ScaleTable& t) {
  qzgfx::Free(t.entries);
  qzgfx::Free(t.pos);
  t = ScaleTable{};
}

// Only ever enlarges. The old contents are dropped, not copied, so FillTable must follow before
// the table is read.
bool GrowTable(ScaleTable& t, int32_t size) {
  if (size <= t.capacity) return true;
  FreeTable(t);
  // One entry extra, because FillTable writes index dstSize too.
  const size_t n = static_cast<size_t>(size) + 1;
  t.entries = static_cast<uint32_t*>(qzgfx::Alloc(n * 4, false));
  t.pos = static_cast<int32_t*>(qzgfx::Alloc(n * 4, false));
  if (!t.entries || !t.pos) {
    FreeTable(t);
    return false;
  }
  t.capacity = size;
  return true;
}

// Adds up a fixed 16.16 step instead of dividing per pixel. Scaling 4 pixels to 8 without
// smoothing gives a step of 32768 and the positions 0, 0, 1, 1, 2, 2, 3, 3. The closing entry, 4,
// lies past the source and is not read by ScaleImage. With smoothing the span is srcSize - 1, here
// a step of 24576, which leaves a right neighbour to blend with.
void FillTable(ScaleTable& t, int32_t srcSize, int32_t dstSize, bool smooth) {
  const float s = static_cast<float>(smooth ? srcSize - 1 : srcSize);
  const float d = static_cast<float>(dstSize);
  const uint32_t step = static_cast<uint32_t>(
      static_cast<int64_t>(static_cast<double>(s) * 65536.0 / static_cast<double>(d)));
  t.entries[0] = 0;
  t.pos[0] = 0;
  for (int32_t i = 0; i < dstSize; ++i) {
    // Only the fraction is carried on; the whole pixels of the previous entry are already counted
    // in pos.
    t.entries[i + 1] = step + (t.entries[i] & 0xFFFFu);
    t.pos[i + 1] = t.pos[i] + static_cast<int32_t>(t.entries[i + 1] >> 16);
  }
}

// f is a fraction of 65536 in 0..65535, so with 8-bit channels the product stays within int32_t.
// Between 100 and 200 with f = 32768 the result is 150.
inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return (a + (((b - a) * f) >> 16)) & 255; }

// clamp(floor(v), 0, hi) without a library call.
inline int32_t FloorClamp(double v, int32_t hi) {
  // Written as a negated comparison so that NaN gives 0 as well.
  if (!(v > 0)) return 0;
  if (v >= hi) return hi;
  return static_cast<int32_t>(v);
}

// floor(v), exact, without a library call for ordinary magnitudes.
inline double FastFloor(double v) {
  // Large values, infinities and NaN go to std::floor, because the cast to int64_t below is
  // defined only for values that fit.
  if (!(std::fabs(v) < 4.0e15)) return std::floor(v);
  const double t = static_cast<double>(static_cast<int64_t>(v));
  // The cast cuts towards zero, so a negative fraction ends one too high: -1.25 becomes -1 and is
  // corrected to -2.
  return t > v ? t - 1.0 : t;
}

// The stride counts pixels, not bytes, since it is added to a uint32_t pointer; the 64-bit product
// keeps large images from overflowing.
inline uint32_t* Px(const qzBitmapLock& lk, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(lk.pixels) + static_cast<int64_t>(y) * lk.stride + x;
}

bool Finite4(const double m[4]) {
  return std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && std::isfinite(m[3]);
}

struct Bounds {
  double minX, maxX, minY, maxY;
};

// Maps the outer corners with X = m0*x + m2*y and Y = m1*x + m3*y. For a 4 x 2 image and the
// quarter turn {0, 1, -1, 0}, X runs from -2 to 0 and Y from 0 to 4.
Bounds MapCorners(const double m[4], double w, double h) {
  const double xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
  Bounds b{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const double X = m[0] * xs[i] + m[2] * ys[i], Y = m[1] * xs[i] + m[3] * ys[i];
    if (i == 0 || X < b.minX) b.minX = X;
    if (i == 0 || X > b.maxX) b.maxX = X;
    if (i == 0 || Y < b.minY) b.minY = Y;
    if (i == 0 || Y > b.maxY) b.maxY = Y;
  }
  return b;
}

// Two rows of horizontally interpolated source pixels (channels 0x00RRGGBB),
// each remembered with the source row it came from.
class HorizontalCache {
 public:
  ~HorizontalCache() { qzgfx::Free(buf_); }
  bool Init(int32_t width) {
    // Eight bytes per column: two rows of 32-bit pixels.
    buf_ = static_cast<uint32_t*>(qzgfx::Alloc(static_cast<size_t>(width) * 8, false));
    width_ = width;
    return buf_ != nullptr;
  }
  template <typename Fill>
  const uint32_t* Row(int32_t sourceRow, Fill fill) {
    // The source row number is the whole key, so one cache serves one image, width and column
    // table only; -1 marks an empty slot.
    for (int k = 0; k < 2; ++k)
      if (row_[k] == sourceRow) return buf_ + static_cast<size_t>(k) * width_;
    const int k = next_;
    // The slots are replaced in turn. ScaleImage asks for rows in ascending order, the upper of a
    // pair first, so a miss for the lower row overwrites the older slot and the pointer already
    // returned for the upper row stays good.
    next_ ^= 1;
    row_[k] = sourceRow;
    uint32_t* out = buf_ + static_cast<size_t>(k) * width_;
    fill(out);
    return out;
  }

 private:
  uint32_t* buf_ = nullptr;
  int32_t width_ = 0;
  int32_t row_[2] = {-1, -1};
  int next_ = 0;
};

void HorizontalPass(const uint32_t* src, const int32_t* cols, const uint32_t* cent, int32_t srcW, int32_t n,
                    int32_t fmt, uint32_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    // The last column has no right neighbour and is blended with itself.
    const int32_t c = cols[i], c1 = c + 1 < srcW ? c + 1 : c;
    const int32_t fx = static_cast<int32_t>(cent[i] & 0xFFFFu);
    const uint32_t p0 = Pixel32ToRGB(src[c], fmt), p1 = Pixel32ToRGB(src[c1], fmt);
    uint32_t v = 0;
    for (int sh = 0; sh <= 16; sh += 8)
      v |= static_cast<uint32_t>(Lerp16((p0 >> sh) & 255, (p1 >> sh) & 255, fx)) << sh;
    out[i] = v;
  }
}

// One row's smoothed pixels: four source offsets and (fx, fy) each.
struct SmoothBatch {
  int32_t* offs = nullptr;
  double* fracs = nullptr;
  int32_t* cols = nullptr;
  uint32_t* out = nullptr;
  // Not checked against the width given to Init; a row adds at most one entry per output column,
  // and ReferenceRow sets the count back to 0.
  int32_t count = 0;
  // Per pixel, offs takes four int32_t and fracs two doubles, 16 bytes each. After a partial
  // failure the destructor frees what was allocated.
  bool Init(int32_t width) {
    const size_t n = static_cast<size_t>(width);
    offs = static_cast<int32_t*>(qzgfx::Alloc(n * 16, false));
    fracs = static_cast<double*>(qzgfx::Alloc(n * 16, false));
    cols = static_cast<int32_t*>(qzgfx::Alloc(n * 4, false));
    out = static_cast<uint32_t*>(qzgfx::Alloc(n * 4, false));
    return offs && fracs && cols && out;
  }
  ~SmoothBatch() {
    qzgfx::Free(offs);
    qzgfx::Free(fracs);
    qzgfx::Free(cols);
    qzgfx::Free(out);
  }
};

}  // namespace

void FreeScaleTables() {
  FreeTable(gColTable);
  FreeTable(gRowTable);
}

// Clears the whole struct and then makes it the identity, because zeroed factors would shrink
// everything to nothing.
void ResetTransform(qzLayerTransform* t) {
  if (!t) return;
  *t = qzLayerTransform{};
  t->m0 = 1.0;
  t->m3 = 1.0;
  t->scalex = 1.0;
  t->scaley = 1.0;
}

namespace {

struct SineCosine {
  double sine[kSineCosineEntries];
  double cosine[kSineCosineEntries];
  bool filled;
};
// Static storage starts zeroed, so `filled` is false until the first use of SineTable or
// CosineTable fills both tables.
SineCosine gSineCosine;

}  // namespace

void FillSineCosineTables() {
  // From 360 degrees down to 0, each angle at entry 360 - i: entry k is the angle 360 - k.
  for (int i = 360; i >= 0; --i) {
    const double a = i * 0.017453292519943295;
    gSineCosine.sine[360 - i] = std::sin(a);
    gSineCosine.cosine[360 - i] = std::cos(a);
  }
  gSineCosine.filled = true;
}

std::span<const double, kSineCosineEntries> SineTable() {
  if (!gSineCosine.filled) FillSineCosineTables();
  return std::span<const double, kSineCosineEntries>(gSineCosine.sine);
}

std::span<const double, kSineCosineEntries> CosineTable() {
  if (!gSineCosine.filled) FillSineCosineTables();
  return std::span<const double, kSineCosineEntries>(gSineCosine.cosine);
}

namespace {

// Two quotients agree when they lie within 0.0001; a zero divisor gives no quotient at all.
bool QuotientsAgree(double a, double da, double b, double db, double* q) {
  // A quotient by zero would be infinite or NaN, so angles on which a table entry is exactly zero
  // are passed over.
  if (da == 0 || db == 0) return false;
  const double qa = a / da, qb = b / db;
  // The negated comparison also rejects a NaN difference.
  if (!(std::fabs(qa - qb) <= 0.0001)) return false;
  *q = qa;
  return true;
}

}  // namespace

// Tries whole degrees until dividing the pair (m0, m1) by cosine and sine gives one common factor,
// then does the same for (m3, m2) with the sine negated. For {1.732, 1, -1, 1.732} both searches
// match at 30 degrees, entry 330, with a factor of about 2. Returns 1 only when both matched; a
// scale whose search failed is left unwritten.
int DecomposeMatrix(std::span<const double, 4> m, double* scaleX, double* scaleY) {
  const auto sine = SineTable();
  const auto cosine = CosineTable();
  bool first = false, second = false;
  for (int i = 0; i < kSineCosineEntries && !first; ++i) {
    // Cosine and matrix value must agree in sign. This keeps the factor from being negative and
    // rules out the angle half a turn away, which has the same tangent.
    if ((cosine[i] < 0) != (m[0] < 0)) continue;
    double q;
    if (QuotientsAgree(m[0], cosine[i], m[1], sine[i], &q)) {
      if (scaleX) *scaleX = q;
      first = true;
    }
  }
  for (int i = 0; i < kSineCosineEntries && !second; ++i) {
    if ((cosine[i] < 0) != (m[3] < 0)) continue;
    double q;
    if (QuotientsAgree(m[3], cosine[i], m[2], -sine[i], &q)) {
      if (scaleY) *scaleY = q;
      second = true;
    }
  }
  return first && second ? 1 : 0;
}

// A matrix without m1 and m2 returns with the flag as it was. Otherwise the transform counts as
// general until it proves to be a whole-degree rotation whose two scales differ by at most 0.01.
// The scales are compared only after DecomposeMatrix has succeeded, as it may not have written
// them before.
void UpdateTransformFlags(qzLayerTransform* t) {
  if (!t || (t->m1 == 0 && t->m2 == 0)) return;
  t->generalTransform = 1;
  const double m[4] = {t->m0, t->m1, t->m2, t->m3};
  if (DecomposeMatrix(m, &t->decomposedScaleX, &t->decomposedScaleY) &&
      std::fabs(t->decomposedScaleX - t->decomposedScaleY) <= 0.01)
    t->generalTransform = 0;
}

// True when the scale was derived from a wanted width and height rather than from a given matrix,
// with no rotation left over and a size that really differs from the source.
bool TransformIsTargetSize(const qzLayerTransform* t, int32_t srcWidth, int32_t srcHeight) {
  return t && !t->transformGiven && t->rotate % 360 == 0 && t->width > 0 && t->height > 0 &&
         (t->width != srcWidth || t->height != srcHeight);
}

int GetTransformedBounds(const double m[4], int32_t width, int32_t height, int32_t* widthOut, int32_t* heightOut,
                         double* minXOut, double* minYOut) {
  const Bounds b = MapCorners(m, width, height);
  // Subtracting a half before rounding up keeps noise from adding a pixel: an extent of 4.0000001
  // gives 4, 4.5 still gives 4, and 4.6 gives 5.
  const double ow = std::ceil(b.maxX - b.minX - 0.5), oh = std::ceil(b.maxY - b.minY - 0.5);
  // Tested as doubles, since casting an infinite or oversized value to int32_t would be undefined.
  if (!std::isfinite(ow) || !std::isfinite(oh) || ow > qzgfx::kMaxSide || oh > qzgfx::kMaxSide) return kErrOutOfMemory;
  // A flat image can end at 0 here; TransformImageWith raises that to 1, so the two sizes can
  // differ.
  const int32_t iw = std::max(0, static_cast<int32_t>(ow)), ih = std::max(0, static_cast<int32_t>(oh));
  if (!qzgfx::SizeAllowed(iw, ih)) return kErrOutOfMemory;
  if (widthOut) *widthOut = iw;
  if (heightOut) *heightOut = ih;
  if (minXOut) *minXOut = b.minX;
  if (minYOut) *minYOut = b.minY;
  return 0;
}

// Predicts the size of the result without making it. Pure non-negative scales are truncated to
// whole pixels, while other matrices take the bounding box of the mapped corners.
int GetTransformedSize(const qzLayerTransform* t, int32_t width, int32_t height, int32_t* widthOut, int32_t* heightOut,
                       const qzDisplayScaleInfo* display) {
  const double m[4] = {t->m0, t->m1, t->m2, t->m3};
  if (!Finite4(m)) return kErrOutOfMemory;
  int32_t w = width, h = height;
  if (t->m1 == 0 && t->m2 == 0 && t->m0 >= 0 && t->m3 >= 0) {
    if (t->m0 == 1 && t->m3 == 1) {
      // identity keeps the size
    } else if (display && display->scaleX == t->m0 && display->scaleY == t->m3 && width == display->bgpicWidth &&
               height == display->bgpicHeight) {
      w = display->scaledWidth;
      h = display->scaledHeight;
    } else if (TransformIsTargetSize(t, width, height)) {
      // A scale made from a target size gives exactly that size: the product
      // (tw / w) * w can fall a hair short of tw.
      w = t->width;
      h = t->height;
    } else {
      const double fw = std::trunc(t->m0 * width), fh = std::trunc(t->m3 * height);
      if (fw > qzgfx::kMaxSide || fh > qzgfx::kMaxSide) return kErrOutOfMemory;
      // 101 pixels at 0.5 give 50; 3 pixels at 0.1 would give 0 and are kept at 1.
      w = std::max(1, static_cast<int32_t>(fw));
      h = std::max(1, static_cast<int32_t>(fh));
    }
    if (!qzgfx::SizeAllowed(w, h)) return kErrOutOfMemory;
  } else {
    const int err = GetTransformedBounds(m, width, height, &w, &h);
    if (err) return err;
  }
  if (widthOut) *widthOut = w;
  if (heightOut) *heightOut = h;
  return 0;
}

// Makes new images, or writes into dstBitmap when one is given. Without smoothing each target
// pixel takes one source pixel; with it, the two neighbours across and the two rows down are
// blended.
int ScaleImage(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx, int32_t sy,
               qzBitmap* dstBitmap, int32_t srcW, int32_t srcH, int32_t tw, int32_t th, int smooth,
               qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut) {
  if (bitmapOut) *bitmapOut = nullptr;
  if (maskOut) *maskOut = nullptr;
  if (alphaOut) *alphaOut = nullptr;
  // An empty target or source rectangle is not an error: the result is 0 with the outputs already
  // set to null.
  if (tw < 1 || th < 1) return 0;
  if (srcW < 1 || srcH < 1 || sx < 0 || sy < 0) return 0;
  if (!qzgfx::SizeAllowed(tw, th)) return kErrOutOfMemory;
  qzBitmapLock s{};
  if (srcBitmap) {
    if (!LockBitmap(srcBitmap, &s) || s.bytesPerPixel != 4) return kErrCouldNotLockBitmap;
    // Summed in 64 bits so that a large offset cannot wrap round and pass the test.
    if (static_cast<int64_t>(sx) + srcW > s.width || static_cast<int64_t>(sy) + srcH > s.height)
      return kErrCouldNotLockBitmap;
  }
  if (!GrowTable(gColTable, tw) || !GrowTable(gRowTable, th)) return kErrOutOfMemory;
  FillTable(gColTable, srcW, tw, smooth != 0);
  FillTable(gRowTable, srcH, th, smooth != 0);
  const int32_t* cols = gColTable.pos;
  const int32_t* rows = gRowTable.pos;
  const uint32_t* cent = gColTable.entries;
  const uint32_t* rent = gRowTable.entries;

  qzBitmapPtr nb;
  qzPlanePtr nm, na;
  qzBitmapLock d{};
  int32_t ow = tw, oh = th;
  // With a given destination only the bitmap is drawn and the plane outputs stay null. The tables
  // still describe the full tw x th, so a smaller destination cuts the picture off instead of
  // squeezing it.
  if (dstBitmap) {
    if (!srcBitmap) return 0;
    if (!LockBitmap(dstBitmap, &d) || d.bytesPerPixel != 4) return kErrCouldNotLockBitmap;
    ow = std::min(tw, d.width);
    oh = std::min(th, d.height);
  } else {
    if (srcBitmap) {
      nb.reset(AllocBitmap(tw, th));
      if (!nb) return kErrOutOfMemory;
      LockBitmap(nb.get(), &d);
    }
    if (srcMask) {
      nm.reset(AllocMaskPlane(tw, th, 1));
      if (!nm) return kErrOutOfMemory;
    }
    if (srcAlpha) {
      na.reset(AllocAlphaPlane(tw, th, 1));
      if (!na) return kErrOutOfMemory;
    }
  }
  const auto& k = qzgfx::ActiveRowKernels();
  const int32_t fmt = s.pixelFormat;
  // Smoothing runs in two passes: each source row is interpolated across once
  // (the same arithmetic as per pixel, kept for every destination row that
  // reads it), then rows are interpolated down.
  HorizontalCache hc;
  // Sized by the clipped width ow, which is also the number of columns the passes below produce.
  if (d.valid && smooth && !hc.Init(ow)) return kErrOutOfMemory;
  for (int32_t j = 0; j < oh; ++j) {
    const int32_t r = sy + rows[j];
    // The last source row is blended with itself.
    const int32_t r1 = rows[j] + 1 < srcH ? r + 1 : r;
    const int32_t fy = static_cast<int32_t>(rent[j] & 0xFFFFu);
    if (d.valid) {
      uint32_t* dp = Px(d, 0, j);
      if (!smooth) {
        // When enlarging, several target rows share a source row; the finished row above is copied
        // instead of being gathered again.
        if (j > 0 && rows[j] == rows[j - 1]) std::memcpy(dp, Px(d, 0, j - 1), static_cast<size_t>(ow) * 4);
        else k.gather(dp, Px(s, sx, r), cols, ow);
      } else if (fmt == QZPF_BGRX32) {
        const uint32_t* top = hc.Row(r, [&](uint32_t* out) { k.hlerp(out, Px(s, sx, r), cols, cent, srcW, ow); });
        const uint32_t* bot = hc.Row(r1, [&](uint32_t* out) { k.hlerp(out, Px(s, sx, r1), cols, cent, srcW, ow); });
        k.vlerp(dp, top, bot, ow, fy);
      } else {
        const uint32_t* top = hc.Row(r, [&](uint32_t* out) {
          HorizontalPass(Px(s, sx, r), cols, cent, srcW, ow, fmt, out);
        });
        const uint32_t* bot = hc.Row(r1, [&](uint32_t* out) {
          HorizontalPass(Px(s, sx, r1), cols, cent, srcW, ow, fmt, out);
        });
        for (int32_t i = 0; i < ow; ++i) {
          const uint32_t t = top[i], b = bot[i];
          uint32_t out = 0;
          for (int sh = 0; sh <= 16; sh += 8)
            out |= static_cast<uint32_t>(Lerp16((t >> sh) & 255, (b >> sh) & 255, fy)) << sh;
          dp[i] = RGBToPixel32(out, fmt);
        }
      }
    }
    // A mask has no in-between values, so it takes the table's source pixel even when the colours
    // are smoothed.
    if (nm) {
      for (int32_t i = 0; i < tw; ++i)
        SetMaskBit(nm->data, nm->bytesPerRow, i, j, MaskBit(srcMask->data, srcMask->bytesPerRow, sx + cols[i], r));
    }
    if (na) {
      const uint8_t* a0 = srcAlpha->data + static_cast<int64_t>(r) * srcAlpha->bytesPerRow + sx;
      const uint8_t* a1 = srcAlpha->data + static_cast<int64_t>(r1) * srcAlpha->bytesPerRow + sx;
      uint8_t* ap = na->data + static_cast<int64_t>(j) * na->bytesPerRow;
      for (int32_t i = 0; i < tw; ++i) {
        const int32_t c = cols[i];
        if (!smooth) {
          ap[i] = a0[c];
          continue;
        }
        const int32_t c1 = c + 1 < srcW ? c + 1 : c;
        const int32_t fx = static_cast<int32_t>(cent[i] & 0xFFFFu);
        // Across first, then down, in the same order as for the colours.
        const int32_t top = Lerp16(a0[c], a0[c1], fx), bot = Lerp16(a1[c], a1[c1], fx);
        ap[i] = static_cast<uint8_t>(Lerp16(top, bot, fy));
      }
    }
  }
  // Ownership passes to the caller here. Every earlier return leaves the new images to their
  // owning pointers, which free them.
  if (bitmapOut) *bitmapOut = nb.release();
  if (maskOut) *maskOut = nm.release();
  if (alphaOut) *alphaOut = na.release();
  return 0;
}

namespace {

// What one transform call reads and writes, shared by its rows.
struct TransformJob {
  const qzPlane* srcMask;
  const qzPlane* srcAlpha;
  int32_t sx, sy, W, H;
  int smooth;
  qzBitmapLock s, d;
  // Just one of nm and na is set: na when there is a source alpha plane, nm otherwise.
  qzPlane* nm;
  qzPlane* na;
  // The inverse mapping from a destination point to the source: X = A*u + B*v + C and Y = D*u +
  // E*v + F, relative to (sx, sy).
  double A, B, C, D, E, F;
};

// The columns [first, last] of the row with centre rc whose centres map into
// the source; false when there are none.
bool RowSpan(const TransformJob& j, double rc, double mxX, int32_t outW, int32_t* first, int32_t* last) {
  // Starts from the whole row and is narrowed twice, once by the source's width and once by its
  // height.
  double lo = 0, hi = mxX;
  // Along one row only the column changes, so each source coordinate is a straight line coef *
  // (column + 0.5) + c0, which has to stay between 0 and its limit.
  const double coef[2] = {j.A, j.D}, c0s[2] = {j.B * rc + j.C, j.E * rc + j.F}, lims[2] = {double(j.W), double(j.H)};
  for (int p = 0; p < 2; ++p) {
    const double cf = coef[p], c0 = c0s[p], lim = lims[p];
    double l, h;
    if (cf > 1e-12) {
      // With a coefficient of 0.5 and c0 = -1 this gives 2: column 2 has its centre at 0.25 in the
      // source, while column 1 would lie at -0.25.
      l = std::ceil(-c0 / cf + 1e-12 - 0.5);
      h = std::ceil((lim - c0) / cf - 1e-12 - 0.5);
    } else if (cf < -1e-12) {
      // A falling line enters the source at its far limit, so the two ends change places.
      l = std::ceil((lim - c0) / cf + 1e-12 - 0.5);
      h = std::ceil(-c0 / cf - 1e-12 - 0.5);
    } else if (c0 >= 0 && c0 < lim) {
      l = 0;
      h = mxX;
    } else {
      return false;
    }
    lo = std::max(lo, l);
    hi = std::min(hi, h);
  }
  // Also true for NaN limits, because the comparison is negated.
  if (!(lo <= hi)) return false;
  const double f = lo < 0 ? 0 : std::ceil(lo - 0.5);
  if (hi >= outW) hi = outW - 1;
  const double l = std::min(std::floor(hi + 0.5), static_cast<double>(outW - 1));
  if (f > l) return false;
  *first = static_cast<int32_t>(f);
  *last = static_cast<int32_t>(l);
  return true;
}

// Where destination pixel (u, row centre rc) samples the source: the nearest
// pixel, and for smoothing the four neighbours about X - 0.5, Y - 0.5 with the
// fractions.
struct SamplePoint {
  int32_t ix, iy;          // nearest
  int32_t xa, xb, ya, yb;  // the four samples' columns and rows, clamped into the source
  double fx, fy;
};

// Maps one destination pixel back into the source. Without smoothing only the nearest pixel is
// filled in and the other fields stay 0.
SamplePoint SampleAt(const TransformJob& j, int32_t u, double rc) {
  // Pixel centres: the quarter and half turns become exact permutations.
  const double uc = static_cast<double>(u) + 0.5;
  // The grouping of the sums matters: floating-point addition is not associative, and KernelRow
  // computes its end points in this same order.
  const double X = (j.A * uc + j.B * rc) + j.C, Y = (j.D * uc + j.E * rc) + j.F;
  SamplePoint p{};
  p.ix = FloorClamp(X, j.W - 1);
  p.iy = FloorClamp(Y, j.H - 1);
  if (!j.smooth) return p;
  // Pixel centres lie at index + 0.5, so the blend is measured from there: X = 2.75 gives columns
  // 2 and 3 with a fraction of 0.25.
  const double Xb = X - 0.5, Yb = Y - 0.5;
  const double flX = FastFloor(Xb), flY = FastFloor(Yb);
  p.fx = Xb - flX;
  p.fy = Yb - flY;
  // Bounded to -1..W before the cast, so that the cast and the + 1 below cannot overflow. At -1
  // both columns clamp to 0, and at W both clamp to W - 1.
  const int32_t x0 = static_cast<int32_t>(std::clamp(flX, -1.0, double(j.W)));
  const int32_t y0 = static_cast<int32_t>(std::clamp(flY, -1.0, double(j.H)));
  p.xa = std::clamp(x0, 0, j.W - 1);
  p.xb = std::clamp(x0 + 1, 0, j.W - 1);
  p.ya = std::clamp(y0, 0, j.H - 1);
  p.yb = std::clamp(y0 + 1, 0, j.H - 1);
  return p;
}

// A row pixel by pixel, each sample point computed on its own: the reference
// that the row kernels must equal, and the form for the rows they do not take.
void ReferenceRow(const TransformJob& j, const qzgfx::RowKernels& k, SmoothBatch& batch, int32_t ry, double rc,
                  int32_t u0, int32_t u1) {
  const qzBitmapLock &s = j.s, &d = j.d;
  const qzPlane *srcMask = j.srcMask, *srcAlpha = j.srcAlpha;
  qzPlane *nm = j.nm, *na = j.na;
  const int32_t sx = j.sx, sy = j.sy;
  const int32_t fmt = s.pixelFormat;
  for (int32_t u = u0; u <= u1; ++u) {
    const SamplePoint p = SampleAt(j, u, rc);
    const int32_t ix = p.ix, iy = p.iy;
    if (!j.smooth) {
      if (d.valid) *Px(d, u, ry) = *Px(s, sx + ix, sy + iy);
      if (na) {
        na->data[static_cast<int64_t>(ry) * na->bytesPerRow + u] =
            srcAlpha->data[static_cast<int64_t>(sy + iy) * srcAlpha->bytesPerRow + sx + ix];
      } else {
        // Without a source mask the bit is set, since the pixel lies in the source's span; pixels
        // outside it keep their clear bits.
        const int bit = srcMask ? MaskBit(srcMask->data, srcMask->bytesPerRow, sx + ix, sy + iy) : 1;
        SetMaskBit(nm->data, nm->bytesPerRow, u, ry, bit);
      }
      continue;
    }
    const double fx = p.fx, fy = p.fy;
    // The order is top left, top right, bottom left, bottom right; the kernel offsets and interp
    // below rely on it.
    int32_t px[4] = {p.xa, p.xb, p.xa, p.xb}, py[4] = {p.ya, p.ya, p.yb, p.yb};
    if (srcMask) {
      int firstVisible = -1;
      bool vis[4];
      for (int q = 0; q < 4; ++q) {
        vis[q] = MaskBit(srcMask->data, srcMask->bytesPerRow, sx + px[q], sy + py[q]) != 0;
        if (vis[q] && firstVisible < 0) firstVisible = q;
      }
      // With all four samples hidden no colour or alpha is written, so the caller must have
      // cleared the pixel beforehand.
      if (firstVisible < 0) {
        if (nm) SetMaskBit(nm->data, nm->bytesPerRow, u, ry, 0);
        continue;
      }
      // A hidden sample is replaced by the first visible one, so that the colour under the mask
      // does not bleed into the edge. If only the two right samples are visible, both left ones
      // take the top right pixel.
      for (int q = 0; q < 4; ++q)
        if (!vis[q]) {
          px[q] = px[firstVisible];
          py[q] = py[firstVisible];
        }
    }
    const double gx = 1 - fx, gy = 1 - fy;
    auto interp = [ fx, fy, gx, gy ](double tl, double tr, double bl, double br) __attribute__((always_inline)) {
      // The weights add up to 1, so the added half rounds to nearest and 255 stays 255 after the
      // cast.
      const double v = ((tl * gx + tr * fx) * gy + (bl * gx + br * fx) * fy) + 0.5;
      return static_cast<uint32_t>(static_cast<int32_t>(v)) & 255u;
    };
    if (d.valid) {
      if (fmt == QZPF_BGRX32) {
        // Gathered for the row and interpolated by the row kernel at its end.
        const int32_t q = batch.count++;
        // The offsets count from the start of the bitmap, not of the source rectangle, so sx and
        // sy are added here.
        for (int c = 0; c < 4; ++c) batch.offs[4 * q + c] = (sy + py[c]) * s.stride + sx + px[c];
        batch.fracs[2 * q] = fx;
        batch.fracs[2 * q + 1] = fy;
        batch.cols[q] = u;
      } else {
        uint32_t c[4];
        for (int q = 0; q < 4; ++q) c[q] = Pixel32ToRGB(*Px(s, sx + px[q], sy + py[q]), fmt);
        uint32_t out = 0;
        for (int sh = 0; sh <= 16; sh += 8)
          out |= interp((c[0] >> sh) & 255, (c[1] >> sh) & 255, (c[2] >> sh) & 255, (c[3] >> sh) & 255) << sh;
        *Px(d, u, ry) = RGBToPixel32(out, fmt);
      }
    }
    if (na) {
      double a[4];
      for (int q = 0; q < 4; ++q)
        a[q] = srcAlpha->data[static_cast<int64_t>(sy + py[q]) * srcAlpha->bytesPerRow + sx + px[q]];
      na->data[static_cast<int64_t>(ry) * na->bytesPerRow + u] = static_cast<uint8_t>(interp(a[0], a[1], a[2], a[3]));
    } else {
      // The mask follows the nearest pixel, not the blend, so a pixel blended from visible
      // neighbours can still be hidden.
      const int bit = srcMask ? MaskBit(srcMask->data, srcMask->bytesPerRow, sx + ix, sy + iy) : 1;
      SetMaskBit(nm->data, nm->bytesPerRow, u, ry, bit);
    }
  }
  if (batch.count > 0) {
    k.bilerp(batch.out, reinterpret_cast<const uint32_t*>(s.pixels), batch.offs, batch.fracs, batch.count);
    for (int32_t q = 0; q < batch.count; ++q) *Px(d, batch.cols[q], ry) = batch.out[q];
    // The batch is used again for later rows and for single pixels from KernelRow; a count left
    // standing would draw these entries once more.
    batch.count = 0;
  }
}

// Sets mask bits first..last of a row.
void SetMaskRun(qzPlane* p, int32_t y, int32_t first, int32_t last) {
  // Single bits up to a byte boundary, whole bytes by memset, then the remaining bits. For columns
  // 3 to 20 these are bits 3 to 7, one full byte, and bits 16 to 20. Bits are only added, so
  // neighbours in the same byte survive.
  uint8_t* row = p->data + static_cast<int64_t>(y) * p->bytesPerRow;
  int32_t x = first;
  for (; x <= last && (x & 7); ++x) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
  if (x + 7 <= last) {
    const int32_t bytes = (last + 1 - x) >> 3;
    std::memset(row + (x >> 3), 0xFF, static_cast<size_t>(bytes));
    x += bytes * 8;
  }
  for (; x <= last; ++x) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
}

// The nearest source columns and rows of one row's span.
struct IndexScratch {
  int32_t* ix = nullptr;
  int32_t* iy = nullptr;
  int32_t* x0 = nullptr;  // smoothing's top-left samples
  int32_t* y0 = nullptr;
  // The corner arrays are needed only when smoothing with a mask; without them x0 and y0 stay
  // null.
  bool Init(int32_t width, bool corners) {
    const size_t bytes = static_cast<size_t>(width) * 4;
    ix = static_cast<int32_t*>(qzgfx::Alloc(bytes, false));
    iy = static_cast<int32_t*>(qzgfx::Alloc(bytes, false));
    if (corners) {
      x0 = static_cast<int32_t*>(qzgfx::Alloc(bytes, false));
      y0 = static_cast<int32_t*>(qzgfx::Alloc(bytes, false));
    }
    return ix && iy && (!corners || (x0 && y0));
  }
  ~IndexScratch() {
    qzgfx::Free(ix);
    qzgfx::Free(iy);
    qzgfx::Free(x0);
    qzgfx::Free(y0);
  }
};

// A row through the row kernels; false when it is not theirs to take: sample
// points beyond the kernels' range, or smoothing in another pixel format.
bool KernelRow(const TransformJob& j, const qzgfx::RowKernels& k, IndexScratch& idx, SmoothBatch& batch, int32_t ry,
               double rc, int32_t u0, int32_t u1) {
  // Both refusals come before anything is written, so the caller can simply hand the row to
  // ReferenceRow.
  if (j.smooth && j.d.valid && j.s.pixelFormat != QZPF_BGRX32) return false;
  const qzgfx::AffineRow row{j.A, j.D, j.B * rc, j.E * rc, j.C, j.F, static_cast<double>(u0) + 0.5, j.W, j.H};
  // X and Y are monotonic along the row, so its two ends bound every sample point.
  constexpr double kRange = 1073741824.0;
  // The comparison is negated so that a NaN end point also refuses the row.
  for (const double uc : {row.uc, static_cast<double>(u1) + 0.5}) {
    const double X = (row.a * uc + row.bx) + row.c, Y = (row.d * uc + row.by) + row.f;
    if (!(std::fabs(X) < kRange && std::fabs(Y) < kRange)) return false;
  }
  const int n = u1 - u0 + 1;
  const uint32_t* src = j.s.valid ? Px(j.s, j.sx, j.sy) : nullptr;
  uint32_t* dst = j.d.valid ? Px(j.d, u0, ry) : nullptr;
  if (!j.smooth) {
    // Matches the condition under which TransformImageWith allocates the index arrays for the
    // unsmoothed case.
    const bool planes = j.na || j.srcMask;
    k.affineNearest(row, n, src, j.s.stride, dst, planes ? idx.ix : nullptr, planes ? idx.iy : nullptr);
    if (j.na) {
      const qzPlane* a = j.srcAlpha;
      const uint8_t* base = a->data + static_cast<int64_t>(j.sy) * a->bytesPerRow + j.sx;
      uint8_t* out = j.na->data + static_cast<int64_t>(ry) * j.na->bytesPerRow + u0;
      for (int i = 0; i < n; ++i) out[i] = base[static_cast<int64_t>(idx.iy[i]) * a->bytesPerRow + idx.ix[i]];
    } else if (j.srcMask) {
      // Whole bytes at a time: the row's bits are written by this row alone, so
      // those before the run are still clear.
      const qzPlane* m = j.srcMask;
      uint8_t* out = j.nm->data + static_cast<int64_t>(ry) * j.nm->bytesPerRow;
      unsigned acc = 0;
      for (int i = 0; i < n; ++i) {
        const int32_t u = u0 + i;
        acc |= static_cast<unsigned>(MaskBit(m->data, m->bytesPerRow, j.sx + idx.ix[i], j.sy + idx.iy[i]))
               << (7 - (u & 7));
        // A byte is stored when its last bit is reached or the run ends. Column 10, for instance,
        // is bit 5 of byte 1, and a run ending there stores that byte half filled.
        if ((u & 7) == 7 || i == n - 1) {
          out[u >> 3] = static_cast<uint8_t>(acc);
          acc = 0;
        }
      }
    } else {
      SetMaskRun(j.nm, ry, u0, u1);
    }
    return true;
  }
  if (dst) k.affineSmooth(row, n, src, j.s.stride, dst);
  if (j.na) {
    const qzPlane* a = j.srcAlpha;
    k.affineSmooth8(row, n, a->data + static_cast<int64_t>(j.sy) * a->bytesPerRow + j.sx, a->bytesPerRow,
                    j.na->data + static_cast<int64_t>(ry) * j.na->bytesPerRow + u0);
  } else if (!j.srcMask) {
    // Without a source mask the whole span is visible, so no lookup per pixel is needed.
    SetMaskRun(j.nm, ry, u0, u1);
  }
  if (j.srcMask) {
    // The kernels blended as if every sample were visible. A pixel whose
    // samples are all hidden is cleared; one with some hidden is made again on
    // its own, from cleared bytes.
    k.affineNearest(row, n, nullptr, 0, nullptr, idx.ix, idx.iy);
    k.affineCorners(row, n, idx.x0, idx.y0);
    const qzPlane* m = j.srcMask;
    const int32_t W1 = j.W - 1, H1 = j.H - 1;
    auto bit = [&](int32_t x, int32_t y) { return MaskBit(m->data, m->bytesPerRow, j.sx + x, j.sy + y); };
    for (int i = 0; i < n; ++i) {
      const int32_t xa = std::clamp(idx.x0[i], 0, W1), xb = std::clamp(idx.x0[i] + 1, 0, W1);
      const int32_t ya = std::clamp(idx.y0[i], 0, H1), yb = std::clamp(idx.y0[i] + 1, 0, H1);
      // The sum counts visible samples, which relies on MaskBit giving 0 or 1.
      const int seen = bit(xa, ya) + bit(xb, ya) + bit(xa, yb) + bit(xb, yb);
      const int32_t u = u0 + i;
      if (seen == 4) {
        if (j.nm) SetMaskBit(j.nm->data, j.nm->bytesPerRow, u, ry, bit(idx.ix[i], idx.iy[i]));
        continue;
      }
      if (dst) dst[i] = 0;
      if (j.na) j.na->data[static_cast<int64_t>(ry) * j.na->bytesPerRow + u] = 0;
      // The pixel's colour must already be 0 here, as with whole rows. For a pixel with no visible
      // sample nothing more is done and its mask bit stays clear.
      if (seen > 0) ReferenceRow(j, k, batch, ry, rc, u, u);
    }
  }
  return true;
}

// The transform with the given row kernels, or pixel by pixel without.
int TransformImageWith(const qzgfx::RowKernels* fast, const qzBitmap* srcBitmap, const qzPlane* srcMask,
                       const qzPlane* srcAlpha, int32_t sx, int32_t sy, int32_t W, int32_t H, const double m[4],
                       int smooth, qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut, int32_t* widthOut,
                       int32_t* heightOut) {
  // Set to null first, so that after an error the caller holds no stale pointers.
  if (bitmapOut) *bitmapOut = nullptr;
  if (maskOut) *maskOut = nullptr;
  if (alphaOut) *alphaOut = nullptr;
  if (W < 1 || H < 1 || sx < 0 || sy < 0) return kErrOutOfMemory;
  if (!Finite4(m)) return kErrOutOfMemory;
  int32_t outW = 0, outH = 0;
  double minX = 0, minY = 0;
  if (const int err = GetTransformedBounds(m, W, H, &outW, &outH, &minX, &minY)) return err;
  outW = std::max(outW, 1);
  outH = std::max(outH, 1);
  TransformJob j{};
  j.srcMask = srcMask;
  j.srcAlpha = srcAlpha;
  j.sx = sx;
  j.sy = sy;
  j.W = W;
  j.H = H;
  j.smooth = smooth;
  if (srcBitmap) {
    if (!LockBitmap(srcBitmap, &j.s) || j.s.bytesPerPixel != 4) return kErrCouldNotLockBitmap;
    if (static_cast<int64_t>(sx) + W > j.s.width || static_cast<int64_t>(sy) + H > j.s.height)
      return kErrCouldNotLockBitmap;
  }
  qzBitmapPtr nb;
  qzPlanePtr nm, na;
  if (srcBitmap) {
    nb.reset(AllocBitmap(outW, outH));
    if (!nb) return kErrOutOfMemory;
    // The kernel path clears only what its rows leave unwritten.
    if (!fast) std::memset(nb->pixels, 0, static_cast<size_t>(outW) * outH * 4);
    LockBitmap(nb.get(), &j.d);
  }
  // Pixels of the new rectangle that the source does not reach must stay invisible. The alpha
  // plane expresses that when there is one; otherwise a mask is made even if the source had none.
  if (srcAlpha) {
    na.reset(AllocAlphaPlane(outW, outH, 1));
    if (!na) return kErrOutOfMemory;
  } else {
    nm.reset(AllocMaskPlane(outW, outH, 1));
    if (!nm) return kErrOutOfMemory;
  }
  j.nm = nm.get();
  j.na = na.get();
  const Bounds b = MapCorners(m, W, H);
  const double det = m[0] * m[3] - m[2] * m[1];
  // The inverse of the matrix, because rows are filled by asking where each target pixel comes
  // from. The quarter turn {0, 1, -1, 0} on a 4 x 2 image gives A = 0, B = 1, D = -1, E = 0.
  j.A = m[3] / det;
  j.B = -m[2] / det;
  j.D = -m[1] / det;
  j.E = m[0] / det;
  // Moves the origin to the corner of the bounding box. In the same example minX is -2, so C = 0
  // and F = 2, and the target pixel with centre (0.5, 0.5) reads source column 0, row 1.
  j.C = j.A * b.minX + j.B * b.minY;
  j.F = j.D * b.minX + j.E * b.minY;
  // A matrix that flattens the image has no inverse; the row loop is then skipped and the result
  // stays blank.
  const bool usable = det != 0 && std::isfinite(j.A) && std::isfinite(j.B) && std::isfinite(j.C) &&
                      std::isfinite(j.D) && std::isfinite(j.E) && std::isfinite(j.F);
  SmoothBatch batch;
  if (usable && smooth && j.d.valid && !batch.Init(outW)) return kErrOutOfMemory;
  IndexScratch idx;
  const bool indices = smooth ? srcMask != nullptr : (srcAlpha || srcMask);
  if (usable && fast && indices && !idx.Init(outW, smooth != 0)) return kErrOutOfMemory;
  // Without `fast` the scalar kernels still serve, because ReferenceRow needs their bilerp for its
  // batch.
  const qzgfx::RowKernels& k = fast ? *fast : qzgfx::ScalarRowKernels();
  // Clears the columns from `from` up to, but not including, `to`. It does nothing on the
  // reference path, whose bitmap was cleared as a whole.
  auto clear = [&](int64_t ry, int32_t from, int32_t to) {
    if (fast && j.d.valid && to > from)
      std::memset(Px(j.d, from, static_cast<int32_t>(ry)), 0, static_cast<size_t>(to - from) * 4);
  };
  int64_t lastRow = -1;
  if (usable) {
    const double mxX = b.maxX - b.minX;
    double mxY = b.maxY - b.minY;
    if (mxY >= outH) mxY = outH - 1;
    lastRow = std::min<int64_t>(static_cast<int64_t>(std::floor(mxY + 0.5)), outH - 1);
    for (int64_t r = 0; r <= lastRow; ++r) {
      const double rc = static_cast<double>(r) + 0.5;
      const int32_t ry = static_cast<int32_t>(r);
      int32_t u0 = 0, u1 = -1;
      if (!RowSpan(j, rc, mxX, outW, &u0, &u1)) {
        clear(r, 0, outW);
        continue;
      }
      clear(r, 0, u0);
      clear(r, u1 + 1, outW);
      if (fast && KernelRow(j, k, idx, batch, ry, rc, u0, u1)) continue;
      // KernelRow declined the row. ReferenceRow skips pixels whose samples are all hidden, so the
      // span has to be cleared first.
      clear(r, u0, u1 + 1);
      ReferenceRow(j, k, batch, ry, rc, u0, u1);
    }
  }
  // Rows below the last one visited, or all of them when the matrix was not usable.
  for (int64_t r = std::max<int64_t>(lastRow + 1, 0); r < outH; ++r) clear(r, 0, outW);
  if (widthOut) *widthOut = outW;
  if (heightOut) *heightOut = outH;
  if (bitmapOut) *bitmapOut = nb.release();
  if (maskOut) *maskOut = nm.release();
  if (alphaOut) *alphaOut = na.release();
  return 0;
}

}  // namespace

int TransformImage(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx, int32_t sy,
                   int32_t W, int32_t H, const double m[4], int smooth, qzBitmap** bitmapOut, qzPlane** maskOut,
                   qzPlane** alphaOut, int32_t* widthOut, int32_t* heightOut) {
  return TransformImageWith(&qzgfx::ActiveRowKernels(), srcBitmap, srcMask, srcAlpha, sx, sy, W, H, m, smooth,
                            bitmapOut, maskOut, alphaOut, widthOut, heightOut);
}

// The same transform with kernels picked by the caller instead of the active set.
int TransformImageUsing(const qzgfx::RowKernels& k, const qzBitmap* srcBitmap, const qzPlane* srcMask,
                        const qzPlane* srcAlpha, int32_t sx, int32_t sy, int32_t W, int32_t H, const double m[4],
                        int smooth, qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut, int32_t* widthOut,
                        int32_t* heightOut) {
  return TransformImageWith(&k, srcBitmap, srcMask, srcAlpha, sx, sy, W, H, m, smooth, bitmapOut, maskOut, alphaOut,
                            widthOut, heightOut);
}

// Passing no kernels sends every row through ReferenceRow, which makes the result the yardstick
// for the faster paths.
int TransformImageReference(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx,
                            int32_t sy, int32_t W, int32_t H, const double m[4], int smooth, qzBitmap** bitmapOut,
                            qzPlane** maskOut, qzPlane** alphaOut, int32_t* widthOut, int32_t* heightOut) {
  return TransformImageWith(nullptr, srcBitmap, srcMask, srcAlpha, sx, sy, W, H, m, smooth, bitmapOut, maskOut,
                            alphaOut, widthOut, heightOut);
}

// Works out where the result goes, how large it is, and the images themselves, which the caller
// then owns. The position outputs are written only when all of that has succeeded.
int ApplyImageTransform(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx,
                        int32_t sy, int32_t x, int32_t y, int32_t width, int32_t height, const qzLayerTransform* t,
                        qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut, int32_t* newX, int32_t* newY,
                        int32_t* newWidth, int32_t* newHeight, const qzDisplayScaleInfo* display) {
  if (!t) return kErrOutOfMemory;
  const double m[4] = {t->m0, t->m1, t->m2, t->m3};
  if (!Finite4(m)) return kErrOutOfMemory;
  // Placement: the corners about the anchor, mapped, moved back.
  const double ax = t->anchorx * width, ay = t->anchory * height;
  const double cx[4] = {0, double(width - 1), double(width - 1), 0};
  const double cy[4] = {0, 0, double(height - 1), double(height - 1)};
  double minX = 0, minY = 0;
  for (int i = 0; i < 4; ++i) {
    const double px = cx[i] - ax, py = cy[i] - ay;
    const double X = m[0] * px + m[2] * py + ax, Y = m[1] * px + m[3] * py + ay;
    if (i == 0 || X < minX) minX = X;
    if (i == 0 || Y < minY) minY = Y;
  }
  // Floor with a little slack: noisy doubles like 9.999999999999982 mean 10.
  const int32_t nx = qzgfx::SatInt32(std::floor(x + minX + 1e-9));
  const int32_t ny = qzgfx::SatInt32(std::floor(y + minY + 1e-9));
  int32_t nw = 0, nh = 0;
  if (const int err = GetTransformedSize(t, width, height, &nw, &nh, display)) return err;
  int err = 0;
  // Negative factors mirror the image, which the step tables of ScaleImage cannot express, so they
  // take the general path.
  const bool pureScale = t->m1 == 0 && t->m2 == 0 && t->m0 >= 0 && t->m3 >= 0;
  if (pureScale && t->m0 == 1 && t->m3 == 1) {
    err = CopyImage(srcBitmap, srcMask, srcAlpha, sx, sy, width, height, bitmapOut, maskOut, alphaOut);
  } else if (pureScale) {
    err = ScaleImage(srcBitmap, srcMask, srcAlpha, sx, sy, nullptr, width, height, nw, nh, t->smoothscale, bitmapOut,
                     maskOut, alphaOut);
  } else {
    // Replaces the predicted nw and nh by the size really allocated, which is at least 1 on each
    // side.
    err = TransformImage(srcBitmap, srcMask, srcAlpha, sx, sy, width, height, m, t->smoothscale, bitmapOut, maskOut,
                         alphaOut, &nw, &nh);
  }
  if (err) return err;
  if (newX) *newX = nx;
  if (newY) *newY = ny;
  if (newWidth) *newWidth = nw;
  if (newHeight) *newHeight = nh;
  return 0;
}

// Maps the points in place about the anchor and reports their bounding box. The anchor and the
// mapped offsets are turned into whole numbers separately and added in 64 bits, so results far out
// are held at the int32_t limits instead of wrapping.
void TransformPoints(std::span<const double, 4> m, double anchorX, double anchorY, int32_t width, int32_t height,
                     std::span<qzPoint> points, int move, int32_t* leftOut, int32_t* topOut, int32_t* widthOut,
                     int32_t* heightOut) {
  auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int32_t ax = qzDoubleToInt32Clamped(width * anchorX);
  const int32_t ay = qzDoubleToInt32Clamped(height * anchorY);
  // The box grows from the first point, not from fixed limits, so that points far out still bound it.
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    qzPoint& p = points[i];
    // Both differences are taken before p.x is overwritten, since the new y needs the old x as
    // well.
    const double dx = static_cast<double>(p.x) - ax, dy = static_cast<double>(p.y) - ay;
    p.x = narrow(int64_t{ax} + qzDoubleToInt32Clamped(m[0] * dx + m[2] * dy));
    p.y = narrow(int64_t{ay} + qzDoubleToInt32Clamped(m[1] * dx + m[3] * dy));
    if (i == 0 || p.x < minX) minX = p.x;
    if (i == 0 || p.y < minY) minY = p.y;
    if (i == 0 || p.x > maxX) maxX = p.x;
    if (i == 0 || p.y > maxY) maxY = p.y;
  }
  // Shifts the points so that their box begins at (0, 0); leftOut and topOut still report where it
  // was before the shift.
  if (move) {
    for (qzPoint& p : points) {
      p.x = narrow(int64_t{p.x} - minX);
      p.y = narrow(int64_t{p.y} - minY);
    }
  }
  if (leftOut) *leftOut = minX;
  if (topOut) *topOut = minY;
  // The box includes both end points: columns 3 to 7 make a width of 5. With no points the size is
  // 0, not 1.
  if (widthOut) *widthOut = points.empty() ? 0 : narrow(int64_t{maxX} - minX + 1);
  if (heightOut) *heightOut = points.empty() ? 0 : narrow(int64_t{maxY} - minY + 1);
}
