// IFF ILBM pictures: the reader (1 to 8 planes, Extra-Half-Brite, Hold-And-Modify, 24-plane deep pictures,
// ByteRun1 and mask rows), the 24-plane ByteRun1 writer, and the planar kernels that the IFF ANIM reader shares.
//
// Pixels come out as 32-bit words 0x00RRGGBB, rows top to bottom, in a buffer of AllocMemory owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class qzByteSource;
class qzByteSink;

// Bytes of one plane row: ((width + 15) / 16) * 2.
inline int32_t IlbmRowBytes(int32_t width) { return ((width + 15) / 16) * 2; }

// Plane buffer layout shared by the kernels: plane p's row y starts at p * height * rowBytes + y * rowBytes.
//
// Decodes a ByteRun1 BODY of at most bodySize bytes into the plane buffer (planes * height * rowBytes bytes).
// When masking is 1 each row's mask row follows its planes and is decoded without being stored. Runs that do not
// fit their row are cut; a short BODY leaves the remaining bytes as they were and gives false.
bool UnpackByteRun1(qzByteSource& source, uint8_t* planes, uint64_t bodySize, int32_t width, int32_t height,
                    int32_t planeCount, int32_t masking);
// The uncompressed counterpart.
bool ReadPlanarRows(qzByteSource& source, uint8_t* planes, uint64_t bodySize, int32_t width, int32_t height,
                    int32_t planeCount, int32_t masking);

// Up to 8 planes: bit p of each output index byte comes from plane p (OR-ed into the output, which the caller
// zeroes). 24 planes: four bytes 0, R, G, B per pixel (planes 0-7 red, 8-15 green, 16-23 blue, bit 0 first).
// Other plane counts produce nothing. outRowBytes is the distance between output rows in bytes.
void PlanarToChunky(const uint8_t* planes, int32_t width, int32_t height, int32_t planeCount, int32_t rowBytes,
                    uint8_t* out, int64_t outRowBytes);

// Hold-And-Modify rows (width * height index bytes, packed) to 0x00RRGGBB words; the palette has 256 entries.
void DecodeHAM6(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);
void DecodeHAM8(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);
// Index bytes to palette colours.
void MapPaletteRows(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);

// Packs one row with the reference ByteRun1 packer. `out` must hold at least MaxByteRun1Size(n) bytes; returns
// the packed length. Literal blocks and runs never exceed 128 bytes, so the control byte -128 is never written.
size_t PackByteRun1(const uint8_t* row, size_t n, uint8_t* out);
inline size_t MaxByteRun1Size(size_t n) { return n + (n + 127) / 128 + 1; }

// Reads an ILBM file through the file layer: 0, kErrCannotReadFile, kErrUnknownImageFormat or kErrOutOfMemory. With a
// null pixels out only the size is read. Unsupported variants (no or zero size, plane counts other than 1 to 8 and 24)
// and a BODY cut short give kErrUnknownImageFormat.
int LoadILBM(const char* path, int32_t* width, int32_t* height, uint32_t** pixels);
// The same on the bytes of a whole file.
int DecodeILBM(std::span<const uint8_t> file, int32_t* width, int32_t* height, uint32_t** pixels);

// Writes a 24-plane ByteRun1 picture from pixels 0x??RRGGBB: 0, kErrCannotWriteFile (cannot create or write; the path
// becomes the message's text) or kErrOutOfMemory.
int SaveILBM(const char* path, const uint32_t* pixels, int32_t width, int32_t height);
// The same into a sink: 0, kErrCannotWriteFile when a write failed, kErrOutOfMemory.
int EncodeILBM(qzByteSink& sink, const uint32_t* pixels, int32_t width, int32_t height);
