// The "system" library: its command and constants tables, its open routine, and its commands for stopwatch timers
// and waits, dates, catalogs, memory information, the error road (End, GetErrorName, GetLastError, ExitOnError,
// DebugOutput), debug output and sorting. The handlers read and check arguments; the work is in timers.cpp,
// dates.cpp and sort.cpp.
#include <cstdio>
#include <ctime>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/display.h"
#include "libs/system/dates.h"
#include "libs/system/sort.h"
#include "libs/system/timers.h"
#include "platform/display.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "runtime/road/messages.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

// A switch argument: nil, False, 0 and the empty string are off.
bool IsOn(qzVmState* L, int index) {
  switch (VmType(L, index)) {
    case kVmTagNil: return false;
    case kVmTagBoolean: return VmToBoolean(L, index);
    case kVmTagNumber: return VmToNumber(L, index) != 0;
    case kVmTagString: return VmStrLen(L, index) != 0;
    default: return true;
  }
}

// The system time, which follows the monotonic clock: timers and waits never jump when the wall clock is set.
qzTimeVal Now() {
  qzTimeVal now;
  qzosGetSysTime(&now);
  return now;
}

// The timer named by argument 1, in *timer; else the error: 1041 for a handle, 1181 with the number.
int TimerArg(qzVmState* L, qzTimer** timer) {
  const qzObjectId id = GetObjectRef(L, 1);
  *timer = FindTimer(id);
  if (*timer != nullptr) return 0;
  if (id.handle != 0) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindTimer;
}

int SysStartTimer(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  bool automatic = false;
  const int32_t number = GetNewObjectId(L, 1, &automatic);
  qzTimer* timer = nullptr;
  if (int rc = StartTimer(number, automatic, Now(), &timer)) return rc;
  if (!automatic) return 0;
  PushObjectRef(L, timer->id);
  return 1;
}

int SysStopTimer(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzTimer* timer = nullptr;
  if (int rc = TimerArg(L, &timer)) return rc;
  FreeTimer(timer);
  return 0;
}

int SysGetTimer(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  qzTimer* timer = nullptr;
  if (int rc = TimerArg(L, &timer)) return rc;
  VmPushNumber(L, static_cast<double>(TimerElapsedMs(*timer, Now())));
  return 1;
}

int SysPauseTimer(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzTimer* timer = nullptr;
  if (int rc = TimerArg(L, &timer)) return rc;
  PauseTimer(*timer, Now());
  return 0;
}

int SysResumeTimer(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzTimer* timer = nullptr;
  if (int rc = TimerArg(L, &timer)) return rc;
  ResumeTimer(*timer, Now());
  return 0;
}

int SysResetTimer(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  qzTimer* timer = nullptr;
  if (int rc = TimerArg(L, &timer)) return rc;
  const int32_t milliseconds = qzDoubleToInt32Clamped(VmOptNumber(L, 2, 0));
  // A timer cannot have run for less than no time.
  if (milliseconds < 0) return kErrWrongUsage;
  ResetTimer(*timer, milliseconds, Now());
  return 0;
}

// The waits pump events; a close request or a quit ends them early and sets the stop flag, which ends the script
// before its next instruction, so the command itself returns normally.
int SysWaitTimer(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  qzTimer* timer = nullptr;
  if (int rc = TimerArg(L, &timer)) return rc;
  const double milliseconds = VmCheckNumber(L, 2);
  const bool reset = VmOptNumber(L, 3, 1) != 0;
  if (timer->paused) return kErrWrongUsage;
  const qzObjectId id = timer->id;
  if (int32_t rest = TimerWaitMs(*timer, qzDoubleToInt32Clamped(milliseconds), Now())) qzosWaitTime(L, rest);
  // The wait ran no script code, but look the timer up again rather than trust a pointer across it.
  timer = FindTimer(id);
  if (reset && timer != nullptr) ResetTimer(*timer, 0, Now());
  return 0;
}

int SysWait(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const double time = VmCheckNumber(L, 1);
  const int unit = qzDoubleToInt32(VmOptNumber(L, 2, kQzWaitTicks));
  if (int32_t milliseconds = WaitDurationMs(time, unit)) qzosWaitTime(L, milliseconds);
  return 0;
}

// ---- dates

// The local date and time now, from the platform's wall clock, which the locale's texts read too.
std::tm LocalNow() {
  qzosDate date{};
  qzosGetLocalDate(&date);
  std::tm local{};
  local.tm_sec = date.second;
  local.tm_min = date.minute;
  local.tm_hour = date.hour;
  local.tm_mday = date.day;
  local.tm_mon = date.month;
  local.tm_year = date.year - 1900;
  return local;
}

