// Pixels on their way to a window, beside references measured in the same run: the per-call cost of a small blit
// onto a plain display and onto an auto-scaled one (whose scaled window copy waits for the present), a frame of such
// blits with its present, and flips per second at 640x480 and 1920x1080 (and auto-scaled) beside memcpy of one frame
// and SDL's own texture update of the same frame. The windows are the layer's null back end (its framebuffer is the
// whole window). Then DisplayBrush of a 256 x 256 brush through a MASK clip region of a disc, beside the same draw
// with no region and beside pixman's PIXMAN_OP_SRC through an a1 mask of the same disc.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/output.h"
#include "graphics/output_devices.h"
#include "graphics/safeblt.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

// A platform on the null back ends with one open display of the size, current, for the length of a benchmark;
// with scale sizes an auto-scaled one whose window has that size.
class OpenDisplay {
 public:
  OpenDisplay(int32_t w, int32_t h, int32_t scaleWidth = 0, int32_t scaleHeight = 0) {
    qz::UseFakeBackends();
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = w;
    s.height = h;
    if (scaleWidth) {
      s.flags |= QZ_DISPLAY_SCALEAUTO;
      s.autoScale = 1;
      s.scaleWidth = scaleWidth;
      s.scaleHeight = scaleHeight;
    }
    qzObjectId id{1, 0};
    if (CreateDisplayCore(&id, s, {}, &display_) == 0 && OpenDisplayWindow(display_, 1) == 0)
      MakeDisplayCurrent(display_);
  }
  ~OpenDisplay() {
    CloseDisplayLibrary();
    qzosCleanup();
  }
  qzDisplay* get() const { return CurrentDisplay() == display_ ? display_ : nullptr; }

 private:
  qzDisplay* display_ = nullptr;
};

// A 32 x 32 blit onto a 640 x 480 picture; range(0) is the window's scale (0 = a plain display, 2 = an auto-scaled
// 1280 x 960 window). The scaled window copy waits for the present, so the two should cost about the same.
void BM_SmallBlit(benchmark::State& state) {
  const auto scale = static_cast<int32_t>(state.range(0));
  OpenDisplay d(640, 480, 640 * scale, 480 * scale);
  if (!d.get()) return state.SkipWithError("no display");
  qzBitmapPtr src(AllocBitmap(32, 32));
  FillBitmapRect(src.get(), 0, 0, 32, 32, 0x336699);
  int32_t x = 0;
  for (auto _ : state) {
    SAFEBLT(src.get(), 0, 0, nullptr, x, 100, 32, 32, 32, 32, 640, 480, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr);
    x = (x + 7) % 600;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(scale ? "auto-scaled to 1280x960" : "plain");
}
BENCHMARK(BM_SmallBlit)->Arg(0)->Arg(2);

// A frame of 100 such blits and one present, plain and auto-scaled: the scaled copy is paid once per frame.
void BM_FrameOf100SmallBlits(benchmark::State& state) {
  const auto scale = static_cast<int32_t>(state.range(0));
  OpenDisplay d(640, 480, 640 * scale, 480 * scale);
  if (!d.get()) return state.SkipWithError("no display");
  qzBitmapPtr src(AllocBitmap(32, 32));
  FillBitmapRect(src.get(), 0, 0, 32, 32, 0x336699);
  for (auto _ : state) {
    for (int32_t i = 0; i < 100; ++i)
      SAFEBLT(src.get(), 0, 0, nullptr, (i * 37) % 600, (i * 23) % 440, 32, 32, 32, 32, 640, 480, QZ_SAFEBLT_BACKGROUND,
              nullptr, nullptr);
    qz::PresentDisplay(d.get());
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetLabel(scale ? "auto-scaled to 1280x960" : "plain");
}
BENCHMARK(BM_FrameOf100SmallBlits)->Arg(0)->Arg(2);

void BM_Flip(benchmark::State& state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  OpenDisplay d(w, h);
  if (!d.get() || BeginDoubleBuffer(d.get()) != 0) return state.SkipWithError("no double buffer");
  // No pacing: the flip's own cost.
  qzosSetSystemAttr(nullptr, 17, 100000);
  for (auto _ : state) FlipDoubleBuffer(d.get());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
}
BENCHMARK(BM_Flip)->Args({640, 480})->Args({1920, 1080})->UseRealTime();

// A 640 x 480 back buffer flipped to a 1280 x 960 auto-scaled window.
void BM_FlipAutoScaled(benchmark::State& state) {
  OpenDisplay d(640, 480, 1280, 960);
  if (!d.get() || BeginDoubleBuffer(d.get()) != 0) return state.SkipWithError("no double buffer");
  qzosSetSystemAttr(nullptr, 17, 100000);
  for (auto _ : state) FlipDoubleBuffer(d.get());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{1280} * 960 * 4);
}
BENCHMARK(BM_FlipAutoScaled)->UseRealTime();

void BM_MemcpyOfAFrame(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyOfAFrame)->Args({640, 480})->Args({1920, 1080});

void BM_SdlTextureUpdateOfAFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError("no SDL video");
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, w, h, SDL_WINDOW_HIDDEN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  SDL_Texture* texture = renderer
                             ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h)
                             : nullptr;
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h, 0x336699);
  if (!texture) {
    state.SkipWithError("no SDL texture");
  } else {
    for (auto _ : state) {
      SDL_UpdateTexture(texture, nullptr, frame.data(), w * 4);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      SDL_RenderPresent(renderer);
    }
    state.SetItemsProcessed(state.iterations());
  }
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_SdlTextureUpdateOfAFrame)->Args({640, 480})->Args({1920, 1080})->UseRealTime();

