// SAFEBLT on a display under the null window back end: clipping to the source, the destination and clip regions
// (rectangular and shaped), the routes its flags choose, the output planes of a selected mask or alpha channel,
// and the sprite branch through test-installed compositor hooks.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "graphics/bgpic.h"
#include "graphics/blit.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/graphics_library.h"
#include "graphics/output.h"
#include "graphics/planes.h"
#include "graphics/safeblt.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

// The display SetUp opens has this size, small enough for the tests to compare pixel by pixel.
// Many expected boxes follow from it: a blit at (12, 9) has 16 - 12 = 4 columns and 12 - 9 = 3
// rows left, hence {12, 9, 4, 3}.
constexpr int32_t kW = 16, kH = 12;
constexpr uint32_t kPaper = 0x000033;  // the display's own colour
constexpr uint32_t kInk = 0xCC0000;    // what the blits draw
// Differs from paper, ink and each 0x01XXYY code, so a pixel that still holds it was not written
// by a blit.
constexpr uint32_t kSentinel = 0xEEEEEE;

qzBitmapPtr Solid(int32_t w, int32_t h, uint32_t rgb) {
  qzBitmapPtr b(AllocBitmap(w, h));
  FillBitmapRect(b.get(), 0, 0, w, h, rgb);
  return b;
}

