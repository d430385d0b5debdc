// The "brush" library: its command and constants tables, its open routine and the handlers, which read and check
// the arguments and call the graphics core.
#include "base/error_codes.h"
#include "graphics/display_object.h"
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
