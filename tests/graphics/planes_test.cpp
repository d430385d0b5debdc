#include "graphics/planes.h"

#include <gtest/gtest.h>

#include "graphics/test_util.h"

using namespace gfxtest;

TEST(GfxPlanes, MaskBlitModes) {
  qzPlanePtr src(AllocMaskPlane(12, 1, 1)), dst(AllocMaskPlane(12, 1, 1));
  SetMaskRow(dst.get(), 0, "101100111000");
  BlitMaskPlane(src.get(), 0, 0, dst.get(), 0, 0, 12, 1, MASKVISIBLE);
  EXPECT_EQ(MaskRow(dst.get(), 0, 12), "101100111000") << "an all-clear source changes nothing";
  BlitMaskPlane(src.get(), 0, 0, dst.get(), 2, 0, 8, 1, MASKVANILLACOPY);
  EXPECT_EQ(MaskRow(dst.get(), 0, 12), "100000000000");
  SetMaskRow(src.get(), 0, "000110011010");
  BlitMaskPlane(src.get(), 3, 0, dst.get(), 0, 0, 9, 1, MASKVANILLACOPY);
  EXPECT_EQ(MaskRow(dst.get(), 0, 12), "110011010000") << "shifted left by three";
  SetMaskRow(dst.get(), 0, "110011000000");
  SetMaskRow(src.get(), 0, "101010101010");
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
    qzPlanePtr d(AllocMaskPlane(12, 1, 1));
    SetMaskRow(d.get(), 0, "110011000000");
    BlitMaskPlane(src.get(), 0, 0, d.get(), 0, 0, 12, 1, r.mode);
    EXPECT_EQ(MaskRow(d.get(), 0, 12), r.want) << "mode " << r.mode;
  }
}

TEST(GfxPlanes, FillMaskXorTwiceRestores) {
  qzPlanePtr m(AllocMaskPlane(13, 2, 1));
  SetMaskRow(m.get(), 1, "1100101011001");
  FillMaskRect(m.get(), 3, 1, 9, 1, MASKXOR);
  EXPECT_EQ(MaskRow(m.get(), 1, 13), "1101010100111");
  FillMaskRect(m.get(), 3, 1, 9, 1, MASKXOR);
  EXPECT_EQ(MaskRow(m.get(), 1, 13), "1100101011001");
}

TEST(GfxPlanes, AlphaToMaskCountsOnly255) {
  qzPlanePtr a(AllocAlphaPlane(2, 1, 1)), m(AllocMaskPlane(2, 1, 1));
  a->data[0] = 254;
  a->data[1] = 255;
  SetMaskRow(m.get(), 0, "10");
  BltAlphaToMask(a.get(), 0, 0, m.get(), 0, 0, 2, 1, MASKVISIBLE);
  EXPECT_EQ(MaskRow(m.get(), 0, 2), "01");
}

TEST(GfxPlanes, AlphaPlaneModes) {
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
  EXPECT_EQ(At(dst.get(), 0, 0), Px(127, 0, 0));
  a->data[0] = 255;
  BLTALPHACHANNEL(a.get(), 0, 0, dst.get(), 0, 0, 1, 1, 0xFF0000, 1, nullptr, 255, nullptr, 0, nullptr);
  EXPECT_EQ(At(dst.get(), 0, 0), Px(255, 0, 0, 0));

  // Mode 2 builds the destination's alpha.
  auto d2 = MakeBitmap(1, 1, Px(0, 0, 255));
  qzPlanePtr e(AllocAlphaPlane(1, 1, 1));
  a->data[0] = 128;
  BLTALPHACHANNEL(a.get(), 0, 0, d2.get(), 0, 0, 1, 1, 0xFF0000, 2, e.get(), 255, nullptr, 0, nullptr);
  EXPECT_EQ(At(d2.get(), 0, 0), Px(255, 0, 0));
  EXPECT_EQ(e->data[0], 128);
  BLTALPHACHANNEL(a.get(), 0, 0, d2.get(), 0, 0, 1, 1, 0xFF0000, 2, e.get(), 255, nullptr, 0, nullptr);
  EXPECT_EQ(e->data[0], 128);

  // Mode 3 reads 16-bit coverage cells and always draws the colour.
  auto d3 = MakeBitmap(2, 1, Px(0, 0, 0));
  qzPlanePtr e3(AllocAlphaPlane(2, 1, 1));
  const uint16_t cells[2] = {0, 255};
  BLTALPHACHANNEL(nullptr, 0, 0, d3.get(), 0, 0, 2, 1, 0x00FF00, 3, e3.get(), 100, cells, 2, nullptr);
  EXPECT_EQ(At(d3.get(), 0, 0), Px(0, 0, 0));
  EXPECT_EQ(At(d3.get(), 1, 0), Px(0, 255, 0));
  EXPECT_EQ(e3->data[1], 100);

  testing::internal::CaptureStdout();
  BLTALPHACHANNEL(a.get(), 0, 0, nullptr, 0, 0, 1, 1, 0, 1, nullptr, 255, nullptr, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
}

TEST(GfxPlanes, ClippedKernelsRefuseNegativeSourcePositions) {
  auto dst = MakeBitmap(4, 4, Px(0, 0, 0));
  qzPlanePtr a(AllocAlphaPlane(4, 4, 1)), d(AllocAlphaPlane(4, 4, 1));
  for (int i = 0; i < 16; ++i) a->data[i] = 255;
  BltAlphaChannelClipped(a.get(), -1, 0, dst.get(), 0, 0, 4, 4, 4, 4, 4, 4, 0xFFFFFF, 0, nullptr, 255, nullptr, 0,
                         nullptr);
  BltAlphaPlaneClipped(a.get(), 0, -2, d.get(), 0, 0, 4, 4, 4, 4, 4, 4, 0, 0);
  EXPECT_EQ(At(dst.get(), 0, 0), Px(0, 0, 0));
  EXPECT_EQ(d->data[0], 0);
  // A negative destination moves the source instead and cuts the size.
  BltAlphaPlaneClipped(a.get(), 0, 0, d.get(), -3, -3, 4, 4, 4, 4, 4, 4, 3, 0);
  EXPECT_EQ(d->data[0], 255);
  EXPECT_EQ(d->data[1], 0);
}
