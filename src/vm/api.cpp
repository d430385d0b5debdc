// The stack interface.
#include "vm/api.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "vm/number.h"
#include "vm/ops.h"

namespace {

// Gives native code access to the virtual machine's values through stack indexes. VmIndexToValue
// resolves an index to a slot, and the pushing, query, table and checker functions build on it.
// Pushes go through a helper that makes room first, which can move the stack, so slot contents are
// copied before anything that may grow it. Registry helpers, references and the string buffer are
// built from the same stack operations and depend on the order of the values on top.
qzVmValue* Checked(qzVmState* L, int index) {
  qzVmValue* v = VmIndexToValue(L, index);
  return v;
}

// The value must not be a reference into the stack, since making room may move the slots; callers
// pass a local copy or an object held elsewhere.
void Push(qzVmState* L, const qzVmValue& v) {
  VmEnsureStack(L, 1);
  *L->top++ = v;
}

qzVmTable* TableAt(qzVmState* L, int index) {
  qzVmValue* v = VmIndexToValue(L, index);
  return v && v->tag == kVmTagTable ? VmTab(v) : nullptr;
}

// The metatable of a table or userdata block (null for other types).
qzVmTable* MetatableOf(const qzVmValue* v) {
  if (v->tag == kVmTagTable) return VmTab(v)->metatable;
  if (v->tag == kVmTagUserdata) return static_cast<qzVmUserdata*>(v->gc)->metatable;
  return nullptr;
}

// The argument number is stored before raising because control does not come back. The checkers
// rely on that and use their result without another test.
[[noreturn]] void ArgError(qzVmState* L, int index, int code) {
  SetErrorNumber(index);
  VmRaiseError(L, code);
}

[[noreturn]] void FieldError(qzVmState* L, const char* field, int code) {
  SetErrorText(field ? field : "");
  VmRaiseError(L, code);
}

// Numeric view without errors: false when the value does not convert.
bool NumberOf(const qzVmValue* v, double* out) {
  if (v == nullptr) return false;
  qzVmValue scratch;
  const qzVmValue* n = VmValueToNumber(v, &scratch);
  if (n == nullptr) return false;
  *out = n->n;
  return true;
}

// String view with the in-place conversion of numbers and nil.
const char* StringOf(qzVmState* L, qzVmValue* v, size_t* len) {
  if (v == nullptr) return nullptr;
  if (v->tag != kVmTagString) {
    if (v->tag != kVmTagNumber && v->tag != kVmTagNil) return nullptr;
    // The conversion overwrites the slot itself, so the returned characters belong to a string
    // that the slot keeps alive. A number read this way is a string afterwards.
    VmValueToString(L, v);
    const ptrdiff_t off = v - L->stack;
    const bool onStack = v >= L->stack && v < L->stack + L->stacksize;
    // Collecting can move the stack, so a stack slot is found again by its offset. Values outside
    // the stack, such as upvalues, keep their address.
    VmCheckGC(L);
    if (onStack) v = L->stack + off;
  }
  if (len) *len = VmStr(v)->len;
  return VmStr(v)->data();
}

}  // namespace

// Positive indexes count up from the frame's base and negative ones down from the top: with three
// values, 3 and -1 name the same slot. Indexes at or below kVmRegistryIndex are pseudo-indexes for
// the registry, the globals and the running command's upvalues. An index that resolves to nothing
// gives null.
qzVmValue* VmIndexToValue(qzVmState* L, int index) {
  if (index > 0) {
    qzVmValue* v = L->base + (index - 1);
    return v < L->top ? v : nullptr;
  }
  if (index > kVmRegistryIndex) {
    if (index == 0) return nullptr;
    qzVmValue* v = L->top + index;
    return v >= L->base ? v : nullptr;
  }
  if (index == kVmRegistryIndex) return &L->global->registry;
  if (index == kVmGlobalsIndex) return &L->globals;
  // kVmGlobalsIndex - 1 gives k = 1, the first upvalue, stored at position 0. The running function
  // sits one slot below its frame's base.
  const int k = kVmGlobalsIndex - index;
  const qzVmValue* fn = L->ci->base - 1;
  if (fn < L->stack || fn->tag != kVmTagFunction) return nullptr;
  qzVmClosure* cl = VmFn(fn);
  if (!cl->isC || k > cl->nupvalues) return nullptr;
  return &cl->cupvalues()[k - 1];
}

