// The cost of one command call from a script loop: a loop of calls of a trivial command, against the same loop
// without the call and against a plain indirect call in C++ measured in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/libraries.h"
#include "support/assemble.h"
#include "vm/api.h"

namespace {

constexpr int kCalls = 10'000'000;

int Nop(qzVmState*) { return 0; }

std::vector<uint8_t> Assemble(const std::string& listing) { return AssembleListing(listing, "command"); }

std::string Loop(bool withCall) {
  std::string body = withCall ? "  GETGLOBAL 4, \"nop\"\n  CALL 4, 1, 1\n" : "  MOVE 4, 3\n  MOVE 5, 3\n";
  return ".for 0, 1, " + std::to_string(kCalls) + ", 1\n" + body + ".endfor\nRETURN 0, 1\n";
}

void RunLoop(benchmark::State& state, bool withCall) {
  const std::vector<uint8_t> chunk = Assemble(Loop(withCall));
  if (chunk.empty()) {
    state.SkipWithError("assembler failed");
    return;
  }
  ResetErrorState();
  InstallCommandRoad();
  qzVmState* L = VmOpen();
  int opened = 0;
  VmRunGuarded(
      L, [](qzVmState* vm, void* out) { *static_cast<int*>(out) = OpenLibraries(vm); }, &opened);
  VmPushString(L, "nop");
  VmPushCommand(L, Nop, 0);
  VmRawSet(L, kVmGlobalsIndex);
  for (auto _ : state) {
    if (VmLoadBuffer(L, chunk, "bench") != 0 || VmProtectedCall(L, 0, 0, 0) != 0) {
      state.SkipWithError("chunk failed");
      break;
    }
  }
  state.counters["ns_per_iteration"] = benchmark::Counter(static_cast<double>(kCalls) *
                                                              static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  VmClose(L);
  FreeLibraryState();
}

// A script loop of 10^7 calls of a command that does nothing: ns_per_iteration is the cost of one command call
// plus one loop step; subtract BM_ScriptLoopWithoutCall's figure for the call alone.
void BM_CommandCallFromScript(benchmark::State& state) { RunLoop(state, true); }
// The same loop with two register moves in place of the call.
void BM_ScriptLoopWithoutCall(benchmark::State& state) { RunLoop(state, false); }

// Reference: an indirect call of a C++ function through a pointer the compiler cannot see through.
void BM_IndirectCallInCpp(benchmark::State& state) {
  int (*volatile fn)(qzVmState*) = Nop;
  for (auto _ : state) {
    int sum = 0;
    for (int i = 0; i < kCalls; ++i) sum += fn(nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_iteration"] = benchmark::Counter(static_cast<double>(kCalls) *
                                                              static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_CommandCallFromScript)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScriptLoopWithoutCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndirectCallInCpp)->Unit(benchmark::kMillisecond)->Iterations(3);
