// VM benchmarks: ns per operation for a loop, calls, tables, strings and a
// no-op command, each beside the same algorithm in python3 measured in the
// same run. The loop and call cases also run with a no-op line hook and with
// the event pump's line hook installed behind its gate, as the player installs
// it (without displays or queued events the gate opens about every 10 ms and
// the pump then makes its full pass).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "platform/qzos.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"
#include "vm/call.h"

namespace {

std::vector<uint8_t> ReadChunk(const char* name) {
  std::ifstream in(std::string(QZ_BENCH_CHUNKS) + "/" + name + ".qzb", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both sides report the best of kRuns runs: on a shared machine other work
// only ever adds time, so the best run is the fairest estimate of each one's
// own speed, taken the same way for both.
constexpr int kRuns = 5;

// Runs python3 on a snippet that prints ns per operation; cached per snippet.
double PythonNsPerOp(const std::string& body, long n) {
  static std::map<std::string, double> cache;
  const std::string key = body + std::to_string(n);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const std::string script =
      "import time\n"
      "def run(n):\n" +
      body +
      "\nrun(1000)\n"
      "best = None\n"
      "for _ in range(" +
      std::to_string(kRuns) +
      "):\n"
      "    t = time.perf_counter(); run(" +
      std::to_string(n) +
      "); d = time.perf_counter() - t\n"
      "    best = d if best is None or d < best else best\n"
      "print(best / " +
      std::to_string(n) + " * 1e9)\n";
  const std::string path = "/tmp/qz_bench_vm_peer.py";
  {
    std::ofstream out(path);
    out << script;
  }
  double ns = 0;
  if (FILE* p = popen(("python3 " + path).c_str(), "r")) {
    if (std::fscanf(p, "%lf", &ns) != 1) ns = 0;
    pclose(p);
  }
  cache[key] = ns;
  return ns;
}

int Noop(qzVmState*) { return 0; }
void NoopHook(qzVmState*, qzVmDebugInfo*) {}

struct Machine {
  qzVmState* L;
  explicit Machine(const char* chunk, long n) {
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    VmPushLiteral(L, "noop");
    VmPushCommand(L, Noop, 0);
    VmRawSet(L, kVmGlobalsIndex);
    VmPushLiteral(L, "n");
    VmPushNumber(L, static_cast<double>(n));
    VmRawSet(L, kVmGlobalsIndex);
    const auto bytes = ReadChunk(chunk);
    if (VmLoadBuffer(L, bytes, chunk) != 0) L = nullptr;
  }
  ~Machine() {
    if (L) VmClose(L);
  }
  bool Run() {
    VmPushValue(L, 1);
    return VmProtectedCall(L, 0, 0, 0) == 0;
  }
};

void RunCase(benchmark::State& state, const char* chunk, long n, long opsPerRun, const std::string& python,
             qzVmHook lineHook = nullptr, const std::atomic<uint8_t>* lineGate = nullptr) {
  Machine m(chunk, n);
  if (m.L == nullptr) {
    state.SkipWithError("chunk did not load");
    return;
  }
  if (lineHook) VmSetHook(m.L, lineHook, kVmMaskLine, 0);
  if (lineGate) VmSetLineHookGate(m.L, lineGate);
  for (auto _ : state) {
    if (!m.Run()) {
      state.SkipWithError("chunk failed");
      return;
    }
  }
  const double ops = static_cast<double>(opsPerRun) * static_cast<double>(state.iterations());
  state.counters["ns_per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double py = PythonNsPerOp(python, opsPerRun);
  state.counters["python3_ns_per_op"] = py;
}

const std::string kLoopPython =
    "    s = 0\n"
    "    for i in range(1, n + 1):\n"
    "        s = s + i * i\n"
    "    return s\n";
// fib(25): 242785 calls.
const std::string kCallsPython =
    "    def fib(k):\n"
    "        return k if k < 2 else fib(k - 1) + fib(k - 2)\n"
    "    return fib(25) if n > 1000 else fib(10)\n";

void BM_Loop(benchmark::State& state) { RunCase(state, "loop", 1000000, 1000000, kLoopPython); }
void BM_LoopLineHook(benchmark::State& state) { RunCase(state, "loop", 1000000, 1000000, kLoopPython, NoopHook); }
void BM_Calls(benchmark::State& state) { RunCase(state, "fib", 25, 242785, kCallsPython); }
void BM_CallsLineHook(benchmark::State& state) { RunCase(state, "fib", 25, 242785, kCallsPython, NoopHook); }
void BM_LoopPumpHook(benchmark::State& state) {
  RunCase(state, "loop", 1000000, 1000000, kLoopPython, qzosLineHook, qzosPumpGate());
}
void BM_CallsPumpHook(benchmark::State& state) {
  RunCase(state, "fib", 25, 242785, kCallsPython, qzosLineHook, qzosPumpGate());
}
void BM_Tables(benchmark::State& state) {
  RunCase(state, "tables", 100000, 200000,
          "    t = {}\n"
          "    for i in range(1, n // 2 + 1):\n"
          "        t[i] = i\n"
          "    s = 0\n"
          "    for i in range(1, n // 2 + 1):\n"
          "        s = s + t[i]\n"
          "    return s\n");
}
void BM_Strings(benchmark::State& state) {
  RunCase(state, "strings", 100000, 100000,
          "    s = ''\n"
          "    for i in range(1, n + 1):\n"
          "        s = ('%.14g' % i) + ''\n"
          "    return s\n");
}
void BM_Command(benchmark::State& state) {
  RunCase(state, "command", 1000000, 1000000,
          "    def noop(a, b):\n"
          "        return None\n"
          "    for i in range(1, n + 1):\n"
          "        noop(i, i)\n");
}

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Each case: kRuns repetitions, reported as their mean, median and best
// ("_best", the figure that compares with python3's).
#define QZ_VM_BENCH(fn)               \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(kRuns)            \
      ->ReportAggregatesOnly(true)    \
      ->ComputeStatistics("best", Best)
QZ_VM_BENCH(BM_Loop);
QZ_VM_BENCH(BM_LoopLineHook);
QZ_VM_BENCH(BM_Calls);
QZ_VM_BENCH(BM_CallsLineHook);
QZ_VM_BENCH(BM_LoopPumpHook);
QZ_VM_BENCH(BM_CallsPumpHook);
QZ_VM_BENCH(BM_Tables);
QZ_VM_BENCH(BM_Strings);
QZ_VM_BENCH(BM_Command);
#undef QZ_VM_BENCH

}  // namespace

BENCHMARK_MAIN();
