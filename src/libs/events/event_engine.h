// The event library's engine: handler slots and callback messages, the dispatcher that delivers one event per call,
// label events, buttons, intervals and timeouts. Knows nothing of the VM stack beyond the callback it calls: the
// command handlers in event_library.cpp read the arguments and call in here.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "libs/events/raw_queue.h"
#include "platform/display.h"
#include "platform/qzos.h"

struct qzVmState;
struct qzDisplay;
struct qzBGPic;
struct qzLayer;

// ---------------------------------------------------------------------------------------------------------------
// Handler slots
// ---------------------------------------------------------------------------------------------------------------

// Display slots, in the order of the event-name table (also the keys InstallEventHandler reads).
enum : int {
  QZ_SLOT_ONKEYDOWN = 0,
  QZ_SLOT_ONKEYUP,
  QZ_SLOT_ONMOUSEMOVE,
  QZ_SLOT_CLOSEWINDOW,
  QZ_SLOT_MOVEWINDOW,
  QZ_SLOT_SIZEWINDOW,
  QZ_SLOT_ACTIVEWINDOW,
  QZ_SLOT_INACTIVEWINDOW,
  QZ_SLOT_HIDEWINDOW,
  QZ_SLOT_SHOWWINDOW,
  QZ_SLOT_ONMOUSEDOWN,
  QZ_SLOT_ONMOUSEUP,
  QZ_SLOT_ONRIGHTMOUSEDOWN,
  QZ_SLOT_ONRIGHTMOUSEUP,
  QZ_SLOT_ONWHEELDOWN,
  QZ_SLOT_ONWHEELUP,
  QZ_SLOT_MODESWITCH,
  QZ_SLOT_ONDROPFILE,
  QZ_SLOT_CLIPBOARDCHANGE,
  QZ_SLOT_ONMIDMOUSEDOWN,
  QZ_SLOT_ONMIDMOUSEUP,
};
extern const char* const kQzDisplaySlotNames[21];

// The sound slots.
enum : int { QZ_SOUND_SAMPLELOOP = 0, QZ_SOUND_SAMPLEEND, QZ_SOUND_MUSICEND, QZ_SOUND_AREXX, QZ_SOUND_SLOTS };
extern const char* const kQzSoundSlotNames[QZ_SOUND_SLOTS];

// ---------------------------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------------------------

// Label event kinds.
enum : int32_t {
  QZ_LABEL_ONBUTTONOVER = 1,
  QZ_LABEL_ONBUTTONCLICK = 2,
  QZ_LABEL_ONKEYDOWN = 3,
  QZ_LABEL_ONBUTTONRIGHTCLICK = 5,
  QZ_LABEL_MOVEWINDOW = 6,
  QZ_LABEL_SIZEWINDOW = 7,
  QZ_LABEL_INACTIVEWINDOW = 8,
  QZ_LABEL_ACTIVEWINDOW = 9,
  QZ_LABEL_CLOSEWINDOW = 10,
  QZ_LABEL_CLICKALL = 11,
  QZ_LABEL_RIGHTCLICKALL = 12,
  QZ_LABEL_OVERALL = 13,
  QZ_LABEL_KEYDOWNALL = 14,
};

struct qzLabelEvent {
  qzLabelEvent* next;
  int32_t kind;
  int32_t id;
  int32_t x1, y1, x2, y2;  // inclusive
  char* key;               // ONKEYDOWN: AllocMemory copy of the key name, else null
  int32_t enabled;
};

inline constexpr int32_t QZ_SIMPLEBUTTON = 0;
inline constexpr int32_t QZ_LAYERBUTTON = 1;

// The button's eight functions, in this order.
enum : int {
  QZ_BUTTON_ONMOUSEOVER = 0,
  QZ_BUTTON_ONMOUSEOUT,
  QZ_BUTTON_ONMOUSEDOWN,
  QZ_BUTTON_ONMOUSEUP,
  QZ_BUTTON_ONRIGHTMOUSEDOWN,
  QZ_BUTTON_ONRIGHTMOUSEUP,
  QZ_BUTTON_ONMIDMOUSEDOWN,
  QZ_BUTTON_ONMIDMOUSEUP,
  QZ_BUTTON_FUNCTIONS,
};
extern const char* const kQzButtonFunctionNames[QZ_BUTTON_FUNCTIONS];

