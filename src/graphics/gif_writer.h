// The GIF89a writer: a file of frames, each with its own local colour table and LZW-coded palette indices.
//
// Still pictures are one frame; the anim streams write many frames through the same writer.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory.h"

struct qzFileHandle;
class qzByteSink;

struct qzGIFWriter {
  qzFileHandle* file = nullptr;
  int32_t framesWritten = 0;
  qzMemoryPtr<uint8_t> previousIndices;  // width x height indices last written at each pixel (optimised frames)
  qzMemoryPtr<uint8_t> indexCanvas;      // width x height staging of a written rectangle's own indices
  uint32_t previousPalette[256] = {};
  int32_t width = 0;
  int32_t height = 0;
  std::unique_ptr<qzByteSink> sink;  // buffered output over the file, remembers the first failed write
};

// Creates the file and writes the header and the unused global colour table: 0, kErrOutOfMemory, or kErrCannotWriteFile
// with the file name as the message's text.
int OpenGIFWriter(const char* fileName, int32_t width, int32_t height, qzGIFWriter** writer);

// Appends one frame of width x height palette indices (rows top to bottom). The palette has 256 entries of which
// `count` are used; entries from count on are set to -1 in the caller's palette. transparentIndex -1 means none. delay
// is in milliseconds. Frames are written whole for now (the changed-rectangle optimisation comes with the anim
// streams); `optimize` only marks the reserved slot count - 1 as transparent. Returns 0, kErrOutOfMemory, or
// kErrCannotWriteFile when the file could not be written.
int WriteGIFFrame(qzGIFWriter* writer, uint8_t* indices, int32_t width, int32_t height, int32_t delay,
                  uint32_t* palette, int32_t count, int32_t transparentIndex, int optimize);

// Writes the trailer, closes the file and frees the writer: 0, or kErrCannotWriteFile when a write or the close failed.
int CloseGIFWriter(qzGIFWriter* writer);

// LZW-codes `width` x `height` indices (rows `stride` bytes apart) with the given minimum code size into GIF
// sub-blocks of at most 254 bytes (without the block terminator).
void EncodeGIFLZW(const uint8_t* indices, int64_t stride, int32_t width, int32_t height, int minCodeSize,
                  qzByteSink& sink);
