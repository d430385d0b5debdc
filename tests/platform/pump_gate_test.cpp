// The pump's gate: open while events may be queued or the idle window has run out, closed by a full pass,
// always open with a fake clock, and its ticker thread gone at cleanup and when the clock is replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/error_state.h"
#include "libs/events/raw_queue.h"
#include "platform/null_backend.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace {

qz::OsEvent Motion() {
  qz::OsEvent e;
  e.kind = qz::OsEventKind::MouseMotion;
  e.window = 4242;  // no display has it
  return e;
}

// Polls for up to a second.
template <typename F>
bool Eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The layer with the system clock and the fake event source.
class PumpGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events = &qz::UseFakeBackends();
    ResetErrorState();
    DisplayList = nullptr;
    ASSERT_EQ(CreateEventQueue(), 0);
    gate = qzosPumpGate();
  }
  void TearDown() override {
    FreeEventQueue();
    qzosCleanup();
  }
  bool open() const { return gate->load() != 0; }
  // True when the pump, asked now, would make a full pass because its idle window has run out.
  static bool due() { return qz::platform().clock().coarseNow() >= qz::windowSystem().lastPass + qz::kIdleWindow; }
  // A full pass with nothing left queued, however long ago the last one was.
  void fullPass() {
    events->inject(Motion());
    qzosCheckEvents(nullptr, nullptr);
  }

  qz::FakeEventSource* events = nullptr;
  const std::atomic<uint8_t>* gate = nullptr;
};

TEST_F(PumpGateTest, AFullPassClosesItAndAnEventOpensIt) {
  EXPECT_TRUE(qz::platform().pumpGate.tickerRunning());
  fullPass();
  // Closed, unless this thread was held up past the idle window and the ticker has opened it since.
  EXPECT_TRUE(!open() || due());
  events->inject(Motion());
  EXPECT_TRUE(open());
}

TEST_F(PumpGateTest, APassThatLeavesEventsQueuedLeavesItOpen) {
  events->inject(Motion());
  events->inject(Motion());
  qzosCheckEvents(nullptr, nullptr);  // takes one of the two
  EXPECT_TRUE(open());
  qzosCheckEvents(nullptr, nullptr);
  EXPECT_TRUE(!open() || due());
}

TEST_F(PumpGateTest, TheTickerOpensItOnceTheIdleWindowHasRunOut) {
  fullPass();
  ASSERT_TRUE(Eventually([&] { return open(); }));
  EXPECT_TRUE(due());  // so the pump, reached through the gate, makes its pass
  fullPass();
  EXPECT_TRUE(Eventually([&] { return open(); }));  // and again after the next pass
}

TEST_F(PumpGateTest, AGateOpenedBeforeAnythingIsDueIsClosedByThePump) {
  fullPass();
  qz::platform().pumpGate.open();
  EXPECT_FALSE(qzosCheckEvents(nullptr, nullptr));
  EXPECT_TRUE(!open() || due());
}

TEST_F(PumpGateTest, CleanupJoinsTheTickerAndLeavesTheGateOpen) {
  ASSERT_TRUE(qz::platform().pumpGate.tickerRunning());
  qzosCleanup();
  EXPECT_FALSE(qz::platform().pumpGate.tickerRunning());
  EXPECT_TRUE(open());
  // Not wanted any more: a pass leaves it open and starts no thread.
  events = &qz::UseFakeBackends();
  fullPass();
  EXPECT_TRUE(open());
  EXPECT_FALSE(qz::platform().pumpGate.tickerRunning());
}

TEST_F(PumpGateTest, WithAFakeClockItStaysOpenAndTheTickerStops) {
  auto fake = std::make_unique<qz::FakeClock>();
  qz::FakeClock* clock = fake.get();
  auto saved = qz::platform().setClock(std::move(fake));
  EXPECT_FALSE(qz::platform().pumpGate.tickerRunning());
  qz::windowSystem().lastPass = clock->now();
  for (uint64_t step : {0u, 5'000u, 10'000u}) {  // idle, idle, a full pass
    clock->advance(step);
    qzosCheckEvents(nullptr, nullptr);
    EXPECT_TRUE(open());
  }
  fullPass();
  EXPECT_TRUE(open());
  EXPECT_FALSE(qz::platform().pumpGate.tickerRunning());
  // Back on the system clock, the next pass starts the ticker again and closes the gate.
  qz::platform().setClock(std::move(saved));
  fullPass();
  EXPECT_TRUE(qz::platform().pumpGate.tickerRunning());
  EXPECT_TRUE(!open() || due());
}

}  // namespace
