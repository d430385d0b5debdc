// The sample commands through the VM, on the manual audio back end and a fake clock.
#include <cmath>
#include <functional>
#include <variant>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"
#include "module_fixture.h"
#include "platform/audio_backend.h"
#include "platform/platform.h"
#include "runtime/road/option_tags.h"
#include "sound/audio_engine.h"
#include "sound/sound_library.h"
#include "sound_fixtures.h"

namespace {

// A table argument: numeric keys from 0, or named fields.
struct Table {
  // These keys are pushed as strings, so a field named "1" is not the same entry as the item with
  // the number key 1.
  std::vector<std::pair<std::string, ScriptValue>> fields;
  std::vector<ScriptValue> items;
};

// Runs script commands against a device that the test pulls by hand. A test calls Run, pulls
// frames, then reads the results from the VM stack, the samples from the pull and the rest through
// Attribute, Events and ChannelState.
class SoundCommands : public CommandTest {
 protected:
  // The fake clock and the manual device go in before the base fixture starts, and TearDown takes
  // them out after it has ended, so whatever the base does in between meets the fakes and not the
  // real ones.
  void SetUp() override {
    auto fake = std::make_unique<qz::FakeClock>();
    clock = fake.get();
    savedClock = qz::platform().setClock(std::move(fake));
    auto manual = std::make_unique<qz::ManualAudioBackend>(48000, clock);
    device = manual.get();
    savedBackend = qz::SetAudioBackend(std::move(manual));
    // A global that outlives a test. Some tests switch no-sound mode on, which would silence every
    // test after them, so it is cleared both here and in TearDown.
    gSoundSettings.noSound = 0;
    SetRuntimeOption(kQzTagQuiet, 1);
    CommandTest::SetUp();
  }
  void TearDown() override {
    CommandTest::TearDown();
    gSoundSettings.noSound = 0;
    // The event switches are global too; without this, a test that turns on end events would leave
    // them on for the next one.
    SetSoundOption(nullptr, kQzTagSampleLoopEvents, 0);
    SetSoundOption(nullptr, kQzTagSampleEndEvents, 0);
    qz::SetAudioBackend(std::move(savedBackend));
    qz::platform().setClock(std::move(savedClock));
  }

  // Leaves the new table on top of the stack, where the call expects its argument. Items go in
  // under number keys from 0, fields under string keys.
  void PushTable(const Table& t) {
    VmNewTable(L);
    for (size_t i = 0; i < t.items.size(); ++i) {
      VmPushNumber(L, static_cast<double>(i));
      PushValue(t.items[i]);
      // With the key and the value pushed above it, the table sits at -3; the call takes both off
      // again, so the table is back on top for the next entry.
      VmSetTable(L, -3);
    }
    for (const auto& [key, value] : t.fields) {
      VmPushString(L, key.c_str());
      PushValue(value);
      VmSetTable(L, -3);
    }
  }

  // Calls with arguments that may be tables.
  using Arg = std::variant<ScriptValue, Table>;
  // Returns 0 or the error code of the command. The stack is emptied first, so the results of this
  // call start at index 1 and those of the call before are lost: read them before the next Run.
  int Run(const char* command, const std::vector<Arg>& args) {
    VmSetTop(L, 0);
    std::string name(command);
    // Commands are registered as globals under lower-case names, so the mixed-case spelling used
    // in the tests has to be folded. The cast to unsigned char keeps tolower within its valid
    // range.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    for (const Arg& a : args) {
      if (const auto* v = std::get_if<ScriptValue>(&a)) PushValue(*v);
      else PushTable(std::get<Table>(a));
    }
    // The function was pushed before its arguments, as the call requires; -1 keeps however many
    // results the command returns.
    return VmProtectedCall(L, static_cast<int>(args.size()), -1, 0);
  }

  // A mono 8-bit signed sample of n frames of one value, made with CreateSample.
  void Create(int id, int frames, int value = 64, int pitch = 48000) {
    // At the default pitch one source frame gives one output frame and 48 frames last 1 ms. The
    // default value 64 plays as 64 / 128 = 0.5 at full volume.
    Table t;
    for (int i = 0; i < frames; ++i) t.items.push_back(N(value));
    ASSERT_EQ(Run("CreateSample", {N(id), t, N(pitch)}), 0);
  }

  // Answers INT32_MIN when the request is refused, which keeps a refusal apart from the answers 0
  // and -1 that some requests give. The second value comes back in the handle field and is left
  // untouched on refusal.
  int32_t Attribute(uint32_t request, int32_t number, int32_t* second = nullptr) {
    qzAttributeQuery q{number, 0};
    if (!GetSoundOption(nullptr, request, reinterpret_cast<uintptr_t>(&q))) return INT32_MIN;
    if (second) *second = static_cast<int32_t>(static_cast<intptr_t>(q.handle));
    return q.number;
  }

