// The dispatcher's order and resume rules, label events, buttons and hover, and virtual-time timelines.
#include "libs/events/event_harness.h"
#include "runtime/road/option_tags.h"

namespace {

using Lines = std::vector<std::string>;

// Runs the event dispatcher under a clock that moves only when told to and compares what it
// delivers, as lines of text, with the expected order. A test installs handlers, labels, buttons
// or timers, queues input for a display, then takes deliveries one at a time with Dispatch or
// until none is left with DispatchAll. The recording callback logs each message and can run a hook
// in the middle of a delivery, which is how the later tests free or change objects the dispatcher
// is using. Display 1 stays current unless a test switches.
class DispatchTest : public EventHarness {
 protected:
  // Milliseconds of virtual time since the test began.
  uint64_t Now() const { return (clock->now() - start) / 1000; }
  // The base set-up must come first, since the start time is read from the clock after it.
  void SetUp() override {
    EventHarness::SetUp();
    start = clock->now();
  }
  // Steps virtual time by `step` ms up to `until`, pumping and dispatching everything at each step; the deliveries
  // as "t action ...".
  Lines Timeline(uint64_t until, uint64_t step = 10) {
    Lines out;
    for (;;) {
      qzosFireDueTimers();
      // The time is taken before dispatching, so a callback that moves the clock is still listed
      // under the time its step began.
      const std::string at = std::to_string(Now()) + " ";
      for (const std::string& got : DispatchAll()) out.push_back(at + got);
      // The step that lands exactly on the limit still runs. The limit counts from the start of
      // the test, so a second call carries on from the present time.
      if (Now() + step > until) break;
      Advance(step);
    }
    return out;
  }
  // A SIMPLEBUTTON with the recording callback under each name.
  void Button(int id, int x, int y, int w, int h, const std::vector<std::string>& functions) {
    std::vector<std::pair<std::string, EvArg>> fields;
    for (const std::string& f : functions) fields.push_back({f, Fn()});
    EvOk("MakeButton", {N(id), N(0), N(x), N(y), N(w), N(h), Tbl(fields)});
  }
  // The action and id of a message line ("OnMouseOver 1").
  static std::string Short(const std::string& line) {
    const std::string action = line.substr(0, line.find(' '));
    // The id sits between " id=" and the next space or the end: "OnMouseDown id=7 x=12" becomes
    // "OnMouseDown 7". A line without an id gives its first word alone.
    const size_t at = line.find(" id=");
    if (at == std::string::npos) return action;
    const size_t end = line.find(' ', at + 4);
    return action + " " + line.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
  }
  Lines Shorts(const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) out.push_back(Short(l));
    return out;
  }
  // Display 2, open, with the recording callback in one handler slot (none for -1); display 1 stays current.
  qzDisplay* SecondDisplay(int slot) {
    Ok("CreateDisplay", {N(2), DisplayArg{{S("width"), N(50)}, {S("height"), N(50)}}});
    Ok("OpenDisplay", {N(2)});
    qzDisplay* other = Display(2);
    // Later commands and queued input are meant for display 1, so it is made current again after
    // display 2 has been created and opened.
    MakeDisplayCurrent(display);
    if (slot >= 0) {
      // The handler is set directly in the slot, through a registry reference to the global
      // recording function, without going through an install command that works on the current
      // display.
      VmPushString(L, "rec");
      VmGetTable(L, kVmGlobalsIndex);
      other->handlers[slot].function = VmCreateReference(L, kVmRegistryIndex);
    }
    return other;
  }
  uint64_t start = 0;
};

// ---------------------------------------------------------------- order and resume

TEST_F(DispatchTest, ATimerComesBeforeQueuedInput) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  // A new interval is due at once and not only after its first 100 ms, so it is already waiting
  // when the key is queued.
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  Key('k', true);  // the pump pass also fires the interval
  EXPECT_EQ(Dispatch(), "Interval id=1");
  EXPECT_EQ(Dispatch(), "OnKeyDown id=1 key=\"k\"");
  EXPECT_EQ(Dispatch(), "-");
}

TEST_F(DispatchTest, WithNothingInstalledOneCallConsumesEveryQueuedEvent) {
  Queue(QZOS_EVENT_KEY, 1, 0, 'x');
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  Queue(QZOS_EVENT_MOVED);
  qzEventMessage msg{};
  // None of the three events has a taker, so the call must not stop after the first; it returns
  // success with no message and an empty queue.
  EXPECT_EQ(DispatchNextEvent(L, 0, &msg), 0);
  EXPECT_EQ(msg.kind, QZ_MSG_NONE);
  EXPECT_EQ(QueuedEventCount(), 0);
  EXPECT_TRUE(DispatcherIdle());
}

