// The "event" library: its command and constants tables, its open routine and its commands. The handlers read and
// check arguments; the engine (event_engine.h) keeps the records, the dispatcher and the callback messages.
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "base/number.h"
#include "graphics/display.h"
#include "graphics/placement.h"
#include "libs/events/event_attributes.h"
#include "libs/events/event_engine.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"

namespace {

// ---------------------------------------------------------------- arguments

int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32(VmCheckNumber(L, index)); }

// A corner of a label rectangle: a number that fits 32 bits, else kErrWrongUsage.
bool CornerArg(qzVmState* L, int index, int32_t* out) {
  const double v = VmCheckNumber(L, index);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // limits allow for the cast cutting off fractions: 2147483647.9 passes and becomes 2147483647,
  // while 2147483648 is refused.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The corners are arguments 2 to 5, because argument 1 is the id. On false, r may be partly filled
// and must not be used.
bool RectArgs(qzVmState* L, int32_t r[4]) {
  for (int i = 0; i < 4; ++i)
    if (!CornerArg(L, i + 2, &r[i])) return false;
  return true;
}

// The argument's index goes into the error number before the raise, and control does not come
// back, so callers must release what they hold first.
[[noreturn]] void FunctionExpected(qzVmState* L, int index) {
  SetErrorNumber(index);
  VmRaiseError(L, kErrFunctionExpectedInArgument);
}

// A reference to the value at the index (-1 for nil).
int32_t ReferenceTo(qzVmState* L, int index) {
  // A copy is pushed because creating the reference takes the top value off the stack; the
  // argument itself stays at its index.
  VmPushValue(L, index);
  return VmCreateReference(L, kVmRegistryIndex);
}

void Release(qzVmState* L, int32_t ref) { VmReleaseReference(L, kVmRegistryIndex, ref); }

// ---------------------------------------------------------------- handlers

// One field of a handler table: a new reference for a function, -1 for a number (removal), -2 for nil (no change).
int32_t HandlerField(qzVmState* L, const char* key) {
  VmPushString(L, key);
  VmGetTable(L, 1);
  // The value looked up is on top of the stack here. Each case has to take it off again, by
  // VmSetTop or by making the reference, so that the stack is back at the arguments for the next
  // key.
  switch (VmType(L, -1)) {
    case kVmTagNil: VmSetTop(L, -2); return -2;
    case kVmTagNumber: VmSetTop(L, -2); return -1;
    case kVmTagFunction: return VmCreateReference(L, kVmRegistryIndex);
    default: VmSetTop(L, -2); FunctionExpected(L, 1);
  }
}

int EvInstallEventHandler(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  VmCheckTable(L, 1);
  const bool hasUserdata = VmGetTop(L) >= 2;
  qzDisplay* d = CurrentDisplay();
  // The old references are read before the loop overwrites the slots, since FinishHandlerInstall
  // gets them along with the display to see what changed.
  const int32_t oldDrop = d ? d->handlers[QZ_SLOT_ONDROPFILE].function : -1;
  const int32_t oldClipboard = d ? d->handlers[QZ_SLOT_CLIPBOARDCHANGE].function : -1;
  bool displayWanted = false;
  for (int i = 0; i < QZ_DISPLAY_HANDLER_SLOTS; ++i) {
    const int32_t ref = HandlerField(L, kQzDisplaySlotNames[i]);
    if (ref == -2) continue;
    // Even a removal counts as wanting a display. The error is only noted here, so the sound
    // handlers below, which need no display, are still installed before the command reports it.
    if (!d) {  // no display to store it in
      Release(L, ref);
      displayWanted = true;
      continue;
    }
    // Each slot gets its own reference to the userdata in argument 2, so one slot can be replaced
    // without touching the userdata of another.
    StoreHandlerSlot(L, &d->handlers[i], ref, hasUserdata, hasUserdata ? ReferenceTo(L, 2) : -1);
  }
  qzEventHandlerSlot* sound = SoundSlots();
  for (int i = 0; i < QZ_SOUND_SLOTS; ++i) {
    const int32_t ref = HandlerField(L, kQzSoundSlotNames[i]);
    if (ref == -2) continue;
    StoreHandlerSlot(L, &sound[i], ref, hasUserdata, hasUserdata ? ReferenceTo(L, 2) : -1);
  }
  // An error from the engine takes precedence over the missing display.
  if (int rc = FinishHandlerInstall(d, oldDrop, oldClipboard)) return rc;
  return displayWanted ? kErrDisplayClosed : 0;
}

// ---------------------------------------------------------------- label events

// CreateButton and ModifyButton: id and the rectangle's corners.
int LabelRectCommand(qzVmState* L, void (*apply)(int32_t, int32_t, int32_t, int32_t, int32_t)) {
  // Both commands differ only in the engine function passed as apply, which runs only after all
  // four corners have been accepted.
  CheckArgCount(L, 5, 5);
  const int32_t id = IntArg(L, 1);
  int32_t r[4];
  if (!RectArgs(L, r)) return kErrWrongUsage;
  apply(id, r[0], r[1], r[2], r[3]);
  return 0;
}
int EvCreateButton(qzVmState* L) { return LabelRectCommand(L, CreateLabelButton); }
int EvModifyButton(qzVmState* L) { return LabelRectCommand(L, ModifyLabelButton); }

int EvRemoveButton(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  RemoveLabelButton(IntArg(L, 1));
  return 0;
}

int EvCreateKeyDown(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int32_t id = IntArg(L, 1);
  // CreateLabelKey stores its own copy of the text, so the VM's string is needed only during the
  // call. Its error code is the command's result.
  return CreateLabelKey(id, VmCheckString(L, 2, nullptr));
}

int EvModifyKeyDown(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int32_t id = IntArg(L, 1);
  return ModifyLabelKey(id, VmCheckString(L, 2, nullptr));
}

int EvRemoveKeyDown(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  RemoveLabelKey(IntArg(L, 1));
  return 0;
}

int EnableOrDisable(qzVmState* L, bool enable) {
  CheckArgCount(L, 2, 2);
  const int32_t kind = IntArg(L, 1);
  // The kind decides what is switched: SetLabelEventEnabled sets a global or display flag for some
  // kinds, and also the record that matches both kind and id.
  SetLabelEventEnabled(kind, IntArg(L, 2), enable);
  return 0;
}
int EvEnableEvent(qzVmState* L) { return EnableOrDisable(L, true); }
int EvDisableEvent(qzVmState* L) { return EnableOrDisable(L, false); }

int EvClearEvents(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  ClearLabelEvents();
  return 0;
}

int EvGetEventCode(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, GetEventCode());
  // A handler returns either an error code or the number of results it has pushed, here one.
  return 1;
}

