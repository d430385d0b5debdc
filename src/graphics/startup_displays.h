// Opening the displays an applet declares, once its objects are preloaded.
#pragma once

struct qzVmState;
struct qzAppletInfo;

// Display 1 must exist (kErrCouldNotFindDisplay with 1); a DisplayDesktop applet's display 1 may not scale
// (kErrAutoscaleWithDisplayDesktop). The applet's display mode decides the screen: windowed, full screen on a
// black backdrop, asked of the user, or full screen shown by borderless windows on a black backdrop without a
// screen-mode switch. Prints "Preparing display" and, unless quiet, "And Action!"; from then on the runtime is
// quiet. Every display gets its buffers and its scale size, every display that is not hidden its window; the first
// opened "active" display becomes current, else display 1. The applet's backdrop and title-bar settings are
// brought to what the mode made of them.
int OpenStartupDisplays(qzVmState* vm, qzAppletInfo* applet);

// How the user is asked for the display mode: title, text and "|"-separated button labels give the button chosen
// (1 full screen, 0 windowed; -1 when nothing can be shown, taken as windowed). Without a requester the answer is
// the last button's. Returns the one it replaces; null puts that default back.
using qzDisplayModeRequester = int (*)(const char* title, const char* text, const char* labels);
qzDisplayModeRequester SetDisplayModeRequester(qzDisplayModeRequester ask);
