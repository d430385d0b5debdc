// Where the pump takes its system events from: the SDL adapter, or a fake queue for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/os_event.h"

namespace qz {

inline constexpr uint64_t kWaitForever = UINT64_MAX;

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Removes the oldest pending event into `out`; false when none is pending.
  virtual bool poll(OsEvent& out) = 0;
  // True when an event is pending (removes nothing).
  virtual bool pending() = 0;
  // Blocks until an event is pending, wake() was called, or the clock reaches `deadline` (kWaitForever: no
  // deadline). May return early; callers loop.
  virtual void wait(uint64_t deadline) = 0;
  // Thread-safe: makes a blocked wait return (the audio thread and timers wake the main loop with it).
  virtual void wake() = 0;
  // Adds an event the layer makes itself (a minimise the window system cannot report, test input).
  virtual void inject(const OsEvent& event) = 0;

  // Thread-safe: an event may have arrived. Sets maybePending and opens the pump's gate (platform.h), so a
  // gated line hook reaches the pump at the next script line.
  void markPending();

  // Set (through markPending, from any thread) whenever an event may have arrived; the pump's idle path
  // reads only this flag and the clock. The pump clears it when it finds the queue empty.
  std::atomic<bool> maybePending{false};
};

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
