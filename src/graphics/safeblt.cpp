#include "graphics/safeblt.h"

#include <algorithm>

#include "graphics/blit.h"
#include "graphics/display.h"

namespace {

// Cuts the rectangle to the source and to the destination limits, moving both corners together. The sums are taken
// in 64 bits: a caller's coordinates and sizes may be anything up to the int32 limits.
bool ClipRect(int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h, int32_t srcW, int32_t srcH,
              int32_t limitX, int32_t limitY) {
  int64_t x0 = *sx, y0 = *sy, x1 = *dx, y1 = *dy, cw = *w, ch = *h;
  if (x1 < 0) {
    x0 -= x1;
    cw += x1;
    x1 = 0;
  }
  if (y1 < 0) {
    y0 -= y1;
    ch += y1;
    y1 = 0;
  }
  cw = std::min({cw, srcW - x0, limitX - x1});
  ch = std::min({ch, srcH - y0, limitY - y1});
  if (cw < 1 || ch < 1) return false;
  *sx = static_cast<int32_t>(x0);
  *sy = static_cast<int32_t>(y0);
  *dx = static_cast<int32_t>(x1);
  *dy = static_cast<int32_t>(y1);
  *w = static_cast<int32_t>(cw);
  *h = static_cast<int32_t>(ch);
  return true;
}

void Pixels(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
            const qzPlane* mask, const qzPlane* alpha) {
  if (mask) BLTMASK(src, sx, sy, dst, dx, dy, w, h, mask);
  else if (alpha) BLTALPHABITMAP(src, sx, sy, dst, dx, dy, w, h, alpha);
  else BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
}

}  // namespace

void SAFEBLT(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
             int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t flags, const qzPlane* mask,
             const qzPlane* alpha) {
  qzDisplay* d = CurrentDisplay();
  if (!src || (!d && !dst)) return;
  if (sx < 0 || sy < 0) return;
  // The source planes and the bitmaps bound the rectangle too, whatever sizes the caller passed.
  srcW = std::min(srcW, src->width);
  srcH = std::min(srcH, src->height);
  if (!ClipRect(&sx, &sy, &dx, &dy, &w, &h, srcW, srcH, dstW, dstH)) return;

  const qzBitmap* refreshSource = nullptr;
  if (!dst) {
    if (d->outputMode != QZ_OUTPUT_MODE_DISPLAY) return;  // the selected output's planes are its own engine's
    qzDisplayBuffers& b = *d->buffers;
    if (((flags & QZ_SAFEBLT_BACKGROUND) && !d->layersOn) || (flags & QZ_SAFEBLT_TO_BACKGROUND)) {
      dst = b.background.get();
      if (!(flags & QZ_SAFEBLT_NO_REFRESH)) refreshSource = dst;
    } else if (!mask && !alpha) {
      BlitToWindow(src, sx, sy, d, dx, dy, w, h,
                   !(flags & QZ_SAFEBLT_PIXELS_ONLY) && d->autoScale &&
                           (src == b.composed.get() || src == b.background.get())
                       ? QZ_WINDOW_BLIT_SCALED
                       : 0);
      return;
    } else {
      return;
    }
  }
  if (dx + w > dst->width) w = dst->width - dx;
  if (dy + h > dst->height) h = dst->height - dy;
  if (w < 1 || h < 1) return;
  Pixels(src, sx, sy, dst, dx, dy, w, h, mask, alpha);
  if (d && !(flags & QZ_SAFEBLT_PIXELS_ONLY) && d->autoScale && dst == d->buffers->background.get())
    Pixels(src, sx, sy, d->buffers->composed.get(), dx, dy, w, h, mask, alpha);
  if (refreshSource) {
    if (d->autoScale) refreshSource = d->buffers->composed.get();
    BlitToWindow(refreshSource, dx, dy, d, dx, dy, w, h, QZ_WINDOW_BLIT_SCALED);
  }
}
