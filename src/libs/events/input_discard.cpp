// The input filter in front of the raw queue.
#include "libs/events/input_discard.h"

#include <algorithm>

#include "base/memory.h"
#include "libs/events/raw_queue.h"
#include "platform/display.h"
#include "platform/qzos.h"

namespace {

void QueueAllButInput(qzDisplay* display, uint32_t type, int32_t a, int32_t b, int32_t c, void* data) {
  if (IsInputEventType(type)) {
    // The queue would have taken over the data, so a dropped event must free it here.
    FreeMemory(data);
    return;
  }
  QueueEvent(display, type, a, b, c, data);
}

}  // namespace

bool IsInputEventType(uint32_t type) {
  switch (type) {
    case QZOS_EVENT_LEFTBUTTON:
    case QZOS_EVENT_RIGHTBUTTON:
    case QZOS_EVENT_MIDBUTTON:
    case QZOS_EVENT_KEY:
    case QZOS_EVENT_WHEELUP:
    case QZOS_EVENT_WHEELDOWN: return true;
    default: return false;
  }
}

DiscardInputWhileWaiting::DiscardInputWhileWaiting() {
  // Moves already pending are noted so that the destructor clears only those that arose during the
  // wait.
  for (const qzDisplay* d = DisplayList; d; d = d->next)
    if (d->movePending) movePendingBefore_.push_back(d);
  qzosSetEventSink(QueueAllButInput);
}

DiscardInputWhileWaiting::~DiscardInputWhileWaiting() {
  qzosSetEventSink(QueueEvent);
  // The noted pointers are only compared, never followed, so a display that disappeared during the
  // wait does no harm. Walking the current list reaches only displays that still exist.
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (std::find(movePendingBefore_.begin(), movePendingBefore_.end(), d) == movePendingBefore_.end())
      d->movePending = 0;
}
