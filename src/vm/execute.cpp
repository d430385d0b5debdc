// The executor: runs script functions instruction by instruction.
//
// pc, base, the constants and the closure live in locals. Anything that can
// reallocate the stack or the frame array (calls, metamethods, concatenation,
// collection checks, hooks) is wrapped in PROTECT, which reloads base and the
// frame pointer afterwards. The frame's pcptr points at pcmem, which every
// such place brings up to date with the local pc first, so the debug
// interface and error reports always see the running position.
#include <cmath>
#include <cstdio>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/number.h"
#include "vm/opcodes.h"
#include "vm/ops.h"
#include "vm/predecode.h"

namespace {

// Calls a "__index" function with (t, key); its first result goes to *ra.
void CallIndexFunction(qzVmState* L, qzVmValue* ra, const qzVmValue* tm, const qzVmValue* t, const qzVmValue* key) {
  const ptrdiff_t rr = ra - L->stack;
  const qzVmValue f = *tm, tv = *t, kv = *key;
  VmEnsureStack(L, 3);
  qzVmValue* top = L->top;
  top[0] = f;
  top[1] = tv;
  top[2] = kv;
  L->top = top + 3;
  VmDoCall(L, top, 1);
  L->top--;
  L->stack[rr] = *L->top;
}

[[noreturn]] void RaiseFieldNotInitialized(qzVmState* L, const qzVmValue* key) {
  char text[kQzErrorTextSize];
  switch (key->tag) {
    case kVmTagString: std::snprintf(text, sizeof text, "\"%s\"", VmStr(key)->data()); break;
    case kVmTagNumber: std::snprintf(text, sizeof text, "%g", key->n); break;
    case kVmTagNil: std::snprintf(text, sizeof text, "nil"); break;
    default: std::snprintf(text, sizeof text, "(%s)", VmTypeName(key->tag)); break;
  }
  SetErrorText(text);
  VmRaiseError(L, kErrTableFieldNotInitialized);
}

// R(A) = t[key] by the executor's indexing rule. With `strict`, an absent
// field of a table raises kErrTableFieldNotInitialized (GETTABLE); otherwise it reads nil
// (GETGLOBAL, SELF).
void GetField(qzVmState* L, qzVmValue* ra, const qzVmValue* t, const qzVmValue* key, bool strict) {
  if (t->tag == kVmTagTable) {
    qzVmTable* h = VmTab(t);
    const qzVmValue* v = VmTableGet(h, key);
    if (v->tag != kVmTagNil) {
      *ra = *v;
      return;
    }
    const qzVmValue* tm = VmGetMetaFast(h->metatable, kVmEvIndex, L->global->tmname[kVmEvIndex]);
    if (tm == nullptr) {
      if (strict) RaiseFieldNotInitialized(L, key);
      VmSetNil(ra);
      return;
    }
    if (tm->tag == kVmTagFunction) {
      CallIndexFunction(L, ra, tm, t, key);
      return;
    }
    const ptrdiff_t rr = ra - L->stack;
    const qzVmValue tmv = *tm, kv = *key;
    const qzVmValue* r = VmGetTableValue(L, &tmv, &kv, 0);
    if (r == &kVmNilObject && strict) RaiseFieldNotInitialized(L, &kv);
    L->stack[rr] = *r;
    return;
  }
  const qzVmValue* tm = VmGetMetaByValue(L, t, kVmEvIndex);
  if (tm == nullptr) VmRaiseCallError(L, t, "{}");
  if (tm->tag == kVmTagFunction) {
    CallIndexFunction(L, ra, tm, t, key);
    return;
  }
  const ptrdiff_t rr = ra - L->stack;
  const qzVmValue tmv = *tm, kv = *key;
  const qzVmValue* r = VmGetTableValue(L, &tmv, &kv, 0);
  L->stack[rr] = *r;
}

// R(A) = G[key] past the main position: the chain walk, then the indexing
// rule (an absent name reads nil). Out of line, so that GETGLOBAL's probe
// keeps nothing alive across a call.
[[gnu::noinline]] void GetGlobal(qzVmState* L, qzVmValue* ra, const qzVmValue* globals, const qzVmValue* key) {
  if (globals->tag == kVmTagTable) {
    const qzVmValue* v = VmTableGetString(VmTab(globals), VmStr(key));
    if (v->tag != kVmTagNil) {
      *ra = *v;
      return;
    }
  }
  GetField(L, ra, globals, key, false);
}

// The array slot of t[key] when t is a table, key a whole number within its
// array part and the slot holds a value, else null: the case GETTABLE and
// SETTABLE handle without the indexing rule.
[[gnu::always_inline]] inline qzVmValue* FilledArraySlot(const qzVmValue* t, const qzVmValue* key) {
  if (t->tag == kVmTagTable && key->tag == kVmTagNumber) {
    qzVmTable* h = VmTab(t);
    const double n = key->n;
    if (n >= 1 && n <= h->sizearray) {
      const auto idx = static_cast<int32_t>(n);
      if (idx == n && h->array[idx - 1].tag != kVmTagNil) return &h->array[idx - 1];
    }
  }
  return nullptr;
}

// Converts a loop limit or step in place: nil is 0, strings convert.
void ForNumber(qzVmState* L, qzVmValue* v) {
  if (v->tag == kVmTagNumber) return;
  if (v->tag == kVmTagNil) {
    VmSetNumber(v, 0);
    return;
  }
  double d;
  if (v->tag == kVmTagString && VmStringToNumber(VmStr(v)->view(), &d)) {
    VmSetNumber(v, d);
    return;
  }
  VmRaiseError(L, kErrValueExpected);
}

inline int LineAt(const qzVmProto* p, const qzVmXInstruction* at) {
  return p->sizelineinfo ? p->lineinfo[at - p->xcode] : 0;
}

// The line event of a gated hook (hooks stay uninitialised under a gate),
// out of the executor's way: it runs only while the gate is open. While the
// gate was closed no lines were followed, so the first event after it opens
// comes at once, without looking at the saved pc; while it stays open, lines
// are followed as for an ungated hook. `pc` is past the fetched instruction.
__attribute__((noinline)) void GatedLineEvent(qzVmState* L, qzVmCallInfo* ci, const qzVmProto* p,
                                              const qzVmXInstruction* pc) {
  if (L->linegate->load(std::memory_order_relaxed) == 0) return;
  const int line = LineAt(p, pc - 1);
  bool event = true;
  if (L->linetracked && ci->savedpc > p->xcode && ci->savedpc <= p->xcode + p->sizecode)
    event = pc - 1 == p->xcode || pc <= ci->savedpc || line != LineAt(p, ci->savedpc - 1);
  ci->savedpc = pc;
  L->linetracked = 1;
  if (!event) return;
  VmCallHook(L, kVmHookLine, line);
  // A hook that closed its gate ends the following of lines until it opens again.
  if (L->linegate != nullptr && L->linegate->load(std::memory_order_relaxed) == 0) L->linetracked = 0;
}

}  // namespace

