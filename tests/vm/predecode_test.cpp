// Instructions whose fields fall outside the executor's own forms run as
// loaded: the predecoded code must behave exactly like the original words.
#include <gtest/gtest.h>

#include "vm_test_support.h"

using namespace vmtest;

namespace {

class PredecodeTest : public VmFixture {};

// print(r1) at the end of each case shows which way the test went.
TEST_F(PredecodeTest, UnusualExpectedResultsBehaveAsLoaded) {
  struct Case {
    const char* what;
    uint32_t test;
    const char* printed;
  };
  // r0 = 1, a true value. A test that takes its JMP sets r1 = "jumped", one
  // that does not sets r1 = "fell".
  const Case cases[] = {
      // A compare's result is 0 or 1: an expected result of 2 never matches, so it never jumps.
      {"LT A=2", ABC(OP_LT, 2, 0, RK(0)), "fell"},
      {"EQ A=2", ABC(OP_EQ, 2, 0, 0), "fell"},
      {"LT A=1", ABC(OP_LT, 1, RK(1), 0), "jumped"},
      // TEST compares the falseness of R(B) with C exactly: C=2 never matches, so it always jumps.
      {"TEST C=2", ABC(OP_TEST, 2, 0, 2), "jumped"},
      {"TEST C=1", ABC(OP_TEST, 2, 0, 1), "jumped"},
      {"TEST C=0", ABC(OP_TEST, 2, 0, 0), "fell"},
  };
  for (const Case& c : cases) {
    printed.clear();
    const std::vector<uint32_t> code = {ABx(OP_LOADK, 0, 0),  // r0 = 1
                                        c.test,
                                        Jmp(2),               // jump over the next two when the test says so
                                        ABx(OP_LOADK, 1, 2),  // r1 = "fell"
                                        Jmp(1),
                                        ABx(OP_LOADK, 1, 3),  // r1 = "jumped"
                                        ABx(OP_GETGLOBAL, 3, 4),
                                        ABC(OP_MOVE, 4, 1, 0),
                                        ABC(OP_CALL, 3, 2, 1),
                                        Ret0()};
    ASSERT_EQ(Run(Main(code, {1.0, 0.0, std::string("fell"), std::string("jumped"), std::string("print")})), 0)
        << c.what;
    EXPECT_EQ(printed, std::vector<std::string>{c.printed}) << c.what;
  }
}

}  // namespace
