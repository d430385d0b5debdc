// The "system" library: its command and constants tables, its open routine, and its commands for stopwatch timers
// and waits, dates, catalogs, memory information, the error road (End, GetErrorName, GetLastError, ExitOnError,
// DebugOutput), debug output, sorting, the base functions on script values, the requesters, the clipboard and
// web addresses. The handlers read and check arguments; the work is in timers.cpp, dates.cpp, sort.cpp,
// requests.cpp and the platform layer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "libs/system/dates.h"
#include "libs/system/orphans.h"
#include "libs/system/requests.h"
#include "libs/system/sort.h"
#include "libs/system/timers.h"
#include "platform/display.h"
#include "platform/qzos.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "runtime/road/messages.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"
#include "vm/number.h"
#include "vm/object.h"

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
  int answer = 0;
  {
    RequesterOpenScope open;
    answer = qzosSystemRequestPlain(L, title.c_str(), text.c_str(), buttons.c_str());
  }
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

// ---- base functions on script values

// GetProgramInfo's kinds of program.
constexpr int kQzProgramTypeScript = 0, kQzProgramTypeApplet = 1, kQzProgramTypeProgram = 2;

// GetType's numbers for the VM's value tags; a boolean (and anything else) is -1.
int TypeConstant(int tag) {
  switch (tag) {
    case kVmTagNil: return 0;
    case kVmTagNumber: return 2;
    case kVmTagString: return 3;
    case kVmTagTable: return 4;
    case kVmTagFunction: return 5;
    case kVmTagUserdata: return 8;
    case kVmTagPointer: return 9;
    case kVmTagThread: return 10;
    default: return -1;
  }
}

int SysGetType(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmPushNumber(L, TypeConstant(VmType(L, 1)));
  return 1;
}

int SysIIf(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  bool condition = false;
  switch (VmType(L, 1)) {
    case kVmTagNil: condition = false; break;
    case kVmTagNumber: condition = VmToNumber(L, 1) != 0; break;
    case kVmTagString: condition = VmStrLen(L, 1) != 0; break;
    default: return kErrWrongDataType;
  }
  VmPushValue(L, condition ? 2 : 3);
  return 1;
}

// The number of items of the list at the index: indices 0, 1, ... up to the first nil. Every list command counts
// first, so the count reads the table directly: index 0 from the hash part, then the array part (keys 1 up) until
// its first nil, and past its end from the hash part again.
int ListCount(qzVmState* L, int table) {
  qzVmTable* t = VmTab(VmIndexToValue(L, table));
  if (VmTableGetInt(t, 0)->tag == kVmTagNil) return 0;
  int count = 1;
  const qzVmValue* array = t->array;
  const int32_t size = t->sizearray;
  while (count <= size && array[count - 1].tag != kVmTagNil) ++count;
  if (count <= size) return count;
  while (count < INT32_MAX && VmTableGetInt(t, count)->tag != kVmTagNil) ++count;
  return count;
}

// A list position argument: the number truncated, or -1 when it is absent.
int PositionArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmOptNumber(L, index, -1)); }

int SysListItems(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmCheckTable(L, 1);
  VmPushNumber(L, ListCount(L, 1));
  return 1;
}

int SysInsertItem(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  VmCheckTable(L, 1);
  const int count = ListCount(L, 1);
  int position = PositionArg(L, 3);
  if (position < 0 || position > count) position = count;
  for (int i = count; i > position; --i) {
    VmRawGetIndex(L, 1, i - 1);
    VmRawSetIndex(L, 1, i);
  }
  VmPushValue(L, 2);
  VmRawSetIndex(L, 1, position);
  return 0;
}

int SysRemoveItem(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  VmCheckTable(L, 1);
  const int count = ListCount(L, 1);
  if (count == 0) return 0;
  int position = PositionArg(L, 2);
  if (position < 0 || position >= count) position = count - 1;
  VmRawGetIndex(L, 1, position);  // the result, kept below the moves
  const int removed = VmGetTop(L);
  for (int i = position; i + 1 < count; ++i) {
    VmRawGetIndex(L, 1, i + 1);
    VmRawSetIndex(L, 1, i);
  }
  VmPushNil(L);
  VmRawSetIndex(L, 1, count - 1);
  VmSetTop(L, removed);
  return 1;
}

