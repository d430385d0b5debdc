// Opening the displays an applet declares: display modes, the backdrop they ask for, DisplayDesktop, the
// requester that asks the user, the console lines and the display that ends up current.
#include <gtest/gtest.h>

#include <string>

#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/brush.h"
#include "graphics/display_fixture.h"
#include "graphics/startup_displays.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"

namespace {

using Arg = DisplayArg;

// Wraps DisplayFixture with a fresh applet record for each test and with the quiet option switched
// off. A test declares displays, adjusts the applet fields, calls Open and then inspects the
// displays, the window system and the captured console text.
class StartupDisplays : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    // Quiet is saved because a successful start leaves it at 1, which would otherwise reach later
    // tests. The base class goes first here and last in TearDown, so L is usable for both registry
    // calls.
    GetRuntimeOption(kQzTagQuiet, &savedQuiet);
    SetRuntimeOption(kQzTagQuiet, 0);
    applet = qzAppletInfo{};
    SetAppletDisplayDefaults(&applet);
    VmSetRegistryPointer(L, "applet", &applet);
  }
  void TearDown() override {
    // A requester left installed would change the mode 3 case, which expects no question and a
    // window.
    SetDisplayModeRequester(nullptr);
    SetRuntimeOption(kQzTagQuiet, savedQuiet);
    // The registry holds a raw pointer to a member of this object, so it is cleared before the
    // object goes away.
    VmSetRegistryPointer(L, "applet", nullptr);
    DisplayFixture::TearDown();
  }
  // A declared display as preloading makes it.
  void Declare(int32_t number, const Arg& table) { ASSERT_EQ(Run("CreateDisplay", {N(number), table}), 0); }
  void DeclareFirst() {
    Declare(1, Arg{{S("width"), N(200)}, {S("height"), N(100)}, {S("color"), N(0xFF0000)}, {S("title"), S("Demo")}});
  }
  // OpenStartupDisplays with its console output.
  int Open(std::string* console = nullptr) {
    ::testing::internal::CaptureStdout();
    const int rc = OpenStartupDisplays(L, &applet);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (console) *console = out;
    return rc;
  }
  // Looks only at the head of the list: a backdrop anywhere further back counts as none.
  static bool HasBackdrop() { return DisplayList && DisplayList->private1 == 1; }

  qzAppletInfo applet{};
  uint32_t savedQuiet = 0;
};

TEST_F(StartupDisplays, PrepareTheDisplayAndSayAndAction) {
  DeclareFirst();
  std::string console;
  ASSERT_EQ(Open(&console), 0);
  EXPECT_EQ(console, "Preparing display...done\nAnd Action!\n");
  uint32_t quiet = 0;
  GetRuntimeOption(kQzTagQuiet, &quiet);
  EXPECT_EQ(quiet, 1u) << "the runtime is quiet from here on";
  qzDisplay* d = Display(1);
  EXPECT_EQ(CurrentDisplay(), d);
  EXPECT_EQ(CurrentOutput(), d->bgpic);
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(Shown(d), Refreshed(d));
  EXPECT_EQ(Shown(d).rgb[0], 0xFF0000u);
  EXPECT_FALSE(HasBackdrop());
  EXPECT_FALSE(ScreenMode().fullScreen);
}

TEST_F(StartupDisplays, QuietRunsPrintNothing) {
  DeclareFirst();
  SetRuntimeOption(kQzTagQuiet, 1);
  // The placeholder proves that Open wrote an empty text rather than leaving the string alone.
  std::string console = "?";
  ASSERT_EQ(Open(&console), 0);
  EXPECT_EQ(console, "");
}

TEST_F(StartupDisplays, PreloadedBrushesGetTheirBitmaps) {
  DeclareFirst();
  // A 2 x 1 brush preloaded as ARGB words: opaque red, then the green of its colour key.
  qzMemoryPtr<uint32_t> argb = AllocArray<uint32_t>(2, false);
  ASSERT_TRUE(argb);
  argb.get()[0] = 0xFFFF0000u;
  argb.get()[1] = 0xFF00FF00u;
  qzObjectId id{5, 0};
  qzBrush* brush = nullptr;
  ASSERT_EQ(AddBrush(&id, 2, 1, &argb, nullptr, 0x00FF00, nullptr, nullptr, &brush), 0);
  ASSERT_EQ(Open(), 0);
  // Opening turned the waiting ARGB words into a bitmap and dropped them. The first pixel reads
  // 0xFF0000, without its alpha byte.
  EXPECT_FALSE(brush->pendingARGB);
  ASSERT_TRUE(brush->bitmap);
  EXPECT_EQ(ReadBitmapPixel(brush->bitmap.get(), 0, 0, 0), 0xFF0000u);
  ASSERT_TRUE(brush->mask) << "the colour key makes the mask";
  // A set mask bit means visible, so the red pixel has one and the key-coloured pixel at x = 1 has
  // not.
  EXPECT_NE(ReadBitmapPixel(brush->mask.get(), 0, 0, 1), 0u);
  EXPECT_EQ(ReadBitmapPixel(brush->mask.get(), 1, 0, 1), 0u);
  EXPECT_EQ(FreeBrushById(id, true), 0);
}

