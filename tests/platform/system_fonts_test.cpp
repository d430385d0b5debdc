// System fonts under a fontconfig set-up that lists only the DejaVu faces, judged against FreeType used directly.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/pixels.h"
#include "platform/qzos.h"
#include "support/test_fonts.h"

namespace {

// The face that the bare FreeType loop and the font-from-bytes test read straight from disk, so
// their results can be compared with those of the font the platform finds by name.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Owns one open font together with the line metrics that the measure and render calls want. The
// destructor closes the handle even when Open failed and it is still null. Don't copy a Font,
// since both copies would close the same handle.
struct Font {
  qzSystemFont* font = nullptr;
  qzosSystemFontInfo info;
  qzosSystemFontScale scale;
  ~Font() { qzosCloseSystemFont(font); }
  bool Open(std::string_view name, int32_t size) {
    if (!qzosOpenSystemFont(name, nullptr, size, &font, &info)) return false;
    // Only the line height and baseline come from the opened font; the two scale factors before
    // them keep their defaults.
    scale.height = info.height;
    scale.baseline = info.baseline;
    return true;
  }
};

// An 8-bit coverage plane that starts at zero, so a nonzero byte means something was drawn there.
// The plane points into the vector's own buffer, so a copied AlphaPlane would still draw into the
// original. Rows have no padding: at(3, 2) with width 40 reads byte 2 * 40 + 3 = 83.
struct AlphaPlane {
  std::vector<uint8_t> bytes;
  qzPlane plane{};
  AlphaPlane(int32_t w, int32_t h) : bytes(static_cast<size_t>(w) * h) { plane = {bytes.data(), w, h, w, 1}; }
  uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y) * plane.width + x]; }
};

TEST(SystemFonts, InstalledFacesOpenByFullNameOrFamilyIgnoringCase) {
  ASSERT_TRUE(kTestFontsConf);
  for (const char* name : {"DejaVu Sans", "dejavu sans", "DejaVu Sans Bold", "DEJAVU SANS MONO"}) {
    Font f;
    EXPECT_TRUE(f.Open(name, 12)) << name;
    // The reported name is the one asked for, letter case included, not the face's own spelling.
    EXPECT_EQ(f.info.name, name);
  }
}

TEST(SystemFonts, UnknownNamesAreNotFound) {
  // "DejaVu" is only the beginning of an installed family name, which is not enough for a match.
  for (const char* name : {"NoSuchFont", "", "DejaVu", "Arial"}) {  // no Arial nor its aliases in this set-up
    Font f;
    EXPECT_FALSE(f.Open(name, 12)) << name;
    EXPECT_EQ(f.font, nullptr);
  }
}

// The last size whose line (ascent and descent of the face at p pixels, each truncated) does not pass the size,
// worked out for DejaVu Sans (2048 units, ascender 1901, descender -483).
TEST(SystemFonts, FitsDejaVuSansToTheSizeTable) {
  struct Row {
    int size, height, baseline;
  };
  // For size 9, 8 pixels per em give an ascent of 7.43 and a descent of 1.89, truncated to 7 + 1 =
  // 8. At 9 pixels they become 8 + 2 = 10, which passes 9, so the row holds height 8 and baseline
  // 7.
  const Row table[] = {{6, 6, 5},    {7, 7, 6},    {8, 8, 7},    {9, 8, 7},    {10, 10, 8},  {11, 11, 9},  {12, 12, 10},
                       {13, 13, 11}, {14, 13, 11}, {15, 15, 12}, {16, 16, 13}, {17, 17, 14}, {18, 17, 14}, {19, 19, 15},
                       {20, 20, 16}, {21, 21, 17}, {22, 22, 18}, {23, 23, 19}, {24, 23, 19}, {25, 25, 20}, {26, 26, 21},
                       {27, 27, 22}, {28, 28, 23}, {29, 28, 23}, {30, 30, 24}, {31, 31, 25}, {32, 32, 26}, {33, 32, 26},
                       {34, 34, 27}, {35, 35, 28}, {36, 36, 29}, {37, 37, 30}, {38, 37, 30}, {39, 39, 31}, {40, 40, 32},
                       {41, 41, 33}, {42, 42, 34}, {43, 43, 35}, {44, 43, 35}, {45, 45, 36}, {46, 46, 37}, {47, 47, 38},
                       {48, 47, 38}, {49, 49, 39}, {50, 50, 40}, {51, 51, 41}, {52, 52, 42}, {53, 52, 42}, {54, 54, 43},
                       {55, 55, 44}, {56, 56, 45}, {57, 57, 46}, {58, 57, 46}, {59, 59, 47}, {60, 60, 48}, {61, 61, 49},
                       {62, 62, 50}, {63, 63, 51}, {64, 64, 51}, {65, 65, 52}, {66, 66, 53}, {67, 67, 54}, {68, 67, 54},
                       {69, 69, 55}, {70, 70, 56}, {71, 71, 57}, {72, 72, 58}};
  for (const Row& r : table) {
    Font f;
    ASSERT_TRUE(f.Open("DejaVu Sans", r.size));
    EXPECT_EQ(f.info.height, r.height) << r.size;
    EXPECT_EQ(f.info.baseline, r.baseline) << r.size;
  }
}

