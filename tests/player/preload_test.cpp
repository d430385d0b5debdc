// Preloading through a recording library: the commands an applet's declarations call are replaced by recorders
// that log each call with its arguments (tables with their keys sorted), so the log shows what preloading asks of
// the libraries. Applets come from the independent builder (tests/support/qzapplet.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/qzos.h"
#include "platform/window_system.h"
#include "player/preload.h"
#include "runtime/reader/applet.h"
#include "runtime/road/option_tags.h"
#include "runtime/road_fixture.h"
#include "runtime/temp_dir.h"

namespace {

// Checks which library calls PreloadObjects makes for a given applet, and in which state it leaves
// the VM, the options and the error state. The fixture puts recorders in place of the library
// commands, Read turns a JSON description into a filled applet, and RunPreload does the
// preloading. Tests then compare the log with expected text. Read has to come first; changes to
// the applet's fields or the quiet setting follow it, before RunPreload. The log is a global
// because the recorder is a plain function that the VM calls, and SetUp empties it for each test.
std::vector<std::string> gLog;

// Declared ahead because TableText and Describe call each other for nested tables.
std::string Describe(qzVmState* L, int index);

// Whole numbers come out without a decimal point, so 255.0 is logged as 255.
std::string NumberText(double n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.14g", n);
  return buf;
}

// table must be an absolute stack index, because the keys and values pushed here would shift a
// relative one. The map orders keys as text, so "[0]" comes before the lower-case names, and
// "[10]" would come before "[2]".
std::string TableText(qzVmState* L, int table) {
  std::map<std::string, std::string> fields;
  VmPushNil(L);
  while (VmNext(L, table)) {
    const int top = VmGetTop(L);
    // Number keys get brackets, which keeps key 0 apart from a string key "0" in the log.
    const std::string key = VmType(L, top - 1) == kVmTagString ? VmToString(L, top - 1)
                                                               : "[" + NumberText(VmToNumber(L, top - 1)) + "]";
    fields[key] = Describe(L, top);
    // Drops the value but leaves the key, from which VmNext finds the following entry.
    VmSetTop(L, top - 1);
  }
  std::string out = "{";
  // A size of 1 means that only the opening brace is there, so the first field gets no comma.
  for (const auto& [k, v] : fields) out += (out.size() > 1 ? ", " : "") + k + "=" + v;
  return out + "}";
}

// Strings are quoted so that the text "1" and the number 1 differ in the log. Other types than
// those listed give "?" rather than ending the test.
std::string Describe(qzVmState* L, int index) {
  switch (VmType(L, index)) {
    case kVmTagNumber: return NumberText(VmToNumber(L, index));
    case kVmTagString: return std::string("\"") + VmToString(L, index) + "\"";
    case kVmTagTable: return TableText(L, index);
    case kVmTagNil: return "nil";
    default: return "?";
  }
}

// A recorder: its name is its upvalue.
int Record(qzVmState* L) {
  std::string line = std::string(VmToString(L, VmUpvalueIndex(1))) + "(";
  for (int i = 1; i <= VmGetTop(L); ++i) line += (i > 1 ? ", " : "") + Describe(L, i);
  gLog.push_back(line + ")");
  // Returning 0 lets preloading go on to the next declaration.
  return 0;
}

// Every command preloading calls, except loadanim: that one keeps the library's own handler, which is not built
// and so answers 1001.
constexpr const char* kRecorded[] = {"loadbgpic",    "loadbrush",     "loadsprite", "openmusic", "loadsample",
                                     "createbutton", "createkeydown", "openfile",   "openfont",  "createdisplay"};

class Preload : public RoadTest {
 protected:
  void SetUp() override {
    // Reading an applet makes its folder the current one; the test's folder goes away with the test.
    savedCwd = std::filesystem::current_path();
    qz::UseFakeBackends();
    RoadTest::SetUp();
    for (const char* name : kRecorded) {
      // The name is pushed twice: VmPushCommand takes the upper copy as the recorder's upvalue,
      // and VmRawSet uses the lower one as the key in the globals table.
      VmPushString(L, name);
      VmPushString(L, name);
      VmPushCommand(L, Record, 1);
      VmRawSet(L, kVmGlobalsIndex);
    }
    VmSetTop(L, 0);
    gLog.clear();
    // Progress lines only where a test asks for them.
    config.quiet = 1;
    // The quiet setting lives both in config and in the runtime options, so a test that wants
    // progress lines has to clear both.
    SetRuntimeOption(kQzTagQuiet, 1);
  }
  void TearDown() override {
    // Preloading that succeeds has already freed this list and set it to null, while a failed run
    // leaves entries behind; both cases pass through here. The folder is switched back last,
    // before the TempDir member is destroyed and removes it.
    FreePreloadList(&applet);
    FreeAppletLists(&applet);
    RoadTest::TearDown();
    qzosCleanup();
    std::filesystem::current_path(savedCwd);
  }