// Every pixel tells where it came from: 0x01XXYY.
uint32_t CodeOf(int32_t x, int32_t y) { return 0x010000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y); }
// The code of (10, 3) is 0x010A03, so a copy that starts one column or row off shows as a wrong
// colour. Width and height must not exceed 256, or x and y would run into each other's byte.
qzBitmapPtr Coded(int32_t w, int32_t h) {
  qzBitmapPtr b(AllocBitmap(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) WriteBitmapPixel(b.get(), x, y, CodeOf(x, y), 0);
  return b;
}

// The returned pointer owns the plane. Tests hand SAFEBLT and the display only the raw pointer, so
// the plane has to outlive each blit that uses it.
qzPlanePtr Mask(int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& set) {
  qzPlanePtr p(AllocMaskPlane(w, h, 1));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetMaskBit(p->data, p->bytesPerRow, x, y, set(x, y) ? 1 : 0);
  return p;
}
// One byte per pixel, with rows found through bytesPerRow rather than w, so the helper stays right
// if rows are padded.
qzPlanePtr Alpha(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& value) {
  qzPlanePtr p(AllocAlphaPlane(w, h, 1));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p->data[y * p->bytesPerRow + x] = value(x, y);
  return p;
}

uint32_t Px(const qzBitmap* b, int32_t x, int32_t y) { return ReadBitmapPixel(b, x, y, 0); }

// The right and bottom edges are exclusive: {4, 3, 6, 5} holds columns 4 to 9 and rows 3 to 7. A
// default box has width 0 and holds no pixel, which is why the case tables can use {} for "no
// region" and "nothing drawn".
struct Box {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool Has(int32_t px, int32_t py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Leaves the region's mask as the default constructor made it, so the region limits a blit by its
// rectangle alone. ShapedRegion starts from this and adds the mask.
qzClipRegion BoxRegion(const Box& b) {
  qzClipRegion r;
  r.x = b.x;
  r.y = b.y;
  r.width = b.w;
  r.height = b.h;
  return r;
}

// The callback gets coordinates counted from the box's own corner, not from the output: for a box
// at (2, 1), output pixel (5, 1) asks for bit (3, 0). The row length is stored beside the mask and
// has to be that of the same plane.
qzClipRegion ShapedRegion(const Box& b, const std::function<bool(int32_t, int32_t)>& set) {
  qzClipRegion r = BoxRegion(b);
  r.mask = Mask(b.w, b.h, set);
  r.maskBytesPerRow = static_cast<uint32_t>(r.mask->bytesPerRow);
  return r;
}

// What the test hooks saw.
struct HookLog {
  std::vector<std::string> calls;
  // Kept in the log rather than as a constant so that a test can move the sprite before it blits;
  // the overlap test and the painting both read it from here.
  Box sprite{8, 6, 4, 4};
};
// The hooks capture nothing and reach the running test's log through this pointer. SetUp sets it
// and TearDown clears it, so SpriteHooks may only be installed between the two.
HookLog* gLog = nullptr;

constexpr uint32_t kSpriteColour = 0x00EE00;
constexpr uint32_t kRecomposed = 0x7070F0;

// Gives texts such as "redraw 5,4 4x3". The expected call lists are compared as whole strings, so
// a change of format here must be made in each of them too.
std::string Call(const char* what, int32_t x, int32_t y, int32_t w, int32_t h) {
  return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
         std::to_string(h);
}
// Paints only where the sprite and the requested rectangle meet. A request for (6, 5) of 4 x 3
// colours columns 8 to 9 and rows 6 to 7, and the rest of the sprite stays unpainted.
void PaintSprite(qzBitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h) {
  const Box& s = gLog->sprite;
  for (int32_t py = y; py < y + h; ++py)
    for (int32_t px = x; px < x + w; ++px)
      if (s.Has(px, py)) WriteBitmapPixel(dst, px, py, kSpriteColour, 0);
}
// A compositor with one sprite: the background copy, then the sprite over it.
qzCompositorHooks SpriteHooks(bool withParts) {
  qzCompositorHooks h;
  h.rectOverlapsSprites = [](const qzBGPic*, int32_t x, int32_t y, int32_t w, int32_t hh) {
    const Box& s = gLog->sprite;
    gLog->calls.push_back(Call("overlaps?", x, y, w, hh));
    // Compares last pixels, not ends, so sharing one corner pixel counts. The sprite ends at
    // column 11 and row 9: a blit at (11, 9) overlaps it, while one at (0, 0) of 3 x 3 ends at
    // column 2 and fails on 8 <= 2.
    return x <= s.x + s.w - 1 && s.x <= x + w - 1 && y <= s.y + s.h - 1 && s.y <= y + hh - 1;
  };
  h.redraw = [](qzDisplay*, qzBGPic*, const qzBitmap* background, qzBitmap* dst, int32_t x, int32_t y, int32_t w,
                int32_t hh) {
    gLog->calls.push_back(Call("redraw", x, y, w, hh));
    // The copy overwrites the whole rectangle, so it has to come before the sprite; the other way
    // round it would wipe the sprite out.
    BLTBITMAP(background, x, y, dst, x, y, w, hh);
    PaintSprite(dst, x, y, w, hh);
  };
  if (withParts) {
    // The two halves of redraw as separate calls, so that a blit can put its object between them.
    // Without withParts this member stays unset, and the blit has just the full redraw to work
    // with.
    h.redrawPart = [](qzDisplay*, qzBGPic*, const qzBitmap* background, qzBitmap* dst, int32_t x, int32_t y, int32_t w,
                      int32_t hh, int part) {
      gLog->calls.push_back(Call(part == QZ_REDRAW_SPRITES ? "sprites" : "below", x, y, w, hh));
      if (part == QZ_REDRAW_SPRITES) PaintSprite(dst, x, y, w, hh);
      else BLTBITMAP(background, x, y, dst, x, y, w, hh);
    };
  }
  return h;
}

class SafeBltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous clock comes back from setClock and is kept until TearDown returns it, so later
    // tests in the process do not run on this fake one.
    savedClock = qz::platform().setClock(std::make_unique<qz::FakeClock>());
    qz::UseFakeBackends();
    DisplayList = nullptr;
    // Saved before the display exists, because the hooks are global and tests replace them freely.
    // TearDown puts this copy back.
    savedHooks = CompositorHooks();
    gLog = &log;
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = kW;
    s.height = kH;
    s.color = kPaper;
    qzObjectId id{1, 0};
    // A failed assertion leaves SetUp at once, but TearDown still runs. That is why d starts as
    // null and is tested there before use.
    ASSERT_EQ(CreateDisplayCore(&id, s, {}, &d), 0);
    ASSERT_EQ(OpenDisplayWindow(d, 1), 0);
    MakeDisplayCurrent(d);
  }
  void TearDown() override {
    // Restored before gLog is cleared, so no hook of SpriteHooks can run with a null log while the
    // display is being closed.
    InstallCompositorHooks(savedHooks);
    gLog = nullptr;
    // Mask mode and intensity are globals that some tests change. Without this reset the next
    // test's output planes would depend on the order the tests run in.
    CurrentMaskMode = MASKVISIBLE;
    CurrentAlphaIntensity = 128;
    if (d) {
      // The test's own planes and settings go before the display does.
      d->outputMode = QZ_OUTPUT_MODE_DISPLAY;
      // These are raw pointers to bitmaps and planes local to the test body, which are already
      // destroyed when TearDown runs. They must be cleared before CloseDisplayLibrary can follow
      // them.
      d->buffers->outBitmap = nullptr;
      d->buffers->outMask = d->buffers->outAlpha = nullptr;
      d->layersOn = d->autoScale = d->scaleWidth = d->scaleHeight = 0;
    }
    // The display goes first, while the fake clock is still installed; the saved clock returns
    // only after the library and the window layer are done.
    CloseDisplayLibrary();
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
  }

  // The framebuffer holds pixels in the window's format, so they are turned back into RGB to
  // compare with the colour constants. There is no range check: x and y must lie inside the
  // framebuffer.
  uint32_t Window(int32_t x, int32_t y) const {
    return Px11ToRGB(d->platform->framebuffer[static_cast<size_t>(y) * d->platform->fbWidth + x]);
  }
  qzBitmap* Background() const { return d->buffers->background.get(); }
  qzBitmap* Composed() const { return d->buffers->composed.get(); }

  // A blit of the source onto the current output, as drawing commands make it.
  void Draw(const qzBitmap* src, int32_t dx, int32_t dy, uint32_t flags, const qzPlane* mask = nullptr,
            const qzPlane* alpha = nullptr, const qzClipRegion* clip = nullptr) {
    // Read anew for each blit, so the limits follow the display when a test shows a smaller
    // picture. Tests that need an outdated size call SAFEBLT themselves.
    const qzOutputRecord* out = CurrentOutput();
    SAFEBLT(src, 0, 0, nullptr, dx, dy, src->width, src->height, src->width, src->height, out->displayWidth,
            out->displayHeight, flags, mask, alpha, clip);
  }

  qzDisplay* d = nullptr;
  HookLog log;
  qzCompositorHooks savedHooks;
  std::unique_ptr<qz::Clock> savedClock;
};

// ---- Clipping

struct ClipCase {
  const char* what;
  int32_t sx, sy, dx, dy, w, h;
  // Sizes as told to SAFEBLT, which some cases make larger or smaller than the real bitmaps. The
  // real source is 20 x 20 and the real destination kW x kH.
  int32_t srcW, srcH, dstW, dstH;
  Box clip;  // width 0: no region
  uint32_t flags;
  Box drawn;  // in the destination; width 0: nothing
  // The source pixel that must land on the top left corner of drawn; the others follow from it by
  // the same offset.
  int32_t fromX, fromY;
};
// GoogleTest finds this overload by argument type and prints the case's text in reports instead of
// the raw bytes of the struct.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.what; }

// Both the display fixture and a parameter source, so each row of the table runs with a newly made
// display and cannot see what another row drew.
class SafeBltClipping : public SafeBltTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(SafeBltClipping, DrawsExactlyTheCutRectangle) {
  const ClipCase& c = GetParam();
  qzBitmapPtr src = Coded(20, 20), dst = Solid(kW, kH, kSentinel);
  const qzClipRegion region = BoxRegion(c.clip);
  const qzClipRegion* clip = c.clip.w ? &region : nullptr;
  SAFEBLT(src.get(), c.sx, c.sy, dst.get(), c.dx, c.dy, c.w, c.h, c.srcW, c.srcH, c.dstW, c.dstH, c.flags, nullptr,
          nullptr, clip);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // For the case with dx -10, drawn is {0, 0, 5, 3} and fromX is 10: pixel (4, 2) must hold
      // the code of source (14, 2), and (5, 0) must still hold the sentinel.
      const uint32_t want = c.drawn.Has(x, y) ? CodeOf(x - c.drawn.x + c.fromX, y - c.drawn.y + c.fromY) : kSentinel;
      ASSERT_EQ(Px(dst.get(), x, y), want) << c.what << " at " << x << "," << y;
    }
  // ClipBlitRect is the same cut, for destinations of the size given.
  if (c.drawn.w && c.dstW == kW && c.dstH == kH && c.srcW <= 20 && c.srcH <= 20) {
    // Copies, because ClipBlitRect changes the values through the pointers. It is told sizes but
    // given no bitmaps, so it can only agree with the drawn result where the sizes told are not
    // larger than the real ones; the condition above picks those cases, and leaves out those that
    // draw nothing.
    int32_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
    ClipBlitRect(clip, &sx, &sy, &dx, &dy, &w, &h, c.srcW, c.srcH, c.dstW, c.dstH, !(c.flags & QZ_SAFEBLT_NO_CLIP));
    EXPECT_EQ(dx, c.drawn.x) << c.what;
    EXPECT_EQ(dy, c.drawn.y) << c.what;
    EXPECT_EQ(w, c.drawn.w) << c.what;
    EXPECT_EQ(h, c.drawn.h) << c.what;
    EXPECT_EQ(sx, c.fromX) << c.what;
    EXPECT_EQ(sy, c.fromY) << c.what;
  }
}

