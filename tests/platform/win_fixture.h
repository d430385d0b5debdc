// A window layer with a fake clock, a fake event source and the null window back end, an empty display list
// and a fresh raw event queue, for the length of one test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/error_state.h"
#include "libs/events/raw_queue.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/window_system.h"

// Runs a test against a window layer that touches no real clock, event source or window back end.
// SetUp installs the fakes and then creates the raw event queue, and TearDown undoes both and puts
// the saved clock back. Tests make displays with addDisplay, which owns them here and links them
// into the global DisplayList. After driving the layer they call takeEvents to turn the queue into
// plain records they can compare.
class WinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<qz::FakeClock>();
    // The raw pointer is taken before the move, which leaves fake null; it is valid until TearDown
    // replaces the clock.
    clock = fake.get();
    savedClock = qz::platform().setClock(std::move(fake));
    events = &qz::UseFakeBackends();
    ResetErrorState();
    DisplayList = nullptr;
    ASSERT_EQ(CreateEventQueue(), 0);
  }
  void TearDown() override {
    for (auto& d : displays) qzosFreeDisplayData(d.get());
    displays.clear();
    DisplayList = nullptr;
    FreeEventQueue();
    SetEventQueueTimeout(QZ_DEFAULT_EVENT_TIMEOUT);
    *qzosGetHostHooks() = qzosHostHooks{};
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
  }

  // A display appended to the list, open (window made) unless asked otherwise.
  qzDisplay* addDisplay(int32_t w = 64, int32_t h = 48, uint32_t flags = 0, bool open = true) {
    auto d = std::make_unique<qzDisplay>();
    d->width = w;
    d->height = h;
    d->flags = flags;
    d->id.number = static_cast<int32_t>(displays.size()) + 1;
    std::strcpy(d->title, "Corvalune");
    for (auto& slot : d->handlers) slot = {-1, -1};
    EXPECT_EQ(qzosAllocDisplayData(d.get()), 0);
    if (open) {
      EXPECT_EQ(qzosOpenWindow(d.get(), 1, nullptr, nullptr), 0);
      d->state = QZ_DISPSTATE_OPEN;
    }
    // Walking the link fields rather than the nodes lets an empty list and a longer one take the
    // same append.
    qzDisplay** tail = &DisplayList;
    while (*tail) tail = &(*tail)->next;
    *tail = d.get();
    // Moving the unique_ptr leaves the display at its address, so the list's pointers survive
    // growth of the vector.
    displays.push_back(std::move(d));
    return displays.back().get();
  }

  static uint32_t windowOf(const qzDisplay* d) { return d->platform->window; }

 public:
  struct Raw {
    uint32_t type;
    int32_t a, b, c;
    const qzDisplay* display;
    bool operator==(const Raw&) const = default;
  };

 protected:
  // Every queued event, oldest first; the queue is emptied.
  static std::vector<Raw> takeEvents() {
    std::vector<Raw> out;
    LockEventQueue();
    // Reads go by index, so the discard waits until after the loop.
    for (int i = 0; i < QueuedEventCount(); ++i) {
      qzEventView v{};
      ReadQueuedEvent(nullptr, i, &v, 0);
      Raw r{v.type, 0, 0, 0, v.display};
      // The meaning of a, b and c depends on the type: a left press at (5, 6) gives 5, 6, 1, while
      // a key press gives 1, 0 and the key code.
      if (v.type == QZOS_EVENT_KEY) {
        r.a = v.down;
        r.c = v.key;
      } else if (v.type == QZOS_EVENT_LEFTBUTTON || v.type == QZOS_EVENT_RIGHTBUTTON ||
                 v.type == QZOS_EVENT_MIDBUTTON) {
        r.a = v.x;
        r.b = v.y;
        r.c = v.down;
      } else if (v.type == QZOS_EVENT_DROPFILES) {
        r.a = v.x;
        r.b = v.y;
      }
      out.push_back(r);
    }
    DiscardQueuedEvents(nullptr, -1, 0);
    UnlockEventQueue();
    return out;
  }

  qz::FakeClock* clock = nullptr;
  qz::FakeEventSource* events = nullptr;
  std::unique_ptr<qz::Clock> savedClock;
  std::vector<std::unique_ptr<qzDisplay>> displays;
};

inline std::ostream& operator<<(std::ostream& os, const WinTest::Raw& r) {
  return os << "{type " << r.type << ", " << r.a << ", " << r.b << ", " << r.c << "}";
}