TEST_F(StartupDisplays, DisplayOneMustExist) {
  Declare(2, Arg{{S("width"), N(20)}, {S("height"), N(10)}});
  // Cleared first so that the 1 found afterwards must come from this call; it is the number of the
  // missing display. The empty console shows that the check runs before the first message is
  // printed.
  ResetErrorState();
  std::string console;
  EXPECT_EQ(Open(&console), kErrCouldNotFindDisplay);
  EXPECT_EQ(gErrorState.number, 1);
  EXPECT_EQ(console, "");
  EXPECT_EQ(Display(2)->state, QZ_DISPSTATE_CLOSED);
}

// Which display is current: the first opened one with "active", else display 1. Hidden ones stay closed.
struct CurrentCase {
  const char* what;
  std::vector<std::pair<bool, bool>> others;  // displays 2, 3, ...: active, hidden
  int32_t current;
  std::vector<int32_t> closed;
};
// gtest finds this by argument-dependent lookup and prints the case by its text instead of its raw
// bytes; it has to sit in the namespace of CurrentCase.
void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.what; }

class CurrentDisplays : public StartupDisplays, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(CurrentDisplays, AreTheFirstActiveOpenedOne) {
  const CurrentCase& c = GetParam();
  DeclareFirst();
  // Display 1 is already declared, so the others count from 2. After the loop n is one past the
  // last number, the bound used below.
  int32_t n = 2;
  for (const auto& [active, hidden] : c.others) {
    Declare(n++, Arg{{S("width"), N(30)},
                     {S("height"), N(20)},
                     {S("active"), N(active ? 1 : 0)},
                     {S("hidden"), N(hidden ? 1 : 0)}});
  }
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(CurrentDisplay(), Display(c.current));
  for (int32_t i = 1; i < n; ++i) {
    const bool closed = std::find(c.closed.begin(), c.closed.end(), i) != c.closed.end();
    EXPECT_EQ(Display(i)->state, closed ? QZ_DISPSTATE_CLOSED : QZ_DISPSTATE_OPEN) << "display " << i;
  }
}

// In the third case display 2 is both active and hidden: it stays closed and the choice passes to
// 3. In the last one nothing active was opened, so display 1 is current.
INSTANTIATE_TEST_SUITE_P(Display, CurrentDisplays,
                         ::testing::Values(CurrentCase{"none active", {{false, false}}, 1, {}},
                                           CurrentCase{"the second active", {{true, false}, {true, false}}, 2, {}},
                                           CurrentCase{"a hidden active one", {{true, true}, {true, false}}, 3, {2}},
                                           CurrentCase{"only hidden ones", {{false, true}}, 1, {2}}),
                         [](const auto& info) {
                           std::string s = info.param.what;
                           // Test names may hold only letters, digits and underscores.
                           for (char& ch : s)
                             if (ch == ' ') ch = '_';
                           return s;
                         });

