// The "brush" library: its command and constants tables, its open routine and the handlers, which read and check
// the arguments and call the graphics core.
#include "base/error_codes.h"
#include "graphics/output_devices.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"

namespace {

int BeginDoubleBuffer(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  return display ? ::BeginDoubleBuffer(display) : kErrWrongUsage;
}

int Flip(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  return display ? FlipDoubleBuffer(display) : kErrDoubleBufferingNotActive;
}

int EndDoubleBuffer(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->doubleBuffer) return kErrDoubleBufferingNotActive;
  return ::StopDoubleBuffer(display);
}

}  // namespace

extern const qzCommand gBrushCommands[] = {
#include "graphics/brush_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gBrushConstants[] = {
#include "graphics/brush_constants.inc"
    {nullptr, nullptr, 0}};

int OpenBrushLibrary(qzVmState* L) { return RegisterLibraryTables(L, "brush", gBrushCommands, gBrushConstants); }
