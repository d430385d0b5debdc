// The error state and the error road of a command's result code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "runtime/road/command_errors.h"
#include "vm/call.h"
#include "vm/object.h"

namespace {

// The error state is one global shared by all tests, so it is reset before and after each of them.
class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    VmClose(L);
    ResetErrorState();
  }
  // Runs the error handling under a guard, because it may leave by raising. The result is the
  // raised code, or 0 if it returned normally. The code travels through a small struct, as the
  // lambda has no captures.
  int Road(int code) {
    struct Data {
      int code;
    } d{code};
    return VmRunGuarded(
        L, [](qzVmState* L, void* p) { HandleCommandError(L, static_cast<Data*>(p)->code); }, &d);
  }
  qzVmState* L = nullptr;
};

TEST_F(ErrorStateTest, Defaults) {
  EXPECT_STREQ(gErrorState.text, "");
  EXPECT_EQ(gErrorState.number, 0);
  EXPECT_EQ(gErrorState.lastError, 0);
  EXPECT_EQ(gErrorState.exitOnError, 1);
  EXPECT_EQ(gErrorState.callbackNesting, 0);
  EXPECT_EQ(gErrorState.stop, 0);
  EXPECT_EQ(gErrorState.currentLine, -1);
  EXPECT_STREQ(gErrorState.functionName, "----");
  EXPECT_STREQ(gErrorState.chunkName, "?");
  EXPECT_EQ(gErrorState.lineMapping, 0);
  EXPECT_STREQ(gErrorState.noFileName, "---");
  EXPECT_EQ(gErrorState.debugOutput, 0);
}

TEST_F(ErrorStateTest, TextArgumentIsCutToItsBuffer) {
  std::string longText(5000, 'p');
  // The returned pointer is the global buffer itself, so the next call overwrites what it points
  // to.
  const char* buf = SetErrorText(longText.c_str());
  EXPECT_EQ(buf, gErrorState.text);
  EXPECT_EQ(std::strlen(gErrorState.text), static_cast<size_t>(kQzErrorTextSize - 1));
  SetErrorText("short");
  EXPECT_STREQ(gErrorState.text, "short");
  SetErrorNumber(7);
  EXPECT_EQ(gErrorState.number, 7);
}

TEST_F(ErrorStateTest, ExitOnErrorStopsTheScript) {
  EXPECT_EQ(Road(kErrCouldNotFindBrush), kErrCouldNotFindBrush);
  EXPECT_EQ(gErrorState.lastError, kErrCouldNotFindBrush);
  EXPECT_EQ(gErrorState.stop, 1);
}

// The code is recorded for later but not raised, and the location is cleared so that it cannot be
// taken for that of a later error.
TEST_F(ErrorStateTest, WithoutExitOnErrorTheScriptGoesOn) {
  gErrorState.exitOnError = 0;
  std::strcpy(gErrorState.functionName, "Something");
  gErrorState.currentLine = 12;
  EXPECT_EQ(Road(kErrUserAbort), 0);
  EXPECT_EQ(gErrorState.lastError, kErrUserAbort);
  EXPECT_EQ(gErrorState.stop, 0);
  EXPECT_STREQ(gErrorState.functionName, "----");
  EXPECT_EQ(gErrorState.currentLine, -1);
}

// Inside a callback the code still unwinds to the caller, but the stop flag stays 0 so that the
// outer script is not ended from here. With exit-on-error off it is swallowed as usual, yet the
// location stays.
TEST_F(ErrorStateTest, InsideACallbackTheCodeUnwindsWithoutStopping) {
  gErrorState.callbackNesting = 1;
  EXPECT_EQ(Road(kErrObjectNotFound), kErrObjectNotFound);
  EXPECT_EQ(gErrorState.stop, 0);
  EXPECT_EQ(gErrorState.lastError, kErrObjectNotFound);
  gErrorState.exitOnError = 0;
  std::strcpy(gErrorState.functionName, "Callback");
  EXPECT_EQ(Road(kErrConstantNotFound), 0);
  EXPECT_STREQ(gErrorState.functionName, "Callback");  // not reset inside a callback
}

// A location that is already set wins, so capturing again while an error unwinds does not replace
// the place where it began.
TEST_F(ErrorStateTest, CaptureKeepsTheFirstLocation) {
  std::strcpy(gErrorState.functionName, "First");
  gErrorState.currentLine = 5;
  CaptureErrorLocation(L);
  EXPECT_STREQ(gErrorState.functionName, "First");
  EXPECT_EQ(gErrorState.currentLine, 5);
}

}  // namespace