// The box region case in numbers: a 12 x 10 blit at (2, 1) meets a region at (4, 3) of 6 x 5 that
// lies wholly inside it, so the region is what is drawn, and the source starts at (4 - 2, 3 - 1) =
// (2, 2). The rows with INT_MAX and INT_MIN are there for the sums: INT_MAX + INT_MAX does not fit
// an int32, and INT_MIN + INT_MAX is -1, an end left of the output.
const ClipCase kClipCases[] = {
    {"a rectangle inside everything", 1, 2, 3, 4, 5, 6, 20, 20, kW, kH, {}, 0, {3, 4, 5, 6}, 1, 2},
    {"dx -10 starts ten source columns in", 0, 0, -10, 0, 15, 3, 20, 20, kW, kH, {}, 0, {0, 0, 5, 3}, 10, 0},
    {"dy -2 starts two source rows in", 1, 1, 2, -2, 4, 5, 20, 20, kW, kH, {}, 0, {2, 0, 4, 3}, 1, 3},
    {"the right and bottom limits cut", 0, 0, 12, 9, 10, 10, 20, 20, kW, kH, {}, 0, {12, 9, 4, 3}, 0, 0},
    {"the source's size cuts", 15, 18, 0, 0, 10, 10, 20, 20, kW, kH, {}, 0, {0, 0, 5, 2}, 15, 18},
    {"a source size below the bitmap's cuts", 0, 0, 0, 0, 10, 10, 3, 4, kW, kH, {}, 0, {0, 0, 3, 4}, 0, 0},
    {"a source size above the bitmap's is cut to it", 0, 0, 0, 0, 30, 30, 99, 99, 30, 30, {}, 0, {0, 0, kW, kH}, 0, 0},
    {"a negative source x draws nothing", -1, 0, 0, 0, 5, 5, 20, 20, kW, kH, {}, 0, {}, 0, 0},
    {"a negative source y draws nothing", 0, -1, 0, 0, 5, 5, 20, 20, kW, kH, {}, 0, {}, 0, 0},
    {"a zero width draws nothing", 0, 0, 0, 0, 0, 5, 20, 20, kW, kH, {}, 0, {}, 0, 0},
    {"a rectangle left of the destination draws nothing", 0, 0, -5, 0, 5, 5, 20, 20, kW, kH, {}, 0, {}, 0, 0},
    {"a box region cuts at every side", 0, 0, 2, 1, 12, 10, 20, 20, kW, kH, {4, 3, 6, 5}, 0, {4, 3, 6, 5}, 2, 2},
    {"a box region reaching past the output is cut to the output",
     0,
     0,
     0,
     0,
     20,
     20,
     20,
     20,
     kW,
     kH,
     {10, 8, 20, 20},
     0,
     {10, 8, 6, 4},
     10,
     8},
    {"flag 1 ignores the region",
     0,
     0,
     2,
     1,
     5,
     5,
     20,
     20,
     kW,
     kH,
     {4, 3, 6, 5},
     QZ_SAFEBLT_NO_CLIP,
     {2, 1, 5, 5},
     0,
     0},
    {"a stale output size is cut to the bitmap", 0, 0, 10, 8, 20, 20, 20, 20, 64, 64, {}, 0, {10, 8, 6, 4}, 0, 0},
    {"a region and output size older than the bitmap are cut to it",
     0,
     0,
     0,
     0,
     40,
     40,
     20,
     20,
     40,
     40,
     {0, 0, 40, 40},
     0,
     {0, 0, kW, kH},
     0,
     0},
    {"coordinates at the int32 limits draw nothing",
     0,
     0,
     INT_MAX,
     INT_MAX,
     INT_MAX,
     INT_MAX,
     20,
     20,
     kW,
     kH,
     {},
     0,
     {},
     0,
     0},
    {"a rectangle from the int32 minimum draws nothing",
     0,
     0,
     INT_MIN,
     INT_MIN,
     INT_MAX,
     INT_MAX,
     20,
     20,
     kW,
     kH,
     {},
     0,
     {},
     0,
     0},
    {"a huge width is cut to what exists", 0, 0, -5, 0, INT_MAX, INT_MAX, 20, 20, kW, kH, {}, 0, {0, 0, 15, 12}, 5, 0},
};
// Makes one test per row. The tests are numbered by position in the table, so inserting a row
// shifts the numbers of those after it; the text of a row stays the reliable way to find it.
INSTANTIATE_TEST_SUITE_P(SafeBlt, SafeBltClipping, ::testing::ValuesIn(kClipCases));

