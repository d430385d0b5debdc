// Pointer images through their commands: the ARGB image, hot spot and kind of the cursor the platform was asked to
// make (read back from the platform's cursor record), the standard pointers, an image freed while a display shows
// it, and where MovePointer puts the pointer for the position constants, inside a clip region and under display
// scaling.
#include "graphics/pointer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bitmap.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/placement.h"
#include "platform/window_system.h"
#include "vm/api.h"

namespace {

using Arg = DisplayArg;

// These object type codes are doubles because they are passed as script numbers.
constexpr double kBrushType = 3;
constexpr double kSpriteType = 32;
constexpr double kPointerType = 36;

// Columns show in red and rows in green, with a fixed blue, so swapped axes or channels are
// visible: (2, 1) gives 0x300621. Red overflows its byte from column 15 on, so the cases that
// compare pixels use narrower images.
uint32_t Pattern(int32_t x, int32_t y) { return 0x100000u * (1 + x) + 0x0300u * (1 + y) + 0x21u; }

enum class Planes { kNone, kMask, kAlpha };

// The bit is clear where y - x is a multiple of 4, as at (0, 0), (4, 0) and (1, 1), so the holes
// run diagonally and differ from row to row.
bool MaskShape(int32_t x, int32_t y) { return (x * 3 + y) % 4 != 0; }
// The largest value in the 6 x 5 case is 5 * 40 + 4 * 7 = 228, so nothing wraps there.
uint8_t AlphaShape(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 40 + y * 7); }

