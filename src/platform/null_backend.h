// The null back end: windows that exist only in the layer (their framebuffers are all there is of them) and a
// plain event queue that only the layer and tests fill. The layer runs on it where SDL's video cannot start
// and in tests; the null window back end is also the one in place before qzosInit and after qzosCleanup.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/event_source.h"
#include "platform/window_backend.h"

namespace qz {

// Keeps what a window would show and presents nothing. Minimising, restoring and moving the pointer are
// reported to the layer through the platform's event source, as a window system would report them.
std::unique_ptr<WindowBackend> MakeNullWindowBackend();

// A plain queue. wait() with nothing pending sleeps on the platform clock until the deadline (a fake clock
// jumps there), so waits in tests end at exact times; without a deadline it returns at once.
class FakeEventSource final : public EventSource {
 public:
  FakeEventSource() = default;
  bool poll(OsEvent& out) override;
  bool pending() override;
  void wait(uint64_t deadline) override;
  void wake() override { woken_.store(true); }
  void inject(const OsEvent& event) override;
  void push(const OsEvent& event) { inject(event); }
  int waits() const { return waits_; }

 private:
  std::mutex mutex_;
  std::deque<OsEvent> queue_;
  std::atomic<bool> woken_{false};
  int waits_ = 0;
};

}  // namespace qz
