// The "graphics" library: its command and constants tables and its open routine.
#include "graphics/graphics_library.h"

#include "base/error_codes.h"
#include "base/number.h"
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/graphics_handlers.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"

namespace {
int CreateClipRegion(qzVmState* L);
int SetClipRegion(qzVmState* L);
int FreeClipRegion(qzVmState* L);
}  // namespace

extern const qzCommand gGraphicsCommands[] = {
#include "graphics/graphics_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gGraphicsConstants[] = {
#include "graphics/graphics_constants.inc"
    {nullptr, nullptr, 0}};

int OpenGraphicsLibrary(qzVmState* L) {
  return RegisterLibraryTables(L, "graphics", gGraphicsCommands, gGraphicsConstants);
}

int32_t CurrentMaskMode = 0;
int32_t CurrentAlphaIntensity = 128;

int SetGraphicsOption(void*, uint32_t tag, uintptr_t value) {
  if (tag == kQzTagMaskMode) CurrentMaskMode = static_cast<int32_t>(value);
  else if (tag == kQzTagAlphaIntensity) CurrentAlphaIntensity = static_cast<int32_t>(value);
  else return 0;
  return 1;
}

int GetGraphicsOption(void*, uint32_t tag, uintptr_t address) {
  auto* out = reinterpret_cast<uint32_t*>(address);
  if (tag == kQzTagMaskMode) *out = static_cast<uint32_t>(CurrentMaskMode);
  else if (tag == kQzTagAlphaIntensity) *out = static_cast<uint32_t>(CurrentAlphaIntensity);
  else return 0;
  return 1;
}

namespace {

int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }

// CreateClipRegion(id, BOX, x, y, width, height) or (id, MASK, brush, x, y).
int CreateClipRegion(qzVmState* L) {
  CheckArgCount(L, 2, 0);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const int32_t type = IntArg(L, 2);
  // A number makes the region anew: the old one goes first, whatever becomes of the new one.
  if (!automatic) {
    if (int rc = FreeClipRegionById(id, false)) return rc;
  }
  int32_t x = 0, y = 0, width = 0, height = 0;
  const qzPlane* mask = nullptr;
  if (type == QZ_CLIP_BOX) {
    x = IntArg(L, 3);
    y = IntArg(L, 4);
    width = IntArg(L, 5);
    height = IntArg(L, 6);
  } else if (type == QZ_CLIP_MASK) {
    const qzObjectId brushId = GetObjectRef(L, 3);
    x = IntArg(L, 4);
    y = IntArg(L, 5);
    qzBrush* brush = nullptr;
    if (int rc = FindBrush(brushId, &brush, 0)) return rc;
    if (!brush->mask) return kErrBrushHasNoMask;
    mask = brush->mask.get();
    width = brush->width;
    height = brush->height;
  } else {
    return kErrWrongUsage;
  }
  if (int rc = CreateClipRegionCore(&id, x, y, width, height, mask)) return rc;
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

// SetClipRegion(id), or 0 or NONE for no region.
int SetClipRegion(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return SetClipRegionCore(GetObjectRef(L, 1));
}

int FreeClipRegion(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreeClipRegionById(GetObjectRef(L, 1), true);
}

}  // namespace
