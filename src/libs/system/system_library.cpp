// The "system" library: its command and constants tables, its open routine, and its commands for stopwatch timers
// and waits, the error road (End, GetErrorName, GetLastError, ExitOnError, DebugOutput) and debug output. The
// handlers read and check arguments; the timers are in timers.cpp.
#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "libs/system/timers.h"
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
