// The compositor over layers and sprite nodes put on BGPics by hand (the layer and sprite engines are not needed):
// REDRAW's pixels, the refreshes that reach the window, rectangle lists, and the hold that layers keep on the
// BGPics they show (copy-on-write, detaching, the reaper).
#include "layers/compositor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/safeblt.h"
#include "platform/platform.h"
#include "platform/window_system.h"
#include "runtime/road_fixture.h"

namespace {

using PixelFn = std::function<uint32_t(int32_t x, int32_t y)>;

constexpr uint32_t kSentinel = 0xABCDEF;

qzSharedBitmap MakeBitmap(int32_t w, int32_t h, const PixelFn& colour) {
  qzSharedBitmap b = ShareBitmap(AllocBitmap(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) WriteBitmapPixel(b.get(), x, y, colour(x, y), 0);
  return b;
}
qzSharedPlane MakeMask(int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& visible) {
  qzSharedPlane m = ShareMask(AllocMaskPlane(w, h, 1));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetMaskBit(m->data, m->bytesPerRow, x, y, visible(x, y) ? 1 : 0);
  return m;
}
qzSharedPlane MakeAlpha(int32_t w, int32_t h, const PixelFn& value) {
  qzSharedPlane a = ShareAlpha(AllocAlphaPlane(w, h, 1));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) a->data[y * a->bytesPerRow + x] = static_cast<uint8_t>(value(x, y));
  return a;
}

// The pixels of a bitmap as 0xRRGGBB, rows top first.
std::vector<uint32_t> Pixels(const qzBitmap* b) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < b->height; ++y)
    for (int32_t x = 0; x < b->width; ++x) out.push_back(ReadBitmapPixel(b, x, y, 0));
  return out;
}
// The window's pixels, the same way.
std::vector<uint32_t> Window(const qzDisplay* d) {
  std::vector<uint32_t> out;
  for (uint32_t w : d->platform->framebuffer) out.push_back(Px11ToRGB(w));
  return out;
}

// The blends of the kernels, channel by channel: from d toward s by a/256, rounded down.
uint32_t Toward(uint32_t d, uint32_t s, int32_t a) {
  uint32_t out = 0;
  for (int sh = 0; sh <= 16; sh += 8) {
    const int32_t dc = static_cast<int32_t>((d >> sh) & 255), sc = static_cast<int32_t>((s >> sh) & 255);
    const int32_t diff = (sc - dc) * a;
    const int32_t step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
    out |= static_cast<uint32_t>(dc + step) << sh;
  }
  return out;
}

// A picture model: what the test expects a bitmap to hold.
struct Model {
  int32_t width, height;
  std::vector<uint32_t> px;
  Model(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), px(static_cast<size_t>(w * h), fill) {}
  uint32_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y * width + x)]; }
  // Applies f to every pixel of the rectangle that lies inside both the clip and the picture.
  void Paint(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t cw, int32_t ch,
             const std::function<void(int32_t i, int32_t j, uint32_t& p)>& f) {
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) {
        const int32_t px_ = x + i, py = y + j;
        if (px_ < cx || py < cy || px_ >= cx + cw || py >= cy + ch || px_ >= width || py >= height) continue;
        f(i, j, at(px_, py));
      }
  }
};

class CompositorTest : public ::testing::Test {
 protected:
  static constexpr int32_t kW = 12, kH = 8;