// The ASSERT at the end leaves this helper but not the calling test, which goes on after a failed
// AddBrush with the failure recorded.
void MakeBrush(int32_t number, int32_t w, int32_t h, Planes planes = Planes::kNone) {
  qzBitmap* bitmap = AllocBitmap(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) WriteBitmapPixel(bitmap, x, y, Pattern(x, y), 0);
  // Whichever handle is not filled below stays empty, which tells AddBrush that the brush lacks
  // that plane.
  qzSharedPlane mask, alpha;
  if (planes == Planes::kMask) {
    qzPlane* plane = AllocMaskPlane(w, h, 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetMaskBit(plane->data, plane->bytesPerRow, x, y, MaskShape(x, y) ? 1 : 0);
    mask = ShareMask(plane);
  } else if (planes == Planes::kAlpha) {
    qzPlane* plane = AllocAlphaPlane(w, h, 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) plane->data[static_cast<size_t>(y) * plane->bytesPerRow + x] = AlphaShape(x, y);
    alpha = ShareAlpha(plane);
  }
  qzObjectId id{number, 0};
  ASSERT_EQ(AddBrush(&id, w, h, nullptr, ShareBitmap(bitmap), QZ_NOTRANSPARENCY, std::move(mask), std::move(alpha)), 0);
}

// The image a cursor should hold, in the platform's memory order A, R, G, B, worked out from the brush's recipe.
std::vector<uint8_t> ExpectedArgb(int32_t w, int32_t h, Planes planes) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t rgb = Pattern(x, y);
      // Without a plane the brush is opaque. A masked-out pixel gets alpha 0 but keeps its colour
      // bytes, so the cursor's colours are expected unmultiplied.
      uint8_t a = 255;
      if (planes == Planes::kMask) a = MaskShape(x, y) ? 255 : 0;
      if (planes == Planes::kAlpha) a = AlphaShape(x, y);
      // An opaque (2, 1) is stored as 255, 0x30, 0x06, 0x21.
      out.insert(out.end(),
                 {a, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
    }
  return out;
}

class PointerTest : public DisplayFixture {
 protected:
  // The base class has to tear down first, since its shutdown is what empties the list being
  // checked.
  void TearDown() override {
    DisplayFixture::TearDown();
    EXPECT_EQ(PointerImageList(), nullptr);  // freed with the libraries, cursors and all
  }
  // The extra fields are added to the creation table before CreateDisplay runs, which is how the
  // scaling cases set their output size. The returned pointer stays usable across CloseDisplay and
  // OpenDisplay.
  qzDisplay* MakeDisplay(int32_t number = 1, const std::vector<std::pair<ScriptValue, DisplayArg>>& extra = {}) {
    DisplayArg table{{S("width"), N(64)}, {S("height"), N(48)}};
    for (const auto& f : extra) table.fields.push_back(f);
    Ok("CreateDisplay", {N(number), table});
    Ok("OpenDisplay", {N(number)});
    return Display(number);
  }
  // A missing number gives null, so a test can use the result to check that an image is gone as
  // well as to inspect it.
  static qzPointerImage* Image(int32_t number) {
    qzPointerImage* p = nullptr;
    return FindPointerImage({number, 0}, &p) == 0 ? p : nullptr;
  }
};

// ---- The image the cursor is made from ----

struct ImageCase {
  const char* name;
  int32_t width, height;
  Planes planes;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class Images : public PointerTest, public ::testing::WithParamInterface<ImageCase> {};

// The brush goes in through a script command and the result is read from the platform's record, so
// the conversion is checked as a whole, including byte order and row packing.
TEST_P(Images, TheCursorHoldsTheBrushAsARGBWithItsTransparency) {
  const ImageCase& c = GetParam();
  MakeDisplay();
  MakeBrush(7, c.width, c.height, c.planes);
  Ok("CreatePointer", {N(1), N(kBrushType), N(7)});
  EXPECT_EQ(VmGetTop(L), 0);  // a numbered image gives no result
  const qzPointerImage* p = Image(1);
  ASSERT_NE(p, nullptr);
  // A custom image owns a cursor as soon as it is created, before a display has been asked to show
  // it.
  ASSERT_NE(p->cursor, nullptr);
  EXPECT_EQ(p->kind, QZ_STDPTR_CUSTOM);
  EXPECT_EQ(p->width, c.width);
  EXPECT_EQ(p->height, c.height);
  EXPECT_EQ(p->cursor->width, c.width);
  EXPECT_EQ(p->cursor->height, c.height);
  EXPECT_EQ(p->cursor->kind, -1);  // made from pixels, not a system cursor
  EXPECT_EQ(p->cursor->argb, ExpectedArgb(c.width, c.height, c.planes));
}

INSTANTIATE_TEST_SUITE_P(Table, Images,
                         ::testing::Values(ImageCase{"Opaque", 5, 3, Planes::kNone},
                                           ImageCase{"AlphaFromTheMask", 9, 4, Planes::kMask},
                                           ImageCase{"AlphaFromTheAlphaPlane", 6, 5, Planes::kAlpha}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---- The hot spot ----

struct HotCase {
  const char* name;
  int32_t width, height;
  // Zero, one or two coordinates may be listed; they are appended to the call as they are, so a
  // short list tests an omitted argument.
  std::vector<ScriptValue> hot;  // the arguments after the brush
  int32_t x, y;
};
void PrintTo(const HotCase& c, std::ostream* os) { *os << c.name; }

class HotSpots : public PointerTest, public ::testing::WithParamInterface<HotCase> {};

TEST_P(HotSpots, LandsWhereItIsGivenOrInTheMiddleWithinTheImage) {
  const HotCase& c = GetParam();
  MakeDisplay();
  MakeBrush(5, c.width, c.height);
  std::vector<ScriptValue> args{N(1), N(kBrushType), N(5)};
  args.insert(args.end(), c.hot.begin(), c.hot.end());
  ASSERT_EQ(Call("CreatePointer", args), 0);
  const qzPointerImage* p = Image(1);
  ASSERT_NE(p, nullptr);
  // The hot spot is read from the platform cursor, after defaults and limits have been applied.
  EXPECT_EQ(p->cursor->hotX, c.x);
  EXPECT_EQ(p->cursor->hotY, c.y);
}

// The middle is the size halved downwards, 5 / 2 = 2 and 7 / 2 = 3. Truncation comes before the
// sign test: -0.5 becomes 0 and is kept, while -1 selects the middle. Large values must be limited
// before they are narrowed, because 4294967296 cut to 32 bits would be 0 and not the last row, 3.
INSTANTIATE_TEST_SUITE_P(
    Table, HotSpots,
    ::testing::Values(HotCase{"LeftOutIsTheMiddle", 32, 32, {}, 16, 16},
                      HotCase{"NegativeIsTheMiddle", 32, 32, {N(-1), N(-7)}, 16, 16},
                      HotCase{"OnlyXGiven", 32, 32, {N(5)}, 5, 16},
                      HotCase{"TheMiddleOfAnOddSizeRoundsDown", 5, 7, {}, 2, 3},
                      HotCase{"TheCornerIsKept", 32, 32, {N(0), N(0)}, 0, 0},
                      HotCase{"BeyondTheImageIsTheLastPixel", 32, 32, {N(100), N(100)}, 31, 31},
                      HotCase{"HugeValuesAreTheLastPixel", 8, 4, {N(1e300), N(4294967296.0)}, 7, 3},
                      HotCase{"FractionsAreTruncated", 32, 32, {N(3.9), N(-0.5)}, 3, 0}),
    [](const ::testing::TestParamInfo<HotCase>& info) { return std::string(info.param.name); });

// ---- Refusals and ids ----

TEST_F(PointerTest, CreatePointerRefusesWhatItCannotMake) {
  MakeDisplay();
  MakeBrush(5, 8, 8);
  // Brush 5 exists, so each refusal comes from the argument under test. With the pointer type the
  // third number names a standard pointer, and both 2 and -1 are refused; with the other types it
  // is an object to look up, and the error names the kind that was not found.
  const std::vector<CommandCase> cases{
      {"CreatePointer", {N(1), N(kPointerType), N(2)}, {}, kErrWrongUsage},
      {"CreatePointer", {N(1), N(kPointerType), N(-1)}, {}, kErrWrongUsage},
      {"CreatePointer", {N(1), N(99), N(5)}, {}, kErrWrongUsage},
      {"CreatePointer", {N(1), N(kSpriteType), N(4)}, {}, kErrCouldNotFindSprite},
      {"CreatePointer", {N(1), N(kBrushType), N(6)}, {}, kErrCouldNotFindBrush},
      {"CreatePointer", {N(1), N(kBrushType)}, {}, kErrNotEnoughArguments},
      {"CreatePointer", {N(1), N(kBrushType), S("x")}, {}, kErrNumberExpectedInArgument},
      {"SetPointer", {N(3)}, {}, kErrCouldNotFindPointerImage},
      {"FreePointer", {N(3)}, {}, kErrCouldNotFindPointerImage},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
  ASSERT_EQ(Call("FreePointer", {N(12)}), kErrCouldNotFindPointerImage);
  // The error state records the number that was looked for, so a script can report which image was
  // missing.
  EXPECT_EQ(gErrorState.number, 12);
  // None of the refused creations may leave a partly built image in the list.
  EXPECT_EQ(PointerImageList(), nullptr);
}

TEST_F(PointerTest, AnImageTooBigForThePlatformIsAnError) {
  MakeDisplay();
  // Only the width is large, so one oversized side is enough to be refused.
  MakeBrush(5, 1025, 2);
  EXPECT_EQ(Call("CreatePointer", {N(1), N(kBrushType), N(5)}), kErrCreatingPointer);
  // The platform refuses after the brush has been found, and the unfinished image must not stay
  // listed.
  EXPECT_EQ(PointerImageList(), nullptr);
}

TEST_F(PointerTest, AnAutomaticIdIsTheHandleAndANumberIsMadeAnew) {
  MakeDisplay();
  MakeBrush(5, 8, 8);
  MakeBrush(6, 4, 2);
  // A nil id asks for an automatic one, which is returned on the stack; numbered creation returns
  // nothing.
  ASSERT_EQ(Call("CreatePointer", {Nil(), N(kBrushType), N(5)}), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  void* handle = VmToUserdata(L, 1);
  ASSERT_NE(handle, nullptr);
  qzPointerImage* automatic = nullptr;
  ASSERT_EQ(FindPointerImage({0, reinterpret_cast<uintptr_t>(handle)}, &automatic), 0);
  // The handle is the address of the image itself, so it stops being usable once the image is
  // freed.
  EXPECT_EQ(static_cast<void*>(automatic), handle);

  Ok("CreatePointer", {N(0), N(kBrushType), N(5)});  // number 0 is a number like any other
  Ok("CreatePointer", {N(0), N(kBrushType), N(6)});
  ASSERT_NE(Image(0), nullptr);
  // Width 4 comes from brush 6, which shows that the second creation replaced the first. The count
  // of 2 is this image plus the automatic one.
  EXPECT_EQ(Image(0)->width, 4);
  EXPECT_EQ(CountPointerImages(), 2);
  // A failing remake has freed the old image all the same.
  EXPECT_EQ(Call("CreatePointer", {N(0), N(kBrushType), N(9)}), kErrCouldNotFindBrush);
  // The old image is freed before the brush is looked up, so a failure leaves the number unused
  // and does not restore the earlier picture.
  EXPECT_EQ(Image(0), nullptr);
  EXPECT_EQ(CountPointerImages(), 1);
}

TEST_F(PointerTest, StandardPointersHaveTheSystemSizeAndNoCursor) {
  qzDisplay* d = MakeDisplay();
  Ok("CreatePointer", {N(1), N(kPointerType), N(QZ_STDPTR_BUSY)});
  Ok("CreatePointer", {N(2), N(kPointerType), N(QZ_STDPTR_SYSTEM)});
  const qzPointerImage* busy = Image(1);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->kind, QZ_STDPTR_BUSY);
  // A standard pointer keeps no cursor of its own; the display's platform record receives one when
  // SetPointer is called, as checked below.
  EXPECT_EQ(busy->cursor, nullptr);
  EXPECT_EQ(busy->width, 16);
  EXPECT_EQ(busy->height, 16);
  EXPECT_EQ(Image(2)->kind, QZ_STDPTR_SYSTEM);

  Ok("SetPointer", {N(1)});
  EXPECT_EQ(d->pointer, busy);
  ASSERT_NE(d->platform->cursor, nullptr);
  EXPECT_EQ(d->platform->cursor->kind, 1);  // the system's busy cursor
  Ok("SetPointer", {N(2)});
  // A null platform cursor stands for the default arrow, so switching to the system pointer must
  // also drop the busy cursor.
  EXPECT_EQ(d->platform->cursor, nullptr);  // the arrow
}

// ---- Showing, hiding and freeing ----

TEST_F(PointerTest, SetPointerShowsTheImageOverTheWindowAndSurvivesAReopen) {
  qzDisplay* d = MakeDisplay();
  MakeBrush(5, 8, 8, Planes::kMask);
  Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
  Ok("HidePointer", {});
  // The hidden state is held twice, by the display and by its platform window, and the two have to
  // change together.
  EXPECT_EQ(d->pointerHidden, 1);
  EXPECT_EQ(d->platform->pointerHidden, 1);
  Ok("SetPointer", {N(1)});
  EXPECT_EQ(d->pointer, Image(1));
  // SetPointer also shows a hidden pointer; no ShowPointer call is needed in between.
  EXPECT_EQ(d->pointerHidden, 0);
  EXPECT_EQ(d->platform->pointerHidden, 0);
  EXPECT_EQ(d->platform->cursor, Image(1)->cursor);
  Ok("CloseDisplay", {N(1)});
  Ok("OpenDisplay", {N(1)});
  // Reopening has to apply the remembered image again, so the display's pointer field must outlive
  // the closing of the window.
  EXPECT_EQ(d->platform->cursor, Image(1)->cursor);
  Ok("HidePointer", {});
  Ok("ShowPointer", {N(123)});  // its argument is not used
  EXPECT_EQ(d->pointerHidden, 0);
  EXPECT_EQ(d->platform->pointerHidden, 0);
  EXPECT_EQ(Call("HidePointer", {N(1)}), kErrTooManyArguments);
}

TEST_F(PointerTest, AClosedDisplayKeepsThePointerForWhenItOpens) {
  // The display is created by hand because MakeDisplay would open it, and it is selected
  // explicitly so that the pointer commands have a target.
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(64)}, {S("height"), N(48)}}});
  Ok("SelectDisplay", {N(1)});
  qzDisplay* d = Display(1);
  MakeBrush(5, 8, 8);
  Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
  Ok("SetPointer", {N(1)});
  Ok("MovePointer", {N(3), N(4)});  // nothing to move yet
  // The move is accepted without an error but not stored: the position is still 0, not 3.
  EXPECT_EQ(d->platform->pointerX, 0);
  Ok("OpenDisplay", {N(1)});
  // SetPointer on the closed display only remembered the image; the cursor reaches the platform on
  // opening.
  EXPECT_EQ(d->platform->cursor, Image(1)->cursor);
}

TEST_F(PointerTest, AnImageFreedWhileShownStaysUntilSetPointerReplacesIt) {
  qzDisplay* d = MakeDisplay();
  MakeBrush(5, 8, 8);
  Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
  Ok("CreatePointer", {N(2), N(kBrushType), N(5)});
  Ok("SetPointer", {N(1)});
  // Both addresses are kept before the free, because Image(1) finds nothing afterwards. Reading
  // through them is valid only while the display still holds the image.
  qzPointerImage* shown = Image(1);
  qzosCursor* cursor = shown->cursor;
  Ok("FreePointer", {N(1)});
  // Gone for the script, still working for the display.
  EXPECT_EQ(Image(1), nullptr);
  EXPECT_EQ(Call("SetPointer", {N(1)}), kErrCouldNotFindPointerImage);
  // The pending image gives up its number, which a new image can then take, and is identified by
  // its own address instead.
  EXPECT_EQ(shown->pendingFree, 1u);
  EXPECT_EQ(shown->id.number, 0);
  EXPECT_EQ(shown->id.handle, reinterpret_cast<uintptr_t>(shown));
  EXPECT_EQ(d->pointer, shown);
  EXPECT_EQ(d->platform->cursor, cursor);
  // The count includes pending images, so the freed one still appears beside image 2.
  EXPECT_EQ(CountPointerImages(), 2);
  // A pending image cannot be found by its handle either.
  qzPointerImage* found = nullptr;
  // The lookup skips pending images even for a matching handle. It reports the general error here,
  // while the commands report the pointer-specific one.
  EXPECT_EQ(FindPointerImage(shown->id, &found), kErrObjectNotFound);

  Ok("SetPointer", {N(2)});
  // Replacing the shown image releases the pending one, so shown and cursor must not be used from
  // here on.
  EXPECT_EQ(CountPointerImages(), 1);
  EXPECT_EQ(PointerImageList(), Image(2));
  EXPECT_EQ(d->platform->cursor, Image(2)->cursor);
}

TEST_F(PointerTest, AnImageNoDisplayShowsIsFreedAtOnce) {
  MakeDisplay();
  MakeBrush(5, 8, 8);
  Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
  Ok("FreePointer", {N(1)});
  // With no display showing it, the image skips the pending state and leaves the list within the
  // same command.
  EXPECT_EQ(PointerImageList(), nullptr);
}

TEST_F(PointerTest, APendingImageOfAFreedDisplayGoesWithTheNextSetPointer) {
  MakeDisplay(1);
  MakeBrush(5, 8, 8);
  Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
  Ok("CreatePointer", {N(2), N(kBrushType), N(5)});
  Ok("SetPointer", {N(1)});
  Ok("FreePointer", {N(1)});
  // A second display is needed because SetPointer must have somewhere to act once the first is
  // gone.
  MakeDisplay(2);
  Ok("SelectDisplay", {N(2)});
  Ok("FreeDisplay", {N(1)});
  // Freeing the display that showed the image does not release it: the pending image and image 2
  // both remain.
  EXPECT_EQ(CountPointerImages(), 2);
  Ok("SetPointer", {N(2)});
  // SetPointer on display 2 releases the pending image although that display never showed it, so
  // the clean-up looks beyond the image being replaced.
  EXPECT_EQ(CountPointerImages(), 1);
}

TEST_F(PointerTest, ShutdownFreesPendingImagesAndLeavesNoDisplayPointingAtThem) {
  qzDisplay* d = MakeDisplay();
  MakeBrush(5, 8, 8);
  Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
  Ok("SetPointer", {N(1)});
  Ok("FreePointer", {N(1)});
  // Pending images are freed here even though a display still shows one, so the display's pointer
  // and the platform's cursor must be cleared as well, or they would refer to freed memory.
  FreeAllPointerImages();
  EXPECT_EQ(PointerImageList(), nullptr);
  EXPECT_EQ(d->pointer, nullptr);
  EXPECT_EQ(d->platform->cursor, nullptr);
}

// ---- MovePointer ----

struct MoveCase {
  const char* name;
  bool clip;     // a 20 x 10 clip region at (10, 5) is active
  bool scaled;   // the 64 x 48 display shows at 100 x 72
  bool ownSize;  // the display's pointer is an 8 x 6 image (else the 16 x 16 system pointer)
  double x, y;
  int32_t wantX, wantY;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class Moves : public PointerTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, SpecialCoordinatesResolveInTheAreaThenScale) {
  const MoveCase& c = GetParam();
  qzDisplay* d = c.scaled
                     ? MakeDisplay(1, {{S("scalemode"), N(1)}, {S("scalewidth"), N(100)}, {S("scaleheight"), N(72)}})
                     : MakeDisplay(1);
  // The pointer's size enters the edge and centre calculations, so it has to be set before
  // MovePointer.
  if (c.ownSize) {
    MakeBrush(5, 8, 6);
    Ok("CreatePointer", {N(1), N(kBrushType), N(5)});
    Ok("SetPointer", {N(1)});
  }
  if (c.clip) {
    Ok("CreateClipRegion", {N(1), N(14), N(10), N(5), N(20), N(10)});
    Ok("SetClipRegion", {N(1)});
  }
  Ok("MovePointer", {N(c.x), N(c.y)});
  EXPECT_EQ(d->platform->pointerX, c.wantX);
  EXPECT_EQ(d->platform->pointerY, c.wantY);
  int32_t x = 0, y = 0;
  // The function is also called directly with the same input and must agree with what the command
  // sent to the platform, so the scaling belongs to the resolving and not to the command.
  ResolvePointerPosition(static_cast<int32_t>(c.x), static_cast<int32_t>(c.y), &x, &y);
  EXPECT_EQ(x, c.wantX);
  EXPECT_EQ(y, c.wantY);
}

// Doubles let the constants, with or without an added offset, go straight into the script number
// fields of the table.
constexpr double kC = QZ_POS_CENTER, kL = QZ_POS_LEFT, kR = QZ_POS_RIGHT, kT = QZ_POS_TOP, kB = QZ_POS_BOTTOM;
constexpr double kLO = QZ_POS_LEFTOUT, kRO = QZ_POS_RIGHTOUT, kTO = QZ_POS_TOPOUT, kBO = QZ_POS_BOTTOMOUT;

// Centres are (64 - 8) / 2 = 28 and, in the clip region, 10 + (20 - 8) / 2 = 16. Offsets are added
// to the resolved edge: 64 - 8 + 2 = 58. Scaling comes last and truncates towards zero: the centre
// gives 28 * 1.5625 = 43.75, so 43, and the left outside gives -8 * 1.5625 = -12.5, so -12. The
// clipped right edge is 22 and scales to 34.
INSTANTIATE_TEST_SUITE_P(
    Table, Moves,
    ::testing::Values(MoveCase{"PlainCoordinatesAsGiven", false, false, true, 3, 4, 3, 4},
                      MoveCase{"NegativePlainCoordinatesAsGiven", false, false, true, -3, -400, -3, -400},
                      MoveCase{"CentreOfTheOutput", false, false, true, kC, kC, 28, 21},
                      MoveCase{"CentreWithTheSystemPointerSize", false, false, false, kC, kC, 24, 16},
                      MoveCase{"FarEdgesWithOffsets", false, false, true, kR + 2, kB - 3, 58, 39},
                      MoveCase{"NearEdges", false, false, true, kL + 1, kT, 1, 0},
                      MoveCase{"OutsideTheNearEdges", false, false, true, kLO, kTO + 1, -8, -5},
                      MoveCase{"OutsideTheFarEdges", false, false, true, kRO, kBO, 64, 48},
                      MoveCase{"CentreOfTheClipRegion", true, false, true, kC, kC, 16, 7},
                      MoveCase{"FarEdgesOfTheClipRegion", true, false, true, kR + 2, kB, 24, 9},
                      MoveCase{"OutsideTheClipRegion", true, false, true, kLO, kBO, 2, 15},
                      MoveCase{"PlainCoordinatesIgnoreTheClipRegion", true, false, true, 3, 4, 3, 4},
                      // 100 / 64 = 1.5625 and 72 / 48 = 1.5, truncated.
                      MoveCase{"ScaledPlainCoordinates", false, true, true, 3, 5, 4, 7},
                      MoveCase{"ScaledCentre", false, true, true, kC, kC, 43, 31},
                      MoveCase{"ScaledNegative", false, true, true, kLO, kTO, -12, -9},
                      MoveCase{"ScaledInsideTheClipRegion", true, true, true, kR, kBO, 34, 22}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// Both coordinates are required, unlike the hot spot of CreatePointer, where either may be left
// out.
TEST_F(PointerTest, MovePointerReadsTwoNumbers) {
  MakeDisplay();
  EXPECT_EQ(Call("MovePointer", {N(1)}), kErrNotEnoughArguments);
  EXPECT_EQ(Call("MovePointer", {N(1), S("a")}), kErrNumberExpectedInArgument);
}

}  // namespace
