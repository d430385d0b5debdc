// Whole-image and region operations: tint, mix, copies with planes, key-colour
// masks, colour replacement, invert, grey, flip and flood fill.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// The mask that hides the pad byte when 32-bit pixels are compared.
uint32_t CompareMaskForFormat(int32_t format);

int TintImage(qzBitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, int32_t level);
int MixImage(qzBitmap* dst, const qzBitmap* src, const qzPlane* srcMask, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
             int32_t w, int32_t h, int32_t level, const qzPlane* srcAlpha, int32_t alphaWidth, int32_t alphaHeight);
int CopyImage(const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha, int32_t x, int32_t y, int32_t w,
              int32_t h, qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut);
qzPlane* MakeMaskFromColor(const qzBitmap* bitmap, int32_t width, int32_t height, uint32_t colour);
// Key-colour kernel over 32-bit words: bit set where (word & compareMask) != key.
void KeyColorToMask(const uint32_t* words, int32_t width, int32_t height, int32_t stride, uint32_t key,
                    uint32_t compareMask, uint8_t* mask, int32_t maskBytesPerRow);
// pairs: {old, new} words, ended by an old value of 0xFFFFFFFF.
void ReplacePixelColors(int32_t width, int32_t height, const uint32_t* pairs, uint8_t* pixels, int32_t stride,
                        uint32_t compareMask);
void InvertPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t format);
void InvertPlaneBytes(uint8_t* data, int32_t rows, int32_t bytesPerRow);
void ScaleAlphaPlane(const uint8_t* src, uint8_t* dst, int32_t level, int32_t width, int32_t height);
void GrayPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t stride);
// direction 0 turns upside down, any other mirrors left to right. scratch holds one mask row.
void FlipBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t* maskData,
                int32_t maskBytesPerRow, uint8_t* alphaData, int32_t alphaBytesPerRow, int32_t direction,
                int32_t bytesPerPixel, uint8_t* scratch);
void FloodFillPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint32_t border, uint32_t fill,
                     int32_t x, int32_t y, uint32_t compareMask);
