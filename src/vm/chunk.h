// Compiled chunks: the loader (either byte order), the dumper and the code checker.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vm/object.h"

// Returns the next block of the chunk and stores its size; null or a size of
// 0 is the end (and stays the end on later calls).
using qzVmReader = const uint8_t* (*)(qzVmState* L, void* data, uint32_t* size);
// Receives every field or array of a dump in chunk order; the block is valid
// only during the call. The result is not looked at.
using qzVmWriter = int (*)(qzVmState* L, const void* block, uint32_t size, void* data);

struct qzVmStream {
  uint32_t remaining;  // bytes not yet consumed in the current block
  const uint8_t* current;
  qzVmReader reader;
  void* readerData;
  const char* chunkName;
};

void VmStreamInit(qzVmStream* z, qzVmReader reader, void* data, const char* chunkName);
int VmStreamFill(qzVmStream* z);                           // first byte of the next block, -1 at the end
int VmStreamLookahead(qzVmStream* z);                      // next byte without consuming it, -1 at the end
size_t VmStreamRead(qzVmStream* z, void* dest, size_t n);  // bytes left unread (0 = all)

inline constexpr uint8_t kVmChunkSignature[4] = {0x1B, 'Q', 'Z', 'B'};
inline constexpr double kVmChunkTestNumber = 31415926.535897933;
inline constexpr int kVmChunkHeaderSize = 21;
inline constexpr int kVmMaxFunctionNesting = 200;

// 0 and the top-level function pushed as a script closure, or an error code
// (kErrUnexpectedEndOfFile to kErrUnknownNumberFormatInBytecode, kErrTableOverflow, kErrOutOfMemory) with nothing
// pushed.
int VmLoad(qzVmState* L, qzVmReader reader, void* data, const char* chunkName);
// The same over bytes in memory (no copy).
int VmLoadBuffer(qzVmState* L, std::span<const uint8_t> bytes, const char* chunkName);

// Writes the function at the stack index; kErrNotAUserFunction for a command function.
int VmDump(qzVmState* L, int index, qzVmWriter writer, void* data);
// Writes a prototype tree directly. bigEndian writes byte-order flag 0 with
// every multi-byte field reversed (the form big-endian machines wrote).
void VmDumpUnchecked(qzVmState* L, const qzVmProto* pt, qzVmWriter writer, void* data, bool bigEndian = false);
// Convenience for tools and tests: the dump of a prototype tree as bytes.
std::vector<uint8_t> VmDumpToBytes(qzVmState* L, const qzVmProto* pt, bool bigEndian = false);

// Code checker: 0 when the function passes, else the load error (kErrBadBytecode, or kErrTableOverflow
// for a NEWTABLE above the table limits).
int VmCheckCodeStatus(const qzVmProto* pt);
// Shared scanner: reg < 0 checks the whole code; reg >= 0 also finds the last
// instruction before lastpc that set the register (into *setter).
int VmScanCodeStatus(const qzVmProto* pt, int lastpc, int reg, int* setter);
