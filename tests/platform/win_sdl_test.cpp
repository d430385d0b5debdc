// The real SDL adapter under SDL's dummy video driver: events pushed into SDL come out of the pump as raw
// events, and presented frames reach the window surface.
#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/events/raw_queue.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

// Checks the path from SDL's own event queue through the pump to the raw queue, and from drawing
// calls to SDL's window surface. SetUp initialises the platform, opens one 40 by 30 display and
// drains the events that opening it caused. Tests then push SDL events carrying that window's id,
// call pumpAll to run passes until SDL has none left, and compare what take returns. No fake clock
// is installed here, so pumpAll zeroes lastPass to keep passes from being skipped. The display's
// data must be freed before the final qzosCleanup.
class SdlPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleans up whatever state the process already holds, so that qzosInit chooses its back end
    // afresh; the name check below confirms that it chose SDL.
    qzosCleanup();
    *qzosGetHostHooks() = qzosHostHooks{};
    ASSERT_EQ(qzosInit(), 0);
    ASSERT_NE(qz::platform().windows, nullptr);
    ASSERT_STREQ(qz::platform().windows->name(), "sdl");
    ASSERT_EQ(CreateEventQueue(), 0);
    ResetErrorState();
    DisplayList = nullptr;
    display = std::make_unique<qzDisplay>();
    display->width = 40;
    display->height = 30;
    display->id.number = 1;
    // The lone byte E9 is é in Latin-1 but is not valid UTF-8, which SDL expects in titles, so
    // opening the window also covers a title that needs converting.
    std::strcpy(display->title, "Caf\xE9");
    for (auto& s : display->handlers) s = {-1, -1};
    ASSERT_EQ(qzosAllocDisplayData(display.get()), 0);
    ASSERT_EQ(qzosOpenWindow(display.get(), 1, nullptr, nullptr), 0);
    display->state = QZ_DISPSTATE_OPEN;
    DisplayList = display.get();
    window = display->platform->window;
    ASSERT_NE(SDL_GetWindowFromID(window), nullptr);
    pumpAll();
    DiscardQueuedEvents(nullptr, -1, 1);
  }
  void TearDown() override {
    qzosFreeDisplayData(display.get());
    DisplayList = nullptr;
    FreeEventQueue();
    qzosCleanup();
  }
  // Full passes until SDL's queue is empty.
  void pumpAll() {
    // A pass takes one system event, so several may be needed. The limit of 200 ends the loop if
    // the source never runs dry.
    for (int i = 0; i < 200; ++i) {
      qz::windowSystem().lastPass = 0;
      qzosCheckEvents(nullptr, nullptr);
      if (!qz::platform().events->pending()) break;
    }
  }
  struct Raw {
    uint32_t type;
    int32_t a, b, c;
    bool operator==(const Raw&) const = default;
  };
  // Queued events other than activation changes.
  std::vector<Raw> take(std::vector<std::string>* drops = nullptr) {
    std::vector<Raw> out;
    for (int i = 0; i < QueuedEventCount(); ++i) {
      qzEventView v{};
      ReadQueuedEvent(nullptr, i, &v, 0);
      // Focus changes can come from SDL itself and not from the test, so they would make the
      // expected lists unreliable.
      if (v.type == QZOS_EVENT_ACTIVATED || v.type == QZOS_EVENT_DEACTIVATED) continue;
      Raw r{v.type, 0, 0, 0};
      // A key record holds down, 0 and the code, so {3, 1, 0, 97} is a press of "a"; button
      // records hold x, y and down.
      if (v.type == QZOS_EVENT_KEY) r = {v.type, v.down, 0, v.key};
      if (v.type <= 2 || v.type == QZOS_EVENT_MIDBUTTON) r = {v.type, v.x, v.y, v.down};
      // The data is a run of zero-terminated strings closed by an empty one, so each step skips a
      // string and its terminator. The strings are copied out before the discard below.
      if (v.type == QZOS_EVENT_DROPFILES && drops)
        for (const char* p = static_cast<const char*>(v.data); *p; p += std::strlen(p) + 1) drops->emplace_back(p);
      out.push_back(r);
    }
    DiscardQueuedEvents(nullptr, -1, 1);
    return out;
  }
  void pushKey(bool down, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    // SDL copies the event into its queue, so a local variable is enough.
    SDL_PushEvent(&e);
  }
  void pushText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window;
    // Copying one byte less than the array into a zeroed event keeps the terminator, even for text
    // that has to be cut.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
  }
  std::unique_ptr<qzDisplay> display;
  uint32_t window = 0;
};

