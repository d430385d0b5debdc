// Displays and BGPics through their commands, under the null window back end: the window's state and its
// framebuffer, which must always equal what a full refresh composes from scratch.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/output_devices.h"
#include "graphics/pic_temp.h"
#include "graphics/safeblt.h"
#include "libs/command_call.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

// Drives the display and BGPic commands by their script names and checks both the error code and
// the state left behind: the record behind Display(), the picture list and the window's pixels.
// Most of the drawing tests compare Window(), what is on screen, with Composed(), which builds the
// same image anew, so a partial update that misses a pixel shows up as a difference. Parameterised
// suites walk tables of cases or sequences of steps, and in a sequence each step starts from the
// state the previous one left. Many tests depend on which display is current, because the current
// one cannot be freed or replaced and receives drawing and pictures.
std::string Fixture(const char* name) { return std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/" + name; }

using Arg = DisplayArg;

class DisplayTest : public DisplayFixture {
 protected:
  // Only forwards to ComposedRgb, so that tests can write Window(d) and Composed(d) side by side.
  static std::vector<uint32_t> Composed(qzDisplay* d) { return ComposedRgb(d); }
  // Requires the framebuffer to have the display's size and then counts the pixels equal to rgb.
  // The ASSERT lines return from this helper alone, so the calling test carries on after a size
  // mismatch.
  static void ExpectFilled(const qzDisplay* d, uint32_t rgb) {
    ASSERT_EQ(d->platform->fbWidth, d->width);
    ASSERT_EQ(d->platform->fbHeight, d->height);
    const std::vector<uint32_t> px = Window(d);
    // The size is cast because std::count returns a signed number. The message prints the wanted
    // colour in hex.
    EXPECT_EQ(std::count(px.begin(), px.end(), rgb), static_cast<long>(px.size())) << std::hex << rgb;
  }
};

TEST_F(DisplayTest, AnOpenedDisplayShowsItsColourInAWindowOfItsSize) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}, {S("color"), N(0x336699)}}});
  qzDisplay* d = Display(1);
  ASSERT_NE(d, nullptr);
  // Creating only sets up the record: the state is closed and the window id stays 0 until
  // OpenDisplay.
  EXPECT_EQ(d->state, QZ_DISPSTATE_CLOSED);
  EXPECT_EQ(d->platform->window, 0u);
  Ok("OpenDisplay", {N(1)});
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_NE(d->platform->window, 0u);
  EXPECT_EQ(CurrentDisplay(), d);
  // Opening also makes the display's picture the current output, so drawing needs no separate
  // SelectDisplay.
  EXPECT_EQ(CurrentOutput(), d->bgpic);
  ExpectFilled(d, 0x336699);
  EXPECT_EQ(Window(d), Composed(d));
}

TEST_F(DisplayTest, OpeningWithoutRegionsGivesADragStripAndASizeBox) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(100)}, {S("height"), N(50)}}});
  Ok("OpenDisplay", {N(1)});
  const qzDisplay* d = Display(1);
  // With no region given, opening supplies one of each kind. For 100 by 50 the drag strip is the
  // full width and 15 high, and the size box starts at 90, 40, which is 10 in from the right and
  // bottom edges.
  ASSERT_EQ(d->dragCount, 1);
  ASSERT_EQ(d->sizeCount, 1);
  EXPECT_EQ(d->dragRegions[0].width, 100);
  EXPECT_EQ(d->dragRegions[0].height, 15);
  EXPECT_EQ(d->sizeRegions[0].x, 90);
  EXPECT_EQ(d->sizeRegions[0].y, 40);
}

// Region and scale numbers at the int32 limits are cut like any others, without overflowing on the way.
TEST_F(DisplayTest, RegionsAndScaleSizesAtTheLimitsAreCut) {
  // Adding x and width here would exceed int32. The start is pulled back to the last pixel, 99 and
  // 49 for a 100 by 50 display, which leaves room for a width and height of 1.
  const Arg regions{{N(0), Arg{{S("x"), N(2147483647)},
                               {S("y"), N(2147483647)},
                               {S("width"), N(2147483647)},
                               {S("height"), N(2147483647)}}}};
  // A negative scale width is a percentage, so -1e12 asks for a size far beyond int32. The test
  // requires only that the command accepts it.
  Ok("CreateDisplay",
     {N(1), Arg{{S("width"), N(100)}, {S("height"), N(50)}, {S("dragregion"), regions}, {S("scalewidth"), N(-1e12)}}});
  Ok("OpenDisplay", {N(1)});
  const qzDisplay* d = Display(1);
  EXPECT_EQ(d->dragRegions[0].x, 99);
  EXPECT_EQ(d->dragRegions[0].y, 49);
  EXPECT_EQ(d->dragRegions[0].width, 1);
  EXPECT_EQ(d->dragRegions[0].height, 1);
}

TEST_F(DisplayTest, RegionsReachingPastTheDisplayAreCut) {
  // The first region starts inside but would end at 90 + 50 = 140, so its width is cut to 100 - 90
  // = 10. The second lies wholly outside and is kept as a single pixel at 99, 49, so the count
  // stays 2.
  const Arg regions{{N(0), Arg{{S("x"), N(90)}, {S("y"), N(0)}, {S("width"), N(50)}, {S("height"), N(5)}}},
                    {N(1), Arg{{S("x"), N(200)}, {S("y"), N(70)}, {S("width"), N(5)}, {S("height"), N(5)}}}};
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(100)}, {S("height"), N(50)}, {S("dragregion"), regions}}});
  Ok("OpenDisplay", {N(1)});
  const qzDisplay* d = Display(1);
  ASSERT_EQ(d->dragCount, 2);
  EXPECT_EQ(d->dragRegions[0].width, 10);
  EXPECT_EQ(d->dragRegions[1].x, 99);
  EXPECT_EQ(d->dragRegions[1].y, 49);
  EXPECT_EQ(d->dragRegions[1].width, 1);
  EXPECT_EQ(d->dragRegions[1].height, 1);
}

TEST_F(DisplayTest, ANegativeScaleWidthIsAPercentageOfTheDisplay) {
  // No width or height is given, so the percentages apply to the default size. The expected
  // numbers fit 640 by 480: 50 percent of 640 is 320 and 25 percent of 480 is 120.
  Ok("CreateDisplay", {N(1), Arg{{S("scalewidth"), N(-50)}, {S("scaleheight"), N(-25)}, {S("scalemode"), N(1)}}});
  EXPECT_EQ(Display(1)->scaleWidth, 320);
  EXPECT_EQ(Display(1)->scaleHeight, 120);
}

