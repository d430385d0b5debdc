// Applets run from start to end as a user runs them: the built player as a subprocess under the dummy video driver,
// its console, its exit status and the windows it showed (QZ_DUMP_WINDOWS).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/display.h"
#include "platform/null_backend.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"
#include "player/startup.h"
#include "runtime/temp_dir.h"
#include "support/json_text.h"

namespace {

const std::string kPlayer = std::string(QZ_BINARY_DIR) + "/corvalune";
const std::string kBuilder = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome Player(const TempDir& dir, const std::vector<std::string>& args, const std::string& env = "") {
  std::string cmd = "cd " + Quote(dir.path().string()) + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + env +
                    " " + Quote(kPlayer);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " >" + Quote(dir.File("out.txt")) + " 2>" + Quote(dir.File("err.txt"));
  const int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(dir.File("out.txt")),
          ReadWholeFile(dir.File("err.txt"))};
}

void Build(const TempDir& dir, const std::string& spec, const std::string& out) {
  dir.Write("spec.json", spec);
  const std::string cmd = kBuilder + " build " + Quote(dir.File("spec.json")) + " -o " + Quote(dir.File(out));
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The picture a dump holds: size and pixels 0x00RRGGBB.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Picture Decode(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  Picture p;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (qzosDecodeImage({data, bytes.size()}, &p.width, &p.height, &pixels, &alpha) != 0) return {};
  p.pixels.assign(pixels, pixels + static_cast<std::size_t>(p.width) * p.height);
  FreeMemory(pixels);
  EXPECT_EQ(alpha, nullptr);
  return p;
}

constexpr const char* kProgress =
    "Opening script x.qza...done\nCompiling script...done\nLoading applet x.qza...done\n"
    "Preparing display...done\nAnd Action!\n";

const std::string kTwoLines = R"({"title": "Two lines", "size": [64, 48], "color": 3368601,
  "listing": ".call 0, debugprint, \"one\"\n.call 0, debugprint, \"two\"\nRETURN 0, 1\n"})";

TEST(RunApplet, ADeclaredDisplayOpensAndTheScriptPrintsAfterTheProgressLines) {
  TempDir dir;
  Build(dir, kTwoLines, "x.qza");
  const Outcome r = Player(dir, {"x.qza"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kProgress) + "one\ntwo\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunApplet, QuietShowsOnlyTheScriptsOwnLines) {
  TempDir dir;
  Build(dir, kTwoLines, "x.qza");
  const Outcome r = Player(dir, {"-QUIET", "x.qza"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunApplet, TheWindowShowsTheDeclaredSizeAndColour) {
  TempDir dir;
  Build(dir, kTwoLines, "x.qza");
  std::filesystem::create_directory(dir.File("dump"));
  const Outcome r = Player(dir, {"-QUIET", "x.qza"}, "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")));
  EXPECT_EQ(r.status, 0);
  const Picture p = Decode(dir.File("dump/display1-last.png"));
  ASSERT_EQ(p.width, 64);
  ASSERT_EQ(p.height, 48);
  EXPECT_EQ(p.pixels, std::vector<uint32_t>(64 * 48, 0x336699u));
}

TEST(RunApplet, CommandLineScalingReachesTheDeclaredDisplay) {
  TempDir dir;
  Build(dir, kTwoLines, "x.qza");
  std::filesystem::create_directory(dir.File("dump"));
  const Outcome r = Player(dir, {"-QUIET", "-AUTOSCALE", "-SCALEWIDTH", "128", "-SCALEHEIGHT", "96", "x.qza"},
                           "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_EQ(r.err, "");
  const Picture p = Decode(dir.File("dump/display1-last.png"));
  ASSERT_EQ(p.width, 128);
  ASSERT_EQ(p.height, 96);
  EXPECT_EQ(p.pixels, std::vector<uint32_t>(128 * 96, 0x336699u));
}

// The chunk's lines 1 to 3 come from main.qzs, 4 to 9 from inc.qzs (included at its line 1): the call of a missing
// function on chunk line 5 is line 2 of inc.qzs.
const std::string kErrorApplet = R"({"source": "main.qzs", "size": [32, 32],
  "line_map": [[1, 3, 0, "main.qzs", "main.qzs"], [4, 9, 0, "inc.qzs", "main.qzs"]],
  "listing": ".line 1\n.call 0, debugprint, \"before\"\n.line 5\n.call 0, nosuch\n.line 6\n.call 0, debugprint, \"after\"\nRETURN 0, 1\n"})";

