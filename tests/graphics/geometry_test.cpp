// The shared rectangle and matrix arithmetic: overlap by inclusive corners, rectangles scaled by their first and
// last pixel, and the matrices of target sizes, scale factors and turns.
#include "graphics/geometry.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

namespace {

// Each box is left, top, right, bottom with the right and bottom pixels included, so {0, 0, 9, 9}
// covers ten by ten pixels. A box starting at column 9 shares a pixel with it, one starting at 10
// does not.
struct Overlap {
  const char* what;
  int32_t a[4], b[4];
  bool overlaps;
};

TEST(RectsOverlap, CountsSharedEdgesAsOverlap) {
  const Overlap cases[] = {
      {"the same rectangle", {0, 0, 9, 9}, {0, 0, 9, 9}, true},
      {"one inside the other", {0, 0, 9, 9}, {3, 3, 4, 4}, true},
      {"a shared corner pixel", {0, 0, 9, 9}, {9, 9, 20, 20}, true},
      {"side by side", {0, 0, 9, 9}, {10, 0, 20, 9}, false},
      {"the other to the left", {10, 0, 20, 9}, {0, 0, 9, 9}, false},
      {"the other below", {0, 0, 9, 9}, {0, 10, 9, 20}, false},
      {"the other above", {0, 10, 9, 20}, {0, 0, 9, 9}, false},
      {"a crossing bar", {-5, 4, 30, 5}, {0, 0, 9, 9}, true},
      // A 0 x 0 box at (5, 5) has the corners (5, 5)-(4, 4); the edge test does not refuse it.
      {"a zero-size box inside", {5, 5, 4, 4}, {0, 0, 9, 9}, true},
  };
  // The left/right and above/below cases appear with the boxes swapped as well, so a comparison
  // missing on one side fails a case.
  for (const Overlap& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RectsOverlap(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.overlaps);
  }
}

// Unlike Overlap, both rectangles here are x, y, width, height.
struct Scaled {
  const char* what;
  int32_t in[4];
  double fx, fy;
  int32_t out[4];
};

TEST(ScaleRect, ScalesTheFirstAndTheLastPixel) {
  const Scaled cases[] = {
      {"factor 1 keeps the rectangle", {3, 4, 5, 6}, 1, 1, {3, 4, 5, 6}},
      // The last pixel, 9, goes to 18: one pixel short of the doubled edge.
      {"doubling ten pixels gives nineteen", {0, 0, 10, 10}, 2, 2, {0, 0, 19, 19}},
      {"halves round to even", {1, 3, 1, 1}, 0.5, 0.5, {0, 2, 1, 1}},
      {"an even half rounds down, the odd one up", {5, 0, 2, 1}, 0.5, 1, {2, 0, 2, 1}},
      {"a negative start rounds to even too", {-3, 0, 4, 1}, 1.5, 1, {-4, 0, 5, 1}},
      {"the far pixel of a huge rectangle saturates", {INT32_MAX - 1, 0, 10, 1}, 1, 1, {INT32_MAX - 1, 0, 2, 1}},
  };
  // The width follows from the two rounded ends: x = -3, width 4 has the last pixel 0. At 1.5 the
  // ends become -4.5, rounded to -4, and 0, so the width is 0 - (-4) + 1 = 5.
  for (const Scaled& c : cases) {
    SCOPED_TRACE(c.what);
    // No case expects -1, so an output left unwritten fails.
    int32_t x = -1, y = -1, w = -1, h = -1;
    ScaleRect(c.in[0], c.in[1], c.in[2], c.in[3], c.fx, c.fy, &x, &y, &w, &h);
    EXPECT_EQ(x, c.out[0]);
    EXPECT_EQ(y, c.out[1]);
    EXPECT_EQ(w, c.out[2]);
    EXPECT_EQ(h, c.out[3]);
  }
}

TEST(ScaleRect, SkipsTheOutputsNotAskedFor) {
  int32_t w = 0;
  ScaleRect(0, 0, 10, 4, 2, 2, nullptr, nullptr, &w, nullptr);
  EXPECT_EQ(w, 19);
  // With every output null there is nothing to compare; the call only has to return.
  ScaleRect(0, 0, 10, 4, 2, 2, nullptr, nullptr, nullptr, nullptr);
}

// tw and th are the target size, w and h the own size, and rotate is in degrees. sx scales m[0]
// and m[1], sy scales m[2] and m[3], so the scale applies before the turn.
struct Matrix {
  const char* what;
  int32_t tw, th, w, h;
  double sx, sy;
  int32_t rotate;
  double m[4];
};

TEST(ComputeTransformMatrix, TakesTheTargetSizeOrTheFactorsThenTurns) {
  // The constant turns degrees into radians.
  const double c30 = std::cos(30 * 0.017453292519943295), s30 = std::sin(30 * 0.017453292519943295);
  const Matrix cases[] = {
      {"a target size ignores the factors", 200, 100, 100, 100, 3, 4, 0, {2, 0, 0, 1}},
      {"target 0 x 0 takes the factors", 0, 0, 100, 100, 3, 4, 0, {3, 0, 0, 4}},
      {"the own size takes the factors", 100, 50, 100, 50, 3, 4, 0, {3, 0, 0, 4}},
      {"a target of 0 stands for its own side only", 0, 200, 100, 100, 3, 4, 0, {1, 0, 0, 2}},
      {"the sizes give a ratio, not a quotient", 150, 50, 100, 100, 1, 1, 0, {1.5, 0, 0, 0.5}},
      {"no pixels to scale from keeps the factors", 5, 5, 0, 10, 3, 4, 0, {3, 0, 0, 4}},
      // 90 turns by 270 degrees: the right-hand direction (1, 0) goes up the screen, to (0, -1).
      {"a quarter turn", 0, 0, 4, 2, 1, 1, 90, {0, -1, 1, 0}},
      {"a turn of 30 by 330 degrees", 0, 0, 1, 1, 2, 3, 30, {2 * c30, -2 * s30, 3 * s30, 3 * c30}},
      {"-30 turns by 390 degrees, as 30 would", 0, 0, 1, 1, 2, 3, -30, {2 * c30, 2 * s30, -3 * s30, 3 * c30}},
      {"a half turn mirrors both axes", 0, 0, 1, 1, 2, 3, 180, {-2, 0, 0, -3}},
  };
  for (const Matrix& c : cases) {
    SCOPED_TRACE(c.what);
    double m[4] = {9, 9, 9, 9};
    ComputeTransformMatrix(m, c.tw, c.th, c.w, c.h, c.sx, c.sy, c.rotate);
    // The tolerance is needed for the turns: in doubles the cosine of 90 degrees comes out near
    // 6e-17, not 0.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m[i], c.m[i], 1e-12) << "m" << i;
  }
}

// The comparisons are exact on purpose. The sine of a full turn in doubles is about -2.4e-16, so
// putting 360 through it would leave a tiny nonzero m[1].
TEST(ComputeTransformMatrix, LeavesAPlainScaleExactForNoTurnAndWholeTurns) {
  for (const int32_t rotate : {0, 360, -360, 720}) {
    SCOPED_TRACE(rotate);
    double m[4] = {9, 9, 9, 9};
    ComputeTransformMatrix(m, 0, 0, 10, 10, 2, 3, rotate);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], 3);
  }
}

