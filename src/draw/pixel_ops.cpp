/*
 * Writes, reads and clears pixels on whatever the current display's output mode selects: the
 * display itself, a BGPic, or a selected bitmap with its mask and alpha plane. Each operation
 * checks the display and its buffers, fetches the current output record and then branches on the
 * mode. The two drawing operations run the preparation step before they fetch the record, while
 * reading prepares nothing. Single pixels have their coordinates resolved first and then tested
 * against the clip region, and each image or plane is tested against its own size before it is
 * touched. The installed hooks, shared by the whole file, supply the layer and sprite work.
 */
#include "draw/pixel_ops.h"

#include <algorithm>

#include "base/error_codes.h"
#include "draw/draw_hooks.h"
#include "graphics/blit.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/graphics_library.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "platform/qzos.h"

namespace {

// Starts out without hooks, so each use tests its pointer first and either falls back, skips the
// step or reports an error.
qzDrawLayerHooks gHooks;

// The output's clip rectangle and whether (x, y) lies in it and on a set bit of the clip mask.
bool InsideClip(const qzOutputRecord* out, int32_t x, int32_t y) {
  const qzClipRegion* clip = out->clipRegion;
  if (!clip) return x >= 0 && y >= 0 && x < out->displayWidth && y < out->displayHeight;
  // The sums are made in 64 bits because a region's corner plus its size can exceed 32 bits.
  if (x < clip->x || y < clip->y || int64_t{x} >= int64_t{clip->x} + clip->width ||
      int64_t{y} >= int64_t{clip->y} + clip->height)
    return false;
  if (!clip->mask) return true;
  const qzPlane* m = clip->mask.get();
  const int32_t mx = x - clip->x, my = y - clip->y;
  // The mask may be smaller than its region; a pixel beyond the mask counts as clipped.
  if (mx >= m->width || my >= m->height) return false;
  return MaskBit(m->data, m->bytesPerRow, mx, my) != 0;
}

bool UnderSprite(const qzOutputRecord* out, int32_t x, int32_t y) {
  if (!out->sprites) return false;
  const auto* bgpic = static_cast<const qzBGPic*>(out);
  // An installed hook decides alone; the box test further down is reached only without it.
  if (gHooks.spriteCoversPixel) return gHooks.spriteCoversPixel(bgpic, x, y);
  // Without the sprite engine's mask test the sprite's box is kept free.
  const auto overlaps = CompositorHooks().rectOverlapsSprites;
  return overlaps && overlaps(bgpic, x, y, 1, 1);
}

bool InBitmap(const qzBitmap* b, int32_t x, int32_t y) {
  return b && b->pixels && x >= 0 && y >= 0 && x < b->width && y < b->height;
}

bool InPlane(const qzPlane* p, int32_t x, int32_t y) {
  return p && p->data && x >= 0 && y >= 0 && x < p->width && y < p->height;
}

}  // namespace

bool IsSelectedPlane(int32_t mode) {
  return mode == QZ_OUTPUT_MODE_BITMAP || mode == QZ_OUTPUT_MODE_MASK || mode == QZ_OUTPUT_MODE_ALPHA;
}

int PrepareSelected(const qzDisplay* display) {
  const qzOutputRecord* out = CurrentOutput();
  if (IsSelectedPlane(display->outputMode) && out && !out->modified) return PrepareOutputForDrawing();
  return 0;
}

const qzDrawLayerHooks& DrawLayerHooks() { return gHooks; }
void InstallDrawLayerHooks(const qzDrawLayerHooks& hooks) { gHooks = hooks; }

