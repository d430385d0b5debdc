// The event pump, the waits and the timers firing inside them, with the fake clock and fake event source.
#include "platform/qzos.h"
#include "win_fixture.h"

namespace {

using qz::OsEvent;
using qz::OsEventKind;
using qz::OsWindowEvent;

// Drives the pump, the waits and the timers by pushing OS events and moving the fake clock by
// hand, then checks return values, raw events and hook counts. The hooks that PumpTest installs
// capture nothing, so they record into these file-level variables, which its SetUp resets. Clock
// values are in microseconds, while waits and timer periods are given in milliseconds. With no
// system event waiting, a pass less than 10'000 after the last full one returns early, so tests
// use passAfter, advance the clock or zero lastPass to get a full pass.
int gDelivered = 0;
int gReleased = 0;
int gSwitches = 0;
// -1 marks that no switch has been recorded; the hook stores the full argument it receives.
int gSwitchTarget = -1;
int gResizes = 0;
int gResizeArgs[6] = {};

class PumpTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    gDelivered = gReleased = gSwitches = gResizes = 0;
    gSwitchTarget = -1;
    // The base TearDown resets the whole hook table, so the hooks are installed again for each
    // test.
    qzosHostHooks* h = qzosGetHostHooks();
    h->deliverChannelEvents = [] { ++gDelivered; };
    h->releaseFinishedChannels = [] { ++gReleased; };
    h->switchDisplayMode = [](qzVmState*, int full, int, int) {
      ++gSwitches;
      gSwitchTarget = full;
      return 0;
    };
    h->resizeDisplay = [](qzVmState*, qzDisplay*, int x, int y, int w, int hh, int request, int smooth, int) {
      ++gResizes;
      int args[6] = {x, y, w, hh, request, smooth};
      // The arguments go into a global because args ends with the call; the unnamed last parameter
      // is not recorded.
      std::memcpy(gResizeArgs, args, sizeof args);
      return 0;
    };
  }
  OsEvent keyEvent(const qzDisplay* d, bool down, int32_t k, uint16_t mods = 0) {
    OsEvent e;
    e.kind = down ? OsEventKind::KeyDown : OsEventKind::KeyUp;
    e.window = windowOf(d);
    e.key = k;
    e.scancode = 9;
    e.mods = mods;
    return e;
  }
  OsEvent windowEvent(const qzDisplay* d, OsWindowEvent w, int32_t d1 = 0, int32_t d2 = 0) {
    OsEvent e;
    e.kind = OsEventKind::Window;
    e.window = windowOf(d);
    e.windowEvent = w;
    e.data1 = d1;
    e.data2 = d2;
    return e;
  }
  // One pass from a quiet start: the last full pass is `sinceLast` ago.
  bool passAfter(uint64_t sinceLast) {
    // Setting lastPass to the current time first makes the gap exactly sinceLast, whatever earlier
    // passes did, so both sides of the 10'000 limit can be hit.
    qz::windowSystem().lastPass = clock->now();
    clock->advance(sinceLast);
    return qzosCheckEvents(nullptr, nullptr);
  }
};

