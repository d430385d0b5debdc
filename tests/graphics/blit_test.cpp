/*
 * Runs the blitters on bitmaps built in memory and compares whole pixel words, so the pad byte
 * beside the three colours is checked as well. The hand-made cases pin down results where another
 * plausible implementation would differ: the copying direction, rounding, clipping and the
 * wrapping of angles. The template fill is instead compared with a slow per-pixel reference over
 * 600 pseudo-random runs. The last test passes null destinations and checks the text printed for
 * them.
 */
#include "graphics/blit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graphics/test_util.h"

using namespace gfxtest;

TEST(GfxBlit, EmptyRectangleChangesNothing) {
  auto src = MakeBitmap(4, 4, Px(1, 2, 3, 4));
  auto dst = MakeBitmap(4, 4, Px(9, 9, 9, 9));
  const auto before = Words(dst.get());
  // A zero width and a zero height are tried separately, because either alone has to make the call
  // do nothing.
  BLTBITMAP(src.get(), 0, 0, dst.get(), 0, 0, 0, 4);
  BLTBITMAP(src.get(), 0, 0, dst.get(), 0, 0, 4, 0);
  EXPECT_EQ(Words(dst.get()), before);
}

TEST(GfxBlit, CopyKeepsThePadAndSmearsForwardOverlaps) {
  auto b = MakeBitmap(6, 1, {Px(1, 0, 0, 0x11), Px(2, 0, 0, 0x22), Px(3, 0, 0), Px(4, 0, 0), Px(5, 0, 0), Px(6, 0, 0)});
  // Pixel 4 reads pixel 2, which by then holds pixel 0. A copy that handled overlaps like memmove
  // would give 1, 2, 1, 2, 3, 4 instead.
  BLTBITMAP(b.get(), 0, 0, b.get(), 2, 0, 4, 1);
  // Reading pixels already written repeats the first two with period 2.
  EXPECT_EQ(Words(b.get()), (std::vector<uint32_t>{Px(1, 0, 0, 0x11), Px(2, 0, 0, 0x22), Px(1, 0, 0, 0x11),
                                                   Px(2, 0, 0, 0x22), Px(1, 0, 0, 0x11), Px(2, 0, 0, 0x22)}));
}

// The wanted values agree with d + ((s - d) * a >> 8), rounded down: 255 * 128 / 256 = 127.5 gives
// 127, and 40 - 30 * 254 / 256 gives 10. Alpha 255 copies the source word with its pad 7 and alpha
// 0 leaves the destination with its pad 9, while the values between them clear the pad.
TEST(GfxBlit, AlphaBlendEdgeCases) {
  struct Row {
    uint32_t s, d;
    uint8_t a;
    uint32_t want;
  } rows[] = {
      {Px(255, 255, 255, 7), Px(0, 0, 0, 9), 128, Px(127, 127, 127, 0)},
      {Px(0, 0, 0, 7), Px(255, 255, 255, 9), 128, Px(127, 127, 127, 0)},
      {Px(0, 0, 0, 7), Px(255, 255, 255, 9), 1, Px(254, 254, 254, 0)},
      {Px(10, 20, 30, 7), Px(255, 255, 255, 9), 255, Px(10, 20, 30, 7)},
      {Px(10, 20, 30, 7), Px(40, 50, 60, 9), 0, Px(40, 50, 60, 9)},
      {Px(10, 20, 30, 7), Px(40, 50, 60, 9), 254, Px(10, 20, 30, 0)},
  };
  for (const Row& r : rows) {
    auto s = MakeBitmap(1, 1, r.s);
    auto d = MakeBitmap(1, 1, r.d);
    qzPlanePtr a(AllocAlphaPlane(1, 1, 1));
    a->data[0] = r.a;
    BLTALPHABITMAP(s.get(), 0, 0, d.get(), 0, 0, 1, 1, a.get());
    EXPECT_EQ(At(d.get(), 0, 0), r.want) << "alpha " << int(r.a);
  }
}

TEST(GfxBlit, MaskIsReadAtTheSourcePosition) {
  auto src = MakeBitmap(8, 1, Px(200, 0, 0));
  auto dst = MakeBitmap(8, 1, Px(0, 0, 0));
  qzPlanePtr m(AllocMaskPlane(8, 1, 1));
  SetMaskRow(m.get(), 0, "00000101");
  // Source columns 5 to 7 meet mask bits 1, 0, 1. Were the mask indexed by the destination column,
  // bits 0 to 2 would be read, all clear, and nothing would be copied.
  BLTMASK(src.get(), 5, 0, dst.get(), 0, 0, 3, 1, m.get());
  EXPECT_EQ(At(dst.get(), 0, 0), Px(200, 0, 0));
  EXPECT_EQ(At(dst.get(), 1, 0), Px(0, 0, 0));
  EXPECT_EQ(At(dst.get(), 2, 0), Px(200, 0, 0));
}

