// The "layers" library: its command and constants tables and its open routine.
#include "layers/compositor.h"
#include "runtime/road/libraries.h"

extern const qzCommand gLayersCommands[] = {
#include "layers/layers_commands.inc"
    {nullptr, nullptr}};

// Opening the library also hands the display core the compositor, so that pictures with layers or sprites are
// composed from the start.
int OpenLayersLibrary(qzVmState* L) {
  InstallCompositor();
  return RegisterLibraryTables(L, "layers", gLayersCommands, nullptr);
}
