// Windows, screen modes and pointers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/pixels.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace qz {
bool PrepareFramebuffer(qzDisplay* d);  // window_draw.cpp
}

using qz::platform;
using qz::windowSystem;

namespace {

// Always there: SDL's or the null one (also before qzosInit and after qzosCleanup).
qz::WindowBackend& backend() { return *platform().windows; }

// Without a host hook the answer is no.
bool fullScreenNow() {
  const qzosHostHooks& h = windowSystem().hooks;
  return h.fullScreen && h.fullScreen();
}

// Frame widths of framed windows, learned from the first framed window the window system has mapped.
void learnBorders(uint32_t window) {
  // The values are stored once and then kept. A window that reports four zeros teaches nothing, so
  // a later one gets its chance.
  qz::WindowSystem& ws = windowSystem();
  int32_t l = 0, t = 0, r = 0, b = 0;
  if (!ws.bordersKnown && backend().borders(window, l, t, r, b) && (l | t | r | b)) {
    ws.cachedBorders[0] = l;
    ws.cachedBorders[1] = t;
    ws.cachedBorders[2] = r;
    ws.cachedBorders[3] = b;
    ws.bordersKnown = true;
  }
}

// The back end's cursor setting names no window, so the pointer calls below apply a change at once
// only for the display in focus; for others they just record it.
bool focused(const qzDisplay* d) {
  return d->platform && d->platform->window && backend().hasFocus(d->platform->window);
}

void showCursorOf(qzDisplay* d) {
  qz::WindowSystem& ws = windowSystem();
  // A null cursor in the record stands for the arrow. Before the cursors are made even the arrow
  // is null, and the back end is then given a null native cursor.
  qzosCursor* c = d->platform->cursor ? d->platform->cursor : ws.arrowCursor.get();
  backend().setCursor(c ? c->native : nullptr, !d->platform->pointerHidden);
}

void dumpLast(qzDisplay* d) {
  const std::string& dir = windowSystem().dumpDir;
  if (dir.empty() || !d->platform || d->platform->framebuffer.empty()) return;
  // Drawing that the host has put off must be in the pixels before they are written.
  qz::RunBeforePresent(d);
  char name[64];
  const long n = d->id.number > 0 ? d->id.number : static_cast<long>(d->platform->window);
  std::snprintf(name, sizeof name, "/display%ld-last.png", n);
  qz::WriteFramebufferPng(d, dir + name);
}

}  // namespace

