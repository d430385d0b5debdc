// Event translation: system events (as our own OsEvent records) to raw events and display state.
#include <initializer_list>

#include "platform/qzos.h"
#include "win_fixture.h"

namespace {

using qz::OsEvent;
using qz::OsEventKind;
using qz::OsWindowEvent;

OsEvent key(bool down, int32_t k, uint32_t scancode, uint16_t mods = 0) {
  OsEvent e;
  e.kind = down ? OsEventKind::KeyDown : OsEventKind::KeyUp;
  e.key = k;
  e.scancode = scancode;
  e.mods = mods;
  return e;
}
OsEvent text(uint32_t c) {
  OsEvent e;
  e.kind = OsEventKind::Text;
  e.codepoint = c;
  return e;
}
OsEvent button(int b, bool down, int32_t x, int32_t y) {
  OsEvent e;
  e.kind = OsEventKind::MouseButton;
  e.button = b;
  e.down = down;
  e.x = x;
  e.y = y;
  return e;
}
OsEvent wheel(int32_t dy) {
  OsEvent e;
  e.kind = OsEventKind::Wheel;
  e.wheelY = dy;
  return e;
}
OsEvent win(OsWindowEvent w, int32_t d1 = 0, int32_t d2 = 0) {
  OsEvent e;
  e.kind = OsEventKind::Window;
  e.windowEvent = w;
  e.data1 = d1;
  e.data2 = d2;
  return e;
}

// Gives each test a 200 by 100 display, d, and a way to send events to it. Tests then check two
// results: what takeEvents finds in the queue, and which fields changed on the display and its
// platform record.
class TranslateTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    d = addDisplay(200, 100);
  }
  // Translates the events one by one in list order. Each is copied because elements of an
  // initializer_list are const and the window may have to be filled in; an event that already
  // names a window keeps it.
  void feed(std::initializer_list<OsEvent> list) {
    for (OsEvent e : list) {
      if (!e.window) e.window = windowOf(d);
      qz::TranslateEvent(e);
    }
  }
  qzDisplay* d = nullptr;
};

constexpr uint32_t K = QZOS_EVENT_KEY;

struct KeyCase {
  const char* name;
  std::vector<OsEvent> input;
  std::vector<std::pair<int32_t, int32_t>> keys;  // (down, code) of each queued key event
};

