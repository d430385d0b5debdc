/*
 * Pins down the exact results of the bitmap and plane functions: record layout, size limits,
 * colour conversion and mixing, pixel and line drawing, and the way to and from ARGB buffers. The
 * tests share no state. Allocated records are held by owning pointers, while buffers from
 * MakeARGBImage go back through FreeARGBBuffer. Expected values are exact, so a change in
 * rounding, channel order or padding shows up here.
 */
#include "graphics/bitmap.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/test_util.h"

using namespace gfxtest;

// Seven pixels of 4 bytes make a 28-byte row, but the lock's stride counts pixels, hence 7.
// Locking null returns 0 and must leave valid at 0 even in a lock record used before.
TEST(GfxBitmap, RecordsHaveTheFixedLayout) {
  qzBitmapPtr b(AllocBitmap(7, 3));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytesPerRow, 28);
  EXPECT_EQ(b->bytesPerPixel, 4);
  EXPECT_EQ(b->pixelFormat, QZPF_BGRX32);
  qzBitmapLock lk;
  ASSERT_EQ(LockBitmap(b.get(), &lk), 1);
  EXPECT_EQ(lk.stride, 7);
  EXPECT_EQ(LockBitmap(nullptr, &lk), 0);
  EXPECT_EQ(lk.valid, 0);
}

