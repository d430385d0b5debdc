// The stack interface: index rules, conversions, checkers, references, sizes and the buffer.
#include <gtest/gtest.h>

#include <cmath>

#include "base/error_codes.h"
#include "vm_test_support.h"

using namespace vmtest;

namespace {

// Works the VM's stack interface straight from native code: a test pushes values on L, makes a
// call and compares the result, the value's type or the stack height left behind. Tests with fixed
// indices rely on L starting with an empty stack. Checkers raise an error instead of returning
// one, so they run inside a command through AsCommand, whose protected call turns the raised error
// into a code to compare.
class ApiTest : public VmFixture {};

// Runs fn(L) as a command so that checker errors unwind to a guarded call.
int AsCommand(qzVmState* L, qzVmHandler fn) {
  VmPushCommand(L, fn, 0);
  return VmProtectedCall(L, 0, 0, 0);
}

TEST_F(ApiTest, IndexRulesAndSetTop) {
  VmPushNumber(L, 1);
  VmPushNumber(L, 2);
  VmPushNumber(L, 3);
  EXPECT_EQ(VmGetTop(L), 3);
  EXPECT_EQ(VmToNumber(L, -1), 3);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  EXPECT_EQ(VmType(L, 4), kVmNoValue);
  EXPECT_EQ(VmType(L, kVmRegistryIndex), kVmTagTable);
  EXPECT_EQ(VmType(L, kVmGlobalsIndex), kVmTagTable);
  EXPECT_EQ(VmType(L, VmUpvalueIndex(1)), kVmNoValue);
  // Negative arguments count from the top, so -1 leaves all three values and -2 drops one (3 - 2 +
  // 1 = 2).
  VmSetTop(L, -1);
  EXPECT_EQ(VmGetTop(L), 3);
  VmSetTop(L, -2);
  EXPECT_EQ(VmGetTop(L), 2);
  // Growing from 2 to 4 fills slots 3 and 4 with nil, so index 4 is now nil, whereas above it held
  // no value at all.
  VmSetTop(L, 4);
  EXPECT_EQ(VmType(L, 4), kVmTagNil);
  VmInsert(L, 1);  // moves the nil to the bottom
  EXPECT_EQ(VmType(L, 1), kVmTagNil);
  VmRemove(L, 1);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  VmSetTop(L, 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(ApiTest, ConversionsInPlace) {
  VmPushNumber(L, 0.1);
  // The conversion rewrites the stack slot itself, so the type checked next is string although a
  // number was pushed.
  EXPECT_STREQ(VmToString(L, -1), "0.1");
  EXPECT_EQ(VmType(L, -1), kVmTagString);
  VmPushNil(L);
  EXPECT_STREQ(VmToString(L, -1), "");
  EXPECT_EQ(VmType(L, -1), kVmTagString);
  VmPushString(L, "12");
  EXPECT_TRUE(VmIsNumber(L, -1));
  EXPECT_EQ(VmToNumber(L, -1), 12);
  VmPushNumber(L, 0);
  EXPECT_TRUE(VmToBoolean(L, -1));
  VmPushLiteral(L, "");
  EXPECT_TRUE(VmToBoolean(L, -1));
  VmPushNil(L);
  EXPECT_FALSE(VmToBoolean(L, -1));
  EXPECT_TRUE(VmIsNumber(L, -1));  // nil reads as 0
}

TEST_F(ApiTest, CheckUInt32Conversions) {
  // Fractions are cut toward zero before wrapping: -3.9 becomes -3, which is 0xFFFFFFFD in 32
  // bits. Values that are too large and NaN give the unsigned maximum, while -1e12 is held at the
  // lowest signed value, 0x80000000.
  const struct {
    double in;
    uint32_t out;
  } cases[] = {{-1, 0xFFFFFFFFu},  {5000000000.0, 4294967295u}, {3.9, 3}, {-3.9, 0xFFFFFFFDu},
               {NAN, 4294967295u}, {-1e12, 0x80000000u},        {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(VmNumberToUInt32(c.in), c.out) << c.in;
}

// A handler starts with an empty stack, so its first push is index 1. code is what the protected
// call must return, 0 meaning that nothing was raised, and name becomes part of the gtest test
// name, so it has to be unique.
struct CheckerCase {
  const char* name;
  int code;
  qzVmHandler fn;
};

const CheckerCase kCheckerCases[] = {
    {"number_from_nil", 0,
     [](qzVmState* s) {
       VmPushNil(s);
       return VmCheckNumber(s, 1) == 0 ? 0 : 1;
     }},
    {"number_from_string", 0,
     [](qzVmState* s) {
       VmPushLiteral(s, "12");
       return VmCheckNumber(s, 1) == 12 ? 0 : 1;
     }},
    {"number_from_text", kErrNumberExpectedInArgument,
     [](qzVmState* s) {
       VmPushLiteral(s, "abc");
       VmCheckNumber(s, 1);
       return 0;
     }},
    {"opt_number_default", 0, [](qzVmState* s) { return VmOptNumber(s, 1, 7) == 7 ? 0 : 1; }},
    {"string_from_table", kErrStringExpectedInArgument,
     [](qzVmState* s) {
       VmNewTable(s);
       VmCheckString(s, 1, nullptr);
       return 0;
     }},
    {"string_from_number_converts", 0,
     [](qzVmState* s) {
       VmPushNumber(s, 0.1);
       size_t n = 0;
       const char* t = VmCheckString(s, 1, &n);
       return std::string(t, n) == "0.1" && VmType(s, 1) == kVmTagString ? 0 : 1;
     }},
    {"table", kErrTableExpectedInArgument,
     [](qzVmState* s) {
       VmPushNumber(s, 1);
       VmCheckTable(s, 1);
       return 0;
     }},
    {"function", kErrFunctionExpectedInArgument,
     [](qzVmState* s) {
       VmCheckFunction(s, 1);
       return 0;
     }},
    {"number_field", kErrNumberExpectedInTable,
     [](qzVmState* s) {
       VmNewTable(s);
       VmCheckNumberField(s, 1, "width");
       return 0;
     }},
    {"string_field", kErrStringExpectedInTable,
     [](qzVmState* s) {
       VmNewTable(s);
       VmCheckStringField(s, 1, nullptr, "title");
       return 0;
     }},
    {"callback_number", 0,
     [](qzVmState* s) {
       int code = 0;
       VmNewTable(s);
       // The callback getters report through code instead of raising, so the handler runs to its
       // end and the protected call is expected to give 0.
       VmGetCallbackNumber(s, 1, &code);
       return code == kErrCallbackNumberExpected ? 0 : 1;
     }},
    {"callback_string", 0,
     [](qzVmState* s) {
       int code = 0;
       VmNewTable(s);
       return VmGetCallbackString(s, 1, nullptr, &code) == nullptr && code == kErrCallbackStringExpected ? 0 : 1;
     }},
};

class CheckerCodes : public ApiTest, public ::testing::WithParamInterface<CheckerCase> {};

TEST_P(CheckerCodes, RaiseTheirCode) {
  EXPECT_EQ(AsCommand(L, GetParam().fn), GetParam().code);
  if (GetParam().code == kErrNumberExpectedInArgument || GetParam().code == kErrStringExpectedInArgument ||
      GetParam().code == kErrTableExpectedInArgument) {
    EXPECT_EQ(gErrorState.number, 1);
  }
  if (GetParam().code == kErrNumberExpectedInTable) {
    EXPECT_STREQ(gErrorState.text, "width");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckerCodes, ::testing::ValuesIn(kCheckerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiTest, ReferencesReuseFreedSlots) {
  VmNewTable(L);
  VmPushNumber(L, 10);
  EXPECT_EQ(VmCreateReference(L, 1), 3);
  VmPushNumber(L, 11);
  EXPECT_EQ(VmCreateReference(L, 1), 4);
  // Slot 3 is freed while 4 stays in use, so the next reference must take 3 again rather than grow
  // the table to 5.
  VmReleaseReference(L, 1, 3);
  VmPushNumber(L, 12);
  EXPECT_EQ(VmCreateReference(L, 1), 3);
  // nil gets -1 and no slot: the size stays 4, yet the value is still popped, leaving just the
  // table on the stack.
  VmPushNil(L);
  EXPECT_EQ(VmCreateReference(L, 1), -1);
  EXPECT_EQ(VmGetTableSize(L, 1), 4);
  EXPECT_EQ(VmGetTop(L), 1);
}

TEST_F(ApiTest, TableSizeFallsBackToTheSizesTable) {
  VmNewTable(L);
  EXPECT_EQ(VmGetTableSize(L, 1), 0);  // no "n": reads as 0
  VmPushLiteral(L, "n");
  VmPushLiteral(L, "text");
  VmRawSet(L, 1);
  VmSetTableSize(L, 1, 5);  // "n" is not a number: the sizes table keeps it
  EXPECT_EQ(VmGetTableSize(L, 1), 5);
  VmPushLiteral(L, "n");
  VmRawGet(L, 1);
  EXPECT_STREQ(VmToString(L, -1), "text");
}

TEST_F(ApiTest, BufferJoinsLongInput) {
  qzVmBuffer b;
  VmBufferInit(L, &b);
  std::string expect;
  for (int i = 0; i < 3000; i++) {
    const char c = static_cast<char>('a' + i % 26);
    VmBufferAddBytes(&b, &c, 1);
    expect += c;
  }
  VmBufferPushResult(&b);
  EXPECT_EQ(VmGetTop(L), 1);
  size_t n = 0;
  const char* s = VmCheckString(L, 1, &n);
  EXPECT_EQ(std::string(s, n), expect);
}

TEST_F(ApiTest, NextWalksWithoutConvertingKeys) {
  VmNewTable(L);
  VmPushNumber(L, 1);
  VmPushLiteral(L, "one");
  VmRawSet(L, 1);
  VmPushNil(L);
  int count = 0;
  while (VmNext(L, 1)) {
    EXPECT_EQ(VmType(L, -2), kVmTagNumber);
    count++;
    // VmNext leaves the key at -2 and the value at -1. Dropping just the value keeps the key as
    // the starting point for the next step. The final call removes the key as well, so the table
    // alone remains.
    VmSetTop(L, -2);
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(VmGetTop(L), 1);
}

TEST_F(ApiTest, CheckStackRefusesMoreThan2048) {
  EXPECT_EQ(VmCheckStack(L, 100), 1);
  EXPECT_EQ(VmCheckStack(L, 2049), 0);
}

TEST_F(ApiTest, LabelsAreFoundByLowerCaseName) {
  EXPECT_EQ(FindLabel(L, "Start"), -1);  // no label table yet
  DefineLabel(L, "MainLoop", 12);
  EXPECT_EQ(FindLabel(L, "mainloop"), 12);
  EXPECT_EQ(FindLabel(L, "MAINLOOP"), 12);
  EXPECT_EQ(FindLabel(L, "other"), -1);
  EXPECT_EQ(AddLabelReference(L, "MainLoop", 3), 1);
  // The count runs over all names: "x" was never defined, yet its reference is number 2.
  EXPECT_EQ(AddLabelReference(L, "x", 4), 2);
}

TEST_F(ApiTest, LookingUpALabelMakesNoString) {
  // The event dispatcher looks a label up on every pass while the pointer rests on its rectangle.
  DefineLabel(L, "OnButtonOver1", 12);
  const std::string longName(80, 'Q');
  DefineLabel(L, longName.c_str(), 20);
  // Taken after both labels are defined, since defining may add strings. A lookup that built a
  // lower-case copy as a VM string would raise this count, on hits and misses alike.
  const uint32_t strings = L->global->strt.nuse;
  EXPECT_EQ(FindLabel(L, "ONBUTTONOVER1"), 12);
  EXPECT_EQ(FindLabel(L, "ONBUTTONOVER2"), -1);
  EXPECT_EQ(FindLabel(L, "ONBUTTONOVERALL"), -1);
  EXPECT_EQ(FindLabel(L, longName.c_str()), 20);
  EXPECT_EQ(FindLabel(L, std::string(80, 'R').c_str()), -1);
  EXPECT_EQ(FindLabel(L, ""), -1);
  EXPECT_EQ(L->global->strt.nuse, strings);
}

TEST_F(ApiTest, GetInfoOfTheTopValueWantsAFunction) {
  EXPECT_EQ(AsCommand(L,
                      [](qzVmState* s) {
                        qzVmDebugInfo ar{};
                        VmPushCommand(
                            s, [](qzVmState*) { return 0; }, 0);
                        // The ">" takes the function to describe from the top of the stack. An
                        // early return of 1 raises nothing, so the protected call would give 0 and
                        // fail the comparison.
                        if (!VmGetInfo(s, ">Su", &ar) || std::string(ar.what) != "C" ||
                            std::string(ar.source) != "=[C]")
                          return 1;
                        VmPushNumber(s, 1);
                        VmGetInfo(s, ">S", &ar);
                        return 0;
                      }),
            kErrFunctionExpectedInArgument);
}

}  // namespace
