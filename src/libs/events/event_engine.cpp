// The event library's state, its handler slots and the callback messages.
#include "libs/events/event_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "base/number.h"
#include "graphics/bgpic.h"
#include "graphics/display.h"
#include "libs/events/event_state.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"

// Each index equals the QZ_SLOT_ value of the same event, so names and enum must be reordered
// together: index 17 is "ondropfile" and QZ_SLOT_ONDROPFILE is 17.
const char* const kQzDisplaySlotNames[21] = {"onkeydown",        "onkeyup",        "onmousemove",     "closewindow",
                                             "movewindow",       "sizewindow",     "activewindow",    "inactivewindow",
                                             "hidewindow",       "showwindow",     "onmousedown",     "onmouseup",
                                             "onrightmousedown", "onrightmouseup", "onwheeldown",     "onwheelup",
                                             "modeswitch",       "ondropfile",     "clipboardchange", "onmidmousedown",
                                             "onmidmouseup"};
// LookupSoundHandler uses the index of the matching name directly as the index into SoundSlots().
const char* const kQzSoundSlotNames[QZ_SOUND_SLOTS] = {"onsampleloop", "onsampleend", "onmusicend", "onarexx"};
const char* const kQzButtonFunctionNames[QZ_BUTTON_FUNCTIONS] = {"onmouseover",    "onmouseout",       "onmousedown",
                                                                 "onmouseup",      "onrightmousedown", "onrightmouseup",
                                                                 "onmidmousedown", "onmidmouseup"};

qzEventLibraryState gEvents;

// ---------------------------------------------------------------- life

namespace {

// A display record is about to be freed: nothing queued or held keeps its address, which a new display may take.
void ForgetFreedDisplay(qzDisplay* display) {
  // The queue is cleaned even when no dispatcher state exists; the dispatcher's own two pointers
  // are cleared only if they name this very display.
  DetachQueuedEvents(display);
  if (qzDispatchState* ds = gEvents.dispatch) {
    if (ds->current.display == display) ds->current.display = nullptr;
    if (ds->displayCursor == display) ds->displayCursor = nullptr;
  }
}

}  // namespace

// A repeated call stores the new VM and sets both hooks again, but keeps an existing dispatcher
// record and the handlers in the sound slots.
int OpenEventEngine(qzVmState* vm) {
  gEvents.vm = vm;
  if (!gEvents.dispatch) {
    gEvents.dispatch = AllocRecord<qzDispatchState>().release();
    // On this failure the VM pointer is already stored, while the sound slots and the two hooks
    // are left as they were.
    if (!gEvents.dispatch) return kErrOutOfMemory;
    // -1 stands for "no reference" throughout the slots; zeroed slots would count as having a
    // handler in FinishHandlerInstall.
    for (qzEventHandlerSlot& slot : gEvents.soundSlots) slot = {-1, -1};
  }
  SetBGPicButtonsFreer(FreeAllButtons);
  SetDisplayFreedHook(ForgetFreedDisplay);
  return 0;
}

void CloseEventLibrary() {
  ClearLabelEvents();
  // Wiped after the label events are freed, so the hover pointer in the globals cannot outlive the
  // label it named.
  gEvents.globals = {};
  FreeAllTimerFunctions();
  if (gEvents.dispatch) {
    // The current event's data hangs off the dispatcher record, so it has to go before the record
    // that holds its only pointer here.
    FreeMemory(gEvents.dispatch->current.data);
    FreeMemory(gEvents.dispatch);
    gEvents.dispatch = nullptr;
  }
  for (qzEventHandlerSlot& slot : gEvents.soundSlots) slot = {-1, -1};
  gEvents.vm = nullptr;
}

qzEventGlobals& EventGlobals() { return gEvents.globals; }

void SetAudioEventSource(qzAudioEventPopper popper) { gEvents.audioPopper = popper; }
void InstallButtonLayerHooks(const qzButtonLayerHooks& hooks) { gEvents.layerHooks = hooks; }

// ---------------------------------------------------------------- handler slots

qzEventHandlerSlot* SoundSlots() { return gEvents.soundSlots; }