// ---------------------------------------------------------------- the main loop

bool DisplayClosed(const qzDisplay* d) { return !d || d->state == QZ_DISPSTATE_CLOSED; }

// Delivers one event; with wait, blocks until there is one. The result table is the command's single result.
int CheckOrWaitEvent(qzVmState* L, bool wait) {
  uint32_t nesting = 0;
  GetRuntimeOption(kQzTagCallbackNesting, &nesting);
  // The command is refused while a callback is running, so callbacks cannot nest a second event
  // loop inside the first.
  if (nesting != 0) return kErrWrongUsage;
  // Only the waiting form needs an open display; without one, a check can still deliver other
  // events.
  if (wait && DisplayClosed(CurrentDisplay())) return kErrDisplayClosed;
  qzEventMessage msg{};
  // The dispatcher keeps a resume point between calls. If it was in the middle of a round, an
  // empty first answer speaks only for the rest of that round, so a second call looks again from
  // the start before the queue counts as empty.
  const bool fromIdle = DispatcherIdle();
  int rc = DispatchNextEvent(L, 0, &msg);
  if (rc == 0 && msg.kind == QZ_MSG_NONE && !fromIdle) rc = DispatchNextEvent(L, 0, &msg);
  while (rc == 0 && msg.kind == QZ_MSG_NONE && wait) {
    qzosWaitEvent(L);
    // A stop request ends the wait with no result table at all, unlike an unsuccessful check,
    // which returns one with triggered set to 0.
    if (qzosCheckEvents(L, nullptr)) return 0;
    rc = DispatchNextEvent(L, 0, &msg);
  }
  if (rc != 0) return rc;
  if (msg.kind == QZ_MSG_NONE) {
    VmNewTable(L);
    SetFieldInt(L, "nresults", 0);
    SetFieldInt(L, "triggered", 0);
    return 1;
  }
  // The stack holds the message table and then what the callback returned.
  const int table = msg.stackLevel + 1;
  // With stackLevel 0 and a callback that returned two values, the message table is at index 1 and
  // the top is 3, so n is 2 and the values are at 2 and 3.
  const int n = VmGetTop(L) - table;
  if (n > 0) {
    VmPushString(L, "results");
    VmNewTable(L);
    // The results are numbered from 0 in the inner table. They are pushed as copies, so the
    // indexes counted from table stay valid during the loop.
    for (int i = 0; i < n; ++i) {
      VmPushValue(L, table + 1 + i);
      VmRawSetIndex(L, -2, i);
    }
    VmSetTable(L, table);
  }
  // The message table lies beneath the callback's return values, so it is pushed again to be on
  // top, where the two fields are set and the single result is taken.
  VmPushValue(L, table);
  SetFieldInt(L, "nresults", n);
  SetFieldInt(L, "triggered", 1);
  return 1;
}