// A printable key takes its queued code from the text that follows the press, and the release
// repeats that code: 'a' with Shift and text 'A' gives 65 for both down and up. If the text has no
// Latin-1 form, neither half is queued. Special keys need no text, and the text of the space bar
// adds no second event. Text without a key press becomes a down and an up at once.
TEST_F(TranslateTest, KeysAndText) {
  const uint16_t ctrl = qz::OS_MOD_CTRL;
  const KeyCase cases[] = {
      {"letter down and up", {key(true, 'a', 4), text('a'), key(false, 'a', 4)}, {{1, 97}, {0, 97}}},
      {"shifted letter keeps its text",
       {key(true, 'a', 4, qz::OS_MOD_SHIFT), text('A'), key(false, 'a', 4)},
       {{1, 65}, {0, 65}}},
      {"repeat queues another down",
       {key(true, 'x', 27), text('x'), key(true, 'x', 27), text('x'), key(false, 'x', 27)},
       {{1, 120}, {1, 120}, {0, 120}}},
      {"latin-1 text", {key(true, 228, 52), text(0xE4), key(false, 228, 52)}, {{1, 228}, {0, 228}}},
      {"text beyond latin-1 queues nothing", {key(true, 'q', 20), text(0x20AC), key(false, 'q', 20)}, {}},
      {"space is its special key",
       {key(true, QZ_KEY_SPACE, 44), text(' '), key(false, QZ_KEY_SPACE, 44)},
       {{1, 276}, {0, 276}}},
      {"special keys",
       {key(true, QZ_KEY_UP, 82), key(false, QZ_KEY_UP, 82), key(true, QZ_KEY_F13, 104), key(true, QZ_KEY_RETURN, 40),
        key(true, QZ_KEY_BACKSPACE, 42)},
       {{1, 256}, {0, 256}, {1, 287}, {1, 274}, {1, 271}}},
      {"key without a code", {key(true, qz::OS_KEY_NONE, 105), key(false, qz::OS_KEY_NONE, 105)}, {}},
      {"ctrl+c queues nothing", {key(true, 'c', 6, ctrl), key(false, 'c', 6, ctrl)}, {}},
      {"no text comes: the key cap",
       {key(true, 'z', 29, qz::OS_MOD_ALT), key(false, 'z', 29, qz::OS_MOD_ALT)},
       {{1, 'z'}, {0, 'z'}}},
      {"text of an input method", {text('e')}, {{1, 'e'}, {0, 'e'}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (OsEvent e : c.input) {
      e.window = windowOf(d);
      qz::TranslateEvent(e);
    }
    std::vector<Raw> want;
    for (auto [down, code] : c.keys) want.push_back({K, down, 0, code, d});
    EXPECT_EQ(takeEvents(), want);
    // The special-keys case does not release F13, Return or Backspace, so without this their down
    // state would carry over into the next case on the same display.
    std::memset(d->keyStates, 0, sizeof d->keyStates);
  }
}

TEST_F(TranslateTest, KeyStatesFollowKeys) {
  feed({key(true, QZ_KEY_LEFT, 80), key(true, 'k', 14), text('k')});
  EXPECT_EQ(d->keyStates[QZ_KEY_LEFT], 1);
  EXPECT_EQ(d->keyStates['k'], 1);
  feed({key(false, QZ_KEY_LEFT, 80)});
  EXPECT_EQ(d->keyStates[QZ_KEY_LEFT], 0);
  // A key released while Control is held counts as up, and queues nothing.
  takeEvents();
  feed({key(false, 'k', 14, qz::OS_MOD_CTRL)});
  EXPECT_EQ(d->keyStates['k'], 0);
  EXPECT_TRUE(takeEvents().empty());
  // Losing the focus clears every key.
  feed({key(true, QZ_KEY_DOWN, 81), win(OsWindowEvent::FocusLost)});
  for (uint8_t s : d->keyStates) ASSERT_EQ(s, 0);
}

// Control+C sets its flag on the press, Escape on a release alone. The one queue check covers
// both: the Control+C press left nothing behind, while Escape still delivers its key-up.
TEST_F(TranslateTest, CtrlCAndEscapeSetTheirFlags) {
  feed({key(true, 'c', 6, qz::OS_MOD_CTRL)});
  EXPECT_EQ(d->platform->ctrlCPressed, 1);
  feed({key(false, QZ_KEY_ESC, 41)});
  EXPECT_EQ(d->platform->escapePressed, 1);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{K, 0, 0, 275, d}}));
}

TEST_F(TranslateTest, SuperOrAltReturnSwitchesTheMode) {
  for (uint16_t mod : {qz::OS_MOD_SUPER, qz::OS_MOD_ALT}) {
    // -1 stands for no request, as 0 and 1 are real targets. Resetting it in each round keeps the
    // second modifier from passing on the first one's result.
    d->platform->modeSwitchTarget = -1;
    feed({key(true, QZ_KEY_RETURN, 40, mod)});
    EXPECT_EQ(d->platform->modeSwitchTarget, -1);  // only the release asks
    feed({key(false, QZ_KEY_RETURN, 40, mod)});
    EXPECT_EQ(d->platform->modeSwitchTarget, 1);  // window mode: to full screen
    // The mode switch is queued ahead of the key-up that caused it, so the order counts here.
    EXPECT_EQ(takeEvents(),
              (std::vector<Raw>{{K, 1, 0, 274, d}, {QZOS_EVENT_MODESWITCH, 0, 0, 0, d}, {K, 0, 0, 274, d}}));
  }
  // In full-screen mode the target is the window mode.
  static bool full = true;
  qz::windowSystem().hooks.fullScreen = [] { return full; };
  feed({key(false, QZ_KEY_RETURN, 40, qz::OS_MOD_SUPER)});
  EXPECT_EQ(d->platform->modeSwitchTarget, 0);
}

