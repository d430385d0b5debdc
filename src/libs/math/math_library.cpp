// The "math" library: its command and constants tables and its open routine. Handlers read and check the
// arguments and push one number (FrExp two); the work is in the math engine.
#include <cmath>
#include <ctime>

#include "base/error_codes.h"
#include "libs/math/math_engine.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

double Arg(qzVmState* L, int index) { return VmCheckNumber(L, index); }
int32_t TruncArg(qzVmState* L, int index) { return qzDoubleToInt32(VmCheckNumber(L, index)); }

// Handlers return the number of values they pushed, or an error code with nothing pushed; this
// covers the usual case of one result.
int Push(qzVmState* L, double x) {
  VmPushNumber(L, x);
  return 1;
}

// One-argument commands over a double function.
template <double (*F)(double)>
int Unary(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return Push(L, F(Arg(L, 1)));
}

double SinOf(double x) { return std::sin(x); }
double CosOf(double x) { return std::cos(x); }
double TanOf(double x) { return std::tan(x); }
double ASinOf(double x) { return std::asin(x); }
double ACosOf(double x) { return std::acos(x); }
double ATanOf(double x) { return std::atan(x); }
double CeilOf(double x) { return std::ceil(x); }
double FloorOf(double x) { return std::floor(x); }
double SqrtOf(double x) { return std::sqrt(x); }
double AbsOf(double x) { return std::fabs(x); }
double LnOf(double x) { return std::log(x); }
double ExpOf(double x) { return std::exp(x); }
// The fraction keeps the sign of x: -2.75 gives -0.75.
double FracOf(double x) {
  double whole;
  return std::modf(x, &whole);
}
// Cuts towards zero, where Floor goes down: -2.75 gives -2 here and -3 there. The result is
// limited to the signed 32-bit range.
double IntOf(double x) { return qzDoubleToInt32(x); }
double RoundOf(double x) { return qzmath::Round(x); }

// The first argument is y and the second x, as in std::atan2, so the signs of both choose the
// quadrant.
int ATan2(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  return Push(L, std::atan2(Arg(L, 1), Arg(L, 2)));
}

int Mod(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const double a = Arg(L, 1), b = Arg(L, 2);
  // Tested before std::fmod, which would answer NaN for a zero divisor. The remainder takes the
  // sign of a: -7 and 3 give -1.
  if (b == 0) return kErrDivisionByZero;
  return Push(L, std::fmod(a, b));
}

// Splits x into m * 2^e with the size of m from 0.5 up to but not including 1, and pushes m before
// e: 8 gives 0.5 and 4. Zero gives 0 and 0.
int FrExp(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  int e = 0;
  const double m = std::frexp(Arg(L, 1), &e);
  VmPushNumber(L, m);
  VmPushNumber(L, e);
  return 2;
}

int LdExp(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  // Read into a local first, so that argument 1 is checked before argument 2; C++ does not fix the
  // order inside a single call.
  const double m = Arg(L, 1);
  return Push(L, std::ldexp(m, TruncArg(L, 2)));
}

// Min and Max: left to right, an argument replaces the result only when it is smaller (larger).
template <bool kMin>
int Extreme(qzVmState* L) {
  const int n = VmGetTop(CheckArgCount(L, 2, 0));
  double r = Arg(L, 1);
  // Runs to the stack top, so any further arguments are compared too. Min of 3, 1, 2 goes from 3
  // to 1 and stays there. A NaN after the first argument never wins a comparison and is passed
  // over, while a NaN in first place remains the result.
  for (int i = 2; i <= n; ++i) {
    const double v = Arg(L, i);
    if (kMin ? v < r : v > r) r = v;
  }
  return Push(L, r);
}

int Pow(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  return Push(L, std::pow(Arg(L, 1), Arg(L, 2)));
}

int Rnd(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int32_t n = TruncArg(L, 1);
  // The tests see the truncated number, so 0.5 is refused as zero. Past them n is at least 1,
  // which RandomBelow requires.
  if (n == 0) return kErrDivisionByZero;
  if (n < 0) return kErrWrongUsage;
  return Push(L, qzmath::RandomBelow(n));
}

int RndF(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return Push(L, qzmath::RandomFraction());
}

// The operation is a template argument: 0 adds, 1 subtracts, 2 multiplies, and any other value
// divides. Only division can fail, so the zero test stands after the other three returns.
template <int kOp>
int Arith(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const double a = Arg(L, 1), b = Arg(L, 2);
  if (kOp == 0) return Push(L, a + b);
  if (kOp == 1) return Push(L, a - b);
  if (kOp == 2) return Push(L, a * b);
  if (b == 0) return kErrDivisionByZero;
  return Push(L, a / b);
}

// Two-argument bit commands: a 32-bit pattern and a count.
template <double (*F)(uint32_t, int32_t)>
int PatternAndCount(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  // The pattern is checked before the count because it is read in a statement of its own.
  const uint32_t a = VmCheckUInt32(L, 1);
  return Push(L, F(a, TruncArg(L, 2)));
}
// These adapters turn the integer results into doubles, the function type PatternAndCount takes.
// Shr and Shl yield unsigned values, while Sar can yield a negative one.
double ShrOf(uint32_t a, int32_t n) { return qzmath::ShiftRight(a, n); }
double ShlOf(uint32_t a, int32_t n) { return qzmath::ShiftLeft(a, n); }
double SarOf(uint32_t a, int32_t n) { return qzmath::ShiftRightSigned(a, n); }

