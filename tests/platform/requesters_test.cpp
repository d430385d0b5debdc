#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/qzos.h"

namespace {

// Each test runs the requesters between qzosInit and qzosCleanup with its own script and log files.
class Requesters : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/qzreq-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
    scriptPath = dir + "/answers";
    logPath = dir + "/log";
    setenv("QZ_REQUESTER_LOG", logPath.c_str(), 1);
    unsetenv("QZ_REQUESTER_SCRIPT");
  }
  void TearDown() override {
    qzosCleanup();
    unsetenv("QZ_REQUESTER_LOG");
    unsetenv("QZ_REQUESTER_SCRIPT");
    std::remove(scriptPath.c_str());
    std::remove(logPath.c_str());
    rmdir(dir.c_str());
  }
  void Script(const std::string& text) {
    std::ofstream(scriptPath) << text;
    setenv("QZ_REQUESTER_SCRIPT", scriptPath.c_str(), 1);
  }
  std::string Log() {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir, scriptPath, logPath;
};

TEST_F(Requesters, ScriptedAnswersAreTakenInOrderAndNumberTheLastButtonZero) {
  Script("button 1\nbutton 3  # the last of three\nbutton 2\nok\n");
  ASSERT_EQ(qzosInit(), 0);
  EXPECT_EQ(qzosSystemRequest("T", "a", "Yes|Maybe|No", 0), 1);
  EXPECT_EQ(qzosSystemRequest("T", "b", "Yes|Maybe|No", 0), 0);
  EXPECT_EQ(qzosSystemRequest("T", "c", "Yes|No", 0), 0);  // the second of two is the last
  EXPECT_EQ(qzosSystemRequest("T", "d", nullptr, 2), 0);
  // The script is used up: the headless answer is the last button's.
  EXPECT_EQ(qzosSystemRequestPlain(nullptr, "T", "e", "Yes|No"), 0);
  EXPECT_EQ(Log(),
            "message\tT\ta\tYes|Maybe|No\t1\tscript\n"
            "message\tT\tb\tYes|Maybe|No\t0\tscript\n"
            "message\tT\tc\tYes|No\t0\tscript\n"
            "message\tT\td\t\t0\tscript\n"
            "message\tT\te\tYes|No\t0\tnone\n");
}

TEST_F(Requesters, HeadlessBoxesPutTheirTextOnStandardErrorAndEscapeTheLog) {
  ASSERT_EQ(qzosInit(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(qzosSystemRequest("CorvalunePlayer", "Out of memory!\nFile: x (line 3)", nullptr, 2), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Out of memory!\nFile: x (line 3)\n");
  EXPECT_EQ(Log(), "message\tCorvalunePlayer\tOut of memory!\\nFile: x (line 3)\t\t0\tnone\n");
}

TEST_F(Requesters, OutOfRangeScriptedButtonsAnswerAsTheLast) {
  Script("button 9\nbutton 0\nnonsense\n");
  ASSERT_EQ(qzosInit(), 0);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B|C", 0), 0);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B|C", 0), 0);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B|C", 0), 0);
}

// A box has room for 32 buttons: with more it cannot be shown, and nothing is answered for it.
TEST_F(Requesters, ABoxOfMoreThanThirtyTwoButtonsCannotBeShown) {
  Script("button 32\nbutton 1\n");
  ASSERT_EQ(qzosInit(), 0);
  std::string labels = "B1";
  for (int i = 2; i <= 32; ++i) labels += "|B" + std::to_string(i);
  EXPECT_EQ(qzosSystemRequest("T", "x", labels.c_str(), 0), 0) << "32 buttons: the last answers 0";
  labels += "|B33";
  EXPECT_EQ(qzosSystemRequest("T", "x", labels.c_str(), 0), -1);
  EXPECT_EQ(qzosSystemRequestPlain(nullptr, "T", "x", labels.c_str()), -1);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B", 0), 1) << "the refused boxes took no scripted answer";
}

}  // namespace
