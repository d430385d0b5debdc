/*
 * Packs and unpacks files as an 8-byte header followed by one zlib stream. Both directions open
 * the source, make sure the destination is not the same file, and only then open the destination,
 * because opening it for writing empties it. Data then moves block by block from the source
 * through zlib to the destination, all of it through the file layer, so a source may also be a
 * window inside another file. Owning pointers release files and buffers on each return, while the
 * zlib state is ended by hand after the loop.
 */
#include "runtime/files/compressed.h"

#include <zlib.h>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"

namespace {

constexpr std::size_t kBlockSize = 16384;

struct HandleCloser {
  void operator()(qzFileHandle* h) const { CloseFileHandle(h); }
};
using FilePtr = std::unique_ptr<qzFileHandle, HandleCloser>;

// Both blocks are allocated together; ok() must be checked before use, since either pointer may be
// null.
struct Buffers {
  qzMemoryPtr<unsigned char> in{static_cast<unsigned char*>(AllocMemory(kBlockSize, false))};
  qzMemoryPtr<unsigned char> out{static_cast<unsigned char*>(AllocMemory(kBlockSize, false))};
  bool ok() const { return in && out; }
};

bool WriteAll(qzFileHandle* file, const unsigned char* data, std::size_t n) {
  return WriteFileHandle(file, data, n) == n;
}

// Opens `path` in `mode`; a file that will not open is named in the error text. A source must be a regular file
// (a directory has no bytes, a pipe or device may block for ever).
FilePtr OpenNamed(const char* path, int mode) {
  // Names that the file layer interprets itself are no host paths, so asking the system for their
  // kind would tell nothing about the file they lead to.
  const std::string_view name(path);
  const bool layerName = name.starts_with(":::chunk") || name.starts_with("PROGDIR:");
  const qzosPathKind kind = layerName ? QZOS_PATH_FILE : qzosGetPathKind(name);
  // The kind is tested before opening, because the open call itself can block on a pipe.
  if (kind == QZOS_PATH_OTHER || (mode == kQzOpenRead && kind == QZOS_PATH_DIRECTORY)) {
    SetErrorText(path);
    return nullptr;
  }
  FilePtr file(OpenFileHandle(path, mode));
  // The opened stream is tested again: PROGDIR names skipped the test above, and a path may lead
  // elsewhere by the time it is opened.
  if (file && mode == kQzOpenRead && !file->isWindow && !qzosIsRegularStream(file->stream)) file.reset();
  if (!file) SetErrorText(path);
  return file;
}

// Writing onto the source would truncate it before it is read.
bool IsSource(const FilePtr& in, const char* destination) {
  return !in->isWindow && qzosIsSameFile(in->stream, destination);
}

}  // namespace

// Meant for failures only: Z_OK and Z_STREAM_END would fall to the default and come out as an
// error.
int MapZlibResult(int zlibResult) {
  switch (zlibResult) {
    case Z_VERSION_ERROR: return kErrZlibVersion;
    case Z_BUF_ERROR: return kErrUnknownErrorCode;
    case Z_MEM_ERROR: return kErrOutOfMemory;
    case Z_DATA_ERROR:
    case Z_NEED_DICT: return kErrInvalidDeflateData;
    case Z_STREAM_ERROR: return kErrZlibStream;
    case Z_ERRNO: return kErrZlibIO;
    default: return kErrUnknownErrorCode;
  }
}

