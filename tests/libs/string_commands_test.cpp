// The string library's commands through the VM: cutting, searching, splitting, number text, conversions and the
// argument errors. Expected numbers were computed with python3.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "runtime/temp_dir.h"

namespace {

using namespace std::string_literals;

// Stands for a number with no integer value: as a count it gives an empty text, and HexStr turns
// it into all one bits.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each table row runs as a test of its own on a new fixture object, so rows must not rely on one
// another. A row holds the command, its arguments, the expected results and, for a failure, the
// error code with an empty result list.
class StringCommands : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(StringCommands, GiveTheirResults) { Check(GetParam()); }

// Counts are cut toward zero and then limited to the text, so 2.9 takes two bytes and 1e10 takes
// the whole text. Negative counts give an empty text in LeftStr and RightStr but are wrong usage
// in the other commands here. UnleftStr drops bytes from the end and UnrightStr from the start:
// with 2, "Hello" becomes "Hel" and "llo". UnmidStr(1, 2) joins "H" and "lo". InsertStr with a
// fourth argument of 1 overwrites as many bytes as it inserts, so "XY" at 2 replaces "ll", and at
// 4 it makes the text longer.
const CommandCase kCutting[] = {
    {"LeftStr", {S("Hello"), N(10)}, {S("Hello")}},
    {"LeftStr", {S("Hello"), N(0)}, {S("")}},
    {"LeftStr", {S("Hello"), N(-3)}, {S("")}},
    {"LeftStr", {S("Hello"), N(2.9)}, {S("He")}},
    {"LeftStr", {S("Hello"), N(1e10)}, {S("Hello")}},  // a huge count saturates
    {"LeftStr", {S("Hello"), N(kNaN)}, {S("")}},
    {"RightStr", {S("Hello"), N(2)}, {S("lo")}},
    {"RightStr", {S("Hello"), N(1e10)}, {S("Hello")}},
    {"RightStr", {S("Hello"), N(-1)}, {S("")}},
    {"MidStr", {S("Hello"), N(1), N(3)}, {S("ell")}},
    {"MidStr", {S("Hello"), N(3), N(10)}, {S("lo")}},
    {"MidStr", {S("Hello"), N(5), N(2)}, {S("")}},
    {"MidStr", {S("Hello"), N(1), N(0)}, {S("")}},
    {"MidStr", {S("Hello"), N(1), N(1e10)}, {S("ello")}},
    {"MidStr", {S("Hello"), N(1e10), N(2)}, {S("")}},
    {"MidStr", {S("Hello"), N(-1), N(2)}, {}, kErrWrongUsage},
    {"MidStr", {S("Hello"), N(-1e10), N(2)}, {}, kErrWrongUsage},
    {"UnleftStr", {S("Hello"), N(2)}, {S("Hel")}},
    {"UnleftStr", {S("Hello"), N(9)}, {S("")}},
    {"UnleftStr", {S("Hello"), N(-1)}, {}, kErrWrongUsage},
    {"UnrightStr", {S("Hello"), N(2)}, {S("llo")}},
    {"UnrightStr", {S("Hello"), N(9)}, {S("")}},
    {"UnrightStr", {S("Hello"), N(-1)}, {}, kErrWrongUsage},
    {"UnrightStr", {S("a\0bc"s), N(1)}, {S("")}},  // a text result ends at the NUL
    {"UnleftStr", {S("a\0bc"s), N(1)}, {S("a\0b"s)}},
    {"UnmidStr", {S("Hello"), N(1), N(2)}, {S("Hlo")}},
    {"UnmidStr", {S("Hello"), N(0), N(5)}, {S("")}},
    {"UnmidStr", {S("Hello"), N(1), N(0)}, {S("Hello")}},
    {"UnmidStr", {S("Hello"), N(7), N(1)}, {S("Hello")}},
    {"UnmidStr", {S("Hello"), N(3), N(1e10)}, {S("Hel")}},
    {"UnmidStr", {S("Hello"), N(-1), N(1)}, {}, kErrWrongUsage},
    {"UnmidStr", {S("Hello"), N(1), N(-1)}, {}, kErrWrongUsage},
    {"InsertStr", {S("Hello"), S("XY"), N(2)}, {S("HeXYllo")}},
    {"InsertStr", {S("Hello"), S("XY"), N(2), N(1)}, {S("HeXYo")}},
    {"InsertStr", {S("Hello"), S("XY"), N(4), N(1)}, {S("HellXY")}},
    {"InsertStr", {S("Hello"), S("XY"), N(9)}, {S("HelloXY")}},
    {"InsertStr", {S("Hello"), S("XY"), N(0)}, {S("XYHello")}},
    {"InsertStr", {S(""), S("XY"), N(3)}, {S("XY")}},
    {"InsertStr", {S("Hello"), S(""), N(3)}, {S("Hello")}},
    {"InsertStr", {S("Hello"), S("XY"), N(-1)}, {}, kErrWrongUsage},
};
// Tests are listed as Cutting/StringCommands.GiveTheirResults/ followed by the name CaseNamer
// builds. gtest requires these names to be unique within a table, which matters when adding a row
// that resembles another.
INSTANTIATE_TEST_SUITE_P(Cutting, StringCommands, ::testing::ValuesIn(kCutting), CaseNamer());

// The third argument chooses matching: 1, the default, is exact and 0 ignores ASCII case. The
// fourth is the start offset, and positions still count from the beginning of the text: "o" from 5
// in "Hello World" is found at 7. An empty search text matches nothing, and a start past the end
// finds nothing, while a negative one is wrong usage. Matches do not overlap, so "aaaaa" holds
// "aa" twice. ReplaceStr keeps what lies before the start: from 2, "a-b-c" loses its second dash
// and becomes "a-bc".
const CommandCase kSearching[] = {
    {"FindStr", {S("Hello World"), S("o")}, {N(4)}},
    {"FindStr", {S("Hello World"), S("o"), N(1), N(5)}, {N(7)}},
    {"FindStr", {S("Hello World"), S("WORLD")}, {N(-1)}},
    {"FindStr", {S("Hello World"), S("WORLD"), N(0)}, {N(6)}},
    {"FindStr", {S("Hello World"), S("wORLD"), N(0), N(6)}, {N(6)}},
    {"FindStr", {S("Hello World"), S("")}, {N(-1)}},
    {"FindStr", {S(""), S("a")}, {N(-1)}},
    {"FindStr", {S("aaa"), S("")}, {N(-1)}},
    {"FindStr", {S("abc"), S("c"), N(1), N(3)}, {N(-1)}},
    {"FindStr", {S("abc"), S("c"), N(1), N(2)}, {N(2)}},
    {"FindStr", {S("abc"), S("abcd")}, {N(-1)}},
    {"FindStr", {S("abc"), S("bc"), N(1), N(1e10)}, {N(-1)}},
    {"FindStr", {S("abc"), S("c"), N(1), N(-1)}, {}, kErrWrongUsage},
    {"FindStr", {S("x\xE9y"), S("\xC9"), N(0)}, {N(-1)}},  // only ASCII letters match without case
    {"FindStr", {S("a\0b"s), S("b")}, {N(2)}},
    {"FindStr", {S("xAaB"), S("ab"), N(0)}, {N(2)}},
    {"CountStr", {S("aaaa"), S("aa")}, {N(2)}},
    {"CountStr", {S("aaaaa"), S("aa")}, {N(2)}},
    {"CountStr", {S("abcabc"), S("ABC"), N(0)}, {N(2)}},
    {"CountStr", {S("abcabc"), S("abc"), N(1), N(1)}, {N(1)}},
    {"CountStr", {S("abc"), S("")}, {N(0)}},
    {"CountStr", {S("abc"), S("x")}, {N(0)}},
    {"CountStr", {S("abc"), S("a"), N(1), N(-2)}, {}, kErrWrongUsage},
    {"ReplaceStr", {S("aaaa"), S("aa"), S("b")}, {S("bb")}},
    {"ReplaceStr", {S("aaaa"), S(""), S("b")}, {S("aaaa")}},
    {"ReplaceStr", {S("a-b-c"), S("-"), S("")}, {S("abc")}},
    {"ReplaceStr", {S("a-b-c"), S("-"), S(""), N(1), N(2)}, {S("a-bc")}},
    {"ReplaceStr", {S("a-b-c"), S("-"), S("+"), N(1), N(99)}, {S("a-b-c")}},
    {"ReplaceStr", {S("Hello hello"), S("HELLO"), S("bye"), N(0)}, {S("bye bye")}},
    {"ReplaceStr", {S("Hello hello"), S("HELLO"), S("bye")}, {S("Hello hello")}},
    {"ReplaceStr", {S("abc"), S("b"), S("xyz")}, {S("axyzc")}},
    {"ReplaceStr", {S("abc"), S("b"), S("x"), N(1), N(-1)}, {}, kErrWrongUsage},
};
INSTANTIATE_TEST_SUITE_P(Searching, StringCommands, ::testing::ValuesIn(kSearching), CaseNamer());

// TrimStr removes a run of one given byte, from the front with 0 and from the end with 1; a trim
// text of another length is refused. LowerStr and UpperStr work past a NUL and leave bytes above
// ASCII alone. Numbers and Nil are accepted where a text is wanted: 0.1 counts as three bytes and
// Nil as empty. Chr cuts its number before the range test, so -0.5 becomes 0 and passes while -1
// fails. Asc reads the byte as unsigned, giving 233 and not -23.
const CommandCase kTrimAndCase[] = {
    {"TrimStr", {S("xxaxx"), S("x"), N(0)}, {S("axx")}},
    {"TrimStr", {S("xxaxx"), S("x"), N(1)}, {S("xxa")}},
    {"TrimStr", {S("xxxx"), S("x"), N(1)}, {S("")}},
    {"TrimStr", {S("\0\0a"s), S("\0"s), N(0)}, {S("a")}},
    {"TrimStr", {S("xxa"), S("xy"), N(0)}, {}, kErrWrongUsage},
    {"TrimStr", {S("xxa"), S(""), N(0)}, {}, kErrWrongUsage},
    {"LowerStr", {S("AbC\0Z\xC9"s)}, {S("abc\0z\xC9"s)}},
    {"UpperStr", {S("aBc\0z\xE9"s)}, {S("ABC\0Z\xE9"s)}},
    {"UpperStr", {N(1.5)}, {S("1.5")}},
    {"LowerStr", {Nil()}, {S("")}},
    {"StrLen", {S("a\0b"s)}, {N(3)}},
    {"StrLen", {N(0.1)}, {N(3)}},
    {"AddStr", {S("ab"), N(12)}, {S("ab12")}},
    {"AddStr", {Nil(), S("x\0y"s)}, {S("x\0y"s)}},
    {"Asc", {S("")}, {N(0)}},
    {"Asc", {S("\xE9")}, {N(233)}},
    {"Asc", {S("AB")}, {N(65)}},
    {"Chr", {N(65)}, {S("A")}},
    {"Chr", {N(65.9)}, {S("A")}},
    {"Chr", {N(0)}, {S("")}},
    {"Chr", {N(-0.5)}, {S("")}},
    {"Chr", {N(255)}, {S("\xFF")}},
    {"Chr", {N(256)}, {}, kErrWrongUsage},
    {"Chr", {N(-1)}, {}, kErrWrongUsage},
};
INSTANTIATE_TEST_SUITE_P(TrimAndCase, StringCommands, ::testing::ValuesIn(kTrimAndCase), CaseNamer());

// HexStr cuts first, so -3.9 becomes -3 and prints $FFFFFFFD. BinStr prints 8 digits for 7, 16 for
// 6 and 32 without a second argument; 3 gives an empty text before the number is even read. 70000
// is 0x11170, so its low byte 0x70 prints as 01110000. PadNum sets a least width and does not
// shorten. StrStr cuts decimals from the finished text instead of rounding: 2.999 with 1 gives
// 2.9, yet 2.9999999999999996 has already become "3" as text. With 0 decimals the point goes too;
// with -1 it stays.
const CommandCase kNumberText[] = {
    {"HexStr", {N(255)}, {S("$FF")}},
    {"HexStr", {N(0)}, {S("$0")}},
    {"HexStr", {N(-1)}, {S("$FFFFFFFF")}},
    {"HexStr", {N(3.9)}, {S("$3")}},
    {"HexStr", {N(-3.9)}, {S("$FFFFFFFD")}},
    {"HexStr", {N(4294967296.0)}, {S("$FFFFFFFF")}},
    {"HexStr", {N(kNaN)}, {S("$FFFFFFFF")}},
    {"HexStr", {N(-2147483649.0)}, {S("$80000000")}},  // below int32: the int32 rule's INT32_MIN bits
    {"HexStr", {S("$abc")}, {S("$ABC")}},
    {"BinStr", {N(5), N(7)}, {S("00000101")}},
    {"BinStr", {N(-1), N(6)}, {S("1111111111111111")}},
    {"BinStr", {N(5), N(3)}, {S("")}},
    {"BinStr", {S("not read"), N(3)}, {S("")}},
    {"BinStr", {N(70000), N(7)}, {S("01110000")}},
    {"BinStr", {N(5)}, {S("00000000000000000000000000000101")}},
    {"BinStr", {N(-2)}, {S("11111111111111111111111111111110")}},
    {"PadNum", {N(7), N(3)}, {S("007")}},
    {"PadNum", {N(1234), N(2)}, {S("1234")}},
    {"PadNum", {N(7.9), N(3)}, {S("007")}},
    {"PadNum", {N(-0.5), N(3)}, {S("000")}},  // the number is truncated before the test
    {"PadNum", {N(0), N(1)}, {S("0")}},
    {"PadNum", {N(-1), N(3)}, {}, kErrWrongUsage},
    {"PadNum", {N(7), N(0)}, {}, kErrWrongUsage},
    {"PadNum", {N(7), N(1e10)}, {}, kErrWrongUsage},  // no string of gigabytes of zeros
    {"StrStr", {N(3.14159)}, {S("3.14")}},
    {"StrStr", {N(2.999), N(1)}, {S("2.9")}},
    {"StrStr", {N(-2.999), N(1)}, {S("-2.9")}},
    {"StrStr", {N(2.9999999999999996), N(1)}, {S("3")}},
    {"StrStr", {N(10)}, {S("10")}},
    {"StrStr", {N(5), N(2)}, {S("5")}},
    {"StrStr", {N(2.5), N(0)}, {S("2")}},
    {"StrStr", {N(-0.5), N(0)}, {S("-0")}},
    {"StrStr", {N(0.5), N(-1)}, {S("0.")}},
    {"StrStr", {N(0.000123456), N(2)}, {S("0.00")}},
    {"StrStr", {N(1e21)}, {S("1e+21")}},
    {"StrStr", {N(1.5e15), N(2)}, {S("1.5e+15")}},
    {"StrStr", {N(1.23456e-7), N(2)}, {S("1.23e-07")}},  // the exponent stays
    {"StrStr", {N(1.23456e-7), N(0)}, {S("1e-07")}},
    {"StrStr", {N(0.1), N(1e10)}, {S("0.1")}},
    {"StrStr", {N(kNaN)}, {S("nan")}},
    {"StrStr", {N(-kInf)}, {S("-inf")}},
};
INSTANTIATE_TEST_SUITE_P(NumberText, StringCommands, ::testing::ValuesIn(kNumberText), CaseNamer());

// Val returns the value and how many bytes it used, stopping at the first that does not fit:
// "0x1G" gives 1 and 3. It skips no blanks, and signs on both sides of a prefix still mean one
// minus, so "-$-FF" is -255. ToNumber needs the whole text to be a number, apart from blanks
// around it, and gives 0 otherwise. With a base, negative values wrap to 32 bits, so "-1" is
// 4294967295, and larger ones stop at that same value. The number 255 in base 16 is read as the
// digits 255: 2 * 256 + 5 * 16 + 5 = 597.
const CommandCase kConversions[] = {
    {"Val", {S("12abc")}, {N(12), N(2)}},
    {"Val", {S("$FF")}, {N(255), N(3)}},
    {"Val", {S("-$FF")}, {N(-255), N(4)}},
    {"Val", {S("$-FF")}, {N(-255), N(4)}},
    {"Val", {S("-$-FF")}, {N(-255), N(5)}},
    {"Val", {S("-%101")}, {N(-5), N(5)}},
    {"Val", {S("%")}, {N(0), N(1)}},
    {"Val", {S("%2")}, {N(0), N(1)}},
    {"Val", {S("$")}, {N(0), N(0)}},
    {"Val", {S("0x")}, {N(0), N(0)}},
    {"Val", {S("0")}, {N(0), N(1)}},
    {"Val", {S("0x1G")}, {N(1), N(3)}},
    {"Val", {S("1e5x")}, {N(100000), N(3)}},
    {"Val", {S("1e")}, {N(1), N(1)}},
    {"Val", {S("1.5.3")}, {N(1.5), N(3)}},
    {"Val", {S(".5")}, {N(0), N(0)}},
    {"Val", {S(" 5")}, {N(0), N(0)}},
    {"Val", {S("-")}, {N(0), N(0)}},
    {"Val", {S("abc")}, {N(0), N(0)}},
    {"Val", {S("$FFFFFFFFF")}, {N(4294967295.0), N(10)}},
    {"Val", {N(-2.5)}, {N(-2.5), N(4)}},
    {"ToNumber", {S("FF"), N(16)}, {N(255)}},
    {"ToNumber", {S("0xFF"), N(16)}, {N(255)}},
    {"ToNumber", {S("z"), N(36)}, {N(35)}},
    {"ToNumber", {S(" 101 "), N(2)}, {N(5)}},
    {"ToNumber", {S("12"), N(2)}, {N(0)}},
    {"ToNumber", {S(""), N(16)}, {N(0)}},
    {"ToNumber", {S("100000000"), N(16)}, {N(4294967295.0)}},
    {"ToNumber", {S("-1"), N(16)}, {N(4294967295.0)}},
    {"ToNumber", {S("-2"), N(16)}, {N(4294967294.0)}},
    {"ToNumber", {S("+7"), N(8)}, {N(7)}},
    {"ToNumber", {N(255), N(16)}, {N(597)}},  // a number is read as its text
    {"ToNumber", {S("12abc")}, {N(0)}},
    {"ToNumber", {S("  12  ")}, {N(12)}},
    {"ToNumber", {S("")}, {N(0)}},
    {"ToNumber", {S("0x10")}, {N(16)}},
    {"ToNumber", {S("$1F")}, {N(31)}},
    {"ToNumber", {S("$-1")}, {N(4294967295.0)}},
    {"ToNumber", {S("0x")}, {N(0)}},
    {"ToNumber", {S("0X10")}, {N(0)}},
    {"ToNumber", {S("inf")}, {N(0)}},
    {"ToNumber", {S("nan")}, {N(0)}},
    {"ToNumber", {S("0x1p4")}, {N(0)}},
    {"ToNumber", {S("1e400")}, {N(kInf)}},
    {"ToNumber", {S("-1.5e3")}, {N(-1500)}},
    {"ToNumber", {Nil()}, {N(0)}},
    {"ToNumber", {B(true)}, {N(0)}},
    {"ToNumber", {N(2.5)}, {N(2.5)}},
    {"ToNumber", {S("5"), N(1)}, {}, kErrWrongUsage},
    {"ToNumber", {S("5"), N(37)}, {}, kErrWrongUsage},
    {"ToNumber", {S("5"), N(0)}, {}, kErrWrongUsage},
    {"ToString", {Nil()}, {S("Nil")}},
    {"ToString", {B(true)}, {S("true")}},
    {"ToString", {B(false)}, {S("false")}},
    {"ToString", {N(0.1 + 0.2)}, {S("0.3")}},
    {"ToString", {N(1.0 / 3)}, {S("0.33333333333333")}},
    {"ToString", {N(99999999999999)}, {S("99999999999999")}},
    {"ToString", {N(1e14)}, {S("1e+14")}},
    {"ToString", {N(123456789012345)}, {S("1.2345678901234e+14")}},
    {"ToString", {N(9007199254740992.0)}, {S("9.007199254741e+15")}},
    {"ToString", {N(1e-5)}, {S("1e-05")}},
    {"ToString", {N(0.0001)}, {S("0.0001")}},
    {"ToString", {N(5e-324)}, {S("4.9406564584125e-324")}},
    {"ToString", {N(-0.0)}, {S("-0")}},
    {"ToString", {N(kInf)}, {S("inf")}},
    {"ToString", {N(-kInf)}, {S("-inf")}},
    {"ToString", {N(-kNaN)}, {S("nan")}},  // never "-nan"
    {"ToString", {S("a\0b"s)}, {S("a\0b"s)}},
};
// The ToString rows pin number text to 14 significant digits with trailing zeros removed.
// 99999999999999 has 14 digits and prints in full, while 1e14 needs 15 and switches to an
// exponent. 0.1 + 0.2 prints as 0.3 because its error lies beyond the fourteenth digit, so the
// text does not carry a double exactly. The sign of negative zero is kept.
INSTANTIATE_TEST_SUITE_P(Conversions, StringCommands, ::testing::ValuesIn(kConversions), CaseNamer());

// Argument errors come from the shared readers: counts first, then types in argument order.
const CommandCase kArgumentErrors[] = {
    {"LowerStr", {}, {}, kErrNotEnoughArguments},
    {"LowerStr", {S("a"), S("b")}, {}, kErrTooManyArguments},
    {"LeftStr", {S("a")}, {}, kErrNotEnoughArguments},
    {"LeftStr", {S("a"), S("x")}, {}, kErrNumberExpectedInArgument},
    {"LeftStr", {B(true), N(1)}, {}, kErrStringExpectedInArgument},
    {"LeftStr", {S("Hello"), S("$2")}, {S("He")}},
    {"MidStr", {S("a"), N(1)}, {}, kErrNotEnoughArguments},
    {"MidStr", {S("a"), N(1), N(1), N(1)}, {}, kErrTooManyArguments},
    {"FindStr", {S("a"), S("a"), N(1), N(0), N(0)}, {}, kErrTooManyArguments},
    {"FindStr", {S("a"), B(false)}, {}, kErrStringExpectedInArgument},
    {"FindStr", {S("a"), S("a"), S("yes")}, {}, kErrNumberExpectedInArgument},
    {"ReplaceStr", {S("a"), S("a")}, {}, kErrNotEnoughArguments},
    {"ReplaceStr", {S("a"), S("a"), S("b"), N(1), N(0), N(0)}, {}, kErrTooManyArguments},
    {"InsertStr", {S("a"), S("b")}, {}, kErrNotEnoughArguments},
    {"InsertStr", {S("a"), S("b"), N(0), N(0), N(0)}, {}, kErrTooManyArguments},
    {"CountStr", {S("a")}, {}, kErrNotEnoughArguments},
    {"UnmidStr", {S("a"), N(0), N(0), N(0)}, {}, kErrTooManyArguments},
    {"StrStr", {}, {}, kErrNotEnoughArguments},
    {"StrStr", {N(1), N(2), N(3)}, {}, kErrTooManyArguments},
    {"StrStr", {S("pi")}, {}, kErrNumberExpectedInArgument},
    {"Val", {B(true)}, {}, kErrStringExpectedInArgument},
    {"BinStr", {N(1), N(1), N(1)}, {}, kErrTooManyArguments},
    {"SplitStr", {S("a")}, {}, kErrNotEnoughArguments},
    {"PadNum", {N(1)}, {}, kErrNotEnoughArguments},
    {"TrimStr", {S("a"), S("a")}, {}, kErrNotEnoughArguments},
    {"ToString", {}, {}, kErrNotEnoughArguments},
    {"ToString", {N(1), N(2)}, {}, kErrTooManyArguments},
    {"ToNumber", {}, {}, kErrNotEnoughArguments},
    {"ToNumber", {S("1"), N(16), N(0)}, {}, kErrTooManyArguments},
    {"ToNumber", {B(true), N(16)}, {}, kErrStringExpectedInArgument},
    {"ToNumber", {S("1"), S("ten")}, {}, kErrNumberExpectedInArgument},
    {"Chr", {S("A")}, {}, kErrNumberExpectedInArgument},
    {"HexStr", {B(true)}, {}, kErrNumberExpectedInArgument},
    {"Asc", {}, {}, kErrNotEnoughArguments},
    {"StrLen", {S("a"), S("b")}, {}, kErrTooManyArguments},
    {"AddStr", {S("a")}, {}, kErrNotEnoughArguments},
    {"StrToArray", {}, {}, kErrNotEnoughArguments},
    {"UnrightStr", {S("a")}, {}, kErrNotEnoughArguments},
    {"UnleftStr", {S("a"), N(1), N(1)}, {}, kErrTooManyArguments},
    {"RightStr", {S("a")}, {}, kErrNotEnoughArguments},
};
// LeftStr with "$2" is the one row in this table that succeeds: text that reads as a number is
// accepted for a number argument. Booleans are accepted for neither kind, and ToNumber refuses one
// as soon as a base is given, although without a base it returns 0.
INSTANTIATE_TEST_SUITE_P(ArgumentErrors, StringCommands, ::testing::ValuesIn(kArgumentErrors), CaseNamer());

using StringTables = CommandTest;

// The pieces at indices 0 .. count - 1, as strings.
std::vector<std::string> Pieces(CommandTest& t, qzVmState* L, int table, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // Pushes the element on top of the stack, where StringAt(-1) then finds it.
    VmRawGetIndex(L, table, i);
    out.push_back(t.StringAt(-1));
    // A top of -2 pops one value, so the stack is as high after each turn as before it.
    VmSetTop(L, -2);
  }
  return out;
}

