// Where a box goes: straight into the window and the background copy, in place into a selected brush, mask or
// alpha channel, or through a bitmap; each scene's pixels against a plain model of rectangles, blends and tiles.
// And the eight shadow directions with an edge, on boxes and circles.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/error_codes.h"
#include "draw/draw_style.h"
#include "draw/outline.h"
#include "draw/shape.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/display_fixture.h"
#include "runtime/road/option_tags.h"

namespace {

using Arg = DisplayArg;

// Gives each test an open display 1 of 24 x 16 pixels in 0x202020, small enough to compare whole
// pictures. Tests draw through script commands, build the expected picture with Plain and Put, and
// compare it with the background copy or the brush they selected.
class BoxPaths : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(W)}, {S("height"), N(H)}, {S("color"), N(0x202020)}}});
    Ok("OpenDisplay", {N(1)});
  }
  void TearDown() override {
    // The mask test changes a runtime option, which would otherwise carry over into the next test.
    SetRuntimeOptions(nullptr, {{kQzTagMaskMode, 0}, {kQzTagAlphaIntensity, 128}});
    DisplayFixture::TearDown();
  }
  qzDisplay* D() { return Display(1); }
  std::vector<uint32_t> Background() { return Rgb(D()->buffers->background.get()); }
  // Gives nullptr when the brush cannot be found.
  static qzBrush* Brush(int32_t n) {
    qzBrush* b = nullptr;
    return FindBrush({n, 0}, &b, 0) == 0 ? b : nullptr;
  }
  static constexpr int32_t W = 24, H = 16;
};

// A picture of w x h filled with `c`, and a rectangle of it set to `v`.
std::vector<uint32_t> Plain(int32_t w, int32_t h, uint32_t c) {
  return std::vector<uint32_t>(static_cast<size_t>(w * h), c);
}
void Put(std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw, int32_t rh,
         const std::function<uint32_t(uint32_t, int32_t, int32_t)>& f) {
  // The loop is clipped to the picture, but f gets offsets from the unclipped corner, so a pattern
  // stays anchored to the box even when the box is cut.
  for (int32_t j = std::max(0, y); j < std::min(h, y + rh); ++j)
    for (int32_t i = std::max(0, x); i < std::min(w, x + rw); ++i) {
      uint32_t& v = p[static_cast<size_t>(j * w + i)];
      v = f(v, i - x, j - y);
    }
}
uint32_t Tinted(uint32_t c, uint32_t to, int32_t level) {
  uint32_t out = 0;
  for (int s = 16; s >= 0; s -= 8) {
    const int32_t a = (c >> s) & 255, b = (to >> s) & 255;
    // Rounds down also when the channel falls. At level 127, blue going from 255 to 0 changes by
    // floor(-126.5) = -127 and ends at 128, while red going from 0 to 255 ends at 126; truncation
    // would leave blue at 129.
    const int32_t v = a + static_cast<int32_t>(std::floor((b - a) * level / 256.0));
    out |= static_cast<uint32_t>(v) << s;
  }
  return out;
}

TEST_F(BoxPaths, AnOpaqueBoxGoesStraightToTheWindow) {
  Ok("SetFillStyle", {N(1)});
  Ok("Box", {N(3), N(2), N(8), N(5), N(0xFF0000)});
  auto want = Plain(W, H, 0x202020);
  Put(want, W, H, 3, 2, 8, 5, [](uint32_t, int32_t, int32_t) { return 0xFF0000u; });
  EXPECT_EQ(Background(), want);
  // The background copy alone would not show a box that never reached the window, so the window is
  // also held against a full refresh.
  EXPECT_EQ(Shown(D()), Refreshed(D()));
}

TEST_F(BoxPaths, ATransparentBoxOnTheDisplayIsBlendedThroughABitmap) {
  Ok("SetFillStyle", {N(1)});
  // The top byte is the transparency, and multiplying by 1.0 passes the value as a double, since
  // it does not fit a signed 32-bit integer.
  Ok("Box", {N(3), N(2), N(8), N(5), N(0x80FF0000 * 1.0)});
  const auto bg = Background();
  // Alpha 127 over 0x20: between the two, neither.
  const uint32_t v = bg[static_cast<size_t>(4 * W + 5)];
  EXPECT_GT(v >> 16, 0x20u);
  EXPECT_LT(v >> 16, 0xFFu);
  EXPECT_LT(v & 0xFF, 0x20u);
  EXPECT_GT(v & 0xFF, 0u);
  // A pixel outside the box must keep the display's colour.
  EXPECT_EQ(bg[0], 0x202020u);
  EXPECT_EQ(Shown(D()), Refreshed(D()));
}

