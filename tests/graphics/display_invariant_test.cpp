// The window shows what a full refresh composes from scratch, whatever was drawn on the way: each sequence of
// drawing steps runs on a plain display, double-buffered, auto-scaled, and auto-scaled and double-buffered. After
// every step the presented window is compared with the picture worked out from scratch, and with itself after a
// forced full refresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/blit.h"
#include "graphics/display_fixture.h"
#include "graphics/output_devices.h"
#include "graphics/placement.h"
#include "graphics/safeblt.h"

namespace {

using Arg = DisplayArg;

struct Step {
  enum Kind { kShow, kBlit, kBegin, kFlip, kEnd, kResize, kMove, kTitle, kExpose, kReopen } kind;
  int32_t a = 0, b = 0, c = 0, d = 0;  // by kind: a rectangle, a size, a position, a BGPic
  enum Planes { kNone, kMask, kAlpha } planes = kNone;
  const char* text = "";
};

// A rectangle of the gradient BGPic 2 (50 x 20) at (x, y) of the output, cut wherever it does not fit.
Step Blit(int32_t x, int32_t y, int32_t w, int32_t h, Step::Planes planes = Step::kNone) {
  return {Step::kBlit, x, y, w, h, planes};
}
Step Show(int32_t bgpic) { return {Step::kShow, bgpic}; }
Step Begin() { return {Step::kBegin}; }
Step Flip() { return {Step::kFlip}; }
Step End() { return {Step::kEnd}; }
Step Resize(int32_t w, int32_t h) { return {Step::kResize, w, h}; }
Step Move(int32_t x, int32_t y) { return {Step::kMove, x, y}; }
Step Title(const char* t) { return {Step::kTitle, 0, 0, 0, 0, Step::kNone, t}; }
Step Expose() { return {Step::kExpose}; }
Step Reopen() { return {Step::kReopen}; }

struct Variant {
  const char* name;
  bool doubleBuffered;
  int32_t scaleWidth, scaleHeight;  // 0: not auto-scaled
};
const Variant kVariants[] = {
    {"Plain", false, 0, 0},
    {"DoubleBuffered", true, 0, 0},
    {"AutoScaled", false, 60, 45},
    {"AutoScaledDoubleBuffered", true, 60, 45},
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class RefreshInvariant : public DisplayFixture, public ::testing::WithParamInterface<std::tuple<Variant, Sequence>> {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    // The sources: a gradient with a checkered mask and a ramp of alpha.
    Run("CreateGradientBGPic", {N(2), N(0), N(0x0000FF), N(0xFFFF00), N(50), N(20)});
    source = BGPic(2)->loaded.bitmap.get();  // the stage no resize replaces
    mask.reset(AllocMaskPlane(50, 20, 1));
    alpha.reset(AllocAlphaPlane(50, 20, 1));
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        SetMaskBit(mask->data, mask->bytesPerRow, x, y, (x / 3 + y / 2) % 2);
        alpha->data[y * alpha->bytesPerRow + x] = static_cast<uint8_t>(x * 5);
      }
  }
  void TearDown() override {
    alpha.reset();
    mask.reset();
    DisplayFixture::TearDown();
  }

  // Double buffering starts as scripts start it: the first frame is drawn whole and flipped (until then an
  // expose shows the black front buffer).
  void StartDoubleBuffering(qzDisplay* d) {
    ASSERT_EQ(BeginDoubleBuffer(d), 0);
    const qzBitmap* background = d->buffers->background.get();
    BLTBITMAP(background, 0, 0, d->buffers->outBitmap, 0, 0, background->width, background->height);
    ASSERT_EQ(FlipDoubleBuffer(d), 0);
  }
  // In the double-buffered variants drawing goes to the back buffer, and every frame drawn is flipped.
  void KeepDoubleBuffering(qzDisplay* d) {
    if (variant().doubleBuffered && !d->doubleBuffer) StartDoubleBuffering(d);
  }

