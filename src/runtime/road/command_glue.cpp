// The command glue shared by every handler.
#include "runtime/road/command_glue.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "base/number.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/commands.h"
#include "runtime/road/messages.h"
#include "runtime/road/option_tags.h"
#include "runtime/utility.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

constexpr std::size_t kMaxConstantName = 64;

[[noreturn]] void RaiseWithNumber(qzVmState* L, int code, int32_t number) {
  SetErrorNumber(number);
  VmRaiseError(L, code);
}

[[noreturn]] void RaiseWithText(qzVmState* L, int code, const char* text) {
  SetErrorText(text);
  VmRaiseError(L, code);
}

// Reads a decimal number at the start of text as strtod does, in the C notation whatever the process locale;
// *end receives the first character after it, or text itself when there is none.
double ReadDecimal(const char* text, const char** end) {
  // Made once, on the first call, and kept. Plain strtod would follow the process locale, and one
  // with a decimal comma would read "1.5" as 1.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* stop = nullptr;
  const double value = strtod_l(text, &stop, cLocale);
  *end = stop;
  return value;
}

// Shared by the argument reader and the field reader; field chooses whether an error carries the
// key or the argument index. Text after the number that does not start with "%" is ignored, so "12
// px" gives 12.
double PercentOf(qzVmState* L, const char* text, double base, bool over100, bool* fraction, int index, bool field,
                 const char* key) {
  const char* end = nullptr;
  const double value = ReadDecimal(text, &end);
  // Does not return, as both helpers raise; the checks below rely on that.
  auto fail = [&]() {
    if (field) RaiseWithText(L, kErrInvalidPercentFormat, key);
    RaiseWithNumber(L, kErrInvalidPercentFormat, index);
  };
  // Nothing was read, as for "abc" or an empty text.
  if (end == text) fail();
  if (*end != '%') return value;
  if (value < 0 || (value > 100 && !over100)) fail();
  // With base 640, "50%" gives 640 * 50 / 100 = 320. With base 0 it gives 0.5 and sets fraction,
  // which marks the result as a share and not a size.
  if (base != 0) return base * value / 100;
  if (fraction != nullptr) *fraction = true;
  return value / 100;
}

// Pushes table[key] (raw access keeps metamethods of the script out of option reading).
void PushField(qzVmState* L, int table, const char* key) {
  // The key goes on the stack before the table is read, so a negative table index would by then
  // count from the wrong slot.
  VmPushString(L, key);
  VmGetTable(L, table);
}

}  // namespace

qzVmState* CheckArgCount(qzVmState* L, int min, int max) {
  const int n = VmGetTop(L);
  // Tested first, because further down a max of 0 means no upper limit.
  if (min == 0 && max == 0) {
    if (n >= 1) VmRaiseError(L, kErrTooManyArguments);
    return L;
  }
  if (n < min) VmRaiseError(L, kErrNotEnoughArguments);
  if (max >= 1 && n > max) VmRaiseError(L, kErrTooManyArguments);
  return L;
}

qzObjectId GetObjectRef(qzVmState* L, int index) {
  qzObjectId id;
  // The pointer is kept in handle and number is left alone; PushObjectRef later tells the two
  // forms apart by handle != 0.
  if (VmType(L, index) == kVmTagPointer) {
    id.handle = reinterpret_cast<uintptr_t>(VmToUserdata(L, index));
    return id;
  }
  id.number = qzDoubleToInt32(VmCheckNumber(L, index));
  return id;
}

int32_t GetNewObjectId(qzVmState* L, int index, bool* automatic) {
  // The <= also takes in an argument that was not passed.
  const bool isNil = VmType(L, index) <= kVmTagNil;
  if (automatic != nullptr) *automatic = isNil;
  if (isNil) return 0;
  return qzDoubleToInt32(VmCheckNumber(L, index));
}

qzObjectId GetNewObjectRef(qzVmState* L, int index, bool* automatic) {
  // A local flag is needed here: the caller's pointer may be null, and a returned 0 alone could
  // also be an explicit id 0.
  bool isNil = false;
  const int32_t number = GetNewObjectId(L, index, &isNil);
  if (automatic != nullptr) *automatic = isNil;
  return isNil ? QZ_AUTOMATIC_ID : qzObjectId{number, 0};
}

