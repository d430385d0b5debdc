// RenderModule on generated four-voice songs, 60 s of 48000 Hz stereo per iteration, with the filter off and on,
// beside libxmp rendering the same module at 48000 Hz (nearest and its default interpolation) in the same run.
// The counter "audio_x" is seconds of module audio per second of CPU time.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/module_replayer.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kSeconds = 60;
constexpr int32_t kBlock = 1024;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// Four patterns of notes on every voice (a note every two rows, some with arpeggio, slides, vibrato or a volume
// slide), four looped instruments, played in an order of eight positions; E00 on the first row turns the filter on.
std::vector<uint8_t> Song(bool filter) {
  constexpr int kPatterns = 4;
  constexpr int kSampleBytes = 256;
  static const uint16_t kPeriods[] = {428, 381, 339, 320, 285, 254, 226, 214, 190, 170, 160, 143};
  std::vector<uint8_t> b(1084 + kPatterns * 1024 + 4 * kSampleBytes, 0);
  std::memcpy(b.data(), "bench", 5);
  for (int i = 0; i < 31; ++i) {
    const size_t h = 20 + 30 * static_cast<size_t>(i);
    Put16(b, h + 22, i < 4 ? kSampleBytes / 2 : 0);
    b[h + 25] = static_cast<uint8_t>(i < 4 ? 48 + 4 * i : 0);
    Put16(b, h + 28, i < 4 ? kSampleBytes / 2 : 1);
  }
  b[950] = 8;
  b[951] = 127;
  for (int p = 0; p < 8; ++p) b[952 + p] = static_cast<uint8_t>(p % kPatterns);
  std::memcpy(&b[1080], "M.K.", 4);
  static const uint8_t kEffects[][2] = {{0, 0}, {0, 0x47}, {1, 2}, {4, 0x46}, {0xA, 0x01}, {2, 1}, {0, 0x37}, {0, 0}};
  for (int p = 0; p < kPatterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int v = 0; v < 4; ++v) {
        uint8_t* c = &b[1084 + p * 1024 + row * 16 + v * 4];
        if ((row + v) % 2 != 0) continue;
        const uint32_t period = kPeriods[(row * 5 + v * 3 + p) % 12];
        const uint32_t ins = 1 + static_cast<uint32_t>(v);
        const uint8_t* fx = kEffects[(row + v + p) % 8];
        c[0] = static_cast<uint8_t>((ins & 0xF0) | (period >> 8));
        c[1] = static_cast<uint8_t>(period);
        c[2] = static_cast<uint8_t>(((ins & 15) << 4) | fx[0]);
        c[3] = fx[1];
      }
    }
  }
  if (filter) {
    uint8_t* c = &b[1084 + 3 * 4];  // voice 3, row 0, pattern 0
    c[2] = static_cast<uint8_t>((c[2] & 0xF0) | 0xE);
    c[3] = 0x00;
  }
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < kSampleBytes; ++i) {
      // A square, a saw, a triangle and a narrow pulse.
      int v = 0;
      if (s == 0) v = i < kSampleBytes / 2 ? 90 : -90;
      if (s == 1) v = i - 128;
      if (s == 2) v = i < 128 ? 2 * i - 128 : 383 - 2 * i;
      if (s == 3) v = i % 32 < 6 ? 100 : -20;
      b[1084 + kPatterns * 1024 + s * kSampleBytes + i] = static_cast<uint8_t>(
          static_cast<int8_t>(std::clamp(v, -128, 127)));
    }
  }
  return b;
}

void BM_RenderModule(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Song(state.range(0) != 0);
  auto m = std::make_unique<qzModule>();
  std::vector<int16_t> out(2 * kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    InitModule(*m, bytes, kRate);
    state.ResumeTiming();
    for (int32_t done = 0; done < kSeconds * kRate; done += kBlock) {
      auto* p = reinterpret_cast<uint8_t*>(out.data());
      RenderModule(*m, p, p + 2, 4, kBlock, 16, 2);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["audio_x"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderModule)->ArgName("filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Libxmp(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Song(state.range(1) != 0);
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
    state.SkipWithError("libxmp cannot load the song");
    xmp_free_context(ctx);
    return;
  }
  std::vector<int16_t> out(2 * kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    xmp_start_player(ctx, kRate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, state.range(0) == 0 ? XMP_INTERP_NEAREST : XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_DSP, state.range(1) != 0 ? XMP_DSP_LOWPASS : 0);
    state.ResumeTiming();
    for (int32_t done = 0; done < kSeconds * kRate; done += kBlock) {
      xmp_play_buffer(ctx, out.data(), static_cast<int>(out.size() * sizeof(int16_t)), 0);
      benchmark::DoNotOptimize(out.data());
    }
    state.PauseTiming();
    xmp_end_player(ctx);
    state.ResumeTiming();
  }
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  state.counters["audio_x"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
// Interpolation 0 nearest, 1 linear (libxmp's default); filter 0 off, 1 its low-pass on.
BENCHMARK(BM_Libxmp)
    ->ArgNames({"linear", "filter"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
