// An applet that prints and draws text, run by the built player under the dummy video driver: the window it leaves
// (QZ_DUMP_WINDOWS) equals the independent model of the same text.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory.h"
#include "platform/qzos.h"
#include "runtime/temp_dir.h"
#include "text/print_model.h"

namespace {

// Both branches must be std::string so that the conditional has one type; a quote in the text
// becomes the four characters '\''.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(TextApplet, PrintAndTextOutLeaveTheModelsWindow) {
  TempDir dir;
  // In the raw literal the \n and \" sequences reach the file unchanged, as JSON escapes that
  // separate the listing's lines and quote its strings.
  const std::string spec = R"({"title": "Text", "size": [80, 32], "color": 0,
  "listing": ".call 0, print, \"Hello\"\n.call 0, setfontcolor, #65280\n.call 0, nprint, \"!\", #7\n.call 0, print, \"ab]\"\n.call 0, textout, #40, #20, \"Zz\"\nRETURN 0, 1\n"})";
  dir.Write("spec.json", spec);
  const std::string build = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py build " +
                            Quote(dir.File("spec.json")) + " -o " + Quote(dir.File("x.qza"));
  ASSERT_EQ(std::system(build.c_str()), 0);
  // The directory is made before the run, since the player is told to put its window images there.
  std::filesystem::create_directory(dir.File("dump"));
  // The variables stand directly before the executable, so they apply to the player alone. The
  // dummy drivers remove the need for a screen or sound device, and 2>&1 follows the redirection
  // so that both streams reach out.txt.
  const std::string run = "cd " + Quote(dir.path().string()) + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                          "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")) + " " +
                          Quote(std::string(QZ_BINARY_DIR) + "/corvalune") + " -QUIET x.qza >" +
                          Quote(dir.File("out.txt")) + " 2>&1";
  const int raw = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << ReadWholeFile(dir.File("out.txt"));

  const std::string bytes = ReadWholeFile(dir.File("dump/display1-last.png"));
  int32_t w = 0, h = 0;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  ASSERT_EQ(qzosDecodeImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &w, &h, &pixels, &alpha),
            0);
  Pixels shown;
  shown.width = w;
  shown.height = h;
  // The mask drops the top byte, so the comparison covers the 24 colour bits and ignores whatever
  // the decoder puts above them.
  for (int32_t i = 0; i < w * h; ++i) shown.rgb.push_back(pixels[i] & 0xFFFFFF);
  FreeMemory(pixels);

  // The model's script repeats the listing step by step. The font colour 65280 is 0x00FF00, hence
  // 00ff00, and nprint with "!" and 7 is expected to join them with a space and end the line,
  // hence "! 7\n".
  const PrintModel m = RunPrintModel("display 80 32 000000\nprint " + Hex("Hello") + "\ncolour 00ff00\nprint " +
                                     Hex("! 7\n") + "\nprint " + Hex("ab]") + "\ntextout 40 20 " + Hex("Zz") + "\n");
  EXPECT_EQ(shown, m.picture);
}

}  // namespace
