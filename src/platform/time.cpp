// Time values, dates, platform timers, mutexes, the console and the small services.
#include <locale.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/error_codes.h"
#include "platform/platform.h"
#include "platform/timers.h"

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
    case 0:
      localeText(buffer1, "%x", local);
      break;
    case 1: {
      char text[64];
      std::snprintf(text, sizeof text, "%.2d-%.2d-%.2d", local.tm_mon + 1, local.tm_mday, local.tm_year - 100);
      writeText(buffer1, text, sizeof text);
      clockText(buffer2, local);
      break;
    }
    case 2:
      clockText(buffer1, local);
      break;
    case 3:
      localeText(buffer1, "%A", local);
      break;
  }
}

void qzosTimeToDate(std::span<const uint32_t> times, qzosDate* date, std::size_t index) {
  if (index >= times.size() || !date) return;
  time_t t = static_cast<time_t>(times[index]);
  tm local{};
  if (!localtime_r(&t, &local)) return;
  date->second = local.tm_sec;
  date->minute = local.tm_min;
  date->hour = local.tm_hour;
  date->day = local.tm_mday;
  date->month = local.tm_mon;
  date->year = local.tm_year + 1900;
}

int qzosDateToTime(const qzosDate* date, std::span<uint32_t> times, std::size_t index) {
  if (index >= times.size() || !date) return 0;
  tm local{};
  local.tm_sec = date->second;
  local.tm_min = date->minute;
  local.tm_hour = date->hour;
  local.tm_mday = date->day;
  local.tm_mon = date->month;
  // A year so far out that tm_year overflows cannot be converted.
  if (date->year < INT32_MIN + 1900) return 0;
  local.tm_year = date->year - 1900;
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  // -1 is the system's refusal; a time outside the 32-bit range would be stored wrapped, as another date.
  if (t == static_cast<time_t>(-1) || t < 0 || t > static_cast<time_t>(UINT32_MAX)) return 0;
  times[index] = static_cast<uint32_t>(t);
  return 1;
}

// ---- platform timers ------------------------------------------------------------------------------------------

namespace {

uint64_t periodMicros(int milliseconds) {
  return milliseconds > 0 ? static_cast<uint64_t>(milliseconds) * 1000u : 0u;
}

// Unlinks node from the list and frees it.
void unlinkTimer(qz::TimerList& list, qzosTimerNode* node) {
  std::unique_ptr<qzosTimerNode>* link = &list.head;
  while (*link && link->get() != node) link = &(*link)->next;
  if (!*link) return;
  std::unique_ptr<qzosTimerNode> doomed = std::move(*link);
  *link = std::move(doomed->next);
}

}  // namespace

int qzosTimerControl(int op, qzObjectId key, int milliseconds) {
  qz::Platform& p = platform();
  qz::TimerList& list = p.timers();
  switch (op) {
    case QZOS_TIMER_ADD_INTERVAL:
    case QZOS_TIMER_ADD_TIMEOUT: {
      std::unique_ptr<qzosTimerNode> node;
      try {
        node = std::make_unique<qzosTimerNode>();
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;  // "Out of memory!": nothing installed
      }
      node->kind = op;
      node->key = key;
      node->armed = true;
      uint64_t now = p.clock().now();
      if (op == QZOS_TIMER_ADD_INTERVAL) {
        node->due = now;  // an interval fires at once, then every period
        node->period = periodMicros(milliseconds);
      } else {
        node->due = now + periodMicros(milliseconds);
      }
      std::unique_ptr<qzosTimerNode>* tail = &list.head;
      while (*tail) tail = &(*tail)->next;
      *tail = std::move(node);
      return 0;
    }
    case QZOS_TIMER_REMOVE_INTERVAL:
    case QZOS_TIMER_REMOVE_TIMEOUT:
      if (qzosTimerNode* node = qzosFindTimer(op - 2, key, nullptr)) unlinkTimer(list, node);
      return 0;
    case QZOS_TIMER_RESTART_INTERVAL:
      if (qzosTimerNode* node = qzosFindTimer(QZOS_TIMER_KIND_INTERVAL, key, nullptr)) {
        node->armed = true;
        node->due = p.clock().now();
        node->period = periodMicros(milliseconds);
      }
      return 0;
    default:
      return 0;
  }
}

qzosTimerNode* qzosFindTimer(int kind, qzObjectId key, qzosTimerNode** next) {
  for (qzosTimerNode* n = platform().timers().head.get(); n; n = n->next.get()) {
    if (n->kind == kind && n->key == key) {
      if (next) *next = n->next.get();
      return n;
    }
  }
  if (next) *next = nullptr;
  return nullptr;
}