  // Channel events have to be delivered before they can be popped. The queue is emptied, so a
  // second call returns only what happened since the first.
  std::vector<qzAudioEventRecord> Events() {
    DeliverChannelEvents();
    std::vector<qzAudioEventRecord> out;
    qzAudioEventRecord e;
    while (PopAudioEvent(&e.type, &e.id, &e.time, &e.passes)) out.push_back(e);
    return out;
  }

  // Counts every state other than free, so a channel that is prepared but not yet started is
  // included.
  int BusyChannels() {
    int n = 0;
    for (int b = 0; b < kAudioChannels; ++b) n += ChannelState(b) != kChannelFree;
    return n;
  }

  // These two are borrowed: the platform owns the clock and the sound layer owns the device once
  // they are installed, and both pointers are stale after TearDown.
  qz::FakeClock* clock = nullptr;
  qz::ManualAudioBackend* device = nullptr;
  // What was installed before the test, kept here so that TearDown can put it back.
  std::unique_ptr<qz::Clock> savedClock;
  std::unique_ptr<qz::AudioBackend> savedBackend;
};

TEST_F(SoundCommands, CreateSampleCountsFromIndexZeroToTheFirstNilAndKeepsTheLowByte) {
  EXPECT_EQ(Run("CreateSample", {N(1), Table{}, N(8000)}), kErrWrongUsage);
  Table gap;
  // The string key "1" does not count as an item, so the table is as empty as the one above.
  gap.fields = {{"1", N(5)}};
  EXPECT_EQ(Run("CreateSample", {N(1), gap, N(8000)}), kErrWrongUsage);
  Table bytes;
  // As signed low bytes these are -1, -1, -128, -128 and 1: 255 is 0xFF and 128 is 0x80, while 1.9
  // loses its fraction.
  bytes.items = {N(255), N(-1), N(128), N(-128), N(1.9)};
  ASSERT_EQ(Run("CreateSample", {N(1), bytes, N(8000)}), 0);
  EXPECT_EQ(Attribute(8, 1), 0);  // MONO8
  EXPECT_EQ(Attribute(10, 1), 8000);
  EXPECT_EQ(Attribute(9, 1), 0);  // 5 frames at 8000 Hz: 0.6 ms
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  // The output is interleaved stereo, so source frame n is found on the left at index 2 * 6 * n:
  // 0, 12, 24, 36 and 48.
  const std::vector<float> out = device->pull(30, 30);
  // 8000 Hz into 48000: every source frame is six output frames; compare at the source points.
  EXPECT_FLOAT_EQ(out[0], -1.0f / 128.0f);
  EXPECT_FLOAT_EQ(out[12], -1.0f / 128.0f);
  EXPECT_FLOAT_EQ(out[24], -1.0f);
  EXPECT_FLOAT_EQ(out[36], -1.0f);
  EXPECT_FLOAT_EQ(out[48], 1.0f / 128.0f);
  Table text;
  // A number followed by a string is an error and does not end the sample the way a nil does.
  text.items = {N(1), S("x")};
  EXPECT_EQ(Run("CreateSample", {N(2), text, N(8000)}), kErrNumberExpectedInTable);
}

TEST_F(SoundCommands, CreateSampleRefusesARateThatIsNoThirtyTwoBitNumber) {
  Table t;
  t.items = {N(1), N(2)};
  // The last two are the first whole numbers outside the range on either side. A refused call must
  // leave no sample behind, hence the count.
  for (double rate : {1e300, -1e300, std::nan(""), 2147483648.0, -2147483649.0}) {
    EXPECT_EQ(Run("CreateSample", {N(1), t, N(rate)}), kErrWrongUsage) << rate;
    EXPECT_EQ(CountSamples(), 0) << rate;
  }
  // The fraction is dropped before the range matters: 2147483647.9 becomes 2147483647, the largest
  // value that fits.
  ASSERT_EQ(Run("CreateSample", {N(1), t, N(2147483647.9)}), 0);
  EXPECT_EQ(Attribute(10, 1), 2147483647);
  ASSERT_EQ(Run("CreateSample", {N(2), t, N(-2147483648.0)}), 0);
  EXPECT_EQ(Attribute(10, 2), INT32_MIN);
}

