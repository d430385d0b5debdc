// The stopwatch timers and the waits: the arithmetic on fixed times, the list, and the commands under a fake clock
// (a wait there moves the clock by exactly what it waits), with one loose check on the real clock.
#include "libs/system/timers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"
#include "platform/null_backend.h"
#include "platform/os_event.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

qzTimeVal At(uint32_t seconds, uint32_t microseconds = 0) { return {seconds, microseconds}; }
// Milliseconds on a clock that begins at 1000 seconds: Ms(1250) is 1001 s and 250000 us. The
// argument must not be negative, as the remainder would wrap when made unsigned.
qzTimeVal Ms(int64_t milliseconds) {
  return At(static_cast<uint32_t>(1000 + milliseconds / 1000), static_cast<uint32_t>(milliseconds % 1000) * 1000);
}

class TimerList : public ::testing::Test {
 protected:
  // The timers sit in one list shared by the whole process, so each test has to leave it empty for
  // the next.
  void TearDown() override {
    FreeAllTimers();
    EXPECT_EQ(CountTimers(), 0);
  }
  // Serves for a new timer and for starting a used number again, in which case the pointer is that
  // of the existing timer.
  qzTimer* Start(int32_t number, const qzTimeVal& now, bool automatic = false) {
    qzTimer* t = nullptr;
    EXPECT_EQ(StartTimer(number, automatic, now, &t), 0);
    return t;
  }
};

TEST_F(TimerList, PausedTimeIsNotCountedAndResumingCountsOn) {
  qzTimer* t = Start(1, Ms(0));
  EXPECT_EQ(TimerElapsedMs(*t, Ms(500)), 500);
  PauseTimer(*t, Ms(500));
  EXPECT_EQ(t->paused, 1);
  // A paused timer has no start time; the 500 ms counted so far are kept apart from it, so the
  // later clock value changes nothing.
  EXPECT_EQ(t->start.seconds, 0u);
  EXPECT_EQ(TimerElapsedMs(*t, Ms(800)), 500);
  PauseTimer(*t, Ms(800));  // a paused timer is left alone
  EXPECT_EQ(TimerElapsedMs(*t, Ms(800)), 500);
  ResumeTimer(*t, Ms(800));
  // 500 ms from before the pause and 200 ms since the resume at 800.
  EXPECT_EQ(TimerElapsedMs(*t, Ms(1000)), 700);
  ResumeTimer(*t, Ms(1000));  // a running timer is left alone
  EXPECT_EQ(TimerElapsedMs(*t, Ms(1000)), 700);
}

TEST_F(TimerList, ResetSetsTheElapsedTimeAndRunsAlsoFromPause) {
  qzTimer* t = Start(1, Ms(0));
  ResetTimer(*t, 1000, Ms(50));
  EXPECT_EQ(TimerElapsedMs(*t, Ms(50)), 1000);
  // The 1000 ms set at 50, and the 250 ms that have passed since.
  EXPECT_EQ(TimerElapsedMs(*t, Ms(300)), 1250);
  PauseTimer(*t, Ms(300));
  ResetTimer(*t, 1000, Ms(400));
  EXPECT_EQ(t->paused, 0);
  EXPECT_EQ(TimerElapsedMs(*t, Ms(400)), 1000);
  EXPECT_EQ(TimerElapsedMs(*t, Ms(450)), 1050);
  // 1234.567 s is more than this clock has on it, 1000.45 s, so the elapsed time cannot be set by
  // moving an unsigned start time back alone.
  ResetTimer(*t, 1234567, Ms(450));
  EXPECT_EQ(TimerElapsedMs(*t, Ms(450)), 1234567);
}

