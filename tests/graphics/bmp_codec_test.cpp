// The BMP reader and writer on hand-made files.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/bmp.h"
#include "graphics/byte_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

// BMP fields are little-endian, so the low byte goes first.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The defaults describe a valid 4 x 2 picture with 8 bits per pixel. The declared colour count and
// the number of palette entries written are separate fields, so a test can make them disagree.
struct Header {
  int32_t w = 4, h = 2;
  int bits = 8;
  uint32_t compression = 0;
  uint32_t headerSize = 40;
  uint32_t coloursUsed = 0;
  int paletteEntries = 4;
  int64_t fileSize = -1;  // -1: the real size
};

Bytes MakeBmp(const Header& hd, const Bytes& data) {
  Bytes b = {'B', 'M'};
  // With the defaults the pixels start at 14 + 40 + 4 * 4 = 70. A headerSize below 40 changes the
  // declared size and this offset, but the 40 bytes of fields are still written.
  const uint32_t offset = 14 + hd.headerSize + 4 * hd.paletteEntries;
  Put32(b, hd.fileSize < 0 ? static_cast<uint32_t>(offset + data.size()) : static_cast<uint32_t>(hd.fileSize));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, hd.headerSize);
  Put32(b, static_cast<uint32_t>(hd.w));
  Put32(b, static_cast<uint32_t>(hd.h));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(hd.bits));
  Put32(b, hd.compression);
  Put32(b, 0);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, hd.coloursUsed);
  Put32(b, 0);
  if (hd.headerSize > 40) b.insert(b.end(), hd.headerSize - 40, 0);
  // A palette entry is stored as blue, green, red and a zero byte.
  for (int i = 0; i < hd.paletteEntries; ++i)
    b.insert(b.end(), {uint8_t(i * 10 + 3), uint8_t(i * 10 + 2), uint8_t(i * 10 + 1), 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Palette entry i is R = 10i + 1, G = 10i + 2, B = 10i + 3.
uint32_t Pal(int i) { return static_cast<uint32_t>((i * 10 + 1) << 16 | (i * 10 + 2) << 8 | (i * 10 + 3)); }

struct Decoded {
  // Starts at -1, so a result that was not filled in cannot pass for success.
  int err = -1;
  int32_t w = 0, h = 0;
  qzMemoryPtr<uint32_t> px;
  uint32_t at(int x, int y) const { return px.get()[y * w + x]; }
};
Decoded Decode(const Bytes& f, bool sizeOnly = false) {
  Decoded d;
  uint32_t* p = nullptr;
  // A null pixel pointer asks for the size alone.
  d.err = DecodeBMP(f, &d.w, &d.h, sizeOnly ? nullptr : &p);
  d.px.reset(p);
  return d;
}

TEST(BmpReader, RefusedVariantsAlsoInTheSizeQuery) {
  struct Case {
    const char* what;
    Header hd;
  };
  Header h16, h32, h0, hneg, w0, core, fields;
  h16.bits = 16;
  h32.bits = 32;
  h0.h = 0;
  hneg.h = -2;
  w0.w = 0;
  core.headerSize = 12;
  fields.bits = 24;
  fields.compression = 3;
  const Case cases[] = {{"16 bits", h16}, {"32 bits", h32},      {"height 0", h0},      {"top-down", hneg},
                        {"width 0", w0},  {"OS/2 header", core}, {"bit fields", fields}};
  for (const Case& c : cases) {
    // 64 bytes are enough pixel data for each of these headers, so the refusal comes from the
    // header and not from a short file.
    const Bytes f = MakeBmp(c.hd, Bytes(64, 1));
    EXPECT_EQ(Decode(f).err, kErrUnknownImageFormat) << c.what;
    EXPECT_EQ(Decode(f, true).err, kErrUnknownImageFormat) << c.what;
  }
  EXPECT_EQ(Decode(Bytes{'B', 'M', 0}).err, kErrUnknownImageFormat);
  Header huge;
  huge.w = 40000;
  huge.h = 40000;
  // 40000 * 40000 pixels of 4 bytes are 6.4 thousand million bytes. The file holds no rows at all,
  // so the size limit has to be checked before the row data; the size query allocates no pixels
  // and succeeds.
  EXPECT_EQ(Decode(MakeBmp(huge, {})).err, kErrOutOfMemory);
  EXPECT_EQ(Decode(MakeBmp(huge, {}), true).err, 0);
}

TEST(BmpReader, PaletteFollowsTheHeaderWhateverItsSize) {
  for (uint32_t hs : {40u, 108u, 124u}) {
    Header hd;
    hd.headerSize = hs;
    const Bytes f = MakeBmp(hd, {0, 1, 2, 3, 3, 2, 1, 0});
    const Decoded d = Decode(f);
    ASSERT_EQ(d.err, 0) << hs;
    EXPECT_EQ(d.at(0, 1), Pal(0));  // the file's first row is the bottom row
    EXPECT_EQ(d.at(3, 1), Pal(3));
    EXPECT_EQ(d.at(0, 0), Pal(3));
  }
}

TEST(BmpReader, TooManyColoursAndShortFilesStayInBounds) {
  Header hd;
  // More than the 256 colours 8 bits can name, with four entries present. Of the 78 bytes, lengths
  // 54 to 69 cut the palette and 70 to 77 cut the rows.
  hd.coloursUsed = 300;
  const Bytes f = MakeBmp(hd, {0, 1, 2, 3, 3, 2, 1, 0});
  EXPECT_EQ(Decode(f).err, 0);
  // Rows cut short are refused; the padding of the last row may be missing.
  for (size_t n = 54; n < f.size(); ++n)
    EXPECT_EQ(Decode(Bytes(f.begin(), f.begin() + n)).err, kErrUnknownImageFormat) << n;
}

TEST(BmpReader, FourBitsMarkedRle4AreReadRaw) {
  Header hd;
  hd.bits = 4;
  hd.compression = 2;
  hd.w = 3;
  hd.h = 1;
  // The high half of a byte is the left pixel: 0x12 gives 1 and 2, 0x30 gives 3 and an unused
  // half, and two bytes pad the row to four.
  const Decoded d = Decode(MakeBmp(hd, {0x12, 0x30, 0, 0}));
  ASSERT_EQ(d.err, 0);
  EXPECT_EQ(d.at(0, 0), Pal(1));
  EXPECT_EQ(d.at(1, 0), Pal(2));
  EXPECT_EQ(d.at(2, 0), Pal(3));
}

TEST(BmpReader, Rle8) {
  struct Case {
    const char* what;
    Bytes data;
    int w, h;
    std::vector<int> top;  // indices, top row first
    int64_t fileSize = -1;
  };
  // Rows are coded from the bottom up. In the first delta case 0, 2, 3, 1 moves 3 right and 1 up,
  // and the run 1, 3 then sets the last pixel of the top row. Pixels that are skipped stay at
  // index 0, and the final 1, 3 after a delta of 200 rows must not be drawn.
  const Case cases[] = {
      {"end of bitmap right after the last row", {4, 1, 0, 0, 4, 2, 0, 1}, 4, 2, {2, 2, 2, 2, 1, 1, 1, 1}},
      {"delta 3, 1 at x 0", {0, 2, 3, 1, 1, 3, 0, 1}, 4, 2, {0, 0, 0, 3, 0, 0, 0, 0}},
      {"delta 4, 0 keeps the pixels before it", {1, 1, 0, 2, 4, 0, 1, 2, 0, 1}, 6, 1, {1, 0, 0, 0, 0, 2}},
      {"odd literal with its pad byte", {0, 3, 1, 2, 3, 0, 1, 1, 0, 1}, 4, 1, {1, 2, 3, 1}},
      {"a run past the row end is cut", {200, 3, 0, 0, 1, 1, 0, 1}, 4, 2, {1, 0, 0, 0, 3, 3, 3, 3}},
      {"end of line and delta above the top stop decoding",
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 200, 1, 3},
       2,
       2,
       {0, 0, 1, 0}},
      {"a delta above the top stops decoding", {1, 1, 0, 2, 0, 200, 1, 3}, 2, 2, {0, 0, 1, 0}},
      {"file size 0 uses the real length", {2, 1, 0, 1}, 2, 1, {1, 1}, 0},
      {"data without an end keeps its last row", {2, 1}, 2, 1, {1, 1}},
  };
  for (const Case& c : cases) {
    Header hd;
    hd.compression = 1;
    hd.w = c.w;
    hd.h = c.h;
    hd.fileSize = c.fileSize;
    const Decoded d = Decode(MakeBmp(hd, c.data));
    ASSERT_EQ(d.err, 0) << c.what;
    for (int i = 0; i < c.w * c.h; ++i) EXPECT_EQ(d.px.get()[i], Pal(c.top[i])) << c.what << " pixel " << i;
  }
}

TEST(BmpWriter, LayoutAndRoundTrip) {
  std::mt19937 rng(11);
  for (int w : {1, 2, 3, 5, 17}) {
    const int h = 3;
    std::vector<uint32_t> px(w * h);
    for (auto& p : px) p = rng();
    qzMemoryByteSink sink;
    ASSERT_EQ(EncodeBMP(sink, px.data(), w, h), 0);
    const Bytes& f = sink.bytes;
    // Rows are padded to a multiple of four bytes: width 1 takes 4 bytes for 3, width 5 takes 16
    // for 15.
    const size_t row = (w * 3 + 3) & ~3;
    ASSERT_EQ(f.size(), 54 + row * h);
    EXPECT_EQ(f[10], 54);
    EXPECT_EQ(f[14], 40);
    EXPECT_EQ(f[28], 24);
    const Decoded d = Decode(f);
    ASSERT_EQ(d.err, 0);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(d.px.get()[i], px[i] & 0xFFFFFF);
  }
  std::vector<uint32_t> px(64 * 64);
  // On Linux this device can be opened but refuses data for lack of space, so the error has to
  // come from writing and not from opening.
  EXPECT_EQ(SaveBMP("/dev/full", px.data(), 64, 64), kErrCannotWriteFile);
}

}  // namespace
