// The asynchronous-drawing registry driven as scripts drive it: fake drawing objects registered from C++ (a
// ten-frame effect, a step that finishes at once, a move that answers no frame queries), every call of
// AsyncDrawFrame, CancelAsyncDraw and FinishAsyncDraw recorded in a log of callbacks, and release counted on every
// way out.
#include "graphics/async_draw.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "vm/api.h"

namespace {

using Arg = DisplayArg;

// The defaults describe a ten-frame effect on which every callback succeeds. The constants below
// fill the members by position, so a new member belongs at the end: in kFailingStep the fifth
// value is the step's error code, and in kFailingSeek the sixth is the seek's.
struct FakeSpec {
  int32_t kind = QZ_ADF_FX;
  int32_t frames = 10;
  bool notify = true;      // answers frame count, current frame, seek, redraw, layer and lock
  bool finishSlot = true;  // has a finish routine
  int stepError = 0;       // the step fails with this code
  int seekError = 0;       // the seek fails with this code
};

// Every callback appends to the log; release also counts.
struct Fake {
  FakeSpec spec;
  // Frames drawn so far. A successful step adds one, a successful seek sets it and finish jumps to
  // the last frame. A failed step or seek leaves it alone.
  int32_t current = 0;
  std::string log;
  int releases = 0;
  int locks = 0;  // lock depth: 1 while a step into a selected BGPic is under way
  // A made-up address that the fake hands out when asked for its layer. The tests only compare it,
  // and nothing here reads through it.
  qzLayer* layer = reinterpret_cast<qzLayer*>(uintptr_t{0x5000});
  // Null means the drawing names no BGPic, and QueryEffectAsyncDraws must pass over such an
  // effect.
  qzBGPic* bgpic = nullptr;

  void Add(const std::string& s) { log += (log.empty() ? "" : " ") + s; }

