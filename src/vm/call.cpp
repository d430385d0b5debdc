// Calls into script functions and commands, the interpretation of command
// results, guarded calls and the error exit, stack and frame growth, and hooks.
#include "vm/call.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "vm/api.h"
#include "vm/number.h"
#include "vm/ops.h"

// These four are process-wide rather than fields of qzVmState, so every VM state in the process
// shares one subroutine stack and one pending jump.
int32_t GosubStack[kVmGosubMax];
int GosubDepth = 0;
int32_t CallReturnPosition = 0;
int32_t LabelJumpDistance = 0;

namespace {
qzVmHandler gLastErrorReader = nullptr;  // GetLastError's handler keeps the last error
}

// VmPreCall compares each command's handler with this pointer and skips ClearLastError on a match.
void VmSetLastErrorReader(qzVmHandler handler) { gLastErrorReader = handler; }

// ---------------------------------------------------------------- errors

int VmDefaultPanic(qzVmState*) { return 0; }

qzVmPanic VmSetPanic(qzVmState* L, qzVmPanic panic) {
  qzVmPanic old = L->global->panic;
  L->global->panic = panic;
  return old;
}

// A non-null errorJmp means a VmRunGuarded further up will catch the exception. With none, the
// panic handler runs first, and the process exits with status 1 even if that handler returns.
void VmThrow(qzVmState* L, int code) {
  if (L->errorJmp != nullptr) throw qzVmError{code};
  if (L->global && L->global->panic) L->global->panic(L);
  std::fflush(stdout);
  std::exit(1);
}

// The recovery record lives in this C++ frame and is linked into L->errorJmp while fn runs. Only
// errorJmp is restored afterwards: stack top, frames and call depth stay as the error left them,
// so the caller must reset them as VmProtectedCall does.
int VmRunGuarded(qzVmState* L, void (*fn)(qzVmState*, void*), void* data) {
  qzVmRecovery rec{static_cast<qzVmRecovery*>(L->errorJmp), 0};
  L->errorJmp = &rec;
  try {
    fn(L, data);
  } catch (const qzVmError& e) {
    rec.status = e.code;
  } catch (const std::bad_alloc&) {
    rec.status = kErrOutOfMemory;
  }
  L->errorJmp = rec.previous;
  return rec.status;
}

namespace {
qzVmCommandErrorFn gCommandError = nullptr;
qzVmErrorLocationFn gCaptureErrorLocation = nullptr;
}  // namespace

void VmSetErrorRoad(qzVmCommandErrorFn commandError, qzVmErrorLocationFn captureLocation) {
  gCommandError = commandError;
  gCaptureErrorLocation = captureLocation;
}

// Unlike VmThrow this can return, namely when an installed handler does, so callers must be ready
// to carry on after it.
void VmCommandError(qzVmState* L, int code) {
  if (gCommandError) {
    gCommandError(L, code);
    return;
  }
  VmThrow(L, code);
}

void VmRaiseError(qzVmState* L, int code) {
  // The line has to be read before the throw, while L->ci is still the failing frame.
  gErrorState.currentLine = VmCurrentLine(L, L->ci);
  if (gCaptureErrorLocation) gCaptureErrorLocation(L);
  VmThrow(L, code);
}

void VmRaiseCallError(qzVmState* L, const qzVmValue* v, const char* suffix) {
  const bool call = suffix[0] == '(';
  const char* name = nullptr;
  const qzVmCallInfo* ci = L->ci;
  if (!(ci->state & kVmCiCommand) && v >= L->base && v < L->top)
    VmGetObjectName(L, ci, static_cast<int>(v - L->base), &name);
  char text[kQzErrorTextSize];
  std::snprintf(text, sizeof text, "%s%s", name ? name : "??", suffix);
  SetErrorText(text);
  VmRaiseError(L, call ? kErrFunctionNotFound : kErrTableNotFound);
}

// ---------------------------------------------------------------- stack and frames

