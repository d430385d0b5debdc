// Display sizes and scaling: ChangeDisplaySize, auto-scaled windows and their put-off present, ScaleBGPic, and
// DisplayBGPic's hand-over to a transition effect.
#include <gtest/gtest.h>

#include "graphics/blit.h"
#include "graphics/display_fixture.h"
#include "graphics/output_devices.h"
#include "graphics/placement.h"
#include "graphics/safeblt.h"
#include "graphics/transform.h"

namespace {

using Arg = DisplayArg;

// Drives the display commands through the script interface and checks the resulting window pixel
// by pixel. A typical test opens a 40 x 30 gradient picture as display 1, resizes, scales or draws
// on it, then compares what the window shows with a refresh or with a picture scaled separately.
// Drawing goes to the current output, so a display has to be created and opened before anything is
// drawn. On an auto-scaled display the tests keep two sizes apart: the picture's, in which drawing
// happens, and the window's. Shown carries out a put-off present before it reads the window, while
// Framebuffer reads the window as it stands.
class DisplayScaling : public DisplayFixture {
 protected:
  // A 40 x 30 gradient display, open and current; with scale sizes an auto-scaled one.
  qzDisplay* OpenGradientDisplay(int32_t scaleWidth = 0, int32_t scaleHeight = 0, bool smooth = false) {
    // A gradient gives different pixels across the picture, so a wrong scale or offset shows up in
    // the comparisons; a plain colour would hide it.
    Run("CreateGradientBGPic", {N(9), N(1), N(0x0000FF), N(0xFFFF00), N(40), N(30)});
    Arg table{{S("bgpic"), N(9)}, {S("x"), N(10)}, {S("y"), N(20)}};
    // The width alone decides: 0 leaves the scale fields out and the display plain. The loops
    // below rely on this when they pass 40 * 0 and 30 * 0.
    if (scaleWidth) {
      table.fields.push_back({S("scalemode"), N(1)});
      table.fields.push_back({S("scalewidth"), N(scaleWidth)});
      table.fields.push_back({S("scaleheight"), N(scaleHeight)});
    }
    if (smooth) table.fields.push_back({S("smoothscale"), N(1)});
    // ASSERT macros need a void function, so a failure is only recorded here and the helper goes
    // on to the return.
    EXPECT_EQ(Run("CreateDisplay", {N(1), table}), 0);
    EXPECT_EQ(Run("OpenDisplay", {N(1)}), 0);
    return Display(1);
  }
  // A w x h rectangle of one colour onto the display, as drawing commands put it there.
  static void Draw(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // Coordinates and limits are those of the current output, not of the window. On an 80 x 60
    // window over a 40 x 30 picture the limits are 40 and 30. The null destination stands for the
    // current output, so there has to be one.
    qzBitmapPtr src(AllocBitmap(w, h));
    FillBitmapRect(src.get(), 0, 0, w, h, colour);
    SAFEBLT(src.get(), 0, 0, nullptr, x, y, w, h, w, h, CurrentOutput()->displayWidth, CurrentOutput()->displayHeight,
            QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, nullptr, nullptr);
  }
  // After a resize to 60 x 20 with double buffering on: the back buffer and the output are 60 wide, the front
  // buffer has the window's width; a red frame drawn and flipped is what the window shows once double buffering ends.
  // Display 1 and its picture are freed afterwards.
  void ExpectDoubleBufferingAt60x20(qzDisplay* d, int32_t scale) {
    EXPECT_EQ(d->buffers->back->width, 60);
    EXPECT_EQ(d->buffers->back->height, 20);
    // The resize replaces the size of the back buffer, so drawing has to be pointed at the buffer
    // that now exists, not at one from before.
    EXPECT_EQ(d->buffers->outBitmap, d->buffers->back.get());
    EXPECT_EQ(CurrentOutput()->displayWidth, 60);
    // An auto-scaled window keeps its 80 pixels when the picture changes size, and the front
    // buffer goes with the window. A plain window follows the picture to 60.
    EXPECT_EQ(d->buffers->front->width, scale ? 80 : 60);
    qzBitmapPtr red(AllocBitmap(60, 20));
    FillBitmapRect(red.get(), 0, 0, 60, 20, 0xFF0000);
    // The destination is named here, with its 60 x 20 limits, so the frame goes into the back
    // buffer and reaches the window only through Flip.
    SAFEBLT(red.get(), 0, 0, d->buffers->outBitmap, 0, 0, 60, 20, 60, 20, 60, 20, 0, nullptr, nullptr);
    Ok("Flip", {});
    Ok("EndDoubleBuffer", {});
    EXPECT_EQ(Shown(d), Refreshed(d));
    // The last pixel is the bottom right corner. A frame cut off at the old width of 40 would not
    // reach it.
    EXPECT_EQ(Shown(d).rgb.back(), 0xFF0000u) << "the whole new picture was drawn double-buffered";
    Ok("CloseDisplay", {N(1)});
    // The callers loop and use display 1 and picture 9 again, so both are released here, with
    // display 2 selected in place of the freed one. The caller's d must not be used after this.
    Ok("CreateDisplay", {N(2)});
    Ok("SelectDisplay", {N(2)});
    Ok("FreeDisplay", {N(1)});
    Ok("FreeBGPic", {N(9)});
  }
  // The expected picture comes straight from ScaleImage, without a display involved. ScaleImage
  // hands back a raw bitmap through out, and own takes it over so that it is released on return.
  static Pixels Scaled(const qzBitmap* src, int32_t w, int32_t h, int smooth) {
    qzBitmap* out = nullptr;
    EXPECT_EQ(ScaleImage(src, nullptr, nullptr, 0, 0, nullptr, src->width, src->height, w, h, smooth, &out, nullptr,
                         nullptr),
              0);
    qzBitmapPtr own(out);
    return PixelsOf(own.get());
  }
};

// One resize of the 40 x 30 display. The sizes are script values because a side may be a number, a
// percentage text or KEEPASPRAT. For a refused size the wanted result is the old 40 x 30.
struct SizeCase {
  const char* what;
  ScriptValue width, height;
  int code;
  int32_t wantWidth, wantHeight;  // the picture and the window afterwards
};
// GoogleTest finds this by its name and prints the description of a failing case instead of the
// raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

// The fixture already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class ChangeDisplaySizes : public DisplayScaling, public ::testing::WithParamInterface<SizeCase> {};

// Refused sizes run through the same checks as accepted ones, so an error must leave display,
// picture, background buffer and window all at 40 x 30.
TEST_P(ChangeDisplaySizes, ResizeWindowAndPictureTogether) {
  const SizeCase& c = GetParam();
  qzDisplay* d = OpenGradientDisplay();
  EXPECT_EQ(Run("ChangeDisplaySize", {c.width, c.height}), c.code) << c.what;
  EXPECT_EQ(d->width, c.wantWidth);
  EXPECT_EQ(d->height, c.wantHeight);
  EXPECT_EQ(d->bgpic->displayWidth, c.wantWidth);
  EXPECT_EQ(d->bgpic->displayHeight, c.wantHeight);
  EXPECT_EQ(d->buffers->background->width, c.wantWidth);
  const Pixels shown = Shown(d);
  EXPECT_EQ(shown.width, c.wantWidth);
  EXPECT_EQ(shown.height, c.wantHeight);
  EXPECT_EQ(shown, Refreshed(d));
  // The picture is the loaded one scaled to the size.
  EXPECT_EQ(PixelsOf(d->bgpic->current.bitmap.get()),
            Scaled(d->bgpic->loaded.bitmap.get(), c.wantWidth, c.wantHeight, 0));
}

// All cases start from 40 x 30. 150% of 40 is 60. A height of 15 with the ratio kept gives 15 * 40
// / 30 = 20, and a width of 80 gives 80 * 30 / 40 = 60. With both sides keeping the ratio there is
// no side to work from, which is a usage error.
const SizeCase kSizes[] = {
    {"numbers", N(60), N(20), 0, 60, 20},
    {"halves as texts", S("50%"), S("50%"), 0, 20, 15},
    {"a percentage above 100", S("150%"), N(30), 0, 60, 30},
    {"the width keeping the ratio", N(KEEPASPRAT), N(15), 0, 20, 15},
    {"the height keeping the ratio", N(80), N(KEEPASPRAT), 0, 80, 60},
    {"both keeping the ratio", N(KEEPASPRAT), N(KEEPASPRAT), kErrWrongUsage, 40, 30},
    {"a width of 0", N(0), N(10), kErrWidthHeightMustBePositive, 40, 30},
    {"a negative height", N(10), N(-5), kErrWidthHeightMustBePositive, 40, 30},
    {"the size it has", N(40), N(30), 0, 40, 30},
};
// Test names may hold only letters, digits and underscores, so the descriptions with their spaces
// cannot serve as names and the index is used.
INSTANTIATE_TEST_SUITE_P(Display, ChangeDisplaySizes, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Each coordinate is settled by itself: one can be given while the other is kept, and leaving both
// out centres the window.
TEST_F(DisplayScaling, ChangeDisplaySizeCentresOrKeepsThePosition) {
  qzDisplay* d = OpenGradientDisplay();
  ASSERT_EQ(d->x, 10);
  Ok("ChangeDisplaySize", {N(60), N(20), Arg{{S("x"), N(QZ_KEEP_POSITION)}, {S("y"), N(QZ_KEEP_POSITION)}}});
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  Ok("ChangeDisplaySize", {N(50), N(20), Arg{{S("x"), N(5)}, {S("y"), N(QZ_KEEP_POSITION)}}});
  EXPECT_EQ(d->x, 5);
  EXPECT_EQ(d->y, 20);
  int32_t area[4] = {0, 0, 0, 0};
  qzosGetAttr(area, QZOS_ATTR_WORKAREA);
  Ok("ChangeDisplaySize", {N(30), N(24)});  // no position: centred
  // The border is taken off as well, so the whole frame is centred and not just the picture area.
  // The work area is used as left, top, width and height.
  EXPECT_EQ(d->x, area[0] + (area[2] - 30 - d->borderWidth) / 2);
  EXPECT_EQ(d->y, area[1] + (area[3] - 24 - d->borderHeight) / 2);
  // The box begins 10 pixels before the right edge: 30 - 10 = 20.
  EXPECT_EQ(d->sizeRegions[0].x, 20);  // the default size box follows the new size
}

// KEEPPOSITION and the 99999 default are settled before the resize sees them: never a window at x = 100000.
TEST_F(DisplayScaling, SetDisplayAttributesResizesKeepingOrCentringThePosition) {
  qzDisplay* d = OpenGradientDisplay();
  int32_t area[4] = {0, 0, 0, 0};
  qzosGetAttr(area, QZOS_ATTR_WORKAREA);
  Ok("SetDisplayAttributes", {Arg{{S("width"), N(60)}, {S("x"), N(QZ_KEEP_POSITION)}}});
  EXPECT_EQ(d->width, 60);
  EXPECT_EQ(d->bgpic->displayWidth, 60);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, area[1] + (area[3] - 30 - d->borderHeight) / 2) << "a coordinate left alone is centred";
  // The default position centres a coordinate only if the size along it changes. Here only the
  // height changes, so x stays at 10.
  Ok("SetDisplayAttributes", {Arg{{S("height"), N(20)}, {S("x"), N(QZ_BGPIC_DEFAULT_POSITION)}, {S("y"), N(5)}}});
  EXPECT_EQ(d->x, 10) << "the width stayed";
  EXPECT_EQ(d->y, 5);
  // The same x value as in the call before, but now the width goes from 60 to 30, so x is worked
  // out afresh.
  Ok("SetDisplayAttributes", {Arg{{S("width"), N(30)}, {S("x"), N(QZ_BGPIC_DEFAULT_POSITION)}}});
  EXPECT_EQ(d->x, area[0] + (area[2] - 30 - d->borderWidth) / 2) << "the width changed";
  EXPECT_EQ(Shown(d), Refreshed(d));
}

// Smoothing can be asked for as a plain third argument or as a table field, and the field takes a
// number or a boolean. Each size is compared with the loaded picture scaled once, so an earlier
// resize must not leave its losses in the next one.
TEST_F(DisplayScaling, ChangeDisplaySizeSmoothsWhenAsked) {
  qzDisplay* d = OpenGradientDisplay();
  Ok("ChangeDisplaySize", {N(17), N(13), N(1)});
  EXPECT_EQ(PixelsOf(d->bgpic->current.bitmap.get()), Scaled(d->bgpic->loaded.bitmap.get(), 17, 13, 1));
  Ok("ChangeDisplaySize", {N(23), N(11), Arg{{S("smooth"), N(0)}}});
  EXPECT_EQ(PixelsOf(d->bgpic->current.bitmap.get()), Scaled(d->bgpic->loaded.bitmap.get(), 23, 11, 0));
  Ok("ChangeDisplaySize", {N(29), N(19), Arg{{S("smooth"), B(true)}}});
  EXPECT_EQ(PixelsOf(d->bgpic->current.bitmap.get()), Scaled(d->bgpic->loaded.bitmap.get(), 29, 19, 1));
  EXPECT_EQ(Shown(d), Refreshed(d));
}

// The display's own smoothscale setting is the default when the call says nothing; an explicit 0
// overrides it for that call.
TEST_F(DisplayScaling, ASmoothScalingDisplaySmoothsUnlessToldOtherwise) {
  qzDisplay* d = OpenGradientDisplay(0, 0, true);
  Ok("ChangeDisplaySize", {N(17), N(13)});
  EXPECT_EQ(PixelsOf(d->bgpic->current.bitmap.get()), Scaled(d->bgpic->loaded.bitmap.get(), 17, 13, 1));
  Ok("ChangeDisplaySize", {N(23), N(11), N(0)});
  EXPECT_EQ(PixelsOf(d->bgpic->current.bitmap.get()), Scaled(d->bgpic->loaded.bitmap.get(), 23, 11, 0));
}

// Percentages and ratio work from the stored size without a window: 50% of 40 is 20, and 20 * 30 /
// 40 gives 15. Opening the display afterwards has to use the new size.
TEST_F(DisplayScaling, AClosedDisplayTakesTheSizeWithoutAWindow) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  Ok("SelectDisplay", {N(1)});
  Ok("ChangeDisplaySize", {S("50%"), N(KEEPASPRAT)});
  qzDisplay* d = Display(1);
  EXPECT_EQ(d->width, 20);
  EXPECT_EQ(d->height, 15);
  EXPECT_EQ(d->platform->window, 0u);
  Ok("OpenDisplay", {N(1)});
  EXPECT_EQ(Shown(d).width, 20);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

// The pump reports a window the user resized with its new size already in the display.
TEST_F(DisplayScaling, AUserResizedWindowTakesThePictureOrTheScaleSizeAlong) {
  // The hook is called directly in place of the pump, so the test sets width and height in the
  // display itself first, as the pump would have done.
  qzDisplay* d = OpenGradientDisplay();
  ASSERT_NE(qzosGetHostHooks()->resizeDisplay, nullptr);
  d->width = 50;
  d->height = 20;
  ASSERT_EQ(qzosGetHostHooks()->resizeDisplay(L, d, QZ_KEEP_POSITION, QZ_KEEP_POSITION, 50, 20, 0, 0, 0), 0);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->bgpic->displayWidth, 50);
  EXPECT_EQ(d->bgpic->displayHeight, 20);
  EXPECT_EQ(Shown(d).width, 50);
  EXPECT_EQ(Shown(d), Refreshed(d));
  // From here on the window is 100 x 40 over a 50 x 20 picture, so the next user resize must
  // change the scale size and leave the picture alone.
  Ok("SetDisplayAttributes", {Arg{{S("scalemode"), N(1)}, {S("scalewidth"), N(100)}, {S("scaleheight"), N(40)}}});
  d->width = 75;
  d->height = 30;
  ASSERT_EQ(qzosGetHostHooks()->resizeDisplay(L, d, QZ_KEEP_POSITION, QZ_KEEP_POSITION, 75, 30, 0, 0, 0), 0);
  EXPECT_EQ(d->scaleWidth, 75);
  EXPECT_EQ(d->scaleHeight, 30);
  EXPECT_EQ(d->bgpic->displayWidth, 50) << "an auto-scaled picture keeps its size";
  // The window is now 75 wide and the picture still 50, which gives 75 / 50 = 1.5.
  EXPECT_DOUBLE_EQ(d->scaleX, 1.5);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

// The size itself is valid, so the refusal comes only from there being no current display.
TEST_F(DisplayScaling, WithoutADisplayThereIsNothingToResize) {
  EXPECT_EQ(Run("ChangeDisplaySize", {N(10), N(10)}), kErrWrongUsage);
}

// Scale sizes of 2x, 1.5x and below 1: the window has the scale size and shows the picture scaled to it.
struct AutoCase {
  int32_t scaleWidth, scaleHeight;
};
void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.scaleWidth << "x" << c.scaleHeight; }

