// The "draw" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gDrawCommands[] = {
#include "draw/draw_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDrawConstants[] = {
#include "draw/draw_constants.inc"
    {nullptr, nullptr, 0}};

int OpenDrawLibrary(qzVmState* L) { return RegisterLibraryTables(L, "draw", gDrawCommands, gDrawConstants); }