int EvWaitEvent(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return CheckOrWaitEvent(L, true);
}

int EvCheckEvent(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return CheckOrWaitEvent(L, false);
}

bool PointerInOver(const qzLabelEvent* over) {
  int32_t x, y;
  DisplayPointer(CurrentDisplay(), &x, &y);
  // All four edges belong to the rectangle. The caller must have checked that over is not null.
  return x >= over->x1 && x <= over->x2 && y >= over->y1 && y <= over->y2;
}

int EvWhileMouseOn(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzEventGlobals& g = EventGlobals();
  // The over record is read afresh on each pass, because a callback or label may have cleared it
  // through EvBreakWhileMouseOn or by removing the label event. The null test must come before
  // PointerInOver.
  while (g.over && PointerInOver(g.over) && !IsStopRequested()) {
    qzEventMessage msg{};
    const int rc = DispatchNextEvent(L, 1, &msg);
    // Positive values are errors, so they are passed on before the special label value is tested.
    if (rc > 0) return rc;
    if (rc == kLabelAfter) return kLabelBefore;  // the label runs and comes back to this command
    // Once a callback has been delivered the command ends, and returning 0 means that nothing left
    // on the stack becomes a result.
    if (msg.kind != QZ_MSG_NONE) break;
    qzosWaitEvent(L);
    if (qzosCheckEvents(L, nullptr)) break;
  }
  return 0;
}

int EvBreakWhileMouseOn(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  // EvWhileMouseOn tests this pointer at the top of its loop, so clearing it ends that command
  // when it next gets control.
  EventGlobals().over = nullptr;
  return 0;
}

int EvSetEventTimeout(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  SetEventQueueTimeout(static_cast<uint32_t>(IntArg(L, 1)));
  return 0;
}

int EvFreeEventCache(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  DiscardQueuedEvents(L, -1, 1);
  return 0;
}

// ---------------------------------------------------------------- input state and waits

// A key name of IsKeyDown (rows first..last of the key-name table) or one printable character: its code, or false.
bool KeyCodeArg(qzVmState* L, int last, uint32_t* code) {
  size_t len = 0;
  const char* name = VmCheckString(L, 1, &len);
  // The last row sets which names a command accepts: EvIsKeyDown searches rows 9 to 51,
  // EvWaitKeyDown only 9 to 43.
  const int row = FindKeyNameRow(name, 9, last);
  if (row >= 0) {
    *code = kQzKeyNames[row].code;
    return true;
  }
  // Without the cast, a signed char holding 0xE9 would become -23 instead of 233. For an empty
  // string this reads the terminator, and the length test below then refuses it.
  const auto c = static_cast<unsigned char>(name[0]);  // codes 128 to 255 are keys like any other
  if (len == 1 && qzosIsGraphChar(c)) {
    *code = c;
    return true;
  }
  return false;
}

