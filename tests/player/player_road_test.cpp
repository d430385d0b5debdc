// The player end to end as far as the libraries go: applets made by qzapplet.py, appended players, catalogs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/temp_dir.h"

namespace {

// Runs built executables through the shell as a user would and compares what they print. Tool has
// the Python builder make an applet, a catalog or an appended player inside a test's own temporary
// folder. Player then starts an executable in that folder with both streams sent to files, and
// hands their contents back. A test may call Player several times, since each run overwrites the
// two files.
const std::string kPlayer = std::string(QZ_BINARY_DIR) + "/corvalune";
const std::string kBuilder = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py";

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside a single-quoted shell word, so the word is closed, an
  // escaped quote added and the word reopened: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct PlayerOutput {
  std::string out, err;
};

PlayerOutput Player(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args,
                    const std::string& env = "") {
  // env stays unquoted so that the shell reads NAME=value as an assignment for this one command;
  // callers quote the value themselves. After the cd, plain file names in args refer to the test's
  // folder.
  std::string cmd = "cd " + Quote(dir.path().string()) + " && " + env + " " + Quote(exe);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " >" + Quote(dir.File("out.txt")) + " 2>" + Quote(dir.File("err.txt"));
  const int raw = std::system(cmd.c_str());
  // Applet errors also have to leave with status 0, so this holds for the failing applets below as
  // well. ASSERT_TRUE is not possible in a function that returns a value.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd;
  return {ReadFile(dir.File("out.txt")), ReadFile(dir.File("err.txt"))};
}