void VmResizeStack(qzVmState* L, int newSize) {
  qzVmValue* old = L->stack;
  const int oldSize = L->stacksize;
  auto* fresh = VmNewArray<qzVmValue>(L, static_cast<size_t>(newSize));
  const int keep = oldSize < newSize ? oldSize : newSize;
  for (int i = 0; i < keep; i++) fresh[i] = old[i];
  for (int i = keep; i < newSize; i++) VmSetNil(&fresh[i]);
  // Every pointer into the old array is rebased by its offset: top, base, the frames in use and
  // the open upvalues. Callers' own qzVmValue pointers dangle after a resize, which is why code in
  // this file keeps func - L->stack across calls that may grow the stack.
  auto move = [&](qzVmValue* p) { return fresh + (p - old); };
  L->top = move(L->top);
  L->base = move(L->base);
  for (qzVmCallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->base = move(ci->base);
    ci->top = move(ci->top);
  }
  for (qzVmObject* o = L->openupval; o != nullptr; o = o->next) {
    auto* uv = static_cast<qzVmUpvalue*>(o);
    uv->v = move(uv->v);
  }
  L->stack = fresh;
  L->stacksize = newSize;
  VmResetStackLimit(L);
  VmFreeArray(L, old, static_cast<size_t>(oldSize));
}

void VmResizeFrames(qzVmState* L, int newCount) {
  qzVmCallInfo* old = L->base_ci;
  // The current frame is kept as an index because the old array is freed before L->ci is set
  // again.
  const ptrdiff_t current = L->ci - old;
  auto* fresh = VmNewArray<qzVmCallInfo>(L, static_cast<size_t>(newCount));
  const int keep = L->size_ci < newCount ? L->size_ci : newCount;
  for (int i = 0; i < keep; i++) fresh[i] = old[i];
  for (int i = keep; i < newCount; i++) fresh[i] = qzVmCallInfo{};
  VmFreeArray(L, old, L->size_ci);
  L->base_ci = fresh;
  L->ci = fresh + current;
  L->size_ci = static_cast<uint16_t>(newCount > 65535 ? 65535 : newCount);
  L->end_ci = fresh + newCount;
}

void VmGrowStack(qzVmState* L, int n) {
  // Doubling is enough whenever n is at most the present size. With stacksize 100, n = 40 gives
  // 200 slots, while n = 150 gives 250 plus kVmExtraStack.
  if (n <= L->stacksize) VmResizeStack(L, 2 * L->stacksize);
  else VmResizeStack(L, L->stacksize + n + kVmExtraStack);
}

namespace {

// A new frame slot: doubles the frame array when it is full.
qzVmCallInfo* NextFrame(qzVmState* L) {
  if (L->ci + 1 == L->end_ci) {
    // The limit works in two stages. Growing from 4096 to 8192 frames raises a located error, and
    // the added frames leave room for calls made while it is handled. Filling those too throws at
    // once, without growing again.
    if (L->size_ci > kVmMaxFrames) VmThrow(L, kErrStackOverflow);
    VmResizeFrames(L, 2 * L->size_ci);
    if (L->size_ci > kVmMaxFrames) VmRaiseError(L, kErrStackOverflow);
  }
  return ++L->ci;
}

void TraceCall(qzVmState* L) {
  qzVmDebugInfo ar{};
  ar.i_ci = static_cast<int>(L->ci - L->base_ci);
  VmGetInfo(L, "n", &ar);
  std::printf("Now calling %s()", ar.name ? ar.name : "?");
  const int n = static_cast<int>(L->top - L->base);
  if (n > 0) std::printf(" with arguments ");
  for (int i = 0; i < n; i++) {
    const qzVmValue* v = L->base + i;
    switch (v->tag) {
      case kVmTagNil: std::printf("#%d=(NIL) ", i + 1); break;
      case kVmTagNumber: {
        std::printf("#%d=(NUMBER)%g ", i + 1, v->n);
        break;
      }
      case kVmTagString: std::printf("#%d=(STRING)\"%s\" ", i + 1, VmStr(v)->data()); break;
      case kVmTagTable: std::printf("#%d=(TABLE)%p ", i + 1, static_cast<void*>(v->gc)); break;
      case kVmTagFunction: std::printf("#%d=(FUNCPTR)%p ", i + 1, static_cast<void*>(v->gc)); break;
      default: std::printf("#%d=(INTERNAL)%d ", i + 1, v->tag); break;
    }
  }
  std::printf("\n");
}

// Collects the arguments beyond the fixed parameters into a table with keys
// 0, 1, ... and field "n"; it becomes the last parameter.
void AdjustVarargs(qzVmState* L, qzVmValue* base, int nfixed) {
  int actual = static_cast<int>(L->top - base);
  // Missing fixed parameters become nil so that the table lands right after the last one. With
  // nfixed = 2 and arguments a, b, c, d, the table holds 0 = c, 1 = d, n = 2, and top ends at base
  // + 3.
  for (; actual < nfixed; actual++) VmSetNil(L->top++);
  const int extra = actual - nfixed;
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  qzVmValue* first = base + nfixed;
  for (int i = 0; i < extra; i++) *VmTableSetInt(L, t, i) = first[i];
  VmSetNumber(VmTableSetString(L, t, VmNewString(L, "n")), extra);
  // The table overwrites the first extra argument, so this must follow the copy loop.
  VmSetTable(first, t);
  L->top = first + 1;
}

}  // namespace

