/*
 * Tests the process-wide queue that QueueEvent fills and that ReadQueuedEvent and
 * DiscardQueuedEvents empty between them. Reading goes by index and leaves the event in place;
 * removing it is a separate call. An event may carry a heap block, which the queue frees on
 * discard, on timeout or at shutdown unless a reader has taken it. The fixture creates the queue
 * and swaps in a fake clock, so event ages are exact, and undoes both afterwards.
 */
#include "libs/events/raw_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/memory.h"
#include "platform/display.h"
#include "platform/platform.h"

namespace {

class RawQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<qz::FakeClock>();
    // The plain pointer is kept before ownership moves to the platform; it must not be used once
    // TearDown has put the saved clock back.
    clock = fake.get();
    saved = qz::platform().setClock(std::move(fake));
    ASSERT_EQ(CreateEventQueue(), 0);
  }
  void TearDown() override {
    FreeEventQueue();  // frees the data of events still queued (LeakSanitizer checks it)
    // Some tests change the timeout, and without this reset it would reach later ones.
    SetEventQueueTimeout(QZ_DEFAULT_EVENT_TIMEOUT);
    qz::platform().setClock(std::move(saved));
  }
  static void* block(const char* text) {
    auto* p = static_cast<char*>(AllocMemory(std::strlen(text) + 1, false));
    std::strcpy(p, text);
    return p;
  }
  // A successful read returns the index plus one; 0 means there is no event at that index. The
  // final argument of 0 leaves the data with the queue.
  static qzEventView read(int index) {
    qzEventView v{};
    EXPECT_EQ(ReadQueuedEvent(nullptr, index, &v, 0), index + 1);
    return v;
  }
  qz::FakeClock* clock = nullptr;
  std::unique_ptr<qz::Clock> saved;
  // Zeroed, so neither scaling flag is set and its resize events are queued.
  qzDisplay display{};
};

