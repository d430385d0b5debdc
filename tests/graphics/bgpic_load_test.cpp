// LoadBGPic with truncated and corrupt pictures of each format the tests show on displays (PNG, BMP, ILBM, JPEG):
// each gives its reader's error, and the BGPic list stays as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "graphics/pic_temp.h"
#include "libs/command_call.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
  // A file that cannot be opened gives an empty vector rather than an error, which is why the test
  // asserts that the fixture is not empty before spoiling it.
  std::ifstream f(std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// How a good file is spoilt: cut to a length or in half, or bytes written at an offset.
struct Spoil {
  // Zero means no cut, so a cut to an empty file cannot be expressed here.
  int64_t cutTo = 0;
  bool half = false;
  size_t at = 0;
  std::vector<uint8_t> bytes;
};
Spoil CutTo(int64_t n) { return {n, false, 0, {}}; }
Spoil CutInHalf() { return {0, true, 0, {}}; }
Spoil Poke(size_t at, std::vector<uint8_t> bytes) { return {0, false, at, std::move(bytes)}; }

// Takes the data by value, so the caller's good copy stays whole for the later check. Cutting in
// half wins over cutTo, and the bytes are written after any cut. The loop stops at the end of the
// data, so a poke never lengthens the file: eight bytes at offset 130 of a 134-byte file would
// write only four.
std::vector<uint8_t> Apply(std::vector<uint8_t> data, const Spoil& s) {
  if (s.half) data.resize(data.size() / 2);
  else if (s.cutTo > 0) data.resize(static_cast<size_t>(s.cutTo));
  for (size_t i = 0; i < s.bytes.size() && s.at + i < data.size(); ++i) data[s.at + i] = s.bytes[i];
  return data;
}

struct BrokenCase {
  const char* what;
  const char* fixture;
  Spoil spoil;
  int code;
};
// GoogleTest finds this by argument lookup and prints the case's description instead of the raw
// bytes of the struct.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.what; }

class BrokenPictures : public CommandTest, public ::testing::WithParamInterface<BrokenCase> {
 protected:
  // The fake clock and backends go in before the base SetUp, so whatever that starts already runs
  // on them. setClock hands back the clock it replaces, which is kept for TearDown.
  void SetUp() override {
    savedClock = qz::platform().setClock(std::make_unique<qz::FakeClock>());
    qz::UseFakeBackends();
    CommandTest::SetUp();
  }
  // The list must already be empty after the base TearDown, before qzosCleanup runs. The real
  // clock returns last, so the cleanup still sees the fake one.
  void TearDown() override {
    CommandTest::TearDown();
    EXPECT_EQ(BGPicList(), nullptr);
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
  }
  // Collects the node addresses in list order. Comparing two results therefore shows whether the
  // same nodes are still linked in the same order, not whether their contents match.
  static std::vector<const qzBGPic*> List() {
    std::vector<const qzBGPic*> out;
    for (const qzBGPic* b = BGPicList(); b; b = b->next) out.push_back(b);
    return out;
  }
  std::unique_ptr<qz::Clock> savedClock;
};

TEST_P(BrokenPictures, GiveTheReadersErrorAndLeaveTheListAsItWas) {
  const BrokenCase& c = GetParam();
  const std::vector<uint8_t> good = ReadFixture(c.fixture);
  ASSERT_FALSE(good.empty()) << c.fixture;
  const std::vector<uint8_t> bad = Apply(good, c.spoil);
  const std::string path = PicTempDir() + "broken-" + c.fixture;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadBGPic opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
  // A 4 by 3 BGPic with number 1 gives the failed loads something to disturb.
  ASSERT_EQ(Call("CreateBGPic", {N(1), N(4), N(3), N(0x123456)}), 0);
  const std::vector<const qzBGPic*> before = List();
  EXPECT_EQ(Call("LoadBGPic", {N(2), S(path)}), c.code) << c.what;
  EXPECT_EQ(List(), before) << c.what;
  // The same failure with no number given, a separate way into the command that must also add
  // nothing.
  EXPECT_EQ(Call("LoadBGPic", {Nil(), S(path)}), c.code) << c.what;
  EXPECT_EQ(List(), before) << c.what;
  // Over a BGPic of the same number, which stays when the file cannot be read.
  EXPECT_EQ(Call("LoadBGPic", {N(1), S(path)}), c.code) << c.what;
  EXPECT_EQ(List(), before) << c.what;
  // The good file loads, so the spoiling made the difference.
  const std::string goodPath = PicTempDir() + "good-" + c.fixture;
  std::ofstream(goodPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
  EXPECT_EQ(Call("LoadBGPic", {N(2), S(goodPath)}), 0);
  EXPECT_EQ(List().size(), before.size() + 1);
  // A picture that can be read takes the number's place.
  EXPECT_EQ(Call("LoadBGPic", {N(1), S(goodPath)}), 0);
  // Still one more than before: the extra entry is number 2, and reloading number 1 replaced its
  // node instead of adding another.
  EXPECT_EQ(List().size(), before.size() + 1);
  qzBGPic* one = nullptr;
  // An assertion, because the pointer is dereferenced below.
  ASSERT_EQ(FindBGPic({1, 0}, &one, 0), 0);
  EXPECT_NE(one, before[0]);
  // Packs both sizes into one number, 403 for the old 4 by 3 picture, so a change in either
  // normally shows. A fixture of exactly 4 by 3 would fail here.
  EXPECT_NE(one->displayWidth * 100 + one->displayHeight, 4 * 100 + 3);
}

// Poke offsets count from the start of the file, and values use the format's own byte order. For
// the huge BMP, FF FF FF 7F is little-endian 0x7FFFFFFF, written to width at 18 and height at 22;
// it is the one case that expects kErrOutOfMemory. A new fixture needs its offsets checked again,
// since those inside image data or JPEG segments depend on that very file.
const BrokenCase kBrokenCases[] = {
    {"a PNG cut in half", "png_rgb8.png", CutInHalf(), kErrUnknownImageFormat},
    {"a PNG of its signature alone", "png_rgb8.png", CutTo(8), kErrUnknownImageFormat},
    {"a PNG cut inside its header", "png_rgb8.png", CutTo(20), kErrUnknownImageFormat},
    {"a PNG of width 0", "png_rgb8.png", Poke(16, {0, 0, 0, 0}), kErrUnknownImageFormat},
    {"a PNG with scrambled image data", "png_rgb8.png", Poke(130, {0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF}),
     kErrUnknownImageFormat},
    {"a PNG cut inside its image data", "png_rgb8.png", CutTo(200), kErrUnknownImageFormat},
    {"a BMP cut in half", "bmp_24.bmp", CutInHalf(), kErrUnknownImageFormat},
    {"a BMP cut inside its header", "bmp_24.bmp", CutTo(20), kErrUnknownImageFormat},
    {"a BMP of 7 bits per pixel", "bmp_24.bmp", Poke(28, {7, 0}), kErrUnknownImageFormat},
    {"a BMP of height 0", "bmp_24.bmp", Poke(22, {0, 0, 0, 0}), kErrUnknownImageFormat},
    {"a BMP of width 0", "bmp_24.bmp", Poke(18, {0, 0, 0, 0}), kErrUnknownImageFormat},
    {"a BMP of a huge size", "bmp_24.bmp", Poke(18, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}), kErrOutOfMemory},
    {"a BMP with a 12-byte header", "bmp_24.bmp", Poke(14, {12, 0, 0, 0}), kErrUnknownImageFormat},
    {"a BMP with bitfields", "bmp_24.bmp", Poke(30, {3, 0, 0, 0}), kErrUnknownImageFormat},
    {"an ILBM cut in half", "ilbm_p8_raw.iff", CutInHalf(), kErrUnknownImageFormat},
    {"an ILBM cut inside its header", "ilbm_p8_raw.iff", CutTo(24), kErrUnknownImageFormat},
    {"an ILBM of 9 planes", "ilbm_p8_raw.iff", Poke(28, {9}), kErrUnknownImageFormat},
    {"an ILBM of width 0", "ilbm_p8_raw.iff", Poke(20, {0, 0}), kErrUnknownImageFormat},
    {"an ILBM of an unknown compression", "ilbm_p8_raw.iff", Poke(30, {7}), kErrUnknownImageFormat},
    {"a JPEG cut in half", "jpeg_baseline.jpg", CutInHalf(), kErrUnknownImageFormat},
    {"a JPEG of its first marker alone", "jpeg_baseline.jpg", CutTo(4), kErrUnknownImageFormat},
    {"a JPEG cut inside its headers", "jpeg_baseline.jpg", CutTo(100), kErrUnknownImageFormat},
    {"a JPEG of width 0", "jpeg_baseline.jpg", Poke(0xA5, {0, 0}), kErrUnknownImageFormat},
    {"a JPEG whose frame header claims 255 components", "jpeg_baseline.jpg", Poke(0xA7, {0xFF}),
     kErrUnknownImageFormat},
};
// Each table entry becomes its own test with a fresh SetUp and TearDown, so no BGPic carries over
// from one case to the next.
INSTANTIATE_TEST_SUITE_P(LoadBGPic, BrokenPictures, ::testing::ValuesIn(kBrokenCases));

}  // namespace
