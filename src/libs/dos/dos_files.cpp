// The dos library's file handles: a singly linked list of zero-filled records over the file layer.
#include "libs/dos/dos_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "platform/qzos.h"

namespace {

qzDosFileHandle* gFiles = nullptr;  // the library's open files, oldest first
int gIoMode = kQzIoBuffered;

void Unlink(qzDosFileHandle* file) {
  for (qzDosFileHandle** link = &gFiles; *link != nullptr; link = &(*link)->next) {
    if (*link == file) {
      *link = file->next;
      return;
    }
  }
}

// Closes the file and frees the record (already unlinked): true when the close lost nothing.
bool Release(qzDosFileHandle* file) {
  const bool ok = CloseFileHandle(file->file) != 0;
  FreeMemory(file);
  return ok;
}

std::size_t Read(qzFileHandle* file, void* buffer, std::size_t n) {
  return gIoMode == kQzIoUnbuffered ? ReadFileHandleAlt(file, buffer, n) : ReadFileHandle(file, buffer, n);
}

std::size_t Write(qzFileHandle* file, const void* buffer, std::size_t n) {
  return gIoMode == kQzIoUnbuffered ? WriteFileHandleAlt(file, buffer, n) : WriteFileHandle(file, buffer, n);
}

// Opens a regular file (or a linked file's window) in a file-layer mode; null for a name with a NUL byte, a
// directory, pipe or device (opening one could block, and it has no bytes or length to speak of) and failures.
qzFileHandlePtr OpenRegularFile(std::string_view name, int openMode) {
  if (HasNulByte(name) || IsSpecialFile(name)) return nullptr;
  qzFileHandlePtr file(OpenFileHandle(std::string(name).c_str(), openMode));
  // Checked again on the open stream: the name may have been replaced since it was looked at.
  if (!file || (!file->isWindow && !qzosIsRegularStream(file->stream))) return nullptr;
  return file;
}

}  // namespace

bool IsSpecialFile(std::string_view path) {
  if (path.starts_with(":::chunk") || path.starts_with("PROGDIR:")) return false;  // the file layer's own names
  const qzosPathKind kind = qzosGetPathKind(path);
  return kind == QZOS_PATH_DIRECTORY || kind == QZOS_PATH_OTHER;
}

qzDosFileHandle* FindDosFile(const qzObjectId& id) {
  for (qzDosFileHandle* f = gFiles; f != nullptr; f = f->next)
    if (f->id == id) return f;
  return nullptr;
}

int FindFileHandle(const qzObjectId& id, qzDosFileHandle** file) {
  *file = FindDosFile(id);
  if (*file != nullptr) return 0;
  if (id.handle != 0) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindFileHandle;
}

int CountFileHandles() {
  int n = 0;
  for (const qzDosFileHandle* f = gFiles; f != nullptr; f = f->next) ++n;
  return n;
}

int OpenDosFile(int32_t number, bool automatic, std::string_view name, int mode, qzDosFileHandle** result) {
  int access = 0, openMode = 0;
  switch (mode) {
    case kQzModeRead: access = kQzAccessRead, openMode = kQzOpenRead; break;
    case kQzModeWrite: access = kQzAccessWrite, openMode = kQzOpenWrite; break;
    case kQzModeReadWrite: access = kQzAccessReadWrite, openMode = kQzOpenUpdate; break;
    default: return kErrWrongUsage;
  }
  if (!automatic) {
    if (qzDosFileHandle* old = FindDosFile({number, 0})) {
      Unlink(old);
      Release(old);
    }
  }
  SetFileErrorText(std::string(name).c_str());
  qzFileHandlePtr file = OpenRegularFile(name, openMode);
  if (!file) return kErrCannotReadFile;
  SeekFileHandle(file.get(), 0, kQzSeekEnd);
  const int64_t size = file->position;
  SeekFileHandle(file.get(), 0, kQzSeekStart);

  qzMemoryPtr<qzDosFileHandle> record = AllocRecord<qzDosFileHandle>();
  if (!record) return kErrOutOfMemory;
  qzDosFileHandle* f = record.release();
  f->id = automatic ? qzObjectId{0, reinterpret_cast<uintptr_t>(f)} : qzObjectId{number, 0};
  f->mode = mode;
  f->access = access;
  f->size = size < 0 ? 0 : size;
  f->file = file.release();
  qzDosFileHandle** tail = &gFiles;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = f;
  *result = f;
  return 0;
}

