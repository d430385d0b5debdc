// The music stream on its channel, on the manual back end at the streams' own rate (so the bus hands the PCM
// through unchanged) with the test thread rendering and waiting for the decoder between blocks: what plays is
// the file's PCM frame for frame, as python3's wave module reads it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "audio_fixture.h"
#include "base/error_codes.h"
#include "sound/music_stream.h"
#include "sound/musics.h"
#include "sound/samples.h"
#include "sound/sound_front.h"
#include "sound_fixtures.h"

namespace {

constexpr qzObjectId kId{1, 0};
constexpr int32_t kRate = 44100;

const std::string& StreamFixtureDir() {
  static const std::string dir = [] {
    const std::string d = SoundFixtureDir() + "/streams";
    const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/sound/fixtures/make_stream_fixtures.py " +
                            d;
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "stream fixture writer failed";
    return d;
  }();
  return dir;
}

std::string StreamFile(const std::string& name) { return StreamFixtureDir() + "/" + name + ".wav"; }

// The reference frames of a fixture as floats, interleaved stereo.
std::vector<float> Reference(const std::string& name) {
  const std::vector<uint8_t> bytes = ReadBytes(StreamFixtureDir() + "/" + name + ".pcm");
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto v = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

// `frames` frames of the reference played from frame `from` on, looping (`loop`) or followed by silence.
std::vector<float> Played(const std::vector<float>& ref, size_t from, size_t frames, bool loop) {
  const size_t total = ref.size() / 2;
  std::vector<float> out(frames * 2, 0.0f);
  for (size_t i = 0; i < frames; ++i) {
    size_t f = from + i;
    if (f >= total) {
      if (!loop) break;
      f %= total;
    }
    out[2 * i] = ref[2 * f];
    out[2 * i + 1] = ref[2 * f + 1];
  }
  return out;
}

// The first frame where two renders differ, or -1.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i / 2);
  return a.size() == b.size() ? -1 : static_cast<int64_t>(n / 2);
}

SoundStreamPtr Open(const std::string& name) {
  SoundStreamPtr s;
  EXPECT_EQ(OpenSound(StreamFile(name).c_str(), s), 0) << name;
  return s;
}

// The render side over a buffer of two halves of four 4-byte packets, with no decoder: the test plays it.
struct Halves {
  qzMusicStreamBuffer b;
  Halves() {
    b.halfPackets = 4;
    b.packetBytes = 4;
    b.data.assign(32, 1);
    std::fill(b.data.begin() + 16, b.data.end(), 2);
    b.readyPackets[0] = 4;
    b.readyPackets[1] = 3;
  }
  // Takes up to `want` packets: the first byte handed over (0 for none) and the count.
  std::pair<int, int32_t> take(int32_t want, bool* ended = nullptr) {
    const uint8_t* data = nullptr;
    bool end = false;
    const int32_t n = MusicStreamPull(b, want, &data, &end);
    if (ended) *ended = end;
    return {data ? data[0] : 0, n};
  }
};

TEST(MusicStreamHandover, AHalfNotFilledYetGivesNothingAndIsNotAskedForAgain) {
  Halves h;
  EXPECT_EQ(h.take(8), std::make_pair(1, 4));  // the first half, and a refill is asked for
  EXPECT_TRUE(h.b.requested);
  EXPECT_EQ(h.b.renderHalf.load(), 0u);
  h.b.requested = false;  // the decoder took the request but has not flipped its half yet
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.take(8), std::make_pair(0, 0));
    EXPECT_EQ(h.b.renderHalf.load(), 0u);  // no flip
    EXPECT_FALSE(h.b.requested);           // no second request
  }
  h.b.decoderHalf = 1;  // the second half is filled
  EXPECT_EQ(h.take(2), std::make_pair(2, 2));
  EXPECT_EQ(h.take(2), std::make_pair(2, 1));  // its ready count
  EXPECT_TRUE(h.b.requested);
}

