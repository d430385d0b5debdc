// A temporary folder of this test process, removed when the process ends: the suites of several checkouts may
// run at once on one machine, and ctest runs the cases of one suite in parallel processes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::string PicTempDir() {
  struct Folder {
    std::string path = testing::TempDir() + "qzpic-" + std::to_string(getpid()) + "/";
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}
