/*
 * Reads BMP files into 0x00RRGGBB pixels, top row first, and writes such pixels back as
 * uncompressed 24-bit files. Decoding checks the headers, can stop there with just the size, and
 * otherwise checks the data length before it allocates. 24-bit rows go straight to pixels; lower
 * depths first fill a buffer of one index per pixel, either unpacked or from RLE8, which is then
 * mapped through the colour table. The file stores its bottom row first, so both directions flip
 * the rows.
 */
#include "graphics/bmp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/byte_source.h"
#include "graphics/picture_errors.h"

namespace {

uint32_t U32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint32_t U16LE(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

constexpr size_t kFileHeader = 14;

// RLE8 into a zero-filled index buffer (width * height bytes, top row first). Rows the data never reaches, and
// pixels it skips, stay 0. Decoding stops at the end of the data, at end-of-bitmap, after the top row, and as
// soon as an end of line or a delta would move above the top row.
void DecodeRLE8(std::span<const uint8_t> data, uint8_t* indices, int32_t width, int32_t height) {
  // The row buffer is rounded up to a multiple of four, so width 5 gives 8 cells. Runs may spill
  // into the extra cells, but store copies only width of them.
  const size_t rowCap = (static_cast<size_t>(width) + 3) & ~size_t{3};
  std::vector<uint8_t> row(rowCap, 0);
  int64_t y = height - 1;  // the file's first row is the picture's bottom row
  int64_t x = 0;
  size_t p = 0;
  bool dirty = false;
  // Writes the current row out and clears the buffer, so pixels skipped in the next row read as 0.
  auto store = [&]() {
    if (y >= 0 && y < height)
      std::memcpy(indices + y * static_cast<int64_t>(width), row.data(), static_cast<size_t>(width));
    std::fill(row.begin(), row.end(), 0);
    dirty = false;
  };
  // x advances even when the pixel falls outside the buffer, so an overlong run is dropped without
  // wrapping into another row.
  auto put = [&](uint8_t v) {
    if (x >= 0 && static_cast<uint64_t>(x) < rowCap) row[static_cast<size_t>(x)] = v;
    ++x;
    dirty = true;
  };
  while (y >= 0 && data.size() - p >= 2) {
    const uint8_t n = data[p], v = data[p + 1];
    p += 2;
    // An encoded run: the bytes 5, 7 give five pixels of index 7.
    if (n > 0) {
      for (int i = 0; i < n; ++i) put(v);
      continue;
    }
    if (v == 0) {  // end of line
      store();
      --y;
      x = 0;
    } else if (v == 1) {  // end of bitmap
      store();
      return;
    } else if (v == 2) {  // delta
      if (data.size() - p < 2) break;
      const uint8_t dx = data[p], dy = data[p + 1];
      p += 2;
      // Moving up ends the current row, and the rows jumped over keep index 0. x is not reset,
      // because the delta counts from the current column.
      if (dy > 0) {
        store();
        y -= dy;
      }
      x += dx;
    } else {  // literal run of v pixels, padded to an even count
      const size_t count = v;
      // A literal run cut off by the end of the data keeps the pixels that are there; the break
      // below then leads to the final store.
      const size_t avail = std::min(count, data.size() - p);
      for (size_t i = 0; i < avail; ++i) put(data[p + i]);
      p += avail;
      if (avail < count) break;
      if ((count & 1) && p < data.size()) ++p;
    }
  }
  // Data that ends without an end of bitmap still shows what it decoded.
  if (dirty) store();
}

}  // namespace

int DecodeBMP(std::span<const uint8_t> file, int32_t* widthOut, int32_t* heightOut, uint32_t** pixelsOut) {
  // 54 bytes are the file header plus the smallest information header accepted, so the fixed
  // fields below can be read without further checks.
  if (file.size() < kFileHeader + 40 || file[0] != 'B' || file[1] != 'M') return kErrUnknownImageFormat;
  const uint8_t* ih = file.data() + kFileHeader;
  const uint32_t headerSize = U32LE(ih);
  if (headerSize < 40) return kErrUnknownImageFormat;
  const int32_t width = static_cast<int32_t>(U32LE(ih + 4));
  const int32_t height = static_cast<int32_t>(U32LE(ih + 8));
  const uint32_t bits = U16LE(ih + 14);
  const uint32_t compression = U32LE(ih + 16);
  const uint32_t coloursUsed = U32LE(ih + 32);
  // A negative height, which marks a top-down BMP, is refused here too.
  if (width < 1 || height < 1) return kErrUnknownImageFormat;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return kErrUnknownImageFormat;
  if (compression == 3) return kErrUnknownImageFormat;  // bit fields
  // A null pixelsOut asks for the size only. It is answered before the size cap and the data
  // length are checked, so success here does not promise that a full decode will work.
  if (!pixelsOut) {
    *widthOut = width;
    *heightOut = height;
    return 0;
  }
  if (!PictureSizeAllowed(width, height)) return kErrOutOfMemory;
  // An offset past the end gives empty data. Uncompressed files are then refused, while an RLE8
  // file decodes to a picture filled with colour 0.
  const uint64_t dataOffset = U32LE(file.data() + 10);
  const std::span<const uint8_t> data = dataOffset < file.size() ? file.subspan(static_cast<size_t>(dataOffset))
                                                                 : std::span<const uint8_t>{};
  // Uncompressed rows cut short (the padding of the last row may be missing): refused before allocating.
  if (!(bits == 8 && compression == 1)) {
    // For 24 bits, width 5 and height 3, a row has 15 bytes, padded to 16, so at least 2 * 16 + 15
    // = 47 bytes are needed.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 7) / 8;
    const uint64_t rowSize = (rowBytes + 3) & ~uint64_t{3};
    if (rowSize * static_cast<uint64_t>(height - 1) + rowBytes > data.size()) return kErrUnknownImageFormat;
  }

  const int64_t npix = static_cast<int64_t>(width) * height;
  // The owning pointer frees the buffer on the error return below; release() hands it to the
  // caller at the end.
  qzMemoryPtr<uint32_t> pixels(static_cast<uint32_t*>(AllocMemory(static_cast<size_t>(npix) * 4, true)));
  if (!pixels) return kErrOutOfMemory;

  if (bits == 24) {
    const size_t rowSize = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    for (int32_t r = 0; r < height; ++r) {
      const size_t off = static_cast<size_t>(r) * rowSize;
      if (off >= data.size()) break;
      const uint8_t* src = data.data() + off;
      const size_t avail = std::min<size_t>(static_cast<size_t>(width), (data.size() - off) / 3);
      uint32_t* dst = pixels.get() + static_cast<int64_t>(height - 1 - r) * width;
      for (size_t x = 0; x < avail; ++x)
        dst[x] = static_cast<uint32_t>(src[3 * x + 2]) << 16 | static_cast<uint32_t>(src[3 * x + 1]) << 8 | src[3 * x];
    }
  } else {
    qzMemoryPtr<uint8_t> indices(static_cast<uint8_t*>(AllocMemory(static_cast<size_t>(npix), true)));
    if (!indices) return kErrOutOfMemory;
    if (bits == 8 && compression == 1) {
      // Stop where the header's file size says the data ends, when it says so and is inside the file.
      std::span<const uint8_t> rle = data;
      const uint64_t fileSize = U32LE(file.data() + 2);
      if (fileSize > dataOffset && fileSize - dataOffset < rle.size())
        rle = rle.first(static_cast<size_t>(fileSize - dataOffset));
      DecodeRLE8(rle, indices.get(), width, height);
    } else {
      // Every 1- and 4-bit file is read uncompressed, whatever its compression field says.
      const size_t rowSize = ((static_cast<size_t>(width) * bits + 7) / 8 + 3) & ~size_t{3};
      const uint32_t mask = (1u << bits) - 1;
      for (int32_t r = 0; r < height; ++r) {
        const size_t off = static_cast<size_t>(r) * rowSize;
        if (off >= data.size()) break;
        const uint8_t* src = data.data() + off;
        const size_t availBytes = std::min(rowSize, data.size() - off);
        const size_t avail = std::min<size_t>(static_cast<size_t>(width), availBytes * 8 / bits);
        uint8_t* dst = indices.get() + static_cast<int64_t>(height - 1 - r) * width;
        if (bits == 8) {
          std::memcpy(dst, src, avail);
        } else {
          for (size_t x = 0; x < avail; ++x) {
            // Pixels are packed from the high bits down. At 4 bits, x = 1 takes the low half of
            // byte 0; at 1 bit, x = 10 shifts byte 1 right by 5.
            const size_t bit = x * bits;
            dst[x] = static_cast<uint8_t>((src[bit >> 3] >> (8 - bits - (bit & 7))) & mask);
          }
        }
      }
    }
    // The colour table follows the information header, whatever its size.
    uint64_t count = coloursUsed ? coloursUsed : (1u << bits);
    // A larger count in the header is cut to what an 8-bit index can reach.
    count = std::min<uint64_t>(count, 256);
    // Entries the file does not supply stay 0, so indices beyond the table come out black.
    std::array<uint32_t, 256> palette{};
    const uint64_t tableStart = kFileHeader + static_cast<uint64_t>(headerSize);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t at = tableStart + 4 * i;
      // An entry takes four bytes but only three are read, so a last entry without its fourth byte
      // still counts.
      if (at + 3 > file.size()) break;
      const uint8_t* c = file.data() + at;
      palette[i] = static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
    }
    uint32_t* px = pixels.get();
    const uint8_t* ix = indices.get();
    for (int64_t i = 0; i < npix; ++i) px[i] = palette[ix[i]];
  }
  *widthOut = width;
  *heightOut = height;
  *pixelsOut = pixels.release();
  return 0;
}

