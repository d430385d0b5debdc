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
    Queue(QZOS_EVENT_MOVED);
    Close();
  }
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"MoveWindow id=1 x=0 y=0", "CloseWindow id=1"}));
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
  EXPECT_EQ(DispatchAll(),
            (std::vector<std::string>{"OnMouseDown id=1", "OnKeyDown id=1 key=\"b\"", "OnMouseMove id=1 x=3 y=4"}));
}

TEST_F(InputDiscard, IsInputNamesButtonsWheelAndKeysOnly) {
  for (uint32_t type = 1; type <= 16; ++type) {
    const bool input = type == QZOS_EVENT_LEFTBUTTON || type == QZOS_EVENT_RIGHTBUTTON ||
                       type == QZOS_EVENT_MIDBUTTON || type == QZOS_EVENT_KEY || type == QZOS_EVENT_WHEELUP ||
                       type == QZOS_EVENT_WHEELDOWN;
    EXPECT_EQ(IsInputEventType(type), input) << type;
  }
}

// Execute pumps while its program runs: what the user did meanwhile is discarded, a close request is not.
TEST_F(InputDiscard, ExecuteDiscardsInputWhileItWaitsForItsProgram) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep";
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
  Ok("Execute", {S("/bin/sleep 0.3")});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"CloseWindow id=1"}));
  // Input after the wait is delivered again.
  Click(1, 5, 5, true);
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnMouseDown id=1"}));
}

}  // namespace
