// Asynchronous drawing: the registry of the frame-by-frame drivers that transition effects, moves and anim
// playback hand to the script, and the contract (five callback slots, notify commands) between the registry and
// those subsystems. Knows nothing of the VM stack.
#pragma once

#include <cstdint>

#include "base/records.h"

struct qzDisplay;
struct qzBGPic;
struct qzLayer;

// What draws asynchronously.
inline constexpr int32_t QZ_ADF_FX = 0;          // a transition effect
inline constexpr int32_t QZ_ADF_MOVEOBJECT = 1;  // a move
inline constexpr int32_t QZ_ADF_ANIM = 2;        // anim playback

// Notify commands.
inline constexpr int QZ_ADN_LAYER_REPLACED = 0;  // argument: qzAsyncLayerSwap*; drawing into old goes to new
inline constexpr int QZ_ADN_LAYER_CHANGED = 1;   // argument: the qzLayer*; the object re-reads its images
inline constexpr int QZ_ADN_FRAME_COUNT = 2;     // returns the number of frames
inline constexpr int QZ_ADN_CURRENT_FRAME = 3;   // returns the frame drawn last
inline constexpr int QZ_ADN_SEEK = 4;            // argument: int32_t* frame number; returns an error code
inline constexpr int QZ_ADN_REDRAW = 5;          // redraws the current frame
inline constexpr int QZ_ADN_GET_LAYER = 6;       // argument: qzLayer** that receives the layer drawn into
inline constexpr int QZ_ADN_GET_BGPIC = 7;       // argument: qzBGPic** that receives the effect's BGPic (effects)
inline constexpr int QZ_ADN_DRAW_LOCK = 8;       // argument: 1 before a step into a selected BGPic, 0 after it

struct qzAsyncLayerSwap {
  qzLayer* oldLayer;
  qzLayer* newLayer;
};

// The five slots, in this order. A notify routine answers 0 to commands it does not handle.
struct qzAsyncDrawCallbacks {
  int (*step)(void* user, uint32_t* finished) = nullptr;  // draws the next frame; sets *finished after the last
  void (*unused)() = nullptr;                             // always null
  void (*finish)(void* user, uint32_t flag) = nullptr;    // brings the drawing to its end state at once, or null
  // Undoes locks and frees the user context; called exactly once, as the object is removed (flag 0: cancelled).
  void (*release)(void* user, uint32_t flag) = nullptr;
  intptr_t (*notify)(int command, void* argument, void* user) = nullptr;
};

struct qzAsyncDraw {
  qzAsyncDraw* next = nullptr;
  qzObjectId id;                 // always automatic: number 0, handle = the record
  qzDisplay* display = nullptr;  // the current display when it was made; frames are drawn only while it is current
  int32_t kind = QZ_ADF_FX;
  uint32_t finished = 0;  // the last frame has been drawn, or a seek went to it
  qzAsyncDrawCallbacks callbacks;
  void* user = nullptr;  // passed to every callback
};

// The head of the list (oldest first) and its length.
qzAsyncDraw* AsyncDrawList();
int32_t CountAsyncDraws();

// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindAsyncDraw (with the number) for a number.
int FindAsyncDraw(const qzObjectId& id, qzAsyncDraw** out);

// Registers an object for the current display; its handle goes to *handle when given. 0 or kErrOutOfMemory (then
// nothing is registered and release is not called).
int AddAsyncDraw(int32_t kind, const qzAsyncDrawCallbacks& callbacks, void* user, uintptr_t* handle);
// Whether any object belongs to the display.
bool IsDisplayUsedByAsyncDraw(const qzDisplay* display);
// Asks every effect for its BGPic: the first one given, else null.
qzBGPic* QueryEffectAsyncDraws();
// Sends the command to every object that has a notify routine.
int NotifyAsyncDraws(int command, void* argument);
// Whether any object draws into the layer.
bool IsObjectUsedByAsyncDraw(const qzLayer* layer);
// Removes every object: release (user, 0) for each, oldest first.
void FreeAllAsyncDraws();

// Removes one object: it is unlinked first, then finish (user, flag) runs when withFinish and the slot is set,
// then release (user, flag), and the record is freed.
void RemoveAsyncDraw(qzAsyncDraw* object, bool withFinish, uint32_t flag);

// AsyncDrawFrame: one frame of the object with that id. frame < 0 is the one-argument form (the next frame, or the
// end); otherwise the frame number (0 is the next one). *result is 1 when the object was finished and removed, or,
// in the frame form, when a seek reached the last frame (the object stays registered); else 0. The errors: the
// output refusals (kErrEndDoubleBufferingFirst, kErrSelectAnimActive, kErrSelectBrushActive, kErrSelectMaskActive,
// kErrSelectAlphaChannelActive), the find errors, kErrAsyncDrawOtherDisplay, kErrRequiresLayers,
// kErrAnimationFrameOutOfRange, and the step's and the seek's own (the object then stays registered).
int AsyncDrawFrameCore(const qzObjectId& id, int32_t frame, int* result);

// The layer engine's part: the layer's rectangle goes to the display's list of rectangles to refresh. Without it
// nothing is added.
struct qzAsyncDrawHooks {
  void (*addContentRect)(qzDisplay* display, qzLayer* layer) = nullptr;
};
void InstallAsyncDrawHooks(const qzAsyncDrawHooks& hooks);
