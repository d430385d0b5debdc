// The SDL side of the window layer: windows and their presentation, and system events as OsEvents.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/window_system.h"

namespace qz {

bool CaptureX11Root(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out);  // x11_capture.cpp

namespace {

// SDL returns null for the driver name while video is not initialised, so the answer is then
// false.
bool dummyDriver() {
  const char* d = SDL_GetCurrentVideoDriver();
  return d && std::strcmp(d, "dummy") == 0;
}

// SDL calls this back with a point relative to the window. `data` is the spec.display that open()
// registered, so that display has to outlive the window or the callback reads freed memory. The
// flags are read on each call, so a display that is no longer borderless reports a normal hit at
// once.
SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* point, void* data) {
  const auto* d = static_cast<const qzDisplay*>(data);
  if (!d || !(d->flags & QZ_DISPLAY_BORDERLESS)) return SDL_HITTEST_NORMAL;
  switch (ClassifyHit(*d, point->x, point->y)) {
    case HitKind::Drag: return SDL_HITTEST_DRAGGABLE;
    case HitKind::Resize: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HitKind::Normal: break;
  }
  return SDL_HITTEST_NORMAL;
}

// SDL's window back end is only ever in place together with an event source (window_system.cpp).
void injectWindowEvent(uint32_t window, OsWindowEvent what) {
  OsEvent ev;
  ev.kind = OsEventKind::Window;
  ev.window = window;
  ev.windowEvent = what;
  // Going through the event source's queue means the event is delivered by a later poll, not from
  // inside the call that caused it.
  platform().events->inject(ev);
}

// Windows are known outside by their SDL ids, not by pointers. Methods look the id up each time,
// and SDL gives null for an id whose window is gone, so a late call on a closed window touches no
// freed memory.
class SdlWindowBackend final : public WindowBackend {
 public:
  // SDL counts the users of each subsystem. The full shutdown runs only when none is left, so
  // another part that still uses, say, audio keeps SDL alive.
  ~SdlWindowBackend() override {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();  // also SDL's own helpers (its D-Bus connection)
  }
  const char* name() const override { return "sdl"; }

