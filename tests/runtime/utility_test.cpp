/*
 * Checks the number parser and the path splitter, mostly through tables whose rows each become a
 * test of their own. A literal row gives the value, the count of characters used and the error
 * code; a path row gives the file part and the folder left after cutting. Separate tests cover
 * what a table row can't express: underflow, views without a terminator, a process locale with a
 * decimal comma, and results that point into the caller's buffer.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "runtime/case_names.h"
#include "runtime/temp_dir.h"
#include "runtime/utility.h"

namespace {

struct LiteralCase {
  const char* text;
  double value;
  std::size_t used;
  int error;
};

// Parsing stops at the first character that doesn't fit: "%102" gives 2 after three characters,
// and "12.5e" leaves the unfinished exponent and uses four. Two minus signs around a prefix don't
// cancel, so "-$-FF" is -255. A lone "$" is a syntax error, yet a lone "%" is 0 without error.
const LiteralCase kLiterals[] = {
    {"$1F", 31, 3, 0},
    {"-$1F", -31, 4, 0},
    {"$-FF", -255, 4, 0},
    {"-$-FF", -255, 5, 0},
    {"$", 0, 1, kErrGeneralSyntax},
    {"$g", 0, 1, kErrGeneralSyntax},
    {"%101", 5, 4, 0},
    {"%", 0, 1, 0},
    {"%102", 2, 3, 0},
    {"-%11", -3, 4, 0},
    {"0x", 0, 2, kErrGeneralSyntax},
    {"0x1f", 31, 4, 0},
    {"0XfF,", 255, 4, 0},
    {"-0x10", -16, 5, 0},
    {"0", 0, 1, 0},
    {"-0", 0, 2, 0},
    {"0.5", 0.5, 3, 0},
    {"12.5e1", 125, 6, 0},
    {"12.5e", 12.5, 4, 0},
    {"7.", 7, 2, 0},
    {"50%", 50, 2, 0},
    {"-3.25xyz", -3.25, 5, 0},
    {"abc", 0, 0, kErrValueExpected},
    {"", 0, 0, kErrValueExpected},
    {"-", 0, 0, kErrValueExpected},
    {"--5", 0, 0, kErrValueExpected},
    {".5", 0, 0, kErrValueExpected},
    {" 5", 0, 0, kErrValueExpected},
    {"+5", 0, 0, kErrValueExpected},
    // Hex and binary saturate at 32 bits and never wrap negative.
    {"$FFFFFFFF", 4294967295.0, 9, 0},
    {"$100000000", 4294967295.0, 10, 0},
    {"$123456789ABCDEF0123", 4294967295.0, 20, 0},
    {"0x100000000", 4294967295.0, 11, 0},
    {"%111111111111111111111111111111111", 4294967295.0, 34, 0},
    {"-$FFFFFFFFFF", -4294967295.0, 12, 0},
    {"1e400", HUGE_VAL, 5, 0},
};

std::string Label(const LiteralCase& c) { return *c.text ? c.text : "empty"; }
// GoogleTest finds this overload through the argument's type and prints the literal instead of the
// struct's raw bytes.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << Label(c); }

class ParseNumberLiteralTable : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(ParseNumberLiteralTable, ValueUsedAndError) {
  const LiteralCase& c = GetParam();
  // Neither 99 appears in the table, so a row passes if the parser wrote both outputs, on success
  // as well as on error.
  std::size_t used = 99;
  int error = 99;
  double v = ParseNumberLiteral(c.text, &used, &error);
  EXPECT_EQ(v, c.value) << c.text;
  EXPECT_EQ(used, c.used) << c.text;
  EXPECT_EQ(error, c.error) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Literals, ParseNumberLiteralTable, ::testing::ValuesIn(kLiterals), CaseNamer());

TEST(ParseNumberLiteral, TinyDecimalUnderflowsTowardZero) {
  std::size_t used = 0;
  int error = 1;
  double v = ParseNumberLiteral("1e-400", &used, &error);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(used, 6u);
  EXPECT_EQ(error, 0);
}

TEST(ParseNumberLiteral, StopsAtTheEndOfAnUnterminatedView) {
  const char text[] = "123456";
  std::size_t used = 0;
  // Digits follow directly after the view, so a parser that ran on to the terminator would return
  // 123456.
  EXPECT_EQ(ParseNumberLiteral(std::string_view(text, 3), &used, nullptr), 123);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(ParseNumberLiteral(std::string_view(text, 3), nullptr, nullptr), 123);
}

// A locale with a decimal comma: an installed one, or one compiled into `dir` for this process.
const char* UseDecimalCommaLocale(const TempDir& dir) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  for (const char* n : names) {
    // A successful call already switches the process to that locale, so the caller has to set it
    // back.
    if (std::setlocale(LC_NUMERIC, n) != nullptr) return n;
  }
  std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return nullptr;
  // LOCPATH tells the C library where to look for the locale just compiled, so it must be set
  // before setlocale is called.
  setenv("LOCPATH", dir.path().c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
}

TEST(ParseNumberLiteral, IgnoresTheProcessLocale) {
  TempDir dir;
  if (UseDecimalCommaLocale(dir) == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
  // Under a decimal comma strtod stops at the point and returns 12, which proves that the test
  // runs under the condition it is about.
  ASSERT_EQ(std::strtod("12.5", nullptr), 12.0);  // the locale is in force
  std::size_t used = 0;
  double v = ParseNumberLiteral("12.5e1", &used, nullptr);
  double tiny = ParseNumberLiteral("1.5e-400", nullptr, nullptr);
  // Restores the locale before the results are checked, so the comparisons and later tests run
  // under "C" again.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(v, 125);
  EXPECT_EQ(used, 6u);
  EXPECT_EQ(tiny, 0.0);
}

struct PathCase {
  const char* path;
  const char* filePart;
  const char* folder;
};

// The last slash or backslash splits the path, even with a colon behind it: "a:b/c:d" gives "c:d".
// Without a slash the first colon splits, so "a:b:c" gives "b:c" and an empty folder. A leading
// "/", "./" or "../" keeps its slash when nothing else is left of the folder.
const PathCase kPaths[] = {
    {"dir/", "", "dir"},
    {"vol:file", "file", ""},
    {"PROGDIR:data/pic.iff", "pic.iff", "PROGDIR:data"},
    {"x", "x", ""},
    {"/", "/", "/"},
    {"", "", ""},
    {"a/b/c", "c", "a/b"},
    {"a\\b\\c", "c", "a\\b"},
    {"file", "file", ""},
    {"/file", "file", "/"},
    {"//usr/lib", "lib", "//usr"},
    {"./file", "file", "./"},
    {"../file", "file", "../"},
    {"./a/b", "b", "./a"},
    {"a:b/c:d", "c:d", "a:b"},
    {"a:b:c", "b:c", ""},
};

std::string Label(const PathCase& c) { return *c.path ? c.path : "empty"; }
void PrintTo(const PathCase& c, std::ostream* os) { *os << Label(c); }

class PathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTable, FilePartAndFolder) {
  const PathCase& c = GetParam();
  EXPECT_EQ(FindFilePart(std::string_view(c.path)), c.filePart) << c.path;
  EXPECT_STREQ(FindFilePart(c.path), c.filePart) << c.path;
  // FindPathPartEnd returns a position inside its argument, so the folder is obtained by writing a
  // terminator there, and that needs a writable copy.
  std::string cut(c.path);
  *FindPathPartEnd(cut.data()) = '\0';
  EXPECT_STREQ(cut.c_str(), c.folder) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Paths, PathTable, ::testing::ValuesIn(kPaths), CaseNamer());

TEST(FindFilePart, PointsIntoThePath) {
  char path[] = "dir/sub/name.txt";
  // "dir/" and "sub/" take four characters each, so the name starts at index 8 of the caller's own
  // array.
  EXPECT_EQ(FindFilePart(path), path + 8);
}

}  // namespace
