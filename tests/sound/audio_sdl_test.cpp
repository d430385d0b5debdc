// The SDL back end under SDL's dummy driver: a real audio thread, the QZ_DUMP_AUDIO copy of what it was handed,
// and channels started and stopped while that thread renders.
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio_fixture.h"
#include "sound_fixtures.h"

namespace {

// Runs the engine on the SDL back end, whose own thread renders while the test thread starts,
// stops and queries channels. Tests set QZ_DUMP_AUDIO before InitAudio where they want a dump, and
// call InitAudio themselves because SetUp prepares only the channels. Sound ends in real time
// here, so a test has to poll for it.
class SdlAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || std::strcmp(driver, "dummy") != 0) GTEST_SKIP() << "needs SDL_AUDIODRIVER=dummy";
    saved = qz::SetAudioBackend(qz::MakeSdlAudioBackend());
    ASSERT_EQ(InitChannels(), 0);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp; then no back end was replaced and there is nothing
    // to undo.
    if (!saved) return;
    TeardownAudio();
    qz::SetAudioBackend(std::move(saved));
    unsetenv("QZ_DUMP_AUDIO");
  }
  std::unique_ptr<qz::AudioBackend> saved;
};

// The top byte is widened to unsigned first, because shifting a value of 128 or more by 24 bits
// would overflow an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST_F(SdlAudio, TheDumpHoldsExactlyTheSamplePlayedAtTheDeviceRate) {
  const std::string dump = SoundFixtureDir() + "/dump.wav";
  setenv("QZ_DUMP_AUDIO", dump.c_str(), 1);
  ASSERT_EQ(InitAudio(64), 0);
  const int32_t rate = AudioMixRate();
  ASSERT_GT(rate, 0);
  const qzSampleData s = ConstantSample(static_cast<uint32_t>(rate / 10), 12288);  // 0.1 s
  ASSERT_EQ(PlaySampleChannel(&s, {1, 0}, 4, static_cast<uint32_t>(s.data.size()), rate, 64, 128, -1, 1), 0);
  StartSampleChannels();
  // The deadline keeps a stalled audio thread from hanging the test; the check after the loop then
  // fails instead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (IsSampleOnChannel(&s) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(IsSampleOnChannel(&s));
  // Teardown comes before the read, so that the size fields are compared with a finished file.
  TeardownAudio();
  const std::vector<uint8_t> file = ReadBytes(dump);
  ASSERT_GE(file.size(), 58u);
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(file.data() + 4), file.size() - 8);
  EXPECT_EQ(file[20] | file[21] << 8, 3);  // IEEE float
  EXPECT_EQ(file[22] | file[23] << 8, 2);
  EXPECT_EQ(Le32(file.data() + 24), static_cast<uint32_t>(rate));
  EXPECT_EQ(std::memcmp(file.data() + 50, "data", 4), 0);
  ASSERT_EQ(Le32(file.data() + 54), file.size() - 58);
  // The samples follow a header of 58 bytes, and a stereo frame of two floats takes 8 bytes.
  const size_t frames = (file.size() - 58) / 8;
  std::vector<float> f(frames * 2);
  std::memcpy(f.data(), file.data() + 58, frames * 8);
  size_t sounding = 0, first = frames;
  for (size_t i = 0; i < frames; ++i) {
    if (f[2 * i] != 0.0f) {
      if (first == frames) first = i;
      ++sounding;
      EXPECT_EQ(f[2 * i], 12288.0f / 32768.0f);
      EXPECT_EQ(f[2 * i + 1], 12288.0f / 32768.0f);
    }
  }
  EXPECT_EQ(sounding, static_cast<size_t>(rate / 10));
  // The non-zero frames must form one run from the first: a silent frame inside it would push a
  // sounding one beyond first + sounding.
  for (size_t i = first; i < first + sounding && i < frames; ++i) ASSERT_NE(f[2 * i], 0.0f) << "a gap at " << i;
}

TEST_F(SdlAudio, WithoutAnEngineNoDumpIsWritten) {
  const std::string dump = SoundFixtureDir() + "/nodump.wav";
  setenv("QZ_DUMP_AUDIO", dump.c_str(), 1);
  TeardownAudio();
  EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST_F(SdlAudio, EightSamplesStartAndStopAThousandTimesWhileTheThreadRenders) {
  ASSERT_EQ(InitAudio(64), 0);
  std::vector<qzSampleData> samples;
  for (int i = 0; i < 8; ++i) samples.push_back(ConstantSample(static_cast<uint32_t>(100 + 37 * i), 1000));
  for (int cycle = 0; cycle < 1000; ++cycle) {
    for (int i = 0; i < 8; ++i) {
      const qzSampleData& s = samples[static_cast<size_t>(i)];
      // The pass count cycles through 0, 1 and 2, so endless and finite samples mix, at pitches
      // from 8363 to 43363 Hz.
      ASSERT_EQ(PlaySampleChannel(&s, {i + 1, 0}, 4, static_cast<uint32_t>(s.data.size()), 8363 + 5000 * i, 64, 128, -1,
                                  cycle % 3),
                0);
    }
    StartSampleChannels();
    // Only each seventh cycle gives the thread time to render; in the others the stop follows the
    // start directly.
    if (cycle % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (cycle % 2 == 0) {
      StopSampleChannels(nullptr);
    } else {
      for (const qzSampleData& s : samples) StopSampleChannels(&s);
    }
    ReleaseFinishedChannels();
  }
  for (int b = 0; b < kAudioChannels; ++b) EXPECT_EQ(ChannelState(b), kChannelFree);
}

}  // namespace
