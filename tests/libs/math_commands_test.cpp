// The math library's commands through the VM: rounding, division, logarithms, the bit views, ranges, the random
// generators and the argument errors. Expected numbers were computed with python3 (math module, int arithmetic).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/math/math_engine.h"

namespace {

// Calls the math commands through the VM and compares results and error codes with fixed
// expectations. Most of the work is in tables of CommandCase: a command name, its arguments, the
// expected results and, for failures, the expected error. Each table is run by the one
// parameterised test of MathCommands. The plain fixture tests at the end cover what a table
// cannot: random sequences that depend on a seed, and the constant pi.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// These digits give the double nearest to pi, so the comparisons with it can be exact.
const double kPi = 3.141592653589793;

class MathCommands : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MathCommands, GiveTheirResults) { Check(GetParam()); }

// Strings are read as numbers, with blanks ignored and $ marking hexadecimal, so "$10" is 16. Mod
// takes the sign of the first operand: -7 by 3 gives -1, and 7 by -3 gives 1. Rt of 1000 and 3
// lands just below 10, and that exact value is expected. LdExp cuts its exponent to a whole
// number: 4.9 becomes 4, and 0.5 x 16 = 8. Min gives NaN only when NaN comes first, and Max counts
// nil as 0.
const CommandCase kFunctions[] = {
    {"Abs", {N(-2.5)}, {N(2.5)}},
    {"Abs", {N(-0.0)}, {N(0)}},
    {"Abs", {S(" -16 ")}, {N(16)}},
    {"Abs", {S("$10")}, {N(16)}},
    {"Sin", {N(0.5)}, {N(0.479425538604203)}},
    {"Cos", {N(0.5)}, {N(0.8775825618903728)}},
    {"Tan", {N(0.5)}, {N(0.5463024898437905)}},
    {"ASin", {N(0.5)}, {N(0.5235987755982989)}},
    {"ACos", {N(0.5)}, {N(1.0471975511965979)}},
    {"ACos", {N(2)}, {N(kNaN)}},
    {"ATan", {N(0.5)}, {N(0.4636476090008061)}},
    {"ATan2", {N(-1), N(-2)}, {N(-2.677945044588987)}},
    {"Ceil", {N(-1.5)}, {N(-1)}},
    {"Floor", {N(-1.5)}, {N(-2)}},
    {"Sqrt", {N(2)}, {N(1.4142135623730951)}},
    {"Sqrt", {N(-1)}, {N(kNaN)}},
    {"Log", {N(1000)}, {N(3)}},
    {"Ld", {N(8)}, {N(3)}},
    {"Ld", {N(1000)}, {N(9.965784284662087)}},
    {"Ln", {N(2)}, {N(0.6931471805599453)}},
    {"Ln", {N(0)}, {N(-kInf)}},
    {"Exp", {N(2)}, {N(7.38905609893065)}},
    {"Pow", {N(1.5), N(2.5)}, {N(2.7556759606310752)}},
    {"Deg", {N(kPi)}, {N(180)}},
    {"Deg", {N(1)}, {N(57.29577951308232)}},
    {"Rad", {N(180)}, {N(kPi)}},
    {"Rad", {N(90)}, {N(1.5707963267948966)}},
    {"Add", {N(0.1), N(0.2)}, {N(0.30000000000000004)}},
    {"Sub", {N(0.3), N(0.1)}, {N(0.19999999999999998)}},
    {"Mul", {N(0.1), N(3)}, {N(0.30000000000000004)}},
    {"Div", {N(1), N(3)}, {N(0.3333333333333333)}},
    {"Div", {N(1), N(0)}, {}, kErrDivisionByZero},
    {"Div", {N(0), N(-0.0)}, {}, kErrDivisionByZero},
    {"Mod", {N(-7), N(3)}, {N(-1)}},
    {"Mod", {N(7), N(-3)}, {N(1)}},
    {"Mod", {N(5.5), N(2)}, {N(1.5)}},
    {"Mod", {N(1), N(0)}, {}, kErrDivisionByZero},
    {"Mod", {N(1), N(-0.0)}, {}, kErrDivisionByZero},
    {"Rt", {N(27), N(3)}, {N(3)}},
    {"Rt", {N(1000), N(3)}, {N(9.999999999999998)}},
    {"Rt", {N(16), N(4)}, {N(2)}},
    {"Rt", {N(2), N(0.5)}, {N(4)}},
    {"Rt", {N(-8), N(3)}, {N(kNaN)}},
    {"Rt", {N(8), N(-3)}, {}, kErrWrongUsage},
    {"Rt", {N(8), N(0)}, {}, kErrDivisionByZero},
    {"FrExp", {N(8)}, {N(0.5), N(4)}},
    {"FrExp", {N(0)}, {N(0), N(0)}},
    {"FrExp", {N(-3)}, {N(-0.75), N(2)}},
    {"LdExp", {N(0.5), N(4.9)}, {N(8)}},
    {"LdExp", {N(3), N(-1)}, {N(1.5)}},
    {"Min", {N(3), N(1), N(2)}, {N(1)}},
    {"Min", {N(kNaN), N(1)}, {N(kNaN)}},
    {"Min", {N(1), N(kNaN)}, {N(1)}},
    {"Min", {N(2), S("$1")}, {N(1)}},
    {"Max", {N(3), N(1), N(5), N(2)}, {N(5)}},
    {"Max", {N(1), N(kNaN)}, {N(1)}},
    {"Max", {N(-1), Nil()}, {N(0)}},
};
// The prefix keeps the tests of this table apart from the other tables, which instantiate the same
// suite; gtest needs a different one for each.
INSTANTIATE_TEST_SUITE_P(Functions, MathCommands, ::testing::ValuesIn(kFunctions), CaseNamer());

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Whatever does not fit a signed
// 32-bit integer, NaN and infinity included, gives -2147483648. The range is judged after
// rounding, so 2147483647.4 still fits and 2147483647.5 does not. Int cuts toward zero, -3.7 to
// -3, and Frac keeps the sign of its argument.
const CommandCase kRounding[] = {
    {"Round", {N(2.5)}, {N(2)}},
    {"Round", {N(3.5)}, {N(4)}},
    {"Round", {N(-2.5)}, {N(-2)}},
    {"Round", {N(-0.5)}, {N(0)}},
    {"Round", {N(2.4999)}, {N(2)}},
    {"Round", {N(2147483647.4)}, {N(2147483647)}},
    {"Round", {N(2147483647.5)}, {N(-2147483648.0)}},  // rounds to 2^31, one past the range
    {"Round", {N(-2147483648.4)}, {N(-2147483648.0)}},
    {"Round", {N(3e9)}, {N(-2147483648.0)}},  // outside 32 bits: the int32 rule, not a wrapped value
    {"Round", {N(-3e9)}, {N(-2147483648.0)}},
    {"Round", {N(kNaN)}, {N(-2147483648.0)}},
    {"Int", {N(-3.7)}, {N(-3)}},
    {"Int", {N(3.7)}, {N(3)}},
    {"Int", {N(3e9)}, {N(-2147483648.0)}},
    {"Int", {N(kInf)}, {N(-2147483648.0)}},
    {"Frac", {N(-3.75)}, {N(-0.75)}},
    {"Frac", {N(5)}, {N(0)}},
    {"Frac", {N(2.5)}, {N(0.5)}},
    {"Sgn", {N(-2)}, {N(-1)}},
    {"Sgn", {N(0.1)}, {N(1)}},
    {"Sgn", {N(kNaN)}, {N(0)}},
    {"Sgn", {N(-0.0)}, {N(0)}},
};
INSTANTIATE_TEST_SUITE_P(Rounding, MathCommands, ::testing::ValuesIn(kRounding), CaseNamer());

