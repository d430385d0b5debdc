// Shapes as masks: the integer sine and cosine tables, arc outlines, one edge of polygon clipping, the even-odd
// fill of a mask plane, and points turned about an anchor.
#include "graphics/polygon_mask.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/bitmap.h"
#include "graphics/transform.h"
#include "test_util.h"

namespace {

using gfxtest::MaskRow;

using Points = std::vector<qzPoint>;

qzPlanePtr Mask(int32_t w, int32_t h) { return qzPlanePtr(AllocMaskPlane(w, h, 1)); }

std::vector<std::string> Rows(const qzPlane* m) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < m->height; ++y) rows.push_back(MaskRow(m, y, m->width));
  return rows;
}

void Fill(qzPlane* m, const Points& pts) {
  std::vector<int32_t> work(pts.size());
  FillMaskPolygon(m, pts, work);
}

// ---- tables ------------------------------------------------------------------------------------------------------

TEST(TrigTables, MultiplesOfThirtyDegreesAreExact) {
  // Truncating a rounded std::sin would give 511 for these: the exact values are 512.
  struct Entry {
    int32_t degrees, sine, cosine;
  };
  const Entry cases[] = {{0, 0, 1024},      {30, 512, 886},   {60, 886, 512},   {90, 1024, 0},
                         {120, 886, -512},  {150, 512, -886}, {180, 0, -1024},  {210, -512, -886},
                         {240, -886, -512}, {270, -1024, 0},  {300, -886, 512}, {330, -512, 886}};
  for (const Entry& e : cases) {
    SCOPED_TRACE(e.degrees);
    EXPECT_EQ(Sine1024(e.degrees), e.sine);
    EXPECT_EQ(Cosine1024(e.degrees), e.cosine);
  }
}

TEST(TrigTables, OtherDegreesTruncateTowardZero) {
  for (int32_t d = 0; d < 360; ++d) {
    if (d % 30 == 0) continue;  // exact rational values, checked above
    SCOPED_TRACE(d);
    const double rad = d * 3.14159265358979323846 / 180.0;
    EXPECT_EQ(Sine1024(d), static_cast<int32_t>(1024.0 * std::sin(rad)));
    EXPECT_EQ(Cosine1024(d), static_cast<int32_t>(1024.0 * std::cos(rad)));
  }
}

TEST(TrigTables, KeepTheSymmetriesOfTheExactValues) {
  for (int32_t d = 0; d < 360; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(Sine1024(d), Sine1024(180 - d));   // sin(180 - d) = sin d
    EXPECT_EQ(Sine1024(-d), -Sine1024(d));       // odd, and truncation is symmetric
    EXPECT_EQ(Cosine1024(d), Sine1024(90 - d));  // the complement
    EXPECT_EQ(Sine1024(d + 720), Sine1024(d));   // whole turns wrap
  }
}

// ---- arcs --------------------------------------------------------------------------------------------------------

TEST(MakeArcPoints, FullCircleHas361PointsAndEndsWhereItStarts) {
  Points out(400);
  ASSERT_EQ(MakeArcPoints(out, 10, 10, 0, 360), 361);
  EXPECT_EQ(out[0], (qzPoint{20, 10}));  // 10 + (21 x 1024) / 2048
  EXPECT_EQ(out[360], out[0]);
  EXPECT_EQ(out[90], (qzPoint{10, 20}));  // angles grow clockwise on the screen: 90 is straight down
  EXPECT_EQ(out[180], (qzPoint{0, 10}));  // 10 + (21 x -1024) / 2048 = 10 - 10
  EXPECT_EQ(out[270], (qzPoint{10, 0}));
  for (int i = 0; i < 361; ++i) {
    EXPECT_GE(out[i].x, 0);
    EXPECT_LE(out[i].x, 20);
    EXPECT_GE(out[i].y, 0);
    EXPECT_LE(out[i].y, 20);
  }
}

TEST(MakeArcPoints, PieSliceClosesThroughTheCentre) {
  Points out(93);
  ASSERT_EQ(MakeArcPoints(out, 10, 5, 0, 90), 93);
  EXPECT_EQ(out[0], (qzPoint{20, 5}));
  EXPECT_EQ(out[90], (qzPoint{10, 10}));  // 5 + (11 x 1024) / 2048: the 5.5 truncated
  EXPECT_EQ(out[91], (qzPoint{10, 5}));
  EXPECT_EQ(out[92], out[0]);
}

