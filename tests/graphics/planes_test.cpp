/*
 * Checks the blits between one-bit mask planes, 8-bit alpha planes and bitmaps, first with small
 * hand-worked cases and then against slow per-pixel models. The randomised tests draw the same
 * operation twice, once with the kernel and once with the model on a copy of the destination, and
 * compare the complete contents. Clipped calls are modelled by cutting the rectangle by hand
 * before the model runs. Seeds are fixed, so a failing mode and round can be repeated, but adding
 * or removing a random draw changes the cases after it.
 */
#include "graphics/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/test_util.h"

using namespace gfxtest;

// The strings list mask bits from column 0 upwards. Twelve columns span two bytes, so blits at odd
// offsets have to carry bits across a byte boundary.
TEST(GfxPlanes, MaskBlitModes) {
  qzPlanePtr src(AllocMaskPlane(12, 1, 1)), dst(AllocMaskPlane(12, 1, 1));
  SetMaskRow(dst.get(), 0, "101100111000");
  BlitMaskPlane(src.get(), 0, 0, dst.get(), 0, 0, 12, 1, MASKVISIBLE);
  EXPECT_EQ(MaskRow(dst.get(), 0, 12), "101100111000") << "an all-clear source changes nothing";
  // The source is still clear, so a plain copy zeroes columns 2 to 9 and leaves columns 0, 1, 10
  // and 11 as they were.
  BlitMaskPlane(src.get(), 0, 0, dst.get(), 2, 0, 8, 1, MASKVANILLACOPY);
  EXPECT_EQ(MaskRow(dst.get(), 0, 12), "100000000000");
  SetMaskRow(src.get(), 0, "000110011010");
  // Source columns 3 to 11 land in columns 0 to 8; columns 9 to 11 of the destination keep their
  // zeros.
  BlitMaskPlane(src.get(), 3, 0, dst.get(), 0, 0, 9, 1, MASKVANILLACOPY);
  EXPECT_EQ(MaskRow(dst.get(), 0, 12), "110011010000") << "shifted left by three";
  SetMaskRow(dst.get(), 0, "110011000000");
  SetMaskRow(src.get(), 0, "101010101010");
  // The first two columns have source 1, 0 over destination 1, 1. MASKVISIBLE sets bits where the
  // source is set, giving 1, 1; MASKINVISIBLE clears them there, giving 0, 1. VANILLACOPY is not a
  // mask mode, unlike MASKVANILLACOPY, and like the unknown 6 it leaves the destination alone.
  struct Row {
    int32_t mode;
    const char* want;
  } rows[] = {{MASKVISIBLE, "111011101010"},
              {MASKINVISIBLE, "010001000000"},
              {MASKXOR, "011001101010"},
              {MASKAND, "100010000000"},
              {MASKOR, "111011101010"},
              {VANILLACOPY, "110011000000"},
              {6, "110011000000"}};
  for (const Row& r : rows) {
    // A new destination for each mode keeps one result from feeding the next.
    qzPlanePtr d(AllocMaskPlane(12, 1, 1));
    SetMaskRow(d.get(), 0, "110011000000");
    BlitMaskPlane(src.get(), 0, 0, d.get(), 0, 0, 12, 1, r.mode);
    EXPECT_EQ(MaskRow(d.get(), 0, 12), r.want) << "mode " << r.mode;
  }
}

TEST(GfxPlanes, FillMaskXorTwiceRestores) {
  qzPlanePtr m(AllocMaskPlane(13, 2, 1));
  SetMaskRow(m.get(), 1, "1100101011001");
  // Columns 3 to 11 of row 1 are inverted, 010101100 becoming 101010011. Columns 0 to 2 and 12
  // must survive although they share bytes with the filled part.
  FillMaskRect(m.get(), 3, 1, 9, 1, MASKXOR);
  EXPECT_EQ(MaskRow(m.get(), 1, 13), "1101010100111");
  FillMaskRect(m.get(), 3, 1, 9, 1, MASKXOR);
  EXPECT_EQ(MaskRow(m.get(), 1, 13), "1100101011001");
}

