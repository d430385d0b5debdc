// The "draw" library: its command and constants tables, the handlers that read the arguments, and its open routine.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "draw/box_line.h"
#include "draw/draw_library.h"
#include "draw/draw_shape.h"
#include "draw/draw_style.h"
#include "draw/pixel_ops.h"
#include "graphics/display_object.h"
#include "graphics/geometry.h"
#include "graphics/transform.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"

namespace {

// The result may sit at either end of the int32 range, so callers widen to 64 bits before doubling
// or subtracting it.
int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }
int32_t OptIntArg(qzVmState* L, int index, int32_t def) { return qzDoubleToInt32Clamped(VmOptNumber(L, index, def)); }

// Changes the draw style that later shape commands read through GetDrawStyle. An unknown style
// does not keep the previous fill: it falls back to QZ_FILLNONE and returns kErrWrongUsage, with
// the clamp still run.
int SetFillStyle(qzVmState* L) {
  CheckArgCount(L, 1, 5);
  qzDrawStyle* s = GetDrawStyle();
  const int32_t style = IntArg(L, 1);
  int rc = 0;
  s->fillStyle = style;
  switch (style) {
    // Leaving the thickness out sets it back to 1 instead of keeping the last value.
    case QZ_FILLNONE: s->thickness = OptIntArg(L, 2, 1); break;
    case QZ_FILLCOLOR: break;
    case QZ_FILLGRADIENT:
      s->gradientType = IntArg(L, 2);
      s->gradientStart = CheckColorArg(L, 3);
      s->gradientEnd = CheckColorArg(L, 4);
      s->gradientAngle = OptIntArg(L, 5, 0);
      break;
    case QZ_FILLTEXTURE: s->texture = GetObjectRef(L, 2); break;
    default:
      s->fillStyle = QZ_FILLNONE;
      rc = kErrWrongUsage;
      break;
  }
  ClampDrawStyle(s);
  return rc;
}

// Form flags add up over calls, so a shadow call followed by an edge call leaves both on; only
// QZ_FORM_NORMAL drops the earlier ones.
int SetFormStyle(qzVmState* L) {
  CheckArgCount(L, 1, 4);
  qzDrawStyle* s = GetDrawStyle();
  const uint32_t style = CheckColorArg(L, 1);
  const int n = VmGetTop(L);
  int rc = 0;
  // A bit test, unlike the equality tests below: a value holding this bit together with others
  // still resets the style to plain normal.
  if (style & QZ_FORM_NORMAL) {
    s->formStyle = QZ_FORM_NORMAL;
  } else if (style == QZ_FORM_SHADOW) {
    // Each parameter is stored only when passed, so a bare shadow call reuses the colour, size and
    // direction set earlier.
    if (n >= 2) s->shadowColor = CheckColorArg(L, 2);
    if (n >= 3) s->shadowSize = IntArg(L, 3);
    if (n >= 4) s->shadowDirection = CheckColorArg(L, 4);
    s->formStyle |= style;
  } else if (style == QZ_FORM_EDGE) {
    if (n == 2 || n == 3) s->edgeColor = CheckColorArg(L, 2);
    if (n == 3) s->edgeSize = IntArg(L, 3);
    s->formStyle |= style;
  } else if (n > 1) {
    // Any other value, such as several flags combined, is accepted only as the sole argument; with
    // parameters the form style stays as it was.
    rc = kErrTooManyArguments;
  } else {
    s->formStyle |= style;
  }
  ClampDrawStyle(s);
  return rc;
}

// The arguments every shape command shares: its display options, and the command's own number at the options'
// position (a round level, thickness or clockwise flag) with the rotation that may follow it.
struct ShapeArgs {
  qzLayerTransform transform{};
  qzLayerOptions options{};
};

bool IsTableArg(qzVmState* L, int index) { return VmGetTop(L) >= index && VmType(L, index) == kVmTagTable; }
// An explicit nil counts as absent, so a script can skip this position.
bool HasArg(qzVmState* L, int index) { return VmGetTop(L) >= index && VmType(L, index) != kVmTagNil; }

void SetRotation(ShapeArgs* a, int32_t rotation, int32_t w, int32_t h) {
  // The remainder keeps its sign: 450 becomes 90 and -450 becomes -90.
  a->transform.rotate = rotation % 360;
  double m[4];
  ComputeTransformMatrix(m, w, h, w, h, 1.0, 1.0, a->transform.rotate);
  a->transform.m0 = m[0], a->transform.m1 = m[1], a->transform.m2 = m[2], a->transform.m3 = m[3];
}