struct qzBGPicButton {
  qzBGPicButton* next;
  int32_t type;
  qzObjectId id;
  int32_t x1, y1, x2, y2;  // inclusive; 0, 0, -1, -1 for a LAYERBUTTON
  int32_t enabled;
  int32_t leftPressed, rightPressed, middlePressed;
  int32_t over;
  int32_t functions[QZ_BUTTON_FUNCTIONS];  // registry references, -1 for none
  qzLayer* layer;
  int32_t pixelTest;
  int32_t enabledWhileHidden;
  int32_t userdata;
};

struct qzTimerFunction {
  qzTimerFunction* next;
  qzObjectId id;
  int32_t function;
  int32_t milliseconds;
  int32_t userdata;
};

// Message kinds.
enum : int32_t {
  QZ_MSG_NONE = 0,
  QZ_MSG_BUTTON = 1,
  QZ_MSG_KEY = 2,
  QZ_MSG_WINDOW = 3,
  QZ_MSG_SIZE = 4,
  QZ_MSG_MOVE = 5,
  QZ_MSG_INTERVAL = 6,
  QZ_MSG_TIMEOUT = 7,
  QZ_MSG_MOUSEMOVE = 8,
  QZ_MSG_SOUND = 9,
  QZ_MSG_LABEL = 11,
  QZ_MSG_MODESWITCH = 12,
  QZ_MSG_DROPFILES = 13,
};

// What one delivery hands to CallEventCallback. The timer's, sample's or music's id is held by value: a timeout's
// record is gone by the time its callback runs.
struct qzEventMessage {
  qzDisplay* display;
  int32_t kind;
  qzBGPic* bgpic;
  qzBGPicButton* button;
  int32_t function;
  int32_t userdata;
  qzObjectId objectId;
  int32_t x, y;
  char action[32];
  char key[32];
  int32_t time, starts;
  const char* fileList;  // the drop list of the current event (the dispatcher owns it)
  int32_t stackLevel;
};

// ---------------------------------------------------------------------------------------------------------------
// Hooks for subsystems above this one
// ---------------------------------------------------------------------------------------------------------------

// One audio event: type 5 sample end, 6 sample loop, 7 music end.
struct qzAudioEvent {
  int32_t type;
  qzObjectId id;
  int32_t time;
  int32_t starts;
};
// The audio engine hands over its event list: the oldest event is taken into *out (true), or false when none is
// left. Until one is installed the list is empty.
using qzAudioEventPopper = bool (*)(qzAudioEvent* out);
void SetAudioEventSource(qzAudioEventPopper popper);

// What LAYERBUTTONs need from the layer engine. Without it a layer is never hit, never hidden and has no name.
struct qzButtonLayerHooks {
  // 1 when the window point (already divided as the button rules say) lies on the layer (rectangle, clip region,
  // with pixelTest its pixels).
  int (*hitTest)(const qzBGPic* bgpic, const qzLayer* layer, int32_t x, int32_t y, int pixelTest) = nullptr;
  bool (*hidden)(const qzLayer* layer) = nullptr;
  const char* (*name)(const qzLayer* layer) = nullptr;
};
void InstallButtonLayerHooks(const qzButtonLayerHooks& hooks);

// ---------------------------------------------------------------------------------------------------------------
// The library's life
// ---------------------------------------------------------------------------------------------------------------

// Opens the engine's state for this VM: 0 or kErrOutOfMemory. Calling it again resets nothing.
int OpenEventEngine(qzVmState* vm);
// Frees the label events (a CLOSEWINDOW one clears the current display's close-handled flag), the interval and
// timeout records, the dispatcher state and the sound slots. Buttons go with their BGPics.
void CloseEventLibrary();

// ---------------------------------------------------------------------------------------------------------------
// Handlers and callbacks
// ---------------------------------------------------------------------------------------------------------------

// Stores one slot's new function reference (-1 removes) and userdata: with hasUserdata the slot takes `userdata`
// (a new reference; its old one is released), else a removal also drops the userdata.
void StoreHandlerSlot(qzVmState* vm, qzEventHandlerSlot* slot, int32_t function, bool hasUserdata, int32_t userdata);
qzEventHandlerSlot* SoundSlots();
// After the slots of the current display were stored: the close-handled flag, the drop target and clipboard watch
// (when their function changed), and the sound options. The first nonzero platform result.
int FinishHandlerInstall(qzDisplay* display, int32_t oldDrop, int32_t oldClipboard);