// The display's flag, an open requester and a second user display each block the switch on their
// own. The first two are undone before the next is tried, so that no condition hides behind
// another.
TEST_F(TranslateTest, NoModeSwitchWhereItIsNotAllowed) {
  d->platform->modeSwitchTarget = -1;
  d->flags |= QZ_DISPLAY_NOMODESWITCH;
  feed({key(false, QZ_KEY_RETURN, 40, qz::OS_MOD_SUPER)});
  d->flags &= ~QZ_DISPLAY_NOMODESWITCH;
  qz::windowSystem().hooks.requesterOpen = [](const qzDisplay*) { return true; };
  feed({key(false, QZ_KEY_RETURN, 40, qz::OS_MOD_SUPER)});
  qz::windowSystem().hooks.requesterOpen = nullptr;
  qzDisplay* second = addDisplay();  // not the only display any more
  // feed works on copies, so e still names no window after going to d and can then be sent to the
  // second display.
  qz::OsEvent e = key(false, QZ_KEY_RETURN, 40, qz::OS_MOD_SUPER);
  feed({e});
  e.window = windowOf(second);
  qz::TranslateEvent(e);
  EXPECT_EQ(d->platform->modeSwitchTarget, -1);
  EXPECT_EQ(second->platform->modeSwitchTarget, -1);
  for (const Raw& r : takeEvents()) EXPECT_NE(r.type, QZOS_EVENT_MODESWITCH);
}

TEST_F(TranslateTest, BehindTheBackdropTheDisplayMaySwitch) {
  // The display from SetUp would count as another user display, so it has to go. Its data is
  // released while the object still exists, then the list head is cleared, then the objects are
  // destroyed. After that d must not be used, so the event gets its window directly and does not
  // pass through feed.
  for (auto& old : displays) qzosFreeDisplayData(old.get());
  DisplayList = nullptr;
  displays.clear();
  qzDisplay* backdrop = addDisplay();
  backdrop->private1 = 1;
  qzDisplay* user = addDisplay();
  EXPECT_TRUE(IsOnlyUserDisplay(user));
  EXPECT_FALSE(IsOnlyUserDisplay(backdrop));
  qz::OsEvent e = key(false, QZ_KEY_RETURN, 40, qz::OS_MOD_SUPER);
  e.window = windowOf(user);
  qz::TranslateEvent(e);
  EXPECT_EQ(user->platform->modeSwitchTarget, 1);
}

// Ten events give eight entries, because button 4 and a wheel step of 0 queue nothing; a wheel
// step of 3 counts once, like 1. Coordinates are cut to 16 bits: 70000 - 65536 = 4464, while -3
// survives.
TEST_F(TranslateTest, MouseButtonsAndWheel) {
  feed({button(qz::OS_BUTTON_LEFT, true, 5, 6), button(qz::OS_BUTTON_LEFT, false, 7, 8),
        button(qz::OS_BUTTON_RIGHT, true, 1, 2), button(qz::OS_BUTTON_MIDDLE, true, 3, 4), button(4, true, 0, 0),
        button(qz::OS_BUTTON_LEFT, true, -3, 70000), wheel(1), wheel(3), wheel(0), wheel(-2)});
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_LEFTBUTTON, 5, 6, 1, d},
                                            {QZOS_EVENT_LEFTBUTTON, 7, 8, 0, d},
                                            {QZOS_EVENT_RIGHTBUTTON, 1, 2, 1, d},
                                            {QZOS_EVENT_MIDBUTTON, 3, 4, 1, d},
                                            {QZOS_EVENT_LEFTBUTTON, -3, 4464, 1, d},  // signed 16 bits
                                            {QZOS_EVENT_WHEELUP, 0, 0, 0, d},
                                            {QZOS_EVENT_WHEELUP, 0, 0, 0, d},
                                            {QZOS_EVENT_WHEELDOWN, 0, 0, 0, d}}));
  EXPECT_EQ(d->leftDown, 1);
  EXPECT_EQ(d->rightDown, 1);
  EXPECT_EQ(d->middleDown, 1);
}

