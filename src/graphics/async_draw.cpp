/*
 * Keeps the registry of frame-by-frame drawing objects as one linked list and drives each object
 * through the callbacks its owner supplied. AddAsyncDraw appends a record bound to the current
 * display; AsyncDrawFrameCore then checks the output and the display before it steps, seeks or
 * finishes the object. RemoveAsyncDraw is the single way out: it unlinks, runs the closing
 * callbacks and frees the record. The list head and the installed hooks are globals shared by all
 * of these functions.
 */
#include "graphics/async_draw.h"

#include <memory>
#include <new>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/display.h"

namespace {

qzAsyncDraw* gAsyncDrawHead = nullptr;
qzAsyncDrawHooks gAsyncDrawHooks;

// The walk holds the address of the link, not the record, so the head needs no case of its own. An
// object that is not in the list changes nothing.
void Unlink(qzAsyncDraw* object) {
  for (qzAsyncDraw** link = &gAsyncDrawHead; *link; link = &(*link)->next) {
    if (*link == object) {
      *link = object->next;
      object->next = nullptr;
      return;
    }
  }
}

// The 0 given without a notify routine also reads as "no error" for a seek and as "no frames" for
// a frame count.
intptr_t Notify(qzAsyncDraw* object, int command, void* argument) {
  return object->callbacks.notify ? object->callbacks.notify(command, argument, object->user) : 0;
}

void* AsArgument(intptr_t value) { return reinterpret_cast<void*>(value); }

// Asynchronous drawing goes to the display itself or to a selected BGPic; every other output refuses it.
int RefuseOutput(const qzDisplay* display) {
  // Having no display is accepted here; the step then runs without the draw lock. FramePath still
  // refuses it, because it needs layers.
  if (!display) return 0;
  switch (display->outputMode) {
    case QZ_OUTPUT_MODE_DISPLAY:
    case QZ_OUTPUT_MODE_BGPIC: return 0;
    case QZ_OUTPUT_MODE_MASK: return kErrSelectMaskActive;
    case QZ_OUTPUT_MODE_ALPHA: return kErrSelectAlphaChannelActive;
    default: {
      if (display->doubleBuffer) return kErrEndDoubleBufferingFirst;
      const qzOutputRecord* selected = display->buffers ? display->buffers->selected : nullptr;
      if (selected && selected->kind == QZ_OUTPUT_ANIMFRAME) return kErrSelectAnimActive;
      return kErrSelectBrushActive;
    }
  }
}

// What was drawn into the selected BGPic's layer is shown with the display's next refresh.
void AddDrawnLayer(qzAsyncDraw* object, qzDisplay* display) {
  qzLayer* layer = nullptr;
  Notify(object, QZ_ADN_GET_LAYER, &layer);
  if (layer && gAsyncDrawHooks.addContentRect) gAsyncDrawHooks.addContentRect(display, layer);
}

// *result stays 0 even when this step drew the last frame. The object is ended by the next call,
// which finds finished set, so an object of three frames answers 1 at the fourth plain call.
int StepPath(qzAsyncDraw* object, qzDisplay* display, int* result) {
  const bool intoBGPic = display && display->outputMode == QZ_OUTPUT_MODE_BGPIC;
  if (intoBGPic) Notify(object, QZ_ADN_DRAW_LOCK, AsArgument(1));
  const int rc = object->callbacks.step ? object->callbacks.step(object->user, &object->finished) : 0;
  // The lock is let go whether the step drew its frame or not: a failed step must not leave it held.
  if (intoBGPic) Notify(object, QZ_ADN_DRAW_LOCK, AsArgument(0));
  if (rc) return rc;
  if (intoBGPic) AddDrawnLayer(object, display);
  *result = 0;
  return 0;
}

// The record is freed on return, so callers must not touch object afterwards.
int FinishPath(qzAsyncDraw* object, int* result) {
  RemoveAsyncDraw(object, true, 1);
  *result = 1;
  return 0;
}

// With 10 frames and frame 4 current, 4 does nothing, 5 takes the ordinary step, 8 seeks, and 11
// is out of range unless the object has finished, in which case it is removed.
int FramePath(qzAsyncDraw* object, qzDisplay* display, int32_t frame, int* result) {
  if (!display || !display->layersOn) return kErrRequiresLayers;
  const auto current = static_cast<int32_t>(Notify(object, QZ_ADN_CURRENT_FRAME, nullptr));
  const auto count = static_cast<int32_t>(Notify(object, QZ_ADN_FRAME_COUNT, nullptr));
  if (frame > count || frame == 0) {
    if (object->finished) return FinishPath(object, result);
    if (frame > count) return kErrAnimationFrameOutOfRange;
  }
  if (frame == current) {
    *result = 0;
    return 0;
  }
  if (frame != 0 && frame != current + 1) {
    int32_t wanted = frame;
    if (int rc = static_cast<int>(Notify(object, QZ_ADN_SEEK, &wanted))) return rc;
    if (display->outputMode == QZ_OUTPUT_MODE_BGPIC) AddDrawnLayer(object, display);
    else Notify(object, QZ_ADN_REDRAW, nullptr);
    // A seek may go backwards, so finished is also cleared here: going from the last frame back to
    // an earlier one makes the object drawable again.
    object->finished = frame == count ? 1 : 0;
    *result = static_cast<int>(object->finished);
    return 0;
  }
  return StepPath(object, display, result);
}

}  // namespace

