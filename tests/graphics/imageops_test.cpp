/*
 * Checks in-memory image operations on hand-written pixels: colour changes, mask making, flips,
 * flood fill and copying. A typical test builds a small bitmap or plane with the helpers, runs one
 * kernel and compares whole pixel words or strings of mask bits. Whole words include the pad byte
 * beside the three colour channels, so the tests also pin down which operations clear it and which
 * keep it. The tests share no state.
 */
#include "graphics/imageops.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/test_util.h"

using namespace gfxtest;

namespace {
uint32_t Rgb(uint32_t w) { return Px11ToRGB(w); }
}  // namespace

TEST(GfxImageOps, TintLevels) {
  auto b = MakeBitmap(2, 1, {Px(10, 20, 30, 0x55), Px(0, 0, 0, 0x55)});
  ASSERT_EQ(TintImage(b.get(), 0, 0, 1, 1, 0xFFFFFF, 0), 0);
  EXPECT_EQ(At(b.get(), 0, 0), Px(10, 20, 30, 0)) << "channels kept; a colour computation leaves pad 0";
  TintImage(b.get(), 1, 0, 1, 1, 0xFFFFFF, 255);
  EXPECT_EQ(Rgb(At(b.get(), 1, 0)), 0xFEFEFEu) << "254, never 255";
  EXPECT_EQ(TintImage(nullptr, 0, 0, 1, 1, 0, 0), kErrCouldNotLockBitmap);
}

// Level 255 gives the source exactly, but level 0 over white gives 0xFEFEFE, so even a level that
// ignores the source can cost the destination one step per channel.
TEST(GfxImageOps, MixLevels) {
  struct Row {
    uint32_t s, d;
    int32_t level;
    uint32_t want;
  } rows[] = {{0x102030, 0xFFFFFF, 255, 0x102030},
              {0xFFFFFF, 0x000000, 0, 0x000000},
              {0x000000, 0xFFFFFF, 0, 0xFEFEFE}};
  for (const Row& r : rows) {
    auto s = MakeBitmap(1, 1, RGBToPx11(r.s)), d = MakeBitmap(1, 1, RGBToPx11(r.d));
    ASSERT_EQ(MixImage(d.get(), s.get(), nullptr, 0, 0, 0, 0, 1, 1, r.level, nullptr, 0, 0), 0);
    EXPECT_EQ(Rgb(At(d.get(), 0, 0)), r.want) << r.level;
  }
  auto s = MakeBitmap(1, 1, 0);
  EXPECT_EQ(MixImage(nullptr, s.get(), nullptr, 0, 0, 0, 0, 1, 1, 0, nullptr, 0, 0), kErrCouldNotLockBitmap);
}

TEST(GfxImageOps, GreyAndInvert) {
  struct Row {
    // The primaries show the usual luma weights rounded down: 0.299 * 255 = 76.2 gives 0x4C, 0.587
    // * 255 = 149.7 gives 0x95 and 0.114 * 255 = 29.1 gives 0x1D.
    uint32_t in, out;
  } rows[] = {
      {0x808080, 0x7F7F7F}, {0xFFFFFF, 0xFFFFFF}, {0xFF0000, 0x4C4C4C}, {0x00FF00, 0x959595}, {0x0000FF, 0x1D1D1D}};
  for (const Row& r : rows) {
    // The 0x33 sits in the pad and the whole word is compared, so greying has to clear it;
    // inverting below has to keep its 0x42.
    auto b = MakeBitmap(1, 1, RGBToPx11(r.in) | 0x33);
    GrayPixels(b->pixels, 1, 1, QZPF_BGRX32, 1);
    EXPECT_EQ(At(b.get(), 0, 0), RGBToPx11(r.out)) << std::hex << r.in;
  }
  auto b = MakeBitmap(1, 1, Px(255, 0, 16, 0x42));
  InvertPixels(b->pixels, 1, 1, 1, QZPF_BGRX32);
  EXPECT_EQ(At(b.get(), 0, 0), Px(0, 255, 239, 0x42));
}

TEST(GfxImageOps, ScaleAlphaPlane) {
  uint8_t d[3] = {200, 255, 1};
  uint8_t o[3];
  ScaleAlphaPlane(d, o, 255, 3, 1);
  EXPECT_EQ(o[0], 200);
  ScaleAlphaPlane(d, o, 0, 3, 1);
  EXPECT_EQ(o[1], 0);
  // Source and destination may be one buffer: 200 at level 128 becomes 100 in place.
  ScaleAlphaPlane(d, d, 128, 3, 1);
  EXPECT_EQ(d[0], 100);
}

TEST(GfxImageOps, ReplaceChainsPairs) {
  auto b = MakeBitmap(2, 1, {Px(255, 0, 0, 9), Px(0, 0, 255, 9)});
  // Pairs of old and new colour, ended by 0xFFFFFFFF. They apply in order to the result so far, so
  // red turns green and then blue.
  const uint32_t pairs[] = {Px(255, 0, 0), Px(0, 255, 0), Px(0, 255, 0), Px(0, 0, 255), 0xFFFFFFFFu, 0};
  ReplacePixelColors(2, 1, pairs, b->pixels, 2, CompareMaskForFormat(QZPF_BGRX32));
  EXPECT_EQ(At(b.get(), 0, 0), Px(0, 0, 255));
  EXPECT_EQ(At(b.get(), 1, 0), Px(0, 0, 255, 9)) << "unmatched pixels keep their pad";
}

