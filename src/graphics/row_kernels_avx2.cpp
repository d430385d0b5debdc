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

// Eight alpha bytes: pixel i's two 16-bit halves both hold a[i].
inline __m256i Alpha16(const uint8_t* a) {
  int64_t v;
  std::memcpy(&v, a, 8);
  // The byte shuffle works within each 128-bit half, so the eight alphas are first copied into
  // both. The low half then picks bytes 0 to 3 and the high half 4 to 7, while an index of -1
  // gives a zero byte.
  const __m256i idx = _mm256_setr_epi8(0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1, 4, -1, 4, -1, 5, -1, 5,
                                       -1, 6, -1, 6, -1, 7, -1, 7, -1);
  return _mm256_shuffle_epi8(_mm256_set1_epi64x(v), idx);
}

// d + (((s - d) * w) >> 8) for every byte, with w2 = 2 * w (0..512) in both
// 16-bit halves of each pixel: the bytes are split into even and odd 16-bit
// lanes and (s - d) << 7 times 2w keeps its floored high half in mulhi.
inline __m256i LerpBytes(__m256i d, __m256i s, __m256i w2) {
  const __m256i m = _mm256_set1_epi32(0x00FF00FF);
  const __m256i dl = _mm256_and_si256(d, m), sl = _mm256_and_si256(s, m);
  const __m256i dh = _mm256_srli_epi16(d, 8), sh = _mm256_srli_epi16(s, 8);
  // A shift of 7 keeps a difference of 255 within int16, where 8 would overflow; doubling the
  // weight makes up for it. With d 100, s 200 and w 128, 12800 times 256 has the high half 50,
  // giving 150. The result lies between d and s, so nothing spills into the neighbouring byte.
  const __m256i rl = _mm256_add_epi16(dl, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(sl, dl), 7), w2));
  const __m256i rh = _mm256_add_epi16(dh, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(sh, dh), 7), w2));
  return _mm256_or_si256(rl, _mm256_slli_epi16(rh, 8));
}

// The same per channel with the pad byte 0.
inline __m256i Lerp(__m256i d, __m256i s, __m256i w2) {
  // The pad is the lowest byte of the little-endian word.
  return _mm256_and_si256(LerpBytes(d, s, w2), _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u)));
}

// Alpha 255 becomes weight 256, which gives s exactly, pad included; alpha 0
// gives d exactly. Only in between is the pad cleared.
inline __m256i BlendOct(__m256i dv, __m256i sv, __m256i a16) {
  const __m256i full = _mm256_cmpeq_epi16(a16, _mm256_set1_epi16(255));
  const __m256i zero = _mm256_cmpeq_epi16(a16, _mm256_setzero_si256());
  // full is -1 where it matches, so subtracting it raises 255 to 256. The same masks then keep the
  // pad byte through the final AND.
  const __m256i w = _mm256_sub_epi16(a16, full);
  const __m256i keep = _mm256_or_si256(_mm256_or_si256(zero, full), _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u)));
  return _mm256_and_si256(LerpBytes(dv, sv, _mm256_add_epi16(w, w)), keep);
}

void Copy(uint32_t* d, const uint32_t* s, int n) {
  // A negative n would turn into a huge size_t.
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

// Does the bits up to the first byte boundary with the scalar kernel, then whole mask bytes, then
// the rest with the scalar kernel again. bit must be 0 to 7. When the run ends inside the first
// byte, head equals n and the later parts do nothing.
void MaskCopy(uint32_t* d, const uint32_t* s, const uint8_t* m, int bit, int n) {
  const RowKernels& sc = ScalarRowKernels();
  int i = 0;
  if (bit) {
    const int head = n < 8 - bit ? n : 8 - bit;
    sc.maskCopy(d, s, m, bit, head);
    i = head;
    ++m;
  }
  // Lane 0 tests 0x80, because the highest bit of a mask byte belongs to the leftmost pixel. A
  // byte of 0xA0 selects pixels 0 and 2.
  const __m256i bits = _mm256_set_epi32(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80);
  for (; i + 8 <= n; i += 8, ++m) {
    const uint8_t b = *m;
    if (b == 0) continue;
    if (b == 0xFF) {
      Store(d + i, Load(s + i));
      continue;
    }
    const __m256i sel = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(b), bits), bits);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(d + i), sel, Load(s + i));
  }
  if (i < n) sc.maskCopy(d + i, s + i, m, 0, n - i);
}

