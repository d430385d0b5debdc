// The "brush" library: its command and constants tables, its open routine and the handlers, which read and check
// the arguments and call the graphics core.
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/brush.h"
#include "graphics/brush_transform.h"
#include "graphics/display_object.h"
#include "graphics/geometry.h"
#include "graphics/graphics_library.h"
#include "graphics/output_devices.h"
#include "graphics/planes.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }

int SelectBrush(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  const int32_t selmode = VmGetTop(L) >= 2 ? IntArg(L, 2) : QZ_SELMODE_NORMAL;
  return SelectOutput(QZ_OUTPUT_BITMAP, id, QZ_OUTPUT_MODE_BITMAP, 0, selmode);
}

// SelectMask and SelectAlphaChannel: a brush's plane, or an anim frame's (which needs the frame).
int SelectPlane(qzVmState* L, int32_t mode) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 1, 3);
  const qzObjectId id = GetObjectRef(L, 1);
  const int32_t type = n >= 2 ? IntArg(L, 2) : QZ_OUTPUT_BITMAP;
  if (type != QZ_OUTPUT_BITMAP && type != QZ_OUTPUT_ANIMFRAME) return kErrWrongUsage;
  if (type == QZ_OUTPUT_ANIMFRAME && n < 3) return kErrNotEnoughArguments;
  const int32_t frame = n >= 3 ? IntArg(L, 3) : 0;
  return SelectOutput(type, id, mode, frame, QZ_SELMODE_NORMAL);
}

int SelectMask(qzVmState* L) { return SelectPlane(L, QZ_OUTPUT_MODE_MASK); }
int SelectAlphaChannel(qzVmState* L) { return SelectPlane(L, QZ_OUTPUT_MODE_ALPHA); }

int BeginDoubleBuffer(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  return display ? ::BeginDoubleBuffer(display) : kErrWrongUsage;
}

int Flip(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  return display ? FlipDoubleBuffer(display) : kErrDoubleBufferingNotActive;
}

int EndDoubleBuffer(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->doubleBuffer) return kErrDoubleBufferingNotActive;
  return ::StopDoubleBuffer(display);
}

// ---------------------------------------------------------------- loading, making and changing brushes

// A level: a number or "N%" of 255, truncated.
int32_t LevelArg(qzVmState* L, int index) {
  return qzDoubleToInt32Clamped(GetNumberOrPercentArg(L, index, 255, true, nullptr));
}

// The id of a creating command; a number first frees a brush of that number (a missing one is no error).
int NewBrushId(qzVmState* L, int index, qzObjectId* id, bool* automatic) {
  *id = GetNewObjectRef(L, index, automatic);
  return *automatic ? 0 : FreeBrushById(*id, false);
}

