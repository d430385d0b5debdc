// Value operations: coercions, arithmetic and bit operators, comparisons with
// the nil rules, concatenation, and metamethod chains with their limits.
#include <cmath>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "vm/api.h"
#include "vm/ops.h"
#include "vm_fixture.h"

namespace {

// Helpers for building tables on the machine's stack. They return a one-based stack index, index 1
// being L->base, and the tests resolve it with VmIndexToValue or TableAt whenever they need the
// value.
class OpsTest : public VmTest {
 protected:
  // A table on the stack (rooted); returns its stack index.
  int NewRootedTable() {
    // The table is pushed before this helper does anything else, since until then only the local
    // pointer refers to it.
    qzVmTable* t = VmNewTableObject(L, 0, 0);
    Push(Tab(t));
    return VmGetTop(L);
  }
  qzVmTable* TableAt(int index) { return VmTab(VmIndexToValue(L, index)); }
  void SetField(qzVmTable* t, const char* name, const qzVmValue& v) {
    *VmTableSetString(L, t, VmNewString(L, name)) = v;
  }
  void SetHandler(qzVmTable* t, const char* name, qzVmHandler h) {
    // The closure has no upvalues. The handlers passed in are lambdas without captures, so
    // whatever a handler reports has to travel through its results or through static variables.
    qzVmClosure* c = VmNewCommandClosure(L, 0);
    c->f = h;
    qzVmValue v;
    VmSetFunction(&v, c);
    SetField(t, name, v);
  }
  // A table with its own metatable; both rooted through the stack.
  int NewTableWithMeta(qzVmTable** meta) {
    int idx = NewRootedTable();
    *meta = VmNewTableObject(L, 0, 0);
    TableAt(idx)->metatable = *meta;
    return idx;
  }
};

enum Kind { kNum, kNil, kStr };
// Describes a value without needing a machine, so the case tables can be constant. The kind
// decides which of n and s counts; the other one is filler.
struct Operand {
  Kind kind;
  double n;
  const char* s;
};
Operand N(double x) { return {kNum, x, nullptr}; }
Operand S(const char* s) { return {kStr, 0, s}; }
const Operand kNilOp{kNil, 0, nullptr};

// Strings are created in the machine at this point, which is why L is needed. The value is only
// returned, not pushed, so a caller that wants it on the stack must push it.
qzVmValue Make(qzVmState* L, const Operand& o) {
  qzVmValue v;
  if (o.kind == kNum) VmSetNumber(&v, o.n);
  else if (o.kind == kStr) VmSetString(&v, VmNewString(L, o.s));
  else VmSetNil(&v);
  return v;
}

// The result is compared only when error is 0; in the failing rows it is filler.
struct ArithCase {
  Operand a, b;
  int event;
  double result;
  int error;
};

TEST_F(OpsTest, ArithmeticAndBitOperators) {
  // 2^31 is one more than an int32_t can hold. It serves as the quotient of -2^31 and -1, and as
  // the unsigned value of bit 31 after a left shift of 1 by 31.
  const double two31 = 2147483648.0;
  // DivInt and Mod cut their operands to 32-bit integers first: 7.9 and 2.9 give 7 / 2 = 3, a
  // divisor of 0.5 becomes 0 and fails, and 1e300 becomes -2147483648, which divided by 3 and cut
  // towards zero is -715827882. Bit operators work on unsigned values held within 0 to 4294967295,
  // so -5 counts as 0 and 1e20 as 4294967295. Shift counts keep their low five bits: 32 shifts by
  // 0 and -1 shifts by 31.
  const ArithCase cases[] = {
      {kNilOp, N(1), kVmEvAdd, 1, 0},
      {S("2"), S("3"), kVmEvMul, 6, 0},
      {S("$10"), N(0), kVmEvAdd, 16, 0},
      {S("0x10 "), N(1), kVmEvSub, 15, 0},
      {S(" 0x10"), N(1), kVmEvSub, 0, kErrWrongOperatorForType},  // the prefix must come first
      {S("abc"), N(1), kVmEvAdd, 0, kErrWrongOperatorForType},
      {N(7), N(2), kVmEvDiv, 3.5, 0},
      {N(5), N(0), kVmEvDiv, 0, kErrDivisionByZero},
      {N(5), kNilOp, kVmEvDiv, 0, kErrDivisionByZero},
      {N(7), N(2), kVmEvDivInt, 3, 0},
      {N(-7), N(2), kVmEvDivInt, -3, 0},
      {N(7), N(-2), kVmEvMod, 1, 0},
      {N(-7), N(2), kVmEvMod, -1, 0},
      {N(7.9), N(2.9), kVmEvDivInt, 3, 0},
      {N(7), N(0.5), kVmEvDivInt, 0, kErrDivisionByZero},
      {N(7), N(-0.5), kVmEvMod, 0, kErrDivisionByZero},
      {N(-two31), N(-1), kVmEvDivInt, two31, 0},  // defined, no trap
      {N(-two31), N(-1), kVmEvMod, 0, 0},
      {N(1e300), N(3), kVmEvDivInt, -715827882, 0},  // out of range saturates to INT32_MIN first
      {N(-1), N(0), kVmEvOr, 0, 0},
      {N(1), N(32), kVmEvLsh, 1, 0},
      {N(1), N(31), kVmEvLsh, two31, 0},
      {N(1), N(-1), kVmEvLsh, two31, 0},
      {N(4294967295.0), N(28), kVmEvRsh, 15, 0},
      {N(-5), N(1), kVmEvRsh, 0, 0},
      {N(1e20), N(0), kVmEvOr, 4294967295.0, 0},
      {N(255), N(15), kVmEvAnd, 15, 0},
      {N(5), N(3), kVmEvXor, 6, 0},
      {N(3.7), N(0), kVmEvOr, 3, 0},
      {N(2), N(10), kVmEvPow, 1024, 0},
      {N(2), N(0.5), kVmEvPow, std::sqrt(2.0), 0},
  };
  for (const auto& c : cases) {
    qzVmValue a = Make(L, c.a), b = Make(L, c.b), r;
    // Starting from nil means the number tag checked below can only come from VmArith having
    // stored a result.
    VmSetNil(&r);
    // Guarded gives back the error code raised inside the lambda, or 0 when it ran to its end, so
    // one comparison covers both kinds of row.
    int code = Guarded([&] { VmArith(L, &r, &a, &b, c.event); });
    EXPECT_EQ(code, c.error) << "event " << c.event << " a " << c.a.n << " b " << c.b.n;
    if (c.error == 0) {
      ASSERT_EQ(r.tag, kVmTagNumber);
      EXPECT_EQ(r.n, c.result) << "event " << c.event << " a " << c.a.n << " b " << c.b.n;
    }
  }
}

TEST_F(OpsTest, TableOperandWithoutMetamethodIsAnError) {
  int t = NewRootedTable();
  qzVmValue one = Num(1), r;
  EXPECT_EQ(Guarded([&] { VmArith(L, &r, VmIndexToValue(L, t), &one, kVmEvAdd); }), kErrWrongOperatorForType);
}

TEST_F(OpsTest, UnaryOperators) {
  qzVmValue r;
  qzVmValue nil = Nil();
  VmUnaryMinus(L, &r, &nil);
  // Nil counts as 0 and its negation is -0. This comparison cannot tell -0 from 0, hence the
  // separate sign check.
  EXPECT_EQ(r.n, 0);
  EXPECT_TRUE(std::signbit(r.n));  // prints as -0
  qzVmValue five = Str("5");
  VmUnaryMinus(L, &r, &five);
  EXPECT_EQ(r.n, -5);
  qzVmValue zero = Num(0);
  VmBitNot(L, &r, &zero);
  EXPECT_EQ(r.n, 4294967295.0);
  // The operand is held at 0 before its bits are flipped, so -3 gives the same result as 0.
  // Flipping the two's complement form of -3 would give 2.
  qzVmValue neg = Num(-3);
  VmBitNot(L, &r, &neg);
  EXPECT_EQ(r.n, 4294967295.0);
  qzVmValue bad = Str("x");
  EXPECT_EQ(Guarded([&] { VmUnaryMinus(L, &r, &bad); }), kErrWrongOperatorForType);
  EXPECT_EQ(Guarded([&] { VmBitNot(L, &r, &bad); }), kErrWrongOperatorForType);
}

// The loops tell an error code from a truth value by expected > 1, so a code of 0 or 1 could not
// be expressed in this field.
struct CompareCase {
  Operand a, b;
  int expected;  // 0 / 1, or an error code
};

TEST_F(OpsTest, EqualityWithTheNilRules) {
  // Nil equals both 0 and the empty string, yet comparing those two with each other is an error,
  // so equality cannot be chained through nil.
  const CompareCase cases[] = {
      {kNilOp, N(0), 1},
      {kNilOp, S(""), 1},
      {kNilOp, kNilOp, 1},
      {N(0), kNilOp, 1},
      {S(""), kNilOp, 1},
      {kNilOp, N(1), 0},
      {kNilOp, S("a"), 0},
      {N(0), S(""), kErrCompareNumberWithString},
      {N(1), S("1"), kErrCompareNumberWithString},
      {S("1"), N(1), kErrCompareNumberWithString},
      {N(1), N(1), 1},
      {N(NAN), N(NAN), 0},
      {N(-0.0), N(0), 1},
      {S("a"), S("a"), 1},
      {S("a"), S("b"), 0},
  };
  for (const auto& c : cases) {
    qzVmValue a = Make(L, c.a), b = Make(L, c.b);
    // A call that raises an error leaves -1 here, which matches neither 0 nor 1. Rows that expect
    // a truth value therefore fail on an unexpected error without checking the code.
    int result = -1;
    int code = Guarded([&] { result = VmEqualValues(L, &a, &b); });
    if (c.expected > 1) EXPECT_EQ(code, c.expected);
    else EXPECT_EQ(result, c.expected) << c.a.kind << " " << c.b.kind << " " << c.a.n << " " << c.b.n;
  }
  int t = NewRootedTable();
  qzVmValue num = Num(1), nil = Nil();
  EXPECT_EQ(Guarded([&] { VmEqualValues(L, VmIndexToValue(L, t), &num); }), kErrWrongOperatorForType);
  // Nil is the exception among mixed types: a table compared with it is simply unequal, while the
  // number above raises an error.
  EXPECT_EQ(VmEqualValues(L, VmIndexToValue(L, t), &nil), 0);
}

TEST_F(OpsTest, OrderingWithTheNilRules) {
  // Against a number nil stands for 0, so nil < 1 and -1 < nil both hold. Against a string neither
  // side is less, whichever way round they are. The final argument of 1 in the loop makes case
  // count: "B" is byte 66 and sorts before "a", byte 97.
  const CompareCase lt[] = {
      {kNilOp, N(1), 1},       {kNilOp, N(0), 0},
      {kNilOp, S("a"), 0},     {kNilOp, kNilOp, 0},
      {N(-1), kNilOp, 1},      {N(1), kNilOp, 0},
      {S("a"), kNilOp, 0},     {N(1), S("2"), kErrCompareNumberWithString},
      {S("abc"), S("abd"), 1}, {S("abd"), S("abc"), 0},
      {S("abc"), S("abc"), 0}, {S("ab"), S("abc"), 1},
      {S("B"), S("a"), 1},     {S("\xe9"), S("a"), 0},  // unsigned bytes
  };
  for (const auto& c : lt) {
    qzVmValue a = Make(L, c.a), b = Make(L, c.b);
    int result = -1;
    int code = Guarded([&] { result = VmLessThanValues(L, &a, &b, 1); });
    if (c.expected > 1) EXPECT_EQ(code, c.expected);
    else EXPECT_EQ(result, c.expected) << (c.a.s ? c.a.s : "#") << " < " << (c.b.s ? c.b.s : "#");
  }
  // Nil and the empty string are equal to VmEqualValues, yet neither is less than or equal to the
  // other. For this pair, <= must not be replaced by "less or equal" built from the two other
  // operations.
  const CompareCase le[] = {
      {kNilOp, kNilOp, 1}, {kNilOp, N(0), 1},
      {kNilOp, N(-1), 0},  {N(0), kNilOp, 1},
      {N(1), kNilOp, 0},   {S(""), kNilOp, 0},
      {kNilOp, S(""), 0},  {S("a"), S("a"), 1},
      {S("b"), S("a"), 0}, {S("1"), N(1), kErrCompareNumberWithString},
  };
  for (const auto& c : le) {
    qzVmValue a = Make(L, c.a), b = Make(L, c.b);
    int result = -1;
    int code = Guarded([&] { result = VmLessEqualValues(L, &a, &b); });
    if (c.expected > 1) EXPECT_EQ(code, c.expected);
    else EXPECT_EQ(result, c.expected);
  }
}

TEST_F(OpsTest, StringOrderIgnoresCaseOnlyWhenAsked) {
  qzVmValue B = Str("B"), a = Str("a");
  EXPECT_EQ(VmLessThanValues(L, &B, &a, 1), 1);
  // With the flag at 0 the letters are compared as if in one case, so "B" sorts after "a" although
  // its byte value is lower.
  EXPECT_EQ(VmLessThanValues(L, &B, &a, 0), 0);
  EXPECT_EQ(VmLessThanValues(L, &a, &B, 0), 1);
  // The explicit length keeps the NUL and what follows it. Built from the bare literals, x and y
  // would both be just "a" and the comparisons below would prove nothing.
  qzVmValue x = Str(std::string("a\0b", 3)), y = Str(std::string("a\0c", 3)), z = Str("a");
  EXPECT_EQ(VmLessThanValues(L, &x, &y, 1), 1);  // compared past the NUL
  EXPECT_EQ(VmLessThanValues(L, &z, &x, 1), 1);  // shorter is smaller
  EXPECT_EQ(VmLessThanValues(L, &x, &z, 1), 0);
}

TEST_F(OpsTest, ValueToNumberAndString) {
  qzVmValue scratch;
  qzVmValue nil = Nil();
  EXPECT_EQ(VmValueToNumber(&nil, &scratch)->n, 0);
  qzVmValue hex = Str("$FF");
  EXPECT_EQ(VmValueToNumber(&hex, &scratch)->n, 255);
  qzVmValue bad = Str("12a");
  // Text that is only partly a number is refused as a whole and yields a null pointer, so callers
  // must check the result before reading n through it.
  EXPECT_EQ(VmValueToNumber(&bad, &scratch), nullptr);
  qzVmValue v = Num(0.1);
  // The conversion happens in place: v itself changes from a number to a string. The return value
  // says whether that was possible, 0 for a table below.
  EXPECT_EQ(VmValueToString(L, &v), 1);
  EXPECT_EQ(VmStr(&v)->view(), "0.1");
  VmSetNil(&v);
  EXPECT_EQ(VmValueToString(L, &v), 1);
  EXPECT_EQ(VmStr(&v)->len, 0u);
  int t = NewRootedTable();
  EXPECT_EQ(VmValueToString(L, VmIndexToValue(L, t)), 0);
}

struct ConcatCase {
  std::vector<Operand> parts;
  const char* result;
};

TEST_F(OpsTest, Concatenation) {
  // Numbers are written with up to fourteen significant digits, so 1/3 has fourteen threes and
  // 1e15, which would need sixteen digits, switches to exponent form. Nil adds nothing to the
  // text.
  const ConcatCase cases[] = {
      {{kNilOp, S("x")}, "x"},
      {{S("x"), kNilOp}, "x"},
      {{N(1.0 / 3), S("")}, "0.33333333333333"},
      {{N(1e15), S("")}, "1e+15"},
      {{N(100), S("")}, "100"},
      {{N(1), N(2)}, "12"},
      {{S("a"), S("b"), S("c"), N(4)}, "abc4"},
      {{S("a"), S(""), kNilOp, S("d")}, "ad"},
      {{kNilOp, kNilOp}, ""},
  };
  for (const auto& c : cases) {
    // Dropping the previous case's values makes the first operand land at L->base, which is where
    // the joined result is read afterwards.
    L->top = L->base;
    for (const auto& p : c.parts) Push(Make(L, p));
    // Takes the number of values and a pointer to the last of them; L->top is one past that value.
    // The result replaces the first operand.
    VmConcatValues(L, static_cast<int>(c.parts.size()), L->top - 1);
    qzVmValue* r = L->base;
    ASSERT_EQ(r->tag, kVmTagString);
    EXPECT_EQ(VmStr(r)->view(), c.result);
  }
}

TEST_F(OpsTest, ConcatenationOfATableNeedsAMetamethod) {
  int t = NewRootedTable();
  Push(Str("x"));
  EXPECT_EQ(Guarded([&] { VmConcatValues(L, 2, L->top - 1); }), kErrWrongTypesForConcatenation);
  qzVmTable* meta;
  // Index t lives at L->base + t - 1, so this drops both the table and the string, and the next
  // table takes over the same index.
  L->top = L->base + t - 1;
  int t2 = NewTableWithMeta(&meta);
  SetHandler(meta, "__concat", [](qzVmState* L) {
    VmPushString(L, "joined");
    // The returned count tells the machine how many results the handler left on the stack.
    return 1;
  });
  Push(Str("x"));
  ASSERT_EQ(Guarded([&] { VmConcatValues(L, 2, L->top - 1); }), 0);
  EXPECT_EQ(VmStr(VmIndexToValue(L, t2))->view(), "joined");
}

TEST_F(OpsTest, ArithmeticMetamethodsOfEitherOperand) {
  qzVmTable* meta;
  int t = NewTableWithMeta(&meta);
  SetHandler(meta, "__sub", [](qzVmState* L) {
    // (a, b) unconverted: report which side is the table
    VmPushNumber(L, VmType(L, 1) == kVmTagTable ? 1 : 2);
    return 1;
  });
  qzVmValue one = Num(1);
  // Push returns the address of the slot it filled; subtracting L->base and adding 1 turns that
  // into an index. An index can be looked up again after each handler call.
  int r = Push(Nil()) - L->base + 1;
  ASSERT_EQ(Guarded([&] { VmArith(L, VmIndexToValue(L, r), VmIndexToValue(L, t), &one, kVmEvSub); }), 0);
  EXPECT_EQ(VmIndexToValue(L, r)->n, 1);
  // The number has no "__sub", so the handler comes from the right operand. The arguments keep
  // their written order: the first one is the number and the handler reports 2.
  ASSERT_EQ(Guarded([&] { VmArith(L, VmIndexToValue(L, r), &one, VmIndexToValue(L, t), kVmEvSub); }), 0);
  EXPECT_EQ(VmIndexToValue(L, r)->n, 2);
  // a non-function metamethod is an error
  SetField(meta, "__add", Num(3));
  EXPECT_EQ(Guarded([&] { VmArith(L, VmIndexToValue(L, r), VmIndexToValue(L, t), &one, kVmEvAdd); }),
            kErrWrongOperatorForType);
}

TEST_F(OpsTest, EqualityAndOrderThroughMetamethods) {
  qzVmTable* meta;
  int a = NewTableWithMeta(&meta);
  int b = NewRootedTable();
  // Sharing one metatable gives both operands the same handlers, which ordering requires, as the
  // last check here shows.
  TableAt(b)->metatable = meta;
  EXPECT_EQ(VmEqualValues(L, VmIndexToValue(L, a), VmIndexToValue(L, b)), 0);  // no "__eq"
  // VmIsFalse counts an empty string as false, so the result of "__eq" is judged by a different
  // rule from the one in TruthRule.
  SetHandler(meta, "__eq", [](qzVmState* L) {
    VmPushString(L, "");  // the empty string is a true result here
    return 1;
  });
  EXPECT_EQ(VmEqualValues(L, VmIndexToValue(L, a), VmIndexToValue(L, b)), 1);
  SetHandler(meta, "__lt", [](qzVmState* L) {
    VmPushNumber(L, 0);  // 0 is false
    return 1;
  });
  EXPECT_EQ(VmLessThanValues(L, VmIndexToValue(L, a), VmIndexToValue(L, b), 1), 0);
  // without "__le", a <= b is not (b < a)
  EXPECT_EQ(VmLessEqualValues(L, VmIndexToValue(L, a), VmIndexToValue(L, b)), 1);
  // operands with different "__lt" functions cannot be ordered
  qzVmTable* other;
  int c = NewTableWithMeta(&other);
  SetHandler(other, "__lt", [](qzVmState*) { return 0; });
  EXPECT_EQ(Guarded([&] { VmLessThanValues(L, VmIndexToValue(L, a), VmIndexToValue(L, c), 1); }),
            kErrWrongOperatorForType);
}

TEST_F(OpsTest, IndexingFollowsIndexChains) {
  qzVmTable* meta;
  int t = NewTableWithMeta(&meta);
  // The stack slot keeps the string referenced while this copy is passed around as the key.
  qzVmValue key = *Push(Str("k"));
  // A miss returns the address of the shared nil object, not merely some nil value, so callers can
  // recognise it by pointer.
  EXPECT_EQ(VmGetTableValue(L, VmIndexToValue(L, t), &key, 0), &kVmNilObject);
  SetHandler(meta, "__index", [](qzVmState* L) {
    VmPushNumber(L, VmGetTop(L));  // called with (table, key): reports 2
    return 1;
  });
  const qzVmValue* v = VmGetTableValue(L, VmIndexToValue(L, t), &key, 0);
  EXPECT_EQ(v->n, 2);
  qzVmValue num = Num(3);
  EXPECT_EQ(Guarded([&] { VmGetTableValue(L, &num, &key, 0); }), kErrTableNotFound);
  EXPECT_STREQ(gErrorState.text, "??{}");
}

// t0 .. tN, each ti's metatable redirecting "__index" / "__newindex" to ti+1.
class ChainTest : public OpsTest {
 protected:
  // With 100 redirections the chain runs from t0 to t100, and last points at t100. Only t0 is
  // pushed; the others are reached from it through metatables and their event fields, so last must
  // not be used once t0 has left the stack.
  int BuildChain(int redirections, const char* event) {
    int first = NewRootedTable();
    qzVmTable* cur = TableAt(first);
    for (int i = 0; i < redirections; ++i) {
      qzVmTable* next = VmNewTableObject(L, 0, 0);
      qzVmTable* meta = VmNewTableObject(L, 0, 0);
      cur->metatable = meta;
      SetField(meta, event, Tab(next));
      cur = next;
    }
    last = cur;
    return first;
  }
  qzVmTable* last = nullptr;
};

TEST_F(ChainTest, HundredIndexRedirectionsWorkAndTheNextOneIsRefused) {
  qzVmValue key = Str("k");
  int t = BuildChain(100, "__index");
  // The key exists only at the far end, so reading 7 shows that all 100 steps were followed. With
  // 101 the key is there as well, and the step count alone causes the error.
  SetField(last, "k", Num(7));
  EXPECT_EQ(VmGetTableValue(L, VmIndexToValue(L, t), &key, 0)->n, 7);
  L->top = L->base;
  t = BuildChain(101, "__index");
  SetField(last, "k", Num(7));
  EXPECT_EQ(Guarded([&] { VmGetTableValue(L, VmIndexToValue(L, t), &key, 0); }), kErrInternalLimitReached);
  EXPECT_STREQ(gErrorState.text, "#1");
}

TEST_F(ChainTest, HundredNewIndexRedirectionsWorkAndTheNextOneIsRefused) {
  qzVmValue key = Str("k"), val = Num(9);
  int t = BuildChain(100, "__newindex");
  ASSERT_EQ(Guarded([&] { VmSetTableValue(L, VmIndexToValue(L, t), &key, &val); }), 0);
  EXPECT_EQ(VmTableGetString(last, VmStr(&key))->n, 9);
  // every table on the way keeps the key as a dead entry
  EXPECT_NE(VmTableGetString(TableAt(t), VmStr(&key)), &kVmNilObject);
  // An absent key would have given the shared nil object. A different address with a nil tag means
  // the table holds an entry for the key with no value in it.
  EXPECT_EQ(VmTableGetString(TableAt(t), VmStr(&key))->tag, kVmTagNil);
  L->top = L->base;
  t = BuildChain(101, "__newindex");
  EXPECT_EQ(Guarded([&] { VmSetTableValue(L, VmIndexToValue(L, t), &key, &val); }), kErrInternalLimitReached);
  EXPECT_STREQ(gErrorState.text, "#2");
}

TEST_F(OpsTest, NewIndexFunctionGetsObjectKeyAndValue) {
  qzVmTable* meta;
  int t = NewTableWithMeta(&meta);
  // A lambda without captures can reach these only because they are static. They outlive the test
  // body, so the count is reset before use.
  static int calls;
  static double seen;
  calls = 0;
  SetHandler(meta, "__newindex", [](qzVmState* L) {
    ++calls;
    seen = VmToNumber(L, 3);
    return 0;
  });
  qzVmValue val = Num(5);
  qzVmValue key = *Push(Str("k"));  // rooted: the dead entry alone does not keep it
  VmSetTableValue(L, VmIndexToValue(L, t), &key, &val);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(VmTableGetString(TableAt(t), VmStr(&key))->tag, kVmTagNil);
  // an existing key is written directly
  VmSetNumber(VmTableSetString(L, TableAt(t), VmStr(&key)), 1);
  // The entry now holds 1 instead of nil, so the write goes straight into the table and the
  // handler's count stays at 1.
  VmSetTableValue(L, VmIndexToValue(L, t), &key, &val);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(VmTableGetString(TableAt(t), VmStr(&key))->n, 5);
  // assigning into a number has no metamethod
  qzVmValue num = Num(1);
  EXPECT_EQ(Guarded([&] { VmSetTableValue(L, &num, &key, &val); }), kErrTableNotFound);
}

TEST_F(OpsTest, TruthRule) {
  // A string is false when it is empty or starts with a NUL, whatever its length: the two-byte
  // "\0x" is false while "0" is true. Both zeros are false, but NaN is true.
  qzVmValue nil = Nil(), zero = Num(0), negZero = Num(-0.0), nan = Num(NAN), empty = Str(""),
            nulFirst = Str(std::string("\0x", 2)), zeroText = Str("0"), one = Num(1);
  qzVmValue f, t;
  VmSetBoolean(&f, 0);
  VmSetBoolean(&t, 1);
  EXPECT_TRUE(VmIsFalse(&nil));
  EXPECT_TRUE(VmIsFalse(&zero));
  EXPECT_TRUE(VmIsFalse(&negZero));
  EXPECT_FALSE(VmIsFalse(&nan));
  EXPECT_TRUE(VmIsFalse(&empty));
  EXPECT_TRUE(VmIsFalse(&nulFirst));
  EXPECT_FALSE(VmIsFalse(&zeroText));
  EXPECT_FALSE(VmIsFalse(&one));
  EXPECT_TRUE(VmIsFalse(&f));
  EXPECT_FALSE(VmIsFalse(&t));
  int tab = NewRootedTable();
  EXPECT_FALSE(VmIsFalse(VmIndexToValue(L, tab)));
}

}  // namespace

namespace {

using FormatTest = VmTest;

TEST_F(FormatTest, FiveDirectivesJoinedByTheConcatenation) {
  int top = static_cast<int>(L->top - L->base);
  // An unknown directive such as %x is copied through and consumes no argument, as is a lone % at
  // the end. %f uses the machine's own number format, giving 0.5 instead of C's 0.500000.
  const char* s = VmPushFormat(L, "%d items at %f, %s%c 100%% %x", 3, 0.5, "named", '!');
  EXPECT_STREQ(s, "3 items at 0.5, named! 100% %x");
  // However many pieces the format has, exactly one joined string stays on the stack.
  EXPECT_EQ(L->top - L->base, top + 1);
  EXPECT_STREQ(VmPushFormat(L, "%f", 1.0 / 3), "0.33333333333333");
  EXPECT_STREQ(VmPushFormat(L, "plain"), "plain");
  EXPECT_STREQ(VmPushFormat(L, "trailing %"), "trailing %");
  EXPECT_STREQ(VmPushFormat(L, ""), "");
}

}  // namespace