int SysUnpack(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmCheckTable(L, 1);
  const int count = ListCount(L, 1);
  // Results beyond 999 would read as an error code; the stack has room for fewer anyway.
  if (count >= kQzFirstErrorCode || !VmCheckStack(L, count)) return kErrStackOverflow;
  for (int i = 0; i < count; ++i) VmRawGetIndex(L, 1, i);
  return count;
}

// A global function of the script, by name (nil when there is none).
void PushGlobal(qzVmState* L, const char* name) {
  VmPushString(L, name);
  VmGetTable(L, kVmGlobalsIndex);
}

int SysPairs(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmCheckTable(L, 1);
  PushGlobal(L, "nextitem");
  VmPushValue(L, 1);
  VmPushNil(L);
  return 3;
}

int SysNextItem(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  VmCheckTable(L, 1);
  VmSetTop(L, 2);  // a missing key is nil: the first entry
  if (VmNext(L, 1)) return 2;
  VmPushNil(L);
  return 1;
}

int SysIPairs(qzVmState* L) {
  const int n = VmGetTop(CheckArgCount(L, 1, 2));
  VmCheckTable(L, 1);
  if (n < 2) {
    PushGlobal(L, "ipairs");
    VmPushValue(L, 1);
    VmPushNumber(L, 0);
    return 3;
  }
  // The step after the largest index has nowhere to go: the loop ends there rather than wrapping around.
  const int32_t current = qzDoubleToInt32Clamped(VmCheckNumber(L, 2));
  if (current == INT32_MAX) return 0;
  const int next = current + 1;
  VmRawGetIndex(L, 1, next);
  if (VmType(L, -1) == kVmTagNil) return 0;
  VmPushNumber(L, next);
  VmInsert(L, -2);
  return 2;
}

// Pushes the raw "__metatable" field of the table at the index; false (nothing pushed) when it is nil.
bool PushProtectionField(qzVmState* L, int metatable) {
  VmPushString(L, "__metatable");
  VmRawGet(L, metatable);
  if (VmType(L, -1) != kVmTagNil) return true;
  VmSetTop(L, -2);
  return false;
}

int SysGetMetaTable(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  if (!VmGetMetatable(L, 1)) {
    VmPushNil(L);
    return 1;
  }
  PushProtectionField(L, VmGetTop(L));
  return 1;
}

int SysSetMetaTable(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  VmCheckTable(L, 1);
  const int type = VmType(L, 2);
  if (type != kVmTagNil && type != kVmTagTable) return kErrTableOrNilExpected;
  if (VmGetMetatable(L, 1)) {
    if (PushProtectionField(L, VmGetTop(L))) return kErrCannotChangeProtectedMetatable;
    VmSetTop(L, 2);
  }
  VmPushValue(L, 2);
  VmSetMetatable(L, 1);
  VmPushValue(L, 1);
  return 1;
}

int SysRawEqual(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  VmPushNumber(L, VmRawEqual(L, 1, 2) ? 1 : 0);
  return 1;
}

int SysRawGet(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  VmCheckTable(L, 1);
  VmPushValue(L, 2);
  VmRawGet(L, 1);
  return 1;
}

int SysRawSet(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  VmCheckTable(L, 1);
  VmPushValue(L, 2);
  VmPushValue(L, 3);
  VmRawSet(L, 1);
  VmPushValue(L, 1);
  return 1;
}

int SysGCInfo(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, VmGetGCCount(L));
  VmPushNumber(L, VmGetGCThreshold(L));
  return 2;
}

int SysCollectGarbage(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  const double threshold = VmOptNumber(L, 1, 0);
  VmSetGCThreshold(L, threshold > 0 ? VmNumberToUInt32(threshold) : 0);
  FreeOrphanedObjects(kQzOrphanAllKinds);
  return 0;
}