// The out values are written only on success. For "#RED+1" the scan stops at "+", n is 3 and
// *length becomes 4, so the caller can go on at text + 4.
int ParseConstantName(qzVmState* L, const char* text, std::size_t* length, const char** string, double* number) {
  if (text == nullptr || text[0] != '#') return kErrWrongUsage;
  const char* name = text + 1;
  if (!IsAsciiLetter(name[0]) && name[0] != '_') return kErrGeneralSyntax;
  std::size_t n = 0;
  while (n < kMaxConstantName) {
    const char c = name[n];
    if (!(IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '!')) break;
    ++n;
  }
  const std::string key(name, n);
  const char* s = nullptr;
  double v = 0;
  if (!VmLookupConstant(L, key.c_str(), &s, &v)) return kErrConstantNotFound;
  if (length != nullptr) *length = n + 1;
  if (string != nullptr) *string = s;
  if (number != nullptr) *number = v;
  return 0;
}

double GetNumberOrPercentArg(qzVmState* L, int index, double base, bool over100, bool* fraction) {
  if (fraction != nullptr) *fraction = false;
  switch (VmType(L, index)) {
    case kVmNoValue:
    case kVmTagNil: return 0;
    case kVmTagNumber: return VmToNumber(L, index);
    case kVmTagString: return PercentOf(L, VmToString(L, index), base, over100, fraction, index, false, nullptr);
    default: RaiseWithNumber(L, kErrStringOrNumberExpectedInArgument, index);
  }
}

void PushGlobalFunction(qzVmState* L, const char* name) {
  std::string lower(name);
  // VmRegisterLibrary stores commands under lower-case names, so "OpenFile" has to be looked up as
  // "openfile".
  StringToLower(lower.data());
  VmPushBytes(L, lower.data(), lower.size());
  VmGetTable(L, kVmGlobalsIndex);
}

int RunScriptFunction(qzVmState* L, const char* name, int nresults, std::span<const qzScriptArg> args) {
  if (L == nullptr) return 0;
  VmCheckStack(L, static_cast<int>(args.size()) + 1);
  PushGlobalFunction(L, name);
  int pushed = 0;
  for (const qzScriptArg& a : args) {
    switch (a.kind) {
      // number is 64 bits wide to hold both integer kinds; the cast back to the kind's own width
      // keeps -1 as -1 here and 4294967295 as itself in the next case.
      case qzScriptArg::kInt: VmPushNumber(L, static_cast<double>(static_cast<int32_t>(a.number))); break;
      case qzScriptArg::kUnsigned: VmPushNumber(L, static_cast<double>(static_cast<uint32_t>(a.number))); break;
      case qzScriptArg::kText:
        if (a.text != nullptr) VmPushString(L, a.text);
        else VmPushNil(L);
        break;
      case qzScriptArg::kNil: VmPushNil(L); break;
      case qzScriptArg::kPointer: VmPushPointer(L, a.pointer); break;
      case qzScriptArg::kObjectId: PushObjectRef(L, *a.id); break;
    }
    ++pushed;
  }
  return VmCall(L, pushed, nresults);
}

qzAppletInfo* GetAppletRecord(qzVmState* L) { return static_cast<qzAppletInfo*>(VmGetRegistryPointer(L, "applet")); }

qzCmdLineConfig* GetClargsRecord(qzVmState* L) {
  return static_cast<qzCmdLineConfig*>(VmGetRegistryPointer(L, "clargs"));
}

char* StringToLower(char* text) {
  for (char* p = text; *p != '\0'; ++p) *p = AsciiLower(*p);
  return text;
}

// ---------------------------------------------------------------- table fields

#define QZ_FIELD_PROLOGUE()         \
  PushField(L, table, key);         \
  if (VmType(L, -1) <= kVmTagNil) { \
    VmSetTop(L, -2);                \
    return 0;                       \
  }

namespace {
// Reads the value on the stack top and leaves it there for Found to drop; on the error path it
// drops the value itself before raising.
double FieldNumber(qzVmState* L, const char* key) {
  if (VmType(L, -1) != kVmTagNumber) {
    // A numeric text counts as a number, as for the argument checkers.
    if (VmType(L, -1) == kVmTagString && VmIsNumber(L, -1)) return VmToNumber(L, -1);
    VmSetTop(L, -2);
    RaiseWithText(L, kErrNumberExpectedInTable, key);
  }
  return VmToNumber(L, -1);
}

// Last step of a successful reader: drops the field value, which restores the caller's stack.
int Found(qzVmState* L, bool* found) {
  VmSetTop(L, -2);
  if (found != nullptr) *found = true;
  return 1;
}
}  // namespace