TEST(MakeArcPoints, CountsFollowTheAngles) {
  struct Case {
    const char* what;
    int32_t start, end, count;
  };
  const Case cases[] = {
      {"the full circle", 0, 360, 361}, {"a full turn from elsewhere is a pie", 1, 360, 362},
      {"one degree", 45, 45, 3},        {"start past end writes the start point only, then closes", 200, 100, 3},
      {"a quarter", 270, 360, 93},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ArcPointCount(c.start, c.end), c.count);
    Points out(c.count, qzPoint{-1, -1});
    ASSERT_EQ(MakeArcPoints(out, 7, 3, c.start, c.end), c.count);
    if (c.count == 3) {
      EXPECT_EQ(out[1], (qzPoint{7, 3}));
      EXPECT_EQ(out[2], out[0]);
    }
  }
}

TEST(MakeArcPoints, NegativeDivisionsTruncateTowardZero) {
  Points out(3);
  // rx 1: (3 x cos 120) / 2048 = -1536 / 2048 = -0.75, which truncates to 0, not -1.
  ASSERT_EQ(MakeArcPoints(out, 1, 1, 120, 120), 3);
  EXPECT_EQ(out[0], (qzPoint{1, 2}));  // y: 1 + (3 x 886) / 2048 = 1 + 1
}

TEST(MakeArcPoints, AnglesOutsideATurnWrap) {
  // Callers pass 0..360; other angles name the same directions instead of reading outside the tables.
  Points wrapped(93), plain(93);
  ASSERT_EQ(MakeArcPoints(wrapped, 12, 8, -90, 0), 93);
  ASSERT_EQ(MakeArcPoints(plain, 12, 8, 270, 360), 93);
  EXPECT_EQ(wrapped, plain);
  ASSERT_EQ(MakeArcPoints(wrapped, 12, 8, 630, 720), 93);
  EXPECT_EQ(wrapped, plain);
}

TEST(MakeArcPoints, WritesNothingWithoutRoom) {
  Points out(92, qzPoint{-7, -7});
  EXPECT_EQ(MakeArcPoints(out, 10, 5, 0, 90), 0);
  for (const qzPoint& p : out) EXPECT_EQ(p, (qzPoint{-7, -7}));
  EXPECT_EQ(MakeArcPoints({}, 10, 5, 0, 360), 0);
}

// ---- clipping ----------------------------------------------------------------------------------------------------

struct ClipCase {
  const char* what;
  Points in;
  int32_t c, edge;
  Points want;
};

TEST(ClipPolygonEdge, CutsAgainstEachEdge) {
  const Points tri = {{-10, 0}, {10, 0}, {10, 10}};
  const ClipCase cases[] = {
      {"the left edge", tri, 0, QZ_CLIP_LEFT, {{0, 0}, {10, 0}, {10, 10}, {0, 5}}},
      {"the top edge keeps points on the line", tri, 0, QZ_CLIP_TOP, tri},
      // (10,0)-(10,10) is vertical: its crossing keeps its x. (-10,0)-(10,10) crosses y = 5 at x = 0.
      {"the bottom edge", tri, 5, QZ_CLIP_BOTTOM, {{-10, 0}, {10, 0}, {10, 5}, {0, 5}}},
      {"the right edge", tri, 0, QZ_CLIP_RIGHT, {{-10, 0}, {0, 0}, {0, 5}}},
      {"all outside", tri, 20, QZ_CLIP_LEFT, {}},
      // m = -10 / 3; y = 0 + trunc(-3.33...) = -3, toward zero rather than down.
      {"crossings truncate toward zero",
       {{0, 0}, {3, -10}, {3, 0}},
       1,
       QZ_CLIP_LEFT,
       {{1, -3}, {3, -10}, {3, 0}, {1, 0}}},
      // (0,0)-(3,10) on y = 5: x = 0 + trunc(5 / (10 / 3)) = 1. The way back, (-3,10)-(0,0), measures from its
      // own first point: -3 + trunc(-5 / (-10 / 3)) = -2, so the cut is not mirrored.
      {"a horizontal edge divides by the slope",
       {{0, 0}, {3, 10}, {-3, 10}},
       5,
       QZ_CLIP_TOP,
       {{1, 5}, {3, 10}, {-3, 10}, {-2, 5}}},
      {"a single point inside", {{4, 4}}, 0, QZ_CLIP_LEFT, {{4, 4}}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    Points in = c.in;
    in.push_back({});
    Points out(2 * c.in.size() + 1, qzPoint{-99, -99});
    const int32_t n = ClipPolygonEdge(static_cast<int32_t>(c.in.size()), in, out, c.c, c.edge);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(in.back(), in.front());  // the first point repeated behind the last
  }
}

TEST(ClipPolygonEdge, RefusesWhatItCannotDo) {
  Points in = {{0, 0}, {5, 0}, {5, 5}, {}};
  Points out(6);
  EXPECT_EQ(ClipPolygonEdge(0, in, out, 0, QZ_CLIP_LEFT), 0);
  EXPECT_EQ(ClipPolygonEdge(-2, in, out, 0, QZ_CLIP_LEFT), 0);
  EXPECT_EQ(ClipPolygonEdge(3, in, out, 0, 4), 0);
  EXPECT_EQ(ClipPolygonEdge(3, in, out, 0, -1), 0);
  EXPECT_EQ(ClipPolygonEdge(3, std::span(in).first(3), out, 0, QZ_CLIP_LEFT), 0);  // no room for the repeat
  EXPECT_EQ(ClipPolygonEdge(3, in, std::span(out).first(5), 0, QZ_CLIP_LEFT), 0);
  EXPECT_EQ(ClipPolygonEdge(3, in, out, 0, QZ_CLIP_LEFT), 3);
}

TEST(ClipPolygonEdge, FourEdgesBringAnArcInsideItsArea) {
  // A circle of radius 20 about (20, 20) cut to a 16 x 12 area, as shaped wipes do.
  Points a(2 * 361 * 16 + 1), b(a.size());
  int32_t n = MakeArcPoints(a, 20, 20, 0, 360);
  const int32_t w = 16, h = 12;
  n = ClipPolygonEdge(n, a, b, 0, QZ_CLIP_LEFT);
  n = ClipPolygonEdge(n, b, a, 0, QZ_CLIP_TOP);
  n = ClipPolygonEdge(n, a, b, w - 1, QZ_CLIP_RIGHT);
  n = ClipPolygonEdge(n, b, a, h - 1, QZ_CLIP_BOTTOM);
  ASSERT_GT(n, 2);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_GE(a[i].x, 0);
    EXPECT_LE(a[i].x, w - 1);
    EXPECT_GE(a[i].y, 0);
    EXPECT_LE(a[i].y, h - 1);
  }
  auto m = Mask(w, h);
  Fill(m.get(), Points(a.begin(), a.begin() + n));
  EXPECT_TRUE(MaskBit(m->data, m->bytesPerRow, w - 1, h - 1));  // inside the circle
  EXPECT_FALSE(MaskBit(m->data, m->bytesPerRow, 0, 0));         // outside it
}

