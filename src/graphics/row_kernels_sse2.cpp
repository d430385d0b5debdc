// SSE2 forms of the row kernels (the x86-64 baseline). Every result equals the
// scalar kernel's, pad rules included; the tests compare them exhaustively.
#include <emmintrin.h>

#include <cstring>

#include "graphics/row_kernels.h"

namespace qzgfx {
namespace {

const RowKernels& Scalar() { return ScalarRowKernels(); }

inline __m128i Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Four alpha bytes, each repeated over its pixel's four bytes.
inline __m128i SpreadAlpha(const uint8_t* a) {
  int32_t v;
  std::memcpy(&v, a, 4);
  __m128i x = _mm_cvtsi32_si128(v);
  x = _mm_unpacklo_epi8(x, x);
  return _mm_unpacklo_epi16(x, x);
}

// d + (((s - d) * w) >> 8) for every byte, with w2 = 2 * w (0..512) in both
// 16-bit halves of each pixel: the bytes are split into even and odd 16-bit
// lanes and (s - d) << 7 times 2w keeps its floored high half in mulhi.
inline __m128i LerpBytes(__m128i d, __m128i s, __m128i w2) {
  const __m128i m = _mm_set1_epi32(0x00FF00FF);
  const __m128i dl = _mm_and_si128(d, m), sl = _mm_and_si128(s, m);
  const __m128i dh = _mm_srli_epi16(d, 8), sh = _mm_srli_epi16(s, 8);
  const __m128i rl = _mm_add_epi16(dl, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(sl, dl), 7), w2));
  const __m128i rh = _mm_add_epi16(dh, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(sh, dh), 7), w2));
  return _mm_or_si128(rl, _mm_slli_epi16(rh, 8));
}

// The same per channel with the pad byte 0.
inline __m128i Lerp(__m128i d, __m128i s, __m128i w2) {
  return _mm_and_si128(LerpBytes(d, s, w2), _mm_set1_epi32(static_cast<int>(0xFFFFFF00u)));
}