TEST_F(SoundCommands, CreateSampleKeepsTheLowByteOfHugeValues) {
  // Every integer beyond 2^63 is a multiple of 256; NaN has no integer and gives 0.
  Table bytes;
  // 4294967297 is 2^32 + 1, so its low byte is 1 and it plays as 1/128; its negative ends in 0xFF,
  // which is -1.
  bytes.items = {N(1e300), N(-1e300), N(4294967297.0), N(-4294967297.0), N(std::nan(""))};
  ASSERT_EQ(Run("CreateSample", {N(1), bytes, N(8000)}), 0);
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  const std::vector<float> out = device->pull(30, 30);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[12], 0.0f);
  EXPECT_FLOAT_EQ(out[24], 1.0f / 128.0f);
  EXPECT_FLOAT_EQ(out[36], -1.0f / 128.0f);
  EXPECT_FLOAT_EQ(out[48], 0.0f);
}

// Without a number of its own the sample is named by the pointer value the command returns, the
// one result on the stack.
TEST_F(SoundCommands, CreateSampleWithNilGivesAHandle) {
  Table t;
  t.items = {N(1), N(2)};
  ASSERT_EQ(Run("CreateSample", {Nil(), t, N(8000)}), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(VmType(L, 1), kVmTagPointer);
  EXPECT_EQ(CountSamples(), 1);
}

// The arguments are pairs of a sample and its times. Nine values are four pairs and one over; the
// whole call is refused and no channel is taken, not even for the pairs that are valid.
TEST_F(SoundCommands, PlaySampleTakesAtMostFourPairsAndStartsThemTogether) {
  Create(1, 4800);
  EXPECT_EQ(Run("PlaySample", {N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1)}), kErrWrongUsage);
  EXPECT_EQ(BusyChannels(), 0);
  ASSERT_EQ(Run("PlaySample", {N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1)}), 0);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(ChannelState(b), kChannelSample);
  EXPECT_EQ(ChannelState(4), kChannelFree);
}

// Sample 7 does not exist, so the code shows which check came first: wrong usage for a time of 0
// or -5, and the missing sample only once the time is valid.
TEST_F(SoundCommands, ATimeOfZeroIsRefusedBeforeTheSampleIsLookedUp) {
  Table t;
  t.fields = {{"time", N(0)}};
  EXPECT_EQ(Run("PlaySample", {N(7), t}), kErrWrongUsage);
  t.fields = {{"time", N(-5)}};
  EXPECT_EQ(Run("PlaySample", {N(7), t}), kErrWrongUsage);
  t.fields = {{"time", N(10)}};
  EXPECT_EQ(Run("PlaySample", {N(7), t}), kErrCouldNotFindSample);
}

TEST_F(SoundCommands, TimesWinsOverATimeLimit) {
  SetRuntimeOption(kQzTagSampleEndEvents, 1);
  Create(1, 480);  // 10 ms
  Table t;
  // A limit of 15 ms would cut the sample in its second pass. With three times given, it runs 3 *
  // 10 ms, and the end event reports 30 ms and 3 passes.
  t.fields = {{"time", N(15)}, {"times", N(3)}};
  ASSERT_EQ(Run("PlaySample", {N(1), t}), 0);
  // 4800 frames are 100 ms, well past the 30 ms the sample needs.
  device->pull(4800, 48);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kAudioEventSampleEnd);
  EXPECT_EQ(events[0].time, 30u);
  EXPECT_EQ(events[0].passes, 3u);
  EXPECT_EQ(events[0].id, (qzObjectId{1, 0}));
}

TEST_F(SoundCommands, ZeroOrNilTimesPlayWithoutEnd) {
  Create(1, 480);
  for (const ScriptValue& times : {N(0), Nil()}) {
    ASSERT_EQ(Run("PlaySample", {N(1), times}), 0);
    // One second covers the 10 ms sample a hundred times over, so anything but endless play would
    // have ended by now.
    device->pull(48000, 480);
    ASSERT_EQ(Run("IsSamplePlaying", {N(1)}), 0);
    EXPECT_EQ(VmToNumber(L, 1), 1);
    // The loop needs this: an endless sample would otherwise keep its channel and still be playing
    // in the second round.
    ASSERT_EQ(Run("StopSample", {N(1)}), 0);
    ASSERT_EQ(Run("IsSamplePlaying", {N(1)}), 0);
    EXPECT_EQ(VmToNumber(L, 1), 0);
  }
}

