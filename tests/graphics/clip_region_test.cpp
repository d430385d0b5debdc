// Clip regions through their three commands: where a region lands, what SetClipRegion does to the output and to the
// text cursor, how BOX and MASK regions confine DisplayBrush pixel for pixel, and the life of a region that is
// freed while an output record or a layer still holds it.
#include "graphics/clip_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/display_object.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "graphics/polygon_mask.h"
#include "graphics/transform.h"
#include "layers/layer_records.h"
#include "vm/api.h"
#include "vm/object.h"

namespace {

using Arg = DisplayArg;
using BitFn = std::function<bool(int32_t x, int32_t y)>;

// The blue byte is 0x30, while the low byte of every Pattern colour is 0x11, so a pixel left at
// the background can't be mistaken for a drawn one.
constexpr uint32_t kBack = 0x102030;
constexpr double kBox = QZ_CLIP_BOX;
constexpr double kMask = QZ_CLIP_MASK;

// Distinct colours, so that every pixel tells where it came from.
uint32_t Pattern(int32_t x, int32_t y) {
  // Red steps by 0x0B per column and green by 0x0D per row: (0, 0) gives 0x0B0D11, (1, 0) gives
  // 0x160D11 and (0, 1) gives 0x0B1A11. The steps stay inside their own byte up to column 22 (11 *
  // 23 = 253) and row 18 (13 * 19 = 247), so keep to that range where pixels are compared.
  return 0x0B0000u * (1 + static_cast<uint32_t>(x)) + 0x0D00u * (1 + static_cast<uint32_t>(y)) + 0x11u;
}

// A brush of the pattern; with `bits` it has a mask whose pixel (x, y) is set where bits(x, y) holds.
qzBrush* MakeBrush(int32_t number, int32_t w, int32_t h, const BitFn& bits = nullptr) {
  qzBitmap* bitmap = AllocBitmap(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) WriteBitmapPixel(bitmap, x, y, Pattern(x, y), 0);
  qzSharedPlane mask;
  // Stays empty when no `bits` function is given, which is how the tests get a brush without a
  // mask.
  if (bits) {
    qzPlane* plane = AllocMaskPlane(w, h, 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetMaskBit(plane->data, plane->bytesPerRow, x, y, bits(x, y) ? 1 : 0);
    mask = ShareMask(plane);
  }
  qzObjectId id{number, 0};
  qzBrush* brush = nullptr;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void. If
  // AddBrush fails, the test is marked failed and whatever is in `brush` is returned, null unless
  // the call changed it.
  EXPECT_EQ(AddBrush(&id, w, h, nullptr, ShareBitmap(bitmap), QZ_NOTRANSPARENCY, std::move(mask), {}, &brush), 0);
  return brush;
}

// A diagonal band and a corner: enough shape that a shifted or mirrored copy would not match.
bool Shape(int32_t x, int32_t y) { return (x + y) % 3 == 0 || (x < 2 && y < 2); }

// Turns "not found" into null, so a test can state that a number has no region. The lookup passes
// no flags, so a region that was freed but is still waiting for a layer counts as not found.
qzClipRegion* Region(int32_t number) {
  qzClipRegion* r = nullptr;
  return FindClipRegion({number, 0}, &r, 0) == 0 ? r : nullptr;
}

// Walks the raw list and so also counts regions that are pending free, which Region() does not
// return. The layer tests rely on this difference.
int CountRegions() {
  int n = 0;
  for (const qzClipRegion* r = ClipRegionList(); r; r = r->next) ++n;
  return n;
}

// Reads with the region's own maskBytesPerRow and not the plane's bytesPerRow, so a wrong value in
// that field shows up as wrong bits. The region must have a mask; callers assert that first.
bool RegionBit(const qzClipRegion& r, int32_t x, int32_t y) {
  return MaskBit(r.mask->data, static_cast<int32_t>(r.maskBytesPerRow), x, y) != 0;
}

class ClipRegionTest : public DisplayFixture {
 protected:
  // The base class tears down first, and only then are the leftovers checked: after every test no
  // region, no scratch buffer and no brush may remain. A test that leaves a region held by
  // something therefore fails here even if its own checks passed.
  void TearDown() override {
    DisplayFixture::TearDown();
    EXPECT_EQ(ClipRegionList(), nullptr);
    EXPECT_EQ(ClipTempBufferSize(), 0u);
    EXPECT_EQ(BrushList(), nullptr);
  }
  // Display `number`, current, of w x h in kBack.
  qzDisplay* MakeDisplay(int32_t w, int32_t h, int32_t number = 1) {
    // Besides returning the display, this points `d` at it. A test that makes a second display has
    // to set `d` back itself before it uses Background() for the first one.
    Ok("CreateDisplay", {N(number), Arg{{S("width"), N(w)}, {S("height"), N(h)}, {S("color"), N(kBack)}}});
    Ok("OpenDisplay", {N(number)});
    d = Display(number);
    return d;
  }
  // Reads the background buffer of `d`, not what is on screen, so it needs MakeDisplay to have
  // run. Shown(d) is compared separately where both matter.
  Pixels Background() const { return PixelsOf(d->buffers->background.get()); }
  // The w x h picture of kBack with the pattern (placed at left, top) wherever inside(x, y) holds.
  static Pixels PatternWhere(int32_t w, int32_t h, const BitFn& inside, int32_t left = 0, int32_t top = 0) {
    // Builds the expected picture in output coordinates, row by row. With left = 2 and top = 1,
    // output pixel (5, 3) must show Pattern(3, 2), the brush pixel that lands there. Pattern is
    // evaluated only where inside() holds, so it is not asked for pixels left of or above the
    // brush.
    Pixels p;
    p.width = w;
    p.height = h;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p.rgb.push_back(inside(x, y) ? Pattern(x - left, y - top) : kBack);
    return p;
  }

  qzDisplay* d = nullptr;
};

// ---- Creating: where the region lands ----

struct PlaceCase {
  const char* name;
  std::vector<DisplayArg> args;  // after the id and the type
  // The expected rectangle after constants are resolved and the left and top are cut, not the one
  // the script passed.
  int32_t x, y, width, height;
};
// googletest finds this overload by argument type and prints the case name instead of a dump of
// the struct's bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Placing : public ClipRegionTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placing, ABoxLandsWhereItsCoordinatesSayCutAtTheLeftAndTop) {
  const PlaceCase& c = GetParam();
  MakeDisplay(640, 480);
  // Every row is a box under number 1, so the rows hold only what differs: the two coordinates and
  // the size.
  std::vector<DisplayArg> args{N(1), N(kBox)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Ok("CreateClipRegion", args);
  EXPECT_EQ(VmGetTop(L), 0);  // a numbered region gives no result
  const qzClipRegion* r = Region(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x, c.x);
  EXPECT_EQ(r->y, c.y);
  EXPECT_EQ(r->width, c.width);
  EXPECT_EQ(r->height, c.height);
  EXPECT_EQ(r->mask, nullptr);
  EXPECT_EQ(r->pendingFree, 0u);
  EXPECT_EQ(r->temporary, 0u);
  EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);  // made, not yet active
}

// Worked numbers: a box from -10 with size 50 keeps -10 + 50 = 40. Centring gives (640 - 100) / 2
// = 270 and (480 - 100) / 2 = 190, and an offset added to the constant moves the result, so +5
// gives 275. Right and bottom give 640 - 40 = 600 and 480 - 30 = 450. LEFTOUT + 15 starts at -40 +
// 15 = -25, which leaves 15 of the 40 columns; TOPOUT + 10 likewise leaves 10 of the 30 rows.
INSTANTIATE_TEST_SUITE_P(
    Boxes, Placing,
    ::testing::Values(
        PlaceCase{"Plain", {N(5), N(7), N(20), N(30)}, 5, 7, 20, 30},
        PlaceCase{"NegativeOriginIsCut", {N(-10), N(-10), N(50), N(50)}, 0, 0, 40, 40},
        PlaceCase{"CentredOn640x480", {N(QZ_POS_CENTER), N(QZ_POS_CENTER), N(100), N(100)}, 270, 190, 100, 100},
        PlaceCase{
            "CentredWithOffsets", {N(QZ_POS_CENTER + 5), N(QZ_POS_CENTER - 7), N(100), N(100)}, 275, 183, 100, 100},
        PlaceCase{"RightAndBottom", {N(QZ_POS_RIGHT), N(QZ_POS_BOTTOM), N(40), N(30)}, 600, 450, 40, 30},
        PlaceCase{"LeftAndTop", {N(QZ_POS_LEFT + 3), N(QZ_POS_TOP + 4), N(40), N(30)}, 3, 4, 40, 30},
        PlaceCase{
            "LeftOutPartlyBackIsCut", {N(QZ_POS_LEFTOUT + 15), N(QZ_POS_TOPOUT + 10), N(40), N(30)}, 0, 0, 15, 10},
        // Not cut at the right or bottom: SetClipRegion refuses such a region instead.
        PlaceCase{"RightOutIsKept", {N(QZ_POS_RIGHTOUT), N(QZ_POS_BOTTOMOUT), N(40), N(30)}, 640, 480, 40, 30},
        PlaceCase{"FractionsAreTruncated", {N(2.9), N(3.9), N(10.7), N(4.2)}, 2, 3, 10, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Both regions are 100 x 100, so centring inside the active region would put the new one at (10,
// 10). The expected (270, 190) shows that the whole 640 x 480 output is the reference.
TEST_F(ClipRegionTest, AnActiveRegionDoesNotMoveWhereANewOneIsCentred) {
  MakeDisplay(640, 480);
  Ok("CreateClipRegion", {N(1), N(kBox), N(10), N(10), N(100), N(100)});
  Ok("SetClipRegion", {N(1)});
  Ok("CreateClipRegion", {N(2), N(kBox), N(QZ_POS_CENTER), N(QZ_POS_CENTER), N(100), N(100)});
  EXPECT_EQ(Region(2)->x, 270);
  EXPECT_EQ(Region(2)->y, 190);
}

TEST_F(ClipRegionTest, AnAutomaticIdGivesTheHandleThatTheOtherCommandsTake) {
  MakeDisplay(64, 48);
  Ok("CreateClipRegion", {Nil(), N(kBox), N(1), N(2), N(3), N(4)});
  ASSERT_EQ(VmGetTop(L), 1);
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  void* handle = VmToUserdata(L, 1);
  const qzClipRegion* r = ClipRegionList();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(handle, r);
  // An automatic region is identified by number 0 plus its own address, while a numbered one has
  // its number and 0. The two kinds of id therefore can't collide.
  EXPECT_EQ(r->id, (qzObjectId{0, reinterpret_cast<uintptr_t>(r)}));
  // Clears the returned handle off the VM stack, so that the call below starts from an empty
  // stack. The call is put together by hand because the handle must go in as a pointer value.
  VmSetTop(L, 0);
  VmPushString(L, "setclipregion");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, handle);
  ASSERT_EQ(VmProtectedCall(L, 1, -1, 0), 0);
  EXPECT_EQ(CurrentOutput()->clipRegion, r);
}

// The 11 x 7 mask placed at (-3, -1) loses three columns and one row, leaving 8 x 6 at the origin.
// Region bit (x, y) must therefore come from brush bit (x + 3, y + 1), a shift that isn't a whole
// number of bytes.
TEST_F(ClipRegionTest, AMaskRegionOwnsACopyOfTheBrushMaskCutLikeTheBox) {
  MakeDisplay(64, 48);
  qzBrush* brush = MakeBrush(2, 11, 7, Shape);
  Ok("CreateClipRegion", {N(1), N(kMask), N(2), N(-3), N(-1)});
  const qzClipRegion* r = Region(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x, 0);
  EXPECT_EQ(r->y, 0);
  EXPECT_EQ(r->width, 8);
  EXPECT_EQ(r->height, 6);
  ASSERT_NE(r->mask, nullptr);
  // The row length must follow the cut width of 8 and not the brush's 11, or every row after the
  // first would be read from the wrong place.
  EXPECT_EQ(r->maskBytesPerRow, static_cast<uint32_t>(MaskBytesPerRow(8)));
  EXPECT_GE(ClipTempBufferSize(), QZ_CLIP_TEMP_BUFFER_START);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(RegionBit(*r, x, y), Shape(x + 3, y + 1)) << x << "," << y;
  // Changing the brush's mask afterwards leaves the region as it was.
  FillMaskRect(brush->mask.get(), 0, 0, 11, 7, MASKVISIBLE);
  // The same comparison again, now that every bit of the brush mask has been overwritten. A region
  // that shared the brush's plane would fail wherever Shape is false.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(RegionBit(*r, x, y), Shape(x + 3, y + 1)) << x << "," << y;
}

// With nothing to cut, the right edge puts the 9 pixel wide mask at 64 - 9 = 55. Even then the
// region must get a plane of its own, which the pointer comparison below checks.
TEST_F(ClipRegionTest, AMaskRegionInsideTheOutputIsAnUnchangedCopy) {
  MakeDisplay(64, 48);
  qzBrush* brush = MakeBrush(2, 9, 5, Shape);
  Ok("CreateClipRegion", {N(1), N(kMask), N(2), N(QZ_POS_RIGHT), N(4)});
  const qzClipRegion* r = Region(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x, 55);
  EXPECT_EQ(r->y, 4);
  EXPECT_EQ(r->width, 9);
  EXPECT_EQ(r->height, 5);
  ASSERT_NE(r->mask, nullptr);
  EXPECT_NE(r->mask.get(), brush->mask.get());
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(RegionBit(*r, x, y), Shape(x, y)) << x << "," << y;
}

// ---- The commands' cases ----

struct Step {
  // One script command with its arguments, used both for preparing a case and for the call under
  // test.
  const char* command;
  std::vector<DisplayArg> args;
};
struct CommandRow {
  // The `before` steps must all succeed, since they run through Ok. Only `call` may fail, and its
  // return value is compared with `code`.
  const char* name;
  std::vector<Step> before;
  Step call;
  int code;
  int32_t errorNumber = -1;  // the number the message names, when it names one
};
void PrintTo(const CommandRow& c, std::ostream* os) { *os << c.name; }

class Commands : public ClipRegionTest, public ::testing::WithParamInterface<CommandRow> {};

// On a 640 x 480 display, with brush 1 (8 x 4, no mask) and brush 2 (8 x 4, masked).
TEST_P(Commands, GiveTheirCodes) {
  const CommandRow& c = GetParam();
  MakeDisplay(640, 480);
  MakeBrush(1, 8, 4);
  MakeBrush(2, 8, 4, Shape);
  for (const Step& s : c.before) Ok(s.command, s.args);
  // Taken after the preparing steps, so it is the region that a refused SetClipRegion has to leave
  // in place, or null if none was set.
  const qzClipRegion* active = CurrentOutput()->clipRegion;
  // Resets the number first, so that one left by an earlier command can't satisfy the check below.
  gErrorState.number = -1;
  EXPECT_EQ(Run(c.call.command, c.call.args), c.code);
  if (c.errorNumber >= 0) {
    EXPECT_EQ(gErrorState.number, c.errorNumber);
  }
  // A failing SetClipRegion leaves the active region as it was.
  if (c.code != 0 && std::string(c.call.command) == "SetClipRegion") {
    EXPECT_EQ(CurrentOutput()->clipRegion, active);
  }
}

// Fits the 640 x 480 display, but not brush 1, which is only 8 x 4. That is why the same region
// gives success in one row and kErrClipRegionDoesNotFit in another.
const Step kBox1{"CreateClipRegion", {N(1), N(kBox), N(10), N(20), N(100), N(50)}};
const Step kSet1{"SetClipRegion", {N(1)}};

// Many rows sit on either side of a limit. A box at -50 of width 50 ends at 0 and leaves nothing,
// so it is refused. -2147483648 + 2147483647 is -1, the extreme case of the same sum. For
// SetClipRegion 540 + 100 = 640 still fits, while 541 + 100 = 641 and 381 + 100 = 481 do not. The
// masked brush at (-7, -3) keeps exactly one pixel, since 8 - 7 = 1 and 4 - 3 = 1, and at -8 keeps
// none.
INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    ::testing::Values(
        CommandRow{"BoxAtTheOrigin", {}, {"CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(1), N(1)}}, 0},
        CommandRow{"BoxWhollyLeftOfTheOutput",
                   {},
                   {"CreateClipRegion", {N(1), N(kBox), N(-60), N(0), N(50), N(50)}},
                   kErrWrongUsage},
        CommandRow{"BoxWhollyAboveTheOutput",
                   {},
                   {"CreateClipRegion", {N(1), N(kBox), N(0), N(-50), N(10), N(50)}},
                   kErrWrongUsage},
        CommandRow{"BoxTouchingTheLeftEdgeFromOutside",
                   {},
                   {"CreateClipRegion", {N(1), N(kBox), N(-50), N(0), N(50), N(50)}},
                   kErrWrongUsage},
        CommandRow{"BoxOfWidthZero", {}, {"CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(0), N(5)}}, kErrWrongUsage},
        CommandRow{
            "BoxOfNegativeHeight", {}, {"CreateClipRegion", {N(1), N(kBox), N(5), N(5), N(5), N(-5)}}, kErrWrongUsage},
        CommandRow{"BoxOfHugeSizeAtTheLimit",
                   {},
                   {"CreateClipRegion", {N(1), N(kBox), N(-2147483648.0), N(0), N(2147483647.0), N(5)}},
                   kErrWrongUsage},
        CommandRow{"UnknownType", {}, {"CreateClipRegion", {N(1), N(7), N(0), N(0), N(5), N(5)}}, kErrWrongUsage},
        CommandRow{"OneArgument", {}, {"CreateClipRegion", {N(1)}}, kErrNotEnoughArguments},
        CommandRow{
            "BoxWithoutItsSize", {}, {"CreateClipRegion", {N(1), N(kBox), N(0), N(0)}}, kErrNumberExpectedInArgument},
        CommandRow{"MaskOfABrushWithoutMask",
                   {},
                   {"CreateClipRegion", {N(1), N(kMask), N(1), N(5), N(0)}},
                   kErrBrushHasNoMask},
        CommandRow{"MaskOfAMissingBrush",
                   {},
                   {"CreateClipRegion", {N(1), N(kMask), N(9), N(0), N(0)}},
                   kErrCouldNotFindBrush,
                   9},
        CommandRow{
            "MaskWhollyLeftOfTheOutput", {}, {"CreateClipRegion", {N(1), N(kMask), N(2), N(-8), N(0)}}, kErrWrongUsage},
        CommandRow{"MaskOfAMaskedBrush", {}, {"CreateClipRegion", {N(1), N(kMask), N(2), N(-7), N(-3)}}, 0},
        CommandRow{"SetAFittingRegion", {kBox1}, kSet1, 0},
        CommandRow{"SetARegionAtTheRightEdge",
                   {{"CreateClipRegion", {N(3), N(kBox), N(540), N(380), N(100), N(100)}}},
                   {"SetClipRegion", {N(3)}},
                   0},
        CommandRow{"SetARegionPastTheRightEdge",
                   {kBox1, kSet1, {"CreateClipRegion", {N(3), N(kBox), N(541), N(0), N(100), N(100)}}},
                   {"SetClipRegion", {N(3)}},
                   kErrClipRegionDoesNotFit},
        CommandRow{"SetARegionPastTheBottomEdge",
                   {kBox1, kSet1, {"CreateClipRegion", {N(3), N(kBox), N(0), N(381), N(100), N(100)}}},
                   {"SetClipRegion", {N(3)}},
                   kErrClipRegionDoesNotFit},
        CommandRow{"SetAMissingRegion", {kBox1, kSet1}, {"SetClipRegion", {N(5)}}, kErrCouldNotFindClipRegion, 5},
        CommandRow{"SetAFreedRegion",
                   {kBox1, {"FreeClipRegion", {N(1)}}},
                   {"SetClipRegion", {N(1)}},
                   kErrCouldNotFindClipRegion,
                   1},
        CommandRow{"SetNone", {kBox1, kSet1}, {"SetClipRegion", {N(-1)}}, 0},
        CommandRow{"SetZero", {kBox1, kSet1}, {"SetClipRegion", {N(0)}}, 0},
        CommandRow{"SetWhileAMaskIsTheOutput", {kBox1, {"SelectMask", {N(2)}}}, kSet1, kErrWrongUsage},
        CommandRow{"SetNoneWhileAnAlphaChannelIsTheOutput",
                   {{"SelectAlphaChannel", {N(2)}}},
                   {"SetClipRegion", {N(0)}},
                   kErrWrongUsage},
        CommandRow{"SetWhileABrushIsTheOutput", {kBox1, {"SelectBrush", {N(1)}}}, kSet1, kErrClipRegionDoesNotFit},
        CommandRow{"SetWithoutArguments", {}, {"SetClipRegion", {}}, kErrNotEnoughArguments},
        CommandRow{"FreeARegion", {kBox1}, {"FreeClipRegion", {N(1)}}, 0},
        CommandRow{"FreeTheActiveRegion", {kBox1, kSet1}, {"FreeClipRegion", {N(1)}}, 0},
        CommandRow{"FreeTwice",
                   {kBox1, {"FreeClipRegion", {N(1)}}},
                   {"FreeClipRegion", {N(1)}},
                   kErrCouldNotFindClipRegion,
                   1},
        CommandRow{"FreeAMissingRegion", {}, {"FreeClipRegion", {N(4)}}, kErrCouldNotFindClipRegion, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipRegionTest, AMissingHandleIsNotNamedByANumber) {
  MakeDisplay(64, 48);
  VmPushString(L, "freeclipregion");
  VmGetTable(L, kVmGlobalsIndex);
  // The address of a local variable is a well-formed handle that belongs to no region. The lookup
  // must answer with the general kErrObjectNotFound, because there is no number for the numbered
  // message to name.
  int dummy = 0;
  VmPushPointer(L, &dummy);
  EXPECT_EQ(VmProtectedCall(L, 1, -1, 0), kErrObjectNotFound);
}

TEST_F(ClipRegionTest, SettingARegionMovesTheTextCursorAndMarginsAndNoneResetsThem) {
  MakeDisplay(640, 480);
  // 17 differs from every value expected below, so an untouched cursor can't pass.
  d->cursorX = d->cursorY = 17;
  Ok("CreateClipRegion", {N(1), N(kBox), N(30), N(20), N(100), N(50)});
  Ok("SetClipRegion", {N(1)});
  EXPECT_EQ(CurrentOutput()->clipRegion, Region(1));
  EXPECT_EQ(d->cursorX, 30);
  // The cursor goes to the region's left edge but to row 0, not to the region's top at 20. The
  // right margin is the last column inside: 30 + 100 - 1 = 129.
  EXPECT_EQ(d->cursorY, 0);
  EXPECT_EQ(d->marginLeft, 30);
  EXPECT_EQ(d->marginRight, 129);
  for (double none : {0.0, -1.0}) {
    // Set again in each round so that both ways of saying "none" start from an active region, and
    // the cursor row is moved off 0 so that its reset can be seen.
    Ok("SetClipRegion", {N(1)});
    d->cursorY = 9;
    Ok("SetClipRegion", {N(none)});
    EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->cursorY, 0);
    EXPECT_EQ(d->marginLeft, 0);
    EXPECT_EQ(d->marginRight, 639);
  }
}

// The region ends exactly at the brush's edges, 5 + 35 = 40 and 5 + 25 = 30, so it fits with
// nothing to spare. The right margin becomes 5 + 35 - 1 = 39.
TEST_F(ClipRegionTest, ARegionFitsASelectedBrushByTheBrushSize) {
  MakeDisplay(640, 480);
  MakeBrush(1, 40, 30);
  Ok("CreateClipRegion", {N(1), N(kBox), N(5), N(5), N(35), N(25)});
  Ok("SelectBrush", {N(1)});
  Ok("SetClipRegion", {N(1)});
  EXPECT_EQ(CurrentOutput()->clipRegion, Region(1));
  EXPECT_EQ(d->marginRight, 39);
  // The region went into the output record of the selected brush. The display's BGPic has its own
  // record, which must stay without a region.
  EXPECT_EQ(d->bgpic->clipRegion, nullptr);
  Ok("EndSelect", {});
}

TEST_F(ClipRegionTest, ANewRegionUnderTheSameNumberReplacesTheActiveOneAndIsNotActive) {
  MakeDisplay(64, 48);
  Ok("CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(10), N(10)});
  Ok("SetClipRegion", {N(1)});
  Ok("CreateClipRegion", {N(1), N(kBox), N(5), N(5), N(10), N(10)});
  // The old record is replaced and not kept beside the new one. The output's pointer to it is
  // cleared and not redirected, so a script has to call SetClipRegion again.
  EXPECT_EQ(CountRegions(), 1);
  EXPECT_EQ(Region(1)->x, 5);
  EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);
}

TEST_F(ClipRegionTest, AFailingCreateHasAlreadyFreedTheOldRegionOfItsNumber) {
  MakeDisplay(64, 48);
  Ok("CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(10), N(10)});
  Ok("CreateClipRegion", {N(2), N(kBox), N(0), N(0), N(10), N(10)});
  // The width of 0 is refused only after the old region 1 has gone, so a failed call still costs
  // the script that region. Region 2 shows that no other number is affected.
  EXPECT_EQ(Run("CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(0), N(10)}), kErrWrongUsage);
  EXPECT_EQ(Region(1), nullptr);
  EXPECT_NE(Region(2), nullptr);
  EXPECT_EQ(CountRegions(), 1);
}

// ---- Confinement ----

TEST_F(ClipRegionTest, ABoxConfinesDisplayBrushExactly) {
  // The brush is as large as the display, so any pixel drawn outside the region would show.
  MakeDisplay(20, 10);
  MakeBrush(1, 20, 10);
  Ok("CreateClipRegion", {N(1), N(kBox), N(4), N(2), N(9), N(5)});
  Ok("SetClipRegion", {N(1)});
  // Position constants are resolved in the region: LEFT and TOP are its corner.
  Ok("DisplayBrush", {N(1), N(QZ_POS_LEFT - 4), N(QZ_POS_TOP - 2)});
  // The right and bottom ends are exclusive: 4 + 9 = 13 and 2 + 5 = 7.
  const Pixels want = PatternWhere(20, 10, [](int32_t x, int32_t y) { return x >= 4 && x < 13 && y >= 2 && y < 7; });
  EXPECT_EQ(Background(), want);
  EXPECT_EQ(Shown(d), want);
}

TEST_F(ClipRegionTest, AMaskRegionConfinesDisplayBrushToItsSetPixels) {
  MakeDisplay(24, 12);
  MakeBrush(1, 24, 12);
  MakeBrush(2, 11, 7, Shape);
  Ok("CreateClipRegion", {N(1), N(kMask), N(2), N(5), N(3)});
  Ok("SetClipRegion", {N(1)});
  Ok("DisplayBrush", {N(1), N(2), N(1)});
  // Two origins are in play. Shape is measured from the region's corner (5, 3) and Pattern from
  // the brush's corner (2, 1). At output pixel (5, 3) the region bit is Shape(0, 0), which is set,
  // and the colour is Pattern(3, 2).
  const Pixels want = PatternWhere(
      24, 12, [](int32_t x, int32_t y) { return x >= 5 && x < 16 && y >= 3 && y < 10 && Shape(x - 5, y - 3); }, 2, 1);
  EXPECT_EQ(Background(), want);
  EXPECT_EQ(Shown(d), want);
}

TEST_F(ClipRegionTest, AMaskRegionAndTheBrushOwnMaskBothLimitTheDrawing) {
  MakeDisplay(24, 12);
  const auto stripes = [](int32_t x, int32_t) { return x % 2 == 0; };
  MakeBrush(1, 24, 12, stripes);
  MakeBrush(2, 11, 7, Shape);
  Ok("CreateClipRegion", {N(1), N(kMask), N(2), N(5), N(3)});
  Ok("SetClipRegion", {N(1)});
  Ok("DisplayBrush", {N(1), N(2), N(1)});
  const Pixels want = PatternWhere(
      24, 12,
      [&](int32_t x, int32_t y) {
        // The stripes belong to the brush, so they are measured from its corner (2, 1). Output
        // pixel (5, 3) passes the region but is brush column 3, an odd one, and keeps the
        // background; (6, 3) is column 4, passes both masks and is drawn.
        return x >= 5 && x < 16 && y >= 3 && y < 10 && Shape(x - 5, y - 3) && stripes(x - 2, y - 1);
      },
      2, 1);
  EXPECT_EQ(Background(), want);
}

TEST_F(ClipRegionTest, AfterTheActiveRegionIsFreedDrawingReachesTheWholeOutput) {
  MakeDisplay(20, 10);
  MakeBrush(1, 20, 10);
  Ok("CreateClipRegion", {N(1), N(kBox), N(4), N(2), N(9), N(5)});
  Ok("SetClipRegion", {N(1)});
  Ok("FreeClipRegion", {N(1)});
  // The output's pointer must be cleared along with the record, or the next DisplayBrush would
  // clip against freed memory.
  EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);
  EXPECT_EQ(CountRegions(), 0);
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  EXPECT_EQ(Background(), PatternWhere(20, 10, [](int32_t, int32_t) { return true; }));
}

// ---- Regions that output records still hold ----

TEST_F(ClipRegionTest, FreeingARegionClearsItFromABGPicNobodyShows) {
  MakeDisplay(20, 10);
  MakeBrush(1, 20, 10);
  Ok("CreateBGPic", {N(5), N(20), N(10), N(kBack)});
  Ok("CreateBGPic", {N(6), N(20), N(10), N(kBack)});
  Ok("DisplayBGPic", {N(5)});
  Ok("CreateClipRegion", {N(1), N(kBox), N(4), N(2), N(9), N(5)});
  Ok("SetClipRegion", {N(1)});
  Ok("DisplayBGPic", {N(6)});
  // These two checks secure the starting point: picture 5 still holds the region, yet no display
  // shows it. Without that, freeing would only have to look at pictures on display and the test
  // would prove nothing.
  ASSERT_EQ(BGPic(5)->clipRegion, Region(1));
  ASSERT_EQ(DisplayShowingBGPic(BGPic(5)), nullptr);
  Ok("FreeClipRegion", {N(1)});
  EXPECT_EQ(BGPic(5)->clipRegion, nullptr);
  // Shown again, it reads no freed record (ASan would stop here) and drawing reaches the whole picture.
  Ok("DisplayBGPic", {N(5)});
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  EXPECT_EQ(Background(), PatternWhere(20, 10, [](int32_t, int32_t) { return true; }));
}

TEST_F(ClipRegionTest, FreeingARegionClearsItFromAnotherDisplaysPicture) {
  qzDisplay* first = MakeDisplay(20, 10, 1);
  MakeBrush(1, 20, 10);
  Ok("CreateClipRegion", {N(1), N(kBox), N(4), N(2), N(9), N(5)});
  Ok("SetClipRegion", {N(1)});
  // The second display takes over `d`, so the first one is kept in `first` and put back into `d`
  // before its pixels are compared.
  qzDisplay* second = MakeDisplay(16, 8, 2);
  Ok("SelectDisplay", {N(2)});
  ASSERT_EQ(CurrentDisplay(), second);
  Ok("FreeClipRegion", {N(1)});
  EXPECT_EQ(first->bgpic->clipRegion, nullptr);
  Ok("SelectDisplay", {N(1)});
  d = first;
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  EXPECT_EQ(Background(), PatternWhere(20, 10, [](int32_t, int32_t) { return true; }));
  // Display 2 is selected first, so that the display being freed is not the current one.
  Ok("SelectDisplay", {N(2)});
  Ok("FreeDisplay", {N(1)});
  Ok("SelectDisplay", {N(2)});
}

TEST_F(ClipRegionTest, FreeingARegionClearsItFromTheDisplayBGPicWhileABrushIsSelected) {
  MakeDisplay(20, 10);
  MakeBrush(1, 20, 10);
  MakeBrush(2, 20, 10);
  Ok("CreateClipRegion", {N(1), N(kBox), N(4), N(2), N(9), N(5)});
  Ok("SetClipRegion", {N(1)});
  Ok("SelectBrush", {N(2)});
  // Now two output records hold region 1 at once: the display's BGPic, from the call before
  // SelectBrush, and the selected brush. Freeing it has to clear both, though only the brush is
  // the current output.
  Ok("SetClipRegion", {N(1)});
  Ok("FreeClipRegion", {N(1)});
  EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);
  EXPECT_EQ(d->bgpic->clipRegion, nullptr);
  Ok("EndSelect", {});
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  EXPECT_EQ(Background(), PatternWhere(20, 10, [](int32_t, int32_t) { return true; }));
}

// ---- Regions that layers still use ----

class LayerRegion : public ClipRegionTest {
 protected:
  // BGPic 3 with one layer whose drawn stage uses region 1.
  void MakeScene() {
    // Builds the layer record directly, without a script command, so that the test decides exactly
    // which content refers to the region.
    MakeDisplay(16, 8);
    Ok("CreateBGPic", {N(3), N(8), N(4), N(0)});
    MakeBrush(1, 2, 2);
    Ok("CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(4), N(4)});
    // Keeps the raw pointer, because once the region is freed while in use its number no longer
    // leads to the record.
    region = Region(1);
    auto layer = std::make_unique<qzLayer>();
    layer->type = QZ_LAYER_BRUSH;
    layer->id = layer->sourceId = {1, 0};
    auto stage = std::make_shared<qzLayerContent>();
    stage->width = stage->pixelWidth = 2;
    stage->height = stage->pixelHeight = 2;
    stage->clipRegion = region;
    // All three stages share one content object, so clearing the region through Stage() removes it
    // from each of them.
    layer->sourceStage = layer->transformedStage = layer->scalingStage = stage;
    // Releases ownership: the picture's list now holds the raw pointer, and the unique_ptr no
    // longer deletes the layer at the end of this function.
    BGPic(3)->layers.push_back(layer.release());
  }
  qzLayerContent& Stage() { return *BGPic(3)->layers[0]->sourceStage; }

  qzClipRegion* region = nullptr;
};

TEST_F(LayerRegion, AFreedRegionThatALayerUsesStaysAnonymousUntilTheReaperFindsItUnused) {
  MakeScene();
  Ok("SetClipRegion", {N(1)});
  Ok("FreeClipRegion", {N(1)});
  EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);
  EXPECT_EQ(Stage().clipRegion, region);  // the layer keeps its record
  EXPECT_EQ(CountRegions(), 1);
  EXPECT_EQ(region->pendingFree, 1u);
  // On freeing, the record gives up its number and takes the form of an automatic id, 0 plus its
  // address. That makes number 1 available for a new region while the old record lives on.
  const qzObjectId anonymous{0, reinterpret_cast<uintptr_t>(region)};
  EXPECT_EQ(region->id, anonymous);
  // The script cannot reach it any more.
  EXPECT_EQ(Run("SetClipRegion", {N(1)}), kErrCouldNotFindClipRegion);
  EXPECT_EQ(Run("FreeClipRegion", {N(1)}), kErrCouldNotFindClipRegion);
  qzClipRegion* found = nullptr;
  // Even the correct id finds a pending region only with QZ_CLIP_FIND_PENDING. Without the flag it
  // answers like an object that doesn't exist, which is what keeps scripts away from it.
  EXPECT_EQ(FindClipRegion(anonymous, &found, 0), kErrObjectNotFound);
  EXPECT_EQ(FindClipRegion(anonymous, &found, QZ_CLIP_FIND_PENDING), 0);
  EXPECT_EQ(found, region);
  // A new region of the number is another record.
  Ok("CreateClipRegion", {N(1), N(kBox), N(1), N(1), N(2), N(2)});
  EXPECT_NE(Region(1), region);
  EXPECT_EQ(CountRegions(), 2);
  // While the layer uses it the reaper keeps it; then it goes.
  FreeOrphanedClipRegions();
  EXPECT_EQ(CountRegions(), 2);
  // Drops the layer's reference, the last one. The region isn't freed at this moment but by the
  // next run of FreeOrphanedClipRegions, and that run must spare the new region 1, which isn't
  // pending.
  Stage().clipRegion = nullptr;
  FreeOrphanedClipRegions();
  EXPECT_EQ(CountRegions(), 1);
  EXPECT_EQ(ClipRegionList(), Region(1));
}

TEST_F(LayerRegion, ARegionNoLayerUsesIsFreedAtOnce) {
  MakeScene();
  // The counterpart to the test above: with no layer referring to it the record doesn't go through
  // the pending state, and no reaper run is needed.
  Stage().clipRegion = nullptr;
  Ok("FreeClipRegion", {N(1)});
  EXPECT_EQ(CountRegions(), 0);
}

TEST_F(LayerRegion, TheLockFlagRefusesALockedRegion) {
  MakeScene();
  region->locked = 1;
  qzClipRegion* found = nullptr;
  // The lock only counts for callers that ask to modify the region; a plain lookup still finds it.
  EXPECT_EQ(FindClipRegion({1, 0}, &found, QZ_CLIP_FIND_MODIFY), kErrObjectLocked);
  EXPECT_EQ(FindClipRegion({1, 0}, &found, 0), 0);
  // Undoes the lock and the layer's reference, so that neither can keep the region in the list
  // that the teardown expects to be empty.
  region->locked = 0;
  Stage().clipRegion = nullptr;
}

// ---- Shutdown ----

TEST_F(ClipRegionTest, ClosingFreesEveryRegionAndTheScratchBuffer) {
  MakeDisplay(64, 48);
  MakeBrush(2, 9, 5, Shape);
  Ok("CreateClipRegion", {N(1), N(kMask), N(2), N(0), N(0)});
  Ok("CreateClipRegion", {N(3), N(kBox), N(0), N(0), N(5), N(5)});
  Ok("SetClipRegion", {N(3)});
  // Creating the mask region has brought the scratch buffer into being, so the check for size 0
  // below has something to prove.
  EXPECT_GE(ClipTempBufferSize(), QZ_CLIP_TEMP_BUFFER_START);
  FreeAllClipRegions();
  EXPECT_EQ(ClipRegionList(), nullptr);
  EXPECT_EQ(ClipTempBufferSize(), 0u);
  // The region was active when everything was freed, so the output's pointer must be cleared too
  // and not left pointing at a dead record.
  EXPECT_EQ(CurrentOutput()->clipRegion, nullptr);
}

// ---- CropMaskToOrigin ----

qzPlanePtr ShapeMask(int32_t w, int32_t h) {
  qzPlanePtr m(AllocMaskPlane(w, h, 1));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetMaskBit(m->data, m->bytesPerRow, x, y, Shape(x, y) ? 1 : 0);
  return m;
}

// Cutting 4 columns and 2 rows from 10 x 6 leaves 6 x 4, and new bit (i, j) is old bit (i + 4, j +
// 2).
TEST(CropMaskToOrigin, AMoveCutsTheMaskAndAFreeReplacesTheOldOne) {
  qzPlanePtr mask = ShapeMask(10, 6);
  int32_t x = -4, y = -2, w = 10, h = 6;
  // `old` is the plane that `mask` owns, so source and destination are the same object. The
  // function has to finish reading it before it puts the new plane into `mask`; afterwards `old`
  // must not be used.
  const qzPlane* old = mask.get();
  ASSERT_EQ(CropMaskToOrigin(&x, &y, &w, &h, old, false, &mask), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->width, 6);
  EXPECT_EQ(mask->height, 4);
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 6; ++i)
      EXPECT_EQ(MaskBit(mask->data, mask->bytesPerRow, i, j) != 0, Shape(i + 4, j + 2)) << i << "," << j;
}

TEST(CropMaskToOrigin, WithoutAMoveOnlyTheCopyFlagMakesANewMask) {
  qzPlanePtr mask = ShapeMask(7, 3);
  int32_t x = 2, y = 0, w = 7, h = 3;
  qzPlanePtr out;
  // Nothing sticks out at the left or top, so no mask is made and null in `out` means "keep using
  // the one you have". With the flag set to true the caller gets a plane of its own in the same
  // situation.
  ASSERT_EQ(CropMaskToOrigin(&x, &y, &w, &h, mask.get(), false, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(w, 7);
  ASSERT_EQ(CropMaskToOrigin(&x, &y, &w, &h, mask.get(), true, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out.get(), mask.get());
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 7; ++i)
      EXPECT_EQ(MaskBit(out->data, out->bytesPerRow, i, j), MaskBit(mask->data, mask->bytesPerRow, i, j));
}

TEST(CropMaskToOrigin, ABoxIsCutWithoutAMaskAndNothingLeftIsRefused) {
  qzPlanePtr out;
  int32_t x = -3, y = 5, w = 10, h = 4;
  // A null mask stands for a box, and even the copy flag then produces no mask. Only the rectangle
  // changes: -3 + 10 = 7 columns remain.
  ASSERT_EQ(CropMaskToOrigin(&x, &y, &w, &h, nullptr, true, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 4);
  // The width ends at -10 + 10 = 0 and the height at INT32_MIN + INT32_MAX = -1, so nothing is
  // left. On refusal the caller's numbers must be untouched, as the last two checks show.
  x = -10;
  y = INT32_MIN;
  w = 10;
  h = INT32_MAX;
  EXPECT_EQ(CropMaskToOrigin(&x, &y, &w, &h, nullptr, false, &out), kErrWrongUsage);
  EXPECT_EQ(x, -10);
  EXPECT_EQ(w, 10);
}

// ---- Transformed copies for layers ----

qzClipRegion Box(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Filled in directly, without CreateClipRegion, and without a mask, so the transform tests can
  // pass in any rectangle.
  qzClipRegion r;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  return r;
}

constexpr double kIdentity[4] = {1, 0, 0, 1};

TEST_F(ClipRegionTest, ABoxTurned30DegreesIsThePolygonOfItsTurnedCorners) {
  MakeDisplay(64, 48);
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const double m[4] = {c, s, -s, c};
  const qzClipRegion box = Box(20, 10, 40, 20);
  const auto turned = MakeTransformedClipRegion(box, 0.5, 0.5, m, kIdentity, false, false);
  ASSERT_NE(turned, nullptr);
  // The corners are pixel positions, so the far ones are 39 and 19 for a box of 40 x 20.
  qzPoint corners[4] = {{0, 0}, {39, 0}, {39, 19}, {0, 19}};
  int32_t left = 0, top = 0, w = 0, h = 0;
  TransformPoints(m, 0.5, 0.5, 40, 20, corners, 1, &left, &top, &w, &h);
  // If the turned box reached past the origin it would also be cut, and the expected position and
  // size below would no longer hold. These checks keep the test to the uncut case.
  ASSERT_GE(20 + left, 0);
  ASSERT_GE(10 + top, 0);
  qzPlanePtr want(AllocMaskPlane(w, h, 1));
  int32_t crossings[4];
  FillMaskPolygon(want.get(), corners, crossings);
  EXPECT_EQ(turned->temporary, 1u);
  EXPECT_EQ(turned->x, 20 + left);
  EXPECT_EQ(turned->y, 10 + top);
  EXPECT_EQ(turned->width, w);
  EXPECT_EQ(turned->height, h);
  ASSERT_NE(turned->mask, nullptr);
  EXPECT_EQ(turned->maskBytesPerRow, static_cast<uint32_t>(want->bytesPerRow));
  int set = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      EXPECT_EQ(RegionBit(*turned, x, y), MaskBit(want->data, want->bytesPerRow, x, y) != 0) << x << "," << y;
      set += RegionBit(*turned, x, y);
    }
  }
  // A turn keeps the area, 40 * 20 = 800. The bounds also catch the case in which both masks are
  // equal only because both are empty.
  EXPECT_GT(set, 700);  // about the box's 800 pixels
  EXPECT_LT(set, 900);
}

TEST_F(ClipRegionTest, ATurnedBoxTooLargeForAMaskGivesNoRegion) {
  MakeDisplay(64, 48);
  // The 100 x 100 box would come out about 200 million pixels wide and high. The function must
  // return null for it, not a region without its mask or with a shortened one.
  const double m[4] = {1e6, 1e6, -1e6, 1e6};  // a turn by 45 degrees, scaled far past any plane
  EXPECT_EQ(MakeTransformedClipRegion(Box(0, 0, 100, 100), 0.5, 0.5, m, kIdentity, false, false), nullptr);
}

TEST_F(ClipRegionTest, ATurnedBoxThatReachesPastTheOriginIsCutWithItsMask) {
  MakeDisplay(64, 48);
  const double m[4] = {0, 1, -1, 0};  // a quarter turn
  const qzClipRegion box = Box(0, 0, 10, 4);
  const auto turned = MakeTransformedClipRegion(box, 0.5, 0.5, m, kIdentity, false, false);
  ASSERT_NE(turned, nullptr);
  // About the anchor pixel (5, 2) the box turns into 4 x 10 at (4, -3): the three rows above the output go.
  EXPECT_EQ(turned->x, 4);
  EXPECT_EQ(turned->y, 0);
  EXPECT_EQ(turned->width, 4);
  EXPECT_EQ(turned->height, 7);
  ASSERT_NE(turned->mask, nullptr);
  EXPECT_EQ(turned->mask->width, 4);
  EXPECT_EQ(turned->mask->height, 7);
  // After a quarter turn the edges are parallel to the axes again, so the polygon fills its whole
  // rectangle and every remaining bit must be set.
  for (int32_t y = 0; y < turned->height; ++y)
    for (int32_t x = 0; x < turned->width; ++x) EXPECT_TRUE(RegionBit(*turned, x, y)) << x << "," << y;
}

TEST_F(ClipRegionTest, AScaledBoxHasItsPlaceAndSizeMultipliedAndStaysABox) {
  MakeDisplay(64, 48);
  // The place is multiplied like the size and the anchor has no part in it: 10 * 1.5 = 15 and 6 *
  // 2.5 = 15. The size is truncated, 7 * 1.5 = 10.5 to 10 and 5 * 2.5 = 12.5 to 12.
  const double m[4] = {1.5, 0, 0, 2.5};
  const auto scaled = MakeTransformedClipRegion(Box(10, 6, 7, 5), 0.5, 0.5, m, kIdentity, false, false);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->x, 15);
  EXPECT_EQ(scaled->y, 15);
  EXPECT_EQ(scaled->width, 10);
  EXPECT_EQ(scaled->height, 12);
  EXPECT_EQ(scaled->mask, nullptr);
  EXPECT_EQ(scaled->temporary, 1u);
}

TEST_F(ClipRegionTest, AMirroredBoxKeepsItsPlaceAndSizeAsAFullMask) {
  MakeDisplay(64, 48);
  // The negative factor must not reach the position, which would otherwise become -10. Unlike a
  // scaled box, a mirrored one comes back with a mask, and all its bits are set.
  const double mirror[4] = {-1, 0, 0, 1};
  const auto mirrored = MakeTransformedClipRegion(Box(10, 6, 7, 5), 0.5, 0.5, mirror, kIdentity, false, false);
  ASSERT_NE(mirrored, nullptr);
  EXPECT_EQ(mirrored->x, 10);
  EXPECT_EQ(mirrored->y, 6);
  EXPECT_EQ(mirrored->width, 7);
  EXPECT_EQ(mirrored->height, 5);
  ASSERT_NE(mirrored->mask, nullptr);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_TRUE(RegionBit(*mirrored, x, y)) << x << "," << y;
}

TEST_F(ClipRegionTest, TheDisplayScaleReplacesTheMatrixAndScalesARecomputedPosition) {
  MakeDisplay(64, 48);
  // Two unequal factors, so that an exchange of the axes would show.
  d->scaleX = 2;
  d->scaleY = 3;
  const double ignored[4] = {5, 0, 0, 5};
  // With the last flag set the matrix is not used, or its factor 5 would appear. The display's 2
  // and 3 turn place 10, 6 into 20, 18 and size 7, 5 into 14, 15.
  const auto byDisplay = MakeTransformedClipRegion(Box(10, 6, 7, 5), 0, 0, ignored, kIdentity, true, true);
  ASSERT_NE(byDisplay, nullptr);
  EXPECT_EQ(byDisplay->x, 20);
  EXPECT_EQ(byDisplay->y, 18);
  EXPECT_EQ(byDisplay->width, 14);
  EXPECT_EQ(byDisplay->height, 15);
  // With the scale-position flag the place comes from the position matrix, then the display's factors.
  const double twice[4] = {2, 0, 0, 2};
  const auto placed = MakeTransformedClipRegion(Box(10, 6, 7, 5), 0, 0, twice, kIdentity, true, false);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->x, 20);
  EXPECT_EQ(placed->y, 18);
  // The size now comes from the matrix, 7 * 2 = 14 and 5 * 2 = 10, while the place still carries
  // the display's factors, 10 * 2 = 20 and 6 * 3 = 18.
  EXPECT_EQ(placed->width, 14);
  EXPECT_EQ(placed->height, 10);
  d->scaleX = d->scaleY = 1;
}

TEST_F(ClipRegionTest, AMaskRegionIsTransformedWithItsMask) {
  MakeDisplay(64, 48);
  qzClipRegion region = Box(8, 4, 9, 5);
  region.mask.reset(AllocMaskPlane(9, 5, 1));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) SetMaskBit(region.mask->data, region.mask->bytesPerRow, x, y, Shape(x, y));
  // The row length is stored a second time in the region and has to be set together with the mask.
  region.maskBytesPerRow = static_cast<uint32_t>(region.mask->bytesPerRow);
  const double twice[4] = {2, 0, 0, 2};
  const auto scaled = MakeTransformedClipRegion(region, 0, 0, twice, kIdentity, false, false);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->x, 8);  // the anchor, its top-left corner, stays where it was
  EXPECT_EQ(scaled->y, 4);
  EXPECT_EQ(scaled->width, 18);
  EXPECT_EQ(scaled->height, 10);
  ASSERT_NE(scaled->mask, nullptr);
  EXPECT_NE(scaled->mask.get(), region.mask.get());
  // Each source bit becomes a block of 2 x 2, so the integer division x / 2, y / 2 leads back to
  // it. Place and size also show how this differs from a scaled box: the corner stays at 8, 4 and
  // isn't doubled.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 18; ++x) EXPECT_EQ(RegionBit(*scaled, x, y), Shape(x / 2, y / 2)) << x << "," << y;
}

TEST_F(ClipRegionTest, ANonFiniteMatrixOrNothingLeftGivesNoRegion) {
  MakeDisplay(64, 48);
  const double nan[4] = {NAN, 0, 0, 1};
  EXPECT_EQ(MakeTransformedClipRegion(Box(1, 1, 5, 5), 0, 0, nan, kIdentity, false, false), nullptr);
  // 5 * 0.1 is 0.5, which truncates to a width of 0, so there is nothing left to clip to.
  const double tiny[4] = {0.1, 0, 0, 1};
  EXPECT_EQ(MakeTransformedClipRegion(Box(1, 1, 5, 5), 0, 0, tiny, kIdentity, false, false), nullptr);
  // Here the ordinary matrix is fine and only the position matrix is infinite; the flag that
  // brings it into use is on.
  const double inf[4] = {1, 0, 0, INFINITY};
  EXPECT_EQ(MakeTransformedClipRegion(Box(1, 1, 5, 5), 0, 0, kIdentity, inf, true, false), nullptr);
}

}  // namespace

// The region's bits are read a byte at a time at any bit offset between region, output and source: every pixel of
// the rectangle must still get exactly its own region bit, AND the source mask bit, and the alpha byte or 0.
TEST(ClipSourceByRegionMask, EveryPixelOfTheRectangleGetsItsOwnRegionBit) {
  // A fixed seed gives the same 300 rounds on every run, so the round number in a failure message
  // is enough to find the case again. Adding, removing or moving a call of next() changes all the
  // data after it.
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short cycle, so the lowest eight are
    // dropped. `n` must not be 0.
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    const auto rw = static_cast<int32_t>(1 + next(40)), rh = static_cast<int32_t>(1 + next(6));
    const auto srcW = static_cast<int32_t>(1 + next(50)), srcH = static_cast<int32_t>(1 + next(6));
    qzClipRegion clip;
    clip.x = static_cast<int32_t>(next(20));
    clip.y = static_cast<int32_t>(next(4));
    clip.width = rw;
    clip.height = rh;
    clip.mask.reset(AllocMaskPlane(rw, rh, 1));
    clip.maskBytesPerRow = static_cast<uint32_t>(clip.mask->bytesPerRow);
    for (int32_t y = 0; y < rh; ++y)
      for (int32_t x = 0; x < rw; ++x) SetMaskBit(clip.mask->data, clip.mask->bytesPerRow, x, y, next(3) != 0);
    // In about half of the rounds there is no source mask, and independently no alpha plane, so
    // all four combinations can come up.
    std::unique_ptr<qzPlane, void (*)(qzPlane*)> mask(next(2) ? AllocMaskPlane(srcW, srcH, 1) : nullptr, FreeMaskPlane);
    std::unique_ptr<qzPlane, void (*)(qzPlane*)> alpha(next(2) ? AllocAlphaPlane(srcW, srcH, 1) : nullptr,
                                                       FreeAlphaPlane);
    for (int32_t y = 0; y < srcH; ++y)
      for (int32_t x = 0; x < srcW; ++x) {
        if (mask) SetMaskBit(mask->data, mask->bytesPerRow, x, y, next(4) != 0);
        // Alpha is 1 to 255 and never 0, so a 0 in the result can only mean that the region
        // clipped the pixel.
        if (alpha) alpha->data[static_cast<size_t>(y) * static_cast<size_t>(alpha->bytesPerRow) + x] = 1 + next(255);
      }
    // A rectangle inside the source and inside the region.
    const auto w = static_cast<int32_t>(1 + next(static_cast<uint32_t>(std::min(rw, srcW))));
    const auto h = static_cast<int32_t>(1 + next(static_cast<uint32_t>(std::min(rh, srcH))));
    // `w` is at most srcW and rw, so the argument of next() is at least 1, and sx + w stays within
    // the source. The same bounds keep dx + w within the region.
    const auto sx = static_cast<int32_t>(next(static_cast<uint32_t>(srcW - w + 1)));
    const auto sy = static_cast<int32_t>(next(static_cast<uint32_t>(srcH - h + 1)));
    const auto dx = clip.x + static_cast<int32_t>(next(static_cast<uint32_t>(rw - w + 1)));
    const auto dy = clip.y + static_cast<int32_t>(next(static_cast<uint32_t>(rh - h + 1)));
    const int32_t maskBpr = MaskBytesPerRow(srcW);
    // Filled with a value that is neither all zeros nor all ones, so that bits and bytes the
    // function fails to write tend to show up as wrong.
    std::vector<uint8_t> maskOut(static_cast<size_t>(maskBpr) * static_cast<size_t>(srcH), 0xA5);
    std::vector<uint8_t> alphaOut(static_cast<size_t>(srcW) * static_cast<size_t>(srcH), 0xA5);
    // Both outputs have the layout of the source and are addressed by sx, sy, not by dx, dy. The
    // mask output is passed even when the source has no mask, since the region's bits alone have
    // to be written there.
    ClipSourceByRegionMask(clip, sx, sy, dx, dy, w, h, mask.get(), maskOut.data(), maskBpr, alpha.get(),
                           alpha ? alphaOut.data() : nullptr, srcW);
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) {
        const int c = MaskBit(clip.mask->data, clip.mask->bytesPerRow, dx - clip.x + i, dy - clip.y + j);
        // A missing source mask counts as fully set, so the expected result is then the region bit
        // alone.
        const int m = mask ? MaskBit(mask->data, mask->bytesPerRow, sx + i, sy + j) : 1;
        ASSERT_EQ(MaskBit(maskOut.data(), maskBpr, sx + i, sy + j), c & m)
            << "round " << round << " at " << i << ',' << j;
        if (!alpha) continue;
        // The output rows are srcW bytes apart, while the alpha plane has its own bytesPerRow, so
        // the two need separate offsets.
        const size_t at = static_cast<size_t>(sy + j) * static_cast<size_t>(srcW) + static_cast<size_t>(sx + i);
        const uint8_t a = alpha->data[static_cast<size_t>(sy + j) * static_cast<size_t>(alpha->bytesPerRow) + sx + i];
        ASSERT_EQ(alphaOut[at], c ? a : 0) << "round " << round << " at " << i << ',' << j;
      }
  }
}
