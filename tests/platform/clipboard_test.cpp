// The clipboard: text round trips through SDL (its dummy driver keeps the text in the process) and through the
// in-process slot, the kinds, clearing, pictures through the PNG slot, and the clipboard events.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/pixels.h"
#include "platform/child_process.h"
#include "platform/clipboard.h"
#include "platform/qzos.h"
#include "win_fixture.h"

namespace {

using qz::OsEvent;
using qz::OsEventKind;
using qz::OsWindowEvent;

// No picture helper may be found: the tests use the slot.
class ClipboardTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    if (const char* d = std::getenv("DISPLAY")) savedDisplay = d;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
    WinTest::TearDown();
  }
  static int Kind() {
    int kind = -1;
    EXPECT_EQ(qzosGetClipboardType(&kind), 0);
    return kind;
  }
  std::string savedDisplay;
};

void TextRoundTrip() {
  // Latin-1 in, UTF-8 on the clipboard, Latin-1 back; line ends come back as line feeds, one per line end.
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_TEXT, "caf\xE9\r\nline\rend\n", nullptr), 0);
  int kind = -1;
  std::string text;
  qzClipboardPicture picture;
  ASSERT_EQ(qzosGetClipboard(&kind, &text, &picture), 0);
  EXPECT_EQ(kind, QZOS_CLIPBOARD_TEXT);
  EXPECT_EQ(text, "caf\xE9\nline\nend\n");
}

TEST_F(ClipboardTest, TextRoundTripsThroughTheSlot) { TextRoundTrip(); }

TEST(ClipboardSdl, TextRoundTripsThroughSdl) {
  // Only SDL, even where a desktop is there: no picture helper.
  const char* oldDisplay = std::getenv("DISPLAY");
  const std::string saved = oldDisplay ? oldDisplay : "";
  unsetenv("DISPLAY");
  ASSERT_EQ(qzosInit(), 0);
  TextRoundTrip();
  // What SDL holds is UTF-8, with the line ends as they were set.
  char* raw = SDL_GetClipboardText();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(raw), "caf\xC3\xA9\r\nline\rend\n");
  SDL_free(raw);
  // Characters beyond Latin-1 that another program put there come back as '?'.
  ASSERT_EQ(SDL_SetClipboardText("\xE2\x82\xAC 5 \xC3\xBC"), 0);
  int kind = -1;
  std::string text;
  qzClipboardPicture picture;
  ASSERT_EQ(qzosGetClipboard(&kind, &text, &picture), 0);
  EXPECT_EQ(text, "? 5 \xFC");
  ASSERT_EQ(qzosClearClipboard(), 0);
  ASSERT_EQ(qzosGetClipboardType(&kind), 0);
  EXPECT_EQ(kind, QZOS_CLIPBOARD_EMPTY);
  qzosCleanup();
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(ClipboardTest, KindsFollowWhatWasPutThereLast) {
  EXPECT_EQ(Kind(), QZOS_CLIPBOARD_EMPTY);
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_TEXT, "x", nullptr), 0);
  EXPECT_EQ(Kind(), QZOS_CLIPBOARD_TEXT);
  qzClipboardPicture p;
  p.width = 1;
  p.height = 1;
  p.argb = {0xFF123456u};
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_IMAGE, {}, &p), 0);
  EXPECT_EQ(Kind(), QZOS_CLIPBOARD_IMAGE);
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_TEXT, "y", nullptr), 0);
  EXPECT_EQ(Kind(), QZOS_CLIPBOARD_TEXT);
  ASSERT_EQ(qzosClearClipboard(), 0);
  EXPECT_EQ(Kind(), QZOS_CLIPBOARD_EMPTY);
  int kind = -1;
  std::string text = "left";
  qzClipboardPicture picture;
  ASSERT_EQ(qzosGetClipboard(&kind, &text, &picture), 0);
  EXPECT_EQ(kind, QZOS_CLIPBOARD_EMPTY);
  EXPECT_EQ(text, "left");
  // Kinds the clipboard cannot hold are refused.
  EXPECT_EQ(qzosSetClipboard(3, "x", nullptr), kErrWritingClipboard);
  EXPECT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_IMAGE, {}, nullptr), kErrWritingClipboard);
}

TEST_F(ClipboardTest, PicturesKeepTheirAlphaThroughThePngSlot) {
  qzClipboardPicture in;
  in.width = 3;
  in.height = 2;
  in.argb = {0xFF0000FFu, 0x80FF0000u, 0x0000FF00u, 0xFFFFFFFFu, 0x40102030u, 0xFF000000u};
  in.hasAlpha = true;
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_IMAGE, {}, &in), 0);
  int kind = -1;
  std::string text;
  qzClipboardPicture out;
  ASSERT_EQ(qzosGetClipboard(&kind, &text, &out), 0);
  EXPECT_EQ(kind, QZOS_CLIPBOARD_IMAGE);
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.height, 2);
  EXPECT_TRUE(out.hasAlpha);
  EXPECT_EQ(out.argb, in.argb);
  // The slot holds a real PNG: an RGBA one of that size.
  const std::vector<uint8_t>& png = qz::platform().clipboard->png;
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(png[25], 6);  // colour type RGBA

  // Without alpha the picture comes back opaque.
  in.hasAlpha = false;
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_IMAGE, {}, &in), 0);
  ASSERT_EQ(qzosGetClipboard(&kind, &text, &out), 0);
  EXPECT_FALSE(out.hasAlpha);
  for (size_t i = 0; i < in.argb.size(); ++i) EXPECT_EQ(out.argb[i], in.argb[i] | 0xFF000000u) << i;
}

