// Layer-scaled displays, the backdrop built through the script commands, and the screen size full screen asks for.
#include <gtest/gtest.h>

#include <memory>

#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/brush_pictures.h"
#include "graphics/display_fixture.h"
#include "graphics/transform.h"
#include "layers/layer_records.h"
#include "runtime/road/command_glue.h"

namespace {

using Arg = DisplayArg;

// Exercises three things that change how displays reach the screen: scaling with layers on, a
// backdrop behind the windows, and the size asked for in full screen. Tests build displays with
// script commands, call the core functions directly for steps that scripts have no command for
// here, then compare sizes, flags, object counts and pixels. Expected pixels come from a reference
// picture made separately, at the platform's own screen size where a backdrop is involved. The
// tests share the VM stack, the display list, the screen mode record and the window system state,
// so a test that hooks a local object into one of them unhooks it at its end. A backdrop display
// does not own its picture, so display, picture and brush are freed one after the other.
class DisplayModes : public DisplayFixture {
 protected:
  // A 40 x 30 gradient display at (10, 20), open and current, switched to layer scaling at sw x sh the way a scale
  // size is applied (the window already has it).
  qzDisplay* OpenLayerScaledDisplay(int32_t sw, int32_t sh) {
    // The steps are checked with EXPECT because gtest's fatal assertions need a function that
    // returns void, and this one returns the display.
    EXPECT_EQ(Run("CreateGradientBGPic", {N(9), N(1), N(0x0000FF), N(0xFFFF00), N(40), N(30)}), 0);
    EXPECT_EQ(Run("CreateDisplay", {N(1), Arg{{S("bgpic"), N(9)}, {S("x"), N(10)}, {S("y"), N(20)}}}), 0);
    EXPECT_EQ(Run("OpenDisplay", {N(1)}), 0);
    qzDisplay* d = Display(1);
    // The scaling fields are set before the resize, so that sw x sh is taken as the scale size and
    // the picture keeps its 40 x 30.
    d->flags |= QZ_DISPLAY_SCALELAYER;
    d->layerScale = 1;
    d->layersOn = 1;
    EXPECT_EQ(ResizeDisplay(L, d, 0, 0, sw, sh, 0, 0, false), 0);
    return d;
  }
  // Display 2 is made and selected first, so display 1 is no longer current when it is freed.
  // Picture 9 goes last because display 1 was showing it. Display 2 is still there on return.
  void FreeDisplayAndPicture() {
    Ok("CreateDisplay", {N(2)});
    Ok("SelectDisplay", {N(2)});
    Ok("FreeDisplay", {N(1)});
    Ok("FreeBGPic", {N(9)});
  }
  // The reference for scaled stages: the whole source goes through ScaleImage without mask or
  // alpha, so a test compares a stage with a single direct scaling.
  static Pixels Scaled(const qzBitmap* src, int32_t w, int32_t h) {
    qzBitmap* out = nullptr;
    EXPECT_EQ(ScaleImage(src, nullptr, nullptr, 0, 0, nullptr, src->width, src->height, w, h, 0, &out, nullptr,
                         nullptr),
              0);
    // The new bitmap gets its owner before the pixels are read, so it is released on return.
    qzBitmapPtr own(out);
    return PixelsOf(own.get());
  }
  // The size is asked of the platform at run time, so the expectations follow whatever screen the
  // tests run on.
  static int32_t ScreenWidth() { return qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH); }
  static int32_t ScreenHeight() { return qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT); }
  // The backdrop has gone with everything made for it.
  void ExpectNoBackdrop() {
    // The counts are over everything that exists, so this check fits only a test that has made no
    // display, picture or brush of its own.
    EXPECT_EQ(CountDisplays(), 0);
    EXPECT_EQ(CountBGPics(), 0);
    EXPECT_EQ(CountBrushes(), 0);
    EXPECT_FALSE(ScreenMode().backdropDisplay.handle || ScreenMode().backdropBGPic.handle ||
                 ScreenMode().backdropBrush.handle);
  }
  // Frees the backdrop as a mode switch does: through its commands.
  void FreeBackdropDisplay() {
    // The backdrop is expected at the head of the list, with private1 set to 1 as its mark.
    // Another display there would fail the assertion, which leaves this helper but not the test
    // that called it.
    qzDisplay* backdrop = DisplayList;
    ASSERT_NE(backdrop, nullptr);
    ASSERT_EQ(backdrop->private1, 1);
    const qzScreenMode& m = ScreenMode();
    // The ids are copied before anything is freed: m refers to the live screen mode record, which
    // the free commands may change under way.
    const qzObjectId display = m.backdropDisplay, picture = m.backdropBGPic, brush = m.backdropBrush;
    // An empty stack makes the pushed id the command's sole argument.
    VmSetTop(L, 0);
    PushObjectRef(L, display);
    ASSERT_EQ(CallWithStack("FreeDisplay", 1), 0);
    PushObjectRef(L, picture);
    ASSERT_EQ(CallWithStack("FreeBGPic", 1), 0);
    // A plain or gradient backdrop has no brush, so a zero handle skips this step. The brush
    // follows the picture and goes through the core function, not through a command.
    if (brush.handle) {
      ASSERT_EQ(FreeBrushById(brush, true), 0);
    }
  }
  // Calls a command by its global name with the nargs values already on top of the stack, and
  // returns the status of the protected call, so a VM error comes back as a number. The globals
  // are keyed in lower case, hence the conversion of the name.
  int CallWithStack(const char* command, int nargs) {
    std::string name(command);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    // The function has to lie below its arguments. With one argument the stack is id, function;
    // inserting at -2 turns it into function, id.
    VmInsert(L, -(nargs + 1));
    return VmProtectedCall(L, nargs, 0, 0);
  }
};

