// The event library's hot paths, each beside a reference measured in the same run:
// - a CheckEvent pass with nothing pending, 50 label events and 100 buttons (target under 2 us);
// - a queued key delivered to an OnKeyDown script callback, beside a script function called from native code
//   (VmCall) and SDL's own SDL_PushEvent + SDL_PollEvent round trip;
// - a hover pass over 1000 buttons for one pointer motion (target under 100 us);
// - a 16 ms interval for 10 s on the real clock (deliveries, p99 lateness), beside a clock_nanosleep loop on the same
//   deadlines.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "graphics/display.h"
#include "libs/events/event_engine.h"
#include "libs/events/raw_queue.h"
#include "platform/null_backend.h"
#include "platform/platform.h"
#include "platform/window_system.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "support/assemble.h"
#include "vm/api.h"

namespace {

std::vector<uint8_t> Assemble(const std::string& listing) { return AssembleListing(listing, "events"); }

// A machine with every library open, the fake event source, the null windows and display 1 open (w x h): made
// and torn down per benchmark.
class Machine {
 public:
  Machine(int32_t w, int32_t h) {
    ResetErrorState();
    InstallCommandRoad();
    qz::UseFakeBackends();
    DisplayList = nullptr;
    L = VmOpen();
    VmRunGuarded(
        L, [](qzVmState* vm, void*) { OpenLibraries(vm); }, nullptr);
    RegisterOptionHandlers();
    CreateEventQueue();
    // A script function f(t) that does nothing, as global "f".
    const std::vector<uint8_t> chunk = Assemble(
        ".function f\n.params 1\n  RETURN 0, 1\n.end\n  .closure 0, f\n  SETGLOBAL 0, \"f\"\n  RETURN 0, 1\n");
    ok = !chunk.empty() && VmLoadBuffer(L, chunk, "bench") == 0 && VmProtectedCall(L, 0, 0, 0) == 0;
    ok = ok && Command("createdisplay", {1}, [&] {
           VmNewTable(L);
           SetFieldInt(L, "width", w);
           SetFieldInt(L, "height", h);
         });
    ok = ok && Command("opendisplay", {1});
    display = CurrentDisplay();
    ok = ok && display != nullptr;
  }
  ~Machine() {
    VmClose(L);
    FreeLibraryState();
    FreeEventQueue();
    qzosCleanup();
  }

  // Calls a command with number arguments and, when given, more arguments pushed by `more`.
  template <class F = void (*)()>
  bool Command(
      const char* name, std::vector<double> numbers, F more = [] {}) {
    VmSetTop(L, 0);
    PushGlobalFunction(L, name);
    for (double n : numbers) VmPushNumber(L, n);
    const int before = VmGetTop(L);
    more();
    const int n = VmGetTop(L) - 1;
    (void)before;
    return VmProtectedCall(L, n, 0, 0) == 0;
  }
  void FunctionTable(const char* key) {
    VmNewTable(L);
    VmPushString(L, key);
    PushGlobalFunction(L, "f");
    VmSetTable(L, -3);
  }