// Read errors are passed on unchanged. The file bytes live until DecodeBMP returns, and pixels may
// be null for a size query.
int LoadBMP(const char* path, int32_t* width, int32_t* height, uint32_t** pixels) {
  qzFileBytes file;
  if (const int err = ReadWholeFile(path, &file)) return err;
  return DecodeBMP(file.span(), width, height, pixels);
}

int EncodeBMP(qzByteSink& sink, const uint32_t* pixels, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return kErrWrongUsage;
  const uint64_t rowSize = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  const uint64_t fileSize = static_cast<uint64_t>(height) * rowSize + 54;
  // The header's size field has 32 bits, so a larger file is refused before anything is written.
  if (fileSize > 0xFFFFFFFFull) return kErrWrongUsage;
  sink.Write("BM", 2);
  sink.U32LE(static_cast<uint32_t>(fileSize));
  sink.U32LE(0);
  sink.U32LE(54);
  sink.U32LE(40);
  sink.U32LE(static_cast<uint32_t>(width));
  sink.U32LE(static_cast<uint32_t>(height));
  sink.U16LE(1);
  sink.U16LE(24);
  // Six zero fields complete the 40-byte header; the first is the compression field, where 0 means
  // uncompressed.
  for (int i = 0; i < 6; ++i) sink.U32LE(0);
  // One buffer serves all rows. Only the first 3 * width bytes are rewritten, so the padding stays
  // 0.
  std::vector<uint8_t> row(static_cast<size_t>(rowSize), 0);
  for (int32_t r = height - 1; r >= 0; --r) {
    const uint32_t* src = pixels + static_cast<int64_t>(r) * width;
    for (int32_t x = 0; x < width; ++x) {
      row[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(src[x]);
      row[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(src[x] >> 8);
      row[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(src[x] >> 16);
    }
    sink.Write(row.data(), row.size());
    // Stops at the first failed write; the result of Flush below covers what is still buffered.
    if (!sink.ok()) return kErrCannotWriteFile;
  }
  return sink.Flush() ? 0 : kErrCannotWriteFile;
}

int SaveBMP(const char* path, const uint32_t* pixels, int32_t width, int32_t height) {
  return WritePictureFile(path, EncodeBMP, pixels, width, height);
}