// The division is whole, so a width of 8 gives 8 / 8 + 1 = 2 bytes and a multiple of 8 carries a
// spare byte. Alpha planes use one byte per pixel.
TEST(GfxBitmap, MaskRowsAreWidthOver8PlusOne) {
  for (auto [w, bpr] : {std::pair{8, 2}, {7, 1}, {0, 1}, {9, 2}, {16, 3}}) {
    qzPlanePtr m(AllocMaskPlane(w, 2, 0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytesPerRow, bpr) << w;
    for (int i = 0; i < bpr * 2; ++i) EXPECT_EQ(m->data[i], 0) << "planes are always zero-filled";
  }
  qzPlanePtr a(AllocAlphaPlane(5, 2, 0));
  EXPECT_EQ(a->bytesPerRow, 5);
}

// 40000 by 10 is refused for its width although it has few pixels, and 20000 by 20000 for its
// total.
TEST(GfxBitmap, SizesBeyondTheCapAreRefused) {
  EXPECT_EQ(AllocBitmap(40000, 10), nullptr);
  EXPECT_EQ(AllocBitmap(20000, 20000), nullptr);
  EXPECT_EQ(AllocBitmap(-1, 5), nullptr);
  EXPECT_EQ(AllocMaskPlane(32768, 1, 1), nullptr);
  EXPECT_EQ(AllocAlphaPlane(30000, 30000, 1), nullptr);
  qzBitmap* b = nullptr;
  const uint32_t argb = 0;
  // The source holds a single pixel, so the size has to be refused before any pixel is read.
  EXPECT_EQ(CreateBitmapFromARGB(&argb, 0xFFFFFFFFu, 40000, 40000, &b, nullptr), kErrOutOfMemory);
}

TEST(GfxBitmap, ColourToPixelTable) {
  const int32_t notAFormat = QZPF_RGBX32 + 1;
  EXPECT_EQ(ConvertRGBToPixel(0x123456, QZPF_BGRX32), 0x56341200u);
  EXPECT_EQ(ConvertRGBToPixel(0x123456, QZPF_RGBX32), 0x12345600u);
  EXPECT_EQ(ConvertRGBToPixel(0x123456, QZPF_XRGB32), 0x123456u);
  EXPECT_EQ(ConvertRGBToPixel(0x123456, notAFormat), 0u);
  EXPECT_EQ(ConvertRGBToPixel(0xFFFFFF, QZPF_RGB555), 0x7FFFu);
  EXPECT_EQ(ConvertRGBToPixel(0xFF0000, QZPF_RGB565), 0xF800u);
  EXPECT_EQ(ConvertRGBToPixel(0xFF0000, QZPF_RGB565_SWAPPED), 0x00F8u);
  EXPECT_EQ(ConvertRGBToPixel(0x0000FF, QZPF_BGR565), 0xF800u);
  const uint8_t w565[2] = {0xFF, 0xFF};
  uint8_t rgb[3];
  // Going back to 8 bits only shifts: 31 * 8 = 248 and 63 * 4 = 252, so full white does not return
  // as 255.
  ConvertPixelToRGB(w565, QZPF_RGB565, rgb);
  EXPECT_EQ(rgb[0], 248);
  EXPECT_EQ(rgb[1], 252);
  EXPECT_EQ(rgb[2], 248);
}

// The weight runs from 0 to 256 and fractions are dropped: 255 * 128 / 256 = 127.5 gives 0x7F, and
// 255 * 1 / 256 gives 0. Only 256 yields the second colour in full.
TEST(GfxBitmap, MixColorFloors) {
  EXPECT_EQ(MixColor(0x000000, 0xFFFFFF, 128), 0x7F7F7Fu);
  EXPECT_EQ(MixColor(0xFFFFFF, 0x000000, 128), 0x7F7F7Fu);
  EXPECT_EQ(MixColor(0xFFFFFF, 0x000000, 1), 0xFEFEFEu);
  EXPECT_EQ(MixColor(0x000000, 0xFFFFFF, 1), 0x000000u);
  EXPECT_EQ(MixColor(0x102030, 0x405060, 0), 0x102030u);
  EXPECT_EQ(MixColor(0x102030, 0x405060, 256), 0x405060u);
}

// The mode travels in the colour argument. Modes 0, 2 and 5 set the bit, 1 clears it, 3 flips it,
// and 4, -1 and 9 leave it alone. Pixel 9 lies in the second byte of its row.
TEST(GfxBitmap, MaskPixelModes) {
  qzPlanePtr m(AllocMaskPlane(10, 2, 1));
  struct Row {
    int32_t mode;
    int from;
    int to;
  } rows[] = {{0, 0, 1}, {2, 0, 1}, {5, 0, 1}, {1, 1, 0},  {3, 0, 1},
              {3, 1, 0}, {4, 0, 0}, {4, 1, 1}, {-1, 1, 1}, {9, 0, 0}};
  for (const Row& r : rows) {
    SetMaskBit(m->data, m->bytesPerRow, 9, 1, r.from);
    WriteBitmapPixel(m.get(), 9, 1, static_cast<uint32_t>(r.mode), 1);
    EXPECT_EQ(static_cast<int>(ReadBitmapPixel(m.get(), 9, 1, 1)), r.to) << "mode " << r.mode;
  }
  EXPECT_EQ(ReadBitmapPixel(nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ReadBitmapPixel(nullptr, 0, 0, 1), 0u);
}

TEST(GfxBitmap, PixelsAndLines) {
  auto b = MakeBitmap(5, 5, Px(1, 2, 3, 0x77));
  WriteBitmapPixel(b.get(), 2, 2, 0xAABBCC, 0);
  EXPECT_EQ(ReadBitmapPixel(b.get(), 2, 2, 0), 0xAABBCCu);
  EXPECT_EQ(At(b.get(), 2, 2), Px(0xAA, 0xBB, 0xCC));
  WriteBitmapPixel(b.get(), 9, 9, 0xFFFFFF, 0);  // outside: ignored
  // Both ends lie outside the bitmap, so the line must be clipped and still cover columns 0 to 4.
  DrawBitmapLine(b.get(), -3, 0, 10, 0, 0xFF0000);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(At(b.get(), x, 0), Px(255, 0, 0));
  DrawBitmapLine(b.get(), 0, 4, 0, 4, 0x00FF00);  // one point
  EXPECT_EQ(At(b.get(), 0, 4), Px(0, 255, 0));
  EXPECT_EQ(GetBitmapAttr(b.get(), 0, 18), 5);
  EXPECT_EQ(GetBitmapAttr(b.get(), 0, 12), 1);
  EXPECT_EQ(GetBitmapAttr(b.get(), 0, 22), 32);
  EXPECT_EQ(GetBitmapAttr(nullptr, 0, 0), 0);
}

// The first pixel matches the key despite its alpha of 0x80 and gets mask bit 0; the second
// differs by one step of blue and gets 1.
TEST(GfxBitmap, ArgbKeyIgnoresTheAlphaByte) {
  const uint32_t argb[2] = {0x8000FF00u, 0x0000FF01u};
  qzBitmap* b = nullptr;
  qzPlane* m = nullptr;
  ASSERT_EQ(CreateBitmapFromARGB(argb, 0x00FF00, 2, 1, &b, &m), 0);
  qzBitmapPtr bo(b);
  qzPlanePtr mo(m);
  EXPECT_EQ(MaskRow(m, 0, 2), "01");
  EXPECT_EQ(At(b, 0, 0), 0x00FF0080u) << "the ARGB alpha lands in the pad byte";
}

TEST(GfxBitmap, ArgbImageOrsTheColourUnderZeroAlpha) {
  auto b = MakeBitmap(1, 1, Px(0x12, 0x34, 0x56, 0x99));
  qzPlanePtr a(AllocAlphaPlane(1, 1, 1));
  uint32_t* img = MakeARGBImage(b.get(), 1, 1, nullptr, a.get(), 0x0F0F0F, 0);
  ASSERT_TRUE(img);
  // With alpha 0 each channel is ORed with 0x0F: 0x12 becomes 0x1F, 0x34 becomes 0x3F and 0x56
  // becomes 0x5F.
  EXPECT_EQ(img[0], 0x001F3F5Fu);
  FreeARGBBuffer(img);
  img = MakeARGBImage(b.get(), 1, 1, nullptr, nullptr, 0, 0);
  // Without a mask or alpha plane the result is opaque, and the bitmap's pad byte 0x99 is not used
  // as alpha.
  EXPECT_EQ(img[0], 0xFF123456u);
  FreeARGBBuffer(img);
}