  // Builds the applet from a JSON description and reads it as start-up does.
  void Read(const std::string& spec) {
    dir.Write("a.json", spec);
    const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py build " +
                            dir.File("a.json") + " -o " + dir.File("a.qza");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::snprintf(config.appletPath, sizeof config.appletPath, "%s", dir.File("a.qza").c_str());
    // The defaults go in before reading, so that what the applet declares can replace them. An
    // applet that declares nothing keeps 640 by 480 and the title "Corvalune".
    SetAppletDisplayDefaults(&applet);
    auto noTempFiles = [](const char*) { return 0; };
    // The plus turns the lambda, which captures nothing, into a function pointer, and the star
    // makes that a function again for the parameter. The inner assertion only leaves the guarded
    // lambda; the outer one checks that no error was raised on the way.
    ASSERT_EQ(Guarded([&] { ASSERT_EQ(ReadApplet(L, &config, &applet, *+noTempFiles), 0); }), 0);
  }

  // Preloading must leave the VM stack at the height it found, on failure as well as on success,
  // so the check is made here for every test that preloads.
  int RunPreload() {
    const int top = VmGetTop(L);
    const int rc = PreloadObjects(L, &config, &applet);
    EXPECT_EQ(VmGetTop(L), top);
    return rc;
  }

  std::filesystem::path savedCwd;
  TempDir dir;
  qzCmdLineConfig config{};
  qzAppletInfo applet{};
};

// In a raw string the \n stays two characters, which the JSON reader turns into a line break.
constexpr const char* kScript = R"("listing": "RETURN 0, 1\n")";

// The comma is added only when there is a body, since JSON allows none before the closing brace.
std::string Spec(const std::string& body) {
  return "{" + std::string(kScript) + (body.empty() ? "" : ", ") + body + "}";
}

TEST_F(Preload, AnAppletWithoutDisplaysGetsTheDefaultDisplay) {
  Read(Spec(""));
  ASSERT_EQ(RunPreload(), 0);
  EXPECT_EQ(gLog, std::vector<std::string>{
                      "createdisplay(1, {active=1, color=0, height=480, title=\"Corvalune\", width=640, x=-100000, "
                      "y=-100000})"});
  EXPECT_EQ(applet.preloadList, nullptr);  // freed once everything was made
}

TEST_F(Preload, DisplayOneShowsADeclaredBGPicOne) {
  Read(Spec(R"("objects": [{"kind": "bgpic", "id": 1, "name": "back.png", "transparency": 255},
                            {"kind": "display", "id": 1, "title": "T", "width": 320, "height": 200, "x": 5, "y": 6,
                             "color": 65280, "flags": 1024},
                            {"kind": "display", "id": 2, "title": "U", "flags": 512, "bgpic": 7}])"));
  ASSERT_EQ(RunPreload(), 0);
  // Neither display gets width, height or color, although display 1 declares them: the bgpic key
  // takes their place. Display 2 declares no position and gets -100000 for both coordinates. The
  // active key appears for display 1 with flag 1024 but not for display 2 with 512.
  EXPECT_EQ(gLog, (std::vector<std::string>{
                      "loadbgpic(1, \"back.png\", {loadalpha=0, transparency=255})",
                      "createdisplay(1, {active=1, bgpic=1, title=\"T\", x=5, y=6})",
                      "createdisplay(2, {bgpic=7, title=\"U\", x=-100000, y=-100000})",
                  }));
}

TEST_F(Preload, DisplayOneTakesItsSizeSectionsTitleAndColour) {
  Read(Spec(R"("title": "Hello", "size": [320, 240], "color": 1193046)"));
  ASSERT_EQ(RunPreload(), 0);
  EXPECT_EQ(gLog, std::vector<std::string>{"createdisplay(1, {active=1, color=1193046, height=240, title=\"Hello\", "
                                           "width=320, x=-100000, y=-100000})"});
}

// One row of the flag tests; log holds the expected createdisplay calls, one for each of the two
// displays.
struct FlagCase {
  const char* name;
  bool locked;
  uint32_t commandLine;  // display flags of the command line
  int32_t scaleWidth;    // the command line's scale width
  std::vector<std::string> log;
};

class PreloadFlags : public Preload, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PreloadFlags, CommandLineFlagsReachDisplaysThatLeftThemOpen) {
  const FlagCase& c = GetParam();
  // Display 1 decided BORDERLESS itself (flag mask 1, flag off); display 2 left it open.
  std::string spec = R"("objects": [{"kind": "display", "id": 1, "flags": 0, "flagmask": 1, "width": 10, "height": 10},
                                     {"kind": "display", "id": 2, "flags": 0, "width": 10, "height": 10,
                                      "scalewidth": 30}])";
  // The leading comma makes "lock" a neighbour of "objects" in the same JSON object.
  if (c.locked) spec += R"(, "lock": true)";
  Read(Spec(spec));
  // Set after Read, which fills the same structure. The height is derived from the width, so a
  // scale width of 100 comes with a height of 50.
  applet.displayFlags = c.commandLine;
  applet.scaleWidth = c.scaleWidth;
  applet.scaleHeight = c.scaleWidth / 2;
  ASSERT_EQ(RunPreload(), 0);
  EXPECT_EQ(gLog, c.log);
}

