// Bitmaps and their mask and alpha planes: allocation, pixel access and conversions. The records themselves
// (qzBitmap, qzPlane, qzPixelFormat, qzBitmapLock) are in base/pixels.h.
#pragma once

#include <cstdint>
#include <memory>

#include "base/pixels.h"

// Records. Sizes are checked against the picture cap; beyond it the allocation fails.
qzBitmap* AllocBitmap(int32_t width, int32_t height);
qzBitmap* AllocBitmapSized(int32_t width, int32_t height);
void FreeBitmap(qzBitmap* bitmap);
int LockBitmap(const qzBitmap* bitmap, qzBitmapLock* lock);
void UnlockBitmap(qzBitmapLock* lock);

// Every plane allocation is zero-filled, whatever the flag says: the bits past
// the width of a mask are then defined.
qzPlane* AllocMaskPlane(int32_t width, int32_t height, int zero);
qzPlane* AllocAlphaPlane(int32_t width, int32_t height, int zero);
qzPlane* WrapPlaneBuffer(uint8_t* data, int32_t width, int32_t height, int32_t bytesPerRow);
qzPlane* WrapMaskBuffer(uint8_t* data, int32_t bytesPerRow);
void FreeMaskPlane(qzPlane* plane);
void FreeAlphaPlane(qzPlane* plane);
qzPlane* WrapTempMaskPlane(uint8_t* data, int32_t width, int32_t height);
qzPlane* WrapTempAlphaPlane(uint8_t* data, int32_t bytesPerRow);
qzPlane* CloneMask(const qzPlane* mask, int32_t width, int32_t height);
qzPlane* CloneAlphaChannel(const qzPlane* alpha, int32_t width, int32_t height);

inline int32_t MaskBytesPerRow(int32_t width) { return width / 8 + 1; }

// A screen rectangle (clipped to the screen, parts outside black) as a new bitmap, or null.
qzBitmap* CaptureScreenBitmap(int32_t x, int32_t y, int32_t width, int32_t height);

// Owners for what a caller allocates.
struct qzBitmapDeleter {
  void operator()(qzBitmap* b) const { FreeBitmap(b); }
};
struct qzPlaneDeleter {
  void operator()(qzPlane* p) const { FreeMaskPlane(p); }
};
using qzBitmapPtr = std::unique_ptr<qzBitmap, qzBitmapDeleter>;
using qzPlanePtr = std::unique_ptr<qzPlane, qzPlaneDeleter>;

// Pixels and conversions.
uint32_t ReadBitmapPixel(const void* object, int32_t x, int32_t y, int isMask);
void WriteBitmapPixel(void* object, int32_t x, int32_t y, uint32_t value, int isMask);
// Every pixel of the line, both ends included; pixels outside the bitmap are skipped.
void DrawBitmapLine(qzBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
uint32_t* ReadBitmapARGB(const qzBitmap* bitmap, int32_t width, int32_t height);
int CreateBitmapFromARGB(const uint32_t* argb, uint32_t key, int32_t width, int32_t height, qzBitmap** bitmapOut,
                         qzPlane** maskOut);
uint32_t* MakeARGBImage(const qzBitmap* bitmap, int32_t width, int32_t height, const qzPlane* mask,
                        const qzPlane* alpha, uint32_t colour, int maskAsAlpha);
intptr_t GetBitmapAttr(const void* object, int isPlane, int32_t attr);
uint32_t ConvertRGBToPixel(uint32_t colour, int32_t format);
void ConvertPixelToRGB(const uint8_t* pixel, int32_t format, uint8_t rgb[3]);
void StoreRGBPixel(uint8_t* pixel, int32_t format, const uint8_t rgb[3]);
uint32_t MixColor(uint32_t c1, uint32_t c2, int32_t ratio);
void SyncBlitter();
void SyncDisplayStub();
uint32_t QueryDirectBlit();

// Frees buffers made by ReadBitmapARGB and MakeARGBImage.
void FreeARGBBuffer(uint32_t* buffer);

// Format-11 word <-> 0x00RRGGBB.
inline uint32_t Px11ToRGB(uint32_t w) { return __builtin_bswap32(w) & 0xFFFFFFu; }
inline uint32_t RGBToPx11(uint32_t rgb) { return __builtin_bswap32(rgb & 0xFFFFFFu); }

// Mask bit access (most significant bit leftmost).
inline int MaskBit(const uint8_t* data, int32_t bpr, int32_t x, int32_t y) {
  return (data[static_cast<int64_t>(y) * bpr + (x >> 3)] >> (7 - (x & 7))) & 1;
}
inline void SetMaskBit(uint8_t* data, int32_t bpr, int32_t x, int32_t y, int v) {
  uint8_t& b = data[static_cast<int64_t>(y) * bpr + (x >> 3)];
  const uint8_t m = static_cast<uint8_t>(0x80u >> (x & 7));
  b = v ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
}
