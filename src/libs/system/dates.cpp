// Date texts: formatting from broken-down local times and the parser behind CompareDates.
#include "libs/system/dates.h"

#include <array>
#include <cstdio>

#include "base/ascii.h"
#include "base/error_codes.h"

const char* const kQzMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr std::size_t kDateTimeLength = 20;  // "DD-Mon-YYYY HH:MM:SS"
constexpr std::size_t kDateOnlyLength = 11;  // "DD-Mon-YYYY"

// The month (1-12) whose name the three characters at `text` are, ignoring case; 0 for none.
int MonthOf(std::string_view text) {
  for (int m = 0; m < 12; ++m)
    if (EqualNoCase(text, kQzMonthNames[m])) return m + 1;
  return 0;
}

// The decimal number at `at` as the C library reads one: blanks skipped, an optional sign, digits up to the first
// non-digit (0 when there are none). Never reads past the text.
long NumberAt(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  // Ten digits at most: the fields are short, and the value stays far from overflowing.
  for (int digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
    value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// Year, month, day, hours, minutes, seconds of a date text (the time fields stay 0 with dateOnly).
struct DateFields {
  std::array<long, 6> f{};
};

int ParseDate(std::string_view text, bool dateOnly, DateFields* out) {
  if (text.size() != (dateOnly ? kDateOnlyLength : kDateTimeLength)) return kErrInvalidDateFormat;
  const int month = MonthOf(text.substr(3, 3));
  if (month == 0) return kErrInvalidDateFormat;
  // The text with the month name replaced by its two-digit number: "DD-MM-YYYY HH:MM:SS".
  char number[3];
  std::snprintf(number, sizeof number, "%.2d", month);
  std::string rewritten(text.substr(0, 3));
  rewritten += number;
  rewritten += text.substr(6);
  out->f[0] = NumberAt(rewritten, 6);
  out->f[1] = NumberAt(rewritten, 3);
  out->f[2] = NumberAt(rewritten, 0);
  if (!dateOnly) {
    out->f[3] = NumberAt(rewritten, 11);
    out->f[4] = NumberAt(rewritten, 14);
    out->f[5] = NumberAt(rewritten, 17);
  }
  return 0;
}

}  // namespace

std::string FormatDateTime(const std::tm& time) {
  const int month = time.tm_mon >= 0 && time.tm_mon < 12 ? time.tm_mon : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.2d-%s-%d %.2d:%.2d:%.2d", time.tm_mday, kQzMonthNames[month], time.tm_year + 1900,
                time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

std::string FormatClockTime(const std::tm& time, bool withSeconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", time.tm_hour, time.tm_min, time.tm_sec);
  std::string s(text);
  if (!withSeconds && s.size() >= 3) s.resize(s.size() - 3);
  return s;
}

double DateNumber(const std::tm& time, int type) {
  switch (type) {
    case kQzDateYear: return time.tm_year + 1900.0;
    case kQzDateMonth: return time.tm_mon + 1;
    case kQzDateDay: return time.tm_mday;
    case kQzDateTime: return time.tm_hour * 10000.0 + time.tm_min * 100.0 + time.tm_sec;
    default: return 0;
  }
}

int CompareDateTexts(std::string_view a, std::string_view b, bool dateOnly, int* result) {
  DateFields da, db;
  if (int rc = ParseDate(a, dateOnly, &da)) return rc;
  if (int rc = ParseDate(b, dateOnly, &db)) return rc;
  for (std::size_t i = 0; i < da.f.size(); ++i) {
    if (da.f[i] != db.f[i]) {
      *result = da.f[i] > db.f[i] ? 1 : 2;
      return 0;
    }
  }
  *result = 0;
  return 0;
}
