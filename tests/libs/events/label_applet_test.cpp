// Label events in applets: scripts built by qzapplet.py with their labels, read by the applet reader and run, whose
// WaitEvent loops make the fired labels run as subroutines. Test commands stand in for the user: "feed" queues a raw
// event, "point" puts the pointer at a place of the window, "note" writes a line.
#include <filesystem>

#include "libs/events/applet_builder.h"
#include "libs/events/event_harness.h"
#include "player/startup.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/road/option_tags.h"
#include "runtime/temp_dir.h"

namespace {

// Runs small assembled applets and compares the lines their labels and callbacks note with the
// expected order. The fixture registers the test commands, and RunApplet takes a listing through
// building, reading, loading and running, going on only while the status is 0. The listing feeds
// its own events before it waits, so no outside input is needed. The notes live in this static
// list, which SetUp clears so that lines of an earlier test do not leak into the next.
std::vector<std::string>& Notes() {
  static std::vector<std::string> n;
  return n;
}

int Note(qzVmState* L) {
  // ValueText puts quotes around strings and leaves numbers bare, hence the escaped quotes in the
  // expected lines.
  Notes().push_back(ValueText(L, 1));
  return 0;
}

int FeedRaw(qzVmState* L) {
  // The arguments are the event type and its three numbers, for a mouse button x, y and the state.
  // No data block is attached.
  QueueEvent(CurrentDisplay(), static_cast<uint32_t>(VmToNumber(L, 1)), static_cast<int32_t>(VmToNumber(L, 2)),
             static_cast<int32_t>(VmToNumber(L, 3)), static_cast<int32_t>(VmToNumber(L, 4)), nullptr);
  return 0;
}

int Point(qzVmState* L) {
  qzDisplay* d = CurrentDisplay();
  d->platform->pointerX = static_cast<int32_t>(VmToNumber(L, 1));
  d->platform->pointerY = static_cast<int32_t>(VmToNumber(L, 2));
  // Placing the pointer is not enough. The display must also be told that a move is waiting and
  // when it happened, or the dispatcher has no move to hand out.
  d->movePending = 1;
  qzosGetSysTime(&d->lastMoveTime);
  return 0;
}

class LabelApplet : public EventHarness {
 protected:
  void SetUp() override {
    EventHarness::SetUp();
    SetRuntimeOption(kQzTagQuiet, 1);
    Notes().clear();
    // Restored in TearDown, which runs before the temporary directory member is destroyed, so a
    // change of directory made by a run cannot outlast the test.
    cwd = std::filesystem::current_path();
    AddCommand("note", Note);
    AddCommand("feed", FeedRaw);
    AddCommand("point", Point);
  }
  void TearDown() override {
    std::filesystem::current_path(cwd);
    EventHarness::TearDown();
  }

  // Builds the applet (its labels from the listing's .label directives), reads it and runs its main chunk: the
  // status of the run.
  int RunApplet(const std::string& listing) {
    const std::string out = dir.File("ev.qza");
    BuildLabelledApplet(dir.Write("ev.qzs", listing), out);
    auto config = AllocRecord<qzCmdLineConfig>();
    auto applet = AllocRecord<qzAppletInfo>();
    // The defaults go in before the reader runs, so that values from the applet are not
    // overwritten by them.
    SetAppletDisplayDefaults(applet.get());
    std::snprintf(config->appletPath, sizeof config->appletPath, "%s", out.c_str());
    int rc = 0;
    // Guarded reports an error raised inside the VM, while rc carries the reader's own result;
    // both have to be 0 for the next step to make sense.
    EXPECT_EQ(Guarded([&] { rc = ReadApplet(L, config.get(), applet.get(), AddTempFile); }), 0);
    if (rc == 0) {
      EXPECT_EQ(Guarded([&] { rc = LoadScriptChunk(L, config.get(), applet.get()); }), 0);
    }
    // The loaded chunk is on top of the stack and is called without arguments.
    if (rc == 0) rc = VmProtectedCall(L, 0, 0, 0);
    // The lists are released whether or not the run worked, and while the record that points to
    // them still exists.
    FreePreloadList(applet.get());
    FreeAppletLists(applet.get());
    return rc;
  }

