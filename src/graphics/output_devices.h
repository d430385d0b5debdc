// Where drawing goes besides the display itself: double buffering (a back buffer drawn into and flipped to the
// window). Knows nothing of the VM stack.
#pragma once

#include "graphics/display.h"

// Starts double buffering on the display: drawing goes into a back buffer of the output's size.
int BeginDoubleBuffer(qzDisplay* display);
// The back buffer to the window, presented and paced.
int FlipDoubleBuffer(qzDisplay* display);
// Ends double buffering: the last back buffer becomes the display's background; the window keeps the last flip.
// kErrDoubleBufferingNotActive when it is not on.
int StopDoubleBuffer(qzDisplay* display);
// The front buffer to the window; with fillBorders the parts of the picture beyond it come from the background.
void ShowFrontBuffer(qzDisplay* display, bool fillBorders, uint32_t flags);
// A new black front buffer of width x height (an auto-scaled window that changed its size), shown.
int ResizeFrontBuffer(qzDisplay* display, int32_t width, int32_t height);

// Ends a selection: suspended double buffering resumes, otherwise drawing goes to the display again.
int EndSelectOutput(qzDisplay* display);
