// The event commands as scripts call them: WaitEvent and CheckEvent results, input state, waits, buttons and timers.
#include "libs/events/event_harness.h"

namespace {

using Lines = std::vector<std::string>;

// Every Ev call clears the stack before it runs and leaves the command's results there, so Result
// must be read before the next command. It looks at slot 1 only, and an empty stack reads as
// "none".
class EventCommandTest : public EventHarness {
 protected:
  // The single result of the last command, as text.
  std::string Result() { return VmGetTop(L) >= 1 ? ValueText(L, 1) : "none"; }
  // A non-zero status returns early as text, so stack slot 1 is read as a result only after
  // success. A refused call yields "error 1055" where a good one might yield "1", which lets a
  // table of cases hold both kinds of outcome in one string.
  std::string Run1(const char* command, const std::vector<EvArg>& args) {
    const int rc = Ev(command, args);
    if (rc != 0) return "error " + std::to_string(rc);
    return Result();
  }
};

// ---------------------------------------------------------------- WaitEvent and CheckEvent

TEST_F(EventCommandTest, CheckEventWithNothingPendingGivesAnUntriggeredTable) {
  // ValueText sorts the fields by key, so the expected text lists them alphabetically whatever
  // order the command stored them in.
  EXPECT_EQ(Run1("CheckEvent", {}), "{nresults=0 triggered=0}");
}

TEST_F(EventCommandTest, TheTableOfADeliveryIsTheMessageWithTheCallbacksResultsFromIndexZero) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  // The recording callback reads this list at the moment it is called, so it must be set before
  // the dispatch. Two values give nresults=2 and a results table keyed 0 and 1, not 1 and 2.
  Script().results = {1, 2};
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  EXPECT_EQ(Run1("WaitEvent", {}), "{action=\"OnKeyDown\" id=1 key=\"a\" nresults=2 results={0=1 1=2} triggered=1}");
  // With no return values the results field is absent altogether, rather than an empty table.
  Script().results = {};
  Queue(QZOS_EVENT_KEY, 1, 0, 'b');
  EXPECT_EQ(Run1("CheckEvent", {}), "{action=\"OnKeyDown\" id=1 key=\"b\" nresults=0 triggered=1}");
}

TEST_F(EventCommandTest, WaitEventBlocksUntilATimerFires) {
  EvOk("SetTimeout", {N(1), Fn(), N(250)});
  // The fake clock counts in microseconds while SetTimeout takes milliseconds, hence 250 against
  // 250'000 below.
  const uint64_t before = clock->now();
  EXPECT_EQ(Run1("WaitEvent", {}), "{action=\"Timeout\" id=1 nresults=0 triggered=1}");
  EXPECT_EQ(clock->now() - before, 250'000u) << "the fake clock slept exactly until the timeout";
}

TEST_F(EventCommandTest, NeitherMayBeCalledFromInsideACallback) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  int wait = 0, check = 0;
  // The hook runs inside the recording callback, in the middle of the outer CheckEvent. The inner
  // statuses are kept in locals and checked afterwards, because the outer call itself still
  // succeeds.
  Script().during = [&](qzVmState* L) {
    wait = RunScriptFunction(L, "waitevent", 0, {});
    check = RunScriptFunction(L, "checkevent", 0, {});
  };
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  EXPECT_EQ(Ev("CheckEvent", {}), 0);
  EXPECT_EQ(wait, kErrWrongUsage);
  EXPECT_EQ(check, kErrWrongUsage);
  // The hook is still set, but with nothing queued no callback runs. A refused inner call that
  // left the nesting count raised would make this ordinary call fail too.
  EXPECT_EQ(Run1("CheckEvent", {}), "{nresults=0 triggered=0}") << "the nesting count is back to 0";
}

TEST_F(EventCommandTest, EndInsideACallbackStopsSilently) {
  ASSERT_EQ(Install({"onkeydown"}), 0);
  // The hook ignores what RunScriptFunction returns and the callback reports no results of its
  // own, yet the abort must still come out as the status of the outer CheckEvent.
  Script().during = [](qzVmState* L) { RunScriptFunction(L, "end", 0, {}); };
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  EXPECT_EQ(Ev("CheckEvent", {}), kErrUserAbort);
}

