// The window and event half of the platform layer: the per-display platform record, the pump's module
// state, the translation state and the hooks into the portable code. Internal to src/platform/ and tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/event_source.h"
#include "platform/null_backend.h"
#include "platform/os_event.h"
#include "platform/qzos.h"
#include "platform/window_backend.h"

struct qzosCursor {
  std::vector<uint8_t> argb;  // memory-order A, R, G, B
  int32_t width = 0, height = 0, hotX = 0, hotY = 0;
  qz::NativeCursor native = nullptr;
  int kind = -1;  // system cursor kind, -1 for one made from pixels
};

// A rectangle with exclusive right and bottom edges.
struct qzosRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  void add(const qzosRect& r) {
    if (r.empty()) return;
    if (empty()) {
      *this = r;
      return;
    }
    x0 = std::min(x0, r.x0);
    y0 = std::min(y0, r.y0);
    x1 = std::max(x1, r.x1);
    y1 = std::max(y1, r.y1);
  }
};

struct qzDisplayPlatform {
  uint32_t window = 0;  // back end window id, 0 while closed
  int32_t closeRequested = 0;
  int32_t resized = 0;
  int32_t ctrlCPressed = 0;
  int32_t escapePressed = 0;
  int32_t dragging = 0;
  int32_t boundsChanged = 0;
  int32_t resizing = 0;
  int32_t pointerHidden = 0;
  int32_t modeSwitchTarget = -1;  // -1 none, 1 go to full screen, 0 back to a window
  int32_t composited = 0;
  qzosCursor* cursor = nullptr;     // the display's cursor; null = the arrow
  int32_t transparent = 0;          // a shaped window: the alpha plane goes into the framebuffer's pad bytes
  std::vector<uint8_t> alphaPlane;  // width x height, shaped windows
  qzTimeVal lastFlipTime{};
  uint64_t lastFlip = 0;  // clock microseconds of the last flip

  // The framebuffer: format 11 (bytes pad, R, G, B), rows of fbWidth * 4 bytes.
  std::vector<uint32_t> framebuffer;  // each word holds one pixel's four bytes in memory order
  int32_t fbWidth = 0, fbHeight = 0;
  qzosRect dirty;

  // Window moves and resizes are reported by the window system in many small steps; they are gathered
  // here and completed once the window has been quiet for a while (or the button is released).
  int32_t startX = 0, startY = 0, startWidth = 0, startHeight = 0;
  int32_t pendingX = 0, pendingY = 0, pendingWidth = 0, pendingHeight = 0;
  uint64_t lastBoundsEvent = 0;
  bool zoomPending = false;
  bool minimized = false;
  bool maximized = false;

  int32_t pointerX = 0, pointerY = 0;  // last pointer position over this window (client)
  uint32_t dumpFrame = 0;
};

namespace qz {

class Platform;

inline constexpr uint64_t kIdleWindow = 10'000;          // the pump's idle shortcut, microseconds
inline constexpr uint64_t kReleaseInterval = 1'000'000;  // finished audio channels released at most this often
inline constexpr uint64_t kBoundsQuiet = 150'000;        // a move or resize is complete after this much quiet
inline constexpr int32_t kKeepPosition = 100000;

struct WindowSystem {
  // Quit switches and frame pacing.
  int32_t ctrlCQuit = 1;
  int32_t leftMouseQuit = 0;
  int32_t escapeQuit = 0;
  int32_t frameLimitOn = 0;
  int32_t pacingRate = 0;
  int32_t refreshRate = 0;
  int32_t wakeFlag = 0;

  uint64_t lastPass = 0;     // clock microseconds at the end of the last full pass
  uint64_t lastRelease = 0;  // last release of finished audio channels
  bool sdlVideo = false;     // SDL's video subsystem is up
  uint16_t mods = 0;         // modifier keys held, from the last key event

  qzosHostHooks hooks;

  // Translation state.
  uint32_t focusedWindow = 0;
  uint32_t pendingScancode = 0;  // a character key waiting for its text
  int32_t pendingKey = OS_KEY_NONE;
  std::array<int32_t, 512> keyOfScancode{};  // code queued for the key down of a scancode (-1: none)
  bool dropOpen = false;
  uint32_t dropWindow = 0;
  std::vector<std::string> dropPaths;

  // Screen and pointers.
  int32_t uiMode = 0;
  bool uiModeChanged = false;
  bool modeSwitched = false;
  int32_t switchedWidth = 0, switchedHeight = 0, switchedDepth = 0;
  int32_t cachedBorders[4] = {0, 0, 0, 0};  // left, top, right, bottom of framed windows
  bool bordersKnown = false;
  bool workAreaRule = false;   // the work area is the screen's usable bounds
  bool menuBarHidden = false;  // there is no menu bar here either way; recorded
  std::unique_ptr<qzosCursor> arrowCursor, busyCursor, invisibleCursor;

  std::string dumpDir;  // QZ_DUMP_WINDOWS

  WindowSystem() { keyOfScancode.fill(OS_KEY_NONE); }
};

// Start and end of this half of the layer (called by qzosInit and qzosCleanup). The start puts in SDL's back
// ends, or the null ones where SDL's video cannot start, unless a test has put in its own; the end puts the
// null window back end back.
int WindowSystemInit(Platform& platform);
void WindowSystemCleanup(Platform& platform);

// The process's window system (inside the platform object).
WindowSystem& windowSystem();

// Starts the layer (qzosInit) on the back ends for tests: the null window back end and a fake event source,
// with the pump state at its start values and no host hooks; returns the event source. qzosCleanup ends it.
FakeEventSource& UseFakeBackends();
std::unique_ptr<WindowBackend> MakeSdlWindowBackend();
std::unique_ptr<EventSource> MakeSdlEventSource();

// One system event through the handlers (event translation).
void TranslateEvent(const OsEvent& event);
// Completes gathered window moves and resizes that have been quiet long enough (all of them with force).
void CompleteWindowChanges(uint64_t now, bool force);
// Where a mouse down on a borderless window lands.
enum class HitKind { Normal, Drag, Resize };
HitKind ClassifyHit(const qzDisplay& display, int32_t x, int32_t y);

// The display whose window has this id, or null.
qzDisplay* DisplayOfWindow(uint32_t window);
// Presents the dirty part of every open window.
void PresentDirtyWindows();
void PresentDisplay(qzDisplay* display);
// The host's drawing put off until the window is shown (qzosHostHooks::beforePresent).
void RunBeforePresent(qzDisplay* display);
// Writes the display's framebuffer as PNG: 0, or an error code.
int WriteFramebufferPng(const qzDisplay* display, const std::string& path);

}  // namespace qz
