// The error road: where an error happened and what a command's error code does.
#include "runtime/road/command_errors.h"

#include <cstring>

#include "base/ascii.h"
#include "base/error_state.h"
#include "runtime/road/commands.h"
#include "runtime/utility.h"
#include "vm/call.h"

void CaptureErrorLocation(qzVmState* L) {
  qzVmDebugInfo ar{};
  bool chunkDone = false;
  int level = 0;
  for (; VmGetStack(L, level, &ar); ++level) {
    VmGetInfo(L, "Sn", &ar);
    // The first level whose source starts with neither '?' nor '=' names the chunk; later levels
    // no longer change it.
    if (!chunkDone && ar.source && ar.source[0] != '?' && ar.source[0] != '=') {
      CopyTextCut(gErrorState.chunkName, sizeof gErrorState.chunkName, ar.source);
      chunkDone = true;
    }
    // Only a name still at "----" is filled. The walk goes on even then, because the chunk may
    // come from a later level and level has to count them all.
    if (std::strcmp(gErrorState.functionName, "----") != 0 || !ar.what) continue;
    const char* nw = ar.namewhat ? ar.namewhat : "";
    // A "C" function called under no such name sets nothing, so a later level may supply the name.
    bool named = std::strcmp(nw, "global") == 0 || std::strcmp(nw, "local") == 0 || std::strcmp(nw, "method") == 0 ||
                 std::strcmp(nw, "field") == 0;
    if (std::strcmp(ar.what, "Corvalune") == 0) {
      if (named) CopyTextCut(gErrorState.functionName, kQzFunctionNameSize, ar.name ? ar.name : "anonymous");
      else if (nw[0] == '\0') CopyTextCut(gErrorState.functionName, kQzFunctionNameSize, "<<unnamed>>");
    } else if (std::strcmp(ar.what, "C") == 0 && named) {
      // The spelling users know, from the library tables.
      const char* spelled = FindCommandSpelling(ar.name);
      CopyTextCut(gErrorState.functionName, kQzFunctionNameSize, spelled ? spelled : "?");
    }
  }
  // The loop ends with level equal to the number of levels found, so level > 1 means that level 1
  // exists.
  if (gErrorState.currentLine == -1 && level > 1 && VmGetStack(L, 1, &ar) && VmGetInfo(L, "l", &ar))
    gErrorState.currentLine = ar.currentline;
}

void InstallCommandRoad() { VmSetErrorRoad(HandleCommandError, CaptureErrorLocation); }

void HandleCommandError(qzVmState* L, int code) {
  gErrorState.lastError = code;
  if (gErrorState.callbackNesting == 0) {
    if (gErrorState.exitOnError) {
      CaptureErrorLocation(L);
      gErrorState.stop = 1;
      VmThrow(L, code);
    }
    ResetErrorLocation();
    return;
  }
  // Inside a callback stop stays as it is, and when the script goes on the location is not reset
  // here.
  if (gErrorState.exitOnError) {
    CaptureErrorLocation(L);
    VmThrow(L, code);
  }
}