inline __m128i Select(__m128i m, __m128i a, __m128i b) {  // m ? a : b
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

void Copy(uint32_t* d, const uint32_t* s, int n) {
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

// The masked row walk of maskCopy and maskFill, eight pixels to a whole mask
// byte: an empty byte is skipped, a full one stored, a mixed one selected
// against the row. `part(at, m, bit, count)` does a partial first or last byte
// bit by bit; `words(at)` gives the source words of pixels at..at+3.
template <typename Part, typename Words>
void MaskedRow(uint32_t* d, const uint8_t* m, int bit, int n, Part part, Words words) {
  int i = 0;
  if (bit) {
    const int head = n < 8 - bit ? n : 8 - bit;
    part(0, m, bit, head);
    i = head;
    ++m;
  }
  const __m128i bitsLo = _mm_set_epi32(0x10, 0x20, 0x40, 0x80);
  const __m128i bitsHi = _mm_set_epi32(0x01, 0x02, 0x04, 0x08);
  for (; i + 8 <= n; i += 8, ++m) {
    const uint8_t b = *m;
    if (b == 0) continue;
    if (b == 0xFF) {
      Store(d + i, words(i));
      Store(d + i + 4, words(i + 4));
      continue;
    }
    const __m128i bb = _mm_set1_epi32(b);
    const __m128i ml = _mm_cmpeq_epi32(_mm_and_si128(bb, bitsLo), bitsLo);
    const __m128i mh = _mm_cmpeq_epi32(_mm_and_si128(bb, bitsHi), bitsHi);
    Store(d + i, Select(ml, words(i), Load(d + i)));
    Store(d + i + 4, Select(mh, words(i + 4), Load(d + i + 4)));
  }
  if (i < n) part(i, m, 0, n - i);
}

void MaskCopy(uint32_t* d, const uint32_t* s, const uint8_t* m, int bit, int n) {
  MaskedRow(
      d, m, bit, n,
      [&](int at, const uint8_t* mm, int b, int count) { Scalar().maskCopy(d + at, s + at, mm, b, count); },
      [&](int at) { return Load(s + at); });
}

// w: each pixel's alpha in all four of its bytes. Alpha 255 becomes weight
// 256, which gives s exactly, pad included; alpha 0 gives d exactly. Only in
// between is the pad cleared.
inline __m128i BlendQuad(__m128i dv, __m128i sv, __m128i w) {
  const __m128i a16 = _mm_and_si128(w, _mm_set1_epi32(0x00FF00FF));
  const __m128i full = _mm_cmpeq_epi16(a16, _mm_set1_epi16(255));
  const __m128i zero = _mm_cmpeq_epi16(a16, _mm_setzero_si128());
  const __m128i wt = _mm_sub_epi16(a16, full);
  const __m128i keep = _mm_or_si128(_mm_or_si128(zero, full), _mm_set1_epi32(static_cast<int>(0xFFFFFF00u)));
  return _mm_and_si128(LerpBytes(dv, sv, _mm_add_epi16(wt, wt)), keep);
}

void Blend(uint32_t* d, const uint32_t* s, const uint8_t* a, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t quad;
    std::memcpy(&quad, a + i, 4);
    if (quad == 0) continue;
    if (quad == 0xFFFFFFFFu) {
      Store(d + i, Load(s + i));
      continue;
    }
    Store(d + i, BlendQuad(Load(d + i), Load(s + i), SpreadAlpha(a + i)));
  }
  if (i < n) Scalar().blend(d + i, s + i, a + i, n - i);
}

void BlendColor(uint32_t* d, uint32_t s, const uint8_t* a, int n) {
  int i = 0;
  const __m128i sv = _mm_set1_epi32(static_cast<int>(s));
  for (; i + 4 <= n; i += 4) {
    uint32_t quad;
    std::memcpy(&quad, a + i, 4);
    if (quad == 0) continue;
    if (quad == 0xFFFFFFFFu) {
      Store(d + i, sv);
      continue;
    }
    Store(d + i, BlendQuad(Load(d + i), sv, SpreadAlpha(a + i)));
  }
  if (i < n) Scalar().blendColor(d + i, s, a + i, n - i);
}

void Tint(uint32_t* d, int n, uint32_t t, int level) {
  const __m128i tv = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(t & 0xFFFFFFu)));
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(2 * level));
  int i = 0;
  for (; i + 4 <= n; i += 4) Store(d + i, Lerp(Load(d + i), tv, w2));
  if (i < n) Scalar().tint(d + i, n - i, t, level);
}

void Mix(uint32_t* d, const uint32_t* s, int n, int level) {
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(2 * (255 - level)));
  int i = 0;
  for (; i + 4 <= n; i += 4) Store(d + i, Lerp(Load(s + i), Load(d + i), w2));
  if (i < n) Scalar().mix(d + i, s + i, n - i, level);
}

void Gather(uint32_t* d, const uint32_t* s, const int32_t* cols, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t a = s[cols[i]], b = s[cols[i + 1]], c = s[cols[i + 2]], e = s[cols[i + 3]];
    d[i] = a;
    d[i + 1] = b;
    d[i + 2] = c;
    d[i + 3] = e;
  }
  for (; i < n; ++i) d[i] = s[cols[i]];
}

// p + ((q - p) * f >> 16) in 16-bit lanes for f 0..65535: mulhi takes f as
// signed, which for f >= 32768 is f - 65536 and so one (q - p) short.
inline __m128i Lerp16Lanes(__m128i p, __m128i q, __m128i f) {
  const __m128i diff = _mm_sub_epi16(q, p);
  return _mm_add_epi16(p, _mm_add_epi16(_mm_mulhi_epi16(diff, f), _mm_and_si128(diff, _mm_srai_epi16(f, 15))));
}

inline __m128i LerpPixels(__m128i p, __m128i q, __m128i flo, __m128i fhi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = Lerp16Lanes(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(q, z), flo);
  const __m128i hi = Lerp16Lanes(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(q, z), fhi);
  return _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xFFFFFF00u)));
}

void VLerp(uint32_t* d, const uint32_t* top, const uint32_t* bot, int n, int fy) {
  const __m128i f = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(fy)));
  int i = 0;
  for (; i + 4 <= n; i += 4) Store(d + i, LerpPixels(Load(top + i), Load(bot + i), f, f));
  if (i < n) Scalar().vlerp(d + i, top + i, bot + i, n - i, fy);
}