int PushNewId(qzVmState* L, const qzObjectId& id, bool automatic) {
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

// A text field (empty when absent).
int StringField(qzVmState* L, int table, const char* key, std::string* out) {
  char* text = nullptr;
  GetFieldStringCopy(L, table, key, &text);
  const qzTextPtr own(text);
  if (!text) return 0;
  try {
    *out = text;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return 0;
}

int LoadBrush(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 2, 5);
  qzObjectId id;
  bool automatic = false;
  id = GetNewObjectRef(L, 1, &automatic);
  // A file linked into the applet is found under the name it had when the applet was made.
  const std::string path(CheckFileArg(L, 2, false));
  if (!automatic) {
    if (int rc = FreeBrushById(id, false)) return rc;
  }
  PrintStatus("Loading brush %s", path.c_str());
  qzLoadBrushOptions options;
  std::string cache, cachedLoad;
  // Four arguments give neither a colour nor options; with five the last two are the loader's, which needs them not.
  if (n == 3 && VmType(L, 3) == kVmTagTable) {
    double key = 0;
    if (GetFieldNumber(L, 3, "transparency", &key)) options.transparentColor = qzDoubleToColor(key);
    GetFieldInt(L, 3, "loadalpha", &options.loadAlpha);
    GetFieldInt(L, 3, "globalalpha", &options.globalAlpha);
    GetFieldInt(L, 3, "x", &options.x);
    GetFieldInt(L, 3, "y", &options.y);
    GetFieldInt(L, 3, "width", &options.width);
    GetFieldInt(L, 3, "height", &options.height);
    GetFieldInt(L, 3, "cachealpha", &options.cacheAlpha);
    if (int rc = StringField(L, 3, "cache", &cache)) return rc;
    if (int rc = StringField(L, 3, "cachedload", &cachedLoad)) return rc;
    options.cache = cache;
    options.cachedLoad = cachedLoad;
  } else if (n == 3 || n == 5) {
    options.transparentColor = CheckColorArg(L, 3);
  }
  uint32_t preloading = 0;
  GetRuntimeOption(kQzTagPreloading, &preloading);
  options.preloading = preloading != 0;
  if (int rc = LoadBrushPicture(&id, path.c_str(), options)) {
    PrintStatusFailed();
    return rc;
  }
  PrintStatusDone();
  return PushNewId(L, id, automatic);
}

int CreateBrush(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 3, 5);
  const int32_t width = IntArg(L, 2), height = IntArg(L, 3);
  if (width < 1 || height < 1) return kErrWidthHeightMustBePositive;
  const uint32_t colour = OptColorArg(L, 4, 0);
  qzCreateBrushOptions options;
  if (n == 5) {
    VmCheckTable(L, 5);
    GetFieldInt(L, 5, "alphachannel", &options.alphaChannel);
    GetFieldInt(L, 5, "mask", &options.mask);
    GetFieldInt(L, 5, "clear", &options.clear);
    if (options.alphaChannel && options.mask) return kErrWrongUsage;
  }
  qzObjectId id;
  bool automatic = false;
  if (int rc = NewBrushId(L, 1, &id, &automatic)) return rc;
  if (int rc = CreateBrushFilled(&id, width, height, colour, options)) return rc;
  return PushNewId(L, id, automatic);
}

int GrabDesktop(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 1, 2);
  qzGrabOptions options;
  if (n == 2) {
    VmCheckTable(L, 2);
    int32_t v = 0;
    GetFieldInt(L, 2, "x", &options.x);
    GetFieldInt(L, 2, "y", &options.y);
    if (GetFieldInt(L, 2, "width", &v)) options.width = v;
    if (GetFieldInt(L, 2, "height", &v)) options.height = v;
  }
  qzObjectId id;
  bool automatic = false;
  if (int rc = NewBrushId(L, 1, &id, &automatic)) return rc;
  if (int rc = GrabDesktopBrush(&id, options)) return rc;
  return PushNewId(L, id, automatic);
}

int FreeBrush(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreeBrushById(GetObjectRef(L, 1), true);
}

int CopyBrush(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId source = GetObjectRef(L, 1);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 2, &automatic);
  if (int rc = CopyBrushTo(source, &id)) return rc;
  return PushNewId(L, id, automatic);
}

int TintBrush(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const qzObjectId id = GetObjectRef(L, 1);
  const uint32_t colour = CheckColorArg(L, 2);
  return TintBrushImage(id, colour, LevelArg(L, 3));
}