TEST_F(TranslateTest, ClicksThatTheWindowSystemTakes) {
  d->private1 = 1;  // the backdrop
  feed({button(qz::OS_BUTTON_LEFT, true, 5, 5)});
  EXPECT_TRUE(takeEvents().empty());
  d->private1 = 0;

  d->flags = QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_SIZEABLE;
  // The far edges lie outside a region: this one covers x 0 to 199 and y 0 to 19, so (199, 19)
  // drags and (200, 10) does not. The size region covers x 180 to 199 and y 80 to 99.
  d->dragRegions[0] = {14, 0, 0, 200, 20};
  d->dragCount = 1;
  d->sizeRegions[0] = {14, 180, 80, 20, 20};
  d->sizeCount = 1;
  EXPECT_EQ(qz::ClassifyHit(*d, 10, 10), qz::HitKind::Drag);
  EXPECT_EQ(qz::ClassifyHit(*d, 199, 19), qz::HitKind::Drag);
  EXPECT_EQ(qz::ClassifyHit(*d, 200, 10), qz::HitKind::Normal);
  EXPECT_EQ(qz::ClassifyHit(*d, 190, 90), qz::HitKind::Resize);
  EXPECT_EQ(qz::ClassifyHit(*d, 100, 50), qz::HitKind::Normal);
  feed({button(qz::OS_BUTTON_LEFT, true, 10, 10), button(qz::OS_BUTTON_LEFT, true, 190, 90),
        button(qz::OS_BUTTON_LEFT, true, 100, 50)});
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_LEFTBUTTON, 100, 50, 1, d}}));

  d->flags = QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED | QZ_DISPLAY_SIZEABLE;  // fixed: no region counts
  EXPECT_EQ(qz::ClassifyHit(*d, 10, 10), qz::HitKind::Normal);
  d->flags = QZ_DISPLAY_BORDERLESS;  // not sizeable: size regions do not count
  EXPECT_EQ(qz::ClassifyHit(*d, 190, 90), qz::HitKind::Normal);
}

// Moved events give the corner inside the borders, while d->x and d->y hold the outer one. The
// last event is (152, 75), which less 2 and 20 gives (150, 55). Nothing is queued as the moves
// arrive; CompleteWindowChanges queues one event once they have stopped for long enough.
TEST_F(TranslateTest, MovesAreGatheredIntoOneCompletedEvent) {
  d->x = 100;
  d->y = 50;
  d->borderLeft = 2;
  d->borderTop = 20;
  for (int i = 1; i <= 5; ++i) {
    OsEvent e = win(OsWindowEvent::Moved, 102 + 10 * i, 70 + i);
    // The quiet period is measured from this time. The clock stands only 20,000 past the fifth
    // move at the first completion attempt, which is too soon.
    e.time = clock->now();
    feed({e});
    clock->advance(20'000);
  }
  qz::CompleteWindowChanges(clock->now(), false);
  EXPECT_TRUE(takeEvents().empty());  // still moving
  clock->advance(qz::kBoundsQuiet);
  qz::CompleteWindowChanges(clock->now(), false);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_MOVED, 0, 0, 0, d}}));
  EXPECT_EQ(d->x, 150);  // outer frame corner
  EXPECT_EQ(d->y, 55);

  // A drag that ends where it began queues nothing.
  feed({win(OsWindowEvent::Moved, 300, 80), win(OsWindowEvent::Moved, 152, 75)});
  // Passing true completes the change without waiting for the quiet period. The last position,
  // (152, 75), leads back to the stored (150, 55), so the detour through (300, 80) leaves no
  // trace.
  qz::CompleteWindowChanges(clock->now(), true);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(d->platform->dragging, 0);
}

