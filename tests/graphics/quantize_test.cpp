/*
 * Checks palette reduction on small synthetic images. Each test passes 24-bit colours to one
 * helper, which packs them into 32-bit words, runs QuantizeBitmap and returns its status, the
 * index plane and the palette cut to the reported size. The tests then compare palette entries, or
 * indices against the source pixels.
 */
#include "graphics/quantize.h"

#include <vector>

#include <gtest/gtest.h>

#include "graphics/bitmap.h"

namespace {

struct Result {
  int ok;
  std::vector<uint8_t> idx;
  std::vector<uint32_t> pal;
};

// The default key has a non-zero top byte, so no 24-bit colour equals it, not even white.
Result Quantize(const std::vector<uint32_t>& rgb, int w, int h, int wanted, uint32_t transparent = 0xFFFFFFFFu,
                int reserve = 0, int dither = 0) {
  std::vector<uint32_t> words(rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) words[i] = rgb[i] | 0xAB000000u;  // format 10 with junk in the top byte
  Result r;
  // An index left unwritten stays 0xEE, which shows up against a small palette.
  r.idx.assign(size_t(w) * h, 0xEE);
  uint32_t pal[256];
  // Goes in as the palette size wanted and comes back as the number of entries filled.
  int32_t count = wanted;
  r.ok = QuantizeBitmap(reinterpret_cast<const uint8_t*>(words.data()), QZPF_XRGB32, 4, w, h, w, r.idx.data(), pal,
                        &count, transparent, reserve, dither);
  r.pal.assign(pal, pal + count);
  return r;
}

}  // namespace

TEST(GfxQuantize, SingleColourGivesItsCellCentre) {
  auto black = Quantize(std::vector<uint32_t>(12, 0x000000), 4, 3, 256);
  ASSERT_EQ(black.ok, 1);
  // Cells are 8 wide in red and blue and 4 in green, so the first centre is (4, 2, 4) and the last
  // (252, 254, 252).
  EXPECT_EQ(black.pal, (std::vector<uint32_t>{0x040204}));
  auto white = Quantize(std::vector<uint32_t>(12, 0xFFFFFF), 4, 3, 256);
  EXPECT_EQ(white.pal, (std::vector<uint32_t>{0xFCFEFC}));
}

TEST(GfxQuantize, BlackAndWhite) {
  auto r = Quantize({0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000}, 2, 2, 2);
  EXPECT_EQ(r.pal, (std::vector<uint32_t>{0x040204, 0xFCFEFC}));
  EXPECT_EQ(r.idx, (std::vector<uint8_t>{0, 1, 1, 0}));
}

TEST(GfxQuantize, TransparentColourTakesTheSlotAfterTheBoxes) {
  std::vector<uint32_t> px;
  for (int i = 0; i < 1024; ++i) px.push_back(i % 5 == 0 ? 0xFF00FF : (uint32_t(i) * 2654435761u) & 0xFFFFFF);
  for (int dither = 0; dither <= 1; ++dither) {
    auto r = Quantize(px, 32, 32, 256, 0xFF00FF, 0, dither);
    ASSERT_LE(r.pal.size(), 256u);
    EXPECT_EQ(r.pal.back(), 0xFF00FFu);
    const uint8_t reserved = static_cast<uint8_t>(r.pal.size() - 1);
    for (size_t i = 0; i < px.size(); ++i)
      EXPECT_EQ(r.idx[i] == reserved, px[i] == 0xFF00FF) << i << " dither " << dither;
  }
}

TEST(GfxQuantize, ReservedSlotIsBlackAndUnused) {
  std::vector<uint32_t> px = {0x000000, 0x000000, 0x808080, 0xFFFFFF};
  auto r = Quantize(px, 2, 2, 8, 0xFFFFFFFFu, 1);
  // Exact black marks the reserved slot; black pixels use their cell centre, 0x040204.
  EXPECT_EQ(r.pal.back(), 0x000000u);
  for (uint8_t i : r.idx) EXPECT_NE(i, r.pal.size() - 1);
}

TEST(GfxQuantize, CountsSaturate) {
  // 89,999 pixels share one colour, more than 16 bits can count.
  std::vector<uint32_t> px(300 * 300, 0x203040);
  px[5] = 0xF0F0F0;
  auto r = Quantize(px, 300, 300, 4);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pal.size(), 2u);
  EXPECT_NE(r.idx[5], r.idx[0]);
}
