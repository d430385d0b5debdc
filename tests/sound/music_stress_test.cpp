// The three threads under load: a render thread pulls the manual device without pause while the main thread
// plays, pauses, resumes, seeks and stops a looping 2.5 s stream a thousand times, with eight samples starting
// and stopping around it. Nothing may deadlock (the run is bounded), crash or race (run it under
// ThreadSanitizer by hand).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "audio_fixture.h"
#include "base/error_codes.h"
#include "platform/audio_backend.h"
#include "sound/audio_engine.h"
#include "sound/musics.h"
#include "sound/sound_front.h"
#include "sound_fixtures.h"

namespace {

constexpr qzObjectId kMusic{1, 0};
// Cycles the test runs; the worker answers the cycle it failed in, or this count when all went through.
constexpr int kCycles = 1000;

TEST(MusicStreamStress, AThousandCyclesOfPlayPauseResumeSeekAndStopWithEightSamples) {
  const std::string path = SoundFixtureDir() + "/stress-loop.wav";
  const std::string cmd =
      "python3 -c \"import wave,sys; w=wave.open(sys.argv[1],'wb'); w.setnchannels(2); "
      "w.setsampwidth(2); w.setframerate(44100); "
      "w.writeframes(bytes((i * 13) & 255 for i in range(4 * 110250))); w.close()\" " +
      path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The system clock: the render thread and the main thread both read it.
  auto manual = std::make_unique<qz::ManualAudioBackend>(48000, nullptr);
  qz::ManualAudioBackend* device = manual.get();
  auto saved = qz::SetAudioBackend(std::move(manual));
  ASSERT_EQ(InitChannels(), 0);
  ASSERT_EQ(InitAudio(64), 0);
  SetSoundCallback(SoundCallback::MusicEnd, true);
  SetSoundCallback(SoundCallback::SampleEnd, true);
  ASSERT_EQ(OpenMusicObject(kMusic, path.c_str(), nullptr), 0);
  std::vector<qzSampleData> samples;
  for (int i = 0; i < 8; ++i) samples.push_back(ConstantSample(static_cast<uint32_t>(200 + 97 * i), 500));

  std::atomic<bool> rendering{true};
  std::thread render([&] {
    std::vector<float> out(256 * 2);
    while (rendering.load(std::memory_order_relaxed)) device->pullInto(out.data(), 256, 256);
  });

  auto cycles = std::async(std::launch::async, [&] {
    for (int i = 0; i < kCycles; ++i) {
      if (PlayMusicObject(kMusic, true, 0, false, 0) != 0) return i;
      const qzSampleData& s = samples[static_cast<size_t>(i % 8)];
      const int code = PlaySampleChannel(&s, {10 + i % 8, 0}, 4, s.frames * 2, 22050 + 500 * (i % 8), 64, 128, -1,
                                         i % 3 == 0 ? 0 : 2);
      if (code != 0 && code != kErrCouldNotAllocateAudioChannel) return i;
      StartSampleChannels();
      if (StopOrPauseMusic(false, {}, true) != 0) return i;
      if (ResumeMusicObject(false, {}) != 0) return i;
      if (SeekMusicObject(kMusic, (i * 37) % 2400) != 0) return i;
      if (i % 2 == 0) StopSampleChannels(&samples[static_cast<size_t>((i + 3) % 8)]);
      if (StopOrPauseMusic(i % 4 == 0, kMusic, false) != 0) return i;
      while (PopAudioEvent(nullptr, nullptr, nullptr, nullptr)) {
      }
    }
    return kCycles;
  });
  const bool finished = cycles.wait_for(std::chrono::seconds(240)) == std::future_status::ready;
  if (!finished) {
    ADD_FAILURE() << "the cycles did not finish: deadlock";
    std::abort();  // a stuck thread cannot be joined
  }
  EXPECT_EQ(cycles.get(), kCycles);
  EXPECT_FALSE(MusicDecoderActive());
  rendering.store(false);
  render.join();
  StopSampleChannels(nullptr);
  FreeAllMusic();
  SetSoundCallback(SoundCallback::MusicEnd, false);
  SetSoundCallback(SoundCallback::SampleEnd, false);
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
}

}  // namespace