TEST_F(DisplayModes, AScaleSizeMakesTheLoadedPictureTheCurrentStageAtTheWindowSize) {
  qzDisplay* d = OpenLayerScaledDisplay(80, 45);
  qzBGPic* b = d->bgpic;
  EXPECT_EQ(d->width, 80);
  EXPECT_EQ(d->scaleWidth, 80);
  EXPECT_EQ(d->scaleHeight, 45);
  EXPECT_EQ(b->displayWidth, 40) << "scripts keep drawing at the picture's size";
  EXPECT_EQ(b->currentWidth, 80);
  EXPECT_EQ(b->currentHeight, 45);
  // 80 / 40 is 2 and 45 / 30 is 1.5. The two ratios differ on purpose of the check: swapped axes
  // would show.
  EXPECT_DOUBLE_EQ(d->scaleX, 2.0);
  EXPECT_DOUBLE_EQ(d->scaleY, 1.5);
  EXPECT_EQ(d->buffers->background->width, 80) << "the buffers mirror the current stage";
  // One picture serves both comparisons: the current stage must equal the loaded picture scaled
  // once to 80 x 45, and the window must show just that.
  const Pixels want = Scaled(b->loaded.bitmap.get(), 80, 45);
  EXPECT_EQ(PixelsOf(b->current.bitmap.get()), want);
  EXPECT_EQ(Shown(d), want);
  FreeDisplayAndPicture();
}

