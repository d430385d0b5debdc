// The ILBM reader, writer and planar kernels on hand-made files.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "graphics/pic_temp.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "graphics/byte_source.h"
#include "graphics/ilbm.h"
#include "runtime/files/file_layer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends most significant byte first, the byte order of IFF files: 0x01020304 goes in as 01 02 03
// 04.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Only the low 16 bits are kept, so a width of 65535 is the largest that Bmhd can pass through
// here.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// The size field counts the data alone, while odd data is followed by a zero byte to keep the next
// chunk on an even offset. Five bytes of data give 4 + 4 + 5 + 1 = 14 bytes with a size field of
// 5.
Bytes Chunk(const char* id, const Bytes& data) {
  Bytes b(id, id + 4);
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}
// The header data is always 20 bytes, so the whole chunk takes 28; the fixed offsets used in the
// tests below depend on that.
Bytes Bmhd(int w, int h, int planes, int masking = 0, int compression = 0) {
  Bytes b;
  Put16(b, w);
  Put16(b, h);
  Put32(b, 0);
  b.push_back(static_cast<uint8_t>(planes));
  b.push_back(static_cast<uint8_t>(masking));
  b.push_back(static_cast<uint8_t>(compression));
  b.push_back(0);
  Put16(b, 0);
  b.push_back(1);
  b.push_back(1);
  Put16(b, w);
  Put16(b, h);
  return b;
}
Bytes Form(const std::vector<Bytes>& chunks) {
  Bytes body = {'I', 'L', 'B', 'M'};
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b = {'F', 'O', 'R', 'M'};
  // The size covers the ILBM tag and the chunks but not the 8 bytes of FORM and the size itself.
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct Decoded {
  int err = -1;
  int32_t w = 0, h = 0;
  qzMemoryPtr<uint32_t> px;
};
// With `sizeOnly` the decoder gets a null pixel pointer and `px` stays empty, so such a result may
// be checked only for its error and size.
Decoded Decode(const Bytes& file, bool sizeOnly = false) {
  Decoded d;
  uint32_t* p = nullptr;
  d.err = DecodeILBM(file, &d.w, &d.h, sizeOnly ? nullptr : &p);
  d.px.reset(p);
  return d;
}

TEST(ByteRun1Packer, ReferenceRows) {
  struct Case {
    Bytes in, out;
  };
  Bytes many(129, 0x41), distinct(129);
  for (int i = 0; i < 129; ++i) distinct[i] = static_cast<uint8_t>(i);
  Bytes distinctOut = {0x7F};
  distinctOut.insert(distinctOut.end(), distinct.begin(), distinct.begin() + 128);
  distinctOut.push_back(0x00);
  distinctOut.push_back(128);
  // A control byte n from 0 to 127 copies the next n + 1 bytes, and a negative one repeats the
  // next byte 1 - n times: 0xFF is -1, two copies. In the third row the pair stays inside the
  // literal, since splitting it would take 6 bytes instead of 5. The 129-byte rows exceed the
  // limit of 128 by one and so need a second code.
  const Case cases[] = {
      {{0x41, 0x41, 0x42, 0x43}, {0xFF, 0x41, 0x01, 0x42, 0x43}},
      {{0x41, 0x42, 0x42, 0x42}, {0x00, 0x41, 0xFE, 0x42}},
      {{0x41, 0x42, 0x42, 0x43}, {0x03, 0x41, 0x42, 0x42, 0x43}},
      {many, {0x81, 0x41, 0x00, 0x41}},
      {distinct, distinctOut},
      {{7}, {0x00, 7}},
  };
  for (const Case& c : cases) {
    // The output gets its worst-case size first, because the packed length is known only once the
    // packer returns it.
    Bytes out(MaxByteRun1Size(c.in.size()));
    out.resize(PackByteRun1(c.in.data(), c.in.size(), out.data()));
    EXPECT_EQ(out, c.out);
  }
}

TEST(ByteRun1Packer, NeverWritesTheNoOpAndRoundTrips) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 300; ++iter) {
    Bytes row(1 + rng() % 700);
    // About 60 percent of the bytes are 5 and the others 0 to 3, which mixes runs with literals.
    // Rows reach 700 bytes, so codes also have to be split at 128.
    for (auto& b : row) b = static_cast<uint8_t>(rng() % 100 < 60 ? 5 : rng() % 4);
    Bytes packed(MaxByteRun1Size(row.size()));
    packed.resize(PackByteRun1(row.data(), row.size(), packed.data()));
    // Unpack as one plane row of the right width (row.size() must be even: pad it).
    Bytes unpacked;
    // The codes are expanded by hand here, so an error shared by the library's packer and unpacker
    // cannot hide.
    for (size_t i = 0; i < packed.size();) {
      const int n = static_cast<int8_t>(packed[i++]);
      // -128 is the no-op code; it must be ruled out first, as the repeat branch would take it for
      // 129 copies.
      ASSERT_NE(n, -128);
      if (n >= 0) {
        unpacked.insert(unpacked.end(), packed.begin() + i, packed.begin() + i + n + 1);
        i += n + 1;
      } else {
        unpacked.insert(unpacked.end(), 1 - n, packed[i++]);
      }
    }
    ASSERT_EQ(unpacked, row);
  }
}