// In the scaling case display 2 keeps its own scalewidth of 30 but takes the command line's
// scaleheight of 50, so each dimension is filled separately. In the locked case the scale size is
// held back along with the flags, and only the declared 30 remains. The lambda uses each case's
// name as the test's suffix, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreloadFlags,
    ::testing::Values(
        FlagCase{"borderless_spares_the_display_that_decided_it",
                 false,
                 kQzDisplayBorderless,
                 0,
                 {"createdisplay(1, {color=0, height=10, title=\"Corvalune\", width=10, x=-100000, y=-100000})",
                  "createdisplay(2, {borderless=1, color=0, height=10, scalewidth=30, title=\"Corvalune\", width=10, "
                  "x=-100000, y=-100000})"}},
        FlagCase{"scaling_flags_and_size_fill_what_a_display_left_at_zero",
                 false,
                 kQzDisplayAutoScale | kQzDisplaySmoothScale | kQzDisplayHidePointer,
                 100,
                 {"createdisplay(1, {color=0, height=10, hidepointer=1, scaleheight=50, scalemode=1, scalewidth=100, "
                  "smoothscale=1, title=\"Corvalune\", width=10, x=-100000, y=-100000})",
                  "createdisplay(2, {color=0, height=10, hidepointer=1, scaleheight=50, scalemode=1, scalewidth=30, "
                  "smoothscale=1, title=\"Corvalune\", width=10, x=-100000, y=-100000})"}},
        FlagCase{"locked_settings_keep_every_command_line_flag_away",
                 true,
                 kQzDisplayBorderless | kQzDisplayNoClose,
                 100,
                 {"createdisplay(1, {color=0, height=10, title=\"Corvalune\", width=10, x=-100000, y=-100000})",
                  "createdisplay(2, {color=0, height=10, scalewidth=30, title=\"Corvalune\", width=10, x=-100000, "
                  "y=-100000})"}}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(Preload, EveryDisplayFlagHasItsKey) {
  // 32767 is 0x7FFF, the fifteen lowest flag bits at once. The declared 10 by 10 is missing from
  // the expected call, and bgpic is 0 because no picture is named.
  Read(Spec(R"("objects": [{"kind": "display", "id": 1, "width": 10, "height": 10, "flags": 32767}])"));
  ASSERT_EQ(RunPreload(), 0);
  // 0x200 puts "bgpic" in place of the size and colour; layer scaling (0x100) follows automatic scaling.
  EXPECT_EQ(gLog, std::vector<std::string>{
                      "createdisplay(1, {active=1, bgpic=0, borderless=1, fixed=1, hidden=1, hidepointer=1, layers=1, "
                      "noclose=1, nohide=1, nomodeswitch=1, scalemode=2, sizeable=1, smoothscale=1, "
                      "title=\"Corvalune\", usequartz=1, x=-100000, y=-100000})"});
}

TEST_F(Preload, DisplayDesktopGivesDisplayOneTheScreen) {
  // Section 7 overrides the declared size of 100 by 80 for display 1 only; display 2 keeps its 10
  // by 10.
  Read(Spec(R"("size": [100, 80], "sections": [[7, ""]], "objects": [{"kind": "display", "id": 2, "width": 10,
               "height": 10, "flags": 0}])"));
  ASSERT_EQ(RunPreload(), 0);
  const std::string w = std::to_string(qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH));
  const std::string h = std::to_string(qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT));
  // Sorting leaves open which of the two displays is created first.
  std::vector<std::string> sorted = gLog;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{
                        "createdisplay(1, {active=1, color=0, height=" + h +
                            ", private2=1, title=\"Corvalune\", width=" + w + ", x=-100000, y=-100000})",
                        "createdisplay(2, {color=0, height=10, title=\"Corvalune\", width=10, x=-100000, y=-100000})",
                    }));
}