  void Perform(qzDisplay* d, const Step& s) {
    switch (s.kind) {
      case Step::kShow: Ok("DisplayBGPic", {N(s.a)}); break;
      case Step::kBlit: {
        const qzOutputRecord* out = CurrentOutput();
        SAFEBLT(source, 0, 0, d->buffers->outBitmap, s.a, s.b, s.c, s.d, 50, 20, out->displayWidth, out->displayHeight,
                QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, s.planes == Step::kMask ? mask.get() : nullptr,
                s.planes == Step::kAlpha ? alpha.get() : nullptr);
        if (d->doubleBuffer) Ok("Flip", {});
        break;
      }
      case Step::kBegin:
        if (!d->doubleBuffer) StartDoubleBuffering(d);
        break;
      case Step::kFlip:
        if (d->doubleBuffer) Ok("Flip", {});
        break;
      case Step::kEnd:
        if (d->doubleBuffer) Ok("EndDoubleBuffer", {});
        break;
      case Step::kResize: Ok("ChangeDisplaySize", {N(s.a), N(s.b)}); break;
      case Step::kMove: Ok("SetDisplayAttributes", {Arg{{S("x"), N(s.a)}, {S("y"), N(s.b)}}}); break;
      case Step::kTitle: Ok("SetDisplayAttributes", {Arg{{S("title"), S(s.text)}}}); break;
      case Step::kExpose: RefreshDisplay(d, 0); break;
      case Step::kReopen:
        Ok("CloseDisplay", {N(1)});
        Ok("OpenDisplay", {N(1)});
        break;
    }
  }

  // The invariant after a step: the window has the display's size and, unless double buffering holds the last
  // flip, shows the picture as composed from scratch; a forced full refresh leaves it as it was.
  void CheckWindowAgainstRefresh(qzDisplay* d) {
    const Pixels shown = Shown(d);
    ASSERT_EQ(shown.width, d->width);
    ASSERT_EQ(shown.height, d->height);
    if (!d->doubleBuffer) {
      ASSERT_EQ(shown, Refreshed(d));
    }
    RefreshDisplay(d, 0);
    ASSERT_EQ(Shown(d), shown) << "a full refresh changes what the window shows";
  }

  const Variant& variant() const { return std::get<0>(GetParam()); }

  const qzBitmap* source = nullptr;
  qzPlanePtr mask;
  std::unique_ptr<qzPlane, void (*)(qzPlane*)> alpha{nullptr, [](qzPlane* p) { FreeAlphaPlane(p); }};
};

TEST_P(RefreshInvariant, TheWindowEqualsAFullRefresh) {
  const Variant& v = variant();
  Arg table{{S("width"), N(40)}, {S("height"), N(30)}, {S("color"), N(0x101010)}};
  if (v.scaleWidth) {
    table.fields.push_back({S("scalemode"), N(1)});
    table.fields.push_back({S("scalewidth"), N(v.scaleWidth)});
    table.fields.push_back({S("scaleheight"), N(v.scaleHeight)});
  }
  Ok("CreateDisplay", {N(1), table});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(1), N(40), N(30), N(0x204060)});
  qzDisplay* d = Display(1);
  ASSERT_EQ(IsAutoScaled(d), v.scaleWidth != 0);
  KeepDoubleBuffering(d);
  int n = 0;
  for (const Step& step : std::get<1>(GetParam()).steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    Perform(d, step);
    KeepDoubleBuffering(d);
    if (HasFatalFailure()) return;
    CheckWindowAgainstRefresh(d);
    if (HasFatalFailure()) return;
  }
}

