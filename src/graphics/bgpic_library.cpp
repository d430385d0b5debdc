// The "bgpic" library: its command table and the handlers, which read and check the arguments and call the BGPic
// list and the display core.
#include <string>

#include "base/error_codes.h"
#include "base/number.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/output_devices.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"
#include "vm/number.h"
#include "vm/object.h"

namespace {

int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }

// The id of a creating command; a number first frees a BGPic of that number (a missing one is no error).
int NewBGPicId(qzVmState* L, int index, qzObjectId* id, bool* automatic) {
  *id = GetNewObjectRef(L, index, automatic);
  if (*automatic) return 0;
  return FreeBGPicById(*id, false);
}

int PushNewId(qzVmState* L, const qzObjectId& id, bool automatic) {
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

int DisplayBGPic(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 1, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  int32_t x = QZ_BGPIC_DEFAULT_POSITION, y = QZ_BGPIC_DEFAULT_POSITION;
  if (n >= 2 && VmType(L, 2) != kVmTagNil) {
    VmCheckTable(L, 2);
    GetFieldInt(L, 2, "x", &x);
    GetFieldInt(L, 2, "y", &y);
  }
  return DisplayBGPicCore(id, x, y);
}

// A width or height: a number, or "N%" of the BGPic's own.
int32_t SizeArg(qzVmState* L, int index, int32_t own) {
  return qzDoubleToInt32Clamped(GetNumberOrPercentArg(L, index, own, true, nullptr));
}

int ScaleBGPic(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  qzBGPic* bgpic = nullptr;
  if (int rc = FindBGPic(GetObjectRef(L, 1), &bgpic, QZ_FIND_MODIFY)) return rc;
  const int32_t width = SizeArg(L, 2, bgpic->displayWidth), height = SizeArg(L, 3, bgpic->displayHeight);
  const int smooth = VmOptNumber(L, 4, 0) != 0 ? 1 : 0;
  return ScaleBGPicCore(bgpic, width, height, smooth);
}

int CreateBGPic(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  const int32_t width = IntArg(L, 2), height = IntArg(L, 3);
  const uint32_t color = OptColorArg(L, 4, 0);
  if (width < 1 || height < 1) return kErrWrongUsage;
  qzObjectId id;
  bool automatic = false;
  if (int rc = NewBGPicId(L, 1, &id, &automatic)) return rc;
  if (int rc = CreateFilledBGPic(&id, width, height, color, nullptr)) return rc;
  return PushNewId(L, id, automatic);
}

// CreateRainbowBGPic shares the handler.
int CreateGradientBGPic(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 4, 7);
  const int32_t type = IntArg(L, 2);
  const uint32_t startColor = CheckColorArg(L, 3);
  const uint32_t endColor = CheckColorArg(L, 4);
  const qzOutputRecord* output = CurrentOutput();
  int32_t width = output ? output->displayWidth : 0, height = output ? output->displayHeight : 0;
  if (n >= 5) width = IntArg(L, 5);
  if (n >= 6) height = IntArg(L, 6);
  if (n < 6 && !output) return kErrWrongUsage;  // no output to take the size from
  const int32_t angle = type == 0 ? 0 : type == 1 ? 90 : qzDoubleToInt32Clamped(VmOptNumber(L, 7, 0));
  if (width < 1 || height < 1) return kErrWidthHeightMustBePositive;
  qzObjectId id;
  bool automatic = false;
  if (int rc = NewBGPicId(L, 1, &id, &automatic)) return rc;
  if (int rc = CreateGradientBGPic(&id, width, height, startColor, endColor, angle, nullptr)) return rc;
  return PushNewId(L, id, automatic);
}

int CopyBGPic(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId sourceId = GetObjectRef(L, 1);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 2, &automatic);
  if (!automatic && !sourceId.handle && id.number == sourceId.number) return kErrWrongUsage;
  qzBGPic* source = nullptr;
  if (int rc = FindBGPic(sourceId, &source, 0)) return rc;
  if (!automatic) {
    if (int rc = FreeBGPicById(id, false)) return rc;
  }
  if (int rc = CloneBGPic(*source, &id, nullptr)) return rc;
  return PushNewId(L, id, automatic);
}

int EndSelect(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  // While double buffering nothing is selected.
  if (!display || display->doubleBuffer) return kErrWrongUsage;
  return EndSelectOutput(display);
}

// SelectBGPic: Nil is the current display's own BGPic; the mode defaults to layers.
int SelectBGPic(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 1, 2);
  const bool own = VmType(L, 1) == kVmTagNil;
  const qzObjectId id = own ? qzObjectId{} : GetObjectRef(L, 1);
  const int32_t selmode = n >= 2 ? IntArg(L, 2) : QZ_SELMODE_LAYERS;
  return SelectBGPicOutput(own ? nullptr : &id, selmode);
}

// The size of a new picture when the script gives none: the current output's.
int PictureSize(qzVmState* L, int widthIndex, int32_t* width, int32_t* height) {
  const int n = VmGetTop(L);
  const qzOutputRecord* output = CurrentOutput();
  *width = output ? output->displayWidth : 0;
  *height = output ? output->displayHeight : 0;
  if (n >= widthIndex) *width = IntArg(L, widthIndex);
  if (n >= widthIndex + 1) *height = IntArg(L, widthIndex + 1);
  if (n < widthIndex + 1 && !output) return kErrWrongUsage;  // no output to take the size from
  return *width < 1 || *height < 1 ? kErrWidthHeightMustBePositive : 0;
}

