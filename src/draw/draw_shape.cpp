/*
 * Turns a shape request into integer outlines, works out a bitmap that holds fill, edge and
 * shadow, and hands the images on. The Redraw entries check or copy their arguments into a request
 * and end in DrawShape, where the geometry is computed. There the fill outline comes first, then
 * the edge, the turn, the shadow and the margins, since the later steps build on the offsets of
 * the earlier ones. The outlines live in the shared draw buffers, so OpenDrawBuffers must have run
 * and two renders must not overlap. Images go to the stage hook, to a layer through AddShapeLayer,
 * or, without layers, to PlaceShapeBitmap.
 */
#include "draw/draw_shape.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error_codes.h"
#include "base/number.h"
#include "draw/draw_hooks.h"
#include "draw/outline.h"
#include "draw/pixel_ops.h"
#include "draw/raster.h"
#include "draw/shape_layer.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/geometry.h"
#include "graphics/placement.h"
#include "graphics/rect_list.h"
#include "graphics/safeblt.h"
#include "graphics/transform.h"

namespace {

constexpr uint32_t kShapeBlit = QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER;

int32_t Round32(double v) { return qzDoubleToInt32Clamped(std::nearbyint(v)); }

// Rounds the outline into the integer buffer; the count that fits.
int32_t ToInts(std::span<const qzPointD> in, std::span<qzPoint> out) {
  // Points beyond the buffer are dropped, so callers must go on with the returned count and not
  // with the input size.
  const size_t n = std::min(in.size(), out.size());
  for (size_t i = 0; i < n; ++i) out[i] = {Round32(in[i].x), Round32(in[i].y)};
  return static_cast<int32_t>(n);
}

struct Box {
  int32_t minX = 0, minY = 0, width = 0, height = 0;
};

// Sizes count pixels inclusively: x from 0 to 20 gives a width of 21. The extremes are kept in 64
// bits because the difference of two int32 values can overflow 32. No points give an all-zero box.
Box Bounds(std::span<const qzPoint> pts) {
  if (pts.empty()) return {};
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const qzPoint& p : pts) {
    x0 = std::min<int64_t>(x0, p.x), y0 = std::min<int64_t>(y0, p.y);
    x1 = std::max<int64_t>(x1, p.x), y1 = std::max<int64_t>(y1, p.y);
  }
  const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), clamp32(x1 - x0 + 1), clamp32(y1 - y0 + 1)};
}

// Sums in 64 bits and saturates at the int32 limits, so a far-off point sticks to the border
// instead of wrapping to the other side.
void Shift(std::span<qzPoint> pts, int64_t dx, int64_t dy) {
  for (qzPoint& p : pts) {
    p.x = static_cast<int32_t>(std::clamp<int64_t>(p.x + dx, INT32_MIN, INT32_MAX));
    p.y = static_cast<int32_t>(std::clamp<int64_t>(p.y + dy, INT32_MIN, INT32_MAX));
  }
}

// Names the shapes whose outline already has the matrix applied by MakeShapeOutline. Passing them
// to TransformPoints as well would turn them twice, so this list has to match the cases that hand
// the matrix to MakeShapeArc.
bool SelfTurned(const qzShape& r) {
  return r.type == QZ_SHAPE_CIRCLE || r.type == QZ_SHAPE_ELLIPSE || r.type == QZ_SHAPE_ARC ||
         (r.type == QZ_SHAPE_BOX && r.roundLevel > 0);
}

int32_t ShadowFlag(uint32_t d, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == d) return 1;
  return 0;
}

}  // namespace

// Compares exactly and looks at the four matrix entries only. A factor of 0.9999999 counts as a
// turn, while an anchor without a turn does not.
bool IsIdentity(const qzLayerTransform* t) { return !t || (t->m0 == 1 && t->m1 == 0 && t->m2 == 0 && t->m3 == 1); }

// The sides are tested before the product, which keeps the product small enough for 64 bits
// whatever is passed in. 16384 by 16384 is exactly 2^28 and just fits.
bool FitsPictureCap(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= 32767 && height <= 32767 && width * height <= (int64_t{1} << 28);
}

