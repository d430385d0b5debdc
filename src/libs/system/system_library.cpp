// The "system" library: its command and constants tables, its open routine, and the commands of the error road
// (End, GetErrorName, GetLastError, ExitOnError, DebugOutput) and of debug output.
#include <cstdio>
#include <string>

#include "base/error_state.h"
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
  return RegisterLibraryTables(L, "system", gSystemCommands, gSystemConstants);
}
