// The platform timers behind the event library's intervals and timeouts.
#include <memory>
#include <new>

#include "base/error_codes.h"
#include "platform/platform.h"
#include "platform/timers.h"

using qz::platform;

namespace {

// Keeps the platform's timers in one linked list, with times in clock microseconds.
// qzosTimerControl adds, removes and restarts nodes; qzosFireDueTimers marks those whose time has
// come, and qzosNextFiredTimer then walks the list with a cursor and hands the marks out one per
// call. Firing and delivery are separate, so a timer can stay marked between the two.
uint64_t periodMicros(int milliseconds) { return milliseconds > 0 ? static_cast<uint64_t>(milliseconds) * 1000u : 0u; }

// Unlinks node from the list and frees it.
void unlinkTimer(qz::TimerList& list, qzosTimerNode* node) {
  std::unique_ptr<qzosTimerNode>* link = &list.head;
  while (*link && link->get() != node) link = &(*link)->next;
  if (!*link) return;
  std::unique_ptr<qzosTimerNode> doomed = std::move(*link);
  *link = std::move(doomed->next);
}

}  // namespace

int qzosTimerControl(int op, qzObjectId key, int milliseconds) {
  qz::Platform& p = platform();
  qz::TimerList& list = p.timers();
  switch (op) {
    case QZOS_TIMER_ADD_INTERVAL:
    case QZOS_TIMER_ADD_TIMEOUT: {
      std::unique_ptr<qzosTimerNode> node;
      try {
        node = std::make_unique<qzosTimerNode>();
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;  // "Out of memory!": nothing installed
      }
      node->kind = op;
      node->key = key;
      node->armed = true;
      uint64_t now = p.clock().now();
      if (op == QZOS_TIMER_ADD_INTERVAL) {
        node->due = now;  // an interval fires at once, then every period
        node->period = periodMicros(milliseconds);
      } else {
        node->due = now + periodMicros(milliseconds);
      }
      // Appending at the tail makes qzosNextFiredTimer meet timers in the order they were added.
      std::unique_ptr<qzosTimerNode>* tail = &list.head;
      while (*tail) tail = &(*tail)->next;
      *tail = std::move(node);
      return 0;
    }
    case QZOS_TIMER_REMOVE_INTERVAL:
    case QZOS_TIMER_REMOVE_TIMEOUT:
      // The subtraction turns a remove op into the kind stored by the add, so the op values must
      // stay two apart. An unknown key still returns 0.
      if (qzosTimerNode* node = qzosFindTimer(op - 2, key, nullptr)) unlinkTimer(list, node);
      return 0;
    case QZOS_TIMER_RESTART_INTERVAL:
      if (qzosTimerNode* node = qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, key, nullptr)) {
        node->armed = true;
        node->due = p.clock().now();
        node->period = periodMicros(milliseconds);
      }
      return 0;
    default: return 0;
  }
}

qzosTimerNode* qzosFindTimer(int kind, qzObjectId key, qzosTimerNode** next) {
  for (qzosTimerNode* n = platform().timers().head.get(); n; n = n->next.get()) {
    if (n->kind == kind && n->key == key) {
      if (next) *next = n->next.get();
      return n;
    }
  }
  if (next) *next = nullptr;
  return nullptr;
}

qzosTimerNode* qzosNextFiredTimer(qzosTimerNode* node, int* kind, qzObjectId* key) {
  qz::TimerList& list = platform().timers();
  *kind = QZOS_TIMER_NOTHING_FIRED;
  // The cursor may name a timer removed since the last call: start again at the head then.
  if (!node || !list.contains(node)) node = list.head.get();
  if (!node) return nullptr;
  // Read before unlinkTimer, which frees the node together with its link.
  qzosTimerNode* next = node->next.get();
  if (node->fired) {
    *key = node->key;
    if (node->kind == QZOS_TIMER_KIND_TIMEOUT) {
      *kind = QZOS_TIMER_KIND_TIMEOUT;
      unlinkTimer(list, node);
    } else {
      *kind = QZOS_TIMER_KIND_INTERVAL;
      node->fired = 0;
    }
  }
  // Null at the end of the list, even when this call delivered a timer, so the caller must look at
  // kind as well. Passing null back starts again at the head.
  return next;
}

int qzosFireDueTimers() {
  uint64_t now = platform().clock().now();
  int count = 0;
  for (qzosTimerNode* n = platform().timers().head.get(); n; n = n->next.get()) {
    if (!n->armed || n->due > now) continue;
    n->fired = 1;
    ++count;
    if (n->kind == QZOS_TIMER_KIND_INTERVAL && n->period > 0) {
      // Stepping from the old due time keeps the rhythm: due 1,000,000 with period 100,000 at now
      // 1,030,000 gives 1,100,000. At now 1,250,000 that is already past, so the next line gives
      // 1,350,000.
      n->due += n->period;
      if (n->due <= now) n->due = now + n->period;  // late: no burst of catch-up firings
    } else {
      // The node stays listed: a timeout until delivery or removal, a one-shot interval until
      // removal or a restart that arms it again.
      n->armed = false;
    }
  }
  return count;
}

bool qzosNextTimerDue(qzTimeVal* when) {
  bool any = false;
  uint64_t earliest = 0;
  for (const qzosTimerNode* n = platform().timers().head.get(); n; n = n->next.get()) {
    if (!n->armed) continue;
    // The any flag marks the first armed node, since 0 in earliest is no usable sentinel.
    if (!any || n->due < earliest) earliest = n->due;
    any = true;
  }
  if (any && when) {
    when->seconds = static_cast<uint32_t>(earliest / 1'000'000u);
    when->microseconds = static_cast<uint32_t>(earliest % 1'000'000u);
  }
  return any;
}

bool qzosTimerFired(const qzosTimerNode* node) { return node && node->fired; }