TEST_F(DisplayModes, AUserResizeBackToThePictureSizeEndsTheLayerScaling) {
  qzDisplay* d = OpenLayerScaledDisplay(80, 60);
  qzBGPic* b = d->bgpic;
  // A layer with a scaled stage of its own (hidden: the compositor has nothing to draw it from).
  auto layer = std::make_unique<qzLayer>();
  layer->type = QZ_LAYER_NOOBJECT;
  layer->hidden = 1;
  // Source and transformed stage share one content while the scaling stage is another. They must
  // start out different, or the later check that they are the same would prove nothing.
  layer->sourceStage = layer->transformedStage = std::make_shared<qzLayerContent>();
  layer->scalingStage = std::make_shared<qzLayerContent>();
  qzLayer* shown = layer.get();
  // The raw pointer kept in shown stays usable after release hands the layer to the picture's
  // list.
  b->layers.push_back(layer.release());
  // The new size is stored in the display before the hook runs, as when a window has already been
  // resized by the user.
  d->width = 40;
  d->height = 30;
  ASSERT_EQ(qzosGetHostHooks()->resizeDisplay(L, d, QZ_KEEP_POSITION, QZ_KEEP_POSITION, 40, 30, 0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(d->scaleX, 1.0);
  EXPECT_DOUBLE_EQ(d->scaleY, 1.0);
  EXPECT_EQ(d->x, 10);
  // The bitmaps are compared by identity: at a ratio of 1 the current stage shares the
  // display-size bitmap and is no scaled copy of it.
  EXPECT_EQ(b->current.bitmap, b->displaySize.bitmap);
  EXPECT_EQ(b->currentWidth, 40);
  EXPECT_EQ(shown->scalingStage, shown->transformedStage) << "the layers lose their scaled stages";
  EXPECT_EQ(Shown(d), PixelsOf(b->loaded.bitmap.get()));
  // Larger again: the scaling comes back.
  d->width = 120;
  d->height = 90;
  ASSERT_EQ(qzosGetHostHooks()->resizeDisplay(L, d, QZ_KEEP_POSITION, QZ_KEEP_POSITION, 120, 90, 0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(d->scaleX, 3.0);
  // The stage is scaled from the loaded picture again, so going 80 x 60, 40 x 30, 120 x 90 loses
  // no detail on the way.
  EXPECT_EQ(Shown(d), Scaled(b->loaded.bitmap.get(), 120, 90));
  FreeDisplayAndPicture();
}

TEST_F(DisplayModes, ChangeDisplaySizeUnderLayerScalingChangesThePictureNotTheWindow) {
  qzDisplay* d = OpenLayerScaledDisplay(80, 60);
  qzBGPic* b = d->bgpic;
  const Pixels before = Shown(d);
  Ok("ChangeDisplaySize", {N(20), N(15)});
  EXPECT_EQ(b->displayWidth, 20);
  EXPECT_EQ(b->displayHeight, 15);
  EXPECT_EQ(PixelsOf(b->displaySize.bitmap.get()), Scaled(b->loaded.bitmap.get(), 20, 15));
  EXPECT_EQ(d->width, 80) << "the window keeps its size";
  EXPECT_EQ(d->scaleWidth, 80);
  // The window stays at 80 x 60 while the picture shrinks to 20 x 15, so the ratios grow from 2 to
  // 80 / 20 = 4 and 60 / 15 = 4.
  EXPECT_DOUBLE_EQ(d->scaleX, 4.0);
  EXPECT_DOUBLE_EQ(d->scaleY, 4.0);
  EXPECT_EQ(b->currentWidth, 80) << "the scaled stage stays";
  EXPECT_EQ(Shown(d), before);
  // The margin is the last column of the picture, 20 - 1, and not that of the 80 pixel wide
  // window.
  EXPECT_EQ(d->marginRight, 19) << "the text starts over in the picture's coordinates";
  FreeDisplayAndPicture();
}

TEST_F(DisplayModes, ChangeDisplaySizeWithoutAScaledStageTakesTheCurrentStageAlong) {
  // Scale size and picture size alike: the current stage is the display-size stage and follows it.
  qzDisplay* d = OpenLayerScaledDisplay(40, 30);
  qzBGPic* b = d->bgpic;
  ASSERT_EQ(b->current.bitmap, b->displaySize.bitmap);
  Ok("ChangeDisplaySize", {N(20), N(10)});
  EXPECT_EQ(b->currentWidth, 20);
  EXPECT_EQ(b->current.bitmap, b->displaySize.bitmap);
  EXPECT_EQ(d->buffers->background->width, 20);
  // The scale size is still 40 x 30, so the new picture size gives 40 / 20 = 2 and 30 / 10 = 3.
  EXPECT_DOUBLE_EQ(d->scaleX, 2.0);
  EXPECT_DOUBLE_EQ(d->scaleY, 3.0);
  FreeDisplayAndPicture();
}

// Backdrops of one colour and of a gradient: borderless, fixed, at the head of the list, of the screen's size, with
// the picture the BGPic commands make.
struct BackdropCase {
  const char* what;
  // 1 stands for a filled picture here, and 2 for a gradient.
  int32_t kind;
  // An endColor of 0xFFFFFFFF means that none is given; a gradient then runs from color to color.
  uint32_t color, endColor;
};
// gtest finds this function by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const BackdropCase& c, std::ostream* os) { *os << c.what; }

class Backdrops : public DisplayModes, public ::testing::WithParamInterface<BackdropCase> {};

TEST_P(Backdrops, CoverTheScreen) {
  const BackdropCase& c = GetParam();
  const int32_t w = ScreenWidth(), h = ScreenHeight();
  Pixels want;
  {
    // The reference is made by the core picture functions, read out and freed again before the
    // backdrop is created, so it cannot be mistaken for the backdrop's own picture.
    qzObjectId id = QZ_AUTOMATIC_ID;
    qzBGPic* reference = nullptr;
    const uint32_t end = c.endColor == 0xFFFFFFFFu ? c.color : c.endColor;
    ASSERT_EQ(c.kind == 1 ? CreateFilledBGPic(&id, w, h, c.color, &reference)
                          : CreateGradientBGPic(&id, w, h, c.color, end, 0, &reference),
              0);
    want = PixelsOf(reference->current.bitmap.get());
    ASSERT_EQ(FreeBGPicById(id, true), 0);
  }
  // With a display already in the list, finding another one at its head shows that the backdrop
  // was put in front of it.
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  qzBackfill backfill{};
  backfill.kind = c.kind;
  backfill.color = c.color;
  backfill.endColor = c.endColor;
  backfill.hideTitleBar = 1;
  ASSERT_EQ(CreateBackdropDisplay(L, backfill), 0);
  qzDisplay* backdrop = DisplayList;
  ASSERT_NE(backdrop, Display(1));
  EXPECT_EQ(backdrop->private1, 1);
  EXPECT_EQ(backdrop->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED | QZ_DISPLAY_HIDEPOINTER),
            QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED | QZ_DISPLAY_HIDEPOINTER);
  EXPECT_EQ(backdrop->id, ScreenMode().backdropDisplay);
  EXPECT_EQ(backdrop->bgpic->id, ScreenMode().backdropBGPic);
  // Freeing the backdrop display therefore leaves its picture alive, which is why the helper frees
  // that one by its own id.
  EXPECT_EQ(backdrop->ownsBGPic, 0);
  EXPECT_EQ(PixelsOf(backdrop->bgpic->current.bitmap.get()), want);
  // Creating the backdrop and opening its window are separate steps; position and shown pixels are
  // checked after the second.
  ASSERT_EQ(OpenDisplayWindow(backdrop, 0), 0);
  EXPECT_EQ(backdrop->x, 0);
  EXPECT_EQ(backdrop->y, 0);
  EXPECT_EQ(Shown(backdrop), want);
  FreeBackdropDisplay();
  Ok("FreeDisplay", {N(1)});
}

INSTANTIATE_TEST_SUITE_P(Display, Backdrops,
                         ::testing::Values(BackdropCase{"colour", 1, 0x336699, 0xFFFFFFFFu},
                                           BackdropCase{"gradient", 2, 0xFF0000, 0x0000FF},
                                           BackdropCase{"gradient of one colour", 2, 0x00FF00, 0xFFFFFFFFu}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "gradient of one colour" becomes gradient_of_one_colour.
                           std::string s = info.param.what;
                           for (char& ch : s)
                             if (ch == ' ') ch = '_';
                           return s;
                         });

// A missing texture brush or picture file gives the brush commands' answer, and nothing of the backdrop is left.
TEST_F(DisplayModes, TexturesAndPicturesGiveTheBrushCommandsAnswer) {
  // This fixture makes no brush 1, so the lookup for the texture has to fail.
  qzBackfill texture{};
  texture.kind = 3;
  texture.brush = 1;
  EXPECT_EQ(CreateBackdropDisplay(L, texture), kErrCouldNotFindBrush);
  ExpectNoBackdrop();
  qzBackfill picture{};
  picture.kind = 4;
  // snprintf cuts the path to the size of the array and keeps it terminated.
  std::snprintf(picture.file, sizeof picture.file, "%s", "/no/such/picture.png");
  EXPECT_EQ(CreateBackdropDisplay(L, picture), kErrCannotReadFile);
  ExpectNoBackdrop();
}

// CopyBrush of brush 1 made by the test: a 4 x 2 brush, red, whose right half is masked off.
int FakeCopyBrush(qzVmState* L) {
  // The id is the first argument. A failed lookup returns its error code as the command's answer,
  // before anything is allocated.
  qzBrush* source = nullptr;
  if (int rc = FindBrush(GetObjectRef(L, 1), &source, 0)) return rc;
  qzObjectId id = QZ_AUTOMATIC_ID;
  qzBitmap* bitmap = AllocBitmap(source->width, source->height);
  BLTBITMAP(source->bitmap.get(), 0, 0, bitmap, 0, 0, source->width, source->height);
  qzPlane* mask = AllocMaskPlane(source->width, source->height, 1);
  // The brush is 4 wide, so in each row columns 0 and 1 get their bit set and stay visible, while
  // columns 2 and 3 are cleared.
  for (int32_t y = 0; y < source->height; ++y)
    for (int32_t x = 0; x < source->width; ++x)  // mode 0 sets a mask bit, 1 clears it
      WriteBitmapPixel(mask, x, y, x < source->width / 2 ? 0 : 1, 1);
  if (int rc = AddBrush(&id, source->width, source->height, nullptr, ShareBitmap(bitmap), QZ_NOTRANSPARENCY,
                        ShareMask(mask), nullptr))
    return rc;
  // The id of the copy is the command's result, and the returned 1 counts the results on the
  // stack.
  PushObjectRef(L, id);
  return 1;
}

class BackdropsWithBrushes : public DisplayModes {
 protected:
  // The base comes first because the commands are added to the VM it sets up. Brush 1 is plain
  // red, so a pixel of it is easy to tell from a background.
  void SetUp() override {
    DisplayModes::SetUp();
    AddCommand("copybrush", FakeCopyBrush);
    AddCommand("freebrush", [](qzVmState* L) { return FreeBrushById(GetObjectRef(L, 1), true); });
    qzObjectId id{1, 0};
    qzBitmap* red = AllocBitmap(4, 2);
    FillBitmapRect(red, 0, 0, 4, 2, 0xFF0000);
    ASSERT_EQ(AddBrush(&id, 4, 2, nullptr, ShareBitmap(red), QZ_NOTRANSPARENCY, nullptr, nullptr), 0);
  }
  // Brush 1 goes before the base is torn down, the reverse of the order in SetUp.
  void TearDown() override {
    FreeBrushById({1, 0}, false);
    DisplayModes::TearDown();
  }
};

TEST_F(BackdropsWithBrushes, ATextureTilesTheScreen) {
  qzBackfill texture{};
  texture.kind = 3;
  texture.brush = 1;
  texture.hideTitleBar = 1;
  ASSERT_EQ(CreateBackdropDisplay(L, texture), 0);
  const qzBGPic* b = DisplayList->bgpic;
  EXPECT_EQ(b->displayWidth, ScreenWidth());
  EXPECT_EQ(b->displayHeight, ScreenHeight());
  // A 4 x 2 brush placed once at the origin would never reach the last pixel of the last row, so
  // red there speaks for repetition in both directions.
  EXPECT_EQ(ReadBitmapPixel(b->current.bitmap.get(), ScreenWidth() - 1, ScreenHeight() - 1, 0), 0xFF0000u);
  EXPECT_NE(ScreenMode().backdropBrush.handle, 0u);
  FreeBackdropDisplay();
}

TEST_F(BackdropsWithBrushes, APictureSitsCentredAndMaskedOnItsColour) {
  qzBackfill picture{};
  picture.kind = 4;
  picture.brush = 1;
  picture.color = 0x00FF00;
  picture.endColor = 0xFFFFFFFFu;
  picture.x = picture.y = kQzCenterPosition;
  picture.hideTitleBar = 1;
  ASSERT_EQ(CreateBackdropDisplay(L, picture), 0);
  const qzBitmap* b = DisplayList->bgpic->current.bitmap.get();
  // The centring formula, computed again: on a 640 x 480 screen the brush starts at (318, 239),
  // columns 318 and 319 are red, and 320 and 321 show the green below.
  const int32_t x = (ScreenWidth() - 4) / 2, y = (ScreenHeight() - 2) / 2;
  EXPECT_EQ(ReadBitmapPixel(b, x, y, 0), 0xFF0000u);
  EXPECT_EQ(ReadBitmapPixel(b, x + 1, y + 1, 0), 0xFF0000u);
  EXPECT_EQ(ReadBitmapPixel(b, x + 2, y, 0), 0x00FF00u) << "masked off";
  EXPECT_EQ(ReadBitmapPixel(b, x - 1, y, 0), 0x00FF00u);
  EXPECT_EQ(ReadBitmapPixel(b, 0, 0, 0), 0x00FF00u);
  FreeBackdropDisplay();
}

// A picture file goes through LoadBrush: keyed on its transparent colour, scaled to the screen when asked.
TEST_F(DisplayModes, APictureFileIsLoadedKeyedAndScaled) {
  using namespace brush_pictures;
  // x and y stay 0 from the initialisation, so the picture lies in the upper left corner and
  // screen pixel (x, y) can be compared with picture pixel (x, y) directly.
  qzBackfill picture{};
  picture.kind = 4;
  std::snprintf(picture.file, sizeof picture.file, "%s", PicturePath(false).c_str());
  picture.color = 0x00FF00;
  picture.endColor = 0xFFFFFFFFu;
  picture.transparency = static_cast<int32_t>(kMagenta);
  picture.hideTitleBar = 1;
  ASSERT_EQ(CreateBackdropDisplay(L, picture), 0);
  const qzBitmap* b = DisplayList->bgpic->current.bitmap.get();
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x)
      ASSERT_EQ(ReadBitmapPixel(b, x, y, 0), IsMagenta(x, y) ? 0x00FF00u : Colour(x, y)) << x << ',' << y;
  // Column kSide is the first one to the right of the unscaled picture, where the backdrop's
  // colour shows.
  EXPECT_EQ(ReadBitmapPixel(b, kSide, 0, 0), 0x00FF00u);
  FreeBackdropDisplay();
  EXPECT_EQ(CountBrushes(), 0);

  picture.scale = 1;
  picture.transparency = -1;
  ASSERT_EQ(CreateBackdropDisplay(L, picture), 0);
  // The bitmap is fetched again, since the earlier pointer belonged to the backdrop just freed.
  b = DisplayList->bgpic->current.bitmap.get();
  // Once stretched, the picture's last pixel fills the screen's last corner.
  EXPECT_EQ(ReadBitmapPixel(b, ScreenWidth() - 1, ScreenHeight() - 1, 0), Colour(kSide - 1, kSide - 1));
  FreeBackdropDisplay();
  EXPECT_EQ(CountBrushes(), 0);
}

TEST_F(BackdropsWithBrushes, AModeSwitchFreesTheBackdropsBrushEvenWhereFreeBrushCannot) {
  // This replaces the working command of the fixture, so the copied brush has to go by another way
  // than the script command.
  AddCommand("freebrush", [](qzVmState*) { return static_cast<int>(kErrUnimplementedCommand); });
  qzAppletInfo applet{};
  applet.backfill.kind = 3;
  applet.backfill.brush = 1;
  VmSetRegistryPointer(L, "applet", &applet);
  ASSERT_EQ(SwitchDisplayMode(L, 1, 640, 480), 0);
  // Brush 1 and the copy made for the backdrop.
  EXPECT_EQ(CountBrushes(), 2);
  // With kind 0 the way back to a window builds no new backdrop, so what is counted afterwards is
  // what the switch left.
  applet.backfill.kind = 0;
  ASSERT_EQ(SwitchDisplayMode(L, 0, 0, 0), 0);
  EXPECT_EQ(CountBrushes(), 1) << "only the script's own brush is left";
  EXPECT_EQ(CountDisplays(), 0);
  EXPECT_EQ(CountBGPics(), 0);
  // The registry holds the address of a local variable, so the entry is cleared before that goes
  // out of scope.
  VmSetRegistryPointer(L, "applet", nullptr);
}

TEST_F(DisplayModes, AFailedBackdropIsReportedAndTheWindowsComeBack) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  Ok("OpenDisplay", {N(1)});
  qzAppletInfo applet{};
  applet.backfill.kind = 3;
  applet.backfill.brush = 1;
  VmSetRegistryPointer(L, "applet", &applet);
  // Brush 1 does not exist in this fixture. The error is returned, yet the mode stays switched and
  // display 1 is open again, in the full-screen style.
  EXPECT_EQ(SwitchDisplayMode(L, 1, 640, 480), kErrCouldNotFindBrush);
  EXPECT_TRUE(ScreenMode().fullScreen);
  EXPECT_EQ(CountDisplays(), 1);
  EXPECT_EQ(Display(1)->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(Display(1)->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED), QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED);
  EXPECT_EQ(Shown(Display(1)), Refreshed(Display(1)));
  VmSetRegistryPointer(L, "applet", nullptr);
}

TEST_F(DisplayModes, AVmErrorOfAStepComesBackAsItsCode) {
  // A script that took the command's name away: calling it raises in the VM.
  VmPushString(L, "createdisplay");
  VmPushNil(L);
  // The key is in lower case, as the globals are, so this removes the command itself.
  VmRawSet(L, kVmGlobalsIndex);
  qzBackfill black{};
  black.kind = 1;
  EXPECT_EQ(CreateBackdropDisplay(L, black), kErrFunctionNotFound);
  ExpectNoBackdrop();
  EXPECT_EQ(VmGetTop(L), 0) << "the stack is as it was";
}

TEST_F(DisplayModes, WithoutAVmThereIsNoBackdrop) {
  qzBackfill black{};
  black.kind = 1;
  EXPECT_EQ(CreateBackdropDisplay(nullptr, black), kErrWrongUsage);
  ExpectNoBackdrop();
}

TEST_F(DisplayModes, GoingBackToAWindowClearsTheFullScreenStyleOfEveryReopenedDisplay) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  // Display 2 is borderless by its own option, which makes it the stricter case: its style is
  // expected to be cleared on the way back too.
  Ok("CreateDisplay", {N(2), Arg{{S("width"), N(20)}, {S("height"), N(10)}, {S("borderless"), N(1)}}});
  Ok("OpenDisplay", {N(2)});
  Ok("OpenDisplay", {N(1)});
  ASSERT_EQ(SwitchDisplayMode(L, 1, 640, 480), 0);
  EXPECT_TRUE(qz::windowSystem().modeSwitched);
  EXPECT_EQ(qz::windowSystem().uiMode, 2);
  ASSERT_EQ(SwitchDisplayMode(L, 0, 0, 0), 0);
  EXPECT_FALSE(qz::windowSystem().modeSwitched);
  EXPECT_EQ(qz::windowSystem().uiMode, 0);
  EXPECT_EQ(CountDisplays(), 2) << "no backdrop in a window without a configured one";
  for (int32_t n : {1, 2}) {
    EXPECT_EQ(Display(n)->state, QZ_DISPSTATE_OPEN) << n;
    EXPECT_EQ(Display(n)->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED), 0u) << n;
  }
  // Display 1 was opened last and so was current before the two switches.
  EXPECT_EQ(CurrentDisplay(), Display(1));
}

