// The stop-the-world mark-and-sweep collector with weak tables and
// finalizers for userdata blocks.
#include <cstring>

#include "vm/call.h"
#include "vm/gc.h"
#include "vm/object.h"

namespace {

// Working lists of one collection. Marked containers wait on grey until they are traversed; weak
// tables then move to one of the three weak lists for the clearing passes. All four lists link
// through gclist, so an object can be on one of them at a time.
struct GCState {
  qzVmObject* grey = nullptr;
  qzVmTable* weakKeys = nullptr;
  qzVmTable* weakValues = nullptr;
  qzVmTable* weakBoth = nullptr;
  qzVmGlobal* g = nullptr;
  qzVmState* L = nullptr;
};

// Null means the kind has no link. Such an object must not go on the grey list, because
// PropagateMarks dereferences the result.
qzVmObject** GreyLink(qzVmObject* o) {
  switch (o->tag) {
    case kVmTagTable: return &static_cast<qzVmTable*>(o)->gclist;
    case kVmTagFunction: return &static_cast<qzVmClosure*>(o)->gclist;
    case kVmTagProto: return &static_cast<qzVmProto*>(o)->gclist;
    case kVmTagThread: return &static_cast<qzVmState*>(o)->gclist;
    default: return nullptr;
  }
}

void MarkObject(GCState& st, qzVmObject* o);

inline void MarkValue(GCState& st, const qzVmValue* v) {
  if (v->tag >= kVmTagString && v->gc) MarkObject(st, v->gc);
}

void MarkObject(GCState& st, qzVmObject* o) {
  // Returning on a marked object ends cycles; a fixed object is not traversed at all.
  if (o->marks & (kVmMarked | kVmMarkFixed)) return;
  o->marks |= kVmMarked;
  switch (o->tag) {
    case kVmTagTable:
    case kVmTagFunction:
    case kVmTagProto:
    case kVmTagThread:
      *GreyLink(o) = st.grey;
      // Containers are queued rather than traversed here, so a long chain of nested tables does
      // not deepen the C stack.
      st.grey = o;
      break;
    case kVmTagUserdata: {
      auto* u = static_cast<qzVmUserdata*>(o);
      // This recursion is one level deep, since the metatable is itself only queued.
      if (u->metatable) MarkObject(st, u->metatable);
      break;
    }
    default: break;
  }
}

void MarkThread(GCState& st, qzVmState* L1) {
  MarkValue(st, &L1->globals);
  if (!L1->stack) return;
  // lim becomes the highest frame end, capped at the last allocated slot because the clearing loop
  // includes lim itself.
  qzVmValue* lim = L1->top;
  for (qzVmCallInfo* ci = L1->base_ci; ci <= L1->ci; ++ci)
    if (lim < ci->top) lim = ci->top;
  qzVmValue* end = L1->stack + L1->stacksize - 1;
  if (lim > end) lim = end;
  qzVmValue* o = L1->stack;
  for (; o < L1->top; ++o) MarkValue(st, o);
  // Slots above top may still point to objects this collection frees. Setting them to nil keeps a
  // later rise of top from exposing stale pointers to the marker.
  for (; o <= lim; ++o) VmSetNil(o);
  // Each array is halved when less than a quarter is in use: a 180-slot stack is resized to 90
  // when lim lies fewer than 45 slots up.
  if ((L1->ci - L1->base_ci) * 4 < L1->size_ci && L1->size_ci > 16) VmResizeFrames(L1, L1->size_ci / 2);
  if ((lim - L1->stack) * 4 < L1->stacksize && L1->stacksize > 90) VmResizeStack(L1, L1->stacksize / 2);
}

bool HasChar(const qzVmString* s, char c) { return std::memchr(s->data(), c, s->len) != nullptr; }

void TraverseTable(GCState& st, qzVmTable* t) {
  bool weakKeys = false, weakValues = false;
  if (t->metatable) {
    MarkObject(st, t->metatable);
    const qzVmValue* mode = VmGetMetaFast(t->metatable, kVmEvMode, st.g->tmname[kVmEvMode]);
    if (mode && mode->tag == kVmTagString) {
      weakKeys = HasChar(VmStr(mode), 'k');
      weakValues = HasChar(VmStr(mode), 'v');
    }
  }
  if (weakKeys || weakValues) {
    // The mode may have changed since the last collection, so the old weak bits are replaced, not
    // added to.
    t->marks = static_cast<uint8_t>((t->marks & ~(kVmMarkWeakKeys | kVmMarkWeakValues)) |
                                    (weakKeys ? kVmMarkWeakKeys : 0) | (weakValues ? kVmMarkWeakValues : 0));
    qzVmTable** list = weakKeys && weakValues ? &st.weakBoth : weakKeys ? &st.weakKeys : &st.weakValues;
    t->gclist = *list;
    *list = t;
  }
  // Weak references stay unmarked, so their objects survive only if something else reaches them.
  // Array keys are plain integers, so weak keys make no difference here.
  if (!weakValues)
    for (int32_t i = t->sizearray - 1; i >= 0; --i) MarkValue(st, &t->array[i]);
  for (int32_t i = VmTableNodeCount(t) - 1; i >= 0; --i) {
    qzVmNode* n = &t->node[i];
    // An entry without a value does not keep its key alive.
    if (n->value.tag == kVmTagNil) continue;
    if (!weakKeys) MarkValue(st, &n->key);
    if (!weakValues) MarkValue(st, &n->value);
  }
}

void TraverseClosure(GCState& st, qzVmClosure* c) {
  if (c->isC) {
    for (int i = 0; i < c->nupvalues; ++i) MarkValue(st, &c->cupvalues()[i]);
    return;
  }
  MarkValue(st, &c->globals);
  if (c->proto) MarkObject(st, c->proto);
  for (int i = 0; i < c->nupvalues; ++i) {
    qzVmUpvalue* uv = c->upvals()[i];
    // Closures may share an upvalue, and the first one to arrive marks it. An open upvalue already
    // carries the mark; its value is a stack slot, marked with its thread.
    if (uv && uv->marks == 0) {
      MarkValue(st, &uv->value);
      uv->marks = kVmMarked;
    }
  }
}

void TraverseProto(GCState& st, qzVmProto* f) {
  if (f->source) MarkObject(st, f->source);
  for (int32_t i = 0; i < f->sizek; ++i)
    if (f->k[i].tag == kVmTagString) MarkValue(st, &f->k[i]);
  for (int32_t i = 0; i < f->sizeupvalues; ++i)
    if (f->upvalues[i]) MarkObject(st, f->upvalues[i]);
  for (int32_t i = 0; i < f->sizep; ++i)
    if (f->p[i]) MarkObject(st, f->p[i]);
  for (int32_t i = 0; i < f->sizelocvars; ++i)
    if (f->locvars[i].varname) MarkObject(st, f->locvars[i].varname);
}

void PropagateMarks(GCState& st) {
  while (st.grey) {
    qzVmObject* o = st.grey;
    // The object must be unlinked before it is traversed, because TraverseTable reuses gclist to
    // put a weak table on its list.
    st.grey = *GreyLink(o);
    switch (o->tag) {
      case kVmTagTable: TraverseTable(st, static_cast<qzVmTable*>(o)); break;
      case kVmTagFunction: TraverseClosure(st, static_cast<qzVmClosure*>(o)); break;
      case kVmTagThread: MarkThread(st, static_cast<qzVmState*>(o)); break;
      case kVmTagProto: TraverseProto(st, static_cast<qzVmProto*>(o)); break;
      default: break;
    }
  }
}

// Whether a weak entry's object is gone; strings are kept (and marked).
bool IsCleared(const qzVmValue* v) {
  // This also covers dead keys, whose tag is -1.
  if (v->tag < kVmTagString) return false;
  if (v->tag == kVmTagString) {
    // The traversal skipped weak strings, so without this mark the sweep would free a string the
    // entry still holds.
    v->gc->marks |= kVmMarked;
    return false;
  }
  return (v->gc->marks & (kVmMarked | kVmMarkFixed)) == 0;
}

void ClearValues(qzVmTable* list) {
  for (qzVmTable* t = list; t; t = static_cast<qzVmTable*>(t->gclist)) {
    for (int32_t i = 0; i < t->sizearray; ++i)
      if (IsCleared(&t->array[i])) VmSetNil(&t->array[i]);
    for (int32_t i = 0; i < VmTableNodeCount(t); ++i) {
      qzVmNode* n = &t->node[i];
      if (n->value.tag != kVmTagNil && IsCleared(&n->value)) {
        VmSetNil(&n->value);
        // The node stays in its chain while the key's object may be freed, so the tag must no
        // longer claim a live object.
        if (n->key.tag >= kVmTagString) n->key.tag = kVmTagDeadKey;
      }
    }
  }
}

// Only entries that hold a value are looked at: the key of a former entry
// (value nil) is not kept alive by the table, so it may already be freed; like
// everywhere else it is compared by address only, never read.
void ClearKeys(qzVmTable* list) {
  for (qzVmTable* t = list; t; t = static_cast<qzVmTable*>(t->gclist)) {
    for (int32_t i = 0; i < VmTableNodeCount(t); ++i) {
      qzVmNode* n = &t->node[i];
      if (n->value.tag != kVmTagNil && IsCleared(&n->key)) {
        VmSetNil(&n->value);
        n->key.tag = kVmTagDeadKey;
      }
    }
  }
}

void FreeObject(qzVmState* L, qzVmObject* o) {
  switch (o->tag) {
    // The size must equal what was allocated, or the count of bytes in use drifts: a 5-byte string
    // gives back sizeof(qzVmString) + 6.
    case kVmTagString: VmRealloc(L, o, sizeof(qzVmString) + static_cast<qzVmString*>(o)->len + 1, 0); break;
    case kVmTagTable: VmFreeTable(L, static_cast<qzVmTable*>(o)); break;
    case kVmTagFunction: VmFreeClosure(L, static_cast<qzVmClosure*>(o)); break;
    case kVmTagUserdata: VmFreeUserdata(L, static_cast<qzVmUserdata*>(o)); break;
    case kVmTagThread: VmFreeThread(L, static_cast<qzVmState*>(o)); break;
    case kVmTagProto: VmFreePrototype(L, static_cast<qzVmProto*>(o)); break;
    case kVmTagUpvalue: VmRealloc(L, o, sizeof(qzVmUpvalue), 0); break;
    default: break;
  }
}

// Frees the unmarked objects of one list; returns how many were freed.
uint32_t SweepList(qzVmState* L, qzVmObject** pp) {
  uint32_t freed = 0;
  while (qzVmObject* o = *pp) {
    // Weak bits do not keep an object alive: marks of 2 mean freed, 3 means kept and reset to 2,
    // and 16 (fixed) is kept unchanged.
    if ((o->marks & ~(kVmMarkWeakKeys | kVmMarkWeakValues)) != 0) {
      o->marks &= static_cast<uint8_t>(~kVmMarked);
      pp = &o->next;
    } else {
      *pp = o->next;
      // The object is unlinked first, because its next field is gone once it is freed.
      FreeObject(L, o);
      ++freed;
    }
  }
  return freed;
}

// The finalization list is not swept, so blocks waiting there keep their mark until
// VmCallFinalizers clears it.
void Sweep(qzVmState* L) {
  qzVmGlobal* g = L->global;
  SweepList(L, &g->rootudata);
  for (int32_t i = 0; i < g->strt.size; ++i) {
    uint32_t freed = SweepList(L, reinterpret_cast<qzVmObject**>(&g->strt.hash[i]));
    g->strt.nuse -= freed;
  }
  SweepList(L, &g->rootgc);
}

void FreeWholeList(qzVmState* L, qzVmObject** head) {
  while (qzVmObject* o = *head) {  // freeing a thread may prepend its closed upvalues
    *head = o->next;
    FreeObject(L, o);
  }
}

}  // namespace

