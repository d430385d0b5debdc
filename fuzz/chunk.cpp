// Fuzz target: the chunk loader and code checker, and running whatever loads.
// A count hook gives every run an instruction budget and a memory ceiling, so
// a fuzzed chunk can neither loop forever nor grow without bound.
#include <cstddef>
#include <cstdint>

#include "base/error_state.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"

namespace {

constexpr int kBudget = 200000;                  // instructions per run
constexpr uint64_t kMemoryCeiling = 256u << 20;  // bytes in use
int gLeft = 0;

void Budget(qzVmState* L, qzVmDebugInfo*) {
  if (--gLeft <= 0 || L->global->nblocks > kMemoryCeiling) RequestStop();
}

int Nothing(qzVmState*) { return 0; }
int Fail(qzVmState* L) { return static_cast<int>(VmCheckNumber(L, 1)); }
int SetStop(qzVmState*) {
  RequestStop();
  return 0;
}
int Collect(qzVmState* L) {
  VmCollectGarbage(L);
  return 0;
}

void Register(qzVmState* L, const char* name, qzVmHandler h) {
  VmPushLiteral(L, name);
  VmPushCommand(L, h, 0);
  VmRawSet(L, kVmGlobalsIndex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetErrorState();
  GosubDepth = 0;
  InstallCommandRoad();
  qzVmState* L = VmOpen();
  if (L == nullptr) return 0;
  Register(L, "print", Nothing);
  Register(L, "fail", Fail);
  Register(L, "setstop", SetStop);
  Register(L, "collect", Collect);
  if (VmLoadBuffer(L, {data, size}, "=fuzz") == 0) {
    // What loads must dump and load again.
    const auto bytes = VmDumpToBytes(L, VmFn(VmIndexToValue(L, -1))->proto);
    if (VmLoadBuffer(L, bytes, "=again") != 0) __builtin_trap();
    VmSetTop(L, -2);
    gLeft = kBudget;
    VmSetHook(L, Budget, kVmMaskCount, 1);
    VmProtectedCall(L, 0, 0, 0);
  }
  VmClose(L);
  return 0;
}