TEST_F(ClipboardTest, EveryChangeTellsEachDisplayWithAClipboardHandler) {
  qzDisplay* plain = addDisplay();
  qzDisplay* first = addDisplay();
  qzDisplay* second = addDisplay(10, 10, 0, false);  // not open: still told
  first->handlers[QZ_HANDLER_CLIPBOARDCHANGE].function = 4;
  second->handlers[QZ_HANDLER_CLIPBOARDCHANGE].function = 9;
  (void)plain;
  const std::vector<Raw> both{{QZOS_EVENT_CLIPBOARD, 0, 0, 0, first}, {QZOS_EVENT_CLIPBOARD, 0, 0, 0, second}};
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_TEXT, "x", nullptr), 0);
  EXPECT_EQ(takeEvents(), both);
  ASSERT_EQ(qzosClearClipboard(), 0);
  EXPECT_EQ(takeEvents(), both);
  // A failed change tells nobody.
  EXPECT_NE(qzosSetClipboard(3, "x", nullptr), 0);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(ClipboardTest, AChangeByAnotherProgramIsNoticedOnActivation) {
  qzDisplay* watching = addDisplay();
  watching->handlers[QZ_HANDLER_CLIPBOARDCHANGE].function = 4;
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_TEXT, "ours", nullptr), 0);
  takeEvents();
  OsEvent focus;
  focus.kind = OsEventKind::Window;
  focus.windowEvent = OsWindowEvent::FocusGained;
  focus.window = windowOf(watching);
  OsEvent lost = focus;
  lost.windowEvent = OsWindowEvent::FocusLost;

  // Unchanged since the program set it: activation says nothing of the clipboard.
  qz::TranslateEvent(focus);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_ACTIVATED, 0, 0, 0, watching}}));
  qz::TranslateEvent(lost);
  takeEvents();
  // Someone else's text while the program was in the background.
  qz::platform().clipboard->text = "theirs";
  qz::TranslateEvent(focus);
  EXPECT_EQ(takeEvents(),
            (std::vector<Raw>{{QZOS_EVENT_CLIPBOARD, 0, 0, 0, watching}, {QZOS_EVENT_ACTIVATED, 0, 0, 0, watching}}));
  // The window system's own report of a change seen already queues nothing more.
  OsEvent update;
  update.kind = OsEventKind::ClipboardUpdate;
  qz::TranslateEvent(update);
  EXPECT_TRUE(takeEvents().empty());
  qz::platform().clipboard->text = "again";
  qz::TranslateEvent(update);
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_CLIPBOARD, 0, 0, 0, watching}}));
}

}  // namespace

namespace {

// Under a private X server with xclip installed, a picture goes to the X clipboard and another program (xclip
// itself) reads the same PNG back. Skipped where either program is missing.
TEST(ClipboardX11, APictureMakesARoundTripThroughAnotherProgram) {
  if (!qz::InPath("Xvfb") || !qz::InPath("xclip")) GTEST_SKIP() << "needs Xvfb and xclip";
  const std::string display = ":" + std::to_string(90 + getpid() % 400);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
  for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) usleep(50000);
  const char* oldDisplay = std::getenv("DISPLAY");
  const std::string saved = oldDisplay ? oldDisplay : "";
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(qz::ClipboardPictureHelper(), "xclip");

  qzClipboardPicture in;
  in.width = 2;
  in.height = 2;
  in.argb = {0xFF102030u, 0x80405060u, 0x00708090u, 0xFFA0B0C0u};
  in.hasAlpha = true;
  ASSERT_EQ(qzosSetClipboard(QZOS_CLIPBOARD_IMAGE, {}, &in), 0);
  std::string png;
  EXPECT_EQ(qz::RunProgram({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, {}, &png, nullptr), 0);
  int32_t w = 0, h = 0;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  ASSERT_EQ(qzosDecodeImage(bytes, &w, &h, &pixels, &alpha), 0);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  ASSERT_NE(alpha, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pixels[i] & 0xFFFFFFu, in.argb[i] & 0xFFFFFFu) << i;
    EXPECT_EQ(alpha->data[(i / 2) * alpha->bytesPerRow + i % 2], in.argb[i] >> 24) << i;
  }
  FreeMemory(pixels);
  FreeMemory(alpha->data);
  FreeMemory(alpha);
  int kind = -1;
  std::string text;
  qzClipboardPicture out;
  ASSERT_EQ(qzosGetClipboard(&kind, &text, &out), 0);
  EXPECT_EQ(kind, QZOS_CLIPBOARD_IMAGE);
  EXPECT_EQ(out.argb, in.argb);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
  qzosCleanup();
}

}  // namespace