const char* VmTypeName(int tag) {
  static const char* const kNames[] = {"nil",   "boolean",  "userdata", "number", "string",
                                       "table", "function", "userdata", "thread"};
  if (tag < 0 || tag >= kVmVisibleTags) return "no value";
  return kNames[tag];
}

// ---------------------------------------------------------------- stack

int VmGetTop(qzVmState* L) { return static_cast<int>(L->top - L->base); }

void VmSetTop(qzVmState* L, int index) {
  if (index >= 0) {
    qzVmValue* want = L->base + index;
    if (want > L->top) VmEnsureStack(L, static_cast<int>(want - L->top));
    // Computed again because growing the stack may have moved the base.
    want = L->base + index;
    while (L->top < want) VmSetNil(L->top++);
    L->top = want;
  } else {
    // An index of -1 leaves the top where it is and -2 drops one value; the top never goes below
    // the frame's base.
    qzVmValue* want = L->top + index + 1;
    if (want < L->base) want = L->base;
    L->top = want;
  }
}

// Reports a request beyond the command limit with 0 instead of raising an error. A negative count
// asks for nothing and succeeds.
int VmCheckStack(qzVmState* L, int n) {
  if (n < 0) return 1;
  if ((L->top - L->base) + n > kVmMaxCommandStack) return 0;
  VmEnsureStack(L, n);
  // The frame's own limit must cover the promised slots too, not just the allocated stack.
  if (L->ci->top < L->top + n) L->ci->top = L->top + n;
  return 1;
}

void VmRemove(qzVmState* L, int index) {
  qzVmValue* p = VmIndexToValue(L, index);
  if (p == nullptr || p < L->base) return;
  while (++p < L->top) p[-1] = *p;
  L->top--;
}

void VmInsert(qzVmState* L, int index) {
  qzVmValue* p = VmIndexToValue(L, index);
  if (p == nullptr || p < L->base) return;
  // The top value is saved first because the shift overwrites its slot. Inserting at -2 therefore
  // swaps the two top values.
  const qzVmValue v = L->top[-1];
  for (qzVmValue* q = L->top - 1; q > p; q--) *q = q[-1];
  *p = v;
}

// Takes the value off the top even when the index resolves to nothing. The index is resolved
// before the pop, so a negative one still counts that value.
void VmReplace(qzVmState* L, int index) {
  qzVmValue* p = VmIndexToValue(L, index);
  if (p != nullptr) *p = L->top[-1];
  L->top--;
}

void VmPushValue(qzVmState* L, int index) {
  qzVmValue* p = VmIndexToValue(L, index);
  qzVmValue v;
  if (p) v = *p;
  else VmSetNil(&v);
  Push(L, v);
}

// ---------------------------------------------------------------- pushing

void VmPushNil(qzVmState* L) {
  qzVmValue v;
  VmSetNil(&v);
  Push(L, v);
}

void VmPushNumber(qzVmState* L, double n) {
  qzVmValue v;
  VmSetNumber(&v, n);
  Push(L, v);
}

qzVmString* VmPushBytes(qzVmState* L, const char* s, size_t len) {
  // Collecting comes before the string is made: until it is pushed, nothing on the stack refers to
  // the new string.
  VmCheckGC(L);
  qzVmString* str = VmNewString(L, s, len);
  qzVmValue v;
  VmSetString(&v, str);
  Push(L, v);
  return str;
}

void VmPushString(qzVmState* L, const char* s) {
  if (s == nullptr) {
    VmPushNil(L);
    return;
  }
  VmPushBytes(L, s, std::strlen(s));
}

// Unlike VmPushBytes, takes no collection step of its own before making the string.
void VmPushLiteral(qzVmState* L, const char* s) {
  qzVmValue v;
  VmSetString(&v, VmNewString(L, s, std::strlen(s)));
  Push(L, v);
}

void VmPushPointer(qzVmState* L, void* p) {
  qzVmValue v;
  VmSetPointer(&v, p);
  Push(L, v);
}

void VmPushCommand(qzVmState* L, qzVmHandler handler, int n) {
  VmCheckGC(L);
  // The n upvalues stay on the stack until the closure exists, so they remain reachable while it
  // is allocated. The deepest of them becomes upvalue 1.
  qzVmClosure* cl = VmNewCommandClosure(L, n);
  cl->f = handler;
  L->top -= n;
  for (int j = 0; j < n; j++) cl->cupvalues()[j] = L->top[j];
  qzVmValue v;
  VmSetFunction(&v, cl);
  Push(L, v);
}