// Marks are ignored and no finalizer is called, so any that should run must have run before this.
void VmSweepAll(qzVmState* L) {
  qzVmGlobal* g = L->global;
  FreeWholeList(L, &g->rootudata);
  FreeWholeList(L, &g->tmudata);
  for (int32_t i = 0; i < g->strt.size; ++i) {
    FreeWholeList(L, reinterpret_cast<qzVmObject**>(&g->strt.hash[i]));
  }
  g->strt.nuse = 0;
  FreeWholeList(L, &g->rootgc);
}

// Must run after marking and before the sweep, which would free these blocks. Moved blocks keep
// their order and go ahead of those already waiting: A and C moved with B pending gives A, C, B.
uint64_t VmSeparateUserdata(qzVmState* L) {
  qzVmGlobal* g = L->global;
  qzVmObject** pp = &g->rootudata;
  qzVmObject* collected = nullptr;
  qzVmObject** lastCollected = &collected;
  uint64_t moved = 0;
  while (qzVmObject* o = *pp) {
    auto* u = static_cast<qzVmUserdata*>(o);
    if ((o->marks & (kVmMarked | kVmMarkFixed)) || !(o->marks & kVmMarkFinalize)) {
      pp = &o->next;
    } else if (!u->metatable || !VmGetMetaFast(u->metatable, kVmEvGc, g->tmname[kVmEvGc])) {
      // Without a "__gc" the block is left to the sweep, and clearing the bit spares later
      // collections the lookup.
      o->marks &= static_cast<uint8_t>(~kVmMarkFinalize);
      pp = &o->next;
    } else {
      moved += sizeof(qzVmUserdata) + u->len;
      *pp = o->next;
      o->next = nullptr;
      *lastCollected = o;
      lastCollected = &o->next;
    }
  }
  *lastCollected = g->tmudata;
  g->tmudata = collected;
  return moved;
}