int SysError(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  // The text is the whole message, shown as it is (never read as a format).
  SetErrorText(VmCheckString(L, 1, nullptr));
  return kErrScriptMessage;
}

int SysGetConstant(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const char* name = VmCheckString(L, 1, nullptr);
  const char* text = nullptr;
  double number = 0;
  if (int rc = ParseConstantName(L, name, nullptr, &text, &number)) return rc;
  if (text != nullptr) VmPushString(L, text);
  else VmPushNumber(L, number);
  return 1;
}

int SysGetVersion(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  VmNewTable(L);
  SetFieldString(L, "application", "CorvalunePlayer");
  SetFieldString(L, "version", "4.5");
  SetFieldString(L, "version_date", "02.01.10");
  SetFieldString(L, "kernel", "4.5");
  SetFieldString(L, "kernel_date", "02.01.10");
  SetFieldNumber(L, "beta", 0);
  // The platform that runs the script, so that a script choosing paths by platform gets ones that work here.
  SetFieldString(L, "platform", "Linux");
  return 1;
}

int SysGetSystemInfo(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmNewTable(L);
  return 1;
}

int SysGetCommandLine(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  const qzCmdLineConfig* config = GetClargsRecord(L);
  VmNewTable(L);
  const int list = VmGetTop(L);
  int count = 0;
  for (const qzScriptArgument* a = config != nullptr ? config->scriptArguments : nullptr; a != nullptr; a = a->next) {
    VmNewTable(L);
    SetFieldString(L, "arg", a->name != nullptr ? a->name : "");
    SetFieldString(L, "param", a->value != nullptr ? a->value : "");
    VmRawSetIndex(L, list, count++);
  }
  VmPushNumber(L, count);
  return 2;
}

int SysGetProgramInfo(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  const qzCmdLineConfig* config = GetClargsRecord(L);
  if (config == nullptr) {
    VmPushNumber(L, kQzProgramTypeScript);
    VmPushString(L, "");
    VmPushString(L, "");
    return 3;
  }
  if (gAppletOffset != 0 || std::strcmp(config->appletPath, config->executablePath) == 0) {
    VmPushNumber(L, kQzProgramTypeProgram);
    VmPushString(L, config->executablePath);
    return 2;
  }
  VmPushNumber(L, config->fileIsApplet != 0 ? kQzProgramTypeApplet : kQzProgramTypeScript);
  VmPushString(L, config->appletPath);
  VmPushString(L, config->executablePath);
  return 3;
}

// ---- requesters

// An optional text argument: its text up to a zero byte, or "" when it is absent or nil.
std::string OptText(qzVmState* L, int index) {
  if (VmGetTop(L) < index || VmType(L, index) == kVmTagNil) return {};
  return VmCheckString(L, index, nullptr);
}

int SysFileRequest(qzVmState* L) {
  CheckArgCount(L, 2, 5);
  const std::string title = VmCheckString(L, 1, nullptr);
  const std::string pattern = VmCheckString(L, 2, nullptr);
  const int mode = qzDoubleToInt32Clamped(VmOptNumber(L, 3, 0));
  const std::string path = OptText(L, 4), file = OptText(L, 5);
  constexpr int kMultiSelect = 1;
  if (mode >= 3) return kErrWrongUsage;
  qzFileRequestReply reply;
  {
    RequesterOpenScope open;
    if (int rc = qzosFileRequest(L, title.c_str(), pattern.c_str(), mode, path.empty() ? nullptr : path.c_str(),
                                 file.empty() ? nullptr : file.c_str(), &reply))
      return rc;
  }
  const std::vector<std::string> paths = ReplyPaths(reply);
  if (mode != kMultiSelect) {
    const std::string chosen = paths.empty() ? std::string() : paths.front();
    VmPushBytes(L, chosen.data(), chosen.size());
    return 1;
  }
  // The paths from index 0, and an empty text after the last (alone when cancelled).
  VmNewTable(L);
  int index = 0;
  for (const std::string& p : paths) {
    VmPushBytes(L, p.data(), p.size());
    VmRawSetIndex(L, -2, index++);
  }
  VmPushString(L, "");
  VmRawSetIndex(L, -2, index);
  return 1;
}

