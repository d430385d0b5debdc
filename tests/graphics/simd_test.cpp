// The SSE2 and AVX2 row kernels against the scalar ones, which are the oracle:
// exhaustively over the 8-bit arithmetic, and on random rows of every length
// and mask bit offset for the tails.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graphics/row_kernels.h"

using qzgfx::RowKernels;

namespace {

// A getter returns null where its set is not available, and a null is left out. With both null the
// loops over this list would run no pass and their tests would succeed without comparing a thing;
// TheMachineGetsAFastSet fails in that case because it demands the SSE2 set.
std::vector<const RowKernels*> FastSets() {
  std::vector<const RowKernels*> v;
  if (auto* k = qzgfx::Sse2RowKernels()) v.push_back(k);
  if (auto* k = qzgfx::Avx2RowKernels()) v.push_back(k);
  return v;
}

const RowKernels& S() { return qzgfx::ScalarRowKernels(); }

// 65536 pixels covering every (x, y) byte pair in each channel, with a pad that varies.
void PairRows(std::vector<uint32_t>& xs, std::vector<uint32_t>& ys) {
  xs.resize(65536);
  ys.resize(65536);
  for (uint32_t i = 0; i < 65536; ++i) {
    // The low byte of i is x and the high byte is y: i = 515 (0x0203) gives x = 3, y = 2. XOR with
    // a constant only reorders the 256 values, so the third channel still meets 65536 distinct
    // pairs without mirroring the first. The low byte is the pad, here 515 * 7 & 255 = 21 in xs
    // and 515 * 13 & 255 = 39 in ys.
    const uint32_t x = i & 255, y = i >> 8;
    xs[i] = (x << 24) | (y << 16) | ((x ^ 0x5A) << 8) | (i * 7 & 255);
    ys[i] = (y << 24) | (x << 16) | ((y ^ 0xA5) << 8) | (i * 13 & 255);
  }
}

}  // namespace

TEST(GfxSimd, BlendIsExhaustivelyEqual) {
  std::vector<uint32_t> s, d;
  PairRows(s, d);
  std::vector<uint8_t> a(65536);
  for (const RowKernels* k : FastSets()) {
    for (int alpha = 0; alpha < 256; ++alpha) {
      // One alpha fills the row, so 256 passes over 65536 pairs take in all 2^24 combinations of
      // source byte, destination byte and alpha.
      std::fill(a.begin(), a.end(), static_cast<uint8_t>(alpha));
      auto want = d, got = d;
      S().blend(want.data(), s.data(), a.data(), 65536);
      k->blend(got.data(), s.data(), a.data(), 65536);
      ASSERT_EQ(got, want) << k->name << " alpha " << alpha;
      want = d;
      got = d;
      // A single colour per alpha, picked from s with a stride of 211; the largest index is 255 *
      // 211 = 53805, inside the 65536 words. The copies had to be renewed first, since blend has
      // already changed them.
      S().blendColor(want.data(), s[alpha * 211], a.data(), 65536);
      k->blendColor(got.data(), s[alpha * 211], a.data(), 65536);
      ASSERT_EQ(got, want) << k->name << " colour, alpha " << alpha;
    }
  }
}

TEST(GfxSimd, TintAndMixAreExhaustivelyEqual) {
  std::vector<uint32_t> s, d;
  PairRows(s, d);
  for (const RowKernels* k : FastSets()) {
    for (int level = 0; level < 256; ++level) {
      auto want = d, got = d;
      S().mix(want.data(), s.data(), 65536, level);
      k->mix(got.data(), s.data(), 65536, level);
      ASSERT_EQ(got, want) << k->name << " mix level " << level;
      // Tint: every pixel channel against every target channel value.
      for (uint32_t t = 0; t < 256; t += 1) {
        std::vector<uint32_t> w(d.begin(), d.begin() + 256), g(w);
        // The target carries its channels in the low 24 bits, unlike the row words with their pad
        // in the low byte. All three take 256 different values as t runs: t = 16 gives 0x10EF2C.
        const uint32_t target = (t << 16) | ((255 - t) << 8) | (t ^ 0x3C);
        S().tint(w.data(), 256, target, level);
        k->tint(g.data(), 256, target, level);
        ASSERT_EQ(g, w) << k->name << " tint level " << level << " target " << t;
      }
    }
  }
}

