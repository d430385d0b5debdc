// The "layers" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gLayersCommands[] = {
#include "layers/layers_commands.inc"
    {nullptr, nullptr}};

int OpenLayersLibrary(qzVmState* L) { return RegisterLibraryTables(L, "layers", gLayersCommands, nullptr); }