// Shift counts wrap at 32, so 256 shifted right by 36 is shifted by 4 and gives 16. A value above
// 32 bits is held at the maximum: 5e9 becomes 4294967295. The optional type of Ror and Rol is 6
// for 16 bits and 7 for 8, and the value is cut to it first: 0x1AB becomes 0xAB, and by 4 gives
// 0xBA. Counts are not reduced to the narrow width: 16 bits rotated by 17 give 0. Bit numbers do
// not wrap either; 32 is an error.
const CommandCase kBits[] = {
    {"Shr", {N(-1), N(28)}, {N(15)}},
    {"Shr", {N(256), N(4)}, {N(16)}},
    {"Shr", {N(256), N(36)}, {N(16)}},
    {"Sar", {N(-1), N(28)}, {N(-1)}},
    {"Sar", {N(2147483648.0), N(31)}, {N(-1)}},
    {"Sar", {N(-16), N(2)}, {N(-4)}},
    {"Sar", {N(16), N(2)}, {N(4)}},
    {"Shl", {N(1), N(31)}, {N(2147483648.0)}},
    {"Shl", {N(1), N(32)}, {N(1)}},
    {"Shl", {N(1), N(-1)}, {N(2147483648.0)}},  // counts modulo 32: -1 is 31
    {"Shl", {N(3), N(31)}, {N(2147483648.0)}},
    {"Shl", {N(5e9), N(0)}, {N(4294967295.0)}},
    {"Ror", {N(1), N(1)}, {N(2147483648.0)}},
    {"Ror", {N(1), N(1), N(7)}, {N(128)}},
    {"Ror", {N(1), N(1), N(6)}, {N(32768)}},
    {"Rol", {N(128), N(1), N(7)}, {N(1)}},
    {"Rol", {N(2147483648.0), N(1)}, {N(1)}},
    {"Rol", {N(0x12345678), N(8)}, {N(0x34567812)}},
    {"Ror", {N(0x12345678), N(8)}, {N(0x78123456)}},
    {"Ror", {N(0xABCD), N(17), N(6)}, {N(0)}},
    {"Ror", {N(0xABCD), N(16), N(6)}, {N(0xABCD)}},
    {"Ror", {N(0xABCD), N(4), N(6)}, {N(0xDABC)}},
    {"Rol", {N(0xABCD), N(4), N(6)}, {N(0xBCDA)}},
    {"Ror", {N(0x1AB), N(4), N(7)}, {N(0xBA)}},
    {"Ror", {N(1), N(256)}, {N(1)}},
    {"Ror", {N(1), N(-1)}, {N(2)}},
    {"Ror", {N(1), N(1), N(2)}, {}, kErrWrongUsage},
    {"Rol", {N(1), N(1), N(0)}, {}, kErrWrongUsage},
    {"Cast", {N(255), N(1), N(7)}, {N(-1)}},
    {"Cast", {N(255), N(0), N(7)}, {N(255)}},
    {"Cast", {N(-1), N(0), N(1)}, {N(4294967295.0)}},
    {"Cast", {N(32768), N(1), N(6)}, {N(-32768)}},
    {"Cast", {N(0x12345), N(0), N(6)}, {N(0x2345)}},
    {"Cast", {N(2147483648.0), N(1), N(1)}, {N(-2147483648.0)}},
    {"Cast", {N(-1), N(1), N(1)}, {N(-1)}},
    {"Cast", {N(1), N(1), N(3)}, {}, kErrWrongUsage},
    {"BitSet", {N(0), N(31)}, {N(2147483648.0)}},
    {"BitSet", {N(5), N(31.9)}, {N(2147483653.0)}},
    {"BitSet", {N(5), N(32)}, {}, kErrWrongUsage},
    {"BitSet", {N(5), N(-1)}, {}, kErrWrongUsage},
    {"BitTest", {N(5), N(2)}, {N(1)}},
    {"BitTest", {N(5), N(1)}, {N(0)}},
    {"BitTest", {N(5), N(32)}, {}, kErrWrongUsage},
    {"BitClear", {N(7), N(1)}, {N(5)}},
    {"BitClear", {N(-1), N(31)}, {N(2147483647)}},
    {"BitClear", {N(7), N(40)}, {}, kErrWrongUsage},
    {"BitXor", {N(-1), N(1)}, {N(4294967294.0)}},
    {"BitXor", {N(12), N(10)}, {N(6)}},
    {"BitComplement", {N(0)}, {N(4294967295.0)}},
    {"BitComplement", {N(-2)}, {N(1)}},
};
INSTANTIATE_TEST_SUITE_P(Bits, MathCommands, ::testing::ValuesIn(kBits), CaseNamer());