// One table for CreateDisplay and the code it must return, where 0 means the display is created.
// The text in what appears only in a failure message.
struct TableCase {
  const char* what;
  std::vector<std::pair<ScriptValue, Arg>> table;
  int code;
};

class DisplayTables : public DisplayTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(DisplayTables, AreReadOrRefused) {
  const TableCase& c = GetParam();
  Arg table{{}};
  // The fields are put in after construction because the case's list is known only at run time.
  table.fields = c.table;
  EXPECT_EQ(Run("CreateDisplay", {N(1), table}), c.code) << c.what;
  EXPECT_EQ(Display(1) != nullptr, c.code == 0);
  // An accepted table leaves one picture, the display's own. A refused one must leave none, so an
  // error found late in the table may not leak a picture already made.
  EXPECT_EQ(CountBGPics(), c.code == 0 ? 1 : 0);
}

// Builds a region with its four required fields and no type, so a case can vary a single number.
Arg Region(double x, double y, double w, double h) {
  return Arg{{S("x"), N(x)}, {S("y"), N(y)}, {S("width"), N(w)}, {S("height"), N(h)}};
}
// Numbers the regions from 0 without a gap, since a list is read only up to its first nil. The
// regions are all the same, so the count alone decides the result.
Arg ManyRegions(int n) {
  Arg list{{}};
  for (int i = 0; i < n; ++i) list.fields.push_back({N(i), Region(0, 0, 1, 1)});
  return list;
}

// Several cases sit on both sides of a limit: 255 and 256 title characters, 64 and 65 regions.
// Scale modes differ in their error too, as 2 is known but not supported here while 3 is wrong
// usage. The test names use the index, so a case put in the middle renames those after it.
const TableCase kTables[] = {
    {"an empty table", {}, 0},
    {"scale mode 3", {{S("scalemode"), N(3)}}, kErrWrongUsage},
    {"scale mode 0", {{S("scalemode"), N(0)}}, 0},
    {"a scale width of 0", {{S("scalewidth"), N(0)}}, kErrWrongUsage},
    {"a width of 0", {{S("width"), N(0)}}, kErrWrongUsage},
    {"a height below 1", {{S("height"), N(-3)}}, kErrWrongUsage},
    {"a title of 255 characters", {{S("title"), S(std::string(255, 'a'))}}, 0},
    {"a title of 256 characters", {{S("title"), S(std::string(256, 'a'))}}, kErrWrongUsage},
    {"a region of width 0", {{S("dragregion"), Arg{{N(0), Region(0, 0, 0, 5)}}}}, kErrWrongUsage},
    {"a region at a negative x", {{S("sizeregion"), Arg{{N(0), Region(-1, 0, 5, 5)}}}}, kErrWrongUsage},
    {"a region without height",
     {{S("dragregion"), Arg{{N(0), Arg{{S("x"), N(0)}, {S("y"), N(0)}, {S("width"), N(3)}}}}}},
     kErrNotEnoughArguments},
    {"a region of another type",
     {{S("dragregion"),
       Arg{{N(0), Arg{{S("type"), N(3)}, {S("x"), N(0)}, {S("y"), N(0)}, {S("width"), N(3)}, {S("height"), N(3)}}}}}},
     kErrWrongUsage},
    {"64 regions", {{S("dragregion"), ManyRegions(64)}}, 0},
    {"65 regions", {{S("dragregion"), ManyRegions(65)}}, kErrWrongUsage},
    {"layers", {{S("layers"), N(1)}}, kErrNotSupportedOnPlatform},
    {"layer scaling", {{S("scalemode"), N(2)}}, kErrNotSupportedOnPlatform},
    {"a missing BGPic", {{S("bgpic"), N(7)}}, kErrCouldNotFindBGPic},
    {"a text for a number", {{S("x"), S("left")}}, kErrNumberExpectedInTable},
};
// Google Test allows only letters, digits and underscores in these names, so the index is used
// instead of the what text with its spaces.
INSTANTIATE_TEST_SUITE_P(Display, DisplayTables, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DisplayTest, ARegionListEndsAtItsFirstNil) {
  // The list's first key is 1, but reading starts at 0. Key 0 is nil, so the list ends at once,
  // and the display counts as having been given no drag regions.
  Ok("CreateDisplay", {N(1), Arg{{S("dragregion"), Arg{{N(1), Region(0, 0, 5, 5)}}}}});
  EXPECT_EQ(Display(1)->dragCount, 0);
  EXPECT_EQ(Display(1)->dragGiven, 0);
}

// One command with its arguments, the code it must return and the state of display 1 afterwards,
// even when the command itself acts on display 2.
struct StateCase {
  const char* command;
  std::vector<ScriptValue> args;
  int code;
  int32_t state;  // afterwards
};

class DisplayStates : public DisplayTest, public ::testing::WithParamInterface<std::vector<StateCase>> {};

TEST_P(DisplayStates, FollowTheirCommands) {
  // Both displays exist before the first step, and neither is open or current. That is why a
  // sequence can begin with a refused HideDisplay.
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("CreateDisplay", {N(2), Arg{{S("width"), N(20)}, {S("height"), N(10)}}});
  for (const StateCase& step : GetParam()) {
    std::vector<Arg> args(step.args.begin(), step.args.end());
    // Stops at the first wrong code, because the later steps of a sequence assume the earlier ones
    // took effect.
    ASSERT_EQ(Run(step.command, args), step.code) << step.command;
    EXPECT_EQ(Display(1)->state, step.state) << step.command;
  }
}

