// The object model of the virtual machine: tagged values, the collectable
// objects (strings, tables, prototypes, closures, upvalues, userdata blocks,
// threads), call frames, the per-thread state and the shared global state,
// plus the allocation and table entry points every other VM file builds on.
//
// Collector rules that every user of these records must keep:
// - every collectable object is on exactly one collector list: the
//   all-objects list (tables, closures, prototypes, threads, closed
//   upvalues), the userdata list, the finalization list, a string-table
//   bucket, or a thread's open-upvalue list;
// - the roots are the registry, the default metatable, the threads' stacks
//   (slot 0 up to top), their globals and open upvalues; anything a native
//   routine holds across a collection check must sit on the stack below top;
// - a collection only runs at a collection check (VmCheckGC), never inside an
//   allocation, so a freshly made object is safe until the next check;
// - a check or a call may reallocate the stack: reload base and every stack
//   pointer after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct qzVmState;
struct qzVmGlobal;
struct qzVmTable;
struct qzVmString;
struct qzVmProto;
struct qzVmClosure;
struct qzVmUpvalue;
struct qzVmDebugInfo;  // defined by the debug interface

// ---------------------------------------------------------------- values

enum qzVmTag : int32_t {
  kVmTagDeadKey = -1,  // key of a hash node whose weak entry was cleared
  kVmTagNil = 0,
  kVmTagBoolean = 1,
  kVmTagPointer = 2,  // pointer userdata: a plain address, no object
  kVmTagNumber = 3,
  kVmTagString = 4,
  kVmTagTable = 5,
  kVmTagFunction = 6,
  kVmTagUserdata = 7,
  kVmTagThread = 8,
  kVmTagProto = 9,     // internal, never script-visible
  kVmTagUpvalue = 10,  // internal, never script-visible
};

// Number of type tags visible to scripts (0 to 8).
inline constexpr int kVmVisibleTags = 9;

struct qzVmObject;

struct qzVmValue {
  int32_t tag;
  union {
    double n;        // number
    int32_t b;       // boolean: 0 or 1
    void* p;         // pointer userdata
    qzVmObject* gc;  // collectable object (tag >= 4)
  };
};
static_assert(sizeof(qzVmValue) == 16);

inline bool VmIsCollectable(const qzVmValue* v) { return v->tag >= kVmTagString; }
inline void VmSetNil(qzVmValue* v) {
  v->tag = kVmTagNil;
  v->p = nullptr;
}
inline void VmSetNumber(qzVmValue* v, double x) {
  v->tag = kVmTagNumber;
  v->n = x;
}
inline void VmSetBoolean(qzVmValue* v, int x) {
  v->tag = kVmTagBoolean;
  v->p = nullptr;
  v->b = x ? 1 : 0;
}
inline void VmSetPointer(qzVmValue* v, void* p) {
  v->tag = kVmTagPointer;
  v->p = p;
}
inline void VmSetObject(qzVmValue* v, int32_t tag, qzVmObject* o) {
  v->tag = tag;
  v->gc = o;
}
void VmSetString(qzVmValue* v, qzVmString* s);
void VmSetTable(qzVmValue* v, qzVmTable* t);
void VmSetFunction(qzVmValue* v, qzVmClosure* c);

// ---------------------------------------------------------------- objects

// Mark bits of the object header.
inline constexpr uint8_t kVmMarked = 1;        // reached in this collection; open upvalues keep it
inline constexpr uint8_t kVmMarkFinalize = 2;  // userdata: finalizer not run yet; table: weak keys
inline constexpr uint8_t kVmMarkWeakKeys = 2;
inline constexpr uint8_t kVmMarkWeakValues = 4;  // table: weak values
inline constexpr uint8_t kVmMarkFixed = 16;      // never collected

struct qzVmObject {
  qzVmObject* next;  // next object of the list holding this one
  uint8_t tag;       // 4 to 10
  uint8_t marks;
};