// The slot owns its references, so each old one is released before it is overwritten. A new
// function without userdata keeps the old userdata: {12, 30} given function 15 becomes {15, 30},
// while given -1 it becomes {-1, -1}.
void StoreHandlerSlot(qzVmState* vm, qzEventHandlerSlot* slot, int32_t function, bool hasUserdata, int32_t userdata) {
  VmReleaseReference(vm, kVmRegistryIndex, slot->function);
  slot->function = function;
  if (hasUserdata) {
    VmReleaseReference(vm, kVmRegistryIndex, slot->userdata);
    slot->userdata = userdata;
  } else if (function == -1) {
    VmReleaseReference(vm, kVmRegistryIndex, slot->userdata);
    slot->userdata = -1;
  }
}

// The caller must read oldDrop and oldClipboard before it stores the new slots, since only the
// comparison with them shows a change. With a null display just the sound options are updated.
int FinishHandlerInstall(qzDisplay* display, int32_t oldDrop, int32_t oldClipboard) {
  int rc = 0;
  if (display) {
    display->closeHandled = display->handlers[QZ_SLOT_CLOSEWINDOW].function != -1 ? 1 : 0;
    if (display->state == QZ_DISPSTATE_OPEN && display->handlers[QZ_SLOT_ONDROPFILE].function != oldDrop)
      rc = qzosSetDropTarget(display);
    // Unlike the drop target, the clipboard watch does not depend on the display being open; it is
    // skipped when setting the drop target failed.
    if (rc == 0 && display->handlers[QZ_SLOT_CLIPBOARDCHANGE].function != oldClipboard)
      rc = qzosWatchClipboard(display);
  }
  const auto wanted = [](int slot) -> uintptr_t { return gEvents.soundSlots[slot].function != -1 ? 1 : 0; };
  // Runs even after a platform failure, so the sound options match the slots whatever rc says. The
  // fourth sound slot, "onarexx", has no option here.
  SetRuntimeOptions(nullptr, {{kQzTagSampleLoopEvents, wanted(QZ_SOUND_SAMPLELOOP)},
                              {kQzTagSampleEndEvents, wanted(QZ_SOUND_SAMPLEEND)},
                              {kQzTagMusicEndEvents, wanted(QZ_SOUND_MUSICEND)}});
  return rc;
}

// ---------------------------------------------------------------- callback messages

namespace {

qzObjectId DisplayId(const qzDisplay* d) { return d ? d->id : qzObjectId{}; }

// The position (from 1) of the layer in the current output's layer list, -1 when it is not there.
int32_t LayerPosition(const qzLayer* layer) {
  const qzOutputRecord* out = CurrentOutput();
  if (!out || !layer) return -1;
  const auto it = std::find(out->layers.begin(), out->layers.end(), layer);
  return it == out->layers.end() ? -1 : static_cast<int32_t>(it - out->layers.begin()) + 1;
}

// The list is a run of null-terminated strings ended by an empty one: "a.txt\0b.txt\0\0" gives
// dropfiles[0] = "a.txt", dropfiles[1] = "b.txt" and numdropfiles = 2. A null list gives an empty
// table and 0.
void SetDropFiles(qzVmState* vm, const char* list) {
  VmPushString(vm, "dropfiles");
  VmNewTable(vm);
  int n = 0;
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) {
    VmPushString(vm, p);
    VmRawSetIndex(vm, -2, n++);
  }
  // The key and the file table lie above the message table, which is therefore at -3.
  VmSetTable(vm, -3);
  SetFieldInt(vm, "numdropfiles", n);
}

