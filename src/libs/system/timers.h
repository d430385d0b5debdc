// The system library's stopwatch timers and the arithmetic of its waits. A timer counts the time it has run:
// while running, now + accumulated - start; while paused, the accumulated time alone. Every function takes the
// current time as an argument (qzosGetSysTime, which follows the monotonic clock), so nothing here reads a clock
// and a step of the wall clock never moves a timer. Nothing here knows the VM stack.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "platform/qzos.h"

// One script timer; listed from the library's timer list head, new ones at the tail.
struct qzTimer {
  qzTimer* next;
  qzObjectId id;          // the script's number, or handle = the record itself for an automatic id
  qzTimeVal start;        // when the timer (re)started running; zero while paused
  qzTimeVal accumulated;  // time counted before the last start
  int32_t paused;         // 1 while paused
};

// The time the library was opened (OpenSystemLibrary).
void SetSystemLibraryStartTime(const qzTimeVal& now);
qzTimeVal SystemLibraryStartTime();

// The timer of that id, or null.
qzTimer* FindTimer(const qzObjectId& id);
// Starts the timer of a number (automatic: a new timer whose id is its own record). A number that is already a
// timer is reset in place and restarted (not paused, nothing accumulated), keeping its list position. 0 with the
// timer in *timer, or kErrOutOfMemory with the list unchanged.
int StartTimer(int32_t number, bool automatic, const qzTimeVal& now, qzTimer** timer);
// Unlinks and frees the timer.
void FreeTimer(qzTimer* timer);
// Frees every timer, then closes the catalog (shutdown).
void FreeAllTimers();
// The number of listed timers.
int CountTimers();

// Elapsed whole milliseconds (microseconds / 1000 + seconds x 1000 of the elapsed time).
int64_t TimerElapsedMs(const qzTimer& timer, const qzTimeVal& now);
// A running timer adds now - start to its accumulated time, clears its start and is marked paused; a paused
// timer is left alone.
void PauseTimer(qzTimer& timer, const qzTimeVal& now);
// A paused timer runs again from now; a running timer is left alone.
void ResumeTimer(qzTimer& timer, const qzTimeVal& now);
// The timer runs again from `milliseconds` of elapsed time (not paused, start = now). Milliseconds must not be
// negative.
void ResetTimer(qzTimer& timer, int32_t milliseconds, const qzTimeVal& now);
// How long to wait until the timer's elapsed time reaches `milliseconds`: 0 when it already has, else the rest
// (at most INT32_MAX).
int32_t TimerWaitMs(const qzTimer& timer, int64_t milliseconds, const qzTimeVal& now);

// Wait's units.
inline constexpr int kQzWaitSeconds = 0;
inline constexpr int kQzWaitMilliseconds = 1;
inline constexpr int kQzWaitTicks = 2;  // 50 ticks a second
// The milliseconds Wait waits for a time in a unit: time x 20 for ticks, time x 1000 for seconds, time itself for
// milliseconds and any other unit; 0 for a time below 1 (and NaN); saturating at INT32_MAX.
int32_t WaitDurationMs(double time, int unit);
