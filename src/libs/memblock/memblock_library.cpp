// The "memblock" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gMemblockCommands[] = {
#include "libs/memblock/memblock_commands.inc"
    {nullptr, nullptr}};

int OpenMemblockLibrary(qzVmState* L) { return RegisterLibraryTables(L, "memblock", gMemblockCommands, nullptr); }
