// The box of a turned object and the sizes that keep an aspect ratio.
#include "graphics/placement.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/error_codes.h"

namespace {

// The matrix of a turn by `degrees`, as the transform routines make it (by 360 - degrees, converted with the
// system's factor), so that its rounding noise is the one real turns carry.
void Turn(int degrees, double m[4]) {
  const double a = (360 - degrees) * 0.017453292519943295;
  const double c = std::cos(a), s = std::sin(a);
  m[0] = c;
  m[1] = s;
  m[2] = -s;
  m[3] = c;
}

struct Box {
  const char* what;
  int32_t x, y, w, h;
  double ax, ay;
  int turn;  // degrees; -1 for the exact quarter turn (0, 1, -1, 0)
  int32_t out[4];
};

TEST(GetRotatedBoundingBox, GivesTheBoxAboutTheAnchor) {
  const Box cases[] = {
      {"an exact quarter turn about the centre", 10, 20, 100, 50, 0.5, 0.5, -1, {36, -5, 50, 100}},
      {"no turn keeps the own box", 10, 20, 100, 50, 0.5, 0.5, 0, {10, 20, 100, 50}},
      // Truncating the noisy 9.999999999999982 would give 9.
      {"a computed quarter turn about the corner", 10, 20, 100, 50, 0, 0, 90, {10, -79, 50, 100}},
      {"a computed quarter turn about the centre", 10, 20, 100, 50, 0.5, 0.5, 90, {35, -4, 50, 100}},
      // The corners are the first and last pixels about a centre of 50: the half turn lands one pixel over.
      {"a half turn about the centre", 10, 20, 100, 50, 0.5, 0.5, 180, {11, 21, 100, 50}},
      // 6.97 and -7.33 floor to 6 and -8; the box is 105.65 wide.
      {"an eighth turn floors a negative position", 10, 20, 100, 50, 0.5, 0.5, 45, {6, -8, 105, 105}},
  };
  for (const Box& c : cases) {
    SCOPED_TRACE(c.what);
    double m[4] = {0, 1, -1, 0};
    if (c.turn >= 0) Turn(c.turn, m);
    int32_t x = 0, y = 0, w = 0, h = 0;
    GetRotatedBoundingBox(c.x, c.y, c.w, c.h, c.ax, c.ay, m, &x, &y, &w, &h);
    EXPECT_EQ(x, c.out[0]);
    EXPECT_EQ(y, c.out[1]);
    EXPECT_EQ(w, c.out[2]);
    EXPECT_EQ(h, c.out[3]);
  }
}

TEST(GetRotatedBoundingBox, KeepsTheBoxOfAnObjectFarFromItsAnchor) {
  // Half a turn about the far right end: every corner maps beyond 250000.
  const double half[4] = {-1, 0, 0, -1};
  int32_t x = 0, y = 0, w = 0, h = 0;
  GetRotatedBoundingBox(0, 0, 250000, 1, 1, 0, half, &x, &y, &w, &h);
  EXPECT_EQ(x, 250001);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 250000);
  EXPECT_EQ(h, 1);
  GetRotatedBoundingBox(0, 0, 5, 5, 0, 0, half, nullptr, nullptr, nullptr, nullptr);
}

struct Aspect {
  const char* what;
  int32_t natW, natH, w, h;
  int result;
  int32_t outW, outH;
};

TEST(ResolveKeepAspectSize, ResolvesOneSideFromTheOther) {
  const Aspect cases[] = {
      {"the width from the height", 400, 300, KEEPASPRAT, 150, 0, 200, 150},
      {"the height from the width", 400, 300, 100, KEEPASPRAT, 0, 100, 75},
      {"neither side is left alone", 400, 300, 30, 40, 0, 30, 40},
      {"a side below 1 comes first", 640, 480, KEEPASPRAT, 0, kErrWidthHeightMustBePositive, KEEPASPRAT, 0},
      {"a negative side", 640, 480, -5, 10, kErrWidthHeightMustBePositive, -5, 10},
      {"both sides kept", 640, 480, KEEPASPRAT, KEEPASPRAT, kErrWrongUsage, KEEPASPRAT, KEEPASPRAT},
      {"a natural size without pixels has no ratio", 0, 300, KEEPASPRAT, 150, kErrWidthHeightMustBePositive, KEEPASPRAT,
       150},
      {"a half rounds up", 3, 2, KEEPASPRAT, 3, 0, 5, 3},
      {"two thirds round up", 3, 2, 100, KEEPASPRAT, 0, 100, 67},
      {"a third rounds down", 10, 3, KEEPASPRAT, 1, 0, 3, 1},
      // 1.49999999: its fraction is a half in single precision.
      {"the fraction is judged as a float", 149999999, 100000000, KEEPASPRAT, 1, 0, 2, 1},
  };
  for (const Aspect& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t w = c.w, h = c.h;
    EXPECT_EQ(ResolveKeepAspectSize(c.natW, c.natH, &w, &h), c.result);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
}

struct Resolve {
  const char* what;
  bool vertical;
  int32_t v, size, container, base;
  double anchor;
  int32_t out;
};

TEST(ResolvePosition, SizesAtTheEndsOfTheRangeGiveTheNearestPosition) {
  constexpr int32_t kMax = INT32_MAX;
  const Resolve cases[] = {
      {"a huge object just outside the left edge", false, QZ_POS_LEFTOUT - 4999, kMax, 640, 0, 0.0, INT32_MIN},
      {"a huge object at the right edge", false, QZ_POS_RIGHT - 4999, kMax, 640, 0, 0.0, INT32_MIN},
      {"a huge object's far anchor beyond the right edge", false, QZ_POS_RIGHTOUT + 4999, kMax, 640, 0, 1.0, kMax},
      {"a huge object centred on its far anchor", false, QZ_POS_CENTER, kMax, 640, 0, 1.0, 1073742144},
      {"a container far along the axis", false, QZ_POS_LEFT, 10, 640, kMax, 1.0, kMax},
      {"a huge object just above the top", true, QZ_POS_TOPOUT - 4999, kMax, 480, 0, 0.0, INT32_MIN},
      {"a huge object at the bottom", true, QZ_POS_BOTTOM - 4999, kMax, 480, 0, 0.0, INT32_MIN},
      {"a plain coordinate stays", false, -95000, kMax, 640, kMax, 1.0, -95000},
  };
  for (const Resolve& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t out = c.vertical ? ResolveYIn(c.v, c.size, c.container, c.base, c.anchor)
                                   : ResolveXIn(c.v, c.size, c.container, c.base, c.anchor);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
