// Real input under an X server: clicks and a key sent through XTest (xvfb_input.py) reach a MakeButton button, a
// display's "onmousedown" handler, a label event and an "onkeydown" handler of the player on SDL's X11 driver.
// Skipped when Xvfb or the X libraries are missing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <string>

#include "libs/events/applet_builder.h"
#include "runtime/temp_dir.h"

namespace {

// Runs the built player on an applet with real input and compares everything it prints. The applet
// sets up a button, display handlers and a label rectangle, prints "ready" and then loops on
// WaitEvent until the key handler sets the global done or 15 seconds have passed. The time is
// looked at only after a wait returns. The test runs a Python helper with the player and the
// applet as arguments and reads the output from a file.
const char* kListing = R"(
.function onbutton
.params 1
    GETTABLE 1, 0, "action"
    GETTABLE 2, 0, "id"
    GETTABLE 3, 0, "x"
    GETTABLE 4, 0, "y"
    GETTABLE 5, 0, "width"
    GETTABLE 6, 0, "height"
    GETTABLE 7, 0, "mousedown"
    .call 8, debugprint, "button", r1, r2, r3, r4, r5, r6, r7
    RETURN 0, 1
.end
.function ondisplay
.params 1
    GETTABLE 1, 0, "action"
    .call 2, debugprint, "display", r1
    RETURN 0, 1
.end
.function onkey
.params 1
    GETTABLE 1, 0, "key"
    .call 2, debugprint, "key", r1
    LOADK 2, #1
    SETGLOBAL 2, "done"
    RETURN 0, 1
.end
    .closure 10, onbutton
    NEWTABLE 11
    SETTABLE 11, "onmousedown", 10
    SETTABLE 11, "onmouseup", 10
    .call 12, makebutton, #1, #0, #10, #10, #30, #30, r11
    .closure 10, ondisplay
    .closure 13, onkey
    NEWTABLE 11
    SETTABLE 11, "onmousedown", 10
    SETTABLE 11, "onkeydown", 13
    .call 12, installeventhandler, r11
    .call 12, createbutton, #2, #150, #10, #190, #50
    .call 12, starttimer, #1
    .call 12, debugprint, "ready"
loop:
    .call 12, waitevent
    GETGLOBAL 14, "done"
    .if true r14
    RETURN 0, 1
    .endif
    .call 12, gettimer, #1, results=1
    .if lt r12, #15000
    JMP loop
    .endif
    RETURN 0, 1
.label onbuttonclick2
    .call 12, debugprint, "label"
    RETGOSUB
)";

TEST(EventRealInput, ClicksAndAKeyReachButtonsHandlersAndLabels) {
  TempDir dir;
  const std::string applet = dir.File("input.qza");
  // In the 200 by 120 window the button covers x from 10 to 39 and the label's rectangle starts at
  // 150, so no click can hit both.
  BuildLabelledApplet(dir.Write("input.qzs", kListing), applet, 200, 120, true);
  const std::string out = dir.File("out.txt");
  const std::string run = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/libs/events/xvfb_input.py " +
                          QZ_BINARY_DIR + "/corvalune " + applet + " >" + out;
  const int raw = std::system(run.c_str());
  // The value from system is a wait status; the exit code may be taken from it only after a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(raw));
  // Exit code 77 means that the helper could not run here. It has to be tested before the check
  // for 0, which would turn the skip into a failure.
  if (WEXITSTATUS(raw) == 77) GTEST_SKIP() << "no X server to send input through";
  ASSERT_EQ(WEXITSTATUS(raw), 0) << ReadWholeFile(out);
  // The order counts as much as the text. No display line stands between the button's press and
  // release, and its last number, mousedown, goes from 1 to 0.
  EXPECT_EQ(ReadWholeFile(out),
            "display OnMouseDown\n"
            "button OnMouseDown 1 10 10 30 30 1\n"
            "button OnMouseUp 1 10 10 30 30 0\n"
            "display OnMouseDown\n"
            "label\n"
            "key a\n");
}

}  // namespace
