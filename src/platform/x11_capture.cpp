// Screen capture from the X11 root window, when the window system is X11.
#include <cstdint>

#ifdef QZ_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#endif

namespace qz {

#ifdef QZ_HAVE_X11
namespace {

int lowBit(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const unsigned long v = (pixel & mask) >> lowBit(mask);
  const unsigned long max = mask >> lowBit(mask);
  return static_cast<uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
}

}  // namespace
#endif

// Copies the part of (x, y, width, height) that lies on the screen into `out` (memory-order A, R, G, B, alpha 0,
// width x height pixels); the rest is left alone. False when there is no X11 display to read.
bool CaptureX11Root(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) {
#ifdef QZ_HAVE_X11
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes wa;
  bool ok = XGetWindowAttributes(dpy, root, &wa) != 0;
  if (ok) {
    // Only the part on the screen: XGetImage fails for rectangles outside the root window.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, wa.width),
                  y1 = std::min<int64_t>(int64_t{y} + height, wa.height);
    if (x1 > x0 && y1 > y0) {
      XImage* img = XGetImage(dpy, root, static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
      if (img) {
        for (int64_t j = 0; j < y1 - y0; ++j)
          for (int64_t i = 0; i < x1 - x0; ++i) {
            const unsigned long p = XGetPixel(img, static_cast<int>(i), static_cast<int>(j));
            uint8_t* o = out + ((j + y0 - y) * static_cast<int64_t>(width) + (i + x0 - x)) * 4;
            o[0] = 0;
            o[1] = channel(p, img->red_mask);
            o[2] = channel(p, img->green_mask);
            o[3] = channel(p, img->blue_mask);
          }
        XDestroyImage(img);
      } else {
        ok = false;
      }
    }
  }
  XCloseDisplay(dpy);
  return ok;
#else
  (void)x, (void)y, (void)width, (void)height, (void)out;
  return false;
#endif
}

}  // namespace qz