  // The error return comes before the counter moves, so a failing step can be repeated and still
  // leaves the fake at frame 0. The finished flag is written only when the last frame is reached:
  // with one frame the first step sets it, with ten the tenth does.
  static int Step(void* user, uint32_t* finished) {
    auto* f = static_cast<Fake*>(user);
    f->Add("step");
    if (f->spec.stepError) return f->spec.stepError;
    ++f->current;
    if (f->current >= f->spec.frames) *finished = 1;
    return 0;
  }
  // The flag goes into the log because it tells two endings apart: finish1 when the drawing had
  // already reached its end, finish0 when FinishAsyncDraw cuts a running one short.
  static void Finish(void* user, uint32_t flag) {
    auto* f = static_cast<Fake*>(user);
    f->Add("finish" + std::to_string(flag));
    f->current = f->spec.frames;
  }
  // Frees nothing: the fixture's vector owns the fake, so the log and the counter can still be
  // read after the registry has let the object go, and a second release would show as a count of
  // 2.
  static void Release(void* user, uint32_t flag) {
    auto* f = static_cast<Fake*>(user);
    f->Add("release" + std::to_string(flag));
    ++f->releases;
  }
  // The meaning of the return value and of the argument depends on the command. Frame queries
  // return the number itself, a seek returns an error code, and the layer and BGPic queries write
  // through the argument and return 0.
  static intptr_t Notify(int command, void* argument, void* user) {
    auto* f = static_cast<Fake*>(user);
    switch (command) {
      case QZ_ADN_FRAME_COUNT: return f->spec.frames;
      case QZ_ADN_CURRENT_FRAME: return f->current;
      case QZ_ADN_SEEK: {
        const int32_t frame = *static_cast<int32_t*>(argument);
        // Logged before the error check, so a refused seek to frame 6 still leaves "seek6" in the
        // log while the current frame stays where it was.
        f->Add("seek" + std::to_string(frame));
        if (f->spec.seekError) return f->spec.seekError;
        f->current = frame;
        return 0;
      }
      case QZ_ADN_REDRAW: f->Add("redraw"); return 0;
      case QZ_ADN_GET_LAYER: *static_cast<qzLayer**>(argument) = f->layer; return 0;
      case QZ_ADN_GET_BGPIC: *static_cast<qzBGPic**>(argument) = f->bgpic; return 0;
      case QZ_ADN_DRAW_LOCK: {
        // Here the argument is the on/off value itself and not a pointer to one, so it must not be
        // dereferenced.
        const auto on = reinterpret_cast<intptr_t>(argument);
        f->Add("lock" + std::to_string(on));
        f->locks += on ? 1 : -1;
        return 0;
      }
      default: return 0;
    }
  }
  // A move or an anim: only the layer queries are answered.
  static intptr_t LayerOnlyNotify(int command, void* argument, void* user) {
    // Any other command gets 0, including the frame count and the current frame. That is why a
    // move rejects frame 1 as out of range but takes frame 0 as the frame it is already on.
    if (command == QZ_ADN_GET_LAYER) *static_cast<qzLayer**>(argument) = static_cast<Fake*>(user)->layer;
    return 0;
  }
};

// A global because the hook is given only the display and the layer, with no user pointer that
// could lead back to the fixture. SetUp empties it so that one test's rectangles don't count in
// the next.
std::vector<qzLayer*> gContentRects;
void RecordContentRect(qzDisplay*, qzLayer* layer) { gContentRects.push_back(layer); }

class AsyncDrawTest : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    gContentRects.clear();
    InstallAsyncDrawHooks({RecordContentRect});
  }
  void TearDown() override {
    // Each test has to empty the registry itself. This runs before the base class takes the
    // displays down, so an object left behind is reported here.
    EXPECT_EQ(AsyncDrawList(), nullptr);
    // The upper bound catches a double release in every test, including those that check only a
    // sum over several fakes. The log is printed to show which path released twice.
    for (const auto& f : fakes) EXPECT_LE(f->releases, 1) << f->log;
    InstallAsyncDrawHooks({});
    DisplayFixture::TearDown();
  }

  // Display `number`, open and current.
  qzDisplay* MakeDisplay(int32_t number = 1) {
    Ok("CreateDisplay", {N(number), Arg{{S("width"), N(64)}, {S("height"), N(48)}}});
    Ok("OpenDisplay", {N(number)});
    return Display(number);
  }

  // Registers a fake for the current display; its handle.
  uintptr_t Register(const FakeSpec& spec, Fake** out = nullptr) {
    // Each fake is allocated on its own because the registry is given its raw address as the user
    // pointer. Fakes stored directly in the vector would move when it grows, leaving earlier
    // registrations pointing at freed memory.
    fakes.push_back(std::make_unique<Fake>());
    Fake* f = fakes.back().get();
    f->spec = spec;
    qzAsyncDrawCallbacks cb;
    cb.step = Fake::Step;
    // A null slot stands for a drawing without a finish routine. Its end must then go straight to
    // release.
    cb.finish = spec.finishSlot ? Fake::Finish : nullptr;
    cb.release = Fake::Release;
    cb.notify = spec.notify ? Fake::Notify : Fake::LayerOnlyNotify;
    uintptr_t handle = 0;
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. If
    // registration fails, the returned handle stays 0.
    EXPECT_EQ(AddAsyncDraw(spec.kind, cb, f, &handle), 0);
    if (out) *out = f;
    return handle;
  }

  // A command with the handle as its first argument, then numbers; the call's status, the result at 1.
  int CallWithHandle(const char* command, uintptr_t handle, std::optional<double> frame = std::nullopt) {
    // Clearing the stack first puts the command's first result at index 1, where Result reads it,
    // and keeps results of an earlier call from being taken for new ones.
    VmSetTop(L, 0);
    std::string name(command);
    // The global table is searched with the lower-case name, so "AsyncDrawFrame" is looked up as
    // "asyncdrawframe". The cast to unsigned char is needed because tolower is undefined for
    // negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    // Pushed as a pointer, because a plain number is never accepted as one of these objects.
    VmPushPointer(L, reinterpret_cast<void*>(handle));
    if (frame) VmPushNumber(L, *frame);
    return VmProtectedCall(L, frame ? 2 : 1, -1, 0);
  }
  // An empty stack gives -1, so a command that returned nothing cannot pass for one that answered
  // 0 or 1.
  int Result() { return VmGetTop(L) >= 1 ? static_cast<int>(VmToNumber(L, 1)) : -1; }

  // Looks the object up with number 0 and the handle, the form of id under which the registry
  // keeps these objects.
  static bool Registered(uintptr_t handle) {
    qzAsyncDraw* a = nullptr;
    return FindAsyncDraw({0, handle}, &a) == 0;
  }

  std::vector<std::unique_ptr<Fake>> fakes;
};

