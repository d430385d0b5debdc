// Calls, command results, labels, Gosub, the stop flag, hooks, limits and debug information.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "vm_test_support.h"

using namespace vmtest;

namespace {

// Runs small bytecode functions assembled by hand and compares the code Run returns, the lines
// collected in printed and the state left on L. Fn holds one function's instructions, constants
// and nested functions; Main wraps the outermost one, and native commands are registered before
// the run that calls them by global name. Commands and hooks are lambdas without captures or plain
// functions, so what they record goes into statics and globals, which a test resets before use.
class CallTest : public VmFixture {};

TEST_F(CallTest, CommandResultsAreTheTopValuesPaddedWithNil) {
  Register("three", [](qzVmState* s) {
    VmPushNumber(s, 1);
    VmPushNumber(s, 2);
    VmPushNumber(s, 3);
    // Returning 2 hands over the top two values, 2 and 3, and the 1 below them is dropped. The
    // call asks for three results (C = 4), so c is nil and prints as nothing after the last tab.
    return 2;
  });
  // a, b, c = three(); print(a, b, c)
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 4), ABx(OP_GETGLOBAL, 3, 1), ABC(OP_MOVE, 4, 0, 0),
                      ABC(OP_MOVE, 5, 1, 0), ABC(OP_MOVE, 6, 2, 0), ABC(OP_CALL, 3, 4, 1), Ret0()},
                     {std::string("three"), std::string("print")})),
            0);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "2\t3\t");
}

TEST_F(CallTest, CommandErrorWithExitOnErrorOffGivesNilResultsAndGoesOn) {
  gErrorState.exitOnError = 0;
  const qzVmHandler getLastError = [](qzVmState* s) {
    VmPushNumber(s, gErrorState.lastError);
    return 1;
  };
  Register("getlasterror", getLastError);
  // An ordinary command clears lastError when it runs. The registered reader is exempt, so it
  // still sees the 1003 left by fail.
  VmSetLastErrorReader(getLastError);
  // x = fail(kErrUserAbort); print(x, getlasterror())
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABx(OP_LOADK, 1, 1), ABC(OP_CALL, 0, 2, 2), ABx(OP_GETGLOBAL, 1, 2),
                      ABC(OP_MOVE, 2, 0, 0), ABx(OP_GETGLOBAL, 3, 3), ABC(OP_CALL, 3, 1, 2), ABC(OP_CALL, 1, 3, 1),
                      Ret0()},
                     {std::string("fail"), double{kErrUserAbort}, std::string("print"), std::string("getlasterror")})),
            0);
  VmSetLastErrorReader(nullptr);
  EXPECT_EQ(printed, std::vector<std::string>{"\t1003"});
  EXPECT_EQ(gErrorState.lastError, 0);  // print, an ordinary command, cleared it
}

TEST_F(CallTest, CommandErrorCodesStopTheScriptWithExitOnError) {
  for (double code : {double{kErrUserAbort}, -3.0, double{kErrMusicAndTrackerTogether}}) {
    ResetErrorState();
    EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABx(OP_LOADK, 1, 1), ABC(OP_CALL, 0, 2, 1), ABx(OP_GETGLOBAL, 0, 2),
                        ABC(OP_CALL, 0, 1, 1), Ret0()},
                       {std::string("fail"), code, std::string("print")})),
              static_cast<int>(code));
    EXPECT_EQ(gErrorState.currentLine, 3);
  }
  EXPECT_TRUE(printed.empty());
}

// label(): the first call jumps to the label at instruction `target` (a
// subroutine ending in RETURN C=1); later calls return nothing special.
int gLabelCalls = 0;
int gLabelMarker = kLabelAfter;
int32_t gLabelTarget = 0;
int LabelCommand(qzVmState*) {
  // With kLabelBefore this command runs a second time after the subroutine. Answering 0 then lets
  // the script go on instead of jumping again.
  if (gLabelCalls++ > 0) return 0;
  LabelJumpDistance = gLabelTarget - CallReturnPosition;
  return gLabelMarker;
}