TEST_F(SdlPumpTest, PushedEventsArriveAsRawEvents) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = window;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.state = SDL_PRESSED;
  e.button.x = 5;
  e.button.y = 6;
  SDL_PushEvent(&e);
  e.button.button = SDL_BUTTON_MIDDLE;
  SDL_PushEvent(&e);
  // The press and its text make one raw event between them: "a" appears once as pressed and once
  // as released.
  pushKey(true, SDLK_a, SDL_SCANCODE_A);
  pushText("a");
  pushKey(false, SDLK_a, SDL_SCANCODE_A);
  pushKey(true, SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON);
  pushText("\xC3\xB6");  // the key types ö
  // The release brings no text, yet it is expected with code 246 like the press. The code the key
  // typed, ö in Latin-1, therefore has to be kept until the key comes up.
  pushKey(false, SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON);
  pushKey(true, SDLK_SPACE, SDL_SCANCODE_SPACE);
  // Space is reported as key code 276 and not as character 32, and its text adds no second event.
  pushText(" ");
  pushKey(true, SDLK_F13, SDL_SCANCODE_F13);
  pushKey(true, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER);
  pushKey(true, SDLK_F17, SDL_SCANCODE_F17);  // no code
  // SDL_Event is a union, so it is zeroed before another member is used; stale button fields would
  // otherwise show through.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  e.wheel.y = -1;
  SDL_PushEvent(&e);
  e.wheel.y = 0;
  e.wheel.x = 3;  // sideways
  SDL_PushEvent(&e);
  e.wheel.y = 2;
  e.wheel.x = 0;
  // Flipped means the sign is reversed, so y = 2 here turns the same way as y = -1 above and both
  // arrive as type 12. The sideways event between them produces nothing, which is why the list has
  // two wheel entries and not three.
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  SDL_PushEvent(&e);
  pumpAll();
  EXPECT_EQ(take(), (std::vector<Raw>{{2, 5, 6, 1},
                                      {16, 5, 6, 1},
                                      {3, 1, 0, 97},
                                      {3, 0, 0, 97},
                                      {3, 1, 0, 246},
                                      {3, 0, 0, 246},
                                      {3, 1, 0, 276},
                                      {3, 1, 0, 287},
                                      {3, 1, 0, 273},
                                      {12, 0, 0, 0},
                                      {12, 0, 0, 0}}));
}

TEST_F(SdlPumpTest, DropsWindowEventsAndQuit) {
  // SetUp left this handler at -1; the display gets one before any drop arrives.
  display->handlers[QZ_HANDLER_DROPFILE].function = 1;
  SDL_Event e{};
  e.type = SDL_DROPBEGIN;
  e.drop.windowID = window;
  SDL_PushEvent(&e);
  for (const char* name : {"/tmp/one", "/tmp/two"}) {
    e.type = SDL_DROPFILE;
    // The receiver of a drop event releases the name with SDL_free, so it has to come from SDL's
    // allocator.
    e.drop.file = SDL_strdup(name);
    SDL_PushEvent(&e);
  }
  e.type = SDL_DROPCOMPLETE;
  // Clears the pointer to the last name, which already belongs to the event pushed before.
  e.drop.file = nullptr;
  SDL_PushEvent(&e);
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = SDL_WINDOWEVENT_MINIMIZED;
  SDL_PushEvent(&e);
  e.window.event = SDL_WINDOWEVENT_RESTORED;
  SDL_PushEvent(&e);
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  // Setting this after the push is early enough, because nothing is handled until pumpAll runs.
  display->closeHandled = 1;
  pumpAll();
  std::vector<std::string> drops;
  // Both files arrive in one type 14 event, gathered between the begin and complete events.
  EXPECT_EQ(take(&drops), (std::vector<Raw>{{14, 0, 0, 0}, {9, 0, 0, 0}, {10, 0, 0, 0}, {7, 0, 0, 0}}));
  EXPECT_EQ(drops, (std::vector<std::string>{"/tmp/one", "/tmp/two"}));
  EXPECT_FALSE(IsStopRequested());

  std::memset(&e, 0, sizeof e);
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  // With closing no longer handled, the quit still queues its close event but also requests a
  // stop.
  display->closeHandled = 0;
  pumpAll();
  EXPECT_EQ(take(), (std::vector<Raw>{{7, 0, 0, 0}}));
  EXPECT_TRUE(IsStopRequested());
}

