// The null window back end and the plain event queue.
#include "platform/null_backend.h"

#include <map>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/window_system.h"

namespace qz {

namespace {

// Hands an event the window system would have sent to the layer's event source (there is none before
// qzosInit and after qzosCleanup; the event then goes nowhere).
void report(const OsEvent& event) {
  if (EventSource* events = platform().events.get()) events->inject(event);
}

class NullWindowBackend final : public WindowBackend {
 public:
  const char* name() const override { return "null"; }
  uint32_t open(const WindowSpec& spec) override {
    // Closing a window does not free its id: open, open, close 1, open hands out 1, 2 and then 3,
    // so a late event for window 1 is not taken for its successor's. Starting at 1 keeps clear of
    // 0, which in an OsEvent names no window.
    const uint32_t id = next_++;
    windows_[id] = spec;
    return id;
  }
  void close(uint32_t window) override { windows_.erase(window); }
  void setBounds(uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height) override {
    // An unknown or closed id is ignored; indexing with [] would bring a closed window back as a
    // new entry.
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
  void minimize(uint32_t window) override { reportWindow(window, OsWindowEvent::Minimized); }
  void restore(uint32_t window) override { reportWindow(window, OsWindowEvent::Restored); }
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
    report(ev);
  }
  bool hasFocus(uint32_t window) override { return windowSystem().focusedWindow == window; }
  NativeCursor createCursor(const uint8_t*, int32_t, int32_t, int32_t, int32_t) override { return nullptr; }
  NativeCursor systemCursor(int) override { return nullptr; }
  void freeCursor(NativeCursor) override {}
  void setCursor(NativeCursor, bool) override {}
  bool captureScreen(int32_t, int32_t, int32_t, int32_t, uint8_t*) override { return false; }

 private:
  // The window system would tell us; here the layer reports it to itself.
  static void reportWindow(uint32_t window, OsWindowEvent what) {
    // The id is not looked up and the kept spec stays as it was; the change is only queued here,
    // for a later poll.
    OsEvent ev;
    ev.kind = OsEventKind::Window;
    ev.window = window;
    ev.windowEvent = what;
    report(ev);
  }
  uint32_t next_ = 1;
  std::map<uint32_t, WindowSpec> windows_;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeNullWindowBackend() { return std::make_unique<NullWindowBackend>(); }

bool FakeEventSource::poll(OsEvent& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  // Moved out before pop_front destroys the element; on an empty queue out keeps its old value.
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
  // The queue is tested first, so a queued event ends the wait without using up a wake: after
  // wake() with one event queued, this wait returns at once, and so does the next one on an empty
  // queue. That one's exchange spends the wake.
  if (pending() || woken_.exchange(false)) return;
  if (deadline != kWaitForever) platform().clock().sleepUntil(deadline);
}

void FakeEventSource::inject(const OsEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(event);
  }
  // Queue first, flag second: the pump clears the flag before it polls, so in the reverse order it
  // could clear the flag, find nothing and leave the event unnoticed behind a closed gate.
  markPending();
}

}  // namespace qz
