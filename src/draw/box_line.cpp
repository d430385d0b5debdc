/*
 * Draws boxes and lines by one of several routes. Both entry points resolve the position, then try
 * to paint straight into the window and its background copies, or into the selected brush, mask or
 * alpha channel. When clipping, sprites, transparency, layers or flags rule that out, they build a
 * picture with its own mask or alpha plane and hand it to a layer or place it on the output.
 * Rounded, transformed, antialiased or thick-framed boxes go to DrawShape instead. Positions are
 * computed in 64 bits and narrowed after clipping, a range check or clamping.
 */
#include "draw/box_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/error_codes.h"
#include "base/number.h"
#include "draw/draw_hooks.h"
#include "draw/draw_shape.h"
#include "draw/pixel_ops.h"
#include "draw/raster.h"
#include "draw/shape_layer.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/geometry.h"
#include "graphics/graphics_library.h"
#include "graphics/imageops.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "graphics/transform.h"
#include "platform/qzos.h"

namespace {

// Uses 64 bits so that sums of int32 positions, sizes, edges and shadows cannot overflow. A width
// or height of 0 or less means empty, which is how Intersect reports rectangles that do not meet.
struct Rect {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
};

// Gives only the bounding box of the clip region. A region with a mask needs more than this, so
// the callers test clip->mask before they draw directly.
Rect ClipRectOf(const qzOutputRecord* out) {
  if (const qzClipRegion* c = out->clipRegion) return {c->x, c->y, c->width, c->height};
  return {0, 0, out->displayWidth, out->displayHeight};
}

// When given, sides tells which edges of a lie outside b. For a = {-5, 0, 20, 10} and b = {0, 0,
// 10, 10} the result is {0, 0, 10, 10} with left and right set, as a reached from -5 to 15.
Rect Intersect(const Rect& a, const Rect& b, qzSideClip* sides = nullptr) {
  const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (sides) {
    sides->left = a.x < b.x;
    sides->top = a.y < b.y;
    sides->right = a.x + a.w > b.x + b.w;
    sides->bottom = a.y + a.h > b.y + b.h;
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// A rectangle cut to an image of w x h, as int32 for the primitives; false when nothing is left.
bool Cut(const Rect& r, int32_t w, int32_t h, int32_t out[4]) {
  const Rect c = Intersect(r, {0, 0, w, h});
  if (c.Empty()) return false;
  out[0] = static_cast<int32_t>(c.x), out[1] = static_cast<int32_t>(c.y);
  out[2] = static_cast<int32_t>(c.w), out[3] = static_cast<int32_t>(c.h);
  return true;
}

// A null bitmap or one without pixels is skipped, so callers may pass a copy that does not exist.
// The top byte of a colour is its transparency and is removed here.
void FillBitmap(qzBitmap* b, const Rect& r, uint32_t colour) {
  int32_t c[4];
  if (b && b->pixels && Cut(r, b->width, b->height, c)) FillBitmapRect(b, c[0], c[1], c[2], c[3], colour & 0xFFFFFFu);
}
void TintBitmap(qzBitmap* b, const Rect& r, uint32_t colour, int32_t level) {
  int32_t c[4];
  if (b && b->pixels && Cut(r, b->width, b->height, c)) TintImage(b, c[0], c[1], c[2], c[3], colour & 0xFFFFFFu, level);
}
void FillMask(qzPlane* m, const Rect& r, int32_t mode) {
  int32_t c[4];
  if (m && m->data && Cut(r, m->width, m->height, c)) FillMaskRect(m, c[0], c[1], c[2], c[3], mode);
}
void FillAlpha(qzPlane* a, const Rect& r, int32_t level) {
  int32_t c[4];
  if (a && a->data && Cut(r, a->width, a->height, c)) FillAlphaRect(a, c[0], c[1], c[2], c[3], level);
}
// Cutting to 0 .. INT32_MAX drops the negative part and makes the int32 casts exact.
void FillWindow(qzDisplay* d, const Rect& r, uint32_t colour) {
  const Rect c = Intersect(r, {0, 0, INT32_MAX, INT32_MAX});
  if (!c.Empty())
    qzosWindowRectFill(d, static_cast<int32_t>(c.x), static_cast<int32_t>(c.y), static_cast<int32_t>(c.w),
                       static_cast<int32_t>(c.h), colour & 0xFFFFFFu);
}

// CurrentMaskMode counts only when no bitmap is selected; beside a bitmap the mask is written with
// MASKVANILLACOPY.
int32_t OutputMaskMode(bool hasBitmap) { return hasBitmap ? MASKVANILLACOPY : CurrentMaskMode; }
// An intensity of -1 counts as 255, and a selected bitmap gives 255 whatever the intensity is.
int32_t OutputAlphaLevel(bool hasBitmap) {
  return hasBitmap || CurrentAlphaIntensity == -1 ? 255 : CurrentAlphaIntensity;
}

// Answers false when the output has no sprites or no compositor hook is installed. The sprites
// test comes first because the downcast relies on the record being a qzBGPic.
bool OverlapsSprites(const qzOutputRecord* out, const Rect& r) {
  if (!out->sprites) return false;
  const auto overlaps = CompositorHooks().rectOverlapsSprites;
  if (!overlaps) return false;
  const auto c32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return overlaps(static_cast<const qzBGPic*>(out), c32(r.x), c32(r.y), c32(r.w), c32(r.h));
}

// The box's texture tiled from the rectangle's corner.
int TileTexture(const qzDrawStyle& style, qzBitmap* dst, const Rect& r) {
  qzBrush* brush = nullptr;
  // The brush is looked up before the rectangle is cut, so a failed lookup is returned even when
  // nothing would be painted.
  if (int rc = FindBrush(style.texture, &brush, 0)) return rc;
  if (!brush->bitmap) return kErrCouldNotLockBitmap;
  int32_t c[4];
  if (dst && dst->pixels && Cut(r, dst->width, dst->height, c) && brush->width > 0 && brush->height > 0)
    BlitTiled(dst, c[0], c[1], c[2], c[3], brush->bitmap.get(), brush->width, brush->height);
  return 0;
}

// The gradient spans the rectangle left after cutting, not the one passed in, so a box that is
// partly outside would get a compressed gradient. DrawBoxShape therefore sends clipped gradients
// through the bitmap path.
void Gradient(const qzDrawStyle& style, qzBitmap* dst, const Rect& r) {
  int32_t c[4];
  if (dst && dst->pixels && Cut(r, dst->width, dst->height, c))
    DRAWGRADIENT(dst, c[0], c[1], c[2], c[3], style.gradientStart, style.gradientEnd, style.gradientAngle);
}

// Copies the window's part of the background copy, or in auto-scale mode the whole composed copy scaled.
void ShowOnWindow(qzDisplay* d, const Rect& r) {
  qzDisplayBuffers& b = *d->buffers;
  if (IsAutoScaled(d)) {
    if (b.composed) BlitToWindow(b.composed.get(), 0, 0, d, 0, 0, 0, 0, QZ_WINDOW_BLIT_SCALED);
    return;
  }
  int32_t c[4];
  if (b.background && Cut(r, b.background->width, b.background->height, c))
    BlitToWindow(b.background.get(), c[0], c[1], d, c[0], c[1], c[2], c[3], 0);
}

// Limits the copy to the smaller of the two bitmaps, so that neither the read nor the write leaves
// its pixels.
void CopyToComposed(qzDisplay* d, const Rect& r) {
  qzDisplayBuffers& b = *d->buffers;
  int32_t c[4];
  if (b.background && b.composed &&
      Cut(r, std::min(b.background->width, b.composed->width), std::min(b.background->height, b.composed->height), c))
    BLTBITMAP(b.background.get(), c[0], c[1], b.composed.get(), c[0], c[1], c[2], c[3]);
}

int32_t ShadowSide(uint32_t d, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == d) return 1;
  return 0;
}

// Values beyond the int32 range stick at its ends instead of wrapping to the opposite side.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// Draws a frame one pixel thick just inside the rectangle, as four strips. The rectangle may
// already be clipped: a side marked in sides was cut off, so its strip is left out rather than
// drawn along the clip edge. Each of bitmap, mask and alpha may be null.
void DrawBoxFrame(qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                  const qzSideClip& sides, uint32_t colour, int32_t transparency, int32_t alphaLevel,
                  int32_t maskMode) {
  const int64_t X = x, Y = y, W = width, H = height;
  if (W < 1 || H < 1) return;
  const Rect top{X, Y, W, 1}, right{X + W - 1, Y, 1, H}, left{X, Y, 1, H}, bottom{X, Y + H - 1, W, 1};
  qzDisplay* display = CurrentDisplay();
  // A null bitmap stands for the window, but only while the display itself is the output;
  // otherwise just the planes are drawn.
  const bool window = !bitmap && display && display->outputMode == QZ_OUTPUT_MODE_DISPLAY;
  if (bitmap || window) {
    const auto fill = [&](const Rect& r) {
      if (window) FillWindow(display, r, colour);
      else FillBitmap(bitmap, r, colour);
    };
    // Opaque strips may share their corner pixels, since painting the same colour twice changes
    // nothing. The window takes this branch too, whatever the transparency.
    if (!transparency || window) {
      if (!sides.top) fill(top);
      if (!sides.right) fill(right);
      if (!sides.left) fill(left);
      if (!sides.bottom) fill(bottom);
    } else {
      const int32_t level = 255 - transparency;
      // With a width or height of 1 two opposite strips coincide, so only one is tinted; tinting
      // both would blend the same pixels twice.
      if (W == 1 && H == 1) {
        if (!sides.left && !sides.top) TintBitmap(bitmap, top, colour, level);
      } else if (W == 1) {
        if (!sides.left) TintBitmap(bitmap, left, colour, level);
      } else if (H == 1) {
        if (!sides.top) TintBitmap(bitmap, top, colour, level);
      } else {
        // The strips are shortened so that each corner is tinted once. An uncut 4 x 3 frame gets 3
        // pixels on top, 2 right, 2 left and 3 at the bottom: 10, its whole border. Where a
        // neighbouring strip is cut away, the remaining one takes over the corner and keeps its
        // full length.
        if (!sides.top) TintBitmap(bitmap, {X, Y, sides.right ? W : W - 1, 1}, colour, level);
        if (!sides.right) TintBitmap(bitmap, {X + W - 1, Y, 1, sides.bottom ? H : H - 1}, colour, level);
        if (!sides.left) TintBitmap(bitmap, {X, sides.top ? Y : Y + 1, 1, sides.top ? H : H - 1}, colour, level);
        if (!sides.bottom)
          TintBitmap(bitmap, {sides.left ? X : X + 1, Y + H - 1, sides.left ? W : W - 1, 1}, colour, level);
      }
    }
  }
  for (const auto& [r, cut] : {std::pair{top, sides.top}, std::pair{right, sides.right}, std::pair{left, sides.left},
                               std::pair{bottom, sides.bottom}}) {
    if (cut) continue;
    FillMask(mask, r, maskMode);
    FillAlpha(alpha, r, alphaLevel);
  }
}

// Clips a line along one axis: the a values are moved into low .. high, both inclusive, and the b
// values follow the slope. Calling it again with the axes swapped clips the other direction. False
// means both ends lie beyond the same limit. With limits 0 and 9, the line (-10, 0) to (10, 20)
// becomes (0, 10) to (9, 19).
bool ClipLineToRect(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t low, int32_t high) {
  if ((*a1 < low && *a2 < low) || (*a1 > high && *a2 > high)) return false;
  // The slope comes from these copies of the ends, so moving the first end does not disturb the
  // calculation for the second.
  const int64_t A1 = *a1, B1 = *b1, A2 = *a2, B2 = *b2;
  const auto along = [&](int64_t a) {
    // The slope times the distance in 64 bits; A1 != A2 here, as one end lies inside.
    return static_cast<int64_t>(
               std::trunc(static_cast<double>(B2 - B1) * static_cast<double>(a - A1) / static_cast<double>(A2 - A1))) +
           B1;
  };
  if (A1 < low) *a1 = low, *b1 = Clamp32(along(low));
  else if (A1 > high) *a1 = high, *b1 = Clamp32(along(high));
  if (A2 < low) *a2 = low, *b2 = Clamp32(along(low));
  else if (A2 > high) *a2 = high, *b2 = Clamp32(along(high));
  return true;
}

// Draws an untransformed square-cornered box itself, with optional edge and shadow, and passes
// other kinds to DrawShape. It works out the outer size first, then whether direct painting is
// possible, and otherwise composes a picture. QZ_RENDER_IN_STAGE supplies new pixels for an
// existing layer, while QZ_RENDER_REPLACE passes layer on as the one to replace.
int DrawBoxShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* styleIn, int32_t x, int32_t y, int32_t width,
                 int32_t height, uint32_t colour, int32_t roundLevel, qzLayerTransform* transform,
                 qzLayerOptions* options, int flags) {
  // 1.
  if (width < 1 || height < 1) return kErrWrongUsage;
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->buffers || !CurrentOutput()) return kErrWrongUsage;
  qzLayerTransform identity{};
  ResetTransform(&identity);
  // From here on transform is never null, so the later steps need no test for it.
  if (!transform) transform = &identity;
  const qzDrawStyle& global = styleIn ? *styleIn : *GetDrawStyle();
  // 2.
  roundLevel = std::clamp(roundLevel, 0, 100);
  // The code below knows neither round corners, turning, soft edges nor frames thicker than one
  // pixel, so any of these leaves here.
  if (roundLevel > 0 || !IsIdentity(transform) || (global.fillStyle == QZ_FILLNONE && global.thickness > 1) ||
      (global.formStyle & QZ_FORM_ANTIALIAS)) {
    qzShape r{};
    r.type = QZ_SHAPE_BOX;
    r.x = x, r.y = y, r.width = width, r.height = height;
    r.color = colour;
    r.style = const_cast<qzDrawStyle*>(&global);
    r.transform = transform;
    r.options = options;
    r.roundLevel = roundLevel;
    r.replaceLayer = layer;
    // The layer to update is set only in the render stage; replaceLayer above is filled in either
    // way.
    if (flags & QZ_RENDER_IN_STAGE) r.updateLayer = layer, r.oldRect = oldRect;
    return DrawShape(r, flags);
  }
  // 3.
  qzShapeContent content;
  // The style is copied into the content, which a new layer receives, and the rest of the routine
  // reads that copy.
  content.style = global;
  const qzDrawStyle& style = content.style;
  const bool filledStyle = style.fillStyle != QZ_FILLNONE;
  // Edge and shadow exist only around a filled box. For QZ_FILLNONE both sizes become 0, which
  // switches off every later step that tests e or s.
  const int64_t e = (style.formStyle & QZ_FORM_EDGE) && filledStyle ? style.edgeSize : 0;
  const int64_t s = (style.formStyle & QZ_FORM_SHADOW) && filledStyle ? style.shadowSize : 0;
  if (flags & QZ_RENDER_REPLACE) UpdateLayerMatrix(transform, width, height);
  if (int rc = PrepareSelected(display)) return rc;
  qzOutputRecord* out = CurrentOutput();
  const int32_t X = ResolveXPosition(x, width, 0, transform->anchorx);
  const int32_t Y = ResolveYPosition(y, height, 0, transform->anchory);
  content.colour = colour;
  content.givenX = X, content.givenY = Y;
  content.width = width, content.height = height;
  // 4.
  const uint32_t d = style.shadowDirection;
  // Directions run clockwise from 0 at the top: 2 is right, 4 is down, 6 is left and odd numbers
  // are the diagonals. At most one of west and east, and one of north and south, is non-zero.
  const int64_t west = s && ShadowSide(d, {5, 6, 7}) ? s : 0, north = s && ShadowSide(d, {0, 1, 7}) ? s : 0;
  const int64_t east = s && ShadowSide(d, {1, 2, 3}) ? s : 0, south = s && ShadowSide(d, {3, 4, 5}) ? s : 0;
  // The shadow is as large as the edged box and merely shifted, so it widens the picture unless it
  // falls straight up or down, and heightens it unless it falls straight left or right.
  const int64_t growX = s && d != 0 && d != 4 ? s : 0, growY = s && d != 2 && d != 6 ? s : 0;
  const int64_t ew = int64_t{width} + 2 * e, eh = int64_t{height} + 2 * e;
  const int64_t bw = ew + growX, bh = eh + growY;
  // The outer corner moves out by the edge and by a shadow on the left or top. A 100 x 50 box with
  // edge 2 and shadow 5 in direction 3 gives a picture of 109 x 59 whose corner is 2 pixels left
  // of and above the box.
  const int64_t bx = int64_t{X} - e - west, by = int64_t{Y} - e - north;
  content.insets[0] = static_cast<int32_t>(west + e);
  content.insets[1] = static_cast<int32_t>(north + e);
  // The insets are the margins between the picture and the box proper, as left, top, right,
  // bottom. In the 109 x 59 example they are 2, 2, 7 and 7.
  content.insets[2] = Clamp32(bw - width - west - e);
  content.insets[3] = Clamp32(bh - height - north - e);
  // The anchor point goes where the script said.
  const int64_t adx = static_cast<int64_t>(std::trunc(width * transform->anchorx));
  // The offset is measured on the box without edge and shadow, so adding those does not move the
  // anchor point. A height of 50 with anchor 0.5 gives 25.
  const int64_t ady = static_cast<int64_t>(std::trunc(height * transform->anchory));
  // 5.
  const int32_t t = static_cast<int32_t>(colour >> 24);
  // The transparency of an edge or shadow counts only if that part is drawn; otherwise a leftover
  // style colour would force an alpha plane.
  const int32_t te = e ? static_cast<int32_t>(style.edgeColor >> 24) : 0;
  const int32_t ts = s ? static_cast<int32_t>(style.shadowColor >> 24) : 0;
  const uint32_t rgb = colour & 0xFFFFFFu;
  // 6.
  const int32_t mode = display->outputMode;
  const qzClipRegion* clip = out->clipRegion;
  const bool layers = display->layersOn != 0;
  // Direct painting needs a target that can take the box without composing. On the display that
  // excludes layers, edge, shadow, transparency and a background with alpha. On a bitmap,
  // transparency together with an edge or shadow is excluded, because the fill would blend with
  // the parts just painted under it. The comparison with QZ_FILLGRADIENT also keeps textures away
  // from the window switch below, whose default case draws a frame.
  bool direct = (IsSelectedPlane(mode) ||
                 (mode == QZ_OUTPUT_MODE_DISPLAY && style.fillStyle <= QZ_FILLGRADIENT && !layers && !e && !s)) &&
                !(t && mode == QZ_OUTPUT_MODE_DISPLAY) &&
                !((ts || t || te) && mode == QZ_OUTPUT_MODE_BITMAP && (e || s)) && !(clip && clip->mask) &&
                !(mode == QZ_OUTPUT_MODE_DISPLAY && out->current.alpha) &&
                !(flags & (QZ_RENDER_IN_STAGE | QZ_RENDER_REPLACE));
  // 7.
  if (direct) {
    const Rect area = ClipRectOf(out);
    // This is the picture's corner on the target after the anchor shift. Shadow and edge start at
    // the same offsets from it as in the composed picture of step 8.
    const int64_t ox = bx - adx, oy = by - ady;
    const Rect shadowR = Intersect({ox + east, oy + south, ew, eh}, area);
    const Rect edgeR = Intersect({ox + west, oy + north, ew, eh}, area);
    qzSideClip sides;
    const Rect fillFull{int64_t{X} - adx, int64_t{Y} - ady, width, height};
    const Rect fillR = Intersect(fillFull, area, &sides);
    const bool anyCut = sides.left || sides.right || sides.top || sides.bottom;
    // On the display a direct box has no edge or shadow, so an invisible fill means nothing to
    // draw. On other targets these may still reach into the clip area.
    if (fillR.Empty() && mode == QZ_OUTPUT_MODE_DISPLAY) return 0;
    // A cut gradient would be squeezed into the visible part, and tiles cut on the left or top
    // would start at the wrong place. A texture cut only on the right or bottom keeps its starting
    // corner and stays direct. Boxes over sprites go to the bitmap path as well.
    if ((style.fillStyle == QZ_FILLGRADIENT && anyCut) ||
        (style.fillStyle == QZ_FILLTEXTURE && (sides.left || sides.top)) || OverlapsSprites(out, fillR))
      direct = false;
    if (direct && mode == QZ_OUTPUT_MODE_DISPLAY) {
      qzDisplayBuffers& b = *display->buffers;
      const bool scaled = IsAutoScaled(display);
      qzBitmap* background = b.background.get();
      switch (style.fillStyle) {
        case QZ_FILLCOLOR:
          // Without scaling, the window and the background copy are painted with the same
          // rectangle. With auto-scaling the window shows the composed copy instead, so that one
          // is painted and then shown.
          if (!scaled) FillWindow(display, fillR, rgb);
          FillBitmap(background, fillR, rgb);
          if (scaled) {
            FillBitmap(b.composed.get(), fillR, rgb);
            ShowOnWindow(display, fillR);
          }
          break;
        case QZ_FILLGRADIENT:
          // The gradient is computed once, in the background copy; the composed copy and the
          // window receive it by copying.
          Gradient(style, background, fillR);
          if (scaled) CopyToComposed(display, fillR);
          ShowOnWindow(display, fillR);
          break;
        // Only QZ_FILLNONE gets here. The call with a null bitmap draws on the window, the others
        // on the copies.
        default: {
          const int32_t fx = Clamp32(fillR.x), fy = Clamp32(fillR.y);
          const int32_t fw = Clamp32(fillR.w), fh = Clamp32(fillR.h);
          if (!scaled) DrawBoxFrame(nullptr, nullptr, nullptr, fx, fy, fw, fh, sides, rgb, 0, 255, 0);
          DrawBoxFrame(background, nullptr, nullptr, fx, fy, fw, fh, sides, rgb, 0, 255, 0);
          if (scaled && b.composed) {
            DrawBoxFrame(b.composed.get(), nullptr, nullptr, fx, fy, fw, fh, sides, rgb, 0, 255, 0);
            ShowOnWindow(display, fillR);
          }
          break;
        }
      }
      return 0;
    }
    if (direct) {
      qzDisplayBuffers& b = *display->buffers;
      qzBitmap* bitmap = b.outBitmap;
      // There is no bitmap when a mask or alpha channel alone is selected; then only the planes
      // below are changed.
      if (bitmap) {
        // The order matters: the edge covers part of the shadow and the fill covers the middle of
        // the edge, leaving a ring of the edge's width.
        if (s) FillBitmap(bitmap, shadowR, style.shadowColor);
        if (e) FillBitmap(bitmap, edgeR, style.edgeColor);
        switch (style.fillStyle) {
          case QZ_FILLCOLOR:
            // Transparency 0 is opaque and 255 invisible, while the tint level runs the other way:
            // 0x40 gives 255 - 64 = 191.
            if (t) TintBitmap(bitmap, fillR, rgb, 255 - t);
            else FillBitmap(bitmap, fillR, rgb);
            break;
          case QZ_FILLNONE:
            DrawBoxFrame(bitmap, nullptr, nullptr, Clamp32(fillR.x), Clamp32(fillR.y), Clamp32(fillR.w),
                         Clamp32(fillR.h), sides, rgb, t, 255, 0);
            break;
          case QZ_FILLGRADIENT: Gradient(style, bitmap, fillR); break;
          default: {
            // The tiles start at the box's corner, which clipping has not moved.
            if (int rc = TileTexture(style, bitmap, fillR)) return rc;
            break;
          }
        }
      }
      // A gradient or texture supplies colours only, so without a bitmap its fill leaves the
      // planes untouched.
      const bool planeFill = bitmap || (style.fillStyle != QZ_FILLGRADIENT && style.fillStyle != QZ_FILLTEXTURE);
      // The edge rectangle encloses the fill, so one plane fill with it marks both.
      const Rect solid = e ? edgeR : fillR;
      if (qzPlane* m = b.outMask) {
        const int32_t mm = OutputMaskMode(bitmap != nullptr);
        if (s) FillMask(m, shadowR, mm);
        if (planeFill) {
          if (style.fillStyle == QZ_FILLNONE)
            DrawBoxFrame(nullptr, m, nullptr, Clamp32(fillR.x), Clamp32(fillR.y), Clamp32(fillR.w), Clamp32(fillR.h),
                         sides, 0, 0, 0, mm);
          else FillMask(m, solid, mm);
        }
      }
      if (qzPlane* a = b.outAlpha) {
        const int32_t level = OutputAlphaLevel(bitmap != nullptr);
        if (s) FillAlpha(a, shadowR, level);
        if (planeFill) {
          if (style.fillStyle == QZ_FILLNONE)
            DrawBoxFrame(nullptr, nullptr, a, Clamp32(fillR.x), Clamp32(fillR.y), Clamp32(fillR.w), Clamp32(fillR.h),
                         sides, 0, 0, level, 0);
          else FillAlpha(a, solid, level);
        }
      }
      return 0;
    }
  }
  // 8. The bitmap path.
  if (!FitsPictureCap(bw, bh) || bx < INT32_MIN || bx > INT32_MAX || by < INT32_MIN || by > INT32_MAX)
    return kErrOutOfMemory;
  // The checks above keep the size and corner within int32, so the casts here and in the layer
  // calls lose nothing.
  const int32_t W = static_cast<int32_t>(bw), H = static_cast<int32_t>(bh);
  qzShapeImages img;
  img.bitmap.reset(AllocBitmap(W, H));
  if (!img.bitmap) return kErrOutOfMemory;
  // Clearing gives the areas no rectangle paints, such as the two corners left free beside a
  // diagonal shadow, a defined value. The product is formed in size_t to avoid an int32 overflow.
  std::fill_n(reinterpret_cast<uint32_t*>(img.bitmap->pixels), static_cast<size_t>(W) * static_cast<size_t>(H), 0u);
  // Exactly one plane is made: alpha if the fill, edge or shadow is transparent, otherwise a mask.
  if (t || te || ts) img.alpha.reset(AllocAlphaPlane(W, H, 1));
  else img.mask.reset(AllocMaskPlane(W, H, 1));
  if (!img.alpha && !img.mask) return kErrOutOfMemory;
  const bool pattern = style.fillStyle == QZ_FILLGRADIENT || style.fillStyle == QZ_FILLTEXTURE;
  const int32_t E = static_cast<int32_t>(e);
  // Shadow, edge and fill are laid in this order, as in the direct path, so that each later part
  // covers the middle of the earlier one.
  if (s)
    FillRectImage(img.bitmap.get(), static_cast<int32_t>(east), static_cast<int32_t>(south), static_cast<int32_t>(ew),
                  static_cast<int32_t>(eh), img.mask.get(), img.alpha.get(), style.shadowColor, ts, filledStyle);
  if (e)
    FillRectImage(img.bitmap.get(), static_cast<int32_t>(west), static_cast<int32_t>(north), static_cast<int32_t>(ew),
                  static_cast<int32_t>(eh), img.mask.get(), img.alpha.get(), style.edgeColor, te, filledStyle);
  const int32_t fx = static_cast<int32_t>(west) + E, fy = static_cast<int32_t>(north) + E;
  // For a gradient or texture the bitmap is withheld and only the plane is filled; the calls that
  // follow supply the colours. With west 5 and edge 2 the fill starts at column 7 of the picture.
  FillRectImage(pattern ? nullptr : img.bitmap.get(), fx, fy, width, height, img.mask.get(), img.alpha.get(), rgb, t,
                filledStyle);
  if (style.fillStyle == QZ_FILLGRADIENT) Gradient(style, img.bitmap.get(), {fx, fy, width, height});
  if (style.fillStyle == QZ_FILLTEXTURE)
    if (int rc = TileTexture(style, img.bitmap.get(), {fx, fy, width, height})) return rc;
  // 9.
  if (flags & QZ_RENDER_IN_STAGE) {
    // The updating routine is reached through a hook, and without it the call fails. When present
    // it takes over the picture, its planes and the insets, and nothing is placed here.
    const auto update = DrawLayerHooks().updateLayerContent;
    if (!update) return kErrNotSupportedOnPlatform;
    return update(layer, oldRect, static_cast<int32_t>(bx), static_cast<int32_t>(by), W, H, content.insets,
                  std::move(img.bitmap), std::move(img.mask), std::move(img.alpha), flags);
  }
  // These plain pointers serve the case without layers, where img still owns the pictures when
  // they are placed.
  const qzBitmap* bitmap = img.bitmap.get();
  const qzPlane* mask = img.mask.get();
  const qzPlane* alpha = img.alpha.get();
  // 10.
  if (layers) {
    // The layer gets the corner without the anchor shift, together with the transform that holds
    // the anchor.
    if (int rc = AddShapeLayer(QZ_SHAPE_BOX, static_cast<int32_t>(bx), static_cast<int32_t>(by), W, H, transform,
                               options, std::move(img.bitmap), std::move(img.mask), std::move(img.alpha), content,
                               (flags & QZ_RENDER_REPLACE) ? layer : nullptr, flags | QZ_RENDER_SCALING_STAGE))
      return rc;
    // The images have been moved away, so the plain pointers must not be used again. The placing
    // call then gets just position and size.
    bitmap = nullptr, mask = nullptr, alpha = nullptr;
  }
  // 11.
  if ((flags & (QZ_RENDER_REPLACE | QZ_RENDER_HIDDEN)) || (layers && options && options->needsLayer)) return 0;
  // Here the anchor shift is applied, unlike in the layer call above, because no transform is
  // passed along.
  PlaceShapeBitmap(display, bitmap, mask, alpha, Clamp32(bx - adx), Clamp32(by - ady), W, H);
  return 0;
}