// The advance of a bare FreeType loop over the same face at the fitted size (p = 15 for 16 pixels).
int32_t FreeTypeAdvance(const char* text, int p, FT_Int32 flags) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, kDejaVuSans, 0, &face), 0);
  // FreeType takes the size in 1/64 points. At 72 dpi a point is a pixel, so p * 64 asks for p
  // pixels per em.
  FT_Set_Char_Size(face, p * 64, p * 64, 72, 72);
  FT_Pos pen = 0;
  for (const char* c = text; *c; ++c) {
    FT_Load_Char(face, static_cast<unsigned char>(*c), flags);
    // Advances are in 1/64 pixel as well; they are summed in that unit and cut to whole pixels
    // once, at the end.
    pen += face->glyph->advance.x;
  }
  // The face goes before the library, because closing the library also destroys the faces it still
  // holds.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return static_cast<int32_t>(pen >> 6);
}

TEST(SystemFonts, AdvanceEqualsABareFreeTypeLoop) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 16));
  qzosTextMeasure m;
  ASSERT_EQ(qzosMeasureSystemText(f.font, f.scale, "Hello world", QZOS_FONT_ANTIALIAS, &m), 0);
  // The load flags must match the style. Hinting for grey levels and for monochrome can give
  // different advances, so each mode is compared with its own FreeType loop.
  EXPECT_EQ(m.advance, FreeTypeAdvance("Hello world", 15, FT_LOAD_DEFAULT));
  EXPECT_EQ(m.height, 16);
  ASSERT_EQ(qzosMeasureSystemText(f.font, f.scale, "Hello world", 0, &m), 0);
  EXPECT_EQ(m.advance, FreeTypeAdvance("Hello world", 15, FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME));
}

TEST(SystemFonts, InkBoxOfGReachesBelowTheBaselineAndIsDrawnWhole) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 24));
  qzosTextMeasure m;
  ASSERT_EQ(qzosMeasureSystemText(f.font, f.scale, "g", QZOS_FONT_ANTIALIAS, &m), 0);
  EXPECT_GT(m.bottom, 0);
  EXPECT_LT(m.top, 0);
  // Box coordinates count from the baseline with y growing downwards, and the bottom row is
  // inclusive. Size 24 gives height 23 and baseline 19, so bottom may be at most 23 - 19 - 1 = 3.
  EXPECT_LE(m.bottom, f.info.height - f.info.baseline - 1);  // the line holds the descender
  AlphaPlane a(40, f.info.height);
  // The text is placed by the top of its line, so its baseline falls on row info.baseline. The
  // clip is 40 rows high while the plane has only 23, so drawing must also stop at the plane's
  // end.
  ASSERT_EQ(qzosRenderSystemText(f.font, f.scale, &a.plane, false, 0, 0, "g", QZOS_FONT_ANTIALIAS, 0, 0, 40, 40), 0);
  // Stays -1 if nothing is drawn, which fails the comparison below.
  int lowest = -1;
  for (int y = 0; y < a.plane.height; ++y)
    for (int x = 0; x < 40; ++x)
      if (a.at(x, y)) lowest = y;
  EXPECT_EQ(lowest, f.info.baseline + m.bottom);
}