  // The window is created hidden and shown only once its minimum size and hit test are in place.
  // Returns the SDL id, or 0 when no window could be made; SDL does not use 0 as an id.
  uint32_t open(const WindowSpec& spec) override {
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (spec.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (spec.resizable) flags |= SDL_WINDOW_RESIZABLE;
    const int w = std::max(spec.width, 1), h = std::max(spec.height, 1);
    SDL_Window* win = nullptr;
    // A shaped window is tried first. If that fails, or the driver is the dummy one, win stays
    // null and the next line makes a plain window from the same spec.
    if (spec.shape && !dummyDriver()) win = openShaped(spec, w, h);
    if (!win) win = SDL_CreateWindow(spec.titleUtf8.c_str(), spec.x, spec.y, w, h, flags);
    if (!win) return 0;
    // SDL also holds later size changes to this minimum, so a setBounds() call for 1 by 1 ends at
    // 16 by 16.
    SDL_SetWindowMinimumSize(win, 16, 16);
    // A framed window leaves moving and resizing to the window manager; without a frame the hit
    // test has to supply both.
    if (spec.borderless) SDL_SetWindowHitTest(win, hitTest, spec.display);
    if (spec.activate) {
      SDL_ShowWindow(win);
      SDL_RaiseWindow(win);
    } else {
      // The hint is global and SDL reads it while showing a window. It is set just around this
      // call, because left at "1" it would also keep later windows with spec.activate from taking
      // the focus.
      SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
      SDL_ShowWindow(win);
      SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
    }
    return SDL_GetWindowID(win);
  }

  void close(uint32_t window) override {
    if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_DestroyWindow(w);
  }

  void setBounds(uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height) override {
    SDL_Window* w = SDL_GetWindowFromID(window);
    if (!w) return;
    SDL_SetWindowPosition(w, x, y);
    SDL_SetWindowSize(w, std::max(width, 1), std::max(height, 1));
  }

  void setTitle(uint32_t window, const std::string& title) override {
    if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_SetWindowTitle(w, title.c_str());
  }

  void minimize(uint32_t window) override {
    if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_MinimizeWindow(w);
    // On a real driver SDL reports the change itself and map() passes it on. Here the event is
    // made by hand, so code that waits for it works without a display too.
    if (dummyDriver()) injectWindowEvent(window, OsWindowEvent::Minimized);  // it cannot minimise
  }

  void restore(uint32_t window) override {
    if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_RestoreWindow(w);
    if (dummyDriver()) injectWindowEvent(window, OsWindowEvent::Restored);
  }

  void raise(uint32_t window) override {
    if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_RaiseWindow(w);
  }

  // `pixels` is the whole image and rx, ry, rw, rh the part to show, at the same place in image
  // and window. Pixels take four bytes and stride is in bytes. rx and ry must not be negative:
  // clipping trims only the right and bottom edges.
  void present(uint32_t window, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t rx,
               int32_t ry, int32_t rw, int32_t rh) override {
    SDL_Window* w = SDL_GetWindowFromID(window);
    if (!w) return;
    // Fetched anew for each call, since SDL invalidates the window surface when the window changes
    // size; a kept pointer would dangle.
    SDL_Surface* s = SDL_GetWindowSurface(w);
    if (!s) return;
    // The part is cut to both the surface and the image. With a surface 100 wide, an image 120
    // wide, rx 90 and rw 40, the result is min(40, 10, 30) = 10.
    rw = std::min({rw, s->w - rx, width - rx});
    rh = std::min({rh, s->h - ry, height - ry});
    if (rw <= 0 || rh <= 0) return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    // The factors are widened to size_t before multiplying, so the offset into a large image does
    // not overflow 32 bits.
    const uint8_t* src = pixels + static_cast<size_t>(ry) * stride + static_cast<size_t>(rx) * 4;
    uint8_t* dst = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(ry) * s->pitch + static_cast<size_t>(rx) * 4;
    const Uint32 fmt = s->format->format;
    if ((fmt == SDL_PIXELFORMAT_RGB888 || fmt == SDL_PIXELFORMAT_ARGB8888) && SDL_BYTEORDER == SDL_LIL_ENDIAN) {
      // Memory pad, R, G, B to the native word 0xPPRRGGBB: one byte swap per pixel.
      for (int32_t y = 0; y < rh; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * stride);
        auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * s->pitch);
        // Example: the bytes 00 11 22 33 (pad, R, G, B) load as 0x33221100 on a little-endian
        // machine, and the swap gives 0x00112233.
        for (int32_t x = 0; x < rw; ++x) out[x] = __builtin_bswap32(in[x]);
      }
    } else {
      // Other surface formats go through SDL's converter. BGRX8888 names the packed word from its
      // high byte down, which in little-endian memory is pad, R, G, B, the same source layout as
      // above.
      SDL_ConvertPixels(rw, rh, SDL_PIXELFORMAT_BGRX8888, src, stride, fmt, dst, s->pitch);
    }
    // The surface has to be unlocked before the update below hands it to the screen.
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_Rect r{rx, ry, rw, rh};
    SDL_UpdateWindowSurfaceRects(w, &r, 1);
  }

  bool borders(uint32_t window, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) override {
    SDL_Window* w = SDL_GetWindowFromID(window);
    int t = 0, l = 0, b = 0, r = 0;
    // SDL's order is top, left, bottom, right, unlike this method's own. On failure the caller's
    // four values are left untouched.
    if (!w || SDL_GetWindowBordersSize(w, &t, &l, &b, &r) != 0) return false;
    left = l;
    top = t;
    right = r;
    bottom = b;
    return true;
  }

