// Outlines of the drawn shapes: point counts by radius, corner radii, arc halves, polygon edges.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "draw/draw_style.h"
#include "draw/outline.h"
#include "draw/shape.h"
#include "graphics/transform.h"

namespace {

// Gives the builder room for the full point capacity, then cuts the vector to the count it
// returned. That count must not be negative, because the cast would turn it into a huge size.
std::vector<qzPointD> Outline(qzShape s) {
  std::vector<qzPointD> out(kDrawPointCapacity);
  out.resize(static_cast<size_t>(MakeShapeOutline(s, s.width, s.height, out)));
  return out;
}

qzShape Shape(int32_t type, int32_t w, int32_t h) {
  qzShape s{};
  s.type = type;
  s.width = w;
  s.height = h;
  return s;
}

TEST(MakeShapeOutline, SamplesCirclesCoarserForSmallRadii) {
  // The radii sit on both sides of each change of step: 2 and 3, 9 and 10, 14 and 15. A count is
  // the steps plus one closing point, so 5, 13, 21 and 73 points mean steps of 90, 30, 18 and 5
  // degrees.
  struct Case {
    int32_t radius;
    size_t points;
  } cases[] = {{1, 5}, {2, 5}, {3, 13}, {9, 13}, {10, 21}, {14, 21}, {15, 73}, {400, 73}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    // A side of w pixels spans 0 to w - 1, so radius r needs a side of 2r + 1.
    const auto pts = Outline(Shape(QZ_SHAPE_CIRCLE, 2 * c.radius + 1, 2 * c.radius + 1));
    EXPECT_EQ(pts.size(), c.points);
    EXPECT_EQ(pts.front(), pts.back());
  }
}

TEST(MakeShapeOutline, PlacesACircleInItsOwnBox) {
  const auto pts = Outline(Shape(QZ_SHAPE_CIRCLE, 11, 11));
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const qzPointD& p : pts) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(y1, 10);
}

TEST(MakeShapeOutline, RoundsBoxCornersByTheRoundLevel) {
  for (int32_t level : {100, 150}) {
    SCOPED_TRACE(level);
    // Half the shorter side, 20 / 2 = 10, is the largest radius, so level 150 must give the same
    // points as 100.
    qzShape s = Shape(QZ_SHAPE_BOX, 40, 20);
    s.roundLevel = level;
    const auto pts = Outline(s);
    ASSERT_FALSE(pts.empty());
    // Radius 10 takes 18-degree steps: six points per corner, the top-left one from (10, 0) to (0, 10).
    EXPECT_EQ(pts.size(), 4u * 6u + 1u);
    EXPECT_EQ(pts[0], (qzPointD{10, 0}));
    EXPECT_EQ(pts[5], (qzPointD{0, 10}));
    EXPECT_EQ(pts[11], (qzPointD{10, 19}));
  }
}

TEST(MakeShapeOutline, DrawsAPlainBoxAsItsFourCorners) {
  const auto pts = Outline(Shape(QZ_SHAPE_BOX, 7, 3));
  const std::vector<qzPointD> want = {{0, 0}, {6, 0}, {6, 2}, {0, 2}, {0, 0}};
  EXPECT_EQ(pts, want);
}

TEST(MakeShapeOutline, GivesAnArcTheWholeEllipseBoxFirst) {
  qzShape s = Shape(QZ_SHAPE_ARC, 21, 21);
  s.startAngle = 0;
  s.endAngle = 90;
  s.clockwise = 1;
  const auto cw = Outline(s);
  ASSERT_GE(cw.size(), 4u);
  EXPECT_EQ(cw[0], (qzPointD{0, 0}));
  EXPECT_EQ(cw[1], (qzPointD{20, 20}));
  // From 6 o'clock back to 3 o'clock, then the centre, closed on the first arc point.
  for (size_t i = 2; i + 2 < cw.size(); ++i) EXPECT_TRUE(cw[i].x >= 10 && cw[i].y >= 10);
  EXPECT_EQ(cw[cw.size() - 2], (qzPointD{10, 10}));
  // The ring closes on index 2, since indices 0 and 1 hold the corners of the ellipse box.
  EXPECT_EQ(cw.back(), cw[2]);
  s.clockwise = 0;
  const auto acw = Outline(s);
  // The other direction sweeps 270 degrees instead of 90 and so needs more points.
  EXPECT_GT(acw.size(), cw.size());
}

TEST(MakeShapeOutline, NormalisesHugeArcAnglesWithoutSpinning) {
  qzShape s = Shape(QZ_SHAPE_ARC, 21, 21);
  // INT32_MAX is 127 modulo 360; taking off one turn at a time would need almost six million
  // rounds.
  s.startAngle = INT32_MAX;
  s.endAngle = 0;
  s.clockwise = 1;
  EXPECT_GT(Outline(s).size(), 3u);
  s.clockwise = 0;
  s.startAngle = 0;
  s.endAngle = INT32_MAX;
  EXPECT_GT(Outline(s).size(), 3u);
}

TEST(MakePolygonEdge, GrowsTheBoundingBoxOfASpike) {
  std::vector<qzPointD> out(kDrawPointCapacity);
  const auto n = MakePolygonEdge(std::vector<qzPointD>{{0, 0}, {30, 0}, {0, 0.01}, {0, 0}}, 5, out);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(out[0], (qzPointD{-5, -5}));
  // The box of the points grows by 5 on each side; the 0.01 is dropped, so the lower edge is 5 and
  // not 5.01.
  EXPECT_EQ(out[2], (qzPointD{35, 5}));
}

TEST(MakePolygonEdge, MovesTheSidesOfASquareOutByTheEdge) {
  std::vector<qzPointD> out(kDrawPointCapacity);
  const auto n = MakePolygonEdge(std::vector<qzPointD>{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 3, out);
  ASSERT_EQ(n, 5);
  for (int i = 0; i < 4; ++i) {
    // From the centre (5, 5) each side lies 5 + 3 = 8 away; comparing distances leaves the order
    // of the corners open.
    EXPECT_NEAR(std::fabs(out[i].x - 5), 8, 1e-9);
    EXPECT_NEAR(std::fabs(out[i].y - 5), 8, 1e-9);
  }
}

}  // namespace