// A region that fitted the old picture is kept when the display shows a smaller one: blits through it stay inside
// the new, smaller buffers (ASan watches every write).
TEST_F(SafeBltTest, ARegionLargerThanAShrunkDisplayStaysInsideItsBuffers) {
  const qzClipRegion box = BoxRegion({0, 0, kW, kH});
  const qzClipRegion shaped = ShapedRegion({0, 0, kW, kH}, [](int32_t x, int32_t) { return x % 2 == 0; });
  qzBitmapPtr ink = Solid(kW, kH, kInk);
  Draw(ink.get(), 0, 0, QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, nullptr, nullptr, &box);
  // Shows that the region reached the very last pixel of the old display, so the shrinking below
  // really leaves it too large.
  ASSERT_EQ(Window(kW - 1, kH - 1), kInk);

  qzObjectId small{2, 0};
  qzBGPic* picture = nullptr;
  ASSERT_EQ(CreateFilledBGPic(&small, 8, 6, kPaper, &picture), 0);
  ASSERT_EQ(DisplayBGPicCore(small, QZ_KEEP_POSITION, QZ_KEEP_POSITION), 0);
  // The rest of the test means something only if the new picture replaced the buffers, hence an
  // assertion that stops here otherwise.
  ASSERT_EQ(Background()->width, 8);
  for (const qzClipRegion* clip : {&box, &shaped}) {
    // The output's new size, and the stale one a caller kept.
    Draw(ink.get(), 0, 0, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr, clip);
    SAFEBLT(ink.get(), 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr, clip);
    SAFEBLT(ink.get(), 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, QZ_SAFEBLT_TO_BACKGROUND, nullptr, nullptr, clip);
  }
  // (7, 5) is the last pixel of the 8 x 6 picture. Column 7 is odd, so only the box region lets
  // ink through there; column 6 lies in both regions.
  EXPECT_EQ(Px(Background(), 7, 5), kInk);
  EXPECT_EQ(Px(Background(), 6, 5), kInk);
  EXPECT_EQ(Window(7, 5), kInk);
  // The compositor is handed only what fits the copies.
  InstallCompositorHooks(SpriteHooks(true));
  // At its default place (8, 6) the sprite would lie wholly outside the 8 x 6 display. Here it
  // covers columns 4 to 7 and is cut at the bottom, so both blits meet it.
  log.sprite = {4, 3, 4, 4};
  SAFEBLT(ink.get(), 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr, &box);
  SAFEBLT(ink.get(), 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, 0, nullptr, nullptr, &box);
  // The overlap question still carries the caller's 16 x 12, and the redraws get 8 x 6. The first
  // blit, with flag 4, asks for one full redraw; the second, with flags 0, asks for the two parts,
  // sprites last.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"overlaps? 0,0 16x12", "redraw 0,0 8x6", "overlaps? 0,0 16x12",
                                                 "below 0,0 8x6", "sprites 0,0 8x6"}));
  EXPECT_EQ(Window(5, 4), kSpriteColour);
}

// ---- Shaped regions

struct ShapeCase {
  const char* what;
  bool mask, alpha;
  bool onDisplay;  // into the display's background (and window) rather than into a bitmap
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.what; }

class SafeBltShapes : public SafeBltTest, public ::testing::WithParamInterface<ShapeCase> {};

// A region at (2, 1) of 8 x 6 whose bits are set on every third diagonal; the source is drawn from (3, 2) at
// (1, 0) with a source size narrower than its bitmap, so that a wrong row length of the scratch plane shows.
TEST_P(SafeBltShapes, DrawOnlyUnderTheRegionsSetBits) {
  const ShapeCase& c = GetParam();
  const Box box{2, 1, 8, 6};
  // Tested with coordinates relative to the region: output pixel (2, 1) is bit (0, 0) and set, (3,
  // 1) is bit (1, 0) and clear.
  auto regionBit = [](int32_t x, int32_t y) { return (x + y) % 3 == 0; };
  const qzClipRegion region = ShapedRegion(box, regionBit);
  qzBitmapPtr src = Solid(40, 10, kInk);
  auto maskBit = [](int32_t x, int32_t) { return x % 2 == 0; };
  auto alphaOf = [](int32_t, int32_t y) -> uint8_t { return y % 2 == 0 ? 255 : 0; };
  qzPlanePtr mask = Mask(40, 10, maskBit);
  qzPlanePtr alpha = Alpha(40, 10, alphaOf);
  qzBitmapPtr bitmap = Solid(kW, kH, kPaper);
  const int32_t sx = 3, sy = 2, dx = 1, dy = 0, srcW = 12, srcH = 10;
  SAFEBLT(src.get(), sx, sy, c.onDisplay ? nullptr : bitmap.get(), dx, dy, 12, 9, srcW, srcH, kW, kH,
          QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, c.mask ? mask.get() : nullptr, c.alpha ? alpha.get() : nullptr,
          &region);
  const qzBitmap* out = c.onDisplay ? Background() : bitmap.get();
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // Works out to x + 2 and y + 2. Output (2, 1) comes from source (4, 3): the mask case draws
      // it, as column 4 is even, and the alpha case does not, as row 3 is odd. Output (5, 1) comes
      // from column 7, so the mask holds it back although the region's bit is set.
      const int32_t fx = x - dx + sx, fy = y - dy + sy;
      bool drawn = box.Has(x, y) && fx < srcW && fy < srcH && regionBit(x - box.x, y - box.y);
      if (c.mask) drawn = drawn && maskBit(fx, fy);  // the mask wins over the alpha plane
      else if (c.alpha) drawn = drawn && alphaOf(fx, fy) == 255;
      ASSERT_EQ(Px(out, x, y), drawn ? kInk : kPaper) << c.what << " at " << x << "," << y;
      if (c.onDisplay) {
        ASSERT_EQ(Window(x, y), drawn ? kInk : kPaper) << c.what << " at " << x << "," << y;
      }
    }
  // Only a lower bound can be tested, since the scratch buffer outlives a blit and an earlier test
  // may have left it larger. It counts the two source rows above the blit as well as the region's
  // six.
  EXPECT_GE(ClipTempBufferSize(), static_cast<size_t>(MaskBytesPerRow(srcW)) * (sy + 6));
}

const ShapeCase kShapeCases[] = {
    {"a plain source takes the region's shape", false, false, false},
    {"a masked source is cut by the region", true, false, false},
    {"an alpha plane is cut by the region", false, true, false},
    {"a mask with an alpha plane is cut too", true, true, false},
    {"on the display, a plain source takes the shape", false, false, true},
    {"on the display, a mask with an alpha plane is cut too", true, true, true},
};
INSTANTIATE_TEST_SUITE_P(SafeBlt, SafeBltShapes, ::testing::ValuesIn(kShapeCases));

TEST_F(SafeBltTest, TheShapedClipScratchBufferOnlyGrows) {
  const qzClipRegion region = ShapedRegion({0, 0, kW, kH}, [](int32_t, int32_t) { return true; });
  qzBitmapPtr big = Solid(600, 600, kInk), small = Solid(2, 2, kInk);
  qzPlanePtr alpha = Alpha(600, 600, [](int32_t, int32_t) -> uint8_t { return 255; });
  // Starting at source row 590 of 600 leaves 10 rows to draw, so only output rows 0 to 9 receive
  // ink.
  SAFEBLT(big.get(), 0, 590, nullptr, 0, 0, kW, kH, 600, 600, kW, kH, QZ_SAFEBLT_BACKGROUND, nullptr, alpha.get(),
          &region);
  const size_t grown = ClipTempBufferSize();
  // The size has to cover 600 rows of 600 alpha bytes even though the blit draws just 10 of them.
  EXPECT_GE(grown, 600u * 600u);
  Draw(small.get(), 0, 0, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr, &region);
  // The 2 x 2 source needs far less room, and an unchanged size shows that the buffer was neither
  // shrunk nor made anew at a smaller size.
  EXPECT_EQ(ClipTempBufferSize(), grown);
  EXPECT_EQ(Px(Background(), 0, 0), kInk);
  EXPECT_EQ(Px(Background(), kW - 1, 9), kInk);  // the last source row
  EXPECT_EQ(Px(Background(), kW - 1, 10), kPaper);
}

