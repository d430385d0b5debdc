// The "event" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gEventCommands[] = {
#include "libs/events/event_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gEventConstants[] = {
#include "libs/events/event_constants.inc"
    {nullptr, nullptr, 0}};

int OpenEventLibrary(qzVmState* L) { return RegisterLibraryTables(L, "event", gEventCommands, gEventConstants); }
