// The "anim" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

#define QZ_COMMAND(name, handler) {#name, handler},
#define QZ_CONSTANT(name, value) {#name, nullptr, static_cast<double>(value)},
#define QZ_STRING_CONSTANT(name, text) {#name, text, 0},

extern const qzCommand gAnimCommands[] = {
#include "anim/anim_commands.inc"
    {nullptr, nullptr}};

int OpenAnimLibrary(qzVmState* L) { return RegisterLibraryTables(L, "anim", gAnimCommands, nullptr); }
