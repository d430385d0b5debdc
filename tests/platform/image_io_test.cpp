// Picture decoding and encoding through the system's image libraries.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/pic_temp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "graphics/bitmap.h"
#include "platform/qzos.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const char* name) { return std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/" + name; }

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Owns what one decode returned, so pixels and alpha plane are freed with it. The error starts at
// -1, which no test expects from a decode.
struct Image {
  int err = -1;
  int32_t w = 0, h = 0;
  qzMemoryPtr<uint32_t> px;
  qzPlanePtr alpha;
};
// The decoder hands out raw pointers that the caller has to free. They start as null, so the
// owners hold nothing when the decoder sets nothing.
Image Decode(std::span<const uint8_t> bytes) {
  Image im;
  uint32_t* px = nullptr;
  qzPlane* a = nullptr;
  im.err = qzosDecodeImage(bytes, &im.w, &im.h, &px, &a);
  im.px.reset(px);
  im.alpha.reset(a);
  return im;
}

// Makes smooth ramps in 0xAARRGGBB words. Alpha runs from 0 in the first column to 255 in the
// last, so with alpha w must be above 1; for w = 33, column 16 gets 16 * 255 / 32 = 127.
std::vector<uint32_t> TestPicture(int w, int h, bool withAlpha) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t a = withAlpha ? static_cast<uint32_t>((x * 255) / (w - 1)) : 0;
      px[y * w + x] = a << 24 | static_cast<uint32_t>((x * 4) & 255) << 16 | static_cast<uint32_t>((y * 3) & 255) << 8 |
                      static_cast<uint32_t>(((x + y) * 2) & 255);
    }
  return px;
}

TEST(ImageIo, PngWithAlphaRoundTripsAndLeavesTheBufferInPlatformOrder) {
  const int w = 33, h = 9;
  const std::vector<uint32_t> original = TestPicture(w, h, true);
  // Saving reverses the words in place, so the encoder works on a copy and original remains the
  // reference.
  std::vector<uint32_t> px = original;
  const std::string path = PicTempDir() + "alpha.png";
  ASSERT_EQ(qzosSavePNG(path.c_str(), px.data(), w, h, 1), 0);
  // The caller's words were reversed in place: memory now holds A, R, G, B.
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], __builtin_bswap32(original[i]));
  const Image im = Decode(ReadAll(path));
  ASSERT_EQ(im.err, 0);
  ASSERT_NE(im.alpha, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The decoded words have a zero top byte, as alpha comes back in its own plane. Colours must
      // match even in column 0, where alpha is 0, so they are not multiplied by alpha.
      ASSERT_EQ(im.px.get()[y * w + x], original[y * w + x] & 0xFFFFFF);
      // Rows are stepped by bytesPerRow, because a plane's row may be longer than the picture is
      // wide.
      ASSERT_EQ(im.alpha->data[y * im.alpha->bytesPerRow + x], original[y * w + x] >> 24);
    }
  // Without alpha the file has no alpha channel, so no plane comes back.
  px = original;
  // The first save left px reversed, which is why it was refilled from original.
  ASSERT_EQ(qzosSavePNG(path.c_str(), px.data(), w, h, 0), 0);
  const Image opaque = Decode(ReadAll(path));
  ASSERT_EQ(opaque.err, 0);
  EXPECT_EQ(opaque.alpha, nullptr);
  EXPECT_EQ(opaque.px.get()[5], original[5] & 0xFFFFFF);
}