// ---- filling -----------------------------------------------------------------------------------------------------

TEST(FillMaskPolygon, SquareIncludesItsLastRowAndColumn) {
  auto m = Mask(6, 6);
  Fill(m.get(), {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  const std::vector<std::string> want = {"111110", "111110", "111110", "111110", "111110", "000000"};
  EXPECT_EQ(Rows(m.get()), want);
}

TEST(FillMaskPolygon, TriangleNarrowsRowByRow) {
  auto m = Mask(8, 7);
  // The slanted edge crosses row y at trunc(6.5 - y); the bottom row only through the last-scanline rule.
  Fill(m.get(), {{0, 0}, {6, 0}, {0, 6}});
  const std::vector<std::string> want = {"11111110", "11111100", "11111000", "11110000",
                                         "11100000", "11000000", "10000000"};
  EXPECT_EQ(Rows(m.get()), want);
}

TEST(FillMaskPolygon, EvenOddLeavesTwiceCoveredPixelsOut) {
  // The square traced twice: every row meets four crossings, two at each side, and only the sides are set.
  auto m = Mask(10, 9);
  Fill(m.get(), {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}, {8, 0}, {8, 8}, {0, 8}});
  for (int32_t y = 0; y < 9; ++y) EXPECT_EQ(MaskRow(m.get(), y, 10), "1000000010") << y;
}

TEST(FillMaskPolygon, SetsBitsButNeverClearsThem) {
  auto m = Mask(8, 3);
  gfxtest::SetMaskRow(m.get(), 1, "10000001");
  Fill(m.get(), {{2, 0}, {5, 0}, {5, 2}, {2, 2}});
  const std::vector<std::string> want = {"00111100", "10111101", "00111100"};
  EXPECT_EQ(Rows(m.get()), want);
}

TEST(FillMaskPolygon, DegenerateOutlines) {
  struct Case {
    const char* what;
    Points pts;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one point sets nothing", {{2, 1}}, {"00000", "00000", "00000"}},
      {"a flat line sets nothing", {{0, 1}, {4, 1}}, {"00000", "00000", "00000"}},
      // Its two edges are the same segment: each row meets it twice at one x.
      {"a vertical line sets its column", {{3, 0}, {3, 2}}, {"00010", "00010", "00010"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Mask(5, 3);
    Fill(m.get(), c.pts);
    EXPECT_EQ(Rows(m.get()), c.want);
  }
}

TEST(FillMaskPolygon, CutsSpansAndRowsToThePlane) {
  // Far larger than the plane on every side: every bit within the width is set, the padding bits past it and the
  // memory around the plane are left alone.
  auto m = Mask(8, 5);
  Fill(m.get(), {{-50, -40}, {300, -40}, {300, 200}, {-50, 200}});
  for (int32_t y = 0; y < 5; ++y) {
    EXPECT_EQ(m->data[y * m->bytesPerRow], 0xFF);
    EXPECT_EQ(m->data[y * m->bytesPerRow + 1], 0x00);  // the pad byte of an 8-wide mask
  }
  auto n = Mask(9, 4);
  Fill(n.get(), {{-3, -3}, {3, -3}, {3, 1}, {-3, 1}});  // hangs over the top-left corner
  const std::vector<std::string> want = {"111100000", "111100000", "000000000", "000000000"};
  EXPECT_EQ(Rows(n.get()), want);
  auto o = Mask(9, 4);
  Fill(o.get(), {{2, 10}, {6, 10}, {6, 20}});     // wholly below
  Fill(o.get(), {{2, -20}, {6, -10}, {6, -20}});  // wholly above
  Fill(o.get(), {{20, 0}, {30, 0}, {30, 3}});     // wholly to the right
  for (const std::string& row : Rows(o.get())) EXPECT_EQ(row, "000000000");
  // A plane whose rows are shorter than its width: the spans stop at the end of each row.
  uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};
  qzPlane shortRows{bytes, 20, 2, 1, 1};
  Fill(&shortRows, {{0, 0}, {19, 0}, {19, 1}, {0, 1}});
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x00);
}

TEST(FillMaskPolygon, LastRowRuleFollowsThePolygonEvenWhenCut) {
  // The polygon's bottom row (y 4) lies past the plane; rows 0..2 still follow the half-open rule.
  auto m = Mask(6, 3);
  Fill(m.get(), {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(MaskRow(m.get(), y, 6), "111110");
}

TEST(FillMaskPolygon, LongOutlinesFillLikeTheirCorners) {
  // A square traced through many points on its sides, below and above the size of the edge table that small
  // polygons are sorted into: the same bits as its four corners.
  auto corners = Mask(40, 40);
  Fill(corners.get(), {{3, 2}, {33, 2}, {33, 35}, {3, 35}});
  for (int32_t perSide : {100, 250, 400}) {
    SCOPED_TRACE(perSide);
    Points pts;
    for (int32_t i = 0; i < perSide; ++i) pts.push_back({3 + 30 * i / perSide, 2});
    for (int32_t i = 0; i < perSide; ++i) pts.push_back({33, 2 + 33 * i / perSide});
    for (int32_t i = 0; i < perSide; ++i) pts.push_back({33 - 30 * i / perSide, 35});
    for (int32_t i = 0; i < perSide; ++i) pts.push_back({3, 35 - 33 * i / perSide});
    auto m = Mask(40, 40);
    Fill(m.get(), pts);
    EXPECT_EQ(Rows(m.get()), Rows(corners.get()));
  }
}

TEST(FillMaskPolygon, DrawsNothingWithoutWorkRoomOrPlane) {
  auto m = Mask(6, 6);
  const Points sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  std::vector<int32_t> work(3);
  FillMaskPolygon(m.get(), sq, work);
  FillMaskPolygon(nullptr, sq, work);
  FillMaskPolygon(m.get(), {}, work);
  for (const std::string& row : Rows(m.get())) EXPECT_EQ(row, "000000");
}

// ---- turning points ----------------------------------------------------------------------------------------------

struct Box {
  int32_t left, top, width, height;
};

Box Turn(const double (&mat)[4], double ax, double ay, int32_t w, int32_t h, Points& pts, int move) {
  Box b{-1, -1, -1, -1};
  TransformPoints(mat, ax, ay, w, h, pts, move, &b.left, &b.top, &b.width, &b.height);
  return b;
}

TEST(TransformPoints, IdentityKeepsThePointsAndMeasuresThem) {
  const double id[4] = {1, 0, 0, 1};
  Points pts = {{3, 4}, {10, -2}, {-1, 7}};
  const Points before = pts;
  const Box b = Turn(id, 0.5, 0.5, 9, 9, pts, 0);
  EXPECT_EQ(pts, before);
  EXPECT_EQ(b.left, -1);
  EXPECT_EQ(b.top, -2);
  EXPECT_EQ(b.width, 12);
  EXPECT_EQ(b.height, 10);
}

TEST(TransformPoints, QuarterTurnAboutTheAnchor) {
  // The matrix of a turn by 90 degrees anticlockwise on the screen: x' = y, y' = -x about the anchor (5, 2).
  const double quarter[4] = {0, -1, 1, 0};
  Points pts = {{0, 0}, {9, 0}, {9, 4}, {0, 4}};
  const Box b = Turn(quarter, 0.5, 0.5, 10, 5, pts, 0);
  const Points want = {{3, 7}, {3, -2}, {7, -2}, {7, 7}};
  EXPECT_EQ(pts, want);
  EXPECT_EQ(b.left, 3);
  EXPECT_EQ(b.top, -2);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.height, 10);
}

TEST(TransformPoints, TruncatesTowardZeroAndMovesTheBoxToTheOrigin) {
  const double half[4] = {0.5, 0, 0, 0.5};
  Points pts = {{-3, -3}, {3, 3}, {4, -2}};
  // Anchor (trunc(3 x 0.5), trunc(3 x 0.5)) = (1, 1). The offset (3, -3) halves to (1.5, -1.5), which truncates to
  // (1, -1): the point lands on (2, 0), not on (2, -1).
  const Box b = Turn(half, 0.5, 0.5, 3, 3, pts, 1);
  const Points want = {{0, 0}, {3, 3}, {3, 1}};
  EXPECT_EQ(pts, want);
  EXPECT_EQ(b.left, -1);
  EXPECT_EQ(b.top, -1);
  EXPECT_EQ(b.width, 4);
  EXPECT_EQ(b.height, 4);
  Points odd = {{0, 0}};
  const double tiny[4] = {0.75, 0, 0, -0.75};  // offsets -1 and -1 give -0.75 and 0.75: both truncate to 0
  const Box c = Turn(tiny, 1, 1, 1, 1, odd, 0);
  EXPECT_EQ(odd[0], (qzPoint{1, 1}));
  EXPECT_EQ(c.width, 1);
}

TEST(TransformPoints, BoundsPointsFarOutAndAnEmptyList) {
  const double id[4] = {1, 0, 0, 1};
  Points far = {{150000, 200000}, {150010, 200020}};
  const Box b = Turn(id, 0, 0, 1, 1, far, 0);
  EXPECT_EQ(b.left, 150000);
  EXPECT_EQ(b.top, 200000);
  EXPECT_EQ(b.width, 11);
  EXPECT_EQ(b.height, 21);
  Points none;
  const Box e = Turn(id, 0, 0, 1, 1, none, 1);
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.height, 0);
}

TEST(TransformPoints, HoldsHugeResultsAtTheLimitsAndTakesNullOutputs) {
  const double big[4] = {1e12, 0, 0, -1e12};
  Points pts = {{2, 2}};
  TransformPoints(big, 0, 0, 1, 1, pts, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(pts[0], (qzPoint{INT32_MAX, INT32_MIN}));
  const double nan[4] = {std::nan(""), 0, 0, 1};
  Points p2 = {{5, 5}};
  int32_t w = -1;
  TransformPoints(nan, 0, 0, 1, 1, p2, 0, nullptr, nullptr, &w, nullptr);
  EXPECT_EQ(p2[0], (qzPoint{0, 5}));
  EXPECT_EQ(w, 1);
}

TEST(TransformPoints, TurnedBoxFillsLikeItsCorners) {
  // The four corners of a 12 x 8 box turned by 30 degrees, moved to the origin and filled: the shape of a turned
  // rectangular clip region.
  double m[4];
  const double r = 30 * 0.017453292519943295;
  m[0] = std::cos(r);
  m[1] = -std::sin(r);
  m[2] = std::sin(r);
  m[3] = std::cos(r);
  Points corners = {{0, 0}, {11, 0}, {11, 7}, {0, 7}};
  Box b{};
  TransformPoints(m, 0.5, 0.5, 12, 8, corners, 1, &b.left, &b.top, &b.width, &b.height);
  ASSERT_GT(b.width, 12);
  ASSERT_GT(b.height, 8);
  auto mask = Mask(b.width, b.height);
  Fill(mask.get(), corners);
  // Each corner is set; the corners of the box around it are not.
  for (const qzPoint& p : corners) EXPECT_TRUE(MaskBit(mask->data, mask->bytesPerRow, p.x, p.y)) << p.x << "," << p.y;
  EXPECT_FALSE(MaskBit(mask->data, mask->bytesPerRow, 0, 0));
  EXPECT_FALSE(MaskBit(mask->data, mask->bytesPerRow, b.width - 1, b.height - 1));
}

}  // namespace