  void SetUp() override {
    ResetErrorState();
    savedClock = qz::platform().setClock(std::make_unique<qz::FakeClock>());
    qz::UseFakeBackends();
    DisplayList = nullptr;
    InstallCompositor();
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = kW;
    s.height = kH;
    s.color = 0x202020;
    qzObjectId id{1, 0};
    ASSERT_EQ(CreateDisplayCore(&id, s, {}, &display), 0);
    ASSERT_EQ(OpenDisplayWindow(display, 1), 0);
    MakeDisplayCurrent(display);
    // The background copy differs from the BGPic's own picture, so that the tests see which one is drawn.
    qzBitmap* bg = display->buffers->background.get();
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) WriteBitmapPixel(bg, x, y, Background(x, y), 0);
  }
  void TearDown() override {
    FreeAllDisplays();
    FreeAllBGPics();
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
    ResetErrorState();
  }

  static uint32_t Background(int32_t x, int32_t y) { return 0x100000u + static_cast<uint32_t>(x * 0x100 + y); }
  static uint32_t Source(int32_t x, int32_t y) { return 0x400000u + static_cast<uint32_t>(x * 0x100 + y); }

  // A BGPic of the number whose pixel (x, y) is Source(x, y).
  static qzBGPic* MakeSourceBGPic(int32_t number, int32_t w, int32_t h) {
    qzImageSet images;
    images.bitmap = MakeBitmap(w, h, Source);
    qzObjectId id{number, 0};
    qzBGPic* b = nullptr;
    EXPECT_EQ(CreateBGPicRecord(&id, w, h, std::move(images), -1, {}, &b), 0);
    return b;
  }

  // Test helpers in place of the layer engine: a layer of one stage, put on top of the BGPic's list.
  static qzLayer* InsertLayer(qzBGPic* bgpic, int32_t type, qzLayerContent content, qzObjectId id = {}) {
    auto layer = std::make_unique<qzLayer>();
    layer->type = type;
    layer->id = layer->sourceId = id;
    auto stage = std::make_shared<qzLayerContent>(std::move(content));
    layer->sourceStage = layer->transformedStage = layer->scalingStage = stage;
    bgpic->layers.push_back(layer.get());
    return layer.release();
  }
  static qzLayerContent At(int32_t x, int32_t y, int32_t w, int32_t h) {
    qzLayerContent c;
    c.givenX = c.pixelX = c.anchoredX = x;
    c.givenY = c.pixelY = c.anchoredY = y;
    c.width = c.pixelWidth = w;
    c.height = c.pixelHeight = h;
    return c;
  }
  // A brush-like layer: a stage with images of its own.
  static qzLayer* InsertImageLayer(qzBGPic* bgpic, int32_t x, int32_t y, int32_t w, int32_t h, const PixelFn& colour,
                                   qzSharedPlane mask = {}, qzSharedPlane alpha = {}) {
    qzLayerContent c = At(x, y, w, h);
    c.bitmap = MakeBitmap(w, h, colour);
    c.mask = std::move(mask);
    c.alpha = std::move(alpha);
    return InsertLayer(bgpic, QZ_LAYER_BRUSH, std::move(c));
  }
  // A BGPICPART layer showing the part at (partX, partY) of the BGPic `id` at (x, y).
  static qzLayer* InsertPartLayer(qzBGPic* bgpic, qzObjectId id, int32_t x, int32_t y, int32_t w, int32_t h,
                                  int32_t partX, int32_t partY) {
    qzLayerContent c = At(x, y, w, h);
    c.sourceX = c.planeOffsetX = partX;
    c.sourceY = c.planeOffsetY = partY;
    return InsertLayer(bgpic, QZ_LAYER_BGPICPART, std::move(c), id);
  }
  // A sprite of one frame, and its node on top of the BGPic's sprites.
  qzSpriteNode* InsertSprite(qzBGPic* bgpic, int32_t x, int32_t y, int32_t w, int32_t h, const PixelFn& colour,
                             qzSharedPlane mask = {}) {
    auto sprite = std::make_unique<qzSprite>();
    sprite->width = w;
    sprite->height = h;
    sprite->frameCount = 1;
    sprite->frames.push_back({MakeBitmap(w, h, colour), std::move(mask), {}});
    auto node = std::make_unique<qzSpriteNode>();
    node->x = x;
    node->y = y;
    node->width = w;
    node->height = h;
    node->sprite = sprite.get();
    sprites.push_back(std::move(sprite));
    qzSpriteNode** tail = &bgpic->sprites;
    while (*tail) tail = &(*tail)->next;
    *tail = node.release();
    return *tail;
  }

  qzBitmap* Composed() const { return display->buffers->composed.get(); }
  static int CountBGPics() {
    int n = 0;
    for (qzBGPic* b = BGPicList(); b; b = b->next) ++n;
    return n;
  }

  qzDisplay* display = nullptr;
  std::vector<std::unique_ptr<qzSprite>> sprites;  // outlive the nodes that show them
  std::unique_ptr<qz::Clock> savedClock;
};

