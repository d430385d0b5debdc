// Drawing into windows: the framebuffer read back byte by byte (format 11: pad, R, G, B in memory).
#include <array>
#include <set>
#include <utility>

#include "graphics/bitmap.h"
#include "platform/qzos.h"
#include "runtime/reader/config.h"
#include "win_fixture.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

class DrawTest : public WinTest {
 protected:
  Pixel at(const qzDisplay* d, int x, int y) {
    const qzDisplayPlatform* dp = d->platform;
    Pixel p;
    std::memcpy(p.data(), &dp->framebuffer[static_cast<size_t>(y) * dp->fbWidth + x], 4);
    return p;
  }
  static Pixel rgb(uint32_t c) { return {0, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }
  // Every pixel of the display that is not black.
  std::set<std::pair<int, int>> painted(const qzDisplay* d) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < d->platform->fbHeight; ++y)
      for (int x = 0; x < d->platform->fbWidth; ++x)
        if (at(d, x, y) != Pixel{0, 0, 0, 0}) out.insert({x, y});
    return out;
  }
  // A format-11 bitmap whose pixel (x, y) has the bytes (0xEE pad, x, y, 0x40 + x + y).
  struct Bitmap {
    std::vector<uint8_t> bytes;
    qzosPixelView view;
  };
  static Bitmap bitmap(int w, int h, int extraBytesPerRow = 8) {
    Bitmap b;
    const int stride = w * 4 + extraBytesPerRow;
    b.bytes.assign(static_cast<size_t>(stride) * h, 0x77);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &b.bytes[static_cast<size_t>(y) * stride + x * 4];
        p[0] = 0xEE;
        p[1] = uint8_t(x);
        p[2] = uint8_t(y);
        p[3] = uint8_t(0x40 + x + y);
      }
    b.view = {b.bytes.data(), w, h, stride};
    return b;
  }
  static Pixel src(int x, int y) { return {0, uint8_t(x), uint8_t(y), uint8_t(0x40 + x + y)}; }
};

TEST_F(DrawTest, AFreshWindowIsBlack) {
  qzDisplay* d = addDisplay(5, 4);
  EXPECT_EQ(d->platform->fbWidth, 5);
  EXPECT_EQ(d->platform->fbHeight, 4);
  EXPECT_TRUE(painted(d).empty());
}

TEST_F(DrawTest, FillsArePixelExactAndClipped) {
  qzDisplay* d = addDisplay(8, 6);
  qzosWindowRectFill(d, 2, 1, 3, 2, 0x123456);
  std::set<std::pair<int, int>> want;
  for (int y = 1; y < 3; ++y)
    for (int x = 2; x < 5; ++x) want.insert({x, y});
  EXPECT_EQ(painted(d), want);
  EXPECT_EQ(at(d, 2, 1), (Pixel{0, 0x12, 0x34, 0x56}));

  qzosWindowRectFill(d, -2, 4, 5, 100, 0xFF0000);  // off the left and bottom edges
  qzosWindowRectFill(d, 6, -3, 100, 4, 0x00FF00);  // off the top and right edges
  qzosWindowRectFill(d, 9, 0, 3, 3, 0x0000FF);     // wholly outside
  qzosWindowRectFill(d, 0, 0, 0, 5, 0x0000FF);     // empty
  EXPECT_EQ(at(d, 0, 5), rgb(0xFF0000));
  EXPECT_EQ(at(d, 2, 4), rgb(0xFF0000));
  EXPECT_EQ(at(d, 3, 4), rgb(0));
  EXPECT_EQ(at(d, 7, 0), rgb(0x00FF00));
  EXPECT_EQ(at(d, 6, 0), rgb(0x00FF00));
  EXPECT_EQ(at(d, 6, 1), rgb(0));
  EXPECT_EQ(painted(d).size(), 6u + 6u + 2u);

  qzosWindowWritePixel(d, 7, 5, 0xABCDEF);
  qzosWindowWritePixel(d, 8, 5, 0xABCDEF);
  qzosWindowWritePixel(d, -1, 0, 0xABCDEF);
  EXPECT_EQ(at(d, 7, 5), rgb(0xABCDEF));
}