bool KeyDown(const qzDisplay* d, uint32_t code) {
  // Codes with the top bit set are tested against the qualifier state, need no display, and count
  // as down only if every bit of the code is set there. Other codes index the display's key table,
  // with the bound checked first.
  if (code & 0x80000000u) return (qzosGetQualifiers() & code) == code;
  return d && code < QZ_DISPLAY_KEY_STATES && d->keyStates[code] != 0;
}

// Blocks for one system event and runs the pump once: true when the script must stop.
bool WaitStep(qzVmState* L) {
  qzosWaitEvent(L);
  return qzosCheckEvents(L, nullptr);
}

int EvIsKeyDown(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  uint32_t code = 0;
  if (!KeyCodeArg(L, 51, &code)) return kErrWrongUsage;
  VmPushNumber(L, KeyDown(CurrentDisplay(), code) ? 1 : 0);
  return 1;
}

int EvWaitKeyDown(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  if (DisplayClosed(CurrentDisplay())) return kErrDisplayClosed;
  uint32_t code = 0;
  if (!KeyCodeArg(L, 43, &code)) return kErrWrongUsage;
  // There are three phases: a key already held must first come up, then go down, then come up
  // again. A press that began before the command therefore does not satisfy it.
  bool stop = false;
  while (!stop && KeyDown(CurrentDisplay(), code)) stop = WaitStep(L);
  while (!stop && !KeyDown(CurrentDisplay(), code)) stop = WaitStep(L);
  while (!stop && KeyDown(CurrentDisplay(), code)) stop = WaitStep(L);
  // The key and other events queued during the wait are thrown away, so they do not reach handlers
  // afterwards.
  DiscardQueuedEvents(L, -1, 1);
  return 0;
}

int EvWhileKeyDown(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  const auto code = static_cast<uint32_t>(EventGlobals().lastKey);
  // The key is tested before WaitStep blocks, so the command returns at once if the last key is
  // already up. The body is empty because the condition does the waiting.
  while (KeyDown(CurrentDisplay(), code) && !WaitStep(L)) {
  }
  return 0;
}

using ButtonState = int32_t qzDisplay::*;

// The pointer to member selects which button field of the display is read, so the left, right and
// middle commands share one path. Without a display the button counts as up.
int32_t ButtonDown(ButtonState state) {
  const qzDisplay* d = CurrentDisplay();
  return d ? d->*state : 0;
}

int IsButton(qzVmState* L, ButtonState state) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, ButtonDown(state) ? 1 : 0);
  return 1;
}
int EvIsLeftMouse(qzVmState* L) { return IsButton(L, &qzDisplay::leftDown); }
int EvIsRightMouse(qzVmState* L) { return IsButton(L, &qzDisplay::rightDown); }
int EvIsMidMouse(qzVmState* L) { return IsButton(L, &qzDisplay::middleDown); }

int WaitButton(qzVmState* L, ButtonState state) {
  CheckArgCount(L, 0, 0);
  if (DisplayClosed(CurrentDisplay())) return kErrDisplayClosed;
  // Unlike EvWaitKeyDown, there is no phase for an earlier press: a button already held passes the
  // first loop at once, and only its release is awaited.
  bool stop = false;
  while (!stop && !ButtonDown(state)) stop = WaitStep(L);
  while (!stop && ButtonDown(state)) stop = WaitStep(L);
  DiscardQueuedEvents(L, -1, 1);
  return 0;
}
int EvWaitLeftMouse(qzVmState* L) { return WaitButton(L, &qzDisplay::leftDown); }
int EvWaitRightMouse(qzVmState* L) { return WaitButton(L, &qzDisplay::rightDown); }
int EvWaitMidMouse(qzVmState* L) { return WaitButton(L, &qzDisplay::middleDown); }