int DeflateFile(const char magic[4], const char* source, const char* destination, uint64_t* writtenSize) {
  if (writtenSize) *writtenSize = 0;
  Buffers buf;
  if (!buf.ok()) return kErrOutOfMemory;
  FilePtr in = OpenNamed(source, kQzOpenRead);
  if (!in) return kErrCannotReadFile;
  if (IsSource(in, destination)) return kErrWrongUsage;
  FilePtr out = OpenNamed(destination, kQzOpenWrite);
  if (!out) return kErrCannotWriteFile;
  // Zeroing the array first supplies the four bytes that follow the magic.
  unsigned char header[8] = {};
  std::memcpy(header, magic, 4);
  if (!WriteAll(out.get(), header, sizeof header)) return kErrCouldNotWriteAllCharacters;

  z_stream zs{};
  int rc = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return MapZlibResult(rc);
  int result = 0;
  bool finished = false;
  while (!finished && result == 0) {
    std::size_t got = ReadFileHandle(in.get(), buf.in.get(), kBlockSize);
    // The end is known as soon as the last byte is read, so a source of exactly 16384 bytes is
    // finished in its first pass. An empty source also gets one pass, with no input and Z_FINISH,
    // which yields a valid empty stream.
    bool atEnd = IsFileHandleAtEnd(in.get());
    // A short block before the recorded end means that reading failed; going on would pack a
    // truncated file as if it were whole.
    if (got < kBlockSize && !atEnd) {
      result = kErrCouldNotReadAllCharacters;
      break;
    }
    int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = buf.in.get();
    zs.avail_in = static_cast<uInt>(got);
    // A full output block may mean that zlib holds more, so deflate runs until it leaves room.
    // Only then is all input consumed and the input buffer free for the next block.
    do {
      zs.next_out = buf.out.get();
      zs.avail_out = kBlockSize;
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        result = MapZlibResult(rc);
        break;
      }
      std::size_t have = kBlockSize - zs.avail_out;
      if (!WriteAll(out.get(), buf.out.get(), have)) {
        result = kErrCouldNotWriteAllCharacters;
        break;
      }
    } while (zs.avail_out == 0);
    finished = flush == Z_FINISH;
  }
  deflateEnd(&zs);
  // The output starts at 0 and is not repositioned, so its position is the byte count, also after
  // an error in the loop.
  if (writtenSize) *writtenSize = static_cast<uint64_t>(out->position);
  return result;
}

int InflateFile(const char magic[4], const char* source, const char* destination, int64_t offset,
                uint64_t* writtenSize) {
  if (writtenSize) *writtenSize = 0;
  Buffers buf;
  if (!buf.ok()) return kErrOutOfMemory;
  FilePtr in = OpenNamed(source, kQzOpenRead);
  if (!in) return kErrCannotReadFile;
  SeekFileHandle(in.get(), offset, kQzSeekStart);
  unsigned char header[8];
  if (ReadFileHandle(in.get(), header, 4) != 4 || std::memcmp(header, magic, 4) != 0)
    return kErrUnknownCompressionFormat;
  ReadFileHandle(in.get(), header + 4, 4);  // not examined
  if (IsSource(in, destination)) return kErrWrongUsage;
  FilePtr out = OpenNamed(destination, kQzOpenWrite);
  if (!out) return kErrCannotWriteFile;
  z_stream zs{};
  int rc = inflateInit(&zs);
  if (rc != Z_OK) return MapZlibResult(rc);
  int result = 0;
  bool ended = false;
  while (!ended && result == 0) {
    std::size_t got = ReadFileHandle(in.get(), buf.in.get(), kBlockSize);
    if (got < kBlockSize && !IsFileHandleAtEnd(in.get())) {
      result = kErrCouldNotReadAllCharacters;
      break;
    }
    // With no input left, the loop ends with `ended` still false, which becomes the error for
    // incomplete data below.
    if (got == 0) break;
    zs.next_in = buf.in.get();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = buf.out.get();
      zs.avail_out = kBlockSize;
      rc = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR is deliberately absent: when the output filled up exactly as the input ran
      // out, the extra call makes no progress and returns it. Nothing is written then, and the
      // outer loop fetches the next block.
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        result = MapZlibResult(rc);
        break;
      }
      std::size_t have = kBlockSize - zs.avail_out;
      if (!WriteAll(out.get(), buf.out.get(), have)) {
        result = kErrCouldNotWriteAllCharacters;
        break;
      }
      // The stream's own end mark decides success; bytes after it in the source are ignored.
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
    } while (zs.avail_out == 0);
  }
  inflateEnd(&zs);
  if (result == 0 && !ended) result = kErrInvalidDeflateData;  // the source ended inside the stream
  if (writtenSize) *writtenSize = static_cast<uint64_t>(out->position);
  return result;
}