TEST(GfxSimd, ScalerInterpolationIsEqual) {
  std::vector<uint32_t> p, q;
  PairRows(p, q);
  std::vector<int32_t> cols(65536);
  std::vector<uint32_t> fr(65536);
  for (int i = 0; i < 65536; ++i) cols[i] = i;
  std::mt19937 rng(77);
  for (const RowKernels* k : FastSets()) {
    // Every pair of channel values at fractions around the signed boundary and random ones.
    for (int rep = 0; rep < 64; ++rep) {
      // Passes 0 to 7 take the listed fractions and the other 56 draw 16 random bits. 32768
      // matters because a signed 16-bit lane reads it as -32768, so a kernel that multiplies
      // signed words has to correct for it.
      const int fy = rep < 8 ? (int[]){0, 1, 32767, 32768, 32769, 65534, 65535, 16384}[rep] : int(rng() & 0xFFFF);
      std::vector<uint32_t> want(65536), got(65536);
      S().vlerp(want.data(), p.data(), q.data(), 65536, fy);
      k->vlerp(got.data(), p.data(), q.data(), 65536, fy);
      ASSERT_EQ(got, want) << k->name << " vlerp fy " << fy;
    }
    // Every fraction, each against a spread of pairs (q is p's right neighbour).
    std::vector<uint32_t> row(257);
    // The row has one word more than the 256 columns sampled: column 255 blends with its right
    // neighbour, row[256].
    for (auto& w : row) w = rng();
    std::vector<int32_t> c(256);
    for (uint32_t f0 = 0; f0 < 65536; f0 += 256) {
      for (int i = 0; i < 256; ++i) {
        c[i] = i;
        // f0 moves in blocks of 256 and i fills the block, so the low halves run through 0 to
        // 65535 once per set: f0 = 0x1200 with i = 0x34 is fraction 0x1234. Random high bits make
        // a kernel fail if it lets them into the weight.
        fr[i] = (f0 + i) | (rng() << 16);  // the high half is the step count, not the fraction
      }
      std::vector<uint32_t> want(256), got(256);
      S().hlerp(want.data(), row.data(), c.data(), fr.data(), 257, 256);
      k->hlerp(got.data(), row.data(), c.data(), fr.data(), 257, 256);
      ASSERT_EQ(got, want) << k->name << " hlerp from " << f0;
    }
  }
}

