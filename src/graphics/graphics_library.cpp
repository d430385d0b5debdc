// The "graphics" library: its command and constants tables, its open and close routines, and the handlers of the
// colour, frame-pacing, picture-probing and snapshot commands.
#include "graphics/graphics_library.h"

#include <algorithm>
#include <string>

#include "base/error_codes.h"
#include "base/number.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/gfx_cache.h"
#include "graphics/graphics_handlers.h"
#include "graphics/picture_load.h"
#include "graphics/pointer.h"
#include "graphics/snapshot.h"
#include "platform/qzos.h"
#include "runtime/reader/linked_files.h"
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

void CloseGraphicsLibrary() {
  FreeGfxCache();
  // The layers that a region clips forget it first; the region scratch buffer goes with the last region.
  FreeAllClipRegions();
  FreeClipTempBuffer();
  // Pointer images go with their cursors; the displays that showed them have closed before.
  FreeAllPointerImages();
}

void PresentDisplayFrame(qzVmState* L) { qzosFlipDisplay(L, CurrentDisplay()); }

void ReadSaveOptions(qzVmState* L, int index, int* quality, int* colors, int* dither) {
  if (VmGetTop(L) != index) return;
  if (VmType(L, index) == kVmTagTable) {
    GetFieldInt(L, index, "quality", quality);
    GetFieldInt(L, index, "colors", colors);
    GetFieldInt(L, index, "dither", dither);
  } else {
    *quality = qzDoubleToInt32Clamped(VmCheckNumber(L, index));
  }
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

// ---------------------------------------------------------------- colours

namespace {

constexpr uint32_t kNoPen = 0xFFFFFFFFu;

void PushUnsigned(qzVmState* L, uint32_t v) { VmPushNumber(L, static_cast<double>(v)); }

int PushComponent(qzVmState* L, int shift) {
  CheckArgCount(L, 1, 1);
  PushUnsigned(L, (CheckColorArg(L, 1) >> shift) & 255u);
  return 1;
}

// The BGPic that the current output draws into, when it is one.
const qzBGPic* OutputBGPic() {
  const qzOutputRecord* output = CurrentOutput();
  if (!output) return nullptr;
  for (const qzBGPic* b = BGPicList(); b; b = b->next)
    if (b == output || (output->kind == QZ_OUTPUT_BGPIC && output->object == b)) return b;
  return nullptr;
}

}  // namespace

int Red(qzVmState* L) { return PushComponent(L, 16); }
int Green(qzVmState* L) { return PushComponent(L, 8); }
int Blue(qzVmState* L) { return PushComponent(L, 0); }

// The components are not masked: a component above 255 spills into the next one, as scripts have seen it.
int RGB(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const uint32_t r = CheckColorArg(L, 1), g = CheckColorArg(L, 2), b = CheckColorArg(L, 3);
  VmPushNumber(L, static_cast<int32_t>((r << 16) | (g << 8) | b));
  return 1;
}

int ARGB(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const uint32_t alpha = CheckColorArg(L, 1), colour = CheckColorArg(L, 2);
  PushUnsigned(L, (alpha << 24) | colour);
  return 1;
}

// Each component moves level/256 of the way from the first colour to the second (so 255 stops one step short).
int MixRGB(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const uint32_t c1 = CheckColorArg(L, 1), c2 = CheckColorArg(L, 2);
  const int32_t level = qzDoubleToInt32Clamped(GetNumberOrPercentArg(L, 3, 255, true, nullptr));
  if (level < 0 || level > 255) return kErrWrongUsage;
  uint32_t mixed = 0;
  for (const int shift : {16, 8, 0}) {
    const int32_t a = static_cast<int32_t>((c1 >> shift) & 255u), b = static_cast<int32_t>((c2 >> shift) & 255u);
    const int32_t c = a + (((b - a) * level) >> 8);  // arithmetic shift: a falling component rounds down
    mixed |= static_cast<uint32_t>(c) << shift;
  }
  PushUnsigned(L, mixed);
  return 1;
}

// Every display shows 32-bit colour here, so each colour is shown as it is.
int GetRealColor(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  PushUnsigned(L, CheckColorArg(L, 1));
  return 1;
}

int GetPen(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int32_t index = std::clamp(qzDoubleToInt32Clamped(VmCheckNumber(L, 1)), 0, 255);
  const qzBGPic* bgpic = OutputBGPic();
  const bool hasPalette = bgpic && bgpic->palette.size() > static_cast<size_t>(index);
  PushUnsigned(L, hasPalette ? bgpic->palette[static_cast<size_t>(index)] : kNoPen);
  return 1;
}

// ---------------------------------------------------------------- frame pacing

int VWait(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  PresentDisplayFrame(L);
  return 0;
}

int SetFPSLimit(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int32_t fps = qzDoubleToInt32Clamped(VmCheckNumber(L, 1));
  qzosSetSystemAttr(nullptr, QZOS_ATTR_FPS, fps < 0 ? 0 : fps);
  return 0;
}

int GetFPSLimit(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, qzosGetAttr(nullptr, QZOS_ATTR_FPS));
  return 1;
}

// ---------------------------------------------------------------- pictures and snapshots

// Whether the file is a picture that can be loaded, and its size, without decoding it. Any file that cannot be
// loaded as a picture (missing, unreadable, another format, cut short before its size) answers 0 and size 0.
int IsPicture(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string path(CheckFileArg(L, 1, false));
  int32_t width = 0, height = 0;
  int alpha = 0;
  const bool ok = ProbePicture(path.c_str(), &width, &height, &alpha) == 0;
  if (!ok) width = height = alpha = 0;
  VmPushNumber(L, ok ? 1 : 0);
  VmNewTable(L);
  SetFieldInt(L, "width", width);
  SetFieldInt(L, "height", height);
  SetFieldInt(L, "alpha", alpha);
  return 2;
}

int SaveSnapshot(qzVmState* L) {
  CheckArgCount(L, 1, 4);
  const std::string path(VmCheckString(L, 1, nullptr));
  const int32_t type = qzDoubleToInt32Clamped(VmOptNumber(L, 2, SNAPWINDOW));
  const int32_t format = qzDoubleToInt32Clamped(VmOptNumber(L, 3, IMGFMT_BMP));
  qzSaveOptions options;
  ReadSaveOptions(L, 4, &options.quality, &options.colors, &options.dither);
  return SaveDisplaySnapshot(CurrentDisplay(), path.c_str(), type, format, options);
}

// No video is ever being recorded.
int DumpVideoTime(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, -1);
  return 1;
}
