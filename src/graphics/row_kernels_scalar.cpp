/*
 * Works on one row of 32-bit pixels at a time, in plain C++: masked copies, blends, column and row
 * interpolation, and sampling along an affine line. The functions are reached through the kScalar
 * table, which ScalarRowKernels hands out. ActiveRowKernels prefers the AVX2 table, then the SSE2
 * one, and falls back to this one. The SSE2 kernels pass leftover pixels to this table, so a
 * change in rounding or pad handling here must be matched there, or a row would change at the
 * seam.
 */
#include <cstring>

#include "graphics/bitmap.h"
#include "graphics/row_kernels.h"

namespace qzgfx {
namespace {

void Copy(uint32_t* d, const uint32_t* s, int n) {
  // A negative n cast to size_t would become a huge length, hence the test.
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

// Mask bits run from the high bit down, with bit (0..7) the position of the first pixel. With bit
// 6 the first two pixels test 0x02 and 0x01, then the third starts the next mask byte at 0x80.
void MaskCopy(uint32_t* d, const uint32_t* s, const uint8_t* m, int bit, int n) {
  unsigned mb = 0x80u >> bit;
  for (int i = 0; i < n; ++i) {
    if (*m & mb) d[i] = s[i];
    mb >>= 1;
    if (!mb) {
      mb = 0x80u;
      ++m;
    }
  }
}

void MaskFill(uint32_t* d, uint32_t w, const uint8_t* m, int bit, int n) {
  unsigned mb = 0x80u >> bit;
  for (int i = 0; i < n; ++i) {
    if (*m & mb) d[i] = w;
    mb >>= 1;
    if (!mb) {
      mb = 0x80u;
      ++m;
    }
  }
}

void Blend(uint32_t* d, const uint32_t* s, const uint8_t* a, int n) {
  for (int i = 0; i < n; ++i) {
    const int32_t w = a[i];
    if (w == 0) continue;
    // Full weight copies the source word whole, pad byte included, while partial weights rebuild
    // the word through RGB.
    if (w == 255) {
      d[i] = s[i];
      continue;
    }
    d[i] = RGBToPx11(BlendRGB(Px11ToRGB(d[i]), Px11ToRGB(s[i]), w));
  }
}

void BlendColor(uint32_t* d, uint32_t s, const uint8_t* a, int n) {
  const uint32_t srgb = Px11ToRGB(s);
  for (int i = 0; i < n; ++i) {
    const int32_t w = a[i];
    if (w == 0) continue;
    if (w == 255) {
      d[i] = s;
      continue;
    }
    d[i] = RGBToPx11(BlendRGB(Px11ToRGB(d[i]), srgb, w));
  }
}

// Here t is already RGB, unlike BlendColor's s, so it is not converted.
void Tint(uint32_t* d, int n, uint32_t t, int level) {
  for (int i = 0; i < n; ++i) d[i] = RGBToPx11(BlendRGB(Px11ToRGB(d[i]), t, level));
}

// The blend starts from s and gives the old d the weight 255 - level, so a higher level shows more
// of s.
void Mix(uint32_t* d, const uint32_t* s, int n, int level) {
  for (int i = 0; i < n; ++i) d[i] = RGBToPx11(BlendRGB(Px11ToRGB(s[i]), Px11ToRGB(d[i]), 255 - level));
}

void Gather(uint32_t* d, const uint32_t* s, const int32_t* cols, int n) {
  for (int i = 0; i < n; ++i) d[i] = s[cols[i]];
}

inline uint32_t Lerp16(uint32_t a, uint32_t b, int32_t f) {
  const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  // The signed shift floors, so falling values round down too: 10 to 5 at f = 32768 gives 10 +
  // (-163840 >> 16) = 10 - 3 = 7.
  return static_cast<uint32_t>((x + (((y - x) * f) >> 16)) & 255);
}

inline uint32_t LerpWord(uint32_t p, uint32_t q, int32_t f) {
  uint32_t out = 0;
  for (int sh = 8; sh <= 24; sh += 8) out |= Lerp16((p >> sh) & 255, (q >> sh) & 255, f) << sh;
  return out;
}

void HLerp(uint32_t* d, const uint32_t* s, const int32_t* cols, const uint32_t* fracs, int srcW, int n) {
  for (int i = 0; i < n; ++i) {
    // The last column is its own right neighbour, so s[srcW] is not read.
    const int32_t c = cols[i], c1 = c + 1 < srcW ? c + 1 : c;
    d[i] = LerpWord(s[c], s[c1], static_cast<int32_t>(fracs[i] & 0xFFFFu));
  }
}

void VLerp(uint32_t* d, const uint32_t* top, const uint32_t* bot, int n, int fy) {
  for (int i = 0; i < n; ++i) d[i] = LerpWord(top[i], bot[i], fy);
}

void Bilerp(uint32_t* d, const uint32_t* s, const int32_t* offs, const double* fracs, int n) {
  for (int i = 0; i < n; ++i) {
    const double fx = fracs[2 * i], fy = fracs[2 * i + 1];
    const double gx = 1 - fx, gy = 1 - fy;
    const uint32_t tl = s[offs[4 * i]], tr = s[offs[4 * i + 1]], bl = s[offs[4 * i + 2]], br = s[offs[4 * i + 3]];
    uint32_t out = 0;
    for (int sh = 8; sh <= 24; sh += 8) {
      const double a = (tl >> sh) & 255, b = (tr >> sh) & 255, c = (bl >> sh) & 255, e = (br >> sh) & 255;
      // Adding 0.5 before truncation rounds to nearest: 127.5 becomes 128. Keep the order of the
      // sums, since the SSE2 form repeats it to get the same doubles.
      const double v = ((a * gx + b * fx) * gy + (c * gx + e * fx) * fy) + 0.5;
      out |= (static_cast<uint32_t>(static_cast<int32_t>(v)) & 255u) << sh;
    }
    d[i] = out;
  }
}

// clamp(floor(v), 0, hi) for |v| < 2^30.
inline int32_t FloorClamp(double v, int32_t hi) {
  // The negated test sends NaN to 0 as well; past it v is positive, so truncation equals floor.
  if (!(v > 0)) return 0;
  if (v >= hi) return hi;
  return static_cast<int32_t>(v);
}

// floor(v) for |v| < 2^30.
inline double Floor(double v) {
  const double t = static_cast<double>(static_cast<int32_t>(v));
  // Truncation moves negatives up: -0.5 gives 0, which is greater than v, so the result is -1.
  return t > v ? t - 1.0 : t;
}

inline int32_t Clamp(double v, int32_t hi) { return static_cast<int32_t>(v < 0 ? 0 : v > hi ? hi : v); }

// Each output pointer may be null, so a caller can take pixels, source coordinates or both.
// Positions outside the source repeat its edge pixels.
void AffineNearest(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d, int32_t* ix,
                   int32_t* iy) {
  double uc = r.uc;
  for (int i = 0; i < n; ++i, uc += 1.0) {
    const int32_t x = FloorClamp((r.a * uc + r.bx) + r.c, r.w - 1);
    const int32_t y = FloorClamp((r.d * uc + r.by) + r.f, r.h - 1);
    if (d) d[i] = s[static_cast<int64_t>(y) * stride + x];
    if (ix) ix[i] = x;
    if (iy) iy[i] = y;
  }
}

// The four sample offsets and the fractions of one column.
struct Sample {
  int64_t tl, tr, bl, br;
  double fx, fy;
};

// Subtracting 0.5 measures from pixel centres: position 2.0 becomes 1.5, which mixes columns 1 and
// 2 with fx 0.5. Fractions come from the floor before clamping; at -0.5 both columns clamp to 0
// and the edge pixel is mixed with itself.
inline Sample SampleAt(const AffineRow& r, double uc, int32_t stride) {
  const double xb = ((r.a * uc + r.bx) + r.c) - 0.5, yb = ((r.d * uc + r.by) + r.f) - 0.5;
  const double flX = Floor(xb), flY = Floor(yb);
  const int64_t xa = Clamp(flX, r.w - 1), x1 = Clamp(flX + 1, r.w - 1);
  const int64_t ya = Clamp(flY, r.h - 1) * int64_t{stride}, y1 = Clamp(flY + 1, r.h - 1) * int64_t{stride};
  return Sample{ya + xa, ya + x1, y1 + xa, y1 + x1, xb - flX, yb - flY};
}

inline uint32_t Interp(double tl, double tr, double bl, double br, double fx, double fy) {
  const double gx = 1 - fx, gy = 1 - fy;
  const double v = ((tl * gx + tr * fx) * gy + (bl * gx + br * fx) * fy) + 0.5;
  return static_cast<uint32_t>(static_cast<int32_t>(v)) & 255u;
}

void AffineSmooth(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d) {
  double uc = r.uc;
  for (int i = 0; i < n; ++i, uc += 1.0) {
    const Sample q = SampleAt(r, uc, stride);
    const uint32_t tl = s[q.tl], tr = s[q.tr], bl = s[q.bl], br = s[q.br];
    uint32_t out = 0;
    for (int sh = 8; sh <= 24; sh += 8)
      out |= Interp((tl >> sh) & 255, (tr >> sh) & 255, (bl >> sh) & 255, (br >> sh) & 255, q.fx, q.fy) << sh;
    d[i] = out;
  }
}

void AffineSmooth8(const AffineRow& r, int n, const uint8_t* s, int32_t stride, uint8_t* d) {
  double uc = r.uc;
  for (int i = 0; i < n; ++i, uc += 1.0) {
    const Sample q = SampleAt(r, uc, stride);
    d[i] = static_cast<uint8_t>(Interp(s[q.tl], s[q.tr], s[q.bl], s[q.br], q.fx, q.fy));
  }
}

void AffineCorners(const AffineRow& r, int n, int32_t* x0, int32_t* y0) {
  double uc = r.uc;
  for (int i = 0; i < n; ++i, uc += 1.0) {
    const double fx = Floor(((r.a * uc + r.bx) + r.c) - 0.5), fy = Floor(((r.d * uc + r.by) + r.f) - 0.5);
    // Corners are held to -1..w rather than to the edge, so positions outside the source stay
    // distinguishable from edge pixels.
    x0[i] = static_cast<int32_t>(fx < -1 ? -1 : fx > r.w ? r.w : fx);
    y0[i] = static_cast<int32_t>(fy < -1 ? -1 : fy > r.h ? r.h : fy);
  }
}

const RowKernels kScalar{"scalar",     Copy,          MaskCopy,      Blend,   BlendColor, Tint,
                         Mix,          Gather,        HLerp,         VLerp,   Bilerp,     AffineNearest,
                         AffineSmooth, AffineSmooth8, AffineCorners, MaskFill};

}  // namespace

const RowKernels& ScalarRowKernels() { return kScalar; }

const RowKernels* Avx2RowKernels() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported ? Avx2RowKernelsUnchecked() : nullptr;
}

const RowKernels& ActiveRowKernels() {
  // The choice is made once, on the first call; a null table means that set is unavailable.
  static const RowKernels* active = [] {
    if (const RowKernels* k = Avx2RowKernels()) return k;
    if (const RowKernels* k = Sse2RowKernels()) return k;
    return &kScalar;
  }();
  return *active;
}

}  // namespace qzgfx
