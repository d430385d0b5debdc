// Small helpers shared by the graphics kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace gfxtest {

// A format-11 word from channels and a pad byte.
inline uint32_t Px(uint32_t r, uint32_t g, uint32_t b, uint32_t pad = 0) {
  return (b << 24) | (g << 16) | (r << 8) | pad;
}

inline qzBitmapPtr MakeBitmap(int32_t w, int32_t h, uint32_t fill = 0) {
  qzBitmapPtr b(AllocBitmap(w, h));
  auto* p = reinterpret_cast<uint32_t*>(b->pixels);
  for (int32_t i = 0; i < w * h; ++i) p[i] = fill;
  return b;
}

inline qzBitmapPtr MakeBitmap(int32_t w, int32_t h, std::initializer_list<uint32_t> words) {
  qzBitmapPtr b(AllocBitmap(w, h));
  std::memcpy(b->pixels, words.begin(), words.size() * 4);
  return b;
}

inline uint32_t& At(qzBitmap* b, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(b->pixels)[y * b->width + x];
}

inline std::vector<uint32_t> Words(const qzBitmap* b) {
  const auto* p = reinterpret_cast<const uint32_t*>(b->pixels);
  return std::vector<uint32_t>(p, p + b->width * b->height);
}

// Mask bits of one row, within the width, as "0"/"1" characters.
inline std::string MaskRow(const qzPlane* m, int32_t y, int32_t w) {
  std::string s;
  for (int32_t x = 0; x < w; ++x) s += MaskBit(m->data, m->bytesPerRow, x, y) ? '1' : '0';
  return s;
}

inline void SetMaskRow(qzPlane* m, int32_t y, const char* bits) {
  for (int32_t x = 0; bits[x]; ++x) SetMaskBit(m->data, m->bytesPerRow, x, y, bits[x] == '1');
}

}  // namespace gfxtest