TEST_F(TimerList, ElapsedTimesAreWholeMilliseconds) {
  // Part milliseconds are cut off, not rounded: 1999 us give 1. Several cases have fewer
  // microseconds now than at the start and need a borrow from the seconds, as from 10.999999 to
  // 11.0. The last has seconds beyond the signed 32-bit range.
  const struct {
    qzTimeVal start, now;
    int64_t ms;
  } cases[] = {
      {At(10, 0), At(10, 999), 0},
      {At(10, 0), At(10, 1999), 1},
      {At(10, 999'999), At(11, 0), 0},
      {At(10, 999'000), At(11, 1000), 2},
      {At(10, 500'000), At(12, 499'999), 1999},
      {At(4'000'000'000u, 0), At(4'000'003'600u, 0), 3'600'000},
  };
  for (const auto& c : cases) {
    // A timer on the stack, outside the list, is enough, since the arithmetic needs only its
    // fields.
    qzTimer t{};
    t.start = c.start;
    EXPECT_EQ(TimerElapsedMs(t, c.now), c.ms) << c.now.seconds << "." << c.now.microseconds;
  }
  // Pausing keeps the microseconds: two pauses of 0.6 ms make 1 ms.
  qzTimer t{};
  t.start = At(10, 0);
  PauseTimer(t, At(10, 600));
  ResumeTimer(t, At(20, 0));
  PauseTimer(t, At(20, 600));
  // The sum is 600 + 600 us. Cutting each pause to whole milliseconds would have lost both parts
  // and left 0.
  EXPECT_EQ(t.accumulated.microseconds, 1200u);
  EXPECT_EQ(TimerElapsedMs(t, At(99)), 1);
}

TEST_F(TimerList, WaitingTakesTheRestUpToTheTarget) {
  qzTimer* t = Start(1, Ms(0));
  EXPECT_EQ(TimerWaitMs(*t, 40, Ms(0)), 40);
  // 25 of the 40 ms have passed, so 15 remain. A target already passed, or a negative one, gives 0
  // and not a negative wait.
  EXPECT_EQ(TimerWaitMs(*t, 40, Ms(25)), 15);
  EXPECT_EQ(TimerWaitMs(*t, 40, Ms(40)), 0);
  EXPECT_EQ(TimerWaitMs(*t, 40, Ms(90)), 0);
  EXPECT_EQ(TimerWaitMs(*t, -5, Ms(0)), 0);
  // The rest is computed in 64 bits and limited to the largest 32-bit wait.
  EXPECT_EQ(TimerWaitMs(*t, int64_t{1} << 40, Ms(0)), INT32_MAX);
}

TEST_F(TimerList, AStartedNumberIsResetInPlaceAndAutomaticTimersAreTheirOwnId) {
  qzTimer* one = Start(1, Ms(0));
  qzTimer* automatic = Start(0, Ms(0), true);
  qzTimer* two = Start(2, Ms(0));
  // The timer's own address serves as its handle, and its number stays 0. Looking it up takes the
  // handle; the number alone does not find it.
  EXPECT_EQ(automatic->id.handle, reinterpret_cast<uintptr_t>(automatic));
  EXPECT_EQ(automatic->id.number, 0);
  EXPECT_EQ(FindTimer({0, reinterpret_cast<uintptr_t>(automatic)}), automatic);
  EXPECT_EQ(FindTimer({0, 0}), nullptr);  // number 0 is not the automatic timer
  PauseTimer(*one, Ms(300));
  // Starting number 1 again must return the same timer, no longer paused and back at 0, without
  // adding a fourth entry or changing its place in the list.
  EXPECT_EQ(Start(1, Ms(1000)), one);
  EXPECT_EQ(CountTimers(), 3);
  EXPECT_EQ(one->paused, 0);
  EXPECT_EQ(TimerElapsedMs(*one, Ms(1000)), 0);
  EXPECT_EQ(one->next, automatic);
  EXPECT_EQ(automatic->next, two);
  // Taking out the middle entry must join its neighbours.
  FreeTimer(automatic);
  EXPECT_EQ(one->next, two);
  EXPECT_EQ(FindTimer({2, 0}), two);
  EXPECT_EQ(CountTimers(), 2);
}

TEST(WaitDuration, ConvertsTheUnits) {
  // A tick is 20 ms. Ticks are scaled before the fraction is cut, so 1.5 ticks give 30 ms, while
  // half a second gives 0 because seconds are cut to whole ones first. Unknown units count as
  // milliseconds, NaN and negative times give 0, and huge times stop at INT32_MAX.
  const struct {
    double time;
    int unit;
    int32_t ms;
  } cases[] = {
      {1, kQzWaitTicks, 20},
      {50, kQzWaitTicks, 1000},
      {1.5, kQzWaitTicks, 30},
      {2, kQzWaitSeconds, 2000},
      {0.5, kQzWaitSeconds, 0},
      {7, kQzWaitMilliseconds, 7},
      {7, 9, 7},
      {7, -1, 7},
      {0, kQzWaitTicks, 0},
      {-5, kQzWaitTicks, 0},
      {0.99, kQzWaitMilliseconds, 0},
      {1e300, kQzWaitSeconds, INT32_MAX},
      {__builtin_nan(""), kQzWaitTicks, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WaitDurationMs(c.time, c.unit), c.ms) << c.time << " unit " << c.unit;
}

// The commands, with the fake clock and the fake event queue.
class TimerCommands : public CommandTest {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<qz::FakeClock>();
    // The plain pointer is taken before ownership moves to the platform. It stays valid until
    // TearDown puts the saved clock back.
    clock = fake.get();
    savedClock = qz::platform().setClock(std::move(fake));
    events = &qz::UseFakeBackends();
    CommandTest::SetUp();
  }
  // Timers and the command state are taken down while the fake clock is still in place; the real
  // clock returns last.
  void TearDown() override {
    FreeAllTimers();
    CommandTest::TearDown();
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
  }
  // A failed assertion leaves only this helper, and the calling test runs on.
  void Ok(const char* command, const std::vector<ScriptValue>& args) { ASSERT_EQ(Call(command, args), 0) << command; }
  double Timer(double number) {
    EXPECT_EQ(Call("GetTimer", {N(number)}), 0);
    return VmToNumber(L, 1);
  }
  // Calls a command with a pointer value (an automatic timer's handle) as its only argument.
  int CallWithHandle(const char* command, void* handle) {
    // The name is looked up as written, so callers pass it in lower case, unlike the names given
    // to Call.
    VmSetTop(L, 0);
    VmPushString(L, command);
    VmGetTable(L, kVmGlobalsIndex);
    VmPushPointer(L, handle);
    return VmProtectedCall(L, 1, -1, 0);
  }
  // The clock counts in microseconds.
  void AdvanceMs(uint64_t ms) { clock->advance(ms * 1000); }
  uint64_t NowMs() { return clock->now() / 1000; }

  qz::FakeClock* clock = nullptr;
  qz::FakeEventSource* events = nullptr;
  std::unique_ptr<qz::Clock> savedClock;
};

TEST_F(TimerCommands, CountPauseAndResume) {
  Ok("StartTimer", {N(1)});
  EXPECT_EQ(VmGetTop(L), 0);
  AdvanceMs(500);
  Ok("PauseTimer", {N(1)});
  AdvanceMs(300);
  EXPECT_EQ(Timer(1), 500);
  Ok("ResumeTimer", {N(1)});
  AdvanceMs(200);
  EXPECT_EQ(Timer(1), 700);
  Ok("ResetTimer", {N(1), N(1000)});
  EXPECT_EQ(Timer(1), 1000);
  AdvanceMs(5);
  EXPECT_EQ(Timer(1), 1005);
  // Without a second argument the timer goes back to 0.
  Ok("ResetTimer", {N(1)});
  EXPECT_EQ(Timer(1), 0);
  Ok("StopTimer", {N(1)});
  EXPECT_EQ(CountTimers(), 0);
}

TEST_F(TimerCommands, AnAutomaticTimerIsNamedByItsHandle) {
  Ok("StartTimer", {Nil()});
  ASSERT_EQ(VmGetTop(L), 1);
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  // The handle has to be read now, because the next call clears the stack.
  void* handle = VmToUserdata(L, 1);
  AdvanceMs(42);
  ASSERT_EQ(CallWithHandle("gettimer", handle), 0);
  EXPECT_EQ(VmToNumber(L, 1), 42);
  ASSERT_EQ(CallWithHandle("stoptimer", handle), 0);
  // A handle that is no longer valid gives another code than an unknown number does.
  EXPECT_EQ(CallWithHandle("gettimer", handle), kErrObjectNotFound);
}

TEST_F(TimerCommands, MissingTimersAndWrongArgumentsGiveTheirCodes) {
  // Timer 2 exists and is paused, so the cases that name it get past the lookup and fail for the
  // reason they are meant to show.
  Ok("StartTimer", {N(2)});
  Ok("PauseTimer", {N(2)});
  const CommandCase cases[] = {
      {"GetTimer", {N(7)}, {}, kErrCouldNotFindTimer},   {"StopTimer", {N(7)}, {}, kErrCouldNotFindTimer},
      {"PauseTimer", {N(7)}, {}, kErrCouldNotFindTimer}, {"ResumeTimer", {N(7)}, {}, kErrCouldNotFindTimer},
      {"ResetTimer", {N(7)}, {}, kErrCouldNotFindTimer}, {"WaitTimer", {N(7), N(10)}, {}, kErrCouldNotFindTimer},
      {"WaitTimer", {N(2), N(10)}, {}, kErrWrongUsage},  // paused
      {"ResetTimer", {N(2), N(-1)}, {}, kErrWrongUsage}, {"GetTimer", {S("x")}, {}, kErrNumberExpectedInArgument},
      {"GetTimer", {}, {}, kErrNotEnoughArguments},      {"StopTimer", {N(2), N(2)}, {}, kErrTooManyArguments},
      {"Wait", {}, {}, kErrNotEnoughArguments},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
  // The message takes the timer's number from the latest error, and the last case in the table was
  // about something else, so the failing call is made once more.
  EXPECT_EQ(Call("GetTimer", {N(7)}), kErrCouldNotFindTimer);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindTimer, nullptr, nullptr), "Could not find timer 7!");
}

TEST_F(TimerCommands, WaitTimerKeepsASteadyRhythm) {
  Ok("StartTimer", {N(1)});
  const uint64_t t0 = NowMs();
  std::vector<uint64_t> ends;
  // Each round works for 15 ms and waits the remaining 25. By default WaitTimer then resets the
  // timer, so the rounds end exactly 40 ms apart.
  for (int i = 0; i < 4; ++i) {
    AdvanceMs(15);  // the loop's own work
    Ok("WaitTimer", {N(1), N(40)});
    ends.push_back(NowMs() - t0);
  }
  EXPECT_EQ(ends, (std::vector<uint64_t>{40, 80, 120, 160}));
  // Without reset the timer counts on; a target already reached waits nothing.
  Ok("WaitTimer", {N(1), N(30), N(0)});
  EXPECT_EQ(Timer(1), 30);
  Ok("WaitTimer", {N(1), N(10), N(0)});
  EXPECT_EQ(Timer(1), 30);
  // A long wait pumps events to its end.
  Ok("WaitTimer", {N(1), N(1030)});
  // 160 ms for the loop, 30 for the first wait without reset, and 1000 to get from 30 to 1030.
  EXPECT_EQ(NowMs() - t0, 1190u);
  EXPECT_EQ(Timer(1), 0);
}

TEST_F(TimerCommands, WaitConvertsItsUnitsAndReturnsAtOnceBelowOne) {
  // Without a unit the time is in ticks. Unit 0 is seconds, 1 milliseconds and 2 ticks; unit 4 is
  // unknown and taken as milliseconds.
  const struct {
    std::vector<ScriptValue> args;
    uint64_t ms;
  } cases[] = {
      {{N(0)}, 0},          {{N(-5)}, 0},          {{N(1)}, 20},       {{N(10)}, 200},
      {{N(2), N(0)}, 2000}, {{N(300), N(1)}, 300}, {{N(3), N(2)}, 60}, {{N(9), N(4)}, 9},
  };
  for (const auto& c : cases) {
    const uint64_t before = NowMs();
    Ok("Wait", c.args);
    EXPECT_EQ(NowMs() - before, c.ms) << c.args[0];
  }
  // Up to 100 ms the wait is one plain sleep.
  const int sleeps = clock->sleeps();
  Ok("Wait", {N(1)});
  EXPECT_EQ(clock->sleeps(), sleeps + 1);
}

TEST_F(TimerCommands, AStopEndsALongWaitAndTheCommandReturnsNormally) {
  Ok("StartTimer", {N(1)});
  // The stop is requested before the waits begin, and each wait gets a wake event of its own so
  // that its pump has something to run for.
  RequestStop();
  qz::OsEvent wake;
  wake.kind = qz::OsEventKind::Wake;
  events->push(wake);  // the pump runs at once instead of sleeping to the end
  const uint64_t before = NowMs();
  EXPECT_EQ(Call("Wait", {N(5), N(0)}), 0);
  EXPECT_LT(NowMs() - before, 5000u);
  events->push(wake);
  EXPECT_EQ(Call("WaitTimer", {N(1), N(3000)}), 0);
  // Still measured from before the first wait, so both waits together must stay under the length
  // of the second.
  EXPECT_LT(NowMs() - before, 3000u);
}

TEST_F(TimerCommands, ShutdownFreesEveryTimer) {
  Ok("StartTimer", {N(1)});
  Ok("StartTimer", {Nil()});
  Ok("StartTimer", {N(1)});
  // The third start reuses number 1, which leaves one numbered and one automatic timer.
  EXPECT_EQ(CountTimers(), 2);
  FreeAllTimers();
  EXPECT_EQ(CountTimers(), 0);
  EXPECT_EQ(Call("GetTimer", {N(1)}), kErrCouldNotFindTimer);
}

TEST_F(TimerCommands, AScriptPacesItselfAndSortsItsTable) {
  // Five ticks make 100 ms; waiting for 140 adds 40 and resets the timer, hence "100 0". The table
  // is then printed in descending order, and after the plain sort its first and last items are 1
  // and 9. The final 0 shows that the case of the month's name makes no difference between dates.
  const char* script = R"(
.function desc
.params 2
    .bool 2, lt 1, 0
    RETURN 2, 2
.end
    .call 0, starttimer, 1
    .call 0, wait, 5
    .call 0, gettimer, 1, results=1
    .call 1, waittimer, 1, 140
    .call 1, gettimer, 1, results=1
    .call 2, debugprint, r0, r1
    NEWTABLE 0
    SETTABLE 0, #0, #5
    SETTABLE 0, #1, #3
    SETTABLE 0, #2, #9
    SETTABLE 0, #3, #1
    .closure 1, desc
    .call 2, sort, r0, r1
    GETTABLE 3, 0, #0
    GETTABLE 4, 0, #1
    GETTABLE 5, 0, #2
    GETTABLE 6, 0, #3
    .call 7, debugprint, r3, r4, r5, r6
    .call 2, sort, r0
    GETTABLE 3, 0, #0
    GETTABLE 4, 0, #3
    .call 5, comparedates, "17-Dec-2026 10:35:00", "17-dec-2026 10:35:00", results=1
    .call 6, debugprint, r3, r4, r5
    RETURN 0, 1
)";
  const uint64_t start = NowMs();
  // Empties the buffer so that earlier output does not end up in the captured text; the flush
  // after the run brings the script's own output into it.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run(script), 0);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "100 0\n9 5 3 1\n1 9 0\n");
  EXPECT_EQ(NowMs() - start, 140u);
}

// On the real clock a wait never ends early, so a timer reads at least the time waited.
class RealClockTimer : public CommandTest {
 protected:
  void TearDown() override {
    FreeAllTimers();
    CommandTest::TearDown();
  }
};

TEST_F(RealClockTimer, CountsAtLeastTheTimeWaited) {
  ASSERT_EQ(Call("StartTimer", {N(1)}), 0);
  // Three ticks are 60 ms. Only the lower bound is checked, since a busy machine may take longer.
  ASSERT_EQ(Call("Wait", {N(3)}), 0);
  ASSERT_EQ(Call("GetTimer", {N(1)}), 0);
  EXPECT_GE(VmToNumber(L, 1), 60);
}

}  // namespace
