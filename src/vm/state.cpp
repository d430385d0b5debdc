// The allocator, machine creation and destruction, threads, closures,
// prototypes, upvalues, userdata blocks and small shared routines.
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "vm/call.h"
#include "vm/gc.h"
#include "vm/object.h"
#include "vm/ops.h"

namespace {

// VmRealloc allocates, resizes and frees blocks and keeps the machine's byte count in nblocks, so
// a free must pass the size the block was allocated with. VmOpen makes the main thread and, under
// VmRunGuarded, the global part that threads share; VmClose runs the finalizers and hands both to
// FreeState. Threads, prototypes and closures join the rootgc list through VmLinkObject, while
// userdata go on a list of their own. An open upvalue stays on its thread's sorted list until
// VmCloseUpvalues moves it to rootgc.
constexpr size_t kVmMaxBlock = 4294967292u;

// Allocates nothing, so it cannot fail. The null stack, base_ci and global tell the freeing
// routines what has not been built yet.
void InitThreadFields(qzVmState* L1) {
  L1->tag = kVmTagThread;
  L1->marks = 0;
  L1->next = nullptr;
  L1->top = L1->base = nullptr;
  L1->global = nullptr;
  L1->ci = L1->base_ci = L1->end_ci = nullptr;
  L1->stack = L1->stack_last = nullptr;
  L1->stacksize = 0;
  L1->size_ci = 0;
  L1->nCcalls = 0;
  L1->hookmask = 0;
  L1->allowhook = 1;
  L1->hookinit = 0;
  L1->basehookcount = 0;
  L1->hookcount = 0;
  L1->hook = nullptr;
  L1->linegate = nullptr;
  L1->hooktrap = &kVmHookTrapOff;
  L1->linetracked = 0;
  VmSetNil(&L1->globals);
  L1->openupval = nullptr;
  L1->gclist = nullptr;
  L1->errorJmp = nullptr;
  L1->errfunc = 0;
}

// The first stack and frames of a thread, counted against L's machine.
void InitStack(qzVmState* L1, qzVmState* L) {
  L1->stack = VmNewArray<qzVmValue>(L, kVmBasicStackSize);
  // Set right after the allocation, so that FreeStack gives back the right size if the base_ci
  // allocation below raises.
  L1->stacksize = kVmBasicStackSize;
  for (int i = 0; i < kVmBasicStackSize; ++i) VmSetNil(&L1->stack[i]);
  // The last kVmExtraStack slots stay beyond stack_last as a reserve.
  L1->stack_last = L1->stack + (kVmBasicStackSize - 1) - kVmExtraStack;
  L1->base_ci = VmNewArray<qzVmCallInfo>(L, kVmBasicCiSize);
  std::memset(static_cast<void*>(L1->base_ci), 0, sizeof(qzVmCallInfo) * kVmBasicCiSize);
  L1->size_ci = kVmBasicCiSize;
  L1->end_ci = L1->base_ci + kVmBasicCiSize;
  L1->ci = L1->base_ci;
  L1->ci->state = kVmCiCommand;
  L1->top = L1->stack + 1;  // slot 0 is the first frame's (nil) function
  L1->base = L1->top;
  L1->ci->base = L1->top;
  L1->ci->top = L1->top + kVmMinStackCommand;
}

void FreeStack(qzVmState* L, qzVmState* L1) {
  if (L1->base_ci) VmFreeArray(L, L1->base_ci, L1->size_ci);
  if (L1->stack) VmFreeArray(L, L1->stack, static_cast<size_t>(L1->stacksize));
  L1->base_ci = nullptr;
  L1->stack = nullptr;
}

// Also takes a machine that VmOpen built only in part, hence the null tests.
void FreeState(qzVmState* L) {
  qzVmGlobal* g = L->global;
  if (L->stack) VmCloseUpvalues(L, L->stack);
  if (g) {
    // Strings hang only from the buckets of strt.hash, so objects are swept before that array is
    // freed.
    VmSweepAll(L);
    if (g->strt.hash) VmFreeArray(L, g->strt.hash, static_cast<size_t>(g->strt.size));
    g->strt.hash = nullptr;
    if (g->buffer) VmRealloc(L, g->buffer, g->buffsize, 0);
    g->buffer = nullptr;
  }
  FreeStack(L, L);
  // The byte count lives in g, so everything counted is freed before this; g and L themselves go
  // uncounted, with a null state.
  if (g) VmRealloc(nullptr, g, sizeof(qzVmGlobal), 0);
  VmRealloc(nullptr, L, sizeof(qzVmState), 0);
}

// Runs under VmRunGuarded, because any allocation here may raise; VmOpen then frees whatever
// exists so far.
void OpenSteps(qzVmState* L, void*) {
  auto* g = static_cast<qzVmGlobal*>(VmRealloc(nullptr, nullptr, 0, sizeof(qzVmGlobal)));
  if (!g) VmThrow(L, kErrOutOfMemory);
  std::memset(static_cast<void*>(g), 0, sizeof(qzVmGlobal));
  L->global = g;
  g->mainthread = L;
  g->GCthreshold = 0;
  g->strt.hash = nullptr;
  g->strt.size = 0;
  g->strt.nuse = 0;
  VmSetNil(&g->registry);
  VmSetNil(&g->defaultMetatable);
  g->buffer = nullptr;
  g->buffsize = 0;
  g->panic = VmDefaultPanic;
  g->rootgc = g->rootudata = g->tmudata = nullptr;
  VmSetNil(&g->dummynode.key);
  VmSetNil(&g->dummynode.value);
  g->dummynode.next = nullptr;
  // Both blocks were allocated with a null state and so were not counted; they are added by hand
  // before the first counted allocation.
  g->nblocks = sizeof(qzVmState) + sizeof(qzVmGlobal);
  InitStack(L, L);
  qzVmTable* mt = VmNewTableObject(L, 0, 0);
  mt->metatable = mt;
  VmSetTable(&g->defaultMetatable, mt);
  VmSetTable(&L->globals, VmNewTableObject(L, 0, 4));
  VmSetTable(&g->registry, VmNewTableObject(L, 4, 4));
  VmResizeStringTable(L, 32);
  VmInitMetaNames(L);
  // Interned and fixed now, so that asking for this text once memory has run out finds the
  // existing object and allocates nothing.
  VmNewString(L, "not enough memory")->marks |= kVmMarkFixed;
  g->GCthreshold = 4 * g->nblocks;
}

void CallAllFinalizers(qzVmState* L, void*) { VmCallFinalizers(L); }

}  // namespace