// The display modes: what each makes of the screen, the backdrop and display 1.
struct ModeCase {
  uint32_t mode;
  bool fullScreen;  // the full-screen flag and the platform's mode switch
  bool backdrop;    // black, at the head of the list
  // True when the mode itself brought the backdrop, which decides whether it goes again with full
  // screen. Mode 6 shows the difference: a backdrop that is not forced.
  bool forced;
  bool frameless;  // display 1 borderless and fixed
  int32_t uiMode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class DisplayModeStarts : public StartupDisplays, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DisplayModeStarts, SetUpTheScreen) {
  const ModeCase& c = GetParam();
  DeclareFirst();
  applet.displayMode = c.mode;
  std::string console;
  ASSERT_EQ(Open(&console), 0);
  EXPECT_EQ(console, "Preparing display...done\nAnd Action!\n");
  EXPECT_EQ(ScreenMode().fullScreen, c.fullScreen);
  EXPECT_EQ(qz::windowSystem().modeSwitched, c.fullScreen);
  if (c.fullScreen) {
    EXPECT_EQ(ScreenMode().width, 200) << "the display's own size: no screen size is configured";
    EXPECT_EQ(ScreenMode().height, 100);
  }
  EXPECT_EQ(ScreenMode().forcedBackdrop, c.forced);
  EXPECT_EQ(qz::windowSystem().uiMode, c.uiMode);
  qzDisplay* d = Display(1);
  // Either flag satisfies a true expectation, but both must be absent for a false one.
  EXPECT_EQ((d->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED)) != 0, c.frameless);
  ASSERT_EQ(HasBackdrop(), c.backdrop);
  if (c.backdrop) {
    qzDisplay* backdrop = DisplayList;
    EXPECT_EQ(backdrop->state, QZ_DISPSTATE_OPEN);
    EXPECT_EQ(backdrop->width, qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH));
    EXPECT_EQ(backdrop->height, qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT));
    const Pixels shown = Shown(backdrop);
    EXPECT_EQ(std::count(shown.rgb.begin(), shown.rgb.end(), 0u), static_cast<long>(shown.rgb.size())) << "black";
  }
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(CurrentDisplay(), d);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

