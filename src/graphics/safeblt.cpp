#include "graphics/safeblt.h"

#include <algorithm>

#include "graphics/blit.h"
#include "graphics/display.h"

namespace {

// Cuts the rectangle to the source and to the destination limits, moving both corners together.
bool ClipRect(int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h, int32_t srcW, int32_t srcH,
              int32_t limitX, int32_t limitY) {
  if (*dx < 0) {
    *sx -= *dx;
    *w += *dx;
    *dx = 0;
  }
  if (*dy < 0) {
    *sy -= *dy;
    *h += *dy;
    *dy = 0;
  }
  if (*sx + *w > srcW) *w = srcW - *sx;
  if (*sy + *h > srcH) *h = srcH - *sy;
  if (*dx + *w > limitX) *w = limitX - *dx;
  if (*dy + *h > limitY) *h = limitY - *dy;
  return *w >= 1 && *h >= 1;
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
