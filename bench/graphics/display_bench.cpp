// Pixels on their way to a window, beside references measured in the same run: the per-call cost of a small blit
// onto a plain display and onto an auto-scaled one (whose scaled window copy waits for the present), a frame of such
// blits with its present, and flips per second at 640x480 and 1920x1080 (and auto-scaled) beside memcpy of one frame
// and SDL's own texture update of the same frame. The windows are the layer's null back end (its framebuffer is the
// whole window).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/display.h"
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

}  // namespace

BENCHMARK_MAIN();