TEST_F(DrawTest, UnscaledBlitsCopyTheBytesAndDropThePad) {
  qzDisplay* d = addDisplay(6, 5);
  Bitmap b = bitmap(4, 3);
  qzosWindowBlit(b.view, 0, 0, d, 1, 1, 4, 3, 0, 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
      EXPECT_EQ(at(d, x, y), inside ? src(x - 1, y - 1) : Pixel{}) << x << "," << y;
    }
}

TEST_F(DrawTest, BlitsClipOnBothSides) {
  qzDisplay* d = addDisplay(4, 4);
  Bitmap b = bitmap(5, 5);
  // Destination off the top left: the source moves along.
  qzosWindowBlit(b.view, 1, 1, d, -1, -2, 3, 4, 0, 0, 0);
  EXPECT_EQ(at(d, 0, 0), src(2, 3));
  EXPECT_EQ(at(d, 1, 1), src(3, 4));
  EXPECT_EQ(at(d, 2, 0), Pixel{});
  EXPECT_EQ(at(d, 0, 2), Pixel{});
  // A source rectangle beyond the bitmap is cut to it.
  qzosWindowBlit(b.view, 3, 3, d, 2, 2, 10, 10, 0, 0, 0);
  EXPECT_EQ(at(d, 2, 2), src(3, 3));
  EXPECT_EQ(at(d, 3, 3), src(4, 4));
  // A negative source position and sizes that overflow 32 bits copy nothing wrong.
  qzosWindowBlit(b.view, -3, -3, d, 0, 0, 4, 4, 0, 0, 0);
  EXPECT_EQ(at(d, 3, 3), src(0, 0));
  qzosWindowBlit(b.view, 0, 0, d, 0x7FFFFFF0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0);
  EXPECT_EQ(at(d, 3, 3), src(0, 0));
}

TEST_F(DrawTest, ScaledBlitsFillTheScaledSizeAtTheOrigin) {
  qzDisplay* d = addDisplay(8, 8);
  Bitmap b = bitmap(2, 2);
  qzosWindowBlit(b.view, 0, 0, d, 10, 3, 2, 2, 4, 4, 0);  // dx, dy do not matter
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(at(d, x, y), x < 4 && y < 4 ? src(x / 2, y / 2) : Pixel{}) << x << "," << y;

  // Downscaling takes the source pixel under each target pixel's centre.
  qzDisplay* e = addDisplay(3, 3);
  Bitmap big = bitmap(6, 6);
  qzosWindowBlit(big.view, 0, 0, e, 0, 0, 6, 6, 3, 2, 0);
  EXPECT_EQ(at(e, 0, 0), src(1, 1));
  EXPECT_EQ(at(e, 1, 0), src(3, 1));
  EXPECT_EQ(at(e, 2, 0), src(5, 1));
  EXPECT_EQ(at(e, 2, 1), src(5, 4));
  EXPECT_EQ(at(e, 0, 2), Pixel{});

  // Larger than the window: clipped.
  qzosWindowBlit(b.view, 0, 0, e, 0, 0, 2, 2, 300, 300, 0);
  EXPECT_EQ(at(e, 2, 2), src(0, 0));
}