// The sample plays at 0.5. The special values -90000, -80000 and -100000 give left, right and
// centre, where centre keeps the full 0.5 on both sides. Plain values are held to the range: 300
// ends up hard right and -5 hard left.
TEST_F(SoundCommands, PanningFieldsMapTheSpecialCoordinatesAndClamp) {
  Create(1, 100, 64);
  const struct {
    double panning;
    float left, right;
  } cases[] = {{-90000, 0.5f, 0.0f}, {-80000, 0.0f, 0.5f}, {-100000, 0.5f, 0.5f}, {300, 0.0f, 0.5f}, {-5, 0.5f, 0.0f}};
  for (const auto& c : cases) {
    Table t;
    t.fields = {{"panning", N(c.panning)}};
    ASSERT_EQ(Run("PlaySample", {N(1), t}), 0);
    const std::vector<float> out = device->pull(100, 100);
    EXPECT_FLOAT_EQ(out[0], c.left) << c.panning;
    EXPECT_FLOAT_EQ(out[1], c.right) << c.panning;
    // Frees the channel, so that only one pass is heard in each round.
    ASSERT_EQ(Run("StopSample", {N(1)}), 0);
  }
  Table bad;
  bad.fields = {{"volume", S("loud")}};
  EXPECT_EQ(Run("PlaySample", {N(1), bad}), kErrNumberExpectedInTable);
}

// Sample 2 lasts 1 ms and sample 1 a full second. Together they fill all eight channels; the 10 ms
// pull ends only the short one, and its channel can be taken again without Events being called
// first.
TEST_F(SoundCommands, EightBusyChannelsRefuseTheNinthUntilOneIsReleased) {
  Create(1, 48000);
  Create(2, 48);
  ASSERT_EQ(Run("PlaySample", {N(2)}), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  EXPECT_EQ(Run("PlaySample", {N(1)}), kErrCouldNotAllocateAudioChannel);
  device->pull(480);
  EXPECT_EQ(Run("PlaySample", {N(1)}), 0);
}

// Pairs are prepared one by one and started together at the end. Sample 9 is missing, so the call
// fails after the first pair has taken channel 0, and the start is never reached.
TEST_F(SoundCommands, AFailedPairLeavesTheEarlierPairsPreparedUntilTheNextPlaySample) {
  Create(1, 4800);
  EXPECT_EQ(Run("PlaySample", {N(1), N(1), N(9), N(1)}), kErrCouldNotFindSample);
  EXPECT_EQ(ChannelState(0), kChannelStarting);
  ASSERT_EQ(Run("IsSamplePlaying", {N(1)}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 1);  // prepared counts as playing
  // A prepared channel is silent until it is started, however much is pulled.
  EXPECT_EQ(device->pull(480)[0], 0.0f);
  // The start at the end of this call covers every prepared channel, so the one left over begins
  // along with the new one.
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  EXPECT_EQ(ChannelState(0), kChannelSample);
  EXPECT_EQ(ChannelState(1), kChannelSample);
}

TEST_F(SoundCommands, SetVolumeTakesPercentagesOfSixtyFourAndClamps) {
  Create(1, 100, 64);
  const struct {
    ScriptValue volume;
    // The level follows the cube root of volume / 64: 8 gives cbrt(1/8) = 0.5, which halves the
    // sample's 0.5 to 0.25. 50% stands for 32, 100 is held to 64, and -1 to 0.
    float level;
  } cases[] = {{S("50%"), 0.5f * std::cbrt(0.5f)}, {N(100), 0.5f}, {N(-1), 0.0f}, {N(8), 0.25f}};
  for (const auto& c : cases) {
    ASSERT_EQ(Run("SetVolume", {N(1), c.volume}), 0);
    ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
    EXPECT_NEAR(device->pull(100, 100)[0], c.level, 1e-6) << c.volume;
    ASSERT_EQ(Run("StopSample", {N(1)}), 0);
  }
  EXPECT_EQ(Attribute(10, 1), 48000);  // the pitch stays
}

// Times 0 keeps the sample playing while its volume changes, and the next pull already has the new
// level: 0.5 * cbrt(8 / 64) = 0.25.
TEST_F(SoundCommands, SetVolumeReachesPlayingChannelsButSetPitchOnlyTheNextPlay) {
  Create(1, 4800, 64);
  ASSERT_EQ(Run("PlaySample", {N(1), N(0)}), 0);
  ASSERT_EQ(Run("SetVolume", {N(1), N(8)}), 0);
  EXPECT_FLOAT_EQ(device->pull(10, 10)[0], 0.25f);
  ASSERT_EQ(Run("SetPitch", {N(1), N(24000)}), 0);
  EXPECT_EQ(Attribute(10, 1), 24000);
  // The new pitch is taken up when a sample is played, so the running channel is stopped and the
  // sample played afresh before its length is measured.
  ASSERT_EQ(Run("StopSample", {N(1)}), 0);
  SetRuntimeOption(kQzTagSampleEndEvents, 1);
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  device->pull(48000, 480);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].time, 200u);  // 4800 frames at 24000 Hz
  // The length in milliseconds is worked out from the current pitch, so halving the pitch doubles
  // it from 100 to 200.
  EXPECT_EQ(Attribute(9, 1), 200);
}