TEST_F(PumpTest, IdleShortcut) {
  struct Case {
    uint64_t since;
    bool event;
    bool stop;
    bool result;
    bool fullPass;
  };
  const Case cases[] = {
      {5'000, false, true, false, false},  // the stop flag is not looked at on the idle path
      {9'999, false, false, false, false}, {10'000, false, true, true, true},
      {10'000, false, false, false, true}, {1'000, true, false, false, true},  // a queued event always gets a full pass
  };
  addDisplay();
  for (const Case& c : cases) {
    // Clears a stop request left by the previous case; otherwise the stop from the third case
    // would make the fourth return true.
    ResetErrorState();
    if (c.stop) RequestStop();
    if (c.event) events->push(windowEvent(displays[0].get(), OsWindowEvent::FocusGained));
    // The counter runs on through all the cases, so each one looks at the difference.
    const int before = gDelivered;
    EXPECT_EQ(passAfter(c.since), c.result) << c.since;
    EXPECT_EQ(gDelivered - before, c.fullPass ? 1 : 0) << c.since;
    EXPECT_FALSE(events->pending());
    takeEvents();
  }
}

TEST_F(PumpTest, OneSystemEventPerPass) {
  qzDisplay* d = addDisplay();
  events->push(windowEvent(d, OsWindowEvent::FocusGained));
  events->push(windowEvent(d, OsWindowEvent::FocusLost));
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_EQ(takeEvents().size(), 1u);
  qzosCheckEvents(nullptr, nullptr);  // at once: the queue still holds one
  EXPECT_EQ(takeEvents().size(), 1u);
  EXPECT_FALSE(qzosCheckEvents(nullptr, nullptr));  // empty and under 10 ms: the shortcut
  // Three calls but two hand-offs: the shortcut skips the audio hook as well.
  EXPECT_EQ(gDelivered, 2);
}

TEST_F(PumpTest, QuitSwitchesAndFlags) {
  struct Case {
    int which;  // 0 left button, 1 Escape, 2 Ctrl+C
    bool on;
  };
  for (Case c : {Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true}, Case{2, false}, Case{2, true}}) {
    ResetErrorState();
    qzDisplay* d = addDisplay();
    // All three switches are written each round, so just the one under test can be on: attribute 8
    // goes with Ctrl+C, 9 with the left button and 10 with Escape. The rounds with it off show
    // that the same input then requests no stop.
    qzosSetSystemAttr(nullptr, 8, c.which == 2 && c.on);
    qzosSetSystemAttr(nullptr, 9, c.which == 0 && c.on);
    qzosSetSystemAttr(nullptr, 10, c.which == 1 && c.on);
    if (c.which == 0) {
      OsEvent b;
      b.kind = OsEventKind::MouseButton;
      b.window = windowOf(d);
      b.button = qz::OS_BUTTON_LEFT;
      b.down = true;
      events->push(b);
    } else if (c.which == 1) {
      events->push(keyEvent(d, true, QZ_KEY_ESC));
    } else {
      events->push(keyEvent(d, true, 'c', qz::OS_MOD_CTRL));
    }
    EXPECT_EQ(qzosCheckEvents(nullptr, nullptr), c.on) << c.which;
    EXPECT_EQ(IsStopRequested(), c.on) << c.which;
    // The flags are cleared by the pass (the button state stays).
    EXPECT_EQ(d->platform->escapePressed, 0);
    EXPECT_EQ(d->platform->ctrlCPressed, 0);
    if (c.which == 2) {
      // This holds with the switch off too: Ctrl+C is kept out of the raw queue in both rounds.
      EXPECT_TRUE(takeEvents().empty());  // no key event for Ctrl+C
    }
    takeEvents();
    // Each round gets a new display, so a button still held on this one cannot affect the next.
    // The data is freed before the vector destroys the displays, and the list is then emptied
    // because it points at them.
    for (auto& o : displays) qzosFreeDisplayData(o.get());
    displays.clear();
    DisplayList = nullptr;
  }
}

TEST_F(PumpTest, TheStopFlagStaysSet) {
  addDisplay();
  RequestStop();
  // Two full passes both return true, so a pass reads the stop flag without clearing it.
  EXPECT_TRUE(passAfter(10'000));
  EXPECT_TRUE(passAfter(10'000));
}

TEST_F(PumpTest, CloseRequestsStopUnlessTheScriptHandlesThem) {
  qzDisplay* handled = addDisplay();
  handled->closeHandled = 1;
  events->push(windowEvent(handled, OsWindowEvent::Close));
  EXPECT_FALSE(qzosCheckEvents(nullptr, nullptr));
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_CLOSE, 0, 0, 0, handled}}));
  // The request is used up by the pass even when the script handles the close, so a later pass
  // does not see it again.
  EXPECT_EQ(handled->platform->closeRequested, 0);

  qzDisplay* plain = addDisplay();
  events->push(windowEvent(plain, OsWindowEvent::Close));
  EXPECT_TRUE(qzosCheckEvents(nullptr, nullptr));
  EXPECT_TRUE(IsStopRequested());
}

