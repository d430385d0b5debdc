// Start and end of the window and event half of the layer, the fake event source and the null back end.
#include "platform/window_system.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/platform.h"

namespace qz {

WindowSystem& windowSystem() {
  Platform& p = platform();
  if (!p.win) p.win = std::make_unique<WindowSystem>();
  return *p.win;
}

namespace {

void makeCursors(WindowSystem& ws, WindowBackend* backend) {
  ws.arrowCursor = std::make_unique<qzosCursor>();
  ws.arrowCursor->kind = 0;
  ws.busyCursor = std::make_unique<qzosCursor>();
  ws.busyCursor->kind = 1;
  ws.invisibleCursor = std::make_unique<qzosCursor>();
  ws.invisibleCursor->width = ws.invisibleCursor->height = 1;
  ws.invisibleCursor->argb.assign(4, 0);
  if (backend) {
    ws.arrowCursor->native = backend->systemCursor(0);
    ws.busyCursor->native = backend->systemCursor(1);
    ws.invisibleCursor->native = backend->createCursor(ws.invisibleCursor->argb.data(), 1, 1, 0, 0);
  }
}

void freeCursors(WindowSystem& ws, WindowBackend* backend) {
  for (auto* c : {&ws.arrowCursor, &ws.busyCursor, &ws.invisibleCursor}) {
    if (*c && (*c)->native && backend) backend->freeCursor((*c)->native);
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

// Keeps what a window would show; presents nothing.
class NullWindowBackend final : public WindowBackend {
 public:
  const char* name() const override { return "null"; }
  uint32_t open(const WindowSpec& spec) override {
    const uint32_t id = next_++;
    windows_[id] = spec;
    return id;
  }
  void close(uint32_t window) override { windows_.erase(window); }
  void setBounds(uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height) override {
    if (auto it = windows_.find(window); it != windows_.end()) {
      it->second.x = x;
      it->second.y = y;
      it->second.width = width;
      it->second.height = height;
    }
  }
  void setTitle(uint32_t window, const std::string& title) override {
    if (auto it = windows_.find(window); it != windows_.end()) it->second.titleUtf8 = title;
  }
  void minimize(uint32_t window) override { report(window, OsWindowEvent::Minimized); }
  void restore(uint32_t window) override { report(window, OsWindowEvent::Restored); }
  void raise(uint32_t) override {}
  void present(uint32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  bool borders(uint32_t, int32_t&, int32_t&, int32_t&, int32_t&) override { return false; }
  ScreenInfo screen() override { return ScreenInfo{}; }
  void warpPointer(uint32_t window, int32_t x, int32_t y) override {
    OsEvent ev;
    ev.kind = OsEventKind::MouseMotion;
    ev.window = window;
    ev.x = x;
    ev.y = y;
    if (platform().events) platform().events->inject(ev);
  }
  bool hasFocus(uint32_t window) override { return windowSystem().focusedWindow == window; }
  NativeCursor createCursor(const uint8_t*, int32_t, int32_t, int32_t, int32_t) override { return nullptr; }
  NativeCursor systemCursor(int) override { return nullptr; }
  void freeCursor(NativeCursor) override {}
  void setCursor(NativeCursor, bool) override {}
  bool captureScreen(int32_t, int32_t, int32_t, int32_t, uint8_t*) override { return false; }

 private:
  // The window system would tell us; here the layer reports it to itself.
  static void report(uint32_t window, OsWindowEvent what) {
    OsEvent ev;
    ev.kind = OsEventKind::Window;
    ev.window = window;
    ev.windowEvent = what;
    if (platform().events) platform().events->inject(ev);
  }
  uint32_t next_ = 1;
  std::map<uint32_t, WindowSpec> windows_;
};

}  // namespace

bool FakeEventSource::poll(OsEvent& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

bool FakeEventSource::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty();
}

void FakeEventSource::wait(uint64_t deadline) {
  ++waits_;
  if (pending() || woken_.exchange(false)) return;
  if (deadline != kWaitForever) platform().clock().sleepUntil(deadline);
}

void FakeEventSource::inject(const OsEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(event);
  }
  markPending();
}

std::unique_ptr<WindowBackend> MakeNullWindowBackend() { return std::make_unique<NullWindowBackend>(); }

FakeEventSource& UseFakeBackends() {
  Platform& p = platform();
  WindowSystem& ws = windowSystem();
  freeCursors(ws, p.windows.get());
  auto source = std::make_unique<FakeEventSource>();
  FakeEventSource& ref = *source;
  p.events = std::move(source);
  p.windows = MakeNullWindowBackend();
  resetPumpState(ws, p.clock().now());
  ws.hooks = qzosHostHooks{};
  ws.dumpDir.clear();
  makeCursors(ws, p.windows.get());
  return ref;
}

int WindowSystemInit(Platform& p) {
  WindowSystem& ws = windowSystem();
  resetPumpState(ws, p.clock().now());
  if (const char* dir = std::getenv("QZ_DUMP_WINDOWS"); dir && *dir) ws.dumpDir = dir;
  if (!p.windows || !p.events) {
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
  makeCursors(ws, p.windows.get());
  return 0;
}

void WindowSystemCleanup(Platform& p) {
  if (!p.win) return;
  WindowSystem& ws = *p.win;
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (d->platform && d->platform->window) qzosCloseWindow(d);
  freeCursors(ws, p.windows.get());
  p.events.reset();
  p.windows.reset();
  ws.sdlVideo = false;
}

}  // namespace qz

qzosHostHooks* qzosGetHostHooks() { return &qz::windowSystem().hooks; }