// The prologue pushes the field and returns 0 for nil, with nothing written; otherwise the value
// stays on the stack top until Found. The other field readers follow the same path.
int GetFieldInt(qzVmState* L, int table, const char* key, int32_t* out, bool* found) {
  QZ_FIELD_PROLOGUE();
  *out = qzDoubleToInt32(FieldNumber(L, key));
  return Found(L, found);
}

int GetFieldUnsigned(qzVmState* L, int table, const char* key, uint32_t* out, bool* found) {
  QZ_FIELD_PROLOGUE();
  *out = qzDoubleToColor(FieldNumber(L, key));
  return Found(L, found);
}

int GetFieldNumber(qzVmState* L, int table, const char* key, double* out, bool* found) {
  QZ_FIELD_PROLOGUE();
  *out = FieldNumber(L, key);
  return Found(L, found);
}

int GetFieldNumberOrPercent(qzVmState* L, int table, const char* key, double base, bool over100, double* out,
                            bool* fraction, bool* found) {
  // Comes before the prologue, which may return, so an absent field also leaves fraction false.
  if (fraction != nullptr) *fraction = false;
  QZ_FIELD_PROLOGUE();
  if (VmType(L, -1) == kVmTagNumber) {
    *out = VmToNumber(L, -1);
  } else if (VmType(L, -1) == kVmTagString) {
    const std::string text = VmToString(L, -1);
    *out = PercentOf(L, text.c_str(), base, over100, fraction, 0, true, key);
  } else {
    VmSetTop(L, -2);
    RaiseWithText(L, kErrStringOrNumberExpectedInArgument, key);
  }
  return Found(L, found);
}

int GetFieldObjectRef(qzVmState* L, int table, const char* key, qzObjectId* out, bool* found) {
  QZ_FIELD_PROLOGUE();
  qzObjectId id;
  if (VmType(L, -1) == kVmTagPointer) id.handle = reinterpret_cast<uintptr_t>(VmToUserdata(L, -1));
  else id.number = qzDoubleToInt32(FieldNumber(L, key));
  *out = id;
  return Found(L, found);
}

int GetFieldStringCopy(qzVmState* L, int table, const char* key, char** out, int linkedKind, bool* found) {
  QZ_FIELD_PROLOGUE();
  if (VmType(L, -1) != kVmTagString && VmType(L, -1) != kVmTagNumber) {
    VmSetTop(L, -2);
    RaiseWithText(L, kErrStringExpectedInTable, key);
  }
  const char* text = VmToString(L, -1);
  std::size_t n = VmStrLen(L, -1);
  if (linkedKind != 0) {
    // The result may lie in the shared name buffer, which the next resolution overwrites; the copy
    // below makes it last. Its length can differ from that of the field's text, hence the new
    // strlen.
    text = ResolveLinkedFile(L, text, linkedKind == 2);
    n = std::strlen(text);
  }
  // Copied while the field is still on the stack, because text may point into the VM's own string.
  char* copy = static_cast<char*>(AllocMemory(n + 1, false));
  // Looks to the caller like an absent field: 0, with out and found untouched.
  if (copy == nullptr) {
    VmSetTop(L, -2);
    return 0;
  }
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  *out = copy;
  return Found(L, found);
}

int GetFieldStringInto(qzVmState* L, int table, const char* key, std::span<char> out, bool* found) {
  QZ_FIELD_PROLOGUE();
  if (VmType(L, -1) != kVmTagString && VmType(L, -1) != kVmTagNumber) {
    VmSetTop(L, -2);
    RaiseWithText(L, kErrStringExpectedInTable, key);
  }
  // An empty buffer has no room even for the terminator, and size() - 1 would wrap around.
  if (!out.empty()) {
    const char* text = VmToString(L, -1);
    std::size_t n = VmStrLen(L, -1);
    // Leaves a byte for the terminator: a buffer of 8 takes at most 7 characters.
    if (n > out.size() - 1) n = out.size() - 1;
    std::memcpy(out.data(), text, n);
    out[n] = '\0';
  }
  return Found(L, found);
}