TEST_F(SdlPumpTest, MinimisingUnderTheDummyDriverIsReported) {
  // No SDL event is pushed by hand here: the call itself must lead to a report, and the state is
  // checked once the pump has run.
  qzosMinimizeWindow(display.get(), 1);
  pumpAll();
  EXPECT_EQ(display->state, QZ_DISPSTATE_MINIMIZED);
  qzosMinimizeWindow(display.get(), 0);
  pumpAll();
  EXPECT_EQ(display->state, QZ_DISPSTATE_OPEN);
  EXPECT_EQ(take(), (std::vector<Raw>{{9, 0, 0, 0}, {10, 0, 0, 0}}));
}

TEST_F(SdlPumpTest, FlipsReachTheWindowSurface) {
  qzosWindowRectFill(display.get(), 0, 0, 40, 30, 0x102030);
  qzosWindowRectFill(display.get(), 3, 4, 2, 1, 0xC0FFEE);
  // The fills must be presented before the surface is read.
  qzosFlipDisplay(nullptr, display.get());
  SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(window));
  ASSERT_NE(s, nullptr);
  Uint8 r, g, b;
  auto pixel = [&](int x, int y) {
    Uint32 v;
    // Rows are stepped by pitch, which may exceed the visible width. The four bytes are in the
    // surface's own format, so SDL_GetRGB decodes them before they are packed as 0xRRGGBB.
    std::memcpy(&v, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel, 4);
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  };
  EXPECT_EQ(pixel(0, 0), 0x102030u);
  // The second fill is 2 by 1 at (3, 4), so it covers x = 3 and 4, and x = 5 keeps the background.
  EXPECT_EQ(pixel(3, 4), 0xC0FFEEu);
  EXPECT_EQ(pixel(4, 4), 0xC0FFEEu);
  EXPECT_EQ(pixel(5, 4), 0x102030u);
  EXPECT_EQ(pixel(39, 29), 0x102030u);
}