TEST_F(CallTest, LabelMarkersRunASubroutine) {
  for (int marker : {kLabelAfter, kLabelBefore}) {
    SCOPED_TRACE(marker);
    printed.clear();
    gLabelCalls = 0;
    gLabelMarker = marker;
    gLabelTarget = 6;
    Register("label", LabelCommand);
    // 0 GETGLOBAL label; 1 CALL; 2 print("after"); 5 RETURN; 6 print("sub"); 9 RETURN C=1
    const auto code = std::vector<uint32_t>{ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), ABx(OP_GETGLOBAL, 0, 1),
                                            ABx(OP_LOADK, 1, 2),     ABC(OP_CALL, 0, 2, 1), Ret0(),
                                            ABx(OP_GETGLOBAL, 0, 1), ABx(OP_LOADK, 1, 3),   ABC(OP_CALL, 0, 2, 1),
                                            ABC(OP_RETURN, 0, 0, 1)};
    EXPECT_EQ(Run(Main(code, {std::string("label"), std::string("print"), std::string("after"), std::string("sub")})),
              0);
    EXPECT_EQ(printed, (std::vector<std::string>{"sub", "after"}));
    // kLabelAfter resumes behind the CALL, giving one call; kLabelBefore resumes at the CALL
    // itself, giving two. Either way the RETURN with C=1 takes back the gosub entry, so the depth
    // ends at 0.
    EXPECT_EQ(gLabelCalls, marker == kLabelAfter ? 1 : 2);
    EXPECT_EQ(GosubDepth, 0);
  }
}

TEST_F(CallTest, LabelOutsideTheFunctionIs1066) {
  gLabelCalls = 0;
  gLabelMarker = kLabelAfter;
  gLabelTarget = 100;
  Register("label", LabelCommand);
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()}, {std::string("label")})),
            kErrInternalLimitEncountered);
}

TEST_F(CallTest, GosubLimitAndEmptyReturn) {
  // JMP.gosub to itself: the 4097th push fails.
  EXPECT_EQ(Run(Main({Jmp(-1, true), Ret0()}, {})), kErrInternalLimitEncountered);
  EXPECT_EQ(GosubDepth, kVmGosubMax);
  // The failed run leaves the depth at the limit. It has to be 0 again for the next script, whose
  // RETURN with C=1 must find no position to go back to.
  GosubDepth = 0;
  EXPECT_EQ(Run(Main({ABC(OP_RETURN, 0, 0, 1), Ret0()}, {})), kErrReturnWithoutGosub);
}

TEST_F(CallTest, StopInsideACalledFunctionUnwindsCleanly) {
  // f captures its register 1 in a closure, then stops.
  Fn f;
  f.maxstack = 4;
  Fn g;
  g.nups = 1;
  g.code = {ABC(OP_GETUPVAL, 0, 0, 0), ABC(OP_RETURN, 0, 2, 0)};
  f.sub = {g};
  f.k = {std::string("setstop")};
  // The MOVE behind CLOSURE does not copy a register: it tells the new closure to capture register
  // 1. That leaves an open upvalue on f's frame at the moment setstop is called.
  f.code = {ABx(OP_LOADK, 1, 0),     ABx(OP_CLOSURE, 2, 0), ABC(OP_MOVE, 0, 1, 0),
            ABx(OP_GETGLOBAL, 3, 0), ABC(OP_CALL, 3, 1, 1), Ret0()};
  Fn main = Main({ABx(OP_CLOSURE, 0, 0), ABC(OP_CALL, 0, 1, 1), ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()},
                 {std::string("print")});
  main.sub = {f};
  EXPECT_EQ(Run(main), 0);
  EXPECT_TRUE(printed.empty());
  // The frame pointer and native call count must be wound back and the upvalue closed, or a later
  // run would inherit references into a frame that is gone.
  EXPECT_EQ(L->ci, L->base_ci);
  EXPECT_EQ(L->openupval, nullptr);
  EXPECT_EQ(L->nCcalls, 0);
}

