/*
 * Moves bytes between the codecs and memory or file handles through buffers. Reading, Refill pulls
 * a block from the source and Take and Skip consume it. Writing, Write gathers bytes in buf_ and
 * hands them to the derived sink's Put. While ok_ holds, written_ equals flushed_ plus the size of
 * buf_, and PatchU32BE relies on that to find where an offset lies. The two whole-file helpers
 * open and close their own handle.
 */
#include "graphics/byte_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "runtime/files/file_layer.h"

size_t qzMemoryByteSource::Read(uint8_t* dst, size_t n) {
  // pos_ never passes the size, so the subtraction cannot wrap; at the end k is 0 and the copy is
  // skipped.
  const size_t k = std::min(n, bytes_.size() - pos_);
  if (k) std::memcpy(dst, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

size_t qzFileByteSource::Read(uint8_t* dst, size_t n) {
  const auto got = ReadFileHandle(file_, dst, n);
  return got;
}

bool qzByteReader::Refill() {
  if (left_ == 0) return false;
  // left_ counts bytes not yet fetched from the source. With a limit of 20000 the first block asks
  // for 16384 and the second for 3616.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, sizeof buf_));
  const size_t got = source_.Read(buf_, want);
  if (got == 0) {
    // Makes the end permanent: later calls return at the first test without asking the source
    // again. pos_ and end_ stay equal, so the buffer still counts as empty.
    left_ = 0;
    return false;
  }
  left_ -= got;
  pos_ = 0;
  end_ = got;
  return true;
}

size_t qzByteReader::Take(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !Refill()) break;
    // With 10 bytes buffered and 30 wanted, this copies 10, refills, then copies 20. A short count
    // means the limit or the source ran out.
    const size_t k = std::min(n - done, end_ - pos_);
    std::memcpy(dst + done, buf_ + pos_, k);
    pos_ += k;
    done += k;
  }
  return done;
}

// A source offers no seek, so skipped bytes are still read through the buffer.
size_t qzByteReader::Skip(size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !Refill()) break;
    const size_t k = std::min(n - done, end_ - pos_);
    pos_ += k;
    done += k;
  }
  return done;
}

namespace {
constexpr size_t kSinkBuffer = 65536;
}

