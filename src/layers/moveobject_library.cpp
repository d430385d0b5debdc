// The "moveobject" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gMoveObjectCommands[] = {
#include "layers/moveobject_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gMoveObjectConstants[] = {
#include "layers/moveobject_constants.inc"
    {nullptr, nullptr, 0}};

int OpenMoveObjectLibrary(qzVmState* L) {
  return RegisterLibraryTables(L, "moveobject", gMoveObjectCommands, gMoveObjectConstants);
}
