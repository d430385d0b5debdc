// The graphics library's commands over the asynchronous-drawing registry.
#include "base/number.h"
#include "graphics/async_draw.h"
#include "graphics/graphics_handlers.h"
#include "runtime/road/command_glue.h"
#include "vm/api.h"

// AsyncDrawFrame(handle) draws the next frame, or ends the object after its last one (result 1);
// AsyncDrawFrame(handle, frame) goes to that frame (result 1 at the last one).
int AsyncDrawFrame(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  int32_t frame = -1;
  if (VmGetTop(L) >= 2) {
    frame = qzDoubleToInt32Clamped(VmCheckNumber(L, 2));
    if (frame < 0) frame = 0;
  }
  int result = 0;
  if (int rc = AsyncDrawFrameCore(id, frame, &result)) return rc;
  VmPushNumber(L, result);
  return 1;
}

int CancelAsyncDraw(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzAsyncDraw* object = nullptr;
  if (int rc = FindAsyncDraw(GetObjectRef(L, 1), &object)) return rc;
  RemoveAsyncDraw(object, false, 0);
  return 0;
}

int FinishAsyncDraw(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzAsyncDraw* object = nullptr;
  if (int rc = FindAsyncDraw(GetObjectRef(L, 1), &object)) return rc;
  RemoveAsyncDraw(object, true, object->finished);
  return 0;
}