// A text with n separators gives n + 1 pieces, so separators at the ends produce empty pieces and
// an empty text gives one empty piece. Pieces may contain NUL bytes, except the last, which ends
// at its first NUL.
TEST_F(StringTables, SplitStrGivesPiecesFromIndexZeroAndTheirCount) {
  struct Split {
    std::string s, sep;
    std::vector<std::string> pieces;
  };
  // The literal with \xFF is split in two because a hex escape takes in every hex digit that
  // follows, and "b" is one.
  const Split cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"abc,", ",", {"abc", ""}},
      {"", ",", {""}},
      {"abc", ",", {"abc"}},
      {",", ",", {"", ""}},
      {"a\xFF"
       "b",
       "\xFF",
       {"a", "b"}},
      {"a\0b\0c"s, "\0"s, {"a", "b", "c"}},
      {"x\0y,z\0w"s, ",", {"x\0y"s, "z"}},  // only the last piece is a text
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.s);
    ASSERT_EQ(Call("SplitStr", {S(c.s), S(c.sep)}), 0);
    // Two results: the table at index 1 and the number of pieces at index 2.
    ASSERT_EQ(VmGetTop(L), 2);
    ASSERT_EQ(VmType(L, 1), kVmTagTable);
    EXPECT_EQ(VmToNumber(L, 2), static_cast<double>(c.pieces.size()));
    EXPECT_EQ(Pieces(*this, L, 1, static_cast<int>(c.pieces.size())), c.pieces);
    // The index after the last piece is empty, unlike in StrToArray, which stores a closing
    // element.
    VmRawGetIndex(L, 1, static_cast<int>(c.pieces.size()));
    EXPECT_EQ(VmType(L, -1), kVmTagNil);
  }
  // The separator must be exactly one byte; two bytes and none are both refused.
  EXPECT_EQ(Call("SplitStr", {S("a,b"), S(",,")}), kErrWrongUsage);
  EXPECT_EQ(Call("SplitStr", {S("a,b"), S("")}), kErrWrongUsage);
}