TEST_F(PumpTest, AQuitClosesEveryDisplayInListOrder) {
  qzDisplay* a = addDisplay();
  qzDisplay* b = addDisplay();
  qzDisplay* c = addDisplay();
  a->closeHandled = b->closeHandled = c->closeHandled = 1;
  OsEvent q;
  q.kind = OsEventKind::Quit;
  // A quit names no window; it turns into one close event per display within a single pass.
  events->push(q);
  EXPECT_FALSE(qzosCheckEvents(nullptr, nullptr));  // all of them handle it
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_CLOSE, 0, 0, 0, a},
                                            {QZOS_EVENT_CLOSE, 0, 0, 0, b},
                                            {QZOS_EVENT_CLOSE, 0, 0, 0, c}}));
  b->closeHandled = 0;
  // Called directly, the handler leaves nothing in the event source, so passAfter supplies the gap
  // for a full pass. One display that does not handle closing is enough to request the stop.
  qzosQuitEventHandler();
  EXPECT_TRUE(passAfter(10'000));
}

TEST_F(PumpTest, ModeSwitchesAndResizesRunFromThePass) {
  qzDisplay* d = addDisplay(320, 200);
  d->smooth = 1;
  events->push(keyEvent(d, false, QZ_KEY_RETURN, qz::OS_MOD_SUPER));
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_EQ(gSwitches, 1);
  EXPECT_EQ(gSwitchTarget, 1);
  // The pass puts the target back to -1 once the hook has run, so the switch is not repeated.
  EXPECT_EQ(d->platform->modeSwitchTarget, -1);

  events->push(windowEvent(d, OsWindowEvent::Maximized));
  events->push(windowEvent(d, OsWindowEvent::Resized, 640, 400));
  // Two calls are needed because each pass takes one system event: first the maximise, then the
  // resize.
  qzosCheckEvents(nullptr, nullptr);
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_EQ(gResizes, 1);
  // The hook gets the 640 by 400 of the event, not the 320 by 200 the display was made with, and
  // its last recorded value is the display's smooth setting.
  EXPECT_EQ(std::vector<int>(gResizeArgs, gResizeArgs + 6), (std::vector<int>{100000, 100000, 640, 400, 0, 1}));
  EXPECT_EQ(d->platform->resized, 0);
  // With resized cleared, a further full pass must not call the hook again.
  passAfter(10'000);
  EXPECT_EQ(gResizes, 1);
}

TEST_F(PumpTest, GatheredMovesCompleteInALaterPass) {
  qzDisplay* d = addDisplay();
  OsEvent m = windowEvent(d, OsWindowEvent::Moved, 40, 30);
  // The move is stamped from the fake clock, the same clock that passAfter advances through the
  // quiet time.
  m.time = clock->now();
  events->push(m);
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_TRUE(takeEvents().empty());
  // No further move arrives for kBoundsQuiet, so this pass ends the gathering and queues a single
  // moved event.
  passAfter(qz::kBoundsQuiet);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_MOVED, 0, 0, 0, d}}));
  EXPECT_EQ(d->x, 40);
}