// The four channels of a word as doubles: lanes (pad, R) and (G, B).
inline void Channels(uint32_t w, __m128d& lo, __m128d& hi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(w)), z), z);
  lo = _mm_cvtepi32_pd(x);
  hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE));
}

// The same sums as the scalar kernel, lane by lane, so every result is the same double.
void Bilerp(uint32_t* d, const uint32_t* s, const int32_t* offs, const double* fracs, int n) {
  const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
  for (int i = 0; i < n; ++i) {
    const __m128d fx = _mm_set1_pd(fracs[2 * i]), fy = _mm_set1_pd(fracs[2 * i + 1]);
    const __m128d gx = _mm_sub_pd(one, fx), gy = _mm_sub_pd(one, fy);
    __m128d tl0, tl1, tr0, tr1, bl0, bl1, br0, br1;
    Channels(s[offs[4 * i]], tl0, tl1);
    Channels(s[offs[4 * i + 1]], tr0, tr1);
    Channels(s[offs[4 * i + 2]], bl0, bl1);
    Channels(s[offs[4 * i + 3]], br0, br1);
    auto mix = [&](__m128d tl, __m128d tr, __m128d bl, __m128d br) {
      const __m128d top = _mm_add_pd(_mm_mul_pd(tl, gx), _mm_mul_pd(tr, fx));
      const __m128d bot = _mm_add_pd(_mm_mul_pd(bl, gx), _mm_mul_pd(br, fx));
      return _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(top, gy), _mm_mul_pd(bot, fy)), half));
    };
    const __m128i v = _mm_unpacklo_epi64(mix(tl0, tr0, bl0, br0), mix(tl1, tr1, bl1, br1));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    d[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF00u;
  }
}

// The run's remainder from column i on, through the scalar kernel (the centre
// r.uc + i is exact: both are small half-integers and integers).
inline AffineRow From(const AffineRow& r, int i) {
  AffineRow t = r;
  t.uc = r.uc + i;
  return t;
}

// clamp(v, 0, hi) before truncation; a NaN would give 0, as max takes its second operand.
inline __m128i ClampTrunc(__m128d v, __m128d hi) {
  return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), hi));
}

// floor for |v| < 2^31: truncation, one less where that went up.
inline __m128d Floor(__m128d v) {
  const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
  return _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, v), _mm_set1_pd(1.0)));
}

struct AffineLanes {
  __m128d a, bx, c, d, by, f, wmax, hmax;
  explicit AffineLanes(const AffineRow& r)
      : a(_mm_set1_pd(r.a)),
        bx(_mm_set1_pd(r.bx)),
        c(_mm_set1_pd(r.c)),
        d(_mm_set1_pd(r.d)),
        by(_mm_set1_pd(r.by)),
        f(_mm_set1_pd(r.f)),
        wmax(_mm_set1_pd(r.w - 1)),
        hmax(_mm_set1_pd(r.h - 1)) {}
  __m128d X(__m128d uc) const { return _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, uc), bx), c); }
  __m128d Y(__m128d uc) const { return _mm_add_pd(_mm_add_pd(_mm_mul_pd(d, uc), by), f); }
};

void AffineNearest(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d, int32_t* ix,
                   int32_t* iy) {
  const AffineLanes l(r);
  const __m128d four = _mm_set1_pd(4.0);
  __m128d uc0 = _mm_set_pd(r.uc + 1, r.uc), uc1 = _mm_set_pd(r.uc + 3, r.uc + 2);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i xi = _mm_unpacklo_epi64(ClampTrunc(l.X(uc0), l.wmax), ClampTrunc(l.X(uc1), l.wmax));
    const __m128i yi = _mm_unpacklo_epi64(ClampTrunc(l.Y(uc0), l.hmax), ClampTrunc(l.Y(uc1), l.hmax));
    uc0 = _mm_add_pd(uc0, four);
    uc1 = _mm_add_pd(uc1, four);
    if (ix) _mm_storeu_si128(reinterpret_cast<__m128i*>(ix + i), xi);
    if (iy) _mm_storeu_si128(reinterpret_cast<__m128i*>(iy + i), yi);
    if (d) {
      alignas(16) int32_t x[4], y[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(x), xi);
      _mm_store_si128(reinterpret_cast<__m128i*>(y), yi);
      for (int k = 0; k < 4; ++k) d[i + k] = s[static_cast<int64_t>(y[k]) * stride + x[k]];
    }
  }
  if (i < n)
    Scalar().affineNearest(From(r, i), n - i, s, stride, d ? d + i : nullptr, ix ? ix + i : nullptr,
                           iy ? iy + i : nullptr);
}