TEST(IlbmWriter, RoundTripsAndPatchesTheHeader) {
  std::mt19937 rng(3);
  // Plane rows are padded to 16-bit words, so these widths fall on both sides of a boundary: 16
  // pixels take 2 bytes, 17 take 4 and 33 take 6.
  for (int w : {1, 16, 17, 33, 100}) {
    const int h = 5;
    std::vector<uint32_t> px(w * h);
    for (auto& p : px) p = rng();  // the top byte is ignored
    qzMemoryByteSink sink;
    ASSERT_EQ(EncodeILBM(sink, px.data(), w, h), 0);
    const Bytes& f = sink.bytes;
    const uint32_t form = f[4] << 24 | f[5] << 16 | f[6] << 8 | f[7];
    // FORM with its tag takes 12 bytes and BMHD 28, so the BODY header starts at 40 and its size
    // at 44. This holds only while the writer puts no chunk between them.
    const uint32_t body = f[44] << 24 | f[45] << 16 | f[46] << 8 | f[47];
    EXPECT_EQ(f.size(), form + 8u);
    // The 40 is the ILBM tag (4), the BMHD chunk (28) and the BODY header (8); an odd body adds
    // its pad byte.
    EXPECT_EQ(form, body + (body & 1) + 40);
    EXPECT_EQ(f[28], 24);  // planes
    EXPECT_EQ(f[30], 1);   // compression
    Decoded d = Decode(f);
    ASSERT_EQ(d.err, 0);
    ASSERT_EQ(d.w, w);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(d.px.get()[i], px[i] & 0xFFFFFF);
  }
}

TEST(IlbmWriter, AFullDiskIsAnError) {
  std::vector<uint32_t> px(64 * 64, 0x123456);
  // This path opens but refuses the data, while the next one cannot even be created; both must
  // give the same code. The picture has one colour, so it packs very small and a buffered write
  // may fail only when flushed.
  EXPECT_EQ(SaveILBM("/dev/full", px.data(), 64, 64), kErrCannotWriteFile);
  EXPECT_EQ(SaveILBM("/nonexistent-dir/x.iff", px.data(), 64, 64), kErrCannotWriteFile);
}

// A 2-plane 17-pixel picture (rows of 4 bytes per plane) with a CMAP of four colours.
Bytes SmallPicture(bool compressed, bool cmapAfterBody = false, int masking = 0) {
  const int w = 17, h = 2;
  Bytes body;
  // Rows are interleaved: each picture row stores plane 0, plane 1 and then the mask row, if there
  // is one.
  for (int y = 0; y < h; ++y) {
    for (int p = 0; p < 2; ++p) {
      const Bytes row = p == 0 ? Bytes{0xAA, 0xAA, 0x80, 0x00} : Bytes{0xFF, 0x00, 0x80, 0x00};
      if (compressed) {
        body.push_back(0x80);  // a no-op control byte
        // Copies the next 4 bytes, exactly one plane row.
        body.push_back(0x03);
      }
      body.insert(body.end(), row.begin(), row.end());
    }
    if (masking == 1) {
      if (compressed) {
        // 0xFD is -3, so 0x55 is repeated 4 times, the same row the uncompressed branch writes
        // out.
        body.push_back(0xFD);  // the mask row as one run
        body.push_back(0x55);
      } else {
        body.insert(body.end(), {0x55, 0x55, 0x55, 0x55});
      }
    }
  }
  const Bytes cmap = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::vector<Bytes> chunks = {Chunk("BMHD", Bmhd(w, h, 2, masking, compressed))};
  if (!cmapAfterBody) chunks.push_back(Chunk("CMAP", cmap));
  chunks.push_back(Chunk("BODY", body));
  if (cmapAfterBody) chunks.push_back(Chunk("CMAP", cmap));
  return Form(chunks);
}