TEST_F(TranslateTest, ResizesZoomsAndMinimising) {
  feed({win(OsWindowEvent::Resized, 300, 200), win(OsWindowEvent::Resized, 320, 240)});
  EXPECT_EQ(d->width, 200);                         // not yet complete
  // A left release completes a pending size change without a call to CompleteWindowChanges. The
  // resize is queued first and the release after it, hence two events, and only the last size, 320
  // by 240, counts.
  feed({button(qz::OS_BUTTON_LEFT, false, 0, 0)});  // the release completes it
  auto got = takeEvents();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, QZOS_EVENT_RESIZED);
  EXPECT_EQ(d->width, 320);
  EXPECT_EQ(d->height, 240);
  EXPECT_EQ(d->platform->resized, 1);

  d->platform->resized = 0;
  // A size that follows Maximized is taken at once: neither a release nor a completion call comes
  // before the check.
  feed({win(OsWindowEvent::Maximized), win(OsWindowEvent::Resized, 1024, 700)});
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_RESIZED, 0, 0, 0, d}}));
  EXPECT_EQ(d->width, 1024);
  EXPECT_EQ(d->platform->resized, 1);

  feed({win(OsWindowEvent::Minimized)});
  EXPECT_EQ(d->state, QZ_DISPSTATE_MINIMIZED);
  feed({win(OsWindowEvent::Restored)});
  EXPECT_EQ(d->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_MINIMIZED, 0, 0, 0, d}, {QZOS_EVENT_RESTORED, 0, 0, 0, d}}));

  // A size event of a scaling display is not queued, but the display still learns its size.
  d->autoScale = 1;
  feed({win(OsWindowEvent::Resized, 400, 300)});
  qz::CompleteWindowChanges(clock->now(), true);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(d->width, 400);
}

TEST_F(TranslateTest, FocusCloseAndQuit) {
  qzDisplay* second = addDisplay();
  qzDisplay* third = addDisplay(10, 10, 0, false);  // never opened: gets the quit's close too
  feed({win(OsWindowEvent::FocusGained)});
  EXPECT_EQ(d->activate, 1);
  feed({win(OsWindowEvent::FocusLost), win(OsWindowEvent::Close)});
  EXPECT_EQ(d->activate, 0);
  EXPECT_EQ(d->platform->closeRequested, 1);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_ACTIVATED, 0, 0, 0, d},
                                            {QZOS_EVENT_DEACTIVATED, 0, 0, 0, d},
                                            {QZOS_EVENT_CLOSE, 0, 0, 0, d}}));
  OsEvent quit;
  quit.kind = OsEventKind::Quit;
  // Quit concerns the whole program and names no window, so it bypasses feed, which would fill in
  // that of d. It becomes a close event for each display, in the order they were added, even for
  // d, whose closeRequested is already set.
  qz::TranslateEvent(quit);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_CLOSE, 0, 0, 0, d},
                                            {QZOS_EVENT_CLOSE, 0, 0, 0, second},
                                            {QZOS_EVENT_CLOSE, 0, 0, 0, third}}));
  EXPECT_EQ(third->platform->closeRequested, 1);
}

// The focus goes to d, but the clipboard event goes to the display that has a handler for it, and
// ahead of the activation. The hook still reports a change at the second focus event, yet no
// second clipboard event follows.
TEST_F(TranslateTest, ActivationReportsAChangedClipboard) {
  qzDisplay* watching = addDisplay();
  watching->handlers[QZ_HANDLER_CLIPBOARDCHANGE].function = 5;
  qz::windowSystem().hooks.clipboardChanged = [] { return true; };
  feed({win(OsWindowEvent::FocusGained)});
  // Focus moving between our own windows is no activation of the program.
  OsEvent e = win(OsWindowEvent::FocusGained);
  e.window = windowOf(watching);
  qz::TranslateEvent(e);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_CLIPBOARD, 0, 0, 0, watching},
                                            {QZOS_EVENT_ACTIVATED, 0, 0, 0, d},
                                            {QZOS_EVENT_ACTIVATED, 0, 0, 0, watching}}));
}

