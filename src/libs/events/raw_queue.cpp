/*
 * Holds translated system events in one fixed array between the platform, which delivers them
 * through the event sink, and the dispatcher, which scans them by index and then discards them.
 * CreateEventQueue must run first; until then, and again after FreeEventQueue, the calls find no
 * slots, and QueueEvent only frees the data it was handed. Payload blocks belong to the slots
 * until they are discarded or a taking read moves them out. Ageing finds the last stale event and
 * hands its index to the ordinary discard.
 */
#include "libs/events/raw_queue.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/display.h"
#include "runtime/road/option_tags.h"

namespace {

struct RawQueue {
  qzRawEvent* slots = nullptr;  // QZ_RAW_QUEUE_SLOTS entries, AllocMemory
  int count = 0;
  qzosMutex* mutex = nullptr;
};

RawQueue gQueue;

class QueueLock {
 public:
  // Remembers whether the mutex was really taken, so that the destructor unlocks exactly what this
  // object locked.
  explicit QueueLock(bool take) : taken_(take && gQueue.mutex) {
    if (taken_) qzosLockMutex(gQueue.mutex);
  }
  ~QueueLock() {
    if (taken_) qzosUnlockMutex(gQueue.mutex);
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  bool taken_;
};

void clearSlot(qzRawEvent& e) { e = qzRawEvent{}; }

// Removes events 0..n (n < count) and moves the rest down; the caller holds the lock.
void removeFront(int n) {
  for (int i = 0; i <= n; ++i) {
    FreeMemory(gQueue.slots[i].data);
    gQueue.slots[i].data = nullptr;
  }
  // With 5 events and n = 1, slots 0 and 1 are freed, rest is 3, slots 2 to 4 move to 0 to 2, and
  // slots 3 and 4 are cleared. Clearing matters because the move leaves second copies of the data
  // pointers there.
  const int rest = gQueue.count - n - 1;
  if (rest > 0) std::memmove(&gQueue.slots[0], &gQueue.slots[n + 1], sizeof(qzRawEvent) * rest);
  for (int i = rest; i < gQueue.count; ++i) clearSlot(gQueue.slots[i]);
  gQueue.count = rest;
}

void removeAll() {
  for (int i = 0; i < gQueue.count; ++i) {
    FreeMemory(gQueue.slots[i].data);
    clearSlot(gQueue.slots[i]);
  }
  gQueue.count = 0;
}

}  // namespace

int CreateEventQueue() {
  // A second call keeps the existing queue and its events.
  if (gQueue.slots) return 0;
  auto* slots = static_cast<qzRawEvent*>(AllocMemory(sizeof(qzRawEvent) * QZ_RAW_QUEUE_SLOTS, true));
  if (!slots) return kErrOutOfMemory;
  qzosMutex* mutex = qzosCreateMutex();
  if (!mutex) {
    FreeMemory(slots);
    return kErrAllocatingSemaphore;
  }
  gQueue.slots = slots;
  gQueue.mutex = mutex;
  gQueue.count = 0;
  // The sink goes in last, so the first event already finds slots, mutex and count in place.
  qzosSetEventSink(QueueEvent);
  return 0;
}

void FreeEventQueue() {
  if (!gQueue.slots) return;
  // The sink is taken out before anything is freed, so the platform is no longer pointed at a
  // queue being torn down.
  qzosSetEventSink(nullptr);
  removeAll();
  FreeMemory(gQueue.slots);
  gQueue.slots = nullptr;
  qzosDeleteMutex(gQueue.mutex);
  gQueue.mutex = nullptr;
}

void QueueEvent(qzDisplay* display, uint32_t type, int32_t a, int32_t b, int32_t c, void* data) {
  if (!gQueue.slots) {
    FreeMemory(data);
    return;
  }
  QueueLock lock(true);
  const bool scaling = display && (display->autoScale || display->layerScale);
  // A full queue refuses the new event and keeps the older ones.
  if (gQueue.count >= QZ_RAW_QUEUE_SLOTS || (type == QZOS_EVENT_RESIZED && scaling)) {
    FreeMemory(data);
    return;
  }
  qzRawEvent& e = gQueue.slots[gQueue.count];
  e.type = type;
  e.a = a;
  e.b = b;
  e.c = c;
  e.display = display;
  e.data = data;
  qzosGetSysTime(&e.stamp);
  ++gQueue.count;
}

void DetachQueuedEvents(qzDisplay* display) {
  if (!gQueue.slots || gQueue.count == 0) return;
  QueueLock lock(true);
  for (int i = 0; i < gQueue.count; ++i)
    if (gQueue.slots[i].display == display) gQueue.slots[i].display = nullptr;
}

int DiscardQueuedEvents(qzVmState*, int n, int lock) {
  if (!gQueue.slots) return 0;
  QueueLock guard(lock != 0);
  if (n == -1) {
    removeAll();
  } else if (n < 0 || n > QZ_RAW_QUEUE_SLOTS - 1) {
    // outside the queue: nothing happens
  } else if (n >= gQueue.count - 1) {
    removeAll();
  } else {
    removeFront(n);
  }
  return 0;
}

int ReadQueuedEvent(qzVmState*, int index, qzEventView* view, int take) {
  if (!gQueue.slots || index < 0 || index >= QZ_RAW_QUEUE_SLOTS || index >= gQueue.count) return 0;
  qzRawEvent& e = gQueue.slots[index];
  view->display = e.display;
  view->type = e.type;
  // The meaning of a, b and c depends on the type: a button has its pressed state in c, a key has
  // it in a.
  switch (e.type) {
    case QZOS_EVENT_LEFTBUTTON:
    case QZOS_EVENT_RIGHTBUTTON:
    case QZOS_EVENT_MIDBUTTON:
      view->x = e.a;
      view->y = e.b;
      view->down = e.c;
      break;
    case QZOS_EVENT_KEY:
      view->down = e.a;
      view->key2 = e.b;
      view->key = e.c;
      break;
    case QZOS_EVENT_DROPFILES:
      view->x = e.a;
      view->y = e.b;
      break;
    default: break;
  }
  view->data = e.data;
  // The slot forgets the block, so a later discard cannot free what the caller now holds. The
  // event itself stays queued until it is discarded.
  if (take) e.data = nullptr;
  return index + 1;
}

int DropStaleEvents(qzVmState* vm) {
  if (!gQueue.slots) return 0;
  QueueLock lock(true);
  if (gQueue.count == 0) return 0;
  qzTimeVal now;
  qzosGetSysTime(&now);
  const uint32_t timeout = GetEventQueueTimeout();
  int last = -1;
  // The scan does not stop at the first young event; whatever stands before the last stale one
  // goes with it. An event exactly as old as the timeout stays.
  for (int i = 0; i < gQueue.count; ++i) {
    if (AgeMilliseconds(gQueue.slots[i].stamp, now) > timeout) last = i;
  }
  // Lock 0, because this function already holds the mutex.
  if (last >= 0) DiscardQueuedEvents(vm, last, 0);
  return 0;
}

uint32_t AgeMilliseconds(const qzTimeVal& stamp, const qzTimeVal& now) {
  if (qzosCmpTime(&now, &stamp) <= 0) return 0;
  qzTimeVal age = now;
  qzosSubTime(&age, &stamp);
  // An age of 2 s and 750000 microseconds gives 2000 + 750 = 2750.
  const uint64_t ms = uint64_t{age.seconds} * 1000u + age.microseconds / 1000u;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

void LockEventQueue() {
  if (gQueue.mutex) qzosLockMutex(gQueue.mutex);
}

void UnlockEventQueue() {
  if (gQueue.mutex) qzosUnlockMutex(gQueue.mutex);
}

int QueuedEventCount() { return gQueue.count; }

uint32_t GetEventQueueTimeout() {
  // Set beforehand, so the default is returned if the option call leaves the variable alone.
  uint32_t timeout = QZ_DEFAULT_EVENT_TIMEOUT;
  GetRuntimeOption(kQzTagEventTimeout, &timeout);
  return timeout;
}
void SetEventQueueTimeout(uint32_t milliseconds) { SetRuntimeOption(kQzTagEventTimeout, milliseconds); }
