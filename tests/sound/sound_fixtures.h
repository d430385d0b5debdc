// The reader fixtures, written once per test program by tests/sound/fixtures/make_fixtures.py.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline const std::string& SoundFixtureDir() {
  // The folder's name outlives every static string: the exit handler that removes it runs after they are gone.
  static char removeAtExit[4096];
  static const std::string dir = [] {
    std::string d =
        (std::filesystem::temp_directory_path() / ("qz-sound-fixtures-" + std::to_string(getpid()))).string();
    const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/sound/fixtures/make_fixtures.py " + d;
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "fixture writer failed";
    std::snprintf(removeAtExit, sizeof removeAtExit, "%s", d.c_str());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return d;
  }();
  return dir;
}

inline std::string Fixture(const std::string& name) { return SoundFixtureDir() + "/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Standard output of a command (empty on failure).
inline std::string CommandOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