TEST_F(DrawTest, LinesFollowTheBresenhamTable) {
  using Points = std::set<std::pair<int, int>>;
  struct Case {
    int x1, y1, x2, y2;
    Points points;
  };
  const Case cases[] = {
      {5, 9, 2, 3, {{5, 9}, {5, 8}, {4, 7}, {4, 6}, {3, 5}, {3, 4}, {2, 3}}},
      {0, 0, 7, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}}},
      {7, 3, 0, 0, {{7, 3}, {6, 3}, {5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {1, 1, 4, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {2, 0, 2, 4, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}},
      {3, 3, 3, 3, {{3, 3}}},
      {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {0, 5, 6, 0, {{0, 5}, {1, 4}, {2, 3}, {3, 3}, {4, 2}, {5, 1}, {6, 0}}},
      {-2, 1, 1, 1, {{0, 1}, {1, 1}}},  // clipped at the edge
  };
  for (const Case& c : cases) {
    qzDisplay* d = addDisplay(12, 12);
    qzosWindowLine(d, c.x1, c.y1, c.x2, c.y2, 0xFFFFFF);
    EXPECT_EQ(painted(d), c.points) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
  }
}

TEST_F(DrawTest, DrawingMarksTheChangedRectangle) {
  qzDisplay* d = addDisplay(12, 12);
  qz::PresentDisplay(d);
  EXPECT_TRUE(d->platform->dirty.empty());
  qzosWindowLine(d, 5, 9, 2, 3, 0xFFFFFF);
  const qzosRect r = d->platform->dirty;
  EXPECT_EQ(r.x0, 2);
  EXPECT_EQ(r.y0, 3);
  EXPECT_EQ(r.x1 - r.x0, 4);
  EXPECT_EQ(r.y1 - r.y0, 7);
  qz::PresentDisplay(d);
  EXPECT_TRUE(d->platform->dirty.empty());
}

TEST_F(DrawTest, OnlyOpenDisplaysAreDrawnInto) {
  qzDisplay* d = addDisplay(4, 4);
  d->state = QZ_DISPSTATE_MINIMIZED;
  Bitmap b = bitmap(4, 4);
  qzosWindowBlit(b.view, 0, 0, d, 0, 0, 4, 4, 0, 0, 0);
  qzosWindowRectFill(d, 0, 0, 4, 4, 0xFFFFFF);
  qzosWindowLine(d, 0, 0, 3, 3, 0xFFFFFF);
  EXPECT_TRUE(painted(d).empty());
  qzosWindowBlit(b.view, 0, 0, d, 0, 0, 4, 4, 0, 0, QZOS_BLIT_EVEN_IF_CLOSED);
  EXPECT_EQ(at(d, 3, 3), src(3, 3));

  // No window at all (closed, or never opened): nothing happens, even with flag 16.
  qzosCloseWindow(d);
  qzosWindowBlit(b.view, 0, 0, d, 0, 0, 4, 4, 0, 0, QZOS_BLIT_EVEN_IF_CLOSED);
  qzosWindowRectFill(d, 0, 0, 4, 4, 0xFFFFFF);
  qzosFlipDisplay(nullptr, d);
  EXPECT_TRUE(d->platform->framebuffer.empty());
  qzDisplay bare{};
  bare.state = QZ_DISPSTATE_OPEN;
  qzosWindowBlit(b.view, 0, 0, &bare, 0, 0, 4, 4, 0, 0, QZOS_BLIT_EVEN_IF_CLOSED);
  qzosWindowLine(&bare, 0, 0, 3, 3, 0xFFFFFF);
  qzosFlipDisplay(nullptr, &bare);
}

TEST_F(DrawTest, ShapedWindowsCarryTheirAlphaInThePadByte) {
  auto d = std::make_unique<qzDisplay>();
  d->width = 9;
  d->height = 2;
  for (auto& s : d->handlers) s = {-1, -1};
  ASSERT_EQ(qzosAllocDisplayData(d.get()), 0);
  // Mask rows of width / 8 + 1 bytes; bit 7 is the leftmost pixel.
  const uint8_t mask[] = {0xA0, 0x80, 0x01, 0x00};
  qzosPlaneView m{mask, 2};
  ASSERT_EQ(qzosOpenWindowView(d.get(), 1, &m, nullptr), 0);
  d->state = QZ_DISPSTATE_OPEN;
  const auto& plane = d->platform->alphaPlane;
  EXPECT_EQ(std::vector<uint8_t>(plane.begin(), plane.begin() + 9),
            (std::vector<uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(plane.begin() + 9, plane.end()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 255, 0}));
  EXPECT_EQ(d->platform->transparent, 1);
  EXPECT_EQ(d->platform->composited, 1);

  Bitmap b = bitmap(9, 2);
  qzosWindowBlit(b.view, 0, 0, d.get(), 0, 0, 9, 2, 0, 0, 0);
  Pixel p0, p1;
  std::memcpy(p0.data(), &d->platform->framebuffer[0], 4);
  std::memcpy(p1.data(), &d->platform->framebuffer[1], 4);
  EXPECT_EQ(p0, (Pixel{0xFF, 0, 0, 0x40}));  // source pad 0xEE or-ed with alpha 255
  EXPECT_EQ(p1, (Pixel{0xEE, 1, 0, 0x41}));

  // With an alpha plane the bytes are copied row by row.
  qzosCloseWindow(d.get());
  std::vector<uint8_t> alpha(12 * 2);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 10);
  qzosPlaneView a{alpha.data(), 12};
  ASSERT_EQ(qzosOpenWindowView(d.get(), 0, nullptr, &a), 0);
  EXPECT_EQ(d->platform->alphaPlane[9], 120);
  EXPECT_EQ(d->platform->alphaPlane[8], 80);
  qzosFreeDisplayData(d.get());
}

TEST_F(DrawTest, APlaneSmallerThanTheWindowShapesOnlyWhatItCovers) {
  auto d = std::make_unique<qzDisplay>();
  d->width = 20;
  d->height = 3;
  for (auto& s : d->handlers) s = {-1, -1};
  ASSERT_EQ(qzosAllocDisplayData(d.get()), 0);
  // A 4 x 2 mask, all set, for a 20 x 3 window: reading it as the window's size would run past it.
  qzPlane mask{nullptr, 4, 2, 1, 1};
  std::vector<uint8_t> bits(2, 0xF0);
  mask.data = bits.data();
  ASSERT_EQ(qzosOpenWindow(d.get(), 0, &mask, nullptr), 0);
  const auto& plane = d->platform->alphaPlane;
  ASSERT_EQ(plane.size(), 60u);
  EXPECT_EQ(std::vector<uint8_t>(plane.begin(), plane.begin() + 6), (std::vector<uint8_t>{255, 255, 255, 255, 0, 0}));
  EXPECT_EQ(plane[20 + 3], 255);
  EXPECT_EQ(plane[40], 0);  // the row the mask does not have
  qzosCloseWindow(d.get());

  // A view whose rows are shorter than the window is read no further than its rows.
  std::vector<uint8_t> narrow(3, 0xFF);
  qzosPlaneView view{narrow.data(), 1};
  ASSERT_EQ(qzosOpenWindowView(d.get(), 0, &view, nullptr), 0);
  EXPECT_EQ(plane[7], 255);
  EXPECT_EQ(plane[8], 0);
  EXPECT_EQ(plane[40 + 7], 255);
  qzosCloseWindow(d.get());

  std::vector<uint8_t> levels(4 * 2, 90);
  qzPlane alpha{levels.data(), 4, 2, 4, 1};
  ASSERT_EQ(qzosOpenWindow(d.get(), 0, nullptr, &alpha), 0);
  EXPECT_EQ(plane[3], 90);
  EXPECT_EQ(plane[4], 0);
  EXPECT_EQ(plane[41], 0);
  qzosFreeDisplayData(d.get());
}

TEST_F(DrawTest, FlipsArePacedToTheRate) {
  qzDisplay* d = addDisplay(4, 4);
  const qz::WindowSystem& ws = qz::windowSystem();
  EXPECT_EQ(ws.refreshRate, 60);  // the null screen reports no rate
  EXPECT_EQ(ws.pacingRate, 60);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_FPS), 60);
  qzosFlipDisplay(nullptr, d);
  const uint64_t first = clock->now();
  clock->advance(4000);
  qzosFlipDisplay(nullptr, d);
  EXPECT_EQ(clock->now() - first, 16666u);  // 1000000 / 60
  clock->advance(20000);
  const uint64_t late = clock->now();
  qzosFlipDisplay(nullptr, d);
  EXPECT_EQ(clock->now(), late);  // already past the interval
  clock->advance(2'000'000);
  qzosFlipDisplay(nullptr, d);  // more than a second: no sleep
  const uint64_t t = clock->now();

  // A limit above the screen's rate: no present at the flip, but flips stay 1/120 s apart.
  qzosSetSystemAttr(nullptr, 17, 120);
  qzosWindowRectFill(d, 0, 0, 1, 1, 0xFFFFFF);
  qzosFlipDisplay(nullptr, d);
  EXPECT_EQ(clock->now() - t, 8333u);
  EXPECT_FALSE(d->platform->dirty.empty());  // left for the pump's pass
  // Limit off: the screen's rate again.
  qzosSetSystemAttr(nullptr, 17, 0);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_FPS), 60);
  qzosFlipDisplay(nullptr, d);
  EXPECT_TRUE(d->platform->dirty.empty());
}