// One of each kind of layer, a hidden, a deferred and a NOOBJECT layer, and a sprite, composed into a rectangle
// that cuts some of them: every pixel is as the model says, and nothing outside the rectangle changes.
TEST_F(CompositorTest, RedrawComposesBackgroundLayersAndSpritesInsideTheRectangleOnly) {
  MakeSourceBGPic(5, 6, 4);
  qzBGPic* d = display->bgpic;
  InsertPartLayer(d, {5, 0}, 1, 1, 3, 2, 2, 1);
  InsertImageLayer(
      d, 3, 2, 3, 3, [](int32_t x, int32_t y) { return 0x00F000u + static_cast<uint32_t>(x * 16 + y); },
      MakeMask(3, 3, [](int32_t x, int32_t y) { return (x + y) % 2 == 0; }));
  const int32_t alphas[4] = {255, 0, 128, 64};
  InsertImageLayer(
      d, 6, 1, 2, 2, [](int32_t, int32_t) { return 0x0000F0u; }, {},
      MakeAlpha(2, 2, [&](int32_t x, int32_t y) { return static_cast<uint32_t>(alphas[y * 2 + x]); }));
  InsertImageLayer(d, 0, 0, kW, kH, [](int32_t, int32_t) { return 0xFFFFFFu; })->hidden = 1;
  InsertImageLayer(d, 0, 0, kW, kH, [](int32_t, int32_t) { return 0xFFFFFEu; })->deferred = 1;
  InsertImageLayer(d, 0, 0, kW, kH, [](int32_t, int32_t) { return 0xFFFFFDu; })->type = QZ_LAYER_NOOBJECT;
  InsertImageLayer(d, 8, 4, 3, 2, [](int32_t, int32_t) { return 0xFF0000u; })->transparency = 128;
  qzLayer* tinted = InsertImageLayer(d, 9, 1, 2, 2, [](int32_t x, int32_t) { return x ? 0x204060u : 0u; });
  tinted->tint = 128;
  tinted->tintColor = 0xFFFFFF;
  InsertSprite(
      d, 4, 4, 2, 3, [](int32_t x, int32_t y) { return 0x0A0B00u + static_cast<uint32_t>(x * 2 + y); },
      MakeMask(2, 3, [](int32_t x, int32_t y) { return !(x == 1 && y == 0); }));

  FillBitmapRect(Composed(), 0, 0, kW, kH, kSentinel);
  constexpr int32_t rx = 1, ry = 1, rw = 10, rh = 5;
  REDRAW(display, d, Composed(), rx, ry, rw, rh, 0);

  Model m(kW, kH, kSentinel);
  auto inRect = [&](int32_t x, int32_t y, int32_t w, int32_t h,
                    const std::function<void(int32_t, int32_t, uint32_t&)>& f) {
    m.Paint(x, y, w, h, rx, ry, rw, rh, f);
  };
  inRect(0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
  inRect(1, 1, 3, 2, [](int32_t i, int32_t j, uint32_t& p) { p = Source(2 + i, 1 + j); });
  inRect(3, 2, 3, 3, [](int32_t i, int32_t j, uint32_t& p) {
    if ((i + j) % 2 == 0) p = 0x00F000u + static_cast<uint32_t>(i * 16 + j);
  });
  // Alpha 255 copies, 0 keeps, anything between moves toward the layer.
  inRect(6, 1, 2, 2, [&](int32_t i, int32_t j, uint32_t& p) {
    const int32_t a = alphas[j * 2 + i];
    p = a == 255 ? 0x0000F0u : Toward(p, 0x0000F0u, a);
  });
  // Transparency 128 blends the layer in at level 127: 128/256 of the way back toward what lay below.
  inRect(8, 4, 3, 2, [](int32_t, int32_t, uint32_t& p) { p = Toward(0xFF0000u, p, 128); });
  inRect(9, 1, 2, 2, [](int32_t i, int32_t, uint32_t& p) { p = Toward(i ? 0x204060u : 0u, 0xFFFFFFu, 128); });
  inRect(4, 4, 2, 3, [](int32_t i, int32_t j, uint32_t& p) {
    if (!(i == 1 && j == 0)) p = 0x0A0B00u + static_cast<uint32_t>(i * 2 + j);
  });
  EXPECT_EQ(Pixels(Composed()), m.px);
}

TEST_F(CompositorTest, ARectangleReachingPastTheBGPicIsComposedUpToItsEdgeOnly) {
  qzBitmapPtr dst(AllocBitmap(kW + 4, kH + 3));
  FillBitmapRect(dst.get(), 0, 0, kW + 4, kH + 3, kSentinel);
  InsertImageLayer(display->bgpic, 10, 6, 5, 5, [](int32_t, int32_t) { return 0x00FF00u; });
  REDRAW(display, display->bgpic, dst.get(), 8, 5, 100, 100, 0);
  Model m(kW + 4, kH + 3, kSentinel);
  m.Paint(0, 0, kW, kH, 8, 5, 100, 100, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
  m.Paint(10, 6, 5, 5, 8, 5, kW - 8, kH - 5, [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; });
  EXPECT_EQ(Pixels(dst.get()), m.px);
}

struct GuardCase {
  const char* name;
  int32_t x, y, w, h;
  bool noDestination;
  const char* line;
};

TEST_F(CompositorTest, RedrawWithABadRectangleOrNoDestinationPrintsItsLineAndDrawsNothing) {
  const GuardCase cases[] = {
      {"zero width", 0, 0, 0, 4, false, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
      {"negative height", 0, 0, 4, -1, false, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
      {"negative x", -1, 0, 4, 4, false, "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"},
      {"negative y", 0, -3, 4, 4, false, "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"},
      {"no destination", 0, 0, 4, 4, true, "ERROR! REDRAW CALLED WITHOUT DSTBM\n"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    FillBitmapRect(Composed(), 0, 0, kW, kH, kSentinel);
    testing::internal::CaptureStdout();
    REDRAW(display, display->bgpic, c.noDestination ? nullptr : Composed(), c.x, c.y, c.w, c.h, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(Pixels(Composed()), Model(kW, kH, kSentinel).px);
  }
}

// The flags choose the background and what is drawn; the BGPic's own picture is 0x202020 and its loaded stage is
// made different to tell the stages apart.
TEST_F(CompositorTest, TheFlagsChooseTheBackgroundAndThePartsDrawn) {
  qzBGPic* d = display->bgpic;
  d->loaded.bitmap = MakeBitmap(kW, kH, [](int32_t, int32_t) { return 0x303030u; });
  InsertImageLayer(d, 0, 0, 2, 2, [](int32_t, int32_t) { return 0x00FF00u; });
  InsertSprite(d, 1, 1, 2, 2, [](int32_t, int32_t) { return 0x0000FFu; });
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t background;  // 0: the background copy; kSentinel: none drawn
    bool layer, sprite;
  };
  const Case cases[] = {
      {"default: the display's background copy", 0, 0, true, true},
      {"4: the background copy", QZ_REDRAW_DISPLAY_BACKGROUND, 0, true, true},
      {"8: the BGPic's current stage", QZ_REDRAW_BGPIC_BACKGROUND, 0x202020, true, true},
      {"16: the loaded stage", QZ_REDRAW_UNSCALED, 0x303030, true, true},
      {"1: no sprites", QZ_REDRAW_NO_SPRITES, 0, true, false},
      {"2: sprites only", QZ_REDRAW_SPRITES_ONLY, kSentinel, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillBitmapRect(Composed(), 0, 0, kW, kH, kSentinel);
    REDRAW(display, d, Composed(), 0, 0, kW, kH, c.flags);
    Model m(kW, kH, kSentinel);
    m.Paint(0, 0, kW, kH, 0, 0, kW, kH,
            [&](int32_t i, int32_t j, uint32_t& p) { p = c.background == 0 ? Background(i, j) : c.background; });
    if (c.layer) m.Paint(0, 0, 2, 2, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; });
    if (c.sprite) m.Paint(1, 1, 2, 2, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x0000FFu; });
    EXPECT_EQ(Pixels(Composed()), m.px);
  }
}

TEST_F(CompositorTest, ABGPicOfNoDisplayIsComposedFromItsOwnPicture) {
  qzBGPic* other = MakeSourceBGPic(7, 4, 3);
  InsertImageLayer(other, 1, 1, 2, 1, [](int32_t, int32_t) { return 0x123456u; });
  qzBitmapPtr dst(AllocBitmap(4, 3));
  REDRAW(display, other, dst.get(), 0, 0, 4, 3, 0);
  Model m(4, 3, 0);
  m.Paint(0, 0, 4, 3, 0, 0, 4, 3, [](int32_t i, int32_t j, uint32_t& p) { p = Source(i, j); });
  m.Paint(1, 1, 2, 1, 0, 0, 4, 3, [](int32_t, int32_t, uint32_t& p) { p = 0x123456u; });
  EXPECT_EQ(Pixels(dst.get()), m.px);
}

// Flattening the layers into the background copy composes into the background's own bitmap.
TEST_F(CompositorTest, ComposingIntoTheBackgroundCopyKeepsItAndAddsTheLayers) {
  InsertImageLayer(display->bgpic, 2, 1, 3, 2, [](int32_t, int32_t) { return 0x00FF00u; });
  qzBitmap* background = display->buffers->background.get();
  REDRAW(display, display->bgpic, background, 0, 0, kW, kH, QZ_REDRAW_NO_SPRITES);
  Model m(kW, kH, 0);
  m.Paint(0, 0, kW, kH, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
  m.Paint(2, 1, 3, 2, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; });
  EXPECT_EQ(Pixels(background), m.px);
}

// The display core reaches the compositor through its hooks: a full refresh of a display whose BGPic has layers
// shows their composition.
TEST_F(CompositorTest, ARefreshOfADisplayWithLayersShowsTheComposition) {
  InsertImageLayer(display->bgpic, 2, 2, 3, 3, [](int32_t, int32_t) { return 0x00FF00u; });
  InsertSprite(display->bgpic, 4, 4, 2, 2, [](int32_t, int32_t) { return 0x0000FFu; });
  RefreshDisplay(display, 0);
  Model m(kW, kH, 0);
  m.Paint(0, 0, kW, kH, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
  m.Paint(2, 2, 3, 3, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; });
  m.Paint(4, 4, 2, 2, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x0000FFu; });
  EXPECT_EQ(Window(display), m.px);
  EXPECT_EQ(Pixels(ComposeDisplayPicture(display)), m.px);
}

// A blit onto the display that a sprite overlaps goes under the sprite, whether it lands in the background copy
// (flag 4) or only in the composed picture between the layers and the sprites.
TEST_F(CompositorTest, ABlitOntoTheDisplayGoesUnderTheSpritesItMeets) {
  for (const uint32_t flags : {uint32_t{0}, QZ_SAFEBLT_BACKGROUND}) {
    SCOPED_TRACE(flags);
    RefreshDisplay(display, 0);
    InsertSprite(display->bgpic, 4, 4, 2, 2, [](int32_t, int32_t) { return 0x0000FFu; });
    qzSharedBitmap red = MakeBitmap(6, 6, [](int32_t, int32_t) { return 0xFF0000u; });
    SAFEBLT(red.get(), 0, 0, nullptr, 2, 2, 6, 6, 6, 6, kW, kH, flags, nullptr, nullptr);
    Model m(kW, kH, 0);
    m.Paint(0, 0, kW, kH, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
    m.Paint(2, 2, 6, 6, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0xFF0000u; });
    m.Paint(4, 4, 2, 2, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x0000FFu; });
    EXPECT_EQ(Window(display), m.px);
    ClearScreenSprites(display->bgpic);
    ASSERT_EQ(display->bgpic->sprites, nullptr);
    // Put the background back for the next case.
    qzBitmap* bg = display->buffers->background.get();
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) WriteBitmapPixel(bg, x, y, Background(x, y), 0);
  }
}

TEST_F(CompositorTest, RefreshDisplayRectCutsANegativeCornerAndShowsOnlyItsRectangle) {
  RefreshDisplay(display, 0);
  const std::vector<uint32_t> before = Window(display);
  InsertImageLayer(display->bgpic, 0, 0, kW, kH, [](int32_t, int32_t) { return 0x00FF00u; });
  EXPECT_EQ(Window(display), before);  // a layer alone changes nothing on the screen
  RefreshDisplayRect(-10, -10, 14, 13);
  Model m(kW, kH, 0);
  m.px = before;
  m.Paint(0, 0, 4, 3, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; });
  EXPECT_EQ(Window(display), m.px);
  // Rectangles wholly outside the BGPic do nothing.
  RefreshDisplayRect(kW, 0, 5, 5);
  RefreshDisplayRect(-5, 0, 5, 5);
  RefreshDisplayRect(0, kH, 5, 5);
  EXPECT_EQ(Window(display), m.px);
}