// The n-th root as a power: 81 and 4 compute 81 to the power 0.25, which is 3. Zero and negative n
// are refused before 1 / n is formed.
int Rt(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const double x = Arg(L, 1), n = Arg(L, 2);
  if (n == 0) return kErrDivisionByZero;
  if (n < 0) return kErrWrongUsage;
  return Push(L, std::pow(x, 1 / n));
}

int Wrap(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const double x = Arg(L, 1), low = Arg(L, 2), high = Arg(L, 3);
  // The qualified name is needed: inside this namespace a bare Wrap means the handler itself. The
  // same holds for Limit and Cast.
  return Push(L, qzmath::Wrap(x, low, high));
}

int Limit(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const double x = Arg(L, 1), low = Arg(L, 2), high = Arg(L, 3);
  return Push(L, qzmath::Limit(x, low, high));
}

// BitSet, BitTest, BitClear: a pattern and a bit number from 0 to 31.
template <int kOp>
int Bit(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const uint32_t a = VmCheckUInt32(L, 1);
  const int32_t n = TruncArg(L, 2);
  // Must come before the shift, since shifting a 32-bit value by a negative count or by 32 and
  // more is undefined.
  if (n < 0 || n > 31) return kErrWrongUsage;
  const uint32_t bit = 1u << n;
  // With bit number 1 the mask is 2: BitSet turns 8 into 10, BitTest of 10 gives 1, and BitClear
  // turns 10 back into 8.
  if (kOp == 0) return Push(L, a | bit);
  if (kOp == 1) return Push(L, (a & bit) ? 1 : 0);
  return Push(L, a & ~bit);
}

int BitXor(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const uint32_t a = VmCheckUInt32(L, 1);
  return Push(L, a ^ VmCheckUInt32(L, 2));
}

int BitComplement(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  // The complement is taken on the unsigned 32-bit pattern, so 0 gives 4294967295 and not -1.
  return Push(L, ~VmCheckUInt32(L, 1));
}

template <bool kRight>
int Rotation(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  const uint32_t a = VmCheckUInt32(L, 1);
  const int32_t n = TruncArg(L, 2);
  const int32_t type = qzDoubleToInt32(VmOptNumber(L, 3, qzmath::kType32));
  // The engine treats an unknown type as 32 bits wide, so a wrong type has to be refused here.
  if (!qzmath::IsIntegerType(type)) return kErrWrongUsage;
  return Push(L, kRight ? qzmath::RotateRight(a, n, type) : qzmath::RotateLeft(a, n, type));
}

// Reads the low bits of a pattern as a number of the given type: 255 as BYTE gives -1 when signed
// and 255 when not. The flag is truncated first, so 0.5 means unsigned.
int Cast(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const uint32_t a = VmCheckUInt32(L, 1);
  const bool isSigned = TruncArg(L, 2) != 0;
  const int32_t type = TruncArg(L, 3);
  if (!qzmath::IsIntegerType(type)) return kErrWrongUsage;
  return Push(L, qzmath::Cast(a, isSigned, type));
}

// From here on each name is a pointer to one instance of a handler template.
const auto Abs = Unary<AbsOf>;
const auto Sin = Unary<SinOf>;
const auto Cos = Unary<CosOf>;
const auto Tan = Unary<TanOf>;
const auto ASin = Unary<ASinOf>;
const auto ACos = Unary<ACosOf>;
const auto ATan = Unary<ATanOf>;
const auto Ceil = Unary<CeilOf>;
const auto Floor = Unary<FloorOf>;
const auto Sqrt = Unary<SqrtOf>;
const auto Min = Extreme<true>;
const auto Max = Extreme<false>;
const auto Log = Unary<qzmath::Log>;
const auto Ld = Unary<qzmath::Ld>;
const auto Ln = Unary<LnOf>;
const auto Exp = Unary<ExpOf>;
const auto Deg = Unary<qzmath::Degrees>;
const auto Rad = Unary<qzmath::Radians>;
const auto Add = Arith<0>;
const auto Sub = Arith<1>;
const auto Mul = Arith<2>;
const auto Div = Arith<3>;
const auto Round = Unary<RoundOf>;
const auto Int = Unary<IntOf>;
const auto Frac = Unary<FracOf>;
const auto Shr = PatternAndCount<ShrOf>;
const auto Shl = PatternAndCount<ShlOf>;
const auto Sar = PatternAndCount<SarOf>;
const auto BitSet = Bit<0>;
const auto BitTest = Bit<1>;
const auto BitClear = Bit<2>;
const auto Sgn = Unary<qzmath::Sign>;
const auto Ror = Rotation<true>;
const auto Rol = Rotation<false>;

}  // namespace

// A const object at namespace scope is local to its file by default; extern makes the table
// visible to others. The row of nulls marks its end.
extern const qzCommand gMathCommands[] = {
#include "libs/math/math_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gMathConstants[] = {
#include "libs/math/math_constants.inc"
    {nullptr, nullptr, 0}};

int OpenMathLibrary(qzVmState* L) {
  // A failed registration returns its code before the generators are touched.
  if (int rc = RegisterLibraryTables(L, "math", gMathCommands, gMathConstants)) return rc;
  // The clock counts whole seconds, so two openings within the same second start the same random
  // sequence. Opening the library again restarts it.
  qzmath::SeedRandom(static_cast<long>(std::time(nullptr)));
  return 0;
}