// args is pasted in as it stands because it holds several shell words, so callers must quote each
// path in it.
void Tool(const std::string& args) {
  const std::string cmd = kBuilder + " " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(PlayerRoad, NameDumpsNeedAnAppletName) {
  TempDir dir;
  Player(dir, kPlayer, {"-PRIVATE1", "c.txt", "-PRIVATE2", "k.txt", "dummy"});
  const std::string commands = ReadFile(dir.File("c.txt"));
  EXPECT_EQ(commands.rfind("::string\n26\n", 0), 0u);
  EXPECT_EQ(Lines(commands), 496);
  EXPECT_TRUE(commands.ends_with("\n::end\n"));
  // The added newline lets the search for a whole line succeed even if "pi" is the very first one.
  const std::string constants = "\n" + ReadFile(dir.File("k.txt"));
  EXPECT_NE(constants.find("\npi\n"), std::string::npos);
  // Without an applet name start-up ends silently before the dumps.
  TempDir none;
  const PlayerOutput r = Player(none, kPlayer, {"-PRIVATE1", "c.txt"});
  EXPECT_EQ(r.out + r.err, "");
  // The second folder is fresh, so a c.txt left by the first run cannot be mistaken for a new
  // dump.
  EXPECT_FALSE(std::filesystem::exists(none.File("c.txt")));
}

TEST(PlayerRoad, AppletRunsToItsEnd) {
  TempDir dir;
  Tool("hello -o " + Quote(dir.File("h.qza")));
  PlayerOutput r = Player(dir, kPlayer, {"-DEBUGDEVICE", "c", "h.qza"});
  EXPECT_EQ(r.out,
            "Opening script h.qza...done\nCompiling script...done\nLoading applet h.qza...done\n"
            "Preparing display...done\nAnd Action!\nhello\n");
  r = Player(dir, kPlayer, {"-QUIET", "-DEBUGDEVICE", "c", "h.qza"});
  EXPECT_EQ(r.out, "hello\n");
  // The file shares the applet's base name. The next run drops -QUIET, so only this setting can
  // silence the progress lines.
  dir.Write("h.ini", "QUIET = yes\n");
  r = Player(dir, kPlayer, {"-DEBUGDEVICE", "c", "h.qza"});
  EXPECT_EQ(r.out, "hello\n");
}

TEST(PlayerRoad, ReadErrorsEndTheOpenProgressLine) {
  TempDir dir;
  dir.Write("v.json", R"({"version": [4, 6], "listing": "RETURN 0, 1\n"})");
  Tool("build " + Quote(dir.File("v.json")) + " -o " + Quote(dir.File("v.qza")));
  PlayerOutput r = Player(dir, kPlayer, {"-DEBUGDEVICE", "c", "v.qza"});
  EXPECT_EQ(r.out, "Opening script v.qza...failed\nError: This applet requires at least Corvalune 4.6!\n");
  dir.Write("x.qza", "plain text\n");
  r = Player(dir, kPlayer, {"-DEBUGDEVICE", "c", "x.qza"});
  EXPECT_EQ(r.out, "Opening script x.qza...failed\nError: x.qza is no Corvalune applet!\n");
  r = Player(dir, kPlayer, {"-DEBUGDEVICE", "c", "missing.qza"});
  // A missing file is reported before any progress line is opened, so no "failed" precedes the
  // message.
  EXPECT_EQ(r.out, "Error: File missing.qza does not exist!\n");
  // Without the debug device the requester's text goes to standard error.
  r = Player(dir, kPlayer, {"-QUIET", "x.qza"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "x.qza is no Corvalune applet!\n");
}

TEST(PlayerRoad, CompressedAppletLeavesNoTemporaryFile) {
  TempDir dir;
  TempDir tmp;
  Tool("hello --compress -o " + Quote(dir.File("h.qzz")));
  const PlayerOutput r = Player(dir, kPlayer, {"-DEBUGDEVICE", "c", "h.qzz"}, "TMPDIR=" + Quote(tmp.path().string()));
  // The third line names the file the applet was inflated into, which is gone afterwards.
  EXPECT_EQ(r.out.rfind("Opening script h.qzz...done\nCompiling script...done\nLoading applet ", 0), 0u) << r.out;
  // The inflated file's path is not predictable, so the output is checked on both sides of it.
  EXPECT_TRUE(r.out.ends_with("...done\nPreparing display...done\nAnd Action!\nhello\n")) << r.out;
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 0);
}

TEST(PlayerRoad, AppendedAppletRunsQuietlyAndIgnoresANamedFile) {
  TempDir dir;
  Tool("hello -o " + Quote(dir.File("h.qza")));
  Tool("append " + Quote(kPlayer) + " " + Quote(dir.File("h.qza")) + " -o " + Quote(dir.File("happ")));
  PlayerOutput r = Player(dir, dir.File("happ"), {"-DEBUGDEVICE", "c"});
  EXPECT_EQ(r.out, "hello\n");
  // If this file were opened, the run would print an error instead of the greeting.
  dir.Write("other.qza", "not an applet\n");
  r = Player(dir, dir.File("happ"), {"-DEBUGDEVICE", "c", "other.qza"});
  EXPECT_EQ(r.out, "hello\n");
}

TEST(PlayerRoad, CatalogBesideThePlayerReplacesAMessage) {
  TempDir dir;
  // The catalog must lie beside the executable, so a copy is used and the build folder stays
  // untouched.
  std::filesystem::copy_file(kPlayer, dir.File("corvalune"));
  std::filesystem::permissions(dir.File("corvalune"), std::filesystem::perms::owner_all);
  Tool("catalog " + Quote("8=Falsche Argumente %s %n!") + " -o " + Quote(dir.File("Corvalune.catalog")));
  const PlayerOutput r = Player(dir, dir.File("corvalune"),
                                {"-DEBUGDEVICE", "con", "-FULLSCREEN", "-FAKEFULLSCREEN", "g.qza"});
  // The %s is filled with empty text, which leaves two spaces, while %n stays as written.
  EXPECT_EQ(r.out, "Error: Falsche Argumente  %n!\n");
}

}  // namespace

namespace {

TEST(PlayerRoad, QzvmRunOpensRealLibraries) {
  TempDir dir;
  dir.Write("t.qzs", R"(
    .call 0, exitonerror, 0
    .call 0, playanim, 1
    .call 0, getlasterror, results=1
    .call 1, print, r0
    .call 0, exitonerror, 1
    .call 0, playanim, 1
    RETURN 0, 1
  )");
  const std::string assemble = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzasm.py -o " +
                               Quote(dir.File("t.qzb")) + " " + Quote(dir.File("t.qzs"));
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  const std::string runner = std::string(QZ_BINARY_DIR) + "/tools/qzvm-run/qzvm-run";
  PlayerOutput r = Player(dir, runner, {"--lib", "system", "--lib", "anim", "t.qzb"});
  EXPECT_EQ(r.out, "1001\nerror 1001 line 7\n");
  // This run is meant to fail, so it bypasses Player, which expects status 0.
  const std::string cmd = Quote(runner) + " --lib nosuch " + Quote(dir.File("t.qzb")) + " 2>/dev/null";
  const int raw = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 2);
}

}  // namespace
