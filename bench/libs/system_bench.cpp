// System library benchmarks: InsertItem and RemoveItem at the end and ListItems on lists of 10^3 to 10^5 items,
// and a NextItem walk over a table of 10^5 entries, each beside python3 doing the same in the same run (counter
// python_ms: list append, pop and len, dict iteration; per call for the list rows, for the whole walk for NextItem).
#include <benchmark/benchmark.h>

#include <string>

#include "lib_bench.h"
#include "vm/api.h"

namespace {

using qzbench::Machine;
using qzbench::PythonMs;

// A list of n numbers at indices 0 .. n - 1, left at stack index 1.
void MakeList(qzVmState* L, int n) {
  VmSetTop(L, 0);
  VmNewTable(L);
  for (int i = 0; i < n; ++i) {
    VmPushNumber(L, i);
    VmRawSetIndex(L, 1, i);
  }
}

// Calls the command on the list at index 1 with the extra arguments pushed by `push`; drops its results.
template <class Push>
void CallOnList(Machine& m, const char* command, Push push) {
  m.PushCommand(command);
  VmPushValue(m.L, 1);
  const int args = 1 + push(m.L);
  VmProtectedCall(m.L, args, 0, 0);
}

// Python's time per call of `body` in microseconds: 10^5 calls on a list of n items, best of three.
double PythonPerCallUs(int n, const std::string& body) {
  const std::string setup = "xs = list(range(" + std::to_string(n) + "))";
  return PythonMs(setup, "for _ in range(100000): " + body) * 1e3 / 1e5;
}

void InsertItemAtEnd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Machine m;
  MakeList(m.L, n);
  for (auto _ : state) {
    CallOnList(m, "insertitem", [](qzVmState* L) {
      VmPushNumber(L, 1);
      return 1;
    });
    // Back to n items (a raw store, a small part of the time).
    VmPushNil(m.L);
    VmRawSetIndex(m.L, 1, n);
  }
  state.counters["python_us"] = PythonPerCallUs(n, "xs.append(1); xs.pop()");
}
BENCHMARK(InsertItemAtEnd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void RemoveItemAtEnd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Machine m;
  MakeList(m.L, n);
  for (auto _ : state) {
    CallOnList(m, "removeitem", [](qzVmState*) { return 0; });
    VmPushNumber(m.L, n - 1);
    VmRawSetIndex(m.L, 1, n - 1);
  }
  state.counters["python_us"] = PythonPerCallUs(n, "xs.pop(); xs.append(1)");
}
BENCHMARK(RemoveItemAtEnd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void ListItems(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Machine m;
  MakeList(m.L, n);
  for (auto _ : state) CallOnList(m, "listitems", [](qzVmState*) { return 0; });
  state.counters["python_us"] = PythonPerCallUs(n, "len(xs)");
}
BENCHMARK(ListItems)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A whole walk with NextItem over 10^5 entries: half list items, half named entries.
void NextItemWalk(benchmark::State& state) {
  constexpr int kEntries = 100000;
  Machine m;
  qzVmState* L = m.L;
  VmSetTop(L, 0);
  VmNewTable(L);
  for (int i = 0; i < kEntries / 2; ++i) {
    VmPushNumber(L, i);
    VmRawSetIndex(L, 1, i);
    const std::string key = "k" + std::to_string(i);
    VmPushString(L, key.c_str());
    VmPushNumber(L, i);
    VmRawSet(L, 1);
  }
  for (auto _ : state) {
    int seen = 0;
    VmPushNil(L);  // the key, at index 2
    for (;;) {
      m.PushCommand("nextitem");
      VmPushValue(L, 1);
      VmPushValue(L, 2);
      VmProtectedCall(L, 2, 2, 0);
      if (VmType(L, -2) == kVmTagNil) break;
      VmPushValue(L, -2);
      VmReplace(L, 2);
      VmSetTop(L, 2);
      ++seen;
    }
    VmSetTop(L, 1);
    benchmark::DoNotOptimize(seen);
  }
  state.counters["python_ms"] =
      PythonMs("table = {}\nfor i in range(50000):\n    table[i] = i\n    table['k%d' % i] = i",
               "n = 0\n    for k, v in table.items(): n += 1");
}
BENCHMARK(NextItemWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