void VmConcat(qzVmState* L, int n) {
  if (n >= 2) {
    VmCheckGC(L);
    VmConcatValues(L, n, L->top - 1);
    // Three operands lower the top by two, leaving the result in the lowest operand's slot. A
    // single operand is left as it is, and none gives an empty string.
    L->top -= n - 1;
  } else if (n == 0) {
    VmPushBytes(L, "", 0);
  }
}

qzVmTable* VmNewTable(qzVmState* L) {
  VmCheckGC(L);
  return VmNewTableNoCollect(L);
}

// For callers that must not trigger a collection at this point; VmNewTable is the same with a
// collection step first.
qzVmTable* VmNewTableNoCollect(qzVmState* L) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  qzVmValue v;
  VmSetTable(&v, t);
  Push(L, v);
  return t;
}

// The returned address points into a block owned by the collector, so it is good only while the
// userdata value stays reachable.
void* VmNewUserdata(qzVmState* L, size_t size) {
  VmCheckGC(L);
  qzVmUserdata* u = VmNewUserdataObject(L, size);
  qzVmValue v;
  VmSetObject(&v, kVmTagUserdata, u);
  Push(L, v);
  return u->data();
}

// ---------------------------------------------------------------- queries

int VmType(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  return v ? v->tag : kVmNoValue;
}

// Accepts whatever converts to a number, not just number values, and leaves the slot unchanged.
bool VmIsNumber(qzVmState* L, int index) {
  double d;
  return NumberOf(VmIndexToValue(L, index), &d);
}

// Numbers count as strings here but nil does not, although VmToString converts nil as well.
bool VmIsString(qzVmState* L, int index) {
  const int t = VmType(L, index);
  return t == kVmTagString || t == kVmTagNumber;
}

bool VmIsCommand(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  return v && v->tag == kVmTagFunction && VmFn(v)->isC;
}

bool VmIsUserdata(qzVmState* L, int index) {
  const int t = VmType(L, index);
  return t == kVmTagUserdata || t == kVmTagPointer;
}

bool VmRawEqual(qzVmState* L, int i1, int i2) {
  const qzVmValue* a = VmIndexToValue(L, i1);
  const qzVmValue* b = VmIndexToValue(L, i2);
  return a && b && VmRawEqualValues(a, b);
}

bool VmEqual(qzVmState* L, int i1, int i2) {
  const qzVmValue* a = VmIndexToValue(L, i1);
  const qzVmValue* b = VmIndexToValue(L, i2);
  if (!a || !b || a->tag != b->tag) return false;
  // Compares copies, so the operands stay put even if the comparison moves the stack. Values of
  // different types were already found unequal without it.
  const qzVmValue va = *a, vb = *b;
  return VmEqualValues(L, &va, &vb) != 0;
}

bool VmLessThan(qzVmState* L, int i1, int i2, int caseSensitive) {
  const qzVmValue* a = VmIndexToValue(L, i1);
  const qzVmValue* b = VmIndexToValue(L, i2);
  if (!a || !b) return false;
  const qzVmValue va = *a, vb = *b;
  return VmLessThanValues(L, &va, &vb, caseSensitive) != 0;
}

double VmToNumber(qzVmState* L, int index) {
  double d = 0;
  return NumberOf(VmIndexToValue(L, index), &d) ? d : 0;
}

bool VmToBoolean(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  if (v == nullptr || v->tag == kVmTagNil) return false;
  return !(v->tag == kVmTagBoolean && v->b == 0);
}

// Converts a number or nil in place. During a VmNext traversal this must not be done to the key
// itself, since the changed key would no longer find its place in the table; convert a pushed copy
// instead.
const char* VmToString(qzVmState* L, int index) { return StringOf(L, VmIndexToValue(L, index), nullptr); }

size_t VmStrLen(qzVmState* L, int index) {
  size_t len = 0;
  return StringOf(L, VmIndexToValue(L, index), &len) ? len : 0;
}

qzVmHandler VmToCommand(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  return v && v->tag == kVmTagFunction && VmFn(v)->isC ? VmFn(v)->f : nullptr;
}