TEST(MusicStreamHandover, TheHalfWithTheLastDataEndsTheSourceWhenUsedUp) {
  Halves h;
  h.b.endState = kStreamLastPlaced;
  bool ended = true;
  EXPECT_EQ(h.take(3, &ended), std::make_pair(1, 3));
  EXPECT_FALSE(ended);
  EXPECT_EQ(h.b.endState.load(), kStreamLastHanded);
  EXPECT_FALSE(h.b.requested);  // nothing more to fill
  EXPECT_EQ(h.take(3, &ended), std::make_pair(1, 1));
  EXPECT_TRUE(ended);
  EXPECT_EQ(h.take(3, &ended), std::make_pair(0, 0));
  EXPECT_TRUE(ended);
}

TEST(MusicStreamHandover, ARequestThatMeetsABusyStreamMutexIsRetried) {
  Halves h;
  std::promise<void> held, release;
  std::thread holder([&] {
    std::lock_guard lock(h.b.streamMutex);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_EQ(h.take(8), std::make_pair(1, 4));
  EXPECT_TRUE(h.b.retry);
  EXPECT_FALSE(h.b.requested);
  release.set_value();
  holder.join();
  MusicStreamRetry(h.b);
  EXPECT_FALSE(h.b.retry);
  EXPECT_TRUE(h.b.requested);
}

class MusicStream : public ManualAudio {
 protected:
  int32_t deviceRate() const override { return kRate; }
  void TearDown() override {
    SetSoundCallback(SoundCallback::MusicEnd, false);
    SetMusicRewindHook(nullptr, nullptr);
    ManualAudio::TearDown();
  }

  // Renders in blocks of 441 frames (10 ms), letting the decoder finish its refill after every block.
  std::vector<float> play(size_t frames) {
    std::vector<float> out(frames * 2);
    for (size_t done = 0; done < frames;) {
      const auto n = static_cast<int32_t>(std::min<size_t>(441, frames - done));
      device->pullInto(out.data() + done * 2, n, n);
      WaitForMusicDecoder();
      done += static_cast<size_t>(n);
    }
    return out;
  }
};

TEST_F(MusicStream, AHalfSecondPlayedOnceFitsAndNeedsNoThread) {
  SoundStreamPtr s = Open("half");
  SetSoundCallback(SoundCallback::MusicEnd, true);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 1, 1, 64), 0);
  EXPECT_FALSE(MusicDecoderActive());
  EXPECT_EQ(ChannelState(0), kChannelStream);
  std::vector<float> got = play(22050 - 441);
  EXPECT_TRUE(events().empty());  // still playing
  const std::vector<float> rest = play(44100 - 22050 + 441);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(FirstDifference(got, Played(Reference("half"), 0, 44100, false)), -1);
  EXPECT_EQ(events(), (std::vector<qzAudioEventRecord>{{kAudioEventMusicEnd, kId, 0, 0}}));
  ReleaseFinishedChannels();
  EXPECT_EQ(ChannelState(0), kChannelFree);
  EXPECT_EQ(s->position, 0u);  // released without keeping its position
}

TEST_F(MusicStream, AHalfSecondPlayedWithoutEndLoopsThroughTheDecoder) {
  SoundStreamPtr s = Open("half");
  SetSoundCallback(SoundCallback::MusicEnd, true);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 1, 64), 0);
  EXPECT_TRUE(MusicDecoderActive());
  const std::vector<float> got = play(4 * 44100 + 123);
  EXPECT_EQ(FirstDifference(got, Played(Reference("half"), 0, 4 * 44100 + 123, true)), -1);
  EXPECT_TRUE(events().empty());
  StopMusicStream(s.get(), false, nullptr, nullptr);
  EXPECT_FALSE(MusicDecoderActive());
  EXPECT_EQ(ChannelState(0), kChannelFree);
}

TEST_F(MusicStream, StreamsShorterThanAHalfLoopWithoutAGap) {
  for (const char* name : {"short", "tiny"}) {
    SCOPED_TRACE(name);
    SoundStreamPtr s = Open(name);
    ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 1, 64), 0);
    const std::vector<float> got = play(3 * 44100);
    EXPECT_EQ(FirstDifference(got, Played(Reference(name), 0, 3 * 44100, true)), -1);
    StopMusicStream(s.get(), false, nullptr, nullptr);
  }
}