  qzVmState* L = nullptr;
  qzDisplay* display = nullptr;
  bool ok = false;
};

// ---------------------------------------------------------------- an empty pass

// 50 label rectangles (150 label events) and 100 buttons, away from the pointer, which rests at the window's origin.
void Populate(Machine& m) {
  for (int i = 0; i < 50; ++i)
    m.ok = m.ok && m.Command("createbutton", {double(i), 300, double(i * 6), 305, double(i * 6 + 5)});
  for (int i = 0; i < 100; ++i)
    m.ok = m.ok && m.Command("makebutton", {double(i + 1), 0, double(i * 6), 100, 5, 5},
                             [&] { m.FunctionTable("onmouseover"); });
}

void BM_CheckEventEmptyQueue50Labels100Buttons(benchmark::State& state) {
  Machine m(640, 480);
  Populate(m);
  if (!m.ok) return state.SkipWithError("set-up failed");
  PushGlobalFunction(m.L, "checkevent");
  const int fn = VmGetTop(m.L);
  for (auto _ : state) {
    VmPushValue(m.L, fn);
    VmCall(m.L, 0, 1);
    VmSetTop(m.L, fn);
  }
}

// The dispatcher's own part of the same call, without the command road and the result table.
void BM_DispatcherPassEmptyQueue50Labels100Buttons(benchmark::State& state) {
  Machine m(640, 480);
  Populate(m);
  if (!m.ok) return state.SkipWithError("set-up failed");
  qzEventMessage msg{};
  for (auto _ : state) benchmark::DoNotOptimize(DispatchNextEvent(m.L, 0, &msg));
}

// ---------------------------------------------------------------- a key to a callback

void BM_QueuedKeyToOnKeyDownCallback(benchmark::State& state) {
  Machine m(64, 48);
  m.ok = m.ok && m.Command("installeventhandler", {}, [&] { m.FunctionTable("onkeydown"); });
  if (!m.ok) return state.SkipWithError("set-up failed");
  qzEventMessage msg{};
  VmSetTop(m.L, 0);
  for (auto _ : state) {
    QueueEvent(m.display, QZOS_EVENT_KEY, 1, 0, 'a', nullptr);
    DispatchNextEvent(m.L, 0, &msg);  // the key
    DispatchNextEvent(m.L, 0, &msg);  // the rest of the pass
    VmSetTop(m.L, 0);
  }
}

// Reference: the same script function called from native code with a fresh table, as the callback gets it.
void BM_ScriptFunctionFromNative(benchmark::State& state) {
  Machine m(64, 48);
  if (!m.ok) return state.SkipWithError("set-up failed");
  VmSetTop(m.L, 0);
  for (auto _ : state) {
    PushGlobalFunction(m.L, "f");
    VmNewTable(m.L);
    VmCall(m.L, 1, 0);
    VmSetTop(m.L, 0);
  }
}

// Reference: one event through SDL's own queue.
void BM_SdlPushPollRoundTrip(benchmark::State& state) {
  if (SDL_Init(SDL_INIT_EVENTS) != 0) return state.SkipWithError("SDL_Init failed");
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  SDL_Event out;
  for (auto _ : state) {
    SDL_PushEvent(&ev);
    while (SDL_PollEvent(&out)) benchmark::DoNotOptimize(out);
  }
  SDL_Quit();
}

// ---------------------------------------------------------------- hover

void BM_HoverPass1000ButtonsPerMotion(benchmark::State& state) {
  Machine m(400, 250);
  for (int i = 0; i < 1000; ++i)
    m.ok = m.ok && m.Command("makebutton", {double(i + 1), 0, double(i % 40 * 10), double(i / 40 * 10), 10, 10}, [&] {
      VmNewTable(m.L);
      for (const char* key : {"onmouseover", "onmouseout"}) {
        VmPushString(m.L, key);
        PushGlobalFunction(m.L, "f");
        VmSetTable(m.L, -3);
      }
    });
  if (!m.ok) return state.SkipWithError("set-up failed");
  qzEventMessage msg{};
  bool corner = false;
  int64_t deliveries = 0;
  for (auto _ : state) {
    // The pointer jumps between the first and the last button made: each pass delivers an out and an over.
    m.display->platform->pointerX = corner ? 5 : 395;
    m.display->platform->pointerY = corner ? 5 : 245;
    m.display->movePending = 1;
    corner = !corner;
    do {
      DispatchNextEvent(m.L, 0, &msg);
      if (msg.kind != QZ_MSG_NONE) ++deliveries;
      VmSetTop(m.L, 0);
    } while (!DispatcherIdle());
  }
  state.counters["deliveries_per_motion"] = static_cast<double>(deliveries) /
                                            static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

// ---------------------------------------------------------------- a 16 ms interval on the real clock

constexpr uint64_t kPeriodUs = 16'000;
constexpr uint64_t kRunUs = 10'000'000;

std::vector<uint64_t>* gDeliveries = nullptr;

int StampDelivery(qzVmState*) {
  gDeliveries->push_back(qz::platform().clock().now());
  return 0;
}

void Report(benchmark::State& state, std::vector<int64_t> lateness, size_t count) {
  std::sort(lateness.begin(), lateness.end());
  state.counters["deliveries"] = static_cast<double>(count);
  if (!lateness.empty()) {
    state.counters["p99_lateness_us"] = static_cast<double>(lateness[lateness.size() * 99 / 100]);
    state.counters["max_lateness_us"] = static_cast<double>(lateness.back());
  }
}

void BM_Interval16msFor10s(benchmark::State& state) {
  std::vector<uint64_t> stamps;
  gDeliveries = &stamps;
  for (auto _ : state) {
    Machine m(64, 48);
    VmPushString(m.L, "stamp");
    VmPushCommand(m.L, StampDelivery, 0);
    VmRawSet(m.L, kVmGlobalsIndex);
    m.ok = m.ok && m.Command("setinterval", {}, [&] {
      VmPushNumber(m.L, 1);
      PushGlobalFunction(m.L, "stamp");
      VmPushNumber(m.L, 16);
    });
    if (!m.ok) return state.SkipWithError("set-up failed");
    const uint64_t start = qz::platform().clock().now();
    qzEventMessage msg{};
    while (qz::platform().clock().now() < start + kRunUs) {
      qzosWaitEvent(m.L);
      do {
        DispatchNextEvent(m.L, 0, &msg);
        VmSetTop(m.L, 0);
      } while (!DispatcherIdle());
    }
    std::vector<int64_t> late;
    for (size_t k = 0; k < stamps.size(); ++k)
      late.push_back(static_cast<int64_t>(stamps[k]) - static_cast<int64_t>(start + k * kPeriodUs));
    Report(state, late, stamps.size());
  }
  gDeliveries = nullptr;
}

// Reference: sleeping on the same deadlines with clock_nanosleep.
void BM_ClockNanosleep16msFor10s(benchmark::State& state) {
  for (auto _ : state) {
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const uint64_t start = uint64_t(t0.tv_sec) * 1'000'000 + uint64_t(t0.tv_nsec) / 1000;
    std::vector<int64_t> late;
    for (uint64_t k = 0; k * kPeriodUs < kRunUs; ++k) {
      const uint64_t due = start + k * kPeriodUs;
      timespec d{static_cast<time_t>(due / 1'000'000), static_cast<long>(due % 1'000'000 * 1000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr);
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      late.push_back(static_cast<int64_t>(uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000 - due));
    }
    Report(state, late, late.size());
  }
}

}  // namespace

BENCHMARK(BM_CheckEventEmptyQueue50Labels100Buttons);
BENCHMARK(BM_DispatcherPassEmptyQueue50Labels100Buttons);
BENCHMARK(BM_QueuedKeyToOnKeyDownCallback);
BENCHMARK(BM_ScriptFunctionFromNative);
BENCHMARK(BM_SdlPushPollRoundTrip);
BENCHMARK(BM_HoverPass1000ButtonsPerMotion);
BENCHMARK(BM_Interval16msFor10s)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockNanosleep16msFor10s)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
