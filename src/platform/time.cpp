// Time values and dates.
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "platform/platform.h"

using qz::platform;

// ---- time values ------------------------------------------------------------------------------------------

void qzosGetSysTime(qzTimeVal* tv) {
  uint64_t now = platform().clock().now();
  tv->seconds = static_cast<uint32_t>(now / 1'000'000u);
  tv->microseconds = static_cast<uint32_t>(now % 1'000'000u);
}

void qzosSubTime(qzTimeVal* a, const qzTimeVal* b) {
  if (a->microseconds < b->microseconds) {
    a->seconds = a->seconds - b->seconds - 1;
    a->microseconds = 1'000'000u - (b->microseconds - a->microseconds);
  } else {
    a->seconds -= b->seconds;
    a->microseconds -= b->microseconds;
  }
}

void qzosAddTime(qzTimeVal* a, const qzTimeVal* b) {
  a->seconds += b->seconds;
  a->microseconds += b->microseconds;
  if (a->microseconds > 999'999u) {
    a->microseconds -= 1'000'000u;
    a->seconds += 1;
  }
}

int qzosCmpTime(const qzTimeVal* a, const qzTimeVal* b) {
  if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
  if (a->microseconds != b->microseconds) return a->microseconds < b->microseconds ? -1 : 1;
  return 0;
}

// ---- dates --------------------------------------------------------------------------------------------------

namespace {

// The user's time locale (for the short date and weekday names), made once; the C locale when it cannot be.
locale_t timeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

void writeText(std::span<char> buffer, std::string_view text, std::size_t limit) {
  if (buffer.empty()) return;
  std::size_t n = std::min<std::size_t>({text.size(), buffer.size() - 1, limit - 1});
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = '\0';
}

void localeText(std::span<char> buffer, const char* format, const tm& local) {
  char raw[256];
  std::size_t n = 0;
  if (locale_t loc = timeLocale()) n = strftime_l(raw, sizeof raw, format, &local, loc);
  else n = strftime(raw, sizeof raw, format, &local);
  // The locale writes its own encoding (UTF-8 or ASCII here); texts inside the system are Latin-1.
  writeText(buffer, qzosUtf8ToLatin1(std::string_view(raw, n)), 64);
}

void clockText(std::span<char> buffer, const tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
  writeText(buffer, text, sizeof text);
}

}  // namespace

void qzosGetDateString(int kind, std::span<char> buffer1, std::span<char> buffer2) {
  if (kind < 0 || kind > 3) return;
  time_t now = static_cast<time_t>(platform().clock().wallSeconds());
  tm local{};
  localtime_r(&now, &local);
  switch (kind) {
    case 0: localeText(buffer1, "%x", local); break;
    case 1: {
      char text[64];
      std::snprintf(text, sizeof text, "%.2d-%.2d-%.2d", local.tm_mon + 1, local.tm_mday, local.tm_year - 100);
      writeText(buffer1, text, sizeof text);
      clockText(buffer2, local);
      break;
    }
    case 2: clockText(buffer1, local); break;
    case 3: localeText(buffer1, "%A", local); break;
  }
}

namespace {

// The local date and time of a moment; false (the date left alone) when the system cannot convert it.
bool LocalDate(time_t t, qzosDate* date) {
  tm local{};
  if (!localtime_r(&t, &local)) return false;
  date->second = local.tm_sec;
  date->minute = local.tm_min;
  date->hour = local.tm_hour;
  date->day = local.tm_mday;
  date->month = local.tm_mon;
  date->year = local.tm_year + 1900;
  return true;
}

}  // namespace

void qzosGetLocalDate(qzosDate* date) { LocalDate(static_cast<time_t>(platform().clock().wallSeconds()), date); }

void qzosTimeToDate(std::span<const uint32_t> times, qzosDate* date, std::size_t index) {
  if (index >= times.size() || !date) return;
  LocalDate(static_cast<time_t>(times[index]), date);
}

bool qzosDateToTime(const qzosDate* date, std::span<uint32_t> times, std::size_t index) {
  if (index >= times.size() || !date) return false;
  tm local{};
  local.tm_sec = date->second;
  local.tm_min = date->minute;
  local.tm_hour = date->hour;
  local.tm_mday = date->day;
  local.tm_mon = date->month;
  // A year so far out that tm_year overflows cannot be converted.
  if (date->year < INT32_MIN + 1900) return false;
  local.tm_year = date->year - 1900;
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  // -1 is the system's refusal; a time outside the 32-bit range would be stored wrapped, as another date.
  if (t == static_cast<time_t>(-1) || t < 0 || t > static_cast<time_t>(UINT32_MAX)) return false;
  times[index] = static_cast<uint32_t>(t);
  return true;
}