// ---- The state machine as one table ----

enum class Output {
  kDisplay,        // the display itself, layers off
  kLayers,         // the display itself, its layers flag set directly
  kSelectedBGPic,  // its own BGPic selected for layered drawing
  kBrush,
  kDoubleBuffer,
  kMask,
  kAlpha,
  // The object stays tied to the display that was current when it was registered, so making
  // display 2 afterwards is enough to produce the mismatch.
  kOtherDisplay,  // registered for display 1, display 2 current
};

// One call: kNext is the one-argument form.
constexpr int32_t kNext = INT32_MIN;
struct FrameCall {
  // A number one above the current frame steps, and other frames within the count seek. Zero or
  // less means the next frame, except that 0 before anything was drawn is the current frame and
  // draws nothing. From frame 1, for example, -5 steps to frame 2.
  int32_t frame;
  int code;
  // A 1 does not by itself mean the object is gone: a seek to the last frame answers 1 and leaves
  // it registered, and the call after that finishes and releases it.
  int result;  // checked when code is 0
};

struct MachineCase {
  const char* name;
  FakeSpec spec;
  Output output;
  std::vector<FrameCall> calls;
  std::string log;   // the callbacks the calls made, in order
  // Also decides what the closing cleanup must show: a registered object still has its release to
  // come, one that ended must not get a second.
  bool registered;   // still registered after the calls
  int32_t current;   // the fake's frame afterwards
  int contentRects;  // layer rectangles handed to the layer engine
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class Machine : public AsyncDrawTest, public ::testing::WithParamInterface<MachineCase> {};

// Sets up the output, makes the calls of one case and compares the log, the counters and the
// registration, then frees what is left to show that release ran exactly once in total.
TEST_P(Machine, CallsGiveTheirResultsAndCallbacksInOrder) {
  const MachineCase& c = GetParam();
  qzDisplay* d = MakeDisplay(1);
  if (c.output == Output::kLayers || c.output == Output::kSelectedBGPic) d->layersOn = 1;
  if (c.output == Output::kBrush || c.output == Output::kMask || c.output == Output::kAlpha)
    Ok("CreateBrush", {N(7), N(8), N(8)});
  // Mask and alpha channel are selected before the object is registered, the other outputs after
  // it. Registration has to succeed either way, since the output matters only when a frame is
  // drawn.
  if (c.output == Output::kMask) Ok("SelectMask", {N(7)});
  if (c.output == Output::kAlpha) Ok("SelectAlphaChannel", {N(7)});
  const uintptr_t h = Register(c.spec);
  Fake* f = fakes.back().get();
  switch (c.output) {
    case Output::kSelectedBGPic: Ok("SelectBGPic", {Nil()}); break;
    case Output::kBrush: Ok("SelectBrush", {N(7)}); break;
    case Output::kDoubleBuffer: Ok("BeginDoubleBuffer", {}); break;
    case Output::kOtherDisplay: MakeDisplay(2); break;
    default: break;
  }
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const FrameCall& call = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i) + " frame " + std::to_string(call.frame));
    const int rc = call.frame == kNext ? CallWithHandle("AsyncDrawFrame", h)
                                       : CallWithHandle("AsyncDrawFrame", h, static_cast<double>(call.frame));
    // ASSERT, because each call depends on the state the previous one left, and going on after a
    // wrong code would only add misleading failures.
    ASSERT_EQ(rc, call.code);
    if (rc == 0) {
      EXPECT_EQ(Result(), call.result);
    }
  }
  EXPECT_EQ(f->log, c.log);
  EXPECT_EQ(Registered(h), c.registered);
  // While the object is registered no release may have run. Once it is gone exactly one must have.
  EXPECT_EQ(f->releases, c.registered ? 0 : 1);
  EXPECT_EQ(f->current, c.current);
  EXPECT_EQ(f->locks, 0);  // a lock taken is always let go
  EXPECT_EQ(static_cast<int>(gContentRects.size()), c.contentRects);
  for (qzLayer* l : gContentRects) EXPECT_EQ(l, f->layer);

  // Whatever is left goes with its display's library, released once.
  switch (c.output) {
    case Output::kSelectedBGPic:
    case Output::kBrush:
    case Output::kMask:
    case Output::kAlpha: Ok("EndSelect", {}); break;
    case Output::kDoubleBuffer: Ok("EndDoubleBuffer", {}); break;
    default: break;
  }
  // For a case whose object already ended this must do nothing, so the count stays 1. For the
  // others it is the release itself, with flag 0 and without a finish before it.
  FreeAllAsyncDraws();
  EXPECT_EQ(f->releases, 1);
  if (c.registered) {
    EXPECT_TRUE(f->log.ends_with("release0")) << f->log;
  }
}