  // Describes display 0 only. The usable area leaves out what the desktop reserves, such as
  // panels; when SDL cannot tell it, the full size stands in, with the origin left at ScreenInfo's
  // defaults.
  ScreenInfo screen() override {
    ScreenInfo info;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      info.width = mode.w;
      info.height = mode.h;
      info.refreshRate = mode.refresh_rate;
    }
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0) {
      info.usableX = r.x;
      info.usableY = r.y;
      info.usableWidth = r.w;
      info.usableHeight = r.h;
    } else {
      info.usableWidth = info.width;
      info.usableHeight = info.height;
    }
    return info;
  }

  void warpPointer(uint32_t window, int32_t x, int32_t y) override {
    if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_WarpMouseInWindow(w, x, y);
  }

  bool hasFocus(uint32_t window) override {
    SDL_Window* f = SDL_GetKeyboardFocus();
    // Either source is enough: SDL's keyboard focus, or the window system's own record of the
    // focused window. SDL gives null when no window of this program has the focus, hence the test
    // of f.
    return (f && SDL_GetWindowID(f) == window) || windowSystem().focusedWindow == window;
  }

  // The surface borrows the argb memory without copying it, and is freed once the cursor exists,
  // so the caller's pixels are needed only during this call. Null means failure; a cursor that was
  // made is released with freeCursor().
  NativeCursor createCursor(const uint8_t* argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY) override {
    // Memory A, R, G, B is SDL's packed BGRA8888 on this byte order.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(argb), width, height, 32, width * 4,
                                                        SDL_PIXELFORMAT_BGRA8888);
    if (!s) return nullptr;
    SDL_Cursor* c = SDL_CreateColorCursor(s, hotX, hotY);
    SDL_FreeSurface(s);
    return c;
  }

  NativeCursor systemCursor(int kind) override {
    // Kind 1 is the wait cursor; any other value gives the arrow.
    return SDL_CreateSystemCursor(kind == 1 ? SDL_SYSTEM_CURSOR_WAIT : SDL_SYSTEM_CURSOR_ARROW);
  }

  void freeCursor(NativeCursor cursor) override { SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor)); }

  void setCursor(NativeCursor cursor, bool visible) override {
    // A null cursor keeps the current shape, so such a call changes only the visibility.
    if (cursor) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  }

  bool captureScreen(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override {
    const char* driver = SDL_GetCurrentVideoDriver();
    // The driver is tested first, so the X11 capture is never tried under another driver; the
    // answer there is false.
    return driver && std::strcmp(driver, "x11") == 0 && CaptureX11Root(x, y, width, height, out);
  }

 private:
  // Null only when the window itself cannot be made. If the mask surface fails, the window is
  // still returned, just without its shape.
  static SDL_Window* openShaped(const WindowSpec& spec, int w, int h) {
    SDL_Window* win = SDL_CreateShapedWindow(spec.titleUtf8.c_str(), spec.x, spec.y, w, h,
                                             SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!win) return nullptr;
    SDL_Surface* shape = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (shape) {
      for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(shape->pixels) + static_cast<size_t>(y) * shape->pitch;
        for (int x = 0; x < w; ++x) {
          row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
          // spec.shape holds one byte per pixel in rows of spec.width, so at width 10 the pixel x
          // 3, y 2 is byte 23. open() raises sizes below 1 to 1, so w and h can exceed the mask;
          // the bounds test makes those pixels transparent instead of reading past it.
          row[x * 4 + 3] = (x < spec.width && y < spec.height) ? spec.shape[static_cast<size_t>(y) * spec.width + x]
                                                               : 0;
        }
      }
      SDL_WindowShapeMode mode;
      mode.mode = ShapeModeBinarizeAlpha;
      // With a cutoff of 1, only mask value 0 is cut away; 1 to 255 all count as fully visible.
      mode.parameters.binarizationCutoff = 1;
      SDL_SetWindowShape(win, shape, &mode);
      SDL_FreeSurface(shape);
    }
    return win;
  }
};

// Keys: the special keys by their key codes; character keys by the character on the key cap.
int32_t mapKey(SDL_Keycode k) {
  switch (k) {
    case SDLK_UP: return QZ_KEY_UP;
    case SDLK_DOWN: return QZ_KEY_DOWN;
    case SDLK_RIGHT: return QZ_KEY_RIGHT;
    case SDLK_LEFT: return QZ_KEY_LEFT;
    case SDLK_HELP: return QZ_KEY_HELP;
    case SDLK_BACKSPACE: return QZ_KEY_BACKSPACE;
    case SDLK_TAB: return QZ_KEY_TAB;
    case SDLK_KP_ENTER: return QZ_KEY_ENTER;
    case SDLK_RETURN:
    case SDLK_RETURN2: return QZ_KEY_RETURN;
    case SDLK_ESCAPE: return QZ_KEY_ESC;
    case SDLK_SPACE: return QZ_KEY_SPACE;
    case SDLK_DELETE: return QZ_KEY_DEL;
    case SDLK_F11: return QZ_KEY_F11;
    case SDLK_F12: return QZ_KEY_F12;
    case SDLK_INSERT: return QZ_KEY_INSERT;
    case SDLK_HOME: return QZ_KEY_HOME;
    case SDLK_END: return QZ_KEY_END;
    case SDLK_PAGEUP: return QZ_KEY_PAGEUP;
    case SDLK_PAGEDOWN: return QZ_KEY_PAGEDOWN;
    case SDLK_PRINTSCREEN: return QZ_KEY_PRINT;
    case SDLK_PAUSE: return QZ_KEY_PAUSE;
    // Keypad keys become the characters printed on them, so they match the main keys, whatever the
    // state of Num Lock.
    case SDLK_KP_DIVIDE: return '/';
    case SDLK_KP_MULTIPLY: return '*';
    case SDLK_KP_MINUS: return '-';
    case SDLK_KP_PLUS: return '+';
    case SDLK_KP_PERIOD: return '.';
    default: break;
  }
  // F5 is four past SDLK_F1 and becomes QZ_KEY_F1 + 4. F11 and F12 are dealt with above, so the QZ
  // codes need to be consecutive only within F1 to F10 and F13 to F16.
  if (k >= SDLK_F1 && k <= SDLK_F10) return QZ_KEY_F1 + (k - SDLK_F1);
  if (k >= SDLK_F13 && k <= SDLK_F16) return QZ_KEY_F13 + (k - SDLK_F13);
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return '1' + (k - SDLK_KP_1);
  // SDL places keypad 0 after 9, not before 1, so it falls outside the run above.
  if (k == SDLK_KP_0) return '0';
  // Accepts printable ASCII and the upper half of Latin-1, so é (233) passes. SDL's codes for keys
  // without a character have a high bit set and lie far above this range.
  if ((k > 32 && k < 127) || (k >= 160 && k <= 255)) return static_cast<int32_t>(k);
  return OS_KEY_NONE;
}