TEST(GfxPlanes, AlphaToMaskCountsOnly255) {
  qzPlanePtr a(AllocAlphaPlane(2, 1, 1)), m(AllocMaskPlane(2, 1, 1));
  a->data[0] = 254;
  a->data[1] = 255;
  // The mask starts as the opposite of the answer, so both a set and a clear are needed: 254
  // clears its bit even under MASKVISIBLE, which in a mask-to-mask blit leaves bits under a clear
  // source alone.
  SetMaskRow(m.get(), 0, "10");
  BltAlphaToMask(a.get(), 0, 0, m.get(), 0, 0, 2, 1, MASKVISIBLE);
  EXPECT_EQ(MaskRow(m.get(), 0, 2), "01");
}

TEST(GfxPlanes, AlphaPlaneModes) {
  // Mode 4 scales and truncates: 255 * 128 / 255 = 128, but 1 * 128 / 255 = 0. Mode 5 needs both
  // bytes nonzero, so 5 over 1 gives 255 - 5 = 250 while 5 over 0 stays 0. Mode 6 stores the low
  // byte of its level, 0x1FF becoming 255.
  struct Row {
    int32_t mode, level;
    uint8_t s, d, want;
  } rows[] = {{4, 128, 255, 9, 128}, {4, 128, 1, 9, 0},     {7, 0, 0, 200, 0}, {7, 0, 5, 200, 5}, {5, 0, 5, 0, 0},
              {5, 0, 5, 1, 250},     {6, 0x1FF, 1, 0, 255}, {2, 0, 0, 7, 7},   {0, 0, 0, 7, 0}};
  for (const Row& r : rows) {
    qzPlanePtr s(AllocAlphaPlane(1, 1, 1)), d(AllocAlphaPlane(1, 1, 1));
    s->data[0] = r.s;
    d->data[0] = r.d;
    BltAlphaPlane(s.get(), 0, 0, d.get(), 0, 0, 1, 1, r.mode, r.level);
    EXPECT_EQ(d->data[0], r.want) << "mode " << r.mode;
  }
}

