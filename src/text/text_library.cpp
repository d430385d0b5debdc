// The "text" library: its command and constants tables and its open routine.
#include "runtime/road/libraries.h"
#include "text/fonts.h"

extern const qzCommand gTextCommands[] = {
#include "text/text_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gTextConstants[] = {
#include "text/text_constants.inc"
    {nullptr, nullptr, 0}};

// Text is set in the built-in font until a script chooses another.
int OpenTextLibrary(qzVmState* L) {
  if (int rc = RegisterLibraryTables(L, "text", gTextCommands, gTextConstants)) return rc;
  return OpenBuiltInFont();
}