// Each KMOD mask covers the left and the right key, so the sides are merged. Lock states such as
// Caps Lock are dropped.
uint16_t mapMods(Uint16 m) {
  uint16_t r = 0;
  if (m & KMOD_SHIFT) r |= OS_MOD_SHIFT;
  if (m & KMOD_CTRL) r |= OS_MOD_CTRL;
  if (m & KMOD_ALT) r |= OS_MOD_ALT;
  if (m & KMOD_GUI) r |= OS_MOD_SUPER;
  return r;
}

// Decodes one UTF-8 character; 0xFFFFFFFF for a broken sequence.
uint32_t nextCodepoint(const char*& s) {
  // At least one byte is consumed per call, which lets a caller's loop end even on broken text. It
  // must not be called at the terminating zero, as it would step past it. Example: C3 A9 gives 3
  // from the lead byte, then (3 << 6) | 0x29 = 0xE9, é.
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  uint32_t c = *p++;
  int extra = 0;
  if (c >= 0xF0) {
    c &= 0x07;
    extra = 3;
  } else if (c >= 0xE0) {
    c &= 0x0F;
    extra = 2;
  } else if (c >= 0xC0) {
    c &= 0x1F;
    extra = 1;
  } else if (c >= 0x80) {
    // A continuation byte without a lead byte is skipped alone.
    s = reinterpret_cast<const char*>(p);
    return 0xFFFFFFFFu;
  }
  for (int i = 0; i < extra; ++i) {
    // The offending byte is not consumed: it may start the next character, or be the terminating
    // zero, which must stay in place for the caller to see.
    if ((*p & 0xC0) != 0x80) {
      s = reinterpret_cast<const char*>(p);
      return 0xFFFFFFFFu;
    }
    c = (c << 6) | (*p++ & 0x3F);
  }
  s = reinterpret_cast<const char*>(p);
  return c;
}

// Events come from two queues: SDL's own, and extra_ for injected events and surplus text
// characters, which is served first. Other threads may call wake() and inject(), so what they
// share is atomic or under mutex_.
class SdlEventSource final : public EventSource {
 public:
  SdlEventSource() {
    wakeType_ = SDL_RegisterEvents(1);
    SDL_AddEventWatch(&SdlEventSource::watch, this);
  }
  // Has to name the same function and pointer as the registration, or SDL would go on calling into
  // a destroyed object.
  ~SdlEventSource() override { SDL_DelEventWatch(&SdlEventSource::watch, this); }