// With a null L nothing is counted and failure returns null; with a state, failure raises
// kErrOutOfMemory and does not return. A new size of 0 frees the block, and a null block is then
// ignored.
void* VmRealloc(qzVmState* L, void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0) {
    if (block) {
      std::free(block);
      if (L) L->global->nblocks -= oldSize;
    }
    return nullptr;
  }
  if (newSize > kVmMaxBlock) {
    if (!L) return nullptr;
    VmRaiseError(L, kErrOutOfMemory);
  }
  void* p = std::realloc(block, newSize);
  if (!p) {
    if (!L) return nullptr;
    VmThrow(L, kErrOutOfMemory);
  }
  if (L) L->global->nblocks = L->global->nblocks - oldSize + newSize;
  return p;
}

// Doubles the capacity, with a minimum of 4, and goes straight to the limit from half of it on.
// With a limit of 100, sizes run 4, 8, 16, 32, 64, 100; a vector already within 4 of the limit
// raises errorCode.
void* VmGrowVector(qzVmState* L, void* block, int32_t* size, size_t elemSize, int32_t limit, int errorCode) {
  int64_t newSize;
  if (*size >= limit / 2) {
    if (*size >= limit - 4) VmRaiseError(L, errorCode);
    newSize = limit;
  } else {
    newSize = int64_t{*size} * 2;
    if (newSize < 4) newSize = 4;
  }
  // *size changes only after this succeeds, so a raised error leaves the old block and its size in
  // step.
  void* p = VmRealloc(L, block, static_cast<size_t>(*size) * elemSize, static_cast<size_t>(newSize) * elemSize);
  *size = static_cast<int32_t>(newSize);
  return p;
}