int WhileButton(qzVmState* L, ButtonState state) {
  CheckArgCount(L, 0, 0);
  while (ButtonDown(state) && !WaitStep(L)) {
  }
  return 0;
}
int EvWhileMouseDown(qzVmState* L) { return WhileButton(L, &qzDisplay::leftDown); }
int EvWhileRightMouseDown(qzVmState* L) { return WhileButton(L, &qzDisplay::rightDown); }

int Pointer(qzVmState* L, bool vertical) {
  CheckArgCount(L, 0, 0);
  int32_t x, y;
  DisplayPointer(CurrentDisplay(), &x, &y);
  VmPushNumber(L, vertical ? y : x);
  return 1;
}
int EvMouseX(qzVmState* L) { return Pointer(L, false); }
int EvMouseY(qzVmState* L) { return Pointer(L, true); }

int EvJoyDir(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmPushNumber(L, 8);  // JOYNODIR: there are no joysticks
  return 1;
}

int EvJoyFire(qzVmState* L) {
  // The argument is required but never read; the answer is 0 for any value.
  CheckArgCount(L, 1, 1);
  VmPushNumber(L, 0);
  return 1;
}

int QuitSwitch(qzVmState* L, int id) {
  CheckArgCount(L, 1, 1);
  qzosSetSystemAttr(nullptr, id, IntArg(L, 1));
  return 0;
}
int EvCtrlCQuit(qzVmState* L) { return QuitSwitch(L, 8); }
int EvLeftMouseQuit(qzVmState* L) { return QuitSwitch(L, 9); }
int EvEscapeQuit(qzVmState* L) { return QuitSwitch(L, 10); }

// ---------------------------------------------------------------- buttons

// The BGPic whose buttons the commands work on: the current display's own when it is its output, a BGPic selected
// as output; else null (kErrButtonsNeedBGPic).
qzBGPic* ButtonTarget() {
  qzDisplay* d = CurrentDisplay();
  if (!d) return nullptr;
  if (d->outputMode == QZ_OUTPUT_MODE_DISPLAY) return d->bgpic;
  if (d->outputMode == QZ_OUTPUT_MODE_BGPIC && d->buffers) return static_cast<qzBGPic*>(d->buffers->selected);
  return nullptr;
}

int FindButton(qzBGPic* bgpic, const qzObjectId& id, qzBGPicButton** out) {
  for (qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next) {
    if (b->id == id) {
      *out = b;
      return 0;
    }
  }
  // The error depends on the kind of id: one with a handle gives a general error, while a numeric
  // one is stored as the error number. On failure out is left untouched.
  if (id.handle != 0) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindButton;
}

// The layer a LAYERBUTTON names (by position from 1 or by name) on the BGPic, or null.
qzLayer* LayerArg(qzVmState* L, int index, qzBGPic* bgpic) {
  int32_t position = 0;
  if (VmType(L, index) == kVmTagString) {
    const auto byName = CompositorHooks().layerIndexByName;
    // Without a name lookup hook the position stays 0, which the range test below turns into null.
    position = byName ? byName(bgpic, VmToString(L, index)) : 0;
  } else {
    position = IntArg(L, index);
  }
  // The test for values below 1 comes before the cast, which would turn a negative position into a
  // huge one. Position 1 is layers[0].
  if (position < 1 || static_cast<size_t>(position) > bgpic->layers.size()) return nullptr;
  return bgpic->layers[static_cast<size_t>(position) - 1];
}