struct qzVmString : qzVmObject {
  uint8_t reserved;  // always 0
  uint32_t hash;
  uint32_t len;
  // followed by len bytes and a NUL
  char* data() { return reinterpret_cast<char*>(this + 1); }
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const { return {data(), len}; }
};

struct qzVmNode {
  qzVmValue key;
  qzVmValue value;
  qzVmNode* next;  // next node of the same chain
};

inline constexpr int kVmMaxHashBits = 24;           // at most 2^24 hash nodes
inline constexpr int32_t kVmMaxArrayKey = 1 << 24;  // array part holds keys 1 .. 2^24 at most

struct qzVmTable : qzVmObject {
  uint8_t flags;         // absent-metamethod cache: bit e set = event e known absent
  uint8_t lsizenode;     // the hash part has 2^lsizenode nodes
  uint32_t nodemask;     // 2^lsizenode - 1: a string key's main position is node[hash & nodemask]
  qzVmTable* metatable;  // never null
  qzVmValue* array;      // keys 1 .. sizearray
  qzVmNode* node;        // 2^lsizenode nodes, or the global dummy node
  qzVmNode* firstfree;   // every node after this one is in use
  qzVmObject* gclist;    // grey / weak list link
  int32_t sizearray;
};

inline int32_t VmTableNodeCount(const qzVmTable* t) { return int32_t{1} << t->lsizenode; }

using qzVmInstruction = uint32_t;

// One instruction in the form the executor runs, made from the checked code
// when a function is loaded (predecode.cpp) and kept index for index with it.
// The common instructions get a handler of their own per operand form, with
// registers and constants as byte offsets from the frame base or from the
// constants, so the executor does no field decoding and no register-or-constant
// test for them. Every other instruction keeps its word in `raw` and runs
// through the handler of its opcode. Frame positions (savedpc, the running pc)
// point into this array.
struct qzVmXInstruction {
  uint8_t op;  // handler: an opcode, or one of the forms in predecode.h
  uint8_t spare;
  uint16_t a;  // R(A) as a byte offset from the frame base
  union {
    uint32_t raw;    // the instruction as loaded
    int32_t sx;      // a jump distance, or the byte offset of constant Bx
    uint16_t bc[2];  // B and C: byte offsets, or CALL's counts as they stand
  };
};
static_assert(sizeof(qzVmXInstruction) == 8);

struct qzVmLocalVar {
  qzVmString* varname;  // may be null (absent in the chunk)
  int32_t startpc;      // active for startpc <= pc < endpc
  int32_t endpc;
};

struct qzVmProto : qzVmObject {
  qzVmValue* k;             // constants: nil, numbers, strings
  qzVmInstruction* code;    // as loaded: the dumper and the debug interface read it
  qzVmXInstruction* xcode;  // what the executor runs, sizecode entries (null until made)
  qzVmProto** p;            // nested functions
  int32_t* lineinfo;        // source line of each instruction (may be empty)
  qzVmLocalVar* locvars;
  qzVmString** upvalues;  // debug names of the upvalues (entries may be null)
  qzVmString* source;     // chunk name, may be null
  int32_t sizeupvalues;
  int32_t sizek;
  int32_t sizecode;
  int32_t sizelineinfo;
  int32_t sizep;
  int32_t sizelocvars;
  int32_t linedefined;
  qzVmObject* gclist;
  uint8_t nups;  // upvalues CLOSURE must supply
  uint8_t numparams;
  uint8_t is_vararg;
  uint8_t maxstacksize;
};

// A command handler: returns the number of results pushed (0 to 999), an
// error code (kQzFirstErrorCode and above, or any other negative value) or a label marker
// (kLabelAfter, kLabelBefore).
using qzVmHandler = int (*)(qzVmState*);

struct qzVmUpvalue : qzVmObject {
  qzVmValue* v;     // the stack slot while open, &value once closed
  qzVmValue value;  // own slot of a closed upvalue
};