int CreateTexturedBGPic(qzVmState* L) {
  CheckArgCount(L, 2, 4);
  const qzObjectId brushId = GetObjectRef(L, 2);
  int32_t width = 0, height = 0;
  if (int rc = PictureSize(L, 3, &width, &height)) return rc;
  qzBrush* brush = nullptr;
  if (int rc = FindBrush(brushId, &brush, 0)) return rc;
  qzObjectId id;
  bool automatic = false;
  if (int rc = NewBGPicId(L, 1, &id, &automatic)) return rc;
  if (int rc = CreateTexturedBGPic(&id, *brush, width, height, nullptr)) return rc;
  return PushNewId(L, id, automatic);
}

int BrushToBGPic(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzBrush* brush = nullptr;
  if (int rc = FindBrush(GetObjectRef(L, 1), &brush, 0)) return rc;
  qzObjectId id;
  bool automatic = false;
  if (int rc = NewBGPicId(L, 2, &id, &automatic)) return rc;
  if (int rc = BrushToBGPic(*brush, &id, nullptr)) return rc;
  return PushNewId(L, id, automatic);
}

int BGPicToBrush(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzBGPic* bgpic = nullptr;
  if (int rc = FindBGPic(GetObjectRef(L, 1), &bgpic, 0)) return rc;
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 2, &automatic);
  if (!automatic) {
    if (int rc = FreeBrushById(id, false)) return rc;
  }
  if (int rc = BGPicToBrush(*bgpic, &id, nullptr)) return rc;
  return PushNewId(L, id, automatic);
}

int FreeBGPic(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreeBGPicById(GetObjectRef(L, 1), true);
}

int LoadBGPic(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 2, 4);
  // A file linked into the applet is found under the name it had when the applet was made.
  const std::string path(CheckFileArg(L, 2, false));
  int32_t key = -1;
  int32_t loadAlpha = 0;
  if (n >= 3 && VmType(L, 3) != kVmTagNil) {
    if (VmType(L, 3) == kVmTagTable) {
      GetFieldInt(L, 3, "transparency", &key);
      GetFieldInt(L, 3, "loadalpha", &loadAlpha);
    } else {
      key = IntArg(L, 3);
    }
  }
  std::vector<uint32_t> palette;
  if (n >= 4 && VmType(L, 4) != kVmTagNil) {
    VmCheckTable(L, 4);
    for (int i = 0; i < 256; ++i) {
      VmRawGetIndex(L, 4, i);
      const bool present = VmType(L, -1) != kVmTagNil;
      const double v = present ? VmCheckNumber(L, -1) : 0;
      VmSetTop(L, -2);
      if (!present) break;
      palette.push_back(qzDoubleToColor(v));
    }
  }
  if (loadAlpha && key != -1) return kErrMaskAndAlphaExclusive;
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  // The BGPic of that number goes only once the new picture has been read: a file that cannot be read leaves it be.
  // Whether it may go at all is asked first, so those errors come before the file's.
  if (!automatic) {
    qzBGPic* old = nullptr;
    const int rc = FindBGPic(id, &old, QZ_FIND_MODIFY | QZ_FIND_NO_COPY_ON_WRITE);
    if (rc == kErrObjectLocked) return rc;
    if (rc == 0 && IsBGPicSelectedAsOutput(old)) return kErrModifyOutputBGPic;
  }
  PrintStatus("Loading background picture %s", path.c_str());
  qzObjectId loadedId = QZ_AUTOMATIC_ID;
  qzBGPic* bgpic = nullptr;
  if (int rc = LoadBGPicFile(&loadedId, path.c_str(), key, loadAlpha != 0, &bgpic)) {
    PrintStatusFailed();
    return rc;
  }
  if (automatic) {
    id = loadedId;
  } else {
    if (int rc = FreeBGPicById(id, false)) {
      FreeBGPicById(loadedId, false);
      PrintStatusFailed();
      return rc;
    }
    bgpic->id = id;
  }
  if (!palette.empty()) {
    palette.resize(256, 0);
    bgpic->palette = std::move(palette);
  }
  PrintStatusDone();
  return PushNewId(L, id, automatic);
}

}  // namespace

// Displaying a part of a BGPic (at the end of the file).
namespace {
int DisplayBGPicPart(qzVmState* L);
}  // namespace

extern const qzCommand gBGPicCommands[] = {
#include "graphics/bgpic_commands.inc"
    {nullptr, nullptr}};

int OpenBGPicLibrary(qzVmState* L) { return RegisterLibraryTables(L, "bgpic", gBGPicCommands, nullptr); }

// ---------------------------------------------------------------- displaying a part of a BGPic

namespace {

// The eighth argument is the layers switch: a number, or a display options table with a "layers" field.
int DisplayBGPicPart(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 5, 8);
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_BGPICPART;
  request.id = GetObjectRef(L, 1);
  request.srcX = IntArg(L, 2);
  request.srcY = IntArg(L, 3);
  request.width = IntArg(L, 4);
  request.height = IntArg(L, 5);
  request.x = n >= 6 ? IntArg(L, 6) : -1;
  request.y = n >= 7 ? IntArg(L, 7) : -1;
  if (n >= 8) {
    if (VmType(L, 8) == kVmTagTable) {
      int32_t layers = 0;
      GetFieldInt(L, 8, "layers", &layers);
      request.withLayers = layers != 0;
    } else if (VmType(L, 8) != kVmTagNil) {
      request.withLayers = VmCheckNumber(L, 8) != 0;
    }
  }
  request.vm = L;
  request.optionsArg = 8;
  return DisplayObjectCore(request);
}

}  // namespace