// The record is handed over as a raw pointer that the display owns until qzosFreeDisplayData
// deletes it.
int qzosAllocDisplayData(qzDisplay* display) {
  if (!display) return kErrOutOfMemory;
  try {
    display->platform = std::make_unique<qzDisplayPlatform>().release();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return 0;
}

void qzosFreeDisplayData(qzDisplay* display) {
  if (!display || !display->platform) return;
  // The window is closed while the record is still attached, because qzosCloseWindow reaches the
  // window id and buffers through it.
  if (display->platform->window) qzosCloseWindow(display);
  std::unique_ptr<qzDisplayPlatform> owned(display->platform);
  display->platform = nullptr;
}

// Builds the alpha plane and framebuffer first, then opens the back end window and presents the
// first picture. A mask wins over an alpha plane when both are given. A display without area
// passes the framebuffer check, which fails the call only if both sides are positive.
int qzosOpenWindowView(qzDisplay* d, int activate, const qzosPlaneView* mask, const qzosPlaneView* alpha) {
  if (!d || !d->platform) return kErrOutOfMemory;
  qzDisplayPlatform* dp = d->platform;
  qz::WindowSystem& ws = windowSystem();
  // Must come before the shape is set up, since closing empties the alpha plane and resets
  // transparent.
  if (dp->window) qzosCloseWindow(d);
  const bool withMask = mask && mask->bytes;
  const bool withAlpha = alpha && alpha->bytes;
  dp->transparent = (withMask || withAlpha) ? 1 : 0;
  dp->composited = ((d->flags & QZ_DISPLAY_USEQUARTZ) || dp->transparent) ? 1 : 0;
  const int64_t w = std::max<int32_t>(d->width, 0), h = std::max<int32_t>(d->height, 0);
  if (dp->transparent) {
    // Bounds the area to 268435456 pixels before one byte per pixel is allocated.
    if (w * h > int64_t{16384} * 16384) return kErrOutOfMemory;
    try {
      // Zero means transparent, so whatever the source rows do not cover stays see-through.
      dp->alphaPlane.assign(static_cast<size_t>(w * h), 0);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* out = &dp->alphaPlane[static_cast<size_t>(y * w)];
      if (withMask) {
        // Like the alpha rows, a row is read no further than the view holds; the rest stays transparent.
        ExpandMaskRow(mask->bytes + y * mask->bytesPerRow, out, std::min<int64_t>(w, int64_t{mask->bytesPerRow} * 8));
      } else {
        std::memcpy(out, alpha->bytes + y * alpha->bytesPerRow,
                    static_cast<size_t>(std::min<int64_t>(w, alpha->bytesPerRow)));
      }
    }
  }
  if (!qz::PrepareFramebuffer(d) && w > 0 && h > 0) return kErrOutOfMemory;
  const qz::ScreenInfo screen = backend().screen();
  // A screen that reports no rate counts as 60. Opening a window also sets the pacing rate, which
  // qzosFlipDisplay uses for its sleep.
  ws.refreshRate = screen.refreshRate > 0 ? screen.refreshRate : 60;
  ws.pacingRate = ws.refreshRate;
  if (!qzosIsInitialised()) return kErrUnableToOpenWindow;  // no window system before qzosInit or after qzosCleanup
  // Must run before the position is worked out, which uses the border fields it fills in.
  qzosGetBorderSizes(d);
  qz::WindowSpec spec;
  spec.titleUtf8 = qzosLatin1ToUtf8(std::string_view(d->title, strnlen(d->title, sizeof d->title)));
  // d->x and d->y place the outer frame while the back end gets the inner area: x = 100 with a
  // left border of 4 opens at 104.
  spec.x = d->x + d->borderLeft;
  spec.y = d->y + d->borderTop;
  spec.width = static_cast<int32_t>(w);
  spec.height = static_cast<int32_t>(h);
  spec.borderless = (d->flags & QZ_DISPLAY_BORDERLESS) != 0;
  // Window managers refuse to resize a window whose size hints are fixed, so sizeable displays get a
  // resizable window (its frame edges then resize it too).
  spec.resizable = (d->flags & QZ_DISPLAY_SIZEABLE) != 0;
  spec.activate = activate != 0;
  spec.shape = dp->transparent ? dp->alphaPlane.data() : nullptr;
  spec.display = d;
  const uint32_t id = backend().open(spec);
  if (!id) return kErrUnableToOpenWindow;
  // The id is stored before the presentation below, which does nothing for a display without a
  // window.
  dp->window = id;
  learnBorders(id);
  dp->modeSwitchTarget = -1;
  dp->minimized = dp->maximized = dp->zoomPending = false;
  dp->dragging = dp->resizing = dp->boundsChanged = 0;
  // Starting from the opening time lets the first flip be paced like the later ones.
  dp->lastFlip = platform().clock().now();
  dp->lastFlipTime = {static_cast<uint32_t>(dp->lastFlip / 1'000'000u),
                      static_cast<uint32_t>(dp->lastFlip % 1'000'000u)};
  dp->dirty = {0, 0, dp->fbWidth, dp->fbHeight};
  qz::PresentDisplay(d);
  return 0;
}

// Also works on a display without a window, where it still drops the buffers and the shape. The
// order matters in the first part: the last picture is dumped while the framebuffer and the
// transparent flag are intact.
void qzosCloseWindow(qzDisplay* d) {
  if (!d || !d->platform) return;
  qzDisplayPlatform* dp = d->platform;
  qz::WindowSystem& ws = windowSystem();
  if (dp->window) {
    dumpLast(d);
    backend().close(dp->window);
    // Focus and a half-gathered file drop refer to the window by id, so they are forgotten with
    // it.
    if (ws.focusedWindow == dp->window) ws.focusedWindow = 0;
    if (ws.dropWindow == dp->window) {
      ws.dropOpen = false;
      ws.dropPaths.clear();
    }
  }
  dp->window = 0;
  dp->alphaPlane.clear();
  // clear alone would keep the capacity; this asks for the memory back.
  dp->alphaPlane.shrink_to_fit();
  dp->framebuffer.clear();
  dp->framebuffer.shrink_to_fit();
  dp->fbWidth = dp->fbHeight = 0;
  dp->dirty = {};
  dp->transparent = 0;
}

// Applies the display's position and size together, which is why qzosSizeWindow can simply call
// it. The framebuffer is resized first so that the presentation after setBounds has pixels for the
// new size.
void qzosMoveWindow(qzDisplay* d) {
  if (!d || !d->platform || !d->platform->window) return;
  qzDisplayPlatform* dp = d->platform;
  // A move or resize of our own is not the user's: forget any gathered one.
  dp->dragging = dp->resizing = dp->boundsChanged = 0;
  qz::PrepareFramebuffer(d);
  backend().setBounds(dp->window, d->x + d->borderLeft, d->y + d->borderTop, d->width, d->height);
  qz::PresentDisplay(d);
}

void qzosSizeWindow(qzDisplay* d) { qzosMoveWindow(d); }

void qzosSetWindowTitle(qzDisplay* d) {
  if (!d || !d->platform || !d->platform->window) return;
  // strnlen stops at the end of the array, so a title that fills it without a terminating zero is
  // not read past its end.
  backend().setTitle(d->platform->window,
                     qzosLatin1ToUtf8(std::string_view(d->title, strnlen(d->title, sizeof d->title))));
}

int qzosMinimizeWindow(qzDisplay* d, int minimize) {
  // While the host is in full screen, minimizing and restoring are ignored, and the result is 0 as
  // on success.
  if (fullScreenNow() || !d || !d->platform || !d->platform->window) return 0;
  if (minimize) backend().minimize(d->platform->window);
  else backend().restore(d->platform->window);
  return 0;
}

void qzosActivateWindow(qzDisplay* d) {
  if (d && d->platform && d->platform->window) backend().raise(d->platform->window);
}

int qzosSetDropTarget(qzDisplay*) { return 0; }
int qzosWatchClipboard(qzDisplay*) { return 0; }
// Accepts whatever size is asked for; the arguments are not looked at.
bool qzosCheckWindowSize(qzDisplay*, int32_t, int32_t, int32_t, int32_t) { return true; }
void qzosUpdateWindowRegions(qzDisplay*) {}

// Borders stay 0 for borderless displays and until learnBorders has stored a set, which happens
// after a window has opened.
void qzosGetBorderSizes(qzDisplay* d) {
  if (!d) return;
  const qz::WindowSystem& ws = windowSystem();
  if ((d->flags & QZ_DISPLAY_BORDERLESS) || !ws.bordersKnown) {
    d->borderLeft = d->borderTop = d->borderWidth = d->borderHeight = 0;
    return;
  }
  d->borderLeft = ws.cachedBorders[0];
  d->borderTop = ws.cachedBorders[1];
  // Width and height are sums of opposite sides: borders 4, 28, 4, 4 (left, top, right, bottom)
  // give 8 and 32.
  d->borderWidth = ws.cachedBorders[0] + ws.cachedBorders[2];
  d->borderHeight = ws.cachedBorders[1] + ws.cachedBorders[3];
}

void qzosFadeOut(uintptr_t* token, int) {
  // No fade takes place, so the token is 0 and qzosFadeIn has nothing to undo.
  if (token) *token = 0;
}

void qzosFadeIn(uintptr_t, int) {}

// Records the wanted mode without changing the real screen. A size larger than the screen is
// refused, and the earlier record then stays.
int qzosSwitchDisplayMode(int32_t width, int32_t height, int32_t depth) {
  const qz::ScreenInfo s = backend().screen();
  if (width <= 0 || height <= 0 || width > s.width || height > s.height) return kErrOpeningScreen;
  qz::WindowSystem& ws = windowSystem();
  ws.modeSwitched = true;
  ws.switchedWidth = width;
  ws.switchedHeight = height;
  ws.switchedDepth = depth;
  return 0;
}

// The recorded sizes remain, but they count only while modeSwitched is set.
void qzosRestoreDisplayMode() { windowSystem().modeSwitched = false; }

void qzosSetUIMode(int32_t mode) {
  qz::WindowSystem& ws = windowSystem();
  // Going back to mode 0 matters only after another mode was set; otherwise the call has no
  // effect.
  if (mode == 0 && !ws.uiModeChanged) return;
  ws.uiMode = mode;
  ws.uiModeChanged = mode != 0;
}

// Display mode 1 without a backfill just switches the work area to the usable bounds. Mode 1 with
// a backfill hides the menu bar if a title bar is to be hidden, and otherwise changes nothing.
// Other modes hide it and also ask the host for a size and pass on the depth. The result is 0 in
// each case.
int qzosChooseScreenMode(qzVmState*, qzDisplay* display, const qzosScreenSettings* applet, int32_t* width,
                         int32_t* height, int32_t* depth) {
  if (!applet) return 0;
  qz::WindowSystem& ws = windowSystem();
  const bool backfill = applet->backfillKind != 0;
  const bool hideTitleBar = applet->hideTitleBar > 0 || applet->backfillHideTitleBar > 0;
  if (applet->displayMode == 1 && !backfill) {
    ws.workAreaRule = true;
    return 0;
  }
  if (applet->displayMode == 1 && !hideTitleBar) return 0;
  ws.menuBarHidden = true;
  if (applet->displayMode != 1) {
    if (ws.hooks.chooseFullscreenSize) ws.hooks.chooseFullscreenSize(applet->applet, display, width, height);
    if (depth) *depth = applet->screenDepth;
  }
  return 0;
}

// What object points to depends on id: a display for the pointer position, four int32_t to fill
// for the work area, and for ids not listed whatever the host's bitmapAttr takes.
int32_t qzosGetAttr(const void* object, int id) {
  const qz::ScreenInfo s = backend().screen();
  switch (id) {
    case QZOS_ATTR_SCREENDEPTH: return s.depth;
    case QZOS_ATTR_POINTERX:
    case QZOS_ATTR_POINTERY: {
      const auto* d = static_cast<const qzDisplay*>(object);
      if (!d || !d->platform) return 0;
      return id == QZOS_ATTR_POINTERX ? d->platform->pointerX : d->platform->pointerY;
    }
    case QZOS_ATTR_POINTERWIDTH:
    case QZOS_ATTR_POINTERHEIGHT: return 16;
    case QZOS_ATTR_SCREENWIDTH: return s.width;
    case QZOS_ATTR_SCREENHEIGHT: return s.height;
    case QZOS_ATTR_FPS: return windowSystem().pacingRate;
    case QZOS_ATTR_ONE: return 1;
    case QZOS_ATTR_MENUBARHEIGHT: return 0;
    case QZOS_ATTR_WORKAREA: {
      if (!object) return 0;
      int32_t area[4];
      if (windowSystem().workAreaRule) {
        area[0] = s.usableX;
        area[1] = s.usableY;
        area[2] = s.usableWidth;
        area[3] = s.usableHeight;
      } else {
        area[0] = 0;
        area[1] = 0;  // no menu bar
        area[2] = s.width;
        area[3] = s.height;
      }
      // The result goes out through object in the order x, y, width, height, so the caller must
      // pass writable memory despite the const.
      std::memcpy(const_cast<void*>(object), area, sizeof area);
      return 0;
    }
    default: {
      const qzosHostHooks& h = windowSystem().hooks;
      if (!object || !h.bitmapAttr) return 0;
      return h.bitmapAttr(object, id);
    }
  }
}

// Fills argb with width x height pixels of 4 bytes. Parts beyond the screen stay 0, and a
// rectangle wholly outside it still succeeds with a black picture.
bool qzosCaptureScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* argb) {
  if (!argb || width <= 0 || height <= 0) return false;
  std::memset(argb, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const qz::ScreenInfo s = backend().screen();
  // Clip to the screen.
  const int32_t cx0 = std::max(x, 0), cy0 = std::max(y, 0);
  // The sum is taken in 64 bits, since x + width could overflow 32.
  const int32_t cx1 = std::min<int64_t>(int64_t{x} + width, s.width),
                cy1 = std::min<int64_t>(int64_t{y} + height, s.height);
  if (cx1 <= cx0 || cy1 <= cy0) return true;
  // The back end gets the unclipped rectangle, as argb is laid out for that one.
  if (backend().captureScreen(x, y, width, height, argb)) return true;
  // Our own windows over black, in list order (later displays on top).
  for (qzDisplay* d = DisplayList; d; d = d->next) {
    const qzDisplayPlatform* dp = d->platform;
    if (!dp || !dp->window || dp->framebuffer.empty() || d->state != QZ_DISPSTATE_OPEN) continue;
    // The grab sees what the window is about to show, the host's put-off drawing included.
    qz::RunBeforePresent(d);
    const int32_t wx = d->x + d->borderLeft, wy = d->y + d->borderTop;
    for (int32_t sy = std::max(cy0, wy); sy < std::min(cy1, wy + dp->fbHeight); ++sy)
      for (int32_t sx = std::max(cx0, wx); sx < std::min(cx1, wx + dp->fbWidth); ++sx) {
        const auto* px = reinterpret_cast<const uint8_t*>(
            &dp->framebuffer[static_cast<size_t>(sy - wy) * dp->fbWidth + (sx - wx)]);
        // The target index counts from the requested x and y, not the clipped ones: with x = -10,
        // screen column 0 lands in column 10 of the result.
        uint8_t* out = argb + (static_cast<size_t>(sy - y) * width + (sx - x)) * 4;
        out[0] = 0;
        out[1] = px[1];
        out[2] = px[2];
        out[3] = px[3];
      }
  }
  return true;
}

void qzosMovePointer(qzDisplay* d, int32_t x, int32_t y) {
  if (!d || !d->platform || !d->platform->window) return;
  // Stored at once, so a query through qzosGetAttr sees the new position without waiting for a
  // pointer event.
  d->platform->pointerX = x;
  d->platform->pointerY = y;
  backend().warpPointer(d->platform->window, x, y);
}

void qzosShowPointer(qzDisplay* d) {
  if (!d || !d->platform) return;
  d->platform->pointerHidden = 0;
  if (focused(d)) showCursorOf(d);
}

void qzosHidePointer(qzDisplay* d) {
  if (!d || !d->platform) return;
  d->platform->pointerHidden = 1;
  if (focused(d)) showCursorOf(d);
}

void qzosSetPointer(qzDisplay* d, qzosCursor* cursor, int kind) {
  if (!d || !d->platform) return;
  qz::WindowSystem& ws = windowSystem();
  // Kind 0 is the arrow, kept as null, and kind 1 the shared busy cursor; other kinds take the
  // cursor passed in. The display does not own it: qzosFreeCursor clears such references.
  d->platform->cursor = kind == 0 ? nullptr : kind == 1 ? ws.busyCursor.get() : cursor;
  d->platform->pointerHidden = 0;
  if (focused(d)) showCursorOf(d);
}

// Returns a cursor that the caller must give to qzosFreeCursor, or null for a missing argument, a
// side outside 1 to 1024, or failed memory.
qzosCursor* qzosCreateCursor(uint32_t* pixels, int32_t hotX, int32_t hotY, const int32_t* width,
                             const int32_t* height) {
  if (!pixels || !width || !height || *width <= 0 || *height <= 0 || *width > 1024 || *height > 1024) return nullptr;
  const size_t n = static_cast<size_t>(*width) * static_cast<size_t>(*height);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = pixels[i];
    // The caller's pixels are rewritten in place from 0xAARRGGBB words to the bytes A, R, G, B:
    // 0x80FF0000 becomes 80 FF 00 00. On a little-endian machine a second call on the same buffer
    // would therefore swap them back.
    const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    std::memcpy(&pixels[i], bytes, 4);
  }
  std::unique_ptr<qzosCursor> c;
  try {
    c = std::make_unique<qzosCursor>();
    c->argb.assign(reinterpret_cast<const uint8_t*>(pixels), reinterpret_cast<const uint8_t*>(pixels) + n * 4);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  c->width = *width;
  c->height = *height;
  c->hotX = hotX;
  c->hotY = hotY;
  c->native = backend().createCursor(c->argb.data(), c->width, c->height, hotX, hotY);
  return c.release();
}

void qzosFreeCursor(qzosCursor* cursor) {
  if (!cursor) return;
  std::unique_ptr<qzosCursor> owned(cursor);
  // Displays still using the cursor fall back to the arrow, so none is left with a pointer to
  // freed memory.
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (d->platform && d->platform->cursor == cursor) d->platform->cursor = nullptr;
  if (cursor->native) backend().freeCursor(cursor->native);
}

void qzosResetPointer() {
  if (!qzosIsInitialised()) return;
  const qz::WindowSystem& ws = windowSystem();
  backend().setCursor(ws.arrowCursor ? ws.arrowCursor->native : nullptr, true);
}

namespace {

// The window's shape is read over the whole window: a plane smaller than the window (a picture that was resized
// without its planes) is padded with transparent pixels rather than read past its end.
bool FitPlane(const qzPlane* plane, bool isMask, const qzDisplay* d, std::vector<uint8_t>* padded,
              qzosPlaneView* view) {
  if (!plane || !plane->data) return false;
  const int64_t w = std::max<int32_t>(d->width, 0), h = std::max<int32_t>(d->height, 0);
  // A mask holds 8 pixels per byte, and w / 8 + 1 covers a partial last byte: w = 10 needs 2 bytes
  // and gets 2, w = 16 gets 3.
  const int64_t rowBytes = isMask ? w / 8 + 1 : w;
  const int64_t usable = isMask ? int64_t{plane->bytesPerRow} * 8 : plane->bytesPerRow;
  // A plane that covers the window is used in place with its own row length, without a copy.
  if (plane->width >= w && plane->height >= h && usable >= w) {
    *view = {plane->data, plane->bytesPerRow};
    return true;
  }
  try {
    // At least one row is allocated, so a mask for a height of 0 still yields a non-null pointer,
    // by which qzosOpenWindowView recognises a mask.
    padded->assign(static_cast<size_t>(rowBytes * std::max<int64_t>(h, 1)), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int64_t rows = std::min<int64_t>(h, std::max<int32_t>(plane->height, 0));
  // Copies no more than the shorter of the two rows, so neither buffer is overrun; a negative row
  // length counts as 0.
  const int64_t copy = std::min<int64_t>(rowBytes, std::max<int32_t>(plane->bytesPerRow, 0));
  for (int64_t y = 0; y < rows; ++y)
    std::memcpy(padded->data() + y * rowBytes, plane->data + y * plane->bytesPerRow, static_cast<size_t>(copy));
  *view = {padded->data(), static_cast<int32_t>(rowBytes)};
  return true;
}

}  // namespace

int qzosOpenWindow(qzDisplay* display, int activate, const qzPlane* mask, const qzPlane* alpha) {
  qzosPlaneView m, a;
  // The views may point into these vectors, so they must live until qzosOpenWindowView returns; it
  // copies the shape into the display's own alpha plane.
  std::vector<uint8_t> paddedMask, paddedAlpha;
  const bool withMask = FitPlane(mask, true, display, &paddedMask, &m);
  const bool withAlpha = FitPlane(alpha, false, display, &paddedAlpha, &a);
  return qzosOpenWindowView(display, activate, withMask ? &m : nullptr, withAlpha ? &a : nullptr);
}
