// Points fontconfig at a set-up that lists only the DejaVu faces, so system-font tests see the same fonts on every
// machine. fontconfig reads FONTCONFIG_FILE when it first starts: include this in the test file, whose static
// initialiser runs before any test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline constexpr const char* kTestFontDir = "/usr/share/fonts/truetype/dejavu";

// The set-up's directory (with fontconfig's cache) goes when the test process ends.
struct qzTestFontsDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("qz-fonts-" + std::to_string(getpid()));
  ~qzTestFontsDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};
inline qzTestFontsDir gTestFontsDir;

inline const bool kTestFontsConf = [] {
  const auto& dir = gTestFontsDir.path;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << kTestFontDir
                                    << "</dir>\n<cachedir>" << (dir / "cache").string()
                                    << "</cachedir>\n</fontconfig>\n";
  setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
  return true;
}();
