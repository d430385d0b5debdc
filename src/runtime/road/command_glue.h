// The layer every command handler shares on top of the stack interface: argument counts, object references and
// new-object ids, constants written as text, number-or-percent arguments, table fields, calling script functions
// from native code, the records start-up keeps in the registry, and the progress lines on the console.
//
// Readers that find a wrong argument raise the error (the handler does not see it return); handlers return their
// own error codes after setting the message arguments (SetErrorText / SetErrorNumber).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/qzos.h"

struct qzVmState;
struct qzAppletInfo;
struct qzCmdLineConfig;

// n arguments: min = max = 0 refuses any argument (kErrTooManyArguments); n < min raises kErrNotEnoughArguments;
// n > max raises kErrTooManyArguments while max >= 1. A max of 0 with min > 0 means no upper limit. Returns the state.
qzVmState* CheckArgCount(qzVmState* L, int min, int max);

// A pointer userdata gives {0, its value}; anything else must be a number (kErrNumberExpectedInArgument) and gives
// {number truncated, 0}.
qzObjectId GetObjectRef(qzVmState* L, int index);

// The id a creating command was given: the truncated number, or 0 with *automatic set when the argument is nil.
int32_t GetNewObjectId(qzVmState* L, int index, bool* automatic);
// The same as an id for a creating routine: {number, 0}, or QZ_AUTOMATIC_ID for nil.
qzObjectId GetNewObjectRef(qzVmState* L, int index, bool* automatic);

// "#NAME": 0 with *length = characters consumed (the "#" included) and the constant in *string (null for a number) and
// *number; kErrWrongUsage without "#", kErrGeneralSyntax when the name does not start with a letter or "_",
// kErrConstantNotFound when it is unknown. Out-pointers may be null.
int ParseConstantName(qzVmState* L, const char* text, std::size_t* length, const char** string, double* number);

// A number (nil is 0) unchanged, or a text read as a decimal number: without a following "%" the number itself; with
// "%" base x value / 100 (base 0: value / 100 with *fraction set). Raises kErrInvalidPercentFormat for an unreadable
// text, a negative percentage or one over 100 when that is not allowed, kErrStringOrNumberExpectedInArgument for other
// types (argument index as number).
double GetNumberOrPercentArg(qzVmState* L, int index, double base, bool over100, bool* fraction);

// Arguments of RunScriptFunction.
struct qzScriptArg {
  enum Kind { kInt = 0, kUnsigned = 1, kText = 2, kNil = 3, kPointer = 4, kObjectId = 5 };
  Kind kind;
  int64_t number = 0;
  const char* text = nullptr;
  void* pointer = nullptr;
  const qzObjectId* id = nullptr;

  static qzScriptArg Int(int32_t v) { return {kInt, v}; }
  static qzScriptArg Unsigned(uint32_t v) { return {kUnsigned, v}; }
  static qzScriptArg Text(const char* t) { return {kText, 0, t}; }
  static qzScriptArg Nil() { return {kNil}; }
  static qzScriptArg Pointer(void* p) { return {kPointer, 0, nullptr, p}; }
  static qzScriptArg Id(const qzObjectId* id) { return {kObjectId, 0, nullptr, nullptr, id}; }
};

// Pushes the global that a script finds under the command's name: the name lower-cased (nil when there is none).
void PushGlobalFunction(qzVmState* L, const char* name);

// Calls the global function of that name (lower-cased) with the arguments; returns VmCall's code (0 = done, with
// nresults results on the stack). A null state gives 0.
int RunScriptFunction(qzVmState* L, const char* name, int nresults, std::span<const qzScriptArg> args);
inline int RunScriptFunction(qzVmState* L, const char* name, int nresults, std::initializer_list<qzScriptArg> args) {
  return RunScriptFunction(L, name, nresults, std::span<const qzScriptArg>(args.begin(), args.size()));
}

// The records start-up stores in the registry ("applet", "clargs"); null when absent.
qzAppletInfo* GetAppletRecord(qzVmState* L);
qzCmdLineConfig* GetClargsRecord(qzVmState* L);

// Lower-cases ASCII letters in place and returns the text.
char* StringToLower(char* text);

// Table-field readers. `table` is a positive stack index. They return 1 and set *found (when given) when the field
// is present (not nil), else 0 leaving the out value alone; the stack is unchanged. Type errors are raised with the
// key as the message text: kErrNumberExpectedInTable, for the percent reader kErrStringOrNumberExpectedInArgument and
// kErrInvalidPercentFormat.
int GetFieldInt(qzVmState* L, int table, const char* key, int32_t* out, bool* found = nullptr);
// GetFieldUnsigned reads a colour or other 32-bit unsigned value as CheckColorArg does.
int GetFieldUnsigned(qzVmState* L, int table, const char* key, uint32_t* out, bool* found = nullptr);
int GetFieldNumber(qzVmState* L, int table, const char* key, double* out, bool* found = nullptr);
int GetFieldNumberOrPercent(qzVmState* L, int table, const char* key, double base, bool over100, double* out,
                            bool* fraction, bool* found = nullptr);
int GetFieldObjectRef(qzVmState* L, int table, const char* key, qzObjectId* out, bool* found = nullptr);
// A new AllocMemory copy in *out (the caller frees it); with a non-zero linked-file kind the text is first resolved
// as a linked file name. kErrStringExpectedInTable for a non-string; out of memory gives 0 with nothing set.
int GetFieldStringCopy(qzVmState* L, int table, const char* key, char** out, int linkedKind = 0, bool* found = nullptr);
// Copies into the caller's buffer, cut to its size (always terminated). kErrStringExpectedInTable.
int GetFieldStringInto(qzVmState* L, int table, const char* key, std::span<char> out, bool* found = nullptr);
// A layer: a number is taken as it is; a text names a layer of the current BGPic (kErrCannotFindLayer with the name
// when it has no such layer); other types kErrWrongUsage.
int GetFieldLayerRef(qzVmState* L, int table, const char* key, int32_t* out, bool* found = nullptr);
// Four numbers at keys 0 to 3: kErrTableExpectedInArgument when the field is no table, kErrNotEnoughArguments for a
// missing one, kErrNumberExpectedInTable for a non-number.
int GetFieldQuad(qzVmState* L, int table, const char* key, double out[4], bool* found = nullptr);

// Writers: set a field of the table on the stack top, which stays there.
void SetFieldInt(qzVmState* L, const char* key, int32_t value);
void SetFieldNumber(qzVmState* L, const char* key, double value);
void SetFieldString(qzVmState* L, const char* key, const char* value);
void SetFieldObjectRef(qzVmState* L, const char* key, const qzObjectId& id);
// Pushes an object reference result: the handle as a pointer when it has one, else the number.
void PushObjectRef(qzVmState* L, const qzObjectId& id);

// A colour or other 32-bit unsigned argument: the number truncated to 64 bits, then its low 32 (-1 is
// NOTRANSPARENCY). OptColorArg gives `def` for a missing argument.
uint32_t CheckColorArg(qzVmState* L, int index);
uint32_t OptColorArg(qzVmState* L, int index, uint32_t def);

// Progress lines (nothing in quiet mode, runtime option 2). PrintStatus prints the format with the file part of
// the path in place of its "%s" (the text is never used as a format), "..." when more follows, and no line end;
// the endings print "done", "failed" or "skipped" and the line end.
void PrintStatus(const char* format, const char* path, bool moreFollows = true);
void PrintStatusDone();
void PrintStatusFailed();
void PrintStatusSkipped();
// Whether a progress line is open (printed without its ending yet).
bool IsStatusLineOpen();