  TempDir dir;
  std::filesystem::path cwd;
};

using Lines = std::vector<std::string>;

TEST_F(LabelApplet, AClickRunsItsLabelAsASubroutineAndTheLoopGoesOn) {
  // The rectangle's corners are 10,10 and 20,20. The clicks at 15,15 and 12,12 fall inside and run
  // the label; the one at 50,50 falls outside and leaves no note.
  ASSERT_EQ(RunApplet(R"(
    .call 0, createbutton, #1, #10, #10, #20, #20
    .call 0, feed, #1, #15, #15, #1
    .call 0, feed, #1, #50, #50, #1
    .call 0, waitevent
    .call 0, note, "after first"
    .call 0, feed, #1, #12, #12, #1
    .call 0, waitevent
    .call 0, note, "after second"
    RETURN 0, 1
.label onbuttonclick1
    .call 0, note, "clicked"
    RETGOSUB
)"),
            0);
  EXPECT_EQ(Notes(), (Lines{"\"clicked\"", "\"after first\"", "\"clicked\"", "\"after second\""}));
}

TEST_F(LabelApplet, RemovedAndDisabledLabelsFireNothing) {
  // Both left clicks are used up by CheckEvent without firing, since button 1 is removed and the
  // click of button 2 is disabled, so triggered is 0. The right click on button 2 still runs its
  // label: disabling one event of a button leaves its others alone.
  ASSERT_EQ(RunApplet(R"(
    .call 0, createbutton, #1, #10, #10, #20, #20
    .call 0, createbutton, #2, #30, #30, #40, #40
    .call 0, removebutton, #1
    .call 0, disableevent, #2, #2
    .call 0, feed, #1, #15, #15, #1
    .call 0, feed, #1, #35, #35, #1
    .call 0, checkevent, results=1
    GETTABLE 0, 0, "triggered"
    .call 1, note, r0
    .call 0, feed, #2, #35, #35, #1
    .call 0, waitevent
    RETURN 0, 1
.label onbuttonclick1
    .call 0, note, "click 1"
    RETGOSUB
.label onbuttonclick2
    .call 0, note, "click 2"
    RETGOSUB
.label onbuttonrightclick2
    .call 0, note, "right click 2"
    RETGOSUB
)"),
            0);
  EXPECT_EQ(Notes(), (Lines{"0", "\"right click 2\""}));
}

TEST_F(LabelApplet, ClickAllRunsOneLabelAndGetEventCodeNamesTheRectangle) {
  // Rectangle 5 spans x from 0 to 9 and rectangle 6 from 10 to 19. The click at x 12 therefore
  // reports 6 and the later one at x 2 reports 5, both through the same label.
  ASSERT_EQ(RunApplet(R"(
    .call 0, enableevent, #11, #0
    .call 0, createbutton, #5, #0, #0, #9, #9
    .call 0, createbutton, #6, #10, #0, #19, #9
    .call 0, feed, #1, #12, #3, #1
    .call 0, waitevent
    .call 0, feed, #1, #2, #3, #1
    .call 0, waitevent
    RETURN 0, 1
.label onbuttonclickall
    .call 0, geteventcode, results=1
    .call 1, note, r0
    RETGOSUB
)"),
            0);
  EXPECT_EQ(Notes(), (Lines{"6", "5"}));
}

TEST_F(LabelApplet, TheTabKeyFiresAKeyLabelNamedTab) {
  ASSERT_EQ(RunApplet(R"(
    .call 0, createkeydown, #1, "tab"
    .call 0, feed, #3, #1, #0, #272
    .call 0, waitevent
    .call 0, note, "done"
    RETURN 0, 1
.label onkeydown1
    .call 0, note, "tab"
    RETGOSUB
)"),
            0);
  EXPECT_EQ(Notes(), (Lines{"\"tab\"", "\"done\""}));
}

TEST_F(LabelApplet, WhileMouseOnWaitsInsideTheOverLabelUntilACallbackBreaksIt) {
  // The pointer already lies on the button, so WaitEvent runs the over label, which then blocks in
  // WhileMouseOn. The interval callback is served inside that inner wait and breaks it. Only then
  // does the label go on to "left" and return, and the outer WaitEvent ends.
  ASSERT_EQ(RunApplet(R"(
.function brk
.params 1
    .call 1, breakwhilemouseon
    .call 1, note, "break"
    RETURN 0, 1
.end
    .call 0, createbutton, #1, #10, #10, #20, #20
    .call 0, point, #15, #15
    .closure 5, brk
    .call 0, setinterval, #1, r5, #100
    .call 0, waitevent
    .call 0, clearinterval, #1
    .call 0, note, "end"
    RETURN 0, 1
.label onbuttonover1
    .call 0, note, "over"
    .call 0, whilemouseon
    .call 0, note, "left"
    RETGOSUB
)"),
            0);
  EXPECT_EQ(Notes(), (Lines{"\"over\"", "\"break\"", "\"left\"", "\"end\""}));
}

TEST_F(LabelApplet, AnIntervalCallbackRunsInsideTheWaitEventLoop) {
  const uint64_t before = clock->now();
  ASSERT_EQ(RunApplet(R"(
.function tick
.params 1
    GETTABLE 1, 0, "id"
    .call 2, note, r1
    RETURN 0, 1
.end
    .closure 5, tick
    .call 0, setinterval, #7, r5, #100
    .call 0, waitevent
    .call 0, waitevent
    .call 0, waitevent
    RETURN 0, 1
)"),
            0);
  EXPECT_EQ(Notes(), (Lines{"7", "7", "7"}));
  // The clock counts microseconds. The first delivery comes at once, so three deliveries span two
  // gaps of 100 ms, 2 x 100,000.
  EXPECT_EQ(clock->now() - before, 200'000u) << "at 0, 100 and 200 ms of virtual time";
}

}  // namespace