void ExpectSmallPicture(const Decoded& d) {
  ASSERT_EQ(d.err, 0);
  ASSERT_EQ(d.w, 17);
  // Pixel 0: plane0 1, plane1 1 -> index 3; pixel 1: 0, 1 -> 2; pixel 8: 1, 0 -> 1; pixel 16: 1, 1 -> 3.
  const uint32_t pal[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  EXPECT_EQ(d.px.get()[0], pal[3]);
  EXPECT_EQ(d.px.get()[1], pal[2]);
  EXPECT_EQ(d.px.get()[8], pal[1]);
  EXPECT_EQ(d.px.get()[9], pal[0]);
  EXPECT_EQ(d.px.get()[16], pal[3]);
  // The last pixel of the second row, at index 33: decoded rows are 17 pixels apart, without the
  // padding bits of the planes.
  EXPECT_EQ(d.px.get()[17 + 16], pal[3]);
}

TEST(IlbmReader, Variants) {
  ExpectSmallPicture(Decode(SmallPicture(false)));
  ExpectSmallPicture(Decode(SmallPicture(true)));
  ExpectSmallPicture(Decode(SmallPicture(true, true)));      // CMAP behind the BODY: the second pass finds it
  ExpectSmallPicture(Decode(SmallPicture(true, false, 1)));  // mask rows skipped
  ExpectSmallPicture(Decode(SmallPicture(false, false, 1)));
}

TEST(IlbmReader, KernelsReadFromAFileHandle) {
  // The same BODY through a file handle and through memory gives the same planes.
  const Bytes file = SmallPicture(true);
  const std::string path = PicTempDir() + "ilbm_body.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  qzFileHandle* h = OpenFileHandle(path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  // BODY data starts behind FORM/ILBM (12), BMHD (28), CMAP (20) and the BODY header (8).
  const int64_t bodyAt = 12 + 28 + 20 + 8;
  SeekFileHandle(h, bodyAt, 1);
  // Two planes of two rows with 4 bytes each.
  Bytes fromFile(2 * 2 * 4), fromMemory(2 * 2 * 4);
  qzFileByteSource fs(h);
  // BODY is the last chunk and has an even length, so the rest of the file is exactly its data.
  UnpackByteRun1(fs, fromFile.data(), file.size() - bodyAt, 17, 2, 2, 0);
  qzMemoryByteSource ms(std::span<const uint8_t>(file).subspan(bodyAt));
  UnpackByteRun1(ms, fromMemory.data(), file.size() - bodyAt, 17, 2, 2, 0);
  CloseFileHandle(h);
  EXPECT_EQ(fromFile, fromMemory);
  EXPECT_EQ(fromMemory[0], 0xAA);
  // The kernel gathers each plane in one block, though the file interleaves them by row, so plane
  // 1 starts after the two rows of plane 0.
  EXPECT_EQ(fromMemory[2 * 4], 0xFF);  // plane 1, row 0
}

TEST(IlbmReader, RefusedAndHostileFiles) {
  // Two palette entries, enough for the single plane most cases use.
  const Bytes cmap = Chunk("CMAP", Bytes(6, 0x40));
  const Bytes body = Chunk("BODY", Bytes(8, 0));
  struct Case {
    const char* what;
    Bytes file;
    int err;
    int sizeOnlyErr;
  };
  // A size-only read needs just a valid BMHD, so a missing BODY or CMAP and a picture too large to
  // allocate fail only when pixels are wanted. At 65535 x 65535 the pixels alone would take about
  // 16 GiB.
  const Case cases[] = {
      {"no BMHD", Form({cmap, body}), kErrUnknownImageFormat, kErrUnknownImageFormat},
      {"no BODY", Form({Chunk("BMHD", Bmhd(4, 2, 1)), cmap}), kErrUnknownImageFormat, 0},
      {"no CMAP", Form({Chunk("BMHD", Bmhd(4, 2, 1)), body}), kErrUnknownImageFormat, 0},
      {"planes 0", Form({Chunk("BMHD", Bmhd(4, 2, 0)), cmap, body}), kErrUnknownImageFormat, kErrUnknownImageFormat},
      {"planes 12", Form({Chunk("BMHD", Bmhd(4, 2, 12)), cmap, body}), kErrUnknownImageFormat, kErrUnknownImageFormat},
      {"planes 32", Form({Chunk("BMHD", Bmhd(4, 2, 32)), cmap, body}), kErrUnknownImageFormat, kErrUnknownImageFormat},
      {"width 0", Form({Chunk("BMHD", Bmhd(0, 2, 1)), cmap, body}), kErrUnknownImageFormat, kErrUnknownImageFormat},
      {"too big", Form({Chunk("BMHD", Bmhd(65535, 65535, 24)), body}), kErrOutOfMemory, 0},
      {"cut BMHD", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 9, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0},
       kErrUnknownImageFormat, kErrUnknownImageFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.file).err, c.err) << c.what;
    EXPECT_EQ(Decode(c.file, true).err, c.sizeOnlyErr) << c.what;
  }
}