// ---------------------------------------------------------------- calls

qzVmValue* VmPreCall(qzVmState* L, qzVmValue* func, int* handlerResult) {
  *handlerResult = 0;
  // A value that is not a function is called through its kVmEvCall metamethod, with the value
  // itself inserted as first argument: t, 1, 2 becomes meta, t, 1, 2.
  if (func->tag != kVmTagFunction) {
    const qzVmValue* tm = VmGetMetaByValue(L, func, kVmEvCall);
    if (tm == nullptr || tm->tag != kVmTagFunction) VmRaiseCallError(L, func, "()");
    const qzVmValue meta = *tm;
    const ptrdiff_t fr = func - L->stack;
    VmEnsureStack(L, 1);
    func = L->stack + fr;
    // Copying from the top down moves each value before its slot is overwritten.
    for (qzVmValue* p = L->top; p > func; p--) *p = p[-1];
    L->top++;
    *func = meta;
  }
  const ptrdiff_t fr = func - L->stack;
  qzVmClosure* cl = VmFn(func);
  if (!cl->isC) {
    const qzVmProto* p = cl->proto;
    VmEnsureStack(L, p->maxstacksize + 1);
    func = L->stack + fr;
    qzVmValue* base = func + 1;
    if (p->is_vararg) {
      AdjustVarargs(L, base, p->numparams);
    }
    qzVmCallInfo* ci = NextFrame(L);
    func = L->stack + fr;
    base = func + 1;
    ci->base = base;
    ci->top = base + p->maxstacksize;
    ci->state = kVmCiSavedPc;
    ci->savedpc = p->xcode;
    ci->pcptr = nullptr;
    ci->tailcalls = 0;
    L->base = base;
    // Registers above the arguments start as nil, so an omitted parameter reads as nil. With
    // maxstacksize 5 and one argument, slots 1 to 4 are cleared and top becomes base + 5.
    for (qzVmValue* s = L->top; s < ci->top; s++) VmSetNil(s);
    L->top = ci->top;
    return nullptr;
  }
  VmEnsureStack(L, kVmMinStackCommand);
  qzVmCallInfo* ci = NextFrame(L);
  func = L->stack + fr;
  ci->base = func + 1;
  ci->top = L->top + kVmMinStackCommand;
  ci->state = kVmCiCommand;
  ci->savedpc = nullptr;
  ci->pcptr = nullptr;
  ci->tailcalls = 0;
  L->base = ci->base;
  // The hook runs after the frame is complete, so it sees the command as the running frame. A
  // script function returns above without a hook call from here.
  if (L->hookmask & kVmMaskCall) VmCallHook(L, kVmHookCall, -1);
  if (gErrorState.debugOutput && !IsStopRequested()) TraceCall(L);
  // Clearing comes before the handler runs, so an error the handler records itself survives the
  // call.
  if (cl->f != gLastErrorReader) ClearLastError();
  const int r = cl->f(L);
  *handlerResult = r;
  // Values from 0 up to kQzFirstErrorCode - 1 count results at the top of the stack: r = 2 gives
  // top - 2. A count larger than the frame holds is cut off at L->base, so the function slot is
  // never taken for a result.
  if (r >= 0 && r < kQzFirstErrorCode) {
    qzVmValue* first = L->top - r;
    return first < L->base ? L->base : first;
  }
  return L->top;  // an error code or a label marker: no results
}