qzVmState* VmOpen() {
  auto* L = static_cast<qzVmState*>(VmRealloc(nullptr, nullptr, 0, sizeof(qzVmState)));
  if (!L) return nullptr;
  InitThreadFields(L);
  if (VmRunGuarded(L, OpenSteps, nullptr) != 0) {
    FreeState(L);
    return nullptr;
  }
  return L;
}

void VmClose(qzVmState* L) {
  // The caller may pass any thread, but the stack and frames unwound here must be those of the
  // main one, which FreeState frees last.
  L = L->global->mainthread;
  VmCloseUpvalues(L, L->stack);
  VmSeparateUserdata(L);
  L->errfunc = 0;
  // An error in a finalizer ends the guarded run, so the frames, stack top and call depth are
  // reset and the finalizers started again until a run ends without error.
  for (;;) {
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
    if (VmRunGuarded(L, CallAllFinalizers, nullptr) == 0) break;
  }
  FreeState(L);
}

qzVmState* VmNewThread(qzVmState* L) {
  auto* L1 = static_cast<qzVmState*>(VmRealloc(L, nullptr, 0, sizeof(qzVmState)));
  InitThreadFields(L1);
  L1->global = L->global;
  // Linked before its stack exists: if InitStack raises, the thread is already on rootgc, and
  // VmFreeThread accepts its null stack.
  VmLinkObject(L, L1, kVmTagThread);
  InitStack(L1, L);
  L1->globals = L->globals;
  return L1;
}

void VmFreeThread(qzVmState* L, qzVmState* L1) {
  // Closures may outlive the thread, so captured values move out of the stack before it is freed.
  if (L1->stack) VmCloseUpvalues(L1, L1->stack);
  FreeStack(L, L1);
  VmRealloc(L, L1, sizeof(qzVmState), 0);
}

void VmLinkObject(qzVmState* L, qzVmObject* o, uint8_t tag) {
  qzVmGlobal* g = L->global;
  o->next = g->rootgc;
  g->rootgc = o;
  o->marks = 0;
  o->tag = tag;
}

qzVmProto* VmNewPrototype(qzVmState* L) {
  auto* f = static_cast<qzVmProto*>(VmRealloc(L, nullptr, 0, sizeof(qzVmProto)));
  // Null arrays with zero counts let VmFreePrototype take a prototype at any stage of being
  // filled.
  std::memset(static_cast<void*>(f), 0, sizeof(qzVmProto));
  VmLinkObject(L, f, kVmTagProto);
  return f;
}

void VmFreePrototype(qzVmState* L, qzVmProto* f) {
  VmFreeArray(L, f->code, static_cast<size_t>(f->sizecode));
  // xcode has the length of code, but is null until VmPredecode has run.
  if (f->xcode != nullptr) VmFreeArray(L, f->xcode, static_cast<size_t>(f->sizecode));
  VmFreeArray(L, f->p, static_cast<size_t>(f->sizep));
  VmFreeArray(L, f->k, static_cast<size_t>(f->sizek));
  VmFreeArray(L, f->lineinfo, static_cast<size_t>(f->sizelineinfo));
  VmFreeArray(L, f->locvars, static_cast<size_t>(f->sizelocvars));
  VmFreeArray(L, f->upvalues, static_cast<size_t>(f->sizeupvalues));
  VmRealloc(L, f, sizeof(qzVmProto), 0);
}

// The upvalues follow the header in the same block: whole values for a command closure, pointers
// to shared qzVmUpvalue objects for a script closure. VmFreeClosure recomputes the size from isC
// and nupvalues, so neither may change after creation.
size_t VmClosureSize(bool isC, int nupvalues) {
  return sizeof(qzVmClosure) + static_cast<size_t>(nupvalues) * (isC ? sizeof(qzVmValue) : sizeof(qzVmUpvalue*));
}