struct qzVmClosure : qzVmObject {
  uint8_t isC;  // 1 = command closure
  uint8_t nupvalues;
  // 1 = a script closure whose prototype takes no varargs: the executor's CALL
  // enters it in place. Set together with proto (VmSetClosureProto).
  uint8_t inlinecall;
  qzVmObject* gclist;
  qzVmHandler f;      // command closures
  qzVmProto* proto;   // script closures (set by the creator after VmNewScriptClosure)
  qzVmValue globals;  // script closures: the table GETGLOBAL/SETGLOBAL work in
  // followed by nupvalues slots: qzVmValue for a command closure,
  // qzVmUpvalue* for a script closure
  qzVmValue* cupvalues() { return reinterpret_cast<qzVmValue*>(this + 1); }
  qzVmUpvalue** upvals() { return reinterpret_cast<qzVmUpvalue**>(this + 1); }
};
static_assert(sizeof(qzVmClosure) % alignof(qzVmValue) == 0);

struct qzVmUserdata : qzVmObject {
  qzVmTable* metatable;
  uint32_t len;
  // followed by len data bytes, aligned for a double
  void* data() { return reinterpret_cast<void*>(this + 1); }
};
static_assert(sizeof(qzVmUserdata) % alignof(double) == 0);

// ---------------------------------------------------------------- frames and threads

// qzVmCallInfo::state bits.
inline constexpr int kVmCiCommand = 1;  // command frame
inline constexpr int kVmCiHasPc = 2;    // pcptr is valid: the executor's pc lives in a local
inline constexpr int kVmCiCalling = 4;  // calling another function
inline constexpr int kVmCiSavedPc = 8;  // savedpc is valid
inline constexpr int kVmCiYielded = 16;

struct qzVmCallInfo {
  qzVmValue* base;                  // first argument slot; the function sits just below
  qzVmValue* top;                   // end of the frame's usable stack
  const qzVmXInstruction* savedpc;  // script frames: next instruction (in the function's xcode)
  const qzVmXInstruction** pcptr;   // script frames while the executor runs them
  // A script frame calling from the executor: the handler of the instruction
  // it resumes at, so a return can jump there without reading the code.
  const void* resume;
  // Side by side, so that a new frame sets both in one store.
  int state;
  int tailcalls;
};

using qzVmHook = void (*)(qzVmState*, qzVmDebugInfo*);
using qzVmPanic = int (*)(qzVmState*);

// Hook mask values.
inline constexpr uint8_t kVmMaskCall = 1;
inline constexpr uint8_t kVmMaskReturn = 2;
inline constexpr uint8_t kVmMaskLine = 4;
inline constexpr uint8_t kVmMaskCount = 8;
// The hook trap of a state whose hooks never need the executor's slow path, and of one whose hooks need it
// before every instruction.
inline constinit const std::atomic<uint8_t> kVmHookTrapOff{0};
inline constinit const std::atomic<uint8_t> kVmHookTrapOn{1};

inline constexpr int kVmExtraStack = 5;       // spare slots behind stack_last
inline constexpr int kVmBasicStackSize = 45;  // 40 usable + 5 spare
inline constexpr int kVmBasicCiSize = 8;
inline constexpr int kVmMinStackCommand = 20;  // room every command frame gets