int EvMakeButton(qzVmState* L) {
  CheckArgCount(L, 6, 8);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const int32_t type = IntArg(L, 2);
  qzBGPic* bgpic = ButtonTarget();
  if (!bgpic) return kErrButtonsNeedBGPic;
  // An explicit id replaces the button that has it. The old one goes before the layer check below,
  // so a layer button can be made again on its own layer without being refused as a duplicate. If
  // a later argument fails, no button with that id remains.
  if (!automatic) {
    qzBGPicButton* old = nullptr;
    if (FindButton(bgpic, id, &old) == 0) FreeButton(L, bgpic, old);
  }
  // These corners form an empty rectangle, since no x is both at least 0 and at most -1. Layer
  // buttons keep it, as they are tied to a layer instead.
  int32_t rect[4] = {0, 0, -1, -1};
  qzLayer* layer = nullptr;
  int32_t pixelTest = 0, whileHidden = 0;
  int table = 0;
  if (type == QZ_SIMPLEBUTTON) {
    // Corners and sizes that do not fit 32 bits are refused rather than saturated into another rectangle.
    int32_t px = 0, py = 0, w = 0, h = 0;
    // The size is checked first because resolving the position needs it.
    if (!CornerArg(L, 5, &w) || !CornerArg(L, 6, &h) || w < 1 || h < 1) return kErrWrongUsage;
    if (!CornerArg(L, 3, &px) || !CornerArg(L, 4, &py)) return kErrWrongUsage;
    const int64_t x = ResolveXPosition(px, w, 0, 0.0);
    const int64_t y = ResolveYPosition(py, h, 0, 0.0);
    // The far corner is inclusive, so x 10 with width 100 gives 109. The sum is done in 64 bits so
    // that x 2147483600 with width 100 gives 2147483699 and is refused instead of overflowing.
    const int64_t x2 = x + w - 1, y2 = y + h - 1;
    if (x2 > INT32_MAX || y2 > INT32_MAX) return kErrWrongUsage;
    rect[0] = static_cast<int32_t>(x);
    rect[1] = static_cast<int32_t>(y);
    rect[2] = static_cast<int32_t>(x2);
    rect[3] = static_cast<int32_t>(y2);
    // Simple buttons take four numbers before the function table and layer buttons three, so the
    // table is argument 7 or 6, and the optional userdata follows it.
    table = 7;
  } else if (type == QZ_LAYERBUTTON) {
    layer = LayerArg(L, 3, bgpic);
    if (!layer) return kErrLayerOutOfRange;
    pixelTest = IntArg(L, 4);
    whileHidden = IntArg(L, 5);
    // A layer can carry only one layer button on a BGPic.
    for (qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next)
      if (b->type == QZ_LAYERBUTTON && b->layer == layer) return kErrWrongUsage;
    table = 6;
  } else {
    return kErrWrongUsage;
  }
  VmCheckTable(L, table);
  int32_t functions[QZ_BUTTON_FUNCTIONS];
  bool any = false;
  for (int i = 0; i < QZ_BUTTON_FUNCTIONS; ++i) {
    VmPushString(L, kQzButtonFunctionNames[i]);
    VmGetTable(L, table);
    const int t = VmType(L, -1);
    if (t == kVmTagFunction) {
      functions[i] = VmCreateReference(L, kVmRegistryIndex);
      any = true;
      continue;
    }
    VmSetTop(L, -2);
    functions[i] = -1;
    if (t == kVmTagNil) continue;
    // Only the entries before i are filled, so the loop must stop there. The release has to come
    // first because FunctionExpected does not return.
    for (int j = 0; j < i; ++j) Release(L, functions[j]);  // nothing taken stays behind the error
    FunctionExpected(L, table);
  }
  // Here every entry is -1, so there is no reference to release.
  if (!any) return kErrWrongUsage;
  auto button = AllocRecord<qzBGPicButton>();
  if (!button) {
    for (int32_t ref : functions) Release(L, ref);
    return kErrOutOfMemory;
  }
  qzBGPicButton* b = button.release();
  // An automatic id has number 0 and the record's own address as its handle, which is unique while
  // the button lives.
  if (automatic) id = {0, reinterpret_cast<uintptr_t>(b)};
  b->type = type;
  b->id = id;
  b->x1 = rect[0];
  b->y1 = rect[1];
  b->x2 = rect[2];
  b->y2 = rect[3];
  b->enabled = 1;
  std::memcpy(b->functions, functions, sizeof functions);
  b->layer = layer;
  b->pixelTest = pixelTest;
  b->enabledWhileHidden = whileHidden;
  // Every looked-up function has left the stack by now, so the top is the argument count again: a
  // simple button called with 8 arguments has 8 > 7 and refers to argument 8.
  b->userdata = VmGetTop(L) > table ? ReferenceTo(L, table + 1) : -1;
  // The new button goes to the head of the list, so searches meet the newest one first.
  b->next = ButtonsOf(bgpic);
  bgpic->buttons = b;
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

int WithButton(qzVmState* L, qzBGPic** bgpic, qzBGPicButton** button) {
  CheckArgCount(L, 1, 1);
  const qzObjectId id = GetObjectRef(L, 1);
  *bgpic = ButtonTarget();
  // The outputs may be used only when the return value is 0.
  if (!*bgpic) return kErrButtonsNeedBGPic;
  return FindButton(*bgpic, id, button);
}

int EvDeleteButton(qzVmState* L) {
  qzBGPic* bgpic = nullptr;
  qzBGPicButton* button = nullptr;
  if (int rc = WithButton(L, &bgpic, &button)) return rc;
  FreeButton(L, bgpic, button);
  return 0;
}

int EnableButton(qzVmState* L, int32_t enabled) {
  qzBGPic* bgpic = nullptr;
  qzBGPicButton* button = nullptr;
  if (int rc = WithButton(L, &bgpic, &button)) return rc;
  button->enabled = enabled;
  return 0;
}
int EvEnableButton(qzVmState* L) { return EnableButton(L, 1); }
int EvDisableButton(qzVmState* L) { return EnableButton(L, 0); }

int EvDumpButtons(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzBGPic* bgpic = ButtonTarget();
  // With no BGPic to list, this returns quietly, whereas the other button commands report an
  // error.
  if (!bgpic) return 0;
  int count = 0;
  for (const qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next) ++count;
  qzosDebugPrintf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(qzBGPicButton): %d\nButtons: %d\n", bgpic->id.number,
                  static_cast<void*>(bgpic), static_cast<int>(sizeof(qzBGPicButton)), count);
  int n = 0;
  for (const qzBGPicButton* b = ButtonsOf(bgpic); b; b = b->next)
    qzosDebugPrintf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", ++n, b->type, b->x1, b->y1, b->x2, b->y2);
  return 0;
}

