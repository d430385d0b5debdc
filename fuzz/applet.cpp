// Fuzz target: the applet reader's sections over arbitrary bytes (a plain applet with its magic).
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error_state.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"

// Feeds the input to ReadAppletSections through VmRunGuarded, on one VM state that the first call
// opens and later calls reuse. The steps after the guarded run clear the VM stack, the applet's
// lists and the error state before the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qzVmState* L = [] {
    SetRuntimeOption(kQzTagQuiet, 1);
    InstallCommandRoad();
    return VmOpen();
  }();
  qzAppletInfo applet{};
  SetAppletDisplayDefaults(&applet);
  // The callback captures nothing and gets one void pointer, so both arguments travel in this
  // struct.
  struct Job {
    std::span<const unsigned char> bytes;
    qzAppletInfo* applet;
  } job{{data, size}, &applet};
  VmRunGuarded(
      L,
      [](qzVmState* vm, void* p) {
        auto* j = static_cast<Job*>(p);
        ReadAppletSections(vm, j->bytes, "/fuzz/applet.qza", j->applet);
      },
      &job);
  VmSetTop(L, 0);
  FreePreloadList(&applet);
  FreeAppletLists(&applet);
  ResetErrorState();
  return 0;
}