// The sequences cover opening and closing, minimizing, commands on a closed display, and two
// displays. In the last one, display 2 stays current while display 1 opens with a second argument
// of 1, so freeing 2 is refused until SelectDisplay moves on to 1. The third shows that a display
// can be current, and so protected from freeing, while it is closed.
const std::vector<StateCase> kStateSequences[] = {
    {{"OpenDisplay", {N(1)}, 0, QZ_DISPSTATE_OPEN},
     {"OpenDisplay", {N(1)}, kErrWrongUsage, QZ_DISPSTATE_OPEN},
     {"CloseDisplay", {N(1)}, 0, QZ_DISPSTATE_CLOSED},
     {"CloseDisplay", {N(1)}, kErrWrongUsage, QZ_DISPSTATE_CLOSED},
     {"OpenDisplay", {N(1)}, 0, QZ_DISPSTATE_OPEN}},
    {{"OpenDisplay", {N(1)}, 0, QZ_DISPSTATE_OPEN},
     {"ShowDisplay", {}, kErrWrongUsage, QZ_DISPSTATE_OPEN},
     {"HideDisplay", {}, 0, QZ_DISPSTATE_MINIMIZED},
     {"HideDisplay", {}, kErrWrongUsage, QZ_DISPSTATE_MINIMIZED},
     {"OpenDisplay", {N(1)}, kErrWrongUsage, QZ_DISPSTATE_MINIMIZED},
     {"ShowDisplay", {}, 0, QZ_DISPSTATE_OPEN},
     {"CloseDisplay", {N(1)}, 0, QZ_DISPSTATE_CLOSED}},
    {{"HideDisplay", {}, kErrWrongUsage, QZ_DISPSTATE_CLOSED},
     {"ActivateDisplay", {N(1)}, kErrWrongUsage, QZ_DISPSTATE_CLOSED},
     {"SelectDisplay", {N(1)}, 0, QZ_DISPSTATE_CLOSED},
     {"FreeDisplay", {N(1)}, kErrCannotFreeActiveDisplay, QZ_DISPSTATE_CLOSED},
     {"OpenDisplay", {N(3)}, kErrCouldNotFindDisplay, QZ_DISPSTATE_CLOSED},
     {"OpenDisplay", {N(1), N(1)}, 0, QZ_DISPSTATE_OPEN},
     {"ActivateDisplay", {N(1)}, 0, QZ_DISPSTATE_OPEN}},
    {{"OpenDisplay", {N(2)}, 0, QZ_DISPSTATE_CLOSED},
     {"OpenDisplay", {N(1), N(1)}, 0, QZ_DISPSTATE_OPEN},  // opened without becoming current
     {"FreeDisplay", {N(2)}, kErrCannotFreeActiveDisplay, QZ_DISPSTATE_OPEN},
     {"SelectDisplay", {N(1)}, 0, QZ_DISPSTATE_OPEN},
     {"FreeDisplay", {N(2)}, 0, QZ_DISPSTATE_OPEN},
     {"FreeDisplay", {N(2)}, kErrCouldNotFindDisplay, QZ_DISPSTATE_OPEN}},
};
INSTANTIATE_TEST_SUITE_P(Display, DisplayStates, ::testing::ValuesIn(kStateSequences));

// What changed while the window was minimized (its size, its title, the picture) is in it when it comes back.
TEST_F(DisplayTest, AMinimizedDisplayShowsItsChangesWhenItComesBack) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(36)}, {S("height"), N(41)}, {S("color"), N(0x223344)}}});
  Ok("OpenDisplay", {N(1)});
  qzDisplay* d = Display(1);
  Ok("HideDisplay", {});
  // Two size changes follow each other while minimized, first to 30 by 39 and then to 28 by 33.
  // The window must come back with the last one.
  Ok("SetDisplayAttributes", {Arg{{S("width"), N(30)}, {S("height"), N(39)}, {S("title"), S("Back")}}});
  Ok("ChangeDisplaySize", {N(28), N(33)});
  qzBitmapPtr ink(AllocBitmap(5, 4));
  FillBitmapRect(ink.get(), 0, 0, 5, 4, 0xCC0000);
  // No destination bitmap is passed, so the blit goes to the current output, here the display's
  // picture. It has to be kept there, as the window is minimized at this moment.
  SAFEBLT(ink.get(), 0, 0, nullptr, 3, 2, 5, 4, 5, 4, d->bgpic->displayWidth, d->bgpic->displayHeight,
          QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER, nullptr, nullptr);
  Ok("ShowDisplay", {});
  ASSERT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(d->width, 28);
  EXPECT_EQ(d->height, 33);
  EXPECT_EQ(d->platform->fbWidth, 28);
  EXPECT_EQ(d->platform->fbHeight, 33);
  EXPECT_EQ(Window(d), Composed(d));
  // The pixels are stored row by row, so x 3, y 2 in a window 28 wide is index 2 * 28 + 3 = 59,
  // the top left corner of the drawn rectangle.
  EXPECT_EQ(Window(d)[2 * 28 + 3], 0xCC0000u);
}

TEST_F(DisplayTest, FreeingADisplayFreesItsOwnBGPicAndItsWindow) {
  Ok("CreateDisplay", {N(1)});
  Ok("CreateDisplay", {N(2)});
  Ok("OpenDisplay", {N(2)});
  // Opening display 1 last makes it current. Display 2 can then be freed although it is still
  // open.
  Ok("OpenDisplay", {N(1)});
  EXPECT_EQ(CountBGPics(), 2);
  Ok("FreeDisplay", {N(2)});
  EXPECT_EQ(Display(2), nullptr);
  EXPECT_EQ(CountBGPics(), 1);
  EXPECT_EQ(CountDisplays(), 1);
}

TEST_F(DisplayTest, CreatingADisplayNumberAgainReplacesItUnlessCurrent) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(30)}, {S("height"), N(10)}}});
  // Still one display and one picture: the replaced display took its own picture with it.
  EXPECT_EQ(CountDisplays(), 1);
  EXPECT_EQ(CountBGPics(), 1);
  EXPECT_EQ(Display(1)->width, 30);
  Ok("SelectDisplay", {N(1)});
  // Replacing means freeing the old display first, so the current one is refused with the same
  // code FreeDisplay gives, and it keeps its width of 30.
  EXPECT_EQ(Run("CreateDisplay", {N(1)}), kErrCannotFreeActiveDisplay);
  EXPECT_EQ(Display(1)->width, 30);
  // Replacing a display touches no other error state.
  gErrorState.exitOnError = 0;
  Ok("CreateDisplay", {N(2)});
  Ok("CreateDisplay", {N(2)});
  EXPECT_EQ(gErrorState.exitOnError, 0);
  // The error state is global, so the 0 set above is undone here before the test ends.
  gErrorState.exitOnError = 1;
}

TEST_F(DisplayTest, AnAutomaticDisplayIsReachedThroughItsHandle) {
  // With nil for the number, the command returns a pointer, which then stands in for the number in
  // later commands.
  Ok("CreateDisplay", {Nil(), Arg{{S("width"), N(8)}, {S("height"), N(8)}, {S("color"), N(0xFF0000)}}});
  ASSERT_EQ(VmGetTop(L), 1);
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  void* handle = VmToUserdata(L, 1);
  VmSetTop(L, 0);
  // The command is called by hand here: its function is fetched from the globals under its
  // lower-case name, then called with the handle as its one argument. The handle was read before
  // the stack was cleared, since clearing removes it from there.
  VmPushString(L, "opendisplay");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, handle);
  ASSERT_EQ(VmProtectedCall(L, 1, 0, 0), 0);
  ExpectFilled(CurrentDisplay(), 0xFF0000);
}

