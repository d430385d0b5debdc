// The "dos" library: its command and constants tables and its open routine.
#include "runtime/libraries.h"

#define QZ_COMMAND(name, handler) {#name, handler},
#define QZ_CONSTANT(name, value) {#name, nullptr, static_cast<double>(value)},
#define QZ_STRING_CONSTANT(name, text) {#name, text, 0},

extern const qzCommand gDosCommands[] = {
#include "libs/dos/dos_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDosConstants[] = {
#include "libs/dos/dos_constants.inc"
    {nullptr, nullptr, 0}};

int OpenDosLibrary(qzVmState* L) { return RegisterLibraryTables(L, "dos", gDosCommands, gDosConstants); }
