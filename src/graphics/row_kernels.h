// Row kernels of the hot blits, in a scalar form (the reference every faster
// form must match bit for bit) and SSE2 and AVX2 forms chosen at run time.
// All work on format-11 words (bytes pad, R, G, B).
#pragma once

#include <cstdint>

namespace qzgfx {

// One destination row of an affine transform. Column u, centre uc = u + 0.5,
// samples the source at X = (a uc + bx) + c and Y = (d uc + by) + f, in
// doubles and in this order (bx and by are the row's own terms). Kernels take
// rows whose coordinates all lie within +-2^30, which the caller checks at the
// two ends of the run (X and Y are monotonic along it).
struct AffineRow {
  double a, d;    // change per destination column
  double bx, by;  // the row's terms
  double c, f;    // the constants
  double uc;      // centre of the run's first column
  int32_t w, h;   // the source size: samples are clamped into it
};

struct RowKernels {
  const char* name;
  // d[i] = s[i]; the spans do not overlap.
  void (*copy)(uint32_t* d, const uint32_t* s, int n);
  // d[i] = s[i] where mask bit (bit + i) of the row starting at m is set.
  void (*maskCopy)(uint32_t* d, const uint32_t* s, const uint8_t* m, int bit, int n);
  // Alpha blit: a = 0 keeps d, a = 255 takes s, else d + ((s - d) * a >> 8) per channel with pad 0.
  void (*blend)(uint32_t* d, const uint32_t* s, const uint8_t* a, int n);
  // The same with one source word for every pixel.
  void (*blendColor)(uint32_t* d, uint32_t s, const uint8_t* a, int n);
  // Per channel c + (((t - c) * level) >> 8), pad 0; t = 0x00RRGGBB, level 0..255.
  void (*tint)(uint32_t* d, int n, uint32_t t, int level);
  // Per channel s + (((d - s) * (255 - level)) >> 8), pad 0; level 0..255.
  void (*mix)(uint32_t* d, const uint32_t* s, int n, int level);
  // d[i] = s[cols[i]].
  void (*gather)(uint32_t* d, const uint32_t* s, const int32_t* cols, int n);
  // Smooth scaling across a source row: per channel p + (((q - p) * f) >> 16),
  // with p = s[cols[i]], q its right neighbour (p itself at the row's end,
  // srcW) and f = fracs[i] & 0xFFFF; pad 0.
  void (*hlerp)(uint32_t* d, const uint32_t* s, const int32_t* cols, const uint32_t* fracs, int srcW, int n);
  // Smooth scaling down: per channel t + (((b - t) * fy) >> 16), fy 0..65535; pad 0.
  void (*vlerp)(uint32_t* d, const uint32_t* top, const uint32_t* bot, int n, int fy);
  // Smoothed transform samples: pixel i blends s[offs[4i]] (top left),
  // s[offs[4i+1]] (top right), s[offs[4i+2]], s[offs[4i+3]] (bottom) with
  // fx = fracs[2i], fy = fracs[2i+1]: per channel, in doubles and in this order,
  // trunc(((tl(1-fx) + tr fx)(1-fy) + (bl(1-fx) + br fx) fy) + 0.5); pad 0.
  void (*bilerp)(uint32_t* d, const uint32_t* s, const int32_t* offs, const double* fracs, int n);
  // Nearest samples of a transformed run: ix = floor(X) and iy = floor(Y),
  // each clamped into the source (negative to 0); d[i] = s[iy * stride + ix]
  // when d is not null, and ix, iy stored when those are not null.
  void (*affineNearest)(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d, int32_t* ix,
                        int32_t* iy);
  // Smoothed samples of a transformed run on format-11 words: with Xb = X - 0.5,
  // fx = Xb - floor(Xb), and the four samples at floor(Xb) + (0 | 1), floor(Yb)
  // + (0 | 1) clamped into the source, the blend of bilerp above; pad 0.
  void (*affineSmooth)(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d);
  // The same on an 8-bit plane (bytes per row `stride`), one value per column.
  void (*affineSmooth8)(const AffineRow& r, int n, const uint8_t* s, int32_t stride, uint8_t* d);
  // The top-left smoothing sample of each column before it is clamped into the
  // source: x0 = floor(X - 0.5) held to -1..w, y0 = floor(Y - 0.5) held to -1..h.
  void (*affineCorners)(const AffineRow& r, int n, int32_t* x0, int32_t* y0);
  // d[i] = w where mask bit (bit + i) of the row starting at m is set: the template fill. Reads only the mask bytes
  // that hold the run's bits.
  void (*maskFill)(uint32_t* d, uint32_t w, const uint8_t* m, int bit, int n);
};

// The SSE2 forms, which the AVX2 set shares where it has no wider one.
void Sse2MaskFill(uint32_t* d, uint32_t w, const uint8_t* m, int bit, int n);
void Sse2HLerp(uint32_t* d, const uint32_t* s, const int32_t* cols, const uint32_t* fracs, int srcW, int n);

const RowKernels& ScalarRowKernels();
const RowKernels* Sse2RowKernels();           // null when the processor lacks it
const RowKernels* Avx2RowKernels();           // null when the processor lacks it
const RowKernels* Avx2RowKernelsUnchecked();  // only for processors with AVX2
// The fastest supported set; chosen once.
const RowKernels& ActiveRowKernels();

// Per-channel blend of two 0x00RRGGBB values by weight a: d + ((s - d) * a >> 8).
inline uint32_t BlendRGB(uint32_t d, uint32_t s, int32_t a) {
  uint32_t out = 0;
  for (int sh = 0; sh <= 16; sh += 8) {
    const int32_t dc = static_cast<int32_t>((d >> sh) & 255), sc = static_cast<int32_t>((s >> sh) & 255);
    const int32_t v = dc + (((sc - dc) * a) >> 8);
    out |= (static_cast<uint32_t>(v) & 255u) << sh;
  }
  return out;
}

}  // namespace qzgfx