void* VmToUserdata(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  if (v == nullptr) return nullptr;
  if (v->tag == kVmTagUserdata) return static_cast<qzVmUserdata*>(v->gc)->data();
  if (v->tag == kVmTagPointer) return v->p;
  return nullptr;
}

// Gives an identity for comparing or printing objects. Numbers, strings, booleans and nil have
// none and give null.
const void* VmToAddress(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  if (v == nullptr) return nullptr;
  switch (v->tag) {
    case kVmTagTable:
    case kVmTagFunction:
    case kVmTagThread: return v->gc;
    case kVmTagUserdata:
    case kVmTagPointer: return VmToUserdata(L, index);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- tables

void VmGetTable(qzVmState* L, int index) {
  const qzVmValue t = *Checked(L, index);
  const qzVmValue key = L->top[-1];
  const qzVmValue* r = VmGetTableValue(L, &t, &key, 0);
  L->top[-1] = *r;
}

void VmRawGet(qzVmState* L, int index) {
  qzVmTable* t = TableAt(L, index);
  // A value that is not a table reads as nil, and the key is replaced in either case.
  L->top[-1] = t ? *VmTableGet(t, &L->top[-1]) : kVmNilObject;
}

void VmRawGetIndex(qzVmState* L, int index, int n) {
  qzVmTable* t = TableAt(L, index);
  Push(L, t ? *VmTableGetInt(t, n) : kVmNilObject);
}

void VmSetTable(qzVmState* L, int index) {
  const qzVmValue t = *Checked(L, index);
  const qzVmValue key = L->top[-2], val = L->top[-1];
  VmSetTableValue(L, &t, &key, &val);
  // Key and value are dropped only after the store, so they stay reachable while it runs.
  L->top -= 2;
}

// Expects the key below the value. Both are popped even when the index names no table, so the
// stack height does not depend on the outcome.
void VmRawSet(qzVmState* L, int index) {
  qzVmTable* t = TableAt(L, index);
  if (t) *VmTableSet(L, t, &L->top[-2]) = L->top[-1];
  L->top -= 2;
}

void VmRawSetIndex(qzVmState* L, int index, int n) {
  qzVmTable* t = TableAt(L, index);
  if (t) *VmTableSetInt(L, t, n) = L->top[-1];
  L->top--;
}

int VmNext(qzVmState* L, int index) {
  qzVmTable* t = TableAt(L, index);
  // The key on top is replaced by the next key and the value goes into the slot above it, so that
  // slot must exist before the call.
  VmEnsureStack(L, 1);
  if (t && VmTableNext(L, t, L->top - 1)) {
    L->top++;
    return 1;
  }
  // At the end of the table the key is removed and nothing is pushed, so a loop ends with the
  // stack it had before its first key.
  L->top--;
  return 0;
}

int VmGetMetatable(qzVmState* L, int index) {
  const qzVmValue* v = VmIndexToValue(L, index);
  qzVmTable* mt = v ? MetatableOf(v) : nullptr;
  // The shared default metatable is reported as none, so a caller cannot mistake it for one set by
  // VmSetMetatable.
  if (mt == nullptr || mt == VmTab(&L->global->defaultMetatable)) return 0;
  qzVmValue m;
  VmSetTable(&m, mt);
  Push(L, m);
  return 1;
}

int VmSetMetatable(qzVmState* L, int index) {
  qzVmValue* v = VmIndexToValue(L, index);
  const qzVmValue mv = L->top[-1];
  L->top--;
  if (v == nullptr || (mv.tag != kVmTagTable && mv.tag != kVmTagNil)) return 0;
  // Nil puts the shared default back instead of leaving the object without a metatable.
  qzVmTable* mt = mv.tag == kVmTagNil ? VmTab(&L->global->defaultMetatable) : VmTab(&mv);
  if (v->tag == kVmTagTable) {
    VmTab(v)->metatable = mt;
    return 1;
  }
  if (v->tag == kVmTagUserdata) {
    static_cast<qzVmUserdata*>(v->gc)->metatable = mt;
    return 1;
  }
  return 0;
}

// Pushes the field only when it is found. Unlike VmGetMetatable, it also searches the default
// metatable.
int VmGetMetaField(qzVmState* L, int index, const char* event) {
  const qzVmValue* v = VmIndexToValue(L, index);
  qzVmTable* mt = v ? MetatableOf(v) : nullptr;
  if (mt == nullptr) return 0;
  const qzVmValue* f = VmTableGetString(mt, VmNewString(L, event, std::strlen(event)));
  if (f->tag == kVmTagNil) return 0;
  Push(L, *f);
  return 1;
}

int VmCallMeta(qzVmState* L, int index, const char* event) {
  const qzVmValue* v = VmIndexToValue(L, index);
  if (v == nullptr) return 0;
  // Copied before the field is pushed, because a negative index would name a different slot
  // afterwards.
  const qzVmValue obj = *v;
  if (!VmGetMetaField(L, index, event)) return 0;
  Push(L, obj);
  VmCall(L, 1, 1);
  return 1;
}

// ---------------------------------------------------------------- registry

namespace {
void RegistryGet(qzVmState* L, const char* name) {
  VmPushLiteral(L, name);
  VmRawGet(L, kVmRegistryIndex);
}
void RegistrySet(qzVmState* L, const char* name) {  // value on top
  VmPushLiteral(L, name);
  // Turns value, name into name, value, the order VmRawSet expects.
  VmInsert(L, -2);
  VmRawSet(L, kVmRegistryIndex);
}
}  // namespace

void* VmGetRegistryPointer(qzVmState* L, const char* name) {
  RegistryGet(L, name);
  void* p = VmToUserdata(L, -1);
  // Removes the looked-up value, so the caller's stack is unchanged.
  L->top--;
  return p;
}

const char* VmGetRegistryString(qzVmState* L, const char* name) {
  RegistryGet(L, name);
  const char* s = VmToString(L, -1);  // the string stays alive in the registry
  L->top--;
  return s;
}

double VmGetRegistryNumber(qzVmState* L, const char* name) {
  RegistryGet(L, name);
  const double n = VmToNumber(L, -1);
  L->top--;
  return n;
}

void VmSetRegistryPointer(qzVmState* L, const char* name, void* p) {
  VmPushPointer(L, p);
  RegistrySet(L, name);
}

void VmSetRegistryString(qzVmState* L, const char* name, const char* s) {
  VmPushString(L, s);
  RegistrySet(L, name);
}

void VmSetRegistryNumber(qzVmState* L, const char* name, double n) {
  VmPushNumber(L, n);
  RegistrySet(L, name);
}

// ---------------------------------------------------------------- checkers

uint32_t VmNumberToUInt32(double x) {
  if (x < 0) return static_cast<uint32_t>(qzDoubleToInt32(x));
  if (!(x < 4294967295.0)) return 4294967295u;  // also NaN
  return static_cast<uint32_t>(x);
}

double VmCheckNumber(qzVmState* L, int index) {
  double d;
  if (!NumberOf(VmIndexToValue(L, index), &d)) ArgError(L, index, kErrNumberExpectedInArgument);
  return d;
}

// The default stands in only for an absent argument. A nil that was passed is present and goes
// through the normal check.
double VmOptNumber(qzVmState* L, int index, double def) {
  if (VmIndexToValue(L, index) == nullptr) return def;
  return VmCheckNumber(L, index);
}

uint32_t VmCheckUInt32(qzVmState* L, int index) { return VmNumberToUInt32(VmCheckNumber(L, index)); }

uint32_t VmOptUInt32(qzVmState* L, int index, uint32_t def) {
  if (VmIndexToValue(L, index) == nullptr) return def;
  return VmCheckUInt32(L, index);
}

const char* VmCheckString(qzVmState* L, int index, size_t* len) {
  const char* s = StringOf(L, VmIndexToValue(L, index), len);
  if (s == nullptr) ArgError(L, index, kErrStringExpectedInArgument);
  return s;
}

// The default is returned as given, and a null default reports length 0.
const char* VmOptString(qzVmState* L, int index, const char* def, size_t* len) {
  if (VmIndexToValue(L, index) == nullptr) {
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return VmCheckString(L, index, len);
}

void VmCheckTable(qzVmState* L, int index) {
  if (VmType(L, index) != kVmTagTable) ArgError(L, index, kErrTableExpectedInArgument);
}

void VmCheckFunction(qzVmState* L, int index) {
  if (VmType(L, index) != kVmTagFunction) ArgError(L, index, kErrFunctionExpectedInArgument);
}

// The index names the field's value, already on the stack; the field name serves only the error
// text.
double VmCheckNumberField(qzVmState* L, int index, const char* field) {
  double d;
  if (!NumberOf(VmIndexToValue(L, index), &d)) FieldError(L, field, kErrNumberExpectedInTable);
  return d;
}

uint32_t VmCheckUInt32Field(qzVmState* L, int index, const char* field) {
  return VmNumberToUInt32(VmCheckNumberField(L, index, field));
}

const char* VmCheckStringField(qzVmState* L, int index, size_t* len, const char* field) {
  const char* s = StringOf(L, VmIndexToValue(L, index), len);
  if (s == nullptr) FieldError(L, field, kErrStringExpectedInTable);
  return s;
}

// Hands the error back in code instead of raising it, so the caller decides how to report a
// callback's bad result.
double VmGetCallbackNumber(qzVmState* L, int index, int* code) {
  double d = 0;
  *code = NumberOf(VmIndexToValue(L, index), &d) ? 0 : kErrCallbackNumberExpected;
  return *code ? 0 : d;
}

const char* VmGetCallbackString(qzVmState* L, int index, size_t* len, int* code) {
  const char* s = StringOf(L, VmIndexToValue(L, index), len);
  *code = s ? 0 : kErrCallbackStringExpected;
  return s;
}

// ---------------------------------------------------------------- references and sizes

namespace {

// The "n" field of a table as a size: true with the value when it reads as a
// number of at least 0 (a missing field reads as 0).
bool SizeField(qzVmState* L, qzVmTable* t, const qzVmValue* v, int* out) {
  (void)L;
  (void)t;
  double d;
  // Written as a negated comparison so that NaN is refused together with negative numbers.
  if (!NumberOf(v, &d) || !(d >= 0)) return false;
  *out = qzDoubleToInt32(d);
  return true;
}

// Finds the table that records sizes outside the sized tables themselves. Without create, a
// missing one gives null, so merely reading a size does not make it.
qzVmTable* SizesTable(qzVmState* L, bool create) {
  qzVmTable* reg = VmTab(&L->global->registry);
  const qzVmValue* v = VmTableGetInt(reg, kVmSizesSlot);
  if (v->tag == kVmTagTable) return VmTab(v);
  if (!create) return nullptr;
  qzVmTable* sizes = VmNewTableObject(L, 0, 0);
  qzVmValue sv;
  VmSetTable(&sv, sizes);
  *VmTableSetInt(L, reg, kVmSizesSlot) = sv;
  // The table is its own metatable, and its mode "k" makes the keys weak: a recorded size does not
  // keep its table alive.
  sizes->metatable = sizes;
  VmSetString(VmTableSetString(L, sizes, L->global->tmname[kVmEvMode]), VmNewString(L, "k"));
  return sizes;
}

}  // namespace

int VmGetTableSize(qzVmState* L, int tableIndex) {
  qzVmTable* t = TableAt(L, tableIndex);
  if (t == nullptr) return 0;
  int n;
  if (SizeField(L, t, VmTableGetString(t, VmNewString(L, "n")), &n)) return n;
  if (qzVmTable* sizes = SizesTable(L, false)) {
    qzVmValue key;
    VmSetTable(&key, t);
    if (SizeField(L, t, VmTableGet(sizes, &key), &n)) return n;
  }
  n = 0;
  while (VmTableGetInt(t, n + 1)->tag != kVmTagNil) n++;
  return n;
}

void VmSetTableSize(qzVmState* L, int tableIndex, int n) {
  qzVmTable* t = TableAt(L, tableIndex);
  if (t == nullptr) return;
  qzVmString* nkey = VmNewString(L, "n");
  int dummy;
  // A size already readable from the field is updated there, because VmGetTableSize looks at that
  // field first.
  if (SizeField(L, t, VmTableGetString(t, nkey), &dummy)) {
    VmSetNumber(VmTableSetString(L, t, nkey), n);
    return;
  }
  qzVmTable* sizes = SizesTable(L, true);
  qzVmValue key;
  VmSetTable(&key, t);
  VmSetNumber(VmTableSet(L, sizes, &key), n);
}

// Stores the value on top in the table and returns its slot number, popping the value in every
// case. Nil or a missing table gives -1, which VmReleaseReference ignores.
int VmCreateReference(qzVmState* L, int tableIndex) {
  qzVmTable* t = TableAt(L, tableIndex);
  const qzVmValue v = L->top[-1];
  if (v.tag == kVmTagNil || t == nullptr) {
    L->top--;
    return -1;
  }
  int ref;
  const qzVmValue* head = VmTableGetInt(t, 1);
  // Slot 1 holds the number of the first free slot, and each free slot holds the number of the
  // next; 0 ends the list.
  const int free = head->tag == kVmTagNumber ? qzDoubleToInt32(head->n) : 0;
  if (free > 0) {
    ref = free;
    *VmTableSetInt(L, t, 1) = *VmTableGetInt(t, ref);
  } else {
    ref = VmGetTableSize(L, tableIndex) + 1;
    // Slot 1 is the free list's head, so fresh references start at 3 and the slots below stay
    // untouched.
    if (ref < 3) ref = 3;
    VmSetTableSize(L, tableIndex, ref);
  }
  *VmTableSetInt(L, t, ref) = v;
  L->top--;
  return ref;
}

// Puts the slot at the front of the free list. Releasing 5 and then 7 leaves 7 in slot 1, 5 in
// slot 7 and 0 in slot 5, so the next reference reuses 7. Releasing a slot twice would link it to
// itself, so each reference may be released once.
void VmReleaseReference(qzVmState* L, int tableIndex, int slot) {
  if (slot < 0) return;
  qzVmTable* t = TableAt(L, tableIndex);
  if (t == nullptr) return;
  const qzVmValue head = *VmTableGetInt(t, 1);
  *VmTableSetInt(L, t, slot) = head.tag == kVmTagNumber ? head : qzVmValue{kVmTagNumber, {0.0}};
  VmSetNumber(VmTableSetInt(L, t, 1), slot);
}

// ---------------------------------------------------------------- buffer

namespace {

size_t PieceLength(qzVmState* L, int index) { return VmStrLen(L, index); }

// Moves the collected bytes to the stack as one more piece and empties the area. An empty area
// adds no piece, so lvl matches the pieces actually pushed.
void PushArea(qzVmBuffer* b) {
  const size_t n = static_cast<size_t>(b->p - b->buffer);
  if (n == 0) return;
  VmPushBytes(b->L, b->buffer, n);
  b->p = b->buffer;
  b->lvl++;
}

// Keeps the pieces few and of decreasing length from bottom to top.
void Merge(qzVmBuffer* b) {
  if (b->lvl <= 1) return;
  qzVmState* L = b->L;
  size_t top = PieceLength(L, -1);
  int take = 1;
  while (take < b->lvl) {
    const size_t below = PieceLength(L, -(take + 1));
    // Lengths 100, 30, 40 from bottom to top join 40 with 30, then stop because 70 is not above
    // 100. The first condition forces joining while ten or more pieces lie below, so at most ten
    // remain.
    if (b->lvl - take >= 10 || top > below) {
      top += below;
      take++;
    } else {
      break;
    }
  }
  if (take > 1) {
    VmConcat(L, take);
    // The joined pieces count as one: three pieces with two taken leave two.
    b->lvl = b->lvl - take + 1;
  }
}

}  // namespace

// The finished pieces live on top of the caller's stack and lvl counts them, so anything else
// pushed while the buffer is in use must be popped before the next addition.
void VmBufferInit(qzVmState* L, qzVmBuffer* b) {
  b->L = L;
  b->p = b->buffer;
  b->lvl = 0;
}

void VmBufferAddBytes(qzVmBuffer* b, const char* s, size_t len) {
  while (len > 0) {
    // A full area is flushed only when more bytes follow, so text that exactly fills it stays
    // there. Longer input passes through in several rounds.
    if (b->p == b->buffer + kVmBufferSize) VmBufferPrepare(b);
    size_t room = static_cast<size_t>(b->buffer + kVmBufferSize - b->p);
    const size_t m = len < room ? len : room;
    std::memcpy(b->p, s, m);
    b->p += m;
    s += m;
    len -= m;
  }
}

void VmBufferAddString(qzVmBuffer* b, const char* s) { VmBufferAddBytes(b, s, std::strlen(s)); }

// Leaves the whole area of kVmBufferSize bytes free and returns its start. A caller writing there
// directly must advance p itself.
char* VmBufferPrepare(qzVmBuffer* b) {
  PushArea(b);
  Merge(b);
  return b->buffer;
}

void VmBufferPushResult(qzVmBuffer* b) {
  PushArea(b);
  // With no pieces this pushes an empty string, so exactly one result is left on the stack in
  // every case.
  VmConcat(b->L, b->lvl);
  b->lvl = 1;
}
