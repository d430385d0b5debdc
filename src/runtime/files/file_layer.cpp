/*
 * Gives plain files, files in the program's folder and read-only windows inside a host file one
 * common handle. OpenFileHandle picks the kind from the name's prefix, and the other functions
 * work on the handle it returns until CloseFileHandle frees it. The handle keeps its own position,
 * relative to the window start, and reads, writes and seeks must keep it in step with the stdio
 * stream. The integer readers and writers are built on the byte functions and fix the byte order
 * themselves, so the host's order does not matter. MakeChunkName produces the names that
 * OpenWindow parses, so the two must change together.
 */
#include "runtime/files/file_layer.h"

#include <cstring>
#include <string>

#include "base/memory.h"
#include "platform/qzos.h"
#include "runtime/reader/config.h"
#include "runtime/utility.h"

namespace {

constexpr std::string_view kProgDir = "PROGDIR:";
constexpr std::string_view kChunkPrefix = ":::chunk";

// The record must come back zeroed: OpenPlain sets only the stream and the size and relies on zero
// for the position, the window start and the window flag.
qzMemoryPtr<qzFileHandle> NewHandle() { return AllocRecord<qzFileHandle>(); }

// The name a host file is opened under: the file system's encoding of the runtime's text.
bool HostName(std::string_view name, std::string& out) { return qzosToFileSystemPath(name, &out); }

// A non-negative decimal number at text[pos..]; false when there is none or it is far beyond any file size.
bool ReadWindowNumber(std::string_view text, std::size_t& pos, int64_t& value) {
  std::size_t start = pos;
  int64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Tested before multiplying: with v at most 2^58, v * 10 + 9 still fits in 63 bits.
    if (v > (int64_t{1} << 58)) return false;
    v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  value = v;
  return true;
}

// Parses the name from left to right. ":::chunk120:50*a.png/data/app.qza" gives start 120, length
// 50 and host "data/app.qza". The first slash after the '*' ends the file part, so an absolute
// host path shows up as two slashes in a row.
qzFileHandle* OpenWindow(std::string_view name, int mode) {
  if (mode != kQzOpenRead) return nullptr;
  std::size_t pos = kChunkPrefix.size();
  int64_t start = 0;
  int64_t length = 0;
  if (!ReadWindowNumber(name, pos, start)) return nullptr;
  if (pos >= name.size() || name[pos] != ':') return nullptr;
  ++pos;
  if (!ReadWindowNumber(name, pos, length)) return nullptr;
  if (pos >= name.size() || name[pos] != '*') return nullptr;
  std::size_t slash = name.find('/', pos);
  if (slash == std::string_view::npos || slash + 1 >= name.size()) return nullptr;
  std::string host;
  if (!HostName(name.substr(slash + 1), host)) return nullptr;

  // Allocated before the file is opened, so running out of memory leaves no stream to close.
  auto handle = NewHandle();
  if (!handle) return nullptr;
  std::FILE* stream = std::fopen(host.c_str(), "rbe");
  if (stream == nullptr) return nullptr;
  // The window must lie inside the host file: a window past its end would read another file's worth of nothing
  // and report a size it cannot deliver.
  if (fseeko(stream, 0, SEEK_END) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  int64_t hostSize = ftello(stream);
  // Subtracting avoids the overflow that start + length could cause, and start <= hostSize has
  // been settled by then. In a host of 1000 bytes, start 900 accepts length 100 but not 101.
  if (hostSize < 0 || start > hostSize || length > hostSize - start || fseeko(stream, start, SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  handle->stream = stream;
  handle->isWindow = 1;
  handle->windowStart = start;
  handle->size = length;
  handle->position = 0;
  return handle.release();
}

qzFileHandle* OpenPlain(std::string_view name, int mode) {
  // Indexed by the open mode, whose range OpenFileHandle has checked. The "e" keeps the descriptor
  // from being inherited by programs the process executes.
  static const char* const kModes[] = {"rbe", "wbe", "r+be"};
  std::string hostName;
  if (!HostName(name, hostName)) return nullptr;
  auto handle = NewHandle();
  if (!handle) return nullptr;
  std::FILE* stream = std::fopen(hostName.c_str(), kModes[mode]);
  // "r+" does not create files, so a missing one is first created empty and then reopened for
  // update.
  if (stream == nullptr && mode == kQzOpenUpdate) {
    std::FILE* created = std::fopen(hostName.c_str(), "wbe");
    if (created != nullptr) {
      std::fclose(created);
      stream = std::fopen(hostName.c_str(), "r+be");
    }
  }
  if (stream == nullptr) return nullptr;
  handle->stream = stream;
  // Stays -1 for writing and updating, where the length can change; SeekFileHandle then asks the
  // stream for the end.
  handle->size = -1;
  if (mode == kQzOpenRead) {
    int64_t size = -1;
    if (fseeko(stream, 0, SEEK_END) == 0) size = ftello(stream);
    if (size < 0 || fseeko(stream, 0, SEEK_SET) != 0) {
      std::fclose(stream);
      return nullptr;
    }
    handle->size = size;
  }
  return handle.release();
}

// The stdio rule for update streams: a read after a write and a write after a read need a repositioning between.
void SwitchDirection(qzFileHandle* h, bool write) {
  if ((h->lastWasWrite != 0) != write) {
    fseeko(h->stream, 0, SEEK_CUR);
    h->lastWasWrite = write ? 1 : 0;
  }
}

}  // namespace

qzFileHandle* OpenFileHandle(const char* name, int mode) {
  if (name == nullptr || mode < kQzOpenRead || mode > kQzOpenUpdate) return nullptr;
  std::string_view n(name);
  if (n.starts_with(kChunkPrefix)) return OpenWindow(n, mode);
  // The program's path is cut down to its folder and the rest of the name joined on: for
  // /opt/app/player, "PROGDIR:data/x" opens /opt/app/data/x.
  if (n.starts_with(kProgDir)) {
    char path[QZOS_PATH_MAX];
    if (!qzosGetProgramPath(0, nullptr, path)) return nullptr;
    *FindPathPartEnd(path) = '\0';
    if (!qzosJoinPath(path, n.substr(kProgDir.size()))) return nullptr;
    return OpenPlain(path, mode);
  }
  return OpenPlain(n, mode);
}

// Closing flushes buffered output, so a 0 can mean that earlier writes, though reported complete,
// did not reach the file.
int CloseFileHandle(qzFileHandle* handle) {
  if (handle == nullptr) return 0;
  int ok = (handle->stream != nullptr && std::fclose(handle->stream) == 0) ? 1 : 0;
  FreeMemory(handle);
  return ok;
}

// The return value is the old position whether or not the seek worked; a caller that must know
// compares the handle's position afterwards.
int64_t SeekFileHandle(qzFileHandle* h, int64_t offset, int mode) {
  int64_t previous = h->position;
  h->lastWasWrite = 0;
  if (mode == kQzSeekEnd && h->size < 0) {
    if (fseeko(h->stream, offset, SEEK_END) == 0) {
      int64_t at = ftello(h->stream);
      if (at >= 0) h->position = at - h->windowStart;
    }
    return previous;
  }
  // A mode other than start or current counts from the end.
  int64_t base = mode == kQzSeekStart ? 0 : mode == kQzSeekCurrent ? h->position : h->size;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) return previous;
  // In a window of 50 bytes at position 40, seeking by +20 lands on 50 and seeking by -100 lands
  // on 0.
  if (h->isWindow) {
    // Neither end of a window may be crossed: the bytes around it belong to other files.
    if (target > h->size) target = h->size;
    if (target < 0) target = 0;
  }
  // For a plain file a target before its start is refused and the position stays, while a target
  // past the end is passed on to the stream.
  if (target < 0) return previous;
  if (fseeko(h->stream, h->windowStart + target, SEEK_SET) == 0) h->position = target;
  return previous;
}

// A window read is cut to what is left: 100 bytes asked for at position 45 of 50 give 5. Without
// the cut, fread would run on into the neighbouring data of the host file.
std::size_t ReadFileHandle(qzFileHandle* h, void* buffer, std::size_t n) {
  if (h->isWindow) {
    if (h->position >= h->size) return 0;
    uint64_t left = static_cast<uint64_t>(h->size - h->position);
    if (n > left) n = static_cast<std::size_t>(left);
  }
  if (n == 0) return 0;
  SwitchDirection(h, false);
  std::size_t got = std::fread(buffer, 1, n, h->stream);
  h->position += static_cast<int64_t>(got);
  return got;
}

std::size_t ReadFileHandleAlt(qzFileHandle* h, void* buffer, std::size_t n) { return ReadFileHandle(h, buffer, n); }

std::size_t WriteFileHandle(qzFileHandle* h, const void* buffer, std::size_t n) {
  // Windows are read-only: 0 bytes written tells the caller that the write failed.
  if (h->isWindow || n == 0) return 0;
  SwitchDirection(h, true);
  std::size_t put = std::fwrite(buffer, 1, n, h->stream);
  h->position += static_cast<int64_t>(put);
  return put;
}

std::size_t WriteFileHandleAlt(qzFileHandle* h, const void* buffer, std::size_t n) {
  return WriteFileHandle(h, buffer, n);
}

// The window's end is tested before reading, because the host stream usually continues beyond it.
// getc_unlocked takes no lock, so a handle must not be used by two threads at once.
int ReadFileHandleChar(qzFileHandle* h) {
  if (h->isWindow && h->position >= h->size) return -1;
  SwitchDirection(h, false);
  int c = getc_unlocked(h->stream);
  if (h->isWindow) {
    if (c == EOF) return -1;
  }
  h->position += 1;
  return c == EOF ? -1 : c;
}

int WriteFileHandleChar(qzFileHandle* h, int byte) {
  if (h->isWindow) return -1;
  SwitchDirection(h, true);
  int c = putc_unlocked(byte & 0xFF, h->stream);
  if (c == EOF) return -1;
  h->position += 1;
  return c;
}

int FlushFileHandle(qzFileHandle* h) {
  std::fflush(h->stream);
  return 1;
}

// Compares with the recorded size instead of waiting for a failed read, so it is true right after
// the last byte. It needs a window or a handle opened for reading, as only those record a size.
bool IsFileHandleAtEnd(const qzFileHandle* h) { return h->position >= h->size; }

int32_t ReadLongBE(qzFileHandle* h) {
  uint32_t v = 0;
  // Bytes 00 00 01 02 give 258. The mask keeps only the low byte, so a -1 from the reader cannot
  // spill into the bytes already gathered.
  for (int i = 0; i < 4; ++i) v = (v << 8) | (static_cast<uint32_t>(ReadFileHandleChar(h)) & 0xFFu);
  return static_cast<int32_t>(v);
}

int32_t ReadLongLE(qzFileHandle* h) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (static_cast<uint32_t>(ReadFileHandleChar(h)) & 0xFFu) << (8 * i);
  return static_cast<int32_t>(v);
}

int ReadShortBE(qzFileHandle* h) {
  // Two statements fix the order of the reads, which a single expression would leave open. Bytes
  // FF FE become 0xFFFE and, through int16_t, -2.
  uint32_t hi = static_cast<uint32_t>(ReadFileHandleChar(h)) & 0xFFu;
  uint32_t lo = static_cast<uint32_t>(ReadFileHandleChar(h)) & 0xFFu;
  return static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
}

int ReadShortLE(qzFileHandle* h) {
  uint32_t lo = static_cast<uint32_t>(ReadFileHandleChar(h)) & 0xFFu;
  uint32_t hi = static_cast<uint32_t>(ReadFileHandleChar(h)) & 0xFFu;
  return static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
}

namespace {
// All or nothing only in its result: after a 0, some of the bytes may already be in the file.
int WriteBytes(qzFileHandle* h, const unsigned char* bytes, std::size_t n) {
  return WriteFileHandle(h, bytes, n) == n ? 1 : 0;
}
}  // namespace

int WriteLongBE(qzFileHandle* h, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return WriteBytes(h, b, 4);
}

int WriteLongLE(qzFileHandle* h, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return WriteBytes(h, b, 4);
}

int WriteShortBE(qzFileHandle* h, int v) {
  // Only the low 16 bits are stored: -2 is written as FF FE, which ReadShortBE turns back into -2.
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return WriteBytes(h, b, 2);
}

int WriteShortLE(qzFileHandle* h, int v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  return WriteBytes(h, b, 2);
}

// With base 1000, offset 24, size 50, name "pics/a.png" and host "app.qza" the result is
// ":::chunk1024:50*a.png/app.qza". The folder is dropped from the name because OpenWindow takes
// the first slash after the '*' as the separator. The host must be a real file path, since
// OpenWindow does not resolve a window name inside another.
char* MakeChunkName(std::string_view name, char* buffer, std::size_t capacity, uint64_t offset, uint64_t size,
                    uint64_t base, std::string_view host) {
  if (capacity == 0) return nullptr;
  buffer[0] = '\0';
  std::string out(kChunkPrefix);
  out += std::to_string(base + offset);
  out += ':';
  out += std::to_string(size);
  out += '*';
  out += FindFilePart(name);
  out += '/';
  out += host;
  // A cut name would open another file: refuse it instead.
  if (out.size() + 1 > capacity) return nullptr;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return buffer;
}
