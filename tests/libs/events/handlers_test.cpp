// InstallEventHandler's slots and CallEventCallback's message tables.
#include <cstring>

#include "libs/events/event_harness.h"
#include "runtime/road/option_tags.h"
#include "sound/sound_library.h"

namespace {

// Checks how handler tables passed in from a script land in the slots of the display and of the
// sound library, and what message text the arriving events then produce. HandlerTest reads the
// slots directly, NoDisplayTest calls the same command with no display open, and MessageTest
// installs recording callbacks, brings in events and compares the strings returned by Dispatch and
// DispatchAll. A slot holds registry references, with -1 for an empty one. The audio list is
// static state that outlives a test, so MessageTest unhooks and empties it in TearDown.
class HandlerTest : public EventHarness {
 protected:
  // The value a registry reference holds, as text.
  std::string Ref(int32_t ref) {
    // A negative reference stands for an empty slot and must not reach the registry lookup.
    if (ref < 0) return "none";
    VmRawGetIndex(L, kVmRegistryIndex, ref);
    // The text is copied before the value is popped, so the stack is as high afterwards as it was
    // before the call.
    const std::string s = ValueText(L, -1);
    VmSetTop(L, -2);
    return s;
  }
  qzEventHandlerSlot& Slot(int i) { return display->handlers[i]; }
};

TEST_F(HandlerTest, AFunctionKeepsTheUserdataOfTheSlotUntilANumberRemovesBoth) {
  const ScriptValue five = N(5);
  ASSERT_EQ(Install({"onkeydown"}, &five), 0);
  EXPECT_EQ(Ref(Slot(QZ_SLOT_ONKEYDOWN).function), "function");
  EXPECT_EQ(Ref(Slot(QZ_SLOT_ONKEYDOWN).userdata), "5");
  // Installing again without a second argument leaves the slot's userdata as it was: still 5, not
  // nil.
  ASSERT_EQ(Install({"onkeydown"}), 0);
  EXPECT_EQ(Ref(Slot(QZ_SLOT_ONKEYDOWN).function), "function");
  EXPECT_EQ(Ref(Slot(QZ_SLOT_ONKEYDOWN).userdata), "5");
  // The names in Install's third list are the fields whose slots get emptied; function and
  // userdata both go back to -1.
  ASSERT_EQ(Install({}, nullptr, {"onkeydown"}), 0);
  EXPECT_EQ(Slot(QZ_SLOT_ONKEYDOWN).function, -1);
  EXPECT_EQ(Slot(QZ_SLOT_ONKEYDOWN).userdata, -1);
}

TEST_F(HandlerTest, ASecondArgumentGivesEverySetSlotItsOwnReference) {
  const ScriptValue text = S("u");
  ASSERT_EQ(Install({"onkeydown", "onkeyup"}, &text), 0);
  // Equal numbers would mean that both slots share one registry entry, and freeing it for one slot
  // would take the value away from the other.
  EXPECT_NE(Slot(QZ_SLOT_ONKEYDOWN).userdata, Slot(QZ_SLOT_ONKEYUP).userdata);
  EXPECT_EQ(Ref(Slot(QZ_SLOT_ONKEYUP).userdata), "\"u\"");
  EXPECT_EQ(Slot(QZ_SLOT_ONMOUSEMOVE).function, -1) << "nil leaves a slot alone";
}

TEST_F(HandlerTest, TheCloseHandledFlagFollowsTheCloseWindowSlot) {
  // This raises the flag while the closewindow slot is still empty. The next install works the
  // flag out again from the slot, even though its table names only a key handler, and so drops it
  // to 0.
  EvOk("EnableEvent", {N(10), N(0)});
  EXPECT_EQ(display->closeHandled, 1);
  ASSERT_EQ(Install({"onkeydown"}), 0);
  EXPECT_EQ(display->closeHandled, 0) << "the closewindow slot is empty";
  ASSERT_EQ(Install({"closewindow"}), 0);
  EXPECT_EQ(display->closeHandled, 1);
  ASSERT_EQ(Install({"onkeyup"}), 0);
  EXPECT_EQ(display->closeHandled, 1) << "a table without closewindow keeps the function";
}

TEST_F(HandlerTest, AWrongFieldTypeRaises1185AfterTheSlotsBeforeItChanged) {
  VmSetTop(L, 0);
  PushGlobalFunction(L, "installeventhandler");
  // The table is built by hand because one of its fields has to hold a string where a function
  // belongs. With key and value pushed, the table lies at -3, and each VmSetTable takes the two
  // off again.
  VmNewTable(L);
  VmPushString(L, "onkeydown");
  PushGlobalFunction(L, "rec");
  VmSetTable(L, -3);
  VmPushString(L, "closewindow");
  VmPushString(L, "bad");
  VmSetTable(L, -3);
  EXPECT_EQ(VmProtectedCall(L, 1, 0, 0), kErrFunctionExpectedInArgument);
  EXPECT_EQ(gErrorState.number, 1);
  // Nothing is rolled back: the key handler stored before the bad field was reached stays
  // installed although the call failed.
  EXPECT_NE(Slot(QZ_SLOT_ONKEYDOWN).function, -1);
  EXPECT_EQ(Slot(QZ_SLOT_CLOSEWINDOW).function, -1);
}

TEST_F(HandlerTest, SoundSlotsTellTheSoundLibraryWhichEventsTheScriptWants) {
  ASSERT_EQ(Install({"onsampleend", "onarexx"}), 0);
  EXPECT_EQ(gSoundSettings.sampleEndEvents, 1u);
  EXPECT_EQ(gSoundSettings.sampleLoopEvents, 0u);
  EXPECT_EQ(gSoundSettings.musicEndEvents, 0u);
  EXPECT_NE(SoundSlots()[QZ_SOUND_AREXX].function, -1) << "stored, though nothing uses it";
  // One table can set and clear at once. The sample end flag falls because its slot is emptied,
  // while the music end flag rises in the same call.
  ASSERT_EQ(Install({"onmusicend"}, nullptr, {"onsampleend"}), 0);
  EXPECT_EQ(gSoundSettings.sampleEndEvents, 0u);
  EXPECT_EQ(gSoundSettings.musicEndEvents, 1u);
}

TEST_F(HandlerTest, TheFirstArgumentMustBeATable) {
  EXPECT_EQ(Ev("InstallEventHandler", {N(1)}), kErrTableExpectedInArgument);
  EXPECT_EQ(Ev("InstallEventHandler", {}), kErrNotEnoughArguments);
}

// Without any display the sound slots are still stored; display slots give 1347.
class NoDisplayTest : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    // InstallOne fetches this command by its global name, so it has to be registered before any
    // test body runs.
    AddCommand("rec", RecordingCallback);
  }
  // Calls the command with a table of one field and returns the call's status. The stack is
  // cleared first, since an earlier call may have left an error value on it.
  int InstallOne(const char* name) {
    VmSetTop(L, 0);
    PushGlobalFunction(L, "installeventhandler");
    VmNewTable(L);
    VmPushString(L, name);
    PushGlobalFunction(L, "rec");
    VmSetTable(L, -3);
    return VmProtectedCall(L, 1, 0, 0);
  }
};

