// While a dialog program runs, the program's windows keep being served: window events are handled as always,
// input meant for the windows is dropped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/null_backend.h"
#include "platform/qzos.h"
#include "win_fixture.h"

namespace {

class DialogPump : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    char dirTemplate[] = "/tmp/qzdlgpump-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (const char* d = std::getenv("DISPLAY")) oldDisplay = d;
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    unsetenv("QZ_REQUESTER_SCRIPT");
    unsetenv("QZ_REQUESTER_LOG");
    // The dialog takes a while, then answers.
    std::ofstream(dir + "/zenity") << "#!/bin/sh\nsleep 0.3\nprintf '/tmp/picked.txt\\n'\n";
    chmod((dir + "/zenity").c_str(), 0755);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    if (!oldDisplay.empty()) setenv("DISPLAY", oldDisplay.c_str(), 1);
    else unsetenv("DISPLAY");
    std::remove((dir + "/zenity").c_str());
    rmdir(dir.c_str());
    WinTest::TearDown();
  }
  std::string dir, oldPath, oldDisplay;
};

TEST_F(DialogPump, WindowEventsAreServedAndInputIsDroppedWhileADialogRuns) {
  qzDisplay* d = addDisplay();
  qz::OsEvent key;
  key.kind = qz::OsEventKind::KeyDown;
  key.window = windowOf(d);
  key.key = 'a';
  qz::OsEvent click;
  click.kind = qz::OsEventKind::MouseButton;
  click.window = windowOf(d);
  click.button = qz::OS_BUTTON_LEFT;
  click.down = true;
  qz::OsEvent close;
  close.kind = qz::OsEventKind::Window;
  close.windowEvent = qz::OsWindowEvent::Close;
  close.window = windowOf(d);
  events->push(key);
  events->push(click);
  events->push(close);

  qzFileRequestReply reply;
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 0, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.ok, 1);
  EXPECT_EQ(reply.names, std::vector<std::string>{"picked.txt"});
  // Every pending event was taken; only the close request reached the queue.
  qz::OsEvent left;
  EXPECT_FALSE(events->poll(left));
  EXPECT_EQ(takeEvents(), (std::vector<Raw>{{QZOS_EVENT_CLOSE, 0, 0, 0, d}}));
  EXPECT_EQ(d->platform->closeRequested, 1);
}

}  // namespace