int PushText(qzVmState* L, const std::string& text) {
  VmPushBytes(L, text.data(), text.size());
  return 1;
}

// A text of qzosGetDateString: kind 0 the locale's short date, kind 3 the weekday name.
int PushDateString(qzVmState* L, int kind) {
  char first[64] = {}, second[64] = {};
  qzosGetDateString(kind, first, second);
  VmPushString(L, first);
  return 1;
}

int SysGetDate(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  const int kind = qzDoubleToInt32(VmOptNumber(L, 1, 0));
  if (kind == 0) return PushDateString(L, 0);
  return PushText(L, FormatDateTime(LocalNow()));
}

int SysGetTime(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  const bool withSeconds = VmOptNumber(L, 1, 0) != 0;
  return PushText(L, FormatClockTime(LocalNow(), withSeconds));
}

int SysGetWeekday(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return PushDateString(L, 3);
}

int SysGetDateNum(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int type = qzDoubleToInt32(VmCheckNumber(L, 1));
  VmPushNumber(L, DateNumber(LocalNow(), type));
  return 1;
}

int SysCompareDates(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  size_t length1 = 0, length2 = 0;
  const char* date1 = VmCheckString(L, 1, &length1);
  const char* date2 = VmCheckString(L, 2, &length2);
  const bool dateOnly = VmOptNumber(L, 3, 0) != 0;
  int result = 0;
  if (int rc = CompareDateTexts({date1, length1}, {date2, length2}, dateOnly, &result)) return rc;
  VmPushNumber(L, result);
  return 1;
}

// ---- catalogs and memory

int SysOpenCatalog(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  size_t length = 0;
  const char* name = VmCheckString(L, 1, &length);
  const int version = qzDoubleToInt32(VmOptNumber(L, 2, 0));
  qzosOpenCatalog({name, length}, version);
  return 0;
}

int SysCloseCatalog(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzosCloseCatalog();
  return 0;
}

int SysGetCatalogString(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int id = qzDoubleToInt32(VmCheckNumber(L, 1));
  size_t length = 0;
  const char* fallback = VmCheckString(L, 2, &length);
  const char* text = qzosGetCatalogString(id, fallback);
  // The default comes back whole, even with zero bytes inside.
  if (text == fallback) VmPushBytes(L, fallback, length);
  else VmPushString(L, text != nullptr ? text : "");
  return 1;
}

int SysGetMemoryInfo(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int type = qzDoubleToInt32(VmCheckNumber(L, 1));
  constexpr int kChipMemory = 0, kFastMemory = 1;
  if (type != kChipMemory && type != kFastMemory) return kErrWrongUsage;
  VmPushNumber(L, static_cast<double>(qzosGetPhysicalMemory()));
  return 1;
}

// ---- sorting

// The items of a table from index 0, compared by the VM's less-than or by a script function; the pivot is kept
// in a stack slot of the command's frame. Every comparison leaves the stack as it found it.
class TableItems final : public SortItems {
 public:
  TableItems(qzVmState* L, int table, int compare, int pivot)
      : L_(L), table_(table), compare_(compare), pivot_(pivot), top_(VmGetTop(L)) {}

  int Before(int64_t a, int64_t b, bool* before) override {
    if (compare_ == 0) {
      Push(a);
      Push(b);
      *before = VmLessThan(L_, -2, -1, 1);
      VmSetTop(L_, top_);
      return 0;
    }
    VmPushValue(L_, compare_);
    Push(a);
    Push(b);
    const int rc = VmCall(L_, 2, 1);
    // The function's result as a number: only a nonzero number means "before" (True converts to 0).
    *before = rc == 0 && VmToNumber(L_, -1) != 0;
    VmSetTop(L_, top_);
    return rc;
  }
  void Swap(int64_t a, int64_t b) override {
    Push(a);
    Push(b);
    VmRawSetIndex(L_, table_, Index(a));
    VmRawSetIndex(L_, table_, Index(b));
  }
  void SetPivot(int64_t i) override {
    Push(i);
    VmReplace(L_, pivot_);
  }

 private:
  static int Index(int64_t i) { return static_cast<int>(i); }
  void Push(int64_t i) {
    if (i == kQzSortPivot) VmPushValue(L_, pivot_);
    else VmRawGetIndex(L_, table_, Index(i));
  }

  qzVmState* L_;
  int table_, compare_, pivot_, top_;
};

