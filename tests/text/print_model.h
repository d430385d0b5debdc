// Runs the independent model of plain text output in the built-in font (tests/text/print_model.py) and reads
// its picture and cursor back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "graphics/display_fixture.h"

// The model's picture of a command list (tests/text/print_model.py) and its cursor.
struct PrintModel {
  Pixels picture;
  int32_t cursorX = 0, cursorY = 0;
};

// The bytes as two lower-case hex digits each, the way the models read text.
inline std::string Hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

inline PrintModel RunPrintModel(const std::string& commands) {
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(getpid());
  const std::string in = dir + "qz_print_model_in_" + tag + ".txt", out = dir + "qz_print_model_out_" + tag + ".txt";
  {
    FILE* f = std::fopen(in.c_str(), "w");
    std::fputs(commands.c_str(), f);
    std::fclose(f);
  }
  const std::string src(QZ_SOURCE_DIR);
  const std::string cmd = "python3 " + src + "/tests/text/print_model.py " + src + "/tools/fonts/topaz.txt < " + in +
                          " > " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  PrintModel m;
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f) return m;
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  std::fclose(f);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "cursor") {
      words >> m.cursorX >> m.cursorY;
      continue;
    }
    int32_t n = 0;
    do {
      m.picture.rgb.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
      ++n;
    } while (words >> w);
    m.picture.width = n;
    ++m.picture.height;
  }
  return m;
}
