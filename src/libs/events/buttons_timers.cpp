// Buttons of BGPics, and the interval and timeout records over the platform timers.
#include <cstdio>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/display.h"
#include "libs/events/event_state.h"
#include "vm/api.h"

// ---------------------------------------------------------------- buttons

qzBGPicButton* ButtonsOf(const qzBGPic* bgpic) { return bgpic ? static_cast<qzBGPicButton*>(bgpic->buttons) : nullptr; }

// Compares addresses and never reads through `button`, so the dispatcher can ask about a pointer
// kept across a callback that may have freed the button. A null BGPic has an empty list.
bool ButtonListed(const qzBGPic* bgpic, const qzBGPicButton* button) {
  if (!button) return false;
  for (const qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next)
    if (b == button) return true;
  return false;
}

// Tells whether a button reacts to the mouse at all, whatever the pointer position. Being disabled
// outweighs everything; a layer button also drops out while its layer is hidden, unless
// enabledWhileHidden is set. Without a `hidden` hook the layer counts as visible.
bool ButtonTakesPart(const qzBGPicButton* button) {
  if (!button->enabled) return false;
  if (button->type != QZ_LAYERBUTTON || button->enabledWhileHidden) return true;
  const auto hidden = gEvents.layerHooks.hidden;
  return !(hidden && hidden(button->layer));
}

// Takes display coordinates and returns nonzero for a hit. A simple button is tested here against
// its rectangle, while a layer button is left to the hook, and without one it is never hit.
int ButtonHitTest(const qzDisplay* display, int32_t x, int32_t y, const qzBGPicButton* button) {
  if (!display || !button) return 0;
  if (button->type == QZ_SIMPLEBUTTON) {
    const int32_t px = Unscale(x, display->scaleX), py = Unscale(y, display->scaleY);
    // Both edges belong to the button: with x1 = 10 and x2 = 20, 11 columns hit.
    return px >= button->x1 && px <= button->x2 && py >= button->y1 && py <= button->y2 ? 1 : 0;
  }
  const auto hit = gEvents.layerHooks.hitTest;
  if (!hit) return 0;
  // Layer buttons get unscaled coordinates only under autoScale, whereas simple buttons are always
  // tested in unscaled ones.
  if (display->autoScale) {
    x = Unscale(x, display->scaleX);
    y = Unscale(y, display->scaleY);
  }
  return hit(display->bgpic, button->layer, x, y, button->pixelTest);
}

namespace {

void ReleaseButtonReferences(qzVmState* vm, qzBGPicButton* button) {
  if (!vm) return;
  for (int32_t ref : button->functions) VmReleaseReference(vm, kVmRegistryIndex, ref);
  VmReleaseReference(vm, kVmRegistryIndex, button->userdata);
}

// The dispatcher forgets a button that goes.
void ForgetButton(const qzBGPicButton* button) {
  qzDispatchState* ds = gEvents.dispatch;
  if (!ds) return;
  // The scan goes on with the following button instead of a freed one. This reads button->next, so
  // it has to happen before the memory is released.
  if (ds->buttonCursor == button) ds->buttonCursor = button->next;
  if (ds->hitButton == button) ds->hitButton = nullptr;
  if (ds->pressedButton == button) ds->pressedButton = nullptr;
}

}  // namespace

// Walks the links rather than the buttons, so the head of the list needs no special case. A button
// that isn't in this BGPic's list is left alone: nothing is released or freed.
void FreeButton(qzVmState* vm, qzBGPic* bgpic, qzBGPicButton* button) {
  auto** link = reinterpret_cast<qzBGPicButton**>(&bgpic->buttons);
  while (*link && *link != button) link = &(*link)->next;
  if (!*link) return;
  *link = button->next;
  ForgetButton(button);
  ReleaseButtonReferences(vm, button);
  FreeMemory(button);
}

void FreeLayerButton(qzVmState* vm, qzBGPic* bgpic, const qzLayer* layer) {
  for (qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next) {
    if (b->type == QZ_LAYERBUTTON && b->layer == layer) {
      FreeButton(vm, bgpic, b);
      // The walk must stop here, as `b` is freed and its `next` can't be read. At most one button
      // goes per call.
      return;
    }
  }
}

// Takes the head each time, since FreeButton unlinks it and the list shrinks until it is empty.
void FreeAllButtons(qzBGPic* bgpic) {
  while (qzBGPicButton* b = ButtonsOf(bgpic)) FreeButton(gEvents.vm, bgpic, b);
}

// ---------------------------------------------------------------- intervals and timeouts

qzTimerFunction* Intervals() { return gEvents.intervals; }
qzTimerFunction* Timeouts() { return gEvents.timeouts; }