namespace {
qzVmClosure* NewClosure(qzVmState* L, bool isC, int n) {
  auto* c = static_cast<qzVmClosure*>(VmRealloc(L, nullptr, 0, VmClosureSize(isC, n)));
  VmLinkObject(L, c, kVmTagFunction);
  c->isC = isC ? 1 : 0;
  c->nupvalues = static_cast<uint8_t>(n);
  c->gclist = nullptr;
  c->f = nullptr;
  VmSetClosureProto(c, nullptr);
  VmSetNil(&c->globals);
  for (int i = 0; i < n; ++i) {
    if (isC) VmSetNil(&c->cupvalues()[i]);
    else c->upvals()[i] = nullptr;
  }
  return c;
}
}  // namespace

qzVmClosure* VmNewCommandClosure(qzVmState* L, int nupvalues) { return NewClosure(L, true, nupvalues); }

qzVmClosure* VmNewScriptClosure(qzVmState* L, int nupvalues, const qzVmValue* globals) {
  qzVmClosure* c = NewClosure(L, false, nupvalues);
  c->globals = *globals;
  return c;
}

void VmFreeClosure(qzVmState* L, qzVmClosure* c) { VmRealloc(L, c, VmClosureSize(c->isC != 0, c->nupvalues), 0); }

// Starts in the closed state, with v pointing at the upvalue's own storage, so readers going
// through v need not tell it from one that was open.
qzVmUpvalue* VmNewClosedUpvalue(qzVmState* L) {
  auto* uv = static_cast<qzVmUpvalue*>(VmRealloc(L, nullptr, 0, sizeof(qzVmUpvalue)));
  VmSetNil(&uv->value);
  uv->v = &uv->value;
  VmLinkObject(L, uv, kVmTagUpvalue);
  return uv;
}

// Closures capturing the same slot must share one upvalue, so an existing one is returned. The
// list runs from the highest slot down: with slots 9, 5 and 2 open, a search for 7 stops at 5 and
// inserts the new upvalue between 9 and 5.
qzVmUpvalue* VmFindUpvalue(qzVmState* L, qzVmValue* slot) {
  qzVmObject** pp = &L->openupval;
  while (*pp) {
    auto* p = static_cast<qzVmUpvalue*>(*pp);
    if (p->v < slot) break;
    if (p->v == slot) return p;
    pp = &p->next;
  }
  auto* uv = static_cast<qzVmUpvalue*>(VmRealloc(L, nullptr, 0, sizeof(qzVmUpvalue)));
  uv->tag = kVmTagUpvalue;
  uv->marks = kVmMarked;  // open upvalues are never collected
  uv->v = slot;
  VmSetNil(&uv->value);
  uv->next = *pp;
  *pp = uv;
  return uv;
}

// Closes the upvalues at or above level. The descending order lets it stop at the first lower one;
// closures keep their pointer and see the same value through v.
void VmCloseUpvalues(qzVmState* L, qzVmValue* level) {
  while (L->openupval) {
    auto* uv = static_cast<qzVmUpvalue*>(L->openupval);
    if (uv->v < level) break;
    uv->value = *uv->v;
    uv->v = &uv->value;
    // Taken off the list first, because VmLinkObject overwrites next; it also clears the mark held
    // while open.
    L->openupval = uv->next;
    VmLinkObject(L, uv, kVmTagUpvalue);
  }
}

// The n bytes after the header are left uninitialized. The length is kept in 32 bits, hence the
// check on n.
qzVmUserdata* VmNewUserdataObject(qzVmState* L, size_t n) {
  if (n > 0xFFFFFFFFu) VmRaiseError(L, kErrOutOfMemory);
  auto* u = static_cast<qzVmUserdata*>(VmRealloc(L, nullptr, 0, sizeof(qzVmUserdata) + n));
  qzVmGlobal* g = L->global;
  u->tag = kVmTagUserdata;
  u->marks = kVmMarkFinalize;
  u->metatable = VmTab(&g->defaultMetatable);
  u->len = static_cast<uint32_t>(n);
  u->next = g->rootudata;
  g->rootudata = u;
  return u;
}