TEST(GfxBlit, TilingCutsTheLastRowAndColumn) {
  auto tile = MakeBitmap(16, 16, Px(1, 1, 1));
  auto dst = MakeBitmap(40, 30, Px(0, 0, 0));
  // The area of 30 x 20 takes one full tile and a rest of 14 columns and 4 rows, so it ends before
  // x = 35 and y = 25.
  BlitTiled(dst.get(), 5, 5, 30, 20, tile.get(), 16, 16);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 35 && y >= 5 && y < 25;
      EXPECT_EQ(At(dst.get(), x, y), inside ? Px(1, 1, 1) : Px(0, 0, 0)) << x << "," << y;
    }
  auto before = Words(dst.get());
  BlitTiled(dst.get(), 0, 0, 10, 10, tile.get(), 0, 16);  // an empty tile does nothing
  BlitTiled(dst.get(), 0, 0, 10, 10, tile.get(), 16, 0);
  EXPECT_EQ(Words(dst.get()), before);
}

TEST(GfxBlit, GradientRowsAndAngles) {
  auto d = MakeBitmap(3, 4, 0);
  DRAWGRADIENT(d.get(), 0, 0, 3, 4, 0x000000, 0xFF0000, 0);
  // Row y of 4 has y * 255 / 4 rounded down: 63.75 gives 63, 127.5 gives 127 and 191.25 gives 191.
  const uint32_t reds[4] = {0, 63, 127, 191};  // the last row never reaches c2
  for (int y = 0; y < 4; ++y) EXPECT_EQ(At(d.get(), 1, y), Px(reds[y], 0, 0)) << y;
  auto a = MakeBitmap(9, 5, 0), b = MakeBitmap(9, 5, 0);
  // Angles count modulo 360, below zero as well as above a full turn: -90 equals 270 and 450
  // equals 90.
  DRAWGRADIENT(a.get(), 0, 0, 9, 5, 0x102030, 0xF0E0D0, -90);
  DRAWGRADIENT(b.get(), 0, 0, 9, 5, 0x102030, 0xF0E0D0, 270);
  EXPECT_EQ(Words(a.get()), Words(b.get()));
  DRAWGRADIENT(a.get(), 0, 0, 9, 5, 0x102030, 0xF0E0D0, 450);
  DRAWGRADIENT(b.get(), 0, 0, 9, 5, 0x102030, 0xF0E0D0, 90);
  EXPECT_EQ(Words(a.get()), Words(b.get()));
}

TEST(GfxBlit, GradientQuantisesToTheHeight) {
  // The parameter runs in h steps whatever the direction: at 90 degrees a
  // one-row gradient is all c1 and a two-row one has two bands.
  auto one = MakeBitmap(8, 1, 0);
  DRAWGRADIENT(one.get(), 0, 0, 8, 1, 0x000000, 0xFFFFFF, 90);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(one.get(), x, 0), Px(0, 0, 0));
  auto two = MakeBitmap(8, 2, 0);
  // Columns 0 to 3 fall in step 0 of 2 and columns 4 to 7 in step 1, which is 254 * 1 / 2 = 127.
  DRAWGRADIENT(two.get(), 0, 0, 8, 2, 0x000000, 0xFE0000, 90);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(two.get(), x, 0), x < 4 ? Px(0, 0, 0) : Px(127, 0, 0)) << x;
}

TEST(GfxBlit, LargeGradientsDoNotOverflow) {
  // w * h * 255 passes 2^31 here; the ends still reach their colours.
  auto d = MakeBitmap(3000, 3000, 0);
  // 3000 * 3000 * 255 is 2,295,000,000. At 180 degrees the first colour lies at the bottom and the
  // second at the top.
  DRAWGRADIENT(d.get(), 0, 0, 3000, 3000, 0x000000, 0xFF0000, 180);
  EXPECT_EQ(At(d.get(), 1500, 2999), Px(0, 0, 0));
  EXPECT_EQ(At(d.get(), 1500, 0), Px(255, 0, 0));
  DRAWGRADIENT(d.get(), 0, 0, 3000, 3000, 0x000000, 0xFF0000, 225);
  auto red = [&](int i) { return (At(d.get(), i, i) >> 8) & 255; };
  EXPECT_GT(red(0), 250u);
  EXPECT_LT(red(2999), 5u);
  // Along the diagonal the red may only stay or fall; a product that wrapped round would show as a
  // jump upwards.
  for (int i = 1; i < 3000; ++i) ASSERT_LE(red(i), red(i - 1)) << i;
}