// Wrap adds or subtracts the span once, so 730 ends at 370, and the upper bound itself wraps to
// the lower. Limit turns NaN into the upper bound. Rnd cuts its argument to a whole number first:
// 1.9 becomes 1, whose only result is 0, while 0.5 becomes 0 and counts as a division by zero. 3e9
// does not fit 32 bits and is refused like a negative number.
const CommandCase kRanges[] = {
    {"Wrap", {N(370), N(0), N(360)}, {N(10)}},
    {"Wrap", {N(730), N(0), N(360)}, {N(370)}},  // a single step
    {"Wrap", {N(-10), N(0), N(360)}, {N(350)}},
    {"Wrap", {N(360), N(0), N(360)}, {N(0)}},
    {"Wrap", {N(5), N(0), N(360)}, {N(5)}},
    {"Limit", {N(5), N(10), N(20)}, {N(10)}},
    {"Limit", {N(25), N(10), N(20)}, {N(20)}},
    {"Limit", {N(15), N(10), N(20)}, {N(15)}},
    {"Limit", {N(kNaN), N(10), N(20)}, {N(20)}},
    {"Rnd", {N(1)}, {N(0)}},
    {"Rnd", {N(1.9)}, {N(0)}},
    {"Rnd", {N(0.5)}, {}, kErrDivisionByZero},
    {"Rnd", {N(0)}, {}, kErrDivisionByZero},
    {"Rnd", {N(-1)}, {}, kErrWrongUsage},
    {"Rnd", {N(3e9)}, {}, kErrWrongUsage},
};
INSTANTIATE_TEST_SUITE_P(Ranges, MathCommands, ::testing::ValuesIn(kRanges), CaseNamer());