// The backdrop's commands are the script's globals, which a script may have replaced by its own: one that frees a
// display while the windows are closed leaves that display out of the reopening, and the others come back.
TEST_F(DisplayModes, ADisplayFreedByABackdropCommandIsNotReopened) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  Ok("CreateDisplay", {N(2), Arg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("OpenDisplay", {N(2)});
  Ok("OpenDisplay", {N(1)});
  AddCommand("createbgpic", [](qzVmState* L) {
    qzDisplay* d = nullptr;
    // Display 2 is freed in the middle of the switch, while the list of windows to reopen has
    // already been made. The error returned next must come out of SwitchDisplayMode unchanged.
    if (FindDisplay({2, 0}, &d) == 0) FreeDisplayCore(d, L);
    return static_cast<int>(kErrOutOfMemory);
  });
  EXPECT_EQ(SwitchDisplayMode(L, 1, 640, 480), kErrOutOfMemory);
  EXPECT_EQ(CountDisplays(), 1);
  EXPECT_EQ(Display(1)->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(Shown(Display(1)), Refreshed(Display(1)));
  EXPECT_EQ(CurrentDisplay(), Display(1));
}

// A replaced FreeDisplay or FreeBGPic that answers without freeing leaves no old backdrop behind to cover the
// screen: what its commands left goes all the same.
TEST_F(DisplayModes, ABackdropGoesEvenWhenItsFreeCommandsDoNothing) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}}});
  Ok("OpenDisplay", {N(1)});
  ASSERT_EQ(SwitchDisplayMode(L, 1, 640, 480), 0);
  // Full screen makes a backdrop even with no applet registered, so there is one beside display 1.
  ASSERT_EQ(CountDisplays(), 2);
  AddCommand("freedisplay", [](qzVmState*) { return 0; });
  AddCommand("freebgpic", [](qzVmState*) { return 0; });
  ASSERT_EQ(SwitchDisplayMode(L, 0, 0, 0), 0);
  EXPECT_EQ(CountDisplays(), 1);
  // The picture left is the one display 1 was created with.
  EXPECT_EQ(CountBGPics(), 1);
  EXPECT_EQ(DisplayList, Display(1));
  EXPECT_FALSE(ScreenMode().backdropDisplay.handle || ScreenMode().backdropBGPic.handle);
}

