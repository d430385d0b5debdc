// Table and function files: written and read at a dos file's position, judged by independent python readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/dos/dos_tables.h"
#include "runtime/temp_dir.h"

namespace {

// Writes tables and functions through numbered dos files and checks the bytes on disk, the values
// read back and the error codes for malformed input. The fixture owns a temporary folder and
// drives the commands on the VM stack. A round trip opens a file for writing, clears the stack,
// builds the value at a known index, writes it and closes the file. It then opens the file under a
// second number and reads the value to the top. Python readers judge the format independently of
// the library's own reader.
constexpr double kRead = 1005, kWrite = 1006;

// Returns standard output only and drops the exit status, so a python assertion that fails shows
// up as an empty string.
std::string Shell(const std::string& cmd) {
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class TableFiles : public CommandTest {
 protected:
  TempDir dir;

  // The assertion leaves only this helper, not the test that called it. Whatever the call leaves
  // on the stack is why the tests clear it before building a value.
  void Open(int number, const std::string& path, double mode) {
    ASSERT_EQ(Call("OpenFile", {N(number), S(path), N(mode)}), 0);
  }
  void Close(int number) { ASSERT_EQ(Call("CloseFile", {N(number)}), 0); }

  // Pushes the function of a listing (the chunk's main function).
  void PushFunction(const std::string& listing) {
    // A successful load leaves the function on the stack, so two calls on an empty stack put the
    // functions at indexes 1 and 2.
    const std::vector<uint8_t> chunk = Assemble(listing);
    ASSERT_FALSE(chunk.empty());
    ASSERT_EQ(VmLoadBuffer(L, chunk, "f.qzs"), 0);
  }

  // Calls a command with the file number and the value at stack index `value` (and a flag when >= 0).
  int CallWithValue(const char* command, int number, int value, int flag = -1) {
    VmPushString(L, command);
    VmGetTable(L, kVmGlobalsIndex);
    VmPushNumber(L, number);
    // The index must be absolute: the function and the file number are already pushed, so -1 would
    // copy the file number here.
    VmPushValue(L, value);
    int n = 2;
    // Without a flag the command gets two arguments, which exercises its default form; flag 0 is
    // passed on as a real third argument.
    if (flag >= 0) {
      VmPushNumber(L, flag);
      ++n;
    }
    return VmProtectedCall(L, n, 0, 0);
  }
  // Calls ReadTable or ReadFunction: the status; the result is at the top.
  int ReadValue(const char* command, int number) {
    VmPushString(L, command);
    VmGetTable(L, kVmGlobalsIndex);
    VmPushNumber(L, number);
    return VmProtectedCall(L, 1, 1, 0);
  }

  // Calls the function at the top without arguments: its one result as a number.
  double CallTop() {
    // The call replaces the function with its one result, and that is dropped after reading, so
    // the next read starts from a stack without leftovers.
    EXPECT_EQ(VmProtectedCall(L, 0, 1, 0), 0);
    const double v = VmToNumber(L, -1);
    VmSetTop(L, -2);
    return v;
  }

  // Field helpers on the table at `t`.
  void SetNumber(int t, double k, double v) {
    // The table index must be absolute, since the two pushes would shift a relative one.
    VmPushNumber(L, k);
    VmPushNumber(L, v);
    VmRawSet(L, t);
  }
  void SetString(int t, const std::string& k, const std::string& v) {
    // Lengths are passed along so that bytes such as \xe9 or an embedded zero survive unchanged.
    VmPushBytes(L, k.data(), k.size());
    VmPushBytes(L, v.data(), v.size());
    VmRawSet(L, t);
  }
  std::string Python(const std::string& file) {
    return Shell("python3 " + std::string(QZ_SOURCE_DIR) + "/tests/libs/dos/qzt_read.py " + file);
  }
};

constexpr const char* kReturns42 = "    LOADK 0, #42\n    RETURN 0, 2\n";
// A second, different number lets a test tell which of two functions came back first.
constexpr const char* kReturns7 = "    LOADK 0, #7\n    RETURN 0, 2\n";

TEST_F(TableFiles, AnEmptyTableIsTheMagicAndOneZeroByte) {
  const std::string f = dir.File("e.qzt");
  Open(1, f, kWrite);
  VmSetTop(L, 0);
  VmNewTable(L);
  ASSERT_EQ(CallWithValue("writetable", 1, 1), 0);
  Close(1);
  // The length 5 is spelled out because a string built from the bare literal would end before the
  // zero byte.
  EXPECT_EQ(ReadWholeFile(f), std::string("QZT0\0", 5));
}

TEST_F(TableFiles, NestedTablesReadBackAndParseWithThePeer) {
  const std::string f = dir.File("t.qzt");
  Open(1, f, kWrite);
  VmSetTop(L, 0);
  VmNewTable(L);  // {1, "a", {x = 2}, s = "\xe9", flag = true}
  SetNumber(1, 0, 1);
  VmPushNumber(L, 1);
  VmPushString(L, "a");
  VmRawSet(L, 1);
  VmPushNumber(L, 2);
  VmNewTable(L);
  VmPushString(L, "x");
  VmPushNumber(L, 2);
  // The stack now holds the outer table at 1, the key 2 at 2 and the inner table at 3. The next
  // raw set uses up the key and the inner table.
  VmRawSet(L, 3);
  VmRawSet(L, 1);
  SetString(1, "s", "\xe9");
  VmPushString(L, "flag");  // a boolean value: the entry is not written
  // The boolean is written straight into the slot at the top, so room is reserved first and the
  // top is raised only afterwards.
  VmCheckStack(L, 1);
  VmSetBoolean(L->top, 1);
  VmIncrementTop(L);
  VmRawSet(L, 1);
  ASSERT_EQ(CallWithValue("writetable", 1, 1), 0);
  Close(1);
  // The peer shows every number as a double and has no entry for the flag, which proves that the
  // boolean was left out of the file and not just by our reader.
  EXPECT_EQ(Python(f), "{0.0: 1.0, 1.0: 'a', 2.0: {'x': 2.0}, 's': '\\xe9'}\n");

  Open(2, f, kRead);
  ASSERT_EQ(ReadValue("readtable", 2), 0);
  const int t = VmGetTop(L);
  ASSERT_EQ(VmType(L, t), kVmTagTable);
  VmRawGetIndex(L, t, 1);
  EXPECT_EQ(StringAt(-1), "a");
  VmPushString(L, "s");
  VmRawGet(L, t);
  EXPECT_EQ(StringAt(-1), "\xe9");
  VmPushString(L, "flag");
  VmRawGet(L, t);
  EXPECT_EQ(VmType(L, -1), kVmTagNil);
  VmRawGetIndex(L, t, 2);
  VmPushString(L, "x");
  VmRawGet(L, -2);
  EXPECT_EQ(VmToNumber(L, -1), 2);
  // End of file right after the read shows that the reader consumed the end bytes of both the
  // inner and the outer table and nothing more.
  Check({"Eof", {N(2)}, {N(1)}});
}

TEST_F(TableFiles, LongStringKeysReadBack) {
  const std::string f = dir.File("k.qzt");
  // Neither 300 nor 1000 fits in a single byte, so a length cut to eight bits would fail here.
  const std::string key(300, 'k');
  Open(1, f, kWrite);
  VmSetTop(L, 0);
  VmNewTable(L);
  SetString(1, key, std::string(1000, 'v'));
  ASSERT_EQ(CallWithValue("writetable", 1, 1), 0);
  Close(1);
  Open(2, f, kRead);
  ASSERT_EQ(ReadValue("readtable", 2), 0);
  VmPushBytes(L, key.data(), key.size());
  VmRawGet(L, -2);
  EXPECT_EQ(StringAt(-1), std::string(1000, 'v'));
}

TEST_F(TableFiles, ATableThatHoldsItselfIsRefused) {
  Open(1, dir.File("c.qzt"), kWrite);
  VmSetTop(L, 0);
  VmNewTable(L);
  VmPushString(L, "self");
  VmPushValue(L, 1);
  VmRawSet(L, 1);
  EXPECT_EQ(CallWithValue("writetable", 1, 1), kErrWrongUsage);
  // The same table twice side by side is no cycle.
  VmSetTop(L, 0);
  // Here index 1 is the outer table and index 2 the shared one, stored under keys 0 and 1. Only
  // tables still being written may count as a cycle, not every table met before.
  VmNewTable(L);
  VmNewTable(L);
  VmPushNumber(L, 0);
  VmPushValue(L, 2);
  VmRawSet(L, 1);
  VmPushNumber(L, 1);
  VmPushValue(L, 2);
  VmRawSet(L, 1);
  EXPECT_EQ(CallWithValue("writetable", 1, 1), 0);
}

TEST_F(TableFiles, DeepNestingStopsWithStackOverflow) {
  std::string bytes = "QZT0";
  // Each ten bytes hold a number key tag, the eight bytes of key 0 and a table value tag, so every
  // entry opens another level and none is ever closed.
  for (int i = 0; i < 100000; ++i) bytes += std::string("\x02\0\0\0\0\0\0\0\0\x04", 10);
  const std::string f = dir.Write("deep.qzt", bytes);
  Open(1, f, kRead);
  EXPECT_EQ(ReadValue("readtable", 1), kErrStackOverflow);
  // Writing stops at the same depth.
  Open(2, dir.File("w.qzt"), kWrite);
  VmSetTop(L, 0);
  VmNewTable(L);
  // Each round wraps the table at the top in a new one under key 0 and removes the old copy. The
  // stack stays one deep while the nesting grows to 251 tables.
  for (int i = 0; i < 250; ++i) {
    VmNewTable(L);
    VmPushNumber(L, 0);
    VmPushValue(L, -3);
    VmRawSet(L, -3);
    VmRemove(L, -2);
  }
  EXPECT_EQ(CallWithValue("writetable", 2, 1), kErrStackOverflow);
}

TEST_F(TableFiles, HostileTablesAreRefused) {
  const std::string nan("\x7F\xF8\0\0\0\0\0\0", 8);
  // After the four magic bytes, \x02 and eight zeros form the key 0, and the next byte tags the
  // value. Lengths are four bytes, high byte first: \0\0\x10\0 is 4096, past the end of the file,
  // while \x20\0\0\0 is refused for its size alone. A code of -1 accepts any failure.
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"string key longer than the file",
       std::string("QZT0\x03\xFF\xFF\xFF\xF0"
                   "ab",
                   11),
       kErrReadBeyondEndOfFile},
      {"string value longer than the file", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x03\x7F\0\0\0", 18),
       kErrReadBeyondEndOfFile},
      {"function longer than the file", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x05\0\0\x10\0", 18),
       kErrReadBeyondEndOfFile},
      {"function length beyond any chunk", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x05\x20\0\0\0", 18), kErrWrongUsage},
      {"unknown key type", std::string("QZT0\x07", 5), kErrWrongUsage},
      {"unknown value type", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x09", 14), kErrWrongUsage},
      {"NaN key", "QZT0\x02" + nan + "\x02" + nan, kErrWrongUsage},
      {"no end byte", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\0", 22), kErrReadBeyondEndOfFile},
      {"not a table", "QZF0", kErrNoTableAtOffset},
      {"nothing at all", "", kErrReadBeyondEndOfFile},
      {"a function that fails the loader", std::string("QZT0\x02\0\0\0\0\0\0\0\0\x05\0\0\0\x04xxxx\0", 23), -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a file of its own, h1, h2 and so on, while file number 1 is opened anew each
    // time.
    Open(1, dir.Write("h" + std::to_string(++n), c.bytes), kRead);
    const int rc = ReadValue("readtable", 1);
    if (c.code < 0) EXPECT_NE(rc, 0);
    else EXPECT_EQ(rc, c.code);
  }
  Check({"ReadTable", {N(9)}, {}, kErrCouldNotFindFileHandle});
  Open(2, dir.File("wo"), kWrite);
  Check({"ReadTable", {N(2)}, {}, kErrFileOpenedWriteOnly});
}

TEST_F(TableFiles, FunctionsInBothFormsReadBackInOrder) {
  const std::string f = dir.File("f.qzf");
  Open(1, f, kWrite);
  VmSetTop(L, 0);
  PushFunction(kReturns42);
  PushFunction(kReturns7);
  // Flag 0 writes the binary form and flag 1 the text form, one after the other in the same file.
  // Reading must stop exactly at the end of the first for the second to be found.
  ASSERT_EQ(CallWithValue("writefunction", 1, 1, 0), 0);
  ASSERT_EQ(CallWithValue("writefunction", 1, 2, 1), 0);
  Close(1);
  const std::string bytes = ReadWholeFile(f);
  EXPECT_EQ(bytes.substr(0, 4), "QZF0");
  Open(2, f, kRead);
  ASSERT_EQ(ReadValue("readfunction", 2), 0);
  EXPECT_EQ(CallTop(), 42);
  ASSERT_EQ(ReadValue("readfunction", 2), 0);
  EXPECT_EQ(CallTop(), 7);
  EXPECT_EQ(ReadValue("readfunction", 2), kErrReadBeyondEndOfFile);
}

TEST_F(TableFiles, TextFunctionsAreBase64InFoldedLines) {
  const std::string f = dir.File("t.qzf");
  Open(1, f, kWrite);
  VmSetTop(L, 0);
  // Long enough for several lines of text.
  std::string listing;
  // Every load goes to register 0, so the last one, 1000 + 59, decides the result 1059 expected
  // below.
  for (int i = 0; i < 60; ++i) listing += "    LOADK 0, #" + std::to_string(1000 + i) + "\n";
  listing += "    RETURN 0, 2\n";
  PushFunction(listing);
  ASSERT_EQ(CallWithValue("writefunction", 1, 1, 1), 0);
  Close(1);
  // The eight hexadecimal digits after the magic count the text including its line feeds. The
  // script checks that count, the folding at 72 characters and the decoded chunk's first bytes,
  // then prints the number of line feeds.
  const std::string check = Shell(
      "python3 -c \"import base64,sys,textwrap;d=open(sys.argv[1],'rb').read();n=int(d[4:12],16);t=d[12:12+n];"
      "assert d[:4]==b'QZF1' and len(d)==12+n and not t.endswith(b'\\n');"
      "flat=t.replace(b'\\n',b'');assert t==b'\\n'.join(flat[i:i+72] for i in range(0,len(flat),72));"
      "assert base64.b64decode(flat)[:4]==b'\\x1bQZB';print(t.count(b'\\n'))\" " +
      f);
  ASSERT_FALSE(check.empty());
  EXPECT_GT(std::stoi(check), 1);
  Open(2, f, kRead);
  ASSERT_EQ(ReadValue("readfunction", 2), 0);
  EXPECT_EQ(CallTop(), 1059);
}

TEST_F(TableFiles, TablesHoldFunctionsInEitherForm) {
  for (int text = 0; text <= 1; ++text) {
    SCOPED_TRACE(text);
    const std::string f = dir.File("tf" + std::to_string(text));
    Open(1, f, kWrite);
    VmSetTop(L, 0);
    VmNewTable(L);
    VmPushString(L, "f");
    PushFunction(kReturns42);
    VmRawSet(L, 1);
    // The flag given to the table command selects the form of the functions inside it.
    ASSERT_EQ(CallWithValue("writetable", 1, 1, text), 0);
    Close(1);
    Open(2, f, kRead);
    ASSERT_EQ(ReadValue("readtable", 2), 0);
    VmPushString(L, "f");
    VmRawGet(L, -2);
    EXPECT_EQ(CallTop(), 42);
  }
}

TEST_F(TableFiles, HostileFunctionFiles) {
  // The length field is exactly eight characters, so in " 0000004" the leading space makes it
  // invalid, although a lenient number parser would skip it. "QZF100004" ends after five of the
  // eight, and a length of 3 leaves an incomplete group of four.
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"a table is no function", std::string("QZT0\0", 5), kErrNoFunctionAtOffset},
      {"binary length past the end", std::string("QZF0\xFF\xFF\xFF\xFF", 8), kErrReadBeyondEndOfFile},
      {"text length past the end", "QZF1ffffffff", kErrReadBeyondEndOfFile},
      {"text length not hexadecimal", "QZF1 0000004AAAA", kErrNoFunctionAtOffset},
      {"text length too short", "QZF100004", kErrReadBeyondEndOfFile},
      {"bad Base64 character", "QZF100000004AA*A", kErrInvalidBase64},
      {"Base64 group cut short", "QZF100000003AAA", kErrInvalidBase64},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(1, dir.Write("f" + std::to_string(++n), c.bytes), kRead);
    EXPECT_EQ(ReadValue("readfunction", 1), c.code);
  }
  // kRead + 1 is 1006, the same as kWrite, so this file is open for writing and the error must
  // come from the argument.
  Open(2, dir.File("wo"), kRead + 1);
  VmSetTop(L, 0);
  VmPushNumber(L, 5);
  EXPECT_EQ(CallWithValue("writefunction", 2, 1), kErrFunctionExpectedInArgument);
}

TEST(Base64, MatchesTheStandardAlphabetAndPadding) {
  // The inputs leave remainders of one, two and zero bytes, covering two, one and no padding
  // characters.
  const std::string cases[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64Lines({reinterpret_cast<const uint8_t*>(c[0].data()), c[0].size()}), c[1]);
    std::string back;
    ASSERT_EQ(DecodeBase64({reinterpret_cast<const uint8_t*>(c[1].data()), c[1].size()}, &back), 0);
    EXPECT_EQ(back, c[0]);
  }
  const std::string data(54, 'x');  // 72 characters exactly: no line feed
  EXPECT_EQ(EncodeBase64Lines({reinterpret_cast<const uint8_t*>(data.data()), data.size()}).find('\n'),
            std::string::npos);
  // 54 bytes make 18 groups, or 72 characters; the 55th starts a nineteenth group, so the line
  // feed falls at index 72.
  const std::string more(55, 'x');
  const std::string enc = EncodeBase64Lines({reinterpret_cast<const uint8_t*>(more.data()), more.size()});
  EXPECT_EQ(enc.find('\n'), 72u);
}

}  // namespace