// Nil passes as the number 0, but it still counts as an argument, so RndF with nil has one too
// many. Booleans are not converted, and neither are strings that do not read as a number. Surplus
// arguments are an error and are not ignored.
const CommandCase kArgumentErrors[] = {
    {"Abs", {}, {}, kErrNotEnoughArguments},
    {"Abs", {N(1), N(2)}, {}, kErrTooManyArguments},
    {"Sin", {S("x")}, {}, kErrNumberExpectedInArgument},
    {"Sin", {B(true)}, {}, kErrNumberExpectedInArgument},
    {"Sin", {Nil()}, {N(0)}},
    {"Cos", {S("0")}, {N(1)}},
    {"ATan2", {N(1)}, {}, kErrNotEnoughArguments},
    {"ATan2", {N(1), N(2), N(3)}, {}, kErrTooManyArguments},
    {"Mod", {N(1), S("zero")}, {}, kErrNumberExpectedInArgument},
    {"Min", {N(5)}, {}, kErrNotEnoughArguments},
    {"Min", {N(5), N(1), S("x")}, {}, kErrNumberExpectedInArgument},
    {"Max", {}, {}, kErrNotEnoughArguments},
    {"Rnd", {}, {}, kErrNotEnoughArguments},
    {"Rnd", {N(6), N(6)}, {}, kErrTooManyArguments},
    {"RndF", {N(1)}, {}, kErrTooManyArguments},
    {"RndF", {Nil()}, {}, kErrTooManyArguments},
    {"Wrap", {N(1), N(2)}, {}, kErrNotEnoughArguments},
    {"Limit", {N(1), N(2), N(3), N(4)}, {}, kErrTooManyArguments},
    {"Ror", {N(1)}, {}, kErrNotEnoughArguments},
    {"Ror", {N(1), N(1), N(1), N(1)}, {}, kErrTooManyArguments},
    {"Rol", {N(1), N(1), S("byte")}, {}, kErrNumberExpectedInArgument},
    {"Cast", {N(1), N(1)}, {}, kErrNotEnoughArguments},
    {"BitSet", {S("a"), N(1)}, {}, kErrNumberExpectedInArgument},
    {"BitXor", {N(1)}, {}, kErrNotEnoughArguments},
    {"BitComplement", {N(1), N(1)}, {}, kErrTooManyArguments},
    {"FrExp", {}, {}, kErrNotEnoughArguments},
    {"LdExp", {N(1), B(false)}, {}, kErrNumberExpectedInArgument},
    {"Shr", {N(1)}, {}, kErrNotEnoughArguments},
    {"Sar", {N(1), N(1), N(1)}, {}, kErrTooManyArguments},
    {"Rt", {N(1)}, {}, kErrNotEnoughArguments},
    {"Pow", {N(1)}, {}, kErrNotEnoughArguments},
    {"Log", {N(1), N(2)}, {}, kErrTooManyArguments},
    {"Round", {}, {}, kErrNotEnoughArguments},
    {"Sgn", {S("-")}, {}, kErrNumberExpectedInArgument},
};
INSTANTIATE_TEST_SUITE_P(ArgumentErrors, MathCommands, ::testing::ValuesIn(kArgumentErrors), CaseNamer());