TEST_F(NoDisplayTest, DisplaySlotsGive1347AndSoundSlotsAreStored) {
  ASSERT_EQ(CurrentDisplay(), nullptr);
  EXPECT_EQ(InstallOne("onsampleloop"), 0);
  EXPECT_NE(SoundSlots()[QZ_SOUND_SAMPLELOOP].function, -1);
  EXPECT_EQ(InstallOne("onkeydown"), kErrDisplayClosed);
}

TEST_F(NoDisplayTest, InputStateReadsZeroAndWaitsRefuse) {
  for (const char* cmd : {"IsLeftMouse", "IsRightMouse", "IsMidMouse", "MouseX", "MouseY"}) {
    ASSERT_EQ(Call(cmd, {}), 0) << cmd;
    EXPECT_EQ(VmToNumber(L, 1), 0) << cmd;
  }
  ASSERT_EQ(Call("IsKeyDown", {S("a")}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  EXPECT_EQ(Call("WaitEvent", {}), kErrDisplayClosed);
  EXPECT_EQ(Call("WaitLeftMouse", {}), kErrDisplayClosed);
  EXPECT_EQ(Call("WaitKeyDown", {S("a")}), kErrDisplayClosed);
  // Without a display MakeButton reports the missing background picture, not the closed display
  // that the waits report.
  EXPECT_EQ(Call("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10)}), kErrButtonsNeedBGPic);
  ASSERT_EQ(Call("CheckEvent", {}), 0) << "CheckEvent still runs";
  EXPECT_EQ(Call("EnableEvent", {N(10), N(1)}), 0);
  EXPECT_EQ(Call("ClearEvents", {}), 0);
}

// ---------------------------------------------------------------- message tables

struct AudioFeed {
  // Pop is static and is handed no context, so the list it reads has to be reachable without an
  // object.
  static std::vector<qzAudioEvent>& events() {
    static std::vector<qzAudioEvent> e;
    return e;
  }
  // Hands out the oldest event first. On an empty list it returns false and leaves the output
  // untouched.
  static bool Pop(qzAudioEvent* out) {
    if (events().empty()) return false;
    *out = events().front();
    events().erase(events().begin());
    return true;
  }
};

class MessageTest : public EventHarness {
 protected:
  void TearDown() override {
    // The source is unhooked before its list is emptied and before the base class tears down, so a
    // later test does not start with this feed attached.
    SetAudioEventSource(nullptr);
    AudioFeed::events().clear();
    EventHarness::TearDown();
  }
};

TEST_F(MessageTest, IntervalAndTimeoutCarryTheirIds) {
  EvOk("SetInterval", {N(1), Fn(), N(100)});
  EvOk("SetTimeout", {N(2), Fn(), N(50), N(7)});
  Pump();
  EXPECT_EQ(Dispatch(), "Interval id=1");
  // The interval was delivered at once and is next due at 100 ms, while the timeout is due at 50.
  // After 60 ms only the timeout may appear.
  Advance(60);
  Pump();
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"Timeout id=2 userdata=7"}));
}

TEST_F(MessageTest, AutomaticIdsComeAsHandles) {
  ASSERT_EQ(Ev("SetInterval", {Nil(), Fn(), N(100)}), 0);
  // With nil as the id the command makes one itself and returns it as a pointer value, which the
  // recorded text shows as the word handle, so no address gets into the comparison.
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  Pump();
  EXPECT_EQ(Dispatch(), "Interval id=handle");
}

TEST_F(MessageTest, KeysCarryTheirMessageNames) {
  ASSERT_EQ(Install({"onkeydown", "onkeyup"}), 0);
  Key('a', true);
  Key('a', false);
  Key(QZ_KEY_TAB, true);
  Key(QZ_KEY_RETURN, true);
  Key(QZ_KEY_SPACE, true);
  Key(QZ_KEY_F1, true);
  // Tab arrives as a run of spaces and Return as a newline, while F1 arrives under its name.
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{
                               "OnKeyDown id=1 key=\"a\"",
                               "OnKeyUp id=1 key=\"a\"",
                               "OnKeyDown id=1 key=\"        \"",
                               "OnKeyDown id=1 key=\"\n\"",
                               "OnKeyDown id=1 key=\" \"",
                               "OnKeyDown id=1 key=\"F1\"",
                           }));
}