TEST(UpdateLayerMatrix, TakesTheGivenMatrixOverEverythingElse) {
  qzLayerTransform t;
  ResetTransform(&t);
  // The width and the turn would change the result if they were used; the four distinct entries
  // below also reveal a swapped pair.
  t.width = 200;
  t.rotate = 45;
  t.transformGiven = 1;
  t.transform[0] = 1;
  t.transform[1] = 2;
  t.transform[2] = 3;
  t.transform[3] = 4;
  UpdateLayerMatrix(&t, 100, 100);
  EXPECT_EQ(t.m0, 1);
  EXPECT_EQ(t.m1, 2);
  EXPECT_EQ(t.m2, 3);
  EXPECT_EQ(t.m3, 4);
}

TEST(UpdateLayerMatrix, RecomputesTheTargetSizeForANewSize) {
  qzLayerTransform t;
  ResetTransform(&t);
  t.width = 200;
  t.height = 100;
  UpdateLayerMatrix(&t, 100, 100);
  EXPECT_EQ(t.m0, 2);
  EXPECT_EQ(t.m3, 1);
  // The target stays in width and height while the factors follow the size passed in: 200 / 50 = 4
  // and 100 / 50 = 2.
  UpdateLayerMatrix(&t, 50, 50);
  EXPECT_EQ(t.m0, 4);
  EXPECT_EQ(t.m1, 0);
  EXPECT_EQ(t.m2, 0);
  EXPECT_EQ(t.m3, 2);
  // The target gives the factors 2 and 1 again, and the quarter turn moves them to m1 = -2 and m2
  // = 1. Had scalex counted, m1 would be -5.
  t.rotate = 90;
  t.scalex = 5;  // ignored beside a target size other than the own
  UpdateLayerMatrix(&t, 100, 100);
  EXPECT_NEAR(t.m0, 0, 1e-12);
  EXPECT_NEAR(t.m1, -2, 1e-12);
  EXPECT_NEAR(t.m2, 1, 1e-12);
  EXPECT_NEAR(t.m3, 0, 1e-12);
  // A null transform must be accepted; returning is the whole check.
  UpdateLayerMatrix(nullptr, 1, 1);
}

}  // namespace