const Sequence kSequences[] = {
    {"APlainBlit", {Blit(5, 5, 10, 10)}},
    {"BlitsThroughMaskAndAlpha", {Blit(0, 0, 30, 20, Step::kMask), Blit(12, 8, 40, 20, Step::kAlpha), Expose()}},
    {"BlitsCutAtEveryEdge", {Blit(35, 25, 10, 10), Blit(-5, -5, 10, 10, Step::kMask), Blit(38, -3, 9, 40)}},
    {"NewPictures", {Show(1), Blit(2, 2, 8, 8), Show(2), Blit(40, 10, 20, 20, Step::kAlpha), Show(1)}},
    {"DoubleBufferingStartedAndEnded",
     {Begin(), Blit(3, 3, 9, 9), Flip(), Blit(20, 4, 9, 9, Step::kMask), End(), Blit(1, 20, 9, 9)}},
    {"SizeChanges",
     {Resize(60, 45), Blit(50, 30, 10, 10), Resize(KEEPASPRAT, 15), Blit(0, 0, 5, 5, Step::kAlpha), Resize(33, 17)}},
    {"MovesAndTitles", {Move(7, 9), Title("Other"), Blit(4, 4, 6, 6), Move(QZ_POS_CENTER, 11), Expose()}},
    {"AReopenedWindow", {Blit(6, 6, 12, 12, Step::kMask), Reopen(), Blit(0, 10, 50, 5)}},
    {"APictureOfAnotherSizeThenResized",
     {Show(2), Resize(KEEPASPRAT, 40), Begin(), Blit(1, 1, 30, 30), Flip(), Show(1), Blit(0, 0, 40, 30, Step::kAlpha)}},
};

INSTANTIATE_TEST_SUITE_P(Display, RefreshInvariant,
                         ::testing::Combine(::testing::ValuesIn(kVariants), ::testing::ValuesIn(kSequences)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Seeded random steps, refused ones included (sizes below 1, both sides KEEPASPRAT): the window stays what a full
// refresh shows, through scale modes switched on and off in between.
class RandomDrawing : public RefreshInvariant {};

TEST_P(RandomDrawing, KeepsTheWindowEqualToAFullRefresh) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}, {S("color"), N(0x303030)}}});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(1), N(24), N(36), N(0x604020)});
  qzDisplay* d = Display(1);
  uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(std::get<1>(GetParam()).steps.size() + 1);
  auto next = [&](uint32_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int32_t>((seed >> 33) % n);
  };
  for (int i = 0; i < 150; ++i) {
    const int32_t side = next(3) == 0 ? KEEPASPRAT : next(70) - 2;
    const int32_t kind = next(9);
    SCOPED_TRACE("step " + std::to_string(i) + " of kind " + std::to_string(kind));
    switch (kind) {
      case 0: Run("ChangeDisplaySize", {N(side), N(next(4) == 0 ? KEEPASPRAT : next(70) - 2)}); break;
      case 1: Run("ChangeDisplaySize", {S(std::to_string(next(200)) + "%"), N(next(60) + 1)}); break;
      case 2:
        Run("SetDisplayAttributes", {Arg{{S("scalemode"), N(next(2))},
                                         {S("scalewidth"), N(next(90) + 1)},
                                         {S("scaleheight"), N(next(90) + 1)}}});
        break;
      case 3: Run("DisplayBGPic", {N(next(2) + 1)}); break;
      case 4:
        // Double buffering ends, as scripts end it, after the last frame was flipped.
        if (!d->doubleBuffer) {
          StartDoubleBuffering(d);
        } else {
          Ok("Flip", {});
          if (!next(3)) Ok("EndDoubleBuffer", {});
        }
        break;
      case 5: RefreshDisplay(d, 0); break;
      case 6:
        Run("SetDisplayAttributes", {Arg{{S("x"), N(next(100))}, {S("title"), S("t" + std::to_string(i))}}});
        break;
      default:
        Perform(d, Blit(next(60) - 10, next(50) - 10, next(40), next(30), static_cast<Step::Planes>(next(3))));
        break;
    }
    if (HasFatalFailure()) return;
    CheckWindowAgainstRefresh(d);
    if (HasFatalFailure()) return;
  }
}

// The variant's picks are made by the steps themselves here; the sequences only seed them.
INSTANTIATE_TEST_SUITE_P(Display, RandomDrawing,
                         ::testing::Combine(::testing::Values(kVariants[0]), ::testing::ValuesIn(kSequences)),
                         [](const auto& info) { return std::string("seed_") + std::get<1>(info.param).name; });

}  // namespace