qzAsyncDraw* AsyncDrawList() { return gAsyncDrawHead; }

int32_t CountAsyncDraws() {
  int32_t n = 0;
  for (const qzAsyncDraw* a = gAsyncDrawHead; a; a = a->next) ++n;
  return n;
}

int FindAsyncDraw(const qzObjectId& id, qzAsyncDraw** out) {
  for (qzAsyncDraw* a = gAsyncDrawHead; a; a = a->next) {
    if (a->id == id) {
      *out = a;
      return 0;
    }
  }
  // The lookup failed: only a numbered id has a number to store for the message.
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindAsyncDraw;
}

int AddAsyncDraw(int32_t kind, const qzAsyncDrawCallbacks& callbacks, void* user, uintptr_t* handle) {
  std::unique_ptr<qzAsyncDraw> made;
  try {
    made = std::make_unique<qzAsyncDraw>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // From here on the list owns the record, until RemoveAsyncDraw takes it back.
  qzAsyncDraw* object = made.release();
  // The record's own address serves as its handle, which is unique while the record lives.
  object->id = {0, reinterpret_cast<uintptr_t>(object)};
  object->display = CurrentDisplay();
  object->kind = kind;
  object->callbacks = callbacks;
  object->callbacks.unused = nullptr;
  object->user = user;
  qzAsyncDraw** tail = &gAsyncDrawHead;
  while (*tail) tail = &(*tail)->next;
  *tail = object;
  if (handle) *handle = object->id.handle;
  return 0;
}

bool IsDisplayUsedByAsyncDraw(const qzDisplay* display) {
  for (const qzAsyncDraw* a = gAsyncDrawHead; a; a = a->next)
    if (a->display == display) return true;
  return false;
}

qzBGPic* QueryEffectAsyncDraws() {
  for (qzAsyncDraw* a = gAsyncDrawHead; a; a = a->next) {
    if (a->kind != QZ_ADF_FX) continue;
    qzBGPic* bgpic = nullptr;
    Notify(a, QZ_ADN_GET_BGPIC, &bgpic);
    if (bgpic) return bgpic;
  }
  return nullptr;
}

// The next link is read after the callback returns, so a notify routine must not remove its own
// object here.
int NotifyAsyncDraws(int command, void* argument) {
  for (qzAsyncDraw* a = gAsyncDrawHead; a; a = a->next) Notify(a, command, argument);
  return 0;
}

bool IsObjectUsedByAsyncDraw(const qzLayer* layer) {
  for (qzAsyncDraw* a = gAsyncDrawHead; a; a = a->next) {
    qzLayer* drawn = nullptr;
    Notify(a, QZ_ADN_GET_LAYER, &drawn);
    if (drawn && drawn == layer) return true;
  }
  return false;
}

void RemoveAsyncDraw(qzAsyncDraw* object, bool withFinish, uint32_t flag) {
  // Unlinked before any callback runs, so that a callback that looks at the registry no longer finds it and no
  // path can release it twice.
  Unlink(object);
  // Frees the record at the end of the function, after both callbacks have run.
  std::unique_ptr<qzAsyncDraw> owned(object);
  if (withFinish && object->callbacks.finish) object->callbacks.finish(object->user, flag);
  if (object->callbacks.release) object->callbacks.release(object->user, flag);
}

void FreeAllAsyncDraws() {
  while (gAsyncDrawHead) RemoveAsyncDraw(gAsyncDrawHead, false, 0);
}

int AsyncDrawFrameCore(const qzObjectId& id, int32_t frame, int* result) {
  *result = 0;
  qzDisplay* display = CurrentDisplay();
  if (int rc = RefuseOutput(display)) return rc;
  qzAsyncDraw* object = nullptr;
  if (int rc = FindAsyncDraw(id, &object)) return rc;
  // This also compares null: an object made without a display is accepted only while there is no
  // current one.
  if (object->display != display) return kErrAsyncDrawOtherDisplay;
  if (frame >= 0) return FramePath(object, display, frame, result);
  if (object->finished) return FinishPath(object, result);
  return StepPath(object, display, result);
}

void InstallAsyncDrawHooks(const qzAsyncDrawHooks& hooks) { gAsyncDrawHooks = hooks; }