TEST_F(DispatchTest, EventsOfAFreedDisplayAreDroppedUnread) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  Queue(QZOS_EVENT_KEY, 1, 0, 'x');
  // The display and its handler still exist here, so only the detaching can explain why the key is
  // not delivered.
  DetachQueuedEvents(display);
  EXPECT_EQ(DispatchAll(), Lines{});
  EXPECT_EQ(QueuedEventCount(), 0);
}

TEST_F(DispatchTest, FreeingADisplayDetachesItsQueuedEvents) {
  // A display allocated later at the freed one's address must not take these events.
  qzDisplay* other = SecondDisplay(-1);
  QueueEvent(other, QZOS_EVENT_KEY, 1, 0, 'x', nullptr);
  Queue(QZOS_EVENT_KEY, 1, 0, 'y');
  Ok("FreeDisplay", {N(2)});
  // Both events stay in the queue after the display is freed; the first has merely lost its
  // display. Reading position 0 returns 1 and reading position 1 returns 2.
  ASSERT_EQ(QueuedEventCount(), 2);
  qzEventView first{}, second{};
  ASSERT_EQ(ReadQueuedEvent(L, 0, &first, 0), 1);
  ASSERT_EQ(ReadQueuedEvent(L, 1, &second, 0), 2);
  EXPECT_EQ(first.display, nullptr);
  EXPECT_EQ(second.display, display);
}

TEST_F(DispatchTest, AFailedCallbackReturnsItsCodeAndTheNextCallGoesOn) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  Script().during = [](qzVmState* L) { VmRaiseError(L, kErrWrongUsage); };
  Queue(QZOS_EVENT_KEY, 1, 0, 'x');
  Queue(QZOS_EVENT_KEY, 1, 0, 'y');
  EXPECT_EQ(Dispatch(), "error " + std::to_string(kErrWrongUsage));
  Script().during = nullptr;
  // The failed event was used up: the next call goes on with y and does not try x again.
  EXPECT_EQ(Dispatch(), "OnKeyDown id=1 key=\"y\"");
}

TEST_F(DispatchTest, AStopRequestDuringACallbackGivesUserAbort) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  Script().during = [](qzVmState*) { RequestStop(); };
  Queue(QZOS_EVENT_KEY, 1, 0, 'x');
  // The callback itself succeeds; the request is noticed once it has returned and turns the
  // delivery into an error.
  EXPECT_EQ(Dispatch(), "error " + std::to_string(kErrUserAbort));
}

TEST_F(DispatchTest, AFiredTimerWithoutARecordIsPassedOver) {
  // The timer is added below the library, so it fires with an id for which no record exists. It is
  // removed by hand at the end for the same reason.
  ASSERT_EQ(qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, {9, 0}, 100), 0);  // no interval record of the library
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  qzosFireDueTimers();
  EXPECT_EQ(DispatchAll(), Lines{"Interval id=1"});
  qzosTimerControl(QZOS_TIMER_REMOVE_INTERVAL, {9, 0}, 0);
}

// ---------------------------------------------------------------- label events

TEST_F(DispatchTest, ClickLabelsFireOncePerClickAndDiscardOnlyTheClickTheyMatched) {
  DefineLabels({"ONBUTTONCLICK1"});
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  Queue(QZOS_EVENT_LEFTBUTTON, 15, 15, 1);
  Queue(QZOS_EVENT_LEFTBUTTON, 15, 15, 1);
  EXPECT_EQ(Dispatch(), "label ONBUTTONCLICK1");
  // The second click must survive the first label, or two quick clicks would run the label once.
  EXPECT_EQ(QueuedEventCount(), 1);
  EXPECT_EQ(Dispatch(), "label ONBUTTONCLICK1");
  EXPECT_EQ(Dispatch(), "-");
}

