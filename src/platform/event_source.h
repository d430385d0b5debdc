// Where the pump takes its system events from: the SDL adapter (sdl_backend.cpp), or the plain queue of the
// null back end (null_backend.h).
#pragma once

#include <atomic>
#include <cstdint>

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

}  // namespace qz
