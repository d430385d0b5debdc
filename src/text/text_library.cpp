// The "text" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"

extern const qzCommand gTextCommands[] = {
#include "text/text_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gTextConstants[] = {
#include "text/text_constants.inc"
    {nullptr, nullptr, 0}};

int OpenTextLibrary(qzVmState* L) { return RegisterLibraryTables(L, "text", gTextCommands, gTextConstants); }