TEST(GfxPlanes, AlphaChannelModes) {
  auto dst = MakeBitmap(1, 1, Px(0, 0, 0, 5));
  qzPlanePtr a(AllocAlphaPlane(1, 1, 1));
  a->data[0] = 128;
  BLTALPHACHANNEL(a.get(), 0, 0, dst.get(), 0, 0, 1, 1, 0xFF0000, 1, nullptr, 255, nullptr, 0, nullptr);
  // Coverage 128 of red over black gives 127, not 128, which pins the rounding of the blend.
  EXPECT_EQ(At(dst.get(), 0, 0), Px(127, 0, 0));
  a->data[0] = 255;
  BLTALPHACHANNEL(a.get(), 0, 0, dst.get(), 0, 0, 1, 1, 0xFF0000, 1, nullptr, 255, nullptr, 0, nullptr);
  // Full coverage replaces the whole pixel, including the 5 that the destination started with in
  // its fourth component.
  EXPECT_EQ(At(dst.get(), 0, 0), Px(255, 0, 0, 0));

  // Mode 2 builds the destination's alpha.
  auto d2 = MakeBitmap(1, 1, Px(0, 0, 255));
  qzPlanePtr e(AllocAlphaPlane(1, 1, 1));
  a->data[0] = 128;
  BLTALPHACHANNEL(a.get(), 0, 0, d2.get(), 0, 0, 1, 1, 0xFF0000, 2, e.get(), 255, nullptr, 0, nullptr);
  // The destination's alpha is 0 at first, so the blue beneath does not mix in and the colour
  // arrives undiluted with alpha 128.
  EXPECT_EQ(At(d2.get(), 0, 0), Px(255, 0, 0));
  EXPECT_EQ(e->data[0], 128);
  BLTALPHACHANNEL(a.get(), 0, 0, d2.get(), 0, 0, 1, 1, 0xFF0000, 2, e.get(), 255, nullptr, 0, nullptr);
  // A repeated draw at the same coverage leaves 128 in place; accumulating the two layers would
  // have raised it to about 192.
  EXPECT_EQ(e->data[0], 128);

  // Mode 3 reads 16-bit coverage cells and always draws the colour.
  auto d3 = MakeBitmap(2, 1, Px(0, 0, 0));
  qzPlanePtr e3(AllocAlphaPlane(2, 1, 1));
  const uint16_t cells[2] = {0, 255};
  // The cells replace the coverage plane, which may therefore be null. The cell of 0 leaves its
  // pixel black, and the cell of 255 also stores the level, 100, in the alpha plane.
  BLTALPHACHANNEL(nullptr, 0, 0, d3.get(), 0, 0, 2, 1, 0x00FF00, 3, e3.get(), 100, cells, 2, nullptr);
  EXPECT_EQ(At(d3.get(), 0, 0), Px(0, 0, 0));
  EXPECT_EQ(At(d3.get(), 1, 0), Px(0, 255, 0));
  EXPECT_EQ(e3->data[1], 100);

  // A null destination is reported on standard output, so capturing has to begin before the call.
  testing::internal::CaptureStdout();
  BLTALPHACHANNEL(a.get(), 0, 0, nullptr, 0, 0, 1, 1, 0, 1, nullptr, 255, nullptr, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
}

TEST(GfxPlanes, ClippedKernelsRefuseNegativeSourcePositions) {
  auto dst = MakeBitmap(4, 4, Px(0, 0, 0));
  qzPlanePtr a(AllocAlphaPlane(4, 4, 1)), d(AllocAlphaPlane(4, 4, 1));
  for (int i = 0; i < 16; ++i) a->data[i] = 255;
  // A source position of -1 makes the call draw nothing at all, although part of the rectangle
  // would overlap the plane.
  BltAlphaChannelClipped(a.get(), -1, 0, dst.get(), 0, 0, 4, 4, 4, 4, 4, 4, 0xFFFFFF, 0, nullptr, 255, nullptr, 0,
                         nullptr);
  BltAlphaPlaneClipped(a.get(), 0, -2, d.get(), 0, 0, 4, 4, 4, 4, 4, 4, 0, 0);
  EXPECT_EQ(At(dst.get(), 0, 0), Px(0, 0, 0));
  EXPECT_EQ(d->data[0], 0);
  // A negative destination moves the source instead and cuts the size.
  BltAlphaPlaneClipped(a.get(), 0, 0, d.get(), -3, -3, 4, 4, 4, 4, 4, 4, 3, 0);
  // Moving the destination from (-3, -3) to (0, 0) moves the source to (3, 3) and cuts 4 x 4 to a
  // single pixel, so the neighbour stays 0.
  EXPECT_EQ(d->data[0], 255);
  EXPECT_EQ(d->data[1], 0);
}

namespace {

// The plane blend written pixel by pixel, reading each source and destination byte from the live planes just
// before the destination byte is written (so a plane drawn onto itself behaves as a walk in ascending order).
void ReferenceAlphaPlane(const qzPlane* src, int32_t sx, int32_t sy, qzPlane* dst, int32_t dx, int32_t dy, int32_t w,
                         int32_t h, int32_t mode, int32_t level) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t s = src->data[(sy + y) * src->bytesPerRow + sx + x];
      uint8_t& d = dst->data[(dy + y) * dst->bytesPerRow + dx + x];
      // Starting from the old byte means a mode whose condition fails leaves the destination
      // unchanged.
      int32_t out = d;
      if (mode == 1 && s > 0) out = s;
      if (mode == 2 && s > 0) out = 255 - s;
      if (mode == 3 && s > 0) out = 255;
      if (mode == 4 && s > 0) out = static_cast<int32_t>(static_cast<int64_t>(s) * level / 255);
      if (mode == 5 && s > 0 && d > 0) out = 255 - s;
      if (mode == 6 && s > 0) out = level;
      // Unlike modes 1 to 6, this one clears the destination wherever either byte is zero.
      if (mode == 7) out = s > 0 && d > 0 ? s : 0;
      if (mode < 1 || mode > 7) out = s;
      // Keeping the low byte defines out-of-range levels: 0x1FF stores 255, and -3 in mode 6
      // stores 253.
      d = static_cast<uint8_t>(out & 255);
    }
  }
}

struct Rng {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of a power-of-two congruential generator repeat quickly, so they are dropped,
    // leaving 24 random bits.
    return state >> 8;
  }
  // The result lies in 0 to n - 1. A zero n would divide by zero, so callers pass at least 1.
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  // Coverage the way glyphs have it: runs of nothing, runs of full and edges in between.
  uint8_t Coverage() {
    // Of eight outcomes three give 0, two give 255 and three draw a further byte, so the special
    // values come up far more often than in uniform noise.
    const uint32_t r = Next() % 8;
    return r < 3 ? 0 : r < 5 ? 255 : static_cast<uint8_t>(Next());
  }
};

