// The "display" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gDisplayCommands[] = {
#include "graphics/display_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDisplayConstants[] = {
#include "graphics/display_constants.inc"
    {nullptr, nullptr, 0}};

int OpenDisplayLibrary(qzVmState* L) {
  return RegisterLibraryTables(L, "display", gDisplayCommands, gDisplayConstants);
}