void VmPostCall(qzVmState* L, int wanted, qzVmValue* firstResult) {
  if (L->hookmask & kVmMaskReturn) {
    // The hook may reallocate the stack, so the result position is carried across as an offset.
    const ptrdiff_t fr = firstResult - L->stack;
    VmCallHook(L, kVmHookReturn, -1);
    if (!(L->ci->state & kVmCiCommand)) {
      for (int i = L->ci->tailcalls; i > 0; i--) VmCallHook(L, kVmHookTailReturn, -1);
    }
    firstResult = L->stack + fr;
  }
  qzVmCallInfo* ci = L->ci--;
  // The slot below base held the function. Results start at base or higher, so copying upwards
  // never overwrites one that is still to be read.
  qzVmValue* res = ci->base - 1;
  L->base = L->ci->base;
  // Starting from -1, i never reaches 0, so all results are copied and the padding loop does
  // nothing. With wanted = 3 and two results, i stops at 1 and one nil is added; with wanted = 1
  // the second result is dropped.
  int i = wanted;
  while (i != 0 && firstResult < L->top) {
    *res++ = *firstResult++;
    i--;
  }
  while (i-- > 0) VmSetNil(res++);
  L->top = res;
}

int VmDoCall(qzVmState* L, qzVmValue* func, int wanted) {
  // Depth 200 raises a located error, depths 201 to 224 pass so that code handling the overflow
  // can still make calls, and depth 225 throws directly. An error skips the matching decrement, so
  // VmProtectedCall restores the counter.
  if (++L->nCcalls >= kVmMaxCalls) {
    if (L->nCcalls == kVmMaxCalls) VmRaiseError(L, kErrStackOverflow);
    if (L->nCcalls >= kVmMaxCalls + kVmMaxCalls / 8) VmThrow(L, kErrStackOverflow);
  }
  const ptrdiff_t fr = func - L->stack;
  // Saved as an index because nested calls may reallocate the frame array.
  const ptrdiff_t caller = L->ci - L->base_ci;
  int r = 0;
  int code = 0;
  qzVmValue* first = VmPreCall(L, func, &r);
  if (first == nullptr) {
    first = VmExecute(L);
    if (first == nullptr) {
      // Stopped early: drop every frame the call made, close their upvalues
      // and give nil results.
      func = L->stack + fr;
      VmCloseUpvalues(L, func);
      L->ci = L->base_ci + caller;
      L->base = L->ci->base;
      L->top = func;
      // With wanted = -1 this loop adds nothing. The return value 0 is the same as for a completed
      // call, so callers cannot tell an early stop from it.
      for (int i = 0; i < wanted; i++) VmSetNil(L->top++);
      L->nCcalls--;
      return 0;
    }
  } else if (r < 0 || r >= kQzFirstErrorCode) {
    // Label markers share the range outside the result counts but are not errors, so they leave
    // code at 0.
    if (r != kLabelAfter && r != kLabelBefore) code = r;
  }
  VmPostCall(L, wanted, first);
  L->nCcalls--;
  VmCheckGC(L);
  return code;
}

// The function lies nargs + 1 slots below the top: with two arguments it is at top - 3.
int VmCall(qzVmState* L, int nargs, int nresults) { return VmDoCall(L, L->top - (nargs + 1), nresults); }

namespace {
// Carries the call through the void pointer of VmRunGuarded. The code field holds an error a
// command returned, kept apart from the status of one that was thrown.
struct ProtectedJob {
  qzVmValue* func;
  int wanted;
  int code;
};
void ProtectedBody(qzVmState* L, void* data) {
  auto* job = static_cast<ProtectedJob*>(data);
  job->code = VmDoCall(L, job->func, job->wanted);
}
}  // namespace

int VmProtectedCall(qzVmState* L, int nargs, int nresults, int /*errfunc*/) {
  const ptrdiff_t fr = (L->top - (nargs + 1)) - L->stack;
  const uint16_t nCcalls = L->nCcalls;
  const ptrdiff_t ci = L->ci - L->base_ci;
  const uint8_t allowhook = L->allowhook;
  ProtectedJob job{L->stack + fr, nresults, 0};
  const int status = VmRunGuarded(L, ProtectedBody, &job);
  // A returned error code still leaves `wanted` nils on the stack, since VmDoCall finished
  // normally. A thrown one leaves no results, so the two cases differ in stack height.
  if (status == 0) return job.code;
  qzVmValue* func = L->stack + fr;
  // Captured variables must be closed before their slots are released by lowering the top.
  VmCloseUpvalues(L, func);
  L->nCcalls = nCcalls;
  L->ci = L->base_ci + ci;
  L->base = L->ci->base;
  // An error thrown inside a hook skips the line in VmCallHook that allows hooks again, so the
  // earlier value is put back here.
  L->allowhook = allowhook;
  L->top = func;  // the function and its arguments are gone; no results
  VmResetStackLimit(L);
  // After a frame overflow the array shrinks back to the normal limit, but only once the current
  // frame's index fits with a slot to spare.
  if (L->size_ci > kVmMaxFrames && L->ci - L->base_ci < kVmMaxFrames - 1) VmResizeFrames(L, kVmMaxFrames);
  return status;
}

