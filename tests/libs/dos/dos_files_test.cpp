// The dos library's file commands, called as a script calls them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"
#include "libs/dos/dos_files.h"
#include "libs/dos/peer_shell.h"
#include "runtime/temp_dir.h"

namespace {

// Passed as the third argument of OpenFile; they are doubles because N takes one. Without that
// argument the tests expect a file opened for reading.
constexpr double kRead = 1005, kWrite = 1006, kReadWrite = 1004;

// Runs tables of commands against one VM, so a file opened in one step is still open under its
// number in the next.
class DosFiles : public CommandTest {
 protected:
  TempDir dir;
  // An ASSERT in Check returns from Check alone, so the steps after a failed one still run. Since
  // they build on each other, the first failure is the one to look at; the trace names its command
  // and arguments.
  void Steps(const std::vector<CommandCase>& steps) {
    for (const CommandCase& c : steps) {
      SCOPED_TRACE(::testing::PrintToString(c));
      Check(c);
    }
  }
};

// Output of a python3 one-liner, as bytes.
std::string Python(const std::string& code) { return RunPeer("python3 -c \"" + code + "\""); }

TEST_F(DosFiles, WritingTruncatesAndMovesTheEnd) {
  const std::string f = dir.Write("t.bin", "old contents");
  // An empty result list is checked too: the command must return nothing. The refused ReadInt must
  // leave the handle usable, as the first CloseFile succeeds and the second no longer finds it.
  Steps({{"OpenFile", {N(1), S(f), N(kWrite)}, {}},
         {"FileLength", {N(1)}, {N(0)}},
         {"WriteInt", {N(1), N(7)}, {}},
         {"FileLength", {N(1)}, {N(4)}},
         {"Eof", {N(1)}, {N(1)}},
         {"FilePos", {N(1)}, {N(4)}},
         {"ReadInt", {N(1)}, {}, kErrFileOpenedWriteOnly},
         {"CloseFile", {N(1)}, {}},
         {"CloseFile", {N(1)}, {}, kErrCouldNotFindFileHandle}});
  EXPECT_EQ(ReadWholeFile(f), std::string("\0\0\0\7", 4));
}

TEST_F(DosFiles, NumbersAreBigEndianLikePythonStruct) {
  const std::string f = dir.File("n.bin");
  // Values are cut to the width written: 0x1FF becomes the byte 255, and 65534 and -2 give the
  // same two bytes FF FE. The last argument of WriteString is a count, so 2 writes "ab", while 4
  // exceeds the three characters and must add nothing to the file.
  Steps({{"OpenFile", {N(1), S(f), N(kWrite)}, {}},
         {"WriteChr", {N(1), N(0x1FF)}, {}},
         {"WriteShort", {N(1), N(65534)}, {}},
         {"WriteShort", {N(1), N(-2)}, {}},
         {"WriteInt", {N(1), N(-2)}, {}},
         {"WriteInt", {N(1), N(4294967295.0)}, {}},
         {"WriteFloat", {N(1), N(-1.5e300)}, {}},
         {"WriteString", {N(1), S("abc"), N(2)}, {}},
         {"WriteString", {N(1), S("abc"), N(4)}, {}, kErrLengthExceedsString},
         {"WriteLine", {N(1), S("xy")}, {}},
         {"CloseFile", {N(1)}, {}}});
  // The > in the format means big-endian without padding: 1 + 2 + 2 + 4 + 4 + 8 = 21 bytes, then
  // five bytes of text. The code stands in double quotes on the shell line, so it uses single
  // quotes inside.
  const std::string want = Python(
      "import struct,sys;sys.stdout.buffer.write(struct.pack('>BHHiId',255,65534,65534,-2,4294967295,-1.5e300)"
      "+b'ab'+b'xy\\n')");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(ReadWholeFile(f), want);
}

TEST_F(DosFiles, ReadingNumbersAndTheEnd) {
  // Laid out as a four-byte -2, a two-byte 65534, the byte 65 and the eight-byte double 1.5, 15
  // bytes in all. The length is explicit because of the NUL bytes.
  const std::string f = dir.Write("r.bin", std::string("\xFF\xFF\xFF\xFE\xFF\xFE\x41\x3F\xF8\0\0\0\0\0\0", 15));
  // Ints read back signed and shorts unsigned. Seek takes -1 as the end, position 15, and refuses
  // 16 and -2. From position 10 five bytes are left, so reading six fails and must not move the
  // position; the later read of five then gets the zeros that end the double.
  Steps({{"OpenFile", {N(2), S(f)}, {}},
         {"ReadInt", {N(2)}, {N(-2)}},
         {"ReadShort", {N(2)}, {N(65534)}},
         {"ReadChr", {N(2)}, {N(65)}},
         {"ReadFloat", {N(2)}, {N(1.5)}},
         {"Eof", {N(2)}, {N(1)}},
         {"ReadChr", {N(2)}, {}, kErrReadBeyondEndOfFile},
         {"Seek", {N(2), N(-1)}, {}},
         {"FilePos", {N(2)}, {N(15)}},
         {"Seek", {N(2), N(16)}, {}, kErrInvalidSeekPosition},
         {"Seek", {N(2), N(-2)}, {}, kErrInvalidSeekPosition},
         {"Seek", {N(2), N(10)}, {}},
         {"ReadString", {N(2), N(6)}, {}, kErrReadBeyondEndOfFile},
         {"FilePos", {N(2)}, {N(10)}},
         {"ReadString", {N(2), N(-1)}, {}, kErrWrongUsage},
         {"ReadString", {N(2), N(0)}, {S("")}},
         {"ReadString", {N(2), N(5)}, {S(std::string(5, '\0'))}},
         {"WriteChr", {N(2), N(1)}, {}, kErrFileOpenedReadOnly}});
}

TEST_F(DosFiles, ReadLineDropsCarriageReturns) {
  const std::string f = dir.Write("l.txt", std::string("ab\r\ncd", 6));
  // The last line has no newline and is still returned; the error comes with the read after it.
  Steps({{"OpenFile", {N(1), S(f), N(kRead)}, {}},
         {"ReadLine", {N(1)}, {S("ab")}},
         {"ReadLine", {N(1)}, {S("cd")}},
         {"ReadLine", {N(1)}, {}, kErrReadBeyondEndOfFile}});
  // Empty lines are results, not the end of the file, and a carriage return at the very end is
  // dropped as well.
  const std::string g = dir.Write("e.txt", "\n\nx\r");
  Steps({{"OpenFile", {N(1), S(g)}, {}},
         {"ReadLine", {N(1)}, {S("")}},
         {"ReadLine", {N(1)}, {S("")}},
         {"ReadLine", {N(1)}, {S("x")}},
         {"Eof", {N(1)}, {N(1)}}});
}

TEST_F(DosFiles, ReadWriteKeepsTheFileAndCreatesMissingOnes) {
  const std::string f = dir.Write("rw.bin", "abcd");
  // Writing three bytes at position 2 of "abcd" overwrites "cd" and adds one, so the length grows
  // from 4 to 5.
  Steps({{"OpenFile", {N(1), S(f), N(kReadWrite)}, {}},
         {"FileLength", {N(1)}, {N(4)}},
         {"Seek", {N(1), N(2)}, {}},
         {"WriteString", {N(1), S("XYZ"), N(3)}, {}},
         {"FileLength", {N(1)}, {N(5)}},
         {"Seek", {N(1), N(0)}, {}},
         {"ReadString", {N(1), N(5)}, {S("abXYZ")}},
         {"FlushFile", {N(1)}, {}},
         {"OpenFile", {N(3), S(dir.File("new.bin")), N(kReadWrite)}, {}},
         {"FileLength", {N(3)}, {N(0)}}});
  EXPECT_TRUE(std::filesystem::exists(dir.File("new.bin")));
}

TEST_F(DosFiles, AutomaticHandlesAndMissingOnes) {
  const std::string f = dir.Write("a.txt", "z");
  // With nil in place of a number OpenFile makes the handle itself and returns it as a pointer.
  // ScriptValue has no pointer kind, so the calls that use it are written out by hand.
  ASSERT_EQ(Call("OpenFile", {Nil(), S(f)}), 0);
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  // The pointer is kept in a local because clearing the stack removes the result.
  void* handle = VmToUserdata(L, 1);
  VmSetTop(L, 0);
  VmPushString(L, "readchr");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, handle);
  ASSERT_EQ(VmProtectedCall(L, 1, 1, 0), 0);
  EXPECT_EQ(VmToNumber(L, -1), 'z');
  VmSetTop(L, 0);
  VmPushString(L, "closefile");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, handle);
  ASSERT_EQ(VmProtectedCall(L, 1, 0, 0), 0);
  VmPushString(L, "eof");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushPointer(L, handle);
  // A closed automatic handle and an unused number fail with different codes; for the number, the
  // error state also holds the number asked for.
  EXPECT_EQ(VmProtectedCall(L, 1, 0, 0), kErrObjectNotFound);
  Check({"Eof", {N(9)}, {}, kErrCouldNotFindFileHandle});
  EXPECT_EQ(gErrorState.number, 9);
}