// Octets that are wholly transparent or wholly opaque skip the arithmetic, with the result
// BlendOct would give: d unchanged, or s with its pad. Up to seven last pixels go to the scalar
// kernel.
void Blend(uint32_t* d, const uint32_t* s, const uint8_t* a, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t oct;
    std::memcpy(&oct, a + i, 8);
    if (oct == 0) continue;
    if (oct == ~uint64_t{0}) {
      Store(d + i, Load(s + i));
      continue;
    }
    Store(d + i, BlendOct(Load(d + i), Load(s + i), Alpha16(a + i)));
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
    if (oct == ~uint64_t{0}) {
      Store(d + i, sv);
      continue;
    }
    Store(d + i, BlendOct(Load(d + i), sv, Alpha16(a + i)));
  }
  if (i < n) ScalarRowKernels().blendColor(d + i, s, a + i, n - i);
}

void Tint(uint32_t* d, int n, uint32_t t, int level) {
  // t is 0x00RRGGBB while pixels have the pad in the lowest byte, so the swap turns 0x00112233
  // into 0x33221100.
  const __m256i tv = _mm256_set1_epi32(static_cast<int>(__builtin_bswap32(t & 0xFFFFFFu)));
  // Level 255 is not raised to 256 as a blend's alpha is, so a channel going from 0 towards 255
  // stops at 254.
  const __m256i w2 = _mm256_set1_epi16(static_cast<int16_t>(2 * level));
  int i = 0;
  for (; i + 8 <= n; i += 8) Store(d + i, Lerp(Load(d + i), tv, w2));
  if (i < n) ScalarRowKernels().tint(d + i, n - i, t, level);
}

// Runs from s towards d, so Lerp gets the operands swapped and the weight 255 - level. Level 255
// gives s with the pad cleared; level 0 ends one below d in channels where d exceeds s, and at d
// in the others.
void Mix(uint32_t* d, const uint32_t* s, int n, int level) {
  const __m256i w2 = _mm256_set1_epi16(static_cast<int16_t>(2 * (255 - level)));
  int i = 0;
  for (; i + 8 <= n; i += 8) Store(d + i, Lerp(Load(s + i), Load(d + i), w2));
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

void VLerp(uint32_t* d, const uint32_t* top, const uint32_t* bot, int n, int fy) {
  const __m256i f = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(fy)));
  const __m256i z = _mm256_setzero_si256();
  // The multiply is signed, so a fraction of 32768 or more is taken as fy - 65536 and the product
  // comes out one diff too low. The masked term adds it back when the top bit is set. With p 100,
  // q 200 and fy 49152 the product gives -25, the correction 100, and the result is 175.
  auto lanes = [&f](__m256i p, __m256i q) {
    const __m256i diff = _mm256_sub_epi16(q, p);
    return _mm256_add_epi16(p, _mm256_add_epi16(_mm256_mulhi_epi16(diff, f),
                                                _mm256_and_si256(diff, _mm256_srai_epi16(f, 15))));
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i t = Load(top + i), b = Load(bot + i);
    // Unpack and pack both work within 128-bit halves, so the pixels come back in their own order.
    const __m256i lo = lanes(_mm256_unpacklo_epi8(t, z), _mm256_unpacklo_epi8(b, z));
    const __m256i hi = lanes(_mm256_unpackhi_epi8(t, z), _mm256_unpackhi_epi8(b, z));
    Store(d + i, _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u))));
  }
  if (i < n) ScalarRowKernels().vlerp(d + i, top + i, bot + i, n - i, fy);
}

inline __m256d Channels(uint32_t w) {
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(w))));
}

// The same sums as the scalar kernel with the four channels as lanes (no fused
// multiply-add: this file is built without it), so every result is the same double.
void Bilerp(uint32_t* d, const uint32_t* s, const int32_t* offs, const double* fracs, int n) {
  const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  for (int i = 0; i < n; ++i) {
    const __m256d fx = _mm256_set1_pd(fracs[2 * i]), fy = _mm256_set1_pd(fracs[2 * i + 1]);
    const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
    const __m256d tl = Channels(s[offs[4 * i]]), tr = Channels(s[offs[4 * i + 1]]);
    const __m256d bl = Channels(s[offs[4 * i + 2]]), br = Channels(s[offs[4 * i + 3]]);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(tl, gx), _mm256_mul_pd(tr, fx));
    const __m256d bot = _mm256_add_pd(_mm256_mul_pd(bl, gx), _mm256_mul_pd(br, fx));
    // Adding 0.5 makes the truncation round. With tl 10, tr 20, bl 30, br 40, fx 0.5 and fy 0.25,
    // the rows give 15 and 35, their blend is 20, and 20.5 truncates to 20.
    const __m128i v = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(top, gy), _mm256_mul_pd(bot, fy)), half));
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    d[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF00u;
  }
}