TEST_F(RawQueueTest, KeepsTheFirst256InOrderAndDropsTheRest) {
  // The last of these 257 keys, 256, finds the queue full and is dropped; older events are not
  // overwritten.
  for (int i = 0; i < 257; ++i) QueueEvent(&display, QZOS_EVENT_KEY, 1, 0, i, nullptr);
  QueueEvent(&display, QZOS_EVENT_DROPFILES, 0, 0, 0, block("lost\0"));  // freed at once
  ASSERT_EQ(QueuedEventCount(), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(read(i).key, i);
  qzEventView v{};
  EXPECT_EQ(ReadQueuedEvent(nullptr, 256, &v, 0), 0);
}

TEST_F(RawQueueTest, ResizeOfAScalingDisplayIsNotQueued) {
  qzDisplay scaled{};
  scaled.autoScale = 1;
  qzDisplay layered{};
  layered.layerScale = 1;
  QueueEvent(&scaled, QZOS_EVENT_RESIZED, 0, 0, 0, nullptr);
  QueueEvent(&layered, QZOS_EVENT_RESIZED, 0, 0, 0, nullptr);
  QueueEvent(&scaled, QZOS_EVENT_MOVED, 0, 0, 0, nullptr);
  QueueEvent(&display, QZOS_EVENT_RESIZED, 0, 0, 0, nullptr);
  ASSERT_EQ(QueuedEventCount(), 2);
  EXPECT_EQ(read(0).type, QZOS_EVENT_MOVED);
  EXPECT_EQ(read(1).display, &display);
}

TEST_F(RawQueueTest, DiscardingTheFirstMovesTheRestDownWithTheirData) {
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (const char* n : names) QueueEvent(&display, QZOS_EVENT_DROPFILES, 0, 0, 0, block(n));
  EXPECT_EQ(DiscardQueuedEvents(nullptr, 0, 1), 0);
  ASSERT_EQ(QueuedEventCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(static_cast<const char*>(read(i).data), names[i + 1]);
}

// n is the last index to discard, inclusive: 1 removes two of five events and leaves three. -1
// clears the queue, and 255 is still accepted; 256 and -2 are refused and remove nothing.
TEST_F(RawQueueTest, DiscardRanges) {
  struct Case {
    int n;
    int remaining;
  };
  for (Case c : {Case{-1, 0}, Case{1, 3}, Case{3, 1}, Case{4, 0}, Case{255, 0}, Case{256, 5}, Case{-2, 5}}) {
    for (int i = 0; i < 5; ++i) QueueEvent(&display, QZOS_EVENT_KEY, 1, 0, 100 + i, block("x"));
    DiscardQueuedEvents(nullptr, c.n, 1);
    ASSERT_EQ(QueuedEventCount(), c.remaining) << "n " << c.n;
    if (c.remaining) {
      // Keys start at 100, so with three events left the first is 100 + 5 - 3 = 102.
      EXPECT_EQ(read(0).key, 100 + 5 - c.remaining) << "n " << c.n;
    }
    DiscardQueuedEvents(nullptr, -1, 1);
    qzEventView v{};
    EXPECT_EQ(ReadQueuedEvent(nullptr, 0, &v, 0), 0);
  }
}

TEST_F(RawQueueTest, DropsEventsOlderThanTheTimeout) {
  // Ages 2000, 1800, 1500 (not older than the timeout) and 100 ms.
  QueueEvent(&display, QZOS_EVENT_KEY, 1, 0, 1, nullptr);
  // The clock advances in microseconds while the timeout is in milliseconds: this is 200 ms.
  clock->advance(200'000);
  QueueEvent(&display, QZOS_EVENT_KEY, 1, 0, 2, block("x"));
  clock->advance(300'000);
  QueueEvent(&display, QZOS_EVENT_KEY, 1, 0, 3, nullptr);
  clock->advance(1'400'000);
  QueueEvent(&display, QZOS_EVENT_KEY, 1, 0, 4, nullptr);
  clock->advance(100'000);

  SetEventQueueTimeout(5000);
  DropStaleEvents(nullptr);
  EXPECT_EQ(QueuedEventCount(), 4);

  SetEventQueueTimeout(1500);
  DropStaleEvents(nullptr);
  ASSERT_EQ(QueuedEventCount(), 2);
  EXPECT_EQ(read(0).key, 3);
  EXPECT_EQ(read(1).key, 4);
}

TEST_F(RawQueueTest, ViewsAreFilledByType) {
  // The three numbers after the type change meaning with it: x, y and down for a button; down,
  // key2 and key for a key.
  QueueEvent(&display, QZOS_EVENT_RIGHTBUTTON, 10, -20, 1, nullptr);
  QueueEvent(&display, QZOS_EVENT_KEY, 0, 7, 276, nullptr);
  QueueEvent(&display, QZOS_EVENT_CLOSE, 1, 2, 3, nullptr);
  qzEventView v{};
  // The filler makes fields that a read leaves untouched recognisable.
  std::memset(&v, 0x5A, sizeof v);
  ASSERT_EQ(ReadQueuedEvent(nullptr, 0, &v, 0), 1);
  EXPECT_EQ(v.type, QZOS_EVENT_RIGHTBUTTON);
  EXPECT_EQ(v.x, 10);
  EXPECT_EQ(v.y, -20);
  EXPECT_EQ(v.down, 1);
  EXPECT_EQ(v.key, 0x5A5A5A5A);  // not filled for buttons
  ASSERT_EQ(ReadQueuedEvent(nullptr, 1, &v, 0), 2);
  EXPECT_EQ(v.down, 0);
  EXPECT_EQ(v.key2, 7);
  EXPECT_EQ(v.key, 276);
  EXPECT_EQ(v.x, 10);  // kept from the previous read
  ASSERT_EQ(ReadQueuedEvent(nullptr, 2, &v, 0), 3);
  EXPECT_EQ(v.type, QZOS_EVENT_CLOSE);
  EXPECT_EQ(v.down, 0);
  EXPECT_EQ(v.display, &display);
  EXPECT_EQ(ReadQueuedEvent(nullptr, 3, &v, 0), 0);
  EXPECT_EQ(ReadQueuedEvent(nullptr, -1, &v, 0), 0);
}

TEST_F(RawQueueTest, TakingTheDataMovesItOutOfTheQueue) {
  QueueEvent(&display, QZOS_EVENT_DROPFILES, 3, 4, 0, block("a"));
  qzEventView v{};
  ASSERT_EQ(ReadQueuedEvent(nullptr, 0, &v, 1), 1);
  EXPECT_EQ(v.x, 3);
  EXPECT_EQ(v.y, 4);
  ASSERT_NE(v.data, nullptr);
  // A second read must give null; if the queue kept the pointer, the block would be freed twice.
  qzEventView again{};
  ReadQueuedEvent(nullptr, 0, &again, 0);
  EXPECT_EQ(again.data, nullptr);
  DiscardQueuedEvents(nullptr, 0, 1);  // frees nothing: the block is ours now
  FreeMemory(v.data);
}

TEST_F(RawQueueTest, DetachedEventsStayQueuedWithoutTheirDisplay) {
  qzDisplay other{};
  QueueEvent(&display, QZOS_EVENT_ACTIVATED, 0, 0, 0, nullptr);
  QueueEvent(&other, QZOS_EVENT_ACTIVATED, 0, 0, 0, nullptr);
  QueueEvent(&display, QZOS_EVENT_CLOSE, 0, 0, 0, nullptr);
  // Clears the pointers to this display, so queued events no longer refer to it, and keeps their
  // order and count.
  DetachQueuedEvents(&display);
  ASSERT_EQ(QueuedEventCount(), 3);
  EXPECT_EQ(read(0).display, nullptr);
  EXPECT_EQ(read(1).display, &other);
  EXPECT_EQ(read(2).display, nullptr);
}

TEST_F(RawQueueTest, StampsComeFromTheClock) {
  // The age is cut to whole milliseconds after the subtraction: 1500999 / 1000 is 1500, not over
  // the limit, and one microsecond more gives 1501. The odd 456 microseconds matter: cutting both
  // times first would give 1624 - 123 = 1501 one step too early.
  clock->set(1'767'225'600'123'456ull);
  QueueEvent(&display, QZOS_EVENT_ACTIVATED, 0, 0, 0, nullptr);
  // Stamps are only visible through staleness: one microsecond past the timeout is stale.
  clock->advance(1'500'999);
  DropStaleEvents(nullptr);
  EXPECT_EQ(QueuedEventCount(), 1);  // 1500 ms by the millisecond count
  clock->advance(1);
  DropStaleEvents(nullptr);
  EXPECT_EQ(QueuedEventCount(), 0);
}

// Uses no fixture because no queue may exist here. QueueEvent still takes ownership of the data,
// and the other calls return 0.
TEST(RawQueueAbsent, EventsWithoutAQueueAreDroppedAndFreed) {
  QueueEvent(nullptr, QZOS_EVENT_DROPFILES, 0, 0, 0, AllocMemory(8, true));
  EXPECT_EQ(QueuedEventCount(), 0);
  EXPECT_EQ(DiscardQueuedEvents(nullptr, -1, 1), 0);
  EXPECT_EQ(DropStaleEvents(nullptr), 0);
}

}  // namespace
