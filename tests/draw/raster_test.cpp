// The rasteriser's pieces on their own: coverage canvases, the rectangle fills, the thin line writers, the frame of
// a box and the clipping of a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "draw/box_line.h"
#include "draw/canvas.h"
#include "draw/raster.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"

namespace {

// Counts the covered pixels within the width only, so the padding bytes at the end of a row never
// enter the result.
int Lit(const qzCanvas& c) {
  int n = 0;
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x) n += c.Row(y)[x] != 0;
  return n;
}

TEST(Canvas, IsZeroedWithRowsPaddedToFourBytes) {
  qzCanvas c;
  ASSERT_TRUE(CreateCanvas(5, 3, &c));
  EXPECT_EQ(c.stride, 8);
  EXPECT_EQ(Lit(c), 0);
  EXPECT_FALSE(CreateCanvas(0, 3, &c));
  EXPECT_FALSE(CreateCanvas(40000, 1, &c));
}

TEST(Canvas, DrawsNothingPastThickness255OrForOnePoint) {
  qzCanvas c;
  ASSERT_TRUE(CreateCanvas(20, 20, &c));
  // Both ends are inclusive: 2 to 17 is 16 pixels, which gives the 16 x 16 expected of the fill
  // below.
  const std::vector<qzPoint> square = {{2, 2}, {17, 2}, {17, 17}, {2, 17}, {2, 2}};
  DrawCanvasPolygon(&c, square, false, 300);
  DrawCanvasLine(&c, 0, 0, 19, 19, false, 256);
  DrawCanvasPolygon(&c, std::vector<qzPoint>{{3, 3}}, false, 0);
  EXPECT_EQ(Lit(c), 0);
  // Thickness 0 fills the polygon. The same canvas is used again, so the earlier calls must have
  // left it empty for this count to hold.
  DrawCanvasPolygon(&c, square, false, 0);
  EXPECT_EQ(Lit(c), 16 * 16);
}

TEST(FillRectImage, FramesAOnePixelRectangleOnce) {
  qzBitmapPtr b(AllocBitmap(3, 3));
  FillBitmapRect(b.get(), 0, 0, 3, 3, 0);
  qzPlanePtr a(AllocAlphaPlane(3, 3, 1));
  // The 55 is a transparency: the alpha plane receives 255 - 55 = 200. All four sides of the frame
  // fall on the single pixel (1, 1).
  FillRectImage(b.get(), 1, 1, 1, 1, nullptr, a.get(), 0xFF0000, 55, false);
  EXPECT_EQ(ReadBitmapPixel(b.get(), 1, 1, 0), 0xFF0000u);
  EXPECT_EQ(a->data[1 * a->bytesPerRow + 1], 200);
  EXPECT_EQ(a->data[0], 0);
  // Partly outside: cut, never written past the images.
  FillRectImage(b.get(), -5, 2, 100, 100, nullptr, a.get(), 0x00FF00, 0, true);
  // The rectangle starts at column -5 and row 2, so after cutting, the last row is filled from
  // column 0.
  EXPECT_EQ(ReadBitmapPixel(b.get(), 0, 2, 0), 0x00FF00u);
}

TEST(FillPolygonSpans, AnAntialiasedHorizontalLineIsFullyCovered) {
  qzBitmapPtr b(AllocBitmap(10, 4));
  FillBitmapRect(b.get(), 0, 0, 10, 4, 0);
  qzPlanePtr a(AllocAlphaPlane(10, 4, 1));
  const qzSpanLine line{1, 2, 8, 2};
  qzSpanRequest rq;
  rq.bitmap = b.get();
  rq.alpha = a.get();
  rq.colour = 0xFFFFFF;
  rq.line = &line;
  rq.lineThickness = 1;
  rq.antialias = true;
  FillPolygonSpans(rq);
  // Columns 1 and 8 are both part of the line. Antialiasing must neither weaken its ends nor
  // spread coverage to columns 0 and 9.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(a->data[2 * a->bytesPerRow + x], x >= 1 && x <= 8 ? 255 : 0) << x;
  // A line running off the bitmap writes only inside it.
  const qzSpanLine off{-20, -3, 30, 9};
  // At x = 0 this line is at y = 1.8 and at x = 9 at y = 3.96, so its middle part does cross the
  // bitmap.
  rq.line = &off;
  rq.antialias = false;
  FillPolygonSpans(rq);
}

TEST(DrawBoxFrame, TintsEveryBorderPixelOnce) {
  qzBitmapPtr b(AllocBitmap(5, 4));
  FillBitmapRect(b.get(), 0, 0, 5, 4, 0);
  // Transparency 128 leaves a weight of 127, which takes black to 126 (0x7E). A corner blended
  // twice by the same formula would reach 189, so the comparison shows when two sides share a
  // pixel.
  DrawBoxFrame(b.get(), nullptr, nullptr, 0, 0, 5, 4, {}, 0xFFFFFF, 128, 255, 0);
  const uint32_t once = 0x7E7E7E;  // 0 + floor(255 x 127 / 256) per channel
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const bool border = x == 0 || y == 0 || x == 4 || y == 3;
      EXPECT_EQ(ReadBitmapPixel(b.get(), x, y, 0), border ? once : 0u) << x << "," << y;
    }
}

TEST(DrawBoxFrame, LeavesCutSidesOut) {
  qzBitmapPtr b(AllocBitmap(4, 4));
  FillBitmapRect(b.get(), 0, 0, 4, 4, 0);
  qzSideClip sides;
  // Only the right column is left out; its corner pixels belong to the top and bottom rows.
  sides.right = 1;
  DrawBoxFrame(b.get(), nullptr, nullptr, 0, 0, 4, 4, sides, 0xFFFFFF, 0, 255, 0);
  EXPECT_EQ(ReadBitmapPixel(b.get(), 3, 1, 0), 0u);
  EXPECT_EQ(ReadBitmapPixel(b.get(), 3, 0, 0), 0xFFFFFFu);  // the top row reaches the corner
  EXPECT_EQ(ReadBitmapPixel(b.get(), 0, 1, 0), 0xFFFFFFu);
}

TEST(ClipLineToRect, MovesEndsOntoTheBounds) {
  struct Case {
    const char* what;
    // The four values are x and y of the first end, then x and y of the second. Both bounds are
    // inclusive, as the last case shows by ending at x = 100.
    int32_t in[4], low, high;
    bool kept;
    int32_t out[4];
  } cases[] = {
      {"inside", {2, 3, 8, 9}, 0, 10, true, {2, 3, 8, 9}},
      {"both left", {-5, 0, -1, 9}, 0, 10, false, {-5, 0, -1, 9}},
      {"crossing the left", {-10, 5, 10, 5}, 0, 15, true, {0, 5, 10, 5}},
      {"a slope truncated", {-4, 0, 4, 3}, 0, 10, true, {0, 1, 4, 3}},
      {"far ends in 64 bits", {-2147483647, 0, 2147483647, 100}, 0, 100, true, {0, 50, 100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clip changes the ends in place, so it works on a copy. In the sloped case x moves from
    // -4 to 0, halfway along, and y = 1.5 is cut to 1.
    int32_t v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    EXPECT_EQ(ClipLineToRect(&v[0], &v[1], &v[2], &v[3], c.low, c.high), c.kept);
    // A rejected line has no defined ends to compare, so the output column of such a case is not
    // read.
    if (c.kept) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.out[i]) << i;
    }
  }
}

}  // namespace
