#include "graphics/output_devices.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "graphics/blit.h"

namespace {

qzBitmapPtr BlackBitmap(int32_t w, int32_t h) {
  qzBitmapPtr b(AllocBitmap(w, h));
  if (b) FillBitmapRect(b.get(), 0, 0, w, h, 0);
  return b;
}

// Every front-buffer pixel takes the back-buffer pixel under its centre: the rule the window itself scales by, so a
// flipped frame and a refresh of the same picture look alike.
void ScaleToFront(const qzBitmap* back, qzBitmap* front) {
  std::vector<int64_t> column(static_cast<size_t>(front->width));
  for (int64_t c = 0; c < front->width; ++c) column[c] = (2 * c + 1) * back->width / (2 * int64_t{front->width}) * 4;
  for (int64_t r = 0; r < front->height; ++r) {
    const uint8_t* in = back->pixels + (2 * r + 1) * back->height / (2 * int64_t{front->height}) * back->bytesPerRow;
    uint8_t* out = front->pixels + r * front->bytesPerRow;
    for (int64_t c = 0; c < front->width; ++c) std::memcpy(out + c * 4, in + column[c], 4);
  }
}

}  // namespace

int BeginDoubleBuffer(qzDisplay* display) {
  if (display->doubleBuffer) return kErrEndDoubleBufferingFirst;
  if (display->outputMode == QZ_OUTPUT_MODE_BGPIC) return kErrSelectBGPicActive;
  if (display->outputMode != QZ_OUTPUT_MODE_DISPLAY) return kErrSelectBrushActive;
  qzBGPic* bgpic = display->bgpic;
  if (display->layersOn || !bgpic->layers.empty()) return kErrLayersMustBeOff;
  if (bgpic->sprites) return kErrRemoveSpritesFirst;
  if (bgpic->current.mask || bgpic->current.alpha) return kErrTransparentDoubleBuffering;
  qzDisplayBuffers& b = *display->buffers;
  b.front.reset();
  b.back.reset();
  const int32_t w = bgpic->displayWidth, h = bgpic->displayHeight;
  // The front buffer is what the window shows: in auto-scale mode the window's size.
  const bool scaled = IsAutoScaled(display);
  qzBitmapPtr front = BlackBitmap(scaled ? display->scaleWidth : w, scaled ? display->scaleHeight : h);
  qzBitmapPtr back = BlackBitmap(w, h);
  if (!front || !back) return kErrOutOfMemory;
  try {
    if (!b.doubleBufferRecord) b.doubleBufferRecord = std::make_unique<qzOutputRecord>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  qzOutputRecord& record = *b.doubleBufferRecord;
  record = qzOutputRecord{};
  record.kind = QZ_OUTPUT_BITMAP;
  record.currentWidth = record.displayWidth = record.loadedWidth = w;
  record.currentHeight = record.displayHeight = record.loadedHeight = h;
  b.front = std::move(front);
  b.back = std::move(back);
  b.outBitmap = b.back.get();
  b.outMask = b.outAlpha = nullptr;
  display->outputMode = QZ_OUTPUT_MODE_BITMAP;
  display->doubleBuffer = 1;
  return 0;
}

void ShowFrontBuffer(qzDisplay* display, bool fillBorders, uint32_t flags) {
  qzDisplayBuffers& b = *display->buffers;
  if (!b.front) return;
  const qzBGPic* bgpic = display->bgpic;
  if (IsAutoScaled(display)) {
    BlitToWindow(b.front.get(), 0, 0, display, 0, 0, display->scaleWidth, display->scaleHeight, flags);
    return;
  }
  const int32_t w = std::min(b.front->width, bgpic->displayWidth), h = std::min(b.front->height, bgpic->displayHeight);
  BlitToWindow(b.front.get(), 0, 0, display, 0, 0, w, h, flags);
  if (!fillBorders || display->autoScale || !b.background) return;
  const qzBitmap* bg = b.background.get();
  if (bg->width > w) BlitToWindow(bg, w, 0, display, w, 0, bg->width - w, bg->height, flags);
  if (bg->height > h) BlitToWindow(bg, 0, h, display, 0, h, w, bg->height - h, flags);
}

int FlipDoubleBuffer(qzDisplay* display) {
  if (!display->doubleBuffer) return kErrDoubleBufferingNotActive;
  qzDisplayBuffers& b = *display->buffers;
  if (IsAutoScaled(display) && (b.back->width != b.front->width || b.back->height != b.front->height)) {
    ScaleToFront(b.back.get(), b.front.get());
  } else {
    BLTBITMAP(b.back.get(), 0, 0, b.front.get(), 0, 0, std::min(b.back->width, b.front->width),
              std::min(b.back->height, b.front->height));
  }
  ShowFrontBuffer(display, false, 0);
  qzosFlipDisplay(nullptr, display);
  return 0;
}

int StopDoubleBuffer(qzDisplay* display) {
  if (!display->doubleBuffer && !display->doubleBufferSuspended) return kErrDoubleBufferingNotActive;
  qzDisplayBuffers& b = *display->buffers;
  if (b.back && b.background) {
    BLTBITMAP(b.back.get(), 0, 0, b.background.get(), 0, 0, std::min(b.back->width, b.background->width),
              std::min(b.back->height, b.background->height));
  }
  // An auto-scaled window is refreshed from the composed copy, which must hold the same picture.
  if (b.back && b.composed && IsAutoScaled(display)) {
    BLTBITMAP(b.back.get(), 0, 0, b.composed.get(), 0, 0, std::min(b.back->width, b.composed->width),
              std::min(b.back->height, b.composed->height));
  }
  b.front.reset();
  b.back.reset();
  b.outBitmap = nullptr;
  b.outMask = b.outAlpha = nullptr;
  display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  display->doubleBuffer = display->doubleBufferSuspended = 0;
  return 0;
}

int ResizeFrontBuffer(qzDisplay* display, int32_t width, int32_t height) {
  qzBitmapPtr front = BlackBitmap(width, height);
  if (!front) return kErrOutOfMemory;
  display->buffers->front = std::move(front);
  ShowFrontBuffer(display, false, 0);
  return 0;
}

int EndSelectOutput(qzDisplay* display) {
  qzDisplayBuffers& b = *display->buffers;
  if (display->doubleBufferSuspended) {
    b.outBitmap = b.back.get();
    b.outMask = b.outAlpha = nullptr;
    display->outputMode = QZ_OUTPUT_MODE_BITMAP;
    display->doubleBuffer = 1;
    display->doubleBufferSuspended = 0;
  } else {
    b.outBitmap = nullptr;
    b.outMask = b.outAlpha = nullptr;
    display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  }
  b.selected = nullptr;
  return 0;
}
