// BMP pictures: the reader (1, 4, 8 and 24 bits per pixel, RLE8) and the 24-bit writer.
//
// Pixels come out as 32-bit words 0x00RRGGBB, rows top to bottom, in a buffer of AllocMemory owned by the caller.
#pragma once

#include <cstdint>
#include <span>

class qzByteSink;

// Reads a BMP file through the file layer: 0, kErrCannotReadFile, kErrUnknownImageFormat or kErrOutOfMemory. With a
// null pixels out only the size is read. Refused with kErrUnknownImageFormat: no "BM", an information header shorter
// than 40 bytes, a width or height below 1 (top-down files), bit depths other than 1, 4, 8 and 24, bit-field
// compression, and uncompressed rows cut short.
int LoadBMP(const char* path, int32_t* width, int32_t* height, uint32_t** pixels);
// The same on the bytes of a whole file.
int DecodeBMP(std::span<const uint8_t> file, int32_t* width, int32_t* height, uint32_t** pixels);

// Writes a 24-bit bottom-up BMP of pixels 0x??RRGGBB: 0, kErrCannotWriteFile (cannot create or write; the path becomes
// the message's text) or kErrOutOfMemory.
int SaveBMP(const char* path, const uint32_t* pixels, int32_t width, int32_t height);
// The same into a sink: 0 or kErrCannotWriteFile when a write failed.
int EncodeBMP(qzByteSink& sink, const uint32_t* pixels, int32_t width, int32_t height);
