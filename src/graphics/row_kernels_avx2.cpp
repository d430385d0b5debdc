// AVX2 forms of the row kernels, chosen at run time. Same arithmetic as the
// SSE2 forms on eight pixels at a time. This file alone is built with -mavx2,
// so it calls no inline function that other files share.
#include <immintrin.h>

#include <cstring>

#include "graphics/row_kernels.h"

namespace qzgfx {
namespace {

inline __m256i Load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i SpreadAlpha(const uint8_t* a) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_unpacklo_epi8(x, x);
  return _mm256_set_m128i(_mm_unpackhi_epi16(y, y), _mm_unpacklo_epi16(y, y));
}

inline __m256i Convex(__m256i d, __m256i s, __m256i w) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i k256 = _mm256_set1_epi16(256);
  const __m256i wl = _mm256_unpacklo_epi8(w, z), wh = _mm256_unpackhi_epi8(w, z);
  const __m256i lo = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, z), _mm256_sub_epi16(k256, wl)),
                       _mm256_mullo_epi16(_mm256_unpacklo_epi8(s, z), wl)), 8);
  const __m256i hi = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, z), _mm256_sub_epi16(k256, wh)),
                       _mm256_mullo_epi16(_mm256_unpackhi_epi8(s, z), wh)), 8);
  return _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u)));
}

inline __m256i BlendOct(__m256i dv, __m256i sv, __m256i w) {
  const __m256i zero = _mm256_cmpeq_epi32(w, _mm256_setzero_si256());
  const __m256i full = _mm256_cmpeq_epi32(w, _mm256_set1_epi32(-1));
  return _mm256_blendv_epi8(_mm256_blendv_epi8(Convex(dv, sv, w), sv, full), dv, zero);
}

void Copy(uint32_t* d, const uint32_t* s, int n) {
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

void MaskCopy(uint32_t* d, const uint32_t* s, const uint8_t* m, int bit, int n) {
  const RowKernels& sc = ScalarRowKernels();
  int i = 0;
  if (bit) {
    const int head = n < 8 - bit ? n : 8 - bit;
    sc.maskCopy(d, s, m, bit, head);
    i = head;
    ++m;
  }
  const __m256i bits = _mm256_set_epi32(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80);
  for (; i + 8 <= n; i += 8, ++m) {
    const uint8_t b = *m;
    if (b == 0) continue;
    if (b == 0xFF) { Store(d + i, Load(s + i)); continue; }
    const __m256i sel = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(b), bits), bits);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(d + i), sel, Load(s + i));
  }
  if (i < n) sc.maskCopy(d + i, s + i, m, 0, n - i);
}

void Blend(uint32_t* d, const uint32_t* s, const uint8_t* a, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t oct;
    std::memcpy(&oct, a + i, 8);
    if (oct == 0) continue;
    if (oct == ~uint64_t{0}) { Store(d + i, Load(s + i)); continue; }
    Store(d + i, BlendOct(Load(d + i), Load(s + i), SpreadAlpha(a + i)));
  }
  if (i < n) ScalarRowKernels().blend(d + i, s + i, a + i, n - i);
}

void BlendColor(uint32_t* d, uint32_t s, const uint8_t* a, int n) {
  const __m256i sv = _mm256_set1_epi32(static_cast<int>(s));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t oct;
    std::memcpy(&oct, a + i, 8);
    if (oct == 0) continue;
    if (oct == ~uint64_t{0}) { Store(d + i, sv); continue; }
    Store(d + i, BlendOct(Load(d + i), sv, SpreadAlpha(a + i)));
  }
  if (i < n) ScalarRowKernels().blendColor(d + i, s, a + i, n - i);
}

void Tint(uint32_t* d, int n, uint32_t t, int level) {
  const __m256i tv = _mm256_set1_epi32(static_cast<int>(__builtin_bswap32(t & 0xFFFFFFu)));
  const __m256i w = _mm256_set1_epi8(static_cast<char>(level));
  int i = 0;
  for (; i + 8 <= n; i += 8) Store(d + i, Convex(Load(d + i), tv, w));
  if (i < n) ScalarRowKernels().tint(d + i, n - i, t, level);
}

void Mix(uint32_t* d, const uint32_t* s, int n, int level) {
  const __m256i w = _mm256_set1_epi8(static_cast<char>(255 - level));
  int i = 0;
  for (; i + 8 <= n; i += 8) Store(d + i, Convex(Load(s + i), Load(d + i), w));
  if (i < n) ScalarRowKernels().mix(d + i, s + i, n - i, level);
}

void Gather(uint32_t* d, const uint32_t* s, const int32_t* cols, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i));
    Store(d + i, _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), idx, 4));
  }
  for (; i < n; ++i) d[i] = s[cols[i]];
}

const RowKernels kAvx2{"avx2", Copy, MaskCopy, Blend, BlendColor, Tint, Mix, Gather};

}  // namespace

const RowKernels* Avx2RowKernelsUnchecked() { return &kAvx2; }

}  // namespace qzgfx