using MathLibrary = CommandTest;

TEST_F(MathLibrary, RandomNumbersFollowTheSeed) {
  // python3: the drand48 recurrence x = (0x5DEECE66D * x + 11) mod 2^48 from (12345 << 16) + 0x330E.
  qzmath::SeedRandom(12345);
  // Each draw is the generator's fraction scaled by 6 and cut. The two fractions checked below
  // show it: 0.2253 x 6 = 1.35 gives 1, and 0.9192 x 6 = 5.52 gives 5.
  const double want[] = {1, 5, 1, 4, 4};
  for (double w : want) {
    ASSERT_EQ(Call("Rnd", {N(6)}), 0);
    EXPECT_EQ(VmToNumber(L, 1), w);
  }
  // Seeding again restarts the sequence, so RndF now returns the same two draws that Rnd used
  // first.
  qzmath::SeedRandom(12345);
  ASSERT_EQ(Call("RndF", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0.22532851279629895);
  ASSERT_EQ(Call("RndF", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0.919183068533556);
}

TEST_F(MathLibrary, RndStaysInItsRange) {
  // A fixed seed makes a failure repeatable. Both commands draw in turn from the same generator.
  qzmath::SeedRandom(7);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(Call("Rnd", {N(3)}), 0);
    const double r = VmToNumber(L, 1);
    // ASSERT ends the test at the first bad draw, where EXPECT could report thousands. The upper
    // bound is excluded for both commands.
    ASSERT_TRUE(r == 0 || r == 1 || r == 2) << r;
    ASSERT_EQ(Call("RndF", {}), 0);
    const double f = VmToNumber(L, 1);
    ASSERT_TRUE(f >= 0 && f < 1) << f;
  }
}

TEST_F(MathLibrary, PiIsAConstant) {
  double pi = 0;
  // The inner ASSERT leaves only the lambda, not the test. Because pi starts at 0, a failed lookup
  // still shows in the comparison that follows.
  ASSERT_EQ(Guarded([&] { ASSERT_EQ(VmLookupConstant(L, "pi", nullptr, &pi), 1); }), 0);
  EXPECT_EQ(pi, kPi);
}

}  // namespace