namespace {

// Finds the record by id; on a miss `out` stays as it was. The error depends on the kind of id: a
// handle gives kErrObjectNotFound, while a number is stored for the error message and gives the
// caller's `missing` code.
int FindTimerFunction(qzTimerFunction* list, const qzObjectId& id, qzTimerFunction** out, int missing) {
  for (qzTimerFunction* t = list; t; t = t->next) {
    if (t->id == id) {
      *out = t;
      return 0;
    }
  }
  if (id.handle != 0) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return missing;
}

void Unlink(qzTimerFunction** list, qzTimerFunction* record) {
  for (qzTimerFunction** p = list; *p; p = &(*p)->next) {
    if (*p == record) {
      *p = record->next;
      return;
    }
  }
}

// Undoes AddTimerFunction: the record leaves its list, its two references are released, and the
// platform timer is removed last.
int FreeTimerById(qzVmState* vm, bool timeout, const qzObjectId& id) {
  qzTimerFunction** list = timeout ? &gEvents.timeouts : &gEvents.intervals;
  qzTimerFunction* record = nullptr;
  if (int rc = FindTimerFunction(*list, id, &record,
                                 timeout ? kErrCouldNotFindTimeoutFunction : kErrCouldNotFindIntervalFunction))
    return rc;
  Unlink(list, record);
  VmReleaseReference(vm, kVmRegistryIndex, record->function);
  VmReleaseReference(vm, kVmRegistryIndex, record->userdata);
  const int kind = timeout ? QZOS_TIMER_KIND_TIMEOUT : QZOS_TIMER_KIND_INTERVAL;
  qzDispatchState* ds = gEvents.dispatch;
  qzosTimerNode* next = nullptr;
  // If the dispatcher's cursor stands on this timer's node, it moves to the next one. This has to
  // come before the node is removed below, while it can still be found.
  if (ds && ds->timerCursor && qzosFindTimer(kind, record->id, &next) == ds->timerCursor) ds->timerCursor = next;
  // Copied because the platform call needs the id after the record is gone; `id` itself may refer
  // to the freed record's field.
  const qzObjectId key = record->id;
  FreeMemory(record);
  qzosTimerControl(timeout ? QZOS_TIMER_REMOVE_TIMEOUT : QZOS_TIMER_REMOVE_INTERVAL, key, 0);
  return 0;
}

}  // namespace

int FindInterval(const qzObjectId& id, qzTimerFunction** out) {
  return FindTimerFunction(gEvents.intervals, id, out, kErrCouldNotFindIntervalFunction);
}
int FindTimeout(const qzObjectId& id, qzTimerFunction** out) {
  return FindTimerFunction(gEvents.timeouts, id, out, kErrCouldNotFindTimeoutFunction);
}

// Takes over the `function` and `userdata` references: the record keeps them on success, and both
// are released on every failure, so the caller must not release them again.
int AddTimerFunction(qzVmState* vm, bool timeout, qzObjectId* id, int32_t function, int32_t milliseconds,
                     int32_t userdata) {
  auto record = AllocRecord<qzTimerFunction>();
  if (!record) {
    VmReleaseReference(vm, kVmRegistryIndex, function);
    VmReleaseReference(vm, kVmRegistryIndex, userdata);
    return kErrOutOfMemory;
  }
  // A nonzero handle on entry only asks for a handle id; it is replaced by the record's address,
  // which is unique while the record lives. A number id is kept as given.
  if (id->handle != 0) id->handle = reinterpret_cast<uintptr_t>(record.get());
  record->id = *id;
  record->function = function;
  record->milliseconds = milliseconds;
  record->userdata = userdata;
  const int op = timeout ? QZOS_TIMER_ADD_TIMEOUT : QZOS_TIMER_ADD_INTERVAL;
  if (int rc = qzosTimerControl(op, record->id, milliseconds)) {
    // No timer: the record goes again, so that no handle the script never saw stays listed.
    VmReleaseReference(vm, kVmRegistryIndex, function);
    VmReleaseReference(vm, kVmRegistryIndex, userdata);
    return rc;
  }
  // Appends at the tail, so the list keeps the order of adding. From release() on the list owns
  // the record.
  qzTimerFunction** tail = timeout ? &gEvents.timeouts : &gEvents.intervals;
  while (*tail) tail = &(*tail)->next;
  *tail = record.release();
  return 0;
}

int FreeIntervalById(qzVmState* vm, const qzObjectId& id) { return FreeTimerById(vm, false, id); }
int FreeTimeoutById(qzVmState* vm, const qzObjectId& id) { return FreeTimerById(vm, true, id); }

int ChangeIntervalPeriod(const qzObjectId& id, int32_t milliseconds) {
  qzTimerFunction* record = nullptr;
  // The lookup serves as a check, so an unknown id gives the same errors as FindInterval and never
  // reaches the platform.
  if (int rc = FindInterval(id, &record)) return rc;
  return qzosTimerControl(QZOS_TIMER_RESTART_INTERVAL, id, milliseconds);
}

void FreeAllTimerFunctions() {
  for (qzTimerFunction** list : {&gEvents.intervals, &gEvents.timeouts}) {
    // The list's address tells which kind is being emptied, and so which platform operation fits.
    const int op = list == &gEvents.timeouts ? QZOS_TIMER_REMOVE_TIMEOUT : QZOS_TIMER_REMOVE_INTERVAL;
    while (qzTimerFunction* t = *list) {
      *list = t->next;
      // Comes before FreeMemory because it still reads the record's id.
      qzosTimerControl(op, t->id, 0);
      FreeMemory(t);
    }
  }
}

// ---------------------------------------------------------------- displays

bool DisplayListed(const qzDisplay* display) {
  // Null is never listed. Any other pointer is only compared with the list's entries, so it may
  // belong to a display already freed.
  if (!display) return false;
  for (const qzDisplay* d = DisplayList; d; d = d->next)
    if (d == display) return true;
  return false;
}
