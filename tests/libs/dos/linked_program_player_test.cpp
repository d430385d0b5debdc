// A program linked into an applet, started by Execute in the built player: it runs from a private copy that the
// player removes when it shuts down.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/temp_dir.h"
#include "support/json_text.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(LinkedProgramInThePlayer, RunsFromAPrivateCopyThatIsGoneAfterShutdown) {
  TempDir dir;
  fs::create_directory(dir.File("tmp"));
  // The program notes where it runs from and the modes of its file and folder (it runs in the applet's folder).
  const std::string tool =
      "#!/bin/sh\n"
      "printf '%s\\n%s\\n%s\\n' \"$0\" \"$(stat -c %a \"$0\")\" \"$(stat -c %a \"$(dirname \"$0\")\")\" >> ran.txt\n";
  const std::string spec = R"({"title": "Linked program", "size": [16, 16], "linked": [["tool.sh", )" +
                           JsonBytes(tool) +
                           R"(, false]], "listing": ".call 0, execute, \"tool.sh\"\n.call 0, execute, \"tool.sh\"\n)"
                           R"(.call 0, debugprint, \"done\"\nRETURN 0, 1\n"})";
  dir.Write("spec.json", spec);
  const std::string build = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py build " +
                            Quote(dir.File("spec.json")) + " -o " + Quote(dir.File("x.qza"));
  ASSERT_EQ(std::system(build.c_str()), 0) << build;

  const std::string run = "cd " + Quote(dir.path().string()) +
                          " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TMPDIR=" + Quote(dir.File("tmp")) + " " +
                          Quote(std::string(QZ_BINARY_DIR) + "/corvalune") + " -QUIET x.qza >" +
                          Quote(dir.File("out.txt")) + " 2>&1";
  const int raw = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << ReadWholeFile(dir.File("out.txt"));
  EXPECT_EQ(ReadWholeFile(dir.File("out.txt")), "done\n");

  const std::vector<std::string> lines = Lines(ReadWholeFile(dir.File("ran.txt")));
  ASSERT_EQ(lines.size(), 6u) << ReadWholeFile(dir.File("ran.txt"));
  const fs::path copy = lines[0];
  // One copy, used by both calls, inside the player's private folder under TMPDIR, keeping its extension.
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_EQ(copy.extension(), ".sh");
  EXPECT_EQ(copy.parent_path().parent_path(), fs::path(dir.File("tmp")));
  EXPECT_EQ(lines[1], "700");
  EXPECT_EQ(lines[2], "700");
  // Shutdown removed the copy and the private folder with it.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
}

}  // namespace
