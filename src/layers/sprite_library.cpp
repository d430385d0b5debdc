// The "sprite" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gSpriteCommands[] = {
#include "layers/sprite_commands.inc"
    {nullptr, nullptr}};

int OpenSpriteLibrary(qzVmState* L) { return RegisterLibraryTables(L, "sprite", gSpriteCommands, nullptr); }