// The colour table: old, new, old, new ... from index 0, ended by an old value of nil or -1.
int ReplaceColors(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  VmCheckTable(L, 2);
  std::vector<uint32_t> pairs;
  // The element at index i: 1 for a number (in *colour), 0 for nil, else the error code.
  const auto element = [L](int i, uint32_t* colour) {
    VmRawGetIndex(L, 2, i);
    const int type = VmType(L, -1);
    const double v = type == kVmTagNumber ? VmToNumber(L, -1) : 0;
    VmSetTop(L, -2);
    if (type == kVmTagNil) return 0;
    if (type != kVmTagNumber) {
      SetErrorText("colortable");
      return static_cast<int>(kErrNumberExpectedInTable);
    }
    *colour = qzDoubleToColor(v);
    return 1;
  };
  try {
    for (int i = 0;; i += 2) {
      uint32_t from = 0, to = 0;
      const int got = element(i, &from);
      if (got == 0 || (got == 1 && from == QZ_NOTRANSPARENCY)) break;
      if (got != 1) return got;
      const int next = element(i + 1, &to);
      if (next == 0) return kErrWrongUsage;
      if (next != 1) return next;
      pairs.push_back(from);
      pairs.push_back(to);
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  if (pairs.empty()) return 0;
  return ReplaceBrushColors(id, pairs);
}

// The commands that take the brush alone.
template <int (*Change)(const qzObjectId&)>
int BrushOnly(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return Change(GetObjectRef(L, 1));
}

int FlipBrush(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  return FlipBrushImage(id, IntArg(L, 2));
}

int MixBrush(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const qzObjectId id = GetObjectRef(L, 1);
  const qzObjectId second = GetObjectRef(L, 2);
  return MixBrushImages(id, second, LevelArg(L, 3));
}

int SetBrushTransparency(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId id = GetObjectRef(L, 1);
  return SetBrushTransparencyColor(id, CheckColorArg(L, 2));
}

int SaveBrush(qzVmState* L) {
  CheckArgCount(L, 2, 5);
  const qzObjectId id = GetObjectRef(L, 1);
  const std::string path(VmCheckString(L, 2, nullptr));
  const uint32_t colour = OptColorArg(L, 3, 0);
  const int32_t format = qzDoubleToInt32Clamped(VmOptNumber(L, 4, 0));
  qzSaveOptions options;
  ReadSaveOptions(L, 5, &options.quality, &options.colors, &options.dither);
  return SaveBrushFile(id, path.c_str(), colour, format, options);
}

// Stored as it is: drawing reads it as one of the MASK* modes.
int SetMaskMode(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int32_t mode = IntArg(L, 1);
  SetRuntimeOption(kQzTagMaskMode, static_cast<uintptr_t>(static_cast<uint32_t>(mode)));
  return 0;
}

int SetAlphaIntensity(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int32_t level = LevelArg(L, 1);
  if (level < VANILLACOPY || level > 255) return kErrWrongUsage;
  SetRuntimeOption(kQzTagAlphaIntensity, static_cast<uintptr_t>(static_cast<uint32_t>(level)));
  return 0;
}

int CropBrush(qzVmState* L) {
  CheckArgCount(L, 5, 5);
  const qzObjectId id = GetObjectRef(L, 1);
  return CropBrushImage(id, IntArg(L, 2), IntArg(L, 3), IntArg(L, 4), IntArg(L, 5));
}

int FloodFill(qzVmState* L) {
  CheckArgCount(L, 3, 5);
  const qzObjectId id = GetObjectRef(L, 1);
  const int32_t x = IntArg(L, 2), y = IntArg(L, 3);
  return FloodFillBrush(id, x, y, OptColorArg(L, 4, 0), OptColorArg(L, 5, 0));
}

}  // namespace

// Displaying brushes (at the end of the file).
namespace {
int DisplayBrush(qzVmState* L);
int DisplayBrushPart(qzVmState* L);
}  // namespace

// Transforms and conversions (at the end of the file).
namespace {
int ScaleBrush(qzVmState* L);
int RotateBrush(qzVmState* L);
int TransformBrush(qzVmState* L);
int ConvertToBrush(qzVmState* L);
int GetBrushLink(qzVmState* L);
}  // namespace

extern const qzCommand gBrushCommands[] = {
#include "graphics/brush_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gBrushConstants[] = {
#include "graphics/brush_constants.inc"
    {nullptr, nullptr, 0}};

int OpenBrushLibrary(qzVmState* L) { return RegisterLibraryTables(L, "brush", gBrushCommands, gBrushConstants); }

// ---------------------------------------------------------------- displaying brushes

namespace {

int DisplayBrush(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_BRUSH;
  request.id = GetObjectRef(L, 1);
  request.x = IntArg(L, 2);
  request.y = IntArg(L, 3);
  request.vm = L;
  request.optionsArg = 4;
  return DisplayObjectCore(request);
}

int DisplayBrushPart(qzVmState* L) {
  CheckArgCount(L, 7, 8);
  qzDisplayObjectRequest request;
  request.type = QZ_OBJECT_BRUSHPART;
  request.id = GetObjectRef(L, 1);
  request.srcX = IntArg(L, 2);
  request.srcY = IntArg(L, 3);
  request.x = IntArg(L, 4);
  request.y = IntArg(L, 5);
  request.width = IntArg(L, 6);
  request.height = IntArg(L, 7);
  request.vm = L;
  request.optionsArg = 8;
  return DisplayObjectCore(request);
}

}  // namespace

// ---------------------------------------------------------------- transforms and conversions

namespace {

namespace xform {

int32_t Truncated(double v) { return qzDoubleToInt32Clamped(v); }

// A width or height: a number, or "N%" of the brush's own (beyond 100 allowed).
int32_t SizeArg(qzVmState* L, int index, int32_t own) {
  return Truncated(GetNumberOrPercentArg(L, index, own, true, nullptr));
}

// ConvertToBrush and GetBrushLink: the same conversion with the arguments in different places.
int Convert(qzVmState* L, int typeArg, int sourceArg, int idArg) {
  CheckArgCount(L, 3, 4);
  const int32_t type = Truncated(VmCheckNumber(L, typeArg));
  const int32_t frame = Truncated(VmOptNumber(L, 4, 1));
  // A layer is named by number or name on a display with layers, which no display can switch on in this build.
  if (type == QZ_OBJECT_LAYER) return kErrRequiresLayers;
  const qzObjectId source = GetObjectRef(L, sourceArg);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, idArg, &automatic);
  if (int rc = ConvertObjectToBrush(type, source, &id, frame)) return rc;
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

}  // namespace xform

// The size is read after the brush passed its copy-on-write, as a percentage is one of the brush's own size.
int ScaleBrush(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  const qzObjectId id = GetObjectRef(L, 1);
  const int smooth = xform::Truncated(VmOptNumber(L, 4, 0));
  qzBrush* brush = nullptr;
  if (int rc = FindBrushToChange(id, &brush)) return rc;
  const int32_t width = xform::SizeArg(L, 2, brush->width);
  const int32_t height = xform::SizeArg(L, 3, brush->height);
  return ScaleBrushTo(brush, width, height, smooth);
}

int RotateBrush(qzVmState* L) {
  CheckArgCount(L, 2, 5);
  const qzObjectId id = GetObjectRef(L, 1);
  const int32_t angle = xform::Truncated(VmCheckNumber(L, 2));
  const double scaleX = VmOptNumber(L, 3, 1.0), scaleY = VmOptNumber(L, 4, 1.0);
  const int smooth = xform::Truncated(VmOptNumber(L, 5, 0));
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  const auto usable = [](double f) { return f != 0 && std::isfinite(f); };
  if (!usable(scaleX) || !usable(scaleY)) return kErrWrongUsage;
  // No target size: the factors are taken as they are.
  double m[4];
  ComputeTransformMatrix(m, 0, 0, 0, 0, scaleX, scaleY, angle);
  return TransformBrushByMatrix(id, m, smooth);
}

// A zero on the diagonal is refused even where the matrix would be a sound transpose or shear.
int TransformBrush(qzVmState* L) {
  CheckArgCount(L, 5, 6);
  const qzObjectId id = GetObjectRef(L, 1);
  const int smooth = xform::Truncated(VmOptNumber(L, 6, 0));
  double m[4];
  for (int i = 0; i < 4; ++i) m[i] = VmCheckNumber(L, 2 + i);
  if (m[0] == 0 || m[3] == 0) return kErrWrongUsage;
  for (const double v : m)
    if (!std::isfinite(v)) return kErrWrongUsage;
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  return TransformBrushByMatrix(id, m, smooth);
}

int ConvertToBrush(qzVmState* L) { return xform::Convert(L, 1, 2, 3); }
int GetBrushLink(qzVmState* L) { return xform::Convert(L, 2, 3, 1); }

}  // namespace