TEST_F(MusicStream, TwoPassesOfTwoAndAHalfSecondsShareTheHalfAtTheWrapAndThenEnd) {
  SoundStreamPtr s = Open("long");
  SetSoundCallback(SoundCallback::MusicEnd, true);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 2, 1, 64), 0);
  std::vector<float> got = play(5 * 44100 - 441);
  EXPECT_TRUE(events().empty());
  const std::vector<float> tail = play(2 * 44100 + 441);
  got.insert(got.end(), tail.begin(), tail.end());
  std::vector<float> want = Played(Reference("long"), 0, 110250, false);
  const std::vector<float> second = Played(Reference("long"), 0, 7 * 44100 - 110250, false);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(FirstDifference(got, want), -1);
  EXPECT_EQ(events(), (std::vector<qzAudioEventRecord>{{kAudioEventMusicEnd, kId, 0, 0}}));
}

// The last pass ends exactly where a half ends: that fill places the last data, so the stream still ends.
TEST_F(MusicStream, AStreamEndingOnAHalfsLastFrameStillEnds) {
  SoundStreamPtr s = Open("exact");
  SetSoundCallback(SoundCallback::MusicEnd, true);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 2, 1, 64), 0);
  const std::vector<float> got = play(4 * 44100 + 441);
  std::vector<float> want = Played(Reference("exact"), 0, 88200, false);
  const std::vector<float> second = Played(Reference("exact"), 0, 2 * 44100 + 441, false);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(FirstDifference(got, want), -1);
  EXPECT_EQ(events(), (std::vector<qzAudioEventRecord>{{kAudioEventMusicEnd, kId, 0, 0}}));
  ReleaseFinishedChannels();
  EXPECT_EQ(ChannelState(0), kChannelFree);
}

TEST_F(MusicStream, APauseAtThreePointSevenSecondsRecordsPassTwoAndItsFrame) {
  SoundStreamPtr s = Open("long");
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 1, 64), 0);
  play(163170);                                             // 3.7 s on the fake clock
  EXPECT_EQ(GetMusicInfo(1, kMusicStream, s.get()), 1200);  // the position follows the clock, within the pass
  uint32_t passes = 0, frame = 0;
  StopMusicStream(s.get(), true, &passes, &frame);
  EXPECT_EQ(passes, 2u);
  EXPECT_EQ(frame, 52920u);  // 1.2 s
  EXPECT_EQ(GetMusicInfo(1, kMusicStream, s.get()), 1200);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, passes, 64), 0);
  EXPECT_EQ(FirstDifference(play(2 * 44100), Played(Reference("long"), 52920, 2 * 44100, true)), -1);
}

TEST_F(MusicStream, ASecondPauseCountsOnFromThePassItResumedIn) {
  SoundStreamPtr s = Open("long");
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 3, 1, 64), 0);
  play(163170);
  uint32_t passes = 0, frame = 0;
  StopMusicStream(s.get(), true, &passes, &frame);
  ASSERT_EQ(passes, 2u);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 3, passes, 64), 0);
  play(2 * 44100);  // 1.2 s + 2.0 s: 0.7 s into pass 3
  StopMusicStream(s.get(), true, &passes, &frame);
  EXPECT_EQ(passes, 3u);
  EXPECT_EQ(frame, 30870u);
  // Pass 3 is the last: it plays to its end and no further.
  SetSoundCallback(SoundCallback::MusicEnd, true);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 3, passes, 64), 0);
  const std::vector<float> got = play(110250 - 30870 + 4410);
  EXPECT_EQ(FirstDifference(got, Played(Reference("long"), 30870, 110250 - 30870 + 4410, false)), -1);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(MusicStream, AStreamShorterThanAMillisecondStaysAtPositionZero) {
  SoundStreamPtr s = Open("tiny");
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 4, 64), 0);
  play(4410);
  EXPECT_EQ(GetMusicInfo(1, kMusicStream, s.get()), 0);
  uint32_t passes = 0, frame = 99;
  StopMusicStream(s.get(), true, &passes, &frame);
  EXPECT_EQ(passes, 4u);
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(s->offsetTime, 0u);
}

