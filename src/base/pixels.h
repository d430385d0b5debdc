// The pixel records every layer shares: bitmaps, mask and alpha planes, pixel formats and the access record.
// The graphics core allocates and draws them (graphics/bitmap.h); the platform reads and fills their pixels.
//
// Every bitmap is 32 bits per pixel in format 11 (bytes pad, R, G, B in memory); transparency lives in separate
// planes, never in the pad byte.
#pragma once

#include <cstdint>

// The thirteen pixel layouts the conversions know. Only format 11 is ever allocated.
enum qzPixelFormat : int32_t {
  QZPF_RGB555 = 0,
  QZPF_BGR555 = 1,
  QZPF_RGB555_SWAPPED = 2,
  QZPF_BGR555_SWAPPED = 3,
  QZPF_RGB565 = 4,
  QZPF_BGR565 = 5,
  QZPF_RGB565_SWAPPED = 6,
  QZPF_BGR565_SWAPPED = 7,
  QZPF_RGB24 = 8,
  QZPF_BGR24 = 9,
  QZPF_XRGB32 = 10,
  QZPF_BGRX32 = 11,
  QZPF_RGBX32 = 12,
};

struct qzBitmap {
  int32_t width;
  int32_t height;
  uint8_t* pixels;        // width * height * 4 bytes, rows top to bottom, no gap
  int32_t bytesPerRow;    // width * 4
  int32_t bytesPerPixel;  // 4
  int32_t pixelFormat;    // QZPF_BGRX32
};

// One record type for both kinds of plane.
struct qzPlane {
  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t bytesPerRow;  // mask: width / 8 + 1; alpha: width
  int32_t notOwned;     // 1: data belongs to someone else
};

// One row of a mask plane (most significant bit leftmost) as alpha bytes: 255 where the bit is set, else 0.
inline void ExpandMaskRow(const uint8_t* bits, uint8_t* alpha, int64_t width) {
  for (int64_t x = 0; x < width; ++x) alpha[x] = (bits[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0;
}

// The access record through which every kernel reaches a bitmap's pixels.
struct qzBitmapLock {
  uint8_t* pixels;
  int32_t valid;
  int32_t pixelFormat;
  int32_t bytesPerPixel;
  int32_t stride;  // pixels per row
  int32_t width;
  int32_t height;
};
