// Waiting with the user's input discarded: buttons, wheel, keys and mouse movement that arrive during the wait are
// gone afterwards, window events and close requests are kept, and Execute waits that way for its program.
#include "libs/events/input_discard.h"

#include <unistd.h>

#include "libs/events/event_harness.h"

namespace {

class InputDiscard : public EventHarness {
 protected:
  void SetUp() override {
    EventHarness::SetUp();
    ASSERT_EQ(Install({"onmousedown", "onmouseup", "onrightmousedown", "onwheelup", "onkeydown", "onmousemove",
                       "closewindow", "activewindow", "movewindow"}),
              0);
  }
  void TearDown() override {
    SetEventQueueTimeout(QZ_DEFAULT_EVENT_TIMEOUT);
    EventHarness::TearDown();
  }
  // The system events Execute's pump will find: three clicks, a key and a close request.
  void PushInputAndClose() {
    for (int i = 0; i < 3; ++i) {
      qz::OsEvent e;
      e.kind = qz::OsEventKind::MouseButton;
      e.button = 1;
      e.down = i % 2 == 0;
      e.window = display->platform->window;
      events->push(e);
    }
    qz::OsEvent key;
    key.kind = qz::OsEventKind::KeyDown;
    key.key = 'x';
    key.window = display->platform->window;
    events->push(key);
    qz::OsEvent close;
    close.kind = qz::OsEventKind::Window;
    close.windowEvent = qz::OsWindowEvent::Close;
    close.window = display->platform->window;
    events->push(close);
  }
  void Close() {
    qz::OsEvent e;
    e.kind = qz::OsEventKind::Window;
    e.windowEvent = qz::OsWindowEvent::Close;
    Feed(e);
  }
  void Quit() {
    qz::OsEvent e;
    e.kind = qz::OsEventKind::Quit;
    Feed(e);
  }
  void Wheel() {
    qz::OsEvent e;
    e.kind = qz::OsEventKind::Wheel;
    e.wheelY = 1;
    Feed(e);
  }
  void Input() {
    Click(1, 5, 5, true);
    Click(1, 5, 5, false);
    Click(3, 5, 5, true);
    Wheel();
    Key('a', true);
    Move(7, 8);
  }
};

TEST_F(InputDiscard, InputDuringTheWaitIsGoneAndWindowEventsStay) {
  {
    const DiscardInputWhileWaiting guard;
    Input();
    display->x = 12;
    display->y = 34;
    Queue(QZOS_EVENT_MOVED);
    Close();
  }
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"MoveWindow id=1 x=12 y=34", "CloseWindow id=1"}));
}

TEST_F(InputDiscard, AQuitRequestDuringTheWaitIsKept) {
  {
    const DiscardInputWhileWaiting guard;
    Key('q', true);
    Quit();
  }
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"CloseWindow id=1"}));
}

TEST_F(InputDiscard, InputBeforeAndAfterTheWaitIsDelivered) {
  Click(1, 5, 5, true);
  Move(3, 4);
  {
    const DiscardInputWhileWaiting guard;
    Key('a', true);
  }
  Key('b', true);
  // (The dispatcher hands out a pending move before the queued events.)
  EXPECT_EQ(DispatchAll(),
            (std::vector<std::string>{"OnMouseMove id=1 x=3 y=4", "OnMouseDown id=1", "OnKeyDown id=1 key=\"b\""}));
}

TEST_F(InputDiscard, IsInputNamesButtonsWheelAndKeysOnly) {
  for (uint32_t type = 1; type <= 16; ++type) {
    const bool input = type == QZOS_EVENT_LEFTBUTTON || type == QZOS_EVENT_RIGHTBUTTON ||
                       type == QZOS_EVENT_MIDBUTTON || type == QZOS_EVENT_KEY || type == QZOS_EVENT_WHEELUP ||
                       type == QZOS_EVENT_WHEELDOWN;
    EXPECT_EQ(IsInputEventType(type), input) << type;
  }
}

// Execute pumps while its program runs: what the user did meanwhile is discarded, a close request is not. (The
// wait sleeps on the fake clock, which races ahead: a long event timeout keeps the close request from going stale.)
TEST_F(InputDiscard, ExecuteDiscardsInputWhileItWaitsForItsProgram) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep";
  Ok("SetEventTimeout", {N(1e9)});
  PushInputAndClose();
  Ok("Execute", {S("/bin/sleep 0.3")});
  EXPECT_FALSE(IsStopRequested());  // the script handles the close itself
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"CloseWindow id=1"}));
  // Input after the wait is delivered again.
  Click(1, 5, 5, true);
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnMouseDown id=1"}));
}

// A close request that the script does not handle ends the wait (and the script), not the program.
TEST_F(InputDiscard, AnUnhandledCloseEndsExecutesWait) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep";
  ASSERT_EQ(Install({}, nullptr, {"closewindow"}), 0);
  PushInputAndClose();
  Ok("Execute", {S("/bin/sleep 2")});
  EXPECT_TRUE(IsStopRequested());
}

}  // namespace
