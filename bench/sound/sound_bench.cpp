// The audio engine's render path with eight buses resampling 8363, 22050 or 44100 Hz sources into 48000 Hz, beside
// libsamplerate (SRC_LINEAR, SRC_SINC_FASTEST) and SDL's audio stream with SDL_MixAudioFormat converting and mixing
// the same eight sources in the same run; and LoadSample of a 50 MB WAVE beside libsndfile reading it.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_backend.h"
#include "sound/audio_engine.h"
#include "sound/sound_front.h"

namespace {

// Times one 512-frame stereo block per iteration on three routes, and a whole-file load on two
// more. The source sine and the engine, converter or stream state are made before the timed loop,
// so an iteration covers just conversion and mixing. The engine is driven by pulling blocks from a
// manual backend that is swapped in for the benchmark and swapped out at the end, while the two
// peers keep a read position per source and wrap it themselves. The load cases share one temporary
// file, written by whichever asks first.
constexpr int32_t kBlock = 512;
constexpr int kBuses = 8;

// Ten seconds of a mono 16-bit sine at the rate, looped by the engine.
std::vector<int16_t> Sine(int32_t rate) {
  // 440 Hz over ten seconds is 4400 whole cycles, so the end runs into the start without a jump
  // when the data repeats. At 8363 Hz this is 83630 samples.
  std::vector<int16_t> s(static_cast<size_t>(rate) * 10);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate)));
  return s;
}