// The request is also an output: position, style, offsets and bitmap size are written back into it
// for RenderShape and the hooks. It needs a selected display with buffers and a current output.
int DrawShape(qzShape& r, int flags) {
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->buffers || !CurrentOutput()) return kErrWrongUsage;
  qzLayerTransform identity{};
  ResetTransform(&identity);
  // A missing transform is replaced by a local identity, so the code below can read matrix and
  // anchor without null tests.
  if (!r.transform) r.transform = &identity;
  qzLayerTransform* t = r.transform;
  // 1.
  if (flags & QZ_RENDER_REPLACE) UpdateLayerMatrix(t, r.width, r.height);
  // 2.
  if (int rc = PrepareSelected(display)) return rc;
  // 3.
  r.x = ResolveXPosition(r.x, r.width, 0, t->anchorx);
  r.y = ResolveYPosition(r.y, r.height, 0, t->anchory);
  // 4.
  qzShapeContent content;
  // Works on a copy, so the scaling and clamping below never reach the caller's style or the
  // library's shared one.
  content.style = r.style ? *r.style : *GetDrawStyle();
  qzDrawStyle& style = content.style;
  r.style = &style;
  // 5.
  const bool layers = display->layersOn != 0;
  // With layers on, a turned shape is only measured here, as if unturned, and no image is made.
  // The layer is then added with its real matrix. A call with QZ_RENDER_IN_STAGE never defers, so
  // that is where the turned picture gets rendered.
  const bool deferTurn = layers && !IsIdentity(t) && !(flags & QZ_RENDER_IN_STAGE);
  const double saved[4] = {t->m0, t->m1, t->m2, t->m3};
  if (deferTurn) {
    t->m0 = 1, t->m1 = 0, t->m2 = 0, t->m3 = 1;
  } else {
    // Shadow and line width follow the horizontal factor: thickness 3 at factor 2 becomes 6, and
    // thickness 1 at 0.5 rounds to 0 and is raised to 1. Content stored in a layer stays unscaled,
    // because a layer is added only when the turn was deferred or the factor is 1.
    const double f = std::fabs(t->m0);
    style.shadowSize = Round32(style.shadowSize * f);
    style.thickness = Round32(style.thickness * f);
    if (style.thickness < 1) style.thickness = 1;
    ClampDrawStyle(&style);
  }
  // Each exit after the matrix was replaced has to pass through this or the caller's transform
  // stays an identity. It does nothing when the turn was not deferred.
  const auto restore = [&] {
    if (deferTurn) t->m0 = saved[0], t->m1 = saved[1], t->m2 = saved[2], t->m3 = saved[3];
  };
  // An outline wider than the canvas can draw shows nothing, so nothing is made for it.
  if (style.fillStyle == QZ_FILLNONE && style.thickness > 255 && !deferTurn) {
    restore();
    return 0;
  }
  // 6.
  r.fillStyle = style.fillStyle;
  const bool filled = style.fillStyle != QZ_FILLNONE;
  // Edge and shadow need a filled shape; an outline gets neither, whatever its form bits say.
  // Their sizes become 0 here, and the geometry below relies on that.
  r.edgeSize = (style.formStyle & QZ_FORM_EDGE) && filled ? style.edgeSize : 0;
  r.edgeTransparency = r.edgeSize ? static_cast<int32_t>(style.edgeColor >> 24) : 0;
  r.edgeOn = r.edgeSize > 0;
  r.shadowSize = (style.formStyle & QZ_FORM_SHADOW) && filled ? style.shadowSize : 0;
  r.shadowTransparency = r.shadowSize ? static_cast<int32_t>(style.shadowColor >> 24) : 0;
  r.shadowOn = r.shadowSize > 0;
  r.shadowDirection = static_cast<int32_t>(style.shadowDirection);
  // The top byte was taken as transparency above, so only the 24 colour bits go on.
  r.edgeColor = style.edgeColor & 0xFFFFFFu;
  r.shadowColor = style.shadowColor & 0xFFFFFFu;
  r.antialias = (style.formStyle & QZ_FORM_ANTIALIAS) ? 1 : 0;
  content.givenX = r.x;
  content.givenY = r.y;
  content.width = r.width;
  content.height = r.height;
  content.colour = r.color;
  content.roundLevel = r.roundLevel;
  content.xRadius = r.xRadius;
  content.yRadius = r.yRadius;
  content.startAngle = r.startAngle;
  content.endAngle = r.endAngle;
  content.clockwise = r.clockwise;
  if (r.type == QZ_SHAPE_POLYGON && r.vertices && r.vertexCount > 0)
    content.vertices.assign(r.vertices, r.vertices + r.vertexCount);

  // The double buffers hold fill and edge before rounding; the integer ones hold the fill, a
  // scratch copy of it and the edge. An empty span means the buffers are not open.
  const auto dbl = DrawDoubleBuffer(0);
  const auto edgeA = DrawDoubleBuffer(1);
  const auto fillInts = DrawIntBuffer(0), fillCopy = DrawIntBuffer(1), edgeInts = DrawIntBuffer(2);
  if (dbl.empty() || edgeA.empty() || fillInts.empty() || fillCopy.empty() || edgeInts.empty()) {
    restore();
    return kErrOutOfMemory;
  }
  // Read after the deferral, so a deferred shape has the identity here and takes the unturned
  // branches.
  const double matrix[4] = {t->m0, t->m1, t->m2, t->m3};
  const std::span<const double, 4> m(matrix);
  const bool turned = !IsIdentity(t);
  const int32_t w = r.width, h = r.height, e = r.edgeSize, s = r.shadowSize;
  const double ax = t->anchorx, ay = t->anchory;

  // The fill outline in its own coordinates, rounded.
  int32_t fillCount = ToInts(dbl.first(static_cast<size_t>(MakeShapeOutline(r, w, h, dbl))), fillInts);
  // 7. Edge outline.
  int32_t edgeCount = 0, edgeOffX = 0, edgeOffY = 0;
  Box edgeBox{0, 0, w, h};
  if (r.edgeOn) {
    if (r.type == QZ_SHAPE_POLYGON) {
      // A polygon cannot be grown by enlarging width and height, so its vertices are pushed
      // outwards. The result usually starts at negative coordinates: a minimum of -3 gives an
      // offset of 3, which is also where the fill then lies inside the edge outline.
      const int32_t n = MakePolygonEdge(dbl.first(static_cast<size_t>(fillCount)), e, edgeA);
      edgeCount = ToInts(edgeA.first(static_cast<size_t>(n)), edgeInts);
      const Box b = Bounds(edgeInts.first(static_cast<size_t>(edgeCount)));
      edgeOffX = -b.minX;
      edgeOffY = -b.minY;
      Shift(edgeInts.first(static_cast<size_t>(edgeCount)), edgeOffX, edgeOffY);
      edgeBox = {0, 0, b.width, b.height};
    } else {
      // The same shape is made again, larger by the edge on both sides. A circle of radius 10 is
      // 21 wide; with edge 2 it becomes 25, which gives radius 12.
      const int32_t ew = static_cast<int32_t>(std::min<int64_t>(int64_t{w} + 2 * e, INT32_MAX));
      const int32_t eh = static_cast<int32_t>(std::min<int64_t>(int64_t{h} + 2 * e, INT32_MAX));
      const int32_t n = MakeShapeOutline(r, ew, eh, edgeA);
      edgeCount = ToInts(edgeA.first(static_cast<size_t>(n)), edgeInts);
      edgeOffX = edgeOffY = e;
      edgeBox = {0, 0, ew, eh};
    }
  }
  const auto edgePts = edgeInts.first(static_cast<size_t>(edgeCount));
  auto fillPts = fillInts.first(static_cast<size_t>(fillCount));
  int32_t fillW = w, fillH = h, fillOwnMinX = 0, fillOwnMinY = 0;
  int32_t fillOffX = edgeOffX, fillOffY = edgeOffY;  // inside the edge outline
  if (turned) {
    // The edge outline turned, its minimum moved to (0, 0).
    const int32_t edgeW0 = edgeBox.width, edgeH0 = edgeBox.height;
    // For self-turned shapes the points are turned already, so these bounds are final. An arc's
    // outline begins with the corners of the whole ellipse, so even a short arc is measured as the
    // full one.
    Box eb = Bounds(edgePts);
    if (r.edgeOn) {
      if (SelfTurned(r)) {
        Shift(edgePts, -int64_t{eb.minX}, -int64_t{eb.minY});
      } else {
        TransformPoints(m, ax, ay, edgeBox.width, edgeBox.height, edgePts, 1, &eb.minX, &eb.minY, &eb.width,
                        &eb.height);
      }
      edgeBox = {0, 0, eb.width, eb.height};
    }
    // 9. The fill about its own anchor, for its minimum and the bitmap's place.
    Box own = Bounds(fillPts);
    if (!SelfTurned(r)) {
      // Measured on the scratch copy because fillPts must stay unturned: it is turned below, and
      // with an edge about a different point.
      std::copy(fillPts.begin(), fillPts.end(), fillCopy.begin());
      TransformPoints(m, ax, ay, w, h, fillCopy.first(fillPts.size()), 0, &own.minX, &own.minY, &own.width,
                      &own.height);
    }
    fillOwnMinX = own.minX;
    fillOwnMinY = own.minY;
    if (r.edgeOn && !SelfTurned(r)) {
      // A copy moved to its place inside the edge outline, turned about the edge outline's anchor, so that both
      // turn about the same point.
      Shift(fillPts, edgeOffX, edgeOffY);
      Box copy;
      TransformPoints(m, ax, ay, edgeW0, edgeH0, fillPts, 0, &copy.minX, &copy.minY, &copy.width, &copy.height);
      // Both minima are in the turned edge outline's coordinates, so their difference is the
      // fill's place inside it. It has to be taken before the fill is moved to (0, 0).
      fillOffX = copy.minX - eb.minX;
      fillOffY = copy.minY - eb.minY;
      Shift(fillPts, -int64_t{copy.minX}, -int64_t{copy.minY});
      fillW = copy.width;
      fillH = copy.height;
    } else {
      if (SelfTurned(r)) {
        Shift(fillPts, -int64_t{own.minX}, -int64_t{own.minY});
      } else {
        TransformPoints(m, ax, ay, w, h, fillPts, 1, nullptr, nullptr, nullptr, nullptr);
      }
      fillW = own.width;
      fillH = own.height;
      if (r.edgeOn) {
        // Fill and edge were turned separately, so both minima enter. A circle of radius 10 with
        // edge 2, doubled about anchor 0.5, has minima -10 and -12: the offset is 2 + 12 - 10 = 4,
        // and 4 + 41 + 4 fills the edge's 49.
        fillOffX = edgeOffX - eb.minX + own.minX;
        fillOffY = edgeOffY - eb.minY + own.minY;
      } else {
        fillOffX = fillOffY = 0;
      }
    }
    if (!r.edgeOn) edgeBox = {0, 0, fillW, fillH};
  } else if (!r.edgeOn) {
    fillOffX = fillOffY = 0;
  }
  // 8. and 12. The shadow's extent and the passes' offsets.
  const uint32_t d = static_cast<uint32_t>(r.shadowDirection);
  // The directions run clockwise from north in eighths, so each side is touched by three of them.
  // Direction 6 with size 4 sets only west: the bitmap grows by 4 in width, and the fill moves 4
  // to the right to make room.
  const int32_t west = r.shadowOn && ShadowFlag(d, {5, 6, 7}) ? s : 0;
  const int32_t north = r.shadowOn && ShadowFlag(d, {0, 1, 7}) ? s : 0;
  const int32_t east = r.shadowOn && ShadowFlag(d, {1, 2, 3}) ? s : 0;
  const int32_t south = r.shadowOn && ShadowFlag(d, {3, 4, 5}) ? s : 0;
  const int32_t growX = r.shadowOn && d != 0 && d != 4 ? s : 0;
  const int32_t growY = r.shadowOn && d != 2 && d != 6 ? s : 0;
  // 10. and 11.
  r.fillOffsetX = west + fillOffX;
  r.fillOffsetY = north + fillOffY;
  r.fillMinX = fillOwnMinX;
  r.fillMinY = fillOwnMinY;
  r.fillWidth = fillW;
  r.fillHeight = fillH;
  // The fill can reach past the edge box after a turn, so the larger extent counts. From here
  // sizes and positions stay in 64 bits until the cap test.
  int64_t bw = std::max<int64_t>(edgeBox.width, int64_t{fillOffX} + fillW) + growX;
  int64_t bh = std::max<int64_t>(edgeBox.height, int64_t{fillOffY} + fillH) + growY;
  int64_t bx, by;
  if (turned) {
    // Chosen so that the fill's minimum lands at the position plus its turned minimum, wherever it
    // sits in the bitmap. Unturned, x 100 with edge 2 and a western shadow of 4 puts the bitmap at
    // 94 and the fill at 94 + 6 = 100.
    bx = int64_t{r.x} + fillOwnMinX - r.fillOffsetX;
    by = int64_t{r.y} + fillOwnMinY - r.fillOffsetY;
  } else {
    bx = int64_t{r.x} - edgeOffX - west;
    by = int64_t{r.y} - edgeOffY - north;
  }
  // Taken before the margins below, so the outer size covers fill, edge and shadow but no room for
  // smoothing or line width.
  r.outerWidth = static_cast<int32_t>(std::min<int64_t>(bw, INT32_MAX));
  r.outerHeight = static_cast<int32_t>(std::min<int64_t>(bh, INT32_MAX));
  // 13.
  if (r.antialias) {
    // Smoothing gets 2 pixels before the shape and 3 after it.
    bw += 5, bh += 5, bx -= 2, by -= 2;
  }
  // 14.
  if (!filled && style.thickness > 1) {
    // A thick line spreads to both sides of its path, so the points move in by half the thickness
    // while the bitmap moves back by as much. Thickness 5 adds 5 to the size and shifts by 2.
    const int32_t tk = style.thickness;
    bw += tk, bh += tk, bx -= tk / 2, by -= tk / 2;
    r.fillWidth += tk, r.fillHeight += tk;
    Shift(fillPts, tk / 2, tk / 2);
  }
  // 15.
  std::span<const qzPoint> fillDraw = fillPts, edgeDraw = edgePts;
  // The first two points of an arc are box corners, not part of the curve. They were needed for
  // bounds and shifts above and must go before drawing, or they would be drawn as vertices.
  if (r.type == QZ_SHAPE_ARC) {
    fillDraw = fillDraw.size() > 2 ? fillDraw.subspan(2) : fillDraw.first(0);
    edgeDraw = edgeDraw.size() > 2 ? edgeDraw.subspan(2) : edgeDraw.first(0);
  }
  // Guards the narrowing casts below: past this test size and position fit 32 bits.
  if (!FitsPictureCap(bw, bh) || bx < INT32_MIN || bx > INT32_MAX || by < INT32_MIN || by > INT32_MAX) {
    restore();
    return kErrOutOfMemory;
  }
  r.bitmapWidth = static_cast<int32_t>(bw);
  r.bitmapHeight = static_cast<int32_t>(bh);
  r.bitmapX = static_cast<int32_t>(bx);
  r.bitmapY = static_cast<int32_t>(by);
  // Left, top, right and bottom distance from the bitmap's border to the fill, in that order; the
  // last two are what remains of the bitmap after fill and offset.
  content.insets[0] = r.fillOffsetX;
  content.insets[1] = r.fillOffsetY;
  content.insets[2] = r.bitmapWidth - r.fillWidth - r.fillOffsetX;
  content.insets[3] = r.bitmapHeight - r.fillHeight - r.fillOffsetY;
  // 16.
  r.blitOnly = !layers && !(flags & (QZ_RENDER_IN_STAGE | QZ_RENDER_REPLACE));
  qzShapeImages img;
  // The deferred shape gets its real matrix back before the layer is added, and the images stay
  // empty.
  if (deferTurn) {
    restore();
  } else if (int rc = RenderShape(r, fillDraw, edgeDraw, west, north, east, south, edgeBox.width, edgeBox.height,
                                  &img)) {
    return rc;
  }
  // 17.
  if (flags & QZ_RENDER_IN_STAGE) {
    const auto update = DrawLayerHooks().updateLayerContent;
    if (!update) return kErrNotSupportedOnPlatform;
    // The hook takes over the images and its result ends the call: a stage render neither adds a
    // layer nor touches the output.
    return update(r.updateLayer, r.oldRect, r.bitmapX, r.bitmapY, r.bitmapWidth, r.bitmapHeight, content.insets,
                  std::move(img.bitmap), std::move(img.mask), std::move(img.alpha), flags);
  }
  const qzLayerOptions* options = r.options;
  const bool ownLayer = layers && options && options->needsLayer;
  // Borrowed pointers for the blit without layers. Once the images have moved into a layer they
  // must no longer be used, hence the reset to null after the add.
  const qzBitmap* bitmap = img.bitmap.get();
  const qzPlane* mask = img.mask.get();
  const qzPlane* alpha = img.alpha.get();
  // 18. The layer takes the images; what is blitted below only names the rectangle to recompose.
  if (layers) {
    qzLayer* insertAt = (flags & QZ_RENDER_REPLACE) ? r.replaceLayer : nullptr;
    if (int rc = AddShapeLayer(r.type, r.bitmapX, r.bitmapY, r.bitmapWidth, r.bitmapHeight, t, options,
                               std::move(img.bitmap), std::move(img.mask), std::move(img.alpha), content, insertAt,
                               flags | QZ_RENDER_SCALING_STAGE))
      return rc;
    bitmap = nullptr, mask = nullptr, alpha = nullptr;
  }
  // 19.
  if ((flags & (QZ_RENDER_REPLACE | QZ_RENDER_HIDDEN)) || ownLayer) return 0;
  // The anchor's share of the size is truncated towards zero: width 21 at anchor 0.5 moves the
  // picture left by 10.
  const int32_t x = static_cast<int32_t>(int64_t{r.bitmapX} - static_cast<int64_t>(std::trunc(r.width * t->anchorx)));
  const int32_t y = static_cast<int32_t>(int64_t{r.bitmapY} - static_cast<int64_t>(std::trunc(r.height * t->anchory)));
  PlaceShapeBitmap(display, bitmap, mask, alpha, x, y, r.bitmapWidth, r.bitmapHeight);
  // 20. Without layers the images go with `img`.
  return 0;
}