TEST(GfxImageOps, KeyMaskIgnoresThePad) {
  auto b = MakeBitmap(3, 1, {Px(0, 0, 0, 0), Px(0, 0, 0, 0xEE), Px(0, 0, 1, 0)});
  qzPlanePtr m(MakeMaskFromColor(b.get(), 3, 1, 0x000000));
  ASSERT_TRUE(m);
  EXPECT_EQ(MaskRow(m.get(), 0, 3), "001");
}

TEST(GfxImageOps, MirrorMaskKeepsBitsPastTheWidth) {
  qzPlanePtr m(AllocMaskPlane(10, 1, 1));
  SetMaskRow(m.get(), 0, "1000000000111111");  // six bits past column 9
  uint8_t scratch[2];
  auto b = MakeBitmap(10, 1, 0);
  // Direction 1 mirrors the first ten bits, 1000000000 to 0000000001, and the last six stay where
  // they were.
  FlipBitmap(b->pixels, 10, 1, 10, m->data, m->bytesPerRow, nullptr, 0, 1, 4, scratch);
  EXPECT_EQ(MaskRow(m.get(), 0, 16), "0000000001111111");
}

TEST(GfxImageOps, FlipUpsideDown) {
  auto b = MakeBitmap(1, 3, {1, 2, 3});
  qzPlanePtr a(AllocAlphaPlane(1, 3, 1));
  a->data[0] = 7;
  FlipBitmap(b->pixels, 1, 3, 1, nullptr, 0, a->data, 1, 0, 4, nullptr);
  EXPECT_EQ(Words(b.get()), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_EQ(a->data[2], 7);
}

TEST(GfxImageOps, FloodFill) {
  const uint32_t O = Px(0, 0, 0), X = Px(255, 255, 255), F = Px(255, 0, 0);
  auto b = MakeBitmap(5, 5, {O, O, O, O, O, O, X, X, X, O, O, X, F, X, O, O, X, O, X, O, O, X, X, X, O});
  auto before = Words(b.get());
  FloodFillPixels(b->pixels, 5, 5, 5, X, F, 1, 1, CompareMaskForFormat(QZPF_BGRX32));
  EXPECT_EQ(Words(b.get()), before) << "a start on the border changes nothing";
  FloodFillPixels(b->pixels, 5, 5, 5, X, F, 2, 3, CompareMaskForFormat(QZPF_BGRX32));
  auto want = before;
  want[2 * 5 + 2] = F;
  want[3 * 5 + 2] = F;
  EXPECT_EQ(Words(b.get()), want) << "exactly the enclosed area";
}

TEST(GfxImageOps, FloodFillOfALongCombUsesNoMachineStack) {
  // Vertical walls every other column with gaps at alternate ends: a single
  // path of a million pixels, each run one pixel wide.
  const int W = 1001, H = 1000;
  const uint32_t O = Px(0, 0, 0), X = Px(9, 9, 9), F = Px(1, 2, 3);
  auto b = MakeBitmap(W, H, O);
  for (int x = 1; x < W; x += 2)
    for (int y = 0; y < H; ++y) {
      // Column 1 is open at the bottom, column 3 at the top and so on, which forces the fill to
      // snake down and up through the full height.
      const bool gapTop = (x / 2) % 2 == 1;
      if (!(gapTop ? y == 0 : y == H - 1)) At(b.get(), x, y) = X;
    }
  FloodFillPixels(b->pixels, W, H, W, X, F, 0, 0, CompareMaskForFormat(QZPF_BGRX32));
  for (int x = 0; x < W; x += 2) ASSERT_EQ(At(b.get(), x, H / 2), F) << x;
  EXPECT_EQ(At(b.get(), 1, H / 2), X);
}

TEST(GfxImageOps, CopyImageOfOnlyAMask) {
  qzPlanePtr m(AllocMaskPlane(9, 2, 1));
  SetMaskRow(m.get(), 1, "001011100");
  // The non-null start values prove that CopyImage itself writes null for images it was not given.
  qzBitmap* b = reinterpret_cast<qzBitmap*>(1);
  qzPlane* nm = nullptr;
  qzPlane* na = reinterpret_cast<qzPlane*>(1);
  // Columns 2 to 6 of row 1 are 10111; starting at bit 2 means the bits must be shifted, not
  // copied as bytes.
  ASSERT_EQ(CopyImage(nullptr, m.get(), nullptr, 2, 1, 5, 1, &b, &nm, &na), 0);
  qzPlanePtr own(nm);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(na, nullptr);
  ASSERT_TRUE(nm);
  EXPECT_EQ(MaskRow(nm, 0, 5), "10111");
}