TEST_F(TranslateTest, MouseMovementMarksTheFocusedDisplay) {
  // The stamp is compared with a clock moved off its starting value, so a time that was not
  // updated by the event would show.
  clock->advance(123'000);
  OsEvent m;
  m.kind = OsEventKind::MouseMotion;
  m.x = 12;
  m.y = 34;
  feed({m});
  EXPECT_EQ(d->movePending, 1);
  qzTimeVal now;
  qzosGetSysTime(&now);
  EXPECT_EQ(qzosCmpTime(&d->lastMoveTime, &now), 0);
  EXPECT_EQ(qzosGetAttr(d, QZOS_ATTR_POINTERX), 12);
  EXPECT_EQ(qzosGetAttr(d, QZOS_ATTR_POINTERY), 34);
}

// Splits a run of zero-terminated names that an empty name ends: "a\0bc\0\0" gives two. If the
// first name is empty, so is the result.
std::vector<std::string> pathsOf(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

TEST_F(TranslateTest, DroppedFilesBecomeOneEvent) {
  d->handlers[QZ_HANDLER_DROPFILE].function = 3;
  OsEvent m;
  m.kind = OsEventKind::MouseMotion;
  m.x = 40;
  m.y = 30;
  OsEvent begin, complete;
  begin.kind = OsEventKind::DropBegin;
  complete.kind = OsEventKind::DropComplete;
  std::vector<OsEvent> files;
  // The bytes C3 A9 are UTF-8 for U+00E9 and shrink to the single byte E9. D0 96 is U+0416, above
  // 0xFF, so it has no Latin-1 form.
  for (const char* name : {"/tmp/a", "/tmp/caf\xC3\xA9", "/tmp/\xD0\x96"}) {
    OsEvent f;
    f.kind = OsEventKind::DropFile;
    f.path = name;
    files.push_back(f);
  }
  // The drop events here carry no position, so the queued event takes that of the mouse movement,
  // which must come first. The names between begin and complete are gathered into one event.
  feed({m, begin, files[0], files[1], files[2], complete});
  LockEventQueue();
  ASSERT_EQ(QueuedEventCount(), 1);
  qzEventView v{};
  // The names are reached through the event's data pointer, so takeEvents, which empties the
  // queue, has to wait until the list has been checked.
  ReadQueuedEvent(nullptr, 0, &v, 0);
  UnlockEventQueue();
  EXPECT_EQ(v.type, QZOS_EVENT_DROPFILES);
  EXPECT_EQ(v.x, 40);
  EXPECT_EQ(v.y, 30);
  const auto* list = static_cast<const char*>(v.data);
  // Names with a Latin-1 form arrive in Latin-1; the others as the system gave them.
  EXPECT_EQ(pathsOf(list), (std::vector<std::string>{"/tmp/a", "/tmp/caf\xE9", "/tmp/\xD0\x96"}));
  const char* end = list;
  for (int i = 0; i < 3; ++i) end += std::strlen(end) + 1;
  EXPECT_EQ(*end, '\0');  // the empty name ends the list
  takeEvents();

  // A lone file is a drop of one; a display without a drop handler refuses drops.
  feed({files[0]});
  EXPECT_EQ(takeEvents().size(), 1u);
  d->handlers[QZ_HANDLER_DROPFILE].function = -1;
  feed({begin, files[0], complete});
  EXPECT_TRUE(takeEvents().empty());
}

// Each event carries the full set of modifiers and replaces the one before: the last result is
// 0x80500000, not 0x80550000. The top bit is set even with no modifier held.
TEST_F(TranslateTest, QualifiersFollowTheModifierKeys) {
  EXPECT_EQ(qzosGetQualifiers(), 0x80000000u);
  feed({key(true, QZ_KEY_LEFT, 80, qz::OS_MOD_SHIFT | qz::OS_MOD_ALT)});
  EXPECT_EQ(qzosGetQualifiers(), 0x80050000u);
  feed({key(true, QZ_KEY_LEFT, 80, qz::OS_MOD_SUPER | qz::OS_MOD_CTRL)});
  EXPECT_EQ(qzosGetQualifiers(), 0x80500000u);
}

TEST_F(TranslateTest, EventsOfUnknownWindowsAreIgnored) {
  OsEvent e = button(qz::OS_BUTTON_LEFT, true, 1, 1);
  e.window = 999;
  qz::TranslateEvent(e);
  e = win(OsWindowEvent::Close);
  e.window = 999;
  qz::TranslateEvent(e);
  EXPECT_TRUE(takeEvents().empty());
}

}  // namespace