TEST(IlbmReader, TruncatedAndOverlongBodiesStayInTheirBuffers) {
  Bytes full = SmallPicture(true);
  // Starts behind the FORM header and ILBM tag and stops one byte short of the whole file; even
  // that last cut must be refused.
  for (size_t n = 12; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + n);
    const int err = Decode(cut).err;  // no overrun (checked by the sanitizers)
    EXPECT_TRUE(err == kErrUnknownImageFormat) << n << ": " << err;
  }
  // Runs longer than the row and a BODY size beyond the file.
  Bytes body = {0x7F};
  body.insert(body.end(), 128, 0xFF);
  // Three rows of two planes and a mask make nine rows of 4 bytes. The literal above and these
  // eight runs are nine codes of 128 bytes, each far longer than a row.
  for (int i = 0; i < 8; ++i) body.insert(body.end(), {0x81, 0x55});
  Bytes bodyChunk = Chunk("BODY", body);
  // Sets the top byte of the big-endian size, turning 145 into 0x7F000091.
  bodyChunk[4] = 0x7F;  // claims far more bytes than there are
  const Bytes f = Form({Chunk("BMHD", Bmhd(17, 3, 2, 1, 1)), Chunk("CMAP", Bytes(12, 9)), bodyChunk});
  const Decoded d = Decode(f);
  ASSERT_EQ(d.err, 0);
  // All four palette entries are 0x090909, so the result does not depend on how the overlong codes
  // are cut.
  EXPECT_EQ(d.px.get()[0], 0x090909u);
}

TEST(IlbmKernels, HoldAndModifyAndHalfBrite) {
  uint32_t pal[256] = {};
  pal[1] = 0x102030;
  // HAM6: load 1, set blue 0xF0, set red 0x50, set green 0x30; the next row starts from black.
  const uint8_t ham6[] = {0x01, 0x1F, 0x25, 0x33, 0x12};
  uint32_t out[5];
  DecodeHAM6(ham6, out, pal, 4, 1);
  EXPECT_EQ(out[0], 0x102030u);
  EXPECT_EQ(out[1], 0x1020F0u);
  EXPECT_EQ(out[2], 0x5020F0u);
  EXPECT_EQ(out[3], 0x5030F0u);
  // A fresh call has no previous pixel to modify: 0x12 sets blue to 0x20 and leaves red and green
  // at zero.
  DecodeHAM6(ham6 + 4, out, pal, 1, 1);
  EXPECT_EQ(out[0], 0x000020u);
  // HAM8: 01 sets blue to the low six bits shifted by two.
  const uint8_t ham8[] = {0x01, 0x7F, 0xBF, 0xC1};
  DecodeHAM8(ham8, out, pal, 4, 1);
  EXPECT_EQ(out[0], 0x102030u);
  EXPECT_EQ(out[1], 0x1020FCu);
  EXPECT_EQ(out[2], 0xFC20FCu);
  EXPECT_EQ(out[3], 0xFC04FCu);
}

}  // namespace
