// Every fixture of tests/graphics/fixtures/manifest.tsv decodes to the pixels an independent decoder gives
// (made by make_fixtures.py), with an alpha plane exactly when the picture must have one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/picture_load.h"

namespace {

// Turns each manifest line into a Fixture and runs one test per record, comparing what LoadPicture
// returns with raw reference files beside the picture. The .rgb file holds three bytes per pixel
// and the .a file one, both without row padding, and both share the picture's name up to its last
// dot. The mode column picks how exact the colours must be, and the alpha column whether a plane
// is requested. Each test then loads the picture again to check the refusal of a missing alpha
// channel and the size-only call.
struct Fixture {
  std::string name;
  int width = 0, height = 0;
  std::string mode, alpha, source;
};

std::string FixtureDir() { return std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/"; }

// A file that cannot be opened gives an empty vector, which the callers' size checks then report.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<Fixture> Manifest() {
  std::vector<Fixture> out;
  std::ifstream f(FixtureDir() + "manifest.tsv");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Fixture fx;
    // Fields split at any white space, not just tabs, so a value with a space in it would shift
    // the columns after it.
    s >> fx.name >> fx.width >> fx.height >> fx.mode >> fx.alpha >> fx.source;
    if (!fx.name.empty()) out.push_back(fx);
  }
  return out;
}

class PictureFixture : public testing::TestWithParam<Fixture> {};

// Largest per-channel difference allowed by a compare mode, and the bits compared.
void Tolerance(const std::string& mode, int* tol, uint8_t* mask) {
  *tol = 0;
  *mask = 0xFF;
  // The mask drops low bits from both sides before they are compared: under 0xF0, 0x37 and 0x3C
  // both become 0x30 and match. A mode not named here must match exactly.
  if (mode == "ham6") *mask = 0xF0;
  if (mode == "ham8") *mask = 0xFC;
  if (mode == "near2") *tol = 2;
  if (mode == "near6") *tol = 6;
}

TEST_P(PictureFixture, DecodesToThePeersPixels) {
  const Fixture& fx = GetParam();
  const std::string path = FixtureDir() + fx.name;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  // Starts as a non-null dummy, and transparent as 0, so the checks for null and -1 pass only if
  // LoadPicture really writes both.
  uint32_t* palette = reinterpret_cast<uint32_t*>(1);
  int32_t transparent = 0, w = 0, h = 0;
  const bool wantAlpha = fx.alpha == "plane";
  ASSERT_EQ(LoadPicture(path.c_str(), 0, 0, 0, wantAlpha, &pixels, &alpha, &palette, &transparent, &w, &h), 0);
  // Ownership is taken before the first size check, since a failing ASSERT returns from the test
  // at once.
  qzMemoryPtr<uint32_t> own(pixels);
  qzPlanePtr ownAlpha(alpha);
  ASSERT_EQ(w, fx.width);
  ASSERT_EQ(h, fx.height);
  EXPECT_EQ(palette, nullptr);
  EXPECT_EQ(transparent, -1);

  const std::vector<uint8_t> rgb = ReadAll(FixtureDir() + fx.name.substr(0, fx.name.rfind('.')) + ".rgb");
  // Also guards the loop below, which indexes rgb without further checks.
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
  int tol;
  uint8_t mask;
  Tolerance(fx.mode, &tol, &mask);
  int bad = 0;
  for (int i = 0; i < w * h && bad < 5; ++i) {
    // Pixels are 0x00RRGGBB; alpha goes into its own plane and must not show up in the top byte.
    ASSERT_EQ(pixels[i] >> 24, 0u) << "pixel " << i;
    const uint8_t got[3] = {static_cast<uint8_t>(pixels[i] >> 16), static_cast<uint8_t>(pixels[i] >> 8),
                            static_cast<uint8_t>(pixels[i])};
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs((got[c] & mask) - (rgb[3 * i + c] & mask));
      if (d > tol) {
        ADD_FAILURE() << "pixel (" << i % w << ", " << i / w << ") channel " << c << ": got " << int(got[c])
                      << ", expected " << int(rgb[3 * i + c]);
        ++bad;
        // Leaves the channel loop, so a wrong pixel counts once and the report ends after five
        // pixels.
        break;
      }
    }
  }
  if (wantAlpha) {
    ASSERT_NE(alpha, nullptr);
    const std::vector<uint8_t> a = ReadAll(FixtureDir() + fx.name.substr(0, fx.name.rfind('.')) + ".a");
    ASSERT_EQ(a.size(), static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(alpha->data[y * alpha->bytesPerRow + x], a[y * w + x]) << "alpha at " << x << ", " << y;
  } else {
    // Asking for an alpha channel that the picture does not have is an error.
    uint32_t* p2 = nullptr;
    qzPlane* a2 = nullptr;
    EXPECT_EQ(LoadPicture(path.c_str(), 0, 0, 0, 1, &p2, &a2, nullptr, nullptr, &w, &h), kErrImageHasNoAlphaChannel);
    EXPECT_EQ(p2, nullptr);
  }
  // The size-only query agrees and allocates nothing.
  int32_t sw = 0, sh = 0;
  EXPECT_EQ(LoadPicture(path.c_str(), 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, &sw, &sh), 0);
  EXPECT_EQ(sw, fx.width);
  EXPECT_EQ(sh, fx.height);
}

std::string FixtureName(const testing::TestParamInfo<Fixture>& info) {
  std::string n = info.param.name;
  // GoogleTest takes only letters, digits and underscores in a test name, so png_rgb8.png becomes
  // png_rgb8_png. Two files that differ only in punctuation would clash.
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Manifest, PictureFixture, testing::ValuesIn(Manifest()), FixtureName);

}  // namespace