constexpr FakeSpec kEffect{};
// A single frame: the first step draws it and sets the finished flag.
constexpr FakeSpec kAtOnce{QZ_ADF_FX, 1};
// Both false values matter: the first selects the notify routine that answers only layer queries,
// the second leaves out the finish routine.
constexpr FakeSpec kMove{QZ_ADF_MOVEOBJECT, 10, false, false};
constexpr FakeSpec kFailingStep{QZ_ADF_FX, 10, true, true, kErrOutOfMemory};
constexpr FakeSpec kFailingSeek{QZ_ADF_FX, 10, true, true, 0, kErrWrongUsage};
constexpr FakeSpec kNoFinish{QZ_ADF_FX, 1, true, false};

constexpr int kOk = 0;
// Joined by single spaces, as Add joins the log entries. An eleventh step in the log would break
// the comparison.
const std::string kTenSteps = "step step step step step step step step step step";

// The end is always reported one call late. A ten-frame effect answers 0 to ten calls, the tenth
// of which draws the last frame, and only the eleventh answers 1, runs finish and release and
// removes the object. A script that loops until 1 therefore gets to show every frame. After a seek
// back from the end, as from 10 to 3, the object counts as running again and the next call steps
// to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, Machine,
    ::testing::Values(
        // One-argument form.
        MachineCase{"AStepThatFinishesAtOnceGivesZeroThenOneAndIsGone",
                    kAtOnce,
                    Output::kDisplay,
                    {{kNext, kOk, 0}, {kNext, kOk, 1}, {kNext, kErrObjectNotFound, 0}},
                    "step finish1 release1",
                    false,
                    1,
                    0},
        MachineCase{"ALoopUntilOneDrawsEveryFrameAndFreesAfterTheLast",
                    kEffect,
                    Output::kDisplay,
                    {{kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 0},
                     {kNext, kOk, 1}},
                    kTenSteps + " finish1 release1",
                    false,
                    10,
                    0},
        MachineCase{"WithoutAFinishRoutineTheEndOnlyReleases",
                    kNoFinish,
                    Output::kDisplay,
                    {{kNext, kOk, 0}, {kNext, kOk, 1}},
                    "step release1",
                    false,
                    1,
                    0},
        MachineCase{"AFailingStepPassesItsErrorAndStaysRegistered",
                    kFailingStep,
                    Output::kDisplay,
                    {{kNext, kErrOutOfMemory, 0}, {kNext, kErrOutOfMemory, 0}},
                    "step step",
                    true,
                    0,
                    0},
        MachineCase{"AStepIntoASelectedBGPicIsLockedAndItsLayerRefreshed",
                    kAtOnce,
                    Output::kSelectedBGPic,
                    {{kNext, kOk, 0}, {kNext, kOk, 1}},
                    "lock1 step lock0 finish1 release1",
                    false,
                    1,
                    1},
        MachineCase{"AFailingStepIntoASelectedBGPicStillLetsGoOfTheLock",
                    kFailingStep,
                    Output::kSelectedBGPic,
                    {{kNext, kErrOutOfMemory, 0}},
                    "lock1 step lock0",
                    true,
                    0,
                    0},
        // Output refusals: nothing is called.
        MachineCase{
            "ASelectedBrushRefuses", kEffect, Output::kBrush, {{kNext, kErrSelectBrushActive, 0}}, "", true, 0, 0},
        MachineCase{"DoubleBufferingRefuses",
                    kEffect,
                    Output::kDoubleBuffer,
                    {{kNext, kErrEndDoubleBufferingFirst, 0}, {3, kErrEndDoubleBufferingFirst, 0}},
                    "",
                    true,
                    0,
                    0},
        MachineCase{"ASelectedMaskRefuses", kEffect, Output::kMask, {{kNext, kErrSelectMaskActive, 0}}, "", true, 0, 0},
        MachineCase{"ASelectedAlphaChannelRefuses",
                    kEffect,
                    Output::kAlpha,
                    {{kNext, kErrSelectAlphaChannelActive, 0}},
                    "",
                    true,
                    0,
                    0},
        MachineCase{"AnotherCurrentDisplayRefuses",
                    kEffect,
                    Output::kOtherDisplay,
                    {{kNext, kErrAsyncDrawOtherDisplay, 0}, {5, kErrAsyncDrawOtherDisplay, 0}},
                    "",
                    true,
                    0,
                    0},
        // Frame form.
        MachineCase{"FrameNumbersNeedLayers", kEffect, Output::kDisplay, {{3, kErrRequiresLayers, 0}}, "", true, 0, 0},
        MachineCase{"AFrameAheadSeeksAndRedraws", kEffect, Output::kLayers, {{5, kOk, 0}}, "seek5 redraw", true, 5, 0},
        MachineCase{"TheLastFrameIsReachedByASeekAndFinishedByTheNextCall",
                    kEffect,
                    Output::kLayers,
                    {{10, kOk, 1}, {kNext, kOk, 1}},
                    "seek10 redraw finish1 release1",
                    false,
                    10,
                    0},
        MachineCase{"AFinishedObjectEndsOnAFrameBeyondTheCount",
                    kEffect,
                    Output::kLayers,
                    {{10, kOk, 1}, {11, kOk, 1}},
                    "seek10 redraw finish1 release1",
                    false,
                    10,
                    0},
        MachineCase{"AFrameBeyondTheCountIsOutOfRange",
                    kEffect,
                    Output::kLayers,
                    {{11, kErrAnimationFrameOutOfRange, 0}},
                    "",
                    true,
                    0,
                    0},
        MachineCase{"TheCurrentFrameDrawsNothing",
                    kEffect,
                    Output::kLayers,
                    {{4, kOk, 0}, {4, kOk, 0}},
                    "seek4 redraw",
                    true,
                    4,
                    0},
        MachineCase{"FrameZeroBeforeTheFirstIsTheCurrentOne", kEffect, Output::kLayers, {{0, kOk, 0}}, "", true, 0, 0},
        MachineCase{"TheNextFrameAndFrameZeroStep",
                    kEffect,
                    Output::kLayers,
                    {{1, kOk, 0}, {2, kOk, 0}, {0, kOk, 0}},
                    "step step step",
                    true,
                    3,
                    0},
        MachineCase{"ANegativeFrameIsFrameZero",
                    kEffect,
                    Output::kLayers,
                    {{1, kOk, 0}, {-5, kOk, 0}},
                    "step step",
                    true,
                    2,
                    0},
        MachineCase{"ASeekBackGoesBack",
                    kEffect,
                    Output::kLayers,
                    {{7, kOk, 0}, {2, kOk, 0}},
                    "seek7 redraw seek2 redraw",
                    true,
                    2,
                    0},
        MachineCase{"ASeekBackFromTheEndClearsFinished",
                    kEffect,
                    Output::kLayers,
                    {{10, kOk, 1}, {3, kOk, 0}, {kNext, kOk, 0}},
                    "seek10 redraw seek3 redraw step",
                    true,
                    4,
                    0},
        MachineCase{
            "AFailingSeekPassesItsError", kFailingSeek, Output::kLayers, {{6, kErrWrongUsage, 0}}, "seek6", true, 0, 0},
        MachineCase{"ASeekInASelectedBGPicRefreshesTheLayerInsteadOfRedrawing",
                    kEffect,
                    Output::kSelectedBGPic,
                    {{6, kOk, 0}},
                    "seek6",
                    true,
                    6,
                    1},
        MachineCase{"AMoveAnswersFrameNumbersWithOutOfRange",
                    kMove,
                    Output::kLayers,
                    {{1, kErrAnimationFrameOutOfRange, 0}, {0, kOk, 0}},
                    "",
                    true,
                    0,
                    0},
        MachineCase{"AFinishedMoveEndsOnAnyFrame",
                    {QZ_ADF_MOVEOBJECT, 1, false, false},
                    Output::kLayers,
                    {{kNext, kOk, 0}, {3, kOk, 1}},
                    "step release1",
                    false,
                    1,
                    0}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

// ---- The other ways out: release runs exactly once ----

TEST_F(AsyncDrawTest, CancelReleasesWithZeroAndNoFinish) {
  MakeDisplay();
  Fake* f = nullptr;
  const uintptr_t h = Register(kEffect, &f);
  ASSERT_EQ(CallWithHandle("AsyncDrawFrame", h), 0);
  ASSERT_EQ(CallWithHandle("CancelAsyncDraw", h), 0);
  // The command leaves no result for the script.
  EXPECT_EQ(VmGetTop(L), 0);
  EXPECT_EQ(f->log, "step release0");
  // The handle is stale by now. The lookup has to fail before any callback is reached, which the
  // unchanged release count confirms.
  EXPECT_EQ(CallWithHandle("CancelAsyncDraw", h), kErrObjectNotFound);
  EXPECT_EQ(f->releases, 1);
}

TEST_F(AsyncDrawTest, FinishAsyncDrawFinishesAndReleasesWithTheFinishedFlag) {
  MakeDisplay();
  Fake* a = nullptr;
  Fake* b = nullptr;
  const uintptr_t running = Register(kEffect, &a);
  const uintptr_t done = Register(kAtOnce, &b);
  ASSERT_EQ(CallWithHandle("AsyncDrawFrame", done), 0);  // its only frame: finished, still registered
  ASSERT_EQ(CallWithHandle("FinishAsyncDraw", running), 0);
  ASSERT_EQ(CallWithHandle("FinishAsyncDraw", done), 0);
  // This one was never stepped, so both callbacks get flag 0. The other had drawn its only frame
  // and gets 1 in both.
  EXPECT_EQ(a->log, "finish0 release0");
  EXPECT_EQ(b->log, "step finish1 release1");
  EXPECT_EQ(CallWithHandle("FinishAsyncDraw", done), kErrObjectNotFound);
  EXPECT_EQ(a->releases + b->releases, 2);
}

TEST_F(AsyncDrawTest, CancelAndFinishLookAtNeitherTheOutputNorTheDisplay) {
  MakeDisplay(1);
  Fake* a = nullptr;
  Fake* b = nullptr;
  const uintptr_t h1 = Register(kEffect, &a);
  const uintptr_t h2 = Register(kEffect, &b);
  MakeDisplay(2);
  // With display 2 current and double buffering on, AsyncDrawFrame would refuse these objects for
  // two reasons. Ending them draws no frame, so neither may stand in the way.
  Ok("BeginDoubleBuffer", {});
  EXPECT_EQ(CallWithHandle("FinishAsyncDraw", h1), 0);
  EXPECT_EQ(CallWithHandle("CancelAsyncDraw", h2), 0);
  Ok("EndDoubleBuffer", {});
  // As TearDown allows at most one release per fake, a sum of 2 means one each.
  EXPECT_EQ(a->releases + b->releases, 2);
}

TEST_F(AsyncDrawTest, ANumberIsNeverAnAsyncDrawObject) {
  MakeDisplay();
  Register(kEffect);
  // An object is registered here, so the error comes from the kind of argument and not from an
  // empty registry.
  ASSERT_EQ(Call("AsyncDrawFrame", {N(3)}), kErrCouldNotFindAsyncDraw);
  // The rejected number is kept for the error message.
  EXPECT_EQ(gErrorState.number, 3);
  EXPECT_EQ(Call("CancelAsyncDraw", {N(0)}), kErrCouldNotFindAsyncDraw);
  EXPECT_EQ(Call("FinishAsyncDraw", {N(1)}), kErrCouldNotFindAsyncDraw);
  EXPECT_EQ(Call("AsyncDrawFrame", {S("x")}), kErrNumberExpectedInArgument);
  EXPECT_EQ(Call("AsyncDrawFrame", {}), kErrNotEnoughArguments);
  // No call above got as far as the object, so it is still registered and has to go before
  // TearDown checks the list.
  FreeAllAsyncDraws();
}

TEST_F(AsyncDrawTest, ADisplayInUseCannotBeFreedOrMadeAnewAndLibraryShutdownReleasesEverything) {
  MakeDisplay(1);
  Fake* a = nullptr;
  Register(kEffect, &a);
  MakeDisplay(2);
  Fake* b = nullptr;
  Register(kEffect, &b);
  // Display 2 is the current one, so the refusals below come from the object on display 1 and not
  // from that display being in use for output.
  Ok("SelectDisplay", {N(2)});
  EXPECT_EQ(Call("FreeDisplay", {N(1)}), kErrDisplayHasAsyncDraw);
  // Creating a display under a number already taken would replace the old one, which the object
  // still draws on, so it is refused with the same error as freeing it.
  EXPECT_EQ(Call("CreateDisplay", {N(1)}), kErrDisplayHasAsyncDraw);
  EXPECT_NE(Display(1), nullptr);
  EXPECT_TRUE(IsDisplayUsedByAsyncDraw(Display(1)));
  CloseDisplayLibrary();  // as at shutdown: the objects go before the displays
  EXPECT_EQ(AsyncDrawList(), nullptr);
  EXPECT_EQ(a->log, "release0");
  EXPECT_EQ(b->log, "release0");
}

TEST_F(AsyncDrawTest, ADisplayIsFreedOnceItsObjectsAreGone) {
  MakeDisplay(1);
  const uintptr_t h = Register(kEffect);
  MakeDisplay(2);
  // The object belongs to display 1 while display 2 is current. Removing it lifts the hold on
  // display 1, and the free that follows succeeds.
  ASSERT_EQ(CallWithHandle("CancelAsyncDraw", h), 0);
  Ok("FreeDisplay", {N(1)});
  EXPECT_EQ(Display(1), nullptr);
}

TEST_F(AsyncDrawTest, ANewPictureForTheDisplayEndsEveryObject) {
  MakeDisplay(1);
  Fake* f = nullptr;
  Register(kEffect, &f);
  Ok("CreateBGPic", {N(5), N(64), N(48)});
  // Showing another BGPic takes away the picture the drawings worked on. They are dropped with
  // flag 0 and no finish, so nothing more is drawn.
  Ok("DisplayBGPic", {N(5)});
  EXPECT_EQ(AsyncDrawList(), nullptr);
  EXPECT_EQ(f->log, "release0");
}

// ---- The queries the other libraries make ----

TEST_F(AsyncDrawTest, QueriesReachTheObjectsThatAnswerThem) {
  qzDisplay* d = MakeDisplay();
  // With nothing registered the answer is null and not an error.
  EXPECT_EQ(QueryEffectAsyncDraws(), nullptr);
  Fake* move = nullptr;
  Fake* quiet = nullptr;
  Fake* effect = nullptr;
  Register({QZ_ADF_MOVEOBJECT, 10, false}, &move);
  Register(kEffect, &quiet);  // an effect that works on no BGPic yet
  const uintptr_t h = Register(kEffect, &effect);
  // Set after registration, which works because the query asks each object's notify routine at the
  // time of the call. The search must go on past the effect that answers null to reach this one.
  effect->bgpic = d->bgpic;
  move->bgpic = reinterpret_cast<qzBGPic*>(uintptr_t{0x77});  // asked for nothing: moves are not effects
  move->layer = reinterpret_cast<qzLayer*>(uintptr_t{0x6000});
  EXPECT_EQ(QueryEffectAsyncDraws(), d->bgpic);
  // Unlike the BGPic query, this one asks moves as well, so the layer of either kind counts as in
  // use.
  EXPECT_TRUE(IsObjectUsedByAsyncDraw(move->layer));
  EXPECT_TRUE(IsObjectUsedByAsyncDraw(effect->layer));
  EXPECT_FALSE(IsObjectUsedByAsyncDraw(reinterpret_cast<qzLayer*>(uintptr_t{0x7000})));
  // The command goes to all three objects. The move's routine returns 0 for a command it doesn't
  // know, so the total answer is still 0.
  EXPECT_EQ(NotifyAsyncDraws(QZ_ADN_REDRAW, nullptr), 0);
  EXPECT_EQ(quiet->log, "redraw");
  EXPECT_EQ(effect->log, "redraw");
  EXPECT_EQ(move->log, "");  // its notify handles only the layer queries
  EXPECT_EQ(CountAsyncDraws(), 3);
  qzAsyncDraw* found = nullptr;
  ASSERT_EQ(FindAsyncDraw({0, h}, &found), 0);
  EXPECT_EQ(found->id.number, 0);
  EXPECT_EQ(found->id.handle, h);
  EXPECT_EQ(found->display, d);
  EXPECT_EQ(found->kind, QZ_ADF_FX);
  FreeAllAsyncDraws();
  EXPECT_EQ(CountAsyncDraws(), 0);
}

}  // namespace
