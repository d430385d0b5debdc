// The file layer: every file the runtime reads or writes, over stdio with 64-bit positions.
//
// Two kinds of names are special. "PROGDIR:rest" names rest in the executable's folder. ":::chunk<start>:<length>
// *<file part>/<host path>" names a read-only window of <length> bytes at <start> in the host file; this is how
// files linked into an applet are read in place. The file part is not used to open the window; it keeps the linked
// file's own name visible to code that looks at names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct qzFileHandle {
  std::FILE* stream;
  uint32_t isWindow;
  int64_t windowStart;  // 0 for a plain file
  int64_t size;         // window length, or the file's length when opened for reading; -1 for writing/updating
  int64_t position;     // counted from the window start
  uint32_t lastWasWrite;
};

inline constexpr int kQzOpenRead = 0;
inline constexpr int kQzOpenWrite = 1;
inline constexpr int kQzOpenUpdate = 2;  // read and write; the file is created when missing

inline constexpr int kQzSeekCurrent = 0;
inline constexpr int kQzSeekStart = 1;
inline constexpr int kQzSeekEnd = 2;

// A handle, or null when the file cannot be opened (or the window name is malformed, out of range, or asked for
// writing). The caller chooses the error code.
qzFileHandle* OpenFileHandle(const char* name, int mode);
// 1 when the stream closed without error, else 0; the handle is freed in both cases. Null is accepted (0).
int CloseFileHandle(qzFileHandle* handle);
// Returns the position before the seek. Window targets are kept inside the window.
int64_t SeekFileHandle(qzFileHandle* handle, int64_t offset, int mode);
std::size_t ReadFileHandle(qzFileHandle* handle, void* buffer, std::size_t n);
std::size_t ReadFileHandleAlt(qzFileHandle* handle, void* buffer, std::size_t n);
std::size_t WriteFileHandle(qzFileHandle* handle, const void* buffer, std::size_t n);
std::size_t WriteFileHandleAlt(qzFileHandle* handle, const void* buffer, std::size_t n);
// The next byte (0 to 255) or -1 at the end.
int ReadFileHandleChar(qzFileHandle* handle);
// The byte written, or -1 on failure.
int WriteFileHandleChar(qzFileHandle* handle, int byte);
// Appends bytes to *out up to and including the first `delimiter`, reading at most `max` bytes (and never past a
// window's end): the number of bytes read (the delimiter counted, not appended).
std::size_t ReadFileHandleUntil(qzFileHandle* handle, int delimiter, std::size_t max, std::string* out);
int FlushFileHandle(qzFileHandle* handle);
bool IsFileHandleAtEnd(const qzFileHandle* handle);

// Integers composed from ReadFileHandleChar: a missing byte reads as -1 (all bits set), so callers detect a
// truncated file by other means.
int32_t ReadLongBE(qzFileHandle* handle);
int32_t ReadLongLE(qzFileHandle* handle);
int ReadShortBE(qzFileHandle* handle);  // sign-extended 16-bit value
int ReadShortLE(qzFileHandle* handle);
int WriteLongBE(qzFileHandle* handle, uint32_t value);  // 1 when all bytes were written
int WriteLongLE(qzFileHandle* handle, uint32_t value);
int WriteShortBE(qzFileHandle* handle, int value);
int WriteShortLE(qzFileHandle* handle, int value);

// Writes the window name of the bytes at base + offset (length `size`) of `host` under the file part of `name` into
// buffer and returns it; null (and the buffer left empty) when the name would not fit in `capacity` bytes.
char* MakeChunkName(std::string_view name, char* buffer, std::size_t capacity, uint64_t offset, uint64_t size,
                    uint64_t base, std::string_view host);