TEST_F(DosFiles, OpenFileRefusals) {
  const std::string f = dir.Write("x.txt", "x");
  Check({"OpenFile", {N(1), S(f), N(7)}, {}, kErrWrongUsage});
  Check({"OpenFile", {N(1), S("")}, {}, kErrWrongUsage});
  Check({"OpenFile", {N(1), S(dir.File("missing"))}, {}, kErrCannotReadFile});
  EXPECT_EQ(std::string(gErrorState.text), dir.File("missing"));
  // A directory or a device has no bytes of its own to read.
  Check({"OpenFile", {N(1), S(dir.path().string())}, {}, kErrCannotReadFile});
  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so the
  // command has to refuse it without such a wait.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  Check({"OpenFile", {N(1), S(dir.File("fifo"))}, {}, kErrCannotReadFile});
  // A NUL byte ends no name early: the file the prefix names is not opened.
  Check({"OpenFile", {N(1), S(f + std::string("\0.other", 7))}, {}, kErrCannotReadFile});
  Check({"OpenFile", {N(1)}, {}, kErrNotEnoughArguments});
  Check({"SetIOMode", {N(2)}, {}, kErrWrongUsage});
  Check({"SetIOMode", {N(1)}, {}});
  Check({"SetIOMode", {N(0)}, {}});
}

