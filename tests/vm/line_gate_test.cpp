// A gated line hook: no line events while its gate is closed, the first one at once when it opens, and the
// count hook and the stop flag as without a gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vm_test_support.h"

using namespace vmtest;

namespace {

std::atomic<uint8_t> gGate{0};
std::vector<int> gLines;
int gCounts = 0;
bool gCloseInHook = true;
std::atomic<bool> gRunning{false};

void RecordingHook(qzVmState*, qzVmDebugInfo* ar) {
  if (ar->event == kVmHookCount) {
    ++gCounts;
    return;
  }
  gLines.push_back(ar->currentline);
  if (gCloseInHook) gGate.store(0);
}

class LineGateTest : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    gGate.store(0);
    gLines.clear();
    gCounts = 0;
    gCloseInHook = true;
    gRunning.store(false);
    Register("opengate", [](qzVmState*) {
      gGate.store(1);
      return 0;
    });
    Register("started", [](qzVmState*) {
      gRunning.store(true);
      return 0;
    });
  }
  void Gate(int mask = kVmMaskLine, int count = 0) {
    VmSetHook(L, RecordingHook, mask, count);
    VmSetLineHookGate(L, &gGate);
  }
};

// for i = 1, 3 do end, one instruction per line (FORLOOP jumps to itself).
Fn CountedLoop() {
  return Main({ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 0), ABC(OP_SUB, 0, 0, 2), Jmp(0),
               AsBx(OP_FORLOOP, 0, -1), Ret0()},
              {1.0, 3.0});
}

TEST_F(LineGateTest, AClosedGateKeepsTheHookOut) {
  Gate();
  EXPECT_EQ(Run(CountedLoop()), 0);
  EXPECT_TRUE(gLines.empty());
}

TEST_F(LineGateTest, AnOpenGateGivesAnEventAtOnceThenFollowsLines) {
  // Left open, the gate lets every new line and backward jump through, as without a gate, except that the
  // first instruction reports its line too (there is no earlier position to compare with).
  gGate.store(1);
  gCloseInHook = false;
  Gate();
  EXPECT_EQ(Run(CountedLoop()), 0);
  EXPECT_EQ(gLines, (std::vector<int>{1, 2, 3, 4, 5, 6, 6, 6, 6, 7}));
}

TEST_F(LineGateTest, TheGateOpeningInsideACommandIsSeenAtTheNextInstruction) {
  struct Case {
    bool closeInHook;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {true, {3}},         // the hook closes its gate: one event
      {false, {3, 4, 5}},  // left open: the lines after it are followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeInHook);
    gGate.store(0);
    gLines.clear();
    gCloseInHook = c.closeInHook;
    Gate();
    EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 1, 1),
                        Ret0()},
                       {std::string("opengate"), 2.0})),
              0);
    EXPECT_EQ(gLines, c.lines);
  }
}

TEST_F(LineGateTest, ALoopNoticesAGateOpenedFromAnotherThread) {
  // Loops that never leave the executor: the gate is looked at on every backward jump. The hook stops the
  // script; without it each loop would run its 300 million rounds and end with no event.
  const double rounds = 3e8;
  struct Case {
    const char* name;
    Fn main;
  };
  const Case cases[] = {
      {"forloop", Main({ABx(OP_GETGLOBAL, 3, 0), ABC(OP_CALL, 3, 1, 1), ABx(OP_LOADK, 0, 1), ABx(OP_LOADK, 1, 2),
                        ABx(OP_LOADK, 2, 1), ABC(OP_SUB, 0, 0, 2), Jmp(0), AsBx(OP_FORLOOP, 0, -1), Ret0()},
                       {std::string("started"), 1.0, rounds})},
      // i = i + 1; if i < rounds then go back (the conditional jump taken backwards)
      {"conditional", Main({ABx(OP_GETGLOBAL, 3, 0), ABC(OP_CALL, 3, 1, 1), ABx(OP_LOADK, 0, 3),
                            ABC(OP_ADD, 0, 0, RK(1)), ABC(OP_LT, 1, 0, RK(2)), Jmp(-3), Ret0()},
                           {std::string("started"), 1.0, rounds, 0.0})},
      // i = i + 1; if i >= rounds then leave; go back (a plain backward jump)
      {"jump", Main({ABx(OP_GETGLOBAL, 3, 0), ABC(OP_CALL, 3, 1, 1), ABx(OP_LOADK, 0, 3), ABC(OP_ADD, 0, 0, RK(1)),
                     ABC(OP_LT, 0, 0, RK(2)), Jmp(1), Jmp(-4), Ret0()},
                    {std::string("started"), 1.0, rounds, 0.0})},
  };
  static const auto stopInHook = [](qzVmState*, qzVmDebugInfo* ar) {
    gLines.push_back(ar->currentline);
    gGate.store(0);
    RequestStop();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetErrorState();
    gGate.store(0);
    gLines.clear();
    gRunning.store(false);
    VmSetHook(L, stopInHook, kVmMaskLine, 0);
    VmSetLineHookGate(L, &gGate);
    std::thread opener([] {
      while (!gRunning.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // well inside the loop by now
      gGate.store(1);
    });
    EXPECT_EQ(Run(c.main), 0);
    opener.join();
    EXPECT_TRUE(IsStopRequested());
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_GE(gLines[0], 4);  // a line of the loop, not of its set-up
  }
}

TEST_F(LineGateTest, TheCountHookAndTheStopFlagWorkBehindAClosedGate) {
  Gate(kVmMaskLine | kVmMaskCount, 3);
  EXPECT_EQ(Run(CountedLoop()), 0);
  EXPECT_EQ(gCounts, 3);  // 10 instructions, a count event every third
  EXPECT_TRUE(gLines.empty());

  ResetErrorState();
  Gate();
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), ABx(OP_GETGLOBAL, 0, 1), ABx(OP_LOADK, 1, 2),
                      ABC(OP_CALL, 0, 2, 1), Ret0()},
                     {std::string("setstop"), std::string("print"), std::string("after")})),
            0);
  EXPECT_TRUE(IsStopRequested());
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(gLines.empty());
}

TEST_F(LineGateTest, SettingTheHookAgainRemovesTheGate) {
  Gate();
  VmSetHook(L, RecordingHook, kVmMaskLine, 0);
  EXPECT_EQ(Run(CountedLoop()), 0);
  // Ungated: hooks initialise at the first instruction without an event.
  EXPECT_EQ(gLines, (std::vector<int>{2, 3, 4, 5, 6, 6, 6, 6, 7}));
}

}  // namespace