// Expects the message table on top of the stack and leaves it there. A null display yields an
// empty id and zero sizes or positions instead of a failure.
void SetMessageFields(qzVmState* vm, const qzEventMessage* msg) {
  const qzDisplay* d = msg->display;
  switch (msg->kind) {
    case QZ_MSG_INTERVAL:
    case QZ_MSG_TIMEOUT: SetFieldObjectRef(vm, "id", msg->objectId); break;
    case QZ_MSG_SOUND:
      SetFieldObjectRef(vm, "id", msg->objectId);
      // The music end message carries its id alone; time and starts are for the sample events.
      if (std::strcmp(msg->action, "OnMusicEnd") != 0) {
        SetFieldInt(vm, "time", msg->time);
        SetFieldInt(vm, "starts", msg->starts);
      }
      break;
    case QZ_MSG_MOUSEMOVE: {
      int32_t x = 0, y = 0;
      // The pointer is read now, when the callback is about to run, so the script sees the present
      // position and not one stored with the event.
      DisplayPointer(d, &x, &y);
      SetFieldInt(vm, "x", x);
      SetFieldInt(vm, "y", y);
      SetFieldObjectRef(vm, "id", DisplayId(d));
      break;
    }
    case QZ_MSG_KEY:
      SetFieldString(vm, "key", msg->key);
      SetFieldObjectRef(vm, "id", DisplayId(d));
      break;
    case QZ_MSG_MOVE:
      SetFieldInt(vm, "x", d ? d->x : 0);
      SetFieldInt(vm, "y", d ? d->y : 0);
      SetFieldObjectRef(vm, "id", DisplayId(d));
      break;
    case QZ_MSG_SIZE:
      SetFieldInt(vm, "width", d ? d->width : 0);
      SetFieldInt(vm, "height", d ? d->height : 0);
      SetFieldObjectRef(vm, "id", DisplayId(d));
      break;
    case QZ_MSG_WINDOW: SetFieldObjectRef(vm, "id", DisplayId(d)); break;
    case QZ_MSG_MODESWITCH:
      SetFieldInt(vm, "mode", ScreenMode().fullScreen ? 2 : 1);
      SetFieldObjectRef(vm, "id", DisplayId(d));
      break;
    case QZ_MSG_DROPFILES:
      SetFieldObjectRef(vm, "id", DisplayId(d));
      // Here the position comes from the message itself, not from the live pointer.
      SetFieldInt(vm, "x", msg->x);
      SetFieldInt(vm, "y", msg->y);
      SetDropFiles(vm, msg->fileList);
      break;
    case QZ_MSG_BUTTON: {
      const qzBGPicButton* b = msg->button;
      // Without a button the table keeps just its action, plus the userdata that CallEventCallback
      // adds.
      if (!b) break;
      SetFieldObjectRef(vm, "id", b->id);
      const bool simple = b->type == QZ_SIMPLEBUTTON;
      SetFieldInt(vm, "x", simple ? b->x1 : 0);
      SetFieldInt(vm, "y", simple ? b->y1 : 0);
      // Both edges are inclusive, hence the + 1: x1 = 10 and x2 = 19 give a width of 10. The sum
      // is done in double because extreme coordinates could overflow an int32_t.
      SetFieldNumber(vm, "width", simple ? static_cast<double>(b->x2) - b->x1 + 1 : 0);
      SetFieldNumber(vm, "height", simple ? static_cast<double>(b->y2) - b->y1 + 1 : 0);
      SetFieldInt(vm, "mousedown", b->leftPressed);
      SetFieldInt(vm, "rightmousedown", b->rightPressed);
      SetFieldInt(vm, "midmousedown", b->middlePressed);
      SetFieldObjectRef(vm, "display", DisplayId(d));
      if (!simple) {
        SetFieldInt(vm, "layer", LayerPosition(b->layer));
        // The name hook is optional; with no hook or no name the script gets an empty string, so
        // the field is present for every layer button.
        const char* name = gEvents.layerHooks.name ? gEvents.layerHooks.name(b->layer) : nullptr;
        SetFieldString(vm, "layername", name ? name : "");
      }
      break;
    }
    default: break;
  }
}

}  // namespace

int CallEventCallback(qzVmState* vm, qzEventMessage* msg) {
  // Records the stack height before anything is pushed, which marks where the table and the
  // results begin.
  msg->stackLevel = VmGetTop(vm);
  VmRawGetIndex(vm, kVmRegistryIndex, msg->function);
  VmNewTable(vm);
  SetFieldString(vm, "action", msg->action);
  SetMessageFields(vm, msg);
  if (msg->userdata != -1) {
    VmPushString(vm, "userdata");
    VmRawGetIndex(vm, kVmRegistryIndex, msg->userdata);
    VmSetTable(vm, -3);
  }
  // [function, table] -> [table, function, table]: the table stays below the results.
  VmPushValue(vm, -1);
  VmInsert(vm, -3);
  SetRuntimeOption(kQzTagCallbackNesting, 1);
  const int status = VmProtectedCall(vm, 1, -1, 0);
  // The protected call returns here on failure too, so the nesting option is reset on both paths.
  SetRuntimeOption(kQzTagCallbackNesting, 0);
  // A stop request takes precedence over the call's own status, even when the callback succeeded.
  if (IsStopRequested()) return kErrUserAbort;
  return status;
}

// ---------------------------------------------------------------- key names