qzPlanePtr RandomPlane(Rng& rng, int32_t w, int32_t h) {
  qzPlanePtr p(AllocAlphaPlane(w, h, 1));
  // Padding bytes are filled too, and Bytes compares them, so a kernel that writes past the row's
  // width is noticed.
  for (int32_t i = 0; i < p->bytesPerRow * h; ++i) p->data[i] = rng.Coverage();
  return p;
}

std::vector<uint8_t> Bytes(const qzPlane* p, int32_t h) { return {p->data, p->data + p->bytesPerRow * h}; }

}  // namespace

TEST(GfxPlanes, AlphaPlaneMatchesThePerPixelReference) {
  Rng rng{12345};
  const int32_t levels[] = {0, 1, 128, 254, 255, 0x1FF, -3};
  for (int32_t mode = -1; mode <= 8; ++mode) {
    for (int32_t round = 0; round < 40; ++round) {
      const int32_t sw = 1 + rng.Below(70), sh = 1 + rng.Below(9), dw = 1 + rng.Below(70), dh = 1 + rng.Below(9);
      const int32_t level = levels[rng.Below(7)];
      qzPlanePtr src = RandomPlane(rng, sw, sh), dst = RandomPlane(rng, dw, dh), want = RandomPlane(rng, dw, dh);
      // The random contents of want are replaced; it only had to be allocated with the same size,
      // so that its row stride matches.
      std::memcpy(want->data, dst->data, static_cast<size_t>(dst->bytesPerRow) * dh);
      // Inside both planes.
      const int32_t w = 1 + rng.Below(std::min(sw, dw)), h = 1 + rng.Below(std::min(sh, dh));
      // The + 1 permits the last fitting position and keeps the bound above zero: with sw = 10 and
      // w = 4, sx runs from 0 to 6.
      const int32_t sx = rng.Below(sw - w + 1), sy = rng.Below(sh - h + 1);
      const int32_t dx = rng.Below(dw - w + 1), dy = rng.Below(dh - h + 1);
      BltAlphaPlane(src.get(), sx, sy, dst.get(), dx, dy, w, h, mode, level);
      ReferenceAlphaPlane(src.get(), sx, sy, want.get(), dx, dy, w, h, mode, level);
      ASSERT_EQ(Bytes(dst.get(), dh), Bytes(want.get(), dh)) << "mode " << mode << " round " << round;

      // Anywhere, clipped to both planes: the reference is given the rectangle that lies inside.
      int32_t cx = rng.Below(dw + 20) - 10, cy = rng.Below(dh + 6) - 3;
      int32_t cw = rng.Below(dw + 20), ch = rng.Below(dh + 6);
      int32_t csx = rng.Below(sw), csy = rng.Below(sh);
      BltAlphaPlaneClipped(src.get(), csx, csy, dst.get(), cx, cy, cw, ch, sw, sh, dw, dh, mode, level);
      // The old cx is needed twice before it is zeroed. With cx = -3, csx = 2 and cw = 10 the
      // result is csx = 5, cw = 7, cx = 0.
      if (cx < 0) csx -= cx, cw += cx, cx = 0;
      if (cy < 0) csy -= cy, ch += cy, cy = 0;
      cw = std::min({cw, sw - csx, dw - cx});
      ch = std::min({ch, sh - csy, dh - cy});
      if (cw > 0 && ch > 0) ReferenceAlphaPlane(src.get(), csx, csy, want.get(), cx, cy, cw, ch, mode, level);
      ASSERT_EQ(Bytes(dst.get(), dh), Bytes(want.get(), dh)) << "clipped, mode " << mode << " round " << round;

      // A plane drawn onto itself, shifted either way along the row.
      qzPlanePtr self = RandomPlane(rng, sw + 8, sh), selfWant = RandomPlane(rng, sw + 8, sh);
      std::memcpy(selfWant->data, self->data, static_cast<size_t>(self->bytesPerRow) * sh);
      // Both offsets are at most 4 and the plane is sw + 8 wide, so the shifted rectangles stay
      // inside it.
      const int32_t from = rng.Below(5), to = rng.Below(5);
      BltAlphaPlane(self.get(), from, 0, self.get(), to, 0, sw, sh, mode, level);
      // Using one plane for both roles makes the model read bytes it has just written: a plain
      // copy from 0 to 1 turns 5, 9, 7 into 5, 5, 5.
      ReferenceAlphaPlane(selfWant.get(), from, 0, selfWant.get(), to, 0, sw, sh, mode, level);
      ASSERT_EQ(Bytes(self.get(), sh), Bytes(selfWant.get(), sh)) << "onto itself, mode " << mode;
    }
  }
}