TEST_F(DosFiles, ReopeningANumberClosesTheOldFile) {
  const std::string a = dir.Write("a.txt", "A"), b = dir.Write("b.txt", "B");
  // The character read tells the files apart: 'B' shows that number 5 now stands for the second
  // one.
  Steps({{"OpenFile", {N(5), S(a)}, {}}, {"OpenFile", {N(5), S(b)}, {}}, {"ReadChr", {N(5)}, {N('B')}}});
}

TEST_F(DosFiles, UnbufferedModeReadsTheSame) {
  const std::string f = dir.Write("u.bin", "hello\nworld");
  // The mode is set before the file is opened and put back in the last step, which runs even if an
  // earlier step fails.
  Steps({{"SetIOMode", {N(1)}, {}},
         {"OpenFile", {N(1), S(f)}, {}},
         {"ReadLine", {N(1)}, {S("hello")}},
         {"ReadString", {N(1), N(5)}, {S("world")}},
         {"SetIOMode", {N(0)}, {}}});
}

TEST_F(DosFiles, Crc32MatchesZlib) {
  const std::string data = PatternBytes(200000, 7);
  const std::string f = dir.Write("c.bin", data);
  // print adds a newline, at which std::stod stops. A CRC-32 is below 2^32, so a double holds it
  // exactly.
  const std::string want = Python("import zlib;print(zlib.crc32(open('" + f + "','rb').read()))");
  // std::stod throws on an empty string, so a python3 run without output has to end the test here.
  ASSERT_FALSE(want.empty());
  Check({"CRC32", {S(f)}, {N(std::stod(want))}});
  Check({"CRC32", {S(dir.Write("e.bin", ""))}, {N(0)}});
  Check({"CRC32", {S("")}, {}, kErrWrongUsage});
  Check({"CRC32", {S(dir.File("none"))}, {}, kErrCannotReadFile});
  Check({"CRC32", {S(dir.path().string())}, {}, kErrCannotReadFile});
  Check({"CRC32", {S(f + std::string("\0x", 2))}, {}, kErrCannotReadFile});
}

// A full disk: every write reports what did not arrive (the commands refuse to open devices, so the engine is
// driven directly over /dev/full).
TEST(DosFileEngine, ShortWritesAreReported) {
  qzDosFileHandle file{};
  file.access = kQzAccessWrite;
  file.file = OpenFileHandle("/dev/full", kQzOpenWrite);
  ASSERT_NE(file.file, nullptr);
  // One MiB is meant to outgrow the file buffer, so the device's refusal shows up during the write
  // itself; the single byte further down fits in the buffer and its write gives 0.
  const std::string block(1 << 20, 'x');
  EXPECT_EQ(WriteDosBytes(&file, block.data(), block.size()), kErrCouldNotWriteAllCharacters);
  CloseFileHandle(file.file);
  // A byte that waits in the buffer is lost at the close, which says so.
  file.file = OpenFileHandle("/dev/full", kQzOpenWrite);
  ASSERT_NE(file.file, nullptr);
  EXPECT_EQ(WriteDosBytes(&file, "x", 1), 0);
  EXPECT_EQ(CloseFileHandle(file.file), 0);
}

// FlushFile says when the bytes waiting in the buffer could not be written.
TEST(DosFileEngine, AFlushThatLosesBytesIsReported) {
  qzDosFileHandle file{};
  file.access = kQzAccessWrite;
  file.file = OpenFileHandle("/dev/full", kQzOpenWrite);
  ASSERT_NE(file.file, nullptr);
  EXPECT_EQ(WriteDosBytes(&file, "x", 1), 0);
  // The write above gave 0 because the byte was just buffered; the flush is the first step that
  // hands it to the device, which on Linux fails writes as if the disk were full.
  EXPECT_EQ(FlushDosFile(&file), kErrCouldNotWriteAllCharacters);
  CloseFileHandle(file.file);
}

}  // namespace
