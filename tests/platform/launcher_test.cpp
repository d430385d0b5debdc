// The launcher and the process starts: argument vectors reach the program unchanged, with no shell between.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "runtime/temp_dir.h"

namespace {

// A stand-in opener that writes each argument it got on a line of its own, then renames the log into place.
std::string WriteRecorder(const TempDir& dir) {
  const std::string script = dir.File("recorder");
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir.File("log.tmp")
                        << "\"\nmv \"" << dir.File("log.tmp") << "\" \"" << dir.File("log") << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// The recorder's log once it is complete (empty when it never came).
std::string AwaitLog(const TempDir& dir) {
  for (int i = 0; i < 500 && !std::filesystem::exists(dir.File("log")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ReadWholeFile(dir.File("log"));
}

TEST(Launcher, HandsTheTargetOverAsOneArgument) {
  TempDir dir;
  auto launcher = qz::makeDesktopLauncher(WriteRecorder(dir));
  const std::string hostile = "a b; touch " + dir.File("pwned") + " $(touch " + dir.File("pwned2") + ") \"q\"";
  ASSERT_EQ(launcher->openDocument(hostile), 0);
  EXPECT_EQ(AwaitLog(dir), hostile + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("pwned2")));
}

TEST(Launcher, ARelativeNameThatLooksLikeAnOptionStaysAName) {
  TempDir dir;
  auto launcher = qz::makeDesktopLauncher(WriteRecorder(dir));
  ASSERT_EQ(launcher->openDocument("-x.txt"), 0);
  EXPECT_EQ(AwaitLog(dir), "./-x.txt\n");
}

TEST(Launcher, AMissingOpenerIsAFailure) {
  auto launcher = qz::makeDesktopLauncher("/nonexistent/opener");
  EXPECT_NE(launcher->openDocument("/tmp/x"), 0);
  EXPECT_NE(launcher->openDocument(""), 0);
}

TEST(Spawn, ReportsTheEndAndTheStatus) {
  int64_t pid = 0;
  ASSERT_EQ(qz::spawnProgram({"sh", "-c", "exit 3"}, true, &pid), 0);
  int status = -1;
  for (int i = 0; i < 500 && !qz::processEnded(pid, &status); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status, 3);
  EXPECT_NE(qz::spawnProgram({"no-such-program-qz"}, true, &pid), 0);
  EXPECT_NE(qz::spawnProgram({}, true, &pid), 0);
}

}  // namespace