// ---- Routes on a display

struct RouteCase {
  const char* what;
  uint32_t flags;
  int32_t layersOn;
  bool masked;
  bool background, window;  // the ink reaches them
  bool recomposed;          // the window shows the compositor's rectangle
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.what; }

class SafeBltRoutes : public SafeBltTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SafeBltRoutes, PutThePixelsWhereTheFlagsSay) {
  const RouteCase& c = GetParam();
  // Only redraw is set, so no overlap question is ever logged. It fills with a colour of its own,
  // which tells a recomposed rectangle from ink drawn directly.
  qzCompositorHooks hooks;
  hooks.redraw = [](qzDisplay*, qzBGPic*, const qzBitmap*, qzBitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h) {
    gLog->calls.push_back(Call("redraw", x, y, w, h));
    FillBitmapRect(dst, x, y, w, h, kRecomposed);
  };
  InstallCompositorHooks(hooks);
  d->layersOn = c.layersOn;
  // Remembered instead of assumed, because the test does not itself fill the composed copy; routes
  // that do not recompose must leave it at this value.
  const uint32_t composedBefore = Px(Composed(), 5, 4);
  // Drawn at (5, 4), it covers columns 5 to 8 and rows 4 to 6. So (8, 6) is its last pixel, while
  // (4, 4) and (9, 7) lie just outside and must stay paper.
  qzBitmapPtr ink = Solid(4, 3, kInk);
  qzPlanePtr mask = Mask(4, 3, [](int32_t, int32_t) { return true; });
  Draw(ink.get(), 5, 4, c.flags, c.masked ? mask.get() : nullptr);
  EXPECT_EQ(Px(Background(), 5, 4), c.background ? kInk : kPaper) << c.what;
  EXPECT_EQ(Px(Background(), 4, 4), kPaper) << c.what;
  // A recomposed rectangle wins over ink, as the window then shows what the hook painted and not
  // the source.
  const uint32_t shown = c.recomposed ? kRecomposed : c.window ? kInk : kPaper;
  EXPECT_EQ(Window(5, 4), shown) << c.what;
  EXPECT_EQ(Window(8, 6), shown) << c.what;
  EXPECT_EQ(Window(9, 7), kPaper) << c.what;
  EXPECT_EQ(Px(Composed(), 5, 4), c.recomposed ? kRecomposed : composedBefore) << c.what;
  EXPECT_EQ(log.calls, c.recomposed ? std::vector<std::string>{"redraw 5,4 4x3"} : std::vector<std::string>{})
      << c.what;
}

// Layers change where the same flags lead: flag 4 alone fills the background and the window with
// layersOn 0, but only the window with layersOn 1. Adding flag 8 matters just in the second case,
// where the rectangle goes through the compositor.
const RouteCase kRouteCases[] = {
    {"flag 4 without layers draws into the background and shows it", QZ_SAFEBLT_BACKGROUND, 0, false, true, true,
     false},
    {"flags 12 without layers do the same", QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, 0, false, true, true, false},
    {"a masked blit with flag 4 does the same", QZ_SAFEBLT_BACKGROUND, 0, true, true, true, false},
    {"flag 32 keeps the window as it was", QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_NO_REFRESH, 0, false, true, false, false},
    {"flag 16 with 4 still shows the background", QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_PIXELS_ONLY, 0, false, true, true,
     false},
    {"flag 64 draws into the background even with layers", QZ_SAFEBLT_TO_BACKGROUND, 1, false, true, true, false},
    {"flag 4 with layers goes straight to the window", QZ_SAFEBLT_BACKGROUND, 1, false, false, true, false},
    {"flags 12 with layers recompose the rectangle", QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, 1, false, false, false,
     true},
    {"flags 0 go straight to the window", 0, 0, false, false, true, false},
    {"a masked blit straight to the window changes nothing", 0, 0, true, false, false, false},
};
INSTANTIATE_TEST_SUITE_P(SafeBlt, SafeBltRoutes, ::testing::ValuesIn(kRouteCases));

TEST_F(SafeBltTest, AGivenBitmapTakesThePixelsAndTheWindowStaysAsItWas) {
  qzBitmapPtr ink = Solid(4, 3, kInk), brush = Solid(8, 8, kSentinel);
  SAFEBLT(ink.get(), 0, 0, brush.get(), 2, 2, 4, 3, 4, 3, 8, 8, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr);
  EXPECT_EQ(Px(brush.get(), 2, 2), kInk);
  EXPECT_EQ(Px(brush.get(), 1, 2), kSentinel);
  // Flag 4 was given, yet the background stays paper: a destination bitmap takes precedence over
  // the route the flags would choose.
  EXPECT_EQ(Px(Background(), 2, 2), kPaper);
  EXPECT_EQ(Window(2, 2), kPaper);
}

// An auto-scaled window shows the composed copy, so what goes into the background is mirrored there, except with
// flag 16, and except for a blend that the output's own alpha plane takes instead.
TEST_F(SafeBltTest, AutoScaledDisplaysMirrorTheBackgroundIntoTheComposedCopy) {
  // Set on the open display directly, without opening a scaled window. TearDown sets the three
  // fields back to 0.
  d->autoScale = 1;
  d->scaleWidth = kW * 2;
  d->scaleHeight = kH * 2;
  const uint32_t before = Px(Composed(), 1, 1);
  qzBitmapPtr ink = Solid(2, 2, kInk);
  qzPlanePtr alpha = Alpha(2, 2, [](int32_t, int32_t) -> uint8_t { return 255; });
  // The three blits go to (1, 1), (5, 5) and (9, 9), 2 x 2 each, so none can cover up the result
  // of another.
  Draw(ink.get(), 1, 1, QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_PIXELS_ONLY);
  EXPECT_EQ(Px(Background(), 1, 1), kInk);
  EXPECT_EQ(Px(Composed(), 1, 1), before);
  Draw(ink.get(), 5, 5, QZ_SAFEBLT_BACKGROUND);
  EXPECT_EQ(Px(Composed(), 5, 5), kInk);
  Draw(ink.get(), 9, 9, QZ_SAFEBLT_BACKGROUND, nullptr, alpha.get());
  // The output has been given no alpha plane here, so the blend is mirrored like a plain copy.
  EXPECT_EQ(Px(Composed(), 9, 9), kInk);
}