// The screen size full screen asks for, with a frame of 4 + 4 by 20 + 4 around a 100 x 80 display.
struct FullscreenCase {
  const char* what;
  int32_t screenWidth, screenHeight;  // configured; -1 none, 0 the desktop's
  // The size expected; 0 stands for the desktop's.
  int32_t width, height;
  bool borderless;  // the display was made borderless to fit
};
void PrintTo(const FullscreenCase& c, std::ostream* os) { *os << c.what; }

class FullscreenSizes : public DisplayModes, public ::testing::WithParamInterface<FullscreenCase> {};

TEST_P(FullscreenSizes, AreTheConfiguredSizeWhenTheDisplayFits) {
  const FullscreenCase& c = GetParam();
  qz::WindowSystem& ws = qz::windowSystem();
  // The cached borders are used while this flag is set. The state is shared between tests, so the
  // flag is cleared at the end.
  ws.bordersKnown = true;
  // Left, top, right and bottom: a 100 x 80 display measures 4 + 100 + 4 = 108 by 20 + 80 + 4 =
  // 104 outside.
  const int32_t borders[4] = {4, 20, 4, 4};
  std::copy(std::begin(borders), std::end(borders), ws.cachedBorders);
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(100)}, {S("height"), N(80)}}});
  qzAppletInfo applet{};
  SetAppletDisplayDefaults(&applet);
  applet.screenWidth = c.screenWidth;
  applet.screenHeight = c.screenHeight;
  int32_t width = 0, height = 0;
  ChooseFullscreenSize(&applet, Display(1), &width, &height);
  // 0: the desktop's size.
  const int32_t wantWidth = c.width ? c.width : ScreenWidth(), wantHeight = c.height ? c.height : ScreenHeight();
  EXPECT_EQ(width, wantWidth);
  EXPECT_EQ(height, wantHeight);
  EXPECT_EQ((Display(1)->flags & QZ_DISPLAY_BORDERLESS) != 0, c.borderless);
  // The platform's choice of the screen mode asks the same.
  int32_t chosenWidth = 0, chosenHeight = 0, depth = 0;
  // The first call may have made the display borderless to fit, so the flag is cleared and the
  // second choice starts from the same display.
  Display(1)->flags &= ~QZ_DISPLAY_BORDERLESS;
  qzosScreenSettings settings;
  settings.displayMode = 2;
  settings.applet = &applet;
  ASSERT_EQ(qzosChooseScreenMode(L, Display(1), &settings, &chosenWidth, &chosenHeight, &depth), 0);
  EXPECT_EQ(chosenWidth, wantWidth);
  EXPECT_EQ(chosenHeight, wantHeight);
  ws.bordersKnown = false;
}

// A configured 100 x 90 is too narrow for the outer 108 but holds the bare 100 x 80, so the frame
// goes. A configured 90 x 70 holds neither, and the outer size 108 x 104 is asked for instead.
INSTANTIATE_TEST_SUITE_P(Display, FullscreenSizes,
                         ::testing::Values(FullscreenCase{"none configured", -1, -1, 108, 104, false},
                                           FullscreenCase{"configured and roomy", 640, 480, 640, 480, false},
                                           FullscreenCase{"exactly the outer size", 108, 104, 108, 104, false},
                                           FullscreenCase{"only without the frame", 100, 90, 100, 90, true},
                                           FullscreenCase{"too small even without it", 90, 70, 108, 104, false},
                                           FullscreenCase{"the desktop's", 0, 0, 0, 0, false}),
                         [](const auto& info) {
                           std::string s = info.param.what;
                           // The apostrophe has to go as well: "the desktop's" becomes
                           // the_desktop_s.
                           for (char& ch : s)
                             if (ch == ' ' || ch == '\'') ch = '_';
                           return s;
                         });

}  // namespace
