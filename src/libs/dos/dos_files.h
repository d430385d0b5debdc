// The dos library's file handles: numbered files over the file layer with their position and size high-water
// mark, read and written in big-endian units, and the CRC-32 of a named file. Nothing here knows the VM stack;
// the command handlers in dos_library.cpp read the arguments and call these routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/records.h"
#include "runtime/files/file_layer.h"

inline constexpr int kQzModeReadWrite = 1004;
inline constexpr int kQzModeRead = 1005;
inline constexpr int kQzModeWrite = 1006;

inline constexpr int kQzAccessRead = 0;
inline constexpr int kQzAccessWrite = 1;
inline constexpr int kQzAccessReadWrite = 2;

inline constexpr int kQzIoBuffered = 0;
inline constexpr int kQzIoUnbuffered = 1;

// Owns a file-layer handle: closed when dropped.
struct qzFileHandleCloser {
  void operator()(qzFileHandle* h) const { CloseFileHandle(h); }
};
using qzFileHandlePtr = std::unique_ptr<qzFileHandle, qzFileHandleCloser>;

// One open file; listed from the library's list head, new ones at the tail.
struct qzDosFileHandle {
  qzDosFileHandle* next;
  qzObjectId id;     // the script's number, or handle = the record itself for an automatic id
  int32_t mode;      // kQzModeRead, kQzModeWrite or kQzModeReadWrite
  int32_t access;    // kQzAccessRead, kQzAccessWrite or kQzAccessReadWrite
  int64_t position;  // bytes read or written since the open, moved by seeking
  int64_t size;      // the length at the open, raised whenever the position passes it
  qzFileHandle* file;
};

// The file handle of that id, or null.
qzDosFileHandle* FindDosFile(const qzObjectId& id);
// The file handle of that id in *file; else 1041 for a handle, 1179 with the number (set as the message number).
int FindFileHandle(const qzObjectId& id, qzDosFileHandle** file);
int CountFileHandles();

// Opens `name` (already resolved: a linked file's window name or a host path) in a dos mode and lists it. A number
// that already names an open file closes that one first. 0 with the record in *file, kErrWrongUsage for another
// mode, kErrCannotReadFile when the file cannot be opened or is no regular file (the name is the message text),
// kErrOutOfMemory.
int OpenDosFile(int32_t number, bool automatic, std::string_view name, int mode, qzDosFileHandle** file);
// Unlinks, closes and frees: 0, or kErrCouldNotWriteAllCharacters when the close found that buffered data could
// not be written.
int CloseDosFile(qzDosFileHandle* file);
// Closes every file (shutdown).
void CloseAllDosFiles();

// The library-wide IO mode: which of the file layer's two equivalent entry points reads and writes.
void SetDosIoMode(int mode);
int DosIoMode();

// Reading and writing through the IO mode, moving the position (and raising the size after writes).
// ReadDosBytes: kErrReadBeyondEndOfFile when position + n passes the size (nothing read), kErrCouldNotReadAllCharacters
// when fewer bytes came. WriteDosBytes: kErrCouldNotWriteAllCharacters for a short write. Both 0 on success.
int ReadDosBytes(qzDosFileHandle* file, void* buffer, std::size_t n);
int WriteDosBytes(qzDosFileHandle* file, const void* buffer, std::size_t n);
// The same read without the size test first (memory blocks read this way): a short read is
// kErrCouldNotReadAllCharacters; a read past the size raises it.
int ReadDosBytesUnchecked(qzDosFileHandle* file, void* buffer, std::size_t n);
// The next line without its line end (LF ends it, CR is dropped anywhere): kErrReadBeyondEndOfFile at the end.
int ReadDosLine(qzDosFileHandle* file, std::string* line);
// Flushes the stream: kErrCouldNotWriteAllCharacters when buffered bytes could not be written.
int FlushDosFile(qzDosFileHandle* file);
// Moves to a position: -1 means the size; below 0 or past the size kErrInvalidSeekPosition.
int SeekDosFile(qzDosFileHandle* file, int64_t position);

// Big-endian composition of numbers.
uint32_t LoadBE32(const unsigned char* bytes);
void StoreBE32(unsigned char* bytes, uint32_t value);
uint64_t LoadBE64(const unsigned char* bytes);
void StoreBE64(unsigned char* bytes, uint64_t value);

// The CRC-32 (ISO 3309, as zlib computes it) of the file at a host path, read in 64 KiB blocks: 0 and the sum, or
// kErrCannotReadFile (no file, or not a regular file; the path is the message text), kErrCouldNotReadAllCharacters
// for a read error, kErrOutOfMemory.
int FileCrc32(std::string_view path, uint32_t* crc);

// A directory, pipe, device or socket: nothing a file command opens (the file layer's linked-file and program-folder
// names are never one).
bool IsSpecialFile(std::string_view path);

// Paths holding a NUL byte name no file; commands refuse them before anything opens.
inline bool HasNulByte(std::string_view path) { return path.find('\0') != std::string_view::npos; }