// Gives the likeness of two pictures in decibels over the three colour bytes; the top byte is
// ignored and n must not be 0. A difference of 1 in every channel makes the mean square error 1
// and the result about 48.1.
double Psnr(const uint32_t* a, const uint32_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i)
    for (int s = 0; s < 24; s += 8) {
      const double d = static_cast<double>((a[i] >> s) & 255) - static_cast<double>((b[i] >> s) & 255);
      se += d * d;
    }
  const double mse = se / (3.0 * n);
  // Equal pictures would divide by zero, so they get 99, well above the limit the test uses.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ImageIo, JpegToMemoryIsJfifAndDecodesClose) {
  const int w = 64, h = 48;
  const std::vector<uint32_t> original = TestPicture(w, h, false);
  // Already in platform order: the buffer must stay untouched.
  std::vector<uint32_t> px(original.size());
  for (size_t i = 0; i < px.size(); ++i) px[i] = __builtin_bswap32(original[i]);
  const std::vector<uint32_t> before = px;
  qzosData* data = nullptr;
  ASSERT_EQ(qzosSaveJPEGToMemory(px.data(), w * 4, w, h, 90, 1, &data), 0);
  EXPECT_EQ(px, before);
  const uint8_t* bytes = nullptr;
  const size_t n = qzosGetDataBytes(data, &bytes);
  ASSERT_GT(n, 20u);
  // FF D8 starts a JPEG and FF E0 is the marker of the JFIF segment. Its two length bytes follow,
  // which puts the name at offset 6.
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_EQ(std::memcmp(bytes + 6, "JFIF", 4), 0);
  const Image im = Decode({bytes, n});
  // Released only after decoding, since bytes points to what the data object provided.
  qzosReleaseData(data);
  ASSERT_EQ(im.err, 0);
  EXPECT_EQ(im.alpha, nullptr);
  // 35 dB allows a mean square error of about 20.6, or some 4.5 steps per channel.
  EXPECT_GE(Psnr(im.px.get(), original.data(), original.size()), 35.0);
}

TEST(ImageIo, SizeQueryAllocatesNothing) {
  for (const char* name : {"png_rgba16.png", "jpeg_gray.jpg", "tiff_mm_rgb.tif", "gif_anim.gif"}) {
    const Bytes b = ReadAll(Fixture(name));
    int32_t w = 0, h = 0;
    // Not a real address and never followed: it only shows that the call sets the pointer to null
    // even when no pixels are asked for.
    qzPlane* a = reinterpret_cast<qzPlane*>(1);
    EXPECT_EQ(qzosDecodeImage(b, &w, &h, nullptr, &a), 0) << name;
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(a, nullptr);
  }
}

// A PNG whose text chunk before the image data claims about 2 GB of a 323-byte file is refused at once, before the
// header reader allocates what the chunk claims.
TEST(ImageIo, AHeaderChunkPastTheEndIsRefusedBeforeAllocating) {
  Bytes b = ReadAll(Fixture("png_rgba16.png"));
  ASSERT_GT(b.size(), 33u);
  // A chunk starts with a big-endian length and a type. 7A 7A 7A 7A claims 2,054,847,098 bytes,
  // but just the four letters of "date" are added as data.
  const uint8_t text[] = {0x7A, 0x7A, 0x7A, 0x7A, 't', 'E', 'X', 't', 'd', 'a', 't', 'e'};
  // 33 is the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4
  // of checksum.
  b.insert(b.begin() + 33, std::begin(text), std::end(text));  // after the IHDR chunk
  int32_t w = 0, h = 0;
  uint32_t* pixels = nullptr;
  qzPlane* a = nullptr;
  EXPECT_EQ(qzosDecodeImage(b, &w, &h, nullptr, nullptr), kErrUnknownImageFormat);
  EXPECT_EQ(qzosDecodeImage(b, &w, &h, &pixels, &a), kErrUnknownImageFormat);
  EXPECT_EQ(pixels, nullptr);
}

TEST(ImageIo, GifWithoutALogicalScreenSizeTakesThePicturesExtent) {
  Bytes b = ReadAll(Fixture("gif_87a.gif"));
  // Bytes 6 to 9, right after the signature, hold the logical screen's width and height.
  std::fill(b.begin() + 6, b.begin() + 10, 0);
  int32_t w = 0, h = 0;
  EXPECT_EQ(qzosDecodeImage(b, &w, &h, nullptr, nullptr), 0);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 23);
  const Image im = Decode(b);
  ASSERT_EQ(im.err, 0);
  EXPECT_EQ(im.w, 37);
  EXPECT_EQ(im.h, 23);
}

