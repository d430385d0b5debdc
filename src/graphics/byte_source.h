// Byte sources and sinks for the picture codecs.
//
// The planar kernels of the ILBM reader read their BODY bytes from a qzByteSource, so that the IFF ANIM reader
// can feed them from a file handle or from memory alike. The writers put their bytes into a qzByteSink that
// remembers the first failed write, so that a full disk surfaces as an error instead of a truncated "success".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/memory.h"

struct qzFileHandle;

// A forward-only stream of bytes.
class qzByteSource {
 public:
  virtual ~qzByteSource() = default;
  // Copies up to n bytes into dst; returns how many were copied (0 at the end).
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
};

// Bytes of a memory span.
class qzMemoryByteSource final : public qzByteSource {
 public:
  explicit qzMemoryByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Read(uint8_t* dst, size_t n) override;
  size_t Position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Bytes of an open file handle of the file layer, from its current position (the handle stays the caller's).
class qzFileByteSource final : public qzByteSource {
 public:
  explicit qzFileByteSource(qzFileHandle* file) : file_(file) {}
  size_t Read(uint8_t* dst, size_t n) override;

 private:
  qzFileHandle* file_;
};

// Buffered reading of at most `limit` bytes of a source (a chunk's declared size). The source is left at most
// `limit` bytes further on: the reader reads ahead, but never past its limit.
class qzByteReader {
 public:
  qzByteReader(qzByteSource& source, uint64_t limit) : source_(source), left_(limit) {}
  // The next byte, or -1 when the limit or the source is exhausted.
  int Next() {
    if (pos_ == end_ && !Refill()) return -1;
    return buf_[pos_++];
  }
  // Copies up to n bytes; returns the count copied.
  size_t Take(uint8_t* dst, size_t n);
  // Skips up to n bytes; returns the count skipped.
  size_t Skip(size_t n);

 private:
  bool Refill();
  qzByteSource& source_;
  uint64_t left_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint8_t buf_[16384];
};

// A destination of bytes that records the first failure; later writes are then dropped.
class qzByteSink {
 public:
  virtual ~qzByteSink() = default;
  void Write(const void* data, size_t n);
  void Byte(uint8_t b) { Write(&b, 1); }
  void U16LE(uint32_t v);
  void U32LE(uint32_t v);
  void U16BE(uint32_t v);
  void U32BE(uint32_t v);
  // Overwrites four bytes already written at `offset` with v, big-endian.
  void PatchU32BE(uint64_t offset, uint32_t v);
  // Pushes buffered bytes out; false when any write so far failed.
  bool Flush();
  bool ok() const { return ok_; }
  uint64_t written() const { return written_; }

 protected:
  // Delivers bytes to the destination; false on failure.
  virtual bool Put(const uint8_t* data, size_t n) = 0;
  virtual bool Patch(uint64_t offset, const uint8_t* data, size_t n) = 0;

 private:
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;
  uint64_t flushed_ = 0;
  bool ok_ = true;
};

// Collects the bytes in memory.
class qzMemoryByteSink final : public qzByteSink {
 public:
  std::vector<uint8_t> bytes;

 protected:
  bool Put(const uint8_t* data, size_t n) override;
  bool Patch(uint64_t offset, const uint8_t* data, size_t n) override;
};

// Writes through a file handle of the file layer (opened for writing; the handle stays the caller's).
class qzFileByteSink final : public qzByteSink {
 public:
  explicit qzFileByteSink(qzFileHandle* file) : file_(file) {}
  ~qzFileByteSink() override;

 protected:
  bool Put(const uint8_t* data, size_t n) override;
  bool Patch(uint64_t offset, const uint8_t* data, size_t n) override;

 private:
  qzFileHandle* file_;
};

// Opens path for writing, runs encode into a sink over it and closes it. A failed open, write or close is
// kErrCannotWriteFile with the path as the message's text; other codes from encode pass through.
using qzPictureEncoder = int (*)(qzByteSink& sink, const uint32_t* pixels, int32_t width, int32_t height);
int WritePictureFile(const char* path, qzPictureEncoder encode, const uint32_t* pixels, int32_t width, int32_t height);

// A whole file read through the file layer (so linked ":::chunk" files read the same as plain ones).
struct qzFileBytes {
  qzMemoryPtr<uint8_t> data;
  size_t size = 0;
  std::span<const uint8_t> span() const { return {data.get(), size}; }
};

// Reads the whole file: 0, kErrCannotReadFile (cannot be opened) or kErrOutOfMemory.
int ReadWholeFile(const char* path, qzFileBytes* out);
// Reads at most `limit` bytes from the start of the file; *whole (when given) tells whether they are all of it.
// The same results.
int ReadFileStart(const char* path, size_t limit, qzFileBytes* out, bool* whole);
