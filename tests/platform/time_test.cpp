/*
 * Checks time arithmetic, the real and the fake clock, date conversion, the mutex and a few small
 * system services. Tests on the FakeTime fixture set its clock in microseconds, and the platform
 * calls then read their time from it, so the expected strings and sums are exact. The SystemClock
 * tests run on real time and therefore allow tolerances. Dates travel between 32-bit seconds and
 * broken-down fields through array slots chosen by an index. The daylight-saving test changes the
 * process-wide TZ variable and has to put it back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/fake_time.h"
#include "platform/platform.h"
#include "platform/qzos.h"

namespace {

// One row: two operands, a + b, a - b, and the sign of comparing a with b.
struct TimeCase {
  qzTimeVal a, b, sum, difference;
  int compare;
};

TEST(TimeVal, ArithmeticAndCompareTable) {
  // Microseconds carry into and borrow from the seconds: 2.000000 - 1.000001 leaves {0, 999999}.
  // Seconds are unsigned 32-bit and wrap below zero, so {0, 0} - {0, 1} gives {0xFFFFFFFF,
  // 999999}.
  const TimeCase cases[] = {
      {{2, 0}, {1, 1}, {3, 1}, {0, 999999}, 1},
      {{1, 999999}, {0, 1}, {2, 0}, {1, 999998}, 1},
      {{5, 500000}, {5, 500000}, {11, 0}, {0, 0}, 0},
      {{1, 999999}, {2, 0}, {3, 999999}, {0xFFFFFFFFu, 999999}, -1},
      {{0, 0}, {0, 1}, {0, 1}, {0xFFFFFFFFu, 999999}, -1},
      {{0xFFFFFFFFu, 0}, {0, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, 1},  // compare is unsigned
  };
  for (const auto& c : cases) {
    // Both calls write their result into the first argument, so each needs its own copy of a.
    qzTimeVal sum = c.a, diff = c.a;
    qzosAddTime(&sum, &c.b);
    qzosSubTime(&diff, &c.b);
    EXPECT_EQ(sum.seconds, c.sum.seconds);
    EXPECT_EQ(sum.microseconds, c.sum.microseconds);
    EXPECT_EQ(diff.seconds, c.difference.seconds);
    EXPECT_EQ(diff.microseconds, c.difference.microseconds);
    EXPECT_EQ(qzosCmpTime(&c.a, &c.b), c.compare);
    EXPECT_EQ(qzosCmpTime(&c.b, &c.a), -c.compare);
  }
}

TEST_F(FakeTime, SysTimeFollowsTheClockAndSleepAdvancesIt) {
  clock->set(1'000'000'000ull * 1'000'000ull + 250'000);
  qzTimeVal t;
  qzosGetSysTime(&t);
  EXPECT_EQ(t.seconds, 1'000'000'000u);
  EXPECT_EQ(t.microseconds, 250'000u);
  // 250,000 + 1,800,000 microseconds make 2,050,000, which is two more seconds and 50,000 left
  // over.
  qz::platform().clock().sleepFor(1'800'000);
  qzosGetSysTime(&t);
  EXPECT_EQ(t.seconds, 1'000'000'002u);
  EXPECT_EQ(t.microseconds, 50'000u);
  EXPECT_EQ(clock->sleeps(), 1);
}

TEST(SystemClock, IsAnchoredToTheWallClockAndNeverGoesBack) {
  qz::SystemClock clock;
  uint64_t first = clock.now();
  int64_t wall = static_cast<int64_t>(std::time(nullptr));
  // The two clocks are read one after the other and cut to whole seconds, so they may differ
  // slightly even when they agree.
  EXPECT_NEAR(static_cast<double>(first / 1'000'000), static_cast<double>(wall), 2.0);
  clock.sleepFor(2000);
  EXPECT_GE(clock.now(), first + 2000);
}

TEST(SystemClock, CoarseReadingLagsThePreciseOneByLessThanATick) {
  qz::SystemClock clock;  // read at once after construction, when the coarse clock may still lie before the anchor
  for (int i = 0; i < 3; ++i) {
    // The coarse clock is read first, so time passing between the two reads can only add to the
    // measured lag.
    const uint64_t coarse = clock.coarseNow();
    const uint64_t precise = clock.now();
    EXPECT_LE(coarse, precise + 1);
    EXPECT_LT(precise - coarse, 50'000u);  // one tick is a few milliseconds; leave room for a loaded machine
    clock.sleepFor(5000);
  }
}

TEST_F(FakeTime, DateStringsInUtc) {
  // 2026-03-05 07:08:09 UTC, a Thursday.
  clock->set(1'772'694'489ull * 1'000'000ull);
  char b1[64], b2[64];
  qzosGetDateString(1, b1, b2);
  EXPECT_STREQ(b1, "03-05-26");
  EXPECT_STREQ(b2, "07:08:09");
  // A marker: selector 2 puts the time into the first buffer and must leave the second alone.
  b2[0] = 'x';
  qzosGetDateString(2, b1, b2);
  EXPECT_STREQ(b1, "07:08:09");
  EXPECT_EQ(b2[0], 'x');
  qzosGetDateString(0, b1, b2);
  EXPECT_STREQ(b1, "03/05/26");  // the C locale's short date
  qzosGetDateString(3, b1, b2);
  EXPECT_STREQ(b1, "Thursday");
  // Selectors outside 0 to 3 must write nothing, so this text has to survive both calls.
  std::strcpy(b1, "keep");
  qzosGetDateString(4, b1, b2);
  qzosGetDateString(-1, b1, b2);
  EXPECT_STREQ(b1, "keep");
}

TEST_F(FakeTime, DateStringsRespectSmallBuffers) {
  clock->set(1'772'694'489ull * 1'000'000ull);
  // Room for three letters and the terminator, so "Thursday" is cut to "Thu" and still ends
  // properly.
  char small[4];
  char other[64];
  qzosGetDateString(3, small, other);
  EXPECT_STREQ(small, "Thu");
}

TEST(Dates, TimeToDateAndBack) {
  const uint32_t times[] = {0, 1'772'694'489u};
  qzosDate d;
  // The last argument is the array index, here the second entry.
  qzosTimeToDate(times, &d, 1);
  EXPECT_EQ(d.second, 9);
  EXPECT_EQ(d.minute, 8);
  EXPECT_EQ(d.hour, 7);
  EXPECT_EQ(d.day, 5);
  // Months count from 0, so 2 is March, while days count from 1.
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.year, 2026);
  uint32_t back[2] = {};
  EXPECT_TRUE(qzosDateToTime(&d, back, 0));
  EXPECT_EQ(back[0], times[1]);

  qzosDate before = d;
  qzosTimeToDate(times, &d, 2);  // outside the array: untouched
  EXPECT_EQ(d.year, before.year);
  EXPECT_FALSE(qzosDateToTime(&d, back, 2));
}

TEST(Dates, ThirtyFirstOfFebruaryNormalisesToMarch) {
  // The fields run second, minute, hour, day, month, year. February 2026 has 28 days, so day 31
  // runs over to 31 - 28 = 3 March.
  qzosDate d{0, 0, 12, 31, 1, 2026};
  uint32_t t[1] = {};
  ASSERT_TRUE(qzosDateToTime(&d, t, 0));
  qzosDate back;
  qzosTimeToDate(t, &back, 0);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 3);
}

TEST(Dates, DaylightSavingIsDecidedByTheSystem) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // In this notation offsets count westwards, so CET-1 means one hour ahead of UTC.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // central Europe, as a rule: needs no tzdata
  tzset();
  qzosDate summer{0, 0, 12, 1, 6, 2026};  // 1 July 2026 12:00 CEST = 10:00 UTC
  qzosDate winter{0, 0, 12, 1, 0, 2026};  // 1 January 2026 12:00 CET = 11:00 UTC
  uint32_t t[2] = {};
  // These checks must not end the test early, or the time zone would stay changed for later tests.
  EXPECT_TRUE(qzosDateToTime(&summer, t, 0));
  EXPECT_TRUE(qzosDateToTime(&winter, t, 1));
  EXPECT_EQ(t[0], 1'782'900'000u);
  EXPECT_EQ(t[1], 1'767'265'200u);
  // A variable that was not set before is removed again, since an empty TZ is not the same as
  // none. The tzset call after it makes the C library read the restored value.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Dates, UnconvertibleFieldsAreRefused) {
  const qzosDate rows[] = {{0, 0, 0, 1, 0, INT32_MIN},
                           {0, 0, 0, 1, 0, INT32_MAX},
                           {0, 0, 0, 1, 0, 2200},  // beyond the 32-bit seconds: would wrap to another date
                           {0, 0, 0, 1, 0, 1969}};
  for (const auto& d : rows) {
    // The 7 shows that a refused conversion leaves the slot as it was.
    uint32_t t[1] = {7};
    EXPECT_FALSE(qzosDateToTime(&d, t, 0)) << d.year;
    EXPECT_EQ(t[0], 7u);
  }
  // These bits equal a 32-bit -1, so a check for -1 made after narrowing would wrongly refuse this
  // time.
  qzosDate last{15, 28, 6, 7, 1, 2106};  // 0xFFFFFFFF seconds: the last storable time
  uint32_t t[1] = {};
  EXPECT_TRUE(qzosDateToTime(&last, t, 0));
  EXPECT_EQ(t[0], 0xFFFFFFFFu);
}

TEST(Mutex, RecursiveForTheOwnerAndBusyForOthers) {
  qzosMutex* m = qzosCreateMutex();
  ASSERT_NE(m, nullptr);
  qzosLockMutex(m);
  qzosLockMutex(m);
  // The third hold by this thread, so it takes three unlocks before another thread can get in.
  EXPECT_TRUE(qzosTryLockMutex(m));
  int other = -1;
  // The join finishes the other thread before its result is read.
  std::thread([&] { other = qzosTryLockMutex(m); }).join();
  EXPECT_EQ(other, 0);
  qzosUnlockMutex(m);
  qzosUnlockMutex(m);
  qzosUnlockMutex(m);
  std::thread([&] {
    other = qzosTryLockMutex(m);
    // The thread that took the mutex must release it itself, and before it is deleted below.
    if (other) qzosUnlockMutex(m);
  }).join();
  EXPECT_EQ(other, 1);
  qzosDeleteMutex(m);
}

TEST(SmallServices, PhysicalMemorySaturates) {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  unsigned long long bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size);
  // A plain cast would drop the high bits: 8 GiB is 0x200000000 and would come out as 0.
  uint32_t expect = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  EXPECT_EQ(qzosGetPhysicalMemory(), expect);
  EXPECT_NE(qzosGetPhysicalMemory(), 0u);
}

TEST(SmallServices, GraphCharacters) {
  // The rows sit on both sides of each edge: 32 and 33, 126 and 127, 160 and 161, 255 and 256.
  // Codes outside 0 to 255 give 0.
  const std::pair<int, int> cases[] = {{32, 0},  {33, 1},  {'a', 1},  {126, 1}, {127, 0}, {128, 0}, {159, 0},
                                       {160, 0}, {161, 1}, {0xE9, 1}, {255, 1}, {0, 0},   {256, 0}, {-1, 0}};
  for (auto [code, graph] : cases) EXPECT_EQ(qzosIsGraphChar(code), graph) << code;
}

TEST(SmallServices, CatalogHooksReturnTheDefault) {
  EXPECT_STREQ(qzosGetCatalogString(5, "Out of memory!"), "Out of memory!");
  qzosOpenCatalog("x.catalog", 1);
  EXPECT_STREQ(qzosGetCatalogString(1000, "abc"), "abc");
  qzosCloseCatalog();
}

}  // namespace
