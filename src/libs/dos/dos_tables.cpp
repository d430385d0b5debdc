// Table and function files over the dos library's file handles. Every length read from a file is checked against
// the bytes left before anything is allocated for it, and both directions stop at a fixed nesting depth.
#include "libs/dos/dos_tables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "vm/api.h"
#include "vm/chunk.h"

namespace {

// The order must match Base64Value, which maps each character back to its place in this string by
// arithmetic: 'a' stands at 26, '0' at 52, '/' at 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of four, so a line break falls between two groups. 72 characters carry 54 bytes, the
// divisor used for the line feeds in EncodeBase64Lines.
constexpr int kLineLength = 72;

// These values are stored in the files, so changing one makes existing files unreadable. kTypeEnd
// stands where the type byte of the next key would.
constexpr uint8_t kTypeEnd = 0, kTypeNumber = 2, kTypeString = 3, kTypeTable = 4, kTypeFunction = 5;

// Turns a relative index into one that stays right while values are pushed: with 5 values on the
// stack, -1 becomes 5. Positive indices and those at or below kVmRegistryIndex come back
// unchanged.
int AbsoluteIndex(qzVmState* L, int index) {
  return index < 0 && index > kVmRegistryIndex ? VmGetTop(L) + index + 1 : index;
}

int WriteByte(qzDosFileHandle* file, uint8_t b) { return WriteDosBytes(file, &b, 1); }

int WriteNumber(qzDosFileHandle* file, double d) {
  uint64_t bits = 0;
  // Copies the bit pattern, so negative zero, infinities and NaN are stored like any other double.
  std::memcpy(&bits, &d, sizeof bits);
  unsigned char b[8];
  StoreBE64(b, bits);
  return WriteDosBytes(file, b, 8);
}

int WriteLength(qzDosFileHandle* file, uint32_t n) {
  unsigned char b[4];
  StoreBE32(b, n);
  return WriteDosBytes(file, b, 4);
}

// A number or string item: its type byte, then the big-endian double or the U32 length and the bytes.
int WriteNumberItem(qzDosFileHandle* file, double d) {
  if (int rc = WriteByte(file, kTypeNumber)) return rc;
  return WriteNumber(file, d);
}

int WriteStringItem(qzVmState* L, int index, qzDosFileHandle* file) {
  const std::size_t n = VmStrLen(L, index);
  if (int rc = WriteByte(file, kTypeString)) return rc;
  if (int rc = WriteLength(file, static_cast<uint32_t>(n))) return rc;
  return WriteDosBytes(file, VmToString(L, index), n);
}

int ReadByte(qzDosFileHandle* file, uint8_t* b) { return ReadDosBytes(file, b, 1); }

int ReadNumber(qzDosFileHandle* file, double* d) {
  unsigned char b[8];
  if (int rc = ReadDosBytes(file, b, 8)) return rc;
  const uint64_t bits = LoadBE64(b);
  std::memcpy(d, &bits, sizeof *d);
  return 0;
}

// `n` bytes that the file must still hold (kErrReadBeyondEndOfFile before anything is allocated).
int ReadCounted(qzDosFileHandle* file, uint64_t n, std::string* out) {
  // Widening to 64 bits keeps a large announced length from wrapping in the comparison. A length
  // equal to the bytes left passes.
  if (n > static_cast<uint64_t>(file->size - file->position)) return kErrReadBeyondEndOfFile;
  out->resize(static_cast<std::size_t>(n));
  return ReadDosBytes(file, out->data(), out->size());
}

// A string item after its type byte (U32 length and the bytes), pushed.
int PushStringItem(qzVmState* L, qzDosFileHandle* file) {
  unsigned char b[4];
  if (int rc = ReadDosBytes(file, b, 4)) return rc;
  std::string bytes;
  if (int rc = ReadCounted(file, LoadBE32(b), &bytes)) return rc;
  VmPushBytes(L, bytes.data(), bytes.size());
  return 0;
}

// Collects the dumped blocks in a vector, because the length goes into the file before the chunk
// and must be known first.
int DumpWriter(qzVmState*, const void* block, uint32_t size, void* data) {
  auto* out = static_cast<std::vector<uint8_t>*>(data);
  const auto* bytes = static_cast<const uint8_t*>(block);
  out->insert(out->end(), bytes, bytes + size);
  return 0;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Loads chunk bytes as a function (the loader runs the code checker) and pushes it.
int LoadChunk(qzVmState* L, const std::string& bytes) {
  return VmLoadBuffer(L, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "=function file");
}

// The text form after its first `have` hexadecimal digits (already read into `digits`).
int ReadTextFunction(qzVmState* L, qzDosFileHandle* file, unsigned char digits[8], int have) {
  if (have < 8) {
    if (int rc = ReadDosBytes(file, digits + have, static_cast<std::size_t>(8 - have))) return rc;
  }
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) {
    const int v = HexValue(digits[i]);
    // Anything but a hexadecimal digit means that no text record starts here, which is found out
    // before any length is trusted or text read.
    if (v < 0) return kErrNoFunctionAtOffset;
    // Each digit shifts in four bits, the first being the highest: "0000004d" gives 4 * 16 + 13 =
    // 77. The count covers the encoded characters including line feeds, not the decoded chunk.
    n = (n << 4) | static_cast<uint64_t>(v);
  }
  std::string text;
  if (int rc = ReadCounted(file, n, &text)) return rc;
  std::string chunk;
  if (int rc = DecodeBase64({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &chunk)) return rc;
  return LoadChunk(L, chunk);
}

int ReadBinaryFunction(qzVmState* L, qzDosFileHandle* file, uint32_t n) {
  std::string chunk;
  if (int rc = ReadCounted(file, n, &chunk)) return rc;
  return LoadChunk(L, chunk);
}

// Writes the key and value items of one table, then the end byte. `index` must be absolute, since
// the loop pushes on top of it. `path` holds the addresses of the tables being written, from the
// outermost to the parent, and serves as both the depth count and the check for cycles.
int WriteTable(qzVmState* L, int index, qzDosFileHandle* file, bool text, std::vector<const void*>& path) {
  // The outermost table sees an empty path, so 200 nested tables can be written and the 201st
  // fails.
  if (static_cast<int>(path.size()) >= kQzTableMaxDepth) return kErrStackOverflow;
  const void* self = VmToAddress(L, index);
  for (const void* t : path)
    if (t == self) return kErrWrongUsage;  // the table contains itself: no end to write
  path.push_back(self);
  VmCheckStack(L, 4);
  VmPushNil(L);
  while (VmNext(L, index)) {
    const int keyType = VmType(L, -2), valueType = VmType(L, -1);
    if (keyType != kVmTagNumber && keyType != kVmTagString) {
      VmSetTop(L, -3);
      // An error leaves `path` as it stands: it ends the whole write, and the path goes with
      // WriteTableBody.
      return kErrWrongUsage;
    }
    // These pairs are left out entirely. The test has to come before the key is written, because a
    // key in the file must be followed by a value. Only the value is popped, as VmNext needs the
    // key to go on.
    if (valueType == kVmTagBoolean || valueType == kVmTagThread) {
      VmSetTop(L, -2);
      continue;
    }
    int rc = keyType == kVmTagNumber ? WriteNumberItem(file, VmToNumber(L, -2)) : WriteStringItem(L, -2, file);
    if (!rc) {
      switch (valueType) {
        case kVmTagNumber: rc = WriteNumberItem(file, VmToNumber(L, -1)); break;
        case kVmTagString: rc = WriteStringItem(L, -1, file); break;
        case kVmTagTable:
          rc = WriteByte(file, kTypeTable);
          // The nested table is the value on top of the stack, so VmGetTop gives its absolute
          // index. The type byte comes from here, as a table record itself has none.
          if (!rc) rc = WriteTable(L, VmGetTop(L), file, text, path);
          break;
        case kVmTagFunction:
          rc = WriteByte(file, kTypeFunction);
          if (!rc) rc = WriteFunctionBody(L, file, VmGetTop(L), text);
          break;
        default:  // pointer userdata and userdata
          // The key is already in the file, so a value has to follow; a zero keeps the pairs
          // aligned.
          rc = WriteNumberItem(file, 0);
          break;
      }
    }
    VmSetTop(L, -2);
    // The value is gone by now; on an error the key is popped too, so each level leaves the stack
    // as it found it.
    if (rc) {
      VmSetTop(L, -2);
      return rc;
    }
  }
  // Only tables still open count as containing this one. A table reached twice side by side is
  // therefore written twice, and comes back as two separate tables.
  path.pop_back();
  return WriteByte(file, kTypeEnd);
}

// Reads pairs until an end byte and leaves the finished table on top of the stack, where the
// calling level uses it as its value. `depth` starts at 0, giving the same 200 levels as
// WriteTable.
int ReadTable(qzVmState* L, qzDosFileHandle* file, int depth) {
  if (depth >= kQzTableMaxDepth) return kErrStackOverflow;
  VmCheckStack(L, 4);
  VmNewTable(L);
  const int table = VmGetTop(L);
  auto fail = [&](int rc) {
    // Drops the unfinished table with any key or value above it, so a failure at any level leaves
    // nothing pushed.
    VmSetTop(L, table - 1);
    return rc;
  };
  for (;;) {
    uint8_t type = 0;
    if (int rc = ReadByte(file, &type)) return fail(rc);
    if (type == kTypeEnd) return 0;
    if (type == kTypeNumber) {
      double key = 0;
      if (int rc = ReadNumber(file, &key)) return fail(rc);
      if (std::isnan(key)) return fail(kErrWrongUsage);  // no table can hold it
      VmPushNumber(L, key);
    } else if (type == kTypeString) {
      if (int rc = PushStringItem(L, file)) return fail(rc);
    } else {
      return fail(kErrWrongUsage);
    }
    if (int rc = ReadByte(file, &type)) return fail(rc);
    switch (type) {
      case kTypeNumber: {
        double v = 0;
        if (int rc = ReadNumber(file, &v)) return fail(rc);
        VmPushNumber(L, v);
        break;
      }
      case kTypeString:
        if (int rc = PushStringItem(L, file)) return fail(rc);
        break;
      case kTypeTable:
        if (int rc = ReadTable(L, file, depth + 1)) return fail(rc);
        break;
      case kTypeFunction: {
        // Both forms: the text form starts with a hexadecimal digit, the binary form's length with a byte below
        // 0x30 (no function in a table is anywhere near 2^28 bytes long).
        unsigned char b[8];
        // Four bytes fit both forms: the whole binary length, or the first half of the eight text
        // digits.
        if (int rc = ReadDosBytes(file, b, 4)) return fail(rc);
        int rc = 0;
        if (HexValue(b[0]) >= 0) {
          rc = ReadTextFunction(L, file, b, 4);
        } else {
          const uint32_t n = LoadBE32(b);
          // The limit keeps the two forms apart: the largest length allowed, 2^28, starts with
          // byte 0x10, well below '0' (0x30).
          rc = n > kQzMaxTableFunctionLength ? kErrWrongUsage : ReadBinaryFunction(L, file, n);
        }
        if (rc) return fail(rc);
        break;
      }
      default: return fail(kErrWrongUsage);
    }
    VmRawSet(L, table);
  }
}

}  // namespace

std::string EncodeBase64Lines(std::span<const uint8_t> bytes) {
  std::string out;
  // Counts four characters per full group, one line feed per 54 bytes, and 8 spare for the padded
  // group. For 55 bytes that is 72 + 1 + 8 = 81, of which 77 are used.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 54 + 8);
  int column = 0;
  auto put = [&](char c) {
    // The break is written only when another character follows, so the text never ends in a line
    // feed: 54 bytes give 72 characters and no break, 55 give 72, a line feed and 4 more.
    if (column == kLineLength) {
      out.push_back('\n');
      column = 0;
    }
    out.push_back(c);
    ++column;
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit number, cut into four 6-bit indices from the top. The bytes 4D 61
    // 6E give 19, 22, 5 and 46, or "TWFu".
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero bits. A single 4D gives
    // indices 19 and 16 and two pads: "TQ==".
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

int DecodeBase64(std::span<const uint8_t> text, std::string* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  int group[4];
  int have = 0;
  for (const uint8_t c : text) {
    if (c < 33) continue;
    // Negative like Base64Value's failure, but stored in the group, so that the checks below can
    // tell padding from a digit by its sign.
    int value = -2;  // '='
    if (c != '=') {
      value = Base64Value(c);
      if (value < 0) return kErrInvalidBase64;
    }
    group[have++] = value;
    if (have < 4) continue;
    have = 0;
    // One byte needs two digits, so padding in the first two places is an error.
    if (group[0] < 0 || group[1] < 0) return kErrInvalidBase64;
    const uint32_t hi = (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12);
    if (group[2] < 0) {  // "xx==": one byte, the end
      if (group[3] >= 0) return kErrInvalidBase64;
      out->push_back(static_cast<char>(hi >> 16));
      return 0;
    }
    const uint32_t mid = hi | (static_cast<uint32_t>(group[2]) << 6);
    if (group[3] < 0) {  // "xxx=": two bytes, the end
      out->push_back(static_cast<char>(mid >> 16));
      out->push_back(static_cast<char>(mid >> 8));
      return 0;
    }
    const uint32_t v = mid | static_cast<uint32_t>(group[3]);
    out->push_back(static_cast<char>(v >> 16));
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
  }
  // Text that is empty or only skipped characters decodes to an empty string with 0. After an
  // error `out` may hold the groups decoded so far.
  return have == 0 ? 0 : kErrInvalidBase64;
}

int WriteFunctionBody(qzVmState* L, qzDosFileHandle* file, int index, bool text) {
  std::vector<uint8_t> chunk;
  if (int rc = VmDump(L, AbsoluteIndex(L, index), DumpWriter, &chunk)) return rc;
  if (text) {
    const std::string encoded = EncodeBase64Lines(chunk);
    char digits[16];
    // The precision pads with zeros to eight digits, and the mask keeps a 64-bit long from giving
    // more. The terminator stays in `digits`; only the eight characters are written.
    std::snprintf(digits, sizeof digits, "%.8lx", static_cast<unsigned long>(encoded.size() & 0xFFFFFFFFu));
    if (int rc = WriteDosBytes(file, digits, 8)) return rc;
    return WriteDosBytes(file, encoded.data(), encoded.size());
  }
  if (int rc = WriteLength(file, static_cast<uint32_t>(chunk.size()))) return rc;
  return WriteDosBytes(file, chunk.data(), chunk.size());
}

int ReadFunctionBody(qzVmState* L, qzDosFileHandle* file, bool text) {
  unsigned char b[8];
  if (text) return ReadTextFunction(L, file, b, 0);
  if (int rc = ReadDosBytes(file, b, 4)) return rc;
  // The length is bounded only by the bytes left in the file; kQzMaxTableFunctionLength applies to
  // functions inside tables.
  return ReadBinaryFunction(L, file, LoadBE32(b));
}

int WriteTableBody(qzVmState* L, int index, qzDosFileHandle* file, bool text) {
  std::vector<const void*> path;
  const int top = VmGetTop(L);
  // The index is made absolute before WriteTable pushes anything, or a relative one would soon
  // name another value.
  const int rc = WriteTable(L, AbsoluteIndex(L, index), file, text, path);
  VmSetTop(L, top);
  return rc;
}

int ReadTableBody(qzVmState* L, qzDosFileHandle* file) { return ReadTable(L, file, 0); }