TEST_F(BoxPaths, ATransparentBoxIsTintedInPlaceIntoABrush) {
  Ok("CreateBrush", {N(1), N(10), N(10), N(0x0000FF)});
  Ok("SelectBrush", {N(1)});
  Ok("SetFillStyle", {N(1)});
  Ok("Box", {N(2), N(2), N(4), N(4), N(0x80FF0000 * 1.0)});
  Ok("EndSelect", {});
  auto want = Plain(10, 10, 0x0000FF);
  // Transparency 0x80 leaves a level of 255 - 128 = 127. Here the blend is checked exactly, on the
  // brush's own bitmap.
  Put(want, 10, 10, 2, 2, 4, 4, [](uint32_t c, int32_t, int32_t) { return Tinted(c, 0xFF0000, 127); });
  EXPECT_EQ(Rgb(Brush(1)->bitmap.get()), want);
}

TEST_F(BoxPaths, ABoxSetsTheBitsOfASelectedMask) {
  Ok("CreateBrush", {N(1), N(10), N(10), N(0x0000FF), Arg{{S("mask"), N(1)}}});
  Ok("SelectMask", {N(1)});
  SetRuntimeOptions(nullptr, {{kQzTagMaskMode, 1}});  // MASKINVISIBLE clears
  Ok("SetFillStyle", {N(1)});
  Ok("Box", {N(1), N(3), N(5), N(2)});
  Ok("EndSelect", {});
  const qzPlane* m = Brush(1)->mask.get();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      // The box covers columns 1 to 5 and rows 3 to 4; the bits around it must still be set, as
      // they were when the mask was created.
      const bool inside = x >= 1 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(MaskBit(m->data, m->bytesPerRow, x, y), inside ? 0 : 1) << x << "," << y;
    }
}

TEST_F(BoxPaths, ABoxWritesTheIntensityIntoASelectedAlphaChannel) {
  Ok("CreateBrush", {N(1), N(10), N(10), N(0x0000FF), Arg{{S("alphachannel"), N(1)}}});
  Ok("SelectAlphaChannel", {N(1)});
  Ok("SetFillStyle", {N(1)});
  // Asks for 10 x 10 pixels at (6, 6) of a 10 x 10 brush, so just the 4 x 4 corner may change from
  // 255 to the intensity 128.
  Ok("Box", {N(6), N(6), N(10), N(10)});  // cut on its right and bottom
  Ok("EndSelect", {});
  const qzPlane* a = Brush(1)->alpha.get();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      EXPECT_EQ(a->data[y * a->bytesPerRow + x], x >= 6 && y >= 6 ? 128 : 255) << x << "," << y;
}

TEST_F(BoxPaths, AGradientCutByTheDisplayKeepsItsFullExtent) {
  Ok("SetFillStyle", {N(2), N(2), N(0xFF0000), N(0x0000FF), N(0)});
  Ok("Box", {N(16), N(2), N(16), N(6)});
  qzBitmapPtr full(AllocBitmap(16, 6));
  // The model gradient is made at the full 16 columns although 8 are visible. Column 23 must show
  // gradient column 7; a gradient squeezed into the visible part would already have reached its
  // end there.
  DRAWGRADIENT(full.get(), 0, 0, 16, 6, 0xFF0000, 0x0000FF, 0);
  const auto g = Rgb(full.get());
  auto want = Plain(W, H, 0x202020);
  Put(want, W, H, 16, 2, 16, 6, [&](uint32_t, int32_t i, int32_t j) { return g[static_cast<size_t>(j * 16 + i)]; });
  EXPECT_EQ(Background(), want);
  EXPECT_EQ(Shown(D()), Refreshed(D()));
}

TEST_F(BoxPaths, ATextureCutOnlyOnTheRightIsTiledFromTheBoxCorner) {
  Ok("CreateBrush", {N(7), N(3), N(2), N(0x00FF00)});
  Ok("SelectBrush", {N(7)});
  // One white pixel in the 3 x 2 tile makes its phase visible: with the box at (5, 1), white must
  // appear at x = 5 and 8 in rows 1 and 3.
  Ok("Plot", {N(0), N(0), N(0xFFFFFF)});
  Ok("EndSelect", {});
  Ok("CreateBrush", {N(1), N(10), N(10), N(0x000000)});
  Ok("SelectBrush", {N(1)});
  Ok("SetFillStyle", {N(3), N(7)});
  Ok("Box", {N(5), N(1), N(20), N(4)});
  Ok("EndSelect", {});
  auto want = Plain(10, 10, 0);
  Put(want, 10, 10, 5, 1, 20, 4,
      [](uint32_t, int32_t i, int32_t j) { return (i % 3 == 0 && j % 2 == 0) ? 0xFFFFFFu : 0x00FF00u; });
  EXPECT_EQ(Rgb(Brush(1)->bitmap.get()), want);
}