TEST_F(DrawTest, NoRateMeansNoPacing) {
  // Before any window has opened the screen's rate is unknown (0): a flip neither divides by it nor sleeps.
  qzosSetSystemAttr(nullptr, 17, 0);
  EXPECT_EQ(qz::windowSystem().pacingRate, 0);
  qzDisplay* d = addDisplay(4, 4, 0, false);
  const int sleeps = clock->sleeps();
  qzosFlipDisplay(nullptr, d);
  qzosFlipDisplay(nullptr, d);
  EXPECT_EQ(clock->sleeps(), sleeps);
}

TEST_F(DrawTest, OpeningAWindowResetsThePacingRate) {
  qzosSetSystemAttr(nullptr, 17, 25);
  EXPECT_EQ(qz::windowSystem().pacingRate, 25);
  addDisplay(4, 4);
  EXPECT_EQ(qz::windowSystem().pacingRate, 60);
}

TEST_F(DrawTest, ResizedDisplaysKeepTheirPixels) {
  qzDisplay* d = addDisplay(4, 4);
  qzosWindowRectFill(d, 0, 0, 4, 4, 0x808080);
  d->width = 6;
  d->height = 2;
  qzosSizeWindow(d);
  EXPECT_EQ(d->platform->fbWidth, 6);
  EXPECT_EQ(d->platform->fbHeight, 2);
  EXPECT_EQ(at(d, 3, 1), rgb(0x808080));
  EXPECT_EQ(at(d, 4, 1), rgb(0));
}