int PlotPixel(int32_t x, int32_t y, uint32_t colour) {
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->buffers) return kErrWrongUsage;
  if (display->layersOn) return kErrNotWithLayersEnabled;
  if (int rc = PrepareSelected(display)) return rc;
  const qzOutputRecord* out = CurrentOutput();
  if (!out) return kErrWrongUsage;
  // Position constants must become real coordinates before the clip and sprite tests; the object
  // is one pixel in size.
  x = ResolveXPosition(x, 1, 0, 0.0);
  y = ResolveYPosition(y, 1, 0, 0.0);
  if (!InsideClip(out, x, y) || UnderSprite(out, x, y)) return 0;

  const uint32_t rgb = colour & 0xFFFFFFu;
  const int32_t t = static_cast<int32_t>(colour >> 24);
  qzDisplayBuffers& b = *display->buffers;
  if (display->outputMode == QZ_OUTPUT_MODE_DISPLAY) {
    qzBitmap* background = b.background.get();
    if (!InBitmap(background, x, y)) return 0;
    // MixColor gets the opacity, so a top byte of 64 passes 191; a top byte of 0 skips reading the
    // old pixel.
    const uint32_t c = t ? MixColor(ReadBitmapPixel(background, x, y, 0), rgb, 255 - t) : rgb;
    WriteBitmapPixel(background, x, y, c, 0);
    // A scaled display cannot take the pixel at its own coordinates, so the composed image is
    // updated and then blitted to the window as a whole. The background is written in both cases
    // and keeps the pixel for later reads.
    if (IsAutoScaled(display)) {
      if (InBitmap(b.composed.get(), x, y)) WriteBitmapPixel(b.composed.get(), x, y, c, 0);
      if (b.composed) BlitToWindow(b.composed.get(), 0, 0, display, 0, 0, 0, 0, QZ_WINDOW_BLIT_SCALED);
    } else {
      qzosWindowWritePixel(display, x, y, c);
    }
    return 0;
  }
  qzBitmap* bitmap = b.outBitmap;
  if (InBitmap(bitmap, x, y)) {
    // With an alpha plane the colour is stored unmixed, because the transparency goes into that
    // plane below; mixing here as well would apply it twice.
    const uint32_t c = t && !b.outAlpha ? MixColor(ReadBitmapPixel(bitmap, x, y, 0), rgb, 255 - t) : rgb;
    WriteBitmapPixel(bitmap, x, y, c, 0);
  }
  if (InPlane(b.outMask, x, y)) WriteBitmapPixel(b.outMask, x, y, bitmap ? MASKVANILLACOPY : CurrentMaskMode, 1);
  if (InPlane(b.outAlpha, x, y)) {
    int32_t level = 255 - t;
    // The current alpha intensity replaces the colour's opacity only when the alpha plane is
    // selected without a bitmap; -1 means none is set.
    if (!bitmap && CurrentAlphaIntensity != -1) level = CurrentAlphaIntensity;
    b.outAlpha->data[static_cast<int64_t>(y) * b.outAlpha->bytesPerRow + x] = static_cast<uint8_t>(level);
  }
  return 0;
}

int ReadOutputPixel(int32_t x, int32_t y, uint32_t* value) {
  *value = 0;
  qzDisplay* display = CurrentDisplay();
  const qzOutputRecord* out = CurrentOutput();
  if (!display || !display->buffers || !out) return kErrWrongUsage;
  x = ResolveXPosition(x, 1, 0, 0.0);
  y = ResolveYPosition(y, 1, 0, 0.0);
  if (!InsideClip(out, x, y)) return kErrPixelOutOfRange;
  const qzDisplayBuffers& b = *display->buffers;
  switch (display->outputMode) {
    case QZ_OUTPUT_MODE_BGPIC: {
      const qzBitmap* bm = out->displaySize.bitmap.get();
      if (InBitmap(bm, x, y)) *value = ReadBitmapPixel(bm, x, y, 0);
      break;
    }
    case QZ_OUTPUT_MODE_BITMAP:
      if (InBitmap(b.outBitmap, x, y)) *value = ReadBitmapPixel(b.outBitmap, x, y, 0);
      break;
    case QZ_OUTPUT_MODE_DISPLAY:
      if (InBitmap(b.background.get(), x, y)) *value = ReadBitmapPixel(b.background.get(), x, y, 0);
      break;
    // A missing mask reads as 1, fully visible, whereas a pixel beyond an existing mask reads as
    // 0.
    case QZ_OUTPUT_MODE_MASK:
      *value = b.outMask ? (InPlane(b.outMask, x, y) ? ReadBitmapPixel(b.outMask, x, y, 1) : 0) : 1;
      break;
    // The same rule for alpha: 255 without a plane, 0 beyond an existing one.
    case QZ_OUTPUT_MODE_ALPHA:
      *value = 255;
      if (b.outAlpha)
        *value = InPlane(b.outAlpha, x, y) ? b.outAlpha->data[static_cast<int64_t>(y) * b.outAlpha->bytesPerRow + x]
                                           : 0;
      break;
    default: break;
  }
  return 0;
}