TEST_F(CallTest, ErrorRecoveryRestoresTheFrameAndTheStackLimit) {
  // Deep script recursion overflows the frames; the machine is usable afterwards.
  Fn rec;
  rec.maxstack = 2;
  rec.k = {std::string("r")};
  rec.code = {ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()};
  Fn main = Main({ABx(OP_CLOSURE, 0, 0), ABx(OP_SETGLOBAL, 0, 1), ABx(OP_GETGLOBAL, 0, 1), ABC(OP_CALL, 0, 1, 1),
                  Ret0()},
                 {Nil{}, std::string("r")});
  main.sub = {rec};
  EXPECT_EQ(Run(main), kErrStackOverflow);
  EXPECT_EQ(L->ci, L->base_ci);
  // The limit must again leave kVmExtraStack slots in reserve below the end of the stack, and the
  // frame array must not stay above its maximum. Otherwise the next overflow would be judged by
  // the wrong bounds.
  EXPECT_EQ(L->stack_last, L->stack + L->stacksize - 1 - kVmExtraStack);
  EXPECT_LE(L->size_ci, kVmMaxFrames);
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABx(OP_LOADK, 1, 1), ABC(OP_CALL, 0, 2, 1), Ret0()},
                     {std::string("print"), std::string("ok")})),
            0);
  EXPECT_EQ(printed, std::vector<std::string>{"ok"});
}

TEST_F(CallTest, NestedNativeCallsStopAt200) {
  // reenter() calls itself through VmCall until the limit raises kErrStackOverflow.
  static int depth;
  depth = 0;
  Register("reenter", [](qzVmState* s) {
    depth++;
    VmPushValue(s, kVmGlobalsIndex);
    VmPushLiteral(s, "reenter");
    VmRawGet(s, -2);
    VmCall(s, 0, 0);
    return 0;
  });
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()}, {std::string("reenter")})),
            kErrStackOverflow);
  // The handler is entered one time fewer than kVmMaxCalls. The error then leaves all the nested
  // calls at once, without passing their return statements, so the count has to be put back by the
  // recovery.
  EXPECT_EQ(depth, kVmMaxCalls - 1);
  EXPECT_EQ(L->nCcalls, 0);
}

TEST_F(CallTest, TailCallsDoNotGrowTheFrames) {
  // count(n): if n == 0 return; return count(n - 1)
  Fn count;
  count.params = 1;
  count.maxstack = 3;
  count.k = {0.0, std::string("count"), 1.0};
  // EQ skips the next instruction when the values differ. For n = 0 the first Jmp runs and lands
  // on Ret0; for any other n the second Jmp runs and lands on the GETGLOBAL.
  count.code = {ABC(OP_EQ, 1, 0, RK(0)),
                Jmp(1),
                Jmp(1),
                Ret0(),
                ABx(OP_GETGLOBAL, 1, 1),
                ABC(OP_SUB, 2, 0, RK(2)),
                ABC(OP_TAILCALL, 1, 2, 0),
                ABC(OP_RETURN, 1, 0, 0)};
  Fn main = Main({ABx(OP_CLOSURE, 0, 0), ABx(OP_SETGLOBAL, 0, 1), ABx(OP_GETGLOBAL, 0, 1), ABx(OP_LOADK, 1, 2),
                  ABC(OP_CALL, 0, 2, 1), Ret0()},
                 {Nil{}, std::string("count"), 100000.0});
  main.sub = {count};
  EXPECT_EQ(Run(main), 0);
  // Ordinary calls would need a frame for each of the 100000 steps; reusing the caller's frame
  // keeps the array at 16 entries or fewer.
  EXPECT_LE(L->size_ci, 16);
}

TEST_F(CallTest, VarargsArriveAsAZeroBasedTable) {
  // f(...): print(arg[0], arg[1], arg.n)
  Fn f;
  f.vararg = 1;
  f.maxstack = 5;
  f.k = {std::string("print"), 0.0, 1.0, std::string("n")};
  // f has no named parameters, so the argument table lands in register 0. Called with 5 and 6, it
  // holds them under keys 0 and 1, and its n is 2.
  f.code = {ABx(OP_GETGLOBAL, 1, 0),       ABC(OP_GETTABLE, 2, 0, RK(1)), ABC(OP_GETTABLE, 3, 0, RK(2)),
            ABC(OP_GETTABLE, 4, 0, RK(3)), ABC(OP_CALL, 1, 4, 1),         Ret0()};
  Fn main = Main({ABx(OP_CLOSURE, 0, 0), ABx(OP_LOADK, 1, 0), ABx(OP_LOADK, 2, 1), ABC(OP_CALL, 0, 3, 1), Ret0()},
                 {5.0, 6.0});
  main.sub = {f};
  EXPECT_EQ(Run(main), 0);
  EXPECT_EQ(printed, std::vector<std::string>{"5\t6\t2"});
}

std::vector<int> gLines;

