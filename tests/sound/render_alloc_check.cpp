// No allocation on the audio path: the render callback runs 10,000 cycles of eight resampling buses while every
// operator new on this thread is counted. A program of its own, because it replaces the global operator new.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "audio_fixture.h"
#include "module_fixture.h"
#include "sound/module_replayer.h"
#include "sound/sound_front.h"

namespace {
// Per thread, so only what the test's own thread allocates while this is on is counted; a decoder
// thread never adds to it.
thread_local bool gCounting = false;
// Nothing resets this between tests, so each zero check also covers the tests run before it in the
// same process.
thread_local long gAllocations = 0;
}  // namespace

// A size of 0 is asked for as 1, because malloc(0) may return null and that would be thrown as
// bad_alloc.
void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Counts like the throwing form but hands a failed malloc back as null, as its callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gCounting) ++gAllocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
// The delete forms here must use free, since the replaced operator new takes its memory from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The buses play eight samples of different lengths and rates, so their wraps fall at different
// points of the 512-frame pulls. With the loop and end callbacks on, the counted pulls run with
// event reporting enabled as well.
TEST(RenderPath, TenThousandCyclesOfEightBusesAllocateNothing) {
  auto backend = std::make_unique<qz::ManualAudioBackend>();
  qz::ManualAudioBackend* device = backend.get();
  auto saved = qz::SetAudioBackend(std::move(backend));
  ASSERT_EQ(InitChannels(), 0);
  ASSERT_EQ(InitAudio(64), 0);
  SetSoundCallback(SoundCallback::SampleLoop, true);
  SetSoundCallback(SoundCallback::SampleEnd, true);
  std::vector<qzSampleData> samples;
  const int32_t rates[] = {8363, 22050, 44100, 48000, 11025, 32000, 96000, 16000};
  for (int i = 0; i < 8; ++i) samples.push_back(ConstantSample(static_cast<uint32_t>(300 + 111 * i), 700));
  for (int i = 0; i < 8; ++i) {
    const qzSampleData& s = samples[static_cast<size_t>(i)];
    ASSERT_EQ(PlaySampleChannel(&s, {i + 1, 0}, 4, static_cast<uint32_t>(s.data.size()), rates[i], 64, 100, -1, 0), 0);
  }
  StartSampleChannels();
  // Allocated before counting starts, like the rest of the setup; the pulls only write into it.
  std::vector<float> out(512 * 2);
  gCounting = true;
  for (int cycle = 0; cycle < 10000; ++cycle) {
    device->pullInto(out.data(), 512);
    // True at cycles 0, 100 and so on to 9900, so the events are drained 100 times with counting
    // off.
    if (cycle % 100 == 0) {
      gCounting = false;
      DeliverChannelEvents();  // the main thread's side, which may allocate
      while (PopAudioEvent(nullptr, nullptr, nullptr, nullptr)) {
      }
      gCounting = true;
    }
  }
  // Off before the expectation, since the test framework may allocate.
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  SetSoundCallback(SoundCallback::SampleLoop, false);
  SetSoundCallback(SoundCallback::SampleEnd, false);
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
}

TEST(RenderPath, AModuleBusWithEveryRowBusyAllocatesNothing) {
  auto backend = std::make_unique<qz::ManualAudioBackend>();
  qz::ManualAudioBackend* device = backend.get();
  auto saved = qz::SetAudioBackend(std::move(backend));
  ASSERT_EQ(InitChannels(), 0);
  ASSERT_EQ(InitAudio(64), 0);
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 90), 64, 0, 64);
  const int effects[] = {0x0, 0x1, 0x3, 0x4, 0x7, 0xA, 0xE};
  // Each voice steps through all seven effects as the rows go by, and the voices of one row
  // differ: row 5 gets 0xA, 0xE, 0x0 and 0x1.
  for (int r = 0; r < 64; ++r)
    for (int v = 0; v < 4; ++v) mb.Cell(0, r, v, 214 + 8 * v, 1, effects[(r + v) % 7], 0x93);
  auto module = std::make_unique<qzModule>();
  ASSERT_EQ(InitModule(*module, mb.Bytes(), 48000), 0);
  // The channel gets a raw pointer; the module is destroyed at the end of the test, after
  // TeardownAudio.
  ASSERT_EQ(PlayModuleChannel(module.get(), {1, 0}, 64), 0);
  std::vector<float> out(512 * 2);
  gCounting = true;
  for (int cycle = 0; cycle < 2000; ++cycle) device->pullInto(out.data(), 512);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
}

// A looping stream with the decoder refilling behind it: the decoder may allocate on its own thread, the render
// path hands over halves without allocating.
TEST(RenderPath, AStreamBusWithItsDecoderAllocatesNothing) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("qz-alloc-stream-" + std::to_string(getpid()) + ".wav");
  const std::string cmd =
      "python3 -c \"import wave,sys; w=wave.open(sys.argv[1],'wb'); w.setnchannels(2); "
      "w.setsampwidth(2); w.setframerate(44100); "
      "w.writeframes(bytes((i * 7) & 255 for i in range(4 * 30000))); w.close()\" " +
      path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto backend = std::make_unique<qz::ManualAudioBackend>();
  qz::ManualAudioBackend* device = backend.get();
  auto saved = qz::SetAudioBackend(std::move(backend));
  ASSERT_EQ(InitChannels(), 0);
  ASSERT_EQ(InitAudio(64), 0);
  SetSoundCallback(SoundCallback::MusicEnd, true);
  SoundStreamPtr stream;
  ASSERT_EQ(OpenSound(path.c_str(), stream), 0);
  ASSERT_EQ(PlayStreamChannel(stream.get(), {1, 0}, 0, 1, 64), 0);
  std::vector<float> out(512 * 2);
  // 2000 pulls ask for 1,024,000 frames against 30,000 in the file, so the stream has to wrap many
  // times under the count.
  for (int cycle = 0; cycle < 2000; ++cycle) {
    gCounting = true;
    device->pullInto(out.data(), 512);
    gCounting = false;
    WaitForMusicDecoder();
  }
  EXPECT_EQ(gAllocations, 0);
  // The stream is stopped before reset destroys it.
  StopMusicStream(stream.get(), false, nullptr, nullptr);
  stream.reset();
  SetSoundCallback(SoundCallback::MusicEnd, false);
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
  std::filesystem::remove(path);
}

}  // namespace