// Stopping or freeing goes by sample and not by channel, and the channels are free at once,
// without a pull in between. Freeing a playing sample has to silence it, or the channels would go
// on reading its data.
TEST_F(SoundCommands, OneSampleTwiceTakesTwoChannelsAndStopOrFreeSilencesBoth) {
  Create(1, 4800);
  ASSERT_EQ(Run("PlaySample", {N(1), N(1), N(1), N(1)}), 0);
  EXPECT_EQ(BusyChannels(), 2);
  ASSERT_EQ(Run("StopSample", {N(1)}), 0);
  EXPECT_EQ(BusyChannels(), 0);
  ASSERT_EQ(Run("PlaySample", {N(1), N(1), N(1), N(1)}), 0);
  ASSERT_EQ(Run("FreeSample", {N(1)}), 0);
  EXPECT_EQ(BusyChannels(), 0);
  EXPECT_EQ(Run("IsSamplePlaying", {N(1)}), kErrCouldNotFindSample);
  EXPECT_EQ(CountSamples(), 0);
}

// Loading into a number that is in use gives up the old sample even when the new file cannot be
// read.
TEST_F(SoundCommands, AFailedLoadLeavesNoSampleUnderItsNumber) {
  Create(1, 10);
  EXPECT_EQ(Run("LoadSample", {N(1), S("/nonexistent/x.wav")}), kErrCannotReadFile);
  EXPECT_EQ(Run("IsSamplePlaying", {N(1)}), kErrCouldNotFindSample);
}

