// Preloading: the objects and displays an applet declares are made before its script runs, by calling the same
// commands a script calls, so that their errors are reported like script errors at the line of the declaration.
#pragma once

#include <type_traits>

#include "base/records.h"

struct qzVmState;
struct qzCmdLineConfig;
struct qzAppletInfo;

// Creates every declared object in list order, then every declared display (display 1 always: it is added when the
// applet declares none), after giving the displays the command line's display flags and scale size unless the
// applet locked its settings. Each command runs as a protected call, so a VM error inside it comes back as its code.
// 0 or the first error code; on an error the current script line stays on the failing declaration and the current
// function name on its command. The preload list is freed when every object was made (otherwise shutdown frees it).
// The VM stack is as it was.
int PreloadObjects(qzVmState* vm, qzCmdLineConfig* config, qzAppletInfo* applet);

// Stores under `key`, in the table on the stack top (a CreateDisplay option table), a table of `count` region tables
// {type, x, y, width, height} at indices 0 to count - 1; a count of 0 or less stores an empty table. The stack is as
// it was.
void PushRegionTable(qzVmState* vm, const char* key, int count, const qzRegion* regions);

// Runs `body(vm)` inside a command frame of its own, called as a protected call: whatever the body raises (a checker's
// error, out of memory, a command that does not exist) comes back as its code, and the VM's frames and stack are as
// they were. The result is the raised code, else the body's own result.
int RunProtectedCommand(qzVmState* vm, int (*body)(qzVmState* vm, void* data), void* data);
template <typename Body>
int RunProtectedCommand(qzVmState* vm, Body&& body) {
  return RunProtectedCommand(
      vm, [](qzVmState* L, void* data) { return (*static_cast<std::remove_reference_t<Body>*>(data))(L); },
      static_cast<void*>(&body));
}
