// The event library's own state, shared by its engine files (not for other subsystems).
#pragma once

#include "libs/events/event_engine.h"

// Dispatcher resume points.
enum : int32_t {
  QZ_DISPATCH_IDLE = 0,
  QZ_DISPATCH_TIMERS = 1,
  QZ_DISPATCH_SOUND = 2,
  QZ_DISPATCH_MOUSEMOVE = 3,
  QZ_DISPATCH_EVENT_BUTTONS = 5,
  QZ_DISPATCH_NEXT_EVENT = 6,
  QZ_DISPATCH_HOVER = 7,
};

struct qzDispatchState {
  int32_t state;
  qzosTimerNode* timerCursor;
  qzEventView current;  // owns current.data while held
  qzBGPicButton* buttonCursor;
  qzBGPicButton* hitButton;
  qzBGPicButton* pressedButton;
  qzDisplay* displayCursor;
};

struct qzEventLibraryState {
  qzVmState* vm = nullptr;  // the VM the library was opened for; null after its close
  qzDispatchState* dispatch = nullptr;
  qzEventHandlerSlot soundSlots[QZ_SOUND_SLOTS] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  qzEventGlobals globals{};
  qzLabelEvent* labels = nullptr;
  qzTimerFunction* intervals = nullptr;
  qzTimerFunction* timeouts = nullptr;
  qzAudioEventPopper audioPopper = nullptr;
  qzButtonLayerHooks layerHooks{};
};
extern qzEventLibraryState gEvents;

// Frees both timer lists (their platform timers go with the platform's clean-up).
void FreeAllTimerFunctions();
// Whether the display is still in the display list.
bool DisplayListed(const qzDisplay* display);
// Whether the button is still among the BGPic's buttons.
bool ButtonListed(const qzBGPic* bgpic, const qzBGPicButton* button);