// Modes 2 and 4 expect the same result. Mode 5 is full screen with no backdrop and mode 6 the
// reverse, so neither can be derived from the other.
INSTANTIATE_TEST_SUITE_P(Display, DisplayModeStarts,
                         ::testing::Values(ModeCase{0, false, false, false, false, 0},
                                           ModeCase{1, false, false, false, false, 0},
                                           ModeCase{2, true, true, true, true, 2},
                                           ModeCase{3, false, false, false, false, 0},  // headless: windowed
                                           ModeCase{4, true, true, true, true, 2},
                                           ModeCase{5, true, false, false, false, 0},
                                           ModeCase{6, false, true, false, true, 2}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// The user asked: the answer decides.
std::string gAsked;
// The requester is a plain function pointer with no context argument, so the question is kept in a
// global for the test to read. Returning 1 picks the first label, Full screen.
int AnswerFullScreen(const char* title, const char* text, const char* labels) {
  gAsked = std::string(title) + "|" + text + "|" + labels;
  return 1;
}

TEST_F(StartupDisplays, TheUserChoosesFullScreen) {
  DeclareFirst();
  applet.displayMode = 3;
  SetDisplayModeRequester(AnswerFullScreen);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(gAsked, "Demo|Please select desired display mode!|Full screen|Windowed");
  EXPECT_TRUE(ScreenMode().fullScreen);
  EXPECT_TRUE(HasBackdrop());
}

TEST_F(StartupDisplays, AConfiguredBackdropStaysInEveryMode) {
  DeclareFirst();
  applet.backfill.kind = 2;
  applet.backfill.color = 0x0000FF;
  applet.backfill.endColor = 0x00FF00;
  ASSERT_EQ(Open(), 0);
  ASSERT_TRUE(HasBackdrop()) << "a window on a backdrop";
  EXPECT_FALSE(ScreenMode().fullScreen);
  EXPECT_EQ(qz::windowSystem().uiMode, 1) << "the dock hidden, the menu bar not";
  EXPECT_EQ(ReadBitmapPixel(DisplayList->bgpic->current.bitmap.get(), 0, 0, 0), 0x0000FFu);
  // A switch to full screen and back keeps it: the configuration asked for it, not the start mode.
  ASSERT_EQ(SwitchDisplayMode(L, 1, 640, 480), 0);
  // Leaving full screen is the step that removes a forced backdrop, so this call is where a
  // configured one could get lost.
  ASSERT_EQ(SwitchDisplayMode(L, 0, 0, 0), 0);
  ASSERT_TRUE(HasBackdrop());
  EXPECT_EQ(ReadBitmapPixel(DisplayList->bgpic->current.bitmap.get(), 0, 0, 0), 0x0000FFu);
}

TEST_F(StartupDisplays, AForcedBackdropGoesWithFullScreen) {
  DeclareFirst();
  applet.displayMode = 2;
  ASSERT_EQ(Open(), 0);
  ASSERT_TRUE(HasBackdrop());
  // Going back to a window also takes the borderless and fixed flags off display 1 again, while
  // the display itself stays open.
  ASSERT_EQ(SwitchDisplayMode(L, 0, 0, 0), 0);
  EXPECT_FALSE(HasBackdrop());
  EXPECT_EQ(Display(1)->flags & (QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED), 0u);
  EXPECT_EQ(Display(1)->state, QZ_DISPSTATE_OPEN);
}

TEST_F(StartupDisplays, AFailedBackdropEndsThePreparation) {
  DeclareFirst();
  applet.backfill.kind = 3;
  // No brush 1 exists, so the backdrop cannot be made. That happens after the first message and
  // before display 1 opens: the console says failed and the display is still closed.
  applet.backfill.brush = 1;
  std::string console;
  EXPECT_EQ(Open(&console), kErrCouldNotFindBrush);
  EXPECT_EQ(console, "Preparing display...failed\n");
  EXPECT_FALSE(HasBackdrop());
  EXPECT_EQ(Display(1)->state, QZ_DISPSTATE_CLOSED);
}

TEST_F(StartupDisplays, AnAutoScaledDisplayOpensAtItsScaleSize) {
  Declare(1, Arg{{S("width"), N(40)},
                 {S("height"), N(30)},
                 {S("scalemode"), N(1)},
                 {S("scalewidth"), N(80)},
                 {S("scaleheight"), N(90)}});
  // The factors differ, 80 / 40 = 2 and 90 / 30 = 3, so mixed-up axes would show. The background
  // picture keeps its width of 40; only what the window shows is scaled.
  ASSERT_EQ(Open(), 0);
  qzDisplay* d = Display(1);
  EXPECT_EQ(d->bgpic->displayWidth, 40);
  EXPECT_EQ(Shown(d).width, 80);
  EXPECT_EQ(Shown(d).height, 90);
  EXPECT_EQ(Shown(d), Refreshed(d));
}

TEST_F(StartupDisplays, DisplayDesktopRefusesScaling) {
  Declare(1, Arg{{S("width"), N(40)},
                 {S("height"), N(30)},
                 {S("scalemode"), N(1)},
                 {S("scalewidth"), N(80)},
                 {S("scaleheight"), N(60)}});
  // Scaling alone is accepted in the test before; together with this flag it is refused before any
  // message is printed.
  applet.displayDesktop = 1;
  std::string console;
  EXPECT_EQ(Open(&console), kErrAutoscaleWithDisplayDesktop);
  EXPECT_EQ(console, "");
}

TEST_F(StartupDisplays, DisplayDesktopShowsTheScreenAsItWas) {
  const int32_t w = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH), h = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
  Declare(1, Arg{{S("width"), N(w)}, {S("height"), N(h)}, {S("x"), N(0)}, {S("y"), N(0)}, {S("color"), N(0x123456)}});
  // Something on the screen already: a red window at (100, 50), hidden from the start-up's own opening.
  Declare(2, Arg{{S("width"), N(20)},
                 {S("height"), N(10)},
                 {S("x"), N(100)},
                 {S("y"), N(50)},
                 {S("color"), N(0xFF0000)},
                 {S("borderless"), N(1)},
                 {S("hidden"), N(1)}});
  // Opened by hand before the start so that its red pixels are on the screen when the picture is
  // taken.
  Ok("OpenDisplay", {N(2), N(1)});
  applet.displayDesktop = 1;
  applet.displayMode = 2;  // a desktop applet stays in a window
  ASSERT_EQ(Open(), 0);
  qzDisplay* d = Display(1);
  EXPECT_EQ(d->flags & 0x42du, 0x42du);
  EXPECT_FALSE(ScreenMode().fullScreen);
  EXPECT_FALSE(HasBackdrop());
  EXPECT_EQ(qz::windowSystem().uiMode, 2);
  const qzBitmap* picture = d->bgpic->loaded.bitmap.get();
  EXPECT_EQ(ReadBitmapPixel(picture, 100, 50, 0), 0xFF0000u);
  // The far corner of the red window: 100 + 20 - 1 = 119 and 50 + 10 - 1 = 59.
  EXPECT_EQ(ReadBitmapPixel(picture, 119, 59, 0), 0xFF0000u);
  EXPECT_EQ(ReadBitmapPixel(picture, 0, 0, 0), 0u) << "the rest of the screen is black";
  EXPECT_EQ(CurrentDisplay(), d);
  // The window shows the picture, not the display's declared colour 0x123456.
  EXPECT_EQ(Shown(d), PixelsOf(picture));
}

}  // namespace