// Options at `at`; then the extra value there (key `key` of a table, else a number) and, after a number, the
// rotation at `at + 1` unless that is a table. Returns the options reader's error.
int ReadShapeArgs(qzVmState* L, int at, int32_t w, int32_t h, int extraFlags, const char* key, int32_t* extra,
                  bool rotationFollows, bool rotationAtExtra, int32_t rotW, int32_t rotH, ShapeArgs* a) {
  // Runs before the plain numbers are read, because SetRotation then writes its angle and matrix
  // over what the reader left in the transform.
  if (int rc = ParseDisplayOptions(L, at, w, h, 0, 0, 0, &a->transform, &a->options, QZ_DISPOPT_RESET | extraFlags))
    return rc;
  if (IsTableArg(L, at)) {
    if (key) GetFieldInt(L, at, key, extra);
    return 0;
  }
  if (!HasArg(L, at)) return 0;
  const int32_t v = IntArg(L, at);
  // Circle, Ellipse and Polygon have no number of their own, so for them the one at this position
  // is already the rotation.
  if (rotationAtExtra) {
    SetRotation(a, v, rotW, rotH);
    return 0;
  }
  if (extra) *extra = v;
  // For Box with 10 and 45 as arguments 6 and 7, the round level becomes 10 and the rotation 45.
  if (rotationFollows && HasArg(L, at + 1) && !IsTableArg(L, at + 1)) SetRotation(a, IntArg(L, at + 1), rotW, rotH);
  return 0;
}

// The request only points at the transform and options inside `a`, so the caller's ShapeArgs must
// outlive the DrawShape call. The casts to int32 would cut off large sizes, so the 64-bit callers
// check FitsPictureCap first.
qzShape ShapeRequest(int32_t type, int32_t x, int32_t y, int64_t w, int64_t h, uint32_t colour, ShapeArgs* a) {
  qzShape r{};
  r.type = type;
  r.x = x;
  r.y = y;
  r.width = static_cast<int32_t>(w);
  r.height = static_cast<int32_t>(h);
  r.color = colour;
  r.style = GetDrawStyle();
  r.transform = &a->transform;
  r.options = &a->options;
  return r;
}

// A size the picture cap cannot hold is out of memory before anything is made.
int32_t SizeOf(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

int Box(qzVmState* L) {
  CheckArgCount(L, 4, 7);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2), w = IntArg(L, 3), h = IntArg(L, 4);
  const uint32_t colour = OptColorArg(L, 5, 0);
  ShapeArgs a;
  int32_t round = 0;
  if (int rc = ReadShapeArgs(L, 6, w, h, 0, "roundlevel", &round, true, false, w, h, &a)) return rc;
  return DrawBoxShape(nullptr, nullptr, GetDrawStyle(), x, y, w, h, colour, round, &a.transform, &a.options, 0);
}

int Circle(qzVmState* L) {
  CheckArgCount(L, 3, 5);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2), r = IntArg(L, 3);
  const uint32_t colour = OptColorArg(L, 4, 0);
  // The centre pixel plus r on both sides: radius 10 gives 21. Computed in 64 bits because
  // doubling a large radius would overflow int32.
  const int64_t size = 2 * int64_t{r} + 1;
  ShapeArgs a;
  if (int rc = ReadShapeArgs(L, 5, SizeOf(size), SizeOf(size), QZ_DISPOPT_NO_ROTATE, nullptr, nullptr, false, true,
                             SizeOf(size), SizeOf(size), &a))
    return rc;
  // Checked after the options, so an error in those is reported first; until here SizeOf has
  // turned a negative size into 0.
  if (r < 1) return kErrWrongUsage;
  if (!FitsPictureCap(size, size)) return kErrOutOfMemory;
  qzShape s = ShapeRequest(QZ_SHAPE_CIRCLE, x, y, size, size, colour, &a);
  s.xRadius = s.yRadius = r;
  return DrawShape(s, 0);
}

int Ellipse(qzVmState* L) {
  CheckArgCount(L, 4, 6);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2), rx = IntArg(L, 3), ry = IntArg(L, 4);
  const uint32_t colour = OptColorArg(L, 5, 0);
  const int64_t w = 2 * int64_t{rx} + 1, h = 2 * int64_t{ry} + 1;
  ShapeArgs a;
  if (int rc = ReadShapeArgs(L, 6, SizeOf(w), SizeOf(h), 0, nullptr, nullptr, false, true, SizeOf(w), SizeOf(h), &a))
    return rc;
  if (rx < 1 || ry < 1) return kErrWrongUsage;
  if (!FitsPictureCap(w, h)) return kErrOutOfMemory;
  qzShape s = ShapeRequest(QZ_SHAPE_ELLIPSE, x, y, w, h, colour, &a);
  s.xRadius = rx;
  s.yRadius = ry;
  return DrawShape(s, 0);
}