TEST_F(EventCommandTest, WaitEventOnAClosedDisplayGives1347) {
  Ok("CloseDisplay", {N(1)});
  EXPECT_EQ(Ev("WaitEvent", {}), kErrDisplayClosed);
  // CheckEvent does not share WaitEvent's refusal: on the same closed display it succeeds and
  // reports nothing triggered.
  EXPECT_EQ(Run1("CheckEvent", {}), "{nresults=0 triggered=0}");
}

TEST_F(EventCommandTest, CheckEventStillDeliversTimersOnAClosedDisplay) {
  Ok("CloseDisplay", {N(1)});
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  // The test moves no time itself between SetInterval and this call, so the first delivery does
  // not depend on the test waiting out the 100 ms.
  qzosFireDueTimers();
  EXPECT_EQ(Run1("CheckEvent", {}), "{action=\"Interval\" id=1 nresults=0 triggered=1}");
}

// ---------------------------------------------------------------- input state

struct KeyCase {
  const char* name;
  std::string pressed;  // a key to hold, "" for none; "shift" holds Shift
  // Compared with the text from Run1, so a case that must be refused is written as "error N".
  std::string want;
};

// Each case holds at most one key and asks about one name. Holding "a" sets state 97, so asking
// for "A" reads state 65 and gets 0: case is not folded for characters, while "TAB" and "tab" name
// the same key.
TEST_F(EventCommandTest, IsKeyDownReadsKeysQualifiersAndCharacters) {
  const KeyCase cases[] = {
      {"a", "", "0"},
      {"a", "a", "1"},
      {"A", "a", "0"},  // a character stands for its own code
      {"TAB", "tab", "1"},
      {"tab", "tab", "1"},
      {"LSHIFT", "shift", "1"},
      {"RSHIFT", "shift", "0"},  // the right-hand qualifiers never report
      {"LSHIFT", "", "0"},
      {"ab", "", "error 1055"},
      {"", "", "error 1055"},
      {" ", "", "error 1055"},
      {"MOVEWINDOW", "", "error 1055"},
      {"\xE9", "\xE9", "1"},  // Latin-1 keys read their own state
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Ordinary keys are written straight into this array, so it is wiped to keep one case's held
    // key out of the next.
    std::memset(display->keyStates, 0, sizeof display->keyStates);
    qz::OsEvent e;
    // Shift is fed as a system event carrying a modifier bit instead of being written to
    // keyStates, so it passes through the same translation as real input.
    if (c.pressed == "shift") {
      e.kind = qz::OsEventKind::KeyDown;
      e.key = qz::OS_KEY_NONE;
      e.mods = qz::OS_MOD_SHIFT;
      e.scancode = 225;
      Feed(e);
    } else if (c.pressed == "tab") {
      display->keyStates[QZ_KEY_TAB] = 1;
    } else if (!c.pressed.empty()) {
      // The cast matters for Latin-1: 0xE9 must index entry 233, but where char is signed it would
      // be -23.
      display->keyStates[static_cast<unsigned char>(c.pressed[0])] = 1;
    }
    EXPECT_EQ(Run1("IsKeyDown", {S(c.name)}), c.want);
    // Clearing keyStates is not relied on to lift Shift, so a matching release is fed. The later
    // LSHIFT case with nothing pressed expects 0.
    if (c.pressed == "shift") {
      e.kind = qz::OsEventKind::KeyUp;
      e.mods = 0;
      Feed(e);
    }
  }
}

TEST_F(EventCommandTest, MouseStateAndPositionOfTheCurrentDisplay) {
  Move(41, 21);
  // The scale is set after the move was already processed, so the division happens when the
  // position is read: 41 / 2 is 20.5, reported as 20. Only x is scaled, so y stays 21.
  display->scaleX = 2.0;
  EXPECT_EQ(Run1("MouseX", {}), "20");
  EXPECT_EQ(Run1("MouseY", {}), "21");
  Click(qz::OS_BUTTON_RIGHT, 1, 1, true);
  EXPECT_EQ(Run1("IsRightMouse", {}), "1");
  EXPECT_EQ(Run1("IsLeftMouse", {}), "0");
  EXPECT_EQ(Run1("JoyDir", {N(0)}), "8");
  EXPECT_EQ(Run1("JoyFire", {N(1)}), "0");
  // Closing the display does not turn MouseX into an error; it answers 0.
  Ok("CloseDisplay", {N(1)});
  EXPECT_EQ(Run1("MouseX", {}), "0");
}

