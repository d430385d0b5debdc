// The GIF writer: the file layout, and LZW data that giflib decodes back to the indices written.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/pic_temp.h"

#include <gif_lib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "graphics/gif_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string WriteOne(const char* name, std::vector<uint8_t> indices, int w, int h, int count, int delay,
                     int transparent, uint32_t* paletteInOut = nullptr) {
  const std::string path = PicTempDir() + name;
  qzGIFWriter* writer = nullptr;
  EXPECT_EQ(OpenGIFWriter(path.c_str(), w, h, &writer), 0);
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = static_cast<uint32_t>(i * 0x010203);
  EXPECT_EQ(WriteGIFFrame(writer, indices.data(), w, h, delay, paletteInOut ? paletteInOut : palette, count,
                          transparent, 0),
            0);
  EXPECT_EQ(CloseGIFWriter(writer), 0);
  return path;
}

TEST(GifWriter, LayoutOfAOneFramePicture) {
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = 0x112233;
  const std::string path = WriteOne("layout.gif", {0, 1, 2, 1}, 2, 2, 3, 125, -1, palette);
  const Bytes f = ReadAll(path);
  ASSERT_GT(f.size(), 781u + 8 + 19 + 10);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  EXPECT_EQ(f[6], 2);
  EXPECT_EQ(f[8], 2);
  EXPECT_EQ(f[10], 0xF7);
  // The caller's palette from the count on is set to -1.
  EXPECT_EQ(palette[2], 0x112233u);
  EXPECT_EQ(palette[3], 0xFFFFFFFFu);
  const uint8_t* g = f.data() + 781;
  // Graphic control: disposal 1 without transparency (count - 1 is a colour in use), delay 125 ms -> 12.
  EXPECT_EQ(Bytes(g, g + 8), (Bytes{0x21, 0xF9, 0x04, 0x04, 12, 0, 2, 0}));
  // The loop extension comes with the first frame.
  EXPECT_EQ(std::string(g + 11, g + 22), "NETSCAPE2.0");
  EXPECT_EQ(g[24], 0);
  EXPECT_EQ(g[25], 0);
  const uint8_t* d = g + 8 + 19;
  EXPECT_EQ(d[0], 0x2C);
  EXPECT_EQ(d[9], 0x81);  // a local table of 4 entries for 3 colours
  const uint8_t* table = d + 10;
  EXPECT_EQ(Bytes(table + 9, table + 12), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(table[12], 2);  // the minimum code size
  EXPECT_EQ(f.back(), 0x3B);
}

TEST(GifWriter, TwoColoursGetAOneBitTableAndCodeSizeTwo) {
  const std::string path = WriteOne("two.gif", {0, 1, 1, 0}, 4, 1, 2, 0, 0);
  const Bytes f = ReadAll(path);
  const uint8_t* g = f.data() + 781;
  EXPECT_EQ(g[3], 0x09);  // a given transparent index: disposal 2
  EXPECT_EQ(g[6], 0);
  const uint8_t* d = g + 8 + 19;
  EXPECT_EQ(d[9], 0x80);
  EXPECT_EQ(d[10 + 6], 2);
}

// giflib reads back exactly what was written, including pictures that fill the code table many times.
TEST(GifWriter, GiflibDecodesTheIndices) {
  std::mt19937 rng(5);
  struct Case {
    int w, h, count;
    int spread;  // random indices below this value, else long runs
  };
  const Case cases[] = {{1, 1, 2, 2}, {7, 3, 3, 3}, {300, 200, 256, 256}, {257, 61, 16, 16}, {640, 40, 200, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> idx(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < idx.size(); ++i)
      idx[i] = static_cast<uint8_t>(c.spread ? rng() % c.spread : (i / 37) % c.count);
    const std::vector<uint8_t> want = idx;
    const std::string path = WriteOne("lzw.gif", idx, c.w, c.h, c.count, 0, -1);
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 1);
    const SavedImage& im = gif->SavedImages[0];
    ASSERT_EQ(im.ImageDesc.Width, c.w);
    ASSERT_EQ(im.ImageDesc.Height, c.h);
    ASSERT_NE(im.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(im.RasterBits, im.RasterBits + idx.size()), want) << c.w << "x" << c.h;
    DGifCloseFile(gif, &err);
  }
}

TEST(GifWriter, WriteFailuresAreReported) {
  qzGIFWriter* writer = nullptr;
  EXPECT_EQ(OpenGIFWriter("/nonexistent-dir/a.gif", 4, 4, &writer), kErrCannotWriteFile);
  EXPECT_EQ(writer, nullptr);
  ASSERT_EQ(OpenGIFWriter("/dev/full", 256, 256, &writer), 0);
  std::vector<uint8_t> idx(256 * 256);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i * 7919 >> 3);
  uint32_t palette[256] = {};
  const int frame = WriteGIFFrame(writer, idx.data(), 256, 256, 0, palette, 256, -1, 0);
  const int close = CloseGIFWriter(writer);
  EXPECT_TRUE(frame == kErrCannotWriteFile || close == kErrCannotWriteFile);
}

}  // namespace