TEST_F(CompositorTest, FlushRectListMergesOverlappingRectanglesAndShowsEachOnce) {
  RefreshDisplay(display, 0);
  const std::vector<uint32_t> before = Window(display);
  InsertImageLayer(display->bgpic, 0, 0, kW, kH, [](int32_t, int32_t) { return 0x00FF00u; });
  qzRectList list{};
  ASSERT_TRUE(AddRectToList(&list, 0, 0, 3, 2));
  ASSERT_TRUE(AddRectToList(&list, 2, 1, 2, 3));    // overlaps the first
  ASSERT_TRUE(AddRectToList(&list, 8, 5, 30, 30));  // apart, and past the BGPic's edge
  FlushRectList(&list);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.rects[0].x1, 0);
  EXPECT_EQ(list.rects[0].y1, 0);
  EXPECT_EQ(list.rects[0].x2, 3);
  EXPECT_EQ(list.rects[0].y2, 3);
  EXPECT_EQ(list.rects[1].x1, QZ_RECT_MERGED);
  EXPECT_EQ(list.rects[2].x1, 8);
  Model m(kW, kH, 0);
  m.px = before;
  const auto green = [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; };
  m.Paint(0, 0, 4, 4, 0, 0, kW, kH, green);  // the bounding box of the first two
  m.Paint(8, 5, 30, 30, 0, 0, kW, kH, green);
  EXPECT_EQ(Window(display), m.px);
  FreeRectList(&list);
}