TEST_F(EventCommandTest, WaitLeftMouseCalledWhileHeldReturnsAtTheRelease) {
  Click(qz::OS_BUTTON_LEFT, 5, 5, true);
  ASSERT_EQ(display->leftDown, 1);
  qz::OsEvent up;
  up.kind = qz::OsEventKind::MouseButton;
  up.button = qz::OS_BUTTON_LEFT;
  up.window = display->platform->window;
  // Pushed without a pump pass, unlike Click, so the release is still waiting and WaitLeftMouse
  // has to process it itself. Skipping Feed also means the window must be filled in by hand.
  events->push(up);
  EXPECT_EQ(Ev("WaitLeftMouse", {}), 0);
  EXPECT_EQ(display->leftDown, 0);
  EXPECT_EQ(QueuedEventCount(), 0) << "every queued event is discarded at the end";
}

TEST_F(EventCommandTest, WaitKeyDownWaitsForAPressAndItsRelease) {
  qz::OsEvent down, up;
  down.kind = qz::OsEventKind::KeyDown;
  down.key = QZ_KEY_F1;
  down.scancode = 58;
  // The release copies the press, so both carry the same key and scancode.
  up = down;
  up.kind = qz::OsEventKind::KeyUp;
  for (qz::OsEvent* e : {&down, &up}) {
    e->window = display->platform->window;
    events->push(*e);
  }
  EXPECT_EQ(Ev("WaitKeyDown", {S("F1")}), 0);
  // Had the command returned at the press, the release would still be pending here.
  EXPECT_FALSE(events->pending());
  EXPECT_EQ(Ev("WaitKeyDown", {S("LSHIFT")}), kErrWrongUsage) << "no qualifiers";
}

// Nothing has been pressed since SetUp and no input is queued, so each command must find its
// condition false without needing an event.
TEST_F(EventCommandTest, WhileMouseDownReturnsAtOnceWhenNothingIsHeld) {
  EXPECT_EQ(Ev("WhileMouseDown", {}), 0);
  EXPECT_EQ(Ev("WhileRightMouseDown", {}), 0);
  EXPECT_EQ(Ev("WhileKeyDown", {}), 0);
}

TEST_F(EventCommandTest, FreeEventCacheEmptiesTheQueue) {
  Queue(QZOS_EVENT_KEY, 1, 0, 'a');
  Queue(QZOS_EVENT_CLOSE);
  EvOk("FreeEventCache", {});
  EXPECT_EQ(QueuedEventCount(), 0);
}

// One case for each kind of complaint: too few arguments, too many, and a wrong type in the second
// position.
TEST_F(EventCommandTest, ArgumentCountsAreChecked) {
  EXPECT_EQ(Ev("CreateButton", {N(1), N(2), N(3), N(4)}), kErrNotEnoughArguments);
  EXPECT_EQ(Ev("GetEventCode", {N(1)}), kErrTooManyArguments);
  EXPECT_EQ(Ev("CreateKeyDown", {N(1), Tbl({})}), kErrStringExpectedInArgument);
  EXPECT_EQ(Ev("EnableEvent", {N(1), S("x")}), kErrNumberExpectedInArgument);
}

TEST_F(EventCommandTest, LabelCornersOutside32BitsGive1055) {
  // 4294967296 is 2 to the power 32, so cutting it down to 32 bits would give a plausible 0. The
  // command must refuse it before any record joins the list.
  EXPECT_EQ(Ev("CreateButton", {N(1), N(0), N(0), N(4294967296.0), N(5)}), kErrWrongUsage);
  EXPECT_EQ(LabelEvents(), nullptr);
}

TEST_F(EventCommandTest, ModifyKeyDownClearsTheRectangleAndChangesTheKey) {
  EvOk("CreateKeyDown", {N(1), S("a")});
  EvOk("ModifyKeyDown", {N(1), S("b")});
  ASSERT_NE(LabelEvents(), nullptr);
  EXPECT_STREQ(LabelEvents()->key, "b");
  EvOk("RemoveKeyDown", {N(1)});
  EXPECT_EQ(LabelEvents(), nullptr);
}