// Two columns' sample offsets (top left, top right, bottom left, bottom
// right, each for both columns) and their fractions.
struct SmoothPair {
  int64_t off[4][2];
  __m128d fx, fy;
};

inline SmoothPair SmoothAt(const AffineLanes& l, __m128d uc, int32_t stride) {
  const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
  const __m128d xb = _mm_sub_pd(l.X(uc), half), yb = _mm_sub_pd(l.Y(uc), half);
  const __m128d flX = Floor(xb), flY = Floor(yb);
  alignas(16) int32_t xa[4], x1[4], ya[4], y1[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xa), ClampTrunc(flX, l.wmax));
  _mm_store_si128(reinterpret_cast<__m128i*>(x1), ClampTrunc(_mm_add_pd(flX, one), l.wmax));
  _mm_store_si128(reinterpret_cast<__m128i*>(ya), ClampTrunc(flY, l.hmax));
  _mm_store_si128(reinterpret_cast<__m128i*>(y1), ClampTrunc(_mm_add_pd(flY, one), l.hmax));
  SmoothPair p;
  for (int k = 0; k < 2; ++k) {
    const int64_t top = int64_t{ya[k]} * stride, bot = int64_t{y1[k]} * stride;
    p.off[0][k] = top + xa[k];
    p.off[1][k] = top + x1[k];
    p.off[2][k] = bot + xa[k];
    p.off[3][k] = bot + x1[k];
  }
  p.fx = _mm_sub_pd(xb, flX);
  p.fy = _mm_sub_pd(yb, flY);
  return p;
}

// trunc(((tl gx + tr fx) gy + (bl gx + br fx) fy) + 0.5) & 255 per lane, in the scalar kernel's order.
inline __m128i Blend4(__m128d tl, __m128d tr, __m128d bl, __m128d br, __m128d fx, __m128d fy) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d gx = _mm_sub_pd(one, fx), gy = _mm_sub_pd(one, fy);
  const __m128d top = _mm_add_pd(_mm_mul_pd(tl, gx), _mm_mul_pd(tr, fx));
  const __m128d bot = _mm_add_pd(_mm_mul_pd(bl, gx), _mm_mul_pd(br, fx));
  const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(top, gy), _mm_mul_pd(bot, fy)), _mm_set1_pd(0.5));
  return _mm_and_si128(_mm_cvttpd_epi32(v), _mm_set1_epi32(255));
}

void AffineSmooth(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d) {
  const AffineLanes l(r);
  __m128d uc = _mm_set_pd(r.uc + 1, r.uc);
  const __m128d two = _mm_set1_pd(2.0);
  int i = 0;
  for (; i + 2 <= n; i += 2, uc = _mm_add_pd(uc, two)) {
    const SmoothPair p = SmoothAt(l, uc, stride);
    __m128i w[4];
    for (int q = 0; q < 4; ++q)
      w[q] = _mm_set_epi32(0, 0, static_cast<int>(s[p.off[q][1]]), static_cast<int>(s[p.off[q][0]]));
    __m128i out = _mm_setzero_si128();
    for (int sh = 8; sh <= 24; sh += 8) {
      const __m128i m = _mm_set1_epi32(255);
      auto ch = [&](__m128i v) { return _mm_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(v, sh), m)); };
      const __m128i c = Blend4(ch(w[0]), ch(w[1]), ch(w[2]), ch(w[3]), p.fx, p.fy);
      out = _mm_or_si128(out, _mm_sll_epi32(c, _mm_cvtsi32_si128(sh)));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), out);
  }
  if (i < n) Scalar().affineSmooth(From(r, i), n - i, s, stride, d + i);
}