int CloseDosFile(qzDosFileHandle* file) {
  Unlink(file);
  return Release(file) ? 0 : kErrCouldNotWriteAllCharacters;
}

void CloseAllDosFiles() {
  while (gFiles != nullptr) {
    qzDosFileHandle* f = gFiles;
    gFiles = f->next;
    Release(f);
  }
  gIoMode = kQzIoBuffered;
}

void SetDosIoMode(int mode) { gIoMode = mode; }
int DosIoMode() { return gIoMode; }

int ReadDosBytes(qzDosFileHandle* file, void* buffer, std::size_t n) {
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(file->size - file->position)) return kErrReadBeyondEndOfFile;
  if (n == 0) return 0;
  const std::size_t got = Read(file->file, buffer, n);
  file->position += static_cast<int64_t>(got);
  return got < n ? kErrCouldNotReadAllCharacters : 0;
}

int ReadDosBytesUnchecked(qzDosFileHandle* file, void* buffer, std::size_t n) {
  if (n == 0) return 0;
  const std::size_t got = Read(file->file, buffer, n);
  file->position += static_cast<int64_t>(got);
  // Bytes added to the file since it was opened were read: the size is never left behind the position.
  if (file->position > file->size) file->size = file->position;
  return got < n ? kErrCouldNotReadAllCharacters : 0;
}

int WriteDosBytes(qzDosFileHandle* file, const void* buffer, std::size_t n) {
  if (n == 0) return 0;
  const std::size_t put = Write(file->file, buffer, n);
  file->position += static_cast<int64_t>(put);
  if (file->position > file->size) file->size = file->position;
  return put < n ? kErrCouldNotWriteAllCharacters : 0;
}

int ReadDosLine(qzDosFileHandle* file, std::string* line) {
  line->clear();
  if (file->position >= file->size) return kErrReadBeyondEndOfFile;
  const auto left = static_cast<std::size_t>(file->size - file->position);
  const std::size_t got = ReadFileHandleUntil(file->file, '\n', left, line);
  file->position += static_cast<int64_t>(got);
  // A carriage return is dropped wherever it stands in the line.
  line->erase(std::remove(line->begin(), line->end(), '\r'), line->end());
  return got == 0 ? kErrCouldNotReadAllCharacters : 0;
}

int FlushDosFile(qzDosFileHandle* file) {
  FlushFileHandle(file->file);
  // A read-only file has nothing to lose; its error flag may stand for an earlier read error.
  if (file->access == kQzAccessRead || file->file->isWindow) return 0;
  return std::ferror(file->file->stream) ? kErrCouldNotWriteAllCharacters : 0;
}

int SeekDosFile(qzDosFileHandle* file, int64_t position) {
  if (position == -1) position = file->size;
  if (position < 0 || position > file->size) return kErrInvalidSeekPosition;
  SeekFileHandle(file->file, position, kQzSeekStart);
  file->position = position;
  return 0;
}

uint32_t LoadBE32(const unsigned char* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void StoreBE32(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}

uint64_t LoadBE64(const unsigned char* b) { return (uint64_t{LoadBE32(b)} << 32) | LoadBE32(b + 4); }

void StoreBE64(unsigned char* b, uint64_t v) {
  StoreBE32(b, static_cast<uint32_t>(v >> 32));
  StoreBE32(b + 4, static_cast<uint32_t>(v));
}

int FileCrc32(std::string_view path, uint32_t* crc) {
  const std::string name(path);
  SetFileErrorText(name.c_str());
  constexpr std::size_t kBlock = 65536;
  qzMemoryPtr<unsigned char> buffer = AllocArray<unsigned char>(kBlock, false);
  if (!buffer) return kErrOutOfMemory;
  qzFileHandlePtr file = OpenRegularFile(path, kQzOpenRead);
  if (!file) return kErrCannotReadFile;
  uLong sum = crc32(0L, Z_NULL, 0);
  for (;;) {
    const std::size_t got = ReadFileHandle(file.get(), buffer.get(), kBlock);
    if (got == 0) break;
    sum = crc32(sum, buffer.get(), static_cast<uInt>(got));
  }
  if (std::ferror(file->stream)) return kErrCouldNotReadAllCharacters;
  *crc = static_cast<uint32_t>(sum);
  return 0;
}