TEST_F(CallTest, LineHookFiresPerNewLineAndPerBackwardJump) {
  gLines.clear();
  VmSetHook(
      L, [](qzVmState*, qzVmDebugInfo* ar) { gLines.push_back(ar->currentline); }, kVmMaskLine, 0);
  // for i = 1, 3 do end  (lines 1..n, one per instruction)
  const int s = 0;
  // SUB first lowers the counter to 0. FORLOOP then steps it to 1, 2 and 3, jumping back each
  // time, and to 4, which ends the loop: four runs, hence four 6s before the 7.
  EXPECT_EQ(Run(Main({ABx(OP_LOADK, s, 0), ABx(OP_LOADK, s + 1, 1), ABx(OP_LOADK, s + 2, 0), ABC(OP_SUB, s, s, s + 2),
                      Jmp(0), AsBx(OP_FORLOOP, s, -1), Ret0()},
                     {1.0, 3.0})),
            0);
  // Hooks initialise at the first instruction (no event); FORLOOP jumps to itself,
  // a backward jump each time round.
  EXPECT_EQ(gLines, (std::vector<int>{2, 3, 4, 5, 6, 6, 6, 6, 7}));
}

std::string gEvents;

// f(x) returns x; main calls it wanting one result (the one-result return),
// then two (the general return pads with nil), then through g, then as
// f(f(x)).
Fn HookedCalls(bool setHooksMidway) {
  Fn f;
  f.params = 1;
  f.code = {ABC(OP_RETURN, 0, 2, 0)};
  Fn g;  // g(x) = f(x)
  g.params = 1;
  g.maxstack = 3;
  g.k = {std::string("f")};
  g.code = {ABx(OP_GETGLOBAL, 1, 0), ABC(OP_MOVE, 2, 0, 0), ABC(OP_CALL, 1, 2, 2), ABC(OP_RETURN, 1, 2, 0)};
  std::vector<uint32_t> code = {ABx(OP_CLOSURE, 0, 0), ABx(OP_SETGLOBAL, 0, 0), ABx(OP_CLOSURE, 0, 1)};
  if (setHooksMidway) code.insert(code.end(), {ABx(OP_GETGLOBAL, 1, 2), ABC(OP_CALL, 1, 1, 1)});
  code.insert(code.end(), {ABx(OP_GETGLOBAL, 1, 0), ABx(OP_LOADK, 2, 1), ABC(OP_CALL, 1, 2, 2), ABx(OP_GETGLOBAL, 1, 0),
                           ABx(OP_LOADK, 2, 1), ABC(OP_CALL, 1, 2, 3), ABC(OP_MOVE, 1, 0, 0), ABx(OP_LOADK, 2, 1),
                           ABC(OP_CALL, 1, 2, 2),
                           // f(f(7)): the outer call takes its argument up to the top
                           ABx(OP_GETGLOBAL, 1, 0), ABx(OP_GETGLOBAL, 2, 0), ABx(OP_LOADK, 3, 1), ABC(OP_CALL, 2, 2, 0),
                           ABC(OP_CALL, 1, 0, 2), Ret0()});
  Fn main = Main(code, {std::string("f"), 7.0, std::string("hookon")});
  main.sub = {f, g};
  return main;
}

void RecordCallsAndReturns(qzVmState*, qzVmDebugInfo* ar) {
  gEvents += ar->event == kVmHookCall ? 'c' : ar->event == kVmHookReturn ? 'r' : '?';
}

TEST_F(CallTest, CallAndReturnHooksSeeEveryScriptCallAndReturn) {
  gEvents.clear();
  VmSetHook(L, RecordCallsAndReturns, kVmMaskCall | kVmMaskReturn, 0);
  EXPECT_EQ(Run(HookedCalls(false)), 0);
  // main, then f, f, g calling f, f(f(x)), then main's return.
  EXPECT_EQ(gEvents, "ccrcrccrrcrcrr");

  // Set by a command while the script runs: the calls after it are seen.
  gEvents.clear();
  // The second run must start without a hook, so that main's own call goes unseen and the record
  // opens with the return of hookon.
  VmSetHook(L, nullptr, 0, 0);
  Register("hookon", [](qzVmState* s) {
    VmSetHook(s, RecordCallsAndReturns, kVmMaskCall | kVmMaskReturn, 0);
    return 0;
  });
  EXPECT_EQ(Run(HookedCalls(true)), 0);
  EXPECT_EQ(gEvents, "rcrcrccrrcrcrr");  // hookon's own return first
}

