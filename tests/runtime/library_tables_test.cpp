// The eighteen libraries' tables: counts, registration as lower-case globals, constants and the two dumps.
#include <fstream>
#include <set>
#include <sstream>

#include "base/error_codes.h"
#include "player/libraries.h"
#include "road_fixture.h"
#include "runtime/road/commands.h"
#include "temp_dir.h"

namespace {

// Holds one library's command and constant tables with the row counts they must have. A null
// constants pointer stands for a library with no constant table, so readers of this field test it
// before walking rows.
struct Expected {
  const char* name;
  const qzCommand* commands;
  const qzConstant* constants;
  int commandCount;
  int constantCount;
};

// Row order matters: the count test compares row i with kQzLibraryTable[i] and with the i-th
// record in the list that opening the libraries builds. A new library needs its row at the same
// position here, and the totals 459 and 496 further down change with its commands.
const Expected kExpected[] = {
    {"string", gStringCommands, nullptr, 26, 0},
    {"math", gMathCommands, gMathConstants, 47, 1},
    {"graphics", gGraphicsCommands, gGraphicsConstants, 27, 134},
    {"draw", gDrawCommands, gDrawConstants, 11, 27},
    {"moveobject", gMoveObjectCommands, gMoveObjectConstants, 5, 7},
    {"dos", gDosCommands, gDosConstants, 52, 32},
    {"event", gEventCommands, gEventConstants, 45, 24},
    {"system", gSystemCommands, gSystemConstants, 57, 44},
    {"layers", gLayersCommands, nullptr, 25, 0},
    {"text", gTextCommands, gTextConstants, 23, 20},
    {"anim", gAnimCommands, nullptr, 18, 0},
    {"display", gDisplayCommands, gDisplayConstants, 13, 9},
    {"sound", gSoundCommands, gSoundConstants, 35, 6},
    {"brush", gBrushCommands, gBrushConstants, 34, 10},
    {"bgpic", gBGPicCommands, nullptr, 14, 0},
    {"transitionfx", gTransitionFxCommands, gTransitionFxConstants, 9, 145},
    {"sprite", gSpriteCommands, nullptr, 9, 0},
    {"memblock", gMemblockCommands, nullptr, 9, 0},
};

// A file that can't be opened gives an empty vector, so callers check the size or the content
// rather than an open error.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

class LibraryTables : public RoadTest {};

// Walks three sequences in step: the expected rows, the static library table and the linked
// records that SetUp created by opening the libraries.
TEST_F(LibraryTables, CountsPerLibraryInOpeningOrder) {
  int total = 0;
  const qzLibraryRecord* record = FirstLibraryRecord();
  for (int i = 0; i < kQzLibraryCount; ++i) {
    const Expected& e = kExpected[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(kQzLibraryTable[i].name, e.name);
    EXPECT_EQ(CountCommands(e.commands), e.commandCount);
    EXPECT_EQ(e.constants ? CountConstants(e.constants) : 0, e.constantCount);
    // Must be an ASSERT, because the next lines dereference the record and a list that is too
    // short would crash the test.
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, e.name);
    // Compares addresses, not contents: the record has to point at the library's own table.
    EXPECT_EQ(record->commands, e.commands);
    record = record->next;
    total += e.commandCount;
  }
  // After the last library the list must end, which catches a library opened twice or an extra
  // one.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(total, 459);
  // The table carries one row beyond kQzLibraryCount, whose null name ends it for code that walks
  // without a count.
  EXPECT_EQ(kQzLibraryTable[kQzLibraryCount].name, nullptr);
}

// Commands of different libraries share one global namespace under lower-case names, so two
// spellings that differ just in case would collide there. One set spans all the libraries to catch
// that.
TEST_F(LibraryTables, CommandNamesAreUniqueWithoutRegardToCase) {
  std::set<std::string> seen;
  for (const Expected& e : kExpected)
    for (const qzCommand* row = e.commands; row->name; ++row) {
      std::string lower = row->name;
      // The cast to unsigned char is needed because std::tolower is undefined for negative char
      // values other than EOF.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(seen.insert(lower).second) << row->name;
    }
}

TEST_F(LibraryTables, CommandsAreLowerCaseGlobalsAndConstantsLiveInTheRegistry) {
  VmPushString(L, "displaybrush");
  VmGetTable(L, kVmGlobalsIndex);
  EXPECT_TRUE(VmIsCommand(L, -1));
  // Global lookup is exact, so the table's own mixed-case spelling finds nothing; the command is
  // stored as "displaybrush".
  VmPushString(L, "DisplayBrush");
  VmGetTable(L, kVmGlobalsIndex);
  EXPECT_EQ(VmType(L, -1), kVmTagNil);
  VmPushString(L, "pi");
  VmGetTable(L, kVmGlobalsIndex);
  EXPECT_EQ(VmType(L, -1), kVmTagNil);
  VmSetTop(L, 0);

  for (const char* name : {"PI", "pi", "Pi"}) {
    double v = 0;
    // Starts as a non-null pointer so that the null check below proves the lookup cleared it: a
    // numeric constant reports no string.
    const char* s = "untouched";
    EXPECT_EQ(VmLookupConstant(L, name, &s, &v), 1) << name;
    EXPECT_EQ(v, 3.141592653589793);
    EXPECT_EQ(s, nullptr);
  }
  double v = 0;
  EXPECT_EQ(VmLookupConstant(L, "NOSUCHCONSTANT", nullptr, &v), 0);
  EXPECT_EQ(VmLookupConstant(L, "center", nullptr, &v), 1);
  EXPECT_EQ(v, -100000);
  EXPECT_EQ(VmLookupConstant(L, "notransparency", nullptr, &v), 1);
  // The largest unsigned 32-bit value must come back positive; a trip through a signed 32-bit
  // integer would turn it into -1.
  EXPECT_EQ(v, 4294967295.0);
  EXPECT_EQ(VmLookupConstant(L, "randomeffect", nullptr, &v), 1);
  EXPECT_EQ(v, 140);
  EXPECT_EQ(VmLookupConstant(L, "scrollwest", nullptr, &v), 1);
  EXPECT_EQ(v, 47);
  // The constant lookups must leave nothing behind on the machine's stack, which was emptied
  // before them.
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(LibraryTables, StringConstantsAndLookupWithoutOutputs) {
  // A row is name, string, number. A non-null string makes a string constant, otherwise the number
  // counts, and a null name ends the table.
  static const qzConstant kRows[] = {{"GREETING", "hello", 0},
                                     {"TWICE", nullptr, 1},
                                     {"TWICE", nullptr, 2},
                                     {nullptr, nullptr, 0}};
  ASSERT_EQ(Guarded([&] { VmRegisterConstants(L, kRows); }), 0);
  const char* s = nullptr;
  // -1 is a marker that no row holds, so an unwanted write to the number would show.
  double n = -1;
  EXPECT_EQ(VmLookupConstant(L, "greeting", &s, &n), 1);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(n, -1);  // a string sets no number
  EXPECT_EQ(VmLookupConstant(L, "twice", nullptr, &n), 1);
  EXPECT_EQ(n, 2);  // a later row replaces an earlier one
  EXPECT_EQ(VmLookupConstant(L, "greeting", nullptr, nullptr), 1);
}

TEST_F(LibraryTables, UnbuiltCommandsAnswer1001) {
  EXPECT_EQ(UnimplementedCommand(L), kErrUnimplementedCommand);
  VmPushString(L, "playanim");
  VmGetTable(L, kVmGlobalsIndex);
  // Compares the handler's address, so this check stands while playanim is bound to the shared
  // handler. Once the command gets a handler of its own, another unbuilt command has to take its
  // place here.
  EXPECT_EQ(VmToCommand(L, -1), &UnimplementedCommand);
  VmSetTop(L, 0);
}

// Any letter case is accepted and the table's spelling comes back, so "displaybrush" yields
// "DisplayBrush"; an unknown name yields null.
TEST_F(LibraryTables, CommandSpellingFromTheTables) {
  EXPECT_STREQ(FindCommandSpelling("displaybrush"), "DisplayBrush");
  EXPECT_STREQ(FindCommandSpelling("CRC32"), "CRC32");
  EXPECT_EQ(FindCommandSpelling("nosuch"), nullptr);
}

TEST_F(LibraryTables, NamedLibraryTableAndUpvalues) {
  // Static so that the handler below can write to it without a capture; a lambda with captures
  // would not convert to a plain function pointer.
  static int seen = 0;
  static const qzCommand kRows[] = {{"ShowUp",
                                     [](qzVmState* L) {
                                       seen = static_cast<int>(VmToNumber(L, VmUpvalueIndex(1)));
                                       return 0;
                                     }},
                                    {nullptr, nullptr}};
  ASSERT_EQ(Guarded([&] {
              // The upvalue has to be on the stack before the call, whose last argument says how
              // many values to take from it.
              VmPushNumber(L, 42);
              VmRegisterLibrary(L, "mylib", kRows, 1);
            }),
            0);
  ASSERT_EQ(VmGetTop(L), 1);  // the library table stays, the upvalue is gone
  EXPECT_EQ(VmType(L, 1), kVmTagTable);
  VmSetTop(L, 0);
  VmPushString(L, "mylib");
  VmGetTable(L, kVmGlobalsIndex);
  ASSERT_EQ(VmType(L, -1), kVmTagTable);
  VmPushString(L, "showup");
  // The key just pushed sits at -1, which moves the library table to -2.
  VmGetTable(L, -2);
  ASSERT_TRUE(VmIsCommand(L, -1));
  EXPECT_EQ(Guarded([&] { VmCall(L, 0, 0); }), 0);
  EXPECT_EQ(seen, 42);
  VmSetTop(L, 0);
}

TEST_F(LibraryTables, CommandNameDump) {
  TempDir dir;
  const std::string path = dir.File("c.txt");
  EXPECT_EQ(DumpCommandNames(path.c_str()), 1);
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 496u);  // 18 headers, 18 counts, 459 names, the end line
  EXPECT_EQ(lines[0], "::string");
  EXPECT_EQ(lines[1], "26");
  EXPECT_EQ(lines[2], "LowerStr");
  EXPECT_EQ(lines[28], "::math");
  EXPECT_EQ(lines[29], "47");
  EXPECT_EQ(lines[30], "Abs");
  EXPECT_EQ(lines.back(), "::end");
  // The dump doesn't create folders, and a file it can't open is reported as 0.
  EXPECT_EQ(DumpCommandNames(dir.File("missing/c.txt").c_str()), 0);
}

TEST_F(LibraryTables, ConstantNameDump) {
  TempDir dir;
  const std::string path = dir.File("k.txt");
  DumpConstantNames(L, path.c_str());
  const std::vector<std::string> lines = ReadLines(path);
  const std::set<std::string> names(lines.begin(), lines.end());
  // The set drops duplicates, so equal sizes prove that no name was written twice.
  EXPECT_EQ(names.size(), lines.size());
  EXPECT_TRUE(names.count("pi"));
  EXPECT_TRUE(names.count("center"));
  EXPECT_FALSE(names.count("PI"));
  // 459 rows, of which some names repeat across libraries (a later row replaces an earlier one).
  std::set<std::string> expected;
  for (const Expected& e : kExpected)
    if (e.constants)
      for (const qzConstant* row = e.constants; row->name; ++row) {
        std::string lower = row->name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        expected.insert(lower);
      }
  // Both sides are sets, so the order of the dump is not checked. A name shared by several
  // libraries counts once, which can leave fewer than 459 entries.
  EXPECT_EQ(names, expected);
}

TEST_F(LibraryTables, OpenByName) { EXPECT_EQ(OpenLibraryByName(L, "nosuch"), kErrWrongUsage); }

}  // namespace
