// Calls, protected calls, errors, hooks, debug information and labels.
//
// A VM error is a C++ exception (qzVmError) carrying the error code. It is
// thrown only by VmThrow, caught only by VmRunGuarded (and so by
// VmProtectedCall and VmLoad), and must never cross a C library frame.
#pragma once

#include <cstdint>

#include "vm/object.h"

struct qzVmError {
  int code;
};

// One guarded call in progress; chained through qzVmState::errorJmp.
struct qzVmRecovery {
  qzVmRecovery* previous;
  int status;
};

// qzVmDebugInfo: what VmGetStack / VmGetInfo and hooks report.
inline constexpr int kVmHookCall = 0, kVmHookReturn = 1, kVmHookLine = 2, kVmHookCount = 3, kVmHookTailReturn = 4;
inline constexpr int kVmShortSourceSize = 60;

struct qzVmDebugInfo {
  int event;
  const char* name;      // null when unknown
  const char* namewhat;  // "global", "local", "method", "field" or ""
  const char* what;      // "C", "main", "Corvalune" or "tail"
  const char* source;
  int currentline;
  int nups;
  int linedefined;
  char short_src[kVmShortSourceSize];
  int i_ci;  // frame index, private to VmGetInfo (kVmCurrentFrame: the running one)
};
inline constexpr int kVmCurrentFrame = -1;

// Script-subroutine state shared by the executor, the calls and the event library.
inline constexpr int kVmGosubMax = 4096;
extern int32_t GosubStack[kVmGosubMax];
extern int GosubDepth;
extern int32_t CallReturnPosition;  // index of the instruction after the running CALL
extern int32_t LabelJumpDistance;   // set by a command before it returns kLabelAfter / kLabelBefore

// Limits.
inline constexpr int kVmMaxCalls = 200;  // nested VmDoCall depth
inline constexpr int kVmMaxFrames = 4096;
inline constexpr int kVmMaxCommandStack = 2048;  // values per command frame

// ---- errors
// What the command road does with a command's error result, and how it records where an error happened: the
// road above the VM installs both before scripts run. Without them a command error unwinds with its code and
// no location is recorded.
using qzVmCommandErrorFn = void (*)(qzVmState* L, int code);
using qzVmErrorLocationFn = void (*)(qzVmState* L);
void VmSetErrorRoad(qzVmCommandErrorFn commandError, qzVmErrorLocationFn captureLocation);
void VmCommandError(qzVmState* L, int code);

[[noreturn]] void VmThrow(qzVmState* L, int code);
[[noreturn]] void VmRaiseError(qzVmState* L, int code);
// kErrTableNotFound ("{}") / kErrFunctionNotFound ("()"): names the value when it lies in the current frame.
[[noreturn]] void VmRaiseCallError(qzVmState* L, const qzVmValue* v, const char* suffix);
qzVmPanic VmSetPanic(qzVmState* L, qzVmPanic panic);
int VmDefaultPanic(qzVmState* L);
// Runs fn(L, data) under a recovery record; 0 or the code thrown inside.
int VmRunGuarded(qzVmState* L, void (*fn)(qzVmState*, void*), void* data);

// ---- stack and frames
void VmResizeStack(qzVmState* L, int newSize);
void VmResizeFrames(qzVmState* L, int newCount);
void VmGrowStack(qzVmState* L, int n);
inline void VmEnsureStack(qzVmState* L, int n) {
  if (L->stack_last - L->top <= n) VmGrowStack(L, n);
}
// The usable limit after the stack array: size minus the spare slots.
inline void VmResetStackLimit(qzVmState* L) { L->stack_last = L->stack + L->stacksize - 1 - kVmExtraStack; }

// ---- calls
// func sits below its arguments; the arguments end at L->top.
// Returns null for a script function (its frame is pushed, the executor runs
// it), else the first result of a command (its frame is still current; results
// end at L->top). *handlerResult receives what the handler returned.
qzVmValue* VmPreCall(qzVmState* L, qzVmValue* func, int* handlerResult);
// Return hook, pops the current frame, moves the results from firstResult up to
// L->top into the function slot and pads to `wanted` (-1 = all).
void VmPostCall(qzVmState* L, int wanted, qzVmValue* firstResult);
// Calls func with the values above it; results replace function and
// arguments (wanted, -1 = all). Returns the error code of a directly called
// command (0 = none).
int VmDoCall(qzVmState* L, qzVmValue* func, int wanted);
int VmCall(qzVmState* L, int nargs, int nresults);
int VmProtectedCall(qzVmState* L, int nargs, int nresults, int errfunc);

// The executor: runs the current script frame; returns its first result, or
// null when the stop flag (or malformed code) ended it early.
qzVmValue* VmExecute(qzVmState* L);

// ---- hooks
// Installs the hook; also removes a line-hook gate.
int VmSetHook(qzVmState* L, qzVmHook hook, int mask, int count);
// Gates the line hook (null: ungated). While the gate reads 0 the executor tracks no lines and calls no line
// hook; a running loop notices it open within one iteration. The hook then runs at once with the current
// line, and while the gate stays open again at each new line and backward jump as an ungated hook would (a
// hook that has done its work closes the gate). Set after VmSetHook.
void VmSetLineHookGate(qzVmState* L, const std::atomic<uint8_t>* gate);
qzVmHook VmGetHook(qzVmState* L);
int VmGetHookMask(qzVmState* L);
int VmGetHookCount(qzVmState* L);
void VmCallHook(qzVmState* L, int event, int line);
void VmInitHooks(qzVmState* L);

// ---- debug information
int VmGetStack(qzVmState* L, int level, qzVmDebugInfo* ar);
int VmGetInfo(qzVmState* L, const char* what, qzVmDebugInfo* ar);
const char* VmGetLocal(qzVmState* L, const qzVmDebugInfo* ar, int n);
const char* VmSetLocal(qzVmState* L, const qzVmDebugInfo* ar, int n);
// Position of the instruction the frame is running (-1 when unknown).
int VmCurrentPc(qzVmState* L, const qzVmCallInfo* ci);
// Source line of a frame's current instruction (0 without line info, -1 for commands).
int VmCurrentLine(qzVmState* L, const qzVmCallInfo* ci);
// Name of the value in register `reg` of a script frame; *name gets the text.
const char* VmGetObjectName(qzVmState* L, const qzVmCallInfo* ci, int reg, const char** name);
// Code scanner: reg < 0 is the full check (the code checker); otherwise the
// position of the last instruction before `lastpc` that set register reg.
// Returns -1 when the code fails the check.
int VmScanCode(const qzVmProto* pt, int lastpc, int reg);
inline bool VmCheckCode(const qzVmProto* pt) { return VmScanCode(pt, pt->sizecode, -1) >= 0; }

// ---- labels (registry table "labels", lower-case names)
int FindLabel(qzVmState* L, const char* name);
void DefineLabel(qzVmState* L, const char* name, int position);
int AddLabelReference(qzVmState* L, const char* name, int pc);
