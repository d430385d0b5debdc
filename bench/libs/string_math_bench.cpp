// String and math library benchmarks: "%.14g" and ToString of 10^6 numbers, SplitStr and StrToArray of a 1 MB
// string, each beside python3 doing the same work measured in the same run (counter python_ms, best of three).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "lib_bench.h"
#include "libs/string/string_engine.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

using qzbench::Machine;
using qzbench::PythonMs;

// Both sizes are repeated as literals in the Python snippets below, 1000000 and 1048576, so a
// change here must be made there too, or the peers do a different amount of work.
constexpr int kNumbers = 1000000;
constexpr size_t kTextSize = 1 << 20;

// The seed is the same number as in Numbers, but Python's generator gives other values; only the
// count and the range match.
const char kPyNumbers[] = "random.seed(1)\nxs = [random.uniform(-1e6, 1e6) for _ in range(1000000)]";
const char kPyText[] = "s = ','.join(['abcdefghi'] * 104858)[:1048576]";

std::vector<double> Numbers() {
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> xs(kNumbers);
  for (double& x : xs) x = d(g);
  return xs;
}

std::string Text() {
  std::string s;
  while (s.size() < kTextSize) s += "abcdefghi,";
  // The loop stops at 1,048,580 bytes, and the cut leaves 104,857 whole fields and a last one of
  // abcdef, the same text as kPyText gives.
  s.resize(kTextSize);
  return s;
}

void FormatNumbers(benchmark::State& state) {
  const std::vector<double> xs = Numbers();
  char buf[kVmNumberBufferSize];
  for (auto _ : state) {
    size_t total = 0;
    for (double x : xs) total += VmFormatNumber(x, buf);
    benchmark::DoNotOptimize(total);
  }
  // PythonMs keeps its result per snippet, so python is started once however often the library
  // calls this function to settle its iteration count.
  state.counters["python_ms"] = PythonMs(kPyNumbers, "[('%.14g' % x) for x in xs]");
}
BENCHMARK(FormatNumbers)->Unit(benchmark::kMillisecond);

void ToStringCommand(benchmark::State& state) {
  const std::vector<double> xs = Numbers();
  Machine m;
  for (auto _ : state) {
    for (double x : xs) {
      m.PushCommand("tostring");
      VmPushNumber(m.L, x);
      VmProtectedCall(m.L, 1, 1, 0);
      // Clears the result, which would otherwise pile up on the stack over a million calls.
      VmSetTop(m.L, 0);
    }
  }
  state.counters["python_ms"] = PythonMs(kPyNumbers, "[str(x) for x in xs]");
}
BENCHMARK(ToStringCommand)->Unit(benchmark::kMillisecond);

void SplitStrCommand(benchmark::State& state) {
  const std::string s = Text();
  Machine m;
  for (auto _ : state) {
    m.PushCommand("splitstr");
    VmPushBytes(m.L, s.data(), s.size());
    VmPushLiteral(m.L, ",");
    VmProtectedCall(m.L, 2, 2, 0);
    VmSetTop(m.L, 0);
  }
  state.counters["python_ms"] = PythonMs(kPyText, "p = dict(enumerate(s.split(',')))");
}
BENCHMARK(SplitStrCommand)->Unit(benchmark::kMillisecond);

void SplitEngine(benchmark::State& state) {
  const std::string s = Text();
  // This splits without a machine or a result table, so its peer builds a plain list, where the
  // one for SplitStrCommand builds a dict keyed from 0.
  for (auto _ : state) benchmark::DoNotOptimize(qzstr::Split(s, ',').size());
  state.counters["python_ms"] = PythonMs(kPyText, "p = s.split(',')");
}
BENCHMARK(SplitEngine)->Unit(benchmark::kMillisecond);

void StrToArrayCommand(benchmark::State& state) {
  const std::string s = Text();
  Machine m;
  for (auto _ : state) {
    m.PushCommand("strtoarray");
    VmPushBytes(m.L, s.data(), s.size());
    VmProtectedCall(m.L, 1, 1, 0);
    VmSetTop(m.L, 0);
  }
  // The extra entry puts a 0 after the last byte, at index 1,048,576.
  state.counters["python_ms"] = PythonMs(kPyText, "a = dict(enumerate(s.encode())); a[len(s)] = 0");
}
BENCHMARK(StrToArrayCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
