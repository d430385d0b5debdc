// The platform calls on hot paths: the clock (read on every pump pass and event stamp), the due-timer check
// of the pump, and the path conversion of every file open. Each is shown beside a physical reference from the
// same run: the raw system call, a plain list walk, a memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/qzos.h"

static void BM_qzosGetSysTime(benchmark::State& state) {
  qzTimeVal tv;
  for (auto _ : state) {
    qzosGetSysTime(&tv);
    benchmark::DoNotOptimize(tv);
  }
}
BENCHMARK(BM_qzosGetSysTime);

static void BM_Reference_clock_gettime(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_Reference_clock_gettime);

static void BM_qzosFireDueTimers(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, qzObjectId{i + 1, 0}, 3'600'000);
  for (auto _ : state) benchmark::DoNotOptimize(qzosFireDueTimers());
  qzosCleanup();
}
BENCHMARK(BM_qzosFireDueTimers)->Arg(1)->Arg(16);

static void BM_qzosToSystemText(benchmark::State& state) {
  std::string path = "/home/user/applets/caf\xE9/data/pictures/background-01.iff";
  for (auto _ : state) benchmark::DoNotOptimize(qzosToSystemText(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_qzosToSystemText);

static void BM_Reference_StringCopy(benchmark::State& state) {
  std::string path = "/home/user/applets/caf\xE9/data/pictures/background-01.iff";
  for (auto _ : state) {
    std::string copy(path.size(), '\0');
    std::memcpy(copy.data(), path.data(), path.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_Reference_StringCopy);

BENCHMARK_MAIN();