TEST_F(CompositorTest, AddContentRectAppendsThePixelRectangleAsInclusiveCorners) {
  qzRectList list{};
  qzLayerContent c = At(3, 4, 5, 6);
  c.givenX = 100;  // the pixels' rectangle counts, not where the object was drawn
  ASSERT_TRUE(AddContentRect(&list, c));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.rects[0].x1, 3);
  EXPECT_EQ(list.rects[0].y1, 4);
  EXPECT_EQ(list.rects[0].x2, 7);
  EXPECT_EQ(list.rects[0].y2, 9);
  FreeRectList(&list);
}

// During a layered selection of the display's own BGPic refreshes queue unclipped; the end of the selection makes
// the deferred layers visible and shows what was queued.
TEST_F(CompositorTest, ALayeredSelectionQueuesRefreshesUntilItEnds) {
  RefreshDisplay(display, 0);
  const std::vector<uint32_t> before = Window(display);
  display->outputMode = QZ_OUTPUT_MODE_BGPIC;
  qzLayer* layer = InsertImageLayer(display->bgpic, 1, 1, 3, 2, [](int32_t, int32_t) { return 0x00FF00u; });
  layer->deferred = 1;
  RefreshRect(-4, -4, 8, 7);
  qzRectList& queued = display->buffers->dirtyRects;
  ASSERT_EQ(queued.count, 1);
  EXPECT_EQ(queued.rects[0].x1, -4);
  EXPECT_EQ(queued.rects[0].y2, 2);
  EXPECT_EQ(Window(display), before);
  display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  CompositorHooks().endLayeredSelection(display, true);
  EXPECT_EQ(layer->deferred, 0);
  Model m(kW, kH, 0);
  m.px = before;
  m.Paint(1, 1, 3, 2, 0, 0, kW, kH, [](int32_t, int32_t, uint32_t& p) { p = 0x00FF00u; });
  EXPECT_EQ(Window(display), m.px);
}

