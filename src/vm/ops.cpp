// Value operations with their coercions and metamethods.
#include "vm/ops.h"

#include <cmath>
#include <cstring>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "vm/call.h"
#include "vm/number.h"

namespace {

// VmInitMetaNames copies these names into tmname by position and lookups index tmname with kVmEv
// constants, so the order here must match the numbering of those constants.
const char* const kEventNames[kVmEventCount] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",    "__sub",  "__mul",
    "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",     "__and",  "__xor",
    "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
};

// A slot that may lie in the value stack, which a call can move.
class SlotRef {
 public:
  SlotRef(qzVmState* L, qzVmValue* p) : L_(L), p_(p) {
    // Only an address inside the current stack becomes an offset. Any other address keeps offset_
    // at -1 and is used as it is, since a stack move does not affect it.
    if (p >= L->stack && p < L->stack + L->stacksize) offset_ = p - L->stack;
  }
  qzVmValue* get() const { return offset_ >= 0 ? L_->stack + offset_ : p_; }

 private:
  qzVmState* L_;
  qzVmValue* p_;
  ptrdiff_t offset_ = -1;
};

// Calls f(a, b) wanting one result; returns the result's slot (just above
// the top, valid until the next push).
const qzVmValue* CallWithResult(qzVmState* L, const qzVmValue* f, const qzVmValue* a, const qzVmValue* b) {
  // The operands may lie in the stack that VmEnsureStack can move, so they are copied before it
  // runs. Reading through f, a or b afterwards could touch the old block.
  qzVmValue fv = *f, av = *a, bv = *b;
  VmEnsureStack(L, 3);
  L->top[0] = fv;
  L->top[1] = av;
  L->top[2] = bv;
  L->top += 3;
  VmDoCall(L, L->top - 3, 1);
  L->top--;
  return L->top;
}

// Serves "__newindex" handlers, which take table, key and value and give nothing back. It copies
// its operands before growing the stack for the same reason as CallWithResult.
void CallNoResult(qzVmState* L, const qzVmValue* f, const qzVmValue* a, const qzVmValue* b, const qzVmValue* c) {
  qzVmValue fv = *f, av = *a, bv = *b, cv = *c;
  VmEnsureStack(L, 4);
  L->top[0] = fv;
  L->top[1] = av;
  L->top[2] = bv;
  L->top[3] = cv;
  L->top += 4;
  VmDoCall(L, L->top - 4, 0);
}

// Truth of a metamethod's result: only nil and the number 0 are false.
bool MetaResultTrue(const qzVmValue* v) {
  if (v->tag == kVmTagNil) return false;
  if (v->tag == kVmTagNumber && v->n == 0) return false;
  return true;
}

// Only tables and userdata carry a metatable here. For other types the null result means that no
// metamethod is found, so their operators end in an error once coercion has failed.
qzVmTable* MetatableOf(const qzVmValue* v) {
  if (v->tag == kVmTagTable) return VmTab(v)->metatable;
  if (v->tag == kVmTagUserdata) return static_cast<qzVmUserdata*>(v->gc)->metatable;
  return nullptr;
}

// The text tells which chain ran too long: "#1" comes from reads in VmGetTableValue, "#2" from
// writes in VmSetTableValue.
[[noreturn]] void RaiseLimit(qzVmState* L, const char* which) {
  SetErrorText(which);
  VmRaiseError(L, kErrInternalLimitReached);
}

// Decides what nil equals besides itself: the number 0 and the empty string. The string test reads
// the first byte, so it relies on the terminating NUL being there.
bool IsNilEqual(const qzVmValue* v) {
  if (v->tag == kVmTagNumber) return v->n == 0;
  if (v->tag == kVmTagString) return VmStr(v)->data()[0] == '\0';
  return false;
}

// A number against a string, in either order, has its own error code; other mixed pairs get the
// general operator error.
[[noreturn]] void RaiseTypeMismatch(qzVmState* L, const qzVmValue* a, const qzVmValue* b) {
  bool numStr = (a->tag == kVmTagNumber && b->tag == kVmTagString) ||
                (a->tag == kVmTagString && b->tag == kVmTagNumber);
  VmRaiseError(L, numStr ? kErrCompareNumberWithString : kErrWrongOperatorForType);
}