TEST(SafeBltWithoutDisplay, DrawsOnlyIntoAGivenBitmapWithFlag16) {
  // This test does not use the fixture and relies on no display being current, so a display left
  // behind by another test would stop it here.
  ASSERT_EQ(CurrentDisplay(), nullptr);
  qzBitmapPtr ink = Solid(4, 4, kInk), dst = Solid(4, 4, kPaper);
  testing::internal::CaptureStdout();
  // The two calls each miss one of the two conditions: this one has a bitmap but no flag 16, the
  // next has the flag but no bitmap. Both must report and draw nothing.
  SAFEBLT(ink.get(), 0, 0, dst.get(), 0, 0, 2, 2, 4, 4, 4, 4, 0, nullptr, nullptr);
  SAFEBLT(ink.get(), 0, 0, nullptr, 0, 0, 2, 2, 4, 4, 4, 4, QZ_SAFEBLT_PIXELS_ONLY, nullptr, nullptr);
  // Pushes out text still held in the stdio buffer, which the capture would otherwise miss.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\nERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
  EXPECT_EQ(Px(dst.get(), 0, 0), kPaper);
  SAFEBLT(ink.get(), 0, 0, dst.get(), 1, 1, 2, 2, 4, 4, 4, 4, QZ_SAFEBLT_PIXELS_ONLY, nullptr, nullptr);
  EXPECT_EQ(Px(dst.get(), 1, 1), kInk);
  EXPECT_EQ(Px(dst.get(), 3, 3), kPaper);
  EXPECT_EQ(CurrentDisplay(), nullptr);
}

// A source plane smaller than its bitmap bounds the rectangle: the blit is cut rather than read past the plane.
TEST(SafeBltWithoutDisplay, ASourcePlaneSmallerThanItsBitmapCutsTheBlit) {
  for (const bool isMask : {true, false}) {
    SCOPED_TRACE(isMask ? "mask" : "alpha");
    qzBitmapPtr ink = Solid(8, 8, kInk), dst = Solid(8, 8, kPaper);
    const qzSharedPlane plane = isMask ? ShareMask(AllocMaskPlane(2, 3, 0)) : ShareAlpha(AllocAlphaPlane(2, 3, 0));
    ASSERT_NE(plane, nullptr);
    // Sets every mask bit or makes every alpha byte 255, so a pixel that is not drawn can only be
    // due to the plane's size.
    std::memset(plane->data, 0xFF, static_cast<size_t>(plane->bytesPerRow) * plane->height);
    SAFEBLT(ink.get(), 0, 0, dst.get(), 0, 0, 8, 8, 8, 8, 8, 8, QZ_SAFEBLT_PIXELS_ONLY, isMask ? plane.get() : nullptr,
            isMask ? nullptr : plane.get());
    // The plane is 2 wide and 3 high: (1, 2) is its last pixel, (2, 0) the first column past it
    // and (0, 3) the first row past it.
    EXPECT_EQ(Px(dst.get(), 1, 2), kInk);
    EXPECT_EQ(Px(dst.get(), 2, 0), kPaper);
    EXPECT_EQ(Px(dst.get(), 0, 3), kPaper);
  }
}

// ---- Output planes

struct PlaneCase {
  const char* what;
  int32_t outputMode;  // 28 a selected mask, 30 a selected alpha channel
  int32_t maskMode, intensity;
  bool mask, alpha;  // the source's planes
  int before;        // every bit (0/1) or byte of the output plane before
  // The plane's bit or byte at a pixel the object covers, from the source's position.
  std::function<int(int32_t sx, int32_t sy)> after;
};
void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.what; }

// The source's planes: mask bits in even columns, alpha 255 in every third column, 0 in the next, 90 else.
bool SourceMaskBit(int32_t x, int32_t) { return x % 2 == 0; }
// The value 90 separates the rules: a mask output counts only 255 as visible, an alpha output
// writes the intensity for anything but 0, and a plain copy keeps 90. In column 2 these give 0,
// 200 and 90.
uint8_t SourceAlpha(int32_t x, int32_t) { return x % 3 == 0 ? 255 : x % 3 == 1 ? 0 : 90; }

class SafeBltPlanes : public SafeBltTest, public ::testing::WithParamInterface<PlaneCase> {};

TEST_P(SafeBltPlanes, AreWrittenByTheMaskModeAndIntensityWithoutPixels) {
  const PlaneCase& c = GetParam();
  CurrentMaskMode = c.maskMode;
  CurrentAlphaIntensity = c.intensity;
  const bool toMask = c.outputMode == QZ_OUTPUT_MODE_MASK;
  qzPlanePtr out = toMask ? Mask(kW, kH, [&](int32_t, int32_t) { return c.before != 0; })
                          : Alpha(kW, kH, [&](int32_t, int32_t) { return static_cast<uint8_t>(c.before); });
  d->outputMode = c.outputMode;
  (toMask ? d->buffers->outMask : d->buffers->outAlpha) = out.get();
  qzBitmapPtr ink = Solid(6, 4, kInk);
  qzPlanePtr mask = Mask(6, 4, SourceMaskBit);
  qzPlanePtr alpha = Alpha(6, 4, SourceAlpha);
  // Columns 3 to 8 begin in the middle of one mask byte and end in the next, so mistakes in
  // shifting bits show up.
  const Box at{3, 2, 6, 4};
  Draw(ink.get(), at.x, at.y, QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, c.mask ? mask.get() : nullptr,
       c.alpha ? alpha.get() : nullptr);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const int got = toMask ? MaskBit(out->data, out->bytesPerRow, x, y) : out->data[y * out->bytesPerRow + x];
      // Positions are handed over relative to the object, since the source is drawn from its own
      // (0, 0). Outside the object the plane must keep its old value.
      const int want = at.Has(x, y) ? c.after(x - at.x, y - at.y) : c.before;
      ASSERT_EQ(got, want) << c.what << " at " << x << "," << y;
      // With only a mask or alpha channel selected, neither the background nor the window may
      // change, even though the blit passes a source full of ink.
      ASSERT_EQ(Px(Background(), x, y), kPaper) << c.what;
      ASSERT_EQ(Window(x, y), kPaper) << c.what;
    }
}