TEST_F(CompositorTest, RefreshRectOnAnotherOutputDoesNothing) {
  RefreshDisplay(display, 0);
  const std::vector<uint32_t> before = Window(display);
  InsertImageLayer(display->bgpic, 0, 0, kW, kH, [](int32_t, int32_t) { return 0x00FF00u; });
  display->outputMode = QZ_OUTPUT_MODE_BITMAP;
  RefreshRect(0, 0, kW, kH);
  display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  EXPECT_EQ(Window(display), before);
  EXPECT_EQ(display->buffers->dirtyRects.count, 0);
}

// The copy-on-write: a BGPic that a layer shows is about to change; the layer gets a detached copy and
// keeps showing the old picture, and the copy goes once no layer shows it.
TEST_F(CompositorTest, ABGPicShownByALayerIsCopiedBeforeItChanges) {
  qzBGPic* source = MakeSourceBGPic(5, 6, 4);
  qzLayer* layer = InsertPartLayer(display->bgpic, {5, 0}, 0, 0, 6, 4, 0, 0);
  qzBGPic* found = nullptr;
  ASSERT_EQ(FindBGPic({5, 0}, &found, QZ_FIND_MODIFY), 0);
  EXPECT_EQ(found, source);
  ASSERT_EQ(CountBGPics(), 3);  // the display's own, the source and the copy
  qzBGPic* copy = BGPicList()->next->next;
  EXPECT_TRUE(copy->detached);
  EXPECT_EQ(layer->id, copy->id);
  EXPECT_EQ(copy->id.number, 0);
  EXPECT_NE(copy->loaded.bitmap.get(), source->loaded.bitmap.get());
  // The script's BGPic changes; what the layer shows does not.
  FillBitmapRect(source->loaded.bitmap.get(), 0, 0, 6, 4, 0xFFFFFF);
  RefreshDisplay(display, 0);
  Model m(kW, kH, 0);
  m.Paint(0, 0, kW, kH, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
  m.Paint(0, 0, 6, 4, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Source(i, j); });
  EXPECT_EQ(Window(display), m.px);
  // The copy is invisible to lookups that do not ask for detached BGPics, and stays while the layer shows it.
  qzBGPic* seen = nullptr;
  EXPECT_EQ(FindBGPic(copy->id, &seen, 0), kErrObjectNotFound);
  EXPECT_EQ(FindBGPic(copy->id, &seen, QZ_FIND_DETACHED), 0);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 3);
  // A second change finds no layer on the script's BGPic: no second copy.
  ASSERT_EQ(FindBGPic({5, 0}, &found, QZ_FIND_MODIFY), 0);
  EXPECT_EQ(CountBGPics(), 3);
  FreeAllLayers(display->bgpic);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 2);
  EXPECT_EQ(FindBGPic({5, 0}, &found, 0), 0);
}

TEST_F(CompositorTest, NoCopyIsMadeWithoutTheModifyFlagWithTheNoCopyFlagOrForALockedBGPic) {
  qzBGPic* source = MakeSourceBGPic(5, 6, 4);
  InsertPartLayer(display->bgpic, {5, 0}, 0, 0, 6, 4, 0, 0);
  qzBGPic* found = nullptr;
  EXPECT_EQ(FindBGPic({5, 0}, &found, 0), 0);
  EXPECT_EQ(FindBGPic({5, 0}, &found, QZ_FIND_MODIFY | QZ_FIND_NO_COPY_ON_WRITE), 0);
  source->locked = 1;
  EXPECT_EQ(FindBGPic({5, 0}, &found, QZ_FIND_MODIFY), kErrObjectLocked);
  EXPECT_EQ(CountBGPics(), 2);
  source->locked = 0;
}

// A layer of another kind showing an image of its own holds no BGPic.
TEST_F(CompositorTest, OnlyBGPicPartLayersHoldABGPic) {
  qzBGPic* source = MakeSourceBGPic(5, 6, 4);
  qzLayerContent c = At(0, 0, 2, 2);
  c.bitmap = MakeBitmap(2, 2, Source);
  InsertLayer(display->bgpic, QZ_LAYER_BRUSH, std::move(c), {5, 0});
  EXPECT_FALSE(IsBGPicShownByLayers(source));
  qzBGPic* found = nullptr;
  ASSERT_EQ(FindBGPic({5, 0}, &found, QZ_FIND_MODIFY), 0);
  EXPECT_EQ(CountBGPics(), 2);
  EXPECT_EQ(FreeBGPicById({5, 0}, true), 0);
  EXPECT_EQ(CountBGPics(), 1);
}