TEST_F(DisplayTest, ABGPicShownByADisplayFillsTheWindowWithItsPixels) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(5), N(33), N(17), N(0x12AB34)});
  Ok("DisplayBGPic", {N(5)});
  qzDisplay* d = Display(1);
  // The display takes the picture's size, so it grows from 20 by 10 to 33 by 17.
  EXPECT_EQ(d->width, 33);
  EXPECT_EQ(d->height, 17);
  ExpectFilled(d, 0x12AB34);
  EXPECT_EQ(Window(d), Composed(d));
  // The display's own picture has nothing left to show it: it is gone.
  EXPECT_EQ(CountBGPics(), 1);
}

// The display's own picture goes when another takes its place; the script's picture outlives the display.
TEST_F(DisplayTest, FreeingADisplayLeavesTheScriptsBGPicAlone) {
  Ok("CreateDisplay", {N(1)});
  Ok("CreateDisplay", {N(2)});
  Ok("SelectDisplay", {N(1)});
  Ok("CreateBGPic", {N(5), N(12), N(10), N(0x345678)});
  Ok("DisplayBGPic", {N(5)});
  EXPECT_EQ(CountBGPics(), 2);  // display 2's own and the script's
  // Display 1 must stop being current before it can be freed.
  Ok("SelectDisplay", {N(2)});
  Ok("FreeDisplay", {N(1)});
  qzBGPic* kept = nullptr;
  ASSERT_EQ(FindBGPic({5, 0}, &kept, 0), 0);
  // The two left are picture 5 and display 2's own. Picture 5 can go onto display 2 next because
  // the display that held it no longer exists.
  EXPECT_EQ(CountBGPics(), 2);
  Ok("DisplayBGPic", {N(5)});
  EXPECT_EQ(Display(2)->width, 12);
}

TEST_F(DisplayTest, ABGPicCannotBeShownByTwoDisplays) {
  Ok("CreateBGPic", {N(5), N(10), N(10)});
  Ok("CreateDisplay", {N(1), Arg{{S("bgpic"), N(5)}}});
  EXPECT_EQ(Display(1)->width, 10);
  // Both ways of attaching a picture are refused while display 1 holds it: the bgpic field of a
  // table, and DisplayBGPic on the current display.
  EXPECT_EQ(Run("CreateDisplay", {N(2), Arg{{S("bgpic"), N(5)}}}), kErrOneBGPicForMultipleDisplays);
  Ok("CreateDisplay", {N(2)});
  Ok("SelectDisplay", {N(2)});
  EXPECT_EQ(Run("DisplayBGPic", {N(5)}), kErrOneBGPicForMultipleDisplays);
}

TEST_F(DisplayTest, AFreedBGPicStaysOnItsDisplayUntilReplaced) {
  Ok("CreateDisplay", {N(1)});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(5), N(16), N(16), N(0x00FF00)});
  Ok("DisplayBGPic", {N(5)});
  // Freeing succeeds while the picture is on screen. Its number is released at once, but its
  // pixels stay until the display gets another picture.
  Ok("FreeBGPic", {N(5)});
  EXPECT_EQ(CountBGPics(), 1);  // the detached one; the display's own went when it was replaced
  ExpectFilled(Display(1), 0x00FF00);
  EXPECT_EQ(Run("DisplayBGPic", {N(5)}), kErrCouldNotFindBGPic);
  Ok("CreateBGPic", {N(5), N(8), N(8), N(0x0000FF)});  // the number is free again
  EXPECT_EQ(CountBGPics(), 2);
  Ok("DisplayBGPic", {N(5)});
  EXPECT_EQ(CountBGPics(), 1);  // the reaper took the detached one
  ExpectFilled(Display(1), 0x0000FF);
  EXPECT_EQ(Run("FreeBGPic", {N(6)}), kErrCouldNotFindBGPic);
}

TEST_F(DisplayTest, DisplayBGPicKeepsOrCentresThePosition) {
  Ok("CreateDisplay", {N(1), Arg{{S("x"), N(10)}, {S("y"), N(20)}, {S("width"), N(16)}, {S("height"), N(16)}}});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(5), N(16), N(16)});
  // Picture and display are both 16 by 16, so the position stays at 10, 20.
  Ok("DisplayBGPic", {N(5)});
  EXPECT_EQ(Display(1)->x, 10);
  EXPECT_EQ(Display(1)->y, 20);
  Ok("CreateBGPic", {N(6), N(16), N(30)});
  // The x value is the constant for keeping the position, so x stays 10. No y is given, and the
  // height changes from 16 to 30, so y is worked out anew.
  Ok("DisplayBGPic", {N(6), Arg{{S("x"), N(100000)}}});
  EXPECT_EQ(Display(1)->x, 10);  // KEEPPOSITION
  EXPECT_NE(Display(1)->y, 20);  // a new height centres
  // Explicit coordinates are used as given, even though the height changes back from 30 to 16.
  Ok("DisplayBGPic", {N(5), Arg{{S("x"), N(3)}, {S("y"), N(4)}}});
  EXPECT_EQ(Display(1)->x, 3);
  EXPECT_EQ(Display(1)->y, 4);
}