int GetFieldLayerRef(qzVmState* L, int table, const char* key, int32_t* out, bool* found) {
  QZ_FIELD_PROLOGUE();
  if (VmType(L, -1) == kVmTagNumber) {
    *out = qzDoubleToInt32(VmToNumber(L, -1));
    return Found(L, found);
  }
  if (VmType(L, -1) == kVmTagString) {
    // Layer names belong to the layers of the current BGPic; until layers exist no BGPic has a named layer.
    const std::string name = VmToString(L, -1);
    // name is a copy, so it outlives the value dropped here.
    VmSetTop(L, -2);
    RaiseWithText(L, kErrCannotFindLayer, name.c_str());
  }
  VmSetTop(L, -2);
  VmRaiseError(L, kErrWrongUsage);
}

int GetFieldQuad(qzVmState* L, int table, const char* key, double out[4], bool* found) {
  QZ_FIELD_PROLOGUE();
  if (VmType(L, -1) != kVmTagTable) {
    VmSetTop(L, -2);
    RaiseWithNumber(L, kErrTableExpectedInArgument, -1);
  }
  // Gathered apart first, so that out stays untouched when a later element raises.
  double values[4];
  for (int i = 0; i < 4; ++i) {
    // Each round starts with the table on the top again, since the element is dropped at the end.
    // The error paths inside drop two values, the element and the table.
    VmRawGetIndex(L, -1, i);
    if (VmType(L, -1) <= kVmTagNil) {
      VmSetTop(L, -3);
      VmRaiseError(L, kErrNotEnoughArguments);
    }
    if (VmType(L, -1) != kVmTagNumber) {
      VmSetTop(L, -3);
      RaiseWithText(L, kErrNumberExpectedInTable, key);
    }
    values[i] = VmToNumber(L, -1);
    VmSetTop(L, -2);
  }
  for (int i = 0; i < 4; ++i) out[i] = values[i];
  return Found(L, found);
}

#undef QZ_FIELD_PROLOGUE

void SetFieldInt(qzVmState* L, const char* key, int32_t value) { SetFieldNumber(L, key, value); }

void SetFieldNumber(qzVmState* L, const char* key, double value) {
  VmPushString(L, key);
  VmPushNumber(L, value);
  // The table lies under the key and the value, hence -3; both are taken off, which leaves it on
  // top.
  VmSetTable(L, -3);
}

void SetFieldString(qzVmState* L, const char* key, const char* value) {
  VmPushString(L, key);
  VmPushString(L, value);
  VmSetTable(L, -3);
}

void SetFieldObjectRef(qzVmState* L, const char* key, const qzObjectId& id) {
  VmPushString(L, key);
  PushObjectRef(L, id);
  VmSetTable(L, -3);
}

void PushObjectRef(qzVmState* L, const qzObjectId& id) {
  if (id.handle != 0) VmPushPointer(L, reinterpret_cast<void*>(id.handle));
  else VmPushNumber(L, id.number);
}

// ---------------------------------------------------------------- progress lines

namespace {
// Set by PrintStatus and cleared by the endings; in quiet mode neither touches it.
bool gStatusLineOpen = false;

bool Quiet() {
  uint32_t quiet = 0;
  GetRuntimeOption(kQzTagQuiet, &quiet);
  return quiet != 0;
}

void EndStatus(int messageId) {
  if (Quiet()) return;
  const char* text = GetMessageText(messageId);
  // A missing message text still ends the line, so that the flag and the console agree.
  std::string line = text != nullptr ? text : "";
  line += '\n';
  qzosConsoleWrite(1, line);
  gStatusLineOpen = false;
}
}  // namespace

void PrintStatus(const char* format, const char* path, bool moreFollows) {
  if (Quiet() || format == nullptr) return;
  std::string text = format;
  if (path != nullptr) {
    // Only the first "%s" is replaced: "Saving %s" with "/tmp/a.bin" gives "Saving a.bin", then
    // "..." when more follows. A format without "%s" is printed without the path.
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, FindFilePart(path));
  }
  if (moreFollows) text += "...";
  qzosConsoleWrite(1, text);
  gStatusLineOpen = true;
}

void PrintStatusDone() { EndStatus(95); }
void PrintStatusFailed() { EndStatus(108); }
void PrintStatusSkipped() { EndStatus(195); }
bool IsStatusLineOpen() { return gStatusLineOpen; }

uint32_t CheckColorArg(qzVmState* L, int index) { return qzDoubleToColor(VmCheckNumber(L, index)); }

uint32_t OptColorArg(qzVmState* L, int index, uint32_t def) { return qzDoubleToColor(VmOptNumber(L, index, def)); }