// Gets two figures from one setup: the timed loop gives the average cost of a frame, then a
// separate pass times its pulls one by one for the tail. Keeping them apart leaves the clock reads
// out of the average.
void BM_Engine_EightBuses(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  auto backend = std::make_unique<qz::ManualAudioBackend>();
  // Taken before the move, which leaves backend null; the loops below pull their blocks through
  // this pointer.
  qz::ManualAudioBackend* device = backend.get();
  auto saved = qz::SetAudioBackend(std::move(backend));
  InitChannels();
  InitAudio(64);
  const std::vector<int16_t> pcm = Sine(rate);
  qzSampleData sample;
  // The sample stores raw bytes, so the 16-bit values are copied in the machine's own byte order.
  // At 22050 Hz that is 220500 frames in 441000 bytes.
  sample.data.assign(reinterpret_cast<const uint8_t*>(pcm.data()),
                     reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()));
  sample.bits = 16;
  sample.channels = 1;
  sample.flags = kSoundSigned;
  // One channel of 16 bits makes 2 bytes a frame, so this must change together with bits and
  // channels. The play call below passes its length in bytes, not in frames.
  sample.frameBytes = 2;
  sample.frames = static_cast<uint32_t>(pcm.size());
  for (int b = 0; b < kBuses; ++b)
    PlaySampleChannel(&sample, {b + 1, 0}, 4, static_cast<uint32_t>(sample.data.size()), rate, 40, 30 * b, -1, 0);
  StartSampleChannels();
  std::vector<float> out(kBlock * 2);
  for (auto _ : state) {
    device->pullInto(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  // The callback's p99.9 over 10,000 cycles.
  std::vector<double> ms(10000);
  for (double& m : ms) {
    const auto t0 = std::chrono::steady_clock::now();
    device->pullInto(out.data(), kBlock);
    m = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  std::sort(ms.begin(), ms.end());
  // With 10000 sorted times this reads index 9990, which leaves nine slower blocks above it.
  state.counters["p99.9_ms"] = ms[ms.size() * 999 / 1000];
  // The inverted rate is time divided by frames: 1000 iterations count as 512000 frames, which
  // makes the figure independent of the block size.
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Teardown runs while this benchmark's backend is still installed and the local sample, whose
  // address the channels were given, still exists.
  TeardownAudio();
  qz::SetAudioBackend(std::move(saved));
}
BENCHMARK(BM_Engine_EightBuses)->Arg(8363)->Arg(22050)->Arg(44100)->Unit(benchmark::kMicrosecond);

// libsamplerate: the same eight sources converted to float at 48000 Hz, panned and summed as the mixer does.
void Samplerate(benchmark::State& state, int converter) {
  // Both converters go through this one body, so their figures differ only by the converter passed
  // to src_new.
  const auto rate = static_cast<int32_t>(state.range(0));
  const std::vector<int16_t> pcm = Sine(rate);
  std::vector<float> source(pcm.size());
  src_short_to_float_array(pcm.data(), source.data(), static_cast<int>(pcm.size()));
  std::vector<SRC_STATE*> states(kBuses);
  // A converter carries filter history from one call to the next, so every source needs a state of
  // its own; sharing one would run the sources into each other.
  for (auto& s : states) {
    int error = 0;
    s = src_new(converter, 1, &error);
  }
  std::vector<size_t> positions(kBuses, 0);
  std::vector<float> bus(kBlock), out(kBlock * 2);
  const double ratio = 48000.0 / rate;
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (int b = 0; b < kBuses; ++b) {
      // Zeroing also clears end_of_input, which tells the converter that more data follows and
      // that it must not flush.
      SRC_DATA d{};
      d.data_in = source.data() + positions[b];
      d.input_frames = static_cast<long>(std::min<size_t>(source.size() - positions[b], kBlock));
      d.data_out = bus.data();
      d.output_frames = kBlock;
      d.src_ratio = ratio;
      src_process(states[b], &d);
      // Advances by what the converter consumed, not by the 512 frames offered: at 8363 Hz a block
      // of 512 output frames takes only about 89. The modulus, 83630 - 512 = 83118 at that rate,
      // keeps 512 frames readable from any position.
      positions[b] = (positions[b] + static_cast<size_t>(d.input_frames_used)) % (source.size() - kBlock);
      const float l = 0.8f, r = 0.6f;
      // Mixes only the frames produced, since a converter that looks ahead may return fewer than a
      // full block at first.
      for (long i = 0; i < d.output_frames_gen; ++i) {
        out[2 * i] += bus[i] * l;
        out[2 * i + 1] += bus[i] * r;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  for (auto* s : states) src_delete(s);
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Peer_Libsamplerate_Linear(benchmark::State& state) { Samplerate(state, SRC_LINEAR); }
void BM_Peer_Libsamplerate_SincFastest(benchmark::State& state) { Samplerate(state, SRC_SINC_FASTEST); }
BENCHMARK(BM_Peer_Libsamplerate_Linear)->Arg(8363)->Arg(22050)->Arg(44100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_Libsamplerate_SincFastest)->Arg(8363)->Arg(22050)->Arg(44100)->Unit(benchmark::kMicrosecond);

// SDL: one audio stream per source (s16 mono at the rate to f32 stereo at 48000) and SDL_MixAudioFormat.
void BM_Peer_SdlAudioStream(benchmark::State& state) {
  const auto rate = static_cast<int32_t>(state.range(0));
  const std::vector<int16_t> pcm = Sine(rate);
  std::vector<SDL_AudioStream*> streams(kBuses);
  for (auto& s : streams) s = SDL_NewAudioStream(AUDIO_S16SYS, 1, rate, AUDIO_F32SYS, 2, 48000);
  std::vector<size_t> positions(kBuses, 0);
  std::vector<float> bus(kBlock * 2), out(kBlock * 2);
  // Input frames for one output block, rounded up, plus 16 spare: 90 + 16 = 106 at 8363 Hz and 471
  // + 16 = 487 at 44100 Hz.
  const size_t feed = static_cast<size_t>(std::ceil(kBlock * static_cast<double>(rate) / 48000.0)) + 16;
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (int b = 0; b < kBuses; ++b) {
      // The stream may hold some input back for resampling, so one put need not yield a whole
      // block; feeding repeats until 512 stereo float frames, 4096 bytes, are ready.
      while (SDL_AudioStreamAvailable(streams[b]) < static_cast<int>(kBlock * 2 * sizeof(float))) {
        // Restarts when a full feed would pass the end, so the put never reads beyond pcm; a tail
        // shorter than one feed is skipped.
        if (positions[b] + feed > pcm.size()) positions[b] = 0;
        SDL_AudioStreamPut(streams[b], pcm.data() + positions[b], static_cast<int>(feed * sizeof(int16_t)));
        positions[b] += feed;
      }
      SDL_AudioStreamGet(streams[b], bus.data(), static_cast<int>(bus.size() * sizeof(float)));
      // Adds into out, which is why out is cleared at the start of the iteration. SDL's full
      // volume is 128, so 80 scales a source by 0.625.
      SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()), reinterpret_cast<const Uint8*>(bus.data()), AUDIO_F32SYS,
                         static_cast<Uint32>(bus.size() * sizeof(float)), 80);
    }
    benchmark::DoNotOptimize(out.data());
  }
  for (auto* s : streams) SDL_FreeAudioStream(s);
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Peer_SdlAudioStream)->Arg(8363)->Arg(22050)->Arg(44100)->Unit(benchmark::kMicrosecond);

// A 50 MB 16-bit stereo WAVE.
const std::string& BigWave() {
  static char removeAtExit[4096];  // outlives the static string, which is gone when exit handlers run
  static const std::string path = [] {
    std::string p =
        (std::filesystem::temp_directory_path() / ("qz-bench-" + std::to_string(getpid()) + ".wav")).string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    std::vector<short> block(44100 * 2);
    // The cast wraps the product into a sawtooth: 1057 * 31 is 32767, and the next value comes out
    // as -32738.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>(i * 31);
    // 50 MiB is 52428800 bytes and a second takes 176400, so the division gives 297; the added one
    // makes 298 seconds, or 52567200 bytes of samples.
    for (int s = 0; s < 50 * 1024 * 1024 / (44100 * 4) + 1; ++s) sf_writef_short(f, block.data(), 44100);
    sf_close(f);
    std::snprintf(removeAtExit, sizeof removeAtExit, "%s", p.c_str());
    // The lambda captures nothing, as it must to become the plain function pointer atexit takes;
    // it can still name the buffer because that is static.
    std::atexit([] { std::remove(removeAtExit); });
    return p;
  }();
  return path;
}

void BM_LoadSampleData_50MB(benchmark::State& state) {
  const std::string& path = BigWave();
  for (auto _ : state) {
    // Declared inside the loop, so a pass starts without a sample and its time includes freeing
    // the one it loaded.
    std::unique_ptr<qzSampleData> sample;
    uint32_t bytes = 0, rate = 0;
    int32_t format = 0;
    LoadSampleData(path.c_str(), sample, &bytes, &rate, &format);
    benchmark::DoNotOptimize(sample.get());
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}
BENCHMARK(BM_LoadSampleData_50MB)->Unit(benchmark::kMillisecond);

void BM_Peer_SfReadfShort_50MB(benchmark::State& state) {
  const std::string& path = BigWave();
  for (auto _ : state) {
    // libsndfile expects a zeroed format when opening for reading, and fills in the frames and
    // channels that size the buffer below.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // Allocating and zeroing this buffer is part of the measured time, as a load into new memory
    // would be.
    std::vector<short> data(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_short(f, data.data(), info.frames);
    sf_close(f);
    benchmark::DoNotOptimize(data.data());
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(data.size() * sizeof(short)));
  }
}
BENCHMARK(BM_Peer_SfReadfShort_50MB)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
