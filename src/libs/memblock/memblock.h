// The memblock library's memory blocks: numbered, zero-filled byte buffers read and written in big-endian units.
// Every range is checked in 64 bits before a byte is touched. Nothing here knows the VM stack; the handlers in
// memblock_library.cpp read the arguments and call these routines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/records.h"

// The units (the values of the system library's constants BYTE, SHORT/WORD, INTEGER/LONG and STRING).
inline constexpr int kQzUnitInteger = 1;
inline constexpr int kQzUnitString = 3;
inline constexpr int kQzUnitShort = 6;
inline constexpr int kQzUnitByte = 7;

// One block; listed from the library's list head, new ones at the tail.
struct qzMemBlock {
  qzMemBlock* next;
  qzObjectId id;  // the script's number, or handle = the record itself for an automatic id
  int32_t size;   // bytes, 1 to 2^31 - 1
  uint8_t* data;  // zero-filled at allocation
};

// The block of that id in *block; else 1041 for a handle, 1180 with the number (set as the message number).
int FindMemBlock(const qzObjectId& id, qzMemBlock** block);
int CountMemBlocks();
// A new zero-filled block of `size` bytes (1 to 2^31 - 1, else kErrWrongUsage); a number that already names a
// block frees that one first. 0 with the block in *block, or kErrOutOfMemory.
int AllocMemBlock(int32_t number, bool automatic, int64_t size, qzMemBlock** block);
void FreeMemBlock(qzMemBlock* block);
void FreeAllMemBlocks();

// True when [offset, offset + count) lies inside the block (all in 64 bits; offset and count not negative).
inline bool InBlock(const qzMemBlock& block, int64_t offset, int64_t count) {
  return offset >= 0 && count >= 0 && offset <= block.size && count <= block.size - offset;
}

// Poke of a number unit: the low 8, 16 or 32 bits big-endian. kErrOffsetOutOfRange, kErrWrongUsage for a unit
// other than BYTE, SHORT and INTEGER.
int PokeNumber(qzMemBlock& block, int64_t offset, uint32_t value, int unit);
// Poke of a text: its bytes and a terminating zero byte (kErrOffsetOutOfRange unless all fit).
int PokeText(qzMemBlock& block, int64_t offset, std::string_view text);
// Peek of a number unit, read back unsigned.
int PeekNumber(const qzMemBlock& block, int64_t offset, int unit, uint32_t* value);
// Peek of a text: exactly `length` bytes, or with length 0 the run of printable bytes, blanks, tabs, line feeds
// and carriage returns from the offset. kErrWrongUsage for a negative length, kErrOffsetOutOfRange.
int PeekText(const qzMemBlock& block, int64_t offset, int64_t length, std::string_view* text);
// FillMem after the count and lookup checks: kErrOffsetOutOfRange, kErrWrongUsage for a misaligned SHORT or
// INTEGER fill and other units.
int FillBlock(qzMemBlock& block, uint32_t value, int64_t count, int64_t offset, int unit);

// The console lines of DumpMem for `bytes`, whose first byte is at `offset` in its block: per line of up to 16
// bytes "%.8x: ", "%.2x " per byte, three blanks per missing byte, the bytes as characters ('.' for those that
// are neither printable nor blank) and a line feed.
std::string FormatMemDump(std::span<const uint8_t> bytes, int64_t offset);
