// The "string" library: its command and constants tables and its open routine.
#include "runtime/libraries.h"

#define QZ_COMMAND(name, handler) {#name, handler},
#define QZ_CONSTANT(name, value) {#name, nullptr, static_cast<double>(value)},
#define QZ_STRING_CONSTANT(name, text) {#name, text, 0},

extern const qzCommand gStringCommands[] = {
#include "libs/string/string_commands.inc"
    {nullptr, nullptr}};

int OpenStringLibrary(qzVmState* L) { return RegisterLibraryTables(L, "string", gStringCommands, nullptr); }