// Moves the start of the run on by i columns, so that a scalar kernel can finish what the vector
// loop left. The row's other terms hold for every column and stay.
inline AffineRow From(const AffineRow& r, int i) {
  AffineRow t = r;
  t.uc = r.uc + i;
  return t;
}

// clamp(v, 0, hi) before truncation; a NaN would give 0, as max takes its second operand.
inline __m128i ClampTrunc(__m256d v, __m256d hi) {
  // Once negatives are raised to 0, truncation equals floor. With ten columns hi is 9, so 9.7
  // gives 9 and -0.3 gives 0.
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), hi));
}

// One row's terms spread over four lanes, to evaluate four columns at once. X and Y add in the
// order AffineRow prescribes, as regrouping the sums could change the rounding and so the chosen
// sample. wmax and hmax are the last column and row, so the source must not be empty.
struct AffineLanes {
  __m256d a, bx, c, d, by, f, wmax, hmax;
  explicit AffineLanes(const AffineRow& r)
      : a(_mm256_set1_pd(r.a)),
        bx(_mm256_set1_pd(r.bx)),
        c(_mm256_set1_pd(r.c)),
        d(_mm256_set1_pd(r.d)),
        by(_mm256_set1_pd(r.by)),
        f(_mm256_set1_pd(r.f)),
        wmax(_mm256_set1_pd(r.w - 1)),
        hmax(_mm256_set1_pd(r.h - 1)) {}
  __m256d X(__m256d uc) const { return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, uc), bx), c); }
  __m256d Y(__m256d uc) const { return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d, uc), by), f); }
};

// Each step of eight columns needs two vectors of four doubles. d, ix and iy are each optional,
// and a null one goes to the scalar tail as null instead of being offset.
void AffineNearest(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d, int32_t* ix,
                   int32_t* iy) {
  const AffineLanes l(r);
  const __m256d eight = _mm256_set1_pd(8.0);
  const __m256i sv = _mm256_set1_epi32(stride);
  __m256d uc0 = _mm256_setr_pd(r.uc, r.uc + 1, r.uc + 2, r.uc + 3);
  __m256d uc1 = _mm256_setr_pd(r.uc + 4, r.uc + 5, r.uc + 6, r.uc + 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i xi = _mm256_setr_m128i(ClampTrunc(l.X(uc0), l.wmax), ClampTrunc(l.X(uc1), l.wmax));
    const __m256i yi = _mm256_setr_m128i(ClampTrunc(l.Y(uc0), l.hmax), ClampTrunc(l.Y(uc1), l.hmax));
    uc0 = _mm256_add_pd(uc0, eight);
    uc1 = _mm256_add_pd(uc1, eight);
    if (ix) _mm256_storeu_si256(reinterpret_cast<__m256i*>(ix + i), xi);
    if (iy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(iy + i), yi);
    // Offsets within the source fit 32 bits: a bitmap holds at most 2^28 pixels.
    if (d)
      Store(d + i, _mm256_i32gather_epi32(reinterpret_cast<const int*>(s),
                                          _mm256_add_epi32(_mm256_mullo_epi32(yi, sv), xi), 4));
  }
  if (i < n)
    ScalarRowKernels().affineNearest(From(r, i), n - i, s, stride, d ? d + i : nullptr, ix ? ix + i : nullptr,
                                     iy ? iy + i : nullptr);
}

// Four columns' sample offsets (top left, top right, bottom left, bottom right) and fractions.
struct SmoothQuad {
  __m128i tl, tr, bl, br;
  __m256d fx, fy;
};