struct qzVmState : qzVmObject {
  qzVmValue* top;   // first free slot
  qzVmValue* base;  // first slot of the current frame
  qzVmGlobal* global;
  qzVmCallInfo* ci;       // current frame
  qzVmValue* stack_last;  // last usable slot; kVmExtraStack spare slots lie behind it
  qzVmValue* stack;
  int32_t stacksize;     // allocated slots, spare slots included
  qzVmCallInfo* end_ci;  // one past the last allocated frame
  qzVmCallInfo* base_ci;
  uint16_t size_ci;
  uint16_t nCcalls;  // nested calls through VmDoCall
  uint8_t hookmask;
  uint8_t allowhook;
  uint8_t hookinit;
  int32_t basehookcount;
  int32_t hookcount;
  qzVmHook hook;
  // A gate for the line hook (null: ungated): while it reads 0 the executor does no line tracking.
  const std::atomic<uint8_t>* linegate;
  // Nonzero while the hooks need the executor's slow path: an always-set byte for a count, call or return
  // hook or an ungated line hook, the gate for a gated line hook alone, else an always-clear byte (call.cpp
  // keeps it in step with hookmask and linegate).
  const std::atomic<uint8_t>* hooktrap;
  uint8_t linetracked;    // a gated line hook's lines are being followed (its gate has stayed open)
  qzVmValue globals;      // the thread's globals table
  qzVmObject* openupval;  // open upvalues, highest slot first
  qzVmObject* gclist;
  void* errorJmp;  // innermost recovery record (owned by the call machinery)
  int32_t errfunc;
};

// ---------------------------------------------------------------- global state

inline constexpr int kVmEventCount = 23;
enum qzVmEvent : int {
  kVmEvIndex,
  kVmEvNewIndex,
  kVmEvGc,
  kVmEvMode,
  kVmEvEq,
  kVmEvAdd,
  kVmEvSub,
  kVmEvMul,
  kVmEvDiv,
  kVmEvDivInt,
  kVmEvMod,
  kVmEvLsh,
  kVmEvRsh,
  kVmEvOr,
  kVmEvAnd,
  kVmEvXor,
  kVmEvPow,
  kVmEvUnm,
  kVmEvNot,
  kVmEvLt,
  kVmEvLe,
  kVmEvConcat,
  kVmEvCall,
};

struct qzVmStringTable {
  qzVmString** hash;  // buckets, chained through the header's next
  uint32_t nuse;
  int32_t size;  // power of two
};

struct qzVmGlobal {
  qzVmStringTable strt;
  qzVmObject* rootgc;     // all tables, closures, prototypes, threads, closed upvalues
  qzVmObject* rootudata;  // userdata blocks
  qzVmObject* tmudata;    // userdata blocks whose "__gc" is still to run
  char* buffer;           // scratch buffer of the concatenation
  uint32_t buffsize;
  uint64_t GCthreshold;  // a collection runs when nblocks reaches it
  uint64_t nblocks;      // bytes in use: every block obtained through VmRealloc
  qzVmPanic panic;
  qzVmValue registry;
  qzVmValue defaultMetatable;
  qzVmState* mainthread;
  qzVmNode dummynode;  // the shared empty hash part
  qzVmString* tmname[kVmEventCount];
};

// ---------------------------------------------------------------- entry points

// Allocation. Every block of the machine goes through here and is counted
// exactly (the caller passes the true old size). Sizes above 4294967292 raise
// kErrOutOfMemory; a refused allocation throws kErrOutOfMemory. With a null state nothing is counted
// and failure returns null.
void* VmRealloc(qzVmState* L, void* block, size_t oldSize, size_t newSize);
template <class T>
T* VmNewArray(qzVmState* L, size_t n) {
  return static_cast<T*>(VmRealloc(L, nullptr, 0, n * sizeof(T)));
}
// Doubles *size (at least 4) up to limit, raising errorCode once the limit is
// reached; reallocates the block of *size elements of elemSize bytes.
void* VmGrowVector(qzVmState* L, void* block, int32_t* size, size_t elemSize, int32_t limit, int errorCode);
template <class T>
void VmFreeArray(qzVmState* L, T* p, size_t n) {
  VmRealloc(L, p, n * sizeof(T), 0);
}

// Machine and threads.
qzVmState* VmOpen();
void VmClose(qzVmState* L);
qzVmState* VmNewThread(qzVmState* L);
void VmLinkObject(qzVmState* L, qzVmObject* o, uint8_t tag);

// Strings (interned).
qzVmString* VmNewString(qzVmState* L, const char* s, size_t len);
inline qzVmString* VmNewString(qzVmState* L, std::string_view s) { return VmNewString(L, s.data(), s.size()); }
// The interned string of these bytes, or null when there is none; never makes one.
const qzVmString* VmFindString(const qzVmState* L, std::string_view s);
uint32_t VmStringHash(const char* s, size_t len);
void VmResizeStringTable(qzVmState* L, int32_t newSize);