// The template fill pixel by pixel: bit (tx + i) of template row (ty + j), most significant bit first, sets
// destination pixel (dx + i, dy + j) to the colour's word.
void TemplateReference(const std::vector<uint8_t>& bits, int32_t bytesPerRow, int32_t tx, int32_t ty, qzBitmap* dst,
                       int32_t dx, int32_t dy, int32_t w, int32_t h, uint32_t word) {
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) {
      const int32_t x = tx + i;
      // For x = 10 this takes byte 1 and shifts it by 7 - 2 = 5. A clear bit leaves the
      // destination pixel as it was.
      if (bits[static_cast<size_t>((ty + j) * bytesPerRow + x / 8)] >> (7 - x % 8) & 1) At(dst, dx + i, dy + j) = word;
    }
}

TEST(GfxBlit, TemplateMatchesThePerPixelReference) {
  // The fixed seed makes a failing run come back with the same numbers.
  std::mt19937 rng(77);
  constexpr int32_t kW = 150, kH = 9, kBpr = (kW + 7) / 8;
  for (int rep = 0; rep < 600; ++rep) {
    // The template holds exactly its rows, so a read past the run's last byte shows under the sanitiser.
    std::vector<uint8_t> bits(static_cast<size_t>(kBpr * kH));
    const int kind = rep % 4;  // sparse, dense, empty and full bytes mixed, random
    for (auto& b : bits) {
      const uint32_t r = rng();
      // Combining three bytes with AND leaves a bit set one time in eight; OR of two sets it three
      // times in four.
      b = static_cast<uint8_t>(kind == 0   ? r & (r >> 8) & (r >> 16)
                               : kind == 1 ? r | (r >> 8)
                               : kind == 2 ? (r & 1 ? 0xFF : 0x00)
                                           : r);
    }
    qzPlanePtr t(WrapPlaneBuffer(bits.data(), kW, kH, kBpr));
    // Half the runs are at most 8 pixels wide, as the built-in font's glyphs are, some inside one template byte, and
    // every eighth one is a whole byte.
    const bool wholeByte = rep % 8 == 2;
    const int32_t tx = wholeByte ? static_cast<int32_t>(rng() % (kW / 8)) * 8 : static_cast<int32_t>(rng() % kW);
    const int32_t ty = static_cast<int32_t>(rng() % kH);
    // The span ends at the template's right edge, so tx + w stays within kW.
    const int32_t span = rep % 2 ? kW - tx : std::min(8, kW - tx);
    const int32_t w = wholeByte ? 8 : 1 + static_cast<int32_t>(rng() % span);
    const int32_t h = 1 + static_cast<int32_t>(rng() % (kH - ty));
    const int32_t dstW = w + static_cast<int32_t>(rng() % 20), dstH = h + static_cast<int32_t>(rng() % 4);
    const int32_t dx = static_cast<int32_t>(rng() % (dstW - w + 1)), dy = static_cast<int32_t>(rng() % (dstH - h + 1));
    auto got = MakeBitmap(dstW, dstH);
    // Random contents make a pixel written by mistake visible, beside the run as well as under a
    // clear bit.
    for (int32_t y = 0; y < dstH; ++y)
      for (int32_t x = 0; x < dstW; ++x) At(got.get(), x, y) = rng();
    auto want = MakeBitmap(dstW, dstH);
    for (int32_t y = 0; y < dstH; ++y)
      for (int32_t x = 0; x < dstW; ++x) At(want.get(), x, y) = At(got.get(), x, y);
    const uint32_t colour = rng() & 0xFFFFFF;
    BLTTEMPLATE(t.get(), tx, ty, got.get(), dx, dy, w, h, colour);
    // The reference stores a finished pixel word, so the colour is converted to the destination's
    // format first, which BLTTEMPLATE does itself.
    TemplateReference(bits, kBpr, tx, ty, want.get(), dx, dy, w, h, ConvertRGBToPixel(colour, got->pixelFormat));
    ASSERT_EQ(Words(got.get()), Words(want.get()))
        << "template " << tx << "," << ty << " size " << w << "x" << h << " at " << dx << "," << dy;
  }
}

TEST(GfxBlit, NullDestinationsSayWhichPrimitive) {
  auto s = MakeBitmap(1, 1, 0);
  qzPlanePtr m(AllocMaskPlane(1, 1, 1));
  testing::internal::CaptureStdout();
  BLTBITMAP(s.get(), 0, 0, nullptr, 0, 0, 1, 1);
  BLTMASK(s.get(), 0, 0, nullptr, 0, 0, 1, 1, m.get());
  BLTTEMPLATE(m.get(), 0, 0, nullptr, 0, 0, 1, 1, 0);
  BLTALPHABITMAP(s.get(), 0, 0, nullptr, 0, 0, 1, 1, m.get());
  DRAWGRADIENT(nullptr, 0, 0, 1, 1, 0, 0, 0);
  // Everything but the destination is valid, and one string holds the output of all five calls,
  // which fixes the wording and shows that each call returned.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR! BLTBITMAP() CALLED WITH DST=NULL!\nERROR! BLTMASK() CALLED WITH DST=NULL!\n"
            "ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\nERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n"
            "ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
}