TEST_F(DispatchTest, LabelRectanglesIncludeTheirEdges) {
  DefineLabels({"ONBUTTONCLICK1", "ONBUTTONRIGHTCLICK1"});
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  // The last two numbers are the far corner, not a size: 20, 20 is still inside, while x = 21 is
  // outside.
  Queue(QZOS_EVENT_LEFTBUTTON, 20, 20, 1);
  EXPECT_EQ(Dispatch(), "label ONBUTTONCLICK1");
  Queue(QZOS_EVENT_LEFTBUTTON, 21, 20, 1);
  EXPECT_EQ(Dispatch(), "-");
  Queue(QZOS_EVENT_RIGHTBUTTON, 12, 12, 1);
  EXPECT_EQ(Dispatch(), "label ONBUTTONRIGHTCLICK1");
  Queue(QZOS_EVENT_LEFTBUTTON, 15, 15, 0);
  EXPECT_EQ(Dispatch(), "-") << "a release fires nothing";
}

TEST_F(DispatchTest, DisablingTheClickLeavesTheRightClick) {
  DefineLabels({"ONBUTTONCLICK1", "ONBUTTONRIGHTCLICK1"});
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  // Only the click record of button 1 is switched off; its right-click record stays active.
  EvOk("DisableEvent", {N(2), N(1)});
  Queue(QZOS_EVENT_LEFTBUTTON, 15, 15, 1);
  Queue(QZOS_EVENT_RIGHTBUTTON, 15, 15, 1);
  EXPECT_EQ(DispatchAll(), Lines{"label ONBUTTONRIGHTCLICK1"});
  EvOk("EnableEvent", {N(2), N(1)});
  Queue(QZOS_EVENT_LEFTBUTTON, 15, 15, 1);
  EXPECT_EQ(Dispatch(), "label ONBUTTONCLICK1");
}

TEST_F(DispatchTest, AClickOnALabelTheScriptLacksFallsThroughToHandlersAndButtons) {
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});  // no ONBUTTONCLICK1 label
  ASSERT_EQ(Install({"onmousedown"}), 0);
  Button(7, 10, 10, 5, 5, {"onmousedown"});
  Queue(QZOS_EVENT_LEFTBUTTON, 12, 12, 1);
  // The display's own handler, reported with the display's id 1, runs before button 7 is tried for
  // the same click.
  EXPECT_EQ(Shorts(DispatchAll()), (Lines{"OnMouseDown 1", "OnMouseDown 7"}));
}