TEST_F(DrawTest, DumpsWindowsAsPng) {
  char dir[] = "/tmp/qzdumpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  qz::windowSystem().dumpDir = dir;
  qzDisplay* d = addDisplay(3, 2);
  qzosWindowRectFill(d, 0, 0, 1, 1, 0xFF8000);
  qzosFlipDisplay(nullptr, d);
  qzosFlipDisplay(nullptr, d);
  qzosCloseWindow(d);
  for (const char* f : {"/display1-00001.png", "/display1-00002.png", "/display1-last.png"}) {
    std::string path = std::string(dir) + f;
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr) << path;
    unsigned char sig[8] = {};
    EXPECT_EQ(std::fread(sig, 1, 8, fp), 8u);
    std::fclose(fp);
    EXPECT_EQ(sig[1], 'P');
    std::remove(path.c_str());
  }
  rmdir(dir);
}

TEST_F(DrawTest, GraphicsBitmapsBlitLikeTheirPixels) {
  qzDisplay* d = addDisplay(4, 4);
  qzBitmap* b = AllocBitmap(2, 2);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 16; ++i) b->pixels[i] = uint8_t(0x10 + i);
  qzosWindowBlit(b, 0, 0, d, 1, 1, 2, 2, 0, 0, 0);
  EXPECT_EQ(at(d, 1, 1), (Pixel{0, 0x11, 0x12, 0x13}));
  EXPECT_EQ(at(d, 2, 2), (Pixel{0, 0x1D, 0x1E, 0x1F}));
  FreeBitmap(b);
}

TEST_F(DrawTest, ScreenCaptureShowsOurWindowsOverBlack) {
  qzDisplay* a = addDisplay(4, 3);
  a->x = 10;
  a->y = 20;
  qzosWindowRectFill(a, 0, 0, 4, 3, 0x0000FF);
  qzDisplay* b = addDisplay(2, 2);
  b->x = 12;
  b->y = 21;
  qzosWindowRectFill(b, 0, 0, 2, 2, 0xFF0000);
  qzBitmap* shot = CaptureScreenBitmap(9, 19, 6, 5);
  ASSERT_NE(shot, nullptr);
  auto px = [&](int x, int y) {
    Pixel p;
    std::memcpy(p.data(), shot->pixels + (y * 6 + x) * 4, 4);
    return p;
  };
  EXPECT_EQ(px(0, 0), Pixel{});        // the desktop is black
  EXPECT_EQ(px(1, 1), rgb(0x0000FF));  // display a at (10, 20)
  EXPECT_EQ(px(3, 2), rgb(0xFF0000));  // display b on top of it
  EXPECT_EQ(px(4, 3), rgb(0xFF0000));
  EXPECT_EQ(px(4, 1), rgb(0x0000FF));
  EXPECT_EQ(px(5, 4), Pixel{});
  FreeBitmap(shot);
  // Off the screen's edge: clipped, the rest black.
  shot = CaptureScreenBitmap(-5, -5, 8, 8);
  ASSERT_NE(shot, nullptr);
  for (int i = 0; i < 8 * 8 * 4; ++i) ASSERT_EQ(shot->pixels[i], 0);
  FreeBitmap(shot);
  EXPECT_EQ(CaptureScreenBitmap(0, 0, 0, 5), nullptr);
}

}  // namespace