// Bytes are compared as unsigned, so with case sensitivity on, those from 0x80 up sort after
// ASCII.
unsigned char Fold(unsigned char c, bool caseSensitive) {
  return caseSensitive ? c : static_cast<unsigned char>(AsciiLower(static_cast<char>(c)));
}

// Segment-wise comparison; a segment is the bytes up to the next NUL.
int CompareStrings(const qzVmString* ls, const qzVmString* rs, bool caseSensitive) {
  const char* l = ls->data();
  size_t ll = ls->len;
  const char* r = rs->data();
  size_t lr = rs->len;
  for (;;) {
    // The terminating NUL orders prefixes without a length check: "ab" against "abc" meets 0
    // against 'c' and returns -1.
    size_t i = 0;
    for (;; ++i) {
      unsigned char a = Fold(static_cast<unsigned char>(l[i]), caseSensitive);
      unsigned char b = Fold(static_cast<unsigned char>(r[i]), caseSensitive);
      if (a != b) return a < b ? -1 : 1;
      if (a == 0) break;
    }
    size_t len = i;  // both segments are equal and end here
    // Both strings stand at a NUL, which is either the end or an embedded byte. A string that ends
    // here is the smaller one: "a" against "a\0b" has ll 1 and lr 3, so len 1 equals ll and the
    // result is -1. If neither ends, both skip the NUL and compare the next segment.
    if (len == lr) return len == ll ? 0 : 1;
    if (len == ll) return -1;
    ++len;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

// In place: string stays, number becomes its text, nil the empty string.
bool ToConcatString(qzVmState* L, qzVmValue* v) {
  if (v->tag == kVmTagString) return true;
  return VmValueToString(L, v) != 0;
}

}  // namespace

// Must run before the first metamethod lookup, because VmGetMetaByValue and the table operations
// use the tmname strings as keys.
void VmInitMetaNames(qzVmState* L) {
  qzVmGlobal* g = L->global;
  for (int i = 0; i < kVmEventCount; ++i) {
    g->tmname[i] = VmNewString(L, kEventNames[i]);
    g->tmname[i]->marks |= kVmMarkFixed;
  }
}

// A missing metatable and a nil entry both give null, so callers need a single test. The value
// found can have any type, and callers that need a function check the tag themselves.
const qzVmValue* VmGetMetaByValue(qzVmState* L, const qzVmValue* v, int event) {
  qzVmTable* mt = MetatableOf(v);
  if (!mt) return nullptr;
  const qzVmValue* tm = VmTableGetString(mt, L->global->tmname[event]);
  return tm->tag == kVmTagNil ? nullptr : tm;
}

// Returns v itself for a number, otherwise scratch, which must outlive the use of the result. Nil
// counts as 0. Null means no conversion, and no error is raised, so that callers can still try a
// metamethod.
const qzVmValue* VmValueToNumber(const qzVmValue* v, qzVmValue* scratch) {
  double x;
  switch (v->tag) {
    case kVmTagNumber: return v;
    case kVmTagNil: VmSetNumber(scratch, 0.0); return scratch;
    case kVmTagString:
      if (VmStringToNumber(VmStr(v)->view(), &x)) {
        VmSetNumber(scratch, x);
        return scratch;
      }
      return nullptr;
    default: return nullptr;
  }
}

// Replaces the value in its own slot, so a number in a register becomes a string there. On a 0
// return the slot is unchanged.
int VmValueToString(qzVmState* L, qzVmValue* v) {
  switch (v->tag) {
    case kVmTagString: return 1;
    case kVmTagNumber: {
      char buf[kVmNumberBufferSize];
      size_t n = VmFormatNumber(v->n, buf);
      VmSetString(v, VmNewString(L, buf, n));
      return 1;
    }
    case kVmTagNil: VmSetString(v, VmNewString(L, "", 0)); return 1;
    default: return 0;
  }
}

double VmArithNumbers(qzVmState* L, double a, double b, int event) {
  switch (event) {
    case kVmEvAdd: return a + b;
    case kVmEvSub: return a - b;
    case kVmEvMul: return a * b;
    case kVmEvDiv:
      // Division by zero raises an error instead of giving infinity or NaN; the comparison also
      // catches -0.0.
      if (b == 0) VmRaiseError(L, kErrDivisionByZero);
      return a / b;
    case kVmEvDivInt:
    case kVmEvMod: {
      // The test is made on the converted divisor, so a nonzero b whose 32-bit value is 0 raises
      // as well.
      int32_t ib = qzDoubleToInt32(b);
      if (ib == 0) VmRaiseError(L, kErrDivisionByZero);
      int32_t ia = qzDoubleToInt32(a);
      if (ib == -1) {  // INT32_MIN / -1 overflows; the true quotient and remainder are defined
        return event == kVmEvDivInt ? -static_cast<double>(ia) : 0.0;
      }
      // C++ division truncates toward zero and the remainder takes the dividend's sign: -7 and 2
      // give -3 and -1.
      return event == kVmEvDivInt ? static_cast<double>(ia / ib) : static_cast<double>(ia % ib);
    }
    // The count is masked to 0 .. 31, which keeps the C++ shift defined: a count of 33 shifts by
    // 1. The work is unsigned, so 1 shifted left by 31 gives 2147483648, not a negative number,
    // and right shifts fill with zeros.
    case kVmEvLsh: return static_cast<double>(qzDoubleToUInt32Clamped(a) << (qzDoubleToInt32(b) & 31));
    case kVmEvRsh: return static_cast<double>(qzDoubleToUInt32Clamped(a) >> (qzDoubleToInt32(b) & 31));
    case kVmEvOr: return static_cast<double>(qzDoubleToUInt32Clamped(a) | qzDoubleToUInt32Clamped(b));
    case kVmEvAnd: return static_cast<double>(qzDoubleToUInt32Clamped(a) & qzDoubleToUInt32Clamped(b));
    case kVmEvXor: return static_cast<double>(qzDoubleToUInt32Clamped(a) ^ qzDoubleToUInt32Clamped(b));
    case kVmEvPow: return std::pow(a, b);
    default: return 0;
  }
}

// Coercion comes before metamethods: "10" plus nil is 10 without any lookup. If either operand
// fails to convert, the handler of a is preferred over that of b, and it receives the original,
// unconverted operands.
void VmArith(qzVmState* L, qzVmValue* ra, const qzVmValue* a, const qzVmValue* b, int event) {
  qzVmValue sa, sb;
  const qzVmValue* na = VmValueToNumber(a, &sa);
  const qzVmValue* nb = VmValueToNumber(b, &sb);
  if (na && nb) {
    VmSetNumber(ra, VmArithNumbers(L, na->n, nb->n, event));
    return;
  }
  const qzVmValue* tm = VmGetMetaByValue(L, a, event);
  if (!tm) tm = VmGetMetaByValue(L, b, event);
  if (!tm || tm->tag != kVmTagFunction) VmRaiseError(L, kErrWrongOperatorForType);
  // The handler can grow the stack and leave ra dangling, so the destination is recorded before
  // the call and resolved again after it.
  SlotRef dest(L, ra);
  const qzVmValue* res = CallWithResult(L, tm, a, b);
  *dest.get() = *res;
}

namespace {
// Unary handlers are called with two arguments like binary ones; the second is nil.
void UnaryMeta(qzVmState* L, qzVmValue* ra, const qzVmValue* a, int event) {
  const qzVmValue* tm = VmGetMetaByValue(L, a, event);
  if (!tm || tm->tag != kVmTagFunction) VmRaiseError(L, kErrWrongOperatorForType);
  SlotRef dest(L, ra);
  const qzVmValue* res = CallWithResult(L, tm, a, &kVmNilObject);
  *dest.get() = *res;
}
}  // namespace

void VmUnaryMinus(qzVmState* L, qzVmValue* ra, const qzVmValue* a) {
  qzVmValue s;
  if (const qzVmValue* n = VmValueToNumber(a, &s)) {
    VmSetNumber(ra, -n->n);
    return;
  }
  UnaryMeta(L, ra, a, kVmEvUnm);
}

void VmBitNot(qzVmState* L, qzVmValue* ra, const qzVmValue* a) {
  qzVmValue s;
  if (const qzVmValue* n = VmValueToNumber(a, &s)) {
    // The complement is taken on the unsigned value, so the result is never negative: 0 gives
    // 4294967295.
    VmSetNumber(ra, static_cast<double>(~qzDoubleToUInt32Clamped(n->n)));
    return;
  }
  UnaryMeta(L, ra, a, kVmEvNot);
}

// Apart from nil, values of different types raise an error instead of comparing unequal, so 1
// against "1" does not return 0.
int VmEqualValues(qzVmState* L, const qzVmValue* a, const qzVmValue* b) {
  if (a->tag == kVmTagNil || b->tag == kVmTagNil) {
    if (a->tag == b->tag) return 1;
    return IsNilEqual(a->tag == kVmTagNil ? b : a);
  }
  if (a->tag != b->tag) RaiseTypeMismatch(L, a, b);
  switch (a->tag) {
    case kVmTagNumber: return a->n == b->n;
    case kVmTagBoolean: return a->b == b->b;
    case kVmTagPointer: return a->p == b->p;
    case kVmTagTable:
    case kVmTagUserdata: {
      // The same object is equal to itself without calling "__eq".
      if (a->gc == b->gc) return 1;
      qzVmTable* mt1 = MetatableOf(a);
      qzVmTable* mt2 = MetatableOf(b);
      if (!mt1 || !mt2) return 0;
      qzVmString* name = L->global->tmname[kVmEvEq];
      const qzVmValue* tm1 = VmGetMetaFast(mt1, kVmEvEq, name);
      if (!tm1) return 0;
      // Two different metatables must hold the same "__eq" value; otherwise the objects are
      // unequal and no handler runs. With one shared metatable the second lookup is not needed.
      if (mt1 != mt2) {
        const qzVmValue* tm2 = VmGetMetaFast(mt2, kVmEvEq, name);
        if (!tm2 || !VmRawEqualValues(tm1, tm2)) return 0;
      }
      return MetaResultTrue(CallWithResult(L, tm1, a, b));
    }
    // Strings also arrive here and are compared by address, which relies on equal strings being
    // interned as one object.
    default: return a->gc == b->gc;
  }
}

namespace {
// The "__lt" of both operands, which must be the same function.
const qzVmValue* SharedLessThan(qzVmState* L, const qzVmValue* a, const qzVmValue* b) {
  const qzVmValue* tm1 = VmGetMetaByValue(L, a, kVmEvLt);
  const qzVmValue* tm2 = VmGetMetaByValue(L, b, kVmEvLt);
  if (!tm1 || !tm2 || !VmRawEqualValues(tm1, tm2)) VmRaiseError(L, kErrWrongOperatorForType);
  return tm1;
}
}  // namespace

// Nil acts as 0 against a number, so nil < 5 holds and nil < 0 does not. Against a string the
// answer is 0 in either order, and against other types an error is raised.
int VmLessThanValues(qzVmState* L, const qzVmValue* a, const qzVmValue* b, int caseSensitive) {
  if (a->tag == kVmTagNil) {
    if (b->tag == kVmTagNumber) return b->n > 0;
    if (b->tag == kVmTagNil || b->tag == kVmTagString) return 0;
    VmRaiseError(L, kErrWrongOperatorForType);
  }
  if (b->tag == kVmTagNil) {
    if (a->tag == kVmTagNumber) return a->n < 0;
    if (a->tag == kVmTagString) return 0;
    VmRaiseError(L, kErrWrongOperatorForType);
  }
  if (a->tag != b->tag) RaiseTypeMismatch(L, a, b);
  if (a->tag == kVmTagNumber) return a->n < b->n;
  if (a->tag == kVmTagString) return CompareStrings(VmStr(a), VmStr(b), caseSensitive != 0) < 0;
  // Types without a metatable, such as booleans, find no "__lt" and raise in SharedLessThan.
  const qzVmValue* tm = SharedLessThan(L, a, b);
  return MetaResultTrue(CallWithResult(L, tm, a, b));
}

int VmLessEqualValues(qzVmState* L, const qzVmValue* a, const qzVmValue* b) {
  if (a->tag == kVmTagNil) {
    if (b->tag == kVmTagNumber) return b->n >= 0;
    if (b->tag == kVmTagNil) return 1;
    if (b->tag == kVmTagString) return 0;
    VmRaiseError(L, kErrWrongOperatorForType);
  }
  if (b->tag == kVmTagNil) {
    if (a->tag == kVmTagNumber) return a->n <= 0;
    if (a->tag == kVmTagString) return 0;
    VmRaiseError(L, kErrWrongOperatorForType);
  }
  if (a->tag != b->tag) RaiseTypeMismatch(L, a, b);
  if (a->tag == kVmTagNumber) return a->n <= b->n;
  // Unlike VmLessThanValues, this has no case option and always compares exact bytes.
  if (a->tag == kVmTagString) return CompareStrings(VmStr(a), VmStr(b), true) <= 0;
  const qzVmValue* le1 = VmGetMetaByValue(L, a, kVmEvLe);
  // "__le" is used only if both operands share it. A missing or different one is no error yet, as
  // "__lt" is tried next.
  if (le1) {
    const qzVmValue* le2 = VmGetMetaByValue(L, b, kVmEvLe);
    if (le2 && VmRawEqualValues(le1, le2)) return MetaResultTrue(CallWithResult(L, le1, a, b));
  }
  const qzVmValue* lt1 = VmGetMetaByValue(L, a, kVmEvLt);
  const qzVmValue* lt2 = VmGetMetaByValue(L, b, kVmEvLt);
  if (!lt1 || !lt2 || !VmRawEqualValues(lt1, lt2)) VmRaiseError(L, kErrWrongOperatorForType);
  // Without a usable "__le", a <= b is computed as not (b < a), hence the swapped arguments and
  // the negated result.
  return !MetaResultTrue(CallWithResult(L, lt2, b, a));
}

// The result may point into a table, at the shared nil object or at the slot just above the top,
// so it should be copied before anything is pushed. The caller can pass a starting hops, which
// counts toward the same limit.
const qzVmValue* VmGetTableValue(qzVmState* L, const qzVmValue* tIn, const qzVmValue* keyIn, int hops) {
  qzVmValue t = *tIn;
  qzVmValue key = *keyIn;
  bool original = true;  // t is still the value the caller gave (for naming it in a kErrTableNotFound message)
  qzVmString* indexName = L->global->tmname[kVmEvIndex];
  for (;;) {
    // Bounds the "__index" chain, so metatables that refer to each other in a circle end in an
    // error instead of looping forever.
    if (hops >= 101) RaiseLimit(L, "#1");
    while (t.tag != kVmTagTable) {
      ++hops;
      const qzVmValue* tm = VmGetMetaByValue(L, &t, kVmEvIndex);
      if (!tm) VmRaiseCallError(L, original ? tIn : &t, "{}");
      // A function ends the search with its result, even if that is nil. Any other value becomes
      // the next object to index, with the same key.
      if (tm->tag == kVmTagFunction) return CallWithResult(L, tm, &t, &key);
      t = *tm;
      original = false;
      if (hops > 100) RaiseLimit(L, "#1");
    }
    qzVmTable* h = VmTab(&t);
    const qzVmValue* v = VmTableGet(h, &key);
    // A value present in the table wins; "__index" is consulted only when the entry is nil.
    if (v->tag != kVmTagNil) return v;
    ++hops;
    const qzVmValue* tm = VmGetMetaFast(h->metatable, kVmEvIndex, indexName);
    if (!tm) return &kVmNilObject;
    if (tm->tag == kVmTagFunction) return CallWithResult(L, tm, &t, &key);
    t = *tm;
    original = false;
  }
}

void VmSetTableValue(qzVmState* L, const qzVmValue* tIn, const qzVmValue* keyIn, const qzVmValue* valIn) {
  qzVmValue t = *tIn;
  qzVmValue key = *keyIn;
  qzVmValue val = *valIn;
  bool original = true;
  qzVmString* newIndexName = L->global->tmname[kVmEvNewIndex];
  int hops = 0;
  for (;;) {
    const qzVmValue* tm;
    if (t.tag == kVmTagTable) {
      qzVmTable* h = VmTab(&t);
      qzVmValue* slot = VmTableSet(L, h, &key);
      // Overwriting an existing value never consults "__newindex". The assignment in the condition
      // runs only for a nil slot, and when it finds a handler, tm carries it to the code below and
      // the slot is left unwritten.
      if (slot->tag != kVmTagNil || !(tm = VmGetMetaFast(h->metatable, kVmEvNewIndex, newIndexName))) {
        *slot = val;
        return;
      }
    } else {
      tm = VmGetMetaByValue(L, &t, kVmEvNewIndex);
      if (!tm) VmRaiseCallError(L, original ? tIn : &t, "{}");
    }
    if (tm->tag == kVmTagFunction) {
      CallNoResult(L, tm, &t, &key, &val);
      return;
    }
    // A handler that is not a function becomes the new target, and the whole store is retried on
    // it, including its own "__newindex".
    t = *tm;
    original = false;
    if (++hops >= 101) RaiseLimit(L, "#2");
  }
}

// Folds total values ending at lastIn from right to left and leaves the result in the lowest of
// their slots. The position is kept as an offset because a "__concat" handler can move the stack.
void VmConcatValues(qzVmState* L, int total, qzVmValue* lastIn) {
  ptrdiff_t last = lastIn - L->stack;
  do {
    qzVmValue* top = L->stack + last;
    int n = 2;
    // Both operands are converted before either is tested, so a number beside a table reaches the
    // "__concat" handler already turned into text.
    bool firstOk = ToConcatString(L, top - 1);
    bool secondOk = ToConcatString(L, top);
    if (!firstOk || !secondOk) {
      const qzVmValue* tm = VmGetMetaByValue(L, top - 1, kVmEvConcat);
      if (!tm) tm = VmGetMetaByValue(L, top, kVmEvConcat);
      if (!tm || tm->tag != kVmTagFunction) VmRaiseError(L, kErrWrongTypesForConcatenation);
      const qzVmValue* res = CallWithResult(L, tm, top - 1, top);
      qzVmValue r = *res;
      // Indexed from L->stack again because top may be stale after the call. The result need not
      // be a string; the next round treats it as the right operand.
      L->stack[last - 1] = r;
    } else if (VmStr(top)->len == 0) {
      // the first string is the result
    } else {
      // The sum is 64 bits wide so that it cannot wrap before the limit test below.
      uint64_t tl = uint64_t{VmStr(top)->len} + VmStr(top - 1)->len;
      // Takes in as many convertible values as possible, so a run of strings is copied once
      // instead of pair by pair. The first value that does not convert stops the run and becomes
      // the left operand of the next round.
      while (n < total && ToConcatString(L, top - n)) {
        tl += VmStr(top - n)->len;
        ++n;
      }
      if (tl > 4294967293u) VmRaiseError(L, kErrInternalLimitEncountered);
      qzVmGlobal* g = L->global;
      // The buffer belongs to the global state and is reused between concatenations; it grows only
      // when the text does not fit.
      if (tl > g->buffsize) {
        g->buffer = static_cast<char*>(VmRealloc(L, g->buffer, g->buffsize, static_cast<size_t>(tl)));
        g->buffsize = static_cast<uint32_t>(tl);
      }
      top = L->stack + last;  // interning below does not move the stack; the buffer may have moved
      size_t pos = 0;
      // Goes from the lowest slot up to top, so the pieces keep their source order.
      for (int i = n - 1; i >= 0; --i) {
        const qzVmString* s = VmStr(top - i);
        std::memcpy(g->buffer + pos, s->data(), s->len);
        pos += s->len;
      }
      VmSetString(top - n + 1, VmNewString(L, g->buffer, pos));
    }
    // The n values used have become one. With "a", 1 and "b", n reaches 3, total drops from 3 to 1
    // and the loop ends; a handler call uses n = 2 and so removes one value.
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}
