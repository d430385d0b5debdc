// The raw event queue: the hand-over point between the platform's event handlers and the event library.
// The platform queues translated system events; the dispatcher reads them in arrival order and removes them.
// 256 slots allocated once; slots 0..count-1 hold the events, oldest first. One recursive mutex guards it.
#pragma once

#include <cstdint>

#include "platform/qzos.h"

struct qzDisplay;
struct qzVmState;

inline constexpr int QZ_RAW_QUEUE_SLOTS = 256;
inline constexpr uint32_t QZ_DEFAULT_EVENT_TIMEOUT = 1500;  // milliseconds

// One queued event.
struct qzRawEvent {
  uint32_t type;
  int32_t a, b, c;
  qzTimeVal stamp;     // when it was queued (qzosGetSysTime)
  qzDisplay* display;  // null once the display was detached
  void* data;          // AllocMemory block owned by the queue while queued, or null
};

// The caller's copy of one queued event (ReadQueuedEvent). Fields the type does not fill keep their values.
struct qzEventView {
  qzDisplay* display;
  uint32_t type;
  int32_t x, y;
  int32_t down;
  int32_t key;
  int32_t key2;
  void* data;
};

// Runtime start and shutdown: 0, kErrOutOfMemory or kErrAllocatingSemaphore (no mutex). Freeing frees every queued data
// block.
int CreateEventQueue();
void FreeEventQueue();

// Appends one event; from the call on the queue owns `data` (a dropped event's block is freed at once).
// Dropped silently: a full queue, a resize of a scaling display, or a queue that does not exist.
void QueueEvent(qzDisplay* display, uint32_t type, int32_t a, int32_t b, int32_t c, void* data);
// Clears the display of every queued event that names it.
void DetachQueuedEvents(qzDisplay* display);
// Removes events 0..n (all when n is -1); lock 0 when the caller already holds the mutex. 0.
int DiscardQueuedEvents(qzVmState* vm, int n, int lock);
// Copies event `index` into the view (with take, its data moves into the view): index + 1, or 0 when there
// is no such event. Takes no lock: the caller holds it while scanning.
int ReadQueuedEvent(qzVmState* vm, int index, qzEventView* view, int take);
// Discards every event up to and including the last one older than the event timeout. 0.
int DropStaleEvents(qzVmState* vm);

// The queue mutex (recursive) and count, for the dispatcher's scans.
void LockEventQueue();
void UnlockEventQueue();
int QueuedEventCount();

// Whole milliseconds from `stamp` to `now`: 0 when the stamp is not older, at most UINT32_MAX (an age of more than
// 49 days must not wrap round into a young one).
uint32_t AgeMilliseconds(const qzTimeVal& stamp, const qzTimeVal& now);

// The event timeout in milliseconds: runtime option 1, which SetEventTimeout sets.
uint32_t GetEventQueueTimeout();
void SetEventQueueTimeout(uint32_t milliseconds);