const qzKeyName kQzKeyNames[52] = {
    {"MOVEWINDOW", 6},
    {"SIZEWINDOW", 7},
    {"INACTIVEWINDOW", 8},
    {"ACTIVEWINDOW", 9},
    {"CLOSEWINDOW", 10},
    {"ONBUTTONCLICKALL", 11},
    {"ONBUTTONRIGHTCLICKALL", 12},
    {"ONBUTTONOVERALL", 13},
    {"ONKEYDOWNALL", 14},
    {"TAB", 272},
    {"RETURN", 274},
    {"ENTER", 273},
    {"SPACE", 276},
    {"ESC", 275},
    {"UP", 256},
    {"DOWN", 257},
    {"RIGHT", 258},
    {"LEFT", 259},
    {"HELP", 260},
    {"BACKSPACE", 271},
    {"DEL", 277},
    {"F1", 261},
    {"F2", 262},
    {"F3", 263},
    {"F4", 264},
    {"F5", 265},
    {"F6", 266},
    {"F7", 267},
    {"F8", 268},
    {"F9", 269},
    {"F10", 270},
    {"F11", 278},
    {"F12", 279},
    {"F13", 287},
    {"F14", 288},
    {"F15", 289},
    {"F16", 290},
    {"INSERT", 280},
    {"HOME", 281},
    {"END", 282},
    {"PAGEUP", 283},
    {"PAGEDOWN", 284},
    {"PRINT", 285},
    {"PAUSE", 286},
    {"LSHIFT", 0x80010000u},
    {"RSHIFT", 0x80020000u},
    {"LALT", 0x80040000u},
    {"RALT", 0x80080000u},
    {"LCOMMAND", 0x80100000u},
    {"RCOMMAND", 0x80200000u},
    {"LCONTROL", 0x80400000u},
    {"RCONTROL", 0x80800000u},
};

// Both bounds are inclusive, and the result is a row, not a key code; the caller picks the range
// to keep window names, keys and qualifiers apart.
int FindKeyNameRow(const char* name, int first, int last) {
  for (int row = first; row <= last; ++row) {
    if (EqualNoCase(kQzKeyNames[row].name, name)) return row;
  }
  return -1;
}

namespace {

int RowOfCode(int32_t code, int first, int last) {
  // The cast compares as unsigned, so a code with the top bit set, negative as int32_t, can still
  // equal a table entry such as 0x80010000.
  for (int row = first; row <= last; ++row)
    if (kQzKeyNames[row].code == static_cast<uint32_t>(code)) return row;
  return -1;
}

void OneCharacter(int32_t code, char out[32]) {
  // Just the low byte is kept: 65 becomes "A", and code 0 becomes an empty string.
  out[0] = static_cast<char>(code & 0xFF);
  out[1] = 0;
}

}  // namespace

void LabelKeyName(int32_t code, char out[32]) {
  // Starting at row 9 leaves out the window rows, whose small codes would clash with plain
  // characters: code 10 would otherwise come back as "CLOSEWINDOW".
  const int row = RowOfCode(code, 9, 43);
  if (row >= 0) CopyTextCut(out, 32, kQzKeyNames[row].name);
  else OneCharacter(code, out);
}

void MessageKeyName(int32_t code, char out[32]) {
  // Starting at row 13 skips TAB, RETURN, ENTER and SPACE, so these reach the branches below and
  // become text: code 276 gives " " here but "SPACE" in LabelKeyName.
  const int row = RowOfCode(code, 13, 43);
  if (row >= 0) CopyTextCut(out, 32, kQzKeyNames[row].name);
  else if (code == QZ_KEY_ENTER || code == QZ_KEY_RETURN) std::snprintf(out, 32, "\n");
  else if (code == QZ_KEY_TAB) std::snprintf(out, 32, "        ");
  else if (code == QZ_KEY_SPACE) std::snprintf(out, 32, " ");
  else OneCharacter(code, out);
}

// ---------------------------------------------------------------- coordinates

int32_t Unscale(int32_t v, double factor) {
  // Written as !(factor > 0) so that NaN is caught along with zero and negative factors; all of
  // these leave the value unscaled.
  if (!(factor > 0) || factor == 1.0) return v;
  // With a factor of 2.0, 301 gives 150.5 and so 150.
  return qzDoubleToInt32(v / factor);
}

void DisplayPointer(const qzDisplay* display, int32_t* x, int32_t* y) {
  *x = *y = 0;
  // The outputs are already zero at this point, so the early return still hands back a defined
  // position.
  if (!display || display->state != QZ_DISPSTATE_OPEN) return;
  *x = Unscale(qzosGetAttr(display, QZOS_ATTR_POINTERX), display->scaleX);
  *y = Unscale(qzosGetAttr(display, QZOS_ATTR_POINTERY), display->scaleY);
}