TEST(ImageIo, DataObjectsDecodeIndexedPicturesToo) {
  const Bytes b = ReadAll(Fixture("png_palette_trns.png"));
  qzosData* data = qzosCreateData(b);
  int32_t w = 0, h = 0;
  uint32_t* px = nullptr;
  qzPlane* a = nullptr;
  EXPECT_EQ(qzosLoadImage(nullptr, data, &w, &h, &px, &a), 0);
  // Takes over the pixels, so px can be passed again below without losing them.
  qzMemoryPtr<uint32_t> own(px);
  EXPECT_EQ(a, nullptr);  // indexed pictures never get an alpha plane
  qzosReleaseData(data);
  // A path is read whole through the file layer; a missing file is kErrOutOfMemory at this level.
  EXPECT_EQ(qzosLoadImage((PicTempDir() + "missing.png").c_str(), nullptr, &w, &h, &px, &a), kErrOutOfMemory);
}

TEST(ImageIo, CmykJpegWithoutJfifDecodesThroughThePlatform) {
  Bytes b = ReadAll(Fixture("jpeg_cmyk.jpg"));
  // Drop the JFIF segment in front of the Adobe one: the platform still decodes it.
  const size_t app0 = 2 + 2 + (b[4] << 8 | b[5]);
  // The length at bytes 4 and 5 counts itself but not the marker, so the segment ends at 2 + 2 +
  // length. With a length of 16, bytes 2 to 19 go and the start marker stays.
  b.erase(b.begin() + 2, b.begin() + static_cast<std::ptrdiff_t>(app0));
  // FF EE, the Adobe segment's marker, must now follow the start marker directly.
  ASSERT_EQ(b[3], 0xEE);
  const Image im = Decode(b);
  ASSERT_EQ(im.err, 0);
  EXPECT_EQ(im.w, 37);
}

TEST(ImageIo, EncoderErrors) {
  std::vector<uint32_t> px = TestPicture(8, 8, false);
  EXPECT_EQ(qzosSavePNG("/nonexistent-dir/a.png", px.data(), 8, 8, 0), kErrSavingPNG);
  EXPECT_EQ(qzosSaveJPEG("/nonexistent-dir/a.jpg", px.data(), 8, 8, 90), kErrWritingJPEG);
  // /dev/full can be opened but every write to it fails, so this reaches the error of the writing
  // itself; the paths above already fail at opening.
  EXPECT_EQ(qzosSavePNG("/dev/full", px.data(), 8, 8, 0), kErrSavingPNG);
  EXPECT_EQ(qzosSaveImage(nullptr, px.data(), 8, 8, 32, 7, 0, 90, 0, nullptr), kErrSavingPNG);
}

TEST(ImageIo, HostileBytes) {
  // The fixed seed gives the same damaged files on every run, so a failure can be repeated.
  std::mt19937 rng(9);
  for (const char* name : {"png_rgb16.png", "jpeg_baseline.jpg", "tiff_zip.tif", "gif_87a.gif"}) {
    const Bytes good = ReadAll(Fixture(name));
    for (int iter = 0; iter < 40; ++iter) {
      Bytes b = good;
      // The first 8 bytes are spared, so the format is still recognised and the damage reaches its
      // decoder. The file must be longer than 8 bytes.
      for (int k = 0; k < 4; ++k) b[8 + rng() % (b.size() - 8)] = static_cast<uint8_t>(rng());
      const Image im = Decode(b);
      // Damage may go unnoticed or make the decoder give up, so success and two errors are
      // accepted; other codes fail.
      EXPECT_TRUE(im.err == 0 || im.err == kErrUnknownImageFormat || im.err == kErrOutOfMemory)
          << name << ": " << im.err;
    }
  }
}

}  // namespace
