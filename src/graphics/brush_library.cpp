// The "brush" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gBrushCommands[] = {
#include "graphics/brush_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gBrushConstants[] = {
#include "graphics/brush_constants.inc"
    {nullptr, nullptr, 0}};

int OpenBrushLibrary(qzVmState* L) { return RegisterLibraryTables(L, "brush", gBrushCommands, gBrushConstants); }