int SysPathRequest(qzVmState* L) {
  CheckArgCount(L, 1, 3);
  const std::string title = VmCheckString(L, 1, nullptr);
  const int mode = qzDoubleToInt32Clamped(VmOptNumber(L, 2, 0));
  const std::string path = OptText(L, 3);
  constexpr int kNormal = 0, kSaveMode = 2;
  if (mode != kNormal && mode != kSaveMode) return kErrWrongUsage;
  std::optional<std::string> chosen;
  {
    RequesterOpenScope open;
    if (int rc = qzosPathRequest(L, title.c_str(), mode, path.empty() ? nullptr : path.c_str(), &chosen)) return rc;
  }
  const std::string result = chosen.value_or("");
  VmPushBytes(L, result.data(), result.size());
  return 1;
}

int SysStringRequest(qzVmState* L) {
  CheckArgCount(L, 2, 6);
  const std::string title = VmCheckString(L, 1, nullptr);
  const std::string text = VmCheckString(L, 2, nullptr);
  const std::string defaultText = OptText(L, 3);
  const int kind = qzDoubleToInt32Clamped(VmOptNumber(L, 4, 0));
  const int maxLength = qzDoubleToInt32Clamped(VmOptNumber(L, 5, 0));
  const int password = VmOptNumber(L, 6, 0) != 0 ? 1 : 0;
  constexpr int kAll = 0, kNumerical = 3;
  if (kind != kAll && kind != kNumerical) return kErrWrongUsage;
  std::string entered;
  int rc = 0;
  {
    RequesterOpenScope open;
    rc = qzosStringRequest(L, title.c_str(), text.c_str(), defaultText.c_str(), kind, maxLength, password, &entered);
  }
  if (rc != 0 && rc != kErrUserAbort) return rc;
  if (rc == kErrUserAbort) entered.clear();
  VmPushBytes(L, entered.data(), entered.size());
  VmPushNumber(L, rc == 0 ? 1 : 0);
  return 2;
}

// ---- the clipboard

int SysSetClipboard(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int kind = qzDoubleToInt32Clamped(VmCheckNumber(L, 1));
  if (kind == QZOS_CLIPBOARD_TEXT) {
    size_t length = 0;
    const char* text = VmCheckString(L, 2, &length);
    return qzosSetClipboard(kind, {text, length}, nullptr);
  }
  if (kind != QZOS_CLIPBOARD_IMAGE) return kErrWrongUsage;
  qzBrush* brush = nullptr;
  if (int rc = FindBrush(GetObjectRef(L, 2), &brush, 0)) return rc;
  qzClipboardPicture picture;
  if (int rc = PictureFromBrush(*brush, &picture)) return rc;
  return qzosSetClipboard(kind, {}, &picture);
}

int SysGetClipboard(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  int kind = QZOS_CLIPBOARD_EMPTY;
  std::string text;
  qzClipboardPicture picture;
  if (int rc = qzosGetClipboard(&kind, &text, &picture)) return rc;
  VmPushNumber(L, kind);
  if (kind == QZOS_CLIPBOARD_TEXT) {
    VmPushBytes(L, text.data(), text.size());
    return 2;
  }
  if (kind != QZOS_CLIPBOARD_IMAGE) return 1;
  qzObjectId id;
  if (int rc = BrushFromPicture(picture, &id)) return rc;
  PushObjectRef(L, id);
  return 2;
}

int SysPeekClipboard(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  int kind = QZOS_CLIPBOARD_EMPTY;
  if (int rc = qzosGetClipboardType(&kind)) return rc;
  VmPushNumber(L, kind);
  return 1;
}

int SysClearClipboard(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return qzosClearClipboard();
}

// ---- web addresses

int SysOpenURL(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string address = VmCheckString(L, 1, nullptr);
  qzosOpenURL(address.c_str());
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