TEST_F(CallTest, CountHookIsAnInstructionBudget) {
  // The hook fires after 1000 instructions. The flag it sets outlasts the run, which is how a
  // caller can tell a stopped script from a finished one, as both give 0.
  VmSetHook(
      L, [](qzVmState*, qzVmDebugInfo*) { RequestStop(); }, kVmMaskCount, 1000);
  EXPECT_EQ(Run(Main({Jmp(-1), Ret0()}, {})), 0);  // an endless loop, ended by the budget
  EXPECT_TRUE(IsStopRequested());
}

TEST_F(CallTest, DebugOutputTracesCommandCalls) {
  gErrorState.debugOutput = 1;
  testing::internal::CaptureStdout();
  // LOADNIL from 3 to 3 sets one register, so a nil passed explicitly is listed as #3, while the
  // call without arguments gets the shorter line.
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 2), ABC(OP_LOADNIL, 3, 3, 0),
                      ABC(OP_CALL, 0, 4, 1), ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()},
                     {std::string("print"), 1.5, std::string("x")})),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Now calling print() with arguments #1=(NUMBER)1.5 #2=(STRING)\"x\" #3=(NIL) \n"
            "Now calling print()\n");
}

TEST_F(CallTest, GetInfoNamesTheCalledCommand) {
  static std::string seen;
  Register("whoami", [](qzVmState* s) {
    qzVmDebugInfo ar{};
    if (VmGetStack(s, 0, &ar) && VmGetInfo(s, "nSl", &ar))
      seen = std::string(ar.namewhat) + ":" + (ar.name ? ar.name : "?") + ":" + ar.what;
    qzVmDebugInfo up{};
    if (VmGetStack(s, 1, &up) && VmGetInfo(s, "Sl", &up))
      seen += std::string(":") + up.what + ":" + up.short_src + ":" + std::to_string(up.currentline);
    return 0;
  });
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()}, {std::string("whoami")})), 0);
  EXPECT_EQ(seen, "global:whoami:C:main:t.qzs:2");
}

TEST_F(CallTest, MissingFieldAndCallingNilNameTheValue) {
  // Reading an absent field raises an error here rather than giving nil, and text holds the key in
  // quotes. For the call of a nil global, text holds its name followed by parentheses.
  EXPECT_EQ(Run(Main({ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_GETTABLE, 1, 0, RK(0)), Ret0()}, {std::string("x")})),
            kErrTableFieldNotInitialized);
  EXPECT_STREQ(gErrorState.text, "\"x\"");
  EXPECT_EQ(gErrorState.currentLine, 2);
  EXPECT_EQ(Run(Main({ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()}, {std::string("nothere")})),
            kErrFunctionNotFound);
  EXPECT_STREQ(gErrorState.text, "nothere()");
}

TEST_F(CallTest, CallLevelsReportEachFramesLineAndHooksInstalledDeepDoNotMoveCallers) {
  static std::vector<int> lines;
  static int events;
  lines.clear();
  events = 0;
  Register("where", [](qzVmState* s) {
    qzVmDebugInfo ar{};
    for (int level = 1; VmGetStack(s, level, &ar); level++) {
      VmGetInfo(s, "l", &ar);
      lines.push_back(ar.currentline);
    }
    VmSetHook(
        s, [](qzVmState*, qzVmDebugInfo*) { events++; }, kVmMaskLine, 0);
    return 0;
  });
  Fn f;
  f.linedefined = 10;
  f.k = {std::string("where")};
  f.code = {ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), Ret0()};
  f.lines = {11, 12, 13};
  Fn main = Main({ABx(OP_CLOSURE, 0, 0), ABC(OP_CALL, 0, 1, 1), ABx(OP_GETGLOBAL, 0, 0), ABx(OP_LOADK, 1, 1),
                  ABC(OP_CALL, 0, 2, 1), Ret0()},
                 {std::string("print"), std::string("after")});
  main.sub = {f};
  EXPECT_EQ(Run(main), 0);
  EXPECT_EQ(lines, (std::vector<int>{12, 2}));
  // The hook was installed while main was waiting in its CALL. Main must still resume at the
  // instruction behind it, and this line is printed only if its saved position was kept.
  EXPECT_EQ(printed, std::vector<std::string>{"after"});
  EXPECT_GT(events, 0);
}

}  // namespace