namespace {

class ScreenModeTest : public WinTest {};

TEST_F(ScreenModeTest, ChoosingTheScreenMode) {
  static int asked = 0;
  qzosGetHostHooks()->chooseFullscreenSize = [](const qzAppletInfo*, qzDisplay*, int32_t* w, int32_t* h) {
    ++asked;
    *w = 800;
    *h = 600;
  };
  auto applet = std::make_unique<qzosScreenSettings>();
  applet->screenDepth = 16;
  int32_t w = 0, h = 0, depth = 0;
  // Window mode with a backfill but without HIDETITLEBAR: nothing.
  applet->displayMode = 1;
  applet->backfillKind = 1;
  EXPECT_EQ(qzosChooseScreenMode(nullptr, nullptr, applet.get(), &w, &h, &depth), 0);
  EXPECT_FALSE(qz::windowSystem().workAreaRule);
  EXPECT_FALSE(qz::windowSystem().menuBarHidden);
  // A full-screen mode: the size and the depth are chosen.
  applet->displayMode = 2;
  qzosChooseScreenMode(nullptr, nullptr, applet.get(), &w, &h, &depth);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(depth, 16);
  EXPECT_TRUE(qz::windowSystem().menuBarHidden);
  // A plain window mode: the work-area rule (the usable bounds; the null screen's are the whole screen).
  applet->displayMode = 1;
  applet->backfillKind = 0;
  qzosChooseScreenMode(nullptr, nullptr, applet.get(), &w, &h, &depth);
  EXPECT_TRUE(qz::windowSystem().workAreaRule);
  EXPECT_EQ(asked, 1);
  int32_t area[4];
  EXPECT_EQ(qzosGetAttr(area, QZOS_ATTR_WORKAREA), 0);
  EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{0, 0, 1024, 768}));
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_MENUBARHEIGHT), 0);
}

TEST_F(ScreenModeTest, UiModesAreRecorded) {
  qzosSetUIMode(0);  // no earlier change: nothing
  EXPECT_FALSE(qz::windowSystem().uiModeChanged);
  qzosSetUIMode(2);
  EXPECT_TRUE(qz::windowSystem().uiModeChanged);
  qzosSetUIMode(0);
  EXPECT_FALSE(qz::windowSystem().uiModeChanged);
  EXPECT_EQ(qz::windowSystem().uiMode, 0);
}

TEST_F(ScreenModeTest, MinimisingInFullScreenIsRefused) {
  qzDisplay* d = addDisplay();
  qzosGetHostHooks()->fullScreen = [] { return true; };
  EXPECT_EQ(qzosMinimizeWindow(d, 1), 0);
  qz::windowSystem().lastPass = 0;
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  qzosGetHostHooks()->fullScreen = nullptr;
  EXPECT_EQ(qzosMinimizeWindow(d, 1), 0);
  qz::windowSystem().lastPass = 0;
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_EQ(d->state, QZ_DISPSTATE_MINIMIZED);
}

TEST_F(ScreenModeTest, BorderlessWindowsHaveNoFrame) {
  qzDisplay* d = addDisplay(50, 40, QZ_DISPLAY_BORDERLESS);
  qzosGetBorderSizes(d);
  EXPECT_EQ(d->borderLeft + d->borderTop + d->borderWidth + d->borderHeight, 0);
}

}  // namespace