// The brush draws: a 256 x 256 opaque brush at (96, 64) of a 640 x 480 display; the region is a disc filling the
// brush's square (about 79% of its pixels visible).
constexpr int32_t kBrushSide = 256, kBrushX = 96, kBrushY = 64;

bool InDisc(int32_t x, int32_t y) {
  const int64_t dx = 2 * x + 1 - kBrushSide, dy = 2 * y + 1 - kBrushSide;
  return dx * dx + dy * dy <= int64_t{kBrushSide} * kBrushSide;
}

uint32_t BrushPixel(int32_t x, int32_t y) { return RGBToPx11((x * 7u & 255) << 16 | (y * 5u & 255) << 8 | 0x40); }

// range(0): 0 no region, 1 the disc as a MASK region.
void BM_DisplayBrush256(benchmark::State& state) {
  const bool clipped = state.range(0) != 0;
  OpenDisplay d(640, 480);
  if (!d.get()) return state.SkipWithError("no display");
  qzBitmap* bitmap = AllocBitmap(kBrushSide, kBrushSide);
  for (int32_t y = 0; y < kBrushSide; ++y)
    for (int32_t x = 0; x < kBrushSide; ++x)
      reinterpret_cast<uint32_t*>(bitmap->pixels + static_cast<size_t>(y) * bitmap->bytesPerRow)[x] = BrushPixel(x, y);
  qzObjectId brushId{1, 0};
  if (AddBrush(&brushId, kBrushSide, kBrushSide, nullptr, ShareBitmap(bitmap), QZ_NOTRANSPARENCY, {}, {}) != 0)
    return state.SkipWithError("no brush");
  if (clipped) {
    qzPlanePtr disc(AllocMaskPlane(kBrushSide, kBrushSide, 1));
    for (int32_t y = 0; y < kBrushSide; ++y)
      for (int32_t x = 0; x < kBrushSide; ++x) SetMaskBit(disc->data, disc->bytesPerRow, x, y, InDisc(x, y) ? 1 : 0);
    qzObjectId regionId{1, 0};
    if (CreateClipRegionCore(&regionId, kBrushX, kBrushY, kBrushSide, kBrushSide, disc.get()) != 0 ||
        SetClipRegionCore(regionId) != 0)
      return state.SkipWithError("no clip region");
  }
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_BRUSH;
  request.id = brushId;
  request.x = kBrushX;
  request.y = kBrushY;
  for (auto _ : state) {
    if (DisplayObjectCore(request) != 0) return state.SkipWithError("DisplayBrush failed");
  }
  state.SetItemsProcessed(state.iterations() * kBrushSide * kBrushSide);
  state.SetLabel(clipped ? "MASK region (disc)" : "no region");
}
BENCHMARK(BM_DisplayBrush256)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The peer: the same brush copied onto a 640 x 480 picture through an a1 mask of the same disc.
void BM_PixmanSrcA1Disc(benchmark::State& state) {
  std::vector<uint32_t> brush(static_cast<size_t>(kBrushSide) * kBrushSide), dst(size_t{640} * 480, 0x336699);
  for (int32_t y = 0; y < kBrushSide; ++y)
    for (int32_t x = 0; x < kBrushSide; ++x) brush[static_cast<size_t>(y) * kBrushSide + x] = BrushPixel(x, y);
  // a1 rows of 32-bit words, pixel x at bit (x & 31) of word x >> 5 on this little-endian host.
  const int32_t words = (kBrushSide + 31) / 32;
  std::vector<uint32_t> bits(static_cast<size_t>(words) * kBrushSide, 0);
  for (int32_t y = 0; y < kBrushSide; ++y)
    for (int32_t x = 0; x < kBrushSide; ++x)
      if (InDisc(x, y)) bits[static_cast<size_t>(y) * words + (x >> 5)] |= 1u << (x & 31);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_b8g8r8x8, kBrushSide, kBrushSide, brush.data(), kBrushSide * 4);
  pixman_image_t* m = pixman_image_create_bits(PIXMAN_a1, kBrushSide, kBrushSide, bits.data(), words * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_b8g8r8x8, 640, 480, dst.data(), 640 * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, m, d, 0, 0, 0, 0, kBrushX, kBrushY, kBrushSide, kBrushSide);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(m);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * kBrushSide * kBrushSide);
}
BENCHMARK(BM_PixmanSrcA1Disc)->Unit(benchmark::kMicrosecond);

// Keeps each run's rate so the end of the run can set the clipped draw beside the plain one and the peer.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark: on a shared machine it is the steadiest.
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      rate_[r.run_name.str()] = it->second.value;
    }
  }
  void Summary() {
    const double plain = rate_["BM_DisplayBrush256/0"] / 1e6, clipped = rate_["BM_DisplayBrush256/1"] / 1e6;
    const double pixman = rate_["BM_PixmanSrcA1Disc"] / 1e6;
    if (plain <= 0 || clipped <= 0) return;
    std::printf("\nDisplayBrush 256x256 (Mpx/s of the brush square)\n");
    std::printf("  no region %8.1f   MASK region %8.1f = %.2fx the time of no region (target <= 2x)\n", plain, clipped,
                plain / clipped);
    if (pixman > 0)
      std::printf("  pixman SRC + a1 mask %8.1f: the MASK-region draw is %.2fx pixman's rate\n", pixman,
                  clipped / pixman);
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
