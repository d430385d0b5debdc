// The dispatcher: one delivery per call, resumable, in the order fired timers, sound events, mouse movement, label
// events, queued events with their buttons, button hover.
//
// A callback may free what the dispatcher holds between calls: the display of the current event, the display or
// button a scan stands on, the interval or timeout being delivered. Nothing held across a callback is read again
// before it is found once more in its live list (displays in the display list, buttons in their BGPic's list);
// timers are found by id, and freeing a button or a timer moves the cursors that point at it.
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/display.h"
#include "libs/events/event_state.h"
#include "vm/api.h"
#include "vm/call.h"

namespace {

void SetAction(qzEventMessage* msg, const char* action) { CopyTextCut(msg->action, sizeof msg->action, action); }

// Delivers a display handler slot.
int DeliverSlot(qzVmState* vm, qzEventMessage* msg, qzDisplay* display, int slot, int32_t kind, const char* action) {
  msg->display = display;
  msg->kind = kind;
  msg->function = display->handlers[slot].function;
  msg->userdata = display->handlers[slot].userdata;
  SetAction(msg, action);
  return CallEventCallback(vm, msg);
}

int DeliverButton(qzVmState* vm, qzEventMessage* msg, qzDisplay* display, qzBGPicButton* button, int function,
                  const char* action) {
  msg->display = display;
  msg->kind = QZ_MSG_BUTTON;
  msg->bgpic = display->bgpic;
  msg->button = button;
  msg->function = button->functions[function];
  msg->userdata = button->userdata;
  SetAction(msg, action);
  return CallEventCallback(vm, msg);
}

// The time since a stamp in whole milliseconds, as the queue ages its events.
uint32_t MillisecondsSince(const qzTimeVal& stamp) {
  qzTimeVal now;
  qzosGetSysTime(&now);
  return AgeMilliseconds(stamp, now);
}

bool AnySoundSlot() {
  const qzEventHandlerSlot* s = gEvents.soundSlots;
  return s[QZ_SOUND_SAMPLELOOP].function != -1 || s[QZ_SOUND_SAMPLEEND].function != -1 ||
         s[QZ_SOUND_MUSICEND].function != -1;
}

// Fires a label: the jump to it is stored. False when the script has no such label.
bool JumpToLabel(qzVmState* vm, const char* name) {
  const int position = FindLabel(vm, name);
  if (position < 0) return false;
  LabelJumpDistance = position - CallReturnPosition;
  return true;
}

// The display of a queued event while it may still take the event: listed and not closed. A display freed since the
// event was queued is only compared by address, never read.
qzDisplay* LiveDisplay(qzDisplay* display) {
  return DisplayListed(display) && display->state != QZ_DISPSTATE_CLOSED ? display : nullptr;
}

bool InRect(const qzLabelEvent* e, int32_t x, int32_t y) {
  return x >= e->x1 && x <= e->x2 && y >= e->y1 && y <= e->y2;
}

// The raw event each window label kind (6 to 10) matches.
constexpr uint32_t kWindowLabelEvents[] = {QZOS_EVENT_MOVED, QZOS_EVENT_RESIZED, QZOS_EVENT_DEACTIVATED,
                                           QZOS_EVENT_ACTIVATED, QZOS_EVENT_CLOSE};

// The label a queued event fires, or false. Sets the globals the match sets.
bool MatchLabel(qzVmState* vm, const qzEventView& ev, const char* keyName) {
  qzEventGlobals& g = gEvents.globals;
  const qzDisplay* d = ev.display;
  const bool press = ev.down != 0;
  const int32_t x = Unscale(ev.x, d->scaleX), y = Unscale(ev.y, d->scaleY);
  char name[48];
  for (qzLabelEvent* e = gEvents.labels; e; e = e->next) {
    if (!e->enabled) continue;
    int32_t code = 0;
    bool all = false;
    switch (e->kind) {
      case QZ_LABEL_ONBUTTONCLICK:
        if (ev.type != QZOS_EVENT_LEFTBUTTON || !press || !InRect(e, x, y)) continue;
        all = g.clickAll != 0;
        std::snprintf(name, sizeof name, all ? "ONBUTTONCLICKALL" : "ONBUTTONCLICK%d", e->id);
        break;
      case QZ_LABEL_ONBUTTONRIGHTCLICK:
        if (ev.type != QZOS_EVENT_RIGHTBUTTON || !press || !InRect(e, x, y)) continue;
        all = g.rightClickAll != 0;
        std::snprintf(name, sizeof name, all ? "ONBUTTONRIGHTCLICKALL" : "ONBUTTONRIGHTCLICK%d", e->id);
        break;
      case QZ_LABEL_ONKEYDOWN:
        if (ev.type != QZOS_EVENT_KEY || !press || !e->key || !EqualNoCase(e->key, keyName)) continue;
        all = g.keyDownAll != 0;
        std::snprintf(name, sizeof name, all ? "ONKEYDOWNALL" : "ONKEYDOWN%d", e->id);
        code = ev.key;
        break;
      case QZ_LABEL_MOVEWINDOW:
      case QZ_LABEL_SIZEWINDOW:
      case QZ_LABEL_INACTIVEWINDOW:
      case QZ_LABEL_ACTIVEWINDOW:
      case QZ_LABEL_CLOSEWINDOW:
        // The window kinds are named by the first rows of the key-name table, whose codes are the kinds.
        if (ev.type != kWindowLabelEvents[e->kind - QZ_LABEL_MOVEWINDOW]) continue;
        CopyTextCut(name, sizeof name, kQzKeyNames[e->kind - QZ_LABEL_MOVEWINDOW].name);
        break;
      default: continue;
    }
    // The first match decides for this event; a label the script lacks lets the scan go on with the next event.
    if (!JumpToLabel(vm, name)) return false;
    if (all) g.eventCode = e->id;
    if (e->kind == QZ_LABEL_ONKEYDOWN) g.lastKey = code;
    return true;
  }
  return false;
}

// Phase 4. True when a label fired (the queue is then unlocked, the matched and older events discarded).
bool LabelPhase(qzVmState* vm) {
  if (!gEvents.labels) return false;
  qzEventView ev{};
  for (int i = 0; ReadQueuedEvent(vm, i, &ev, 0); ++i, ev = qzEventView{}) {
    ev.display = LiveDisplay(ev.display);
    if (!ev.display) continue;
    char keyName[32] = "";
    if (ev.type == QZOS_EVENT_KEY && ev.down) LabelKeyName(ev.key, keyName);
    if (!MatchLabel(vm, ev, keyName)) continue;
    DiscardQueuedEvents(vm, i, 0);
    return true;
  }
  return false;
}

// The display-level slot of a mouse or wheel event, or -1.
int MouseSlot(const qzEventView& ev, const char** action) {
  const bool down = ev.down != 0;
  switch (ev.type) {
    case QZOS_EVENT_LEFTBUTTON:
      *action = down ? "OnMouseDown" : "OnMouseUp";
      return down ? QZ_SLOT_ONMOUSEDOWN : QZ_SLOT_ONMOUSEUP;
    case QZOS_EVENT_RIGHTBUTTON:
      *action = down ? "OnRightMouseDown" : "OnRightMouseUp";
      return down ? QZ_SLOT_ONRIGHTMOUSEDOWN : QZ_SLOT_ONRIGHTMOUSEUP;
    case QZOS_EVENT_MIDBUTTON:
      *action = down ? "OnMidMouseDown" : "OnMidMouseUp";
      return down ? QZ_SLOT_ONMIDMOUSEDOWN : QZ_SLOT_ONMIDMOUSEUP;
    case QZOS_EVENT_WHEELUP: *action = "OnWheelUp"; return QZ_SLOT_ONWHEELUP;
    case QZOS_EVENT_WHEELDOWN: *action = "OnWheelDown"; return QZ_SLOT_ONWHEELDOWN;
    default: return -1;
  }
}

int32_t* PressedFlag(qzBGPicButton* b, uint32_t type) {
  if (type == QZOS_EVENT_LEFTBUTTON) return &b->leftPressed;
  if (type == QZOS_EVENT_RIGHTBUTTON) return &b->rightPressed;
  return &b->middlePressed;
}

struct WindowRow {
  uint32_t type;
  int slot;
  const char* action;
  int32_t kind;
};
constexpr WindowRow kWindowRows[] = {
    {QZOS_EVENT_MOVED, QZ_SLOT_MOVEWINDOW, "MoveWindow", QZ_MSG_MOVE},
    {QZOS_EVENT_RESIZED, QZ_SLOT_SIZEWINDOW, "SizeWindow", QZ_MSG_SIZE},
    {QZOS_EVENT_DEACTIVATED, QZ_SLOT_INACTIVEWINDOW, "InactiveWindow", QZ_MSG_WINDOW},
    {QZOS_EVENT_CLOSE, QZ_SLOT_CLOSEWINDOW, "CloseWindow", QZ_MSG_WINDOW},
    {QZOS_EVENT_ACTIVATED, QZ_SLOT_ACTIVEWINDOW, "ActiveWindow", QZ_MSG_WINDOW},
    {QZOS_EVENT_MINIMIZED, QZ_SLOT_HIDEWINDOW, "HideWindow", QZ_MSG_WINDOW},
    {QZOS_EVENT_RESTORED, QZ_SLOT_SHOWWINDOW, "ShowWindow", QZ_MSG_WINDOW},
    {QZOS_EVENT_MODESWITCH, QZ_SLOT_MODESWITCH, "ModeSwitch", QZ_MSG_MODESWITCH},
    {QZOS_EVENT_DROPFILES, QZ_SLOT_ONDROPFILE, "OnDropFile", QZ_MSG_DROPFILES},
    {QZOS_EVENT_CLIPBOARD, QZ_SLOT_CLIPBOARDCHANGE, "ClipboardChange", QZ_MSG_WINDOW},
};

// Frees the data of the event the dispatcher holds.
void DropCurrent(qzDispatchState* ds) {
  FreeMemory(ds->current.data);
  ds->current.data = nullptr;
}

// Phase 5 step 4 for the current event: its buttons, or its key or window callback. Sets `delivered` when a
// callback ran (the state is then 6) and returns its result.
int DeliverCurrent(qzVmState* vm, qzDispatchState* ds, qzEventMessage* msg, bool* delivered) {
  *delivered = false;
  qzEventView& ev = ds->current;
  qzDisplay* d = ev.display;
  if (ev.type == QZOS_EVENT_LEFTBUTTON || ev.type == QZOS_EVENT_RIGHTBUTTON || ev.type == QZOS_EVENT_MIDBUTTON) {
    qzBGPic* bgpic = d->bgpic;
    const bool press = ev.down != 0;
    for (qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next) {
      if (!ButtonTakesPart(b) || !ButtonHitTest(d, ev.x, ev.y, b)) continue;
      int32_t* pressed = PressedFlag(b, ev.type);
      int function;
      const char* action;
      if (press) {
        *pressed = 1;
        function = ev.type == QZOS_EVENT_LEFTBUTTON    ? QZ_BUTTON_ONMOUSEDOWN
                   : ev.type == QZOS_EVENT_RIGHTBUTTON ? QZ_BUTTON_ONRIGHTMOUSEDOWN
                                                       : QZ_BUTTON_ONMIDMOUSEDOWN;
        action = ev.type == QZOS_EVENT_LEFTBUTTON    ? "OnMouseDown"
                 : ev.type == QZOS_EVENT_RIGHTBUTTON ? "OnRightMouseDown"
                                                     : "OnMidMouseDown";
      } else {
        if (!*pressed) continue;
        *pressed = 0;
        function = ev.type == QZOS_EVENT_LEFTBUTTON    ? QZ_BUTTON_ONMOUSEUP
                   : ev.type == QZOS_EVENT_RIGHTBUTTON ? QZ_BUTTON_ONRIGHTMOUSEUP
                                                       : QZ_BUTTON_ONMIDMOUSEUP;
        action = ev.type == QZOS_EVENT_LEFTBUTTON    ? "OnMouseUp"
                 : ev.type == QZOS_EVENT_RIGHTBUTTON ? "OnRightMouseUp"
                                                     : "OnMidMouseUp";
      }
      if (b->functions[function] == -1) return 0;  // the event is finished
      *delivered = true;
      ds->state = QZ_DISPATCH_NEXT_EVENT;
      UnlockEventQueue();
      const int rc = DeliverButton(vm, msg, d, b, function, action);
      LockEventQueue();
      return rc;
    }
    if (!press) {
      for (qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next)
        if (b->enabled) *PressedFlag(b, ev.type) = 0;
    }
    return 0;
  }
  int slot = -1;
  const char* action = nullptr;
  int32_t kind = QZ_MSG_WINDOW;
  if (ev.type == QZOS_EVENT_KEY) {
    slot = ev.down ? QZ_SLOT_ONKEYDOWN : QZ_SLOT_ONKEYUP;
    action = ev.down ? "OnKeyDown" : "OnKeyUp";
    kind = QZ_MSG_KEY;
    MessageKeyName(ev.key, msg->key);
  } else {
    for (const WindowRow& row : kWindowRows) {
      if (row.type == ev.type) {
        slot = row.slot;
        action = row.action;
        kind = row.kind;
      }
    }
  }
  if (slot < 0 || d->handlers[slot].function == -1) return 0;
  if (kind == QZ_MSG_DROPFILES) {
    msg->x = ev.x;
    msg->y = ev.y;
    msg->fileList = static_cast<const char*>(ev.data);
  }
  *delivered = true;
  ds->state = QZ_DISPATCH_NEXT_EVENT;
  UnlockEventQueue();
  const int rc = DeliverSlot(vm, msg, d, slot, kind, action);
  LockEventQueue();
  return rc;
}

// Phase 6 step 2, the second scan of one display from the button cursor. Returns true when it delivered (result in
// *rc).
bool HoverScan(qzVmState* vm, qzDispatchState* ds, qzDisplay* d, qzEventMessage* msg, int* rc) {
  qzBGPic* bgpic = d->bgpic;
  qzBGPicButton* hit = ds->hitButton;
  qzBGPicButton* pressed = ds->pressedButton;
  for (qzBGPicButton* b = ds->buttonCursor; b; b = b->next) {
    if (pressed && b != pressed) continue;
    if (b == hit) {
      if (b->over) continue;
      if (!pressed) {
        for (qzBGPicButton* other = ButtonsOf(bgpic); other; other = other->next) {
          if (other == b || !other->over) continue;
          other->over = 0;
          if (other->functions[QZ_BUTTON_ONMOUSEOUT] != -1 && ButtonTakesPart(other)) {
            ds->state = QZ_DISPATCH_HOVER;
            ds->buttonCursor = ButtonsOf(bgpic);  // the next call starts the scan again
            *rc = DeliverButton(vm, msg, d, other, QZ_BUTTON_ONMOUSEOUT, "OnMouseOut");
            return true;
          }
        }
      }
      b->over = 1;
      if (b->functions[QZ_BUTTON_ONMOUSEOVER] == -1) continue;
      ds->state = QZ_DISPATCH_HOVER;
      ds->buttonCursor = b->next;
      *rc = DeliverButton(vm, msg, d, b, QZ_BUTTON_ONMOUSEOVER, "OnMouseOver");
      return true;
    }
    if (!b->over) continue;
    b->over = 0;
    if (b->functions[QZ_BUTTON_ONMOUSEOUT] == -1) continue;
    ds->state = QZ_DISPATCH_HOVER;
    ds->buttonCursor = b->next;
    *rc = DeliverButton(vm, msg, d, b, QZ_BUTTON_ONMOUSEOUT, "OnMouseOut");
    return true;
  }
  return false;
}

// Phase 6 step 2.1 and 2.2 for one display: pointer, moved flag, hit and pressed buttons.
void StartHover(qzDispatchState* ds, qzDisplay* d) {
  const int32_t x = qzosGetAttr(d, QZOS_ATTR_POINTERX), y = qzosGetAttr(d, QZOS_ATTR_POINTERY);
  d->movePending = 0;
  ds->hitButton = ds->pressedButton = nullptr;
  for (qzBGPicButton* b = ButtonsOf(d->bgpic); b; b = b->next) {
    if (!ButtonTakesPart(b)) continue;
    if (b->leftPressed || b->rightPressed) ds->pressedButton = b;
    if (!ds->hitButton && ButtonHitTest(d, x, y, b)) ds->hitButton = b;
    if (ds->hitButton && ds->pressedButton) break;
  }
  ds->buttonCursor = ButtonsOf(d->bgpic);
}

// ONBUTTONOVER label events (phase 6 step 1): true when one fired.
bool OverLabels(qzVmState* vm) {
  qzDisplay* d = CurrentDisplay();
  if (!gEvents.labels || !d || d->state != QZ_DISPSTATE_OPEN) return false;
  int32_t x, y;
  DisplayPointer(d, &x, &y);
  qzEventGlobals& g = gEvents.globals;
  char name[48];
  for (qzLabelEvent* e = gEvents.labels; e; e = e->next) {
    if (!e->enabled || e->kind != QZ_LABEL_ONBUTTONOVER || !InRect(e, x, y)) continue;
    const bool all = g.overAll != 0;
    std::snprintf(name, sizeof name, all ? "ONBUTTONOVERALL" : "ONBUTTONOVER%d", e->id);
    if (all) g.eventCode = e->id;
    g.over = e;
    if (JumpToLabel(vm, name)) return true;
  }
  return false;
}

}  // namespace