void VmCallFinalizers(qzVmState* L) {
  qzVmGlobal* g = L->global;
  // A destructor restores allowhook even when a finalizer's error leaves by an exception.
  struct HookGuard {
    qzVmState* L;
    uint8_t saved;
    ~HookGuard() { L->allowhook = saved; }
  } guard{L, L->allowhook};
  L->allowhook = 0;
  VmEnsureStack(L, 3);
  // This slot keeps the current block reachable, since a finalizer may start another collection.
  qzVmValue* slot = L->top++;
  VmSetNil(slot);
  while (g->tmudata) {
    auto* u = static_cast<qzVmUserdata*>(g->tmudata);
    // The block returns to the ordinary list before the call, so it is on one list whatever the
    // finalizer does.
    g->tmudata = u->next;
    u->next = g->rootudata;
    g->rootudata = u;
    // The previous call may have moved the stack, so the slot is found again from top.
    slot = L->top - 1;
    VmSetObject(slot, kVmTagUserdata, u);
    // With the finalize bit gone the finalizer runs once; with the mark gone a later collection
    // can free the block.
    u->marks &= static_cast<uint8_t>(~(kVmMarked | kVmMarkFinalize));
    const qzVmValue* tm = u->metatable ? VmGetMetaFast(u->metatable, kVmEvGc, g->tmname[kVmEvGc]) : nullptr;
    if (tm && tm->tag == kVmTagFunction) {
      VmEnsureStack(L, 2);
      L->top[0] = *tm;
      VmSetObject(&L->top[1], kVmTagUserdata, u);
      L->top += 2;
      VmDoCall(L, L->top - 2, 0);
    }
  }
  L->top--;
}

