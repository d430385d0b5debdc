// Start and end of the window and event half of the layer: which back ends it runs on, its cursors and the
// pump's start values.
#include "platform/window_system.h"

#include <cstdlib>

#include "platform/platform.h"

namespace qz {

WindowSystem& windowSystem() {
  Platform& p = platform();
  if (!p.win) p.win = std::make_unique<WindowSystem>();
  return *p.win;
}

namespace {

void makeCursors(WindowSystem& ws, WindowBackend& backend) {
  ws.arrowCursor = std::make_unique<qzosCursor>();
  ws.arrowCursor->kind = 0;
  ws.busyCursor = std::make_unique<qzosCursor>();
  ws.busyCursor->kind = 1;
  ws.invisibleCursor = std::make_unique<qzosCursor>();
  ws.invisibleCursor->width = ws.invisibleCursor->height = 1;
  ws.invisibleCursor->argb.assign(4, 0);
  ws.arrowCursor->native = backend.systemCursor(0);
  ws.busyCursor->native = backend.systemCursor(1);
  ws.invisibleCursor->native = backend.createCursor(ws.invisibleCursor->argb.data(), 1, 1, 0, 0);
}

void freeCursors(WindowSystem& ws, WindowBackend& backend) {
  for (auto* c : {&ws.arrowCursor, &ws.busyCursor, &ws.invisibleCursor}) {
    if (*c && (*c)->native) backend.freeCursor((*c)->native);
    c->reset();
  }
}

void resetPumpState(WindowSystem& ws, uint64_t now) {
  ws.lastPass = now;
  ws.lastRelease = now;
  ws.ctrlCQuit = 1;
  ws.leftMouseQuit = 0;
  ws.escapeQuit = 0;
  ws.frameLimitOn = 0;
  ws.pacingRate = 0;
  ws.refreshRate = 0;
  ws.wakeFlag = 0;
  ws.mods = 0;
  ws.focusedWindow = 0;
  ws.pendingKey = OS_KEY_NONE;
  ws.keyOfScancode.fill(OS_KEY_NONE);
  ws.dropOpen = false;
  ws.dropPaths.clear();
  ws.uiMode = 0;
  ws.uiModeChanged = false;
  ws.modeSwitched = false;
  ws.bordersKnown = false;
  ws.workAreaRule = false;
  ws.menuBarHidden = false;
  for (int32_t& b : ws.cachedBorders) b = 0;
}

}  // namespace

FakeEventSource& UseFakeBackends() {
  Platform& p = platform();
  WindowSystem& ws = windowSystem();
  freeCursors(ws, *p.windows);
  auto source = std::make_unique<FakeEventSource>();
  FakeEventSource& ref = *source;
  p.events = std::move(source);
  p.windows = MakeNullWindowBackend();
  qzosInit();  // keeps the back ends in place
  ws.hooks = qzosHostHooks{};
  ws.dumpDir.clear();
  return ref;
}

int WindowSystemInit(Platform& p) {
  WindowSystem& ws = windowSystem();
  resetPumpState(ws, p.clock().now());
  if (const char* dir = std::getenv("QZ_DUMP_WINDOWS"); dir && *dir) ws.dumpDir = dir;
  // An event source in place means the back ends are chosen already: by a test, or by an earlier qzosInit
  // without qzosCleanup between.
  if (!p.events) {
    auto backend = MakeSdlWindowBackend();
    auto events = backend ? MakeSdlEventSource() : nullptr;
    if (backend && events) {
      ws.sdlVideo = true;
      p.windows = std::move(backend);
      p.events = std::move(events);
    } else {
      // No window system at all: windows exist only in the layer.
      p.windows = MakeNullWindowBackend();
      p.events = std::make_unique<FakeEventSource>();
    }
  }
  makeCursors(ws, *p.windows);
  return 0;
}

void WindowSystemCleanup(Platform& p) {
  if (!p.win) return;
  WindowSystem& ws = *p.win;
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (d->platform && d->platform->window) qzosCloseWindow(d);
  freeCursors(ws, *p.windows);
  // The event source goes first: SDL's watches the video of SDL's window back end.
  p.events.reset();
  p.windows = MakeNullWindowBackend();
  ws.sdlVideo = false;
}

}  // namespace qz

qzosHostHooks* qzosGetHostHooks() { return &qz::windowSystem().hooks; }