TEST_F(EventCommandTest, CreateButtonMakesThreeRecordsAndModifyButtonMovesThem) {
  EvOk("CreateButton", {N(1), N(0), N(0), N(5), N(5)});
  EvOk("ModifyButton", {N(1), N(1), N(2), N(3), N(4)});
  Lines kinds;
  // One CreateButton is stored as three records of kinds 1, 2 and 5. Each is written as
  // kind:x1,y1,x2,y2, so a record that ModifyButton missed would still show 0,0,5,5.
  for (const qzLabelEvent* e = LabelEvents(); e; e = e->next)
    kinds.push_back(std::to_string(e->kind) + ":" + std::to_string(e->x1) + "," + std::to_string(e->y1) + "," +
                    std::to_string(e->x2) + "," + std::to_string(e->y2));
  EXPECT_EQ(kinds, (Lines{"1:1,2,3,4", "2:1,2,3,4", "5:1,2,3,4"}));
  EvOk("ClearEvents", {});
  EXPECT_EQ(LabelEvents(), nullptr);
}

// ---------------------------------------------------------------- buttons

TEST_F(EventCommandTest, MakeButtonRefusesBadTablesAndSizes) {
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", N(0)}})}),
            kErrFunctionExpectedInArgument);
  // The error number is the position of the offending argument counted from 1, and the table is
  // the seventh.
  EXPECT_EQ(gErrorState.number, 7);
  // A table without a single callback is refused as well, even though its type is right.
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({})}), kErrWrongUsage);
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(0), N(10), Tbl({{"onmouseover", Fn()}})}), kErrWrongUsage);
  EXPECT_EQ(Ev("MakeButton", {N(1), N(2), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}})}), kErrWrongUsage);
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), N(3)}), kErrTableExpectedInArgument);
  // The inclusive right edge would be 2147483000 + 1000 - 1 = 2147483999, above the 32-bit maximum
  // of 2147483647, although x and width each fit.
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(2147483000.0), N(0), N(1000), N(10), Tbl({{"onmouseover", Fn()}})}),
            kErrWrongUsage)
      << "the right edge would not fit 32 bits";
  // None of the refusals above may leave a half-made button on the picture.
  EXPECT_EQ(ButtonsOf(display->bgpic), nullptr);
}

TEST_F(EventCommandTest, ButtonCornersAndSizesOutside32BitsGive1055) {
  // The table is valid, so only the numbers can cause the refusals.
  const EvArg table = Tbl({{"onmouseover", Fn()}});
  struct Case {
    double x, y, w, h;
  };
  // Each case spoils one value. 3e9 would fit an unsigned 32-bit number but not a signed one.
  for (const Case& c : {Case{-1e10, 0, 1, 1}, Case{0, 4294967296.0, 1, 1}, Case{0, 0, 3e9, 1}, Case{0, 0, 1, 5e9}})
    EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(c.x), N(c.y), N(c.w), N(c.h), table}), kErrWrongUsage)
        << c.x << " " << c.y << " " << c.w << " " << c.h;
  EXPECT_EQ(ButtonsOf(display->bgpic), nullptr);
}

TEST_F(EventCommandTest, ABadFunctionFieldReleasesTheReferencesTakenBeforeIt) {
  const EvArg bad = Tbl({{"onmouseover", Fn()}, {"onmouseout", Fn()}, {"onmousedown", S("x")}});
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), bad}), kErrFunctionExpectedInArgument);
  // Measured after one failure, so registry slots that the first call adds and leaves for reuse
  // are not counted. A leak of two references per call would add 40 entries over the loop.
  const int after = VmGetTableSize(L, kVmRegistryIndex);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), bad}), kErrFunctionExpectedInArgument);
  EXPECT_EQ(VmGetTableSize(L, kVmRegistryIndex), after) << "each failure gives back the references it took";
}