TEST_F(DispatchTest, UnderTheClickAllFlagEveryRectangleFiresOneLabelAndTellsItsId) {
  DefineLabels({"ONBUTTONCLICKALL", "ONBUTTONCLICK3"});
  EvOk("CreateButton", {N(3), N(0), N(0), N(9), N(9)});
  EvOk("CreateButton", {N(4), N(50), N(50), N(59), N(59)});
  EvOk("EnableEvent", {N(11), N(0)});
  // The point lies only in rectangle 4, which has no label of its own. The shared label fires
  // instead, and the event code tells the script which rectangle was hit.
  Queue(QZOS_EVENT_LEFTBUTTON, 55, 55, 1);
  EXPECT_EQ(Dispatch(), "label ONBUTTONCLICKALL");
  ASSERT_EQ(Ev("GetEventCode", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 4);
}

TEST_F(DispatchTest, KeyLabelsMatchTheKeyNameWithoutRegardToCase) {
  DefineLabels({"ONKEYDOWN1", "ONKEYDOWN2"});
  EvOk("CreateKeyDown", {N(1), S("tab")});
  EvOk("CreateKeyDown", {N(2), S("Q")});
  // The names were registered as "tab" and "Q", while the events carry the tab key and a
  // lower-case q. The release at the end must not fire a label.
  Key(QZ_KEY_TAB, true);
  EXPECT_EQ(Dispatch(), "label ONKEYDOWN1");
  EXPECT_EQ(EventGlobals().lastKey, QZ_KEY_TAB);
  Key('q', true);
  EXPECT_EQ(Dispatch(), "label ONKEYDOWN2");
  Key('q', false);
  EXPECT_EQ(Dispatch(), "-");
}

TEST_F(DispatchTest, AFiredLabelDiscardsEveryOlderEventUndelivered) {
  DefineLabels({"ONBUTTONCLICK1"});
  ASSERT_EQ(Install({"onkeydown"}), 0);
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  Queue(QZOS_EVENT_KEY, 1, 0, 'x');
  Queue(QZOS_EVENT_LEFTBUTTON, 15, 15, 1);
  Queue(QZOS_EVENT_KEY, 1, 0, 'y');
  // Labels are matched across the whole queue before handlers see anything, so the click in the
  // middle wins. The older x goes with it, while the younger y is still delivered.
  EXPECT_EQ(DispatchAll(), (Lines{"label ONBUTTONCLICK1", "OnKeyDown id=1 key=\"y\""}));
}

TEST_F(DispatchTest, OverLabelsFireOnEveryPassWhileThePointerStaysInside) {
  DefineLabels({"ONBUTTONOVER1"});
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  Move(15, 15);
  EXPECT_EQ(Dispatch(), "label ONBUTTONOVER1");
  // The shared state keeps a pointer to the record that fired; later calls such as WhileMouseOn
  // depend on it.
  EXPECT_EQ(EventGlobals().over, LabelEvents());
  EXPECT_EQ(Dispatch(), "label ONBUTTONOVER1");
  EXPECT_EQ(Dispatch(1), "-") << "the no-over flag skips them";
  Move(50, 50);
  EXPECT_EQ(Dispatch(), "-");
}

TEST_F(DispatchTest, RemovingALabelButtonForgetsTheOverRecord) {
  DefineLabels({"ONBUTTONOVER1"});
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  Move(15, 15);
  EXPECT_EQ(Dispatch(), "label ONBUTTONOVER1");
  EvOk("RemoveButton", {N(1)});
  // The record is gone after removal, so a pointer kept here would dangle.
  EXPECT_EQ(EventGlobals().over, nullptr);
  EXPECT_EQ(LabelEvents(), nullptr);
}

TEST_F(DispatchTest, WindowLabelKindsMatchTheirWindowEvents) {
  // No command makes these kinds: records of the click kind are turned into them.
  DefineLabels({"MOVEWINDOW", "SIZEWINDOW", "CLOSEWINDOW"});
  EvOk("CreateButton", {N(1), N(0), N(0), N(0), N(0)});
  EvOk("CreateButton", {N(2), N(0), N(0), N(0), N(0)});
  // Two buttons are created because the chain has to be at least four records long for the four
  // kinds below.
  qzLabelEvent* e = LabelEvents();
  e->kind = QZ_LABEL_MOVEWINDOW;
  e->next->kind = QZ_LABEL_SIZEWINDOW;
  e->next->next->kind = QZ_LABEL_CLOSEWINDOW;
  e->next->next->next->kind = QZ_LABEL_ACTIVEWINDOW;  // no such label in the script
  Queue(QZOS_EVENT_CLOSE);
  Queue(QZOS_EVENT_ACTIVATED);
  Queue(QZOS_EVENT_MOVED);
  Queue(QZOS_EVENT_RESIZED);
  // The order follows the queue, not the chain of records. The activation produces nothing because
  // its label is not defined, and it does not hold up the events behind it.
  EXPECT_EQ(DispatchAll(), (Lines{"label CLOSEWINDOW", "label MOVEWINDOW", "label SIZEWINDOW"}));
  EXPECT_EQ(EventGlobals().eventCode, 0) << "window labels have no ALL form";
}

// ---------------------------------------------------------------- coordinates of several displays

TEST_F(DispatchTest, EachDisplaysEventsAreDividedByItsOwnScale) {
  DefineLabels({"ONBUTTONCLICK1"});
  Ok("CreateDisplay", {N(2), DisplayArg{{S("width"), N(100)}, {S("height"), N(80)}}});
  Ok("OpenDisplay", {N(2)});
  qzDisplay* other = Display(2);
  MakeDisplayCurrent(display);
  // 50 / 2 gives 25, inside the rectangle from 20 to 30. The same 50 on display 1 is not scaled
  // down and falls outside.
  other->scaleX = other->scaleY = 2.0;
  EvOk("CreateButton", {N(1), N(20), N(20), N(30), N(30)});
  QueueEvent(other, QZOS_EVENT_LEFTBUTTON, 50, 50, 1, nullptr);  // 25, 25 in its picture
  EXPECT_EQ(Dispatch(), "label ONBUTTONCLICK1");
  QueueEvent(CurrentDisplay(), QZOS_EVENT_LEFTBUTTON, 50, 50, 1, nullptr);
  EXPECT_EQ(Dispatch(), "-");
}

TEST_F(DispatchTest, AButtonOnAScaledDisplayTestsThePictureCoordinate) {
  Button(1, 20, 0, 1, 1, {"onmousedown"});
  display->scaleX = 2.0;
  // The button covers a single column at x = 20, so 40 / 2 hits it, while a click at 20 becomes 10
  // and misses.
  Queue(QZOS_EVENT_LEFTBUTTON, 40, 0, 1);
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 1"});
  Queue(QZOS_EVENT_LEFTBUTTON, 20, 0, 1);
  EXPECT_EQ(DispatchAll(), Lines{});
}

// ---------------------------------------------------------------- buttons

TEST_F(DispatchTest, ButtonsAreTriedNewestFirstAndTheFirstHitTakesTheClick) {
  Button(1, 0, 0, 50, 50, {"onmousedown"});
  Button(2, 0, 0, 50, 50, {"onmousedown"});
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  // Both buttons cover the point. Only the one made last gets the click, and the search ends
  // there.
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 2"});
}

TEST_F(DispatchTest, AHitButtonWithoutTheFunctionEndsTheEvent) {
  Button(1, 0, 0, 50, 50, {"onmousedown"});
  // Button 2 lies on top but handles only the release. The press stops at it and does not fall
  // through to button 1.
  Button(2, 0, 0, 50, 50, {"onmouseup"});
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(DispatchAll(), Lines{});
}

TEST_F(DispatchTest, AReleaseOutsideEveryButtonClearsThePressedStates) {
  Button(1, 0, 0, 10, 10, {"onmousedown", "onmouseup"});
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  // Button 1 is no longer pressed after this release elsewhere, so the last release, though inside
  // it, gives no OnMouseUp.
  Queue(QZOS_EVENT_LEFTBUTTON, 50, 50, 0);
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 0);
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 1"});
}