// The value before is mostly chosen to differ from what the blit writes, so an untouched plane
// fails: 7 for alpha, 1 where bits get cleared or flipped. VANILLACOPY in the intensity column is
// the -1 of the texts. In the full-alpha case only columns 0 and 3 of the object's six become 1.
const PlaneCase kPlaneCases[] = {
    {"MASKVISIBLE sets the rectangle of a plain object", QZ_OUTPUT_MODE_MASK, MASKVISIBLE, 128, false, false, 0,
     [](int32_t, int32_t) { return 1; }},
    {"MASKINVISIBLE clears where the brush's mask is set", QZ_OUTPUT_MODE_MASK, MASKINVISIBLE, 128, true, false, 1,
     [](int32_t x, int32_t y) { return SourceMaskBit(x, y) ? 0 : 1; }},
    {"MASKVISIBLE adds the brush's mask", QZ_OUTPUT_MODE_MASK, MASKVISIBLE, 128, true, false, 0,
     [](int32_t x, int32_t y) { return SourceMaskBit(x, y) ? 1 : 0; }},
    {"MASKXOR flips the rectangle of a plain object", QZ_OUTPUT_MODE_MASK, MASKXOR, 128, false, false, 1,
     [](int32_t, int32_t) { return 0; }},
    {"an alpha plane counts as visible where it is full", QZ_OUTPUT_MODE_MASK, MASKVISIBLE, 128, false, true, 0,
     [](int32_t x, int32_t y) { return SourceAlpha(x, y) == 255 ? 1 : 0; }},
    {"VANILLACOPY leaves the mask alone", QZ_OUTPUT_MODE_MASK, VANILLACOPY, 128, false, false, 1,
     [](int32_t, int32_t) { return 1; }},
    {"intensity 200 fills the rectangle of a plain object", QZ_OUTPUT_MODE_ALPHA, MASKVISIBLE, 200, false, false, 7,
     [](int32_t, int32_t) { return 200; }},
    {"intensity -1 fills it with 255", QZ_OUTPUT_MODE_ALPHA, MASKVISIBLE, VANILLACOPY, false, false, 7,
     [](int32_t, int32_t) { return 255; }},
    {"a masked object writes the intensity under its mask", QZ_OUTPUT_MODE_ALPHA, MASKVISIBLE, 200, true, false, 7,
     [](int32_t x, int32_t y) { return SourceMaskBit(x, y) ? 200 : 7; }},
    {"an alpha plane writes the intensity where it is not 0", QZ_OUTPUT_MODE_ALPHA, MASKVISIBLE, 200, false, true, 7,
     [](int32_t x, int32_t y) { return SourceAlpha(x, y) ? 200 : 7; }},
    {"with intensity -1 the alpha plane is copied", QZ_OUTPUT_MODE_ALPHA, MASKVISIBLE, VANILLACOPY, false, true, 7,
     [](int32_t x, int32_t y) { return static_cast<int>(SourceAlpha(x, y)); }},
};
INSTANTIATE_TEST_SUITE_P(SafeBlt, SafeBltPlanes, ::testing::ValuesIn(kPlaneCases));

// An object selected with its planes (SELMODE_COMBO) takes the pixels, and its planes the object's mask as it is
// and full alpha, whatever the mask mode and intensity say.
TEST_F(SafeBltTest, ASelectionWithPlanesTakesPixelsAndTheObjectsOwnMask) {
  // Values that would show if they were used: MASKINVISIBLE would clear the bit at (6, 1), and the
  // intensity would leave 40 there instead of 255.
  CurrentMaskMode = MASKINVISIBLE;
  CurrentAlphaIntensity = 40;
  qzBitmapPtr brush = Solid(8, 8, kSentinel);
  qzPlanePtr outMask = Mask(8, 8, [](int32_t, int32_t) { return true; });
  qzPlanePtr outAlpha = Alpha(8, 8, [](int32_t, int32_t) -> uint8_t { return 9; });
  d->outputMode = QZ_OUTPUT_MODE_BITMAP;
  d->buffers->outBitmap = brush.get();
  d->buffers->outMask = outMask.get();
  d->buffers->outAlpha = outAlpha.get();
  qzBitmapPtr ink = Solid(4, 2, kInk);
  qzPlanePtr mask = Mask(4, 2, SourceMaskBit);
  // At x 6 in a brush 8 wide only two columns fit: source column 0, whose mask bit is set, lands
  // on 6, and column 1, whose bit is clear, on 7.
  SAFEBLT(ink.get(), 0, 0, brush.get(), 6, 1, 4, 2, 4, 2, 8, 8, QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, mask.get(),
          nullptr);
  EXPECT_EQ(Px(brush.get(), 6, 1), kInk);
  EXPECT_EQ(Px(brush.get(), 7, 1), kSentinel);
  EXPECT_EQ(MaskBit(outMask->data, outMask->bytesPerRow, 6, 1), 1);
  // This bit was 1 before, so the object's mask is copied with its zeros and not merely added. The
  // alpha plane differs: it is written only under set bits and keeps its 9 at column 7.
  EXPECT_EQ(MaskBit(outMask->data, outMask->bytesPerRow, 7, 1), 0);
  EXPECT_EQ(MaskBit(outMask->data, outMask->bytesPerRow, 5, 1), 1);
  EXPECT_EQ(outAlpha->data[1 * 8 + 6], 255);
  EXPECT_EQ(outAlpha->data[1 * 8 + 7], 9);
  EXPECT_EQ(Window(6, 1), kPaper);
}

// With the output's own alpha plane an alpha source is copied rather than blended; a shaped region still limits the
// copy.
TEST_F(SafeBltTest, ACopyStandingInForABlendStaysInsideAShapedRegion) {
  qzBitmapPtr brush = Solid(8, 8, kSentinel);
  qzPlanePtr outAlpha = Alpha(8, 8, [](int32_t, int32_t) -> uint8_t { return 9; });
  d->outputMode = QZ_OUTPUT_MODE_BITMAP;
  d->buffers->outBitmap = brush.get();
  d->buffers->outAlpha = outAlpha.get();
  // Lets through the left four columns only. The source's alpha is 255 throughout, so nothing but
  // the region can keep ink out of the right half.
  const qzClipRegion region = ShapedRegion({0, 0, 8, 8}, [](int32_t x, int32_t) { return x < 4; });
  qzBitmapPtr ink = Solid(8, 8, kInk);
  qzPlanePtr alpha = Alpha(8, 8, [](int32_t, int32_t) -> uint8_t { return 255; });
  SAFEBLT(ink.get(), 0, 0, brush.get(), 0, 0, 8, 8, 8, 8, 8, 8, QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, nullptr,
          alpha.get(), &region);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      ASSERT_EQ(Px(brush.get(), x, y), x < 4 ? kInk : kSentinel) << x << "," << y;
      if (x < 4) {
        ASSERT_EQ(outAlpha->data[y * 8 + x], 255) << x << "," << y;
      }
    }
}