// Does nothing without a current output. The images are only borrowed, and null ones are passed on
// as they are; DrawShape does so when a layer already owns the picture.
void PlaceShapeBitmap(qzDisplay* display, const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha, int32_t x,
                      int32_t y, int32_t width, int32_t height) {
  const qzOutputRecord* out = CurrentOutput();
  if (!out) return;
  if (display->outputMode == QZ_OUTPUT_MODE_BGPIC) {
    AddRectToList(&display->buffers->dirtyRects, x, y, width, height);
    return;
  }
  // Both conditions count: a layer-scaled display whose factors are exactly 1 still blits here.
  if (display->outputMode == QZ_OUTPUT_MODE_DISPLAY && IsLayerScaled(display) &&
      (display->scaleX != 1.0 || display->scaleY != 1.0))
    return;
  SAFEBLT(bitmap, 0, 0, display->buffers->outBitmap, x, y, width, height, width, height, out->displayWidth,
          out->displayHeight, kShapeBlit, mask, alpha, out->clipRegion);
}

// Takes ownership of the images; if it returns early they are released with the parameters. The
// request lives only for this call, so the hook has to move or copy out what it wants to keep, and
// transform and options are merely borrowed.
int AddShapeLayer(int32_t type, int32_t x, int32_t y, int32_t width, int32_t height, const qzLayerTransform* transform,
                  const qzLayerOptions* options, qzBitmapPtr bitmap, qzPlanePtr mask, qzPlanePtr alpha,
                  const qzShapeContent& content, qzLayer* insertAt, int flags) {
  const auto add = DrawLayerHooks().addShapeLayer;
  if (!add) return kErrNotSupportedOnPlatform;
  qzShapeLayerRequest rq;
  rq.type = type;
  rq.x = x, rq.y = y, rq.width = width, rq.height = height;
  rq.transform = transform;
  rq.options = options;
  rq.bitmap = std::move(bitmap);
  rq.mask = std::move(mask);
  rq.alpha = std::move(alpha);
  // Copying the content copies the vertex list, which can throw; the exception is turned into an
  // error code here.
  try {
    rq.content = content;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  if (type != QZ_SHAPE_POLYGON) rq.content.vertices.clear();
  rq.insertAt = insertAt;
  rq.flags = flags;
  return add(&rq);
}

namespace {

// Starts from a zeroed request, so fields an entry does not set stay 0 or null. The layer is
// always stored as replaceLayer, but DrawShape reads that only with QZ_RENDER_REPLACE.
qzShape Request(int32_t type, qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y,
                uint32_t colour, qzLayerTransform* transform, qzLayerOptions* options, int flags) {
  qzShape r{};
  r.type = type;
  r.x = x;
  r.y = y;
  r.color = colour;
  r.style = style;
  r.transform = transform;
  r.options = options;
  if (flags & QZ_RENDER_IN_STAGE) {
    r.updateLayer = layer;
    r.oldRect = oldRect;
  }
  r.replaceLayer = layer;
  return r;
}

}  // namespace

int RedrawPolygonShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y, int32_t width,
                       int32_t height, const qzPointD* vertices, int32_t count, uint32_t colour,
                       qzLayerTransform* transform, qzLayerOptions* options, int flags) {
  qzShape r = Request(QZ_SHAPE_POLYGON, layer, oldRect, style, x, y, colour, transform, options, flags);
  r.width = width;
  r.height = height;
  r.vertices = vertices;
  r.vertexCount = count;
  return DrawShape(r, flags);
}

int RedrawEllipseShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t type, int32_t x, int32_t y,
                       int32_t xRadius, int32_t yRadius, uint32_t colour, qzLayerTransform* transform,
                       qzLayerOptions* options, int flags) {
  if (xRadius < 1 || yRadius < 1) return kErrWrongUsage;
  // Tested in 64 bits before the 32-bit sums below, which therefore cannot overflow. The largest
  // radius that passes is 16383, giving a side of 32767, and then only if the other side keeps the
  // total within the cap.
  if (!FitsPictureCap(2 * int64_t{xRadius} + 1, 2 * int64_t{yRadius} + 1)) return kErrOutOfMemory;
  qzShape r = Request(type, layer, oldRect, style, x, y, colour, transform, options, flags);
  r.xRadius = xRadius;
  r.yRadius = yRadius;
  r.width = 2 * xRadius + 1;
  r.height = 2 * yRadius + 1;
  return DrawShape(r, flags);
}

int RedrawArcShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y, int32_t xRadius,
                   int32_t yRadius, int32_t start, int32_t end, uint32_t colour, int32_t clockwise,
                   qzLayerTransform* transform, qzLayerOptions* options, int flags) {
  if (xRadius < 1 || yRadius < 1 || start < 0 || end < 0) return kErrWrongUsage;
  // An empty sweep counts as success and draws nothing; a full ellipse has to be asked for as 0 to
  // 360, not as two equal angles.
  if (start == end) return 0;
  if (!FitsPictureCap(2 * int64_t{xRadius} + 1, 2 * int64_t{yRadius} + 1)) return kErrOutOfMemory;
  qzShape r = Request(QZ_SHAPE_ARC, layer, oldRect, style, x, y, colour, transform, options, flags);
  r.xRadius = xRadius;
  r.yRadius = yRadius;
  r.width = 2 * xRadius + 1;
  r.height = 2 * yRadius + 1;
  r.startAngle = start;
  r.endAngle = end;
  r.clockwise = clockwise;
  return DrawShape(r, flags);
}
