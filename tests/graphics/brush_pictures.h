// Pictures for the brush tests: a 20 x 20 PNG with magenta pixels and an alpha channel, written once per process by
// the system's own writer (whose output the peers check in picture_save_test).
#pragma once

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"
#include "graphics/pic_temp.h"
#include "graphics/picture_save.h"

namespace brush_pictures {

inline constexpr int32_t kSide = 20;
inline constexpr uint32_t kMagenta = 0xFF00FF;

inline bool IsMagenta(int32_t x, int32_t y) { return (x + 2 * y) % 7 == 0; }
// The picture's colour at (x, y).
inline uint32_t Colour(int32_t x, int32_t y) {
  if (IsMagenta(x, y)) return kMagenta;
  return (static_cast<uint32_t>(x) * 12) << 16 | (static_cast<uint32_t>(y) * 12) << 8 | 0x40;
}
inline uint8_t Alpha(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 13 + y); }

// The PNG with an alpha channel, and the same picture without one.
inline std::string PicturePath(bool withAlpha) {
  static const std::string paths[2] = {[] {
                                         const std::string path = PicTempDir() + "brush-opaque.png";
                                         qzBitmapPtr b(AllocBitmap(kSide, kSide));
                                         for (int32_t y = 0; y < kSide; ++y)
                                           for (int32_t x = 0; x < kSide; ++x)
                                             WriteBitmapPixel(b.get(), x, y, Colour(x, y), 0);
                                         SaveImageFile(IMGFMT_PNG, b.get(), kSide, kSide, path.c_str(), nullptr, 0,
                                                       nullptr, 90, 256, 0);
                                         return path;
                                       }(),
                                       [] {
                                         const std::string path = PicTempDir() + "brush-alpha.png";
                                         qzBitmapPtr b(AllocBitmap(kSide, kSide));
                                         qzPlanePtr a(AllocAlphaPlane(kSide, kSide, 1));
                                         for (int32_t y = 0; y < kSide; ++y)
                                           for (int32_t x = 0; x < kSide; ++x) {
                                             WriteBitmapPixel(b.get(), x, y, Colour(x, y), 0);
                                             a->data[y * a->bytesPerRow + x] = Alpha(x, y);
                                           }
                                         SaveImageFile(IMGFMT_PNG, b.get(), kSide, kSide, path.c_str(), nullptr, 0,
                                                       a.get(), 90, 256, 0);
                                         return path;
                                       }()};
  return paths[withAlpha ? 1 : 0];
}

}  // namespace brush_pictures