// Tables. Reads return a pointer to the value slot or to kVmNilObject;
// writes return the slot to store into (the caller stores the value).
extern const qzVmValue kVmNilObject;
qzVmTable* VmNewTableObject(qzVmState* L, int32_t narray, int lsizenode);
const qzVmValue* VmTableGet(qzVmTable* t, const qzVmValue* key);
const qzVmValue* VmTableGetInt(qzVmTable* t, int32_t k);
const qzVmValue* VmTableGetString(qzVmTable* t, const qzVmString* key);
qzVmValue* VmTableSet(qzVmState* L, qzVmTable* t, const qzVmValue* key);
qzVmValue* VmTableSetInt(qzVmState* L, qzVmTable* t, int32_t k);
qzVmValue* VmTableSetString(qzVmState* L, qzVmTable* t, qzVmString* key);    // VmTableSet with a string key
int VmTableNext(qzVmState* L, qzVmTable* t, qzVmValue* keySlot);             // key in keySlot, value in keySlot[1]
const qzVmValue* VmGetMetaFast(qzVmTable* mt, int event, qzVmString* name);  // null when absent

// Prototypes, closures, upvalues.
qzVmProto* VmNewPrototype(qzVmState* L);
qzVmClosure* VmNewCommandClosure(qzVmState* L, int nupvalues);
qzVmClosure* VmNewScriptClosure(qzVmState* L, int nupvalues, const qzVmValue* globals);
qzVmUpvalue* VmNewClosedUpvalue(qzVmState* L);  // a closed upvalue holding nil
qzVmUpvalue* VmFindUpvalue(qzVmState* L, qzVmValue* slot);
void VmCloseUpvalues(qzVmState* L, qzVmValue* level);
size_t VmClosureSize(bool isC, int nupvalues);
inline void VmSetClosureProto(qzVmClosure* c, qzVmProto* p) {
  c->proto = p;
  c->inlinecall = !c->isC && p != nullptr && !p->is_vararg;
}
qzVmUserdata* VmNewUserdataObject(qzVmState* L, size_t n);

// Values.
int VmRawEqualValues(const qzVmValue* a, const qzVmValue* b);
bool VmIsFalse(const qzVmValue* v);  // the truth rule of TEST and NOT
int VmLog2(uint32_t x);
void VmShortSourceName(char* out, const char* source, size_t outSize);

// Collector. A check collects when bytes in use reached the threshold (and
// at every check in a QZ_GC_STRESS build).
void VmCollectGarbage(qzVmState* L);
inline void VmCheckGC(qzVmState* L) {
#if defined(QZ_GC_STRESS)
  VmCollectGarbage(L);
#else
  if (L->global->nblocks >= L->global->GCthreshold) VmCollectGarbage(L);
#endif
}
uint32_t VmGetGCCount(qzVmState* L);      // kilobytes in use
uint32_t VmGetGCThreshold(qzVmState* L);  // kilobytes
void VmSetGCThreshold(qzVmState* L, uint32_t kbytes);

inline qzVmString* VmStr(const qzVmValue* v) { return static_cast<qzVmString*>(v->gc); }
inline qzVmTable* VmTab(const qzVmValue* v) { return static_cast<qzVmTable*>(v->gc); }
inline qzVmClosure* VmFn(const qzVmValue* v) { return static_cast<qzVmClosure*>(v->gc); }
inline void VmSetString(qzVmValue* v, qzVmString* s) { VmSetObject(v, kVmTagString, s); }
inline void VmSetTable(qzVmValue* v, qzVmTable* t) { VmSetObject(v, kVmTagTable, t); }
inline void VmSetFunction(qzVmValue* v, qzVmClosure* c) { VmSetObject(v, kVmTagFunction, c); }