TEST_F(SoundCommands, LoadSampleReadsAFileAndReportsItsAttributes) {
  ASSERT_EQ(Run("LoadSample", {N(3), S(Fixture("sine.wav"))}), 0);
  // With a number given there is no handle to return, so the stack stays empty.
  EXPECT_EQ(VmGetTop(L), 0);
  EXPECT_EQ(Attribute(8, 3), 3);  // STEREO16
  EXPECT_EQ(Attribute(9, 3), 1000);
  EXPECT_EQ(Attribute(10, 3), 44100);
  EXPECT_EQ(Run("LoadSample", {N(4), S(Fixture("cbr128.mp3"))}), kErrCannotLoadStreamAsSample);
  EXPECT_EQ(Run("LoadSample", {N(4), S(Fixture("sine24.wav"))}), kErrOnly8Or16BitSounds);
  ASSERT_EQ(Run("IsSample", {S(Fixture("cbr128.mp3"))}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  // IsSample is wider than LoadSample: the 24-bit file is recognised as a sample although loading
  // it was refused above.
  ASSERT_EQ(Run("IsSample", {S(Fixture("sine24.wav"))}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 1);
}

TEST_F(SoundCommands, ThePositionRequestFollowsThePlayingPass) {
  Create(1, 4800);  // 100 ms
  int32_t passes = 0;
  EXPECT_EQ(Attribute(17, 1, &passes), -1);
  EXPECT_EQ(passes, -1);
  ASSERT_EQ(Run("PlaySample", {N(1), N(0)}), 0);
  // 250 ms are two whole passes of 100 ms and half of a third, so the position is close to 50 ms
  // and the count of finished passes is 2.
  device->pull(48 * 250, 48);
  EXPECT_NEAR(Attribute(17, 1, &passes), 49, 1);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(Attribute(17, 9, &passes), -1);  // a missing sample is answered too
  EXPECT_EQ(Attribute(8, 9), INT32_MIN);     // ... the other requests are not
}

TEST_F(SoundCommands, WaitSampleEndReturnsOnceTheSampleHasPlayed) {
  Create(1, 480);
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  // The 10 ms sample is played out by a 20 ms pull before the wait begins, so the wait finds it
  // already over.
  device->pull(960);
  ASSERT_EQ(Run("WaitSampleEnd", {N(1)}), 0);
  EXPECT_EQ(BusyChannels(), 0);
}

// No sample exists here, yet playing and freeing number 1 succeed where they would normally report
// it missing. Even the load with nil returns no handle, and the device is never opened.
TEST_F(SoundCommands, InNoSoundModeTheCommandsDoNothingAndReportNothing) {
  SetRuntimeOption(kQzTagNoSound, 1);
  ASSERT_EQ(Run("LoadSample", {Nil(), S(Fixture("sine.wav"))}), 0);
  EXPECT_EQ(VmGetTop(L), 0);
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  ASSERT_EQ(Run("FreeSample", {N(1)}), 0);
  ASSERT_EQ(Run("IsSound", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  EXPECT_FALSE(device->isOpen());
  EXPECT_EQ(CountSamples(), 0);
}

TEST_F(SoundCommands, WithoutADeviceTheFirstLoadTurnsOnNoSoundMode) {
  device->failNextOpen();
  ASSERT_EQ(Run("IsSound", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  EXPECT_EQ(gSoundSettings.noSound, 0u);  // IsSound does not set it
  // Armed a second time, because IsSound used up the first failure with its own attempt to open
  // the device.
  device->failNextOpen();
  // The load answers 0 although it made no sample: a missing device switches the program to
  // silence instead of stopping it with an error.
  ASSERT_EQ(Run("LoadSample", {N(1), S(Fixture("sine.wav"))}), 0);
  EXPECT_EQ(gSoundSettings.noSound, 1u);
  EXPECT_EQ(CountSamples(), 0);
}

TEST_F(SoundCommands, SetMasterVolumeChangesNothing) {
  Create(1, 100, 64);
  ASSERT_EQ(Run("SetMasterVolume", {N(10)}), 0);
  ASSERT_EQ(Run("PlaySample", {N(1)}), 0);
  // Still 64 / 128, the level of a sample at full volume.
  EXPECT_FLOAT_EQ(device->pull(10, 10)[0], 0.5f);
}

}  // namespace

namespace {

// A module file in the fixture folder: a looped note on voice 1 from row 0.
std::string ModuleFile(const char* name) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(32, 100), 64, 0, 32);
  mb.Cell(0, 0, 1, 428, 1, 0, 0);
  const std::string path = SoundFixtureDir() + "/" + name;
  const std::vector<uint8_t> bytes = mb.Bytes();
  // The stream is a temporary, so the file is written out and closed by the end of the statement
  // and can be opened as soon as the path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Adds two musics, numbers 1 and 2, opened from the same module file, so that tests can tell the
// current music from another one.
class MusicCommands : public SoundCommands {
 protected:
  void SetUp() override {
    SoundCommands::SetUp();
    module = ModuleFile("song.mod");
    ASSERT_EQ(Run("OpenMusic", {N(1), S(module)}), 0);
    ASSERT_EQ(Run("OpenMusic", {N(2), S(module)}), 0);
  }
  void TearDown() override {
    // The results are ignored, because a test may have closed one of them itself. This has to come
    // before the base TearDown, which ends the VM that Run needs.
    Run("CloseMusic", {N(1)});
    Run("CloseMusic", {N(2)});
    SoundCommands::TearDown();
  }
  std::string module;
};

struct MusicStep {
  const char* command;
  std::vector<ScriptValue> args;
  int code;
  // 0 means that the number is not checked.
  int32_t errorNumber = 0;  // the message argument of a numbered error
};

struct MusicSequence {
  const char* name;
  std::vector<MusicStep> steps;
  bool streams = false;  // musics 1 and 2 are streams instead of modules
};

// Runs one table of steps per test. For streams, musics 1 and 2 are opened again under the same
// numbers, which replaces the modules the base fixture put there.
class MusicStateMachine : public MusicCommands, public testing::WithParamInterface<MusicSequence> {
 protected:
  void SetUp() override {
    MusicCommands::SetUp();
    if (!GetParam().streams) return;
    ASSERT_EQ(Run("OpenMusic", {N(1), S(Fixture("sine.wav"))}), 0);
    ASSERT_EQ(Run("OpenMusic", {N(2), S(Fixture("sine.wav"))}), 0);
  }
};

TEST_P(MusicStateMachine, CommandsAnswerAsTheLibraryStateSays) {
  for (const MusicStep& step : GetParam().steps) {
    std::vector<Arg> args(step.args.begin(), step.args.end());
    // An expectation and not an assertion, so the remaining steps still run and show how far the
    // state has drifted.
    EXPECT_EQ(Run(step.command, args), step.code) << step.command;
    if (step.errorNumber != 0) {
      EXPECT_EQ(gErrorState.number, step.errorNumber) << step.command;
    }
    // 20 ms of sound after every step, so that the next command meets a device that has acted on
    // the one before.
    device->pull(960, 480);
  }
}

// Without a number, pause and stop act on the current music and resume acts on the one last
// paused. Playing another music clears that last-paused entry, but the first music stays paused
// itself, so a resume that names it still works. Resuming it twice fails, because the first resume
// used the entry up.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MusicStateMachine,
    testing::Values(MusicSequence{"PauseWithoutCurrent", {{"PauseMusic", {}, kErrWrongUsage}}},
                    MusicSequence{"StopWithoutCurrent", {{"StopMusic", {}, kErrWrongUsage}}},
                    MusicSequence{"PauseOfAnotherMusic",
                                  {{"PlayMusic", {N(1)}, 0}, {"PauseMusic", {N(2)}, kErrMusicIdNotPlaying, 2}}},
                    MusicSequence{"ResumeTwice",
                                  {{"PlayMusic", {N(1)}, 0},
                                   {"PauseMusic", {}, 0},
                                   {"ResumeMusic", {}, 0},
                                   {"ResumeMusic", {}, kErrWrongUsage}}},
                    MusicSequence{"PlayAnotherForgetsThePaused",
                                  {{"PlayMusic", {N(1)}, 0},
                                   {"PauseMusic", {}, 0},
                                   {"PlayMusic", {N(2)}, 0},
                                   {"ResumeMusic", {}, kErrWrongUsage},
                                   {"ResumeMusic", {N(1)}, 0}}},
                    MusicSequence{"ResumeOfAMusicNotPaused", {{"ResumeMusic", {N(1)}, kErrMusicNotPaused}}},
                    MusicSequence{"CloseThePaused",
                                  {{"PlayMusic", {N(1)}, 0},
                                   {"PauseMusic", {}, 0},
                                   {"CloseMusic", {N(1)}, 0},
                                   {"ResumeMusic", {}, kErrWrongUsage},
                                   {"OpenMusic", {N(1), S("")}, kErrCannotReadFile}}},
                    MusicSequence{"SeekOfAModule", {{"SeekMusic", {N(1), N(0)}, kErrMusicFormatUnsupported}}},
                    MusicSequence{"MissingMusic",
                                  {{"PlayMusic", {N(7)}, kErrCouldNotFindMusic, 7},
                                   {"IsMusicPlaying", {N(7)}, kErrCouldNotFindMusic, 7}}},
                    MusicSequence{"SubsongWithoutCurrent", {{"PlaySubsong", {N(0)}, kErrWrongUsage}}},
                    MusicSequence{"ModuleRowsShareTheHandlers",
                                  {{"PlayModule", {N(1)}, 0},
                                   {"PauseModule", {}, 0},
                                   {"ResumeModule", {}, 0},
                                   {"StopModule", {}, 0},
                                   {"StopModule", {}, kErrWrongUsage}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same machine over streams (1 s WAVE files), with the seek range of a stream.
INSTANTIATE_TEST_SUITE_P(
    Streams, MusicStateMachine,
    testing::Values(MusicSequence{"PlayPauseResumeStop",
                                  {{"PlayMusic", {N(1)}, 0},
                                   {"PauseMusic", {}, 0},
                                   {"ResumeMusic", {}, 0},
                                   {"StopMusic", {}, 0},
                                   {"StopMusic", {}, kErrWrongUsage}},
                                  true},
                    MusicSequence{"PauseOfAnotherMusic",
                                  {{"PlayMusic", {N(1)}, 0}, {"PauseMusic", {N(2)}, kErrMusicIdNotPlaying, 2}},
                                  true},
                    MusicSequence{"PlayAnotherForgetsThePaused",
                                  {{"PlayMusic", {N(1)}, 0},
                                   {"PauseMusic", {}, 0},
                                   {"PlayMusic", {N(2)}, 0},
                                   {"ResumeMusic", {}, kErrWrongUsage},
                                   {"ResumeMusic", {N(1)}, 0},
                                   {"StopMusic", {N(1)}, 0}},
                                  true},
                    MusicSequence{"SeekRange",
                                  {{"SeekMusic", {N(1), N(1000)}, kErrSeekPositionOutOfRange},
                                   {"SeekMusic", {N(1), N(-1)}, kErrSeekPositionOutOfRange},
                                   {"SeekMusic", {N(1), N(999)}, 0}},
                                  true},
                    MusicSequence{"SeekWhilePlayingKeepsItCurrent",
                                  {{"PlayMusic", {N(1), N(0)}, 0},
                                   {"SeekMusic", {N(1), N(500)}, 0},
                                   {"PauseMusic", {N(1)}, 0},
                                   {"ResumeMusic", {N(1)}, 0}},
                                  true},
                    MusicSequence{"ASeekOfAPausedStreamLeavesItPaused",
                                  {{"PlayMusic", {N(1)}, 0},
                                   {"PauseMusic", {}, 0},
                                   {"SeekMusic", {N(1), N(100)}, 0},
                                   {"StopMusic", {}, kErrWrongUsage},
                                   {"ResumeMusic", {}, 0}},
                                  true},
                    MusicSequence{"SubsongOfAStreamDoesNothing",
                                  {{"PlayMusic", {N(1)}, 0}, {"PlaySubsong", {N(3)}, 0}, {"StopMusic", {}, 0}},
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream has no patterns, so both positions answer -1 even though it is playing.
TEST_F(MusicCommands, AStreamAsTheCurrentMusicHasNoSongPosition) {
  ASSERT_EQ(Run("OpenMusic", {N(3), S(Fixture("sine.wav"))}), 0);
  ASSERT_EQ(Run("PlayMusic", {N(3)}), 0);
  device->pull(4800, 480);
  ASSERT_EQ(Run("GetSongPosition", {}), 0);
  EXPECT_EQ(VmToNumber(L, -1), -1);
  ASSERT_EQ(Run("GetPatternPosition", {}), 0);
  EXPECT_EQ(VmToNumber(L, -1), -1);
  ASSERT_EQ(Run("IsMusicPlaying", {N(3)}), 0);
  EXPECT_EQ(VmToNumber(L, -1), 1);
  // Number 3 belongs to this test; TearDown closes only 1 and 2.
  ASSERT_EQ(Run("CloseMusic", {N(3)}), 0);
}

TEST_F(MusicCommands, PositionsAreMinusOneUntilAModulePlays) {
  ASSERT_EQ(Run("GetSongPosition", {}), 0);
  EXPECT_EQ(VmToNumber(L, -1), -1);
  ASSERT_EQ(Run("GetPatternPosition", {}), 0);
  EXPECT_EQ(VmToNumber(L, -1), -1);
  ASSERT_EQ(Run("PlayMusic", {N(1)}), 0);
  // Sound starts after 960 frames and a row lasts 5760, which is six ticks of 960. One frame past
  // ten whole rows, the row with index 10 has begun, and the position already reads 11.
  device->pull(960 + 10 * 5760 + 1, 480);
  ASSERT_EQ(Run("GetPatternPosition", {}), 0);
  EXPECT_EQ(VmToNumber(L, -1), 11);
  ASSERT_EQ(Run("IsMusicPlaying", {N(1)}), 0);
  EXPECT_EQ(VmToNumber(L, -1), 1);
  ASSERT_EQ(Run("StopMusic", {N(1)}), 0);
}

TEST_F(MusicCommands, IsMusicNamesProtrackerAndTheAttributesDescribeAModule) {
  ASSERT_EQ(Run("IsMusic", {S(module)}), 0);
  // IsMusic returns two results, so the flag lies at -2, below the format name on top.
  EXPECT_EQ(VmToNumber(L, -2), 1);
  EXPECT_STREQ(VmToString(L, -1), "Protracker");
  EXPECT_EQ(Attribute(15, 1), -1);
  EXPECT_EQ(Attribute(21, 1), 48000);
  EXPECT_EQ(Attribute(22, 1), 3);  // STEREO16
  EXPECT_EQ(Attribute(21, 9), INT32_MIN);
}

TEST_F(MusicCommands, PlayMusicHoldsItsTableVolumeToTheRange) {
  Table t;
  t.fields = {{"volume", N(500)}};
  ASSERT_EQ(Run("PlayMusic", {N(1), t}), 0);
  // 962 frames reach just past the 960 of silence at the start; frame 961 is the last one pulled,
  // and its left sample is at index 2 * 961.
  const std::vector<float> out = device->pull(962, 481);
  // Full volume, pan 0.5: voice 1 plays 100 x 63 x 255 >> 7 on the left.
  EXPECT_FLOAT_EQ(out[2 * 961], static_cast<float>((100 * 63 * 255) >> 7) / 32768.0f);
  t.fields = {{"volume", N(-20)}};
  ASSERT_EQ(Run("PlayMusic", {N(1), t}), 0);
  // A volume of -20 is held to 0, so the music plays on in silence and is not refused. The
  // assertion stops at the first sample that is not zero.
  for (float v : device->pull(3000, 500)) ASSERT_EQ(v, 0.0f);
  ASSERT_EQ(Run("StopMusic", {}), 0);
}

TEST_F(MusicCommands, AShortModuleFileIsAnUnknownFormat) {
  const std::string path = SoundFixtureDir() + "/short.mod";
  // 1084 bytes are just the header of a module, up to and including the four-letter tag at 1080.
  std::vector<uint8_t> bytes(1084, 0);
  // The pattern count comes from the highest entry in the order table, which starts at 952. An
  // entry of 9 calls for ten patterns of 1024 bytes, and the file ends before the first.
  bytes[952] = 9;  // ten patterns named, none present
  // The tag is valid, so the refusal does not come from an unknown signature.
  std::memcpy(&bytes[1080], "M.K.", 4);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1084);
  EXPECT_EQ(Run("OpenMusic", {N(3), S(path)}), kErrUnknownMusicFormat);
}

}  // namespace