// ---------------------------------------------------------------- intervals and timeouts

int AddTimer(qzVmState* L, bool timeout) {
  CheckArgCount(L, 3, 4);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const int32_t ms = IntArg(L, 3);
  if (ms < 1) return kErrWrongUsage;
  // The period and function are checked before an existing timer with the same id is freed, so a
  // bad argument leaves that timer running.
  VmCheckFunction(L, 2);
  if (!automatic) {
    // The result is ignored, because finding no earlier timer with this id is the normal case.
    if (timeout) FreeTimeoutById(L, id);
    else FreeIntervalById(L, id);
  }
  const int32_t function = ReferenceTo(L, 2);
  const int32_t userdata = VmGetTop(L) >= 4 ? ReferenceTo(L, 4) : -1;
  // The id is passed by address so that the engine can fill in an automatic one, which is then
  // pushed as the result.
  if (int rc = AddTimerFunction(L, timeout, &id, function, ms, userdata)) return rc;
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}
int EvSetInterval(qzVmState* L) { return AddTimer(L, false); }
int EvSetTimeout(qzVmState* L) { return AddTimer(L, true); }

int EvClearInterval(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreeIntervalById(L, GetObjectRef(L, 1));
}

int EvClearTimeout(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreeTimeoutById(L, GetObjectRef(L, 1));
}

int EvChangeInterval(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  return ChangeIntervalPeriod(id, IntArg(L, 2));
}

}  // namespace

// The extern gives the const table external linkage, which it would otherwise lack. Its closing
// null row marks the end, since registration receives no count.
extern const qzCommand gEventCommands[] = {
#include "libs/events/event_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gEventConstants[] = {
#include "libs/events/event_constants.inc"
    {nullptr, nullptr, 0}};

int OpenEventLibrary(qzVmState* L) {
  // The engine opens first, so if that fails no command is registered that would rely on it.
  if (int rc = OpenEventEngine(L)) return rc;
  InstallEventAttributeSources();
  return RegisterLibraryTables(L, "event", gEventCommands, gEventConstants);
}
