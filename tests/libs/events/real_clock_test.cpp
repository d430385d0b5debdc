// Intervals and timeouts on the real clock: the built player runs an applet under the dummy video driver. Only
// loose facts are checked here (the exact timelines are the fake clock's): an interval delivers more than once in
// half a second and never before its time, a timeout exactly once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "libs/events/applet_builder.h"
#include "runtime/temp_dir.h"

namespace {

const char* kListing = R"(
.function tick
.params 1
    .call 1, gettimer, #1, results=1
    .call 2, debugprint, "tick", r1
    RETURN 0, 1
.end
.function once
.params 1
    .call 1, debugprint, "timeout"
    RETURN 0, 1
.end
    .call 0, starttimer, #1
    .closure 5, tick
    .call 0, setinterval, #1, r5, #50
    .closure 6, once
    .call 0, settimeout, #2, r6, #120
loop:
    .call 0, waitevent
    .call 0, gettimer, #1, results=1
    .if lt r0, #500
    JMP loop
    .endif
    .call 0, exitonerror, #0
    .call 0, cleartimeout, #2
    .call 0, getlasterror, results=1
    .call 1, debugprint, "clear", r0
    RETURN 0, 1
)";

TEST(EventRealClock, AnIntervalDeliversRepeatedlyNeverEarlyAndATimeoutOnce) {
  TempDir dir;
  const std::string applet = dir.File("clock.qza");
  BuildLabelledApplet(dir.Write("clock.qzs", kListing), applet, 32, 32);
  const std::string out = dir.File("out.txt");
  const std::string run = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + std::string(QZ_BINARY_DIR) +
                          "/corvalune -QUIET " + applet + " >" + out + " 2>&1";
  const int raw = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  std::istringstream lines(ReadWholeFile(out));
  std::vector<double> ticks;
  int timeouts = 0;
  std::string clear;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("tick ", 0) == 0) ticks.push_back(std::stod(line.substr(5)));
    else if (line == "timeout") ++timeouts;
    else if (line.rfind("clear ", 0) == 0) clear = line.substr(6);
    else ADD_FAILURE() << "unexpected output: " << line;
  }
  EXPECT_GT(ticks.size(), 1u);
  for (size_t k = 0; k < ticks.size(); ++k) EXPECT_GE(ticks[k], 50.0 * static_cast<double>(k)) << "delivery " << k;
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(clear, "1195") << "the delivered timeout is gone";
}

}  // namespace
