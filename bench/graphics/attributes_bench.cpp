// GetAttribute as a script calls it in a loop, beside a trivial command called by the same loop (Red when the
// graphics library has it, else the math library's Abs) and beside the empty loop, all measured in the same run.
// The queries: a display's width (number 0, the current display), a brush's width, a display's title (a string
// result), its output device (three results) and the brush count. The target: each GetAttribute loop within 2x of
// the trivial command's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "platform/platform.h"
#include "platform/window_system.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/libraries.h"
#include "support/assemble.h"
#include "vm/api.h"

namespace {

constexpr int kOps = 1000;  // loop steps per benchmark iteration

std::vector<uint8_t> Assemble(const std::string& listing) { return AssembleListing(listing, "attributes"); }

std::string Loop(const std::string& body) {
  return ".for 0, 1, " + std::to_string(kOps) + ", 1\n" + body + ".endfor\n    RETURN 0, 1\n";
}

// A machine with the libraries open, display 1 open and current, brush 1 of 64 x 64.
class Machine {
 public:
  Machine() {
    qz::UseFakeBackends();
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    int opened = -1;
    VmRunGuarded(
        L, [](qzVmState* vm, void* out) { *static_cast<int*>(out) = OpenLibraries(vm); }, &opened);
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    qzObjectId displayId{1, 0}, brushId{1, 0};
    qzDisplay* display = nullptr;
    ok = opened == 0 && RegisterOptionHandlers() == 0 && CreateDisplayCore(&displayId, s, {}, &display) == 0 &&
         OpenDisplayWindow(display, 1) == 0 && CreateBrushFilled(&brushId, 64, 64, 0x102030, {}) == 0;
    if (ok) MakeDisplayCurrent(display);
  }
  ~Machine() {
    VmClose(L);
    FreeLibraryState();
    qzosCleanup();
  }
  // Loads the chunk and runs it once to see that it works: the function's stack index, or 0.
  int Load(const std::string& listing) {
    const std::vector<uint8_t> chunk = Assemble(listing);
    if (chunk.empty() || VmLoadBuffer(L, chunk, "attributes_bench") != 0) return 0;
    const int function = VmGetTop(L);
    VmPushValue(L, function);
    return VmProtectedCall(L, 0, 0, 0) == 0 ? function : 0;
  }
  qzVmState* L = nullptr;
  bool ok = false;
};

void RunLoop(benchmark::State& state, const std::string& body) {
  Machine m;
  const int function = m.ok ? m.Load(Loop(body)) : 0;
  if (!function) {
    state.SkipWithError("set-up or the loop failed");
    return;
  }
  for (auto _ : state) {
    VmPushValue(m.L, function);
    if (VmProtectedCall(m.L, 0, 0, 0) != 0) {
      state.SkipWithError("chunk failed");
      break;
    }
  }
}

// The trivial command: Red where it is built, else Abs.
const std::string& TrivialCall() {
  static const std::string call = [] {
    Machine m;
    const bool red = m.ok && m.Load(Loop("    .call 4, red, 11189196, results=1\n")) != 0;
    return std::string(red ? "    .call 4, red, 11189196, results=1\n" : "    .call 4, abs, -3, results=1\n");
  }();
  return call;
}

void EmptyLoop(benchmark::State& st) { RunLoop(st, ""); }
void TrivialCommand(benchmark::State& st) { RunLoop(st, TrivialCall()); }
void DisplayWidth(benchmark::State& st) { RunLoop(st, "    .call 4, getattribute, 21, 0, 0, results=1\n"); }
void BrushWidth(benchmark::State& st) { RunLoop(st, "    .call 4, getattribute, 3, 1, 0, results=1\n"); }
void DisplayTitle(benchmark::State& st) { RunLoop(st, "    .call 4, getattribute, 21, 0, 51, results=1\n"); }
void OutputDevice(benchmark::State& st) { RunLoop(st, "    .call 4, getattribute, 21, 0, 54, results=3\n"); }
void BrushCount(benchmark::State& st) { RunLoop(st, "    .call 4, getattribute, 3, 0, 60, results=1\n"); }

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// On a shared machine other work only ever adds time: each case reports the best of five runs beside the mean and
// median, and the summary compares the best ones.
#define QZ_ATTR_BENCH(fn)             \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMicrosecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly(true)    \
      ->ComputeStatistics("best", Best)
QZ_ATTR_BENCH(EmptyLoop);
QZ_ATTR_BENCH(TrivialCommand);
QZ_ATTR_BENCH(DisplayWidth);
QZ_ATTR_BENCH(BrushWidth);
QZ_ATTR_BENCH(DisplayTitle);
QZ_ATTR_BENCH(OutputDevice);
QZ_ATTR_BENCH(BrushCount);
#undef QZ_ATTR_BENCH

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.aggregate_name == "best") us_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void Summary() {
    const double empty = us_["EmptyLoop"], trivial = us_["TrivialCommand"];
    const bool red = TrivialCall().find("red") != std::string::npos;
    std::printf("\nSummary (ns per loop step, one thread; target: GetAttribute within 2x of %s)\n",
                red ? "Red" : "Abs (Red is not built here)");
    std::printf("  empty loop          %7.1f\n", empty * 1000 / kOps);
    std::printf("  %-19s %7.1f\n", red ? "Red" : "Abs", trivial * 1000 / kOps);
    for (const char* name : {"DisplayWidth", "BrushWidth", "DisplayTitle", "OutputDevice", "BrushCount"}) {
      const double t = us_[name];
      if (t <= 0 || trivial <= 0) continue;
      std::printf("  %-19s %7.1f  = %4.2fx the trivial command (%4.2fx without the loop's own cost)\n", name,
                  t * 1000 / kOps, t / trivial, trivial > empty ? (t - empty) / (trivial - empty) : 0.0);
    }
  }

 private:
  std::map<std::string, double> us_;
};

}  // namespace

int main(int argc, char** argv) {
  // Load from other work comes and goes: interleaved runs give every case the same share of it.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
