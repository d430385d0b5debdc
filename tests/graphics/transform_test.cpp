/*
 * Checks the scaler, the matrix transform and the layer-level call that chooses between them,
 * first on tiny pictures with hand-worked results and then by comparing whole outputs with a
 * per-pixel reference. Small wrappers move the raw output pointers of a call into owning ones, so
 * results are released when a test ends. In the random part a matrix generator feeds one reference
 * run per case, and its bytes are compared with those from each available kernel set. The random
 * generators have constant seeds, so inserting a draw changes the cases after it.
 */
#include "graphics/transform.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/geometry.h"
#include "graphics/row_kernels.h"
#include "graphics/test_util.h"

using namespace gfxtest;

namespace {

struct Scaled {
  qzBitmapPtr b;
  qzPlanePtr m, a;
};

// The outputs start as null and are owned on return, so a part the scaler does not make arrives as
// an empty pointer. A failing call is recorded but does not stop the test.
Scaled Scale(const qzBitmap* b, const qzPlane* m, const qzPlane* a, int sw, int sh, int tw, int th, int smooth) {
  qzBitmap* nb = nullptr;
  qzPlane *nm = nullptr, *na = nullptr;
  EXPECT_EQ(ScaleImage(b, m, a, 0, 0, nullptr, sw, sh, tw, th, smooth, &nb, &nm, &na), 0);
  return Scaled{qzBitmapPtr(nb), qzPlanePtr(nm), qzPlanePtr(na)};
}

// Unlike Scale, this can give back a mask where none went in: it marks which pixels of the result
// box the source covers. ow and oh may be left out.
Scaled Transform(const qzBitmap* b, const qzPlane* m, const qzPlane* a, int w, int h, const double mat[4], int smooth,
                 int* ow = nullptr, int* oh = nullptr) {
  qzBitmap* nb = nullptr;
  qzPlane *nm = nullptr, *na = nullptr;
  int32_t W = 0, H = 0;
  EXPECT_EQ(TransformImage(b, m, a, 0, 0, w, h, mat, smooth, &nb, &nm, &na, &W, &H), 0);
  if (ow) *ow = W;
  if (oh) *oh = H;
  return Scaled{qzBitmapPtr(nb), qzPlanePtr(nm), qzPlanePtr(na)};
}

// Takes the matrix from the layer code instead of computing it here, so the tests use the values a
// turned layer gets. UpdateLayerMatrix has to follow the change of rotate.
void Rotation(int degrees, double m[4]) {
  qzLayerTransform t;
  ResetTransform(&t);
  t.rotate = degrees;
  UpdateLayerMatrix(&t, 1, 1);
  m[0] = t.m0;
  m[1] = t.m1;
  m[2] = t.m2;
  m[3] = t.m3;
}

}  // namespace

TEST(GfxScale, NearestSteps) {
  auto two = MakeBitmap(2, 1, {10, 20});
  auto s = Scale(two.get(), nullptr, nullptr, 2, 1, 4, 1, 0);
  // Column x of the result reads source column x * 2 / 4 rounded down: 0, 0, 1, 1. Shrinking 4 to
  // 2 below reads rows and columns 0 and 2, which hold 0, 2, 8 and 10.
  EXPECT_EQ(Words(s.b.get()), (std::vector<uint32_t>{10, 10, 20, 20}));
  auto four = MakeBitmap(4, 4, 0);
  for (int i = 0; i < 16; ++i) At(four.get(), i % 4, i / 4) = i;
  auto q = Scale(four.get(), nullptr, nullptr, 4, 4, 2, 2, 0);
  EXPECT_EQ(Words(q.b.get()), (std::vector<uint32_t>{0, 2, 8, 10}));
}