TEST_F(PumpTest, AudioHandOffEveryPassAndReleaseOnceASecond) {
  addDisplay();
  for (int i = 0; i < 250; ++i) {  // 2.5 s of passes 10 ms apart
    // A step of exactly 10'000 is just enough for a full pass, so 250 steps give 250 hand-offs.
    // Together they cover 2.5 seconds, in which two whole seconds pass, hence two releases.
    clock->advance(10'000);
    qzosCheckEvents(nullptr, nullptr);
  }
  EXPECT_EQ(gDelivered, 250);
  EXPECT_EQ(gReleased, 2);
}

TEST_F(PumpTest, ShortWaitsOnlySleep) {
  qzDisplay* d = addDisplay();
  qzosSetSystemAttr(nullptr, 10, 1);
  events->push(keyEvent(d, true, QZ_KEY_ESC));
  const uint64_t t = clock->now();
  // 100 ms is the longest wait that just sleeps. Escape is enabled as a quit key and is waiting in
  // the source, so a wait that pumped would have returned true.
  EXPECT_FALSE(qzosWaitTime(nullptr, 100));
  EXPECT_EQ(clock->now() - t, 100'000u);
  EXPECT_TRUE(events->pending());  // nothing was handled
  qzosDelay(nullptr, 7);
  EXPECT_EQ(clock->now() - t, 107'000u);
  EXPECT_TRUE(events->pending());
  // A negative delay counts as none: the total stays at 100 + 7 ms.
  qzosDelay(nullptr, -5);
  EXPECT_EQ(clock->now() - t, 107'000u);
}

TEST_F(PumpTest, LongWaitsPumpAndEndEarlyOnAQuitKey) {
  qzDisplay* d = addDisplay();
  qzosSetSystemAttr(nullptr, 10, 1);
  events->push(keyEvent(d, true, QZ_KEY_ESC));
  const uint64_t t = clock->now();
  // One millisecond over the sleeping limit, the wait pumps, finds the Escape and returns true
  // before its 101 ms are up.
  EXPECT_TRUE(qzosWaitTime(nullptr, 101));
  EXPECT_LT(clock->now() - t, 101'000u);
}

TEST_F(PumpTest, LongWaitsLastTheirTime) {
  addDisplay();
  const uint64_t t = clock->now();
  EXPECT_FALSE(qzosWaitTime(nullptr, 250));
  // Pumping on the way must not stretch the wait: 250 ms ends at exactly 250'000.
  EXPECT_EQ(clock->now() - t, 250'000u);
  EXPECT_EQ(qz::windowSystem().wakeFlag, 1);
}

TEST_F(PumpTest, IntervalsFireAtOnceThenEveryPeriodNeverEarly) {
  addDisplay();
  const qzObjectId key{7, 0};
  ASSERT_EQ(qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, key, 50), 0);
  qzosTimerNode* node = qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, key, nullptr);
  ASSERT_NE(node, nullptr);
  passAfter(10'000);
  EXPECT_TRUE(qzosTimerFired(node));  // at once
  int kind = -1;
  qzObjectId got;
  // The first firing has to be collected here, or the check below could not tell it from a second
  // one.
  qzosNextFiredTimer(nullptr, &kind, &got);
  EXPECT_EQ(kind, QZOS_TIMER_KIND_INTERVAL);
  // The next firing is one period after the first, not a moment earlier.
  clock->advance(50'000 - 10'000 - 1);
  // Counting from when the interval was added, the first firing was seen at 10'000 and the clock
  // now stands at 49'999. The next comes at 50'000, so a late first pass does not push the
  // schedule back. Zeroing lastPass forces a full pass, which the final step of 1 would otherwise
  // be too short to get.
  qz::windowSystem().lastPass = 0;
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_FALSE(qzosTimerFired(node));
  clock->advance(1);
  qz::windowSystem().lastPass = 0;
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_TRUE(qzosTimerFired(node));
}

TEST_F(PumpTest, WaitEventReturnsWhenATimerFires) {
  addDisplay();
  const qzObjectId key{3, 0};
  ASSERT_EQ(qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, key, 200), 0);
  qzosTimerNode* node = qzosFindTimer(QZOS_TIMER_KIND_TIMEOUT, key, nullptr);
  const uint64_t t = clock->now();
  // No event is waiting, so the timeout alone ends the wait.
  EXPECT_EQ(qzosWaitEvent(), 0);
  EXPECT_EQ(clock->now() - t, 200'000u);  // exactly at the deadline
  EXPECT_TRUE(qzosTimerFired(node));
  int kind = -1;
  qzObjectId got;
  qzosNextFiredTimer(nullptr, &kind, &got);
  EXPECT_EQ(kind, QZOS_TIMER_KIND_TIMEOUT);
  EXPECT_EQ(got, key);
}

TEST_F(PumpTest, WaitEventReturnsForAnEvent) {
  qzDisplay* d = addDisplay();
  events->push(windowEvent(d, OsWindowEvent::FocusGained));
  const uint64_t t = clock->now();
  EXPECT_EQ(qzosWaitEvent(), 0);
  EXPECT_EQ(clock->now(), t);
  // The wait only notices the event; a later pass has to take it from the source.
  EXPECT_TRUE(events->pending());  // removed nothing
}

TEST_F(PumpTest, WaitsPresentChangedWindows) {
  qzDisplay* d = addDisplay(4, 4);
  qzosWindowRectFill(d, 0, 0, 2, 2, 0xFFFFFF);
  EXPECT_FALSE(d->platform->dirty.empty());
  // A 5 ms wait handles no events, yet it still presents what was drawn, as does the full pass
  // further down.
  qzosWaitTime(nullptr, 5);
  EXPECT_TRUE(d->platform->dirty.empty());
  qzosWindowRectFill(d, 0, 0, 2, 2, 0x00FFFF);
  passAfter(10'000);
  EXPECT_TRUE(d->platform->dirty.empty());
}

TEST_F(PumpTest, NoDisplaysAtAll) {
  EXPECT_FALSE(passAfter(10'000));
  RequestStop();
  // The stop flag does not belong to a display, so a pass over an empty list still reports it.
  EXPECT_TRUE(passAfter(10'000));
}

TEST_F(PumpTest, FrameLimitBeforeAnyWindowIsZero) {
  qzosSetSystemAttr(nullptr, 17, 0);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_FPS), 0);
  qzosSetSystemAttr(nullptr, 99, 5);  // ignored
}

TEST_F(PumpTest, TheAudioThreadWakesAWait) {
  addDisplay();
  ASSERT_EQ(qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, qzObjectId{1, 0}, 500), 0);
  // The wake comes before the wait begins and must be remembered. If it were lost, the wait would
  // run to the 500 ms timeout and the clock would move.
  qzosWakeMainLoop();
  const uint64_t t = clock->now();
  EXPECT_EQ(qzosWaitEvent(), 0);
  EXPECT_EQ(clock->now(), t);
}

}  // namespace
