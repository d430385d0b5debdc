// The mask-to-alpha conversion of the effects: the leftmost pixel in bit 7, rows by each plane's own bytes per row.
#include "fx/effect_planes.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

qzPlane PlaneOver(std::vector<uint8_t>& bytes, int32_t width, int32_t height, int32_t bytesPerRow) {
  return qzPlane{bytes.data(), width, height, bytesPerRow, 1};
}

TEST(ConvertMaskToAlpha, ReadsTheNinthPixelFromBit7OfTheSecondByte) {
  std::vector<uint8_t> bits = {0xA0, 0x80}, bytes(9, 7);
  const qzPlane mask = PlaneOver(bits, 9, 1, 2);
  qzPlane alpha = PlaneOver(bytes, 9, 1, 9);
  ConvertMaskToAlpha(&mask, &alpha, 9, 1);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 255}));
}

TEST(ConvertMaskToAlpha, AdvancesEachPlaneByItsOwnRowAndWritesOnlyTheRectangle) {
  // Two rows of 3 pixels: the mask's rows are 2 bytes apart, the alpha's 5; pixels past the width stay.
  std::vector<uint8_t> bits = {0xFF, 0xFF, 0x40, 0x00}, bytes(10, 7);
  const qzPlane mask = PlaneOver(bits, 3, 2, 2);
  qzPlane alpha = PlaneOver(bytes, 5, 2, 5);
  ConvertMaskToAlpha(&mask, &alpha, 3, 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 255, 255, 7, 7, 0, 255, 0, 7, 7}));
}

TEST(ConvertMaskToAlpha, CutsARowToWhatBothPlanesHold) {
  std::vector<uint8_t> bits = {0xFF, 0xFF}, bytes(6, 7);
  const qzPlane mask = PlaneOver(bits, 16, 1, 2);
  qzPlane alpha = PlaneOver(bytes, 4, 1, 4);
  ConvertMaskToAlpha(&mask, &alpha, 20, 1);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 255, 255, 255, 7, 7}));
  ConvertMaskToAlpha(nullptr, &alpha, 4, 1);
  ConvertMaskToAlpha(&mask, nullptr, 4, 1);
  ConvertMaskToAlpha(&mask, &alpha, 0, 1);
}

}  // namespace