class AutoScaledDisplays : public DisplayScaling, public ::testing::WithParamInterface<AutoCase> {};

// Checks that the picture, the current output and the composed copy stay 40 x 30 while the window
// alone has the scale size.
TEST_P(AutoScaledDisplays, ShowTheirPictureScaledToTheWindow) {
  const AutoCase& c = GetParam();
  qzDisplay* d = OpenGradientDisplay(c.scaleWidth, c.scaleHeight);
  ASSERT_TRUE(IsAutoScaled(d));
  EXPECT_EQ(d->width, c.scaleWidth);
  EXPECT_EQ(d->height, c.scaleHeight);
  EXPECT_EQ(d->bgpic->displayWidth, 40);  // the picture keeps its size
  EXPECT_EQ(CurrentOutput()->displayWidth, 40);
  // The two factors are independent. For 40 x 90 they are 1.0 and 3.0, so a mix-up of the axes
  // would show.
  EXPECT_DOUBLE_EQ(d->scaleX, c.scaleWidth / 40.0);
  EXPECT_DOUBLE_EQ(d->scaleY, c.scaleHeight / 30.0);
  const Pixels shown = Shown(d);
  ASSERT_EQ(shown.width, c.scaleWidth);
  ASSERT_EQ(shown.height, c.scaleHeight);
  EXPECT_EQ(shown, NearestScale(PixelsOf(d->bgpic->current.bitmap.get()), c.scaleWidth, c.scaleHeight));
  // The position is in picture pixels. The composed copy therefore has the red at 5, 6 whatever
  // the scale, and only the window shows it enlarged or reduced.
  Draw(5, 6, 7, 3, 0xFF0000);
  EXPECT_EQ(ReadBitmapPixel(d->buffers->composed.get(), 5, 6, 0), 0xFF0000u);  // the composed copy is kept too
  EXPECT_EQ(Shown(d), Refreshed(d));
  RefreshDisplay(d, 0);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

// Against the 40 x 30 picture these are factors of 2, 1.5, less than 1 with uneven sides, and a
// change of height only.
INSTANTIATE_TEST_SUITE_P(Display, AutoScaledDisplays,
                         ::testing::Values(AutoCase{80, 60}, AutoCase{60, 45}, AutoCase{25, 17}, AutoCase{40, 90}),
                         [](const auto& info) {
                           return std::to_string(info.param.scaleWidth) + "x" + std::to_string(info.param.scaleHeight);
                         });

// 40000 x 10 is few pixels in all, so a long side is enough for a refusal. A refused creation must
// leave neither the display nor a picture of its own behind, and a refused change must leave the
// earlier 80 x 60 scaling working.
TEST_F(DisplayScaling, AScaleSizeBeyondAnyPictureIsRefused) {
  EXPECT_EQ(Run("CreateDisplay",
                {N(1), Arg{{S("scalemode"), N(1)}, {S("scalewidth"), N(40000)}, {S("scaleheight"), N(10)}}}),
            kErrOutOfMemory);
  EXPECT_EQ(Display(1), nullptr);
  EXPECT_EQ(CountBGPics(), 0);
  qzDisplay* d = OpenGradientDisplay(80, 60);
  EXPECT_EQ(Run("SetDisplayAttributes", {Arg{{S("scalewidth"), N(30000)}, {S("scaleheight"), N(30000)}}}),
            kErrOutOfMemory);
  EXPECT_EQ(d->width, 80);
  EXPECT_EQ(d->scaleWidth, 80);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

TEST_F(DisplayScaling, AnAutoScaledBlitWaitsForThePresentAPlainOneDoesNot) {
  qzDisplay* d = OpenGradientDisplay(80, 60);
  // Shown comes first so that nothing is pending from the opening; otherwise the comparison after
  // the blit could not tell whose copy was put off.
  const Pixels before = Shown(d);
  Draw(2, 2, 3, 3, 0x00FF00);
  EXPECT_EQ(d->buffers->pendingScaled, qzDisplayBuffers::Pending::kComposed);
  // Framebuffer has to be used here, because Shown would carry out the pending copy and hide the
  // delay.
  EXPECT_EQ(Framebuffer(d), before) << "a small blit does not rescale the whole window at once";
  const Pixels after = Shown(d);
  EXPECT_EQ(d->buffers->pendingScaled, qzDisplayBuffers::Pending::kNone);
  // Picture pixels 2 to 4 cover window pixels 4 to 9 at twice the size, so 5, 5 lies inside the
  // green square.
  EXPECT_EQ(after.rgb[5 * 80 + 5], 0x00FF00u);
  EXPECT_EQ(after, Refreshed(d));
  // Many blits, one scaled copy: the last picture is what shows.
  for (int i = 0; i < 10; ++i) Draw(i * 3, 20, 3, 3, 0x010101 * static_cast<uint32_t>(i + 1));
  EXPECT_EQ(Shown(d), Refreshed(d));

  Ok("CreateDisplay", {N(2), Arg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("OpenDisplay", {N(2)});
  qzDisplay* plain = Display(2);
  // Opening display 2 made it the current output, so this lands there and not on the scaled
  // display.
  Draw(1, 1, 2, 2, 0xABCDEF);
  EXPECT_EQ(plain->buffers->pendingScaled, qzDisplayBuffers::Pending::kNone);
  EXPECT_EQ(Framebuffer(plain).rgb[1 * 20 + 1], 0xABCDEFu);
}

// A grab of the screen reads the windows as they are about to be shown, the put-off scaled copy included.
TEST_F(DisplayScaling, AScreenGrabSeesThePendingScaledCopy) {
  qzDisplay* d = OpenGradientDisplay(80, 60);
  // Carries out anything left from the opening, so the pending copy checked below belongs to the
  // green square.
  Shown(d);
  Draw(2, 2, 3, 3, 0x00FF00);
  ASSERT_EQ(d->buffers->pendingScaled, qzDisplayBuffers::Pending::kComposed);
  const Pixels want = Refreshed(d);
  std::vector<uint8_t> argb(static_cast<size_t>(80) * 60 * 4);
  // The grab starts inside the border, at the top left picture pixel, so its 80 x 60 pixels match
  // the window's contents one to one.
  ASSERT_TRUE(qzosCaptureScreenPixels(d->x + d->borderLeft, d->y + d->borderTop, 80, 60, argb.data()));
  std::vector<uint32_t> grabbed;
  // Each pixel is four bytes with the alpha first. The alpha is skipped, because the expected
  // pixels hold only red, green and blue.
  for (size_t i = 0; i < argb.size(); i += 4)
    grabbed.push_back(uint32_t{argb[i + 1]} << 16 | uint32_t{argb[i + 2]} << 8 | argb[i + 3]);
  EXPECT_EQ(grabbed, want.rgb);
}

TEST_F(DisplayScaling, AnUnscaledCopyToTheWindowCarriesOutThePendingScaledOne) {
  qzDisplay* d = OpenGradientDisplay(80, 60);
  Draw(0, 0, 40, 30, 0x112233);  // pending: the whole picture changed
  qzBitmapPtr dot(AllocBitmap(2, 2));
  FillBitmapRect(dot.get(), 0, 0, 2, 2, 0xFFFFFF);
  // This copy works in window pixels: the dot lands at 10, 10 and stays 2 x 2, whereas Draw would
  // have been doubled.
  BlitToWindow(dot.get(), 0, 0, d, 10, 10, 2, 2, 0);
  // The pending copy has to come first and the dot on top. Left pending, the scaled copy would be
  // made at the next present and wipe the dot out.
  Pixels want = NearestScale(PixelsOf(d->buffers->composed.get()), 80, 60);
  for (int y = 10; y < 12; ++y)
    for (int x = 10; x < 12; ++x) want.rgb[static_cast<size_t>(y) * 80 + x] = 0xFFFFFF;
  EXPECT_EQ(Framebuffer(d), want);
  EXPECT_EQ(Shown(d), want) << "the present does not scale the old picture over the newer part";
}

// The window size is fixed by the scale sizes, so a new picture size changes only the factor: 80 /
// 20 = 4 after the picture shrinks to 20 x 15.
TEST_F(DisplayScaling, AnAutoScaledDisplayTakesANewPictureSizeInTheSameWindow) {
  qzDisplay* d = OpenGradientDisplay(80, 60);
  Ok("ChangeDisplaySize", {N(20), N(KEEPASPRAT)});
  EXPECT_EQ(d->width, 80);
  EXPECT_EQ(d->height, 60);
  EXPECT_EQ(d->bgpic->displayWidth, 20);
  EXPECT_EQ(d->bgpic->displayHeight, 15);
  EXPECT_DOUBLE_EQ(d->scaleX, 4.0);
  EXPECT_EQ(CurrentOutput()->displayWidth, 20);
  EXPECT_EQ(Shown(d), Refreshed(d));
  EXPECT_EQ(Shown(d).width, 80);
}

TEST_F(DisplayScaling, SetDisplayAttributesSwitchesAutoScalingOnAndOff) {
  qzDisplay* d = OpenGradientDisplay();
  Draw(3, 3, 4, 4, 0xFF00FF);
  // Negative scale sizes are percentages of the picture: -200 makes 80 of 40 and 60 of 30.
  Ok("SetDisplayAttributes", {Arg{{S("scalemode"), N(1)}, {S("scalewidth"), N(-200)}, {S("scaleheight"), N(-200)}}});
  ASSERT_TRUE(IsAutoScaled(d));
  EXPECT_EQ(d->width, 80);
  EXPECT_EQ(d->height, 60);
  EXPECT_EQ(Shown(d), Refreshed(d));
  // The square drawn at 3 to 6 covers window pixels 6 to 13, so 7, 7 lies in it.
  EXPECT_EQ(Shown(d).rgb[7 * 80 + 7], 0xFF00FFu) << "what was drawn stays";
  // The scale mode is not mentioned and stays on; only the sizes change.
  Ok("SetDisplayAttributes", {Arg{{S("scalewidth"), N(100)}, {S("scaleheight"), N(50)}}});
  EXPECT_EQ(d->width, 100);
  EXPECT_EQ(Shown(d), Refreshed(d));
  // With scaling off the window has no size of its own any more and goes back to the picture's 40
  // x 30.
  Ok("SetDisplayAttributes", {Arg{{S("scalemode"), N(0)}}});
  EXPECT_FALSE(IsAutoScaled(d));
  EXPECT_EQ(d->width, 40);
  EXPECT_EQ(d->height, 30);
  EXPECT_DOUBLE_EQ(d->scaleX, 1.0);
  EXPECT_EQ(Shown(d).width, 40);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

TEST_F(DisplayScaling, GivenRegionsAreScaledWithTheWindow) {
  Ok("CreateDisplay",
     {N(1), Arg{{S("width"), N(40)},
                {S("height"), N(30)},
                {S("scalemode"), N(1)},
                {S("scalewidth"), N(80)},
                {S("scaleheight"), N(60)},
                {S("dragregion"),
                 Arg{{N(0), Arg{{S("x"), N(2)}, {S("y"), N(3)}, {S("width"), N(10)}, {S("height"), N(5)}}}}}}});
  Ok("OpenDisplay", {N(1)});
  // Regions are given in picture pixels but stored in window pixels, so 2, 3 becomes 4, 6.
  const qzRegion& r = Display(1)->dragRegions[0];
  EXPECT_EQ(r.x, 4);
  EXPECT_EQ(r.y, 6);
  // The first and the last pixel are scaled: 2..11 becomes 4..22.
  EXPECT_EQ(r.width, 19);
  // Rows 3 to 7 become 6 to 14, which is 9 rows and not twice 5.
  EXPECT_EQ(r.height, 9);
  EXPECT_EQ(Display(1)->sizeRegions[0].x, 70);  // the default size box sits in the window's corner
}

TEST_F(DisplayScaling, AShapedPictureShapesTheScaledWindow) {
  Ok("LoadBGPic",
     {N(1), S(std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/png_rgba8.png"), Arg{{S("loadalpha"), N(1)}}});
  const qzBGPic* b = BGPic(1);
  ASSERT_NE(b->loaded.alpha, nullptr);
  // Sizes are taken from the loaded picture, so the test does not depend on the image's
  // dimensions. Doubling them also makes w / 2 and h / 2 exact further down.
  const int32_t w = b->displayWidth * 2, h = b->displayHeight * 2;
  Ok("CreateDisplay",
     {N(1), Arg{{S("bgpic"), N(1)}, {S("scalemode"), N(1)}, {S("scalewidth"), N(w)}, {S("scaleheight"), N(h)}}});
  Ok("OpenDisplay", {N(1)});
  qzDisplay* d = Display(1);
  // The separate window alpha exists only while the display is scaled. Once scaling is off it is
  // null again and the window's alpha plane goes back to the picture's size.
  ASSERT_NE(d->buffers->windowAlpha, nullptr);
  EXPECT_EQ(d->buffers->windowAlpha->width, w);
  EXPECT_EQ(d->buffers->windowAlpha->height, h);
  EXPECT_EQ(d->platform->alphaPlane.size(), static_cast<size_t>(w) * h);
  Ok("SetDisplayAttributes", {Arg{{S("scalemode"), N(0)}}});
  EXPECT_EQ(d->buffers->windowAlpha, nullptr);
  EXPECT_EQ(d->platform->alphaPlane.size(), static_cast<size_t>(w / 2) * (h / 2));
}

TEST_F(DisplayScaling, AShapedWindowIsReopenedAtItsNewSize) {
  Ok("LoadBGPic",
     {N(1), S(std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/png_rgba8.png"), Arg{{S("loadalpha"), N(1)}}});
  Ok("CreateDisplay", {N(1), Arg{{S("bgpic"), N(1)}}});
  Ok("OpenDisplay", {N(1)});
  qzDisplay* d = Display(1);
  // The window number is noted before the resize because a shaped window is not resized in place:
  // it is replaced by a new one, and a number kept from before no longer names the display's
  // window.
  const uint32_t window = d->platform->window;
  Ok("ChangeDisplaySize", {N(30), N(20)});
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_NE(d->platform->window, window);
  EXPECT_EQ(d->platform->alphaPlane.size(), 30u * 20u);
  EXPECT_EQ(d->bgpic->current.alpha->width, 30);
}

TEST_F(DisplayScaling, DoubleBufferingOnAnAutoScaledDisplayFlipsAtTheWindowSize) {
  qzDisplay* d = OpenGradientDisplay(80, 60);
  Ok("BeginDoubleBuffer", {});
  EXPECT_EQ(d->buffers->front->width, 80);
  EXPECT_EQ(d->buffers->back->width, 40);
  // Puts the gradient into the back buffer first, so that the frame to be flipped has defined
  // pixels around the red square.
  SAFEBLT(d->bgpic->current.bitmap.get(), 0, 0, d->buffers->outBitmap, 0, 0, 40, 30, 40, 30, 40, 30, 0, nullptr,
          nullptr);
  qzBitmapPtr red(AllocBitmap(5, 5));
  FillBitmapRect(red.get(), 0, 0, 5, 5, 0xFF0000);
  SAFEBLT(red.get(), 0, 0, d->buffers->outBitmap, 10, 10, 5, 5, 5, 5, 40, 30, 0, nullptr, nullptr);
  Ok("Flip", {});
  EXPECT_EQ(Shown(d), NearestScale(PixelsOf(d->buffers->back.get()), 80, 60));
  // The square at 10 to 14 covers window pixels 20 to 29, so 24, 24 is red.
  EXPECT_EQ(Shown(d).rgb[24 * 80 + 24], 0xFF0000u);
  const Pixels flipped = Shown(d);
  // During double buffering a refresh has to show the last flipped frame, not the display's
  // picture, which has no red square.
  RefreshDisplay(d, 0);
  EXPECT_EQ(Shown(d), flipped);
  Ok("EndDoubleBuffer", {});
  // Once double buffering ends, the composed copy must match the background again; a flipped frame
  // left in it would turn up with the next scaled present.
  EXPECT_EQ(PixelsOf(d->buffers->composed.get()), PixelsOf(d->buffers->background.get()));
  RefreshDisplay(d, 0);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

TEST_F(DisplayScaling, DoubleBufferingGoesOnAtANewPictureSize) {
  // A factor of 0 opens a plain display and 2 an 80 x 60 window over the same 40 x 30 picture.
  for (const int32_t scale : {0, 2}) {
    SCOPED_TRACE(scale ? "auto-scaled" : "plain");
    qzDisplay* d = OpenGradientDisplay(40 * scale, 30 * scale);
    Ok("BeginDoubleBuffer", {});
    Ok("ChangeDisplaySize", {N(60), N(20)});
    EXPECT_EQ(d->doubleBuffer, 1);
    ExpectDoubleBufferingAt60x20(d, scale);
  }
}

// A selection that has double buffering suspended keeps going through a resize; double buffering resumes at the
// new size when it ends.
TEST_F(DisplayScaling, SuspendedDoubleBufferingResumesAtANewPictureSize) {
  for (const int32_t scale : {0, 2}) {
    SCOPED_TRACE(scale ? "auto-scaled" : "plain");
    qzDisplay* d = OpenGradientDisplay(40 * scale, 30 * scale);
    Ok("CreateBGPic", {N(5), N(4), N(4)});
    Ok("BeginDoubleBuffer", {});
    // Selecting the 4 x 4 picture moves the output away from the back buffer and suspends double
    // buffering; EndSelect brings it back.
    Ok("SelectBGPic", {N(5), N(0)});
    Ok("ChangeDisplaySize", {N(60), N(20)});
    EXPECT_EQ(d->doubleBufferSuspended, 1);
    EXPECT_EQ(d->outputMode, QZ_OUTPUT_MODE_BITMAP);
    EXPECT_EQ(CurrentOutput()->displayWidth, 4) << "the selection goes on";
    Ok("EndSelect", {});
    // This one is fatal because the helper called below reads the back buffer straight away, which
    // is there only if double buffering has resumed.
    ASSERT_EQ(d->doubleBuffer, 1);
    EXPECT_EQ(CurrentOutput()->displayHeight, 20);
    ExpectDoubleBufferingAt60x20(d, scale);
    // Picture 5 goes too, so the second pass can start from the same state.
    Ok("FreeBGPic", {N(5)});
  }
}

// The width of 100 gives a height of 100 * 200 / 400 = 50. The loaded stage keeps its 400 pixels,
// while the current and display-size stages share one new bitmap.
TEST_F(DisplayScaling, ScaleBGPicKeepsTheRatioAndSharesTheLoadedStageAgain) {
  Ok("CreateBGPic", {N(3), N(400), N(200), N(0x445566)});
  Ok("ScaleBGPic", {N(3), N(100), N(KEEPASPRAT)});
  qzBGPic* b = BGPic(3);
  EXPECT_EQ(b->displayWidth, 100);
  EXPECT_EQ(b->displayHeight, 50);
  EXPECT_EQ(b->currentWidth, 100);
  EXPECT_EQ(b->loadedWidth, 400);
  EXPECT_EQ(b->current.bitmap, b->displaySize.bitmap);
  EXPECT_NE(b->current.bitmap, b->loaded.bitmap);
  EXPECT_EQ(b->current.bitmap->width, 100);
  // Percentages go by the present 100 x 50 and not by the loaded 400 x 200: 300% of 100 is 300 and
  // 50% of 50 is 25.
  Ok("ScaleBGPic", {N(3), S("300%"), S("50%")});  // of the size it has now
  EXPECT_EQ(b->displayWidth, 300);
  EXPECT_EQ(b->displayHeight, 25);
  // Back at the loaded size, both stages point at the loaded bitmap itself rather than at an equal
  // copy.
  Ok("ScaleBGPic", {N(3), N(400), N(200), N(1)});
  EXPECT_EQ(b->current.bitmap, b->loaded.bitmap);
  EXPECT_EQ(b->displaySize.bitmap, b->loaded.bitmap);
}

TEST_F(DisplayScaling, ScaleBGPicRefusesPicturesInUse) {
  Ok("CreateBGPic", {N(3), N(40), N(20)});
  Ok("CreateBGPic", {N(4), N(40), N(20)});
  Ok("CreateDisplay", {N(1), Arg{{S("bgpic"), N(4)}}});
  Ok("OpenDisplay", {N(1)});
  EXPECT_EQ(Run("ScaleBGPic", {N(4), N(10), N(10)}), kErrResizeBGPicInDisplay);
  EXPECT_EQ(Run("ScaleBGPic", {N(3), N(KEEPASPRAT), N(KEEPASPRAT)}), kErrWrongUsage);
  EXPECT_EQ(Run("ScaleBGPic", {N(3), N(0), N(10)}), kErrWidthHeightMustBePositive);
  EXPECT_EQ(Run("ScaleBGPic", {N(8), N(10), N(10)}), kErrCouldNotFindBGPic);
  qzBGPic* b = BGPic(3);
  // The lock is set by hand for one call and taken off again, so the next refusal can only come
  // from the selection.
  b->locked = 1;
  EXPECT_EQ(Run("ScaleBGPic", {N(3), N(10), N(10)}), kErrObjectLocked);
  b->locked = 0;
  // Drawing goes into the BGPic while it is selected with its layers.
  qzDisplay* d = Display(1);
  // The selection is imitated by setting the two fields it leaves behind. Both are put back before
  // the last call, which would otherwise be refused as well.
  d->outputMode = QZ_OUTPUT_MODE_BGPIC;
  d->buffers->selected = b;
  EXPECT_EQ(Run("ScaleBGPic", {N(3), N(10), N(10)}), kErrModifyOutputBGPic);
  d->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  d->buffers->selected = nullptr;
  // None of the refusals touched the size; the call after this shows that the picture can still be
  // scaled once nothing holds it.
  EXPECT_EQ(b->displayWidth, 40);
  Ok("ScaleBGPic", {N(3), N(10), N(10)});
  EXPECT_EQ(b->displayWidth, 10);
}

// A transition effect gets both pictures, and the window keeps showing the old one until the effect draws.
struct TransitionCase {
  int32_t scaleWidth, scaleHeight;
};
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.scaleWidth << "x" << c.scaleHeight; }

class TransitionHandOver : public DisplayScaling, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionHandOver, GivesBothPicturesAndShowsTheOld) {
  qzDisplay* d = OpenGradientDisplay(GetParam().scaleWidth, GetParam().scaleHeight);
  Draw(1, 1, 6, 6, 0xFF0000);
  // Taken before the hand-over, because DisplayBGPicCore replaces the display's picture. The red
  // square sets this view apart from the plain gradient in picture 9.
  const Pixels seen = PixelsOf(ComposeDisplayPicture(d));
  Ok("CreateBGPic", {N(5), N(20), N(10), N(0x0000FF)});
  // DisplayBGPicCore fills these two, and they own what they get: the bitmaps live until the end
  // of the test, independent of the pictures.
  qzBitmapPtr newPicture, oldPicture;
  ASSERT_EQ(DisplayBGPicCore({5, 0}, QZ_KEEP_POSITION, QZ_KEEP_POSITION, true, &newPicture, &oldPicture), 0);
  EXPECT_EQ(d->bgpic, BGPic(5));
  ASSERT_NE(newPicture, nullptr);
  ASSERT_NE(oldPicture, nullptr);
  EXPECT_EQ(PixelsOf(newPicture.get()), PixelsOf(BGPic(5)->current.bitmap.get()));
  // The old picture at the new picture's size.
  qzBitmapPtr seenBitmap(AllocBitmap(40, 30));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) WriteBitmapPixel(seenBitmap.get(), x, y, seen.rgb[y * 40 + x], 0);
  // Both pictures come at one size, 20 x 10, so an effect can mix them pixel for pixel.
  EXPECT_EQ(PixelsOf(oldPicture.get()), Scaled(seenBitmap.get(), 20, 10, 0));
  const Pixels old = PixelsOf(oldPicture.get());
  // A plain window has already shrunk to 20 x 10 and shows the old picture reduced; an auto-scaled
  // one stays 80 x 60 and shows that reduced picture enlarged.
  EXPECT_EQ(Shown(d), IsAutoScaled(d) ? NearestScale(old, d->scaleWidth, d->scaleHeight) : old);
  // A refresh shows the new picture.
  RefreshDisplay(d, 0);
  EXPECT_EQ(Shown(d), Refreshed(d));
  EXPECT_EQ(Shown(d).rgb[0], 0x0000FFu);
}

INSTANTIATE_TEST_SUITE_P(Display, TransitionHandOver, ::testing::Values(TransitionCase{0, 0}, TransitionCase{80, 60}),
                         [](const auto& info) { return info.param.scaleWidth ? "AutoScaled" : "Plain"; });

// The lookup fails before anything is changed: both outputs stay null and the display keeps
// picture 9.
TEST_F(DisplayScaling, ATransitionToAMissingPictureChangesNothing) {
  qzDisplay* d = OpenGradientDisplay();
  qzBitmapPtr newPicture, oldPicture;
  EXPECT_EQ(DisplayBGPicCore({5, 0}, QZ_KEEP_POSITION, QZ_KEEP_POSITION, true, &newPicture, &oldPicture),
            kErrCouldNotFindBGPic);
  EXPECT_EQ(newPicture, nullptr);
  EXPECT_EQ(oldPicture, nullptr);
  EXPECT_EQ(d->bgpic, BGPic(9));
}

// Mode 2 needs both a width and a height, and a width of 0 is a usage error. Mode 1 takes no size,
// and when nothing is full screen it adds no backdrop.
TEST_F(DisplayScaling, ChangeDisplayModeChecksItsArguments) {
  Ok("CreateDisplay", {N(1)});
  EXPECT_EQ(Run("ChangeDisplayMode", {N(2)}), kErrNotEnoughArguments);
  EXPECT_EQ(Run("ChangeDisplayMode", {N(2), N(640)}), kErrNotEnoughArguments);
  EXPECT_EQ(Run("ChangeDisplayMode", {N(2), N(0), N(480)}), kErrWrongUsage);
  EXPECT_EQ(Run("ChangeDisplayMode", {N(3)}), kErrWrongUsage);
  Ok("ChangeDisplayMode", {N(1)});  // windowed while windowed: nothing
  EXPECT_EQ(CountDisplays(), 1);
  EXPECT_FALSE(ScreenMode().fullScreen);
}

TEST_F(DisplayScaling, FullScreenPutsABlackBackdropBehindCentredBorderlessWindows) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)},
                                 {S("height"), N(30)},
                                 {S("x"), N(10)},
                                 {S("y"), N(20)},
                                 {S("sizeable"), N(1)},
                                 {S("color"), N(0x00FF00)}}});
  Ok("CreateDisplay", {N(2)});  // closed: stays closed
  Ok("OpenDisplay", {N(1)});
  qzDisplay* d = Display(1);
  Ok("ChangeDisplayMode", {N(2), N(640), N(480)});
  EXPECT_TRUE(ScreenMode().fullScreen);
  EXPECT_TRUE(qzosGetHostHooks()->fullScreen());
  // The backdrop is put at the head of the display list, with private1 marking it, and it counts
  // as a display and owns a picture like the others.
  qzDisplay* backdrop = DisplayList;
  ASSERT_NE(backdrop, d);
  EXPECT_EQ(backdrop->private1, 1);
  EXPECT_EQ(backdrop->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(backdrop->width, qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH));
  EXPECT_EQ(backdrop->height, qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT));
  EXPECT_EQ(backdrop->x, 0);
  EXPECT_EQ(backdrop->y, 0);
  EXPECT_TRUE(backdrop->flags & QZ_DISPLAY_BORDERLESS);
  EXPECT_EQ(Shown(backdrop).rgb[0], 0u);
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(Display(2)->state, QZ_DISPSTATE_CLOSED);
  // The display was created sizeable; full screen clears that flag and sets the borderless and
  // fixed ones instead.
  EXPECT_EQ(d->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED | QZ_DISPLAY_SIZEABLE),
            QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED);
  int32_t area[4] = {0, 0, 0, 0};
  qzosGetAttr(area, QZOS_ATTR_WORKAREA);
  // There is no border to subtract now that the window is borderless, unlike in the windowed
  // centring above. The given x of 10 is not used.
  EXPECT_EQ(d->x, area[0] + (area[2] - 40) / 2);
  EXPECT_EQ(Shown(d), Refreshed(d));
  // The backdrop is opened as well but must not become the current display, or drawing would land
  // on it.
  EXPECT_EQ(CurrentDisplay(), d);
  Ok("ChangeDisplayMode", {N(2), N(640), N(480)});  // the same mode: nothing
  // The pointer is the same as before, so a repeated mode does not build a second backdrop or
  // replace the first.
  EXPECT_EQ(DisplayList, backdrop);
  Ok("ChangeDisplayMode", {N(1)});
  EXPECT_FALSE(ScreenMode().fullScreen);
  // The backdrop and its picture are gone, which leaves the two displays and their two pictures.
  // The backdrop pointer must not be used after this.
  EXPECT_EQ(CountDisplays(), 2);
  EXPECT_EQ(CountBGPics(), 2);
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(d->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED), 0u);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

TEST_F(DisplayScaling, AScreenThatCannotShowTheSizeLeavesTheWindowsClosed) {
  Ok("CreateDisplay", {N(1)});
  Ok("OpenDisplay", {N(1)});
  EXPECT_EQ(Run("ChangeDisplayMode", {N(2), N(5000), N(5000)}), kErrOpeningScreen);
  EXPECT_FALSE(ScreenMode().fullScreen);
  // The window was open before the call. The failed switch leaves it closed but still in the list,
  // without a backdrop.
  EXPECT_EQ(Display(1)->state, QZ_DISPSTATE_CLOSED);
  EXPECT_EQ(CountDisplays(), 1);
}

TEST_F(DisplayScaling, AConfiguredBackdropIsUsedInBothModes) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  Ok("OpenDisplay", {N(1)});
  qzAppletInfo applet{};
  applet.backfill.kind = 2;
  applet.backfill.color = 0xFF0000;
  applet.backfill.endColor = 0x0000FF;
  // The registry keeps a pointer to this local, so the entry is cleared before the test ends.
  VmSetRegistryPointer(L, "applet", &applet);
  // This function takes 1 for full screen and 0 for windowed, unlike the script command with its 2
  // and 1.
  ASSERT_EQ(SwitchDisplayMode(L, 1, 800, 600), 0);
  const qzBitmap* picture = DisplayList->bgpic->current.bitmap.get();
  EXPECT_EQ(ReadBitmapPixel(picture, 0, 0, 0), 0xFF0000u);
  // The bottom row differs from the top one, so the backdrop is a gradient running downwards and
  // not one colour.
  EXPECT_NE(ReadBitmapPixel(picture, 0, picture->height - 1, 0), 0xFF0000u);
  ASSERT_EQ(SwitchDisplayMode(L, 0, 0, 0), 0);
  EXPECT_EQ(DisplayList->private1, 1) << "a configured backdrop stays in a window too";
  EXPECT_EQ(CountDisplays(), 2);
  applet.backfill = qzBackfill{};
  applet.backfill.kind = 3;
  applet.backfill.brush = 1;
  // Brush 1 was not created, so the backdrop cannot be built and the error reaches the caller
  // unchanged.
  EXPECT_EQ(SwitchDisplayMode(L, 1, 800, 600), kErrCouldNotFindBrush) << "CopyBrush's own answer";
  // The earlier backdrop is not kept after the failure: the count drops from 2 to display 1 alone.
  EXPECT_EQ(CountDisplays(), 1);
  VmSetRegistryPointer(L, "applet", nullptr);
}

}  // namespace
