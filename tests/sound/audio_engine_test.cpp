// The engine on the manual back end: the mix, passes and time limits, events, channel release and the resampler.
#include <cmath>
#include <cstring>
#include <random>

#include "audio_fixture.h"
#include "base/error_codes.h"

namespace {

// Drives the engine's functions on a back end that renders only when the test pulls, then compares
// the float frames, channel states and event records with values worked out by hand. Most tests
// prepare samples through Play, release them with StartSampleChannels, pull blocks and look at the
// result; a prepared channel stays silent until that start. Time moves with the pulled frames, so
// 48 frames at 48000 Hz are exactly 1 ms and expected times can be written as constants. Tests
// that switch a sound callback on switch it off again at their end.
constexpr qzObjectId kId{1, 0};

// The defaults leave a sample unaltered: the pitch equals the fixture's device rate, volume 64 and
// panning 128 give gain 1 on both sides, limit -1 sets no time limit, and times 1 plays one pass.
// The address of s is handed on, and tests query or stop the channel by that same address, so pass
// a named sample that outlives its playing.
int Play(const qzSampleData& s, int32_t pitch = 48000, int32_t volume = 64, int32_t panning = 128, int32_t limit = -1,
         int32_t times = 1) {
  return PlaySampleChannel(&s, kId, SampleFormatOf(s.channels, s.bits, s.flags), static_cast<uint32_t>(s.data.size()),
                           pitch, volume, panning, limit, times);
}

// Frames of a stereo block whose left or right value is not zero.
int32_t SoundingFrames(const std::vector<float>& out) {
  // The result is the index of the last non-zero frame plus one, so silence before or between
  // sounding frames is counted too. Starting at -1 makes a silent block give 0.
  int32_t last = -1;
  for (size_t i = 0; i < out.size() / 2; ++i)
    if (out[2 * i] != 0.0f || out[2 * i + 1] != 0.0f) last = static_cast<int32_t>(i);
  return last + 1;
}

TEST_F(ManualAudio, TheDeviceIsAskedForFortyEightKilohertzInBlocksOfAtMost1024Frames) {
  EXPECT_EQ(device->askedRate(), 48000);
  EXPECT_EQ(device->askedFrames(), 1024);
  EXPECT_TRUE(device->isStarted());
  EXPECT_EQ(AudioMixRate(), 48000);
}

struct IdentityCase {
  const char* name;
  uint32_t bits, channels, flags;
};

class IdentityMix : public ManualAudio, public ::testing::WithParamInterface<IdentityCase> {};

// Independent of the mixer's own conversion: the sample value as a float of the device.
float Expected(const IdentityCase& c, const std::vector<uint8_t>& bytes, size_t sampleIndex) {
  // Unsigned bytes are centred on 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes 127/128.
  // With kSoundSigned the byte 0xFF is -1 and becomes -1/128.
  if (c.bits == 8) {
    const int v = (c.flags & kSoundSigned) ? static_cast<int>(static_cast<int8_t>(bytes[sampleIndex]))
                                           : static_cast<int>(bytes[sampleIndex]) - 128;
    return static_cast<float>(v) / 128.0f;
  }
  const uint8_t a = bytes[2 * sampleIndex], b = bytes[2 * sampleIndex + 1];
  // For the bytes 0x12, 0x34 this gives 0x1234 with the big-endian flag and 0x3412 without it. The
  // cast turns 0x8000 and above negative, so 0x8000 ends as -1.0.
  const auto v = static_cast<int16_t>((c.flags & kSoundBigEndian) ? (a << 8 | b) : (b << 8 | a));
  return static_cast<float>(v) / 32768.0f;
}

TEST_P(IdentityMix, ASampleAtTheDeviceRateAndFullVolumePassesBitExact) {
  const IdentityCase c = GetParam();
  // The fixed seed gives the same bytes on every run, so a failing frame number can be reproduced.
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(c.bits / 8 * c.channels * 1000);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const qzSampleData s = MakeSample(c.bits, c.channels, c.flags, bytes);
  ASSERT_EQ(Play(s), 0);
  StartSampleChannels();
  // The sample ends inside a block: 1000 frames are three blocks of 256 and 232 frames more. The
  // rest of that block must be silent, as the last loop checks.
  const std::vector<float> out = pull(1500, 256);
  for (size_t f = 0; f < 1000; ++f) {
    const float l = Expected(c, bytes, c.channels == 2 ? 2 * f : f);
    const float r = Expected(c, bytes, c.channels == 2 ? 2 * f + 1 : f);
    // Exact comparison is possible because the divisors 128 and 32768 are powers of two, so no
    // 8-bit or 16-bit value is rounded as a float. A mono sample must give the same value on both
    // sides.
    ASSERT_EQ(out[2 * f], l) << "frame " << f;
    ASSERT_EQ(out[2 * f + 1], r) << "frame " << f;
  }
  for (size_t f = 1000; f < 1500; ++f) ASSERT_EQ(out[2 * f], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Formats, IdentityMix,
                         ::testing::Values(IdentityCase{"u8mono", 8, 1, 0}, IdentityCase{"s8mono", 8, 1, kSoundSigned},
                                           IdentityCase{"u8stereo", 8, 2, 0},
                                           IdentityCase{"s8stereo", 8, 2, kSoundSigned},
                                           IdentityCase{"s16le", 16, 1, kSoundSigned},
                                           IdentityCase{"s16be", 16, 1, kSoundSigned | kSoundBigEndian},
                                           IdentityCase{"s16lestereo", 16, 2, kSoundSigned},
                                           IdentityCase{"s16bestereo", 16, 2, kSoundSigned | kSoundBigEndian}),
                         [](const auto& info) { return std::string(info.param.name); });

// The gain is the cube root of volume/64: 8/64 is 1/8 and gives 0.5, 1/64 gives 0.25. Volumes
// outside 0 to 64 count as the nearer end, so 100 plays like 64 and -3 like 0. The value 16384 is
// 0.5 as a float, hence the factor in the checks.
TEST_F(ManualAudio, VolumeIsTheCubeRootOfItsShareOfSixtyFour) {
  const struct {
    int32_t volume;
    float gain;
  } cases[] = {{64, 1.0f}, {8, 0.5f}, {1, 0.25f}, {0, 0.0f}, {100, 1.0f}, {-3, 0.0f}};
  for (const auto& c : cases) {
    const qzSampleData s = ConstantSample(100, 16384);
    ASSERT_EQ(Play(s, 48000, c.volume), 0);
    StartSampleChannels();
    const std::vector<float> out = pull(100, 100);
    EXPECT_FLOAT_EQ(out[0], 0.5f * c.gain) << "volume " << c.volume;
    EXPECT_FLOAT_EQ(out[1], 0.5f * c.gain) << "volume " << c.volume;
    // The sample ends with this round of the loop, so the channel that was given its address is
    // stopped first. This also leaves the next case alone in the mix.
    StopSampleChannels(nullptr);
  }
}

// With p = panning/255 the left gain is min(1, 2(1-p)) and the right gain min(1, 2p). For 64 the
// right gain is 128/255, about 0.502; for 200 the left is 110/255, about 0.431. The centre 128 is
// a case of its own: the formula would give 254/255 on the left, but both sides must be 1. That
// difference is far above the tolerance of 1e-6. Values outside 0 to 255 count as the nearer end.
TEST_F(ManualAudio, PanningFollowsTheBalanceLawWithTheCentreAtUnity) {
  const struct {
    int32_t panning;
    float left, right;
  } cases[] = {{0, 1.0f, 0.0f},
               {127, 1.0f, 2.0f * 127.0f / 255.0f},
               {128, 1.0f, 1.0f},
               {255, 0.0f, 1.0f},
               {300, 0.0f, 1.0f},
               {-5, 1.0f, 0.0f},
               {64, 1.0f, 128.0f / 255.0f},
               {200, 2.0f * (1.0f - 200.0f / 255.0f), 1.0f}};
  for (const auto& c : cases) {
    const qzSampleData s = ConstantSample(100, 16384);
    ASSERT_EQ(Play(s, 48000, 64, c.panning), 0);
    StartSampleChannels();
    const std::vector<float> out = pull(100, 100);
    EXPECT_NEAR(out[0], 0.5f * c.left, 1e-6) << "panning " << c.panning;
    EXPECT_NEAR(out[1], 0.5f * c.right, 1e-6) << "panning " << c.panning;
    StopSampleChannels(nullptr);
  }
}

TEST_F(ManualAudio, TheSumIsClampedAtTheDevice) {
  const qzSampleData s = ConstantSample(100, 30000);
  // Three channels of 30000/32768, about 0.916 each, add up to about 2.75, which must come out as
  // exactly 1.0. One sample may play on several channels at once.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Play(s), 0);
  StartSampleChannels();
  const std::vector<float> out = pull(100, 100);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
}

// A pass of 480 frames at 48000 Hz is 10 ms.
struct PassCase {
  const char* name;
  // The limit is in milliseconds, and -1 means none. Without a limit, times counts the passes and
  // a value of 0 or below repeats without end; with a limit, the sample repeats until the time is
  // up even when times is 1.
  int32_t limit, times;
  int32_t soundingFrames;  // -1: without end
  std::vector<qzAudioEventRecord> events;
};

class Passes : public ManualAudio, public ::testing::WithParamInterface<PassCase> {};

// A loop event marks the start of a pass, the first included, so a single pass already raises
// Loop(0, 1).
qzAudioEventRecord Loop(uint32_t time, uint32_t passes) { return {kAudioEventSampleLoop, kId, time, passes}; }
// The end event carries the number of passes begun, so a pass cut short by the limit counts.
qzAudioEventRecord End(uint32_t time, uint32_t passes) { return {kAudioEventSampleEnd, kId, time, passes}; }

TEST_P(Passes, PassesAndTimeLimitsGiveThePartsTimesAndPasses) {
  const PassCase& c = GetParam();
  SetSoundCallback(SoundCallback::SampleLoop, true);
  SetSoundCallback(SoundCallback::SampleEnd, true);
  const qzSampleData s = ConstantSample(480, 1000);
  ASSERT_EQ(Play(s, 48000, 64, 128, c.limit, c.times), 0);
  StartSampleChannels();
  // 4800 frames are 100 ms, or ten passes, rendered in steps of 1 ms.
  const std::vector<float> out = pull(4800, 48);
  if (c.soundingFrames < 0) {
    EXPECT_EQ(SoundingFrames(out), 4800);
    EXPECT_TRUE(IsSampleOnChannel(&s));
    const auto got = events();
    // The number of events delivered by now is only bounded from below, but each one must carry
    // the start time and number of its own pass: the fourth is Loop(30, 4).
    ASSERT_GE(got.size(), 9u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], Loop(static_cast<uint32_t>(10 * i), i + 1));
  } else {
    EXPECT_EQ(SoundingFrames(out), c.soundingFrames);
    EXPECT_EQ(events(), c.events);
    ReleaseFinishedChannels();
    EXPECT_FALSE(IsSampleOnChannel(&s));
  }
  SetSoundCallback(SoundCallback::SampleLoop, false);
  SetSoundCallback(SoundCallback::SampleEnd, false);
}

// A limit of 25 ms is 25 * 48 = 1200 frames, two and a half passes of 480: the third pass raises
// its loop event at 20 ms and the end reports three passes. A limit of 20 ms falls on a pass
// boundary, so no third pass begins and no Loop(20, 3) may appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, Passes,
    ::testing::Values(
        PassCase{"once", -1, 1, 480, {Loop(0, 1), End(10, 1)}},
        PassCase{"threeTimes", -1, 3, 1440, {Loop(0, 1), Loop(10, 2), Loop(20, 3), End(30, 3)}},
        PassCase{"zeroTimesIsEndless", -1, 0, -1, {}}, PassCase{"negativeTimesIsEndless", -1, -1, -1, {}},
        PassCase{"limitOfTwoAndAHalfPasses", 25, 1, 1200, {Loop(0, 1), Loop(10, 2), Loop(20, 3), End(25, 3)}},
        PassCase{"limitOfTwoWholePassesEndsAfterThem", 20, 1, 960, {Loop(0, 1), Loop(10, 2), End(20, 2)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualAudio, WithoutHandlersNoEventIsQueuedButTheChannelIsReleased) {
  const qzSampleData s = ConstantSample(480, 1000);
  ASSERT_EQ(Play(s), 0);
  StartSampleChannels();
  // Twice the sample's length has been rendered, yet the finished channel stays occupied until
  // ReleaseFinishedChannels frees it.
  pull(960);
  EXPECT_EQ(ChannelState(0), kChannelSample);
  ReleaseFinishedChannels();
  EXPECT_EQ(ChannelState(0), kChannelFree);
  EXPECT_TRUE(events().empty());
}

TEST_F(ManualAudio, AStoppedSampleRaisesNoEndEvent) {
  SetSoundCallback(SoundCallback::SampleEnd, true);
  const qzSampleData s = ConstantSample(4800, 1000);
  ASSERT_EQ(Play(s), 0);
  ASSERT_EQ(Play(s), 0);
  StartSampleChannels();
  pull(480);
  StopSampleChannels(&s);
  EXPECT_EQ(ChannelState(0), kChannelFree);
  EXPECT_EQ(ChannelState(1), kChannelFree);
  // Runs well past the point where the 4800 frames would have ended, so a late end event would
  // show.
  pull(9600);
  EXPECT_TRUE(events().empty());
  SetSoundCallback(SoundCallback::SampleEnd, false);
}

TEST_F(ManualAudio, TheNinthSampleFindsNoChannelUntilOneIsReleased) {
  const qzSampleData shortOne = ConstantSample(48, 1000);
  const qzSampleData longOne = ConstantSample(48000, 1000);
  // The short sample goes first and takes channel 0; seven long ones fill the rest. After 480
  // frames only the 48-frame sample has finished, so only channel 0 can be reused.
  ASSERT_EQ(Play(shortOne), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Play(longOne), 0);
  EXPECT_EQ(Play(longOne), kErrCouldNotAllocateAudioChannel);
  StartSampleChannels();
  pull(480);
  EXPECT_EQ(Play(longOne), 0);  // the short sample's channel is released first
  EXPECT_EQ(ChannelState(0), kChannelStarting);
}

TEST_F(ManualAudio, PreparedChannelsStartTogetherAndSilentUntilStarted) {
  const qzSampleData a = ConstantSample(1000, 8000);
  const qzSampleData b = ConstantSample(1000, 4000);
  // Hard left and hard right keep the two samples apart: the left output comes from a alone and
  // the right from b alone, so frame 0 shows that both began together.
  ASSERT_EQ(Play(a, 48000, 64, 0), 0);
  ASSERT_EQ(Play(b, 48000, 64, 255), 0);
  EXPECT_EQ(SoundingFrames(pull(480)), 0);
  StartSampleChannels();
  const std::vector<float> out = pull(480, 17);
  EXPECT_EQ(out[0], 8000.0f / 32768.0f);
  EXPECT_EQ(out[1], 4000.0f / 32768.0f);
}

TEST_F(ManualAudio, PitchOfZeroOrBelowAndEmptySamplesFindNoConverter) {
  const qzSampleData s = ConstantSample(100, 1);
  EXPECT_EQ(Play(s, 0), kErrCreatingAudioConverter);
  EXPECT_EQ(Play(s, -8000), kErrCreatingAudioConverter);
  const qzSampleData empty = ConstantSample(0, 0);
  EXPECT_EQ(Play(empty), kErrCreatingAudioConverter);
  // A refused Play must not leave its channel occupied.
  EXPECT_EQ(ChannelState(0), kChannelFree);
}

TEST_F(ManualAudio, ASubMillisecondSampleWithATimeLimitPlaysOneMillisecondPasses) {
  SetSoundCallback(SoundCallback::SampleEnd, true);
  const qzSampleData s = ConstantSample(20, 1000);  // 0.42 ms at 48000 Hz
  ASSERT_EQ(Play(s, 48000, 64, 128, 5, 1), 0);
  StartSampleChannels();
  pull(4800);
  // 20 frames are less than one whole millisecond, and the pass is taken as 1 ms instead of 0. The
  // limit of 5 ms therefore holds five passes. Loop events are missing because only the end
  // callback is on.
  EXPECT_EQ(events(), (std::vector<qzAudioEventRecord>{End(5, 5)}));
  SetSoundCallback(SoundCallback::SampleEnd, false);
}

TEST_F(ManualAudio, ThePositionQueryFollowsTheClockFromThePassStart) {
  const qzSampleData s = ConstantSample(4800, 1000);  // 100 ms
  ASSERT_EQ(Play(s, 48000, 64, 128, -1, 0), 0);
  StartSampleChannels();
  int32_t ms = -1, passes = -1;
  pull(48 * 30, 48);  // 30 ms
  PlayingSampleInfo(&s, &ms, &passes);
  EXPECT_EQ(ms, 30);
  // The query counts completed passes from 0, whereas event records number the passes from 1.
  EXPECT_EQ(passes, 0);
  pull(48 * 100, 48);  // 130 ms: the second pass began at 100 ms (seen by the next cycle at 101 ms)
  PlayingSampleInfo(&s, &ms, &passes);
  EXPECT_EQ(passes, 1);
  // Measured from 101 ms, when the new pass is seen, the position is 130 - 101 = 29; the tolerance
  // also admits 30, measured from the exact start at 100 ms.
  EXPECT_NEAR(ms, 29, 1);
}

TEST_F(ManualAudio, TeardownAndASecondStartBeginAfresh) {
  const qzSampleData s = ConstantSample(100, 1000);
  ASSERT_EQ(Play(s), 0);
  // The channel is still prepared and not started here, and it must not survive into the second
  // start.
  TeardownAudio();
  EXPECT_FALSE(AudioStarted());
  EXPECT_FALSE(qzosAudioIsOpen());
  ASSERT_EQ(InitChannels(), 0);
  ASSERT_EQ(InitAudio(64), 0);
  EXPECT_EQ(ChannelState(0), kChannelFree);
}

// Resampling from the pitch to the device rate.
struct RateCase {
  int32_t rate;
};
// The parameter is the pitch in Hz given to Play; the device stays at 48000 Hz.
class Resampling : public ManualAudio, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Resampling, KeepsTheLengthWithinAFrameAndTheSineCleanAtSixtyDecibels) {
  const int32_t rate = GetParam();
  const double f = 440.0;
  const uint32_t frames = static_cast<uint32_t>(rate);  // one second
  std::vector<uint8_t> bytes(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(20000.0 * std::sin(2.0 * M_PI * f * i / rate)));
    bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  const qzSampleData s = MakeSample(16, 1, kSoundSigned, bytes);
  ASSERT_EQ(Play(s, rate), 0);
  StartSampleChannels();
  // One second of input gives about 48000 frames at each rate, so 52000 shows the end of the sound
  // as well.
  const std::vector<float> out = pull(52000, 1024);
  const double ideal = static_cast<double>(frames) * 48000.0 / rate;
  EXPECT_NEAR(SoundingFrames(out), ideal, 1.0);
  // Signal against error over the middle (the edges hold the interpolation's ramp).
  double sig = 0, err = 0;
  for (int32_t j = 100; j < static_cast<int32_t>(ideal) - 100; ++j) {
    // The reference is the same sine taken at the device's frame times, so a delay or a drift in
    // pitch counts as error just as noise does.
    const double ref = 20000.0 / 32768.0 * std::sin(2.0 * M_PI * f * j / 48000.0);
    sig += ref * ref;
    const double d = out[2 * static_cast<size_t>(j)] - ref;
    err += d * d;
  }
  // 60 dB means that the error holds less than a millionth of the signal's power.
  EXPECT_GT(10.0 * std::log10(sig / err), 60.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampling, ::testing::Values(8363, 22050, 44100));

// The fixture's SetUp calls deviceRate when it builds the back end, so this override alone changes
// the granted rate.
class GrantedRate : public ManualAudio {
  int32_t deviceRate() const override { return 44100; }
};

TEST_F(GrantedRate, TheMixerRunsAtTheRateTheDeviceGrants) {
  EXPECT_EQ(AudioMixRate(), 44100);
  const qzSampleData s = ConstantSample(441, 1000);  // 10 ms at the device's rate: the identity
  ASSERT_EQ(Play(s, 44100), 0);
  StartSampleChannels();
  EXPECT_EQ(SoundingFrames(pull(1000)), 441);
}

TEST(AudioStart, WithoutADeviceTheStartFailsWith1267AndLeavesNothingOpen) {
  auto saved = qz::SetAudioBackend(qz::MakeNullAudioBackend());
  ASSERT_EQ(InitChannels(), 0);
  EXPECT_EQ(InitAudio(64), kErrCannotOpenAudioDevice);
  EXPECT_FALSE(AudioStarted());
  EXPECT_FALSE(qzosAudioIsOpen());
  // A device that appears later is taken by the next start.
  qz::SetAudioBackend(std::make_unique<qz::ManualAudioBackend>());
  // The channels set up before the failed start still serve; only InitAudio is repeated.
  EXPECT_EQ(InitAudio(64), 0);
  EXPECT_TRUE(AudioStarted());
  // The engine is shut down before its back end is replaced, since the manual back end returned by
  // the next call is destroyed at once.
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
}

}  // namespace