int ClearOutput(uint32_t colour) {
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->buffers) return kErrWrongUsage;
  if (int rc = PrepareSelected(display)) return rc;
  qzOutputRecord* out = CurrentOutput();
  if (!out) return kErrWrongUsage;
  qzDisplayBuffers& b = *display->buffers;
  const int32_t mode = display->outputMode;
  if (mode == QZ_OUTPUT_MODE_DISPLAY || mode == QZ_OUTPUT_MODE_BGPIC) {
    auto* bgpic = static_cast<qzBGPic*>(out);
    if (display->layersOn) {
      // Every layer is checked before the first change, so a refusal leaves all layers in place.
      if (gHooks.layerUsedByAsyncDraw)
        for (const qzLayer* layer : bgpic->layers)
          if (gHooks.layerUsedByAsyncDraw(layer)) return kErrLayerUsedByAsyncDraw;
      // The layers' rectangles are queued while the layers still exist; after freeAllLayers there
      // would be nothing left to queue.
      if (mode == QZ_OUTPUT_MODE_BGPIC && gHooks.queueLayerRect)
        for (const qzLayer* layer : bgpic->layers) gHooks.queueLayerRect(display, layer);
      if (!bgpic->layers.empty()) {
        if (!gHooks.freeAllLayers) return kErrNotSupportedOnPlatform;
        gHooks.freeAllLayers(bgpic);
      }
      if (mode == QZ_OUTPUT_MODE_DISPLAY) RefreshDisplay(display, 0);
      return 0;
    }
    // Sprites go before the picture is copied into the display buffers, and the window is
    // refreshed only after that copy has succeeded.
    if (bgpic->sprites && gHooks.removeScreenSprites) gHooks.removeScreenSprites(bgpic);
    if (int rc = CopyBGPicToDisplayBuffers(display, bgpic, false)) return rc;
    if (mode == QZ_OUTPUT_MODE_DISPLAY) RefreshDisplay(display, 0);
    return 0;
  }
  // Bitmap and planes may differ in size from the output, so each fill is cut to the smaller of
  // the two.
  const int32_t w = out->displayWidth, h = out->displayHeight;
  qzBitmap* bitmap = b.outBitmap;
  if (bitmap) FillBitmapRect(bitmap, 0, 0, std::min(w, bitmap->width), std::min(h, bitmap->height), colour & 0xFFFFFFu);
  if (qzPlane* a = b.outAlpha) {
    // Beside a bitmap the alpha becomes opaque; an alpha plane selected alone takes the current
    // intensity, or 255 when that is -1.
    const int32_t level = bitmap || CurrentAlphaIntensity == -1 ? 255 : CurrentAlphaIntensity;
    FillAlphaRect(a, 0, 0, std::min(w, a->width), std::min(h, a->height), level);
  }
  if (qzPlane* m = b.outMask)
    FillMaskRect(m, 0, 0, std::min(w, m->width), std::min(h, m->height), bitmap ? MASKVANILLACOPY : CurrentMaskMode);
  return 0;
}