TEST_F(BoxPaths, AnAntialiasedLineIntoAnAlphaChannelGoesPlainAtTheIntensity) {
  Ok("CreateBrush", {N(1), N(10), N(10), N(0x0000FF), Arg{{S("alphachannel"), N(1)}}});
  Ok("SelectAlphaChannel", {N(1)});
  Ok("SetFormStyle", {N(16)});
  Ok("Line", {N(0), N(0), N(9), N(3)});
  Ok("EndSelect", {});
  const qzPlane* a = Brush(1)->alpha.get();
  // A plain Bresenham line at level 128: no fringe of partial values.
  int drawn = 0;
  // The line runs from x = 0 to x = 9 with a smaller change in y, so a plain line has one pixel
  // per column, ten in all.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const uint8_t v = a->data[y * a->bytesPerRow + x];
      EXPECT_TRUE(v == 128 || v == 255) << x << "," << y << " " << int(v);
      drawn += v == 128;
    }
  EXPECT_EQ(drawn, 10);
}

// The eight shadow directions, each with an edge: where the shadow, the edge and the fill land.
TEST_F(BoxPaths, ShadowAndEdgeInEveryDirection) {
  // Direction 0 points up and the numbers go clockwise, so 3 is down and right and 7 is up and
  // left.
  const int32_t dx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  for (int dir = 0; dir < 8; ++dir) {
    SCOPED_TRACE(dir);
    for (const bool circle : {false, true}) {
      SCOPED_TRACE(circle ? "circle" : "box");
      Ok("Cls", {});
      // Style 1 drops the shadow and edge of the previous round; the two calls below then add
      // their bits to it.
      Ok("SetFormStyle", {N(1)});
      Ok("SetFillStyle", {N(1)});
      Ok("SetFormStyle", {N(32), N(0x0000FF), N(2), N(dir)});
      Ok("SetFormStyle", {N(64), N(0x00FF00), N(1)});
      // A 7 x 7 shape at (8, 5): the edge 1 around it, the shadow of the edge 2 away.
      if (circle) Ok("Circle", {N(8), N(5), N(3), N(0xFF0000)});
      else Ok("Box", {N(8), N(5), N(7), N(7), N(0xFF0000)});
      auto want = Plain(W, H, 0x202020);
      // Paints one layer of the expected picture: a square for the box, or the filled outline of a
      // circle of the same size.
      const auto paint = [&](int32_t x, int32_t y, int32_t size, uint32_t colour) {
        if (!circle) {
          Put(want, W, H, x, y, size, size, [&](uint32_t, int32_t, int32_t) { return colour; });
          return;
        }
        qzShape s{};
        s.type = QZ_SHAPE_CIRCLE, s.width = size, s.height = size;
        std::vector<qzPointD> pts(kDrawPointCapacity);
        // The outline is written into a buffer of full capacity, which is then cut to the number
        // of points returned.
        pts.resize(static_cast<size_t>(MakeShapeOutline(s, size, size, pts)));
        std::vector<cv::Point> cv;
        for (const qzPointD& p : pts) cv.emplace_back(static_cast<int>(p.x) + x, static_cast<int>(p.y) + y);
        cv::Mat m(H, W, CV_8UC1, cv::Scalar(0));
        const cv::Point* c = cv.data();
        const int n = static_cast<int>(cv.size());
        cv::fillPoly(m, &c, &n, 1, cv::Scalar(255), cv::LINE_8, 0);
        for (int j = 0; j < H; ++j)
          for (int i = 0; i < W; ++i)
            if (m.at<uint8_t>(j, i)) want[static_cast<size_t>(j * W + i)] = colour;
      };
      // The order matters, as later layers cover earlier ones. The edge widens the shape to 9 x 9
      // at (7, 4), and the shadow is that size too: in direction 3 it starts at (9, 6).
      paint(7 + 2 * dx[dir], 4 + 2 * dy[dir], 9, 0x0000FF);
      paint(7, 4, 9, 0x00FF00);
      paint(8, 5, 7, 0xFF0000);
      EXPECT_EQ(Background(), want);
      EXPECT_EQ(Shown(D()), Refreshed(D()));
    }
  }
}

}  // namespace
