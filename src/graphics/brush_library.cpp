// The "brush" library: its command and constants tables, its open routine and the handlers, which read and check
// the arguments and call the graphics core.
#include <cmath>

#include "base/error_codes.h"
#include "graphics/brush_transform.h"
#include "graphics/display_object.h"
#include "graphics/geometry.h"
#include "graphics/output_devices.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"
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
  qzObjectId id{GetNewObjectId(L, idArg, &automatic), 0};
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
  if (IsBrushCurrentOutput(id)) return kErrModifyActiveBrush;
  qzBrush* brush = nullptr;
  if (int rc = FindBrush(id, &brush, QZ_FIND_MODIFY)) return rc;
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
