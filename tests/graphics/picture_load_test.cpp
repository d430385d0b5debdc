// Picture detection and loading: the signature order, the error codes, linked files, hostile files.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/pic_temp.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/picture_load.h"
#include "runtime/files/file_layer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks which code LoadPicture returns for whole fixtures, altered copies and hand-built bytes.
// Altered data goes through WriteTemp into the folder of this process, and Load then opens it by
// path and takes ownership of whatever comes back. Names such as cut.bin and prefix.bin are reused
// within a loop, which works because each load ends before the next write. SniffPictureFormat is
// tested directly on byte arrays, without files.
std::string Fixture(const char* name) { return std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/" + name; }

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// An existing file of that name is replaced, and the stream closes on return, so the caller can
// load the complete file at once.
std::string WriteTemp(const std::string& name, const Bytes& data) {
  const std::string path = PicTempDir() + name;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

struct Loaded {
  int err = -1;
  int32_t w = 0, h = 0;
  qzMemoryPtr<uint32_t> px;
  qzPlanePtr alpha;
};
Loaded Load(const std::string& path, int loadAlpha = 0, bool sizeOnly = false) {
  Loaded l;
  uint32_t* px = nullptr;
  qzPlane* a = nullptr;
  // A null pixel pointer makes this a size-only query; the alpha pointer is passed in either case.
  l.err = LoadPicture(path.c_str(), 0, 0, 0, loadAlpha, sizeOnly ? nullptr : &px, &a, nullptr, nullptr, &l.w, &l.h);
  // Done whatever the error code, so anything a failed call left in the outputs is released too.
  l.px.reset(px);
  l.alpha.reset(a);
  return l;
}

TEST(SniffPictureFormat, SignaturesInOrder) {
  struct Case {
    Bytes head;
    qzPictureFormat want;
  };
  // Near misses sit beside the valid heads. TIFF's 42, the '*', must follow the byte order: MM has
  // it last, II has it first, so II with 0 before '*' is refused. JPEG needs JFIF or Exif behind
  // the marker, so an Adobe segment is not enough.
  const Case cases[] = {
      {{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'}, qzPictureFormat::ILBM},
      {{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'N', 'I', 'M'}, qzPictureFormat::Unknown},
      {{0x89, 'P', 'N', 'G'}, qzPictureFormat::PNG},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, qzPictureFormat::JPEG},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f'}, qzPictureFormat::JPEG},
      {{0xFF, 0xD8, 0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b'}, qzPictureFormat::Unknown},
      {{'B', 'M'}, qzPictureFormat::BMP},
      {{'M', 'M', 0, '*'}, qzPictureFormat::TIFF},
      {{'I', 'I', '*', 0}, qzPictureFormat::TIFF},
      {{'I', 'I', 0, '*'}, qzPictureFormat::Unknown},
      {{'G', 'I', 'F', '8', '7', 'a'}, qzPictureFormat::GIF},
      {{'G', 'I', 'F', '8', '9', 'a'}, qzPictureFormat::GIF},
      {{'G', 'I', 'F', '8', '8', 'a'}, qzPictureFormat::Unknown},
      {{}, qzPictureFormat::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(SniffPictureFormat(c.head), c.want) << c.head.size();
}

TEST(LoadPicture, ByContentNotByName) {
  const std::string png = WriteTemp("really_png.bmp", ReadAll(Fixture("png_rgb8.png")));
  const std::string bmp = WriteTemp("really_bmp.png", ReadAll(Fixture("bmp_24.bmp")));
  EXPECT_EQ(Load(png).err, 0);
  EXPECT_EQ(Load(bmp).err, 0);
  EXPECT_EQ(Load(bmp, 1).err, kErrImageHasNoAlphaChannel);  // only the platform decoders make alpha planes
}

TEST(LoadPicture, ErrorCodes) {
  EXPECT_EQ(Load(PicTempDir() + "does-not-exist.png").err, kErrCannotReadFile);
  EXPECT_EQ(Load(PicTempDir() + "does-not-exist.png", 0, true).err, kErrCannotReadFile);
  // One byte short of the four-byte PNG signature; the size-only query must refuse it as well.
  EXPECT_EQ(Load(WriteTemp("three.bin", {0x89, 'P', 'N'}), 0, true).err, kErrUnknownImageFormat);
  EXPECT_EQ(Load(WriteTemp("empty.bin", {})).err, kErrUnknownImageFormat);
  // A directory opens but cannot be read.
  EXPECT_EQ(Load(std::string(QZ_SOURCE_DIR) + "/tests").err, kErrCannotReadFile);
  // A JPEG whose segment at offset 6 is neither JFIF nor Exif is not recognised.
  Bytes jpeg = ReadAll(Fixture("jpeg_baseline.jpg"));
  // Offset 6 follows the two-byte start marker, the two-byte segment marker and the two-byte
  // length, so this overwrites the J of JFIF.
  jpeg[6] = 'X';
  EXPECT_EQ(Load(WriteTemp("app0.jpg", jpeg)).err, kErrUnknownImageFormat);
  // Files cut short behind a good signature are refused, whatever the format.
  for (const char* name : {"png_rgb8.png", "jpeg_baseline.jpg", "jpeg_progressive.jpg", "tiff_ii_rgb.tif",
                           "gif_87a.gif", "bmp_24.bmp", "bmp_8_used12.bmp", "ilbm_p4_raw.iff", "ilbm_deep_rle.iff"}) {
    Bytes b = ReadAll(Fixture(name));
    // Keeps the first two thirds, so 900 bytes become 600: the signature survives and the failure
    // has to come from the decoder.
    b.resize(b.size() * 2 / 3);
    EXPECT_EQ(Load(WriteTemp("cut.bin", b)).err, kErrUnknownImageFormat) << name;
  }
}

TEST(LoadPicture, LinkedFileWindows) {
  // A PNG inside a host file, opened through a window name.
  Bytes host(100, 0xEE);
  const Bytes png = ReadAll(Fixture("png_rgba8.png"));
  host.insert(host.end(), png.begin(), png.end());
  host.insert(host.end(), 50, 0xEE);
  const std::string hostPath = WriteTemp("host.bin", host);
  char name[4096];
  // The window starts at 100, behind the filler, and is as long as the PNG, so neither the filler
  // before it nor the 50 bytes after it belong to the picture.
  ASSERT_NE(MakeChunkName("pic.png", name, sizeof name, 100, png.size(), 0, hostPath), nullptr);
  const Loaded l = Load(name, 1);
  ASSERT_EQ(l.err, 0);
  EXPECT_EQ(l.w, 37);
  ASSERT_NE(l.alpha, nullptr);
}

// A PNG header of 60000 x 60000 pixels (CRC fixed) is refused before anything is allocated.
TEST(LoadPicture, HugeHeadersAreRefusedWithoutAllocating) {
  // Width and height are big-endian: 0x0000EA60 is 60000. At four bytes a pixel that would need
  // 14.4 billion bytes, more than 32 bits can count.
  Bytes ihdr = {'I', 'H', 'D', 'R', 0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0};
  // A PNG chunk's CRC covers the type and the data but not the length, so it runs over all 17
  // bytes here while the length field says 13.
  const uLong crc = crc32(0, ihdr.data(), static_cast<uInt>(ihdr.size()));
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
  const std::string path = WriteTemp("huge.png", png);
  const Loaded l = Load(path);
  // Either code will do: the size may be refused as too large, or the file as undecodable, since
  // no image data follows the header.
  EXPECT_TRUE(l.err == kErrOutOfMemory || l.err == kErrUnknownImageFormat) << l.err;
  EXPECT_EQ(l.px, nullptr);
}

// Every prefix of a few fixtures of each kind loads or fails with an error code, never an overrun.
TEST(LoadPicture, TruncatedFilesGiveErrorsNotCrashes) {
  for (const char* name : {"png_adam7.png", "jpeg_progressive.jpg", "tiff_lzw.tif", "gif_interlaced.gif",
                           "ilbm_deep_rle.iff", "ilbm_ham8.iff", "bmp_rle8.bmp", "bmp_4.bmp"}) {
    const Bytes full = ReadAll(Fixture(name));
    // An empty fixture would skip the loop below and let the test pass without loading anything.
    ASSERT_FALSE(full.empty()) << name;
    // Lengths rise by 1 up to 16, then in growing steps: after 160 comes 171. Short cuts inside
    // the headers are thus tried densely, without loading a large file at each length.
    for (size_t n = 0; n < full.size(); n += 1 + n / 16) {
      const Loaded l = Load(WriteTemp("prefix.bin", Bytes(full.begin(), full.begin() + n)));
      // Success is allowed because a cut near the end may still leave a decodable picture.
      EXPECT_TRUE(l.err == 0 || l.err == kErrUnknownImageFormat) << name << " cut at " << n << ": " << l.err;
    }
  }
}

}  // namespace
