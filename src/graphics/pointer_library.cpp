// The graphics library's pointer commands over the pointer-image engine.
#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/brush.h"
#include "graphics/graphics_handlers.h"
#include "graphics/pointer.h"
#include "runtime/road/command_glue.h"
#include "vm/api.h"

namespace {

// CreatePointer's source types.
constexpr int32_t kFromBrush = 3;
constexpr int32_t kFromSprite = 32;
constexpr int32_t kStandard = 36;

int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }
int32_t OptIntArg(qzVmState* L, int index, int32_t def) { return qzDoubleToInt32Clamped(VmOptNumber(L, index, def)); }

}  // namespace

int MovePointer(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  MovePointerCore(IntArg(L, 1), IntArg(L, 2));
  return 0;
}

int ShowPointer(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  ShowPointerCore(true);
  return 0;
}

int HidePointer(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  ShowPointerCore(false);
  return 0;
}

// CreatePointer(id, BRUSH, brush[, hotX, hotY]), (id, SPRITE, sprite[, frame, hotX, hotY]) or
// (id, POINTER, STDPTR_SYSTEM or STDPTR_BUSY).
int CreatePointer(qzVmState* L) {
  CheckArgCount(L, 3, 6);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const int32_t type = IntArg(L, 2);
  // A number is made anew: the old image goes first, whatever becomes of the new one.
  if (!automatic) FreePointerById(id, false);
  switch (type) {
    case kFromBrush: {
      const qzObjectId brushId = GetObjectRef(L, 3);
      const int32_t hotX = OptIntArg(L, 4, -1), hotY = OptIntArg(L, 5, -1);
      qzBrush* brush = nullptr;
      if (int rc = FindBrush(brushId, &brush, 0)) return rc;
      if (!brush->bitmap) return kErrCouldNotLockBitmap;  // still waiting for its bitmap
      if (int rc = CreatePointerFromImage(&id, brush->bitmap.get(), brush->mask.get(), brush->alpha.get(), brush->width,
                                          brush->height, hotX, hotY))
        return rc;
      break;
    }
    case kFromSprite: {
      // No sprite exists yet.
      const qzObjectId spriteId = GetObjectRef(L, 3);
      if (spriteId.handle) return kErrObjectNotFound;
      SetErrorNumber(spriteId.number);
      return kErrCouldNotFindSprite;
    }
    case kStandard:
      if (int rc = CreateStandardPointer(&id, IntArg(L, 3))) return rc;
      break;
    default: return kErrWrongUsage;
  }
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

int SetPointer(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return SetPointerCore(GetObjectRef(L, 1));
}

int FreePointer(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreePointerById(GetObjectRef(L, 1), true);
}