TEST_F(StringTables, StrToArrayGivesByteCodesAndAClosingZero) {
  ASSERT_EQ(Call("StrToArray", {S("AB\xE9\0"s)}), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  // The input is four bytes long, its own NUL included. The first 0 is therefore that NUL at index
  // 3 and the second is the closing zero at index 4. 0xE9 is stored as the unsigned value 233.
  const double want[] = {65, 66, 233, 0, 0};
  for (int i = 0; i < 5; ++i) {
    VmRawGetIndex(L, 1, i);
    EXPECT_EQ(VmToNumber(L, -1), want[i]) << i;
    VmSetTop(L, -2);
  }
  VmRawGetIndex(L, 1, 5);
  EXPECT_EQ(VmType(L, -1), kVmTagNil);
  // An empty text still gives a table, holding just the closing zero at index 0.
  ASSERT_EQ(Call("StrToArray", {S("")}), 0);
  VmRawGetIndex(L, 1, 0);
  EXPECT_EQ(VmToNumber(L, -1), 0);
}

// Matches python3's str.count / str.find / str.replace on text long enough to exercise the memchr scan.
TEST_F(StringTables, SearchingAgreesWithAPlainScanOnLongText) {
  std::string s;
  // Builds 6000 bytes out of pairs. Multiples of 7 give "Ab" and the other multiples of 5 give
  // "aB", so counts with and without regard to case differ, and the many "xa" pairs offer first
  // letters that lead to no match.
  for (int i = 0; i < 3000; ++i) s += (i % 7 == 0) ? "Ab" : (i % 5 == 0 ? "aB" : "xa");
  // python3: s.count("ab") over s.lower() and s; s.find("aB", 100)
  ASSERT_EQ(Call("CountStr", {S(s), S("ab"), N(0)}), 0);
  // Read out now because the next Call puts its own result at index 1.
  const double blind = VmToNumber(L, 1);
  ASSERT_EQ(Call("CountStr", {S(s), S("aB")}), 0);
  const double exact = VmToNumber(L, 1);
  size_t nBlind = 0, nExact = 0;
  std::string lower = s;
  // The cast to unsigned char is needed since tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Moving on by 2, the length of the search text, counts matches without overlap, as CountStr
  // does.
  for (size_t at = lower.find("ab"); at != std::string::npos; at = lower.find("ab", at + 2)) ++nBlind;
  for (size_t at = s.find("aB"); at != std::string::npos; at = s.find("aB", at + 2)) ++nExact;
  EXPECT_EQ(blind, static_cast<double>(nBlind));
  EXPECT_EQ(exact, static_cast<double>(nExact));
  ASSERT_EQ(Call("FindStr", {S(s), S("aB"), N(1), N(100)}), 0);
  // Both searches start at 100 but report positions from the beginning of the text.
  EXPECT_EQ(VmToNumber(L, 1), static_cast<double>(s.find("aB", 100)));
}

TEST_F(StringTables, ToStringOfObjectsShowsTheirAddressesInLowerCaseHex) {
  // Each part calls the command by hand, because its argument is an object on the VM stack and the
  // expected text depends on that object's address. The command is fetched from the globals under
  // its lower-case name, the argument is pushed above it, and the call replaces both with one
  // result.
  VmSetTop(L, 0);
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, nullptr);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  EXPECT_EQ(StringAt(-1), "UserData: 0x0");

  int local = 0;
  VmSetTop(L, 0);
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, &local);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  char want[64];
  std::snprintf(want, sizeof want, "UserData: 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&local)));
  EXPECT_EQ(StringAt(-1), want);

  VmSetTop(L, 0);
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  VmNewTable(L);
  // The address is taken before the call, which removes the argument from the stack.
  const void* table = VmToAddress(L, -1);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  std::snprintf(want, sizeof want, "Table: 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
  EXPECT_EQ(StringAt(-1), want);

  VmSetTop(L, 0);
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  // Index 1 still holds the function to be called, so copying it makes it its own argument.
  VmPushValue(L, 1);  // the command itself
  const void* function = VmToAddress(L, -1);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  std::snprintf(want, sizeof want, "Function: 0x%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(function)));
  EXPECT_EQ(StringAt(-1), want);

  VmSetTop(L, 0);
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  // A block owned by the VM prints with the same label as a plain pointer, and the address shown
  // is the one returned here.
  void* block = VmNewUserdata(L, 8);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  std::snprintf(want, sizeof want, "UserData: 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
  EXPECT_EQ(StringAt(-1), want);
}

int NamedToString(qzVmState* L) {
  VmPushLiteral(L, "named");
  // Tells the VM that one value on the stack is the result.
  return 1;
}

TEST_F(StringTables, ToStringCallsTheToStringMetamethod) {
  VmSetTop(L, 0);
  VmPushString(L, "tostring");
  VmGetTable(L, kVmGlobalsIndex);
  // This table is the argument. It stays on the stack below its metatable while that is being
  // filled.
  VmNewTable(L);
  VmNewTable(L);  // its metatable
  VmPushLiteral(L, "__tostring");
  VmPushCommand(L, NamedToString, 0);
  // Takes the key and the function off the stack and stores them in the metatable, which lies
  // third from the top at this point.
  VmRawSet(L, -3);
  // Attaches the metatable and removes it from the stack, leaving the first table on top as the
  // call's single argument.
  VmSetMetatable(L, -2);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  EXPECT_EQ(StringAt(-1), "named");
}

TEST_F(StringTables, CommandsLeaveTheirStringArgumentsAlone) {
  // Arguments converted from numbers change in their stack slots only; a string argument keeps its bytes.
  VmSetTop(L, 0);
  VmPushString(L, "upperstr");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushLiteral(L, "abc");
  // Both slots now hold the same string, so a command that changed the bytes in place would show
  // up in the copy as well.
  VmPushValue(L, -1);
  // The call removes the function and its argument. Moved below them to index 1, the copy survives
  // and can be compared afterwards.
  VmInsert(L, 1);  // a copy below the call
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  EXPECT_EQ(StringAt(1), "abc");
  EXPECT_EQ(StringAt(-1), "ABC");
}

// A locale with a decimal comma: an installed one, or one compiled into `dir` for this process.
const char* UseDecimalCommaLocale(const TempDir& dir) {
  // setlocale returns null for a locale that is not installed and leaves the current one
  // unchanged, so names can be tried in turn. LC_NUMERIC is the category that decides the decimal
  // point.
  for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, n) != nullptr) return n;
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
  // localedef or its source files may be absent; null then makes the caller skip its test.
  if (std::system(cmd.c_str()) != 0) return nullptr;
  // glibc searches LOCPATH for compiled locales, so it has to be set before the setlocale call
  // that loads the new one.
  setenv("LOCPATH", dir.path().c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
}

// Under a decimal comma, printf-style output would write 1.5 as "1,5" and strtod would stop at the
// point, reading "1.5x" as 1 after one byte. The cases cover both directions: number to text in
// ToString, StrStr and AddStr, and text to number in Val and ToNumber.
TEST_F(StringTables, NumberTextIgnoresTheProcessLocale) {
  // Must outlive the use of the locale, whose compiled files may lie in this directory.
  TempDir dir;
  if (UseDecimalCommaLocale(dir) == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
  const CommandCase cases[] = {
      {"ToString", {N(1.5)}, {S("1.5")}},      {"StrStr", {N(2.999), N(1)}, {S("2.9")}},
      {"Val", {S("1.5x")}, {N(1.5), N(3)}},    {"ToNumber", {S(" 2.25 ")}, {N(2.25)}},
      {"AddStr", {N(0.5), S("")}, {S("0.5")}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.command);
    Check(c);
  }
  // The locale belongs to the whole process, so tests that run later would otherwise format and
  // parse with a comma.
  std::setlocale(LC_NUMERIC, "C");
  // LOCPATH may point into the temporary directory, which is of no use to later tests.
  unsetenv("LOCPATH");
}

}  // namespace
