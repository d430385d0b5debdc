// End, the error commands and debug output of the system library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"

namespace {

class ErrorDebugCommands : public CommandTest {
 protected:
  // What the command writes on standard output.
  std::string Printed(const char* command, const std::vector<ScriptValue>& args) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Call(command, args), 0) << command;
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(ErrorDebugCommands, DebugPrintJoinsItsArgumentsWithBlanks) {
  for (const char* command : {"DebugPrint", "DebugStr", "DebugVal"}) {
    EXPECT_EQ(Printed(command, {N(1), S("abc"), N(2.5)}), "1 abc 2.5\n") << command;
    EXPECT_EQ(Printed(command, {S("")}), "\n") << command;
    EXPECT_EQ(Call(command, {}), kErrNotEnoughArguments) << command;
  }
}

TEST_F(ErrorDebugCommands, GetErrorNameGivesTheMessagesOfThisLibrary) {
  const CommandCase cases[] = {
      {"GetErrorName", {N(kErrInvalidOrderFunction)}, {S("Invalid order function for sorting!")}},
      {"GetErrorName", {N(kErrInvalidDateFormat)}, {S("Invalid date format specification!")}},
      {"GetErrorName", {N(kErrStackOverflow)}, {S("Stack overflow!")}},
      {"GetErrorName", {N(kErrObjectNotFound)}, {S("Requested object not found!")}},
      {"GetErrorName", {}, {}, kErrNotEnoughArguments},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
}

TEST_F(ErrorDebugCommands, SwitchesSetTheirOptions) {
  ASSERT_EQ(Call("ExitOnError", {N(0)}), 0);
  EXPECT_EQ(gErrorState.exitOnError, 0);
  ASSERT_EQ(Call("ExitOnError", {N(1)}), 0);
  EXPECT_EQ(gErrorState.exitOnError, 1);
  ASSERT_EQ(Call("DebugOutput", {S("")}), 0);
  EXPECT_EQ(gErrorState.debugOutput, 0);
  ASSERT_EQ(Call("DebugOutput", {N(1)}), 0);
  EXPECT_EQ(gErrorState.debugOutput, 1);
  ASSERT_EQ(Call("DebugOutput", {N(0)}), 0);
}

TEST_F(ErrorDebugCommands, EndSetsTheStopFlag) {
  EXPECT_EQ(Call("End", {N(1)}), kErrTooManyArguments);
  EXPECT_FALSE(IsStopRequested());
  Call("End", {});
  EXPECT_TRUE(IsStopRequested());
}

}  // namespace