void VmCollectGarbage(qzVmState* L) {
  qzVmGlobal* g = L->global;
  GCState st;
  st.g = g;
  st.L = L;
  // 1. roots
  if (g->defaultMetatable.tag == kVmTagTable) MarkObject(st, g->defaultMetatable.gc);
  MarkValue(st, &g->registry);
  MarkThread(st, g->mainthread);
  // The running thread may be referenced from nowhere else.
  if (L != g->mainthread) MarkObject(st, L);
  PropagateMarks(st);
  // 2, 3. weak values of what is unreachable so far
  ClearValues(st.weakBoth);
  ClearValues(st.weakValues);
  // The values of these tables are done, but their keys wait until finalizer marking has shown
  // which objects stay. Emptying the lists lets the second propagation gather just the newly
  // reached tables.
  qzVmTable* rememberedBoth = st.weakBoth;
  st.weakBoth = nullptr;
  st.weakValues = nullptr;
  // 4, 5. userdata blocks waiting for their finalizer keep what they refer to
  uint64_t deadmem = VmSeparateUserdata(L);
  // Covers blocks left over from an earlier collection too, as when a finalizer triggers this one.
  for (qzVmObject* o = g->tmudata; o; o = o->next) {
    o->marks |= kVmMarked;
    auto* u = static_cast<qzVmUserdata*>(o);
    if (u->metatable) MarkObject(st, u->metatable);
  }
  PropagateMarks(st);
  // 6. weak keys, then what the finalizer marking added
  ClearKeys(rememberedBoth);
  // This list was not reset, so it holds the weak-key tables of both propagations.
  ClearKeys(st.weakKeys);
  ClearValues(st.weakValues);
  ClearKeys(st.weakBoth);
  ClearValues(st.weakBoth);
  // 7. sweep
  Sweep(L);
  // 8. shrink
  if (g->strt.nuse < static_cast<uint32_t>(g->strt.size / 4) && g->strt.size > 64)
    VmResizeStringTable(L, g->strt.size / 2);
  if (g->buffsize > 64) {
    uint32_t newSize = g->buffsize / 2;
    g->buffer = static_cast<char*>(VmRealloc(L, g->buffer, g->buffsize, newSize));
    g->buffsize = newSize;
  }
  // 9. next threshold
  uint64_t twice = 2 * g->nblocks;
  // Pending blocks are still counted in nblocks, so their size is taken off: 1000 bytes in use
  // with 300 pending gives 1700. The test prevents unsigned wraparound.
  g->GCthreshold = twice > deadmem ? twice - deadmem : 0;
  // 10.
  if (g->tmudata) VmCallFinalizers(L);
}

// Rounds down: 2047 bytes count as 1 kilobyte.
uint32_t VmGetGCCount(qzVmState* L) { return static_cast<uint32_t>(L->global->nblocks / 1024); }
uint32_t VmGetGCThreshold(qzVmState* L) { return static_cast<uint32_t>(L->global->GCthreshold / 1024); }

void VmSetGCThreshold(qzVmState* L, uint32_t kbytes) {
  // 4194304 kilobytes would be 2^32 bytes, so from there on the threshold is capped at 2^32 - 1. A
  // value of 0 makes the check below collect at once, and that collection sets a new threshold.
  L->global->GCthreshold = kbytes < 4194304u ? uint64_t{kbytes} * 1024 : 4294967295u;
  VmCheckGC(L);
}