bool DispatcherIdle() { return !gEvents.dispatch || gEvents.dispatch->state == QZ_DISPATCH_IDLE; }
int32_t GetEventCode() { return gEvents.globals.eventCode; }

int DispatchNextEvent(qzVmState* vm, int noOver, qzEventMessage* msg) {
  *msg = qzEventMessage{};
  msg->userdata = -1;
  qzDispatchState* ds = gEvents.dispatch;
  if (!ds) return 0;
  int rc = 0;
  qzDisplay* hoverDisplay = nullptr;

  switch (ds->state) {
    case QZ_DISPATCH_IDLE:
      ds->timerCursor = nullptr;
      ds->buttonCursor = ds->hitButton = ds->pressedButton = nullptr;
      ds->displayCursor = nullptr;
      goto timers;
    case QZ_DISPATCH_TIMERS:
      if (!ds->timerCursor) goto sound;
      goto timers;
    case QZ_DISPATCH_SOUND: goto sound;
    case QZ_DISPATCH_MOUSEMOVE: goto mousemove;
    case QZ_DISPATCH_EVENT_BUTTONS: LockEventQueue(); goto event_buttons;
    case QZ_DISPATCH_NEXT_EVENT: LockEventQueue(); goto next_event;
    case QZ_DISPATCH_HOVER: goto hover;
    default: ds->state = QZ_DISPATCH_IDLE; return 0;
  }

timers:
  // Phase 1: fired timers, one platform node per step.
  do {
    int kind = QZOS_TIMER_NOTHING_FIRED;
    qzObjectId key{};
    ds->timerCursor = qzosNextFiredTimer(ds->timerCursor, &kind, &key);
    qzTimerFunction* record = nullptr;
    if (kind == QZOS_TIMER_KIND_INTERVAL && FindInterval(key, &record) == 0) {
      ds->state = QZ_DISPATCH_TIMERS;
      msg->kind = QZ_MSG_INTERVAL;
      msg->objectId = record->id;
      msg->function = record->function;
      msg->userdata = record->userdata;
      SetAction(msg, "Interval");
      return CallEventCallback(vm, msg);
    }
    if (kind == QZOS_TIMER_KIND_TIMEOUT && FindTimeout(key, &record) == 0) {
      // The record goes first; its references outlive it until the callback has returned.
      qzTimerFunction** link = &gEvents.timeouts;
      while (*link != record) link = &(*link)->next;
      *link = record->next;
      ds->state = QZ_DISPATCH_TIMERS;
      msg->kind = QZ_MSG_TIMEOUT;
      msg->objectId = record->id;
      msg->function = record->function;
      msg->userdata = record->userdata;
      FreeMemory(record);
      SetAction(msg, "Timeout");
      rc = CallEventCallback(vm, msg);
      VmReleaseReference(vm, kVmRegistryIndex, msg->function);
      VmReleaseReference(vm, kVmRegistryIndex, msg->userdata);
      return rc;
    }
  } while (ds->timerCursor);

sound:
  // Phase 2: sound events, only while a sound slot holds a function.
  if (gEvents.audioPopper && AnySoundSlot()) {
    qzAudioEvent ae{};
    while (gEvents.audioPopper(&ae)) {
      int slot;
      const char* action;
      if (ae.type == 6) slot = QZ_SOUND_SAMPLELOOP, action = "OnSampleLoop";
      else if (ae.type == 5) slot = QZ_SOUND_SAMPLEEND, action = "OnSampleEnd";
      else if (ae.type == 7) slot = QZ_SOUND_MUSICEND, action = "OnMusicEnd";
      else continue;
      const qzEventHandlerSlot& s = gEvents.soundSlots[slot];
      if (s.function == -1) continue;
      ds->state = QZ_DISPATCH_SOUND;
      msg->kind = QZ_MSG_SOUND;
      msg->objectId = ae.id;
      msg->time = ae.time;
      msg->starts = ae.starts;
      msg->function = s.function;
      msg->userdata = s.userdata;
      SetAction(msg, action);
      return CallEventCallback(vm, msg);
    }
  }
  ds->displayCursor = DisplayList;

mousemove:
  // Phase 3: one "OnMouseMove" per display and pass, while its last movement is not older than the event timeout.
  if (ds->displayCursor && !DisplayListed(ds->displayCursor)) ds->displayCursor = nullptr;
  for (qzDisplay* d = ds->displayCursor; d; d = d->next) {
    if (d->handlers[QZ_SLOT_ONMOUSEMOVE].function == -1 || !d->movePending) continue;
    if (MillisecondsSince(d->lastMoveTime) > GetEventQueueTimeout()) continue;
    ds->state = QZ_DISPATCH_MOUSEMOVE;
    ds->displayCursor = d->next;
    return DeliverSlot(vm, msg, d, QZ_SLOT_ONMOUSEMOVE, QZ_MSG_MOUSEMOVE, "OnMouseMove");
  }
  ds->displayCursor = nullptr;

  // Phase 4: label events.
  DropStaleEvents(vm);
  LockEventQueue();
  if (LabelPhase(vm)) {
    UnlockEventQueue();
    ds->state = QZ_DISPATCH_IDLE;
    msg->kind = QZ_MSG_LABEL;
    return kLabelAfter;
  }

next_event:
  // Phase 5: queued events, the queue locked.
  for (;;) {
    DropCurrent(ds);
    ds->current = qzEventView{};
    if (!ReadQueuedEvent(vm, 0, &ds->current, 1)) break;
    DiscardQueuedEvents(vm, 0, 0);
    ds->current.display = LiveDisplay(ds->current.display);
    if (!ds->current.display) continue;
    {
      const char* action = nullptr;
      const int slot = MouseSlot(ds->current, &action);
      qzDisplay* d = ds->current.display;
      if (slot >= 0 && d->handlers[slot].function != -1) {
        UnlockEventQueue();
        ds->state = QZ_DISPATCH_EVENT_BUTTONS;
        return DeliverSlot(vm, msg, d, slot, QZ_MSG_WINDOW, action);
      }
    }
  event_buttons:
    // A callback may have freed or closed the event's display meanwhile: such an event is dropped.
    if (!LiveDisplay(ds->current.display)) continue;
    {
      bool delivered = false;
      rc = DeliverCurrent(vm, ds, msg, &delivered);
      if (delivered) {
        UnlockEventQueue();
        DropCurrent(ds);
        return rc;
      }
    }
  }
  UnlockEventQueue();

  // Phase 6: hover, the queue empty.
  if (!noOver && OverLabels(vm)) {
    ds->state = QZ_DISPATCH_IDLE;
    msg->kind = QZ_MSG_LABEL;
    return kLabelAfter;
  }
  for (hoverDisplay = DisplayList; hoverDisplay; hoverDisplay = hoverDisplay->next) {
    if (!hoverDisplay->movePending) continue;
    ds->displayCursor = hoverDisplay;
    StartHover(ds, hoverDisplay);
  hover:
    hoverDisplay = ds->displayCursor;
    if (!DisplayListed(hoverDisplay)) break;  // the display went during a callback: the pass ends
    {
      qzBGPic* bgpic = hoverDisplay->bgpic;
      if (!ButtonListed(bgpic, ds->hitButton)) ds->hitButton = nullptr;
      if (!ButtonListed(bgpic, ds->pressedButton)) ds->pressedButton = nullptr;
      if (ds->buttonCursor && !ButtonListed(bgpic, ds->buttonCursor)) ds->buttonCursor = ButtonsOf(bgpic);
    }
    if (HoverScan(vm, ds, hoverDisplay, msg, &rc)) return rc;
  }
  ds->state = QZ_DISPATCH_IDLE;
  return 0;
}
