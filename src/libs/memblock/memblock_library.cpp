// The "memblock" library: its command table, its open routine and its commands. The handlers read and check
// arguments; the work is in memblock.cpp, and ReadMem and WriteMem move bytes through the dos library's files.
#include <cstring>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "base/number.h"
#include "libs/dos/dos_files.h"
#include "libs/memblock/memblock.h"
#include "libs/memblock/memblock_attributes.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"

namespace {

// An offset, count or size argument as a 64-bit integer (truncated, saturating; NaN 0), so that no sum of two
// arguments can wrap.
int64_t Int64Arg(qzVmState* L, int index, double def) {
  const double x = VmOptNumber(L, index, def);
  // Only NaN differs from itself.
  if (!(x == x)) return 0;
  // As a double this constant is 2^63, which no longer fits in int64_t, so such values must not
  // reach the cast.
  if (x >= 9223372036854775807.0) return INT64_MAX / 4;
  if (x <= -9223372036854775807.0) return INT64_MIN / 4;
  return static_cast<int64_t>(x);
}

// Converts without judging the unit; the block routines refuse the ones they do not support.
int UnitArg(qzVmState* L, int index, int def) { return qzDoubleToInt32(VmOptNumber(L, index, def)); }

int BlockArg(qzVmState* L, int index, qzMemBlock** block) { return FindMemBlock(GetObjectRef(L, index), block); }

int MemAllocMem(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  bool automatic = false;
  const int32_t number = GetNewObjectId(L, 1, &automatic);
  const double size = VmCheckNumber(L, 2);
  // Tested as a double before the cast. The negated form also refuses NaN, for which both
  // comparisons are false.
  if (!(size >= 1 && size < 2147483648.0)) return kErrWrongUsage;
  qzMemBlock* block = nullptr;
  if (int rc = AllocMemBlock(number, automatic, static_cast<int64_t>(size), &block)) return rc;
  // A script that chose the number already knows it; an automatic id has to be handed back, or the
  // block could not be named.
  if (!automatic) return 0;
  PushObjectRef(L, block->id);
  return 1;
}

int MemFreeMem(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzMemBlock* block = nullptr;
  if (int rc = BlockArg(L, 1, &block)) return rc;
  FreeMemBlock(block);
  return 0;
}

int MemPoke(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  const int64_t offset = Int64Arg(L, 2, 0);
  const int unit = UnitArg(L, 4, kQzUnitInteger);
  // A negative offset is reported ahead of a missing block.
  if (offset < 0) return kErrOffsetOutOfRange;
  qzMemBlock* block = nullptr;
  if (int rc = BlockArg(L, 1, &block)) return rc;
  // Argument 3 is read only now, because the unit decides whether it must be a string or a number.
  if (unit == kQzUnitString) {
    size_t length = 0;
    const char* text = VmCheckString(L, 3, &length);
    return PokeText(*block, offset, {text, length});
  }
  return PokeNumber(*block, offset, VmCheckUInt32(L, 3), unit);
}

int MemPeek(qzVmState* L) {
  CheckArgCount(L, 2, 4);
  const int64_t offset = Int64Arg(L, 2, 0);
  const int unit = UnitArg(L, 3, kQzUnitInteger);
  // Matters only for the STRING unit, where 0 asks for the run of text bytes; number units ignore
  // it.
  const int64_t length = Int64Arg(L, 4, 0);
  if (offset < 0) return kErrOffsetOutOfRange;
  qzMemBlock* block = nullptr;
  if (int rc = BlockArg(L, 1, &block)) return rc;
  if (unit == kQzUnitString) {
    std::string_view text;
    if (int rc = PeekText(*block, offset, length, &text)) return rc;
    // Pushed with its size, since a peek of fixed length may contain zero bytes.
    VmPushBytes(L, text.data(), text.size());
    return 1;
  }
  uint32_t value = 0;
  if (int rc = PeekNumber(*block, offset, unit, &value)) return rc;
  VmPushNumber(L, value);
  return 1;
}

int MemFillMem(qzVmState* L) {
  CheckArgCount(L, 3, 5);
  const uint32_t value = VmCheckUInt32(L, 2);
  const int64_t count = Int64Arg(L, 3, 0);
  const int64_t offset = Int64Arg(L, 4, 0);
  const int unit = UnitArg(L, 5, kQzUnitByte);
  // Nothing to fill counts as success, even when the block does not exist, because the lookup
  // comes later.
  if (count < 1) return 0;
  if (offset < 0) return kErrOffsetOutOfRange;
  qzMemBlock* block = nullptr;
  if (int rc = BlockArg(L, 1, &block)) return rc;
  return FillBlock(*block, value, count, offset, unit);
}

int MemCopyMem(qzVmState* L) {
  CheckArgCount(L, 3, 5);
  const int64_t count = Int64Arg(L, 3, 0);
  const int64_t sourceOffset = Int64Arg(L, 4, 0);
  const int64_t destinationOffset = Int64Arg(L, 5, 0);
  if (count < 1) return 0;
  if (sourceOffset < 0 || destinationOffset < 0) return kErrOffsetOutOfRange;
  // Compares the ids before either lookup, so naming one block twice is wrong usage even if no
  // such block exists.
  if (GetObjectRef(L, 1) == GetObjectRef(L, 2)) return kErrWrongUsage;
  qzMemBlock* source = nullptr;
  qzMemBlock* destination = nullptr;
  if (int rc = BlockArg(L, 1, &source)) return rc;
  if (int rc = BlockArg(L, 2, &destination)) return rc;
  return CopyBlock(*source, sourceOffset, *destination, destinationOffset, count);
}

// ReadMem and WriteMem: (file, block, count, offset).
int MemTransfer(qzVmState* L, bool read) {
  CheckArgCount(L, 3, 4);
  const int64_t count = Int64Arg(L, 3, 0);
  const int64_t offset = Int64Arg(L, 4, 0);
  if (count < 1) return 0;
  if (offset < 0) return kErrWrongUsage;
  qzDosFileHandle* file = nullptr;
  qzMemBlock* block = nullptr;
  // The order of the lookups decides which error is reported when both are missing: reading looks
  // for the file first, writing for the block. The access test follows once both are found.
  if (read) {
    if (int rc = FindFileHandle(GetObjectRef(L, 1), &file)) return rc;
    if (int rc = BlockArg(L, 2, &block)) return rc;
    if (file->access == kQzAccessWrite) return kErrFileOpenedWriteOnly;
  } else {
    if (int rc = BlockArg(L, 2, &block)) return rc;
    if (int rc = FindFileHandle(GetObjectRef(L, 1), &file)) return rc;
    if (file->access == kQzAccessRead) return kErrFileOpenedReadOnly;
  }
  // The file routines get only a pointer and a length, so this is the last point at which the
  // block's size can limit the transfer.
  if (!InBlock(*block, offset, count)) return kErrOffsetOutOfRange;
  uint8_t* at = block->data + offset;
  const auto n = static_cast<std::size_t>(count);
  return read ? ReadDosBytesUnchecked(file, at, n) : WriteDosBytes(file, at, n);
}

int MemReadMem(qzVmState* L) { return MemTransfer(L, true); }
int MemWriteMem(qzVmState* L) { return MemTransfer(L, false); }

int MemDumpMem(qzVmState* L) {
  CheckArgCount(L, 1, 3);
  int64_t length = Int64Arg(L, 2, 0);
  const int64_t offset = Int64Arg(L, 3, 0);
  // Here a negative offset is wrong usage, as in MemTransfer, not a range error as in Peek and
  // Poke.
  if (offset < 0) return kErrWrongUsage;
  qzMemBlock* block = nullptr;
  if (int rc = BlockArg(L, 1, &block)) return rc;
  // No length: the rest of the block from the offset.
  if (length < 1) length = block->size - offset;
  // Also catches the computed length: a block of 100 bytes with offset 40 dumps 60, while offset
  // 120 gives -20 and is refused. Offset 100 gives 0 and an empty dump.
  if (!InBlock(*block, offset, length)) return kErrOffsetOutOfRange;
  const std::string text = FormatMemDump({block->data + offset, static_cast<std::size_t>(length)}, offset);
  qzosConsoleWrite(1, text);
  return 0;
}

}  // namespace

// Needs extern to be visible outside this file, since const alone would keep it local.
extern const qzCommand gMemblockCommands[] = {
#include "libs/memblock/memblock_commands.inc"
    {nullptr, nullptr}};

int OpenMemblockLibrary(qzVmState* L) {
  // Done before registration, so the attribute source is in place whatever the tables return.
  InstallMemblockAttributeSource();
  // The null stands where the math library passes its constants table; this library registers
  // commands only.
  return RegisterLibraryTables(L, "memblock", gMemblockCommands, nullptr);
}
