// The stopwatch timers of the system library: a singly linked list of zero-filled records.
#include "libs/system/timers.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/number.h"

namespace {

qzTimer* gTimers = nullptr;  // the library's timer list, oldest first
qzTimeVal gStartTime{};      // when the library was opened

// Widening comes before the multiplication: 5000 seconds are already 5,000,000,000 microseconds,
// more than 32 bits hold.
int64_t Micros(const qzTimeVal& t) { return int64_t{t.seconds} * 1'000'000 + t.microseconds; }

// 2345 becomes 2 s and 345000 us. The argument must not be negative, as the unsigned casts would
// turn it into a huge time.
qzTimeVal FromMillis(int32_t milliseconds) {
  qzTimeVal t;
  t.seconds = static_cast<uint32_t>(milliseconds / 1000);
  t.microseconds = static_cast<uint32_t>(milliseconds % 1000) * 1000u;
  return t;
}

// Starting the timer from now with `accumulated` counted already.
void Restart(qzTimer& timer, const qzTimeVal& accumulated, const qzTimeVal& now) {
  timer.paused = 0;
  timer.accumulated = accumulated;
  timer.start = now;
}

}  // namespace

void SetSystemLibraryStartTime(const qzTimeVal& now) { gStartTime = now; }
qzTimeVal SystemLibraryStartTime() { return gStartTime; }

qzTimer* FindTimer(const qzObjectId& id) {
  for (qzTimer* t = gTimers; t != nullptr; t = t->next)
    if (t->id == id) return t;
  return nullptr;
}

int StartTimer(int32_t number, bool automatic, const qzTimeVal& now, qzTimer** timer) {
  // An automatic start skips the lookup and so always adds a record.
  if (!automatic) {
    if (qzTimer* t = FindTimer({number, 0})) {
      Restart(*t, {}, now);
      *timer = t;
      return 0;
    }
  }
  qzMemoryPtr<qzTimer> record = AllocRecord<qzTimer>();
  if (!record) return kErrOutOfMemory;
  qzTimer* t = record.release();
  // The record's address is unique among live timers and never null, so an automatic id cannot
  // equal a numbered one, whose handle is 0.
  t->id = automatic ? qzObjectId{0, reinterpret_cast<uintptr_t>(t)} : qzObjectId{number, 0};
  Restart(*t, {}, now);
  // Walking the links instead of the records lets an empty list take the same path: the new timer
  // is then written to gTimers itself.
  qzTimer** tail = &gTimers;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = t;
  *timer = t;
  return 0;
}

void FreeTimer(qzTimer* timer) {
  // A timer that is not on the list matches no link, and nothing is freed.
  for (qzTimer** link = &gTimers; *link != nullptr; link = &(*link)->next) {
    if (*link == timer) {
      *link = timer->next;
      FreeMemory(timer);
      return;
    }
  }
}

void FreeAllTimers() {
  while (gTimers != nullptr) {
    qzTimer* t = gTimers;
    // The head moves on before its record is freed, since next lies inside that record.
    gTimers = t->next;
    FreeMemory(t);
  }
  qzosCloseCatalog();
}

int CountTimers() {
  int n = 0;
  for (const qzTimer* t = gTimers; t != nullptr; t = t->next) ++n;
  return n;
}

int64_t TimerElapsedMs(const qzTimer& timer, const qzTimeVal& now) {
  int64_t micros = Micros(timer.accumulated);
  // With 1.5 s accumulated, start at 10 s and now at 12.25 s, this gives 3,750,000 us, returned as
  // 750 + 3000 ms.
  if (!timer.paused) micros += Micros(now) - Micros(timer.start);
  // Seconds and microseconds apart, as whole milliseconds.
  const int64_t seconds = micros / 1'000'000, rest = micros % 1'000'000;
  return rest / 1000 + seconds * 1000;
}

void PauseTimer(qzTimer& timer, const qzTimeVal& now) {
  // Pausing clears start, so a second pass would add the whole of now to the accumulated time.
  if (timer.paused) return;
  qzTimeVal run = now;
  qzosSubTime(&run, &timer.start);
  qzosAddTime(&timer.accumulated, &run);
  timer.start = {};
  timer.paused = 1;
}

void ResumeTimer(qzTimer& timer, const qzTimeVal& now) {
  // Moving the start of a running timer would lose the time run since then.
  if (!timer.paused) return;
  timer.paused = 0;
  timer.start = now;
}

void ResetTimer(qzTimer& timer, int32_t milliseconds, const qzTimeVal& now) {
  Restart(timer, FromMillis(milliseconds < 0 ? 0 : milliseconds), now);
}

int32_t TimerWaitMs(const qzTimer& timer, int64_t milliseconds, const qzTimeVal& now) {
  // A paused timer's elapsed time stands still, so its rest stays the same however far now moves.
  const int64_t rest = milliseconds - TimerElapsedMs(timer, now);
  if (rest <= 0) return 0;
  return rest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rest);
}

int32_t WaitDurationMs(double time, int unit) {
  // Negated so that NaN, which fails every comparison, also ends here. The test precedes the
  // scaling: 0.5 seconds gives 0, 1.5 seconds gives 1500.
  if (!(time >= 1)) return 0;
  double factor = 1;
  if (unit == kQzWaitTicks) factor = 20;
  else if (unit == kQzWaitSeconds) factor = 1000;
  return qzDoubleToInt32Clamped(time * factor);
}