// Loaded pictures against the references made by other decoders.
class LoadedBGPics : public DisplayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoadedBGPics, FillTheWindowWithExactlyTheirPixels) {
  const std::string name = GetParam();
  Ok("CreateDisplay", {N(1)});
  Ok("OpenDisplay", {N(1)});
  Ok("LoadBGPic", {N(3), S(Fixture(name.c_str()))});
  Ok("DisplayBGPic", {N(3)});
  const qzDisplay* d = Display(1);
  ASSERT_EQ(d->width, 37);
  ASSERT_EQ(d->height, 23);
  // The reference has the picture's name with the ending .rgb, so png_rgb8.png is checked against
  // png_rgb8.rgb.
  std::ifstream f(Fixture((name.substr(0, name.find('.')) + ".rgb").c_str()), std::ios::binary);
  const std::vector<uint8_t> rgb{std::istreambuf_iterator<char>(f), {}};
  // Three bytes per pixel make 37 * 23 * 3 = 2553. A reference that cannot be opened reads as
  // empty and stops the test here, before the loop indexes into it.
  ASSERT_EQ(rgb.size(), 37u * 23u * 3u);
  const std::vector<uint32_t> px = Window(d);
  for (size_t i = 0; i < px.size(); ++i) {
    // Packs red, green and blue into 0xRRGGBB, the form Window() uses. The match is exact for all
    // the fixtures, the JPEG included, with no tolerance for rounding.
    const uint32_t want = static_cast<uint32_t>(rgb[i * 3]) << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    ASSERT_EQ(px[i], want) << "pixel " << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Display, LoadedBGPics,
                         ::testing::Values("png_rgb8.png", "bmp_24.bmp", "ilbm_p8_raw.iff", "jpeg_baseline.jpg"),
                         [](const auto& info) {
                           // The ending is cut off because a test name may not contain a dot.
                           std::string s = info.param;
                           return s.substr(0, s.find('.'));
                         });

TEST_F(DisplayTest, ABrokenPictureLeavesTheBGPicListAsItWas) {
  std::ifstream f(Fixture("png_rgb8.png"), std::ios::binary);
  const std::vector<char> png{std::istreambuf_iterator<char>(f), {}};
  const std::string cut = PicTempDir() + "cut.png";
  // Writes only the first half of a good PNG, so the format is recognisable but the data stops
  // early. The stream is a temporary, so the file is closed at the end of this statement.
  std::ofstream(cut, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size() / 2));
  const std::string unknown = PicTempDir() + "unknown.png";
  {
    // The inner block closes the stream, so the words are on disk before LoadBGPic opens the file.
    std::ofstream out(unknown, std::ios::binary);
    out << "not a picture at all, just words";
  }
  Ok("CreateBGPic", {N(1), N(4), N(4)});
  EXPECT_NE(Run("LoadBGPic", {N(2), S(cut)}), 0);
  EXPECT_EQ(Run("LoadBGPic", {N(2), S(unknown)}), kErrUnknownImageFormat);
  EXPECT_EQ(Run("LoadBGPic", {N(2), S(PicTempDir() + "missing.png")}), kErrCannotReadFile);
  // The file itself is good here. The refusal comes from asking for a transparent colour and an
  // alpha channel together.
  EXPECT_EQ(Run("LoadBGPic",
                {N(2), S(Fixture("png_rgb8.png")), Arg{{S("transparency"), N(0)}, {S("loadalpha"), N(1)}}}),
            kErrMaskAndAlphaExclusive);
  // Only picture 1 is left, so none of the failed loads added an entry.
  EXPECT_EQ(CountBGPics(), 1);
}

TEST_F(DisplayTest, BGPicCommandsCheckTheirSizes) {
  EXPECT_EQ(Run("CreateBGPic", {N(1), N(0), N(4)}), kErrWrongUsage);
  EXPECT_EQ(Run("CreateBGPic", {N(1), N(4), N(-1)}), kErrWrongUsage);
  // The automatic picture is also the only one counted below, so the two refused sizes left
  // nothing behind.
  Ok("CreateBGPic", {Nil(), N(4), N(4)});
  EXPECT_EQ(VmType(L, 1), kVmTagPointer);
  EXPECT_EQ(CountBGPics(), 1);
}

TEST_F(DisplayTest, GradientBGPicsTakeTheOutputSizeAndTheirTypesAngle) {
  // No size is passed, so it would come from the current output, and there is none before a
  // display opens.
  EXPECT_EQ(Run("CreateGradientBGPic", {N(1), N(0), N(0), N(0xFFFFFF)}), kErrWrongUsage);  // no output yet
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(24)}, {S("height"), N(12)}}});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateGradientBGPic", {N(1), N(0), N(0x000000), N(0xFF0000)});
  Ok("CreateGradientBGPic", {N(2), N(1), N(0x000000), N(0xFF0000), N(24), N(12), N(0)});  // type 1: 90 degrees
  // Pictures 2 and 3 come from different commands, one with type 1 and angle 0, the other with an
  // explicit 90. They must match pixel for pixel, which shows that the type's own angle is
  // applied.
  Ok("CreateRainbowBGPic", {N(3), N(7), N(0x000000), N(0xFF0000), N(24), N(12), N(90)});
  // The width is 0 and the height 5. A size that is passed must be positive and is not replaced by
  // the output's.
  EXPECT_EQ(Run("CreateGradientBGPic", {N(4), N(0), N(0), N(0), N(0), N(5)}), kErrWidthHeightMustBePositive);
  qzBGPic *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(FindBGPic({1, 0}, &a, 0), 0);
  ASSERT_EQ(FindBGPic({2, 0}, &b, 0), 0);
  ASSERT_EQ(FindBGPic({3, 0}, &c, 0), 0);
  EXPECT_EQ(a->displayWidth, 24);
  EXPECT_EQ(a->displayHeight, 12);
  // At angle 0 the colours run from the top to the bottom.
  const qzBitmap* atZero = a->current.bitmap.get();
  // Column 3 differs between rows 0 and 11, while row 5 is the same at both ends, so the colours
  // change downwards only.
  EXPECT_NE(ReadBitmapPixel(atZero, 3, 0, 0), ReadBitmapPixel(atZero, 3, 11, 0));
  EXPECT_EQ(ReadBitmapPixel(atZero, 0, 5, 0), ReadBitmapPixel(atZero, 23, 5, 0));
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 24; ++x)
      ASSERT_EQ(ReadBitmapPixel(b->current.bitmap.get(), x, y, 0), ReadBitmapPixel(c->current.bitmap.get(), x, y, 0));
  Ok("DisplayBGPic", {N(2)});
  EXPECT_EQ(Window(CurrentDisplay()), Composed(CurrentDisplay()));
}