void AffineSmooth8(const AffineRow& r, int n, const uint8_t* s, int32_t stride, uint8_t* d) {
  const AffineLanes l(r);
  __m128d uc = _mm_set_pd(r.uc + 1, r.uc);
  const __m128d two = _mm_set1_pd(2.0);
  int i = 0;
  for (; i + 2 <= n; i += 2, uc = _mm_add_pd(uc, two)) {
    const SmoothPair p = SmoothAt(l, uc, stride);
    __m128d v[4];
    for (int q = 0; q < 4; ++q) v[q] = _mm_set_pd(s[p.off[q][1]], s[p.off[q][0]]);
    const __m128i c = Blend4(v[0], v[1], v[2], v[3], p.fx, p.fy);
    d[i] = static_cast<uint8_t>(_mm_cvtsi128_si32(c));
    d[i + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(c, 4)));
  }
  if (i < n) Scalar().affineSmooth8(From(r, i), n - i, s, stride, d + i);
}

void AffineCorners(const AffineRow& r, int n, int32_t* x0, int32_t* y0) {
  const AffineLanes l(r);
  const __m128d half = _mm_set1_pd(0.5), lo = _mm_set1_pd(-1.0), w = _mm_set1_pd(r.w), h = _mm_set1_pd(r.h);
  const __m128d four = _mm_set1_pd(4.0);
  __m128d uc0 = _mm_set_pd(r.uc + 1, r.uc), uc1 = _mm_set_pd(r.uc + 3, r.uc + 2);
  auto held = [&](__m128d v, __m128d hi) { return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(Floor(v), lo), hi)); };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i xi = _mm_unpacklo_epi64(held(_mm_sub_pd(l.X(uc0), half), w), held(_mm_sub_pd(l.X(uc1), half), w));
    const __m128i yi = _mm_unpacklo_epi64(held(_mm_sub_pd(l.Y(uc0), half), h), held(_mm_sub_pd(l.Y(uc1), half), h));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x0 + i), xi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + i), yi);
    uc0 = _mm_add_pd(uc0, four);
    uc1 = _mm_add_pd(uc1, four);
  }
  if (i < n) Scalar().affineCorners(From(r, i), n - i, x0 + i, y0 + i);
}

const RowKernels kSse2{"sse2",       Copy,          MaskCopy,      Blend,       BlendColor, Tint,
                       Mix,          Gather,        Sse2HLerp,     VLerp,       Bilerp,     AffineNearest,
                       AffineSmooth, AffineSmooth8, AffineCorners, Sse2MaskFill};

}  // namespace

void Sse2MaskFill(uint32_t* d, uint32_t w, const uint8_t* m, int bit, int n) {
  const __m128i word = _mm_set1_epi32(static_cast<int>(w));
  MaskedRow(
      d, m, bit, n, [&](int at, const uint8_t* mm, int b, int count) { Scalar().maskFill(d + at, w, mm, b, count); },
      [&](int) { return word; });
}

void Sse2HLerp(uint32_t* d, const uint32_t* s, const int32_t* cols, const uint32_t* fracs, int srcW, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32_t c0 = cols[i], c1 = cols[i + 1], c2 = cols[i + 2], c3 = cols[i + 3];
    auto next = [srcW](int32_t c) { return c + 1 < srcW ? c + 1 : c; };
    const __m128i p = _mm_set_epi32(static_cast<int>(s[c3]), static_cast<int>(s[c2]), static_cast<int>(s[c1]),
                                    static_cast<int>(s[c0]));
    const __m128i q = _mm_set_epi32(static_cast<int>(s[next(c3)]), static_cast<int>(s[next(c2)]),
                                    static_cast<int>(s[next(c1)]), static_cast<int>(s[next(c0)]));
    const __m128i f = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fracs + i)),
                                    _mm_set1_epi32(0xFFFF));
    const __m128i flo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi32(f, f), 0), 0);
    const __m128i fhi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi32(f, f), 0), 0);
    Store(d + i, LerpPixels(p, q, flo, fhi));
  }
  if (i < n) ScalarRowKernels().hlerp(d + i, s, cols + i, fracs + i, srcW, n - i);
}

const RowKernels* Sse2RowKernels() { return &kSse2; }

}  // namespace qzgfx
