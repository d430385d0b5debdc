// The platform timer list (internal to the layer).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/qzos.h"

struct qzosTimerNode {
  std::unique_ptr<qzosTimerNode> next;
  int kind = 0;         // QZOS_TIMER_KIND_INTERVAL or QZOS_TIMER_KIND_TIMEOUT
  qzObjectId key;       // the interval or timeout object that owns the timer
  int fired = 0;        // set when the timer fires, cleared when it is delivered
  bool armed = false;   // false once a timeout (or a one-shot interval) has fired
  uint64_t due = 0;     // clock time of the next firing (microseconds)
  uint64_t period = 0;  // repeat period of an interval (0: fires once)
};

namespace qz {

struct TimerList {
  std::unique_ptr<qzosTimerNode> head;
  ~TimerList() { clear(); }
  // Frees every node (iteratively, so a long list cannot exhaust the stack).
  void clear() {
    while (head) head = std::move(head->next);
  }
  bool contains(const qzosTimerNode* node) const {
    for (const qzosTimerNode* n = head.get(); n; n = n->next.get())
      if (n == node) return true;
    return false;
  }
};

}  // namespace qz