TEST_F(DisplayTest, ACopiedBGPicHasItsOwnPixels) {
  Ok("LoadBGPic", {N(1), S(Fixture("png_rgba8.png")), Arg{{S("loadalpha"), N(1)}}});
  // A copy onto its own number is refused, as replacing the target would free the source.
  EXPECT_EQ(Run("CopyBGPic", {N(1), N(1)}), kErrWrongUsage);
  EXPECT_EQ(Run("CopyBGPic", {N(9), N(2)}), kErrCouldNotFindBGPic);
  Ok("CopyBGPic", {N(1), N(2)});
  qzBGPic *a = nullptr, *b = nullptr;
  ASSERT_EQ(FindBGPic({1, 0}, &a, 0), 0);
  ASSERT_EQ(FindBGPic({2, 0}, &b, 0), 0);
  // The pointers must differ, otherwise the equal pixels below would prove nothing about a copy.
  EXPECT_NE(a->current.bitmap.get(), b->current.bitmap.get());
  ASSERT_NE(b->current.alpha, nullptr);
  // The copy's stages share their one image as the original's do.
  EXPECT_EQ(b->current.bitmap, b->loaded.bitmap);
  EXPECT_EQ(b->displaySize.alpha, b->loaded.alpha);
  for (int32_t y = 0; y < a->loadedHeight; ++y)
    for (int32_t x = 0; x < a->loadedWidth; ++x) {
      ASSERT_EQ(ReadBitmapPixel(a->loaded.bitmap.get(), x, y, 0), ReadBitmapPixel(b->loaded.bitmap.get(), x, y, 0));
      // Each mask is indexed with its own bytesPerRow, since a row in memory can be longer than
      // the picture is wide.
      ASSERT_EQ(a->loaded.alpha->data[y * a->loaded.alpha->bytesPerRow + x],
                b->loaded.alpha->data[y * b->loaded.alpha->bytesPerRow + x]);
    }
  Ok("CopyBGPic", {N(1), Nil()});
  EXPECT_EQ(VmType(L, 1), kVmTagPointer);
  EXPECT_EQ(CountBGPics(), 3);
}

TEST_F(DisplayTest, MoveDisplayResolvesThePositionConstants) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(100)}, {S("height"), N(50)}}});
  Ok("OpenDisplay", {N(1)});
  int32_t area[4] = {0, 0, 0, 0};
  qzosGetAttr(area, QZOS_ATTR_WORKAREA);
  const qzDisplay* d = Display(1);
  Ok("MoveDisplay", {N(-80000), N(-100000 + 10)});  // RIGHT, CENTER + 10
  // RIGHT is measured against the work area and leaves room for the border: left edge plus area
  // width, minus the display's 100 and the border width.
  EXPECT_EQ(d->x, area[0] + area[2] - 100 - d->borderWidth);
  // A small offset added to a constant moves the resolved position. With a work area 600 high
  // starting at 0 and no border, this gives (600 - 50) / 2 + 10 = 285.
  EXPECT_EQ(d->y, area[1] + (area[3] - 50 - d->borderHeight) / 2 + 10);
  Ok("MoveDisplay", {N(7), N(9)});
  EXPECT_EQ(d->x, 7);
  EXPECT_EQ(d->y, 9);
}

// One step of drawing on the display.
struct DrawStep {
  enum Kind { kBlit, kShow, kReopen } kind;
  int32_t x = 0, y = 0, w = 0, h = 0;
  // The fill colour of a blit. For kShow it holds the number of the BGPic to show instead.
  uint32_t color = 0;
  uint32_t flags = QZ_SAFEBLT_BACKGROUND;
};
DrawStep Blit(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, uint32_t flags = QZ_SAFEBLT_BACKGROUND) {
  return {DrawStep::kBlit, x, y, w, h, color, flags};
}
DrawStep Show(uint32_t bgpic) { return {DrawStep::kShow, 0, 0, 0, 0, bgpic}; }
DrawStep Reopen() { return {DrawStep::kReopen}; }

class IncrementalDrawing : public DisplayTest, public ::testing::WithParamInterface<std::vector<DrawStep>> {};

// Whatever was drawn, the window holds what a full refresh composes from scratch, and an expose (a refresh)
// changes nothing.
TEST_P(IncrementalDrawing, EqualsAFullRefresh) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(40)}, {S("height"), N(30)}, {S("color"), N(0x101010)}}});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(1), N(40), N(30), N(0x202020)});
  // This picture is 50 by 20 while the display starts at 40 by 30, so showing it changes the
  // window's size in the middle of a sequence.
  Ok("CreateGradientBGPic", {N(2), N(0), N(0x0000FF), N(0xFFFF00), N(50), N(20)});
  qzDisplay* d = Display(1);
  for (const DrawStep& step : GetParam()) {
    if (step.kind == DrawStep::kShow) {
      Ok("DisplayBGPic", {N(step.color)});
    } else if (step.kind == DrawStep::kReopen) {
      Ok("CloseDisplay", {N(1)});
      Ok("OpenDisplay", {N(1)});
    } else {
      // A step may have a width or height of 0, but the source still needs at least one pixel. The
      // blit itself gets the step's own size, so nothing should be drawn.
      qzBitmapPtr src(AllocBitmap(std::max(step.w, 1), std::max(step.h, 1)));
      FillBitmapRect(src.get(), 0, 0, src->width, src->height, step.color);
      // The output size is read anew for each step, because showing a picture can change it.
      SAFEBLT(src.get(), 0, 0, nullptr, step.x, step.y, step.w, step.h, src->width, src->height,
              CurrentOutput()->displayWidth, CurrentOutput()->displayHeight, step.flags, nullptr, nullptr);
      // Checks the blit's top left pixel directly, because comparing window and composition would
      // also pass if both had missed the drawing. Steps that are empty or start outside the
      // display are skipped: Blit(-5, -5, ...) has no such pixel.
      if (step.w > 0 && step.h > 0 && step.x >= 0 && step.y >= 0 && step.x < d->width && step.y < d->height) {
        EXPECT_EQ(Window(d)[static_cast<size_t>(step.y) * d->width + step.x], step.color);
      }
    }
    ASSERT_EQ(Window(d), Composed(d));
  }
  RefreshDisplay(d, 0);
  EXPECT_EQ(Window(d), Composed(d));
}

// The sequences cover cuts at the edges, drawing before and after a picture change, a change of
// size and back, closing and reopening, and blits that draw nothing. In the fourth, the blit at
// 45, 15 fits only 5 by 5 pixels into the 50 by 20 picture.
const std::vector<DrawStep> kDrawings[] = {
    {Blit(0, 0, 10, 10, 0xFF0000)},
    {Blit(35, 25, 10, 10, 0x00FF00), Blit(-5, -5, 10, 10, 0x0000FF)},  // cut at every edge
    {Blit(5, 5, 10, 10, 0xFF0000), Show(1), Blit(1, 1, 3, 3, 0x00FF00)},
    {Show(2), Blit(45, 15, 10, 10, 0xABCDEF), Show(1), Show(2)},
    {Blit(5, 5, 10, 10, 0xFF0000), Reopen(), Blit(20, 20, 4, 4, 0x123456)},
    {Blit(2, 2, 0, 5, 0xFF0000), Blit(100, 100, 5, 5, 0xFF0000)},  // nothing to draw
};
INSTANTIATE_TEST_SUITE_P(Display, IncrementalDrawing, ::testing::ValuesIn(kDrawings));