// Pushes the message table and calls the function in protected mode: 0, kErrUserAbort once the script was asked to
// stop, else the call's code. The stack then holds the table and the function's results.
int CallEventCallback(qzVmState* vm, qzEventMessage* msg);

// ---------------------------------------------------------------------------------------------------------------
// The dispatcher
// ---------------------------------------------------------------------------------------------------------------

// Delivers at most one event: 0 (nothing, or a callback that ran), kLabelAfter for a fired label event (with the
// jump set), or the callback's failure code.
int DispatchNextEvent(qzVmState* vm, int noOver, qzEventMessage* msg);
// Whether the dispatcher is between passes.
bool DispatcherIdle();
int32_t GetEventCode();

// The key-name table: the code of a name (any row), or 0 when there is none. Rows: 0-8 windows, 9-43 keys,
// 44-51 qualifiers.
struct qzKeyName {
  const char* name;
  uint32_t code;
};
extern const qzKeyName kQzKeyNames[52];
// The row of a name among rows [first, last], compared without regard to case; -1 when none.
int FindKeyNameRow(const char* name, int first, int last);
// The label key name of a key code (rows 9-43, else the one character).
void LabelKeyName(int32_t code, char out[32]);
// The message key name of a key code (rows 13-43; Enter and Return a newline, Tab eight blanks, Space a blank).
void MessageKeyName(int32_t code, char out[32]);

// ---------------------------------------------------------------------------------------------------------------
// Label events, waits and input state
// ---------------------------------------------------------------------------------------------------------------

struct qzEventGlobals {
  int32_t eventCode;
  int32_t lastKey;
  qzLabelEvent* over;
  int32_t clickAll, rightClickAll, overAll, keyDownAll;
};
qzEventGlobals& EventGlobals();
qzLabelEvent* LabelEvents();

void CreateLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void ModifyLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void RemoveLabelButton(int32_t id);
int CreateLabelKey(int32_t id, const char* key);  // 0 or kErrOutOfMemory
int ModifyLabelKey(int32_t id, const char* key);
void RemoveLabelKey(int32_t id);
void SetLabelEventEnabled(int32_t kind, int32_t id, bool enabled);
void ClearLabelEvents();

// The window point of a display in its picture's coordinates (divided by its scale factors, truncated); 0, 0 when
// the display is missing or not open.
void DisplayPointer(const qzDisplay* display, int32_t* x, int32_t* y);
// A window coordinate divided by a scale factor, truncated toward zero.
int32_t Unscale(int32_t v, double factor);

// ---------------------------------------------------------------------------------------------------------------
// Buttons, intervals and timeouts
// ---------------------------------------------------------------------------------------------------------------

// The BGPic's buttons, newest first.
qzBGPicButton* ButtonsOf(const qzBGPic* bgpic);
// 1 when the window point lies on the button of the display's picture.
int ButtonHitTest(const qzDisplay* display, int32_t x, int32_t y, const qzBGPicButton* button);
// Whether the button takes part in clicks and hover.
bool ButtonTakesPart(const qzBGPicButton* button);
// Releases the button's references, unlinks it from the BGPic and frees it.
void FreeButton(qzVmState* vm, qzBGPic* bgpic, qzBGPicButton* button);
void FreeLayerButton(qzVmState* vm, qzBGPic* bgpic, const qzLayer* layer);
// The BGPic record goes: every button with it.
void FreeAllButtons(qzBGPic* bgpic);

qzTimerFunction* Intervals();
qzTimerFunction* Timeouts();
// 0 with the record, or kErrObjectNotFound / kErrCouldNotFindIntervalFunction (kErrCouldNotFindTimeoutFunction).
int FindInterval(const qzObjectId& id, qzTimerFunction** out);
int FindTimeout(const qzObjectId& id, qzTimerFunction** out);
// Creates the record and its platform timer; an automatic id gets the record's address. 0, kErrOutOfMemory.
int AddTimerFunction(qzVmState* vm, bool timeout, qzObjectId* id, int32_t function, int32_t milliseconds,
                     int32_t userdata);
int FreeIntervalById(qzVmState* vm, const qzObjectId& id);
int FreeTimeoutById(qzVmState* vm, const qzObjectId& id);
int ChangeIntervalPeriod(const qzObjectId& id, int32_t milliseconds);
