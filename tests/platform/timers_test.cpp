/*
 * Drives the timer list by a fake clock and checks that firing and delivery are separate steps.
 * qzosFireDueTimers marks the timers that are due and returns how many fired; qzosNextFiredTimer
 * then walks the list from a cursor, reports one marked timer per call and clears its mark.
 * Intervals stay listed after delivery, while a timeout disappears with it. Periods are given in
 * milliseconds, but the clock moves in microseconds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/fake_time.h"
#include "platform/qzos.h"

namespace {

using Timers = FakeTime;

constexpr qzObjectId kA{1, 0};
constexpr qzObjectId kB{2, 0};
constexpr qzObjectId kAuto{0, 0x1234};

// One timer reported by the dispatcher: which kind it was and the key it was added under.
struct Delivery {
  int kind;
  qzObjectId key;
};

// Runs the dispatcher's walk over the whole list once, as successive dispatcher calls would.
std::vector<Delivery> deliverAll() {
  std::vector<Delivery> out;
  qzosTimerNode* cursor = nullptr;
  // A null cursor means both "start at the head" and "the walk is over", so the test comes after
  // the call.
  do {
    // Values that no timer here uses, so an output left unwritten would stand out in the results.
    int kind = -1;
    qzObjectId key{-7, 7};
    cursor = qzosNextFiredTimer(cursor, &kind, &key);
    // Checked before the cursor, because the call that reports the last timer already returns
    // null.
    if (kind != QZOS_TIMER_NOTHING_FIRED) out.push_back({kind, key});
  } while (cursor);
  return out;
}

TEST_F(Timers, IntervalFiresAtOnceThenEveryPeriod) {
  ASSERT_EQ(qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 100), 0);
  EXPECT_EQ(qzosFireDueTimers(), 1);  // at once
  auto d = deliverAll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, QZOS_TIMER_KIND_INTERVAL);
  EXPECT_EQ(d[0].key, kA);

  // One microsecond short of the 100 ms period.
  clock->advance(99'999);
  EXPECT_EQ(qzosFireDueTimers(), 0);  // never early
  EXPECT_TRUE(deliverAll().empty());
  clock->advance(1);
  EXPECT_EQ(qzosFireDueTimers(), 1);
  EXPECT_EQ(deliverAll().size(), 1u);
  EXPECT_NE(qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, kA, nullptr), nullptr);  // intervals stay listed
}

TEST_F(Timers, IntervalThatFiredTwiceIsDeliveredOnceAndDoesNotBurst) {
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 10);
  qzosFireDueTimers();
  clock->advance(10'000);
  qzosFireDueTimers();
  // The mark is a flag, not a counter, so two firings before a walk give one delivery.
  EXPECT_EQ(deliverAll().size(), 1u);
  // Far behind: one firing, then the next is a whole period from now.
  clock->advance(1'000'000);
  // The clock is 100 periods ahead, but the missed ones are dropped: one call fires once and the
  // next finds nothing due.
  EXPECT_EQ(qzosFireDueTimers(), 1);
  EXPECT_EQ(qzosFireDueTimers(), 0);
  qzTimeVal due, now;
  ASSERT_TRUE(qzosNextTimerDue(&due));
  qzosGetSysTime(&now);
  // What is left is the wait until the next firing, counted from now and not from the missed due
  // time.
  qzosSubTime(&due, &now);
  EXPECT_EQ(due.seconds, 0u);
  EXPECT_EQ(due.microseconds, 10'000u);
}

TEST_F(Timers, TimeoutIsDeliveredOnceAndThenGone) {
  qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, kAuto, 250);
  // Unlike an interval, a timeout waits for its whole delay before it fires.
  EXPECT_EQ(qzosFireDueTimers(), 0);
  qzTimeVal due;
  ASSERT_TRUE(qzosNextTimerDue(&due));
  // Widened first, because the seconds times 1,000,000 would overflow 32 bits.
  clock->sleepUntil(uint64_t{due.seconds} * 1'000'000u + due.microseconds);
  EXPECT_EQ(qzosFireDueTimers(), 1);
  EXPECT_EQ(qzosFireDueTimers(), 0);  // fires once only
  // Although the timeout stays listed until it is delivered, once fired it no longer counts as a
  // coming due time.
  EXPECT_FALSE(qzosNextTimerDue(nullptr));
  auto d = deliverAll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, QZOS_TIMER_KIND_TIMEOUT);
  EXPECT_EQ(d[0].key, kAuto);
  EXPECT_EQ(qzosFindTimer(QZOS_TIMER_KIND_TIMEOUT, kAuto, nullptr), nullptr);
  EXPECT_TRUE(deliverAll().empty());
}

TEST_F(Timers, RemovalTakesTheFirstOfTwoWithTheSameKey) {
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 100);
  qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, kA, 100);
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 200);
  qzosTimerNode* next = nullptr;
  // The third argument receives the node that follows the match, or null at the end of the list.
  // Here that is the timeout, as timers are kept in the order they were added.
  qzosTimerNode* first = qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, kA, &next);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(next, qzosFindTimer(QZOS_TIMER_KIND_TIMEOUT, kA, nullptr));

  // Both kind and key must match, so the timeout under the same key survives.
  EXPECT_EQ(qzosTimerControl(QZOS_TIMER_REMOVE_INTERVAL, kA, 0), 0);
  qzosTimerNode* remaining = qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, kA, &next);
  ASSERT_NE(remaining, nullptr);
  EXPECT_EQ(next, nullptr);  // the 200 ms one, last in the list
  EXPECT_NE(qzosFindTimer(QZOS_TIMER_KIND_TIMEOUT, kA, nullptr), nullptr);

  // Unknown keys and kinds: 0, no effect.
  EXPECT_EQ(qzosTimerControl(QZOS_TIMER_REMOVE_TIMEOUT, kB, 0), 0);
  EXPECT_EQ(qzosTimerControl(QZOS_TIMER_RESTART_INTERVAL, kB, 5), 0);
  EXPECT_EQ(qzosTimerControl(99, kA, 5), 0);
  EXPECT_NE(qzosFindTimer(QZOS_TIMER_KIND_TIMEOUT, kA, nullptr), nullptr);
}

TEST_F(Timers, RestartKeepsTheFiredFlagAndFiresAtOnceWithTheNewPeriod) {
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 1000);
  qzosFireDueTimers();
  qzosTimerNode* node = qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, kA, nullptr);
  // The interval has fired but has not been delivered; that pending mark is what the restart must
  // keep.
  ASSERT_TRUE(qzosTimerFired(node));
  clock->advance(500);
  qzosTimerControl(QZOS_TIMER_RESTART_INTERVAL, kA, 50);
  EXPECT_TRUE(qzosTimerFired(node));
  EXPECT_EQ(deliverAll().size(), 1u);
  // Only 500 microseconds have passed since the first firing, so neither the old nor the new
  // period has run out; the restart itself makes the timer due.
  EXPECT_EQ(qzosFireDueTimers(), 1);  // restarted: at once
  clock->advance(50'000);
  EXPECT_EQ(qzosFireDueTimers(), 1);  // then every 50 ms
}

TEST_F(Timers, DispatcherDeliversOneTimerPerCallAcrossTheList) {
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 100);
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kB, 100);
  // A delay of 0 is due at once, so all three fire in the same call.
  qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, kAuto, 0);
  EXPECT_EQ(qzosFireDueTimers(), 3);
  int kind;
  qzObjectId key;
  // The returned cursor is the node to look at next, so passing it back continues the walk behind
  // the timer just reported.
  qzosTimerNode* cursor = qzosNextFiredTimer(nullptr, &kind, &key);
  EXPECT_EQ(kind, QZOS_TIMER_KIND_INTERVAL);
  EXPECT_EQ(key, kA);
  cursor = qzosNextFiredTimer(cursor, &kind, &key);
  EXPECT_EQ(key, kB);
  cursor = qzosNextFiredTimer(cursor, &kind, &key);
  EXPECT_EQ(kind, QZOS_TIMER_KIND_TIMEOUT);
  EXPECT_EQ(key, kAuto);
  // The timeout was the last node, so the walk ends in the same call that delivers it.
  EXPECT_EQ(cursor, nullptr);
  cursor = qzosNextFiredTimer(cursor, &kind, &key);  // from the head again: nothing pending
  EXPECT_EQ(kind, QZOS_TIMER_NOTHING_FIRED);
}

TEST_F(Timers, ACursorWhoseTimerWasRemovedStartsAtTheHead) {
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kA, 100);
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kB, 100);
  qzosFireDueTimers();
  int kind;
  qzObjectId key;
  qzosTimerNode* cursor = qzosNextFiredTimer(nullptr, &kind, &key);  // delivers A, cursor = B
  ASSERT_EQ(key, kA);
  qzosTimerControl(QZOS_TIMER_REMOVE_INTERVAL, kB, 0);  // the script clears B meanwhile
  // The cursor still holds the address of B's node, which has left the list. The call must notice
  // this and start again at the head, where A's mark is already cleared.
  cursor = qzosNextFiredTimer(cursor, &kind, &key);
  EXPECT_EQ(kind, QZOS_TIMER_NOTHING_FIRED);  // A again, already delivered
  EXPECT_EQ(cursor, nullptr);
}

TEST_F(Timers, EmptyListAndCleanup) {
  int kind = -1;
  qzObjectId key;
  EXPECT_EQ(qzosNextFiredTimer(nullptr, &kind, &key), nullptr);
  EXPECT_EQ(kind, QZOS_TIMER_NOTHING_FIRED);
  // Fills the list with a thousand timers of alternating operation codes 0 and 1, each with its
  // own key, so that the cleanup has many nodes to release.
  for (int i = 0; i < 1000; ++i) qzosTimerControl(i % 2, qzObjectId{i, 0}, i);
  qzosCleanup();  // every node freed (LeakSanitizer watches)
  EXPECT_FALSE(qzosNextTimerDue(nullptr));
  EXPECT_EQ(qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, qzObjectId{0, 0}, nullptr), nullptr);
}

TEST_F(Timers, ZeroAndNegativePeriods) {
  // A negative delay is treated like 0 and does not wrap to a far future time.
  qzosTimerControl(QZOS_TIMER_ADD_TIMEOUT, kA, -5);  // due at once
  qzosTimerControl(QZOS_TIMER_ADD_INTERVAL, kB, 0);  // no repeat: fires once
  EXPECT_EQ(qzosFireDueTimers(), 2);
  clock->advance(1'000'000);
  EXPECT_EQ(qzosFireDueTimers(), 0);
  // Both firings were still waiting, since delivery does not depend on how much time has passed.
  EXPECT_EQ(deliverAll().size(), 2u);
}

}  // namespace