// ---- Sprites

struct SpriteCase {
  const char* what;
  Box blit;
  uint32_t flags;
  bool parts;  // the compositor can redraw below and above the sprites apart
  bool spriteOnTop, background;
  std::vector<std::string> calls;
};
void PrintTo(const SpriteCase& c, std::ostream* os) { *os << c.what; }

class SafeBltSprites : public SafeBltTest, public ::testing::WithParamInterface<SpriteCase> {};

// One sprite covers (8, 6) to (11, 9).
TEST_P(SafeBltSprites, KeepOnScreenSpritesOnTop) {
  const SpriteCase& c = GetParam();
  InstallCompositorHooks(SpriteHooks(c.parts));
  qzBitmapPtr ink = Solid(c.blit.w, c.blit.h, kInk);
  Draw(ink.get(), c.blit.x, c.blit.y, c.flags);
  EXPECT_EQ(log.calls, c.calls) << c.what;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const bool inBlit = c.blit.Has(x, y);
      // Outside the blit paper is expected even where the sprite lies, since the hooks paint no
      // more than they are asked to. For (6, 5) of 4 x 3 the sprite shows at columns 8 to 9 and
      // rows 6 to 7, and (10, 8) stays paper.
      const uint32_t window = !inBlit ? kPaper : (c.spriteOnTop && log.sprite.Has(x, y)) ? kSpriteColour : kInk;
      ASSERT_EQ(Window(x, y), window) << c.what << " at " << x << "," << y;
      ASSERT_EQ(Px(Background(), x, y), inBlit && c.background ? kInk : kPaper) << c.what << " at " << x << "," << y;
    }
}

// In the last row the blit at (-2, -2) of 12 x 9 loses two columns and two rows, giving 10 x 7 at
// the origin. That still ends at column 9 and row 6, just inside the sprite. Where the part
// redraws are absent the object covers the sprite, so spriteOnTop is false there although the two
// overlap.
const SpriteCase kSpriteCases[] = {
    {"flag 4 draws into the background and recomposes the rectangle",
     {6, 5, 4, 3},
     QZ_SAFEBLT_BACKGROUND,
     true,
     true,
     true,
     {"overlaps? 6,5 4x3", "redraw 6,5 4x3"}},
    {"without flag 4 the object goes between the layers and the sprites",
     {6, 5, 4, 3},
     0,
     true,
     true,
     false,
     {"overlaps? 6,5 4x3", "below 6,5 4x3", "sprites 6,5 4x3"}},
    {"without the part redraws the object is drawn over a full redraw",
     {6, 5, 4, 3},
     0,
     false,
     false,
     false,
     {"overlaps? 6,5 4x3", "redraw 6,5 4x3"}},
    {"a rectangle touching the sprite's corner counts as overlapping",
     {11, 9, 3, 3},
     QZ_SAFEBLT_BACKGROUND,
     true,
     true,
     true,
     {"overlaps? 11,9 3x3", "redraw 11,9 3x3"}},
    {"a rectangle apart from the sprite is drawn plainly",
     {0, 0, 3, 3},
     QZ_SAFEBLT_BACKGROUND,
     true,
     false,
     true,
     {"overlaps? 0,0 3x3"}},
    {"flag 2 skips the sprites", {6, 5, 4, 3}, QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_NO_SPRITES, true, false, true, {}},
    {"the test is made with the clipped rectangle",
     {-2, -2, 12, 9},
     QZ_SAFEBLT_BACKGROUND,
     true,
     true,
     true,
     {"overlaps? 0,0 10x7", "redraw 0,0 10x7"}},
};
INSTANTIATE_TEST_SUITE_P(SafeBlt, SafeBltSprites, ::testing::ValuesIn(kSpriteCases));

// Flag 1 holds for the whole blit, also for the parts drawn again under and over a sprite.
TEST_F(SafeBltTest, FlagOneIgnoresTheRegionOverASprite) {
  // Covers columns 0 to 6, while the blit covers 6 to 9: if the flag were lost in any pass, ink
  // would reach column 6 alone.
  const qzClipRegion region = BoxRegion({0, 0, 7, kH});
  for (const bool parts : {true, false}) {
    for (const uint32_t route : {QZ_SAFEBLT_BACKGROUND, 0u}) {
      InstallCompositorHooks(SpriteHooks(parts));
      // Clears the ink of the previous round from the background and the window, which would
      // otherwise let a later round pass without drawing.
      FillBitmapRect(Background(), 0, 0, kW, kH, kPaper);
      RefreshDisplay(d, 0);
      qzBitmapPtr ink = Solid(4, 3, kInk);
      Draw(ink.get(), 6, 5, route | QZ_SAFEBLT_NO_CLIP, nullptr, nullptr, &region);
      // With flag 4 the object is drawn into the background; without it, into the composed copy
      // between the two part redraws or over the full one.
      const qzBitmap* drawn = route ? Background() : Composed();
      // Only row 5 is checked, because the sprite starts at row 6 and may hide the ink below.
      for (int32_t x = 6; x < 10; ++x) {
        EXPECT_EQ(Px(drawn, x, 5), kInk) << "parts " << parts << " route " << route << " at " << x;
        EXPECT_EQ(Window(x, 5), kInk) << "parts " << parts << " route " << route << " at " << x;
      }
    }
  }
}

TEST_F(SafeBltTest, WithoutHooksThereAreNoSprites) {
  InstallCompositorHooks(qzCompositorHooks{});
  qzBitmapPtr ink = Solid(4, 3, kInk);
  // Drawn right where the sprite of SpriteHooks would be, so the ink in the window shows that
  // nothing was painted over it.
  Draw(ink.get(), 8, 6, QZ_SAFEBLT_BACKGROUND);
  EXPECT_EQ(Window(8, 6), kInk);
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace
