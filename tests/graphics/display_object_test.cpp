// The display-object core through DisplayBrush, DisplayBrushPart and DisplayBGPicPart: placement, anchors, options,
// clipping, transforms checked against an independent sampler, the preparation of a selected output, the refusal
// of the layer road, and copy-on-write for brushes that layers show (layers put on a BGPic by hand).
#include "graphics/display_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/graphics_library.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "layers/compositor.h"
#include "layers/layer_records.h"
#include "vm/api.h"

namespace {

using Arg = DisplayArg;
using PixelFn = std::function<uint32_t(int32_t x, int32_t y)>;

// Draws brushes and parts of pictures on small displays and compares the result, pixel by pixel in
// most tests, with pictures computed here without the drawing code. A test makes display 1, adds
// brushes whose pixels it knows, runs a command or a core request, and reads back the display's
// background buffer, the window or the selected object. The option parser is also called directly
// on a table left on the VM stack. Selections, the mask mode and pointers to local sprites or clip
// regions are shared state, so tests undo them before they end. The last group hangs layers on a
// picture to show that changing or freeing a brush leaves what the layers show alone. This colour
// is the background that untouched pixels must keep.
constexpr uint32_t kBack = 0x102030;

// A brush whose pixel (x, y) has the colour f(x, y).
qzBrush* MakeBrush(int32_t number, int32_t w, int32_t h, const PixelFn& f) {
  // The bitmap is filled before it is handed over. The brush returned is the live one, so tests
  // can change its planes, colour or lock directly.
  qzBitmap* bitmap = AllocBitmap(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) WriteBitmapPixel(bitmap, x, y, f(x, y), 0);
  qzObjectId id{number, 0};
  qzBrush* brush = nullptr;
  EXPECT_EQ(AddBrush(&id, w, h, nullptr, ShareBitmap(bitmap), QZ_NOTRANSPARENCY, {}, {}, &brush), 0);
  return brush;
}
qzBrush* MakeBrush(int32_t number, int32_t w, int32_t h, uint32_t rgb) {
  return MakeBrush(number, w, h, [rgb](int32_t, int32_t) { return rgb; });
}
// Distinct colours, so that every sampled pixel tells where it came from.
uint32_t Pattern(int32_t x, int32_t y) {
  // Pattern(0, 0) is 0x0B0D11 and Pattern(2, 1) is 0x211A11. Red counts columns and green counts
  // rows; they stay within their bytes up to x = 22 and y = 18, which covers the brushes made with
  // it.
  return 0x0B0000u * (1 + static_cast<uint32_t>(x)) + 0x0D00u * (1 + static_cast<uint32_t>(y)) + 0x11u;
}

qzBrush* Brush(int32_t number) {
  qzBrush* b = nullptr;
  // The lookup passes no flags. With QZ_FIND_MODIFY it would count as the start of a change and
  // could copy the brush for its layers.
  return FindBrush({number, 0}, &b, 0) == 0 ? b : nullptr;
}

// The picture expected on a background of kBack with f drawn over a rectangle: f answers -1 where it leaves the
// background be.
Pixels Expected(int32_t w, int32_t h, const std::function<int64_t(int32_t, int32_t)>& f) {
  Pixels p;
  p.width = w;
  p.height = h;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // 64 bits leave room for -1 beside the full range of 32-bit colours.
      const int64_t v = f(x, y);
      p.rgb.push_back(v < 0 ? kBack : static_cast<uint32_t>(v));
    }
  }
  return p;
}

// A src picture w x h shown at (left, top) unchanged.
std::function<int64_t(int32_t, int32_t)> Placed(int32_t left, int32_t top, int32_t w, int32_t h, const PixelFn& f) {
  // The lambda captures by value because it outlives this call. The bounds are half open: left 270
  // and width 100 cover columns 270 to 369.
  return [=](int32_t x, int32_t y) -> int64_t {
    if (x < left || y < top || x >= left + w || y >= top + h) return -1;
    return f(x - left, y - top);
  };
}

class DisplayObjectTest : public DisplayFixture {
 protected:
  // The base teardown runs first, and the check after it demands that no brush is left in the
  // list, so a test that leaks one fails here.
  void TearDown() override {
    DisplayFixture::TearDown();
    EXPECT_EQ(BrushList(), nullptr);
  }
  // Display 1, current, of w x h in kBack.
  void MakeDisplay(int32_t w, int32_t h) {
    // The display's own picture is filled with kBack, which makes a pixel nothing was drawn on
    // recognisable.
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(w)}, {S("height"), N(h)}, {S("color"), N(kBack)}}});
    Ok("OpenDisplay", {N(1)});
    d = Display(1);
    ASSERT_NE(d, nullptr);
  }
  // Reads the buffer that objects are drawn into. It holds neither the sprites nor the scaling
  // that the window shows, so it can differ from Shown.
  Pixels Background() const { return PixelsOf(d->buffers->background.get()); }
  // The options are taken from the top of the stack, so the table has to be the last value pushed.
  // w and h are the size of the object the options apply to.
  int Parse(int flags, qzLayerTransform* t, qzLayerOptions* o, int32_t w = 10, int32_t h = 10) {
    return ParseDisplayOptions(L, VmGetTop(L), w, h, 0, 0, 0, t, o, flags);
  }

  qzDisplay* d = nullptr;
};

TEST_F(DisplayObjectTest, AMissingBrushIsNamedByItsNumber) {
  MakeDisplay(16, 8);
  EXPECT_EQ(Run("DisplayBrush", {N(7), N(0), N(0)}), kErrCouldNotFindBrush);
  // The error state carries the brush number, so the message can name the missing object.
  EXPECT_EQ(gErrorState.number, 7);
  EXPECT_EQ(Run("DisplayBrushPart", {N(7), N(0), N(0), N(0), N(0), N(2), N(2)}), kErrCouldNotFindBrush);
}

TEST_F(DisplayObjectTest, CentredBrushOnA640x480DisplayLandsAt270And215) {
  MakeDisplay(640, 480);
  MakeBrush(1, 100, 50, 0xFF0000);
  Ok("DisplayBrush", {N(1), N(QZ_POS_CENTER), N(QZ_POS_CENTER)});
  const auto red = [](int32_t, int32_t) { return 0xFF0000u; };
  // (640 - 100) / 2 is 270 and (480 - 50) / 2 is 215.
  const Pixels want = Expected(640, 480, Placed(270, 215, 100, 50, red));
  EXPECT_EQ(Background(), want);
  EXPECT_EQ(Shown(d), want);
}

struct PlacementCase {
  const char* name;
  std::vector<DisplayArg> args;  // after the brush id
  // The corner the brush is expected at, which may lie outside the display.
  int32_t left, top;
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public DisplayObjectTest, public ::testing::WithParamInterface<PlacementCase> {};

// A 6 x 4 brush on a 40 x 30 display.
TEST_P(Placement, PutsTheBrushWhereTheCoordinatesAndAnchorSay) {
  const PlacementCase& c = GetParam();
  MakeDisplay(40, 30);
  MakeBrush(1, 6, 4, Pattern);
  // The brush id goes in front of the case's own arguments, which start with the coordinates.
  std::vector<DisplayArg> args{N(1)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Ok("DisplayBrush", args);
  EXPECT_EQ(Background(), Expected(40, 30, Placed(c.left, c.top, 6, 4, Pattern)));
}

// An anchor moves the brush back by its share of the size: 20 - 0.5 * 6 = 17 and 15 - 0.5 * 4 =
// 13, or 20 - 6 = 14 and 15 - 4 = 11 for the far corner. Position constants are worked out from
// the display: 40 - 6 = 34 and 30 - 4 = 26 for the lower right. An offset added to a constant
// survives, so centre + 3 gives 17 + 3 = 20.
INSTANTIATE_TEST_SUITE_P(
    DisplayBrush, Placement,
    ::testing::Values(
        PlacementCase{"PlainCoordinates", {N(5), N(7)}, 5, 7},
        PlacementCase{
            "CentreAnchorOnThePoint", {N(20), N(15), Arg{{S("anchorx"), N(0.5)}, {S("anchory"), N(0.5)}}}, 17, 13},
        PlacementCase{"FarAnchorOnThePoint", {N(20), N(15), Arg{{S("anchorx"), N(1)}, {S("anchory"), N(1)}}}, 14, 11},
        PlacementCase{"ConstantsIgnoreTheAnchor",
                      {N(QZ_POS_RIGHT), N(QZ_POS_BOTTOM), Arg{{S("anchorx"), N(0.5)}, {S("anchory"), N(0.5)}}},
                      34,
                      26},
        PlacementCase{"ConstantWithOffset", {N(QZ_POS_CENTER + 3), N(QZ_POS_TOP + 2)}, 20, 2},
        PlacementCase{"PartlyOutsideIsCut", {N(-2), N(28)}, -2, 28},
        PlacementCase{"AnIdentityTableChangesNothing", {N(3), N(4), Arg{{S("scalex"), N(1)}}}, 3, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct OptionErrorCase {
  const char* name;
  // Passed as the fourth argument. It is usually a table, and a bare number in the case that
  // checks the type.
  DisplayArg options;
  int code;
};
void PrintTo(const OptionErrorCase& c, std::ostream* os) { *os << c.name; }

class OptionErrors : public DisplayObjectTest, public ::testing::WithParamInterface<OptionErrorCase> {};

TEST_P(OptionErrors, AreRefusedAndDrawNothing) {
  const OptionErrorCase& c = GetParam();
  MakeDisplay(16, 8);
  MakeBrush(1, 4, 4, 0xFF0000);
  EXPECT_EQ(Run("DisplayBrush", {N(1), N(0), N(0), c.options}), c.code);
  // The whole background is compared, so a brush drawn before its options were found wrong would
  // be noticed.
  EXPECT_EQ(Background(), Expected(16, 8, [](int32_t, int32_t) { return -1; }));
}

// The two long names sit on both sides of a limit: 256 characters are one too many, and 255 are
// accepted in the test below. A zero scale or a zero on the matrix's diagonal is refused like an
// anchor outside 0 to 1, and a transform needs four numbers.
INSTANTIATE_TEST_SUITE_P(
    DisplayBrush, OptionErrors,
    ::testing::Values(
        OptionErrorCase{"AnchorPastOne", Arg{{S("anchorx"), N(1.5)}}, kErrWrongUsage},
        OptionErrorCase{"NegativeAnchor", Arg{{S("anchory"), N(-0.1)}}, kErrWrongUsage},
        OptionErrorCase{"NegativeInsertPosition", Arg{{S("insertpos"), N(-1)}}, kErrInvalidInsertPosition},
        OptionErrorCase{"UnknownLayerName", Arg{{S("insertpos"), S("nosuch")}}, kErrCannotFindLayer},
        OptionErrorCase{"NameOf300Characters", Arg{{S("name"), S(std::string(300, 'n'))}}, kErrNameTooLong},
        OptionErrorCase{"NameOf256Characters", Arg{{S("name"), S(std::string(256, 'n'))}}, kErrNameTooLong},
        OptionErrorCase{"ZeroScale", Arg{{S("scalex"), N(0)}}, kErrWrongUsage},
        OptionErrorCase{"TransformWithZeroDiagonal",
                        Arg{{S("transform"), Arg{{N(0), N(0)}, {N(1), N(1)}, {N(2), N(1)}, {N(3), N(1)}}}},
                        kErrWrongUsage},
        OptionErrorCase{"TransformOfThreeNumbers", Arg{{S("transform"), Arg{{N(0), N(1)}, {N(1), N(0)}, {N(2), N(0)}}}},
                        kErrNotEnoughArguments},
        OptionErrorCase{"NegativeWidth", Arg{{S("width"), N(-3)}}, kErrWidthHeightMustBePositive},
        OptionErrorCase{"OptionsThatAreNoTable", N(5), kErrTableExpectedInArgument}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayObjectTest, ANameOf255CharactersIsKept) {
  VmSetTop(L, 0);
  // One table carries a name, a position and a tint, so a single parse shows the longest name kept
  // next to the other options.
  PushArg(Arg{{S("name"), S(std::string(255, 'n'))}, {S("insertpos"), N(1)}, {S("tint"), S("50%")}});
  qzLayerTransform t;
  qzLayerOptions o;
  ASSERT_EQ(Parse(QZ_DISPOPT_RESET | QZ_DISPOPT_TABLE_REQUIRED, &t, &o), 0);
  EXPECT_EQ(std::string(o.name), std::string(255, 'n'));
  EXPECT_EQ(o.insertpos, 1);  // on top of no layers
  // Half of 255 is 127.5, and the fraction is dropped.
  EXPECT_EQ(o.tint, 127);
  EXPECT_EQ(o.needsLayer, 1);
}

TEST_F(DisplayObjectTest, OptionsThatAreNotTheLastArgumentAreIgnored) {
  VmSetTop(L, 0);
  // The table is at index 1 with a number above it, so it is not the last argument. An anchor of 7
  // would be an error if it were read, so success proves that it was skipped.
  PushArg(Arg{{S("scalex"), N(3)}, {S("anchorx"), N(7)}});
  VmPushNumber(L, 1);
  qzLayerTransform t;
  qzLayerOptions o;
  ASSERT_EQ(ParseDisplayOptions(L, 1, 10, 10, 0, 0, 0, &t, &o, QZ_DISPOPT_RESET | QZ_DISPOPT_TABLE_REQUIRED), 0);
  // The reset leaves the identity matrix, not the scale of 3 from the table.
  EXPECT_EQ(t.m0, 1.0);
  EXPECT_EQ(t.anchorx, 0.0);
}

TEST_F(DisplayObjectTest, TransparencyAndTintAreClampedLevels) {
  VmSetTop(L, 0);
  PushArg(Arg{{S("transparency"), N(300)}, {S("tint"), N(-4)}, {S("tintcolor"), N(0x00FF00)}, {S("hidden"), N(1)}});
  qzLayerTransform t;
  qzLayerOptions o;
  ASSERT_EQ(Parse(QZ_DISPOPT_RESET, &t, &o), 0);
  // Levels are held to 0 to 255: 300 becomes 255 and -4 becomes 0, without an error.
  EXPECT_EQ(o.transparency, 255);
  EXPECT_EQ(o.tint, 0);
  EXPECT_EQ(o.tintcolor, 0x00FF00u);
  EXPECT_EQ(o.hidden, 1);
  EXPECT_EQ(o.needsLayer, 1);
}

TEST_F(DisplayObjectTest, TheFlagsLimitWhatIsRead) {
  VmSetTop(L, 0);
  // The same table is parsed twice with different flags, so what changes in the result comes from
  // the flags.
  PushArg(Arg{{S("width"), N(20)}, {S("rotate"), N(450)}, {S("smoothscale"), N(0)}});
  qzLayerTransform t;
  ASSERT_EQ(Parse(QZ_DISPOPT_RESET | QZ_DISPOPT_NO_SIZE, &t, nullptr), 0);
  EXPECT_EQ(t.width, 0);
  // 450 degrees is one full turn and 90.
  EXPECT_EQ(t.rotate, 90);
  ASSERT_EQ(ParseDisplayOptions(L, 1, 10, 10, 0, 0, 1, &t, nullptr,
                                QZ_DISPOPT_RESET | QZ_DISPOPT_NO_ROTATE | QZ_DISPOPT_SMOOTH_ROTATED),
            0);
  EXPECT_EQ(t.width, 20);
  EXPECT_EQ(t.rotate, 0);
  EXPECT_EQ(t.m0, 2.0);  // 20 wide from 10
  VmSetTop(L, 0);
  PushArg(Arg{{S("rotate"), N(30)}});
  // The table says nothing about smoothing this time, so the value comes from the call. In the
  // parse before, smoothscale was given as 0.
  ASSERT_EQ(ParseDisplayOptions(L, 1, 10, 10, 0, 0, 1, &t, nullptr, QZ_DISPOPT_RESET | QZ_DISPOPT_SMOOTH_ROTATED), 0);
  EXPECT_EQ(t.smoothscale, 1);  // the default smoothing for a turned object
}

TEST_F(DisplayObjectTest, XYTableDefaultsTo99999) {
  VmSetTop(L, 0);
  PushArg(Arg{{S("y"), N(12)}});
  int32_t x = 0, y = 0;
  ParseXYTable(L, 1, &x, &y);
  EXPECT_EQ(x, 99999);
  EXPECT_EQ(y, 12);
  // There is nothing at index 2, so both values are set to the default and the 12 read before is
  // overwritten.
  ParseXYTable(L, 2, &x, &y);
  EXPECT_EQ(y, 99999);
}

TEST_F(DisplayObjectTest, BrushPartShowsTheRectangleCutToTheBrush) {
  MakeDisplay(20, 10);
  MakeBrush(1, 6, 4, Pattern);
  // From (4, 1) only 2 x 3 pixels are left of the 5 x 5 asked for.
  Ok("DisplayBrushPart", {N(1), N(4), N(1), N(10), N(2), N(5), N(5)});
  // The source offset is added back, so the first pixel shown is the brush's (4, 1).
  const auto part = [](int32_t x, int32_t y) { return Pattern(x + 4, y + 1); };
  EXPECT_EQ(Background(), Expected(20, 10, Placed(10, 2, 2, 3, part)));
  // The brush is 6 wide with columns 0 to 5, so 6 is the first start outside. The negative start
  // and the zero width in the next lines have codes of their own.
  EXPECT_EQ(Run("DisplayBrushPart", {N(1), N(6), N(0), N(0), N(0), N(2), N(2)}), kErrCoordinatesOutOfRange);
  EXPECT_EQ(Run("DisplayBrushPart", {N(1), N(-1), N(0), N(0), N(0), N(2), N(2)}), kErrNegativeCoordinates);
  EXPECT_EQ(Run("DisplayBrushPart", {N(1), N(0), N(0), N(0), N(0), N(0), N(2)}), kErrWidthHeightMustBePositive);
}

TEST_F(DisplayObjectTest, BGPicPartOfMinusOneIsTheDisplaysOwnPicture) {
  MakeDisplay(20, 10);
  // A picture of the display's own: a pattern drawn into its background copy first.
  MakeBrush(1, 20, 10, Pattern);
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  Ok("CreateBGPic", {N(3), N(8), N(6), N(0x00FF00)});
  // The display's BGPic (its stages, not what was drawn on the display) at its own place by default.
  Ok("DisplayBGPicPart", {N(-1), N(2), N(3), N(4), N(2)});
  EXPECT_EQ(Background(), Expected(20, 10, [](int32_t x, int32_t y) -> int64_t {
              if (x >= 2 && x < 6 && y >= 3 && y < 5) return kBack;
              return Pattern(x, y);
            }));
  // Another BGPic's part at a place of its own.
  Ok("DisplayBGPicPart", {N(3), N(6), N(4), N(5), N(5), N(0), N(0)});
  EXPECT_EQ(PixelsOf(d->buffers->background.get()).rgb[0], 0x00FF00u);
  EXPECT_EQ(PixelsOf(d->buffers->background.get()).rgb[1], 0x00FF00u);
  // The third pixel still shows the brush drawn earlier, so the part was cut to two columns.
  EXPECT_EQ(PixelsOf(d->buffers->background.get()).rgb[2], Pattern(2, 0));  // only 2 x 2 left from (6, 4)
}

TEST_F(DisplayObjectTest, BGPicPartOutsideThePictureIsRefused) {
  MakeDisplay(20, 10);
  Ok("CreateBGPic", {N(3), N(8), N(6), N(0x00FF00)});
  // The picture is 8 x 6, so x = 8 and y = 6 are the first coordinates outside it.
  EXPECT_EQ(Run("DisplayBGPicPart", {N(3), N(8), N(0), N(2), N(2)}), kErrCoordinatesOutOfRange);
  EXPECT_EQ(Run("DisplayBGPicPart", {N(3), N(0), N(6), N(2), N(2)}), kErrCoordinatesOutOfRange);
  EXPECT_EQ(Run("DisplayBGPicPart", {N(3), N(-1), N(0), N(2), N(2)}), kErrNegativeCoordinates);
  EXPECT_EQ(Run("DisplayBGPicPart", {N(3), N(0), N(0), N(2), N(0)}), kErrWidthHeightMustBePositive);
  EXPECT_EQ(Run("DisplayBGPicPart", {N(4), N(0), N(0), N(2), N(2)}), kErrCouldNotFindBGPic);
  // The number in the error state is that of the picture asked for.
  EXPECT_EQ(gErrorState.number, 4);
  EXPECT_EQ(Background(), Expected(20, 10, [](int32_t, int32_t) { return -1; }));
}

TEST_F(DisplayObjectTest, BGPicPartWithLayersComposesThePicture) {
  MakeDisplay(20, 10);
  Ok("CreateBGPic", {N(3), N(8), N(6), N(0x00FF00)});
  // The trailing 1 asks for the picture with its layers. The next line asks for the same through a
  // field of an options table, so both forms are tried.
  Ok("DisplayBGPicPart", {N(3), N(1), N(1), N(3), N(2), N(10), N(5), N(1)});
  Ok("DisplayBGPicPart", {N(3), N(1), N(1), N(3), N(2), N(0), N(0), Arg{{S("layers"), N(1)}, {S("anchorx"), N(0)}}});
  const Pixels bg = Background();
  EXPECT_EQ(bg.rgb[5 * 20 + 10], 0x00FF00u);
  // The index is y * 20 + x. The 3 x 2 part at (10, 5) ends at (12, 6), its last pixel.
  EXPECT_EQ(bg.rgb[6 * 20 + 12], 0x00FF00u);
  EXPECT_EQ(bg.rgb[0], 0x00FF00u);
  // The second part lies at the origin and is 3 wide, so column 3 is the first one it leaves
  // alone.
  EXPECT_EQ(bg.rgb[3], kBack);
}

// Each pixel of the target box takes the source pixel under its centre, mapped back through the inverse matrix.
Pixels SampleNearest(const std::function<uint32_t(int32_t, int32_t)>& src, int32_t w, int32_t h, const double m[4],
                     int32_t boxX, int32_t boxY, int32_t boxW, int32_t boxH, double originX, double originY,
                     int32_t canvasW, int32_t canvasH) {
  // The matrix maps (x, y) to (m0 x + m2 y, m1 x + m3 y). The determinant is divided by below, so
  // it must not be zero.
  const double det = m[0] * m[3] - m[2] * m[1];
  Pixels p = Expected(canvasW, canvasH, [](int32_t, int32_t) { return -1; });
  for (int32_t y = boxY; y < boxY + boxH; ++y) {
    for (int32_t x = boxX; x < boxX + boxW; ++x) {
      // The box may reach past the canvas, and those pixels are left out as the display would cut
      // them.
      if (x < 0 || y < 0 || x >= canvasW || y >= canvasH) continue;
      const double u = x + 0.5 - originX, v = y + 0.5 - originY;
      // For the quarter turn {0, -1, 1, 0} the determinant is 1 and the origin (10, 9). Target
      // pixel (10, 4) gives u = 0.5 and v = -4.5, so sx = 4.5 and sy = 0.5: it takes source pixel
      // (4, 0), the upper right one.
      const double sx = (m[3] * u - m[2] * v) / det, sy = (-m[1] * u + m[0] * v) / det;
      // floor is needed for positions just before the source: -0.4 must become -1 and be left out,
      // where a plain cast would make it 0.
      const int64_t ix = static_cast<int64_t>(std::floor(sx)), iy = static_cast<int64_t>(std::floor(sy));
      if (ix < 0 || iy < 0 || ix >= w || iy >= h) continue;
      p.rgb[static_cast<size_t>(y) * canvasW + x] = src(static_cast<int32_t>(ix), static_cast<int32_t>(iy));
    }
  }
  return p;
}

struct TransformCase {
  const char* name;
  DisplayArg options;
  // In the order m0, m1, m2, m3, where m0 and m1 say where the source's x axis goes and m2 and m3
  // its y axis.
  double m[4];         // the matrix the options stand for
  int32_t boxX, boxY;  // where the turned object's box starts
  int32_t boxW, boxH;
};
void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

class Transforms : public DisplayObjectTest, public ::testing::WithParamInterface<TransformCase> {};

// A 5 x 3 patterned brush drawn at (10, 8) on a 30 x 24 display.
TEST_P(Transforms, MatchANearestSamplerOfTheMatrix) {
  const TransformCase& c = GetParam();
  MakeDisplay(30, 24);
  MakeBrush(1, 5, 3, Pattern);
  Ok("DisplayBrush", {N(1), N(10), N(8), c.options});
  // The box's origin is where the source's corner (0, 0) goes: the matrix maps the box's corners from it.
  const double cornersX[4] = {0, 5, 5, 0}, cornersY[4] = {0, 0, 3, 3};
  double minX = 1e9, minY = 1e9;
  // The least x and y of the mapped corners tell how far the box reaches above or left of the
  // origin. For the quarter turn minY is -5, so a box starting at y = 4 has its origin at 4 + 5 =
  // 9.
  for (int i = 0; i < 4; ++i) {
    minX = std::min(minX, c.m[0] * cornersX[i] + c.m[2] * cornersY[i]);
    minY = std::min(minY, c.m[1] * cornersX[i] + c.m[3] * cornersY[i]);
  }
  const Pixels want = SampleNearest(Pattern, 5, 3, c.m, c.boxX, c.boxY, c.boxW, c.boxH, c.boxX - minX, c.boxY - minY,
                                    30, 24);
  EXPECT_EQ(Background(), want);
}

// The pixel at the anchor stays on the point (10, 8). After a quarter turn the box spans rows 4 to
// 8, as 8 - (5 - 1) = 4. After a half turn it starts at (10 - 4, 8 - 2) = (6, 6).
INSTANTIATE_TEST_SUITE_P(
    DisplayBrush, Transforms,
    ::testing::Values(
        TransformCase{"DoubleWidth", Arg{{S("scalex"), N(2)}}, {2, 0, 0, 1}, 10, 8, 10, 3},
        TransformCase{"TwiceTheSize", Arg{{S("width"), N(10)}, {S("height"), N(6)}}, {2, 0, 0, 2}, 10, 8, 10, 6},
        // Turned counter-clockwise: the right edge goes up, the box rises by the old width minus one.
        TransformCase{"QuarterTurn", Arg{{S("rotate"), N(90)}}, {0, -1, 1, 0}, 10, 4, 3, 5},
        TransformCase{"HalfTurn", Arg{{S("rotate"), N(180)}}, {-1, 0, 0, -1}, 6, 6, 5, 3},
        TransformCase{"QuarterTurnAboutTheCentre",
                      Arg{{S("rotate"), N(90)}, {S("anchorx"), N(0.5)}, {S("anchory"), N(0.5)}},
                      {0, -1, 1, 0},
                      9,
                      7,
                      3,
                      5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayObjectTest, AQuarterTurnAboutTheCentreKeepsTheAnchorPixelOnThePoint) {
  MakeDisplay(640, 480);
  qzBrush* brush = MakeBrush(1, 100, 50, 0x0000FF);
  // Half of 100 x 50 is pixel (50, 25). It is the one white pixel of the brush, so it can be found
  // again after a turn.
  WriteBitmapPixel(brush->bitmap.get(), 50, 25, 0xFFFFFF, 0);
  for (int32_t rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    // The background is cleared before each turn, so the white pixel of the turn before cannot
    // pass for this one.
    FillBitmapRect(d->buffers->background.get(), 0, 0, 640, 480, kBack);
    Ok("DisplayBrush",
       {N(1), N(320), N(240), Arg{{S("rotate"), N(rotate)}, {S("anchorx"), N(0.5)}, {S("anchory"), N(0.5)}}});
    EXPECT_EQ(ReadBitmapPixel(d->buffers->background.get(), 320, 240, 0), 0xFFFFFFu);
  }
}

TEST_F(DisplayObjectTest, AKeepAspectSizeFollowsTheOtherSide) {
  VmSetTop(L, 0);
  PushArg(Arg{{S("width"), N(KEEPASPRAT)}, {S("height"), N(20)}});
  qzLayerTransform t;
  ASSERT_EQ(Parse(QZ_DISPOPT_RESET, &t, nullptr, 8, 4), 0);
  // The height grows from 4 to 20, a factor of 5, and the width follows as 8 * 5 = 40.
  EXPECT_EQ(t.width, 40);
  EXPECT_EQ(t.m0, 5.0);
  EXPECT_EQ(t.m3, 5.0);
  VmSetTop(L, 0);
  PushArg(Arg{{S("height"), N(KEEPASPRAT)}});  // the width is the object's own
  ASSERT_EQ(Parse(QZ_DISPOPT_RESET, &t, nullptr, 8, 4), 0);
  // The width is not given and stays 8, so the height that follows it stays 4.
  EXPECT_EQ(t.height, 4);
  EXPECT_EQ(t.m3, 1.0);
}

TEST_F(DisplayObjectTest, AnObjectGoesUnderTheSpritesOfTheDisplay) {
  MakeDisplay(12, 8);
  MakeBrush(1, 6, 6, 0xFF0000);
  qzSprite sprite;
  sprite.width = sprite.height = 2;
  sprite.frameCount = 1;
  qzBitmap* frame = AllocBitmap(2, 2);
  FillBitmapRect(frame, 0, 0, 2, 2, 0x00FF00);
  sprite.frames.push_back({ShareBitmap(frame), {}, {}});
  auto node = std::make_unique<qzSpriteNode>();
  node->x = node->y = 2;
  node->width = node->height = 2;
  // The node points at a local sprite, so it has to be taken off the display before this test
  // returns.
  node->sprite = &sprite;
  d->bgpic->sprites = node.release();
  Ok("DisplayBrush", {N(1), N(1), N(1)});
  const auto red = [](int32_t, int32_t) { return 0xFF0000u; };
  // The background has the full red square without a gap, so the sprite is put on top when the
  // window is drawn and is not part of this buffer.
  EXPECT_EQ(Background(), Expected(12, 8, Placed(1, 1, 6, 6, red)));
  const Pixels want = Expected(12, 8, [&](int32_t x, int32_t y) -> int64_t {
    if (x >= 2 && x < 4 && y >= 2 && y < 4) return 0x00FF00;
    return Placed(1, 1, 6, 6, red)(x, y);
  });
  EXPECT_EQ(Shown(d), want);
  // This takes the node off the picture while the sprite it points to still exists.
  ClearScreenSprites(d->bgpic);
}

TEST_F(DisplayObjectTest, AnAutoScaledDisplayShowsTheObjectScaled) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(8)},
                                 {S("height"), N(4)},
                                 {S("color"), N(kBack)},
                                 {S("scalemode"), N(1)},
                                 {S("scalewidth"), N(16)},
                                 {S("scaleheight"), N(8)}}});
  Ok("OpenDisplay", {N(1)});
  d = Display(1);
  MakeBrush(1, 2, 2, 0xFF0000);
  Ok("DisplayBrush", {N(1), N(3), N(1)});
  // The object is drawn at the picture's own 8 x 4, and the window then shows that picture doubled
  // to 16 x 8.
  const Pixels picture = Expected(8, 4, Placed(3, 1, 2, 2, [](int32_t, int32_t) { return 0xFF0000u; }));
  EXPECT_EQ(Background(), picture);
  EXPECT_EQ(Shown(d), NearestScale(picture, 16, 8));
}

TEST_F(DisplayObjectTest, DisplayingTheSelectedBrushEndsTheSelectionFirst) {
  MakeDisplay(16, 8);
  MakeBrush(1, 4, 2, 0xFF0000);
  Ok("SelectBrush", {N(1)});
  // Checked first, so that the change back to the display further down is known to come from the
  // drawing.
  ASSERT_EQ(d->outputMode, QZ_OUTPUT_MODE_BITMAP);
  Ok("DisplayBrush", {N(1), N(2), N(3)});
  EXPECT_EQ(d->outputMode, QZ_OUTPUT_MODE_DISPLAY);
  EXPECT_EQ(Background(), Expected(16, 8, Placed(2, 3, 4, 2, [](int32_t, int32_t) { return 0xFF0000u; })));
}

TEST_F(DisplayObjectTest, DrawingIntoASelectedBrushChangesTheBrushAlone) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  MakeBrush(2, 6, 4, 0x0000FF);
  Ok("SelectBrush", {N(2)});
  // The selected brush is the container now, so right means 6 - 2 = 4 and not a place on the 16
  // pixel wide display.
  Ok("DisplayBrush", {N(1), N(QZ_POS_RIGHT), N(1)});
  const Pixels brush = PixelsOf(Brush(2)->bitmap.get());
  EXPECT_EQ(brush, Expected(6, 4, [](int32_t x, int32_t y) -> int64_t {
              return x >= 4 && y >= 1 && y < 3 ? 0xFF0000 : 0x0000FF;
            }));
  EXPECT_EQ(Background(), Expected(16, 8, [](int32_t, int32_t) { return -1; }));
  // The selection's record notes that something was drawn.
  EXPECT_EQ(d->buffers->selectRecord->modified, 1);
}

TEST_F(DisplayObjectTest, PreparingASelectionRunsOncePerSelection) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  qzBrush* target = MakeBrush(2, 6, 4, 0x0000FF);
  Ok("SelectBrush", {N(2)});
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  // Locked now, the brush would be refused by a second preparation; the selection has had its one.
  target->locked = 1;
  Ok("DisplayBrush", {N(1), N(2), N(0)});
  Ok("EndSelect", {});
  // A new selection has to be prepared again, and this time the lock is found.
  Ok("SelectBrush", {N(2)});
  EXPECT_EQ(Run("DisplayBrush", {N(1), N(4), N(0)}), kErrObjectLocked);
  EXPECT_EQ(PixelsOf(target->bitmap.get()).rgb[4], 0x0000FFu);  // the refused drawing left it be
  target->locked = 0;
  Ok("EndSelect", {});
}

TEST_F(DisplayObjectTest, ASelectedMaskIsMadeVisibleWhenMissingAndTheAlphaPlaneGoes) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  // The mask mode is global, so the old value is kept and put back after the drawing.
  const int32_t savedMode = CurrentMaskMode;
  CurrentMaskMode = MASKINVISIBLE;
  qzBrush* target = MakeBrush(2, 10, 3, 0x0000FF);
  // An alpha plane is given to the brush so that its removal can be seen when the mask is made.
  target->alpha = ShareAlpha(AllocAlphaPlane(10, 3, 1));
  Ok("SelectMask", {N(2)});
  Ok("DisplayBrush", {N(1), N(1), N(1)});
  ASSERT_TRUE(target->mask);
  EXPECT_FALSE(target->alpha);
  // The output points at the brush's own new mask, not at a copy.
  EXPECT_EQ(d->buffers->outMask, target->mask.get());
  CurrentMaskMode = savedMode;
  // Made with every pixel visible; the object drawn with MASKINVISIBLE cleared its 2 x 2.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 10; ++x)
      EXPECT_EQ(MaskBit(target->mask->data, target->mask->bytesPerRow, x, y),
                (x >= 1 && x < 3 && y >= 1 && y < 3) ? 0 : 1)
          << x << "," << y;
  // A row of 10 pixels fills the first byte and the top two bits of the second, so 0x3F covers the
  // six bits left over.
  EXPECT_EQ(target->mask->data[1] & 0x3F, 0);  // the bits past the width stay clear
  Ok("EndSelect", {});
}

TEST_F(DisplayObjectTest, ASelectedAlphaChannelIsMadeOpaqueWhenMissingAndTheMaskGoes) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  qzBrush* target = MakeBrush(2, 4, 3, 0x0000FF);
  target->mask = ShareMask(AllocMaskPlane(4, 3, 1));
  // Given a colour so that the reset to QZ_NOTRANSPARENCY below can be seen.
  target->transparentColor = 0x0000FF;
  Ok("SelectAlphaChannel", {N(2)});
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  ASSERT_TRUE(target->alpha);
  EXPECT_FALSE(target->mask);
  EXPECT_EQ(target->transparentColor, QZ_NOTRANSPARENCY);
  const qzPlane* a = target->alpha.get();
  EXPECT_EQ(a->data[0], 128);  // the alpha intensity where the object was drawn
  // The plane has one byte per pixel, and this is (1, 1), the last pixel of the 2 x 2 object.
  // Column 2 and row 2 in the next lines lie outside it and stay opaque.
  EXPECT_EQ(a->data[a->bytesPerRow + 1], 128);
  EXPECT_EQ(a->data[2], 255);
  EXPECT_EQ(a->data[2 * a->bytesPerRow], 255);
  Ok("EndSelect", {});
}

TEST_F(DisplayObjectTest, DrawingIntoASelectedBGPicReachesItsStagesWhenTheSelectionEnds) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  Ok("CreateBGPic", {N(3), N(8), N(6), N(0x00FF00)});
  Ok("SelectBGPic", {N(3), N(0)});
  // The constants refer to the selected picture: 8 - 2 = 6 and 6 - 2 = 4.
  Ok("DisplayBrush", {N(1), N(QZ_POS_RIGHT), N(QZ_POS_BOTTOM)});
  EXPECT_EQ(d->buffers->selectRecord->modified, 1);
  // The display-size stage is read after this call, because the drawing reaches the picture's
  // stages when the selection ends.
  Ok("EndSelect", {});
  const Pixels shown = PixelsOf(BGPic(3)->displaySize.bitmap.get());
  // (7, 5) is the last pixel of the object, and (5, 3) lies just outside its upper left corner.
  EXPECT_EQ(shown.rgb[5 * 8 + 7], 0xFF0000u);
  EXPECT_EQ(shown.rgb[3 * 8 + 5], 0x00FF00u);
  EXPECT_EQ(Background(), Expected(16, 8, [](int32_t, int32_t) { return -1; }));
}

TEST_F(DisplayObjectTest, AFailedDrawingLeavesTheSelectedPlanesAsTheyWere) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  qzBrush* target = MakeBrush(2, 4, 3, 0x0000FF);
  for (const char* select : {"SelectMask", "SelectAlphaChannel"}) {
    SCOPED_TRACE(select);
    // Both planes are given anew in each round, so the brush starts with a mask and an alpha plane
    // whichever of them is selected.
    target->mask = ShareMask(AllocMaskPlane(4, 3, 1));
    target->alpha = ShareAlpha(AllocAlphaPlane(4, 3, 1));
    const qzPlane* mask = target->mask.get();
    const qzPlane* alpha = target->alpha.get();
    Ok(select, {N(2)});
    // Far too large to be made: refused before anything is drawn, so the planes the output would need stay.
    EXPECT_EQ(Run("DisplayBrush", {N(1), N(0), N(0), Arg{{S("scalex"), N(100000)}}}), kErrOutOfMemory);
    // The addresses are compared, so a plane freed and made again with the same content would not
    // normally pass.
    EXPECT_EQ(target->mask.get(), mask);
    EXPECT_EQ(target->alpha.get(), alpha);
    EXPECT_EQ(d->buffers->selectRecord->modified, 0);
    Ok("EndSelect", {});
  }
}

TEST_F(DisplayObjectTest, PositionsAtTheEndsOfTheNumberRangeDrawNothing) {
  MakeDisplay(16, 8);
  MakeBrush(1, 4, 2, 0xFF0000);
  const Arg farAnchor{{S("anchorx"), N(1)}, {S("anchory"), N(1)}};
  const Arg turned{{S("anchorx"), N(1)}, {S("anchory"), N(1)}, {S("rotate"), N(90)}};
  // The first and last value lie outside the 32-bit range and the middle one is its lowest end,
  // where taking off the anchor's share of the size would overflow plain 32-bit arithmetic.
  for (double v : {-3e9, -2147483648.0, 3e9}) {
    SCOPED_TRACE(v);
    Ok("DisplayBrush", {N(1), N(v), N(v), farAnchor});
    Ok("DisplayBrush", {N(1), N(v), N(v), turned});
    Ok("DisplayBrushPart", {N(1), N(0), N(0), N(v), N(v), N(4), N(2), farAnchor});
  }
  // A huge part placed by the constants is cut to the brush once it was placed.
  Ok("DisplayBrushPart", {N(1), N(0), N(0), N(QZ_POS_RIGHTOUT + 4999), N(0), N(3e9), N(3e9), farAnchor});
  EXPECT_EQ(Run("DisplayBrushPart", {N(1), N(QZ_POS_RIGHT - 4999), N(0), N(0), N(0), N(3e9), N(2)}),
            kErrNegativeCoordinates);
  EXPECT_EQ(Background(), Expected(16, 8, [](int32_t, int32_t) { return -1; }));
}

TEST_F(DisplayObjectTest, WhileDoubleBufferingTheBackBufferIsDrawnInto) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  const Pixels before = Shown(d);
  Ok("BeginDoubleBuffer", {});
  Ok("DisplayBrush", {N(1), N(3), N(4)});
  // Pixel (3, 4) of a buffer 16 wide. The brush is in the back buffer while the window keeps its
  // old picture until the flip.
  EXPECT_EQ(PixelsOf(d->buffers->back.get()).rgb[4 * 16 + 3], 0xFF0000u);
  EXPECT_EQ(Shown(d), before);
  Ok("Flip", {});
  EXPECT_EQ(Shown(d).rgb[4 * 16 + 3], 0xFF0000u);
  Ok("EndDoubleBuffer", {});
}

TEST_F(DisplayObjectTest, AClipRegionIsTheContainerAndTheLimit) {
  MakeDisplay(20, 10);
  MakeBrush(1, 4, 2, Pattern);
  MakeBrush(2, 6, 6, 0xFF0000);
  qzClipRegion region;
  region.x = 4;
  region.y = 2;
  region.width = 8;
  region.height = 4;
  // The region is a local object, so the pointer is taken back before the pixels are compared.
  d->bgpic->clipRegion = &region;
  Ok("DisplayBrush", {N(2), N(0), N(0)});
  Ok("DisplayBrush", {N(1), N(QZ_POS_CENTER), N(QZ_POS_CENTER)});
  d->bgpic->clipRegion = nullptr;
  // Constants are placed within the region: 4 + (8 - 4) / 2 = 6 and 2 + (4 - 2) / 2 = 3. Plain
  // coordinates are the display's own: the red brush at (0, 0) is not moved, and only its columns
  // 4 and 5 in rows 2 to 5 lie in the region.
  EXPECT_EQ(Background(), Expected(20, 10, [](int32_t x, int32_t y) -> int64_t {
              if (x >= 6 && x < 10 && y >= 3 && y < 5) return Pattern(x - 6, y - 3);
              if (x >= 4 && x < 6 && y >= 2 && y < 6) return 0xFF0000;
              return -1;
            }));
}

TEST_F(DisplayObjectTest, ACallerMayAskForTheBGPicPartInsteadOfDrawingIt) {
  MakeDisplay(16, 8);
  Ok("CreateBGPic", {N(3), N(8), N(6), N(0x00FF00)});
  qzObjectPicture picture;
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_BGPICPART;
  request.id = {3, 0};
  request.width = 8;
  request.height = 6;
  // A request with this pointer set is answered with the picture, and nothing is drawn.
  request.picture = &picture;
  ASSERT_EQ(DisplayObjectCore(request), 0);
  // A request for the whole picture hands out the BGPic's own bitmap, so the caller must not free
  // it.
  EXPECT_EQ(picture.bitmap, BGPic(3)->displaySize.bitmap.get());
  EXPECT_FALSE(picture.owned);
  request.srcX = 2;
  request.width = 3;
  request.height = 2;
  ASSERT_EQ(DisplayObjectCore(request), 0);
  // A smaller part needs a bitmap of its own, and the flag tells that the picture owns it.
  ASSERT_TRUE(picture.owned);
  EXPECT_EQ(PixelsOf(picture.bitmap), Expected(3, 2, [](int32_t, int32_t) { return 0x00FF00; }));
  EXPECT_EQ(Background(), Expected(16, 8, [](int32_t, int32_t) { return -1; }));
}

TEST_F(DisplayObjectTest, ARefusedPictureRequestHandsBackNoPicture) {
  MakeDisplay(16, 8);
  Ok("CreateBGPic", {N(3), N(8), N(6), N(0x00FF00)});
  qzBrush* target = MakeBrush(2, 4, 3, 0x0000FF);
  Ok("SelectBrush", {N(2)});
  target->locked = 1;  // the selection cannot be prepared
  qzObjectPicture picture;
  // An old pointer is left in the result, so the test sees whether a refused request clears it.
  picture.bitmap = BGPic(3)->displaySize.bitmap.get();  // what an earlier request handed back
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_BGPICPART;
  request.id = {3, 0};
  request.width = 8;
  request.height = 6;
  request.picture = &picture;
  EXPECT_EQ(DisplayObjectCore(request), kErrObjectLocked);
  EXPECT_EQ(picture.bitmap, nullptr);
  target->locked = 0;
  Ok("EndSelect", {});
}

TEST_F(DisplayObjectTest, DisplaysWithLayersRefuseUntilTheLayerEngineExists) {
  MakeDisplay(16, 8);
  MakeBrush(1, 2, 2, 0xFF0000);
  d->layersOn = 1;
  ::testing::internal::CaptureStderr();
  // One road is a brush on a display whose layers are on, the other a picture part. Both end with
  // the same error.
  EXPECT_EQ(Run("DisplayBrush", {N(1), N(0), N(0)}), kErrNotSupportedOnPlatform);
  EXPECT_EQ(Run("DisplayBGPicPart", {N(-1), N(0), N(0), N(2), N(2), N(4), N(4), N(1)}), kErrNotSupportedOnPlatform);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Layers are not available in this build."), std::string::npos);
  // Layers are turned off again before the background is compared, and the picture must have
  // gained no layer from the two calls.
  d->layersOn = 0;
  EXPECT_EQ(Background(), Expected(16, 8, [](int32_t, int32_t) { return -1; }));
  EXPECT_TRUE(d->bgpic->layers.empty());
}

TEST_F(DisplayObjectTest, AddObjectLayerFreesWhatItWasGiven) {
  qzObjectLayerRequest request;
  request.type = QZ_OBJECT_BGPICPART;
  request.bitmap.reset(AllocBitmap(8, 8));
  request.mask.reset(AllocMaskPlane(8, 8, 1));
  ::testing::internal::CaptureStderr();
  // The bitmap and the mask move into the call, so it has to free them even though it fails.
  EXPECT_EQ(AddObjectLayer(std::move(request)), kErrNotSupportedOnPlatform);
  ::testing::internal::GetCapturedStderr();
  // LeakSanitizer holds the rest of this test.
}

TEST_F(DisplayObjectTest, AnimsAreNotFound) {
  MakeDisplay(16, 8);
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_ANIM;
  request.id = {5, 0};
  EXPECT_EQ(DisplayObjectCore(request), kErrCouldNotFindAnim);
  EXPECT_EQ(gErrorState.number, 5);
  // An id with number 0 names its object by the handle, so there is no number to report and the
  // general error comes back.
  request.id = {0, 0x1234};
  EXPECT_EQ(DisplayObjectCore(request), kErrObjectNotFound);
}

// Copy-on-write, with a layer of a brush put on a BGPic by hand.
class BrushLayers : public DisplayObjectTest {
 protected:
  // BGPic 3 (8 x 4, black) shows brush 1 (2 x 2, red) at (1, 1) through a BRUSH layer.
  void MakeScene() {
    MakeDisplay(16, 8);
    Ok("CreateBGPic", {N(3), N(8), N(4), N(0)});
    MakeBrush(1, 2, 2, 0xFF0000);
    // The layer refers to brush 1 by its id, so a change to the brush would show in the layer
    // unless the layer is given a copy first. The brush must therefore exist before this call.
    AddBrushLayer(BGPic(3), {1, 0}, 1, 1, 2, 2);
  }
  // BGPic 3 as composed.
  Pixels Composed() { return ComposedBGPic(BGPic(3), 8, 4); }
  // The composed picture wanted: the 2 x 2 brush at (1, 1) covers columns and rows 1 and 2, and
  // the rest is black.
  static Pixels RedSquare() {
    Pixels p;
    p.width = 8;
    p.height = 4;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) p.rgb.push_back(x >= 1 && x < 3 && y >= 1 && y < 3 ? 0xFF0000 : 0);
    return p;
  }
};

TEST_F(BrushLayers, ChangingAShownBrushLeavesTheLayersPictureUnchanged) {
  MakeScene();
  ASSERT_EQ(Composed(), RedSquare());
  EXPECT_TRUE(IsObjectUsedByLayers(QZ_OBJECT_BRUSH, {1, 0}));
  qzBrush* brush = nullptr;
  // Asking for the brush with QZ_FIND_MODIFY is what moves the layer to a copy. This has to happen
  // before the pixels are changed in the next line.
  ASSERT_EQ(FindBrush({1, 0}, &brush, QZ_FIND_MODIFY), 0);
  FillBitmapRect(brush->bitmap.get(), 0, 0, 2, 2, 0x0000FF);
  EXPECT_EQ(Composed(), RedSquare());
  const qzLayer* layer = BGPic(3)->layers[0];
  EXPECT_EQ(layer->id.number, 0);
  // The copy has number 0 and its own address as the handle, so the layer's id leads straight to
  // it.
  const auto* copy = reinterpret_cast<const qzBrush*>(layer->id.handle);
  EXPECT_EQ(copy->detached, 1u);
  EXPECT_EQ(copy->id, layer->id);
  EXPECT_FALSE(IsObjectUsedByLayers(QZ_OBJECT_BRUSH, {1, 0}));
  // Brush 1 and the detached copy.
  EXPECT_EQ(CountBrushes(), 2);
  // A second change has no layer to copy for.
  ASSERT_EQ(FindBrush({1, 0}, &brush, QZ_FIND_MODIFY), 0);
  EXPECT_EQ(CountBrushes(), 2);
}

TEST_F(BrushLayers, DrawingIntoAShownBrushLeavesTheLayersPictureUnchanged) {
  MakeScene();
  MakeBrush(2, 2, 2, 0x00FF00);
  Ok("SelectBrush", {N(1)});
  // Brush 2 covers brush 1 completely. The change comes through a selection here, so its
  // preparation has to detach the layer just as the direct lookup does.
  Ok("DisplayBrush", {N(2), N(0), N(0)});
  Ok("EndSelect", {});
  EXPECT_EQ(PixelsOf(Brush(1)->bitmap.get()).rgb[0], 0x00FF00u);
  EXPECT_EQ(Composed(), RedSquare());
}

TEST_F(BrushLayers, AFailedCopyRepointsNoLayer) {
  MakeScene();
  const auto failing = [](void*, qzObjectId*) { return static_cast<int>(kErrOutOfMemory); };
  // An arbitrary value that must still be there when the call fails or has nothing to copy.
  uintptr_t handle = 77;
  EXPECT_EQ(DetachObjectFromLayers(QZ_OBJECT_BRUSH, {1, 0}, failing, Brush(1), &handle), kErrOutOfMemory);
  EXPECT_EQ(handle, 77u);
  EXPECT_EQ(BGPic(3)->layers[0]->id, (qzObjectId{1, 0}));
  // No layer shows brush 2: nothing is copied, the handle stays.
  MakeBrush(2, 1, 1, 0);
  // The callback would fail if it were called, so a result of 0 shows that it was not.
  EXPECT_EQ(DetachObjectFromLayers(QZ_OBJECT_BRUSH, {2, 0}, failing, Brush(2), &handle), 0);
  EXPECT_EQ(handle, 77u);
}

TEST_F(BrushLayers, AFreedShownBrushStaysForTheLayerUnderItsOwnAddress) {
  MakeScene();
  qzBrush* brush = Brush(1);
  ASSERT_EQ(FreeBrushById({1, 0}, true), 0);
  // The brush was freed by number but is still readable through the old pointer, because the layer
  // goes on using it. No copy is made: the object itself takes the anonymous id, and number 1
  // finds nothing from then on.
  EXPECT_EQ(brush->detached, 1u);
  const qzObjectId anonymous{0, reinterpret_cast<uintptr_t>(brush)};
  EXPECT_EQ(brush->id, anonymous);
  EXPECT_EQ(BGPic(3)->layers[0]->id, anonymous);
  EXPECT_EQ(Brush(1), nullptr);
  EXPECT_EQ(Composed(), RedSquare());
}

TEST_F(BrushLayers, PartLayersCountForTheirBrushAndClipRegionsAreOnlyReported) {
  MakeScene();
  qzLayer* layer = BGPic(3)->layers[0];
  // The type is changed by hand. A part layer still counts as a use of its brush, and a question
  // about picture parts does not match it.
  layer->type = QZ_LAYER_BRUSHPART;
  EXPECT_TRUE(IsObjectUsedByLayers(QZ_OBJECT_BRUSH, {1, 0}));
  EXPECT_FALSE(IsObjectUsedByLayers(QZ_OBJECT_BGPICPART, {1, 0}));
  qzClipRegion region;
  EXPECT_FALSE(IsObjectUsedByLayers(QZ_OBJECT_CLIPREGION, {}, &region));
  layer->transformedStage->clipRegion = &region;
  EXPECT_TRUE(IsObjectUsedByLayers(QZ_OBJECT_CLIPREGION, {}, &region));
  // For a clip region the call reports the match and leaves both the layer's id and the region's
  // pointer as they are.
  EXPECT_TRUE(ReplaceLayerObjectRefs(QZ_OBJECT_CLIPREGION, {}, 99, &region));
  EXPECT_EQ(layer->id, (qzObjectId{1, 0}));
  EXPECT_EQ(layer->transformedStage->clipRegion, &region);
  // The region is local, so the layer must not keep its address.
  layer->transformedStage->clipRegion = nullptr;
  EXPECT_TRUE(ReplaceLayerObjectRefs(QZ_OBJECT_BRUSH, {1, 0}, 99));
  EXPECT_EQ(layer->id, (qzObjectId{0, 99}));
  // The handle 99 is no real address, so the true id is put back before anything follows it.
  layer->id = {1, 0};
}

TEST_F(BrushLayers, AnInsertPositionCountsTheLayersOfTheOutput) {
  MakeScene();
  BGPic(3)->layers[0]->name = "red";
  Ok("SelectBGPic", {N(3), N(0)});  // drawing goes into BGPic 3, which now has one layer below
  VmSetTop(L, 0);
  // The selection's record is not the BGPic: its layers are none.
  PushArg(Arg{{S("insertpos"), N(5)}});
  qzLayerTransform t;
  qzLayerOptions o;
  ASSERT_EQ(Parse(QZ_DISPOPT_RESET, &t, &o), 0);
  // With no layers there, the highest position is 1, so 5 is brought down to it.
  EXPECT_EQ(o.insertpos, 1);
  Ok("EndSelect", {});
  // The display's own BGPic as the output, with the layer moved there.
  d->bgpic->layers.push_back(BGPic(3)->layers[0]);
  BGPic(3)->layers.clear();
  // With one layer present, 5 is brought down to 2, on top of it, which an ordinary drawing can
  // do. Position 1 lies below that layer and needs a layer of its own, and the name "red" stands
  // for the same position.
  for (auto [value, position, needs] : {std::tuple{N(5), 2, 0}, std::tuple{N(1), 1, 1}, std::tuple{S("red"), 1, 1}}) {
    VmSetTop(L, 0);
    PushArg(Arg{{S("insertpos"), value}});
    ASSERT_EQ(Parse(QZ_DISPOPT_RESET, &t, &o), 0);
    EXPECT_EQ(o.insertpos, position);
    EXPECT_EQ(o.needsLayer, needs);
  }
}

}  // namespace
