// The memory blocks: a singly linked list of zero-filled records, each owning its data.
#include "libs/memblock/memblock.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "platform/qzos.h"

namespace {

qzMemBlock* gBlocks = nullptr;  // oldest first

// Walks the links rather than the records, so the head needs no special case: `link` is either the
// list head or some record's next field. A block that is not listed changes nothing.
void Unlink(qzMemBlock* block) {
  for (qzMemBlock** link = &gBlocks; *link != nullptr; link = &(*link)->next) {
    if (*link == block) {
      *link = block->next;
      return;
    }
  }
}

// Frees the data first, because its address is stored in the record. The block must already be out
// of the list, or the list would keep a dead pointer.
void Release(qzMemBlock* block) {
  FreeMemory(block->data);
  FreeMemory(block);
}

// Bytes of a number unit; 0 for any other unit.
int UnitBytes(int unit) {
  // The 0 also covers STRING, so the number routines refuse that unit; texts have routines of
  // their own.
  switch (unit) {
    case kQzUnitByte: return 1;
    case kQzUnitShort: return 2;
    case kQzUnitInteger: return 4;
    default: return 0;
  }
}

// Decides where PeekText stops when it gets no length; a zero byte ends the run.
bool IsTextByte(uint8_t c) { return qzosIsGraphChar(c) || c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

// A failed search leaves null in the result. The number is recorded only for ids without a handle,
// where the message can name it.
int FindMemBlock(const qzObjectId& id, qzMemBlock** block) {
  for (qzMemBlock* b = gBlocks; b != nullptr; b = b->next) {
    if (b->id == id) {
      *block = b;
      return 0;
    }
  }
  *block = nullptr;
  if (id.handle != 0) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindMemoryBlock;
}

int CountMemBlocks() {
  int n = 0;
  for (const qzMemBlock* b = gBlocks; b != nullptr; b = b->next) ++n;
  return n;
}

int AllocMemBlock(int32_t number, bool automatic, int64_t size, qzMemBlock** result) {
  if (size < 1 || size > INT32_MAX) return kErrWrongUsage;
  if (!automatic) {
    qzMemBlock* old = nullptr;
    // The old block goes before the new one is allocated, so a shortage of memory afterwards
    // leaves the number without a block. A bad size has been refused by then and costs nothing.
    if (FindMemBlock({number, 0}, &old) == 0) FreeMemBlock(old);
  }
  // Zero-filled, so that a block never shows what the heap held before.
  qzMemoryPtr<uint8_t> data = AllocArray<uint8_t>(static_cast<std::size_t>(size), true);
  if (!data) return kErrOutOfMemory;
  qzMemoryPtr<qzMemBlock> record = AllocRecord<qzMemBlock>();
  // The data is still held by its smart pointer here, so returning does not leak it.
  if (!record) return kErrOutOfMemory;
  qzMemBlock* b = record.release();
  // An automatic id is the record's own address, which is unique among live blocks and known only
  // once the record exists.
  b->id = automatic ? qzObjectId{0, reinterpret_cast<uintptr_t>(b)} : qzObjectId{number, 0};
  b->size = static_cast<int32_t>(size);
  b->data = data.release();
  // Finds the null link at the end, which is the head itself when the list is empty. The walk
  // relies on new records having a null next field.
  qzMemBlock** tail = &gBlocks;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = b;
  *result = b;
  return 0;
}

void FreeMemBlock(qzMemBlock* block) {
  Unlink(block);
  Release(block);
}

void FreeAllMemBlocks() {
  while (gBlocks != nullptr) {
    qzMemBlock* b = gBlocks;
    // The successor is saved in the head before the record holding it is freed.
    gBlocks = b->next;
    Release(b);
  }
}

int PokeNumber(qzMemBlock& block, int64_t offset, uint32_t value, int unit) {
  const int n = UnitBytes(unit);
  if (n == 0) return kErrWrongUsage;
  if (!InBlock(block, offset, n)) return kErrOffsetOutOfRange;
  // The highest byte goes first: 0x1234 as SHORT shifts by 8 and writes 0x12, then shifts by 0 and
  // writes 0x34.
  for (int i = 0; i < n; ++i) block.data[offset + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
  return 0;
}

int PokeText(qzMemBlock& block, int64_t offset, std::string_view text) {
  // The extra byte is the terminator: a text of 5 bytes needs 6. Nothing is written unless all of
  // it fits.
  if (!InBlock(block, offset, static_cast<int64_t>(text.size()) + 1)) return kErrOffsetOutOfRange;
  if (!text.empty()) std::memcpy(block.data + offset, text.data(), text.size());
  block.data[offset + static_cast<int64_t>(text.size())] = 0;
  return 0;
}

int PeekNumber(const qzMemBlock& block, int64_t offset, int unit, uint32_t* value) {
  const int n = UnitBytes(unit);
  if (n == 0) return kErrWrongUsage;
  if (!InBlock(block, offset, n)) return kErrOffsetOutOfRange;
  uint32_t v = 0;
  // Each step moves the earlier bytes up by 8 bits: 0x12 followed by 0x34 becomes 0x1234, the
  // reverse of PokeNumber.
  for (int i = 0; i < n; ++i) v = (v << 8) | block.data[offset + i];
  *value = v;
  return 0;
}

// The result is a view into the block, not a copy, so it must be used before the block is written
// to or freed.
int PeekText(const qzMemBlock& block, int64_t offset, int64_t length, std::string_view* text) {
  if (length < 0) return kErrWrongUsage;
  const char* base = reinterpret_cast<const char*>(block.data);
  if (length > 0) {
    if (!InBlock(block, offset, length)) return kErrOffsetOutOfRange;
    *text = std::string_view(base + offset, static_cast<std::size_t>(length));
    return 0;
  }
  // Stricter than InBlock with a count of 0, which would accept an offset equal to the size; here
  // there must be a byte to look at.
  if (offset < 0 || offset >= block.size) return kErrOffsetOutOfRange;
  int64_t end = offset;
  while (end < block.size && IsTextByte(block.data[end])) ++end;
  *text = std::string_view(base + offset, static_cast<std::size_t>(end - offset));
  return 0;
}

int FillBlock(qzMemBlock& block, uint32_t value, int64_t count, int64_t offset, int unit) {
  // Comes before the unit is examined, so a range error wins over a wrong unit, and the pointer
  // below stays inside the block.
  if (!InBlock(block, offset, count)) return kErrOffsetOutOfRange;
  uint8_t* at = block.data + offset;
  switch (unit) {
    case kQzUnitByte: std::memset(at, static_cast<int>(value & 0xFF), static_cast<std::size_t>(count)); return 0;
    case kQzUnitShort:
      // Alignment is measured from the start of the block, not by machine address. `count` is in
      // bytes, so 0x1234 with count 4 writes 12 34 12 34.
      if (offset % 2 != 0 || count % 2 != 0) return kErrWrongUsage;
      for (int64_t i = 0; i < count; i += 2) {
        at[i] = static_cast<uint8_t>(value >> 8);
        at[i + 1] = static_cast<uint8_t>(value);
      }
      return 0;
    case kQzUnitInteger:
      if (offset % 4 != 0 || count % 4 != 0) return kErrWrongUsage;
      for (int64_t i = 0; i < count; i += 4) {
        at[i] = static_cast<uint8_t>(value >> 24);
        at[i + 1] = static_cast<uint8_t>(value >> 16);
        at[i + 2] = static_cast<uint8_t>(value >> 8);
        at[i + 3] = static_cast<uint8_t>(value);
      }
      return 0;
    default: return kErrWrongUsage;
  }
}

std::string FormatMemDump(std::span<const uint8_t> bytes, int64_t offset) {
  std::string out;
  char cell[16];
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - line);
    std::snprintf(cell, sizeof cell, "%.8x: ", static_cast<unsigned>(offset + static_cast<int64_t>(line)));
    out += cell;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(cell, sizeof cell, "%.2x ", bytes[line + i]);
      out += cell;
    }
    // Keeps the character column in line: a last line with 2 bytes gets 3 * 14 = 42 blanks.
    out.append(3 * (16 - n), ' ');
    for (std::size_t i = 0; i < n; ++i) {
      const uint8_t c = bytes[line + i];
      // Line feeds and tabs also become dots here, unlike in IsTextByte, because they would break
      // the layout.
      out.push_back(qzosIsGraphChar(c) || c == ' ' ? static_cast<char>(c) : '.');
    }
    out.push_back('\n');
  }
  return out;
}