// Freeing a BGPic that a layer shows detaches it: the number is free at once, the layer still shows the picture,
// and the reaper frees it once no layer shows it.
TEST_F(CompositorTest, FreeingABGPicALayerShowsDetachesItUntilTheLayerGoes) {
  qzBGPic* source = MakeSourceBGPic(5, 6, 4);
  qzLayer* layer = InsertPartLayer(display->bgpic, {5, 0}, 0, 0, 6, 4, 0, 0);
  ASSERT_EQ(FreeBGPicById({5, 0}, true), 0);
  ASSERT_EQ(CountBGPics(), 2);
  EXPECT_TRUE(source->detached);
  const qzObjectId anonymous{0, reinterpret_cast<uintptr_t>(source)};
  EXPECT_EQ(source->id, anonymous);
  EXPECT_EQ(layer->id, anonymous);
  qzBGPic* found = nullptr;
  EXPECT_EQ(FindBGPic({5, 0}, &found, 0), kErrCouldNotFindBGPic);
  // A new BGPic of the number is another picture; the layer keeps the old one.
  qzObjectId id{5, 0};
  ASSERT_EQ(CreateFilledBGPic(&id, 6, 4, 0xFFFFFF, nullptr), 0);
  RefreshDisplay(display, 0);
  Model m(kW, kH, 0);
  m.Paint(0, 0, kW, kH, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Background(i, j); });
  m.Paint(0, 0, 6, 4, 0, 0, kW, kH, [](int32_t i, int32_t j, uint32_t& p) { p = Source(i, j); });
  EXPECT_EQ(Window(display), m.px);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 3);
  FreeAllLayers(display->bgpic);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 2);
}

// A destroyed BGPic takes its layers and sprite nodes with it (the sanitizer's leak check sees the rest); a
// detached BGPic that only its layers showed is reaped after it.
TEST_F(CompositorTest, DestroyingABGPicFreesItsLayersAndSpritesAndReleasesWhatTheyShowed) {
  qzBGPic* shown = MakeSourceBGPic(5, 6, 4);
  qzBGPic* holder = MakeSourceBGPic(6, 4, 4);
  InsertPartLayer(holder, {5, 0}, 0, 0, 2, 2, 0, 0);
  InsertImageLayer(holder, 0, 0, 2, 2, Source);
  InsertSprite(holder, 1, 1, 2, 2, Source);
  ASSERT_EQ(FreeBGPicById({5, 0}, true), 0);
  EXPECT_TRUE(shown->detached);
  ASSERT_EQ(FreeBGPicById({6, 0}, true), 0);
  EXPECT_EQ(CountBGPics(), 2);  // the display's own and the detached one
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 1);
}

// Layers count only while the BGPic that holds them is kept: a freed BGPic that shows itself, or two freed BGPics
// that show each other, go; a freed BGPic shown through a BGPic that a display shows stays.
TEST_F(CompositorTest, AFreedBGPicHeldOnlyByItsOwnLayersOrARingOfFreedOnesIsReaped) {
  qzBGPic* self = MakeSourceBGPic(5, 6, 4);
  InsertPartLayer(self, {5, 0}, 0, 0, 2, 2, 0, 0);
  EXPECT_TRUE(IsBGPicShownByLayers(self));  // a change to it is copied for its own layer
  ASSERT_EQ(FreeBGPicById({5, 0}, true), 0);
  EXPECT_EQ(CountBGPics(), 1);

  qzBGPic* six = MakeSourceBGPic(6, 4, 4);
  qzBGPic* seven = MakeSourceBGPic(7, 4, 4);
  InsertPartLayer(six, {7, 0}, 0, 0, 2, 2, 0, 0);
  InsertPartLayer(seven, {6, 0}, 0, 0, 2, 2, 0, 0);
  ASSERT_EQ(FreeBGPicById({6, 0}, true), 0);
  ASSERT_EQ(FreeBGPicById({7, 0}, true), 0);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 1);

  qzBGPic* shown = MakeSourceBGPic(8, 4, 4);
  qzBGPic* middle = MakeSourceBGPic(9, 4, 4);
  InsertPartLayer(display->bgpic, {9, 0}, 0, 0, 2, 2, 0, 0);
  InsertPartLayer(middle, {8, 0}, 0, 0, 2, 2, 0, 0);
  ASSERT_EQ(FreeBGPicById({8, 0}, true), 0);
  ASSERT_EQ(FreeBGPicById({9, 0}, true), 0);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 3);
  EXPECT_TRUE(shown->detached);
  EXPECT_TRUE(middle->detached);
  FreeAllLayers(display->bgpic);
  FreeOrphanedBGPics();
  EXPECT_EQ(CountBGPics(), 1);
}

TEST_F(CompositorTest, ThePartLayersPictureIsFoundAmongDetachedBGPicsAndAMissingOneIsAnError) {
  qzBGPic* source = MakeSourceBGPic(5, 6, 4);
  source->detached = 1;
  qzLayer* part = InsertPartLayer(display->bgpic, {5, 0}, 0, 0, 2, 2, 0, 0);
  const qzBitmap* b = nullptr;
  const qzPlane* mk = nullptr;
  const qzPlane* al = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(GetLayerBitmaps(*part, *part->scalingStage, true, &b, &mk, &al, &w, &h), 0);
  EXPECT_EQ(b, source->loaded.bitmap.get());
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  part->id = {9, 0};
  EXPECT_EQ(GetLayerBitmaps(*part, *part->scalingStage, true, &b, &mk, &al, &w, &h), kErrCouldNotFindBGPic);
  part->id = {0, 1234};
  EXPECT_EQ(GetLayerBitmaps(*part, *part->scalingStage, true, &b, &mk, &al, &w, &h), kErrObjectNotFound);
  part->type = QZ_LAYER_NOOBJECT;
  EXPECT_EQ(GetLayerBitmaps(*part, *part->scalingStage, true, &b, &mk, &al, &w, &h), kErrWrongUsage);
  source->detached = 0;
}

