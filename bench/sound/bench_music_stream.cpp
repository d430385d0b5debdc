// A minute of 44.1 kHz stereo streamed through the music channel (first half read at the start, the decoder
// refilling one-second halves while the render side plays them, at the device's own rate so the bus converts
// without resampling), beside libsndfile's bare sf_readf_short of the same file in one-second reads, in the same
// run, for a WAVE file (read as it is) and a FLAC file (decoded). Rates are per wall-clock second, so the
// decoder thread's work counts; worst_block_ms is the slowest 1024-frame block, which includes a whole refill.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_backend.h"
#include "sound/audio_engine.h"
#include "sound/sound_front.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kSeconds = 60;
constexpr int32_t kBlock = 1024;

// The minute as WAVE (format 0) or FLAC (format 1), written once per run and removed at exit.
const std::string& Minute(int format) {
  static char removeAtExit[2][4096];
  static std::string paths[2];
  std::string& path = paths[format];
  if (!path.empty()) return path;
  path = (std::filesystem::temp_directory_path() /
          ("qz-bench-minute-" + std::to_string(getpid()) + (format == 0 ? ".wav" : ".flac")))
             .string();
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = (format == 0 ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<short> block(kRate * 2);
  uint32_t x = 1;
  for (int s = 0; s < kSeconds; ++s) {
    // Music-like enough for the FLAC coder: a slow sweep plus a little noise.
    for (size_t i = 0; i < block.size(); ++i) {
      x = x * 1103515245u + 12345u;
      block[i] = static_cast<short>(static_cast<int>((i * (7 + s)) % 20000) - 10000 + static_cast<int>(x >> 24));
    }
    sf_writef_short(f, block.data(), kRate);
  }
  sf_close(f);
  std::snprintf(removeAtExit[format], sizeof removeAtExit[format], "%s", path.c_str());
  if (format == 0) std::atexit([] { std::remove(removeAtExit[0]); });
  else std::atexit([] { std::remove(removeAtExit[1]); });
  return path;
}

void BM_MusicStream_Minute(benchmark::State& state) {
  const std::string& path = Minute(static_cast<int>(state.range(0)));
  auto backend = std::make_unique<qz::ManualAudioBackend>(kRate);
  qz::ManualAudioBackend* device = backend.get();
  auto saved = qz::SetAudioBackend(std::move(backend));
  InitChannels();
  InitAudio(64);
  SoundStreamPtr stream;
  if (OpenSound(path.c_str(), stream) != 0) {
    state.SkipWithError("cannot open the minute");
    return;
  }
  std::vector<float> out(kBlock * 2);
  double worstMs = 0;
  for (auto _ : state) {
    PlayStreamChannel(stream.get(), {1, 0}, 1, 1, 64);
    for (int32_t done = 0; done < kRate * kSeconds; done += kBlock) {
      const auto t0 = std::chrono::steady_clock::now();
      device->pullInto(out.data(), kBlock);
      // The render side asks for a refill when it takes a half; waiting here puts the refill in this block.
      WaitForMusicDecoder();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worstMs = std::max(worstMs, ms);
      benchmark::DoNotOptimize(out.data());
    }
    StopMusicStream(stream.get(), false, nullptr, nullptr);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                       benchmark::Counter::kIsRate);
  state.counters["worst_block_ms"] = worstMs;
  stream.reset();
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
}
BENCHMARK(BM_MusicStream_Minute)->Arg(0)->Arg(1)->ArgNames({"flac"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_SfReadfShort_Minute(benchmark::State& state) {
  const std::string& path = Minute(static_cast<int>(state.range(0)));
  std::vector<short> second(kRate * 2);
  double worstMs = 0;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      const sf_count_t got = sf_readf_short(f, second.data(), kRate);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worstMs = std::max(worstMs, ms);
      benchmark::DoNotOptimize(second.data());
      if (got < kRate) break;
    }
    sf_close(f);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                       benchmark::Counter::kIsRate);
  state.counters["worst_second_ms"] = worstMs;
}
BENCHMARK(BM_Peer_SfReadfShort_Minute)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"flac"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