TEST_F(MessageTest, WindowEventsCarryTheDisplaysGeometry) {
  ASSERT_EQ(Install({"movewindow", "sizewindow", "activewindow", "inactivewindow", "closewindow", "hidewindow",
                     "showwindow", "modeswitch", "clipboardchange"}),
            0);
  // The queued events carry no coordinates, so the position in the messages can only come from the
  // display's own fields.
  display->x = 12;
  display->y = 34;
  for (uint32_t type :
       {QZOS_EVENT_MOVED, QZOS_EVENT_RESIZED, QZOS_EVENT_ACTIVATED, QZOS_EVENT_DEACTIVATED, QZOS_EVENT_CLOSE,
        QZOS_EVENT_MINIMIZED, QZOS_EVENT_RESTORED, QZOS_EVENT_MODESWITCH, QZOS_EVENT_CLIPBOARD})
    Queue(type);
  // The recorder lists a message's fields in alphabetical order, which is why height stands before
  // id here.
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{
                               "MoveWindow id=1 x=12 y=34",
                               "SizeWindow height=80 id=1 width=100",
                               "ActiveWindow id=1",
                               "InactiveWindow id=1",
                               "CloseWindow id=1",
                               "HideWindow id=1",
                               "ShowWindow id=1",
                               "ModeSwitch id=1 mode=1",
                               "ClipboardChange id=1",
                           }));
}

TEST_F(MessageTest, ADropListsEveryFileFromIndexZero) {
  ASSERT_EQ(Install({"ondropfile"}), 0);
  // The written zero at the end and the literal's own terminator together make the empty entry
  // that closes the list. sizeof counts both: 6 + 1 + 8 + 1 + 1 = 17 bytes.
  static const char kList[] = "/tmp/a\0/tmp/b c\0";
  // The block goes along with the queued event and is not freed here, so it has to come from the
  // runtime's allocator and cannot be the static array itself.
  auto* block = static_cast<char*>(AllocMemory(sizeof kList, false));
  std::memcpy(block, kList, sizeof kList);
  Queue(QZOS_EVENT_DROPFILES, 3, 4, 0, block);
  EXPECT_EQ(Dispatch(), "OnDropFile dropfiles={0=\"/tmp/a\" 1=\"/tmp/b c\"} id=1 numdropfiles=2 x=3 y=4");
}

