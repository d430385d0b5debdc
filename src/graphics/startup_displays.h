// Opening the displays an applet declares, once its objects are preloaded.
#pragma once

struct qzVmState;
struct qzAppletInfo;

// Display 1 must exist (kErrCouldNotFindDisplay with 1). Prints "Preparing display" and, unless quiet, "And
// Action!"; from then on the runtime is quiet. Every display gets its buffers and every display that is not hidden
// its window; the first opened "active" display becomes current, else display 1.
int OpenStartupDisplays(qzVmState* vm, qzAppletInfo* applet);
