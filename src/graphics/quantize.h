// Median-cut colour quantiser: a palette of at most 256 colours and an index per pixel.
#pragma once

#include <cstdint>

// pixels are read with ConvertPixelToRGB in the given format; rowLength is in
// pixels. indexOut holds width * height bytes, paletteOut up to 256 words
// 0xRRGGBB. colourCount: in, the colours wanted; out, the entries written.
// transparent is 0xRRGGBB or 0xFFFFFFFF for none. Returns 1, or 0 when memory runs out.
int QuantizeBitmap(const uint8_t* pixels, int32_t format, int32_t bytesPerPixel, int32_t width, int32_t height,
                   int32_t rowLength, uint8_t* indexOut, uint32_t* paletteOut, int32_t* colourCount,
                   uint32_t transparent, int reserve, int dither);