TEST_F(SdlPumpTest, AttributesAndCursorsUnderTheDummyDriver) {
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH), 1024);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT), 768);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_SCREENDEPTH), 32);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_POINTERWIDTH), 16);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_ONE), 1);
  EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_FPS), 60);  // the dummy screen reports no rate
  // Starting from -1 shows that all four numbers were written, including the two zeros; the return
  // value is just a status.
  int32_t area[4] = {-1, -1, -1, -1};
  EXPECT_EQ(qzosGetAttr(area, QZOS_ATTR_WORKAREA), 0);
  EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{0, 0, 1024, 768}));
  // SDL makes no cursors under this driver; ours still exist and the caller's words are left reversed.
  uint32_t pixels[4] = {0xFF112233, 0x80445566, 0, 0x01020304};
  const int32_t w = 2, h = 2;
  qzosCursor* c = qzosCreateCursor(pixels, 1, 1, &w, &h);
  ASSERT_NE(c, nullptr);
  uint8_t first[4];
  // Copying bytes shows the order in memory: on a little-endian machine 0xFF112233 starts out as
  // 33 22 11 FF, and after the call it reads FF 11 22 33.
  std::memcpy(first, &pixels[0], 4);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{0xFF, 0x11, 0x22, 0x33}));
  qzosSetPointer(display.get(), c, 2);
  EXPECT_EQ(display->platform->cursor, c);
  qzosHidePointer(display.get());
  EXPECT_EQ(display->platform->pointerHidden, 1);
  // Setting a pointer, even a null one, also ends the hiding. It comes before the cursor is freed,
  // so the display is no longer using it.
  qzosSetPointer(display.get(), nullptr, 0);
  EXPECT_EQ(display->platform->pointerHidden, 0);
  qzosFreeCursor(c);
  // A nonzero start makes the zero written by the fade visible.
  uintptr_t token = 99;
  qzosFadeOut(&token, 1);
  EXPECT_EQ(token, 0u);
  qzosFadeIn(token, 1);
  EXPECT_EQ(qzosSwitchDisplayMode(640, 480, 32), 0);
  // This mode is larger than the 1024 by 768 screen and has to be refused, while 640 by 480 is
  // accepted.
  EXPECT_EQ(qzosSwitchDisplayMode(4000, 3000, 32), kErrOpeningScreen);
  qzosRestoreDisplayMode();
  // The second call finds the mode already restored and must cope with that.
  qzosRestoreDisplayMode();
}

TEST_F(SdlPumpTest, EveryKindOfWindowOpensAndDraws) {
  const uint32_t kinds[] = {0,
                            QZ_DISPLAY_BORDERLESS,
                            QZ_DISPLAY_SIZEABLE,
                            QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_SIZEABLE | QZ_DISPLAY_FIXED,
                            QZ_DISPLAY_NOCLOSE | QZ_DISPLAY_NOHIDE | QZ_DISPLAY_NOMODESWITCH,
                            QZ_DISPLAY_USEQUARTZ};
  // One alpha byte per pixel of the 16 by 8 window, all opaque; the plane view passes 16 as its
  // row length.
  std::vector<uint8_t> alpha(16 * 8, 0xFF);
  for (int shaped = 0; shaped < 2; ++shaped)
    for (uint32_t flags : kinds) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " shaped " << shaped);
      // These displays are not linked into DisplayList; they are opened, drawn and freed directly
      // while the fixture's own window stays open.
      auto d = std::make_unique<qzDisplay>();
      d->width = 16;
      d->height = 8;
      d->x = 5;
      d->y = 7;
      d->flags = flags;
      for (auto& s : d->handlers) s = {-1, -1};
      ASSERT_EQ(qzosAllocDisplayData(d.get()), 0);
      qzosPlaneView a{alpha.data(), 16};
      ASSERT_EQ(qzosOpenWindowView(d.get(), 0, nullptr, shaped ? &a : nullptr), 0);
      d->state = QZ_DISPSTATE_OPEN;
      SDL_Window* w = SDL_GetWindowFromID(d->platform->window);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ((SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) != 0, (flags & QZ_DISPLAY_BORDERLESS) != 0);
      EXPECT_EQ((SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE) != 0, (flags & QZ_DISPLAY_SIZEABLE) != 0);
      qzosWindowRectFill(d.get(), 0, 0, 16, 8, 0x010203);
      qzosWindowLine(d.get(), 0, 7, 15, 7, 0xA0B0C0);
      qzosFlipDisplay(nullptr, d.get());
      uint8_t px[4];
      // The line runs to x = 15 on row 7, so index 7 * 16 + 15 = 127 is its end point and the last
      // pixel of the window. In memory the bytes are alpha, red, green, blue. Alpha is 0xFF from
      // the plane when the window is shaped, and 0 otherwise.
      std::memcpy(px, &d->platform->framebuffer[7 * 16 + 15], 4);
      EXPECT_EQ(px[1], 0xA0);
      EXPECT_EQ(px[2], 0xB0);
      EXPECT_EQ(px[3], 0xC0);
      EXPECT_EQ(px[0], shaped ? 0xFF : 0x00);
      qzosFreeDisplayData(d.get());
    }
}

}  // namespace