TEST_F(EventCommandTest, ASecondButtonOfTheSameNumberReplacesTheFirst) {
  EvOk("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}})});
  EvOk("MakeButton", {N(1), N(0), N(20), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}})});
  ASSERT_NE(ButtonsOf(display->bgpic), nullptr);
  // An x1 of 20 identifies the second button, and the empty next pointer shows that the first was
  // unlinked, not just hidden behind it.
  EXPECT_EQ(ButtonsOf(display->bgpic)->x1, 20);
  EXPECT_EQ(ButtonsOf(display->bgpic)->next, nullptr);
}

TEST_F(EventCommandTest, AFailingMakeButtonOfTheSameNumberStillRemovesTheOldOne) {
  EvOk("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}})});
  // The old button goes before the new arguments are accepted, so a failed call does not roll back
  // to it.
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({})}), kErrWrongUsage);
  EXPECT_EQ(ButtonsOf(display->bgpic), nullptr);
}

TEST_F(EventCommandTest, ASimpleButtonCoversItsInclusiveRectangle) {
  // Position 10,10 with size 20 x 5 covers x 10 to 29 and y 10 to 14. The hits below test the
  // first and last pixels, the misses one step beyond each edge.
  EvOk("MakeButton", {N(1), N(0), N(10), N(10), N(20), N(5), Tbl({{"onmouseover", Fn()}})});
  const qzBGPicButton* b = ButtonsOf(display->bgpic);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ButtonHitTest(display, 10, 10, b), 1);
  EXPECT_EQ(ButtonHitTest(display, 29, 14, b), 1);
  EXPECT_EQ(ButtonHitTest(display, 30, 14, b), 0);
  EXPECT_EQ(ButtonHitTest(display, 29, 15, b), 0);
}

TEST_F(EventCommandTest, SpecialCoordinatesPlaceAButton) {
  // -100000 acts as a placement code, not a position: (100 - 20) / 2 gives 40 and (80 - 10) / 2
  // gives 35.
  EvOk("MakeButton", {N(1), N(0), N(-100000), N(-100000), N(20), N(10), Tbl({{"onmouseover", Fn()}})});
  const qzBGPicButton* b = ButtonsOf(display->bgpic);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->x1, 40);  // centred in the 100 x 80 display
  EXPECT_EQ(b->y1, 35);
}

TEST_F(EventCommandTest, AutomaticButtonsAreNamedByTheirHandle) {
  ASSERT_EQ(Ev("MakeButton", {Nil(), N(0), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}})}), 0);
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  // The handle is saved in a C pointer because the stack is cleared next.
  void* handle = VmToUserdata(L, 1);
  VmSetTop(L, 0);
  VmPushPointer(L, handle);
  PushGlobalFunction(L, "deletebutton");
  // A protected call needs the function below its arguments, so the function pushed last is moved
  // under the handle.
  VmInsert(L, 1);
  EXPECT_EQ(VmProtectedCall(L, 1, 0, 0), 0);
  EXPECT_EQ(ButtonsOf(display->bgpic), nullptr);
  EXPECT_EQ(Ev("DeleteButton", {N(4)}), kErrCouldNotFindButton);
}