struct OutputStep {
  const char* command;
  std::vector<ScriptValue> args;
  int code;
  int32_t mode;  // the output mode afterwards
  int32_t doubleBuffer;
};

class OutputStates : public DisplayTest, public ::testing::WithParamInterface<std::vector<OutputStep>> {};

TEST_P(OutputStates, MoveAsTheStateTableSays) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(16)}, {S("height"), N(8)}, {S("color"), N(0x0000FF)}}});
  Ok("OpenDisplay", {N(1)});
  Ok("CreateBGPic", {N(1), N(16), N(8), N(0x00FF00)});
  qzDisplay* d = Display(1);
  for (const OutputStep& step : GetParam()) {
    std::vector<Arg> args(step.args.begin(), step.args.end());
    ASSERT_EQ(Run(step.command, args), step.code) << step.command;
    EXPECT_EQ(d->outputMode, step.mode) << step.command;
    EXPECT_EQ(d->doubleBuffer, step.doubleBuffer) << step.command;
    // The current output always follows the mode.
    if (d->doubleBuffer) EXPECT_EQ(CurrentOutput(), d->buffers->doubleBufferRecord.get());
    else EXPECT_EQ(CurrentOutput(), d->bgpic);
    // The back buffer exists exactly while double buffering is on, so ending it must also clear
    // the pointer.
    EXPECT_EQ(d->buffers->outBitmap != nullptr, d->doubleBuffer != 0);
  }
}

// EndSelect is harmless with nothing selected but refused during double buffering, which only
// EndDoubleBuffer or a new picture ends. Showing picture 1 a second time is accepted, since the
// display holding it is the same one.
const std::vector<OutputStep> kOutputSequences[] = {
    {{"Flip", {}, kErrDoubleBufferingNotActive, QZ_OUTPUT_MODE_DISPLAY, 0},
     {"EndDoubleBuffer", {}, kErrDoubleBufferingNotActive, QZ_OUTPUT_MODE_DISPLAY, 0},
     {"BeginDoubleBuffer", {}, 0, QZ_OUTPUT_MODE_BITMAP, 1},
     {"BeginDoubleBuffer", {}, kErrEndDoubleBufferingFirst, QZ_OUTPUT_MODE_BITMAP, 1},
     {"Flip", {}, 0, QZ_OUTPUT_MODE_BITMAP, 1},
     {"EndDoubleBuffer", {}, 0, QZ_OUTPUT_MODE_DISPLAY, 0},
     {"EndDoubleBuffer", {}, kErrDoubleBufferingNotActive, QZ_OUTPUT_MODE_DISPLAY, 0}},
    {{"EndSelect", {}, 0, QZ_OUTPUT_MODE_DISPLAY, 0},  // nothing selected: the display stays the output
     {"BeginDoubleBuffer", {}, 0, QZ_OUTPUT_MODE_BITMAP, 1},
     {"EndSelect", {}, kErrWrongUsage, QZ_OUTPUT_MODE_BITMAP, 1}},
    // A new picture ends double buffering first.
    {{"BeginDoubleBuffer", {}, 0, QZ_OUTPUT_MODE_BITMAP, 1},
     {"DisplayBGPic", {N(1)}, 0, QZ_OUTPUT_MODE_DISPLAY, 0},
     {"DisplayBGPic", {N(1)}, 0, QZ_OUTPUT_MODE_DISPLAY, 0},
     {"BeginDoubleBuffer", {}, 0, QZ_OUTPUT_MODE_BITMAP, 1}},
};
INSTANTIATE_TEST_SUITE_P(Display, OutputStates, ::testing::ValuesIn(kOutputSequences));

TEST_F(DisplayTest, DoubleBufferingShowsOnlyFlippedFramesAndKeepsTheLastOne) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(16)}, {S("height"), N(8)}, {S("color"), N(0x0000FF)}}});
  Ok("OpenDisplay", {N(1)});
  qzDisplay* d = Display(1);
  Ok("BeginDoubleBuffer", {});
  qzBitmapPtr red(AllocBitmap(16, 8));
  FillBitmapRect(red.get(), 0, 0, 16, 8, 0xFF0000);
  // Draws into the back buffer by passing it as the destination: a 6 by 3 piece of the red bitmap
  // at 4, 2.
  SAFEBLT(red.get(), 0, 0, d->buffers->outBitmap, 4, 2, 6, 3, 16, 8, 16, 8, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr);
  ExpectFilled(d, 0x0000FF);  // nothing shows before the flip
  Ok("Flip", {});
  // Index 2 * 16 + 4 = 36 is the top left corner of the red piece. The pixel at index 0 was not
  // drawn on.
  EXPECT_EQ(Window(d)[2 * 16 + 4], 0xFF0000u);
  EXPECT_EQ(Window(d)[0], 0u);  // the back buffer starts black
  const std::vector<uint32_t> flipped = Window(d);
  RefreshDisplay(d, 0);  // an expose shows the front buffer again
  EXPECT_EQ(Window(d), flipped);
  Ok("EndDoubleBuffer", {});
  EXPECT_EQ(Window(d), flipped);
  // The last back buffer is now the display's background.
  EXPECT_EQ(Window(d), Composed(d));
}

TEST_F(DisplayTest, DoubleBufferingRefusesTransparentDisplays) {
  // The picture is loaded with its alpha channel, which makes the display showing it transparent.
  Ok("LoadBGPic", {N(1), S(Fixture("png_rgba8.png")), Arg{{S("loadalpha"), N(1)}}});
  Ok("CreateDisplay", {N(1), Arg{{S("bgpic"), N(1)}}});
  Ok("OpenDisplay", {N(1)});
  EXPECT_EQ(Run("BeginDoubleBuffer", {}), kErrTransparentDoubleBuffering);
}

