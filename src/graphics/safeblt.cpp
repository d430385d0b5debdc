#include "graphics/safeblt.h"

#include <algorithm>

#include "graphics/blit.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/graphics_library.h"
#include "graphics/planes.h"
#include "platform/qzos.h"

namespace {

// A rectangle being cut, in 64 bits: a caller's coordinates and sizes may be anything up to the int32 limits.
struct Rect {
  int64_t sx, sy, dx, dy, w, h;
};

// Cuts the rectangle to the clip region's box or to (0, 0), then to the source and to the limits, moving both
// corners together. The region never widens the destination: its box is also cut to dstW x dstH.
Rect Clip(Rect r, const qzClipRegion* clip, int64_t srcW, int64_t srcH, int64_t dstW, int64_t dstH) {
  int64_t left = 0, top = 0, limitX = dstW, limitY = dstH;
  if (clip) {
    left = std::max<int64_t>(clip->x, 0);
    top = std::max<int64_t>(clip->y, 0);
    limitX = std::min<int64_t>(int64_t{clip->x} + clip->width, dstW);
    limitY = std::min<int64_t>(int64_t{clip->y} + clip->height, dstH);
  }
  if (r.dx < left) {
    r.sx += left - r.dx;
    r.w -= left - r.dx;
    r.dx = left;
  }
  if (r.dy < top) {
    r.sy += top - r.dy;
    r.h -= top - r.dy;
    r.dy = top;
  }
  if (r.sx + r.w > srcW) r.w = srcW - r.sx;
  if (r.sy + r.h > srcH) r.h = srcH - r.sy;
  if (r.dx + r.w > limitX) r.w = limitX - r.dx;
  if (r.dy + r.h > limitY) r.h = limitY - r.dy;
  return r;
}

// The rectangle after the cut: false when nothing is left. Every value then fits in 32 bits again.
bool Store(const Rect& r, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h) {
  if (r.w < 1 || r.h < 1) return false;
  *sx = static_cast<int32_t>(r.sx);
  *sy = static_cast<int32_t>(r.sy);
  *dx = static_cast<int32_t>(r.dx);
  *dy = static_cast<int32_t>(r.dy);
  *w = static_cast<int32_t>(r.w);
  *h = static_cast<int32_t>(r.h);
  return true;
}

// Cuts w and h so that the rectangle at (dx, dy) stays inside a width x height image; false when nothing is left.
bool FitInto(int32_t width, int32_t height, int32_t dx, int32_t dy, int32_t* w, int32_t* h) {
  *w = static_cast<int32_t>(std::min<int64_t>(*w, int64_t{width} - dx));
  *h = static_cast<int32_t>(std::min<int64_t>(*h, int64_t{height} - dy));
  return *w > 0 && *h > 0;
}

bool AutoScaled(const qzDisplay* d) { return d && d->autoScale && d->scaleWidth && d->scaleHeight; }

// A copy that stands in for a blend (the output's alpha plane takes the alpha) goes through `shape`, when a shaped
// region gave one, so that it stays inside the region too.
void Pixels(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
            const qzPlane* mask, const qzPlane* alpha, bool blend, const qzPlane* shape) {
  if (mask) BLTMASK(src, sx, sy, dst, dx, dy, w, h, mask);
  else if (alpha && blend) BLTALPHABITMAP(src, sx, sy, dst, dx, dy, w, h, alpha);
  else if (shape) BLTMASK(src, sx, sy, dst, dx, dy, w, h, shape);
  else BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
}

// The output's own mask and alpha planes (a selected mask or alpha channel, or an object selected with its planes):
// what the drawn object covers, by the current mask mode and alpha intensity. A caller's bitmap takes the object's
// mask as it is and full alpha.
void OutputPlanes(const qzDisplayBuffers& b, bool toBitmap, const qzPlane* mask, const qzPlane* alpha, int32_t sx,
                  int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  const int32_t mode = toBitmap ? MASKVANILLACOPY : CurrentMaskMode;
  const bool intensity = !toBitmap && CurrentAlphaIntensity != VANILLACOPY;
  const int32_t value = intensity ? CurrentAlphaIntensity : 255;
  if (qzPlane* out = b.outMask; out) {
    int32_t cw = w, ch = h;
    if (FitInto(out->width, out->height, dx, dy, &cw, &ch)) {
      if (mask) BlitMaskPlane(mask, sx, sy, out, dx, dy, cw, ch, mode);
      else if (alpha) BltAlphaToMask(alpha, sx, sy, out, dx, dy, cw, ch, mode);
      else FillMaskRect(out, dx, dy, cw, ch, mode);
    }
  }
  if (qzPlane* out = b.outAlpha; out) {
    int32_t cw = w, ch = h;
    if (FitInto(out->width, out->height, dx, dy, &cw, &ch)) {
      if (mask) BltMaskToAlpha(mask, sx, sy, out, dx, dy, cw, ch, value);
      else if (alpha) BltAlphaPlane(alpha, sx, sy, out, dx, dy, cw, ch, intensity ? 6 : 0, value);
      else FillAlphaRect(out, dx, dy, cw, ch, value);
    }
  }
}

// The BGPic whose on-screen sprites the blit must keep on top: the display's own picture while it is the output.
// A brush, an anim frame or the double buffer has none.
qzBGPic* SpriteOwner(const qzDisplay* d) {
  const qzOutputRecord* output = CurrentOutput();
  return output && output == d->bgpic ? d->bgpic : nullptr;
}

}  // namespace