TEST_F(Preload, RegionsBecomeTablesCountedFromZero) {
  // A region lists type, x, y, width and height in that order: [14, 1, 2, 3, 4] becomes type=14,
  // x=1, y=2, width=3, height=4.
  Read(Spec(R"("objects": [{"kind": "display", "id": 1, "width": 10, "height": 10, "flags": 0,
                            "dragregions": [[14, 0, 0, 10, 2], [14, 1, 2, 3, 4]], "sizeregions": [[14, 8, 8, 2, 2]]}])"));
  ASSERT_EQ(RunPreload(), 0);
  EXPECT_EQ(gLog, std::vector<std::string>{
                      "createdisplay(1, {color=0, dragregion={[0]={height=2, type=14, width=10, x=0, y=0}, "
                      "[1]={height=4, type=14, width=3, x=1, y=2}}, height=10, sizeregion={[0]={height=2, type=14, "
                      "width=2, x=8, y=8}}, title=\"Corvalune\", width=10, x=-100000, y=-100000})"});
}

TEST_F(Preload, PushRegionTableWithNoRegionsStoresAnEmptyTable) {
  ASSERT_EQ(Guarded([&] {
              VmNewTable(L);
              // A count of zero comes with a null list. The field is still stored, into the table
              // on top of the stack, and the stack returns to that one table.
              PushRegionTable(L, "dragregion", 0, nullptr);
              EXPECT_EQ(VmGetTop(L), 1);
              EXPECT_EQ(Describe(L, 1), "{dragregion={}}");
            }),
            0);
}

TEST_F(Preload, RepeatedPicturesShareOneDecodedCopy) {
  // The first three objects name the same file, as upper and lower case do not matter, and sharing
  // works across brushes and sprites. The first use gets "cache" and the later ones "cachedload";
  // other.png occurs once and gets neither. cachealpha is 1 although brush 1 itself loads no
  // alpha, while brush 2, which shares the copy, does.
  Read(Spec(R"("objects": [{"kind": "brush", "id": 1, "name": "pic.png"},
                            {"kind": "brush", "id": 2, "name": "PIC.png", "loadalpha": 1, "globalalpha": 128},
                            {"kind": "sprite", "id": 3, "name": "pic.png", "frames": 2, "fpr": 2, "width": 4},
                            {"kind": "sprite", "id": 4, "name": "other.png", "frames": 1}])"));
  ASSERT_EQ(RunPreload(), 0);
  // Four pictures plus the default display; this must hold before the entries are indexed.
  ASSERT_EQ(gLog.size(), 5u);
  EXPECT_EQ(gLog[0],
            "loadbrush(1, \"pic.png\", {cache=\"pic.png\", cachealpha=1, height=0, loadalpha=0, width=0, "
            "x=0, y=0})");
  EXPECT_EQ(gLog[1],
            "loadbrush(2, \"PIC.png\", {cachedload=\"PIC.png\", globalalpha=128, height=0, loadalpha=1, "
            "width=0, x=0, y=0})");
  EXPECT_EQ(gLog[2],
            "loadsprite(3, \"pic.png\", {cachedload=\"pic.png\", fpr=2, frames=2, height=0, loadalpha=0, "
            "width=4, x=0, y=0})");
  EXPECT_EQ(gLog[3], "loadsprite(4, \"other.png\", {fpr=0, frames=1, height=0, loadalpha=0, width=0, x=0, y=0})");
}

TEST_F(Preload, DataInsideTheAppletIsLoadedFromItsWindowName) {
  Read(Spec(R"("objects": [{"kind": "bgpic", "id": 3, "name": "dir/pic.png", "data_text": "PICTURE"}])"));
  ASSERT_EQ(RunPreload(), 0);
  ASSERT_EQ(gLog.size(), 2u);
  const std::string prefix = "loadbgpic(3, \":::chunk";
  ASSERT_EQ(gLog[0].rfind(prefix, 0), 0u) << gLog[0];
  // The 7 is the length of "PICTURE", and the folder part "dir/" is dropped from the name. What
  // stands between the prefix and this tail is left unchecked.
  EXPECT_NE(gLog[0].find(":7*pic.png/" + dir.File("a.qza") + "\", {loadalpha=0})"), std::string::npos) << gLog[0];
}

