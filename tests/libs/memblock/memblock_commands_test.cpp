// The memblock library's commands, called as a script calls them.
#include <gtest/gtest.h>

#include <string>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/memblock/memblock.h"
#include "runtime/temp_dir.h"

namespace {

// Unit codes for Peek, Poke and FillMem: 4 bytes for kInteger, 2 for kShort, 1 for kByte, a
// zero-terminated text for kString. Without a code Peek and Poke use 4-byte integers, FillMem
// single bytes.
constexpr double kInteger = 1, kString = 3, kShort = 6, kByte = 7;

class Memblock : public CommandTest {
 protected:
  // A failing step does not end the loop, so later failures may be knock-on effects of the first
  // one reported.
  void Steps(const std::vector<CommandCase>& steps) {
    for (const CommandCase& c : steps) {
      SCOPED_TRACE(::testing::PrintToString(c));
      Check(c);
    }
  }
};

// 258 is 0x0102, stored as the bytes 00 00 01 02, which the byte reads pick out. Values wider than
// the unit lose their high bits: 0x12345 as a short becomes 0x2345. Reads are unsigned, so -1
// comes back as 4294967295.
TEST_F(Memblock, PokeAndPeekInBigEndianUnits) {
  Steps({{"AllocMem", {N(1), N(8)}, {}},
         {"Peek", {N(1), N(4)}, {N(0)}},  // zero-filled
         {"Poke", {N(1), N(0), N(258)}, {}},
         {"Peek", {N(1), N(0), N(kByte)}, {N(0)}},
         {"Peek", {N(1), N(1), N(kByte)}, {N(0)}},
         {"Peek", {N(1), N(2), N(kByte)}, {N(1)}},
         {"Peek", {N(1), N(3), N(kByte)}, {N(2)}},
         {"Peek", {N(1), N(2), N(kShort)}, {N(258)}},
         {"Poke", {N(1), N(4), N(-1), N(kInteger)}, {}},
         {"Peek", {N(1), N(4), N(kInteger)}, {N(4294967295.0)}},
         {"Poke", {N(1), N(6), N(0x12345), N(kShort)}, {}},
         {"Peek", {N(1), N(6), N(kShort)}, {N(0x2345)}},
         {"Poke", {N(1), N(7), N(0x1FF), N(kByte)}, {}},
         {"Peek", {N(1), N(7), N(kByte)}, {N(255)}}});
}

// An access fits if offset plus unit size is at most the block size: in 4 bytes an integer fits at
// offset 0 alone, and a short at 3 would need byte 4. Unit codes such as 2 and 9 are wrong usage
// instead. In the wrap cases, 2147483632 + 32 is 2^31 + 16, which a signed 32-bit sum would turn
// negative and so let pass an upper-bound check.
TEST_F(Memblock, RangeRules) {
  Steps({{"AllocMem", {N(1), N(4)}, {}},
         {"Poke", {N(1), N(1), N(5), N(kInteger)}, {}, kErrOffsetOutOfRange},
         {"Poke", {N(1), N(0), N(5), N(kInteger)}, {}},
         {"Poke", {N(1), N(3), N(5), N(kShort)}, {}, kErrOffsetOutOfRange},
         {"Poke", {N(1), N(4), N(5), N(kByte)}, {}, kErrOffsetOutOfRange},
         {"Poke", {N(1), N(-1), N(5), N(kByte)}, {}, kErrOffsetOutOfRange},
         {"Poke", {N(1), N(0), N(5), N(2)}, {}, kErrWrongUsage},
         {"Peek", {N(1), N(-1)}, {}, kErrOffsetOutOfRange},
         {"Peek", {N(1), N(1)}, {}, kErrOffsetOutOfRange},
         {"Peek", {N(1), N(0), N(9)}, {}, kErrWrongUsage},
         // Sums that would wrap in 32 bits are out of range, not inside the block.
         {"FillMem", {N(1), N(0), N(32), N(2147483632.0)}, {}, kErrOffsetOutOfRange},
         {"Poke", {N(1), N(2147483647.0), N(1), N(kInteger)}, {}, kErrOffsetOutOfRange},
         {"Peek", {N(1), N(0), N(kString), N(4294967295.0)}, {}, kErrOffsetOutOfRange}});
}

// "abc" takes 4 bytes, so it fits at offset 0 and not at 1. Peek without a length stops at the
// zero byte, so offset 3 reads as an empty text; a length of 4 returns the zero byte too.
TEST_F(Memblock, TextsNeedRoomForTheirZeroByte) {
  Steps({{"AllocMem", {N(1), N(4)}, {}},
         {"Poke", {N(1), N(1), S("abc"), N(kString)}, {}, kErrOffsetOutOfRange},
         {"Poke", {N(1), N(0), S("abc"), N(kString)}, {}},
         {"Peek", {N(1), N(0), N(kString)}, {S("abc")}},
         {"Peek", {N(1), N(0), N(kString), N(4)}, {S(std::string("abc\0", 4))}},
         {"Peek", {N(1), N(0), N(kString), N(-1)}, {}, kErrWrongUsage},
         {"Peek", {N(1), N(3), N(kString)}, {S("")}},
         {"Poke", {N(1), N(0), S("a\tb"), N(kString)}, {}},
         {"Peek", {N(1), N(0), N(kString)}, {S("a\tb")}}});
}

// FillMem takes block, value, size in bytes and offset. Size and offset must suit the unit: 3
// bytes or offset 1 is refused for shorts, 6 bytes for integers. CopyMem takes source, target,
// size, source offset and target offset, checks both ranges, and refuses to copy a block onto
// itself.
TEST_F(Memblock, FillAndCopy) {
  Steps({{"FillMem", {N(99), N(1), N(0)}, {}},  // nothing to do: not even the block is looked up
         {"AllocMem", {N(1), N(8)}, {}},
         {"AllocMem", {N(2), N(8)}, {}},
         {"FillMem", {N(1), N(0xAB), N(3), N(1)}, {}},
         {"Peek", {N(1), N(0)}, {N(0x00ABABAB)}},
         {"FillMem", {N(1), N(0x1234), N(3), N(0), N(kShort)}, {}, kErrWrongUsage},
         {"FillMem", {N(1), N(0x1234), N(4), N(1), N(kShort)}, {}, kErrWrongUsage},
         {"FillMem", {N(1), N(0x1234), N(4), N(4), N(kShort)}, {}},
         {"Peek", {N(1), N(4)}, {N(0x12341234)}},
         {"FillMem", {N(1), N(0x01020304), N(8), N(0), N(kInteger)}, {}},
         {"Peek", {N(1), N(4)}, {N(0x01020304)}},
         {"FillMem", {N(1), N(0), N(6), N(0), N(kInteger)}, {}, kErrWrongUsage},
         {"FillMem", {N(1), N(0), N(4), N(0), N(kString)}, {}, kErrWrongUsage},
         {"FillMem", {N(1), N(0), N(9)}, {}, kErrOffsetOutOfRange},
         {"FillMem", {N(1), N(0), N(1), N(-1)}, {}, kErrOffsetOutOfRange},
         {"CopyMem", {N(1), N(1), N(4)}, {}, kErrWrongUsage},
         {"CopyMem", {N(1), N(2), N(0)}, {}},
         {"CopyMem", {N(1), N(2), N(4), N(4), N(2)}, {}},
         {"Peek", {N(2), N(2)}, {N(0x01020304)}},
         {"CopyMem", {N(1), N(2), N(5), N(4)}, {}, kErrOffsetOutOfRange},
         {"CopyMem", {N(1), N(2), N(5), N(0), N(4)}, {}, kErrOffsetOutOfRange},
         {"CopyMem", {N(1), N(2), N(1), N(-1)}, {}, kErrOffsetOutOfRange},
         {"CopyMem", {N(1), N(3), N(1)}, {}, kErrCouldNotFindMemoryBlock}});
}

// Sizes must be above zero and below 2^31. The Peek at offset 12 needs 16 bytes, so it proves that
// the second AllocMem replaced the 1-byte block.
TEST_F(Memblock, AllocationSizes) {
  Steps({{"AllocMem", {N(1), N(0)}, {}, kErrWrongUsage},
         {"AllocMem", {N(1), N(-4)}, {}, kErrWrongUsage},
         {"AllocMem", {N(1), N(1e10)}, {}, kErrWrongUsage},
         {"AllocMem", {N(1), N(2147483648.0)}, {}, kErrWrongUsage},
         {"AllocMem", {N(1), N(1)}, {}},
         {"AllocMem", {N(1), N(16)}, {}},  // the number's old block goes
         {"Peek", {N(1), N(12)}, {N(0)}},
         {"FreeMem", {N(1)}, {}},
         {"FreeMem", {N(1)}, {}, kErrCouldNotFindMemoryBlock}});
  // Zero also means that the replaced block is no longer counted.
  EXPECT_EQ(CountMemBlocks(), 0);
  // Given Nil as the number, the command makes up the identifier itself and returns it as a
  // pointer value.
  ASSERT_EQ(Call("AllocMem", {Nil(), N(4)}), 0);
  EXPECT_EQ(VmType(L, 1), kVmTagPointer);
  EXPECT_EQ(CountMemBlocks(), 1);
}

// The block starts with ABCD; writing 4 bytes from offset 0 and 2 from offset 1 makes the file
// ABCDBC. Handle 7 and block 9 are both absent, so the file error shows that the handle is looked
// up first. With size 0 ReadMem succeeds without either.
TEST_F(Memblock, ReadAndWriteThroughDosFiles) {
  TempDir dir;
  const std::string f = dir.File("m.bin");
  Steps({{"AllocMem", {N(1), N(8)}, {}},
         {"Poke", {N(1), N(0), N(0x41424344)}, {}},
         {"OpenFile", {N(1), S(f), N(1006)}, {}},
         {"ReadMem", {N(1), N(1), N(4)}, {}, kErrFileOpenedWriteOnly},
         {"WriteMem", {N(1), N(1), N(4), N(-1)}, {}, kErrWrongUsage},
         {"WriteMem", {N(1), N(1), N(9)}, {}, kErrOffsetOutOfRange},
         {"WriteMem", {N(1), N(1), N(4)}, {}},
         {"WriteMem", {N(1), N(1), N(2), N(1)}, {}},
         {"FileLength", {N(1)}, {N(6)}},
         {"WriteMem", {N(1), N(7), N(2)}, {}, kErrCouldNotFindMemoryBlock},
         {"WriteMem", {N(7), N(1), N(2)}, {}, kErrCouldNotFindFileHandle},
         {"CloseFile", {N(1)}, {}},
         {"OpenFile", {N(2), S(f)}, {}},
         {"WriteMem", {N(2), N(1), N(4)}, {}, kErrFileOpenedReadOnly},
         {"ReadMem", {N(2), N(1), N(6), N(2)}, {}},
         {"Peek", {N(1), N(2), N(kString), N(6)}, {S("ABCDBC")}},
         {"FilePos", {N(2)}, {N(6)}},
         // Past the end of the file: a short read, not the end-of-file error of the file commands.
         {"ReadMem", {N(2), N(1), N(1)}, {}, kErrCouldNotReadAllCharacters},
         {"ReadMem", {N(7), N(9), N(1)}, {}, kErrCouldNotFindFileHandle},
         {"ReadMem", {N(7), N(9), N(0)}, {}}});
  EXPECT_EQ(ReadWholeFile(f), "ABCDBC");
}

// ReadMem does not stop at the length the file had when it was opened: bytes added since are read, and the
// file's length follows the position past it as it does after writes.
TEST_F(Memblock, ReadMemPastTheLengthAtOpeningRaisesIt) {
  TempDir dir;
  const std::string f = dir.Write("grow.bin", "AB");
  Steps({{"AllocMem", {N(1), N(8)}, {}}, {"OpenFile", {N(1), S(f)}, {}}, {"FileLength", {N(1)}, {N(2)}}});
  dir.Write("grow.bin", "ABCD");
  // The read ends at position 4, past the old length of 2, so the length rises to 4. Position and
  // length then meet, which makes Eof true and the next ReadChr fail.
  Steps({{"ReadMem", {N(1), N(1), N(4)}, {}},
         {"Peek", {N(1), N(0), N(kString), N(4)}, {S("ABCD")}},
         {"FilePos", {N(1)}, {N(4)}},
         {"FileLength", {N(1)}, {N(4)}},
         {"Eof", {N(1)}, {N(1)}},
         {"ReadChr", {N(1)}, {}, kErrReadBeyondEndOfFile}});
}

TEST_F(Memblock, DumpLayout) {
  std::string bytes;
  // Sixteen letters fill the first row; the values 16 to 19 are not printable and show as dots in
  // the text column.
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<char>(i < 16 ? 'a' + i : i));
  const std::string dump = FormatMemDump({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0);
  // The 12 missing bytes of the second row are padded with three spaces each, two digits and a
  // blank, to keep the text column aligned.
  EXPECT_EQ(dump,
            "00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 abcdefghijklmnop\n"
            "00000010: 10 11 12 13 " +
                std::string(12 * 3, ' ') + "....\n");
  // DumpMem takes block, size and offset. From offset 16 of 20 bytes, 4 fit and 5 do not. A
  // negative offset is wrong usage, unlike in Peek or FillMem, where it is a range error.
  Steps({{"AllocMem", {N(1), N(20)}, {}},
         {"DumpMem", {N(1)}, {}},
         {"DumpMem", {N(1), N(4), N(16)}, {}},
         {"DumpMem", {N(1), N(0), N(8)}, {}},  // the rest of the block
         {"DumpMem", {N(1), N(5), N(16)}, {}, kErrOffsetOutOfRange},
         {"DumpMem", {N(1), N(0), N(-1)}, {}, kErrWrongUsage},
         {"DumpMem", {N(2)}, {}, kErrCouldNotFindMemoryBlock}});
}

}  // namespace
