// The command glue, option tags, messages and catalogs, and the error road of commands run from chunks.
#include <cstring>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "base/memory.h"
#include "road_fixture.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"
#include "temp_dir.h"

namespace {

// Calls the glue functions directly, with arguments laid out on the VM stack as a command finds
// them. Num, Str and Nil return closures instead of pushing at once, because WithArgs has to clear
// the stack before the first push. The order of the list is the order of the arguments.
class CommandGlue : public RoadTest {
 protected:
  // Sets the frame's arguments, then runs f guarded: 0 or the raised code.
  template <class F>
  int WithArgs(std::initializer_list<std::function<void()>> pushes, F f) {
    // Drops what an earlier call left behind, so that the first push lands at index 1, where the
    // tested functions look for it.
    VmSetTop(L, 0);
    for (const auto& p : pushes) p();
    return Guarded(f);
  }
  std::function<void()> Num(double v) {
    return [this, v] { VmPushNumber(L, v); };
  }
  std::function<void()> Str(const char* s) {
    return [this, s] { VmPushString(L, s); };
  }
  std::function<void()> Nil() {
    return [this] { VmPushNil(L); };
  }
};

// A maximum of 0 has two meanings. With a minimum of 0 it allows no arguments, so {1, 0, 0} is too
// many; with a higher minimum it sets no upper limit, so {5, 1, 0} passes.
TEST_F(CommandGlue, ArgumentCounts) {
  const struct {
    int n, min, max, code;
  } cases[] = {{0, 0, 0, 0},
               {1, 0, 0, kErrTooManyArguments},
               {0, 1, 0, kErrNotEnoughArguments},
               {5, 1, 0, 0},
               {1, 2, 3, kErrNotEnoughArguments},
               {3, 2, 3, 0},
               {4, 2, 3, kErrTooManyArguments},
               {2, 0, 2, 0}};
  for (const auto& c : cases) {
    VmSetTop(L, 0);
    for (int i = 0; i < c.n; ++i) VmPushNumber(L, i);
    EXPECT_EQ(Guarded([&] { CheckArgCount(L, c.min, c.max); }), c.code) << c.n << " " << c.min << ".." << c.max;
  }
}

// A reference is either a number with handle 0, or a pointer stored as the handle with number 0.
// Fractions are cut off toward zero: 3.9 gives 3, and below -7.5 gives -7, not -8.
TEST_F(CommandGlue, ObjectReferencesAndNewIds) {
  qzObjectId id;
  ASSERT_EQ(WithArgs({Num(3.9)}, [&] { id = GetObjectRef(L, 1); }), 0);
  EXPECT_EQ(id.number, 3);
  EXPECT_EQ(id.handle, 0u);
  int marker = 0;
  ASSERT_EQ(WithArgs({[&] { VmPushPointer(L, &marker); }}, [&] { id = GetObjectRef(L, 1); }), 0);
  EXPECT_EQ(id.number, 0);
  EXPECT_EQ(id.handle, reinterpret_cast<uintptr_t>(&marker));
  EXPECT_EQ(WithArgs({Str("abc")}, [&] { GetObjectRef(L, 1); }), kErrNumberExpectedInArgument);

  bool automatic = false;
  int32_t n = -1;
  // Nil asks for an automatic id. The flag carries that request, since the returned number is a
  // plain 0.
  ASSERT_EQ(WithArgs({Nil()}, [&] { n = GetNewObjectId(L, 1, &automatic); }), 0);
  EXPECT_TRUE(automatic);
  EXPECT_EQ(n, 0);
  // The flag is still true from the call before, so this also shows that an explicit id sets it
  // back to false.
  ASSERT_EQ(WithArgs({Num(-7.5)}, [&] { n = GetNewObjectId(L, 1, &automatic); }), 0);
  EXPECT_FALSE(automatic);
  EXPECT_EQ(n, -7);
}

// A percentage is taken of the base: 50% of 640 is 320. Above 100% needs over100, while exactly
// 100% ("1e2%" of 10 gives 10) passes without it. A negative percentage is refused even with
// over100. Leading blanks and trailing letters are tolerated, but text without a leading number is
// an error.
TEST_F(CommandGlue, NumberOrPercent) {
  const struct {
    const char* text;
    double base;
    bool over100;
    double value;
    int code;
    bool fraction;
  } cases[] = {
      {"50%", 640, false, 320, 0, false},
      {"150%", 640, false, 0, kErrInvalidPercentFormat, false},
      {"150%", 640, true, 960, 0, false},
      {"-5%", 640, true, 0, kErrInvalidPercentFormat, false},
      {"12px", 640, false, 12, 0, false},
      {"25%", 0, false, 0.25, 0, true},
      {"abc", 640, false, 0, kErrInvalidPercentFormat, false},
      {" 7", 640, false, 7, 0, false},
      {"1e2%", 10, false, 10, 0, false},
  };
  // With a base of 0 there is nothing to take the percentage of, so "25%" comes back as 0.25 and
  // the fraction flag tells the caller to scale it later.
  for (const auto& c : cases) {
    double v = -1;
    bool fraction = false;
    // The leading 1 is a filler that moves the tested value to index 2. The failing cases can then
    // show that the reported argument number is the real index and not a fixed 1.
    const int code = WithArgs({Num(1), Str(c.text)},
                              [&] { v = GetNumberOrPercentArg(L, 2, c.base, c.over100, &fraction); });
    EXPECT_EQ(code, c.code) << c.text;
    if (code == 0) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(fraction, c.fraction) << c.text;
    } else {
      EXPECT_EQ(gErrorState.number, 2) << c.text;  // the argument index
    }
  }
  // A real number skips the percent parsing and nil counts as 0. The fraction pointer may be null
  // when the caller has no use for the flag.
  double v = -1;
  EXPECT_EQ(WithArgs({Num(42)}, [&] { v = GetNumberOrPercentArg(L, 1, 640, false, nullptr); }), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(WithArgs({Nil()}, [&] { v = GetNumberOrPercentArg(L, 1, 640, false, nullptr); }), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(WithArgs({[&] { VmNewTable(L); }}, [&] { GetNumberOrPercentArg(L, 1, 640, false, nullptr); }),
            kErrStringOrNumberExpectedInArgument);
}

// The length counts the '#' too, so "#CENTER" gives 7 and a parser can step over the whole name.
// Case does not matter, and the name ends at the first character that cannot belong to it, here
// the ')' in "#center)+1".
TEST_F(CommandGlue, ConstantNames) {
  std::size_t length = 0;
  double v = 0;
  const char* s = "x";
  // The string pointer starts as "x" to show that a numeric constant sets it to null, which is how
  // a caller tells the two kinds apart.
  EXPECT_EQ(ParseConstantName(L, "#CENTER", &length, &s, &v), 0);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(v, -100000);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(ParseConstantName(L, "#center)+1", &length, nullptr, &v), 0);
  EXPECT_EQ(length, 7u);
  // The three failures differ: no '#' in front is wrong usage, a digit right after it is a syntax
  // error, and a well-formed but unknown name is not found. "#_" belongs to the last kind, as an
  // underscore may start a name.
  EXPECT_EQ(ParseConstantName(L, "CENTER", &length, nullptr, &v), kErrWrongUsage);
  EXPECT_EQ(ParseConstantName(L, "#1ABC", &length, nullptr, &v), kErrGeneralSyntax);
  EXPECT_EQ(ParseConstantName(L, "#NOSUCHNAME", &length, nullptr, &v), kErrConstantNotFound);
  EXPECT_EQ(ParseConstantName(L, "#_", &length, nullptr, &v), kErrConstantNotFound);
  const std::string tooLong = "#" + std::string(80, 'A');
  EXPECT_EQ(ParseConstantName(L, tooLong.c_str(), &length, nullptr, &v), kErrConstantNotFound);  // cut to 64 characters
}

// One table stays at index 1 for the whole test. The setters write into the table on top of the
// stack, while the getters take its index and the field name. After calls that may leave values
// above the table, the stack is cut back to 1.
TEST_F(CommandGlue, TableFields) {
  VmSetTop(L, 0);
  VmNewTable(L);
  SetFieldInt(L, "width", 320);
  SetFieldNumber(L, "ratio", 1.5);
  SetFieldString(L, "title", "Hello");
  SetFieldString(L, "bad", "abc");
  SetFieldString(L, "percent", "50%");
  int marker = 0;
  SetFieldObjectRef(L, "handle", qzObjectId{0, reinterpret_cast<uintptr_t>(&marker)});
  // The key goes below the new inner table, so VmSetTable at -3 finds the outer table under both
  // and consumes the pair. The elements sit at indices 0 to 3, not 1 to 4, and hold 0, 10, 20 and
  // 30.
  VmPushString(L, "quad");
  VmNewTable(L);
  for (int i = 0; i < 4; ++i) {
    VmPushNumber(L, i * 10);
    VmRawSetIndex(L, -2, i);
  }
  VmSetTable(L, -3);
  // The setters have to leave the stack balanced, otherwise the next one would write into the
  // wrong value.
  ASSERT_EQ(VmGetTop(L), 1);

  int32_t i = -1;
  bool found = false;
  // Two results are checked here: the inner one is the getter's own return value, the outer one
  // shows that nothing was raised.
  EXPECT_EQ(Guarded([&] { EXPECT_EQ(GetFieldInt(L, 1, "width", &i, &found), 1); }), 0);
  EXPECT_EQ(i, 320);
  EXPECT_TRUE(found);
  // Both outputs are preset, because a missing field is no error: the getter returns 0 and leaves
  // the value alone, so a caller can store a default in it beforehand.
  i = -1;
  found = false;
  EXPECT_EQ(Guarded([&] { EXPECT_EQ(GetFieldInt(L, 1, "missing", &i, &found), 0); }), 0);
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(found);
  // "abc" is no number. The error text then holds the field name, not the bad value, so the
  // message can say which field is wrong.
  EXPECT_EQ(Guarded([&] { GetFieldInt(L, 1, "bad", &i); }), kErrNumberExpectedInTable);
  EXPECT_STREQ(gErrorState.text, "bad");
  VmSetTop(L, 1);

  double d = 0;
  bool fraction = false;
  // 50% of the base 200 gives 100, the same rule as for percentage arguments.
  EXPECT_EQ(Guarded([&] { GetFieldNumberOrPercent(L, 1, "percent", 200, false, &d, &fraction); }), 0);
  EXPECT_EQ(d, 100);
  qzObjectId id;
  EXPECT_EQ(Guarded([&] { GetFieldObjectRef(L, 1, "handle", &id); }), 0);
  EXPECT_EQ(id.handle, reinterpret_cast<uintptr_t>(&marker));

  char* copy = nullptr;
  // The copy belongs to the caller, who has to release it with FreeMemory.
  EXPECT_EQ(Guarded([&] { GetFieldStringCopy(L, 1, "title", &copy); }), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Hello");
  FreeMemory(copy);
  EXPECT_EQ(Guarded([&] { GetFieldStringCopy(L, 1, "quad", &copy); }), kErrStringExpectedInTable);
  VmSetTop(L, 1);
  // Four bytes hold three characters and the terminating zero, so "Hello" becomes "Hel" without an
  // error.
  char small[4];
  EXPECT_EQ(Guarded([&] { GetFieldStringInto(L, 1, "title", small); }), 0);
  EXPECT_STREQ(small, "Hel");  // cut to the buffer

  int32_t layer = 0;
  // SetFieldInt needs the table on top again before it can add the field.
  VmSetTop(L, 1);
  SetFieldInt(L, "layer", 4);
  EXPECT_EQ(Guarded([&] { GetFieldLayerRef(L, 1, "layer", &layer); }), 0);
  EXPECT_EQ(layer, 4);
  // A string is looked up as a layer name, and here there is no such layer. The error text holds
  // the string found in the field, "Hello", and not the key "title", as the message below shows.
  EXPECT_EQ(Guarded([&] { GetFieldLayerRef(L, 1, "title", &layer); }), kErrCannotFindLayer);
  EXPECT_EQ(FormatErrorMessage(L, kErrCannotFindLayer, nullptr, nullptr),
            "Cannot find layer \"Hello\" in current BGPic!");
  VmSetTop(L, 1);
  // A table is neither a layer number nor a name, which is wrong usage rather than a layer that
  // was not found.
  EXPECT_EQ(Guarded([&] { GetFieldLayerRef(L, 1, "quad", &layer); }), kErrWrongUsage);
  VmSetTop(L, 1);

  double quad[4] = {};
  EXPECT_EQ(Guarded([&] { GetFieldQuad(L, 1, "quad", quad); }), 0);
  // The value 30 was stored at index 3, so the getter must count from 0 as well. Reading from 1
  // would miss it here.
  EXPECT_EQ(quad[3], 30);
  // A field of the wrong type raises the argument error, although the value comes from a table.
  // The number -1 stands in place of an argument index.
  EXPECT_EQ(Guarded([&] { GetFieldQuad(L, 1, "title", quad); }), kErrTableExpectedInArgument);
  EXPECT_EQ(gErrorState.number, -1);
  VmSetTop(L, 1);
  EXPECT_EQ(VmGetTop(L), 1);
}

// The command writes down the type of each argument it gets, and the value too for numbers, so one
// string comparison checks order, types and conversion together.
TEST_F(CommandGlue, RunScriptFunctionPassesTypedArguments) {
  // Static, so that the lambda can use it without a capture.
  static std::string seen;
  AddCommand("record", [](qzVmState* L) {
    seen.clear();
    for (int i = 1; i <= VmGetTop(L); ++i) {
      seen += VmTypeName(VmType(L, i));
      if (VmType(L, i) == kVmTagNumber) seen += "=" + std::to_string(static_cast<long long>(VmToNumber(L, i)));
      seen += ",";
    }
    return 0;
  });
  int marker = 0;
  qzObjectId numbered{5, 0};
  int rc = -1;
  ASSERT_EQ(Guarded([&] {
              // "Record" finds the command added as "record", so the lookup ignores case. Int(-1)
              // and Unsigned(0xFFFFFFFF) have the same 32 bits but must arrive as -1 and
              // 4294967295. A null text becomes nil, and an id with handle 0 is passed as its
              // number.
              rc = RunScriptFunction(L, "Record", 0,
                                     {qzScriptArg::Int(-1), qzScriptArg::Unsigned(0xFFFFFFFFu), qzScriptArg::Text("t"),
                                      qzScriptArg::Text(nullptr), qzScriptArg::Nil(), qzScriptArg::Pointer(&marker),
                                      qzScriptArg::Id(&numbered)});
            }),
            0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen, "number=-1,number=4294967295,string,nil,nil,userdata,number=5,");
  // Without a VM the call does nothing and reports success.
  EXPECT_EQ(RunScriptFunction(nullptr, "record", 0, {}), 0);
}

// A status line is printed in two halves: PrintStatus writes the text and leaves the line open,
// then one of the closing calls adds the outcome and the line break. Paths are shortened to their
// file name.
TEST_F(CommandGlue, ProgressLines) {
  SetRuntimeOption(kQzTagQuiet, 0);
  ::testing::internal::CaptureStdout();
  // The "%d" belongs to the file name and has to come out unchanged, so the name must not be used
  // as a format itself.
  PrintStatus("Loading brush %s", "/some/dir/pic%d.png");
  EXPECT_TRUE(IsStatusLineOpen());
  PrintStatusDone();
  PrintStatus("Preparing display", nullptr);
  PrintStatusFailed();
  PrintStatus("Opening font %s", "f.font");
  PrintStatusSkipped();
  // In quiet mode neither half may print. The line must not count as open either, as the last
  // check shows.
  SetRuntimeOption(kQzTagQuiet, 1);
  PrintStatus("Loading brush %s", "x");
  PrintStatusDone();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Loading brush pic%d.png...done\nPreparing display...failed\nOpening font f.font...skipped\n");
  EXPECT_FALSE(IsStatusLineOpen());
}

// ---------------------------------------------------------------- option tags

int TakesNinetyNine(void*, uint32_t tag, uintptr_t) { return tag == 99 ? 1 : 0; }

// Both list calls return how many tags were answered, and a tag nobody knows is skipped without an
// error. When options are read, the value of a tag is the address that receives the answer.
TEST_F(CommandGlue, OptionTags) {
  EXPECT_EQ(SetRuntimeOptions(nullptr, {{kQzTagQuiet, 1}, {99, 5}}), 1);  // nobody takes 99
  uint32_t answer = 7;
  EXPECT_EQ(GetRuntimeOptions(nullptr, {{kQzTagQuiet, reinterpret_cast<uintptr_t>(&answer)}}), 1);
  EXPECT_EQ(answer, 1u);

  // This option is a counter: a nonzero value adds one and 0 takes one away. The steps 1, 1, 0
  // leave 1, and the last call below brings it back to 0.
  SetRuntimeOption(kQzTagCallbackNesting, 1);
  SetRuntimeOption(kQzTagCallbackNesting, 1);
  SetRuntimeOption(kQzTagCallbackNesting, 0);
  EXPECT_EQ(GetRuntimeOption(kQzTagCallbackNesting, &answer), 1);
  EXPECT_EQ(answer, 1u);
  SetRuntimeOption(kQzTagCallbackNesting, 0);

  // The preset 77 shows that an unanswered query leaves the caller's variable alone, so the return
  // value has to be checked before the variable is used.
  answer = 77;
  EXPECT_EQ(GetRuntimeOption(kQzTagExitOnError, &answer), 0);  // set only
  EXPECT_EQ(answer, 77u);
  EXPECT_EQ(GetRuntimeOption(kQzTagAlphaIntensity, &answer), 1);
  EXPECT_EQ(answer, 128u);
  EXPECT_EQ(GetRuntimeOption(kQzTagEventTimeout, &answer), 1);
  EXPECT_EQ(answer, 1500u);

  // Tag 0 ends the list, so two tags are taken and the quiet setting behind it is not applied. It
  // keeps the 1 from the first call of this test.
  EXPECT_EQ(SetRuntimeOptions(nullptr, {{kQzTagMaskMode, 3}, {kQzTagExitOnError, 0}, {0, 0}, {kQzTagQuiet, 0}}), 2);
  EXPECT_EQ(gErrorState.exitOnError, 0);
  EXPECT_EQ(GetRuntimeOption(kQzTagMaskMode, &answer), 1);
  EXPECT_EQ(answer, 3u);
  EXPECT_EQ(GetRuntimeOption(kQzTagQuiet, &answer), 1);
  EXPECT_EQ(answer, 1u);  // the list ended at tag 0

  // Tag 99 was ignored at the top of the test. With the handler registered it is offered there
  // too, and the handler's 1 counts it as taken.
  ASSERT_EQ(AddSetOptionHandler(TakesNinetyNine), 0);
  EXPECT_EQ(SetRuntimeOption(99, 1), 1);
  // A sample that does not exist: not answered, its number kept for the not-found message.
  struct {
    int32_t number;
    uintptr_t handle;
  } query{12, 0};
  EXPECT_EQ(GetRuntimeOptions(nullptr, {{8, reinterpret_cast<uintptr_t>(&query)}}), 0);
  EXPECT_EQ(gErrorState.number, 12);
  // These settings do not belong to one VM state, so the test puts back the ones it changed.
  SetRuntimeOptions(nullptr, {{kQzTagMaskMode, 0}, {kQzTagQuiet, 0}, {kQzTagExitOnError, 1}});
}

// ---------------------------------------------------------------- messages and catalogs

class Messages : public RoadTest {};

// A number inside the error-code range that no error has.
constexpr int kNoErrorInTheRange = 1249;

// Guards the shape of the message table. An id without a text is a gap and is skipped. The
// formatter fills one value per message, so no text may have more than one placeholder, except
// message 116.
TEST_F(Messages, TableShape) {
  int withText = 0;
  for (uint32_t id = 0; id < static_cast<uint32_t>(kQzMessageCount); ++id) {
    const char* t = GetMessageText(id);
    if (t == nullptr) continue;
    ++withText;
    const std::string s = t;
    int placeholders = 0;
    // No placeholder is counted twice, as "%d" does not occur inside "%ld".
    for (const char* p : {"%s", "%ld", "%d"})
      for (std::size_t at = s.find(p); at != std::string::npos; at = s.find(p, at + 1)) ++placeholders;
    if (id != 116) {
      EXPECT_LE(placeholders, 1) << id << ": " << s;
    }
  }
  // An exact count: adding or removing a built-in text means changing this number too.
  EXPECT_EQ(withText, 407);
  EXPECT_EQ(GetMessageText(kQzMessageCount), nullptr);
  // Some codes have no message id. For kErrCannotOpenFont the error text itself is the whole
  // message, as the formatting test below shows; a code without an error behind it gives the
  // unknown-error message.
  EXPECT_EQ(ErrorMessageId(kErrCannotOpenFont), kQzNoMessage);
  EXPECT_EQ(ErrorMessageId(kNoErrorInTheRange), kQzNoMessage);
  EXPECT_EQ(ErrorMessageId(kErrOutOfMemory), 13u);
  EXPECT_EQ(ErrorMessageId(kErrSpriteSizesDiffer), 460u);
}

// Error texts come from scripts and file names, so "%n" or "%s" in them must come out as plain
// characters. From a chunk name or a path the "cannot open" and "cannot read" messages keep just
// the file name, while "cannot write" shows the full path.
TEST_F(Messages, FormattedMessages) {
  const struct {
    int code;
    const char* text;
    int32_t number;
    const char* expected;
  } cases[] = {
      {kErrCouldNotFindBrush, "", 7, "Could not find brush 7!"},
      {kErrCannotOpen, ":::chunk120:3400*pic.png//abs/dir/x.qza", 0, "Cannot open pic.png !"},
      {kErrCannotReadFile, "/some/where/data.bin", 0, "Cannot read file data.bin !"},
      {kErrCannotWriteFile, "/some/where/data.bin", 0, "Cannot write to file /some/where/data.bin !"},
      {5, "", 0, "Unknown error code!"},
      {2000, "", 0, "Unknown error code!"},
      {-3, "", 0, "Unknown error code!"},
      {kErrSilentStop, "", 0, "Unknown error code!"},
      {kNoErrorInTheRange, "", 0, "Unknown error code!"},
      {kErrCannotOpenFont, "Cannot open font %s%n with size %d!", 3, "Cannot open font %s%n with size %d!"},
      {kErrScriptMessage, "my own %s %ld %n", 4, "my own %s %ld %n"},
      {kErrUnknownCommand, "%n%s", 0, "Unknown command %n%s !"},
      {kErrWrongUsage, "", 0, "Wrong usage/parameters for this command!\nRead the documentation!"},
      {kErrTokenExpected, "end", 0, "\"end\" expected!"},
  };
  for (const auto& c : cases) {
    SetErrorText(c.text);
    SetErrorNumber(c.number);
    // Both outputs start with values that the function has to overwrite, since unchanged ones
    // would point the reader to a wrong place.
    const char* file = "x";
    int line = 5;
    EXPECT_EQ(FormatErrorMessage(L, c.code, &file, &line), c.expected) << c.code;
    EXPECT_EQ(file, nullptr);  // line mapping is off
    EXPECT_EQ(line, 0);
  }
  // A text of 1500 characters must not push the result up to the size of the message buffer.
  SetErrorText(std::string(1500, 'a').c_str());
  EXPECT_LT(FormatErrorMessage(L, kErrScriptMessage, nullptr, nullptr).size(), kQzMessageSize);
}

// Builds a catalog in IFF form, sizes in big-endian order: FORM and size, CTLG, an FVER chunk of
// zeros, then STRS with the records. Everything except the FVER content and the records takes 28
// bytes. The STRS size is written as 0, so the loader has to find the end of the records without
// it.
std::string CatalogBytes(const std::string& strs, std::size_t fverSize = 96) {
  std::string fver(fverSize, '\0');
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string body = "CTLGFVER" + be(static_cast<uint32_t>(fver.size())) + fver + "STRS" + be(0) + strs;
  return "FORM" + be(static_cast<uint32_t>(body.size())) + body;
}

// The stored length counts the terminating zero and the padding to a multiple of 4. "Kein
// Speicher!" has 14 characters, 15 with the zero, so its length is 16.
std::string Record(uint32_t id, const std::string& text) {
  std::string t = text + '\0';
  while (t.size() % 4) t += '\0';
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  return be(id) + be(static_cast<uint32_t>(t.size())) + t;
}

// A view without a copy: the string has to outlive the use of the span.
std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST_F(Messages, CatalogReplacesTexts) {
  // Id 13 appears twice to test which record counts. The four 0xFF bytes at the end are too short
  // for a record header and must not spoil the records before them.
  const std::string cat = CatalogBytes(Record(13, "Kein Speicher!") + Record(13, "second") +
                                       Record(208, "Pinsel %ld fehlt! %s") + std::string("\xff\xff\xff\xff", 4));
  LoadCatalogImage(Bytes(cat));
  ASSERT_TRUE(IsCatalogLoaded());
  EXPECT_EQ(FormatErrorMessage(L, kErrOutOfMemory, nullptr, nullptr), "Kein Speicher!");  // the first record wins
  SetErrorText("%n");
  // %s takes precedence
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindBrush, nullptr, nullptr), "Pinsel %ld fehlt! %n");
  // An id that the catalog leaves out falls back to its built-in text, so a partial translation
  // still works.
  EXPECT_STREQ(GetMessageText(95), "done");
  FreeCatalog();
  EXPECT_EQ(FormatErrorMessage(L, kErrOutOfMemory, nullptr, nullptr), "Out of memory!");
}

// Each bad image differs from a good one in one respect: the first letter, the STRS tag, or the
// total size. A refused image must leave the built-in texts in use.
TEST_F(Messages, InvalidCatalogsLoadNothing) {
  const std::string good = CatalogBytes(Record(13, "X"));
  const std::string records = Record(13, "X");
  std::string notForm = good;
  notForm[0] = 'X';
  std::string noStrs = good;
  noStrs.replace(noStrs.find("STRS"), 4, "SRTS");
  // The record for "X" takes 4 + 4 + 4 = 12 bytes. With the 28 fixed bytes that leaves 60 for the
  // FVER chunk to reach 100.
  const std::string tiny = CatalogBytes(Record(13, "X"), 100 - 28 - records.size());  // exactly 100 bytes
  ASSERT_EQ(tiny.size(), 100u);
  // The braced list needs one element type. tiny is already const, so the other two are made const
  // as well.
  for (const std::string* bad : {&std::as_const(notForm), &std::as_const(noStrs), &tiny}) {
    LoadCatalogImage(Bytes(*bad));
    EXPECT_FALSE(IsCatalogLoaded());
    EXPECT_STREQ(GetMessageText(13), "Out of memory!");
  }
  // The same image with one stray byte behind the record: 101 bytes load where 100 do not, so the
  // limit itself is still too small.
  const std::string justOver = CatalogBytes(records + std::string(1, '\0'), 100 - 28 - records.size());
  ASSERT_EQ(justOver.size(), 101u);
  LoadCatalogImage(Bytes(justOver));
  EXPECT_TRUE(IsCatalogLoaded());
  EXPECT_STREQ(GetMessageText(13), "X");
}

TEST_F(Messages, CatalogRecordsAreBoundedByTheFile) {
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  // A record whose length runs past the end, and a text without its terminating zero.
  const std::string runsOff = CatalogBytes(Record(13, "ok") + be(14) + be(0x7FFFFFF0) + "abc");
  // Record 14 claims 0x7FFFFFF0 bytes but has 3. It is dropped, while the complete record before
  // it stays usable.
  LoadCatalogImage(Bytes(runsOff));
  EXPECT_STREQ(GetMessageText(13), "ok");
  EXPECT_STREQ(GetMessageText(14), "Unable to open window!");  // the built-in text
  // The four letters fill the record and end the file, so the loader has to stop at the stored
  // length and cannot rely on finding a zero.
  const std::string unterminated = CatalogBytes(Record(13, "ok") + be(16) + be(4) + "ABCD");
  LoadCatalogImage(Bytes(unterminated));
  EXPECT_STREQ(GetMessageText(16), "ABCD");
  // "STRS" in the last bytes of the file: no records at all.
  std::string atEnd = CatalogBytes("");
  // Removes the STRS tag and its size, then puts back the tag alone as the last four bytes. The
  // image is still 120 bytes long, so the size limit does not hide the case.
  atEnd.resize(atEnd.size() - 8);
  atEnd += "STRS";
  LoadCatalogImage(Bytes(atEnd));
  // The built-in text also shows that the "ok" from the earlier catalogs is gone.
  EXPECT_STREQ(GetMessageText(13), "Out of memory!");
}

TEST_F(Messages, CatalogFile) {
  TempDir dir;
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before it
  // is loaded.
  std::ofstream(dir.File("c.catalog"), std::ios::binary) << CatalogBytes(Record(8, "Falsche Argumente!"));
  LoadCatalog(dir.File("c.catalog").c_str());
  EXPECT_EQ(FormatErrorMessage(L, kErrWrongArguments, nullptr, nullptr), "Falsche Argumente!");
  // A failed load does not keep the old catalog: the one loaded above is gone afterwards.
  LoadCatalog(dir.File("missing.catalog").c_str());
  EXPECT_FALSE(IsCatalogLoaded());
}

// ---------------------------------------------------------------- the error road through chunks

class ErrorRoad : public RoadTest {
 protected:
  // The base set-up runs first, since the command is added to the state it prepares. "fail"
  // returns its argument as its result code, so a chunk can cause whichever error it wants, and 0
  // makes it succeed.
  void SetUp() override {
    RoadTest::SetUp();
    AddCommand("fail", [](qzVmState* L) { return static_cast<int>(VmCheckNumber(L, 1)); });
  }
};

TEST_F(ErrorRoad, ExitOnErrorOffLeavesTheCodeForGetLastError) {
  ::testing::internal::CaptureStdout();
  // The results go to r0 and r1, and debugprint is called at 2 so that it does not overwrite them
  // before printing. Its own success then sets the last error to 0, which the second line of the
  // output shows. The third line shows the same after a successful "fail".
  const int rc = Run(R"(
    .call 0, exitonerror, 0
    .call 0, fail, 1174, results=1
    .call 1, getlasterror, results=1
    .call 2, debugprint, r0, r1
    .call 0, getlasterror, results=1
    .call 1, debugprint, r0
    .call 0, fail, 0
    .call 0, getlasterror, results=1
    .call 1, debugprint, r0
    RETURN 0, 1
  )");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  // The failed command yields nil; GetLastError keeps the code until another command runs (debugprint clears it).
  EXPECT_EQ(out, "Nil 1174\n0\n0\n");
  // The script went on, so nothing of the error may remain: the stop flag is clear and the
  // location has its start values again.
  EXPECT_EQ(gErrorState.stop, 0);
  EXPECT_STREQ(gErrorState.functionName, "----");
  EXPECT_EQ(gErrorState.currentLine, -1);
}

// With the default setting the first error ends the chunk, and Run returns its code. The location
// is kept for the report.
TEST_F(ErrorRoad, ExitOnErrorOnStopsAtTheCommand) {
  const int rc = Run(R"(
    .call 0, debugprint, "before"
    .call 0, playanim, 1, 2, 3, 4
    .call 0, debugprint, "never"
    RETURN 0, 1
  )");
  EXPECT_EQ(rc, kErrUnimplementedCommand);
  EXPECT_EQ(gErrorState.lastError, kErrUnimplementedCommand);
  EXPECT_EQ(gErrorState.stop, 1);
  EXPECT_STREQ(gErrorState.functionName, "PlayAnim");  // spelled as in the anim library's table
  EXPECT_EQ(gErrorState.currentLine, 3);
  EXPECT_STREQ(gErrorState.chunkName, "t.qzs");
}

TEST_F(ErrorRoad, DebugOutputTracesEveryCommandCall) {
  ::testing::internal::CaptureStdout();
  const int rc = Run(R"(
    .call 0, debugoutput, 1
    .call 0, debugprint, "x", 2
    .call 0, debugoutput, 0
    .call 0, debugprint, "quiet"
    RETURN 0, 1
  )");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("Now calling debugprint() with arguments #1=(STRING)\"x\" #2=(NUMBER)2 \n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("x 2\n"), std::string::npos);
  // The trace is written before the command runs, so the call that switches it off is still listed
  // while the one after it is not.
  EXPECT_NE(out.find("Now calling debugoutput() with arguments #1=(NUMBER)0 \n"), std::string::npos);
  EXPECT_EQ(out.find("Now calling debugprint() with arguments #1=(STRING)\"quiet\""), std::string::npos);
}

TEST_F(ErrorRoad, ErrorLineUnderTheDebugDevice) {
  auto applet = AllocRecord<qzAppletInfo>();
  auto map = AllocRecord<qzIncludeLine>();
  map->firstLine = 1;
  map->lastLine = 99;
  map->lineOffset = 10;
  std::strcpy(map->fileName, "main.qzs");
  std::strcpy(map->sourceName, "t.qzs");
  applet->includeLines = map.get();
  VmSetRegistryPointer(L, "applet", applet.get());
  VmSetRegistryString(L, "script", ":none:");
  SetRuntimeOption(kQzTagLineMapping, 1);
  const int rc = Run(R"(
    .call 0, debugprint, "a"
    .call 0, fail, 1174
    RETURN 0, 1
  )");
  ASSERT_EQ(rc, kErrCouldNotFindBrush);
  // The "fail" command sets no object number, so the test supplies the one the message shows.
  SetErrorNumber(3);
  ::testing::internal::CaptureStdout();
  // The flag picks the form: true prints one line with file and line number in front to standard
  // output, false prints the message and a separate location line to standard error.
  ReportError(L, rc, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "main.qzs:13: Could not find brush 3!\n");
  ::testing::internal::CaptureStderr();
  ReportError(L, rc, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not find brush 3!\nFile: main.qzs (current line: 13 - In function: ?)\n");
  // Without line mapping (errors while the applet is read or its objects preloaded): the message alone.
  SetRuntimeOption(kQzTagLineMapping, 0);
  ::testing::internal::CaptureStdout();
  ReportError(L, rc, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Could not find brush 3!\n");
  // Silent codes.
  ::testing::internal::CaptureStdout();
  // These three codes are not errors to show. Only -3 prints, so the captured output holds its
  // line and nothing else.
  for (int code : {kOk, kErrUserAbort, kErrSilentStop}) ReportError(L, code, true);
  ReportError(L, -3, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Unknown error code!\n");
  // The map has its own owner here, so the applet record must not keep pointing to it when both
  // are released.
  applet->includeLines = nullptr;
}

}  // namespace