TEST_F(Preload, TheOtherKindsGetTheirArgumentLists) {
  Read(Spec(R"("objects": [{"kind": "music", "id": 1, "name": "m.mod"}, {"kind": "sample", "id": 2, "name": "s.wav"},
                            {"kind": "button", "id": 3, "rect": [-1, 2, 30, 40]},
                            {"kind": "keydown", "id": 4, "name": "ESC"}, {"kind": "file", "id": 5, "name": "f.txt"},
                            {"kind": "font", "id": 6, "name": "Sans", "transparency": 12}])"));
  ASSERT_EQ(RunPreload(), 0);
  // These commands get plain arguments and no options table. openfile receives 1005 as a mode that
  // the declaration does not mention, and the font's transparency of 12 becomes its third
  // argument.
  EXPECT_EQ(gLog, (std::vector<std::string>{
                      "openmusic(1, \"m.mod\")", "loadsample(2, \"s.wav\")", "createbutton(3, -1, 2, 30, 40)",
                      "createkeydown(4, \"ESC\")", "openfile(5, \"f.txt\", 1005)", "openfont(6, \"Sans\", 12)",
                      "createdisplay(1, {active=1, color=0, height=480, title=\"Corvalune\", width=640, x=-100000, "
                      "y=-100000})"}));
}

TEST_F(Preload, TheFirstFailingDeclarationEndsPreloadingAtItsLine) {
  Read(Spec(R"("objects": [{"kind": "brush", "id": 1, "name": "a.png", "line": 3},
                            {"kind": "anim", "id": 2, "name": "b.anim", "line": 7},
                            {"kind": "brush", "id": 3, "name": "c.png", "line": 9}])"));
  // A value that no declaration uses, so the 7 found afterwards must come from the failing one.
  gErrorState.currentLine = 42;
  EXPECT_EQ(RunPreload(), kErrUnimplementedCommand);
  EXPECT_EQ(gLog, std::vector<std::string>{"loadbrush(1, \"a.png\", {height=0, loadalpha=0, width=0, x=0, y=0})"});
  EXPECT_EQ(gErrorState.currentLine, 7);
  EXPECT_STREQ(gErrorState.functionName, "LoadAnim");
  // The line mapping stays switched on after a failure, whereas a successful run sets it back to
  // 0.
  EXPECT_EQ(gErrorState.lineMapping, 1);
  EXPECT_NE(applet.preloadList, nullptr);  // shutdown frees what is left
}

TEST_F(Preload, ARaisedErrorComesBackAsItsCode) {
  // A command that does not exist raises inside the call; the protected call hands its code back.
  VmPushString(L, "loadbgpic");
  VmPushNil(L);
  VmRawSet(L, kVmGlobalsIndex);
  Read(Spec(R"("objects": [{"kind": "bgpic", "id": 2, "name": "x.png", "line": 5}])"));
  EXPECT_EQ(RunPreload(), kErrFunctionNotFound);
  EXPECT_EQ(gErrorState.currentLine, 5);
  EXPECT_STREQ(gErrorState.functionName, "LoadBGPic");
}

TEST_F(Preload, OptionsAreRestoredAfterPreloading) {
  Read(Spec(R"("objects": [{"kind": "file", "id": 1, "name": "f.txt", "line": 4}])"));
  config.quiet = 0;
  SetRuntimeOption(kQzTagQuiet, 0);
  gErrorState.currentLine = 11;
  ::testing::internal::CaptureStdout();
  const int rc = RunPreload();
  // The capture ends before the result is asserted, so that a failing assertion cannot leave
  // standard output captured.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Loading applet a.qza...done\n");
  ASSERT_EQ(rc, 0);
  // Starting from 9 shows that both options were really read, since the expected value is 0.
  uint32_t quiet = 9, preloading = 9;
  GetRuntimeOption(kQzTagQuiet, &quiet);
  GetRuntimeOption(kQzTagPreloading, &preloading);
  EXPECT_EQ(quiet, 0u);
  EXPECT_EQ(preloading, 0u);
  EXPECT_EQ(gErrorState.lineMapping, 0);
  EXPECT_EQ(gErrorState.currentLine, 11);
  EXPECT_STREQ(gErrorState.functionName, "----");
}

}  // namespace
