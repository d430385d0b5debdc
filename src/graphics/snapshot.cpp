/*
 * Turns the screen or a display's picture into an image file. SaveDisplaySnapshot first settles on
 * one bitmap, which is captured from the screen through Capture, borrowed from the front buffer or
 * composed from the BGPic. The three cases then join in a single SaveImageFile call that takes its
 * size from the bitmap itself.
 */
#include "graphics/snapshot.h"

#include <algorithm>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "platform/qzos.h"

namespace {

constexpr uint32_t kNoTransparency = 0xFFFFFFFFu;

// A rectangle of the screen; the platform clips the capture to the screen and leaves the rest black.
int Capture(int32_t x, int32_t y, int64_t width, int64_t height, qzBitmapPtr* out) {
  // The size comes in as 64 bits so that a window plus its border cannot overflow; a size beyond
  // int32_t is refused here, before the casts below would cut it.
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return kErrOutOfMemory;
  out->reset(CaptureScreenBitmap(x, y, static_cast<int32_t>(width), static_cast<int32_t>(height)));
  return *out ? 0 : kErrOutOfMemory;
}

}  // namespace

int SaveDisplaySnapshot(qzDisplay* display, const char* path, int32_t type, int32_t format,
                        const qzSaveOptions& options) {
  const qzBitmap* picture = nullptr;
  // Declared outside the switch so that a bitmap made in one of the cases lives until
  // SaveImageFile has read it through `picture`.
  qzBitmapPtr owned;
  int32_t width = 0, height = 0;
  switch (type) {
    case SNAPWINDOW: {
      if (!display || display->state != QZ_DISPSTATE_OPEN) return kErrDisplayClosed;
      // The window as the screen shows it: the client area and the frame around it.
      const int64_t w = int64_t{display->width} + display->borderWidth;
      const int64_t h = int64_t{display->height} + display->borderHeight;
      if (const int rc = Capture(display->x, display->y, w, h, &owned)) return rc;
      picture = owned.get();
      break;
    }
    case SNAPDISPLAY: {
      if (!display || !display->bgpic) return kErrDisplayClosed;
      // The front buffer is only borrowed, so `owned` stays empty on this path.
      if (display->doubleBuffer && display->buffers && display->buffers->front) {
        picture = display->buffers->front.get();
      } else {
        qzBGPic* bgpic = display->bgpic;
        if (const int rc = ComposeBGPicPart(bgpic, 0, 0, bgpic->displayWidth, bgpic->displayHeight, &picture, &owned))
          return rc;
      }
      break;
    }
    case SNAPDESKTOP: {
      const int32_t w = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH);
      const int32_t h = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
      if (const int rc = Capture(0, 0, w, h, &owned)) return rc;
      picture = owned.get();
      break;
    }
    default: return kErrWrongUsage;
  }
  if (!picture) return kErrOutOfMemory;
  width = picture->width;
  height = picture->height;
  return SaveImageFile(format, picture, width, height, path, nullptr, kNoTransparency, nullptr, options.quality,
                       options.colors, options.dither);
}
