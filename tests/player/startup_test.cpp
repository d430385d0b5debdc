/*
 * Runs the built player as a child process through the shell and compares its exit status and both
 * output streams with expected text. A parameterised table covers argument and configuration
 * errors, while separate tests cover a dump option and the four-byte offset embedded in the
 * executable. Each run takes place in its own temporary directory, where the configuration files
 * must be written before the player starts and where the captured streams land. The offset tests
 * work on the executable's bytes, patching a copy and leaving the built player as it is.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player/startup.h"
#include "runtime/case_names.h"
#include "runtime/temp_dir.h"

namespace {

struct PlayerRun {
  int status;
  std::string out;
  std::string err;
};

// Inside single quotes the shell treats everything but a quote as literal, so a quote closes the
// string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs a player executable in `cwd` with the arguments; collects exit status, standard output and error.
PlayerRun RunPlayerBinary(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args) {
  std::string cmd = "cd " + Quote(dir.path().string()) + " && " + Quote(exe);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " >" + Quote(dir.File("stdout.txt")) + " 2>" + Quote(dir.File("stderr.txt"));
  // The call waits for the command to finish, so both capture files are complete when they are
  // read below.
  int raw = std::system(cmd.c_str());
  // WEXITSTATUS gives 0 to 255, so -1 cannot be mistaken for a real exit status.
  PlayerRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(dir.File("stdout.txt")),
              ReadWholeFile(dir.File("stderr.txt"))};
  return r;
}

const std::string kPlayer = std::string(QZ_BINARY_DIR) + "/corvalune";

struct StartupCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

std::string Label(const StartupCase& c) {
  std::string out;
  for (const std::string& a : c.args) out += (out.empty() ? "" : " ") + a;
  return out.empty() ? "no arguments" : out;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartupCase; otherwise failures would print the parameter in a generic form.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << Label(c); }

class PlayerStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(PlayerStartup, ConsoleAndExitStatus) {
  TempDir dir;
  dir.Write("bad.ini", "9 = x\n");
  dir.Write("good.ini", "QUIET = yes\n");
  PlayerRun r = RunPlayerBinary(dir, kPlayer, GetParam().args);
  // Cases with an error message also expect status 0, so the console text is what tells failures
  // from a silent end.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerStartup,
    ::testing::Values(
        StartupCase{{}, "", ""},                     // no applet: a silent end
        StartupCase{{"-WINDOW", "-MYOPT"}, "", ""},  // options alone name no applet
        StartupCase{{"a.qza", "b.qza"}, "", "Wrong arguments specified!\n"},
        StartupCase{{"-DEPTH"}, "", "Wrong arguments specified!\n"},
        StartupCase{{"-FULLSCREEN", "-OWNSCREEN", "g.qza"}, "", "Wrong arguments specified!\n"},
        // The console reports errors once DEBUGDEVICE has been applied, which comes after the earlier checks.
        StartupCase{{"-DEBUGDEVICE", "con", "-FULLSCREEN", "-FAKEFULLSCREEN", "g.qza"},
                    "Error: Wrong arguments specified!\n",
                    ""},
        StartupCase{{"-DEBUGDEVICE", "con", "-FULLSCREEN", "-OWNSCREEN", "g.qza"}, "", "Wrong arguments specified!\n"},
        StartupCase{{"-BACKFILL", "COLOR", "g.qza"}, "", "Wrong backfill configuration!\n"},
        StartupCase{{"bad.qza"}, "", "Syntax error in configuration file!\n"},  // bad.ini lies beside it
        StartupCase{{"-COMPILE", "x", "-LINKFILES", "missing.txt", "g"}, "", "Cannot read file missing.txt !\n"}),
    CaseNamer());

// A plain TEST has no parameter and is listed under PlayerStartup, while the table's cases run
// under Cases/PlayerStartup.
TEST(PlayerStartup, DeveloperDumpEndsWithoutAnApplet) {
  TempDir dir;
  PlayerRun r = RunPlayerBinary(dir, kPlayer, {"-PRIVATE2", "consts.txt", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.File("consts.txt")));
}

// A copy of the player whose record names an appended applet at `offset`.
std::string PatchedPlayer(const TempDir& dir, uint32_t offset) {
  std::string bytes = ReadWholeFile(kPlayer);
  // The length is given explicitly because the marker ends in two NUL bytes, 30 characters plus 2,
  // which a plain literal conversion would drop.
  const std::string marker("Brackenmoorworks Entertainment\0\0", 32);
  std::size_t at = bytes.find(marker);
  // A missing or repeated marker leaves the place to patch undecided, so the empty path makes the
  // caller's assertion stop the test.
  if (at == std::string::npos || bytes.find(marker, at + 1) != std::string::npos) return "";
  // The offset is stored with its highest byte first: 1000 is 0x3E8 and becomes 00 00 03 E8.
  for (int i = 0; i < 4; ++i) bytes[at + 32 + i] = static_cast<char>(offset >> (24 - 8 * i));
  std::string path = dir.Write("player", bytes);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(PlayerStartup, TheRecordIsUniqueAndMarksNoAppletByDefault) {
  std::string bytes = ReadWholeFile(kPlayer);
  // The four bytes after the 32-byte marker are the ones PatchedPlayer overwrites; the rest of the
  // 45 bytes pins down the untouched record.
  std::string record("Brackenmoorworks Entertainment\0\0\xDE\xAD\xC0\xDE\xC0\xDE\xCA\xFE\xC0\xCA\xC0\x1A\0", 45);
  std::size_t at = bytes.find(record);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(record, at + 1), std::string::npos);
  EXPECT_EQ(ReadAppletOffsetRecord(), kQzNoAppletAppended);
}

TEST(PlayerStartup, AnAppendedAppletIgnoresANamedFileAndReadsTheIniBesideTheExecutable) {
  TempDir dir;
  std::string player = PatchedPlayer(dir, 1000);
  ASSERT_FALSE(player.empty());
  // Without arguments the player no longer ends silently: the executable itself is the applet.
  PlayerRun plain = RunPlayerBinary(dir, player, {});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.err, "");
  // Its configuration file is named after the executable; a named file's own .ini is not read.
  dir.Write("other.ini", "9 = x\n");
  // The conflicting screen options yield an error on standard output. Had other.ini been read
  // instead, its bad line would have given a syntax error on standard error, as in the table
  // above.
  dir.Write("player.ini", "DEBUGDEVICE = con\nFULLSCREEN = 1\nFAKEFULLSCREEN = yes\n");
  PlayerRun r = RunPlayerBinary(dir, player, {"other.qza"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error: Wrong arguments specified!\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
