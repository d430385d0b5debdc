// The "transitionfx" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gTransitionFxCommands[] = {
#include "fx/transitionfx_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gTransitionFxConstants[] = {
#include "fx/transitionfx_constants.inc"
    {nullptr, nullptr, 0}};

int OpenTransitionFxLibrary(qzVmState* L) {
  return RegisterLibraryTables(L, "transitionfx", gTransitionFxCommands, gTransitionFxConstants);
}