qzosTimerNode* qzosNextFiredTimer(qzosTimerNode* node, int* kind, qzObjectId* key) {
  qz::TimerList& list = platform().timers();
  *kind = QZOS_TIMER_NOTHING_FIRED;
  // The cursor may name a timer removed since the last call: start again at the head then.
  if (!node || !list.contains(node)) node = list.head.get();
  if (!node) return nullptr;
  qzosTimerNode* next = node->next.get();
  if (node->fired) {
    *key = node->key;
    if (node->kind == QZOS_TIMER_KIND_TIMEOUT) {
      *kind = QZOS_TIMER_KIND_TIMEOUT;
      unlinkTimer(list, node);
    } else {
      *kind = QZOS_TIMER_KIND_INTERVAL;
      node->fired = 0;
    }
  }
  return next;
}

int qzosFireDueTimers() {
  uint64_t now = platform().clock().now();
  int count = 0;
  for (qzosTimerNode* n = platform().timers().head.get(); n; n = n->next.get()) {
    if (!n->armed || n->due > now) continue;
    n->fired = 1;
    ++count;
    if (n->kind == QZOS_TIMER_KIND_INTERVAL && n->period > 0) {
      n->due += n->period;
      if (n->due <= now) n->due = now + n->period;  // late: no burst of catch-up firings
    } else {
      n->armed = false;
    }
  }
  return count;
}

bool qzosNextTimerDue(qzTimeVal* when) {
  bool any = false;
  uint64_t earliest = 0;
  for (const qzosTimerNode* n = platform().timers().head.get(); n; n = n->next.get()) {
    if (!n->armed) continue;
    if (!any || n->due < earliest) earliest = n->due;
    any = true;
  }
  if (any && when) {
    when->seconds = static_cast<uint32_t>(earliest / 1'000'000u);
    when->microseconds = static_cast<uint32_t>(earliest % 1'000'000u);
  }
  return any;
}

bool qzosTimerFired(const qzosTimerNode* node) { return node && node->fired; }

// ---- mutexes ----------------------------------------------------------------------------------------------------

struct qzosMutex {
  std::recursive_mutex mutex;
};

qzosMutex* qzosCreateMutex() {
  try {
    return std::make_unique<qzosMutex>().release();  // the caller owns it until qzosDeleteMutex
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void qzosDeleteMutex(qzosMutex* mutex) { std::unique_ptr<qzosMutex> doomed(mutex); }

void qzosLockMutex(qzosMutex* mutex) { mutex->mutex.lock(); }

int qzosTryLockMutex(qzosMutex* mutex) { return mutex->mutex.try_lock() ? 1 : 0; }

void qzosUnlockMutex(qzosMutex* mutex) { mutex->mutex.unlock(); }

// ---- console ------------------------------------------------------------------------------------------------------

void qzosConsoleWrite(int stream, std::string_view text) {
  std::string out = qzosToSystemText(text);
  FILE* f = stream == 2 ? stderr : stdout;
  std::fwrite(out.data(), 1, out.size(), f);
  if (stream == 2) std::fflush(f);
}

namespace {

void consolePrint(int stream, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    qzosConsoleWrite(stream, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  qzosConsoleWrite(stream, big);
}

}  // namespace

void qzosDebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consolePrint(1, format, args);
  va_end(args);
}

void qzosErrorPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consolePrint(2, format, args);
  va_end(args);
}

// ---- temporary files ----------------------------------------------------------------------------------------------

namespace {

bool makeTempFolder(qz::Platform& p) {
  const char* base = getenv("TMPDIR");
  std::string pattern = (base && base[0] == '/') ? base : "/tmp";
  if (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/corvalune-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;  // made with mode 0700
  p.tempFolder = pattern;
  return true;
}

}  // namespace

char* qzosTempName(std::span<char> buffer) {
  if (buffer.empty()) return nullptr;
  buffer[0] = '\0';
  qz::Platform& p = platform();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (p.tempFolder.empty() && !makeTempFolder(p)) return nullptr;
    std::string name = p.tempFolder + "/tmp-XXXXXX";
    int fd = mkstemp(name.data());  // the file exists, mode 0600, before its name is handed out
    if (fd < 0) {
      if (errno == ENOENT) {  // our folder went away: make a new one once
        p.tempFolder.clear();
        continue;
      }
      return nullptr;
    }
    close(fd);
    if (!qzosFromSystemText(name, buffer)) {
      unlink(name.c_str());
      return nullptr;
    }
    return buffer.data();
  }
  return nullptr;
}

// ---- small services -----------------------------------------------------------------------------------------------

uint32_t qzosGetPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  unsigned __int128 bytes = static_cast<unsigned __int128>(pages) * static_cast<unsigned long>(pageSize);
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

int qzosIsGraphChar(int code) {
  // Texts are Latin-1 whatever the process locale: its printable non-blank characters.
  return (code >= 33 && code <= 126) || (code >= 161 && code <= 255) ? 1 : 0;
}

void qzosOpenCatalog(std::string_view, int) {}

void qzosCloseCatalog() {}

const char* qzosGetCatalogString(int, const char* defaultText) { return defaultText; }