// Without cross-jumping GCC keeps one indirect jump per handler (the dispatch
// at the end of each), which the branch predictor learns per opcode; merged
// into a few shared jumps they mispredict most of the time. The nil fill of a
// new frame is a handful of slots: a library call for it costs more than the
// stores. Clang (the fuzz build) has no such attribute and takes the function
// as it is.
#if defined(__clang__)
#define QZ_DISPATCH_TUNING
#else
#define QZ_DISPATCH_TUNING __attribute__((optimize("no-crossjumping", "no-tree-loop-distribute-patterns")))
#endif
QZ_DISPATCH_TUNING qzVmValue* VmExecute(qzVmState* L) {
  // The handler numbers the predecoder writes: the opcodes, whose handlers
  // decode the instruction as loaded, then the forms of predecode.h.
#define QZ_FORMS(name, form, a, b, c, next, forms) QZ_VM_FORMS_##forms(QZ_X, name)
  static const void* const kDispatch[kVmHandlerCount] = {
#define QZ_X(name, ...) &&op_##name,
      QZ_VM_OPCODES(QZ_X)
#undef QZ_X
#define QZ_X(name) &&xop_##name,
          QZ_VM_XOPS(QZ_X, QZ_FORMS)
#undef QZ_X
  };
  // Every handler number leads to the slow path: the table the dispatch uses
  // while there is a stop, a hook or an open gate to look at.
  static const void* const kTrapDispatch[kVmHandlerCount] = {
#define QZ_X(name, ...) &&slow,
      QZ_VM_OPCODES(QZ_X)
#undef QZ_X
#define QZ_X(name) &&slow,
          QZ_VM_XOPS(QZ_X, QZ_FORMS)
#undef QZ_X
  };
#undef QZ_FORMS

  const int32_t* const stop = &gErrorState.stop;
  const qzVmXInstruction* pc;
  qzVmCallInfo* ci;
  qzVmClosure* cl;
  const qzVmProto* p;
  const qzVmValue* k;
  qzVmValue* base;
  qzVmInstruction i;
  // A command call: the first result and what the handler returned.
  qzVmValue* first;
  int cmdres;
  // A return: the end of the results, which begin at ret.
  qzVmValue* rettop;
  qzVmValue* ret;
  // The dispatch table: kTrapDispatch while a stop is pending, a count, call
  // or return hook or an ungated line hook is installed, or a gated line
  // hook's gate is open.
  // These change when control leaves the executor (a call, metamethod, hook
  // or collection check), so it is chosen again there and the dispatch itself
  // tests nothing; a gate can also open from another thread, so backward
  // jumps look at it too.
  const void* const* disp;
  // The running position as the debug interface and error reports read it
  // (through the frame's pcptr). pc itself stays in a register; pcmem is
  // brought up to date before anything that can look at it.
  const qzVmXInstruction* pcmem = nullptr;

#define UPDATE_TRAP() (disp = (*stop | L->hooktrap->load(std::memory_order_relaxed)) != 0 ? kTrapDispatch : kDispatch)
// At a backward jump: a gated line hook whose gate opened meanwhile is noticed
// within one iteration of a loop that leaves the executor nowhere.
#define TRAP_AT_LOOP() (disp = L->hooktrap->load(std::memory_order_relaxed) != 0 ? kTrapDispatch : disp)
#define SAVEPC() (pcmem = pc)
#define RAISE(code) (SAVEPC(), VmRaiseError(L, code))
#define PROTECT(x)  \
  do {              \
    SAVEPC();       \
    x;              \
    base = L->base; \
    ci = L->ci;     \
    UPDATE_TRAP();  \
  } while (0)
// The handlers of the opcodes decode i, the instruction as loaded; each
// starts with GENERIC. The forms' handlers read their fields from pc[-1].
#define GENERIC(name) op_##name : i = pc[-1].raw
#define RA (base + VmGetA(i))
#define RB (base + VmGetB(i))
#define RKB (VmIsK(VmGetB(i)) ? k + (VmGetB(i) - kVmRKBase) : base + VmGetB(i))
#define RKC (VmIsK(VmGetC(i)) ? k + (VmGetC(i) - kVmRKBase) : base + VmGetC(i))
#define REG(offset) reinterpret_cast<qzVmValue*>(reinterpret_cast<char*>(base) + (offset))
#define KST(offset) reinterpret_cast<const qzVmValue*>(reinterpret_cast<const char*>(k) + (offset))
#define XA REG(pc[-1].a)
#define XB REG(pc[-1].bc[0])
#define XC REG(pc[-1].bc[1])
#define XKB KST(pc[-1].bc[0])
#define XKC KST(pc[-1].bc[1])
// The end of a CALL's or TAILCALL's arguments, B being their byte offset from R(A).
#define XARGEND(ra) reinterpret_cast<qzVmValue*>(reinterpret_cast<char*>(ra) + pc[-1].bc[0])
#define NEXT() goto* disp[(pc++)->op]
// Back in place into the calling script function `caller` at `rpc`, once
// the results are stored and the top set. The caller was entered by this
// executor, so its pcptr already points at pcmem. Its closure is often the
// one that returned (recursion): the prototype and constants are reloaded
// only when it differs. Nothing left the executor, so the stop flag and the
// hooks are as they were; a gate opened meanwhile is noticed at every return,
// so deep recursion without loops still reaches the pump. Without a trap the
// return jumps to the handler the call kept: a return's target is hard to
// predict, and that jump waits on one load instead of three.
#define RESUME_CALLER(caller, rpc)                                                                     \
  do {                                                                                                 \
    ci = (caller);                                                                                     \
    L->ci = ci;                                                                                        \
    base = ci->base;                                                                                   \
    L->base = base;                                                                                    \
    ci->state = kVmCiHasPc;                                                                            \
    pc = (rpc);                                                                                        \
    pcmem = pc;                                                                                        \
    qzVmClosure* const ccl = VmFn(base - 1);                                                           \
    if (ccl != cl) {                                                                                   \
      cl = ccl;                                                                                        \
      p = cl->proto;                                                                                   \
      k = p->k;                                                                                        \
    }                                                                                                  \
    if (__builtin_expect(disp == kDispatch && L->hooktrap->load(std::memory_order_relaxed) == 0, 1)) { \
      pc++;                                                                                            \
      goto * ci->resume;                                                                               \
    }                                                                                                  \
    TRAP_AT_LOOP();                                                                                    \
    NEXT();                                                                                            \
  } while (0)
// The running frame `frame` calls out from pc: its position and the handler
// it resumes at are kept, which every return into it reads.
#define SUSPEND_FOR_CALL(frame)                   \
  do {                                            \
    (frame)->savedpc = pc;                        \
    (frame)->resume = kDispatch[pc->op];          \
    (frame)->state = kVmCiCalling | kVmCiSavedPc; \
  } while (0)
// Takes the JMP that follows a compare or TEST.
#define TAKE_JUMP()             \
  do {                          \
    const int32_t sj = pc->sx;  \
    pc += 1 + sj;               \
    if (sj < 0) TRAP_AT_LOOP(); \
  } while (0)

newframe:
  if (L->hookmask & kVmMaskCall) VmCallHook(L, kVmHookCall, -1);
reentry:
  ci = L->ci;
  ci->state = kVmCiHasPc;
  pc = ci->savedpc;
  pcmem = pc;
  ci->pcptr = &pcmem;
  cl = VmFn(ci->base - 1);
  p = cl->proto;
  k = p->k;
  base = L->base;
  UPDATE_TRAP();
  NEXT();

slow:
  // Entered through kTrapDispatch, past the instruction about to run.
  if (*stop) {
    pc--;
    SAVEPC();
    return nullptr;
  }
  if (L->hookmask & kVmMaskCount) {
    if (--L->hookcount <= 0) {
      L->hookcount = L->basehookcount;
      PROTECT(VmCallHook(L, kVmHookCount, -1));
      goto slow_dispatch;
    }
  }
  if (L->hookmask & kVmMaskLine) {
    if (__builtin_expect(L->hookinit && pc > ci->savedpc && pc - 1 != p->xcode, 1)) {
      // Straight on within the same line: no event.
      // Nothing ran that could change the hooks or the stop flag, so the
      // dispatch table stays as it is.
      if (p->sizelineinfo == 0 || p->lineinfo[pc - 1 - p->xcode] == p->lineinfo[ci->savedpc - 1 - p->xcode]) {
        ci->savedpc = pc;
        goto slow_run;
      }
    }
    SAVEPC();
    if (!L->hookinit) {
      if (L->linegate != nullptr) {
        GatedLineEvent(L, ci, p, pc);
        base = L->base;
        ci = L->ci;
      } else {
        VmInitHooks(L);
        ci->savedpc = pc;
      }
    } else {
      const int line = LineAt(p, pc - 1);
      const bool event = pc - 1 == p->xcode || pc <= ci->savedpc || line != LineAt(p, ci->savedpc - 1);
      ci->savedpc = pc;
      if (event && L->hook != nullptr && L->allowhook) {
        if (L->stack_last - L->top > kVmMinStackCommand) {
          // The line event inline: it runs once per source line.
          qzVmValue* const stackBefore = L->stack;
          qzVmValue* const top = L->top;
          qzVmValue* const citop = ci->top;
          ci->top = top + kVmMinStackCommand;
          qzVmDebugInfo ar;
          ar.event = kVmHookLine;
          ar.currentline = line;
          ar.i_ci = kVmCurrentFrame;
          L->allowhook = 0;
          L->hook(L, &ar);
          L->allowhook = 1;
          if (L->stack == stackBefore) {
            L->ci->top = citop;
            L->top = top;
          } else {
            L->ci->top = L->stack + (citop - stackBefore);
            L->top = L->stack + (top - stackBefore);
          }
          base = L->base;
          ci = L->ci;
        } else {
          PROTECT(VmCallHook(L, kVmHookLine, line));
        }
      }
    }
  }
slow_dispatch:
  UPDATE_TRAP();
slow_run:
  // Under a call or return hook, calls and returns take their general paths,
  // which call the hooks; their in-place paths never look at the hook mask.
  if (__builtin_expect(L->hookmask & (kVmMaskCall | kVmMaskReturn), 0)) {
    if ((pc[-1].op == XOP_CALL || pc[-1].op == XOP_CALL_V) && (L->hookmask & kVmMaskCall)) goto call_general;
    if (pc[-1].op == XOP_RETURN1 && (L->hookmask & kVmMaskReturn)) goto return1_general;
  }
  goto* kDispatch[pc[-1].op];

  // ---------------------------------------------------------------- the forms

xop_MOVE:
  *XA = *XB;
  NEXT();
xop_LOADK:
  *XA = *KST(pc[-1].sx);
  NEXT();
xop_GETUPVAL:
  *XA = *cl->upvals()[pc[-1].bc[0]]->v;
  NEXT();
xop_SETUPVAL:
  *cl->upvals()[pc[-1].bc[0]]->v = *XA;
  NEXT();
xop_GETGLOBAL : {
  const qzVmValue* key = KST(pc[-1].sx);
  if (cl->globals.tag == kVmTagTable) {
    // Most globals sit in their main position: test it before the chain walk.
    const qzVmTable* g = VmTab(&cl->globals);
    const qzVmString* name = VmStr(key);
    const qzVmNode* mp = &g->node[name->hash & g->nodemask];
    if (__builtin_expect(mp->key.tag == kVmTagString && mp->key.gc == name && mp->value.tag != kVmTagNil, 1)) {
      *XA = mp->value;
      NEXT();
    }
  }
  PROTECT(GetGlobal(L, XA, &cl->globals, key));
  NEXT();
}
xop_SETGLOBAL : {
  const qzVmValue v = *XA;
  PROTECT(VmSetTableValue(L, &cl->globals, KST(pc[-1].sx), &v));
  NEXT();
}

// R(A) = R(B)[key]: the array part inline, the rest by the indexing rule.
#define XGETTABLE(keyexpr)                               \
  {                                                      \
    const qzVmValue* rb = XB;                            \
    const qzVmValue* key = keyexpr;                      \
    if (const qzVmValue* v = FilledArraySlot(rb, key)) { \
      *XA = *v;                                          \
      NEXT();                                            \
    }                                                    \
    PROTECT(GetField(L, XA, rb, key, true));             \
    NEXT();                                              \
  }
xop_GETTABLE_R:
  XGETTABLE(XC)
xop_GETTABLE_K:
  XGETTABLE(XKC)
#undef XGETTABLE

// R(A)[key] = value: an existing array slot inline, the rest by the rule.
#define XSETTABLE(keyexpr, valueexpr)                       \
  {                                                         \
    qzVmValue* ra = XA;                                     \
    const qzVmValue* key = keyexpr;                         \
    if (qzVmValue* slot = FilledArraySlot(ra, key)) {       \
      *slot = *(valueexpr);                                 \
      NEXT();                                               \
    }                                                       \
    {                                                       \
      const qzVmValue t = *ra, kv = *key, v = *(valueexpr); \
      PROTECT(VmSetTableValue(L, &t, &kv, &v));             \
    }                                                       \
    NEXT();                                                 \
  }
xop_SETTABLE_RR:
  XSETTABLE(XB, XC)
xop_SETTABLE_RK:
  XSETTABLE(XB, XKC)
xop_SETTABLE_KR:
  XSETTABLE(XKB, XC)
xop_SETTABLE_KK:
  XSETTABLE(XKB, XKC)
#undef XSETTABLE

// Arithmetic, compares and TEST, written once for the forms and for the
// opcodes' handlers (which pass the operands they decode). `numbers` tests
// the tags that can differ from a number (a number constant's never does).
#define XBOTH (rb->tag == kVmTagNumber && rc->tag == kVmTagNumber)
#define XARITH(event, expr, dest, bexpr, cexpr, numbers) \
  {                                                      \
    const qzVmValue* rb = bexpr;                         \
    const qzVmValue* rc = cexpr;                         \
    if (__builtin_expect(numbers, 1)) {                  \
      const double nb = rb->n, nc = rc->n;               \
      VmSetNumber(dest, (expr));                         \
    } else {                                             \
      PROTECT(VmArith(L, dest, rb, rc, event));          \
    }                                                    \
    NEXT();                                              \
  }
#define XARITH3(name, event, expr)                                                \
  xop_##name##_RR : XARITH(event, expr, XA, XB, XC, XBOTH) xop_##name##_RN        \
      : XARITH(event, expr, XA, XB, XKC, rb->tag == kVmTagNumber) xop_##name##_NR \
      : XARITH(event, expr, XA, XKB, XC, rc->tag == kVmTagNumber)
  XARITH3(ADD, kVmEvAdd, nb + nc)
  XARITH3(SUB, kVmEvSub, nb - nc)
  XARITH3(MUL, kVmEvMul, nb * nc)
  XARITH3(DIV, kVmEvDiv, nc == 0 ? (RAISE(kErrDivisionByZero), 0.0) : nb / nc)
  XARITH3(DIVINT, kVmEvDivInt, (SAVEPC(), VmArithNumbers)(L, nb, nc, kVmEvDivInt))
  XARITH3(MOD, kVmEvMod, (SAVEPC(), VmArithNumbers)(L, nb, nc, kVmEvMod))
#undef XARITH3

// A compare: the JMP after it is taken when the result equals `want`.
#define XCOMPARE(bexpr, cexpr, numbers, numexpr, slowcall, want) \
  {                                                              \
    const qzVmValue* rb = bexpr;                                 \
    const qzVmValue* rc = cexpr;                                 \
    bool res;                                                    \
    if (__builtin_expect(numbers, 1)) {                          \
      /* Each outcome dispatches on its own, so each jump learns \
         its own successor. */                                   \
      if ((numexpr) != (want)) {                                 \
        pc++;                                                    \
        NEXT();                                                  \
      }                                                          \
      TAKE_JUMP();                                               \
      NEXT();                                                    \
    }                                                            \
    {                                                            \
      const qzVmValue x = *rb, y = *rc;                          \
      PROTECT(res = slowcall);                                   \
    }                                                            \
    if (res != (want)) pc++;                                     \
    else TAKE_JUMP();                                            \
    NEXT();                                                      \
  }
// The six forms of one compare: RR, R with a constant, a constant with R,
// each jumping when false, then when true. `numbersKC` and `numbersKB` are
// the tag tests of the forms whose C or B is the constant: EQ takes any
// constant, so it tests both; LT and LE take number constants only.
#define XCOMPARE6(name, k, numbersKC, numbersKB, numop, slowcall)                                       \
  xop_##name##_RR_F : XCOMPARE(XB, XC, XBOTH, rb->n numop rc->n, slowcall, false) xop_##name##_R##k##_F \
      : XCOMPARE(XB, XKC, numbersKC, rb->n numop rc->n, slowcall, false) xop_##name##_##k##R_F          \
      : XCOMPARE(XKB, XC, numbersKB, rb->n numop rc->n, slowcall, false) xop_##name##_RR_T              \
      : XCOMPARE(XB, XC, XBOTH, rb->n numop rc->n, slowcall, true) xop_##name##_R##k##_T                \
      : XCOMPARE(XB, XKC, numbersKC, rb->n numop rc->n, slowcall, true) xop_##name##_##k##R_T           \
      : XCOMPARE(XKB, XC, numbersKB, rb->n numop rc->n, slowcall, true)
  XCOMPARE6(EQ, K, XBOTH, XBOTH, ==, VmEqualValues(L, &x, &y) != 0)
  XCOMPARE6(LT, N, rb->tag == kVmTagNumber, rc->tag == kVmTagNumber, <, VmLessThanValues(L, &x, &y, 1) != 0)
  XCOMPARE6(LE, N, rb->tag == kVmTagNumber, rc->tag == kVmTagNumber, <=, VmLessEqualValues(L, &x, &y) != 0)
#undef XCOMPARE6

// TEST: the JMP is taken, with R(B) copied to R(A), unless the falseness of
// R(B) equals C: TEST_T (C = 1) jumps when R(B) is true, TEST_F when false.
#define XTEST(dest, bexpr, c)    \
  {                              \
    const qzVmValue* rb = bexpr; \
    if (VmIsFalse(rb) == (c)) {  \
      pc++;                      \
    } else {                     \
      *(dest) = *rb;             \
      TAKE_JUMP();               \
    }                            \
    NEXT();                      \
  }
xop_TEST_F:
  XTEST(XA, XB, false)
xop_TEST_T:
  XTEST(XA, XB, true)
xop_GOSUB:
  if (GosubDepth >= kVmGosubMax) RAISE(kErrInternalLimitEncountered);
  GosubStack[GosubDepth++] = static_cast<int32_t>(pc - p->xcode);
xop_JMP : {
  const int32_t sj = pc[-1].sx;
  pc += sj;
  if (sj < 0) TRAP_AT_LOOP();
  NEXT();
}
// The common script call, in place: a plain script function (no varargs)
// with room in the stack and the frame array (else VmPreCall grows them).
// The arguments end at `argtop`.
#define CALL_IN_PLACE(ra, argtop)                                                  \
  if ((ra)->tag == kVmTagFunction && VmFn(ra)->inlinecall) {                       \
    qzVmClosure* const ncl = VmFn(ra);                                             \
    const qzVmProto* const np = ncl->proto;                                        \
    qzVmValue* const nbase = (ra) + 1;                                             \
    qzVmValue* const ntop = nbase + np->maxstacksize;                              \
    qzVmCallInfo* const callee = ci + 1;                                           \
    if (__builtin_expect(callee != L->end_ci && ntop < L->stack_last, 1)) {        \
      callee->base = nbase;                                                        \
      callee->top = ntop;                                                          \
      /* The line hook's last position: the function's start. */                   \
      callee->savedpc = np->xcode;                                                 \
      /* Nil above the arguments up to the frame top, and not one slot past        \
         it (a caller's registers there outlive a call that does not reach         \
         them). Two to four slots, the usual case, take four overlapping           \
         stores. */                                                                \
      if (__builtin_expect((argtop) + 2 <= ntop, 1)) {                             \
        (argtop)[0] = qzVmValue{};                                                 \
        (argtop)[1] = qzVmValue{};                                                 \
        ntop[-2] = qzVmValue{};                                                    \
        ntop[-1] = qzVmValue{};                                                    \
        for (qzVmValue* s = (argtop) + 2; s < ntop - 2; s++) *s = qzVmValue{};     \
      } else if ((argtop) < ntop) {                                                \
        (argtop)[0] = qzVmValue{};                                                 \
      }                                                                            \
      L->top = ntop;                                                               \
      L->base = nbase;                                                             \
      SUSPEND_FOR_CALL(ci);                                                        \
      L->ci = callee;                                                              \
      /* Straight into the callee: nothing left the executor, so the dispatch      \
         table stays, and the new closure, prototype and constants are at hand. */ \
      callee->state = kVmCiHasPc;                                                  \
      callee->tailcalls = 0;                                                       \
      pc = np->xcode;                                                              \
      pcmem = pc;                                                                  \
      callee->pcptr = &pcmem;                                                      \
      ci = callee;                                                                 \
      cl = ncl;                                                                    \
      p = np;                                                                      \
      k = np->k;                                                                   \
      base = nbase;                                                                \
      NEXT();                                                                      \
    }                                                                              \
  }                                                                                \
  goto call_general;
// CALL with B - 1 arguments: B is kept as the byte offset of the arguments'
// end from R(A). CALL_V takes the arguments up to the top.
xop_CALL : {
  qzVmValue* const ra = XA;
  qzVmValue* const argtop = XARGEND(ra);
  CALL_IN_PLACE(ra, argtop)
}
xop_CALL_V : {
  qzVmValue* const ra = XA;
  qzVmValue* const argtop = L->top;
  CALL_IN_PLACE(ra, argtop)
}
#undef CALL_IN_PLACE
// A call through VmPreCall: the arguments end at R(A+B) or at the top; the
// position after the call is kept for a label result; a command runs to its
// end here and continues at command_ran.
#define PRECALL()                                             \
  do {                                                        \
    qzVmValue* const ra = XA;                                 \
    if (pc[-1].bc[0] != 0) L->top = XARGEND(ra);              \
    CallReturnPosition = static_cast<int32_t>(pc - p->xcode); \
    PROTECT(first = VmPreCall(L, ra, &cmdres));               \
    if (first != nullptr) goto command_ran;                   \
  } while (0)
call_general:
  PRECALL();
  // The local pc now serves the callee: the caller's position lives in savedpc.
  SUSPEND_FOR_CALL(L->ci - 1);
  goto newframe;
xop_TAILCALL : {
  PRECALL();
  // A script function replaces the running frame.
  qzVmCallInfo* callee = L->ci;
  qzVmCallInfo* caller = callee - 1;
  if (L->openupval) VmCloseUpvalues(L, caller->base);
  qzVmValue* dst = caller->base - 1;
  const qzVmValue* src = callee->base - 1;
  const ptrdiff_t n = callee->top - src;
  for (ptrdiff_t j = 0; j < n; j++) dst[j] = src[j];
  caller->base = dst + 1;
  caller->top = dst + n;
  caller->savedpc = callee->savedpc;
  caller->tailcalls++;
  caller->state = kVmCiSavedPc;
  L->ci = caller;
  L->base = caller->base;
  L->top = caller->top;
  goto newframe;
}
command_ran : {
  // CALL or TAILCALL ran a command: cmdres is what its handler returned.
  const int wanted = pc[-1].bc[1] - 1;
  const int r = cmdres;
  if (r < 0 || r >= kQzFirstErrorCode) {
    if (r != kLabelAfter && r != kLabelBefore) {
      PROTECT(VmCommandError(L, r));
      PROTECT(VmPostCall(L, wanted, L->top));
    } else {
      PROTECT(VmPostCall(L, wanted, L->top));
      if (wanted >= 0) L->top = ci->top;
      if (GosubDepth >= kVmGosubMax) RAISE(kErrInternalLimitEncountered);
      const int64_t target = int64_t{CallReturnPosition} + LabelJumpDistance;
      if (target < 0 || target >= p->sizecode) RAISE(kErrInternalLimitEncountered);
      const auto here = static_cast<int32_t>(pc - p->xcode);
      GosubStack[GosubDepth++] = r == kLabelAfter ? here : here - 2;
      pc = p->xcode + target;
      NEXT();
    }
  } else {
    PROTECT(VmPostCall(L, wanted, first));
  }
  if (wanted >= 0) L->top = ci->top;
  NEXT();
}
xop_RETURN1:
  if (L->openupval == nullptr) {
    // One result back into a calling script function that wants one: the
    // common return, without the general copy.
    qzVmCallInfo* const caller = ci - 1;
    const qzVmXInstruction* const rpc = caller->savedpc;
    if (__builtin_expect((caller->state & kVmCiCalling) && rpc[-1].bc[1] == 2, 1)) {
      base[-1] = *XA;
      L->top = caller->top;
      RESUME_CALLER(caller, rpc);
    }
  }
return1_general:
  ret = XA;
  rettop = ret + 1;
  goto do_return;
xop_FORLOOP : {
  qzVmValue* ra = XA;
  if (ra->tag != kVmTagNumber) RAISE(kErrValueExpected);
  if (ra[1].tag != kVmTagNumber || ra[2].tag != kVmTagNumber) {
    SAVEPC();
    ForNumber(L, ra + 1);
    ForNumber(L, ra + 2);
  }
  const double step = ra[2].n;
  const double idx = ra->n + step;
  const double limit = ra[1].n;
  if (step > 0 ? idx <= limit : idx >= limit) {
    pc += pc[-1].sx;
    ra->n = idx;
    TRAP_AT_LOOP();
    NEXT();  // back into the body: a dispatch of its own, as for compares
  }
  NEXT();
}

  // ---------------------------------------------------------------- the opcodes

  GENERIC(MOVE);
  *RA = *RB;
  NEXT();
  GENERIC(LOADBOOL);
  VmSetNumber(RA, VmGetB(i));
  if (VmGetC(i)) pc++;
  NEXT();
  GENERIC(LOADNIL);
  {
    qzVmValue* ra = RA;
    for (qzVmValue* r = RB; r >= ra; r--) VmSetNil(r);
    NEXT();
  }
  GENERIC(GETUPVAL);
  *RA = *cl->upvals()[VmGetB(i)]->v;
  NEXT();
  GENERIC(NEWTABLE);
  {
    SAVEPC();
    const int b = VmGetB(i), c = VmGetC(i);
    const int64_t narray = VmNewTableArraySize(b);
    if (narray > kVmMaxArrayKey || c > kVmMaxHashBits) RAISE(kErrTableOverflow);
    qzVmTable* t = VmNewTableObject(L, static_cast<int32_t>(narray), c);
    VmSetTable(RA, t);
    PROTECT(VmCheckGC(L));
    NEXT();
  }

// The operand forms no form of predecode.h covers (two constants, a constant
// that is not a number) and the operators without forms.
#define ARITH(event, expr) XARITH(event, expr, RA, RKB, RKC, XBOTH)
  GENERIC(ADD);
  ARITH(kVmEvAdd, nb + nc)
  GENERIC(SUB);
  ARITH(kVmEvSub, nb - nc)
  GENERIC(MUL);
  ARITH(kVmEvMul, nb * nc)
  GENERIC(DIV);
  ARITH(kVmEvDiv, nc == 0 ? (RAISE(kErrDivisionByZero), 0.0) : nb / nc)
  GENERIC(DIVINT);
  ARITH(kVmEvDivInt, (SAVEPC(), VmArithNumbers)(L, nb, nc, kVmEvDivInt))
  GENERIC(MOD);
  ARITH(kVmEvMod, (SAVEPC(), VmArithNumbers)(L, nb, nc, kVmEvMod))
  GENERIC(LSH);
  ARITH(kVmEvLsh, static_cast<double>(qzDoubleToUInt32Clamped(nb) << (qzDoubleToInt32(nc) & 31)))
  GENERIC(RSH);
  ARITH(kVmEvRsh, static_cast<double>(qzDoubleToUInt32Clamped(nb) >> (qzDoubleToInt32(nc) & 31)))
  GENERIC(OR);
  ARITH(kVmEvOr, static_cast<double>(qzDoubleToUInt32Clamped(nb) | qzDoubleToUInt32Clamped(nc)))
  GENERIC(AND);
  ARITH(kVmEvAnd, static_cast<double>(qzDoubleToUInt32Clamped(nb) & qzDoubleToUInt32Clamped(nc)))
  GENERIC(XOR);
  ARITH(kVmEvXor, static_cast<double>(qzDoubleToUInt32Clamped(nb) ^ qzDoubleToUInt32Clamped(nc)))
  GENERIC(POW);
  ARITH(kVmEvPow, std::pow(nb, nc))
#undef ARITH
#undef XARITH

  GENERIC(UNM);
  {
    const qzVmValue* rb = RB;
    if (rb->tag == kVmTagNumber) VmSetNumber(RA, -rb->n);
    else PROTECT(VmUnaryMinus(L, RA, rb));
    NEXT();
  }
  GENERIC(NOT);
  VmSetNumber(RA, VmIsFalse(RB) ? 1 : 0);
  NEXT();
  GENERIC(BNOT);
  {
    const qzVmValue* rb = RB;
    if (rb->tag == kVmTagNumber) VmSetNumber(RA, static_cast<double>(~qzDoubleToUInt32Clamped(rb->n)));
    else PROTECT(VmBitNot(L, RA, rb));
    NEXT();
  }
  GENERIC(CONCAT);
  {
    const int b = VmGetB(i), c = VmGetC(i);
    PROTECT(VmConcatValues(L, c - b + 1, base + c));
    *RA = base[b];
    PROTECT(VmCheckGC(L));
    NEXT();
  }
  // A compare's expected result (A) and TEST's C are compared as they stand:
  // a value other than 0 or 1 never matches.
  GENERIC(EQ);
  XCOMPARE(RKB, RKC, XBOTH, rb->n == rc->n, VmEqualValues(L, &x, &y) != 0, VmGetA(i))
  GENERIC(LT);
  XCOMPARE(RKB, RKC, XBOTH, rb->n < rc->n, VmLessThanValues(L, &x, &y, 1) != 0, VmGetA(i))
  GENERIC(LE);
  XCOMPARE(RKB, RKC, XBOTH, rb->n <= rc->n, VmLessEqualValues(L, &x, &y) != 0, VmGetA(i))
  GENERIC(TEST);
  XTEST(RA, RB, VmGetC(i))
#undef XCOMPARE
#undef XTEST
#undef XBOTH
  GENERIC(RETURN);
  {
    if (VmGetC(i) == 1) {
      if (GosubDepth <= 0) RAISE(kErrReturnWithoutGosub);
      const int32_t target = GosubStack[--GosubDepth];
      if (target < 0 || target >= p->sizecode) RAISE(kErrReturnWithoutGosub);
      pc = p->xcode + target;
      NEXT();
    }
    ret = RA;
    rettop = VmGetB(i) != 0 ? ret + (VmGetB(i) - 1) : L->top;
    goto do_return;
  }
  GENERIC(TFORLOOP);
  {
    const int c = VmGetC(i);
    qzVmValue* ra = RA;
    qzVmValue* cb = ra + c + 3;
    cb[0] = ra[0];
    cb[1] = ra[1];
    cb[2] = ra[2];
    L->top = cb + 3;
    int code;
    PROTECT(code = VmDoCall(L, cb, c + 1));
    if (code != 0) PROTECT(VmCommandError(L, code));
    L->top = ci->top;
    ra = RA;
    cb = ra + c + 3;
    for (int j = 0; j <= c; j++) ra[2 + j] = cb[j];
    if (ra[2].tag == kVmTagNil) pc++;
    else TAKE_JUMP();
    NEXT();
  }
  GENERIC(TFORPREP);
  {
    SAVEPC();
    qzVmValue* ra = RA;
    if (ra->tag == kVmTagTable) {
      ra[1] = ra[0];
      qzVmString* name = VmNewString(L, "next");
      const qzVmValue* next = L->globals.tag == kVmTagTable ? VmTableGetString(VmTab(&L->globals), name)
                                                            : &kVmNilObject;
      ra[0] = *next;
    }
    pc += VmGetSBx(i);
    NEXT();
  }
  GENERIC(SETLIST);
  goto setlist;
  GENERIC(SETLISTO);
setlist : {
  SAVEPC();
  qzVmValue* ra = RA;
  const int bx = VmGetBx(i);
  int n;
  if (VmGetOp(i) == OP_SETLISTO) {
    n = static_cast<int>(L->top - ra - 1);
    if (n < 0) n = 0;
    L->top = ci->top;
  } else {
    n = (bx & 31) + 1;
  }
  if (ra->tag != kVmTagTable) goto malformed;
  qzVmTable* t = VmTab(ra);
  const int first = bx & ~31;
  for (int j = n; j >= 1; j--) *VmTableSetInt(L, t, first + j) = ra[j];
  NEXT();
}
  GENERIC(CLOSE);
  SAVEPC();
  VmCloseUpvalues(L, RA);
  NEXT();
  GENERIC(CLOSURE);
  {
    SAVEPC();
    qzVmProto* np = p->p[VmGetBx(i)];
    const int nup = np->nups;
    qzVmClosure* ncl = VmNewScriptClosure(L, nup, &cl->globals);
    VmSetClosureProto(ncl, np);
    for (int j = 0; j < nup; j++) ncl->upvals()[j] = nullptr;
    // The capture pseudo-instructions keep their words as loaded.
    for (int j = 0; j < nup; j++, pc++) {
      const qzVmInstruction u = pc->raw;
      if (VmGetOp(u) == OP_GETUPVAL) ncl->upvals()[j] = cl->upvals()[VmGetB(u)];
      else ncl->upvals()[j] = VmFindUpvalue(L, base + VmGetB(u));
    }
    VmSetFunction(RA, ncl);
    PROTECT(VmCheckGC(L));
    NEXT();
  }
  GENERIC(SELF);
  {
    qzVmValue* ra = RA;
    const qzVmValue* key = RKC;
    if (key->tag != kVmTagString) goto malformed;
    const qzVmValue obj = *RB;
    ra[1] = obj;
    if (obj.tag == kVmTagTable) {
      const qzVmValue* v = VmTableGetString(VmTab(&obj), VmStr(key));
      if (v->tag != kVmTagNil) {
        *ra = *v;
        NEXT();
      }
    }
    PROTECT(GetField(L, RA, &ra[1], key, false));
    NEXT();
  }
// The predecoder writes these only in their forms. MOVE and GETUPVAL keep
// their handlers above for CLOSURE's capture pseudo-instructions, which stay
// as loaded and run as instructions when a jump lands on them.
op_LOADK:
op_SETUPVAL:
op_GETGLOBAL:
op_GETTABLE:
op_SETGLOBAL:
op_SETTABLE:
op_JMP:
op_CALL:
op_TAILCALL:
op_FORLOOP:
  NEXT();

malformed:
  // Code the checker cannot rule out (SETLIST on a non-table, SELF with a
  // non-string key) ends the running function without results.
  ret = base;
  rettop = base;
do_return:
  if (L->openupval) {
    SAVEPC();
    VmCloseUpvalues(L, base);
  }
  {
    qzVmCallInfo* caller = ci - 1;
    if (__builtin_expect((caller->state & kVmCiCalling) && !(L->hookmask & kVmMaskReturn), 1)) {
      // Back into a calling script function: the results go where the
      // callee's function value was, and the caller resumes in place. The
      // finished frame is above the current one from here on, so nothing
      // reads its fields.
      const qzVmXInstruction* rpc = caller->savedpc;
      const int wanted = rpc[-1].bc[1] - 1;
      qzVmValue* res = base - 1;
      int n = wanted;
      while (n != 0 && ret < rettop) {
        *res++ = *ret++;
        n--;
      }
      while (n-- > 0) VmSetNil(res++);
      L->top = wanted >= 0 ? caller->top : res;
      RESUME_CALLER(caller, rpc);
    }
    L->top = rettop;
    ci->state = kVmCiSavedPc;
    ci->savedpc = pc;
    if (!(caller->state & kVmCiCalling)) return ret;
    // Back into a calling script function under a return hook, which
    // VmPostCall runs.
    const int wanted = caller->savedpc[-1].bc[1] - 1;
    VmPostCall(L, wanted, ret);
    if (wanted >= 0) L->top = L->ci->top;
  }
  goto reentry;
}
#undef PROTECT
#undef GENERIC
#undef RA
#undef RB
#undef RKB
#undef RKC
#undef REG
#undef KST
#undef XA
#undef XB
#undef XC
#undef XKB
#undef XKC
#undef XARGEND
#undef NEXT
#undef SUSPEND_FOR_CALL
#undef UPDATE_TRAP
#undef TRAP_AT_LOOP
#undef SAVEPC
#undef RAISE
#undef TAKE_JUMP
#undef RESUME_CALLER
#undef PRECALL