TEST_F(DispatchTest, ADisplayHandlerAndAButtonBothSeeOneClick) {
  ASSERT_EQ(Install({"onmousedown"}), 0);
  Button(1, 0, 0, 10, 10, {"onmousedown"});
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  Queue(QZOS_EVENT_LEFTBUTTON, 50, 50, 1);
  EXPECT_EQ(Shorts(DispatchAll()), (Lines{"OnMouseDown 1", "OnMouseDown 1", "OnMouseDown 1"}));
  // The three lines look alike once shortened, as display and button share the id 1. The full log
  // tells them apart; the third comes from the click outside the button.
  EXPECT_NE(CallbackLog()[1].find("mousedown=1"), std::string::npos) << "the second is the button's";
}

TEST_F(DispatchTest, DisabledButtonsTakeNoPart) {
  Button(1, 0, 0, 10, 10, {"onmousedown"});
  EvOk("DisableButton", {N(1)});
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(DispatchAll(), Lines{});
  EvOk("EnableButton", {N(1)});
  // The click made while the button was disabled is not kept for later, so enabling it yields just
  // this new one.
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 1"});
}

// ---------------------------------------------------------------- hover

TEST_F(DispatchTest, MovingFromOneButtonToAnotherGivesOutThenOverOnSeparateCalls) {
  Button(1, 0, 0, 10, 10, {"onmouseover", "onmouseout"});
  Button(2, 20, 0, 10, 10, {"onmouseover", "onmouseout"});
  Move(5, 5);
  // Each call returns at most one hover message, so the change from button 1 to button 2 takes two
  // calls, out before over. A pointer that rests gives nothing more.
  EXPECT_EQ(Short(Dispatch()), "OnMouseOver 1");
  EXPECT_EQ(Dispatch(), "-");
  Move(25, 5);
  EXPECT_EQ(Short(Dispatch()), "OnMouseOut 1");
  EXPECT_EQ(Short(Dispatch()), "OnMouseOver 2");
  EXPECT_EQ(Dispatch(), "-");
  Move(50, 50);
  EXPECT_EQ(Short(Dispatch()), "OnMouseOut 2");
}

TEST_F(DispatchTest, WhileAButtonIsHeldOtherButtonsGetNoHover) {
  Button(1, 0, 0, 10, 10, {"onmouseover", "onmouseout", "onmousedown"});
  Button(2, 20, 0, 10, 10, {"onmouseover", "onmouseout"});
  Move(5, 5);
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  // The queued press is delivered before the hover state is looked at, hence down before over.
  EXPECT_EQ(Shorts(DispatchAll()), (Lines{"OnMouseDown 1", "OnMouseOver 1"}));
  Move(25, 5);
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseOut 1"}) << "button 2 gets nothing while 1 is held";
}

TEST_F(DispatchTest, OnePassGivesEachMovedDisplayAtMostOneMouseMove) {
  ASSERT_EQ(Install({"onmousemove"}), 0);
  Move(1, 1);
  Move(2, 2);
  // Two moves before a pass collapse into one message with the last position.
  EXPECT_EQ(DispatchAll(), Lines{"OnMouseMove id=1 x=2 y=2"});
}