TEST_F(MusicStream, AStopOfAStreamNoChannelPlaysChangesNothing) {
  SoundStreamPtr s = Open("long");
  SeekStreamMs(s.get(), 1000);
  uint32_t passes = 7, frame = 7;
  StopMusicStream(s.get(), true, &passes, &frame);
  EXPECT_EQ(passes, 7u);
  EXPECT_EQ(frame, 7u);
  EXPECT_EQ(s->position, 44100u);
}

TEST_F(MusicStream, AStreamPlaysAtItsVolumeInTheMiddle) {
  qzSampleData left = ConstantSample(100, 1000);
  ASSERT_EQ(PlaySampleChannel(&left, {9, 0}, 4, 200, kRate, 64, 0, -1, 1), 0);
  ASSERT_EQ(StartSampleChannels(), 0);
  play(2000);
  ReleaseFinishedChannels();
  SoundStreamPtr s = Open("long");
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 1, 8), 0);  // cube root of 8/64: half
  const std::vector<float> got = play(10000);
  const std::vector<float> want = Played(Reference("long"), 0, 10000, false);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], want[i] * 0.5f) << i;
}

TEST_F(MusicStream, AWideFileIsDecodedToItsSixteenBitFrames) {
  SoundStreamPtr s = Open("wide");
  ASSERT_EQ(s->kind, kSoundKindPlatform);
  ASSERT_EQ(s->bits, 24u);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 1, 64), 0);
  EXPECT_EQ(FirstDifference(play(2 * 44100), Played(Reference("wide"), 0, 2 * 44100, true)), -1);
}

TEST_F(MusicStream, AFlacFileIsDecodedToTheFramesItWasMadeFrom) {
  const std::string flac = StreamFixtureDir() + "/long.flac";
  if (!std::filesystem::exists(flac)) GTEST_SKIP() << "no sox to write FLAC";
  SoundStreamPtr s;
  ASSERT_EQ(OpenSound(flac.c_str(), s), 0);
  ASSERT_EQ(s->bits, 0u);  // compressed: no byte layout
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 2, 1, 64), 0);
  std::vector<float> want = Played(Reference("long"), 0, 110250, false);
  want.insert(want.end(), want.begin(), want.end());
  EXPECT_EQ(FirstDifference(play(2 * 110250), want), -1);
}

TEST_F(MusicStream, AnMp3PlaysAndEnds) {
  SoundStreamPtr s;
  ASSERT_EQ(OpenSound(Fixture("cbr128.mp3").c_str(), s), 0);
  SetSoundCallback(SoundCallback::MusicEnd, true);
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 1, 1, 64), 0);
  const size_t frames = s->frames;
  const std::vector<float> got = play(frames + 44100);
  // A 440 Hz tone: loud in the middle, silent after its end.
  double middle = 0, after = 0;
  for (size_t i = frames / 4; i < frames / 2; ++i) middle = std::max<double>(middle, std::abs(got[2 * i]));
  for (size_t i = frames + 4410; i < frames + 44100; ++i) after = std::max<double>(after, std::abs(got[2 * i]));
  EXPECT_GT(middle, 0.1);
  EXPECT_EQ(after, 0.0);
  EXPECT_EQ(events(), (std::vector<qzAudioEventRecord>{{kAudioEventMusicEnd, kId, 0, 0}}));
}

