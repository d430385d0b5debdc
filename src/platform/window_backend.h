// The windows of the system behind the window layer: SDL (sdl_backend.cpp), or the null back end
// (null_backend.h) for tests, for machines without a display and before qzosInit and after qzosCleanup. The
// layer keeps every pixel itself (a format-11 framebuffer per window) and only hands finished rectangles to
// present().
#pragma once

#include <cstdint>
#include <string>

struct qzDisplay;

namespace qz {

class EventSource;

struct WindowSpec {
  std::string titleUtf8;
  int32_t x = 0, y = 0;  // client area position on the screen
  int32_t width = 0, height = 0;
  bool borderless = false;
  bool resizable = false;
  bool activate = true;
  const uint8_t* shape = nullptr;  // alpha plane of width x height for a shaped window, else null
  qzDisplay* display = nullptr;    // for the drag and size regions of borderless windows
};

struct ScreenInfo {
  int32_t width = 1024, height = 768;
  int32_t refreshRate = 0;  // 0 when the screen reports none
  int32_t depth = 32;
  int32_t usableX = 0, usableY = 0, usableWidth = 1024, usableHeight = 768;
};

// A cursor of the window system, or null where the system makes none.
using NativeCursor = void*;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const char* name() const = 0;
  // A shown window (activated when spec.activate); its id (never 0), or 0 when the system refuses it.
  virtual uint32_t open(const WindowSpec& spec) = 0;
  virtual void close(uint32_t window) = 0;
  // Client position and size.
  virtual void setBounds(uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void setTitle(uint32_t window, const std::string& titleUtf8) = 0;
  virtual void minimize(uint32_t window) = 0;
  virtual void restore(uint32_t window) = 0;
  virtual void raise(uint32_t window) = 0;
  // Shows the rectangle (rx, ry, rw, rh) of a format-11 framebuffer of width x height.
  virtual void present(uint32_t window, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                       int32_t rx, int32_t ry, int32_t rw, int32_t rh) = 0;
  // Frame widths of a mapped framed window; false when the system cannot tell.
  virtual bool borders(uint32_t window, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) = 0;
  virtual ScreenInfo screen() = 0;
  // Moves the pointer to a client position of the window (silently nothing where the system refuses).
  virtual void warpPointer(uint32_t window, int32_t x, int32_t y) = 0;
  // True while the window has the keyboard focus.
  virtual bool hasFocus(uint32_t window) = 0;
  // Cursors: from memory-order A, R, G, B pixels; the system's arrow and busy cursors; null where none.
  virtual NativeCursor createCursor(const uint8_t* argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY) = 0;
  virtual NativeCursor systemCursor(int kind) = 0;  // 0 arrow, 1 busy
  virtual void freeCursor(NativeCursor cursor) = 0;
  // Shows the cursor over our windows; visible false hides the pointer.
  virtual void setCursor(NativeCursor cursor, bool visible) = 0;
  // Copies a screen rectangle as memory-order A, R, G, B pixels (alpha 0); false where the system cannot.
  virtual bool captureScreen(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) = 0;
};

}  // namespace qz
