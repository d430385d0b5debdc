#include "graphics/startup_displays.h"

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/display.h"
#include "graphics/output.h"
#include "platform/display.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"

int OpenStartupDisplays(qzVmState* /*vm*/, qzAppletInfo* /*applet*/) {
  qzDisplay* first = nullptr;
  for (qzDisplay* d = DisplayList; d != nullptr; d = d->next)
    if (d->id.handle == 0 && d->id.number == 1) first = d;
  if (first == nullptr) {
    SetErrorNumber(1);
    return kErrCouldNotFindDisplay;
  }
  PrintStatus("Preparing display", nullptr);
  PrintStatusDone();
  uint32_t quiet = 0;
  GetRuntimeOption(kQzTagQuiet, &quiet);
  if (!quiet) qzosConsoleWrite(1, "And Action!\n");
  SetRuntimeOption(kQzTagQuiet, 1);

  for (qzDisplay* d = DisplayList; d != nullptr; d = d->next)
    if (int rc = CopyBGPicToDisplayBuffers(d, d->bgpic, true)) return rc;
  qzDisplay* current = nullptr;
  for (qzDisplay* d = DisplayList; d != nullptr; d = d->next) {
    if (d->flags & QZ_DISPLAY_HIDDEN) continue;
    const bool active = (d->flags & QZ_DISPLAY_ACTIVE) != 0 && current == nullptr;
    if (int rc = OpenDisplayWindow(d, active ? 1 : 0)) return rc;
    if (active) current = d;
  }
  MakeDisplayCurrent(current != nullptr ? current : first);
  return 0;
}