int SysSort(qzVmState* L) {
  const int n = VmGetTop(CheckArgCount(L, 1, 2));
  VmCheckTable(L, 1);
  // Room for the pivot and the values of a comparison, with the function's arguments.
  if (!VmCheckStack(L, 40)) return kErrStackOverflow;
  int compare = 0;
  if (n >= 2) {
    VmCheckFunction(L, 2);
    compare = 2;
  }
  // The items run from index 0 to the first nil; without a function also to the first empty text (a number's
  // text is never empty, so only strings need looking at).
  int64_t count = 0;
  for (; count < INT32_MAX; ++count) {
    VmRawGetIndex(L, 1, static_cast<int>(count));
    const int type = VmType(L, -1);
    const bool end = type == kVmTagNil || (compare == 0 && type == kVmTagString && VmStrLen(L, -1) == 0);
    VmSetTop(L, -2);
    if (end) break;
  }
  VmPushNil(L);
  TableItems items(L, 1, compare, VmGetTop(L));
  return QuickSort(items, count);
}

int SysEnd(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  RequestStop();
  return 0;
}

int SysGetErrorName(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int code = qzDoubleToInt32(VmCheckNumber(L, 1));
  const std::string text = FormatErrorMessage(L, code, nullptr, nullptr);
  VmPushBytes(L, text.data(), text.size());
  return 1;
}

int SysGetLastError(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, gErrorState.lastError);
  return 1;
}

int SysExitOnError(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  SetRuntimeOption(kQzTagExitOnError, IsOn(L, 1) ? 1 : 0);
  return 0;
}

int SysDebugOutput(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  gErrorState.debugOutput = IsOn(L, 1) ? 1 : 0;
  return 0;
}

// The text DebugPrint shows for a value: the script's global "tostring" when there is one, else the value's own
// text (numbers in "%.14g"), or its type and address.
std::string ValueText(qzVmState* L, int index) {
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  if (VmType(L, -1) == kVmTagFunction) {
    VmPushValue(L, index);
    // A "tostring" that fails or gives no text leaves the value's own text.
    if (VmCall(L, 1, 1) == 0 && (VmType(L, -1) == kVmTagString || VmType(L, -1) == kVmTagNumber)) {
      std::string text(VmToString(L, -1), VmStrLen(L, -1));
      VmSetTop(L, -2);
      return text;
    }
  }
  VmSetTop(L, -2);
  switch (VmType(L, index)) {
    case kVmTagNumber: {
      char buf[kVmNumberBufferSize];
      return std::string(buf, VmFormatNumber(VmToNumber(L, index), buf));
    }
    case kVmTagString: return std::string(VmToString(L, index), VmStrLen(L, index));
    case kVmTagNil: return "Nil";
    case kVmTagBoolean: return VmToBoolean(L, index) ? "True" : "False";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s: %p", VmTypeName(VmType(L, index)), VmToAddress(L, index));
      return buf;
    }
  }
}

// The message box: the chosen button's number (the last button 0). The icon is read but boxes here show none.
int SysSystemRequest(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  // The texts end at their first zero byte, as the message box shows them.
  const std::string title = VmCheckString(L, 1, nullptr);
  const std::string text = VmCheckString(L, 2, nullptr);
  const std::string buttons = VmCheckString(L, 3, nullptr);
  if (VmGetTop(L) >= 4) VmCheckNumber(L, 4);
  // The current display knows a requester is open while the box is shown.
  qzDisplay* display = CurrentDisplay();
  if (display != nullptr) display->requesterOpen = 1;
  const int answer = qzosSystemRequestPlain(L, title.c_str(), text.c_str(), buttons.c_str());
  if (display != nullptr) display->requesterOpen = 0;  // a modal box runs no script: the display is still there
  if (answer < 0) return kErrOutOfMemory;
  VmPushNumber(L, answer);
  return 1;
}

int SysDebugPrint(qzVmState* L) {
  CheckArgCount(L, 1, 0);
  const int n = VmGetTop(L);
  std::string line;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) line += ' ';
    line += ValueText(L, i);
  }
  line += '\n';
  qzosConsoleWrite(1, line);
  return 0;
}

}  // namespace

extern const qzCommand gSystemCommands[] = {
#include "libs/system/system_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gSystemConstants[] = {
#include "libs/system/system_constants.inc"
    {nullptr, nullptr, 0}};

int OpenSystemLibrary(qzVmState* L) {
  VmSetLastErrorReader(SysGetLastError);
  SetSystemLibraryStartTime(Now());
  return RegisterLibraryTables(L, "system", gSystemCommands, gSystemConstants);
}
