// SSE2 forms of the row kernels (the x86-64 baseline). Every result equals the
// scalar kernel's: the blends use the convex form (d * (256 - a) + s * a) >> 8,
// which equals d + (((s - d) * a) >> 8) for all 8-bit d, s, a and fits 16-bit lanes.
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

// (d * (256 - w) + s * w) >> 8 per byte; w per byte lane (0..255), pad lanes zeroed.
inline __m128i Convex(__m128i d, __m128i s, __m128i w) {
  const __m128i z = _mm_setzero_si128();
  const __m128i k256 = _mm_set1_epi16(256);
  const __m128i wl = _mm_unpacklo_epi8(w, z), wh = _mm_unpackhi_epi8(w, z);
  const __m128i lo = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, z), _mm_sub_epi16(k256, wl)),
                    _mm_mullo_epi16(_mm_unpacklo_epi8(s, z), wl)), 8);
  const __m128i hi = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, z), _mm_sub_epi16(k256, wh)),
                    _mm_mullo_epi16(_mm_unpackhi_epi8(s, z), wh)), 8);
  return _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xFFFFFF00u)));
}

inline __m128i Select(__m128i m, __m128i a, __m128i b) {  // m ? a : b
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

void Copy(uint32_t* d, const uint32_t* s, int n) {
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

void MaskCopy(uint32_t* d, const uint32_t* s, const uint8_t* m, int bit, int n) {
  int i = 0;
  if (bit) {
    const int head = n < 8 - bit ? n : 8 - bit;
    Scalar().maskCopy(d, s, m, bit, head);
    i = head;
    ++m;
  }
  const __m128i bitsLo = _mm_set_epi32(0x10, 0x20, 0x40, 0x80);
  const __m128i bitsHi = _mm_set_epi32(0x01, 0x02, 0x04, 0x08);
  for (; i + 8 <= n; i += 8, ++m) {
    const uint8_t b = *m;
    if (b == 0) continue;
    if (b == 0xFF) {
      Store(d + i, Load(s + i));
      Store(d + i + 4, Load(s + i + 4));
      continue;
    }
    const __m128i bb = _mm_set1_epi32(b);
    const __m128i ml = _mm_cmpeq_epi32(_mm_and_si128(bb, bitsLo), bitsLo);
    const __m128i mh = _mm_cmpeq_epi32(_mm_and_si128(bb, bitsHi), bitsHi);
    Store(d + i, Select(ml, Load(s + i), Load(d + i)));
    Store(d + i + 4, Select(mh, Load(s + i + 4), Load(d + i + 4)));
  }
  if (i < n) Scalar().maskCopy(d + i, s + i, m, 0, n - i);
}

inline __m128i BlendQuad(__m128i dv, __m128i sv, __m128i w) {
  const __m128i zero = _mm_cmpeq_epi32(w, _mm_setzero_si128());
  const __m128i full = _mm_cmpeq_epi32(w, _mm_set1_epi32(-1));
  return Select(zero, dv, Select(full, sv, Convex(dv, sv, w)));
}

void Blend(uint32_t* d, const uint32_t* s, const uint8_t* a, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t quad;
    std::memcpy(&quad, a + i, 4);
    if (quad == 0) continue;
    if (quad == 0xFFFFFFFFu) { Store(d + i, Load(s + i)); continue; }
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
    if (quad == 0xFFFFFFFFu) { Store(d + i, sv); continue; }
    Store(d + i, BlendQuad(Load(d + i), sv, SpreadAlpha(a + i)));
  }
  if (i < n) Scalar().blendColor(d + i, s, a + i, n - i);
}

void Tint(uint32_t* d, int n, uint32_t t, int level) {
  const __m128i tv = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(t & 0xFFFFFFu)));
  const __m128i w = _mm_set1_epi8(static_cast<char>(level));
  int i = 0;
  for (; i + 4 <= n; i += 4) Store(d + i, Convex(Load(d + i), tv, w));
  if (i < n) Scalar().tint(d + i, n - i, t, level);
}

void Mix(uint32_t* d, const uint32_t* s, int n, int level) {
  const __m128i w = _mm_set1_epi8(static_cast<char>(255 - level));
  int i = 0;
  for (; i + 4 <= n; i += 4) Store(d + i, Convex(Load(s + i), Load(d + i), w));
  if (i < n) Scalar().mix(d + i, s + i, n - i, level);
}

void Gather(uint32_t* d, const uint32_t* s, const int32_t* cols, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t a = s[cols[i]], b = s[cols[i + 1]], c = s[cols[i + 2]], e = s[cols[i + 3]];
    d[i] = a; d[i + 1] = b; d[i + 2] = c; d[i + 3] = e;
  }
  for (; i < n; ++i) d[i] = s[cols[i]];
}

const RowKernels kSse2{"sse2", Copy, MaskCopy, Blend, BlendColor, Tint, Mix, Gather};

}  // namespace

const RowKernels* Sse2RowKernels() { return &kSse2; }

}  // namespace qzgfx
