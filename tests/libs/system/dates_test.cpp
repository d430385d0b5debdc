// Date texts from fixed broken-down times, the comparison of date texts, and the date, catalog and memory commands
// (the locale's texts under the fake clock, which starts on Thursday 2026-01-01 UTC).
#include "libs/system/dates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "platform/platform.h"

namespace {

// The broken-down UTC time of a moment given as seconds since the epoch.
std::tm Utc(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  // The reentrant gmtime_r writes into this struct, and its result does not depend on the local
  // time zone.
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// std::tm counts years from 1900 and months from 0, so December 2026 is stored as tm_year 126 and
// tm_mon 11. The weekday and the day of the year stay 0, as nothing is normalised here.
std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

// Whether the text has the form of the pattern: '9' a digit, 'A' an upper-case letter, 'a' a lower-case one, any
// other character itself.
bool HasForm(const std::string& text, const std::string& pattern) {
  // Equal lengths keep pattern[i] in range below and make the match cover the whole text.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], p = pattern[i];
    // The pattern's '9', 'A' and 'a' cannot be asked for literally; the hyphens, blank and colons
    // of "99-Aaa-9999 99:99:99" match themselves.
    const bool ok = p == '9'   ? (c >= '0' && c <= '9')
                    : p == 'A' ? (c >= 'A' && c <= 'Z')
                    : p == 'a' ? (c >= 'a' && c <= 'z')
                               : c == p;
    if (!ok) return false;
  }
  return true;
}

TEST(DateTexts, PrintTheFullYearAndTwoDigitFields) {
  const struct {
    std::tm time;
    const char* text;
  } cases[] = {
      {Fields(2026, 12, 17, 10, 35, 0), "17-Dec-2026 10:35:00"},
      {Fields(1999, 1, 5, 23, 59, 59), "05-Jan-1999 23:59:59"},
      {Fields(2100, 2, 28, 0, 0, 7), "28-Feb-2100 00:00:07"},
      {Fields(2000, 6, 1, 9, 5, 7), "01-Jun-2000 09:05:07"},
      {Utc(0), "01-Jan-1970 00:00:00"},
      {Utc(1'767'225'600), "01-Jan-2026 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.time), c.text);
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(FormatDateTime(Fields(2026, m, 1, 0, 0, 0)).substr(3, 3), kQzMonthNames[m - 1]);
}

TEST(DateTexts, ClockTimesWithAndWithoutSeconds) {
  EXPECT_EQ(FormatClockTime(Fields(2026, 1, 1, 9, 5, 7), true), "09:05:07");
  EXPECT_EQ(FormatClockTime(Fields(2026, 1, 1, 9, 5, 7), false), "09:05");
  // Seconds are cut off, not rounded: 23:00:59 stays 23:00.
  EXPECT_EQ(FormatClockTime(Fields(2026, 1, 1, 23, 0, 59), false), "23:00");
}

TEST(DateTexts, DateNumbersPickTheirField) {
  const std::tm t = Fields(2031, 11, 30, 9, 5, 7);
  EXPECT_EQ(DateNumber(t, kQzDateYear), 2031);
  EXPECT_EQ(DateNumber(t, kQzDateMonth), 11);
  EXPECT_EQ(DateNumber(t, kQzDateDay), 30);
  // The time is packed as hour * 10000 + minute * 100 + second, so 09:05:07 becomes 90507. A
  // selector outside the known fields, as in the last two checks, gives 0.
  EXPECT_EQ(DateNumber(t, kQzDateTime), 90507);
  EXPECT_EQ(DateNumber(Fields(1999, 1, 1, 23, 59, 58), kQzDateTime), 235958);
  EXPECT_EQ(DateNumber(Fields(1999, 1, 1, 0, 0, 0), kQzDateYear), 1999);
  EXPECT_EQ(DateNumber(t, 4), 0);
  EXPECT_EQ(DateNumber(t, -1), 0);
}

// The result is 0 for equal moments, 1 when the first text is later and 2 when the second is.
// Several rows set a lower field against a higher one: 17-Dec-2027 beats 18-Dec-2026 because the
// year decides before the day. In the last row the hour "1a" reads as 1, so 01:35 is later than
// 01:00 and the result is 1.
TEST(CompareDateTexts, OrdersByYearMonthDayThenTime) {
  const struct {
    const char* a;
    const char* b;
    bool dateOnly;
    int result;
  } cases[] = {
      {"17-Dec-2026 10:35:00", "17-Dec-2026 10:35:00", false, 0},
      {"17-dec-2026 10:35:00", "17-DEC-2026 10:35:00", false, 0},
      {"17-Dec-2027 10:35:00", "18-Dec-2026 10:35:00", false, 1},
      {"17-Jan-2027 10:35:00", "16-Dec-2027 10:35:00", false, 2},
      {"17-Nov-2026 10:35:00", "01-Dec-2026 10:35:00", false, 2},
      {"02-Dec-2026 10:35:00", "01-Dec-2026 23:59:59", false, 1},
      {"17-Dec-2026 11:00:00", "17-Dec-2026 10:59:59", false, 1},
      {"17-Dec-2026 10:35:00", "17-Dec-2026 10:36:00", false, 2},
      {"17-Dec-2026 10:35:01", "17-Dec-2026 10:35:00", false, 1},
      {"31-Dec-1999 23:59:59", "01-Jan-2000 00:00:00", false, 2},
      {"17-Dec-2026", "17-dec-2026", true, 0},
      {"17-Dec-2026", "16-Dec-2026", true, 1},
      {"17-Feb-2026", "17-Mar-2026", true, 2},
      // Fields that are no numbers read as far as they go.
      {"1x-Dec-2026 10:35:00", "01-Dec-2026 10:35:00", false, 0},
      {"17-Dec-2026 1a:35:00", "17-Dec-2026 01:00:00", false, 1},
  };
  for (const auto& c : cases) {
    // -1 is no valid result, so a comparison that returns 0 without storing one is caught.
    int result = -1;
    ASSERT_EQ(CompareDateTexts(c.a, c.b, c.dateOnly, &result), 0) << c.a << " / " << c.b;
    EXPECT_EQ(result, c.result) << c.a << " / " << c.b;
  }
}

// A full text has exactly 20 characters and a date-only text exactly 11; the flag decides which is
// wanted, so a good text of the other kind is refused too. The row with an embedded zero states
// its length of 20, since a plain literal would end at that zero and fail for its length instead.
TEST(CompareDateTexts, RefusesTextsOfAnotherFormWithoutReadingPastThem) {
  const struct {
    std::string a;
    bool dateOnly;
  } cases[] = {
      {"17-Dec-2026 10:35:0", false},    // 19 characters
      {"17-Dec-2026 10:35:000", false},  // 21
      {"17-Dec-2026", false},           {"", false},
      {"17-Dec-2026 10:35:00", true},   {"17-Dec-202", true},
      {"17-Dex-2026 10:35:00", false},  {"17-   -2026 10:35:00", false},
      {"17-Dec-2026", false},           {std::string("17-D\0c-2026 10:35:00", 20), false},
  };
  for (const auto& c : cases) {
    int result = -1;
    const std::string good = c.dateOnly ? "17-Dec-2026" : "17-Dec-2026 10:35:00";
    EXPECT_EQ(CompareDateTexts(c.a, good, c.dateOnly, &result), kErrInvalidDateFormat) << c.a;
    EXPECT_EQ(CompareDateTexts(good, c.a, c.dateOnly, &result), kErrInvalidDateFormat) << c.a;
    // A refused comparison leaves the caller's result as it was.
    EXPECT_EQ(result, -1);
  }
  // A text cut from a longer buffer is read only as far as its length.
  const char buffer[] = "17-Dec-2026 10:35:00999";
  int result = -1;
  // The view ends after the seconds 00 with no terminating zero; a parser that ran on would read
  // 00999 and report the first text as later.
  EXPECT_EQ(CompareDateTexts(std::string_view(buffer, 20), "17-Dec-2026 10:35:00", false, &result), 0);
  EXPECT_EQ(result, 0);
}

TEST(CompareDateTexts, AgreesWithTheOrderOfTheMomentsItsTextsShow) {
  std::mt19937_64 random(20261217);
  // 1000-01-01 .. 9999-12-31: four-digit years.
  std::uniform_int_distribution<int64_t> moment(-30'610'224'000, 253'402'300'799);
  for (int i = 0; i < 2000; ++i) {
    int64_t a = moment(random), b = moment(random);
    // The remainder is 0 to 119, so b lies from 60 seconds before a to 59 after it. The cast comes
    // before the subtraction because the generator's value is unsigned.
    if (i % 4 == 0) b = a + static_cast<int64_t>(random() % 120) - 60;  // close pairs: the time fields decide
    int result = -1;
    ASSERT_EQ(CompareDateTexts(FormatDateTime(Utc(a)), FormatDateTime(Utc(b)), false, &result), 0);
    EXPECT_EQ(result, a > b ? 1 : a < b ? 2 : 0) << a << " " << b;
    // Rounds down to the start of the UTC day. % keeps the sign of the dividend, so moments before
    // 1970 need the second step: for a = -1 the remainder is -1, then 86399, and dayA is -86400,
    // midnight of 31-Dec-1969.
    const int64_t dayA = (a - ((a % 86400) + 86400) % 86400), dayB = (b - ((b % 86400) + 86400) % 86400);
    ASSERT_EQ(CompareDateTexts(FormatDateTime(Utc(a)).substr(0, 11), FormatDateTime(Utc(b)).substr(0, 11), true,
                               &result),
              0);
    EXPECT_EQ(result, dayA > dayB ? 1 : dayA < dayB ? 2 : 0) << a << " " << b;
  }
}

// Runs the commands on a fake clock. It is swapped in before the base is set up and swapped out
// after the base is taken down, so the base sees the fake time throughout; saved owns the former
// clock meanwhile.
class DateCommands : public CommandTest {
 protected:
  void SetUp() override {
    saved = qz::platform().setClock(std::make_unique<qz::FakeClock>());
    CommandTest::SetUp();
  }
  void TearDown() override {
    CommandTest::TearDown();
    qz::platform().setClock(std::move(saved));
  }
  // Calls a command that has to succeed with a string as its first result and returns that string.
  // The checks are EXPECT ones, as ASSERT cannot be used in a function that returns a value.
  std::string Text(const char* command, const std::vector<ScriptValue>& args) {
    EXPECT_EQ(Call(command, args), 0) << command;
    EXPECT_EQ(VmType(L, 1), kVmTagString) << command;
    return StringAt(1);
  }
  std::unique_ptr<qz::Clock> saved;
};

TEST_F(DateCommands, LocaleTextsComeFromThePlatformsDate) {
  // The tests run in the C locale.
  EXPECT_EQ(Text("GetDate", {}), "01/01/26");
  // 0 picks the same locale form as no argument. Day and month are both 01 here; 12/17/26 in a
  // later test shows that the month comes first.
  EXPECT_EQ(Text("GetDate", {N(0)}), "01/01/26");
  EXPECT_EQ(Text("GetWeekday", {}), "Thursday");
}

TEST_F(DateCommands, TextsAndNumbersOfNowHaveTheirForms) {
  const std::string now = Text("GetDate", {N(1)});
  EXPECT_TRUE(HasForm(now, "99-Aaa-9999 99:99:99")) << now;
  EXPECT_TRUE(HasForm(Text("GetTime", {}), "99:99"));
  EXPECT_TRUE(HasForm(Text("GetTime", {N(1)}), "99:99:99"));
  ASSERT_EQ(Call("CompareDates", {S(now), S(now)}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  ASSERT_EQ(Call("CompareDates", {S(now), S("01-Jan-1999 00:00:00")}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  ASSERT_EQ(Call("CompareDates", {S(now.substr(0, 11)), S("01-Jan-9999"), N(1)}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 2);
  ASSERT_EQ(Call("GetDateNum", {N(kQzDateYear)}), 0);
  EXPECT_GE(VmToNumber(L, 1), 2026);
  ASSERT_EQ(Call("GetDateNum", {N(kQzDateMonth)}), 0);
  EXPECT_GE(VmToNumber(L, 1), 1);
  EXPECT_LE(VmToNumber(L, 1), 12);
  ASSERT_EQ(Call("GetDateNum", {N(kQzDateTime)}), 0);
  // 235960 leaves room for a leap second, for which tm_sec is 60.
  EXPECT_LE(VmToNumber(L, 1), 235960);
}

// Every date command reads the same clock: the platform's wall clock, here the fake one at 2026-12-17 09:05:07.
TEST_F(DateCommands, AllReadThePlatformsClock) {
  auto* fake = static_cast<qz::FakeClock*>(&qz::platform().clock());
  // The clock advances in microseconds. The difference is 30'272'707 seconds, that is 350 days, 9
  // hours, 5 minutes and 7 seconds; times a million it no longer fits 32 bits, hence the ull.
  fake->advance((1'797'498'307ull - 1'767'225'600ull) * 1'000'000ull);
  EXPECT_EQ(Text("GetDate", {}), "12/17/26");
  EXPECT_EQ(Text("GetDate", {N(1)}), "17-Dec-2026 09:05:07");
  EXPECT_EQ(Text("GetTime", {}), "09:05");
  EXPECT_EQ(Text("GetTime", {N(1)}), "09:05:07");
  const CommandCase cases[] = {
      {"GetDateNum", {N(kQzDateYear)}, {N(2026)}},
      {"GetDateNum", {N(kQzDateMonth)}, {N(12)}},
      {"GetDateNum", {N(kQzDateDay)}, {N(17)}},
      {"GetDateNum", {N(kQzDateTime)}, {N(90507)}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
}

TEST_F(DateCommands, GiveTheirResultsAndCodes) {
  // Numbers and nil given as dates fail for their form, not for their type. After OpenCatalog the
  // default text is still what comes back, and the one with a zero inside must keep all 3 bytes.
  const CommandCase cases[] = {
      {"GetDateNum", {N(9)}, {N(0)}},
      {"CompareDates", {S("17-Dec-2026 10:35:00"), S("17-DEC-2026 10:35:00")}, {N(0)}},
      {"CompareDates", {S("17-Dec-2026 10:35:01"), S("17-Dec-2026 10:35:00"), N(0)}, {N(1)}},
      {"CompareDates", {S("17-Dec-2026 10:35:01"), S("17-Dec-2026 10:35:00")}, {N(1)}},
      {"CompareDates", {S("17-Dec-2026"), S("18-Dec-2026"), N(1)}, {N(2)}},
      {"CompareDates", {S("17-Dec-2026 10:35:0"), S("17-Dec-2026 10:35:00")}, {}, kErrInvalidDateFormat},
      {"CompareDates", {N(1), N(2)}, {}, kErrInvalidDateFormat},
      {"CompareDates", {S("17-Dec-2026 10:35:00")}, {}, kErrNotEnoughArguments},
      {"CompareDates", {Nil(), S("17-Dec-2026 10:35:00")}, {}, kErrInvalidDateFormat},  // nil reads as ""
      {"GetWeekday", {N(1)}, {}, kErrTooManyArguments},
      {"GetDateNum", {}, {}, kErrNotEnoughArguments},
      {"OpenCatalog", {S("app.catalog"), N(2)}, {}},
      {"GetCatalogString", {N(12), S("Default text")}, {S("Default text")}},
      {"GetCatalogString", {N(12), S(std::string("a\0b", 3))}, {S(std::string("a\0b", 3))}},
      {"CloseCatalog", {}, {}},
      {"CloseCatalog", {N(1)}, {}, kErrTooManyArguments},
      {"GetMemoryInfo", {N(2)}, {}, kErrWrongUsage},
      {"GetMemoryInfo", {N(-1)}, {}, kErrWrongUsage},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
}

TEST_F(DateCommands, MemoryInfoIsThePhysicalMemoryForBothKinds) {
  ASSERT_EQ(Call("GetMemoryInfo", {N(0)}), 0);
  const double chip = VmToNumber(L, 1);
  ASSERT_EQ(Call("GetMemoryInfo", {N(1)}), 0);
  EXPECT_EQ(VmToNumber(L, 1), chip);
  EXPECT_EQ(chip, static_cast<double>(qzosGetPhysicalMemory()));
  EXPECT_GT(chip, 0);
}

}  // namespace