TEST(SystemFonts, InkBoxCoversSyntheticStylesAndUnderline) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 20));
  qzosTextMeasure plain, styled;
  ASSERT_EQ(qzosMeasureSystemText(f.font, f.scale, "Hill", QZOS_FONT_ANTIALIAS, &plain), 0);
  ASSERT_EQ(qzosMeasureSystemText(f.font, f.scale, "Hill",
                                  QZOS_FONT_ANTIALIAS | QZOS_FONT_ITALIC | QZOS_FONT_BOLD | QZOS_FONT_UNDERLINED,
                                  &styled),
            0);
  EXPECT_GT(styled.right, plain.right);
  EXPECT_GT(styled.bottom, plain.bottom);  // the underline sits below the baseline
  // Every drawn pixel lies inside the measured box.
  const int w = 80, h = f.info.height;
  AlphaPlane a(w, h);
  const uint32_t style = QZOS_FONT_ANTIALIAS | QZOS_FONT_ITALIC | QZOS_FONT_BOLD | QZOS_FONT_UNDERLINED;
  // Drawing starts at x = 4 so that ink left of the origin would land in the plane and be checked
  // too. The loop subtracts that 4 and the baseline to get back to box coordinates.
  ASSERT_EQ(qzosRenderSystemText(f.font, f.scale, &a.plane, false, 4, 0, "Hill", style, 0, 0, w, h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (a.at(x, y)) {
        EXPECT_GE(x - 4, styled.left);
        EXPECT_LE(x - 4, styled.right);
        EXPECT_GE(y - f.info.baseline, styled.top);
        EXPECT_LE(y - f.info.baseline, styled.bottom);
      }
}

TEST(SystemFonts, WithoutAntialiasOnlyTwoLevelsAndTheMaskMatches) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 18));
  const int w = 100, h = f.info.height;
  AlphaPlane a(w, h);
  ASSERT_EQ(qzosRenderSystemText(f.font, f.scale, &a.plane, false, 0, 0, "Quartz", 0, 0, 0, w, h), 0);
  // One bit per pixel, with rows of w / 8 + 1 bytes: 13 for 100 pixels.
  std::vector<uint8_t> bits(static_cast<size_t>(w / 8 + 1) * h);
  qzPlane mask{bits.data(), w, h, w / 8 + 1, 1};
  ASSERT_EQ(qzosRenderSystemText(f.font, f.scale, &mask, true, 0, 0, "Quartz", 0, 0, 0, w, h), 0);
  int set = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = a.at(x, y);
      EXPECT_TRUE(v == 0 || v == 255);
      // The leftmost pixel is the highest bit. For x = 10 this tests byte 1 with 0x80 >> 2 = 0x20.
      const bool bit = bits[static_cast<size_t>(y) * mask.bytesPerRow + x / 8] & (0x80 >> (x % 8));
      EXPECT_EQ(bit, v != 0);
      set += bit;
    }
  // Two empty pictures would also agree pixel by pixel, so some ink is required.
  EXPECT_GT(set, 50);
}

TEST(SystemFonts, ClipCutsEveryEdge) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 24));
  const int w = 120, h = 40;
  AlphaPlane whole(w, h), clipped(w, h);
  ASSERT_EQ(qzosRenderSystemText(f.font, f.scale, &whole.plane, false, 3, 2, "MMMM", QZOS_FONT_ANTIALIAS, 0, 0, w, h),
            0);
  ASSERT_EQ(qzosRenderSystemText(f.font, f.scale, &clipped.plane, false, 3, 2, "MMMM", QZOS_FONT_ANTIALIAS, 10, 8, 30,
                                 9),
            0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The last four arguments are the clip's left, top, width and height: 10, 8, 30 and 9 cover
      // columns 10 to 39 and rows 8 to 16. Inside, the pixels must equal those of the unclipped
      // drawing, so clipping may not shift the text.
      const bool inside = x >= 10 && x < 40 && y >= 8 && y < 17;
      EXPECT_EQ(clipped.at(x, y), inside ? whole.at(x, y) : 0) << x << "," << y;
    }
  // A clip or a position wholly outside the plane draws nothing and fails nothing.
  AlphaPlane none(w, h);
  EXPECT_EQ(qzosRenderSystemText(f.font, f.scale, &none.plane, false, -5000, 2, "MM", QZOS_FONT_ANTIALIAS, 0, 0, w, h),
            0);
  EXPECT_EQ(qzosRenderSystemText(f.font, f.scale, &none.plane, false, 0, 0, "MM", QZOS_FONT_ANTIALIAS, 500, 500, 9, 9),
            0);
  for (uint8_t v : none.bytes) EXPECT_EQ(v, 0);
}