TEST_F(DispatchTest, MouseMoveAndTheStaleSweepShareTheEventTimeout) {
  ASSERT_EQ(Install({"onmousemove", "onkeydown"}), 0);
  EvOk("SetEventTimeout", {N(500)});
  Move(3, 3);
  Queue(QZOS_EVENT_KEY, 1, 0, 'x');
  // One millisecond past the limit set above makes both the move and the queued key too old.
  Advance(501);
  EXPECT_EQ(DispatchAll(), Lines{}) << "both are older than 500 ms";
}

// ---------------------------------------------------------------- virtual time

TEST_F(DispatchTest, IntervalsFireAtOnceAndEveryPeriodWithATimeoutBetween) {
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  EvOk("SetTimeout", {N(2), Fn(), N(250)});
  EXPECT_EQ(Timeline(500), (Lines{"0 Interval id=1", "100 Interval id=1", "200 Interval id=1", "250 Timeout id=2",
                                  "300 Interval id=1", "400 Interval id=1", "500 Interval id=1"}));
  // A delivered timeout is used up, so there is nothing left to clear.
  EXPECT_EQ(Ev("ClearTimeout", {N(2)}), kErrCouldNotFindTimeoutFunction);
}

TEST_F(DispatchTest, ALateIntervalDeliversOnceNotABurst) {
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  Script().during = [this](qzVmState*) {
    // Only the first delivery is slow. The clock stands at 350 afterwards, and the next step of 10
    // makes the 360 seen below.
    if (Now() == 0) Advance(350);
  };
  // The pass after the slow callback (at 360) finds three periods gone and delivers once; the period goes on from
  // there.
  EXPECT_EQ(Timeline(600), (Lines{"0 Interval id=1", "360 Interval id=1", "460 Interval id=1", "560 Interval id=1"}));
}

TEST_F(DispatchTest, ChangeIntervalRestartsAtOnceAndKeepsTheGivenPeriod) {
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  Lines got = Timeline(120);
  EvOk("ChangeInterval", {N(1), N(50)});
  // The clock still stands at 120, so the restarted interval fires there at once and then every 50
  // ms, at 170 and 220.
  for (const std::string& l : Timeline(220)) got.push_back(l);
  EXPECT_EQ(got, (Lines{"0 Interval id=1", "100 Interval id=1", "120 Interval id=1", "170 Interval id=1",
                        "220 Interval id=1"}));
  qzTimerFunction* record = nullptr;
  ASSERT_EQ(FindInterval({1, 0}, &record), 0);
  // The record keeps the period given to SetInterval; the change reaches only the running timer.
  EXPECT_EQ(record->milliseconds, 100);
}

TEST_F(DispatchTest, TheStaleSweepDropsEventsOlderThanTheTimeout) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  Advance(200);
  Queue(QZOS_EVENT_KEY, 1, 0, 'b');
  Advance(1700);
  Queue(QZOS_EVENT_KEY, 1, 0, 'c');
  Advance(200);  // ages 2100, 1900, 200
  // Without a timeout set by the test, both 2100 and 1900 ms are too old, and only c, at 200 ms,
  // is delivered.
  EXPECT_EQ(DispatchAll(), Lines{"OnKeyDown id=1 key=\"c\""});
}

TEST_F(DispatchTest, AnAgeEqualToTheTimeoutIsNotStale) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  // 1500 ms is the limit that applies when none is set; an event is dropped only when its age
  // exceeds it.
  Advance(1500);
  EXPECT_EQ(DispatchAll(), Lines{"OnKeyDown id=1 key=\"a\""});
}

TEST_F(DispatchTest, AnEventFiftyDaysOldIsStaleThoughItsMillisecondsPass32Bits) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  Advance(4294967296ull + 100);  // 2^32 ms and 100: a wrapped count would read 100
  EXPECT_EQ(DispatchAll(), Lines{});
  EXPECT_EQ(QueuedEventCount(), 0);
}

// ---------------------------------------------------------------- callbacks that free what the dispatcher holds

TEST_F(DispatchTest, ACallbackMayDeleteTheButtonBeingDelivered) {
  Button(1, 0, 0, 10, 10, {"onmouseover"});
  Button(2, 0, 0, 10, 10, {"onmousedown", "onmouseover"});
  // The hook also runs for the later delivery to button 1, where the second attempt to delete
  // button 2 finds nothing and its status is ignored.
  Script().during = [](qzVmState* L) { RunScriptFunction(L, "deletebutton", 0, {qzScriptArg::Int(2)}); };
  Move(5, 5);
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(Shorts(DispatchAll()), (Lines{"OnMouseDown 2", "OnMouseOver 1"}))
      << "button 2 was deleted while it was being delivered";
  Script().during = nullptr;
  // The list now begins with button 1, so the deleted button has really been unlinked.
  EXPECT_EQ(ButtonsOf(display->bgpic)->id.number, 1);
}

