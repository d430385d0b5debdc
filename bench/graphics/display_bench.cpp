// Pixels on their way to a window, beside references measured in the same run: the per-call cost of a small blit
// onto a display, and flips per second at 640x480 and 1920x1080 beside memcpy of one frame and SDL's own texture
// update of the same frame. The windows are the layer's null back end (its framebuffer is the whole window).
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

// A platform on the null back ends with one open display of the size, current, for the length of a benchmark.
class OpenDisplay {
 public:
  OpenDisplay(int32_t w, int32_t h) {
    qz::UseFakeBackends();
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = w;
    s.height = h;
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

void BM_SmallBlitOnAPlainDisplay(benchmark::State& state) {
  OpenDisplay d(640, 480);
  if (!d.get()) return state.SkipWithError("no display");
  qzBitmapPtr src(AllocBitmap(32, 32));
  FillBitmapRect(src.get(), 0, 0, 32, 32, 0x336699);
  int32_t x = 0;
  for (auto _ : state) {
    SAFEBLT(src.get(), 0, 0, nullptr, x, 100, 32, 32, 32, 32, 640, 480, QZ_SAFEBLT_BACKGROUND, nullptr, nullptr);
    x = (x + 7) % 600;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallBlitOnAPlainDisplay);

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