TEST_F(DisplayTest, AFailedSetDisplayAttributesLeavesTheDisplayAsItWas) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(30)}, {S("height"), N(20)}, {S("title"), S("Old")}}});
  Ok("OpenDisplay", {N(1)});
  const qzDisplay* d = Display(1);
  // The position is copied now because d points at the live display and would show any change.
  const int32_t x = d->x, y = d->y;
  // Each table pairs a valid title with something that fails: a bad scale mode, a size too large
  // to allocate, a picture that does not exist. The title must still be the old one, so nothing
  // may be applied before the whole request is known to succeed.
  EXPECT_EQ(Run("SetDisplayAttributes", {Arg{{S("title"), S("New")}, {S("x"), N(3)}, {S("scalemode"), N(3)}}}),
            kErrWrongUsage);
  EXPECT_EQ(Run("SetDisplayAttributes", {Arg{{S("title"), S("New")}, {S("width"), N(90000)}, {S("height"), N(90000)}}}),
            kErrOutOfMemory);
  EXPECT_EQ(Run("SetDisplayAttributes", {Arg{{S("title"), S("New")}, {S("bgpic"), N(4)}}}), kErrCouldNotFindBGPic);
  EXPECT_STREQ(d->title, "Old");
  EXPECT_EQ(d->x, x);
  EXPECT_EQ(d->y, y);
  EXPECT_EQ(d->width, 30);
}

TEST_F(DisplayTest, SetDisplayAttributesChangesTitlePositionStyleAndPicture) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(30)}, {S("height"), N(20)}}});
  Ok("OpenDisplay", {N(1)});
  qzDisplay* d = Display(1);
  Ok("SetDisplayAttributes", {Arg{{S("title"), S("Second")}, {S("x"), N(11)}, {S("y"), N(12)}}});
  EXPECT_STREQ(d->title, "Second");
  EXPECT_EQ(d->x, 11);
  EXPECT_EQ(d->y, 12);
  // The id is kept to show that the style change below replaces the window, while the display
  // stays open.
  const uint32_t window = d->platform->window;
  Ok("SetDisplayAttributes", {Arg{{S("sizeable"), N(1)}}});  // a style change makes the window anew
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_NE(d->platform->window, window);
  EXPECT_TRUE(d->flags & QZ_DISPLAY_SIZEABLE);
  Ok("CreateBGPic", {N(2), N(12), N(9), N(0x777777)});
  Ok("SetDisplayAttributes", {Arg{{S("bgpic"), N(2)}}});
  EXPECT_EQ(d->width, 12);
  ExpectFilled(d, 0x777777);
  Ok("CloseDisplay", {N(1)});
  Ok("SetDisplayAttributes", {Arg{{S("title"), S("Closed")}}});  // a closed display only takes the settings
  EXPECT_STREQ(d->title, "Closed");
}

// Tables of random keys and values: each is read or refused, and nothing breaks.
TEST_F(DisplayTest, RandomDisplayTablesAreReadOrRefused) {
  const char* keys[] = {"dragregion", "sizeregion",  "borderless", "x",        "y",     "color",
                        "scalewidth", "scaleheight", "scalemode",  "bgpic",    "width", "height",
                        "title",      "layers",      "hidden",     "private1", "active"};
  // The fixed seed gives the same run of numbers each time, so a failing round can be repeated.
  uint64_t seed = 12345;
  auto next = [&] {
    // The multiplication wraps at 64 bits, which is well defined for unsigned numbers. The shift
    // by 33 keeps the upper 31 bits, as the low bits of such a generator repeat quickly.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  auto value = [&]() -> Arg {
    switch (next() % 5) {
      // Gives -20 to 179. The cast to a signed type comes before the subtraction, otherwise 5 - 20
      // would wrap to a huge positive number.
      case 0: return N(static_cast<double>(static_cast<int32_t>(next() % 200) - 20));
      // Lengths run from 0 to 299, so titles fall on both sides of the 255 limit.
      case 1: return S(std::string(next() % 300, 'q'));
      case 2: return Nil();
      case 3: return Arg{{N(0), Region(next() % 50, next() % 50, next() % 50, next() % 50)}};
      // A list whose first entry is a plain number where a region table is expected.
      default: return Arg{{N(0), N(1)}};
    }
  };
  // Lets a random bgpic value of 1 find a real picture.
  Ok("CreateBGPic", {N(1), N(20), N(10)});
  for (int round = 0; round < 300; ++round) {
    Arg table{{}};
    const int n = static_cast<int>(next() % 6);
    for (int i = 0; i < n; ++i) table.fields.push_back({S(keys[next() % std::size(keys)]), value()});
    const int rc = Run("CreateDisplay", {N(2), table});
    if (rc == 0) {
      qzDisplay* d = Display(2);
      ASSERT_NE(d, nullptr);
      EXPECT_GE(d->width, 1);
      EXPECT_GE(d->height, 1);
      EXPECT_LE(d->dragCount, QZ_DISPLAY_MAX_REGIONS);
      // The second argument keeps display 2 from becoming current. If it were current,
      // CreateDisplay in the next round would be refused instead of replacing it.
      if (Run("OpenDisplay", {N(2), N(1)}) == 0) {
        EXPECT_EQ(Window(d), Composed(d));
      }
    }
  }
}

TEST(SafeBlt, StaysInsideTheBitmapItDrawsInto) {
  // Uses plain bitmaps without a display: the source is 20 by 20, the target only 8 by 8.
  qzBitmapPtr src(AllocBitmap(20, 20)), dst(AllocBitmap(8, 8));
  FillBitmapRect(src.get(), 0, 0, 20, 20, 0x445566);
  FillBitmapRect(dst.get(), 0, 0, 8, 8, 0);
  // The size passed is larger than the bitmap (an output size that went stale).
  SAFEBLT(src.get(), 0, 0, dst.get(), 4, 4, 20, 20, 20, 20, 64, 64, QZ_SAFEBLT_PIXELS_ONLY, nullptr, nullptr);
  // Drawing starts at 4, 4, so only the 4 by 4 corner up to 7, 7 fits. The bitmap's real size has
  // to limit the blit, not the 64 by 64 passed in, and 3, 3 before the start stays untouched.
  EXPECT_EQ(ReadBitmapPixel(dst.get(), 7, 7, 0), 0x445566u);
  EXPECT_EQ(ReadBitmapPixel(dst.get(), 3, 3, 0), 0u);
  SAFEBLT(src.get(), -1, 0, dst.get(), 0, 0, 4, 4, 20, 20, 8, 8, QZ_SAFEBLT_PIXELS_ONLY, nullptr,
          nullptr);  // a negative source
  // The target's column 0 would come from source column -1, which does not exist, so this pixel
  // must stay 0.
  EXPECT_EQ(ReadBitmapPixel(dst.get(), 0, 0, 0), 0u);
}

}  // namespace