TEST_F(DispatchTest, ACallbackMayDeleteTheButtonTheHoverScanStandsOn) {
  Button(1, 0, 0, 10, 10, {"onmouseover", "onmouseout"});
  Button(2, 20, 0, 10, 10, {"onmouseover", "onmouseout"});
  Button(3, 40, 0, 10, 10, {"onmouseover", "onmouseout"});
  Move(45, 5);
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseOver 3"});
  // The out for 3 deletes 3 and 2: the scan goes on from what is left.
  Script().during = [](qzVmState* L) {
    RunScriptFunction(L, "deletebutton", 0, {qzScriptArg::Int(3)});
    RunScriptFunction(L, "deletebutton", 0, {qzScriptArg::Int(2)});
  };
  Move(5, 5);
  // The scan must not follow a link from button 3 or 2 after the callback. It still has to reach
  // button 1 and report the pointer over it.
  EXPECT_EQ(Shorts(DispatchAll()), (Lines{"OnMouseOut 3", "OnMouseOver 1"}));
}

TEST_F(DispatchTest, ACallbackMayClearTheIntervalBeingDelivered) {
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  EvOk("SetInterval", {N(2), Fn(), N(100)});
  Script().during = [](qzVmState* L) { RunScriptFunction(L, "clearinterval", 0, {qzScriptArg::Int(1)}); };
  EXPECT_EQ(Timeline(100), (Lines{"0 Interval id=1", "0 Interval id=2", "100 Interval id=2"}))
      << "each delivery of 2 tries to clear 1 again and fails quietly";
  // Interval 1 was removed during its own delivery, and interval 2 is now first in the list.
  EXPECT_EQ(Intervals()->id.number, 2);
}

TEST_F(DispatchTest, ClearingADeliveredTimeoutInsideItsCallbackFinds1195) {
  EvOk("SetTimeout", {N(2), Fn(), N(10)});
  int code = 0;
  Script().during = [&code](qzVmState* L) { code = RunScriptFunction(L, "cleartimeout", 0, {qzScriptArg::Int(2)}); };
  EXPECT_EQ(Timeline(20), Lines{"10 Timeout id=2"});
  // The record is removed before the callback runs, so the callback cannot find its own timeout
  // any more.
  EXPECT_EQ(code, kErrCouldNotFindTimeoutFunction);
}

TEST_F(DispatchTest, ClearEventsFromAnOverLabelLeavesWhileMouseOnNothingToWaitFor) {
  DefineLabels({"ONBUTTONOVER1"});
  EvOk("CreateButton", {N(1), N(10), N(10), N(20), N(20)});
  Move(15, 15);
  EXPECT_EQ(Dispatch(), "label ONBUTTONOVER1");
  ASSERT_NE(EventGlobals().over, nullptr);
  EvOk("ClearEvents", {});  // as the label's code would
  EXPECT_EQ(EventGlobals().over, nullptr);
  // With the record forgotten, the call returns success at once instead of waiting on a label that
  // no longer exists.
  EXPECT_EQ(Ev("WhileMouseOn", {}), 0);
}

TEST_F(DispatchTest, ACallbackMayFreeTheDisplayOfTheCurrentEvent) {
  // The display-level handler of display 2 frees it; its buttons would come next for the same click.
  qzDisplay* other = SecondDisplay(QZ_SLOT_ONMOUSEDOWN);
  Script().during = [](qzVmState* L) { RunScriptFunction(L, "freedisplay", 0, {qzScriptArg::Int(2)}); };
  QueueEvent(other, QZOS_EVENT_LEFTBUTTON, 5, 5, 1, nullptr);
  // After the handler returns, the dispatcher must notice that the display is gone before it looks
  // for buttons on it.
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 2"});
  EXPECT_EQ(Display(2), nullptr);
}

