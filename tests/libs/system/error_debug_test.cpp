// End, the error commands and debug output of the system library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"
#include "platform/qzos.h"

namespace {

class ErrorDebugCommands : public CommandTest {
 protected:
  // What the command writes on standard output.
  std::string Printed(const char* command, const std::vector<ScriptValue>& args) {
    // Text still buffered from earlier output could otherwise be written into the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Call(command, args), 0) << command;
    // Moves the command's own text out of the stdio buffer before the capture is collected.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(ErrorDebugCommands, DebugPrintJoinsItsArgumentsWithBlanks) {
  // The three names share one behaviour: the arguments are joined by single blanks and closed by a
  // newline, and a whole number prints without decimals.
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
  // Each option is driven to both values, so a value left in the shared gErrorState by earlier
  // code cannot pass for the command's work.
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
  // The refused call comes first, as it must leave the flag unset; after the good call that could
  // no longer be seen.
  EXPECT_EQ(Call("End", {N(1)}), kErrTooManyArguments);
  EXPECT_FALSE(IsStopRequested());
  Call("End", {});
  EXPECT_TRUE(IsStopRequested());
}

}  // namespace

namespace {

TEST_F(ErrorDebugCommands, SystemRequestAnswersWithTheChosenButton) {
  const std::string script = ::testing::TempDir() + "qz-sysreq-answers";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("button 2\nbutton 1\n", f);
    std::fclose(f);
  }
  setenv("QZ_REQUESTER_SCRIPT", script.c_str(), 1);
  qzosCleanup();  // the answers are read afresh
  std::string tooMany = "1";
  for (int i = 2; i <= 33; ++i) tooMany += "|" + std::to_string(i);
  // The order of the rows matters, because they draw on the same two answers. The 33 buttons are
  // refused without using one, so button 2 goes to the second row and button 1 to the third. The
  // fourth finds none left and gets the last button, which counts as 0.
  const CommandCase cases[] = {
      {"SystemRequest", {S("Title"), S("Save?"), S(tooMany)}, {}, kErrOutOfMemory},  // no box has room
      {"SystemRequest", {S("Title"), S("Save?"), S("Yes|Later|No"), N(4)}, {N(2)}},
      {"SystemRequest", {S("Title"), S("Save?"), S("Yes|No")}, {N(1)}},
      {"SystemRequest", {S("Title"), S("Save?"), S("Yes|No")}, {N(0)}},  // headless: the last button
      {"SystemRequest", {S("Title"), S("Save?")}, {}, kErrNotEnoughArguments},
  };
  ::testing::internal::CaptureStderr();
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
  ::testing::internal::GetCapturedStderr();
  // The variable goes first, so that nothing read after the cleanup comes from this test's file.
  unsetenv("QZ_REQUESTER_SCRIPT");
  qzosCleanup();
  std::remove(script.c_str());
}

}  // namespace