void ClipBlitRect(const qzClipRegion* clip, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h,
                  int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, bool useClip) {
  const Rect r = Clip({*sx, *sy, *dx, *dy, *w, *h}, useClip ? clip : nullptr, srcW, srcH, dstW, dstH);
  auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  *sx = narrow(r.sx);
  *sy = narrow(r.sy);
  *dx = narrow(r.dx);
  *dy = narrow(r.dy);
  *w = narrow(r.w);
  *h = narrow(r.h);
}

void SAFEBLT(const qzBitmap* src, int32_t sx, int32_t sy, qzBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
             int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t flags, const qzPlane* mask,
             const qzPlane* alpha, const qzClipRegion* clip) {
  qzDisplay* d = CurrentDisplay();
  if (!d) {
    // With no display the blit can only go into the given bitmap, and only when the caller expects that.
    if (!dst || !(flags & QZ_SAFEBLT_PIXELS_ONLY)) {
      qzosDebugPrintf("ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
      return;
    }
    flags |= QZ_SAFEBLT_NO_SPRITES;
  }
  if (sx < 0 || sy < 0) return;
  // The source bitmap bounds the rectangle too, whatever size the caller passed.
  if (src) {
    srcW = std::min(srcW, src->width);
    srcH = std::min(srcH, src->height);
  }
  // So do the source's planes, where they record their size: a plane is never read past its end.
  for (const qzPlane* plane : {mask, alpha}) {
    if (!plane || plane->width < 1 || plane->height < 1) continue;
    srcW = std::min(srcW, plane->width);
    srcH = std::min(srcH, plane->height);
  }
  const qzClipRegion* region = (clip && !(flags & QZ_SAFEBLT_NO_CLIP)) ? clip : nullptr;
  if (!Store(Clip({sx, sy, dx, dy, w, h}, region, srcW, srcH, dstW, dstH), &sx, &sy, &dx, &dy, &w, &h)) return;

  qzDisplayBuffers* b = d ? d->buffers : nullptr;
  const qzCompositorHooks& hooks = CompositorHooks();

  // On-screen sprites stay on top: the object goes under them in the composed copy, which is then copied out.
  if (!(flags & QZ_SAFEBLT_NO_SPRITES) && b && b->background && b->composed && hooks.redraw &&
      hooks.rectOverlapsSprites) {
    if (qzBGPic* owner = SpriteOwner(d); owner && hooks.rectOverlapsSprites(owner, dx, dy, w, h)) {
      const qzOutputRecord* output = CurrentOutput();
      const int32_t ow = output->currentWidth, oh = output->currentHeight;
      qzBitmap* background = b->background.get();
      qzBitmap* composed = b->composed.get();
      // The compositor draws the rectangle into the copies: it must fit them, whatever size the caller passed.
      if (!FitInto(std::min(background->width, composed->width), std::min(background->height, composed->height), dx, dy,
                   &w, &h))
        return;
      // The parts go through the region as the caller's flags chose it: flag 1 holds for them too.
      if (flags & QZ_SAFEBLT_BACKGROUND) {
        SAFEBLT(src, sx, sy, background, dx, dy, w, h, srcW, srcH, ow, oh, QZ_SAFEBLT_NO_SPRITES, mask, alpha, region);
        hooks.redraw(d, d->bgpic, background, composed, dx, dy, w, h);
      } else if (hooks.redrawPart) {
        hooks.redrawPart(d, d->bgpic, background, composed, dx, dy, w, h, QZ_REDRAW_BELOW_SPRITES);
        SAFEBLT(src, sx, sy, composed, dx, dy, w, h, srcW, srcH, ow, oh, QZ_SAFEBLT_NO_SPRITES, mask, alpha, region);
        hooks.redrawPart(d, d->bgpic, background, composed, dx, dy, w, h, QZ_REDRAW_SPRITES);
      } else {
        hooks.redraw(d, d->bgpic, background, composed, dx, dy, w, h);
        SAFEBLT(src, sx, sy, composed, dx, dy, w, h, srcW, srcH, ow, oh, QZ_SAFEBLT_NO_SPRITES, mask, alpha, region);
      }
      SAFEBLT(composed, dx, dy, dst, dx, dy, w, h, ow, oh, ow, oh, QZ_SAFEBLT_NO_CLIP | QZ_SAFEBLT_NO_SPRITES, nullptr,
              nullptr, nullptr);
      return;
    }
  }

  // A shaped region cuts the source's planes (or gives a plain source the region's shape as its mask) in the
  // scratch buffer. Mask and alpha plane are both cut, so the mask that takes precedence cannot draw outside.
  const qzPlane* shape = nullptr;
  if (region && region->mask && src) {
    const size_t rows = static_cast<size_t>(sy) + static_cast<size_t>(h);
    const auto maskBpr = static_cast<size_t>(MaskBytesPerRow(srcW));
    // With the output's own alpha plane an alpha source is copied, not blended: the region's shape limits the copy.
    const bool standIn = alpha && !mask && b && b->outAlpha;
    const bool cutMask = mask || !alpha || standIn;
    const size_t maskBytes = cutMask ? maskBpr * rows : 0;
    const size_t alphaBytes = alpha ? static_cast<size_t>(srcW) * rows : 0;
    uint8_t* buffer = ReserveClipTempBuffer(maskBytes + alphaBytes);
    if (!buffer) return;
    uint8_t* maskOut = cutMask ? buffer : nullptr;
    uint8_t* alphaOut = alpha ? buffer + maskBytes : nullptr;
    ClipSourceByRegionMask(*region, sx, sy, dx, dy, w, h, mask, maskOut, static_cast<int32_t>(maskBpr), alpha, alphaOut,
                           srcW);
    if (maskOut && standIn) shape = WrapTempMaskPlane(maskOut, srcW, srcH);
    else if (maskOut) mask = WrapTempMaskPlane(maskOut, srcW, srcH);
    if (alphaOut) alpha = WrapTempAlphaPlane(alphaOut, srcW);
  }

  const bool toBitmap = dst != nullptr;
  const qzBitmap* refresh = nullptr;
  if (!dst && d->outputMode == QZ_OUTPUT_MODE_DISPLAY) {
    if (((flags & QZ_SAFEBLT_BACKGROUND) && !d->layersOn) || (flags & QZ_SAFEBLT_TO_BACKGROUND)) {
      dst = b->background.get();
      if (!(flags & QZ_SAFEBLT_NO_REFRESH)) refresh = dst;
    } else if (d->layersOn && (flags & QZ_SAFEBLT_LAYER)) {
      // Drawing with layers became a layer already: only the rectangle is recomposed and shown.
      if (!FitInto(b->composed->width, b->composed->height, dx, dy, &w, &h)) return;
      if (hooks.redraw) hooks.redraw(d, d->bgpic, b->background.get(), b->composed.get(), dx, dy, w, h);
      BlitToWindow(b->composed.get(), dx, dy, d, dx, dy, w, h, QZ_WINDOW_BLIT_SCALED);
      return;
    } else {
      // No bitmap: a plain copy goes straight to the window; masked and blended ones have nothing to go into.
      if (src && !mask && !alpha) {
        const bool scaled = !(flags & QZ_SAFEBLT_PIXELS_ONLY) && AutoScaled(d) &&
                            (src == b->composed.get() || src == b->background.get());
        BlitToWindow(src, sx, sy, d, dx, dy, w, h, scaled ? QZ_WINDOW_BLIT_SCALED : 0);
      }
      return;
    }
  }

  if (dst) {
    if (!FitInto(dst->width, dst->height, dx, dy, &w, &h)) return;
    if (src) {
      const bool blend = !(b && b->outAlpha);
      Pixels(src, sx, sy, dst, dx, dy, w, h, mask, alpha, blend, shape);
      // An auto-scaled window shows the composed copy: what goes into the background goes there too.
      if (!(flags & QZ_SAFEBLT_PIXELS_ONLY) && AutoScaled(d) && dst == b->background.get() &&
          (mask || !alpha || blend)) {
        int32_t cw = w, ch = h;
        if (FitInto(b->composed->width, b->composed->height, dx, dy, &cw, &ch))
          Pixels(src, sx, sy, b->composed.get(), dx, dy, cw, ch, mask, alpha, blend, shape);
      }
    }
  }
  if (b && (b->outMask || b->outAlpha)) OutputPlanes(*b, toBitmap, mask, alpha, sx, sy, dx, dy, w, h);

  if (refresh) {
    if (AutoScaled(d)) refresh = b->composed.get();
    BlitToWindow(refresh, dx, dy, d, dx, dy, w, h, QZ_WINDOW_BLIT_SCALED);
  }
}