// A decoder parked inside its rewind holds the channel mutex; a stop meanwhile waits for it, then ends the
// decoder and returns.
TEST_F(MusicStream, AStopWhileTheDecoderRewindsReturns) {
  struct Latch {
    std::atomic<bool> armed{false};
    std::atomic<bool> arrived{false};
    std::atomic<bool> open{false};
  } latch;
  SetMusicRewindHook(
      [](void* user) {
        auto* l = static_cast<Latch*>(user);
        if (!l->armed.load()) return;
        l->arrived.store(true);
        while (!l->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      &latch);
  SoundStreamPtr s = Open("half");
  ASSERT_EQ(PlayStreamChannel(s.get(), kId, 0, 1, 64), 0);
  latch.armed.store(true);
  device->pull(441, 441);  // the first half is taken: the decoder refills, rewinding on the way
  for (int i = 0; i < 5000 && !latch.arrived.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(latch.arrived.load());
  auto stop = std::async(std::launch::async, [&] { StopMusicStream(s.get(), false, nullptr, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  latch.open.store(true);
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(MusicDecoderActive());
  EXPECT_EQ(ChannelState(0), kChannelFree);
}

// The music commands over streams, as the library runs them.
class StreamCommands : public MusicStream {
 protected:
  void SetUp() override {
    MusicStream::SetUp();
    ASSERT_EQ(OpenMusicObject(kId, StreamFile("long").c_str(), nullptr), 0);
  }
  void TearDown() override {
    StopAllMusic();
    FreeAllMusic();
    MusicStream::TearDown();
  }
};

TEST_F(StreamCommands, PlayPauseResumeAndStopFollowTheStream) {
  ASSERT_EQ(PlayMusicObject(kId, false, 0, false, 0), 0);
  bool playing = false;
  ASSERT_EQ(IsMusicPlayingObject(kId, &playing), 0);
  EXPECT_TRUE(playing);
  std::vector<float> got = play(30870);  // 0.7 s: a pause keeps whole milliseconds
  ASSERT_EQ(StopOrPauseMusic(false, {}, true), 0);
  EXPECT_FALSE(MusicDecoderActive());
  for (float v : play(5000)) ASSERT_EQ(v, 0.0f);
  ASSERT_EQ(ResumeMusicObject(false, {}), 0);
  const std::vector<float> rest = play(60000);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(FirstDifference(got, Played(Reference("long"), 0, 90870, true)), -1);
  ASSERT_EQ(StopOrPauseMusic(true, kId, false), 0);
  EXPECT_EQ(ResumeMusicObject(false, {}), kErrWrongUsage);
  // Played again from the start.
  ASSERT_EQ(PlayMusicObject(kId, false, 0, false, 0), 0);
  EXPECT_EQ(FirstDifference(play(20000), Played(Reference("long"), 0, 20000, false)), -1);
}

TEST_F(StreamCommands, SeekMusicToOneSecondContinuesFromFrame44100) {
  ASSERT_EQ(PlayMusicObject(kId, false, 0, false, 0), 0);
  play(10000);
  ASSERT_EQ(SeekMusicObject(kId, 1000), 0);
  bool playing = false;
  ASSERT_EQ(IsMusicPlayingObject(kId, &playing), 0);
  EXPECT_TRUE(playing);
  EXPECT_EQ(FirstDifference(play(50000), Played(Reference("long"), 44100, 50000, true)), -1);
  // A stopped stream only moves, and plays from there when next played.
  ASSERT_EQ(StopOrPauseMusic(false, {}, false), 0);
  ASSERT_EQ(SeekMusicObject(kId, 2000), 0);
  ASSERT_EQ(PlayMusicObject(kId, false, 0, false, 0), 0);
  EXPECT_EQ(FirstDifference(play(20000), Played(Reference("long"), 88200, 20000, true)), -1);
}

TEST_F(StreamCommands, AStreamThatRanOutStaysTheCurrentMusic) {
  ASSERT_EQ(PlayMusicObject(kId, true, 1, false, 0), 0);
  play(3 * 44100);
  ReleaseFinishedChannels();
  EXPECT_EQ(ChannelState(0), kChannelFree);
  bool playing = false;
  ASSERT_EQ(IsMusicPlayingObject(kId, &playing), 0);
  EXPECT_TRUE(playing);
  EXPECT_EQ(StopOrPauseMusic(false, {}, false), 0);
  ASSERT_EQ(PlayMusicObject(kId, false, 0, false, 0), 0);
  EXPECT_EQ(FirstDifference(play(20000), Played(Reference("long"), 0, 20000, false)), -1);
}

TEST_F(StreamCommands, StopAllMusicEndsTheDecoder) {
  ASSERT_EQ(PlayMusicObject(kId, false, 0, false, 0), 0);
  play(5000);
  EXPECT_TRUE(MusicDecoderActive());
  StopAllMusic();
  EXPECT_FALSE(MusicDecoderActive());
  EXPECT_EQ(ChannelState(0), kChannelFree);
}

}  // namespace