void qzByteSink::Write(const void* data, size_t n) {
  if (!ok_ || n == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  written_ += n;
  // Buffered bytes must leave before the new ones to keep their order. With 65000 held and 1000
  // arriving, the 65000 go out and the 1000 start a new buffer.
  if (buf_.size() + n > kSinkBuffer) {
    if (!buf_.empty()) {
      if (!Put(buf_.data(), buf_.size())) {
        ok_ = false;
        return;
      }
      flushed_ += buf_.size();
      buf_.clear();
    }
    // A block this large gains nothing from buffering and goes straight to Put; the buffer is
    // empty here.
    if (n >= kSinkBuffer) {
      if (!Put(p, n)) ok_ = false;
      flushed_ += n;
      return;
    }
  }
  buf_.insert(buf_.end(), p, p + n);
}

// Shifts make the result independent of the host's byte order, and bits above the low 16 are
// dropped: 0x1234 gives 34 12.
void qzByteSink::U16LE(uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Write(b, 2);
}
void qzByteSink::U32LE(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  Write(b, 4);
}
void qzByteSink::U16BE(uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  Write(b, 2);
}
void qzByteSink::U32BE(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  Write(b, 4);
}

void qzByteSink::PatchU32BE(uint64_t offset, uint32_t v) {
  if (!ok_) return;
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  // A patch may replace written bytes but never extend the output; a range past the end fails the
  // sink.
  if (offset + 4 > written_) {
    ok_ = false;
    return;
  }
  // Together with the check above, this puts all four bytes inside buf_. With flushed_ at 1000 and
  // written_ at 1010, offset 1004 is index 4, while 998 takes the path below.
  if (offset >= flushed_) {
    std::memcpy(buf_.data() + (offset - flushed_), b, 4);
    return;
  }
  // Straddles or precedes the buffer: push the buffer out first, then patch the destination.
  if (!Flush()) return;
  if (!Patch(offset, b, 4)) ok_ = false;
}

bool qzByteSink::Flush() {
  if (ok_ && !buf_.empty()) {
    if (!Put(buf_.data(), buf_.size())) ok_ = false;
    flushed_ += buf_.size();
    buf_.clear();
  }
  return ok_;
}

bool qzMemoryByteSink::Put(const uint8_t* data, size_t n) {
  bytes.insert(bytes.end(), data, data + n);
  return true;
}

bool qzMemoryByteSink::Patch(uint64_t offset, const uint8_t* data, size_t n) {
  // PatchU32BE flushes first, so bytes already holds everything written.
  if (offset + n > bytes.size()) return false;
  std::memcpy(bytes.data() + offset, data, n);
  return true;
}

qzFileByteSink::~qzFileByteSink() = default;

bool qzFileByteSink::Put(const uint8_t* data, size_t n) {
  const auto put = WriteFileHandle(file_, data, n);
  // A short write counts as a failure.
  return put == n;
}

bool qzFileByteSink::Patch(uint64_t offset, const uint8_t* data, size_t n) {
  // The sink's offset is used as a position from the start of the file, so the sink has to begin
  // at byte 0.
  const int64_t here = SeekFileHandle(file_, static_cast<int64_t>(offset), 1);
  if (here < 0) return false;
  const auto put = WriteFileHandle(file_, data, n);
  const bool ok = put == n;
  // Back to the end, so that the next Put appends instead of overwriting what follows the patch.
  SeekFileHandle(file_, 0, 2);
  return ok;
}

int ReadWholeFile(const char* path, qzFileBytes* out) { return ReadFileStart(path, SIZE_MAX, out, nullptr); }

int ReadFileStart(const char* path, size_t limit, qzFileBytes* out, bool* whole) {
  qzFileHandle* f = OpenFileHandle(path, 0);
  if (!f) return kErrCannotReadFile;
  // The length the layer reports (seek to the end and back; windows into linked files have their own). It is
  // only a hint: a directory opens as a stream and claims a huge length but gives no bytes, so the buffer grows
  // with what is actually read.
  SeekFileHandle(f, 0, 2);
  // The seek back returns the position it left, which is the length.
  const int64_t claimed = SeekFileHandle(f, 0, 1);
  qzFileBytes bytes;
  size_t capacity = 0;
  const size_t firstChunk = std::min(limit, claimed > 0 ? static_cast<size_t>(std::min<int64_t>(claimed, 1 << 20))
                                                        : size_t{65536});
  bool atEnd = false;
  for (;;) {
    // Tested before the limit, so a 100-byte file read with a limit of 100 is reported as whole.
    if (claimed > 0 && bytes.size >= static_cast<uint64_t>(claimed)) {
      atEnd = true;
      break;
    }
    if (bytes.size >= limit) break;
    if (bytes.size == capacity) {
      // A claimed 3000000 bytes gets 1048576 first, then 3000000, as four times the first would
      // exceed the claim. Without a claim the buffer starts at 65536 and doubles.
      const size_t want = capacity == 0 ? firstChunk
                          : claimed > static_cast<int64_t>(capacity)
                              ? static_cast<size_t>(std::min<int64_t>(claimed, static_cast<int64_t>(capacity) * 4))
                              : capacity * 2;
      const size_t wanted = std::min(want, limit);
      void* grown = std::realloc(bytes.data.get(), wanted);
      // After a failed realloc bytes.data still owns the old block and frees it on return. After
      // success the old pointer is dead, so it is released without being freed.
      if (!grown) {
        CloseFileHandle(f);
        return kErrOutOfMemory;
      }
      (void)bytes.data.release();
      bytes.data.reset(static_cast<uint8_t*>(grown));
      capacity = wanted;
    }
    const size_t got = ReadFileHandle(f, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (got == 0) {
      atEnd = true;
      break;
    }
    bytes.size += got;
  }
  CloseFileHandle(f);
  if (bytes.size == 0 && claimed > 0) return kErrCannotReadFile;  // not readable as a file (a directory)
  *out = std::move(bytes);
  if (whole) *whole = atEnd;
  return 0;
}

int WritePictureFile(const char* path, qzPictureEncoder encode, const uint32_t* pixels, int32_t width, int32_t height) {
  qzFileHandle* f = OpenFileHandle(path, 1);
  if (!f) {
    SetFileErrorText(path);
    return kErrCannotWriteFile;
  }
  int err;
  {
    qzFileByteSink sink(f);  // flushed before the close below
    err = encode(sink, pixels, width, height);
  }
  // A failed close turns success into an error but does not hide an earlier error from encode.
  if (!CloseFileHandle(f) && err == 0) err = kErrCannotWriteFile;
  if (err == kErrCannotWriteFile) SetFileErrorText(path);
  return err;
}
