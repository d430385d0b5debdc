/*
 * Checks the path from command-line words and configuration text to the settings the player runs
 * with. Parsing fills option slots and puts unknown names in a list of script arguments; a
 * configuration text parsed afterwards overrides the same slots. Applying then turns the slots
 * into numbers, flags and modes, and it is there that conflicts and bad values are found. Most
 * cases are table rows that start from a fresh pair of records, so no row depends on another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "player/options.h"
#include "runtime/case_names.h"
#include "runtime/reader/config.h"
#include "runtime/temp_dir.h"

namespace {

// A zero-filled configuration pair with start-up's defaults, freed after the test.
struct Configs {
  qzMemoryPtr<qzCmdLineConfig> config = AllocRecord<qzCmdLineConfig>();
  qzMemoryPtr<qzAppletInfo> applet = AllocRecord<qzAppletInfo>();
  qzOptionArray options;
  Configs() {
    config->masterVolume = 30;
    config->exeTypeBits = 0x200;
    SetAppletDisplayDefaults(applet.get());
  }
  // A destructor's body runs before its members are destroyed, so what hangs off the two records
  // is freed while the records still exist. private3 is missing from the list because its text is
  // stored inside the record.
  ~Configs() {
    FreeScriptArguments(config.get());
    FreeMemory(config->private1);
    FreeMemory(config->private2);
    FreeAppletLists(applet.get());
  }
  int Parse(std::vector<std::string_view> words) { return ParseArguments(words, options, config.get()); }
  int Apply() { return ApplyOptions(config.get(), options, applet.get()); }
  std::vector<std::pair<std::string, std::string>> ScriptArguments() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (qzScriptArgument* a = config->scriptArguments; a; a = a->next)
      out.emplace_back(a->name, a->value ? a->value : "<none>");
    return out;
  }
};

using Args = std::vector<std::pair<std::string, std::string>>;

// Names match whole and without regard to case. Slot numbers are not row positions: the table has
// 46 rows, yet PRIVATE3 has slot 50.
TEST(OptionTable, HasTheFortySixRowsWithTheirSlots) {
  EXPECT_EQ(OptionTable().size(), 46u);
  EXPECT_EQ(FindOption("window")->index, kOptWindow);
  EXPECT_EQ(FindOption("SmoothScale")->index, 40);
  EXPECT_EQ(FindOption("PRIVATE3")->index, 50);
  EXPECT_EQ(FindOption("LINKFONTS")->kind, kOptionValue);
  EXPECT_EQ(FindOption("WINDOWS"), nullptr);
}

struct ArgCase {
  std::vector<std::string_view> words;
  int result;
  const char* fileName;  // null: none
  Args scriptArgs;
};

std::string JoinWords(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) out += (out.empty() ? "" : " ") + std::string(w);
  return out.empty() ? "none" : out;
}

std::string Label(const ArgCase& c) { return JoinWords(c.words); }
// GoogleTest finds PrintTo through the type's namespace and uses it to show the parameter when a
// case fails.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << Label(c); }

class ArgumentTable : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentTable, FileNameScriptArgumentsAndErrors) {
  const ArgCase& c = GetParam();
  Configs cfg;
  EXPECT_EQ(cfg.Parse(c.words), c.result);
  // After an error the slots and the list may be half filled, so nothing more is compared.
  if (c.result != 0) return;
  EXPECT_EQ(cfg.options[kOptFileName].set, c.fileName != nullptr);
  if (c.fileName) {
    EXPECT_EQ(cfg.options[kOptFileName].value, c.fileName);
  }
  EXPECT_EQ(cfg.ScriptArguments(), c.scriptArgs);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentTable,
    ::testing::Values(
        ArgCase{{}, 0, nullptr, {}}, ArgCase{{"game.qza"}, 0, "game.qza", {}},
        ArgCase{{"my game.qza"}, 0, "my game.qza", {}},  // one argument, blanks and all
        ArgCase{{"a.qza", "b.qza"}, kErrWrongArguments, nullptr, {}},
        ArgCase{{"-DEPTH"}, kErrWrongArguments, nullptr, {}},  // a value option ending the line
        ArgCase{{"-DEPTH", "-WINDOW"}, kErrWrongArguments, nullptr, {}},
        ArgCase{{"-DEPTH="}, kErrWrongArguments, nullptr, {}},
        ArgCase{{"-MYOPTION", "hello"}, 0, nullptr, {{"MYOPTION", "hello"}}},
        ArgCase{{"-MYOPTION", "-WINDOW"}, 0, nullptr, {{"MYOPTION", "<none>"}}},
        ArgCase{{"-MYOPTION", "game.dat"}, 0, nullptr, {{"MYOPTION", "game.dat"}}},
        ArgCase{{"-MYOPTION"}, 0, nullptr, {{"MYOPTION", "<none>"}}},
        ArgCase{{"game.dat", "-a=1", "-b", "-c", "x y"}, 0, "game.dat", {{"a", "1"}, {"b", "<none>"}, {"c", "x y"}}},
        ArgCase{{"-WINDOW", "game.dat"}, 0, "game.dat", {}},
        ArgCase{{"-PICXPOS=-20", "g"}, 0, "g", {}},  // a value that begins with '-'
        ArgCase{{"-OPT=\"quoted value\""}, 0, nullptr, {{"OPT", "quoted value"}}},
        ArgCase{{"-OPT=\"unclosed"}, kErrWrongArguments, nullptr, {}}, ArgCase{{"-"}, 0, nullptr, {{"", "<none>"}}},
        ArgCase{{"say \"hi\""}, 0, "say \"hi\"", {}}),
    CaseNamer());

TEST(Arguments, ValuesAndSwitchesReachTheirSlots) {
  Configs cfg;
  ASSERT_EQ(cfg.Parse({"-DEPTH", "8", "-scrwidth=640", "-QUIET", "-DEBUGDEVICE", "con", "applet.qza"}), 0);
  EXPECT_EQ(cfg.options[kOptDepth].value, "8");
  EXPECT_EQ(cfg.options[kOptScrWidth].value, "640");
  EXPECT_TRUE(cfg.options[kOptQuiet].set);
  EXPECT_EQ(cfg.options[kOptDebugDevice].value, "con");
  EXPECT_EQ(cfg.options[kOptFileName].value, "applet.qza");
  ASSERT_EQ(cfg.Apply(), 0);
  EXPECT_EQ(cfg.applet->screenDepth, 8);
  EXPECT_EQ(cfg.applet->screenWidth, 640);
  EXPECT_EQ(cfg.config->quiet, 1u);
  EXPECT_EQ(cfg.config->debugDevice, 1u);
}

TEST(Arguments, LongArgumentLinesHaveNoLimit) {
  Configs cfg;
  std::string longValue(10000, 'v');
  ASSERT_EQ(cfg.Parse({"-OPT", longValue, "-PRIVATE3", longValue}), 0);
  EXPECT_EQ(cfg.ScriptArguments(), (Args{{"OPT", longValue}}));
  // Parsing accepts any length; the cut to 255 characters happens here, when the value is copied
  // into the fixed text.
  ASSERT_EQ(cfg.Apply(), 0);
  EXPECT_EQ(std::strlen(cfg.config->private3), 255u);  // the fixed text holds 255 characters and its zero
}

struct ApplyCase {
  std::vector<std::string_view> words;
  int result;
  uint32_t displayMode;
};

std::string Label(const ApplyCase& c) { return JoinWords(c.words); }
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << Label(c); }

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTable, ModesAndConflicts) {
  const ApplyCase& c = GetParam();
  Configs cfg;
  // Each row must parse without error, so an error code in the table comes from Apply.
  ASSERT_EQ(cfg.Parse(c.words), 0);
  EXPECT_EQ(cfg.Apply(), c.result);
  if (c.result == 0) {
    EXPECT_EQ(cfg.applet->displayMode, c.displayMode);
  }
}

// Full screen wins over -WINDOW and -PUBSCREEN, but clashes with -OWNSCREEN and -FAKEFULLSCREEN. A
// backfill needs its matching values: a gradient with a start colour alone fails, and so does a
// picture given both a brush and a brush file. In numbers, "abc" is no value at all, while "$" is
// a hexadecimal prefix without digits, hence two different errors. Executable types must match in
// full, though a trailing '+' is accepted.
INSTANTIATE_TEST_SUITE_P(
    Apply, ApplyTable,
    ::testing::Values(
        ApplyCase{{}, 0, 0}, ApplyCase{{"-WINDOW"}, 0, 1},
        ApplyCase{{"-FULLSCREEN", "-OWNSCREEN"}, kErrWrongArguments, 0}, ApplyCase{{"-WINDOW", "-FULLSCREEN"}, 0, 2},
        ApplyCase{{"-OWNSCREEN"}, 0, 5}, ApplyCase{{"-FAKEFULLSCREEN"}, 0, 6},
        ApplyCase{{"-FAKEFULLSCREEN", "-FULLSCREEN"}, kErrWrongArguments, 0},
        ApplyCase{{"-PUBSCREEN", "Workbench"}, 0, 1}, ApplyCase{{"-PUBSCREEN", "x", "-FULLSCREEN"}, 0, 2},
        ApplyCase{{"-AUTOSCALE", "-LAYERSCALE"}, kErrWrongArguments, 0},
        ApplyCase{{"-DEPTH", "abc"}, kErrValueExpected, 0}, ApplyCase{{"-DEPTH", "$"}, kErrGeneralSyntax, 0},
        ApplyCase{{"-BACKFILL", "GRADIENT", "-STARTCOLOR", "$FF0000"}, kErrWrongBackfill, 0},
        ApplyCase{{"-BACKFILL", "PLAID"}, kErrWrongBackfill, 0},
        ApplyCase{{"-BACKFILL", "COLOR"}, kErrWrongBackfill, 0},
        ApplyCase{{"-BACKFILL", "TEXTURE"}, kErrWrongBackfill, 0},
        ApplyCase{{"-BACKFILL", "PICTURE", "-BRUSH", "1", "-BRUSHFILE", "a.png"}, kErrWrongBackfill, 0},
        ApplyCase{{"-EXETYPE", "MAC"}, kErrUnknownExecutableType, 0}, ApplyCase{{"-EXETYPE", "MACOS+"}, 0, 0},
        ApplyCase{{"-EXETYPE", "LINUX+NONE"}, kErrUnknownExecutableType, 0}),
    CaseNamer());

// A percentage is stored as a negative number, so 50% becomes -50 while 480 stays a size in its
// own right. Without a scale mode the size and the smoothing flag are ignored without an error.
TEST(Apply, ScaleSizesNeedAScaleModeAndTakePercentages) {
  Configs a;
  ASSERT_EQ(a.Parse({"-AUTOSCALE", "-SCALEWIDTH", "50%", "-SCALEHEIGHT", "480", "-SMOOTHSCALE"}), 0);
  ASSERT_EQ(a.Apply(), 0);
  EXPECT_EQ(a.applet->scaleWidth, -50);
  EXPECT_EQ(a.applet->scaleHeight, 480);
  EXPECT_EQ(a.applet->displayFlags, 0x40u | 0x80u);
  Configs b;
  ASSERT_EQ(b.Parse({"-SCALEWIDTH", "50%", "-SMOOTHSCALE"}), 0);
  ASSERT_EQ(b.Apply(), 0);
  EXPECT_EQ(b.applet->scaleWidth, 0);
  EXPECT_EQ(b.applet->displayFlags, 0u);
}

TEST(Apply, FlagsBackfillVolumeAndExeType) {
  Configs cfg;
  ASSERT_EQ(cfg.Parse({"-BORDERLESS",   "-SIZEABLE",   "-FIXED",    "-NOHIDE",     "-HIDEPOINTER",  "-NOMODESWITCH",
                       "-USEQUARTZ",    "-LAYERSCALE", "-BACKFILL", "gradient",    "-STARTCOLOR",   "$FF0000",
                       "-ENDCOLOR",     "0xFFFFFFFF",  "-PICXPOS",  "$-10",        "-SCALEPICTURE", "-MASTERVOLUME",
                       "%1000",         "-NOSOUND",    "-EXETYPE",  "macos+WIN32", "-HIDETITLEBAR", "-OVERWRITE",
                       "-LOCKSETTINGS", "-COMPRESS",   "-COMPILE",  "out"}),
            0);
  ASSERT_EQ(cfg.Apply(), 0);
  // The first eight switches each add one bit here; -HIDETITLEBAR and -SCALEPICTURE go to fields
  // of their own.
  EXPECT_EQ(cfg.applet->displayFlags, 1u | 2u | 4u | 0x20u | 0x10u | 8u | 0x2000u | 0x100u);
  EXPECT_EQ(cfg.applet->backfill.kind, 2);
  EXPECT_EQ(cfg.applet->backfill.color, 0xFF0000u);
  EXPECT_EQ(cfg.applet->backfill.endColor, 0xFFFFFFFFu);
  // The prefix comes before the sign: "$-10" is hexadecimal, so -16. In the same way "%1000" is
  // binary and gives the volume 8.
  EXPECT_EQ(cfg.applet->backfill.x, -16);
  EXPECT_EQ(cfg.applet->backfill.y, kQzCenterPosition);
  EXPECT_EQ(cfg.applet->backfill.scale, 1);
  EXPECT_EQ(cfg.applet->backfill.transparency, -1);
  EXPECT_EQ(cfg.applet->hideTitleBar, 1);
  EXPECT_EQ(cfg.config->masterVolume, 8u);
  EXPECT_EQ(cfg.config->noSound, 1u);
  // The named types replace the default 0x200; had they been added to it, the result would be
  // 0x340.
  EXPECT_EQ(cfg.config->exeTypeBits, 0x140u);
  EXPECT_EQ(cfg.config->overwrite, 1u);
  EXPECT_EQ(cfg.config->lockSettings, 1u);
  EXPECT_EQ(cfg.config->compress, 1u);
  EXPECT_EQ(cfg.config->compileRequested, 1u);
}

// Without -BACKFILL the colour and position options are accepted but leave the defaults in place.
TEST(Apply, BackdropOptionsNeedBackfillAndPrivateValuesAreCopied) {
  Configs cfg;
  ASSERT_EQ(cfg.Parse({"-STARTCOLOR", "5", "-PICXPOS", "3", "-PRIVATE1", "cmds.txt", "-PRIVATE2", "consts.txt"}), 0);
  ASSERT_EQ(cfg.Apply(), 0);
  EXPECT_EQ(cfg.applet->backfill.kind, 0);
  EXPECT_EQ(cfg.applet->backfill.color, 0xFFFFFFFFu);
  EXPECT_EQ(cfg.applet->backfill.x, kQzCenterPosition);
  EXPECT_STREQ(cfg.config->private1, "cmds.txt");
  EXPECT_STREQ(cfg.config->private2, "consts.txt");
}

// Only a dot after the last slash starts an extension, so "dir.x/applet" gains ".ini" and keeps
// its directory. With several dots the last one counts.
TEST(ConfigFile, NameReplacesTheExtensionOfTheFilePart) {
  EXPECT_EQ(ConfigFileName("dir/my.game.dat"), "dir/my.game.ini");
  EXPECT_EQ(ConfigFileName("dir.x/applet"), "dir.x/applet.ini");
  EXPECT_EQ(ConfigFileName("/opt/player/corvalune"), "/opt/player/corvalune.ini");
  EXPECT_EQ(ConfigFileName("game.qza"), "game.ini");
}

TEST(ConfigFile, OverridesTheCommandLine) {
  Configs cfg;
  ASSERT_EQ(cfg.Parse({"-WINDOW", "-QUIET", "-DEPTH", "8", "g.qza"}), 0);
  // The lines cover the forms a switch value can take: no, 0 and off clear a switch, even one set
  // on the command line, while yes, 1, true and on set it, in any case. Blanks and the carriage
  // return around a value are dropped, but those inside it stay. The last line has no line end on
  // purpose.
  const char* text =
      "# comment line\n"
      "[section]\n"
      "WINDOW = no\n"
      "\tquiet=Yes   \r\n"
      "DEPTH = \"16\"\n"
      "NOSOUND = 1\n"
      "FIXED = 0\n"
      "SIZEABLE = true\n"
      "BORDERLESS = On\n"
      "HIDEPOINTER = off\n"
      "MyKey = some value with blanks  \n"
      "Empty =\n"
      "last=x";
  ASSERT_EQ(ParseConfigText(text, cfg.options, cfg.config.get()), 0);
  EXPECT_FALSE(cfg.options[kOptWindow].set);
  EXPECT_TRUE(cfg.options[kOptQuiet].set);
  EXPECT_EQ(cfg.options[kOptDepth].value, "16");
  EXPECT_TRUE(cfg.options[kOptNoSound].set);
  EXPECT_FALSE(cfg.options[kOptFixed].set);
  EXPECT_TRUE(cfg.options[kOptSizeable].set);
  EXPECT_TRUE(cfg.options[kOptBorderless].set);
  EXPECT_FALSE(cfg.options[kOptHidePointer].set);
  EXPECT_EQ(cfg.ScriptArguments(), (Args{{"MyKey", "some value with blanks"}, {"Empty", ""}, {"last", "x"}}));
  ASSERT_EQ(cfg.Apply(), 0);
  EXPECT_EQ(cfg.applet->displayMode, 0u);
  EXPECT_EQ(cfg.applet->screenDepth, 16);
}

struct SyntaxCase {
  const char* text;
  int result;
};

std::string Label(const SyntaxCase& c) {
  std::string out;
  // Line ends are spelled out so that a label stays on one line.
  for (const char* p = c.text; *p; ++p) out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  return out.empty() ? "empty" : out;
}
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << Label(c); }

class ConfigSyntaxTable : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(ConfigSyntaxTable, Result) {
  Configs cfg;
  EXPECT_EQ(ParseConfigText(GetParam().text, cfg.options, cfg.config.get()), GetParam().result) << GetParam().text;
}

// 127 characters is the longest key accepted. The table rows keep plain pointers into the joined
// lines, so these strings must live as long as the tests do.
const std::string kKey127(127, 'K');
const std::string kKey128(128, 'K');
const std::string kLine127 = kKey127 + "=1";
const std::string kLine128 = kKey128 + "=1";

// A quoted value must close on its own line. After it another complete pair may follow, as in KEY
// = "a" B = c, but stray text without '=' is an error. One bad line fails the whole text, even
// after good ones.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ConfigSyntaxTable,
    ::testing::Values(SyntaxCase{"", 0}, SyntaxCase{"\n\r\n  \t\n", 0}, SyntaxCase{"# only a comment", 0},
                      SyntaxCase{"1KEY = x", kErrSyntaxInConfigFile}, SyntaxCase{"KEY x", kErrSyntaxInConfigFile},
                      SyntaxCase{"KEY", kErrSyntaxInConfigFile}, SyntaxCase{"KEY = \"open", kErrSyntaxInConfigFile},
                      SyntaxCase{"KEY = \"split\nline\"", kErrSyntaxInConfigFile},
                      SyntaxCase{"\x01KEY = x", kErrSyntaxInConfigFile},
                      SyntaxCase{"KEY = x\n=y", kErrSyntaxInConfigFile}, SyntaxCase{"KEY = \"a\" B = c", 0},
                      SyntaxCase{"KEY = \"a\"junk", kErrSyntaxInConfigFile}, SyntaxCase{kLine127.c_str(), 0},
                      SyntaxCase{kLine128.c_str(), kErrSyntaxInConfigFile}),
    CaseNamer());

// A missing configuration file counts as an empty one, but a bad line is still reported. In the
// zero-byte case the length 10 is needed, as the string would otherwise stop at the zero itself;
// the \x01 behind it would be a syntax error if it were read.
TEST(ConfigFile, EmptyOrMissingFileIsAnEmptyConfiguration) {
  TempDir dir;
  Configs cfg;
  EXPECT_EQ(ReadConfigFile(dir.Write("empty.ini", "").c_str(), cfg.options, cfg.config.get()), 0);
  EXPECT_EQ(ReadConfigFile(dir.File("missing.ini").c_str(), cfg.options, cfg.config.get()), 0);
  EXPECT_EQ(ReadConfigFile(dir.Write("bad.ini", "9 = x").c_str(), cfg.options, cfg.config.get()),
            kErrSyntaxInConfigFile);
  // The text ends at a zero byte.
  EXPECT_EQ(ReadConfigFile(dir.Write("nul.ini", std::string("A = 1\0\x01 9", 10)).c_str(), cfg.options,
                           cfg.config.get()),
            0);
  // The destructor of Configs frees the list again, so the pointer has to be null afterwards.
  FreeScriptArguments(cfg.config.get());
  EXPECT_EQ(cfg.config->scriptArguments, nullptr);
}

// Both files add to the same list in reading order. Names are compared without regard to case and
// the first spelling stays, so A.PNG is dropped. Fonts lose their ".font" ending before the
// comparison, which makes TITLE a duplicate of title.font.
TEST(LinkList, NamesFontsAndDuplicates) {
  TempDir dir;
  Configs cfg;
  std::string files = dir.Write("files.txt", "a.png\n\n  \"with blank.iff\"  \r\nA.PNG\t\n");
  std::string fonts = dir.Write("fonts.txt", "title.font\nTITLE\nother\n");
  ASSERT_EQ(ReadLinkListFile(cfg.applet.get(), files.c_str(), false), 0);
  ASSERT_EQ(ReadLinkListFile(cfg.applet.get(), fonts.c_str(), true), 0);
  std::vector<std::string> names;
  for (qzLinkedFile* f = cfg.applet->linkedFiles; f; f = f->next) names.emplace_back(f->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "with blank.iff", "::font:title", "::font:other"}));
  // A name with a blank needs quotes, and they must close on the same line. Unlike a configuration
  // file, a link list that is missing is an error.
  EXPECT_EQ(ReadLinkListFile(cfg.applet.get(), dir.Write("b1", "a b\n").c_str(), false), kErrSyntaxInLinkFileDatabase);
  EXPECT_EQ(ReadLinkListFile(cfg.applet.get(), dir.Write("b2", "\"open\n\"").c_str(), false),
            kErrSyntaxInLinkFileDatabase);
  EXPECT_EQ(ReadLinkListFile(cfg.applet.get(), dir.File("none").c_str(), false), kErrCannotReadFile);
}

TEST(LinkList, OnlyReadWithCompile) {
  TempDir dir;
  std::string list = dir.Write("l.txt", "x.png\n");
  Configs without;
  ASSERT_EQ(without.Parse({"-LINKFILES", list}), 0);
  ASSERT_EQ(without.Apply(), 0);
  EXPECT_EQ(without.applet->linkedFiles, nullptr);
  Configs with;
  // The file list is read before the font list, so its entry is already in place when the missing
  // font list makes Apply fail. It stays with the applet, and the destructor frees it.
  ASSERT_EQ(with.Parse({"-COMPILE", "o", "-LINKFILES", list, "-LINKFONTS", dir.File("missing")}), 0);
  EXPECT_EQ(with.Apply(), kErrCannotReadFile);
  ASSERT_NE(with.applet->linkedFiles, nullptr);
  EXPECT_STREQ(with.applet->linkedFiles->name, "x.png");
}

}  // namespace
