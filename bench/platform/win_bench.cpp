// The window layer's hot paths: the pump's idle path (called on every script line) beside one clock read, and
// a full-window blit plus present beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "libs/events/raw_queue.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace {

// The layer over SDL's dummy driver (its window surfaces are real memory), started once.
void startLayer() {
  // BM_ClockRead and the OpenDisplay constructor both call this, so the flag lets the first call
  // do the start-up and makes later ones return at once.
  static bool started = false;
  if (started) return;
  // The last argument 0 keeps a driver already named in the environment. The variable is set ahead
  // of qzosInit so that it is in place during start-up.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  qzosInit();
  CreateEventQueue();
  started = true;
}

// An open display, linked at the head of DisplayList while the object lives. The destructor makes
// the next display the head, which is right only while this one is the head, so objects must be
// destroyed in reverse order of creation. Locals do this: BM_PumpFullPass builds the list d, c, b,
// a and removes d first.
struct OpenDisplay {
  std::unique_ptr<qzDisplay> d = std::make_unique<qzDisplay>();
  OpenDisplay(int w, int h) {
    startLayer();
    d->width = w;
    d->height = h;
    for (auto& s : d->handlers) s = {-1, -1};
    qzosAllocDisplayData(d.get());
    qzosOpenWindow(d.get(), 1, nullptr, nullptr);
    d->state = QZ_DISPSTATE_OPEN;
    d->next = DisplayList;
    DisplayList = d.get();
  }
  ~OpenDisplay() {
    DisplayList = d->next;
    qzosFreeDisplayData(d.get());
  }
};

void BM_ClockRead(benchmark::State& state) {
  startLayer();
  qz::Clock& clock = qz::platform().clock();
  for (auto _ : state) benchmark::DoNotOptimize(clock.now());
}
BENCHMARK(BM_ClockRead);

void BM_MonotonicClockGettime(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_MonotonicClockGettime);

// Nothing queued: all but one call in 10 ms take the idle shortcut (one flag and one clock read).
void BM_PumpIdle(benchmark::State& state) {
  OpenDisplay display(64, 64);
  for (auto _ : state) benchmark::DoNotOptimize(qzosCheckEvents(nullptr, nullptr));
}
BENCHMARK(BM_PumpIdle);

// A full pass with four displays and no event.
void BM_PumpFullPass(benchmark::State& state) {
  OpenDisplay a(64, 64), b(64, 64), c(64, 64), d(64, 64);
  for (auto _ : state) {
    // Makes the last pass look long past, so the call does not take the idle shortcut. Without
    // this reset most iterations would measure the same path as BM_PumpIdle.
    qz::windowSystem().lastPass = 0;
    benchmark::DoNotOptimize(qzosCheckEvents(nullptr, nullptr));
  }
}
BENCHMARK(BM_PumpFullPass);

std::vector<uint8_t> picture(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // Steps of 7 give a pattern that repeats every 256 bytes, and the shifted term moves it on by
  // one every 4096 bytes: byte 0 is 0, byte 4096 is 28672 + 1, which is cut to 1.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  return px;
}

void BM_Memcpy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uint8_t> src = picture(w, h), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_Memcpy)->Args({640, 480})->Args({1920, 1080});

void BM_WindowBlit(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  OpenDisplay display(w, h);
  std::vector<uint8_t> src = picture(w, h);
  const qzosPixelView view{src.data(), w, h, w * 4};
  for (auto _ : state) {
    qzosWindowBlit(view, 0, 0, display.d.get(), 0, 0, w, h, 0, 0, 0);
    // Nothing here presents the display, so the dirty state is reset by hand and each blit starts
    // from the same state.
    display.d->platform->dirty = {};
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_WindowBlit)->Args({640, 480})->Args({1920, 1080});

void BM_WindowBlitAndPresent(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  OpenDisplay display(w, h);
  std::vector<uint8_t> src = picture(w, h);
  const qzosPixelView view{src.data(), w, h, w * 4};
  for (auto _ : state) {
    qzosWindowBlit(view, 0, 0, display.d.get(), 0, 0, w, h, 0, 0, 0);
    // Runs on the dirty state left by the blit just above, so no manual reset stands between the
    // two.
    qz::PresentDisplay(display.d.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_WindowBlitAndPresent)->Args({640, 480})->Args({1920, 1080});

void BM_WindowBlitScaled2x(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  OpenDisplay display(w, h);
  // The source has half the width and height: for 640 x 480 it is 320 x 240 with rows of 1280
  // bytes, and the blit stretches it to the full window.
  std::vector<uint8_t> src = picture(w / 2, h / 2);
  const qzosPixelView view{src.data(), w / 2, h / 2, (w / 2) * 4};
  for (auto _ : state) {
    qzosWindowBlit(view, 0, 0, display.d.get(), 0, 0, w / 2, h / 2, w, h, 0);
    display.d->platform->dirty = {};
    benchmark::ClobberMemory();
  }
  // Counts the bytes written, not those read: 1228800 per blit at 640 x 480, four times the size
  // of the source.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_WindowBlitScaled2x)->Args({640, 480})->Args({1920, 1080});

}  // namespace
