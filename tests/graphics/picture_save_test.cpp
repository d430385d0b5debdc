// Pictures the system saves open in the peers (ImageMagick, ffmpeg) with the same pixels.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/peer_pictures.h"
#include "graphics/pic_temp.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/picture_save.h"
#include "graphics/quantize.h"

namespace {

using namespace peer_pictures;

// An odd width exercises row padding: 45 mask bits fill five bytes and five bits of a sixth, and
// 45 three-byte pixels make 135 bytes, not a multiple of four.
constexpr int W = 45, H = 21;

// The rgb values repeat the bitmap's pixels as plain numbers, so expectations are not read back
// from the bitmap being saved.
struct Picture {
  qzBitmapPtr bitmap;
  qzPlanePtr mask;
  qzPlanePtr alpha;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB
};

Picture MakePicture() {
  Picture p;
  p.bitmap.reset(AllocBitmap(W, H));
  p.mask.reset(AllocMaskPlane(W, H, 1));
  p.alpha.reset(AllocAlphaPlane(W, H, 1));
  p.rgb.resize(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Red and green stay below 256 at this size, but blue wraps: at x = 44, y = 20 it is 56 * 7
      // = 392, masked to 136, so the pixel is 0xDCF088.
      const uint32_t c = ((x * 5) & 255) << 16 | ((y * 12) & 255) << 8 | (((x ^ y) * 7) & 255);
      p.rgb[y * W + x] = c;
      const uint32_t w = RGBToPx11(c);
      // This offset relies on bitmap rows of exactly W four-byte pixels; the planes are addressed
      // through bytesPerRow instead.
      std::memcpy(p.bitmap->pixels + (y * W + x) * 4, &w, 4);
      SetMaskBit(p.mask->data, p.mask->bytesPerRow, x, y, (x + y) % 5 != 0);
      // A ramp from 0 in the first column to exactly 255 in the last; column 22 gets 127.
      p.alpha->data[y * p.alpha->bytesPerRow + x] = static_cast<uint8_t>(x * 255 / (W - 1));
    }
  return p;
}

TEST(SaveImageFile, BmpPngAndIlbmAreExactWithMaskedPixelsInTheColour) {
  if (!Have("convert") || !Have("ffmpeg")) GTEST_SKIP() << "ImageMagick and ffmpeg are the peers";
  Picture p = MakePicture();
  const uint32_t colour = 0x00FF00;
  // Pixels whose mask bit is clear are expected in the given colour, the rest unchanged. The
  // condition repeats the one in MakePicture and must change with it.
  std::vector<uint32_t> want = p.rgb;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if ((x + y) % 5 == 0) want[y * W + x] = colour;
  const std::string bmp = PicTempDir() + "save.bmp", png = PicTempDir() + "save.png", iff = PicTempDir() + "save.iff";
  ASSERT_EQ(SaveImageFile(IMGFMT_BMP, p.bitmap.get(), W, H, bmp.c_str(), p.mask.get(), colour, nullptr, 90, 256, 0), 0);
  ASSERT_EQ(SaveImageFile(IMGFMT_PNG, p.bitmap.get(), W, H, png.c_str(), p.mask.get(), colour, nullptr, 90, 256, 0), 0);
  ASSERT_EQ(SaveImageFile(IMGFMT_ILBM, p.bitmap.get(), W, H, iff.c_str(), p.mask.get(), colour, nullptr, 90, 256, 0),
            0);
  ExpectPixels(PeerRGB(bmp), want, "BMP");
  ExpectPixels(PeerRGB(png), want, "PNG");
  ExpectPixels(PeerIlbmRGB(iff), want, "ILBM");
  // A fourth channel would add an "a" to this name, so the mask must have been flattened into the
  // colour and not stored as alpha.
  EXPECT_EQ(Capture("identify -format '%[channels]' '" + png + "'"), Bytes({'s', 'r', 'g', 'b'}));
}

TEST(SaveImageFile, PngWithAnAlphaPlaneCarriesAlpha) {
  if (!Have("convert")) GTEST_SKIP() << "ImageMagick is the peer";
  Picture p = MakePicture();
  const std::string png = PicTempDir() + "alpha.png";
  ASSERT_EQ(SaveImageFile(IMGFMT_PNG, p.bitmap.get(), W, H, png.c_str(), nullptr, 0, p.alpha.get(), 90, 256, 0), 0);
  // Raw 8-bit grey output is one byte per pixel without row padding, hence the index y * W + x
  // below.
  const Bytes a = Capture("convert '" + png + "' -alpha extract -depth 8 gray:- 2>/dev/null");
  ASSERT_EQ(a.size(), static_cast<size_t>(W * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(a[y * W + x], p.alpha->data[y * p.alpha->bytesPerRow + x]);
}

TEST(SaveImageFile, JpegAtQuality90) {
  if (!Have("convert")) GTEST_SKIP() << "ImageMagick is the peer";
  // A smooth picture, as photographs are.
  Picture p = MakePicture();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Blue runs from 108 to 172 (128 - 20 to 128 + 44), so it needs no masking to stay within
      // its byte.
      const uint32_t c = static_cast<uint32_t>(x * 255 / W) << 16 | static_cast<uint32_t>(y * 255 / H) << 8 |
                         static_cast<uint32_t>(128 + (x - y));
      p.rgb[y * W + x] = c;
      const uint32_t w = RGBToPx11(c);
      std::memcpy(p.bitmap->pixels + (y * W + x) * 4, &w, 4);
    }
  const std::string jpg = PicTempDir() + "save.jpg";
  ASSERT_EQ(SaveImageFile(IMGFMT_JPEG, p.bitmap.get(), W, H, jpg.c_str(), nullptr, 0, nullptr, 90, 256, 0), 0);
  const Bytes got = PeerRGB(jpg);
  ASSERT_EQ(got.size(), static_cast<size_t>(W * H * 3));
  double se = 0;
  for (int i = 0; i < W * H; ++i)
    for (int c = 0; c < 3; ++c) {
      // The shift is 16, 8 and 0 for c = 0, 1 and 2, matching the peer's R, G, B byte order.
      const double d = got[3 * i + c] - static_cast<double>((p.rgb[i] >> (16 - 8 * c)) & 255);
      se += d * d;
    }
  // The 35 dB limit allows a mean squared error of about 20.6, or roughly 4.5 levels per channel.
  // Identical pictures divide by zero and give infinity, which passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (W * H * 3)));
  EXPECT_GE(psnr, 35.0);
  EXPECT_EQ(Capture("identify -format '%Q' '" + jpg + "'"), Bytes({'9', '0'}));
}

TEST(SaveImageFile, GifHoldsTheQuantisersPalette) {
  if (!Have("convert")) GTEST_SKIP() << "ImageMagick is the peer";
  Picture p = MakePicture();
  for (int dither : {0, 1}) {
    const std::string gif = PicTempDir() + "save.gif";
    // The limit of 16 colours, the dither flag and the 0xFFFFFFFF argument must equal those given
    // to QuantizeBitmap below, or the two palettes could differ.
    ASSERT_EQ(SaveImageFile(IMGFMT_GIF, p.bitmap.get(), W, H, gif.c_str(), nullptr, 0xFFFFFFFF, nullptr, 90, 16,
                            dither),
              0);
    // The same quantiser on the same pixels gives the expected picture.
    std::vector<uint32_t> argb(W * H);
    for (int i = 0; i < W * H; ++i) argb[i] = 0xFF000000u | p.rgb[i];
    std::vector<uint8_t> idx(W * H);
    uint32_t pal[256];
    int32_t count = 16;
    // Success is 1 here, whereas SaveImageFile reports success as 0.
    ASSERT_EQ(QuantizeBitmap(reinterpret_cast<const uint8_t*>(argb.data()), QZPF_XRGB32, 4, W, H, W, idx.data(), pal,
                             &count, 0xFFFFFFFF, 0, dither),
              1);
    std::vector<uint32_t> want(W * H);
    for (int i = 0; i < W * H; ++i) want[i] = pal[idx[i]];
    ExpectPixels(PeerRGB(gif), want, dither ? "GIF dithered" : "GIF");
    // The answer "1 False" means a single frame and no transparency.
    const Bytes info = Capture("identify -format '%n %A' '" + gif + "'");
    EXPECT_EQ(std::string(info.begin(), info.end()), "1 False");
  }
}

TEST(SaveImageFile, UnknownFormatWritesNothing) {
  Picture p = MakePicture();
  const std::string path = PicTempDir() + "format5.bin";
  // A file left by an earlier run would make the fopen check below fail even if nothing was
  // written now.
  std::remove(path.c_str());
  EXPECT_EQ(SaveImageFile(5, p.bitmap.get(), W, H, path.c_str(), nullptr, 0, nullptr, 90, 256, 0), kErrWrongUsage);
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
  // On Linux /dev/full opens normally but refuses writes as if the disk were full, so this reaches
  // the write failure; the missing directory below reaches the open failure.
  EXPECT_EQ(SaveImageFile(IMGFMT_BMP, p.bitmap.get(), W, H, "/dev/full", nullptr, 0, nullptr, 90, 256, 0),
            kErrCannotWriteFile);
  EXPECT_EQ(SaveImageFile(IMGFMT_GIF, p.bitmap.get(), W, H, "/nonexistent-dir/x.gif", nullptr, 0, nullptr, 90, 16, 0),
            kErrCannotWriteFile);
}

}  // namespace