TEST(GfxSimd, RandomRowsOfEveryLength) {
  std::mt19937 rng(1234);
  for (const RowKernels* k : FastSets()) {
    for (int n = 0; n <= 70; ++n) {
      for (int rep = 0; rep < 20; ++rep) {
        // The extra word past n is a guard: whole vectors are compared, so a kernel storing beyond
        // the row differs from the scalar result. It also keeps s[0] valid as the fill colour when
        // n is 0.
        std::vector<uint32_t> s(n + 1), d(n + 1);
        std::vector<uint8_t> a(n + 1), m(n / 8 + 3);
        std::vector<int32_t> cols(n + 1);
        const bool heavy = rep % 2 == 0;
        for (int i = 0; i <= n; ++i) {
          s[i] = rng();
          d[i] = rng();
          const uint8_t pick[6] = {0, 1, 127, 128, 254, 255};
          a[i] = heavy ? pick[rng() % 6] : static_cast<uint8_t>(rng());
          cols[i] = static_cast<int32_t>(rng() % (n + 1));
        }
        // Passes 0 and 10 get an all-zero alpha row, 5 and 15 an all-255 one, the rows where a
        // kernel may take a shortcut for a whole vector.
        if (rep % 5 == 0) std::fill(a.begin(), a.end(), rep % 10 == 0 ? 0 : 255);
        for (auto& b : m) b = static_cast<uint8_t>(rep % 7 == 0 ? 0xFF : rng());
        const int bit = rep % 8;
        // gtest's ASSERT macros return from a void function, so the lambda reports a bool and the
        // assertion stays in the test body. Both sets work on fresh copies of d, which keeps one
        // kernel's output out of the next comparison.
        auto run = [&](auto fn) {
          auto want = d, got = d;
          fn(S(), want);
          fn(*k, got);
          return want == got;
        };
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) { r.copy(o.data(), s.data(), n); }));
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) {
          r.maskCopy(o.data(), s.data(), m.data(), bit, n);
        })) << k->name
            << " maskCopy n " << n << " bit " << bit;
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) {
          r.maskFill(o.data(), s[0], m.data(), bit, n);
        })) << k->name
            << " maskFill n " << n << " bit " << bit;
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) {
          r.blend(o.data(), s.data(), a.data(), n);
        })) << k->name
            << " blend n " << n;
        ASSERT_TRUE(
            run([&](const RowKernels& r, std::vector<uint32_t>& o) { r.blendColor(o.data(), s[0], a.data(), n); }));
        ASSERT_TRUE(run(
            [&](const RowKernels& r, std::vector<uint32_t>& o) { r.tint(o.data(), n, s[0] >> 8, rep * 13 % 256); }));
        ASSERT_TRUE(
            run([&](const RowKernels& r, std::vector<uint32_t>& o) { r.mix(o.data(), s.data(), n, rep * 29 % 256); }));
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) {
          r.gather(o.data(), s.data(), cols.data(), n);
        })) << k->name
            << " gather n " << n;
        std::vector<uint32_t> fr(n + 1);
        for (auto& f : fr) f = rng();
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) {
          r.hlerp(o.data(), s.data(), cols.data(), fr.data(), n + 1 - rep % 2, n);
        })) << k->name
            << " hlerp n " << n;
        const int fy = static_cast<int>(rng() & 0xFFFF);
        ASSERT_TRUE(run([&](const RowKernels& r, std::vector<uint32_t>& o) {
          r.vlerp(o.data(), s.data(), d.data(), n, fy);
        })) << k->name
            << " vlerp n " << n;
      }
    }
  }
}

TEST(GfxSimd, TransformSamplesAreEqual) {
  std::mt19937 rng(4242);
  std::vector<uint32_t> src(4096);
  for (auto& w : src) w = rng();
  const int n = 20000;
  std::vector<int32_t> offs(4 * n);
  std::vector<double> fr(2 * n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // The extremes of a fraction: the doubles just below 1 and just below 0.5, and 1e-17, which
  // disappears when subtracted from 1. Adding 0.5 to 0.49999999999999994 gives exactly 1 in double
  // arithmetic, a trap for rounding by adding a half.
  const double edges[] = {0.0, 0.5, 0.25, 0.9999999999999999, 1e-17, 0.49999999999999994};
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) offs[4 * i + c] = static_cast<int32_t>(rng() % src.size());
    if (i % 3 == 0) {  // equal neighbours: exact channel values must come back
      offs[4 * i + 1] = offs[4 * i + 2] = offs[4 * i + 3] = offs[4 * i];
    }
    fr[2 * i] = i % 5 == 0 ? edges[rng() % 6] : u(rng);
    fr[2 * i + 1] = i % 7 == 0 ? edges[rng() % 6] : u(rng);
  }
  std::vector<uint32_t> want(n);
  S().bilerp(want.data(), src.data(), offs.data(), fr.data(), n);
  for (const RowKernels* k : FastSets()) {
    std::vector<uint32_t> got(n);
    k->bilerp(got.data(), src.data(), offs.data(), fr.data(), n);
    ASSERT_EQ(got, want) << k->name;
  }
}

TEST(GfxSimd, TheMachineGetsAFastSet) {
  EXPECT_NE(qzgfx::Sse2RowKernels(), nullptr);
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_STREQ(qzgfx::ActiveRowKernels().name, "avx2");
  }
}