TEST_F(CompositorTest, ARunningEffectsImagesAreShownInPlaceOfTheLayersOwn) {
  qzLayer* layer = InsertImageLayer(display->bgpic, 0, 0, 2, 2, [](int32_t, int32_t) { return 0x00FF00u; });
  layer->scalingStage->effectBitmap = MakeBitmap(2, 2, [](int32_t, int32_t) { return 0xFF00FFu; });
  qzBitmapPtr dst(AllocBitmap(kW, kH));
  REDRAW(display, display->bgpic, dst.get(), 0, 0, 2, 2, 0);
  EXPECT_EQ(ReadBitmapPixel(dst.get(), 1, 1, 0), 0xFF00FFu);
  const qzBitmap* b = nullptr;
  const qzPlane* mk = nullptr;
  const qzPlane* al = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(GetLayerBitmaps(*layer, *layer->scalingStage, false, &b, &mk, &al, &w, &h), 0);
  EXPECT_EQ(b, layer->scalingStage->bitmap.get());
}

TEST_F(CompositorTest, ALinksFramesAreThoseOfItsSpritesInTurn) {
  auto a = std::make_unique<qzSprite>();
  auto b = std::make_unique<qzSprite>();
  a->frameCount = 2;
  b->frameCount = 1;
  for (int i = 0; i < 2; ++i) a->frames.push_back({MakeBitmap(1, 1, Source), {}, {}});
  b->frames.push_back({MakeBitmap(1, 1, Source), {}, {}});
  qzSprite link;
  link.links = {a.get(), b.get()};
  const qzBitmap* bm = nullptr;
  const qzPlane* mk = nullptr;
  const qzPlane* al = nullptr;
  ASSERT_TRUE(GetSpriteFrame(&link, 1, &bm, &mk, &al));
  EXPECT_EQ(bm, a->frames[1].bitmap.get());
  ASSERT_TRUE(GetSpriteFrame(&link, 2, &bm, &mk, &al));
  EXPECT_EQ(bm, b->frames[0].bitmap.get());
  EXPECT_FALSE(GetSpriteFrame(&link, 3, &bm, &mk, &al));
  EXPECT_FALSE(GetSpriteFrame(&link, -1, &bm, &mk, &al));
  EXPECT_FALSE(GetSpriteFrame(a.get(), 2, &bm, &mk, &al));
}

TEST_F(CompositorTest, ASpriteNodeWithoutSuchAFrameIsLeftOut) {
  qzSpriteNode* node = InsertSprite(display->bgpic, 0, 0, 2, 2, [](int32_t, int32_t) { return 0x0000FFu; });
  node->frame = 2;
  qzBitmapPtr dst(AllocBitmap(kW, kH));
  REDRAW(display, display->bgpic, dst.get(), 0, 0, kW, kH, 0);
  EXPECT_EQ(ReadBitmapPixel(dst.get(), 0, 0, 0), Background(0, 0));
}

struct OverlapCase {
  const char* name;
  int32_t x, y, w, h;
  bool overlaps;
};

TEST_F(CompositorTest, TheSpriteTestCountsSharedEdgesAsOverlap) {
  InsertSprite(display->bgpic, 4, 4, 3, 2, [](int32_t, int32_t) { return 0u; });
  const OverlapCase cases[] = {
      {"inside", 5, 4, 1, 1, true},
      {"touching the last column", 6, 0, 1, 5, true},
      {"touching the first row from above", 0, 0, 5, 5, true},
      {"one pixel left", 0, 4, 4, 2, false},
      {"one pixel below", 4, 6, 3, 3, false},
      {"one pixel right", 7, 4, 3, 3, false},
      {"reaching past the int32 range", 2147483000, 2147483000, 2147483647, 2147483647, false},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompositorHooks().rectOverlapsSprites(display->bgpic, c.x, c.y, c.w, c.h), c.overlaps);
  }
}

// Opening the layer library hands the display core the compositor.
class LayersLibraryTest : public RoadTest {
 protected:
  void SetUp() override {
    InstallCompositorHooks({});
    RoadTest::SetUp();
  }
};

TEST_F(LayersLibraryTest, OpeningTheLibrariesInstallsTheCompositorHooks) {
  const qzCompositorHooks& hooks = CompositorHooks();
  EXPECT_NE(hooks.redraw, nullptr);
  EXPECT_NE(hooks.redrawPart, nullptr);
  EXPECT_NE(hooks.rectOverlapsSprites, nullptr);
  EXPECT_NE(hooks.bgpicShownByLayers, nullptr);
  EXPECT_NE(hooks.repointBGPicLayers, nullptr);
  EXPECT_NE(hooks.freeBGPicLayers, nullptr);
  EXPECT_NE(hooks.endLayeredSelection, nullptr);
}

}  // namespace