TEST(GfxScale, SmoothSteps) {
  auto bw = MakeBitmap(2, 1, {Px(0, 0, 0, 5), Px(255, 255, 255, 5)});
  auto s = Scale(bw.get(), nullptr, nullptr, 2, 1, 3, 1, 1);
  // Samples at 0, 1/3 and 2/3 between black and white. A 16-bit fraction of 21845 gives 21845 *
  // 255 / 65536 = 84.998, cut to 84, where exact thirds would give 85. The pad of 5 becomes 0.
  EXPECT_EQ(Words(s.b.get()), (std::vector<uint32_t>{Px(0, 0, 0), Px(84, 84, 84), Px(169, 169, 169)}));
}

TEST(GfxScale, ZeroTargetMakesNothing) {
  auto b = MakeBitmap(2, 2, 0);
  // A marker value, so the null afterwards must have been stored by ScaleImage. It is never
  // dereferenced.
  qzBitmap* nb = reinterpret_cast<qzBitmap*>(1);
  EXPECT_EQ(ScaleImage(b.get(), nullptr, nullptr, 0, 0, nullptr, 2, 2, 0, 5, 0, &nb, nullptr, nullptr), 0);
  EXPECT_EQ(nb, nullptr);
  EXPECT_EQ(ScaleImage(b.get(), nullptr, nullptr, 0, 0, nullptr, 2, 2, 40000, 5, 0, &nb, nullptr, nullptr),
            kErrOutOfMemory);
}

TEST(GfxScale, MaskAndAlphaFollowTheirSource) {
  auto b = MakeBitmap(2, 1, {1, 2});
  qzPlanePtr m(AllocMaskPlane(2, 1, 1)), a(AllocAlphaPlane(2, 1, 1));
  SetMaskRow(m.get(), 0, "01");
  a->data[0] = 0;
  a->data[1] = 255;
  auto s = Scale(b.get(), m.get(), a.get(), 2, 1, 4, 1, 0);
  EXPECT_EQ(MaskRow(s.m.get(), 0, 4), "0011");
  EXPECT_EQ(s.a->data[3], 255);
  // Alpha alone is accepted, and it interpolates like a colour channel: a third of the way from 0
  // to 255 is 84 again.
  auto sm = Scale(nullptr, nullptr, a.get(), 2, 1, 3, 1, 1);
  EXPECT_EQ(sm.b, nullptr);
  EXPECT_EQ(sm.a->data[1], 84);
}

TEST(GfxTransform, QuarterTurnsArePermutations) {
  const int W = 5, H = 3;
  auto b = MakeBitmap(W, H, 0);
  for (int i = 0; i < W * H; ++i) At(b.get(), i % W, i / W) = 100 + i;
  double m[4];
  Rotation(90, m);
  qzBitmapPtr cur(AllocBitmap(W, H));
  std::memcpy(cur->pixels, b->pixels, W * H * 4);
  // Each result is the next source, so the sizes alternate between 3 x 5 and 5 x 3. The pixel
  // values 100 to 114 are distinct, and after sorting a lost or doubled one shows up at its index.
  for (int turn = 0; turn < 4; ++turn) {
    int ow = 0, oh = 0;
    auto t = Transform(cur.get(), nullptr, nullptr, cur->width, cur->height, m, 0, &ow, &oh);
    EXPECT_EQ(ow, turn % 2 == 0 ? H : W);
    EXPECT_EQ(oh, turn % 2 == 0 ? W : H);
    for (int y = 0; y < oh; ++y) EXPECT_EQ(MaskRow(t.m.get(), y, ow), std::string(ow, '1'));
    auto words = Words(t.b.get());
    std::sort(words.begin(), words.end());
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(words[i], uint32_t(100 + i)) << "turn " << turn;
    cur = std::move(t.b);
  }
  EXPECT_EQ(Words(cur.get()), Words(b.get()));
  // A positive angle turns counter-clockwise on the screen: the top-right corner goes to the top left.
  auto once = Transform(b.get(), nullptr, nullptr, W, H, m, 0);
  EXPECT_EQ(At(once.b.get(), 0, 0), uint32_t(100 + W - 1));
  // Smoothed, a half turn samples exact pixel centres too.
  auto c = MakeBitmap(W, H, 0);
  for (int i = 0; i < W * H; ++i) At(c.get(), i % W, i / W) = Px(i, 2 * i, 3 * i, 0x5A);
  double half[4];
  Rotation(180, half);
  auto h = Transform(c.get(), nullptr, nullptr, W, H, half, 1);
  for (int i = 0; i < W * H; ++i) {
    // A half turn sends pixel i to W * H - 1 - i, so the first comes from index 14. The values
    // must be exact although the sine of 180 degrees is not quite zero in doubles; the 0x5A pad
    // comes out as 0.
    const int j = W * H - 1 - i;
    EXPECT_EQ(At(h.b.get(), i % W, i / W), Px(j, 2 * j, 3 * j)) << i;
  }
}

TEST(GfxTransform, FullyHiddenSmoothSource) {
  auto b = MakeBitmap(4, 4, Px(1, 2, 3));
  qzPlanePtr m(AllocMaskPlane(4, 4, 1));
  double r[4];
  Rotation(30, r);
  int ow = 0, oh = 0;
  auto t = Transform(b.get(), m.get(), nullptr, 4, 4, r, 1, &ow, &oh);
  for (int y = 0; y < oh; ++y) EXPECT_EQ(MaskRow(t.m.get(), y, ow), std::string(ow, '0'));
}

TEST(GfxTransform, SingularAndBadMatrices) {
  auto b = MakeBitmap(4, 3, Px(1, 2, 3));
  // The box is still measured, |1| * 4 + |1| * 3 = 7 each way, but the determinant is 0, so no
  // result pixel can be traced back to the source and the mask stays empty.
  const double singular[4] = {1, 1, 1, 1};
  int ow = 0, oh = 0;
  auto t = Transform(b.get(), nullptr, nullptr, 4, 3, singular, 0, &ow, &oh);
  EXPECT_EQ(ow, 7);
  EXPECT_EQ(oh, 7);
  for (int y = 0; y < oh; ++y) EXPECT_EQ(MaskRow(t.m.get(), y, ow), std::string(ow, '0'));
  const double nan[4] = {NAN, 0, 0, 1};
  const double huge[4] = {1e6, 0, 0.5, 1};
  qzBitmap* nb = nullptr;
  // A size that is not a number and one of about 4000000 columns both give an error and no bitmap.
  // The calls also show that the outputs for the planes and sizes may be null.
  EXPECT_EQ(TransformImage(b.get(), nullptr, nullptr, 0, 0, 4, 3, nan, 0, &nb, nullptr, nullptr, nullptr, nullptr),
            kErrOutOfMemory);
  EXPECT_EQ(TransformImage(b.get(), nullptr, nullptr, 0, 0, 4, 3, huge, 0, &nb, nullptr, nullptr, nullptr, nullptr),
            kErrOutOfMemory);
  EXPECT_EQ(nb, nullptr);
}

TEST(GfxTransform, SizesOfPureScales) {
  qzLayerTransform t;
  ResetTransform(&t);
  int32_t w = 0, h = 0;
  t.m0 = t.m3 = 0.5;
  ASSERT_EQ(GetTransformedSize(&t, 3, 3, &w, &h), 0);
  // 3 * 0.5 = 1.5 is cut to 1, and 1 * 0.5 would be cut to 0 but is held at 1.
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  ASSERT_EQ(GetTransformedSize(&t, 1, 1, &w, &h), 0);
  EXPECT_EQ(w, 1);
  // A target size comes out exactly, though (61 / 7) * 7 is a hair below 61.
  ResetTransform(&t);
  t.width = 61;
  t.height = 61;
  UpdateLayerMatrix(&t, 7, 7);
  // Confirms that the product really falls short. Cutting it would give 60, so the 61 below has to
  // come from the requested size.
  ASSERT_LT(t.m0 * 7, 61.0);
  ASSERT_EQ(GetTransformedSize(&t, 7, 7, &w, &h), 0);
  EXPECT_EQ(w, 61);
  EXPECT_EQ(h, 61);
  // A display that scales its layers gives its own scaled size.
  ResetTransform(&t);
  t.m0 = t.m3 = 1.5;
  const qzDisplayScaleInfo d{1.5, 1.5, 11, 7, 17, 11};
  // 11 * 1.5 = 16.5: the display's own figure is 17, while the same call without the display cuts
  // to 16.
  ASSERT_EQ(GetTransformedSize(&t, 11, 7, &w, &h, &d), 0);
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 11);
  ASSERT_EQ(GetTransformedSize(&t, 11, 7, &w, &h), 0);
  EXPECT_EQ(w, 16);
}

TEST(GfxTransform, ApplyPlacesAndChoosesTheRoutine) {
  auto b = MakeBitmap(4, 2, 0);
  for (int i = 0; i < 8; ++i) At(b.get(), i % 4, i / 4) = i + 1;
  qzLayerTransform t;
  ResetTransform(&t);
  qzBitmap* nb = nullptr;
  qzPlane *nm = nullptr, *na = nullptr;
  int32_t x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(ApplyImageTransform(b.get(), nullptr, nullptr, 0, 0, 10, 20, 4, 2, &t, &nb, &nm, &na, &x, &y, &w, &h), 0);
  qzBitmapPtr copy(nb);
  EXPECT_EQ(Words(copy.get()), Words(b.get()));
  EXPECT_EQ(nm, nullptr);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(w, 4);
  // A quarter turn about the top-left corner: noise like 9.999999999999982 still places at 10.
  t.rotate = 90;
  UpdateLayerMatrix(&t, 4, 2);
  ASSERT_EQ(ApplyImageTransform(b.get(), nullptr, nullptr, 0, 0, 10, 20, 4, 2, &t, &nb, &nm, &na, &x, &y, &w, &h), 0);
  qzBitmapPtr turned(nb);
  qzPlanePtr turnedMask(nm);
  EXPECT_EQ(x, 10);
  // The corner pixel stays at (10, 20) and the four-pixel row now runs upward from it, ending at
  // 20 - 3 = 17. The two rows become columns 10 and 11.
  EXPECT_EQ(y, 17);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 4);
  // Scaling takes the scaler: exactly the target size.
  ResetTransform(&t);
  t.width = 8;
  t.height = 4;
  UpdateLayerMatrix(&t, 4, 2);
  ASSERT_EQ(ApplyImageTransform(b.get(), nullptr, nullptr, 0, 0, 0, 0, 4, 2, &t, &nb, &nm, &na, &x, &y, &w, &h), 0);
  qzBitmapPtr scaled(nb);
  EXPECT_EQ(scaled->width, 8);
  EXPECT_EQ(At(scaled.get(), 7, 3), 8u);
}

namespace {

// Everything a transform call gives back, for comparing two forms of it byte for byte.
struct TransformResult {
  int err = 0;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> pixels, mask, alpha;
  // Compares error, sizes and the three byte vectors, so a missing plane, kept as an empty vector,
  // differs from a present one.
  bool operator==(const TransformResult&) const = default;
};

// Copies whole rows of bytesPerRow, so padding at the row ends must agree as well.
std::vector<uint8_t> Bytes(const uint8_t* p, int32_t bytesPerRow, int32_t rows) {
  return p ? std::vector<uint8_t>(p, p + static_cast<size_t>(bytesPerRow) * rows) : std::vector<uint8_t>{};
}

template <typename Fn>
TransformResult RunTransform(Fn fn) {
  qzBitmap* nb = nullptr;
  qzPlane *nm = nullptr, *na = nullptr;
  TransformResult r;
  r.err = fn(&nb, &nm, &na, &r.w, &r.h);
  qzBitmapPtr b(nb);
  qzPlanePtr m(nm), a(na);
  if (b) r.pixels = Bytes(b->pixels, b->bytesPerRow, b->height);
  if (m) r.mask = Bytes(m->data, m->bytesPerRow, m->height);
  if (a) r.alpha = Bytes(a->data, a->bytesPerRow, a->height);
  return r;
}

std::vector<const qzgfx::RowKernels*> AllKernelSets() {
  std::vector<const qzgfx::RowKernels*> v{&qzgfx::ScalarRowKernels()};
  if (auto* k = qzgfx::Sse2RowKernels()) v.push_back(k);
  if (auto* k = qzgfx::Avx2RowKernels()) v.push_back(k);
  return v;
}

// A matrix of one of the kinds layers and brushes use, or an arbitrary one.
void RandomMatrix(std::mt19937& rng, double m[4]) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int kind = static_cast<int>(rng() % 6);
  if (kind <= 1) {  // a turn, in whole degrees or any angle, with a scale
    const int degrees = static_cast<int>(rng() % 720) - 360;
    const double scale = kind == 0 ? 1.0 : 0.25 + 2.75 * unit(rng);
    Rotation(degrees, m);
    // About half of the kind 1 cases replace the whole-degree matrix with one at an angle in
    // radians, laid out the same way; the scale is applied afterwards to both.
    if (kind == 1 && rng() % 2) {
      const double t = unit(rng) * 6.283185307179586, c = std::cos(t), s = std::sin(t);
      m[0] = c, m[1] = s, m[2] = -s, m[3] = c;
    }
    for (int i = 0; i < 4; ++i) m[i] *= scale;
  } else if (kind == 2) {  // scales and flips
    const double f[] = {1, -1, 0.5, -0.5, 2, -2, 1.5, 0.37, -3};
    m[0] = f[rng() % 9] * (rng() % 2 ? 1.0 : 0.5 + unit(rng));
    m[3] = f[rng() % 9];
    m[1] = m[2] = 0;
    if (rng() % 3 == 0) std::swap(m[0], m[1]), std::swap(m[2], m[3]);  // a transpose with flips
  } else if (kind == 3) {                                              // quarter turns given exactly
    const double q[4][4] = {{0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}, {1, 0, 0, 1}};
    const auto* pick = q[rng() % 4];
    std::copy(pick, pick + 4, m);
  } else if (kind == 4) {  // arbitrary, some nearly singular
    for (int i = 0; i < 4; ++i) m[i] = (unit(rng) - 0.5) * 4;
    // Makes the determinant m0 * m3 - m1 * m2 about m0 * 1e-9: with 2, 1, 1 the last entry is 0.5
    // + 1e-9 and the determinant 2e-9. The test on m[0] keeps the division defined.
    if (rng() % 4 == 0) m[3] = m[1] * m[2] / (m[0] == 0 ? 1 : m[0]) + 1e-9;
  } else {  // singular, or tiny down to vanishing
    const double s[5][4] = {{1, 1, 1, 1}, {2, 1, 4, 2}, {1e-3, 0, 0, 1e-3}, {1e-10, 0, 0, 1e-10}, {3e-10, 1e-10, 0, 2}};
    const auto* pick = s[rng() % 5];
    std::copy(pick, pick + 4, m);
  }
}

}  // namespace

// The row kernels step along each row in vector lanes; every byte of every
// result must still equal the per-pixel reference, for each kernel set.
TEST(GfxTransform, RowKernelsEqualThePerPixelReference) {
  std::mt19937 rng(20261219);
  const auto sets = AllKernelSets();
  for (int rep = 0; rep < 400; ++rep) {
    const bool big = rep % 20 == 0;
    const int32_t W = 1 + static_cast<int32_t>(rng() % (big ? 300 : 40));
    const int32_t H = 1 + static_cast<int32_t>(rng() % (big ? 300 : 40));
    const int32_t sx = static_cast<int32_t>(rng() % 3), sy = static_cast<int32_t>(rng() % 3);
    // The picture is at least as large as the offset plus the W x H part, so the read area stays
    // inside it. The spare columns and the offset let the picture's width differ from W.
    const int32_t bw = W + sx + static_cast<int32_t>(rng() % 3), bh = H + sy + static_cast<int32_t>(rng() % 2);
    const int planes = static_cast<int>(rng() % 4);  // 0 none, 1 mask, 2 alpha, 3 mask without a bitmap
    const int smooth = static_cast<int>(rng() % 2);
    auto b = MakeBitmap(bw, bh, 0);
    for (int32_t i = 0; i < bw * bh; ++i) At(b.get(), i % bw, i / bw) = rng();
    // Now and then a source in another word layout, which smoothing reads through its channels.
    if (rep % 8 == 3) b->pixelFormat = QZPF_XRGB32;
    qzPlanePtr mask, alpha;
    if (planes == 1 || planes == 3) {
      mask.reset(AllocMaskPlane(bw, bh, 1));
      const bool dense = rng() % 2;
      // OR of two draws sets about three bits in four, AND about one in four. Filling all of
      // bytesPerRow also puts noise into any bits beyond the width.
      for (int32_t i = 0; i < mask->bytesPerRow * bh; ++i)
        mask->data[i] = static_cast<uint8_t>(dense ? rng() | rng() : rng() & rng());
    }
    if (planes == 2) {
      alpha.reset(AllocAlphaPlane(bw, bh, 1));
      for (int32_t i = 0; i < alpha->bytesPerRow * bh; ++i) alpha->data[i] = static_cast<uint8_t>(rng());
    }
    double m[4];
    RandomMatrix(rng, m);
    const qzBitmap* src = planes == 3 ? nullptr : b.get();
    const auto want = RunTransform([&](qzBitmap** ob, qzPlane** om, qzPlane** oa, int32_t* ow, int32_t* oh) {
      return TransformImageReference(src, mask.get(), alpha.get(), sx, sy, W, H, m, smooth, ob, om, oa, ow, oh);
    });
    for (const qzgfx::RowKernels* k : sets) {
      const auto got = RunTransform([&](qzBitmap** ob, qzPlane** om, qzPlane** oa, int32_t* ow, int32_t* oh) {
        return TransformImageUsing(*k, src, mask.get(), alpha.get(), sx, sy, W, H, m, smooth, ob, om, oa, ow, oh);
      });
      ASSERT_TRUE(got == want) << k->name << " case " << rep << ": " << W << "x" << H << " at " << sx << "," << sy
                               << " planes " << planes << " smooth " << smooth << " matrix " << m[0] << " " << m[1]
                               << " " << m[2] << " " << m[3];
    }
  }
}

// The public entry point is the fastest set; it too matches the reference on a 30-degree turn of a large picture.
TEST(GfxTransform, TheDefaultPathMatchesTheReferenceOnALargeTurn) {
  std::mt19937 rng(30);
  auto b = MakeBitmap(320, 200, 0);
  for (int32_t i = 0; i < 320 * 200; ++i) At(b.get(), i % 320, i / 320) = rng();
  double m[4];
  Rotation(30, m);
  for (int smooth = 0; smooth < 2; ++smooth) {
    const auto want = RunTransform([&](qzBitmap** ob, qzPlane** om, qzPlane** oa, int32_t* ow, int32_t* oh) {
      return TransformImageReference(b.get(), nullptr, nullptr, 0, 0, 320, 200, m, smooth, ob, om, oa, ow, oh);
    });
    // No kernel set is passed, so the routine's own choice is what gets compared.
    const auto got = RunTransform([&](qzBitmap** ob, qzPlane** om, qzPlane** oa, int32_t* ow, int32_t* oh) {
      return TransformImage(b.get(), nullptr, nullptr, 0, 0, 320, 200, m, smooth, ob, om, oa, ow, oh);
    });
    EXPECT_TRUE(got == want) << "smooth " << smooth;
  }
}