// Finds the four neighbours of each sample point. Pixel centres lie at halves, hence the 0.5 taken
// off before the floor. The neighbours are clamped one by one, while the fraction comes from the
// unclamped floor: X = 0.2 gives xb = -0.3, floor -1 and fx = 0.7, and both columns clamp to 0,
// which repeats the edge pixel.
inline SmoothQuad SmoothAt(const AffineLanes& l, __m256d uc, int32_t stride) {
  const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
  const __m256d xb = _mm256_sub_pd(l.X(uc), half), yb = _mm256_sub_pd(l.Y(uc), half);
  const __m256d flX = _mm256_floor_pd(xb), flY = _mm256_floor_pd(yb);
  const __m128i xa = ClampTrunc(flX, l.wmax), x1 = ClampTrunc(_mm256_add_pd(flX, one), l.wmax);
  const __m128i sv = _mm_set1_epi32(stride);
  const __m128i ya = _mm_mullo_epi32(ClampTrunc(flY, l.hmax), sv);
  const __m128i y1 = _mm_mullo_epi32(ClampTrunc(_mm256_add_pd(flY, one), l.hmax), sv);
  return SmoothQuad{_mm_add_epi32(ya, xa), _mm_add_epi32(ya, x1),  _mm_add_epi32(y1, xa),
                    _mm_add_epi32(y1, x1), _mm256_sub_pd(xb, flX), _mm256_sub_pd(yb, flY)};
}

// trunc(((tl gx + tr fx) gy + (bl gx + br fx) fy) + 0.5) & 255 per lane, in the
// scalar kernel's order (no fused multiply-add: this file is built without it).
inline __m128i Blend4(__m256d tl, __m256d tr, __m256d bl, __m256d br, __m256d fx, __m256d fy) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
  const __m256d top = _mm256_add_pd(_mm256_mul_pd(tl, gx), _mm256_mul_pd(tr, fx));
  const __m256d bot = _mm256_add_pd(_mm256_mul_pd(bl, gx), _mm256_mul_pd(br, fx));
  const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(top, gy), _mm256_mul_pd(bot, fy)), _mm256_set1_pd(0.5));
  return _mm_and_si128(_mm256_cvttpd_epi32(v), _mm_set1_epi32(255));
}

// Byte Shift / 8 of each of four words, as doubles.
template <int Shift>
inline __m256d Channel(__m128i w) {
  constexpr char b = Shift / 8;
  const __m128i pick = _mm_setr_epi8(b, -1, -1, -1, b + 4, -1, -1, -1, b + 8, -1, -1, -1, b + 12, -1, -1, -1);
  return _mm256_cvtepi32_pd(_mm_shuffle_epi8(w, pick));
}

// w holds the top left, top right, bottom left and bottom right words, in that order. The blended
// channel is shifted back to its own byte, so the caller can OR the channels together.
template <int Shift>
inline __m128i BlendChannel(const __m128i w[4], const SmoothQuad& q) {
  return _mm_slli_epi32(Blend4(Channel<Shift>(w[0]), Channel<Shift>(w[1]), Channel<Shift>(w[2]), Channel<Shift>(w[3]),
                               q.fx, q.fy),
                        Shift);
}

void AffineSmooth(const AffineRow& r, int n, const uint32_t* s, int32_t stride, uint32_t* d) {
  const AffineLanes l(r);
  const __m256d four = _mm256_set1_pd(4.0);
  __m256d uc = _mm256_setr_pd(r.uc, r.uc + 1, r.uc + 2, r.uc + 3);
  const int* base = reinterpret_cast<const int*>(s);
  int i = 0;
  for (; i + 4 <= n; i += 4, uc = _mm256_add_pd(uc, four)) {
    const SmoothQuad q = SmoothAt(l, uc, stride);
    __m128i w[4];
    // Testing the top row is enough, as the bottom offsets use the same two columns. At the right
    // edge both columns clamp to the last one, the test fails and the words are read singly; a
    // paired load there could reach past the source.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(q.tr, _mm_add_epi32(q.tl, _mm_set1_epi32(1)))) == 0xFFFF) {
      // Away from the source's edges each right sample follows its left one:
      // one 64-bit load takes both.
      alignas(16) int32_t top[4], bot[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(top), q.tl);
      _mm_store_si128(reinterpret_cast<__m128i*>(bot), q.bl);
      auto pairs = [base](const int32_t* o, __m128i& left, __m128i& right) {
        auto at = [base](int32_t k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + k)); };
        const __m128 lo = _mm_castsi128_ps(_mm_unpacklo_epi64(at(o[0]), at(o[1])));
        const __m128 hi = _mm_castsi128_ps(_mm_unpacklo_epi64(at(o[2]), at(o[3])));
        // lo holds left 0, right 0, left 1, right 1, so the even words are the left samples and
        // the odd ones the right.
        left = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        right = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
      };
      pairs(top, w[0], w[1]);
      pairs(bot, w[2], w[3]);
    } else {
      alignas(16) int32_t o[4][4];
      _mm_store_si128(reinterpret_cast<__m128i*>(o[0]), q.tl);
      _mm_store_si128(reinterpret_cast<__m128i*>(o[1]), q.tr);
      _mm_store_si128(reinterpret_cast<__m128i*>(o[2]), q.bl);
      _mm_store_si128(reinterpret_cast<__m128i*>(o[3]), q.br);
      for (int k = 0; k < 4; ++k) w[k] = _mm_setr_epi32(base[o[k][0]], base[o[k][1]], base[o[k][2]], base[o[k][3]]);
    }
    // The lowest byte is left out, which leaves the pad 0.
    const __m128i out = _mm_or_si128(_mm_or_si128(BlendChannel<8>(w, q), BlendChannel<16>(w, q)),
                                     BlendChannel<24>(w, q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
  }
  if (i < n) ScalarRowKernels().affineSmooth(From(r, i), n - i, s, stride, d + i);
}