TEST(GfxPlanes, AlphaChannelSelectMatchesThePerPixelReference) {
  // The modes that draw wherever the coverage is not zero, in a colour or from a source bitmap.
  Rng rng{777};
  for (const int32_t mode : {0, -1, 5}) {
    for (int32_t round = 0; round < 60; ++round) {
      const int32_t aw = 1 + rng.Below(60), ah = 1 + rng.Below(8), bw = 1 + rng.Below(60), bh = 1 + rng.Below(8);
      qzPlanePtr a = RandomPlane(rng, aw, ah);
      auto dst = MakeBitmap(bw, bh), want = MakeBitmap(bw, bh), src = MakeBitmap(aw + 8, ah);
      // Next yields 24 bits; the multiplication carries randomness into the top byte, so changes
      // to the fourth component show as well.
      for (int32_t i = 0; i < bw * bh; ++i) reinterpret_cast<uint32_t*>(dst->pixels)[i] = rng.Next() * 977u;
      for (int32_t i = 0; i < (aw + 8) * ah; ++i) reinterpret_cast<uint32_t*>(src->pixels)[i] = rng.Next() * 31u;
      std::memcpy(want->pixels, dst->pixels, static_cast<size_t>(bw) * bh * 4);
      qzBitmapLock lock{};
      // The lock supplies the pixel format, needed to express the expected colour as the kernel
      // would store it.
      ASSERT_TRUE(LockBitmap(dst.get(), &lock));
      const uint32_t colour = rng.Next() & 0xFFFFFF;
      const uint32_t colourPx = ConvertRGBToPixel(colour, lock.pixelFormat);
      const bool fromSource = rng.Below(2) == 1;
      int32_t x = rng.Below(bw + 10) - 5, y = rng.Below(bh + 4) - 2, w = rng.Below(aw + 10), h = rng.Below(ah + 4);
      int32_t sx = rng.Below(aw), sy = rng.Below(ah);
      BltAlphaChannelClipped(a.get(), sx, sy, dst.get(), x, y, w, h, aw, ah, bw, bh, colour, mode, nullptr, 0, nullptr,
                             0, fromSource ? src.get() : nullptr);
      if (x < 0) sx -= x, w += x, x = 0;
      if (y < 0) sy -= y, h += y, y = 0;
      // The coverage plane and the destination set the limits; the source bitmap is eight columns
      // wider than the coverage and needs no limit of its own.
      w = std::min({w, aw - sx, bw - x});
      h = std::min({h, ah - sy, bh - y});
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
          if (a->data[(sy + j) * a->bytesPerRow + sx + i] != 0)
            At(want.get(), x + i, y + j) = fromSource ? At(src.get(), sx + i, sy + j) : colourPx;
      ASSERT_EQ(Words(dst.get()), Words(want.get())) << "mode " << mode << " round " << round;
    }
  }
  // A bitmap drawn onto itself through the coverage, shifted along the row, walks in ascending order.
  for (const int32_t shift : {-3, -1, 1, 2, 5}) {
    const int32_t w = 40;
    qzPlanePtr a = RandomPlane(rng, w, 1);
    auto b = MakeBitmap(w + 10, 1), want = MakeBitmap(w + 10, 1);
    for (int32_t i = 0; i < w + 10; ++i) At(b.get(), i, 0) = At(want.get(), i, 0) = rng.Next();
    // The source starts at column 0, so the copy moves right by dx, from 2 to 10 columns. Column 4
    // at dx = 2 can thus receive what column 2 got from column 0. The widest case ends at 10 + 40
    // = 50, the full width.
    const int32_t dx = 5 + shift;
    BLTALPHACHANNEL(a.get(), 0, 0, b.get(), dx, 0, w, 1, 0, 0, nullptr, 0, nullptr, 0, b.get());
    // The coverage and the source are both read at column i while column dx + i is written.
    for (int32_t i = 0; i < w; ++i)
      if (a->data[i] != 0) At(want.get(), dx + i, 0) = At(want.get(), i, 0);
    ASSERT_EQ(Words(b.get()), Words(want.get())) << "shift " << shift;
  }
}