TEST(SystemFonts, TextsOverTheLimitGiveInternalLimit) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 12));
  // One byte more than the longest accepted text; the last check of this test shows that 16383
  // still passes.
  const std::string longText(16384, 'a');
  qzosTextMeasure m;
  EXPECT_EQ(qzosMeasureSystemText(f.font, f.scale, longText, 0, &m), kErrInternalLimitEncountered);
  AlphaPlane a(8, 8);
  EXPECT_EQ(qzosRenderSystemText(f.font, f.scale, &a.plane, false, 0, 0, longText, 0, 0, 0, 8, 8),
            kErrInternalLimitEncountered);
  EXPECT_EQ(qzosMeasureSystemText(f.font, f.scale, std::string(16383, 'a'), 0, &m), 0);
}

TEST(SystemFonts, AFontFileOpensUnderItsOwnNameFromItsBytes) {
  std::ifstream in(kDejaVuSans, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  qzSystemFont* font = nullptr;
  qzosSystemFontInfo info;
  // When bytes are given, the name plays no part in finding the font, and the reported name is the
  // one stored in the face.
  ASSERT_EQ(qzosOpenSystemFont(":::chunk1:2*x.ttf/", &bytes, 16, &font, &info), 1);
  EXPECT_EQ(info.name, "DejaVu Sans");
  EXPECT_EQ(info.height, 16);
  // The bytes are the font's now and stay readable until it closes.
  qzosTextMeasure m;
  EXPECT_EQ(qzosMeasureSystemText(font, {1, 1, info.height, info.baseline}, "Hello", 0, &m), 0);
  EXPECT_GT(m.advance, 0);
  // Closed by hand, because Font::Open has no way to pass bytes.
  qzosCloseSystemFont(font);
}

TEST(SystemFonts, BytesThatAreNoFontAreRefused) {
  // Each round works on its own copy, which the call may take over. Even the empty vector is
  // passed by a non-null pointer, so it counts as font data that is refused, not as a lookup by
  // name.
  for (std::vector<uint8_t> bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(100, 0xAB), std::vector<uint8_t>{0, 1, 0, 0, 0, 9, 0, 0}}) {
    qzSystemFont* font = nullptr;
    qzosSystemFontInfo info;
    EXPECT_EQ(qzosOpenSystemFont("", &bytes, 12, &font, &info), 0);
    EXPECT_EQ(font, nullptr);
  }
}

TEST(SystemFonts, ScaleWidensTheAdvance) {
  Font f;
  ASSERT_TRUE(f.Open("DejaVu Sans", 16));
  qzosTextMeasure one, two;
  ASSERT_EQ(qzosMeasureSystemText(f.font, f.scale, "Hello", QZOS_FONT_ANTIALIAS, &one), 0);
  // Both factors are doubled, and so are the line height 16 and baseline 13 that size 16 gives.
  qzosSystemFontScale doubled{2.0, 2.0, 32, 26};
  ASSERT_EQ(qzosMeasureSystemText(f.font, doubled, "Hello", QZOS_FONT_ANTIALIAS, &two), 0);
  // Glyph advances are rounded at the larger size on their own, so the sum need not be exactly
  // double.
  EXPECT_NEAR(two.advance, 2 * one.advance, 3);
  // The measured height is taken from the scale passed in, not from the font.
  EXPECT_EQ(two.height, 32);
  // Non-finite scales fall back to one pixel per em rather than failing.
  qzosSystemFontScale bad{std::nan(""), 0.0, 1, 1};
  EXPECT_EQ(qzosMeasureSystemText(f.font, bad, "Hello", QZOS_FONT_ANTIALIAS, &two), 0);
}

}  // namespace