// Draws a line from (x1, y1) to (x2, y2), ends included; x and y are only recorded in the content.
// It tries the window, then a selected plane, and last composes a picture just large enough for
// the line. The flags choose between stage, replace and normal drawing as in DrawBoxShape.
int DrawLineShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* styleIn, int32_t x, int32_t y, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, uint32_t colour, int32_t thickness, qzLayerTransform* transform,
                  qzLayerOptions* options, int flags) {
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->buffers || !CurrentOutput()) return kErrWrongUsage;
  qzLayerTransform identity{};
  ResetTransform(&identity);
  if (!transform) transform = &identity;
  qzShapeContent content;
  content.style = styleIn ? *styleIn : *GetDrawStyle();
  // 1.
  const int32_t t = static_cast<int32_t>(colour >> 24);
  const bool aa = (content.style.formStyle & QZ_FORM_ANTIALIAS) != 0;
  const uint32_t rgb = colour & 0xFFFFFFu;
  // 2.
  if (int rc = PrepareSelected(display)) return rc;
  qzOutputRecord* out = CurrentOutput();
  const bool clipMask = out->clipRegion && out->clipRegion->mask;
  // 3.
  int64_t X1 = ResolveXPosition(x1, 1, 0, transform->anchorx), Y1 = ResolveYPosition(y1, 1, 0, transform->anchory);
  // Each end is resolved as an object of size 1, independently of the other.
  int64_t X2 = ResolveXPosition(x2, 1, 0, transform->anchorx), Y2 = ResolveYPosition(y2, 1, 0, transform->anchory);
  // 4.
  content.givenX = x, content.givenY = y;
  // Both ends count, so 10 to 14 is 5 pixels wide. The difference is taken in 64 bits because it
  // can exceed int32.
  content.width = Clamp32(std::llabs(int64_t{x2} - x1) + 1);
  content.height = Clamp32(std::llabs(int64_t{y2} - y1) + 1);
  content.x1 = Clamp32(X1), content.y1 = Clamp32(Y1), content.x2 = Clamp32(X2), content.y2 = Clamp32(Y2);
  // The content keeps the thickness as passed, before the scaling and limiting below, so they are
  // not applied twice when it is drawn again.
  content.thickness = thickness;
  content.colour = colour;
  // 5.
  const bool layers = display->layersOn != 0;
  if (!IsIdentity(transform)) {
    // Without layers, or when a layer asks for its pixels, the ends are turned and the line is
    // drawn afresh from them.
    if (!layers || (flags & QZ_RENDER_IN_STAGE)) {
      // The box around the line is measured before either end moves, so both turn about the same
      // point. A line from (10, 10) to (20, 10) with anchor 0.5 has width 11 and pivot offset 5.
      // With m0 = 0, m1 = 1, m2 = -1 and m3 = 0 the ends become (15, 5) and (15, 15).
      const int64_t minX = std::min(X1, X2), minY = std::min(Y1, Y2);
      const double w = static_cast<double>(std::llabs(X2 - X1) + 1), h = static_cast<double>(std::llabs(Y2 - Y1) + 1);
      const double ax = std::trunc(w * transform->anchorx), ay = std::trunc(h * transform->anchory);
      const auto turn = [&](int64_t* px, int64_t* py) {
        const double dx = static_cast<double>(*px - minX) - ax, dy = static_cast<double>(*py - minY) - ay;
        *px = Clamp32(static_cast<int64_t>(ax + std::trunc(transform->m0 * dx + transform->m2 * dy)) + minX);
        *py = Clamp32(static_cast<int64_t>(ay + std::trunc(transform->m1 * dx + transform->m3 * dy)) + minY);
      };
      turn(&X1, &Y1);
      turn(&X2, &Y2);
      // The scaled thickness is rounded to a whole pixel and saturated, so an extreme factor
      // cannot overflow the conversion; step 6 then limits it.
      thickness = qzDoubleToInt32Clamped(std::nearbyint(thickness * std::fabs(transform->m0)));
    } else {
      // The layer renders its turned pixels itself, through this routine with flag 16.
      return AddShapeLayer(QZ_SHAPE_LINE, Clamp32(std::min(X1, X2)), Clamp32(std::min(Y1, Y2)), content.width,
                           content.height, transform, options, nullptr, nullptr, nullptr, content,
                           (flags & QZ_RENDER_REPLACE) ? layer : nullptr, flags | QZ_RENDER_SCALING_STAGE);
    }
  }
  // 6.
  thickness = std::clamp(thickness, 1, 64);
  const int32_t mode = display->outputMode;
  // In these modes the pixels belong to a layer, so both direct paths are barred.
  const bool stage = (flags & (QZ_RENDER_IN_STAGE | QZ_RENDER_REPLACE)) != 0;
  // 7. The window path.
  if (!stage && !clipMask && !t && !layers && !aa && mode == QZ_OUTPUT_MODE_DISPLAY && thickness == 1 &&
      !out->current.alpha) {
    const Rect area = ClipRectOf(out);
    int32_t a1 = Clamp32(X1), b1 = Clamp32(Y1), a2 = Clamp32(X2), b2 = Clamp32(Y2);
    if (area.Empty()) return 0;
    // The limits are inclusive, hence the - 1. The first call clips the columns and the second,
    // with the arguments swapped, the rows; false from either means that nothing is visible.
    if (!ClipLineToRect(&a1, &b1, &a2, &b2, Clamp32(area.x), Clamp32(area.x + area.w - 1))) return 0;
    if (!ClipLineToRect(&b1, &a1, &b2, &a2, Clamp32(area.y), Clamp32(area.y + area.h - 1))) return 0;
    const Rect box{std::min(a1, a2), std::min(b1, b2), std::abs(int64_t{a2} - a1) + 1, std::abs(int64_t{b2} - b1) + 1};
    // Over sprites the line falls through to the later steps. They start again from X1 to Y2, as
    // only copies of the ends were clipped.
    if (!OverlapsSprites(out, box)) {
      qzDisplayBuffers& b = *display->buffers;
      const bool scaled = IsAutoScaled(display);
      // The background copy is drawn in both modes. The window gets the line directly when
      // unscaled, and otherwise through the composed copy.
      if (!scaled) qzosWindowLine(display, a1, b1, a2, b2, rgb);
      DrawBitmapLine(b.background.get(), a1, b1, a2, b2, rgb);
      if (scaled && b.composed) DrawBitmapLine(b.composed.get(), a1, b1, a2, b2, rgb);
      if (scaled && b.composed) BlitToWindow(b.composed.get(), 0, 0, display, 0, 0, 0, 0, QZ_WINDOW_BLIT_SCALED);
      return 0;
    }
  }
  // 8. In place into a selected brush, mask or alpha channel.
  if (!stage && IsSelectedPlane(mode) && thickness == 1) {
    qzDisplayBuffers& b = *display->buffers;
    qzClipRegion area;
    const qzClipRegion* clip = out->clipRegion;
    // With no clip region, one of the output's size takes its place, so the span request always
    // has a limit.
    if (!clip) {
      area.width = out->displayWidth;
      area.height = out->displayHeight;
      clip = &area;
    }
    const qzSpanLine line{Clamp32(X1), Clamp32(Y1), Clamp32(X2), Clamp32(Y2)};
    qzSpanRequest rq;
    rq.colour = rgb;
    rq.transparency = t;
    rq.clip = clip;
    rq.line = &line;
    rq.lineThickness = 1;
    rq.antialias = aa;
    // A selected bitmap takes its mask and alpha along. A mask without a bitmap follows
    // CurrentMaskMode, and an alpha channel by itself uses the intensity instead of the colour's
    // transparency.
    if (b.outBitmap) {
      rq.bitmap = b.outBitmap;
      rq.mask = b.outMask;
      rq.alpha = b.outAlpha;
    } else if (b.outMask) {
      rq.mask = b.outMask;
      rq.maskMode = CurrentMaskMode;
    } else if (b.outAlpha) {
      rq.alpha = b.outAlpha;
      // An intensity of -1 draws at full level and keeps antialiasing; any other value switches it
      // off. The request wants transparency, so an intensity of 100 becomes 155.
      int32_t level = CurrentAlphaIntensity;
      if (level == -1) level = 255;
      else rq.antialias = false;
      rq.transparency = 255 - std::clamp(level, 0, 255);
    } else {
      return 0;
    }
    FillPolygonSpans(rq);
    return 0;
  }
  // 9. The bitmap path.
  int64_t px = std::min(X1, X2), py = std::min(Y1, Y2);
  int64_t w = std::llabs(X2 - X1) + 1, h = std::llabs(Y2 - Y1) + 1;
  // The ends are now relative to the picture. The margins added below move px and lx1 in opposite
  // directions, so px + lx1 stays X1, and likewise for the other coordinates.
  int64_t lx1 = X1 - px, ly1 = Y1 - py, lx2 = X2 - px, ly2 = Y2 - py;
  // A thick antialiased line gets 2 extra pixels on the left and top and 3 on the right and
  // bottom.
  if (aa && thickness > 1) {
    lx1 += 2, ly1 += 2, lx2 += 2, ly2 += 2;
    w += 5, h += 5, px -= 2, py -= 2;
  }
  // Half the thickness goes before the line and the rest after it. From 10 to 20 with thickness 5
  // and antialiasing the width is 11 + 5 + 5 = 21, px is 6, and the ends lie at 4 and 14 in the
  // picture.
  if (thickness > 1) {
    w += thickness, h += thickness, px -= thickness / 2, py -= thickness / 2;
    lx1 += thickness / 2, ly1 += thickness / 2, lx2 += thickness / 2, ly2 += thickness / 2;
  }
  if (!FitsPictureCap(w, h)) return kErrOutOfMemory;
  const int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  qzShapeImages img;
  img.bitmap.reset(AllocBitmap(W, H));
  if (!img.bitmap) return kErrOutOfMemory;
  std::fill_n(reinterpret_cast<uint32_t*>(img.bitmap->pixels), static_cast<size_t>(W) * static_cast<size_t>(H), 0u);
  // Partly transparent pixels, from the colour or from soft edges, need an alpha plane; a hard
  // opaque line needs only a mask.
  if (t || aa) img.alpha.reset(AllocAlphaPlane(W, H, 1));
  else img.mask.reset(AllocMaskPlane(W, H, 1));
  if (!img.alpha && !img.mask) return kErrOutOfMemory;
  qzClipRegion own;
  own.width = W;
  own.height = H;
  const qzSpanLine line{static_cast<int32_t>(lx1), static_cast<int32_t>(ly1), static_cast<int32_t>(lx2),
                        static_cast<int32_t>(ly2)};
  qzSpanRequest rq;
  rq.width = W;
  rq.height = H;
  rq.bitmap = img.bitmap.get();
  rq.colour = rgb;
  rq.transparency = t;
  rq.mask = img.mask.get();
  rq.alpha = img.alpha.get();
  // Only a one-pixel line is given the picture-sized region; a thicker one passes no clip and has
  // the margins added above.
  rq.clip = thickness == 1 ? &own : nullptr;
  rq.line = &line;
  rq.lineThickness = thickness;
  rq.antialias = aa;
  FillPolygonSpans(rq);
  // 10.
  const int32_t bx = Clamp32(px), by = Clamp32(py);
  if (flags & QZ_RENDER_IN_STAGE) {
    const auto update = DrawLayerHooks().updateLayerContent;
    if (!update) return kErrNotSupportedOnPlatform;
    // A line has no edge or shadow around it, so its insets are zero.
    const int32_t none[4] = {};
    return update(layer, oldRect, bx, by, W, H, none, std::move(img.bitmap), std::move(img.mask), std::move(img.alpha),
                  flags);
  }
  const qzBitmap* bitmap = img.bitmap.get();
  const qzPlane* mask = img.mask.get();
  const qzPlane* alpha = img.alpha.get();
  // 11.
  if (layers) {
    if (int rc = AddShapeLayer(QZ_SHAPE_LINE, bx, by, W, H, transform, options, std::move(img.bitmap),
                               std::move(img.mask), std::move(img.alpha), content,
                               (flags & QZ_RENDER_REPLACE) ? layer : nullptr, flags | QZ_RENDER_SCALING_STAGE))
      return rc;
    // The layer call took the images, so the plain pointers are cleared before placing, as for the
    // box.
    bitmap = nullptr, mask = nullptr, alpha = nullptr;
  }
  // Nothing is placed for a replaced or hidden layer, nor when layers are on and the options ask
  // for one through needsLayer.
  if ((flags & (QZ_RENDER_REPLACE | QZ_RENDER_HIDDEN)) || (layers && options && options->needsLayer)) return 0;
  PlaceShapeBitmap(display, bitmap, mask, alpha, bx, by, W, H);
  return 0;
}
