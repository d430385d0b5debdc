// The font cache, the built-in font and bitmap font files, through the engine calls the commands use.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/picture_load.h"
#include "runtime/reader/applet.h"
#include "runtime/road_fixture.h"
#include "support/test_fonts.h"
#include "text/bitmap_font.h"
#include "text/fonts.h"

namespace {

class FontCacheTest : public RoadTest {
 protected:
  // A directory of generated bitmap font fixtures (tests/text/make_font.py).
  std::string MakeFont(const std::string& name, const std::string& kind) {
    const std::string dir = ::testing::TempDir() + "qz_fonts_" + std::to_string(getpid());
    const std::string cmd = "python3 " + std::string(QZ_SOURCE_DIR) + "/tests/text/make_font.py " + dir + " " + name +
                            " " + kind;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Font names are plain names, found beside the applet (the working directory) or under "Fonts/".
    if (saved_.empty()) saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    return name;
  }
  void TearDown() override {
    if (!saved_.empty()) std::filesystem::current_path(saved_);
    RoadTest::TearDown();
  }
  std::filesystem::path saved_;
};

// The text drawn into a fresh 1-bit plane, as one string of '#' and '.' rows.
std::string Bits(const qzFont* font, std::string_view text, int w, int h, int x = 0) {
  std::vector<uint8_t> data(static_cast<size_t>(w / 8 + 1) * h);
  qzPlane plane{data.data(), w, h, w / 8 + 1, 1};
  EXPECT_EQ(RenderFontText(font, nullptr, &plane, x, 0, text, 0, {0, 0, w, h}, -1), 0);
  std::string out;
  for (int y = 0; y < h; ++y)
    for (int px = 0; px < w; ++px) out += (data[y * plane.bytesPerRow + px / 8] & (0x80 >> (px % 8))) ? '#' : '.';
  return out;
}

TEST_F(FontCacheTest, BuiltInFontMeasuresEightByEight) {
  qzTextMetrics m;
  ASSERT_EQ(MeasureFontText(nullptr, "Hello", 0, &m), 0);
  EXPECT_EQ(m.width, 40);
  EXPECT_EQ(m.height, 8);
  EXPECT_EQ(m.minX, 0);
  EXPECT_EQ(m.maxX, 39);
  EXPECT_EQ(m.minY, -6);
  EXPECT_EQ(m.maxY, 1);
}

TEST_F(FontCacheTest, BuiltInCodesDrawWithTheirCells) {
  const qzFont* f = GetBuiltInFont();
  struct Same {
    const char *a, *b;
  };
  for (const Same& s : {Same{"\xA0", " "}, Same{"\xAD", "-"}, Same{"\x81", "\x80"}, Same{"\x9F", "\x80"},
                        Same{"\x0A", "\x80"}, Same{"\x1F", "\x80"}, Same{"\xA1", "\xA1"}})
    EXPECT_EQ(Bits(f, s.a, 8, 8), Bits(f, s.b, 8, 8)) << int(static_cast<unsigned char>(s.a[0]));
  EXPECT_NE(Bits(f, "\xC8", 8, 8), Bits(f, "\xC7", 8, 8));
  EXPECT_NE(Bits(f, "A", 8, 8), Bits(f, "B", 8, 8));
  const qzBitmapFontData& d = *f->bitmapFont;
  ASSERT_EQ(d.locations.size(), 225u);
  EXPECT_EQ(d.locations[160 - 32], d.locations[0]);
  EXPECT_EQ(d.locations[173 - 32], d.locations[45 - 32]);
  for (int c = 129; c <= 159; ++c) EXPECT_EQ(d.locations[c - 32], (96u * 8) << 16 | 8) << c;
  EXPECT_EQ(d.locations[224], (96u * 8) << 16 | 8);
  EXPECT_EQ(d.locations[161 - 32], (97u * 8) << 16 | 8);
  EXPECT_EQ(d.locations[174 - 32], (109u * 8) << 16 | 8);
  EXPECT_EQ(d.locations[255 - 32], (190u * 8) << 16 | 8);
}

// The strip drawn cell by cell equals the golden picture made from the glyph source.
TEST_F(FontCacheTest, BuiltInStripMatchesTheGoldenPicture) {
  std::string cells;
  for (int c = 32; c <= 128; ++c) cells += static_cast<char>(c);
  for (int c = 161; c <= 172; ++c) cells += static_cast<char>(c);
  for (int c = 174; c <= 255; ++c) cells += static_cast<char>(c);
  ASSERT_EQ(cells.size(), 191u);
  const std::string drawn = Bits(GetBuiltInFont(), cells, 1536, 8);
  const std::string golden = std::string(QZ_SOURCE_DIR) + "/tests/text/golden/topaz_strip.png";
  uint32_t* pixels = nullptr;
  int32_t w = 0, h = 0, key = 0;
  ASSERT_EQ(LoadPicture(golden.c_str(), 0, 0, 0, 0, &pixels, nullptr, nullptr, &key, &w, &h), 0);
  ASSERT_EQ(w, 1536);
  ASSERT_EQ(h, 8);
  std::string expected;
  for (int i = 0; i < w * h; ++i) expected += (pixels[i] & 0xFFFFFF) == 0 ? '#' : '.';
  FreeMemory(pixels);
  EXPECT_EQ(drawn, expected);
}

TEST_F(FontCacheTest, BuiltInNamesNeedNoFile) {
  for (const char* name : {"topaz", ":::default_bitmap", "TOPAZ.FONT", "Topaz"}) {
    qzFont* font = nullptr;
    ASSERT_EQ(LoadFont(name, 8, &font), 0) << name;
    EXPECT_EQ(font, GetBuiltInFont()) << name;
  }
}

TEST_F(FontCacheTest, NamesWithAPathAreRefused) {
  for (const char* name : {"Fonts/topaz", "a:b", "dir\\x", "/abs/font"}) {
    qzFont* font = nullptr;
    EXPECT_EQ(LoadFont(name, 8, &font), kErrFontSpecificationIsFile) << name;
  }
}

TEST_F(FontCacheTest, UnknownFontsGiveTheirOwnMessage) {
  ASSERT_TRUE(kTestFontsConf);
  qzFont* font = nullptr;
  EXPECT_EQ(LoadFont("NoSuchFont", 12, &font), kErrCannotOpenFont);
  EXPECT_STREQ(gErrorState.text, "Cannot open font NoSuchFont with size 12!");
  EXPECT_EQ(font, nullptr);
  // A name too long for the cache is a font that cannot be opened.
  EXPECT_EQ(LoadFont(std::string(2000, 'x'), 12, &font), kErrCannotOpenFont);
}

TEST_F(FontCacheTest, FixedFontFileLoadsOnceAndMeasures) {
  const std::string path = MakeFont("fixed", "fixed");
  qzFont* a = nullptr;
  qzFont* b = nullptr;
  ASSERT_EQ(LoadFont(path, 8, &a), 0);
  ASSERT_EQ(LoadFont(path + ".FONT", 8, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->kind, QZ_FONT_MONOCHROME);
  EXPECT_EQ(a->height, 8);
  EXPECT_EQ(a->baseline, 6);
  qzTextMetrics m;
  ASSERT_EQ(MeasureFontText(a, "ABCZ", 0, &m), 0);
  EXPECT_EQ(m.width, 24);
  EXPECT_EQ(m.maxX, 23);
  // Glyph k is a box with row k clear; a byte outside A..C is the fallback (glyph 3).
  const std::string z = Bits(a, "Z", 6, 8);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(z.substr(r * 6, 6), r == 3 ? "......" : "######") << r;
  EXPECT_EQ(LoadFont(path, 9, &a), kErrCannotOpenFont);  // sizes 8 and 11 only: no nearest size
}

TEST_F(FontCacheTest, ProportionalFontWithNegativeKerning) {
  const std::string path = MakeFont("prop", "proportional");
  qzFont* f = nullptr;
  ASSERT_EQ(LoadFont(path, 8, &f), 0);
  qzTextMetrics m;
  ASSERT_EQ(MeasureFontText(f, "AB", 0, &m), 0);
  EXPECT_EQ(m.width, 8);  // (-2 + 6) + (0 + 4)
  EXPECT_EQ(m.minX, -2);
  EXPECT_EQ(m.maxX, 7);
  // Drawn at x 2, 'A' starts at 0 and 'B' at 6.
  const std::string bits = Bits(f, "AB", 12, 8, 2);
  EXPECT_EQ(bits.substr(0, 12), "......###...");  // row 0 of glyph 0 is clear
  EXPECT_EQ(bits.substr(24, 12), "#####.###...");
}

// Plane 0 gives red, plane 1 (column 0) green, both blue; neither is transparent and keeps the target.
TEST_F(FontCacheTest, ColourFontDrawsItsOwnPixelsThroughItsMask) {
  qzFont* f = nullptr;
  ASSERT_EQ(LoadFont(MakeFont("colour", "colour"), 8, &f), 0);
  EXPECT_EQ(f->kind, QZ_FONT_COLOUR);
  qzBitmapPtr bitmap(AllocBitmap(12, 8));
  for (int i = 0; i < 12 * 8; ++i) reinterpret_cast<uint32_t*>(bitmap->pixels)[i] = 0x44444400;  // grey, pad 0
  std::vector<uint8_t> bits(2 * 8);
  qzPlane mask{bits.data(), 12, 8, 2, 1};
  ASSERT_EQ(RenderFontText(f, bitmap.get(), &mask, 0, 0, "AB", 0, {0, 0, 12, 8}, -1), 0);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = bitmap->pixels + (y * 12 + x) * 4;
    return static_cast<uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
  };
  EXPECT_EQ(rgb(0, 1), 0x0000FFu);  // both planes
  EXPECT_EQ(rgb(0, 0), 0x00FF00u);  // glyph 0's clear row: plane 1 only
  EXPECT_EQ(rgb(3, 2), 0xFF0000u);
  EXPECT_EQ(rgb(3, 0), 0x444444u);  // no plane: transparent
  EXPECT_EQ(rgb(7, 1), 0x444444u);  // glyph 1's clear row
  EXPECT_TRUE(bits[1 * 2] & 0x80);
  EXPECT_FALSE(bits[0] & 0x10);  // (3, 0) transparent
}

// A linked font: a header (flags, with 4 an extra block) before the contents file, whose entry names its size file
// by a window counted from the applet's start.
TEST_F(FontCacheTest, LinkedFontFilesOpenFromTheirWindows) {
  const std::string dir = MakeFont("lk", "fixed");
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> sizeFile = slurp("lk/8");
  const uint32_t applet = 100, sizeAt = 300;
  std::vector<uint8_t> host(sizeAt + sizeFile.size(), 0);
  std::copy(sizeFile.begin(), sizeFile.end(), host.begin() + sizeAt);
  // The contents file: one entry for size 8 naming the size file's window.
  const std::string entry = ":::chunk" + std::to_string(sizeAt - applet) + ":" + std::to_string(sizeFile.size()) +
                            "*8/";
  std::vector<uint8_t> contents = {0x0F, 0x00, 0, 1};
  std::vector<uint8_t> e(260, 0);
  std::copy(entry.begin(), entry.end(), e.begin());
  e[256] = 0;
  e[257] = 8;
  contents.insert(contents.end(), e.begin(), e.end());
  // Header: flags 4 (an extra block of 3 bytes), then the contents.
  std::vector<uint8_t> linked = {0, 0, 0, 4, 0, 0, 0, 3, 'x', 'y', 'z'};
  linked.insert(linked.end(), contents.begin(), contents.end());
  const uint32_t linkedAt = host.size();
  host.insert(host.end(), linked.begin(), linked.end());
  const std::string hostPath = std::filesystem::current_path() / "host.bin";
  std::ofstream(hostPath, std::ios::binary).write(reinterpret_cast<const char*>(host.data()), host.size());
  const uint32_t savedOffset = gAppletOffset;
  gAppletOffset = applet;
  const std::string window = ":::chunk" + std::to_string(linkedAt) + ":" + std::to_string(linked.size()) +
                             "*Linked.font/" + hostPath;
  qzFont* f = nullptr;
  EXPECT_EQ(LoadFont(window, 8, &f), 0);
  if (f) {
    EXPECT_STREQ(f->name, "Linked");
    EXPECT_EQ(f->kind, QZ_FONT_MONOCHROME);
  }
  // An extra block longer than the window is refused with the file's error.
  host[linkedAt + 6] = 0xFF;
  std::ofstream(hostPath, std::ios::binary).write(reinterpret_cast<const char*>(host.data()), host.size());
  EXPECT_EQ(LoadFont(window, 11, &f), kErrCannotReadFile);
  gAppletOffset = savedOffset;
}

TEST_F(FontCacheTest, ContentsIdsAndIncompleteEntries) {
  qzFont* f = nullptr;
  EXPECT_EQ(LoadFont(MakeFont("f02", "f02"), 8, &f), 0);
  EXPECT_EQ(LoadFont(MakeFont("inc", "incomplete"), 8, &f), kErrCannotOpenFont);
}

TEST_F(FontCacheTest, MalformedFontFilesAreRefused) {
  for (const char* kind : {"truncated", "hostile", "planeless"}) {
    qzFont* f = nullptr;
    EXPECT_EQ(LoadFont(MakeFont(kind, kind), 8, &f), kErrCannotOpenFont) << kind;
    EXPECT_EQ(f, nullptr);
  }
}

TEST_F(FontCacheTest, FontObjectsPointIntoTheCache) {
  qzFont* font = nullptr;
  ASSERT_EQ(LoadFont("topaz", 8, &font), 0);
  qzObjectId made;
  ASSERT_EQ(AddFontObject({5, 0}, font, &made), 0);
  EXPECT_EQ(CountFonts(), 1);
  qzFont* found = nullptr;
  EXPECT_EQ(FindFont({5, 0}, &found), 0);
  EXPECT_EQ(found, font);
  SetCurrentFont(found);
  EXPECT_EQ(RemoveFontObject({5, 0}), 0);
  EXPECT_EQ(GetCurrentFont(), font);  // still usable
  EXPECT_EQ(RemoveFontObject({5, 0}), kErrCouldNotFindFont);
  ASSERT_EQ(AddFontObject(QZ_AUTOMATIC_ID, font, &made), 0);
  EXPECT_NE(made.handle, 0u);
  EXPECT_EQ(FindFont(made, &found), 0);
}

TEST_F(FontCacheTest, SystemFontsOpenThroughTheCache) {
  qzFont* a = nullptr;
  qzFont* b = nullptr;
  ASSERT_EQ(LoadFont("DejaVu Sans", 16, &a), 0);
  ASSERT_EQ(LoadFont("dejavu sans", 16, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->kind, QZ_FONT_SYSTEM);
  EXPECT_EQ(a->scalable, 1);
  EXPECT_EQ(a->antialias, 1);
  EXPECT_EQ(a->height, 16);
  EXPECT_EQ(IsAntialiasedFont(a), 1);
  // No Arial and no look-alike here: the default scalable font is DejaVu Sans.
  ASSERT_EQ(LoadFont(":::default_truetype", 16, &b), 0);
  EXPECT_STREQ(b->name, "DejaVu Sans");
  ScaleFont(a, 2.0, 1.5);
  EXPECT_EQ(a->scaledHeight, 24);
  EXPECT_EQ(a->scaledBaseline, 20);  // ceil(13 x 1.5)
  ASSERT_EQ(LoadFont("DejaVu Sans", 16, &b), 0);
  EXPECT_EQ(b->scaledHeight, 16);  // a cache hit resets the scale
  // Colour output goes through the coverage into the bitmap.
  qzBitmapPtr bitmap(AllocBitmap(60, 20));
  std::memset(bitmap->pixels, 0, static_cast<size_t>(bitmap->bytesPerRow) * 20);
  ASSERT_EQ(RenderFontText(a, bitmap.get(), nullptr, 0, 0, "Hi", QZ_TEXT_ANTIALIAS, {0, 0, 60, 20}, 0xFF0000), 0);
  int red = 0;
  for (int i = 0; i < 60 * 20; ++i) red += bitmap->pixels[i * 4 + 1] != 0;
  EXPECT_GT(red, 20);
}

}  // namespace
