// A temporary-file prefix of this test process: the suites of several checkouts may run at once on one machine,
// and ctest runs the cases of one suite in parallel processes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

inline std::string PicTempDir() { return testing::TempDir() + "qzpic-" + std::to_string(getpid()) + "-"; }