TEST_F(MessageTest, DisplayMouseHandlersGetTheDisplayId) {
  ASSERT_EQ(Install({"onmousedown", "onmouseup", "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
                     "onwheelup", "onwheeldown"}),
            0);
  for (uint32_t type : {QZOS_EVENT_LEFTBUTTON, QZOS_EVENT_RIGHTBUTTON, QZOS_EVENT_MIDBUTTON}) {
    // The last number is the button state, 1 for a press and 0 for a release. Three buttons give
    // six messages and the wheel adds two.
    Queue(type, 1, 1, 1);
    Queue(type, 1, 1, 0);
  }
  Queue(QZOS_EVENT_WHEELUP);
  Queue(QZOS_EVENT_WHEELDOWN);
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnMouseDown id=1", "OnMouseUp id=1", "OnRightMouseDown id=1",
                                                     "OnRightMouseUp id=1", "OnMidMouseDown id=1", "OnMidMouseUp id=1",
                                                     "OnWheelUp id=1", "OnWheelDown id=1"}));
}

TEST_F(MessageTest, MouseMoveGivesThePointerInPictureCoordinates) {
  ASSERT_EQ(Install({"onmousemove"}), 0);
  Move(30, 40);
  EXPECT_EQ(Dispatch(), "OnMouseMove id=1 x=30 y=40");
}

TEST_F(MessageTest, ButtonMessagesDescribeTheButton) {
  EvOk("MakeButton",
       {N(1), N(0), N(10), N(10), N(20), N(5), Tbl({{"onmousedown", Fn()}, {"onmouseup", Fn()}}), S("ud")});
  // The button starts at 10,10 and is 20 by 5, so its last pixel is 10 + 20 - 1 = 29 across and 10
  // + 5 - 1 = 14 down. The mousedown field already shows the new state: 1 for the press, 0 for the
  // release.
  Queue(QZOS_EVENT_LEFTBUTTON, 29, 14, 1);
  Queue(QZOS_EVENT_LEFTBUTTON, 29, 14, 0);
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{
                               "OnMouseDown display=1 height=5 id=1 midmousedown=0 mousedown=1 rightmousedown=0 "
                               "userdata=\"ud\" width=20 x=10 y=10",
                               "OnMouseUp display=1 height=5 id=1 midmousedown=0 mousedown=0 rightmousedown=0 "
                               "userdata=\"ud\" width=20 x=10 y=10",
                           }));
}

TEST_F(MessageTest, SoundEventsComeFromTheAudioList) {
  SetAudioEventSource(AudioFeed::Pop);
  // Each entry holds the event type, the id, the time and the number of starts. By the messages
  // below, 5 is a sample end, 6 a sample loop and 7 a music end.
  AudioFeed::events() = {{5, {3, 0}, 100, 2}, {6, {4, 0}, 7, 1}, {7, {9, 0}, 0, 0}};
  ASSERT_EQ(Install({"onsampleend", "onmusicend"}), 0);
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnSampleEnd id=3 starts=2 time=100", "OnMusicEnd id=9"}))
      << "the sample loop has no handler and is passed over";
}

TEST_F(MessageTest, ASampleLoopCarriesItsTimeAndStartsWithTheSlotsUserdata) {
  SetAudioEventSource(AudioFeed::Pop);
  AudioFeed::events() = {{6, {4, 0}, 7, 1}};
  const ScriptValue userdata = N(5);
  ASSERT_EQ(Install({"onsampleloop"}, &userdata), 0);
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnSampleLoop id=4 starts=1 time=7 userdata=5"}));
}

TEST_F(MessageTest, SoundEventsWaitWhileNoSoundSlotIsSet) {
  SetAudioEventSource(AudioFeed::Pop);
  AudioFeed::events() = {{5, {3, 0}, 100, 2}};
  // With every sound slot empty the list is not even popped, so the event is still there for a
  // handler installed later. Once one sound slot is set, events without a handler are taken and
  // dropped, as the mixed list above shows.
  EXPECT_EQ(DispatchAll(), std::vector<std::string>{});
  EXPECT_EQ(AudioFeed::events().size(), 1u);
}

}  // namespace