int Arc(qzVmState* L) {
  CheckArgCount(L, 6, 9);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2), rx = IntArg(L, 3), ry = IntArg(L, 4);
  const int32_t start = IntArg(L, 5), end = IntArg(L, 6);
  const uint32_t colour = OptColorArg(L, 7, 0);
  const int64_t w = 2 * int64_t{rx} + 1, h = 2 * int64_t{ry} + 1;
  ShapeArgs a;
  int32_t clockwise = 1;
  if (int rc = ReadShapeArgs(L, 8, SizeOf(w), SizeOf(h), 0, "clockwise", &clockwise, true, false, SizeOf(w), SizeOf(h),
                             &a))
    return rc;
  if (rx < 1 || ry < 1 || start < 0 || end < 0) return kErrWrongUsage;
  // Equal angles succeed without drawing. 0 and 360 are not equal and go on to DrawShape.
  if (start == end) return 0;
  if (!FitsPictureCap(w, h)) return kErrOutOfMemory;
  qzShape s = ShapeRequest(QZ_SHAPE_ARC, x, y, w, h, colour, &a);
  s.xRadius = rx;
  s.yRadius = ry;
  s.startAngle = start;
  s.endAngle = end;
  s.clockwise = clockwise;
  return DrawShape(s, 0);
}

int Line(qzVmState* L) {
  CheckArgCount(L, 4, 7);
  const int32_t x1 = IntArg(L, 1), y1 = IntArg(L, 2), x2 = IntArg(L, 3), y2 = IntArg(L, 4);
  const uint32_t colour = OptColorArg(L, 5, 0);
  // Both end pixels count: x from 10 to 14 is 5 wide. The difference is taken in 64 bits since two
  // int32 values can lie further apart than int32 holds.
  const int32_t w = SizeOf(std::abs(int64_t{x2} - x1) + 1), h = SizeOf(std::abs(int64_t{y2} - y1) + 1);
  ShapeArgs a;
  int32_t thickness = 1;
  if (int rc = ReadShapeArgs(L, 6, w, h, QZ_DISPOPT_NO_SIZE, "thickness", &thickness, true, false, 0, 0, &a)) return rc;
  return DrawLineShape(nullptr, nullptr, GetDrawStyle(), std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2, colour,
                       thickness, &a.transform, &a.options, 0);
}

int Polygon(qzVmState* L) {
  CheckArgCount(L, 4, 6);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
  VmCheckTable(L, 3);
  const int32_t count = IntArg(L, 4);
  const uint32_t colour = OptColorArg(L, 5, 0);
  ShapeArgs a;
  // The options are still read, with a 1 x 1 size in place of the unknown one, so their error
  // comes before kErrWrongUsage. A count of 0 therefore never reaches ReadPolygonVertices from
  // here.
  if (count < 2 || count > 999) {
    if (int rc = ReadShapeArgs(L, 6, 1, 1, 0, nullptr, nullptr, false, true, 1, 1, &a)) return rc;
    return kErrWrongUsage;
  }
  std::vector<qzPointD> vertices;
  int32_t w = 0, h = 0, minX = 0, minY = 0;
  if (int rc = ReadPolygonVertices(L, 3, count, &vertices, &w, &h, &minX, &minY)) return rc;
  if (int rc = ReadShapeArgs(L, 6, w, h, 0, nullptr, nullptr, false, true, w, h, &a)) return rc;
  if (!FitsPictureCap(w, h)) return kErrOutOfMemory;
  // The vertices now start at 0, so their lowest coordinate moves into the position: with x 100
  // and points from -5 to 20, the shape lies at 95 and is 26 wide.
  qzShape s = ShapeRequest(QZ_SHAPE_POLYGON,
                           static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + minX, INT32_MIN, INT32_MAX)),
                           static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + minY, INT32_MIN, INT32_MAX)), w, h,
                           colour, &a);
  // Borrowed from the local vector, which has to live until DrawShape returns. The count includes
  // the closing point, so an open triangle passes 4.
  s.vertices = vertices.data();
  s.vertexCount = static_cast<int32_t>(vertices.size());
  return DrawShape(s, 0);
}

int Plot(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
  const uint32_t colour = OptColorArg(L, 3, 0);
  return PlotPixel(x, y, colour);
}

// On failure nothing is pushed and the error is returned; otherwise the colour is pushed and 1
// returned.
int ReadPixel(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
  uint32_t value = 0;
  if (int rc = ReadOutputPixel(x, y, &value)) return rc;
  VmPushNumber(L, value);
  return 1;
}

