// Scale factors found back in turned matrices, the general-transform flag they decide, and the shared tables.
#include <cmath>

#include <gtest/gtest.h>

#include "graphics/geometry.h"
#include "graphics/transform.h"

namespace {

// The fixed-extent span is built from a bare pointer, so m must really hold four doubles.
void Turned(double m[4], double sx, double sy, int32_t rotate) {
  ComputeTransformMatrix(std::span<double, 4>(m, 4), 0, 0, 10, 10, sx, sy, rotate);
}

TEST(SineCosineTables, HoldTheAngleThreeSixtyMinusTheEntry) {
  const auto sine = SineTable();
  const auto cosine = CosineTable();
  EXPECT_EQ(cosine[0], std::cos(360 * 0.017453292519943295));
  // Entry i belongs to the angle 360 - i, so entry 90 is the sine of 270 degrees, -1. The exact
  // comparison needs the same degree constant as the table. Entry 360 exists too, which makes at
  // least 361 entries.
  EXPECT_EQ(sine[90], std::sin(270 * 0.017453292519943295));
  EXPECT_DOUBLE_EQ(sine[90], -1.0);
  EXPECT_EQ(sine[360], 0.0);
  EXPECT_DOUBLE_EQ(cosine[180], -1.0);
}

TEST(DecomposeMatrix, FindsTheFactorsOfATurnedScale) {
  double m[4];
  Turned(m, 2, 3, 30);
  double sx = 0, sy = 0;
  EXPECT_EQ(DecomposeMatrix(m, &sx, &sy), 1);
  EXPECT_NEAR(sx, 2, 1e-9);
  EXPECT_NEAR(sy, 3, 1e-9);
}

TEST(DecomposeMatrix, FindsNoTurnInAPlainScale) {
  const double m[4] = {2, 0, 0, 3};
  double sx = 0, sy = 0;
  EXPECT_EQ(DecomposeMatrix(m, &sx, &sy), 0);
}

TEST(DecomposeMatrix, FindsNothingBetweenWholeDegrees) {
  // A turn of 30.5 degrees with equal factors of 2 is a true rotation, yet only whole degrees are
  // recognised, so the result is 0.
  const double a = 30.5 * 0.017453292519943295;
  const double m[4] = {2 * std::cos(a), 2 * std::sin(a), -2 * std::sin(a), 2 * std::cos(a)};
  double sx = 0, sy = 0;
  EXPECT_EQ(DecomposeMatrix(m, &sx, &sy), 0);
}

TEST(UpdateTransformFlags, ClearsTheFlagForFactorsCloseTogether) {
  struct Case {
    const char* what;
    double sx, sy;
    int32_t flag;
  } cases[] = {{"2 and 2.005", 2, 2.005, 0}, {"2 and 2.02", 2, 2.02, 1}, {"equal factors", 1.5, 1.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qzLayerTransform t{};
    ResetTransform(&t);
    double m[4];
    Turned(m, c.sx, c.sy, 30);
    t.m0 = m[0], t.m1 = m[1], t.m2 = m[2], t.m3 = m[3];
    // The 7 is neither expected value, so a 0 or 1 afterwards was written by the call. A
    // difference of 0.005 counts as equal and 0.02 does not.
    t.generalTransform = 7;
    UpdateTransformFlags(&t);
    EXPECT_EQ(t.generalTransform, c.flag);
    EXPECT_NEAR(t.decomposedScaleX, c.sx, 1e-9);
  }
}

TEST(UpdateTransformFlags, LeavesAMatrixWithoutOffDiagonalAlone) {
  qzLayerTransform t{};
  ResetTransform(&t);
  t.m0 = 2, t.m3 = -3;
  // With m1 and m2 at zero the flag keeps whatever it held; starting from 1 and then from 0 shows
  // that neither value is forced.
  t.generalTransform = 1;
  UpdateTransformFlags(&t);
  EXPECT_EQ(t.generalTransform, 1);
  t.generalTransform = 0;
  UpdateTransformFlags(&t);
  EXPECT_EQ(t.generalTransform, 0);
}

TEST(UpdateTransformFlags, SetsTheFlagForAShear) {
  qzLayerTransform t{};
  ResetTransform(&t);
  t.m2 = 0.5;
  UpdateTransformFlags(&t);
  EXPECT_EQ(t.generalTransform, 1);
}

}  // namespace