  bool poll(OsEvent& out) override {
    {
      // The lock ends with this block, before SDL is polled: map() takes the same mutex for text,
      // and locking it twice on one thread would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!extra_.empty()) {
        out = std::move(extra_.front());
        extra_.pop_front();
        return true;
      }
    }
    SDL_Event e;
    // Events that map() turns down are dropped here, so false means both queues were found empty,
    // not that one event was uninteresting.
    while (SDL_PollEvent(&e)) {
      if (map(e, out)) return true;
    }
    return false;
  }

  bool pending() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!extra_.empty()) return true;
    }
    // Looks only at what SDL has already queued, without collecting new input. It can be true for
    // an event that poll() then drops.
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
  }

  // Returns at once when something is queued or the deadline has passed. It can also return before
  // the deadline when an event arrives, so the caller polls and checks the time again.
  void wait(uint64_t deadline) override {
    if (pending()) return;
    int timeout = -1;
    if (deadline != kWaitForever) {
      const uint64_t now = platform().clock().now();
      if (deadline <= now) return;
      // The clock runs at 1000 units per millisecond. 1500 units left give (1500 + 999) / 1000 = 2
      // ms; rounding down would wake too soon and make the caller spin through the rest.
      const uint64_t ms = (deadline - now + 999) / 1000;  // never early: round up
      timeout = static_cast<int>(std::min<uint64_t>(ms, 0x7FFFFFFF));
    }
    // With a null event SDL leaves what arrived in its queue, where poll() finds it. A timeout of
    // -1 waits without limit.
    SDL_WaitEventTimeout(nullptr, timeout);
  }

  void wake() override {
    // At most one wake event is queued at a time: further calls return here until map() has taken
    // it, so frequent wakes cannot fill SDL's queue.
    if (wakeQueued_.exchange(true)) return;
    SDL_Event e{};
    e.type = wakeType_;
    // If SDL did not queue the event, the flag is cleared again; otherwise every later wake()
    // would wait for an event that never comes.
    if (SDL_PushEvent(&e) != 1) wakeQueued_.store(false);
  }

  void inject(const OsEvent& event) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      extra_.push_back(event);
    }
    // Needed besides wake(): when a wake event is already queued, wake() returns early and the
    // watch does not run, so nothing else would mark the new event. The event is stored first, so
    // whoever is woken finds it.
    markPending();
    wake();
  }

 private:
  // SDL runs this as an event is added, on whichever thread adds it, so it only sets the pending
  // mark. SDL ignores a watch's return value.
  static int watch(void* self, SDL_Event* event) {
    // SDL adds a marker of its own to the queue at every poll; it is no event.
    if (event->type == SDL_POLLSENTINEL) return 0;
    static_cast<SdlEventSource*>(self)->markPending();
    return 0;
  }

  // True means `out` is ready to deliver. On false it may be partly filled and must not be used.
  // Resetting it first keeps fields of an earlier event from leaking into this one.
  bool map(const SDL_Event& e, OsEvent& out) {
    out = OsEvent{};
    // The time is when the event is taken from the queue, on the same clock that wait() measures
    // deadlines with, not SDL's own timestamp.
    out.time = platform().clock().now();
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        out.kind = OsEventKind::MouseButton;
        out.window = e.button.windowID;
        out.button = e.button.button;
        out.down = e.type == SDL_MOUSEBUTTONDOWN;
        out.x = e.button.x;
        out.y = e.button.y;
        return true;
      case SDL_MOUSEMOTION:
        out.kind = OsEventKind::MouseMotion;
        out.window = e.motion.windowID;
        out.x = e.motion.x;
        out.y = e.motion.y;
        return true;
      case SDL_MOUSEWHEEL:
        out.kind = OsEventKind::Wheel;
        out.window = e.wheel.windowID;
        // A flipped wheel reports its movement with the sign reversed; a flipped -1 is therefore
        // passed on as 1.
        out.wheelY = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        out.kind = e.type == SDL_KEYDOWN ? OsEventKind::KeyDown : OsEventKind::KeyUp;
        out.window = e.key.windowID;
        // A key without a mapping is still delivered, as OS_KEY_NONE with its scancode. The
        // characters typed arrive separately as Text events.
        out.key = mapKey(e.key.keysym.sym);
        out.scancode = static_cast<uint32_t>(e.key.keysym.scancode);
        out.mods = mapMods(e.key.keysym.mod);
        out.repeat = e.key.repeat != 0;
        return true;
      // One SDL event can carry several characters. For "ab", a is returned now and b goes to
      // extra_, which poll() empties before asking SDL again, so the typed order holds.
      case SDL_TEXTINPUT: {
        const char* s = e.text.text;
        bool first = true;
        while (*s) {
          const uint32_t c = nextCodepoint(s);
          if (c == 0xFFFFFFFFu) continue;
          OsEvent t;
          t.kind = OsEventKind::Text;
          t.window = e.text.windowID;
          t.time = out.time;
          t.codepoint = c;
          if (first) {
            out = t;
            first = false;
          } else {
            std::lock_guard<std::mutex> lock(mutex_);
            extra_.push_back(t);
          }
        }
        // False when no character could be decoded, which makes poll() go on to the next event.
        return !first;
      }
      case SDL_WINDOWEVENT:
        out.kind = OsEventKind::Window;
        out.window = e.window.windowID;
        // The meaning of these two follows the window event: the new position for Moved, the new
        // size for Resized.
        out.data1 = e.window.data1;
        out.data2 = e.window.data2;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: out.windowEvent = OsWindowEvent::Close; return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: out.windowEvent = OsWindowEvent::FocusGained; return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: out.windowEvent = OsWindowEvent::FocusLost; return true;
          case SDL_WINDOWEVENT_MOVED: out.windowEvent = OsWindowEvent::Moved; return true;
          case SDL_WINDOWEVENT_RESIZED: out.windowEvent = OsWindowEvent::Resized; return true;
          case SDL_WINDOWEVENT_MINIMIZED: out.windowEvent = OsWindowEvent::Minimized; return true;
          case SDL_WINDOWEVENT_MAXIMIZED: out.windowEvent = OsWindowEvent::Maximized; return true;
          case SDL_WINDOWEVENT_RESTORED: out.windowEvent = OsWindowEvent::Restored; return true;
          case SDL_WINDOWEVENT_EXPOSED: out.windowEvent = OsWindowEvent::Exposed; return true;
          case SDL_WINDOWEVENT_ENTER: out.windowEvent = OsWindowEvent::Enter; return true;
          case SDL_WINDOWEVENT_LEAVE: out.windowEvent = OsWindowEvent::Leave; return true;
          default: return false;
        }
      case SDL_DROPBEGIN:
        out.kind = OsEventKind::DropBegin;
        out.window = e.drop.windowID;
        return true;
      case SDL_DROPFILE:
        out.kind = OsEventKind::DropFile;
        out.window = e.drop.windowID;
        if (e.drop.file) {
          out.path = e.drop.file;
          // SDL hands the string over to the receiver, so it is freed once the path has been
          // copied.
          SDL_free(e.drop.file);
        }
        return true;
      case SDL_DROPTEXT:
        // Dropped text is not passed on, but its string still belongs to the receiver and would
        // leak if it were not freed.
        if (e.drop.file) SDL_free(e.drop.file);
        return false;
      case SDL_DROPCOMPLETE: {
        out.kind = OsEventKind::DropComplete;
        out.window = e.drop.windowID;
        SDL_Window* w = SDL_GetWindowFromID(e.drop.windowID);
        // The drop event carries no position, so the mouse state supplies it. That is relative to
        // the window under the mouse, so it is used only when that is the drop's target; data1 = 1
        // tells the reader that x and y are filled in.
        if (w && SDL_GetMouseFocus() == w) {
          int x = 0, y = 0;
          SDL_GetMouseState(&x, &y);
          out.x = x;
          out.y = y;
          out.data1 = 1;
        }
        return true;
      }
      case SDL_QUIT: out.kind = OsEventKind::Quit; return true;
      case SDL_CLIPBOARDUPDATE: out.kind = OsEventKind::ClipboardUpdate; return true;
      default:
        // The type is assigned at run time and cannot be a case label. Clearing the flag as the
        // event is taken lets the next wake() queue a new one.
        if (e.type == wakeType_) {
          wakeQueued_.store(false);
          out.kind = OsEventKind::Wake;
          return true;
        }
        return false;
    }
  }

  Uint32 wakeType_ = 0;
  // True from the moment wake() claims the event until map() takes it or the push fails.
  std::atomic<bool> wakeQueued_{false};
  // Guards extra_ only; the wake flag is atomic and needs no lock.
  std::mutex mutex_;
  std::deque<OsEvent> extra_;
};

}  // namespace

// Hints are set before video starts, so they are in force when SDL initialises. Null is returned
// only when the dummy driver fails as well.
std::unique_ptr<WindowBackend> MakeSdlWindowBackend() {
  // The program decides when it ends: closing the last window is no quit, and Ctrl+C in a terminal or a
  // signal keeps its default action.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL otherwise holds the screen saver off while video is in use.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "Corvalune: no display (%s); windows are not shown\n", SDL_GetError());
    // With the dummy driver the program keeps running without a display: windows still have ids
    // and surfaces, and the dummyDriver() branches above fill in for what it lacks.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  }
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  return std::make_unique<SdlWindowBackend>();
}

std::unique_ptr<EventSource> MakeSdlEventSource() {
  // Has to be called after the window back end was made, since that is what starts SDL's video;
  // before that the result is null.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  return std::make_unique<SdlEventSource>();
}

}  // namespace qz