void VmFreeUserdata(qzVmState* L, qzVmUserdata* u) { VmRealloc(L, u, sizeof(qzVmUserdata) + u->len, 0); }

// Compares without metamethods. Interning makes equal strings the same object, so the pointer
// comparison in the default case covers them; a NaN is unequal even to itself.
int VmRawEqualValues(const qzVmValue* a, const qzVmValue* b) {
  if (a->tag != b->tag) return 0;
  switch (a->tag) {
    case kVmTagNil: return 1;
    case kVmTagNumber: return a->n == b->n;
    case kVmTagBoolean: return a->b == b->b;
    case kVmTagPointer: return a->p == b->p;
    case kVmTagDeadKey: return 0;
    default: return a->gc == b->gc;
  }
}

bool VmIsFalse(const qzVmValue* v) {
  switch (v->tag) {
    case kVmTagNil: return true;
    case kVmTagBoolean: return v->b == 0;
    case kVmTagNumber: return v->n == 0;
    // Only the first byte is tested, so a string starting with a zero byte is false too. The
    // terminator makes the read valid at length 0.
    case kVmTagString: return VmStr(v)->data()[0] == '\0';
    default: return false;
  }
}

// Rounds down, and gives -1 for 0. The table covers one byte, so the highest nonzero byte is
// looked up and its shift added: 1000 >> 8 is 3, whose entry is 1, giving 9.
int VmLog2(uint32_t x) {
  static const auto kLog = [] {
    struct T {
      int8_t v[256];
    } t{};
    t.v[0] = -1;
    for (int i = 1; i < 256; ++i) {
      int l = 0;
      while ((i >> (l + 1)) != 0) ++l;
      t.v[i] = static_cast<int8_t>(l);
    }
    return t;
  }();
  if (x >= 0x1000000u) return kLog.v[x >> 24] + 24;
  if (x >= 0x10000u) return kLog.v[x >> 16] + 16;
  if (x >= 0x100u) return kLog.v[x >> 8] + 8;
  return kLog.v[x];
}

// A leading '=' means the rest is shown as it is, cut at the end; a leading '@' marks a name whose
// tail matters most; other text is shown as its quoted first line. The result is zero-terminated
// unless outSize is 0.
void VmShortSourceName(char* out, const char* source, size_t outSize) {
  if (outSize == 0) return;
  if (!source || !*source) source = "=?";
  size_t len = std::strlen(source);
  if (source[0] == '=') {
    size_t n = len - 1;
    if (n > outSize - 1) n = outSize - 1;
    std::memcpy(out, source + 1, n);
    out[n] = '\0';
    return;
  }
  if (source[0] == '@' && outSize > 8) {
    const char* name = source + 1;
    size_t n = len - 1;
    // With outSize 20 the last 12 characters are kept, so "@scripts/menu/main.lua" becomes
    // "...enu/main.lua".
    size_t room = outSize - 8;
    if (n > room) {
      std::memcpy(out, "...", 3);
      std::memcpy(out + 3, name + (n - room), room);
      out[3 + room] = '\0';
    } else {
      std::memcpy(out, name, n);
      out[n] = '\0';
    }
    return;
  }
  if (outSize < 18) {  // too small for the bracketed form
    out[0] = '\0';
    return;
  }
  size_t firstLine = std::strcspn(source, "\n");
  // The 17 covers the opening 9 characters, the dots, the closing 2 and the terminator, with 2 to
  // spare.
  size_t room = outSize - 17;
  size_t n = firstLine < room ? firstLine : room;
  // True for a long first line and also when more lines follow: "a = 1\nb = 2" gives [string "a =
  // 1..."] if it fits.
  bool cut = n < len;
  size_t pos = 0;
  std::memcpy(out, "[string \"", 9);
  pos = 9;
  std::memcpy(out + pos, source, n);
  pos += n;
  if (cut) {
    std::memcpy(out + pos, "...", 3);
    pos += 3;
  }
  std::memcpy(out + pos, "\"]", 3);
}