int Cls(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  // A negative number wraps when cast: -1 arrives as 0xFFFFFFFF.
  const uint32_t colour = static_cast<uint32_t>(OptIntArg(L, 1, 0));
  return ClearOutput(colour);
}

}  // namespace

// Reads a flat table of x, y pairs counted from index 0, vertex i at 2i and 2i + 1. A positive
// count demands that many pairs; 0 reads until the first nil x. The result is a closed ring
// shifted towards the origin, and the size and minimum are written only on success.
int ReadPolygonVertices(qzVmState* L, int tableIndex, int32_t count, std::vector<qzPointD>* vertices, int32_t* width,
                        int32_t* height, int32_t* minX, int32_t* minY) {
  constexpr int32_t kRoom = 1000;
  std::vector<qzPointD>& v = *vertices;
  v.clear();
  try {
    // Room for every vertex and the closing point, so the push_backs below never reallocate and
    // memory can run out only here, where it is caught.
    v.reserve(kRoom + 1);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  SetErrorText("polygon");
  double lowX = 100000.0, lowY = 100000.0;
  int64_t ix0 = 100000, iy0 = 100000, ix1 = -100000, iy1 = -100000;
  const int top = VmGetTop(L);
  // Gives 1 for a number, 0 for nil and -1 for any other type. The type is tested before VmSetTop
  // drops the value, which keeps the stack level over the whole loop.
  const auto number = [&](int index, double* out) {
    VmRawGetIndex(L, tableIndex, index);
    const bool ok = VmType(L, -1) == kVmTagNumber;
    if (ok) *out = VmToNumber(L, -1);
    const bool nil = VmType(L, -1) == kVmTagNil;
    VmSetTop(L, top);
    return ok ? 1 : (nil ? 0 : -1);
  };
  const int32_t wanted = count > 0 ? std::min(count, kRoom - 1) : kRoom;
  for (int32_t i = 0; i < wanted; ++i) {
    double px = 0, py = 0;
    const int gx = number(2 * i, &px);
    // Must come before the limit test: with exactly 999 vertices, round 999 finds nil and ends
    // normally, while a further x there is one too many.
    if (count == 0 && gx == 0) break;
    if (count == 0 && i == kRoom - 1) {
      v.clear();
      return kErrInternalLimitEncountered;
    }
    // A missing y is an error in both modes, and the list is emptied so that no partial polygon is
    // left to the caller.
    if (gx != 1 || number(2 * i + 1, &py) != 1) {
      v.clear();
      return kErrNumberExpectedInTable;
    }
    // A coordinate that is not a number counts as 0, as in every conversion of an argument to an integer.
    if (std::isnan(px)) px = 0;
    if (std::isnan(py)) py = 0;
    v.push_back({px, py});
    lowX = std::min(lowX, px);
    lowY = std::min(lowY, py);
    // The bounds keep the cast to int64 defined and also the later ix1 - ix0 + 1, which reaches at
    // most about 8e18.
    const int64_t rx = static_cast<int64_t>(std::clamp(std::nearbyint(px), -4.0e18, 4.0e18));
    const int64_t ry = static_cast<int64_t>(std::clamp(std::nearbyint(py), -4.0e18, 4.0e18));
    ix0 = std::min(ix0, rx), iy0 = std::min(iy0, ry), ix1 = std::max(ix1, rx), iy1 = std::max(iy1, ry);
  }
  // Reached with count 0 and nil as the first entry; front and back below need at least one
  // vertex.
  if (v.empty()) return kErrWrongUsage;
  // A ring that already ends on its first point is not closed twice.
  if (!(v.back() == v.front())) v.push_back(v.front());
  // The shift uses the unrounded minimum, while the size comes from rounded ones: x from 10.6 to
  // 20.2 becomes 0 to 9.6, with width 20 - 11 + 1 = 10.
  for (qzPointD& p : v) p.x -= lowX, p.y -= lowY;
  // Saturates instead of wrapping, so an enormous polygon keeps an enormous width and fails the
  // caller's picture cap test.
  const auto c32 = [](int64_t n) { return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)); };
  *width = c32(ix1 - ix0 + 1);
  *height = c32(iy1 - iy0 + 1);
  *minX = c32(ix0);
  *minY = c32(iy0);
  return 0;
}

// Without extern a const array at namespace scope would be private to this source file. The null
// row ends the table.
extern const qzCommand gDrawCommands[] = {
#include "draw/draw_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDrawConstants[] = {
#include "draw/draw_constants.inc"
    {nullptr, nullptr, 0}};

// The buffers come first: if they fail, the commands are not registered.
int OpenDrawLibrary(qzVmState* L) {
  if (int rc = OpenDrawBuffers()) return rc;
  return RegisterLibraryTables(L, "draw", gDrawCommands, gDrawConstants);
}