TEST_F(DispatchTest, EventsQueuedForADisplayFreedSinceAreDroppedUnread) {
  qzDisplay* other = SecondDisplay(-1);
  EvOk("CreateButton", {N(1), N(0), N(0), N(40), N(40)});  // the label scan reads each event's display first
  DefineLabels({"ONBUTTONCLICK1"});
  QueueEvent(other, QZOS_EVENT_LEFTBUTTON, 5, 5, 1, nullptr);
  QueueEvent(other, QZOS_EVENT_KEY, 1, 0, 'x', nullptr);
  Ok("FreeDisplay", {N(2)});
  EXPECT_EQ(DispatchAll(), Lines{});
  EXPECT_EQ(QueuedEventCount(), 0);
}

TEST_F(DispatchTest, ACallbackThatFreesADisplayDropsItsLaterQueuedEvents) {
  qzDisplay* other = SecondDisplay(QZ_SLOT_ONMOUSEDOWN);
  Script().during = [](qzVmState* L) { RunScriptFunction(L, "freedisplay", 0, {qzScriptArg::Int(2)}); };
  QueueEvent(other, QZOS_EVENT_LEFTBUTTON, 5, 5, 1, nullptr);
  QueueEvent(other, QZOS_EVENT_LEFTBUTTON, 6, 6, 1, nullptr);
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 2"});
  // The second click was queued before the callback ran; freeing the display detaches it, and the
  // same round of dispatching discards it.
  EXPECT_EQ(QueuedEventCount(), 0);
}

TEST_F(DispatchTest, EventsOfADisplayClosedSinceAreNotDelivered) {
  qzDisplay* other = SecondDisplay(QZ_SLOT_ONKEYDOWN);
  QueueEvent(other, QZOS_EVENT_KEY, 1, 0, 'x', nullptr);
  // Unlike a freed display, this one still exists with its handler in place, yet its key is
  // discarded and not kept until it opens again.
  Ok("CloseDisplay", {N(2)});
  EXPECT_EQ(DispatchAll(), Lines{});
  EXPECT_EQ(QueuedEventCount(), 0);
}

TEST_F(DispatchTest, AfterACallbackInsideACallbackTheOuterOneStillMayNotWait) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  EvOk("CreateButton", {N(1), N(0), N(0), N(99), N(79)});
  // WhileMouseOn returns at once when no over record is set, so one is planted to make it wait and
  // dispatch the key.
  EventGlobals().over = LabelEvents();  // as an ONBUTTONOVER label under the pointer leaves it
  EvOk("SetInterval", {N(1), Fn(), N(1000)});
  Pump();
  Queue(QZOS_EVENT_KEY, 1, 0, 'k');
  static int depth, checkStatus;
  // The variables are static and keep their values, so they are set anew for each run of the test.
  depth = 0;
  checkStatus = -1;
  Script().during = [](qzVmState* L) {
    if (depth++ > 0) return;                      // the inner callback
    RunScriptFunction(L, "whilemouseon", 0, {});  // dispatches the key to a callback inside this one
    // The inner callback has ended by now, but the outer one is still running, so waiting must
    // still be refused. A plain flag cleared by the inner one would let this call through; a
    // nesting count does not.
    checkStatus = RunScriptFunction(L, "checkevent", 0, {});
  };
  Dispatch();
  EXPECT_EQ(CallbackLog(), (Lines{"Interval id=1", "OnKeyDown id=1 key=\"k\""}));
  EXPECT_EQ(checkStatus, kErrWrongUsage);
  Script().during = nullptr;
  // Starting at 1 makes the check fail if the option is never written.
  uint32_t nesting = 1;
  GetRuntimeOption(kQzTagCallbackNesting, &nesting);
  EXPECT_EQ(nesting, 0u) << "both callbacks have ended";
}

TEST_F(DispatchTest, ACallbackThatClosesTheEventsDisplayLeavesItsButtonsOut) {
  qzDisplay* other = SecondDisplay(QZ_SLOT_ONMOUSEDOWN);
  // MakeButton works on the current display, so display 2 is made current just for this call.
  MakeDisplayCurrent(other);
  Button(1, 0, 0, 10, 10, {"onmousedown"});
  MakeDisplayCurrent(display);
  Script().during = [](qzVmState* L) { RunScriptFunction(L, "closedisplay", 0, {qzScriptArg::Int(2)}); };
  QueueEvent(other, QZOS_EVENT_LEFTBUTTON, 5, 5, 1, nullptr);
  // Closing leaves the display in existence, so the check between the handler and the buttons has
  // to cover closed displays as well as freed ones.
  EXPECT_EQ(Shorts(DispatchAll()), Lines{"OnMouseDown 2"}) << "the button of the closed display gets nothing";
}

}  // namespace