TEST_F(EventCommandTest, ButtonsNeedTheDisplayOrASelectedBGPicAsOutput) {
  Ok("CreateBrush", {N(9), N(10), N(10)});
  Ok("SelectBrush", {N(9)});
  EXPECT_EQ(Ev("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}})}),
            kErrButtonsNeedBGPic);
  // Button 1 does not exist either, so this status shows that the output is checked before the
  // button is looked up.
  EXPECT_EQ(Ev("EnableButton", {N(1)}), kErrButtonsNeedBGPic);
  Ok("EndSelect", {});
}

TEST_F(EventCommandTest, LayerButtonsNeedALayerAndOneButtonPerLayer) {
  // The layer form takes a layer number as its third argument and has one argument fewer than the
  // simple form. The picture has no layers yet, so even layer 1 is out of range.
  EXPECT_EQ(Ev("MakeButton", {N(1), N(1), N(1), N(0), N(0), Tbl({{"onmouseover", Fn()}})}), kErrLayerOutOfRange);
  AddBrushLayer(display->bgpic, {1, 0}, 0, 0, 10, 10);
  EvOk("MakeButton", {N(1), N(1), N(1), N(0), N(0), Tbl({{"onmouseover", Fn()}})});
  // A new button number does not help: layer 1 already carries a button, and a layer can have just
  // one.
  EXPECT_EQ(Ev("MakeButton", {N(2), N(1), N(1), N(0), N(0), Tbl({{"onmouseover", Fn()}})}), kErrWrongUsage);
  EXPECT_EQ(Ev("MakeButton", {N(2), N(1), N(2), N(0), N(0), Tbl({{"onmouseover", Fn()}})}), kErrLayerOutOfRange);
  qzBGPicButton* b = ButtonsOf(display->bgpic);
  ASSERT_NE(b, nullptr);
  // Layer numbers start at 1, so layer 1 is entry 0. The button keeps a pointer to the layer, so
  // it must be freed when the layer goes.
  EXPECT_EQ(b->layer, display->bgpic->layers[0]);
  FreeLayerButton(L, display->bgpic, display->bgpic->layers[0]);
  EXPECT_EQ(ButtonsOf(display->bgpic), nullptr);
}

TEST_F(EventCommandTest, RemovingALayerFreesItsButtonWhileAnotherOutputIsSelected) {
  AddBrushLayer(display->bgpic, {1, 0}, 0, 0, 10, 10);
  EvOk("MakeButton", {N(1), N(1), N(1), N(0), N(0), Tbl({{"onmouseover", Fn()}})});
  Ok("CreateBrush", {N(9), N(10), N(10)});
  Ok("SelectBrush", {N(9)});
  // The picture is passed in explicitly, so the button is found there and not on the brush that is
  // now the output.
  FreeLayerButton(L, display->bgpic, display->bgpic->layers[0]);
  Ok("EndSelect", {});
  EXPECT_EQ(ButtonsOf(display->bgpic), nullptr);
}

// The layer engine's side of a LAYERBUTTON, as a test stands in for it: a 10 x 10 layer at the origin.
int TestLayerHit(const qzBGPic*, const qzLayer*, int32_t x, int32_t y, int) { return x < 10 && y < 10; }
// The hook receives only the layer, so the test steers its answer through this flag. It outlives
// the test and has to end up false again.
bool gLayerHidden = false;
bool TestLayerHidden(const qzLayer*) { return gLayerHidden; }
const char* TestLayerName(const qzLayer*) { return "face"; }

TEST_F(EventCommandTest, LayerButtonsAskTheLayerEngineAndFollowItsHiddenState) {
  // These hooks are installed globally, which is why the test puts back an empty set at its end.
  InstallButtonLayerHooks({TestLayerHit, TestLayerHidden, TestLayerName});
  AddBrushLayer(display->bgpic, {1, 0}, 0, 0, 10, 10);
  EvOk("MakeButton", {N(1), N(1), N(1), N(0), N(0), Tbl({{"onmousedown", Fn()}})});
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(DispatchAll(),
            Lines{"OnMouseDown display=1 height=0 id=1 layer=1 layername=\"face\" midmousedown=0 mousedown=1 "
                  "rightmousedown=0 width=0 x=0 y=0"});
  gLayerHidden = true;
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(DispatchAll(), Lines{}) << "a hidden layer's button takes no part";
  // Set directly on the button, this flag lets the same click through although the layer still
  // reports itself hidden.
  ButtonsOf(display->bgpic)->enabledWhileHidden = 1;
  Queue(QZOS_EVENT_LEFTBUTTON, 5, 5, 1);
  EXPECT_EQ(DispatchAll().size(), 1u);
  gLayerHidden = false;
  // At x = 15 the raw coordinate lies outside the 10-wide layer, while 15 / 2 falls inside it. The
  // same point therefore tells whether the scale was applied.
  display->scaleX = 2.0;
  EXPECT_EQ(ButtonHitTest(display, 15, 5, ButtonsOf(display->bgpic)), 0) << "no division without auto-scaling";
  display->autoScale = 1;
  EXPECT_EQ(ButtonHitTest(display, 15, 5, ButtonsOf(display->bgpic)), 1);
  display->autoScale = 0;
  display->scaleX = 1.0;
  InstallButtonLayerHooks({});
}

TEST_F(EventCommandTest, FreeingTheBGPicFreesItsButtons) {
  Ok("CreateBGPic", {N(5), N(50), N(50)});
  Ok("CreateBGPic", {N(6), N(50), N(50)});
  // MakeButton attaches to the picture on display, so showing picture 5 makes it the owner.
  Ok("DisplayBGPic", {N(5)});
  EvOk("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10), Tbl({{"onmouseover", Fn()}}), S("ud")});
  EXPECT_NE(ButtonsOf(BGPic(5)), nullptr);
  // Another picture takes its place first, so picture 5 is no longer on display when it is freed.
  Ok("DisplayBGPic", {N(6)});
  Ok("FreeBGPic", {N(5)});
  EXPECT_EQ(BGPic(5), nullptr);  // LeakSanitizer reports the button otherwise
}

TEST_F(EventCommandTest, DumpButtonsListsTheOutputsButtons) {
  EvOk("MakeButton", {N(1), N(0), N(1), N(2), N(3), N(4), Tbl({{"onmouseover", Fn()}})});
  EvOk("MakeButton", {N(2), N(0), N(5), N(6), N(7), N(8), Tbl({{"onmouseover", Fn()}})});
  testing::internal::CaptureStdout();
  EvOk("DumpButtons", {});
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  const size_t afterSize = out.find("Buttons: 2\n");
  ASSERT_NE(afterSize, std::string::npos) << out;
  // Searching backwards from position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(out.rfind("BUTTON SYSTEM INFO - BGPIC: ", 0), 0u) << out;
  EXPECT_NE(out.find("\nsizeof(qzBGPicButton): "), std::string::npos);
  // "Buttons: 2" and its newline are 11 characters. The newest button is listed first, so the
  // number in brackets is a list position, not the button's own number. Its inclusive corners come
  // out as 5 + 7 - 1 = 11 and 6 + 8 - 1 = 13.
  EXPECT_EQ(out.substr(afterSize + 11),
            "(1) Type: 0 - X1: 5 - Y1: 6 - X2: 11 - Y2: 13\n"
            "(2) Type: 0 - X1: 1 - Y1: 2 - X2: 3 - Y2: 5\n");
}

// ---------------------------------------------------------------- intervals and timeouts

TEST_F(EventCommandTest, TimerCommandsCheckTheirArguments) {
  EXPECT_EQ(Ev("SetInterval", {N(1), Fn(), N(0)}), kErrWrongUsage);
  EXPECT_EQ(Ev("SetTimeout", {N(1), N(5), N(10)}), kErrFunctionExpectedInArgument);
  EXPECT_EQ(Ev("ClearInterval", {N(3)}), kErrCouldNotFindIntervalFunction);
  // For a missing timer the error number carries the number that was asked for, not an argument
  // position.
  EXPECT_EQ(gErrorState.number, 3);
  EXPECT_EQ(Ev("ChangeInterval", {N(3), N(10)}), kErrCouldNotFindIntervalFunction);
  EXPECT_EQ(Ev("ClearTimeout", {N(4)}), kErrCouldNotFindTimeoutFunction);
}

TEST_F(EventCommandTest, AnAutomaticIntervalIsClearedByItsHandle) {
  ASSERT_EQ(Ev("SetInterval", {Nil(), Fn(), N(10)}), 0);
  void* handle = VmToUserdata(L, 1);
  VmSetTop(L, 0);
  PushGlobalFunction(L, "clearinterval");
  VmPushPointer(L, handle);
  EXPECT_EQ(VmProtectedCall(L, 1, 0, 0), 0);
  EXPECT_EQ(Intervals(), nullptr);
  // An automatic timer is keyed by number 0 plus its handle, so the platform timer is looked up
  // with that pair.
  EXPECT_EQ(qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, {0, reinterpret_cast<uintptr_t>(handle)}, nullptr), nullptr)
      << "its platform timer went too";
}

TEST_F(EventCommandTest, ASecondIntervalOfTheSameNumberReplacesTheFirst) {
  EvOk("SetInterval", {N(1), Fn(), N(10)});
  EvOk("SetInterval", {N(1), Fn(), N(20)});
  ASSERT_NE(Intervals(), nullptr);
  // The period of 20 belongs to the second call, and the list must hold nothing after it.
  EXPECT_EQ(Intervals()->milliseconds, 20);
  EXPECT_EQ(Intervals()->next, nullptr);
}

}  // namespace
