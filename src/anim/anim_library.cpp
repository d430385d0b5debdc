// The "anim" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gAnimCommands[] = {
#include "anim/anim_commands.inc"
    {nullptr, nullptr}};

int OpenAnimLibrary(qzVmState* L) { return RegisterLibraryTables(L, "anim", gAnimCommands, nullptr); }