TEST(RunApplet, AScriptErrorOnTheDebugDeviceNamesTheFileAndLineOfTheLineMap) {
  TempDir dir;
  Build(dir, kErrorApplet, "x.qza");
  const Outcome r = Player(dir, {"-QUIET", "-DEBUGDEVICE", "con", "x.qza"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before\ninc.qzs:2: Function nosuch() not found!\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunApplet, AScriptErrorWithoutTheDebugDeviceGoesToTheErrorRequester) {
  TempDir dir;
  Build(dir, kErrorApplet, "x.qza");
  const Outcome r = Player(dir, {"-QUIET", "x.qza"}, "QZ_REQUESTER_LOG=" + Quote(dir.File("requesters.txt")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before\n");
  const std::string text = "Function nosuch() not found!\nFile: inc.qzs (current line: 2)\n";
  EXPECT_EQ(ReadWholeFile(dir.File("requesters.txt")),
            "message\tCorvalunePlayer\tFunction nosuch() not found!\\nFile: inc.qzs (current line: 2)\t\t0\tnone\n");
  EXPECT_EQ(r.err, text);
}

TEST(RunApplet, APreloadErrorIsReportedAtItsDeclaration) {
  TempDir dir;
  // Anims are not built yet: their command answers 1001 at the declaration on line 2 of main.qzs.
  Build(dir, R"({"source": "main.qzs", "line_map": [[1, 9, 0, "main.qzs", "main.qzs"]],
    "objects": [{"kind": "anim", "id": 1, "name": "a.anim", "line": 2}],
    "listing": ".call 0, debugprint, \"never\"\nRETURN 0, 1\n"})",
        "x.qza");
  const Outcome r = Player(dir, {"-DEBUGDEVICE", "con", "x.qza"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Opening script x.qza...done\nCompiling script...done\nLoading applet x.qza...failed\n"
            "main.qzs:2: Unimplemented command!\n");
  EXPECT_EQ(r.err, "");  // the objects left in the preload list are freed (LeakSanitizer reports here otherwise)
}

TEST(RunApplet, APictureLinkedIntoTheAppletIsDisplayOnesBackground) {
  TempDir dir;
  // A 40 x 30 picture in one colour, stored inside the applet as BGPic 1; display 1 then shows it at its size.
  std::vector<uint32_t> pixels(40 * 30, 0x804020u);
  ASSERT_EQ(qzosSavePNG(dir.File("pic.png").c_str(), pixels.data(), 40, 30, 0), 0);
  const std::string png = ReadWholeFile(dir.File("pic.png"));
  std::filesystem::remove(dir.File("pic.png"));  // only the applet's copy remains
  Build(dir,
        R"({"title": "Picture", "objects": [{"kind": "bgpic", "id": 1, "name": "pic.png", "data_text": )" +
            JsonBytes(png) + R"(}], "listing": ".call 0, debugprint, \"shown\"\nRETURN 0, 1\n"})",
        "x.qza");
  std::filesystem::create_directory(dir.File("dump"));
  const Outcome r = Player(dir, {"-QUIET", "-DEBUGDEVICE", "con", "x.qza"},
                           "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "shown\n");
  EXPECT_EQ(r.err, "");
  const Picture p = Decode(dir.File("dump/display1-last.png"));
  ASSERT_EQ(p.width, 40);
  ASSERT_EQ(p.height, 30);
  EXPECT_EQ(p.pixels, std::vector<uint32_t>(40 * 30, 0x804020u));
}

TEST(RunApplet, ADeclaredBGPicFindsTheFileLinkedIntoTheAppletUnderItsName) {
  TempDir dir;
  // The picture is one of the applet's linked files; BGPic 1 is declared by the file's name alone, as a script
  // would name it, and no such file lies beside the applet.
  std::vector<uint32_t> pixels(40 * 30, 0x305070u);
  ASSERT_EQ(qzosSavePNG(dir.File("pic.png").c_str(), pixels.data(), 40, 30, 0), 0);
  const std::string png = ReadWholeFile(dir.File("pic.png"));
  std::filesystem::remove(dir.File("pic.png"));
  Build(dir,
        R"({"title": "Linked", "linked": [["pic.png", )" + JsonBytes(png) +
            R"(, false]], "objects": [{"kind": "bgpic", "id": 1, "name": "pic.png"}],
            "listing": ".call 0, debugprint, \"shown\"\nRETURN 0, 1\n"})",
        "x.qza");
  std::filesystem::create_directory(dir.File("dump"));
  const Outcome r = Player(dir, {"-QUIET", "-DEBUGDEVICE", "con", "x.qza"},
                           "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "shown\n");
  EXPECT_EQ(r.err, "");
  const Picture p = Decode(dir.File("dump/display1-last.png"));
  ASSERT_EQ(p.width, 40);
  ASSERT_EQ(p.height, 30);
  EXPECT_EQ(p.pixels, std::vector<uint32_t>(40 * 30, 0x305070u));
}

TEST(RunApplet, ACompressedAppletRunsAndLeavesNoTemporaryFile) {
  TempDir dir, tmp;
  dir.Write("spec.json", kTwoLines);
  const std::string cmd = kBuilder + " build --compress " + Quote(dir.File("spec.json")) + " -o " +
                          Quote(dir.File("x.qzz"));
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Outcome r = Player(dir, {"-QUIET", "x.qzz"}, "TMPDIR=" + Quote(tmp.path().string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace

namespace {

// The sample applet that `make run` plays, headless: its console and its window.
TEST(RunApplet, TheSampleAppletGreetsAndShowsItsGradient) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("dump"));
  const std::string sample = std::string(QZ_BINARY_DIR) + "/examples/hello.qza";
  const Outcome r = Player(dir, {sample}, "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Opening script hello.qza...done\nCompiling script...done\nLoading applet hello.qza...done\n"
            "Preparing display...done\nAnd Action!\nHello from the Corvalune sample applet!\nGoodbye!\n");
  EXPECT_EQ(r.err, "");
  const Picture p = Decode(dir.File("dump/display1-last.png"));
  ASSERT_EQ(p.width, 480);
  ASSERT_EQ(p.height, 320);
  // From blue at the top to amber at the bottom (the last row one step short of it), the same along each row.
  EXPECT_EQ(p.pixels.front(), 0x2040A0u);
  const uint32_t last = p.pixels.back();
  for (int shift : {16, 8, 0})
    EXPECT_NEAR(static_cast<int>((last >> shift) & 0xFF), static_cast<int>((0xF0B040u >> shift) & 0xFF), 1)
        << "channel at bit " << shift << " of " << std::hex << last;
  for (int32_t y = 0; y < p.height; ++y)
    ASSERT_EQ(std::count(p.pixels.begin() + y * p.width, p.pixels.begin() + (y + 1) * p.width, p.pixels[y * p.width]),
              p.width)
        << "row " << y;
}

}  // namespace

namespace {

// The fake event source, with a quit request that arrives while the script waits: at the first blocking wait.
class QuitWhileWaiting final : public qz::EventSource {
 public:
  bool poll(qz::OsEvent& out) override { return inner_.poll(out); }
  bool pending() override { return inner_.pending(); }
  void wait(uint64_t deadline) override {
    if (sent_) return inner_.wait(deadline);
    sent_ = true;
    qz::OsEvent quit;
    quit.kind = qz::OsEventKind::Quit;
    inner_.push(quit);
    markPending();
  }
  void wake() override { inner_.wake(); }
  void inject(const qz::OsEvent& event) override { inner_.inject(event); }

 private:
  qz::FakeEventSource inner_;
  bool sent_ = false;
};

// SaveSnapshot of the display as a PNG holds what the window showed, pixel for pixel (QZ_DUMP_WINDOWS writes the
// window as it was last shown).
TEST(RunApplet, ASnapshotOfTheDisplayIsTheWindowAsShown) {
  TempDir dir;
  std::vector<uint32_t> pixels(40 * 30);
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 40) * 6u << 16 | (i / 40) * 8u << 8 | (i * 7u & 255u);
  const std::vector<uint32_t> want = pixels;  // the encoder reorders the bytes of its buffer
  ASSERT_EQ(qzosSavePNG(dir.File("pic.png").c_str(), pixels.data(), 40, 30, 0), 0);
  const std::string png = ReadWholeFile(dir.File("pic.png"));
  std::filesystem::remove(dir.File("pic.png"));
  Build(dir,
        R"({"title": "Snapshot", "objects": [{"kind": "bgpic", "id": 1, "name": "pic.png", "data_text": )" +
            JsonBytes(png) + R"(}], "listing": ".call 0, savesnapshot, \"snap.png\", 1, 1\nRETURN 0, 1\n"})",
        "x.qza");
  std::filesystem::create_directory(dir.File("dump"));
  const Outcome r = Player(dir, {"-QUIET", "x.qza"}, "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const Picture shown = Decode(dir.File("dump/display1-last.png"));
  const Picture snap = Decode(dir.File("snap.png"));
  ASSERT_EQ(snap.width, 40);
  ASSERT_EQ(snap.height, 30);
  EXPECT_EQ(snap.pixels, want);
  EXPECT_EQ(snap.pixels, shown.pixels);
}

// In the player's own process, on the platform's fake back ends: a quit request during the sample's first Wait ends
// the wait and stops the script before its goodbye; shutdown still runs whole.
TEST(RunApplet, AQuitRequestEndsTheSampleAppletsWait) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  auto savedClock = qz::platform().setClock(std::make_unique<qz::FakeClock>());
  qz::UseFakeBackends();
  qz::platform().events = std::make_unique<QuitWhileWaiting>();
  std::string sample = std::string(QZ_BINARY_DIR) + "/examples/hello.qza";
  std::string name = "corvalune", quiet = "-QUIET";
  char* argv[] = {name.data(), quiet.data(), sample.data(), nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunPlayer(3, argv), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Hello from the Corvalune sample applet!\n");
  EXPECT_EQ(DisplayList, nullptr);
  ResetErrorState();
  qz::platform().setClock(std::move(savedClock));
  std::filesystem::current_path(cwd);
}

}  // namespace