// Bytes are read one by one: a 32-bit gather could pass the end of the plane.
void AffineSmooth8(const AffineRow& r, int n, const uint8_t* s, int32_t stride, uint8_t* d) {
  const AffineLanes l(r);
  const __m256d four = _mm256_set1_pd(4.0);
  __m256d uc = _mm256_setr_pd(r.uc, r.uc + 1, r.uc + 2, r.uc + 3);
  int i = 0;
  for (; i + 4 <= n; i += 4, uc = _mm256_add_pd(uc, four)) {
    const SmoothQuad q = SmoothAt(l, uc, stride);
    alignas(16) int32_t o[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(o[0]), q.tl);
    _mm_store_si128(reinterpret_cast<__m128i*>(o[1]), q.tr);
    _mm_store_si128(reinterpret_cast<__m128i*>(o[2]), q.bl);
    _mm_store_si128(reinterpret_cast<__m128i*>(o[3]), q.br);
    __m256d v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm256_cvtepi32_pd(_mm_setr_epi32(s[o[k][0]], s[o[k][1]], s[o[k][2]], s[o[k][3]]));
    const __m128i c = _mm_packus_epi16(_mm_packs_epi32(Blend4(v[0], v[1], v[2], v[3], q.fx, q.fy), _mm_setzero_si128()),
                                       _mm_setzero_si128());
    const int32_t bytes = _mm_cvtsi128_si32(c);
    std::memcpy(d + i, &bytes, 4);
  }
  if (i < n) ScalarRowKernels().affineSmooth8(From(r, i), n - i, s, stride, d + i);
}

void AffineCorners(const AffineRow& r, int n, int32_t* x0, int32_t* y0) {
  const AffineLanes l(r);
  const __m256d half = _mm256_set1_pd(0.5), lo = _mm256_set1_pd(-1.0);
  const __m256d w = _mm256_set1_pd(r.w), h = _mm256_set1_pd(r.h), four = _mm256_set1_pd(4.0);
  __m256d uc = _mm256_setr_pd(r.uc, r.uc + 1, r.uc + 2, r.uc + 3);
  // The floor must come before the conversion, since truncation would turn -0.3 into 0 where floor
  // gives -1. The upper bound is w or h itself, one past the last pixel, so a corner beyond the
  // source differs from one on its edge.
  auto held = [&](__m256d v, __m256d hi) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_floor_pd(_mm256_sub_pd(v, half)), lo), hi));
  };
  int i = 0;
  for (; i + 4 <= n; i += 4, uc = _mm256_add_pd(uc, four)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x0 + i), held(l.X(uc), w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + i), held(l.Y(uc), h));
  }
  if (i < n) ScalarRowKernels().affineCorners(From(r, i), n - i, x0 + i, y0 + i);
}

// Filled in by position, so the entries must keep the order of the members of RowKernels. hlerp
// and maskFill use the SSE2 functions.
const RowKernels kAvx2{"avx2",       Copy,          MaskCopy,      Blend,       BlendColor, Tint,
                       Mix,          Gather,        Sse2HLerp,     VLerp,       Bilerp,     AffineNearest,
                       AffineSmooth, AffineSmooth8, AffineCorners, Sse2MaskFill};

}  // namespace

// Makes no processor check: without AVX2, calling an entry of the table would stop on an illegal
// instruction.
const RowKernels* Avx2RowKernelsUnchecked() { return &kAvx2; }

}  // namespace qzgfx