// ---------------------------------------------------------------- hooks

namespace {

// Picks the byte that hooktrap points at. Count, call or return hooks force it on and override a
// line gate; with a line hook alone the gate itself is watched, so opening or closing it needs no
// further call here.
void UpdateHookTrap(qzVmState* L) {
  L->linetracked = 0;
  // Call and return hooks also send every instruction through the
  // executor's slow path, which keeps calls and returns off their in-place
  // paths while they are set.
  if (L->hookmask & (kVmMaskCount | kVmMaskCall | kVmMaskReturn)) L->hooktrap = &kVmHookTrapOn;
  else if (!(L->hookmask & kVmMaskLine)) L->hooktrap = &kVmHookTrapOff;
  else L->hooktrap = L->linegate ? L->linegate : &kVmHookTrapOn;
}

}  // namespace

int VmSetHook(qzVmState* L, qzVmHook hook, int mask, int count) {
  // A null hook and an empty mask both mean no hook, so either one clears both.
  if (hook == nullptr || mask == 0) {
    mask = 0;
    hook = nullptr;
  }
  L->hook = hook;
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = static_cast<uint8_t>(mask);
  L->hookinit = 0;
  L->linegate = nullptr;
  UpdateHookTrap(L);
  return 1;
}

void VmSetLineHookGate(qzVmState* L, const std::atomic<uint8_t>* gate) {
  L->linegate = gate;
  // Under a gate the hooks stay uninitialised: the executor then takes the gated path for line events.
  L->hookinit = 0;
  UpdateHookTrap(L);
}

qzVmHook VmGetHook(qzVmState* L) { return L->hook; }
int VmGetHookMask(qzVmState* L) { return L->hookmask; }
int VmGetHookCount(qzVmState* L) { return L->basehookcount; }

void VmCallHook(qzVmState* L, int event, int line) {
  // allowhook is 0 while a hook runs, so calls made by the hook trigger no further hooks.
  if (L->hook == nullptr || !L->allowhook) return;
  // The line hook runs once per source line and per backward jump, so the
  // common path keeps raw pointers and only rebases them when the hook moved
  // the stack.
  qzVmValue* stack = L->stack;
  qzVmValue* top = L->top;
  qzVmValue* citop = L->ci->top;
  if (L->stack_last - top <= kVmMinStackCommand) {
    VmGrowStack(L, kVmMinStackCommand);
    top = L->stack + (top - stack);
    citop = L->stack + (citop - stack);
    stack = L->stack;
  }
  // The frame's limit is raised to give the hook kVmMinStackCommand slots. The old limit and top
  // return afterwards, which discards whatever the hook left on the stack.
  L->ci->top = top + kVmMinStackCommand;
  qzVmDebugInfo ar;  // the event fields; a hook asks VmGetInfo for the rest
  ar.event = event;
  ar.currentline = line;
  ar.i_ci = event == kVmHookTailReturn ? 0 : kVmCurrentFrame;
  L->allowhook = 0;
  L->hook(L, &ar);
  L->allowhook = 1;
  if (L->stack != stack) {
    top = L->stack + (top - stack);
    citop = L->stack + (citop - stack);
  }
  L->ci->top = citop;
  L->top = top;
}

void VmInitHooks(qzVmState* L) {
  // Starts above the bottom frame and copies each live position from pcptr into savedpc, so that
  // it can be read from the frame record. VmSetHook and VmSetLineHookGate reset hookinit.
  for (qzVmCallInfo* ci = L->base_ci + 1; ci <= L->ci; ci++) {
    if ((ci->state & kVmCiHasPc) && ci->pcptr != nullptr) {
      ci->savedpc = *ci->pcptr;
      ci->state |= kVmCiSavedPc;
    }
  }
  L->hookinit = 1;
}