// Transformed runs: sample points stepped across a row in lanes against the
// scalar kernel, with points on exact integer and half-integer boundaries, clamped
// edges, negative steps and every run length for the tails.
TEST(GfxSimd, AffineRunsAreEqual) {
  std::mt19937 rng(9090);
  const int32_t w = 37, h = 23;
  std::vector<uint32_t> src(static_cast<size_t>(w) * h);
  std::vector<uint8_t> plane(src.size());
  for (auto& p : src) p = rng();
  for (auto& p : plane) p = static_cast<uint8_t>(rng());
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const RowKernels* k : FastSets()) {
    for (int rep = 0; rep < 600; ++rep) {
      // 71 and 3 share no factor, so over 600 cases all lengths from 0 to 70 meet both the exact
      // steps and the random ones.
      const int n = rep % 71;
      qzgfx::AffineRow r{};
      if (rep % 3 == 0) {  // steps of exact halves and quarters: points fall on boundaries
        // The cast to int comes before the subtraction because rng() is unsigned and would wrap
        // below zero. The steps run from -1 to 1 in quarters, which binary doubles hold without
        // rounding.
        r.a = (static_cast<int>(rng() % 9) - 4) * 0.25;
        r.d = (static_cast<int>(rng() % 9) - 4) * 0.25;
        r.bx = static_cast<int>(rng() % 20) * 0.5;
        r.by = static_cast<int>(rng() % 20) * 0.5;
        r.c = -0.5;
        r.f = 0;
      } else {
        r.a = u(rng) * 2;
        r.d = u(rng) * 2;
        r.bx = u(rng) * 30 + 15;
        r.by = u(rng) * 20 + 10;
        r.c = u(rng) * 3;
        r.f = u(rng) * 3;
      }
      r.uc = static_cast<int>(rng() % 40) - 10 + 0.5;
      r.w = 1 + static_cast<int32_t>(rng() % w);
      r.h = 1 + static_cast<int32_t>(rng() % h);
      std::vector<uint32_t> wantD(n + 1, 7), gotD(n + 1, 7);
      std::vector<int32_t> wantX(n + 1, -1), gotX(n + 1, -1), wantY(n + 1, -1), gotY(n + 1, -1);
      S().affineNearest(r, n, src.data(), w, wantD.data(), wantX.data(), wantY.data());
      k->affineNearest(r, n, src.data(), w, gotD.data(), gotX.data(), gotY.data());
      ASSERT_EQ(gotD, wantD) << k->name << " nearest pixels, case " << rep;
      ASSERT_EQ(gotX, wantX) << k->name << " nearest columns, case " << rep;
      ASSERT_EQ(gotY, wantY) << k->name << " nearest rows, case " << rep;
      // Refilled so that the pixels must be written anew when the column and row outputs are null.
      std::fill(gotD.begin(), gotD.end(), 7u);
      k->affineNearest(r, n, src.data(), w, gotD.data(), nullptr, nullptr);
      ASSERT_EQ(gotD, wantD) << k->name << " nearest pixels alone, case " << rep;
      S().affineSmooth(r, n, src.data(), w, wantD.data());
      k->affineSmooth(r, n, src.data(), w, gotD.data());
      ASSERT_EQ(gotD, wantD) << k->name << " smooth, case " << rep;
      std::vector<uint8_t> wantA(n + 1, 3), gotA(n + 1, 3);
      S().affineSmooth8(r, n, plane.data(), w, wantA.data());
      k->affineSmooth8(r, n, plane.data(), w, gotA.data());
      ASSERT_EQ(gotA, wantA) << k->name << " smooth plane, case " << rep;
      // Pointers in the list, since a braced list of vectors would hold copies and the originals
      // would stay unfilled.
      for (auto* v : {&wantX, &gotX, &wantY, &gotY}) std::fill(v->begin(), v->end(), -5);
      S().affineCorners(r, n, wantX.data(), wantY.data());
      k->affineCorners(r, n, gotX.data(), gotY.data());
      ASSERT_EQ(gotX, wantX) << k->name << " corner columns, case " << rep;
      ASSERT_EQ(gotY, wantY) << k->name << " corner rows, case " << rep;
    }
  }
}
