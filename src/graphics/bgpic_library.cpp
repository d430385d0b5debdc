// The "bgpic" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gBGPicCommands[] = {
#include "graphics/bgpic_commands.inc"
    {nullptr, nullptr}};

int OpenBGPicLibrary(qzVmState* L) { return RegisterLibraryTables(L, "bgpic", gBGPicCommands, nullptr); }
