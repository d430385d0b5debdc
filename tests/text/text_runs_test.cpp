// The run renderer: generated bitmap fonts drawn with every style against an independent python3 model
// (tests/text/text_model.py), the kernels' clipping, the anti-aliased edge's sums, and the fast stamp form against
// the literal one.
#include "text/text_runs.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/placement.h"
#include "runtime/road_fixture.h"
#include "support/test_fonts.h"
#include "text/fonts.h"
#include "text/print_model.h"
#include "text/text_layout.h"

namespace {

// The image in the model's notation.
std::string Dump(const qzTextRenderResult& r) {
  // The first line carries width, height and both offsets, so comparing two dumps also compares
  // the box and not just the pixels. The offsets place that box against the text's origin.
  std::ostringstream o;
  o << r.fullWidth << " " << r.height << " " << r.xOffset << " " << r.yOffset << "\n";
  char b[16];
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.fullWidth; ++x) {
      if (x) o << " ";
      // The top byte is dropped, so two images that differ there alone still give the same dump.
      const uint32_t px = ReadBitmapPixel(r.bitmap.get(), x, y, 0) & 0xFFFFFF;
      // An alpha plane takes precedence over a mask. Without one the mask is read with no null
      // check, so a result passed here must have at least one of the two.
      if (r.alpha) {
        const uint8_t a = r.alpha->data[y * r.alpha->bytesPerRow + x];
        // A pixel with alpha 0 prints as a dot whatever colour lies under it, so leftover colour
        // in undrawn places never makes two dumps differ.
        if (a == 0) o << ".";
        else std::snprintf(b, sizeof b, "%06X/%02X", px, a), o << b;
      } else if (!MaskBit(r.mask->data, r.mask->bytesPerRow, x, y)) {
        o << ".";
      } else {
        std::snprintf(b, sizeof b, "%06X", px), o << b;
      }
    }
    o << "\n";
  }
  return o.str();
}

// The box is compared first, so results of different size or offset are told apart without
// building two dumps. Both results need a bitmap, since Dump reads it.
bool SamePixels(const qzTextRenderResult& a, const qzTextRenderResult& b) {
  return a.fullWidth == b.fullWidth && a.height == b.height && a.xOffset == b.xOffset && a.yOffset == b.yOffset &&
         Dump(a) == Dump(b);
}

// Keeps generated fonts and the model's files in one scratch directory. Font moves the process
// into that directory, so the working directory is state that TearDown has to put back.
class TextRunsTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    // The process id keeps test processes that run side by side out of each other's fonts and
    // model files.
    dir_ = ::testing::TempDir() + "qz_runs_" + std::to_string(getpid());
    saved_ = std::filesystem::current_path();
  }
  void TearDown() override {
    // Leave the scratch directory before deleting it. Otherwise the process would stand in a
    // directory that no longer exists, and the next current_path() in SetUp would throw.
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    // The error_code overload doesn't throw, so a failed removal can't break the teardown. A test
    // that never called Font has no directory, which remove_all accepts.
    std::filesystem::remove_all(dir_, ignored);
    RoadTest::TearDown();
  }
  // A generated bitmap font (tests/text/make_font.py) at size 8, and the path of its size file.
  qzFont* Font(const std::string& name, const std::string& kind, std::string* sizeFile = nullptr) {
    const std::string cmd = "python3 " + std::string(QZ_SOURCE_DIR) + "/tests/text/make_font.py " + dir_ + " " + name +
                            " " + kind;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // LoadFont gets a bare name, so the process first moves to where the script wrote the font.
    // The move throws if the script did not create the directory.
    std::filesystem::current_path(dir_);
    qzFont* f = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    // Callers therefore check the returned pointer themselves.
    EXPECT_EQ(LoadFont(name, 8, &f), 0);
    if (sizeFile) *sizeFile = dir_ + "/" + name + "/8";
    return f;
  }
  // The model's images of the cases, in order.
  struct ModelRun {
    std::string text;
    qzTextStyle style;
  };
  struct ModelCase {
    std::string sizeFile;
    std::vector<ModelRun> runs;  // one line, each run where the previous one ends
  };
  // Sends all cases through one run of the python script and returns one dump per case, in the
  // order given. The input file goes into the scratch directory, so at least one Font call must
  // come first to create it.
  std::vector<std::string> Model(const std::vector<ModelCase>& cases) {
    const std::string in = dir_ + "/model_in.txt", out = dir_ + "/model_out.txt";
    {
      // The inner scope closes the stream, which flushes the file before the script reads it.
      std::ofstream o(in);
      for (const ModelCase& k : cases) {
        o << k.sizeFile;
        for (const ModelRun& r : k.runs) {
          const qzTextStyle& s = r.style;
          // Eight fields per run, separated by spaces, with the numbers in decimal. A run has no
          // end mark of its own, so adding or reordering a field means changing the script's
          // reader too.
          o << " " << Hex(r.text) << " " << s.flags << " " << s.colour << " " << s.shadowColour << " " << s.edgeColour
            << " " << s.shadowSize << " " << s.shadowDirection << " " << s.edgeSize;
        }
        o << "\n";
      }
    }
    const std::string cmd = "python3 " + std::string(QZ_SOURCE_DIR) + "/tests/text/text_model.py < " + in + " > " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    // Starts with one empty image, and each "=" line opens the next. Two cases give two "=" lines
    // and three entries, and the last, empty one is popped below. If the script prints nothing,
    // the result is an empty vector, which the callers' size check catches.
    std::vector<std::string> images(1);
    for (std::string line; std::getline(f, line);) {
      if (line == "=") images.emplace_back();
      else images.back() += line + "\n";
    }
    images.pop_back();
    return images;
  }
  // Draws one run without the layout, so brackets in the text are not read as tags here. The stamp
  // form is the one thing that differs between two calls that compare the separable and the
  // literal way.
  qzTextRenderResult Render(std::string_view text, const qzTextStyle& s, qzStampForm form = qzStampForm::Separable) {
    std::vector<qzTextRun> runs(1);
    runs[0].text = text;
    runs[0].style = s;
    // The run carries its own metrics, so they must be filled in before the renderer is called.
    EXPECT_EQ(MeasureStyledText(text, &runs[0].metrics, s), 0);
    qzTextRenderResult r;
    EXPECT_EQ(RenderTextRunsWith(form, 0, 0, s.flags & QZ_TEXT_ANTIALIAS, QZ_POS_LEFT, false, runs, &r), 0);
    return r;
  }
  std::string dir_;
  std::filesystem::path saved_;
};

// Rows are filled in by position, so a row that sets a late field such as edgeSize has to spell
// out all the colours and sizes before it.
struct StyleCase {
  const char* font;  // a kind of make_font.py
  const char* text;
  uint32_t flags;
  uint32_t colour = 0xFFFFFF, shadowColour = 0x112233, edgeColour = 0x00FF00;
  int32_t shadowSize = 2;
  uint32_t shadowDirection = 3;
  int32_t edgeSize = 1;
};

TEST_F(TextRunsTest, BitmapFontsDrawAsTheModelDraws) {
  // The eight rows with a shadow alone step through directions 0 to 7. Colours such as 0x80FFFFFF
  // carry transparency in the top byte: 0x80 is 128, which leaves an alpha of 127.
  const StyleCase cases[] = {
      {"fixed", "ABC", QZ_TEXT_NORMAL},
      {"fixed", "AZB", QZ_TEXT_NORMAL},  // Z is the fallback glyph
      {"proportional", "ABCA", QZ_TEXT_NORMAL},
      {"proportional", "AZC", QZ_TEXT_NORMAL},
      {"fixed", "AB", QZ_TEXT_BOLD},
      {"fixed", "AB", QZ_TEXT_ITALIC},
      {"fixed", "AB", QZ_TEXT_BOLD | QZ_TEXT_ITALIC},
      {"fixed", "AB", QZ_TEXT_UNDERLINED},
      {"proportional", "ACB", QZ_TEXT_ITALIC | QZ_TEXT_UNDERLINED},
      {"proportional", "ABC", QZ_TEXT_BOLD | QZ_TEXT_UNDERLINED},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 2, 0},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 3, 1},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 1, 2},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 4, 3},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 2, 4},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 2, 5},
      {"fixed", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 2, 6},
      {"proportional", "AB", QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0, 3, 7},
      {"fixed", "AB", QZ_TEXT_EDGE, 0xFFFFFF, 0, 0x00FF00, 1, 3, 1},
      {"proportional", "ABC", QZ_TEXT_EDGE, 0xFFFFFF, 0, 0x00FF00, 1, 3, 3},
      {"fixed", "ABC", QZ_TEXT_EDGE | QZ_TEXT_SHADOW, 0xFF0000, 0x0000FF, 0x00FF00, 3, 7, 2},
      {"proportional", "CAB", QZ_TEXT_EDGE | QZ_TEXT_SHADOW | QZ_TEXT_BOLD | QZ_TEXT_ITALIC | QZ_TEXT_UNDERLINED,
       0xFF0000, 0x0000FF, 0x00FF00, 2, 5, 2},
      {"fixed", "AB", QZ_TEXT_NORMAL, 0x80FFFFFF},
      {"fixed", "AB", QZ_TEXT_EDGE | QZ_TEXT_SHADOW, 0x10FFFFFF, 0x40000000, 0xC000FF00, 2, 1, 1},
      // Colour fonts: their own pixels, the underline in the run colour, no bold, shadow or edge.
      {"colour", "ABZ", QZ_TEXT_NORMAL},
      {"colour", "AB", QZ_TEXT_ITALIC | QZ_TEXT_UNDERLINED, 0xFFFF00},
      {"colour", "AB", QZ_TEXT_BOLD | QZ_TEXT_SHADOW | QZ_TEXT_EDGE, 0xFFFFFF, 0x112233, 0x445566, 3, 7, 2},
      {"colour", "CA", QZ_TEXT_UNDERLINED, 0x80FFFF00},
  };
  struct Kind {
    std::string file;
    qzFont* font;
  };
  std::map<std::string, Kind> fonts;
  for (const char* kind : {"fixed", "proportional", "colour"}) {
    // References into a std::map stay valid when more kinds are inserted, so k can be filled in
    // after the entry is made.
    Kind& k = fonts[kind];
    k.font = Font(std::string("m") + kind, kind, &k.file);
    ASSERT_TRUE(k.font) << kind;
  }
  std::vector<ModelCase> modelCases;
  for (const StyleCase& k : cases) {
    qzTextStyle s;
    s.font = fonts[k.font].font;
    s.flags = k.flags;
    s.colour = k.colour;
    s.shadowColour = k.shadowColour;
    s.edgeColour = k.edgeColour;
    s.shadowSize = k.shadowSize;
    s.shadowDirection = k.shadowDirection;
    s.edgeSize = k.edgeSize;
    modelCases.push_back({fonts[k.font].file, {{k.text, s}}});
  }
  const std::vector<std::string> want = Model(modelCases);
  // ASSERT, because the loop below indexes want by case number and a short answer from the script
  // would read past its end.
  ASSERT_EQ(want.size(), modelCases.size());
  for (size_t i = 0; i < modelCases.size(); ++i) {
    const ModelRun& k = modelCases[i].runs[0];
    const qzTextRenderResult r = Render(k.text, k.style);
    ASSERT_TRUE(r.bitmap);
    EXPECT_EQ(Dump(r), want[i]) << modelCases[i].sizeFile << " " << k.text << " " << k.style.flags;
  }
}

// Tags split a line into runs, each drawn at the pen where the one before it ended and over it.
TEST_F(TextRunsTest, TaggedLinesDrawAsTheModelDrawsTheirRuns) {
  // The field order differs from StyleCase: edgeSize comes before shadowDirection. The test gives
  // the content just a font and flags, so the default colour here has to match the default of
  // qzTextStyle.
  struct Piece {
    const char* text;
    uint32_t flags, colour = 0xFFFFFF, shadowColour = 0, edgeColour = 0x93DD;
    int32_t shadowSize = 4, edgeSize = 2;
    uint32_t shadowDirection = 3;
  };
  struct Case {
    const char* font;
    const char* tagged;
    std::vector<Piece> pieces;
  };
  const uint32_t N = QZ_TEXT_NORMAL;
  // The pieces state by hand what the layout should make of the tags. For [shadow=$112233,2,7]
  // that is shadow colour 0x112233, size 2 and direction 7, with the edge fields left at their
  // defaults.
  const Case cases[] = {
      {"proportional", "[b]AB[/b]C[i]A[/i]", {{"AB", N | QZ_TEXT_BOLD}, {"C", N}, {"A", N | QZ_TEXT_ITALIC}}},
      {"fixed",
       "A[u]BC[/u][shadow=$112233,2,7]A",
       {{"A", N}, {"BC", N | QZ_TEXT_UNDERLINED}, {"A", N | QZ_TEXT_SHADOW, 0xFFFFFF, 0x112233, 0x93DD, 2, 2, 7}}},
      {"proportional",
       "[edge=$00FF00,2]AB[/edge][color=$FF0000]CZ",
       {{"AB", N | QZ_TEXT_EDGE, 0xFFFFFF, 0, 0x00FF00}, {"CZ", N, 0xFF0000}}},
      {"colour", "A[i]B[/i][u]C", {{"A", N}, {"B", N | QZ_TEXT_ITALIC}, {"C", N | QZ_TEXT_UNDERLINED}}},
  };
  std::map<std::string, std::pair<std::string, qzFont*>> fonts;
  std::vector<ModelCase> modelCases;
  for (const Case& k : cases) {
    auto& font = fonts[k.font];
    // Two cases share the proportional font. The second finds the pointer set and skips generating
    // and loading it again.
    if (!font.second) font.second = Font(std::string("t") + k.font, k.font, &font.first);
    ASSERT_TRUE(font.second);
    ModelCase mc{font.first, {}};
    for (const Piece& p : k.pieces) {
      qzTextStyle s;
      s.font = font.second;
      s.flags = p.flags;
      s.colour = p.colour;
      s.shadowColour = p.shadowColour;
      s.edgeColour = p.edgeColour;
      s.shadowSize = p.shadowSize;
      s.edgeSize = p.edgeSize;
      s.shadowDirection = p.shadowDirection;
      mc.runs.push_back({p.text, s});
    }
    modelCases.push_back(mc);
  }
  const std::vector<std::string> want = Model(modelCases);
  ASSERT_EQ(want.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    qzTextContent c;
    c.text = cases[i].tagged;
    c.style.font = fonts[cases[i].font].second;
    c.style.flags = QZ_TEXT_NORMAL;
    qzTextRenderResult r;
    // Unlike Render, this goes through the layout, so a mismatch can come from reading the tags,
    // from splitting the runs or from drawing them.
    ASSERT_EQ(LayoutAndRenderText(&c, QZ_TEXT_TEXTOBJECT, false, false, false, &r, nullptr, nullptr, L), 0);
    ASSERT_TRUE(r.bitmap);
    EXPECT_EQ(Dump(r), want[i]) << cases[i].tagged;
  }
}

TEST_F(TextRunsTest, AColourFontDrawsItsPixelsAndNoShadow) {
  qzFont* f = Font("colourm", "colour");
  ASSERT_TRUE(f);
  qzTextStyle s;
  s.font = f;
  s.flags = QZ_TEXT_NORMAL;
  const qzTextRenderResult plain = Render("AB", s);
  s.flags = QZ_TEXT_SHADOW;
  s.shadowColour = 0x123456;
  const qzTextRenderResult shadowed = Render("AB", s);
  ASSERT_TRUE(plain.mask && shadowed.mask);
  EXPECT_EQ(shadowed.fullWidth, plain.fullWidth + s.shadowSize);  // the box still counts it
  int drawn = 0;
  // Both images are read at the same x and y, which holds only while the default shadow direction
  // adds its room to the right or below. A shadow to the left or above would shift the glyphs in
  // the box.
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.fullWidth; ++x) {
      const bool a = MaskBit(plain.mask->data, plain.mask->bytesPerRow, x, y);
      const bool b = MaskBit(shadowed.mask->data, shadowed.mask->bytesPerRow, x, y);
      EXPECT_EQ(a, b) << x << "," << y;
      if (a) {
        EXPECT_EQ(ReadBitmapPixel(plain.bitmap.get(), x, y, 0), ReadBitmapPixel(shadowed.bitmap.get(), x, y, 0));
      }
      drawn += a;
    }
  // Two empty masks would also agree everywhere, so the glyphs must have left some pixels.
  EXPECT_GT(drawn, 0);
  // This loop runs over the wider box, including the columns added for the shadow that the
  // comparison above does not reach.
  for (int y = 0; y < shadowed.height; ++y)
    for (int x = 0; x < shadowed.fullWidth; ++x)
      if (MaskBit(shadowed.mask->data, shadowed.mask->bytesPerRow, x, y)) {
        EXPECT_NE(ReadBitmapPixel(shadowed.bitmap.get(), x, y, 0) & 0xFFFFFF, 0x123456u);
      }
}

TEST_F(TextRunsTest, TextPlanesClipAtEveryEdge) {
  // A 4 x 2 template of all bits set into a 3 x 3 bitmap at positions around and beyond its edges.
  std::vector<uint8_t> bits(2 * MaskBytesPerRow(4), 0xF0);
  qzPlane templ{bits.data(), 4, 2, MaskBytesPerRow(4), 1};
  struct Case {
    int32_t dx, dy;
    const char* mask;  // rows of the 3 x 3 result
  };
  // At -2, template columns 2 and 3 land on columns 0 and 1. At 1,-1 template row 1 lands on row
  // 0, and its fourth column falls off the right. At 2,2 one pixel is left, and at 3 or -4 none.
  const Case cases[] = {
      {0, 0, "###|###|..."}, {-2, 0, "##.|##.|..."}, {1, -1, ".##|...|..."},
      {2, 2, "...|...|..#"}, {3, 0, "...|...|..."},  {-4, 0, "...|...|..."},
  };
  for (const Case& k : cases) {
    qzBitmapPtr bmp(AllocBitmap(3, 3));
    qzPlanePtr mask(AllocMaskPlane(3, 3, 1));
    FillBitmapRect(bmp.get(), 0, 0, 3, 3, 0);
    BltTextPlaneClipped(&templ, 0, 0, bmp.get(), mask.get(), nullptr, k.dx, k.dy, 4, 2, 0x123456, 4, 2, 3, 3);
    std::string got;
    for (int y = 0; y < 3; ++y) {
      if (y) got += "|";
      for (int x = 0; x < 3; ++x) {
        const bool m = MaskBit(mask->data, mask->bytesPerRow, x, y);
        got += m ? '#' : '.';
        // Colour and mask must change together: a pixel outside the mask still has the 0 it was
        // filled with.
        EXPECT_EQ(ReadBitmapPixel(bmp.get(), x, y, 0) & 0xFFFFFF, m ? 0x123456u : 0u);
      }
    }
    EXPECT_EQ(got, k.mask) << k.dx << "," << k.dy;
  }
  // With an alpha plane: 255 minus the transparency, and no mask.
  qzBitmapPtr bmp(AllocBitmap(3, 3));
  qzPlanePtr alpha(AllocAlphaPlane(3, 3, 1));
  BltTextPlaneClipped(&templ, 0, 0, bmp.get(), nullptr, alpha.get(), 0, 0, 4, 2, 0x80123456, 4, 2, 3, 3);
  // The top byte 0x80 is a transparency of 128, and 255 - 128 = 127. The template has two rows, so
  // row 2 of the plane stays 0.
  EXPECT_EQ(alpha->data[0], 127);
  EXPECT_EQ(alpha->data[2 * alpha->bytesPerRow], 0);
}

TEST_F(TextRunsTest, CoverageGoesToAlphaWhereNotZero) {
  const uint16_t sum[] = {0, 255, 100, 51};
  // The 9 marks cells that were not written: a sum of 0 must leave it standing rather than store
  // 0.
  std::vector<uint8_t> a(4, 9);
  qzPlane alpha{a.data(), 4, 1, 4, 1};
  CoverageToAlpha(sum, 0, 0, &alpha, 0, 0, 4, 1, 4, 1, 4, 1, 0);
  EXPECT_EQ(a, (std::vector<uint8_t>{9, 255, 100, 51}));
  a.assign(4, 9);
  // Transparency 128 scales by 127/255 and rounds down: 255 becomes 127, 100 becomes 49 and 51
  // becomes 25.
  CoverageToAlpha(sum, 0, 0, &alpha, 0, 0, 4, 1, 4, 1, 4, 1, 128);
  EXPECT_EQ(a, (std::vector<uint8_t>{9, 255 * 127 / 255, 100 * 127 / 255, 51 * 127 / 255}));
  a.assign(4, 9);
  CoverageToAlpha(sum, 0, 0, &alpha, -2, 0, 4, 1, 4, 1, 4, 1, 0);  // starts at the sum's third cell
  EXPECT_EQ(a, (std::vector<uint8_t>{100, 51, 9, 9}));
}

TEST_F(TextRunsTest, SeparableStampsEqualTheLiteralOnes) {
  // A ragged pattern with isolated bits and coverage levels.
  const int w = 13, h = 7;
  std::vector<uint8_t> bits(static_cast<size_t>(MaskBytesPerRow(w)) * h), cov(static_cast<size_t>(w) * h);
  qzPlane t{bits.data(), w, h, MaskBytesPerRow(w), 1}, c{cov.data(), w, h, w, 1};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // v runs from 0 to 10. Values below 3 set a mask bit, and values below 5 give coverage 0,
      // 60, 120, 180 or 240, which fits a byte. At x = 2, y = 0, v is 14 % 11 = 3: no bit, but
      // coverage 180.
      const int v = (x * 7 + y * 13 + x * y) % 11;
      if (v < 3) SetMaskBit(bits.data(), t.bytesPerRow, x, y, 1);
      cov[y * w + x] = v < 5 ? static_cast<uint8_t>(v * 60) : 0;
    }
  // At 64 the stamp is 129 pixels wide, far beyond the 13 x 7 pattern, so window sums that run off
  // both ends at once are covered too.
  for (int e : {1, 2, 5, 8, 64}) {
    EXPECT_EQ(DilateTemplate(t, w, h, e, qzStampForm::Separable), DilateTemplate(t, w, h, e, qzStampForm::Literal))
        << e;
    EXPECT_EQ(BoxSumCoverage(c, w, h, e, qzStampForm::Separable), BoxSumCoverage(c, w, h, e, qzStampForm::Literal))
        << e;
  }
}

TEST_F(TextRunsTest, StyledRunsGiveThePixelsOfTheLiteralStampsMonochrome) {
  qzFont* f = Font("propl", "proportional");
  ASSERT_TRUE(f);
  for (int e : {1, 3, 8}) {
    // Without the anti-alias flag, and with no colour carrying transparency. Direction 7 makes the
    // shadow reach left and up, so the offsets that SamePixels compares are put to work as well.
    for (uint32_t flags : {QZ_TEXT_EDGE, QZ_TEXT_EDGE | QZ_TEXT_SHADOW | QZ_TEXT_ITALIC}) {
      qzTextStyle s;
      s.font = f;
      s.flags = flags;
      s.edgeSize = e;
      s.shadowSize = 2;
      s.shadowDirection = 7;
      s.colour = 0xFF0000;
      s.shadowColour = 0x0000FF;
      s.edgeColour = 0x40FF00;
      EXPECT_TRUE(SamePixels(Render("ABCAB", s), Render("ABCAB", s, qzStampForm::Literal))) << e << " " << flags;
    }
  }
}

// Adds an outline font to the fixture, because the anti-aliased tests need glyphs with graded
// coverage. LoadFont has to find DejaVu Sans on the machine.
class SystemRunsTest : public TextRunsTest {
 protected:
  qzFont* Sans() {
    qzFont* f = nullptr;
    EXPECT_EQ(LoadFont("DejaVu Sans", 16, &f), 0);
    return f;
  }
};

TEST_F(SystemRunsTest, AntiAliasedStylesGiveThePixelsOfTheLiteralStamps) {
  qzFont* f = Sans();
  ASSERT_TRUE(f);
  struct Case {
    uint32_t flags;
    int32_t edge;
    uint32_t colour, edgeColour, shadowColour;
  };
  // The top bytes vary on purpose. A fill of 0xFF123456 is fully transparent, so the edge and
  // shadow beneath it are compared without an opaque glyph hiding them.
  const Case cases[] = {
      {QZ_TEXT_EDGE, 1, 0xFFFFFF, 0x00FF00, 0},
      {QZ_TEXT_EDGE, 8, 0xFFFFFF, 0x00FF00, 0},
      {QZ_TEXT_EDGE, 8, 0x40FFFFFF, 0x8000FF00, 0},
      {QZ_TEXT_EDGE | QZ_TEXT_SHADOW, 2, 0xFFFFFF, 0x00FF00, 0x0000FF},
      {QZ_TEXT_EDGE | QZ_TEXT_SHADOW, 8, 0xFF123456, 0x2000FF00, 0x600000FF},
      {QZ_TEXT_SHADOW, 1, 0x80FFFFFF, 0, 0x0000FF},
  };
  for (const Case& k : cases) {
    qzTextStyle s;
    s.font = f;
    s.flags = k.flags | QZ_TEXT_ANTIALIAS;
    s.edgeSize = k.edge;
    s.colour = k.colour;
    s.edgeColour = k.edgeColour;
    s.shadowColour = k.shadowColour;
    s.shadowSize = 3;
    s.shadowDirection = 3;
    const qzTextRenderResult a = Render("Hag", s), b = Render("Hag", s, qzStampForm::Literal);
    // Makes sure that the dumps compare alpha levels and not just mask bits.
    ASSERT_TRUE(a.alpha);
    EXPECT_TRUE(SamePixels(a, b)) << k.flags << " " << k.edge;
  }
}

// The edge alone is the sum of the (2e + 1)^2 stamps divided by 2e + 1 and capped: an opaque fill over an opaque
// edge leaves the edge's alpha. At e = 8 the sums pass 65535.
TEST_F(SystemRunsTest, TheAntiAliasedEdgeSumsStampsAndDividesBy2ePlus1) {
  qzFont* f = Sans();
  ASSERT_TRUE(f);
  for (int e : {1, 8}) {
    qzTextStyle s;
    s.font = f;
    s.flags = QZ_TEXT_ANTIALIAS | QZ_TEXT_EDGE;
    s.edgeSize = e;
    s.colour = 0xFFFFFF;
    s.edgeColour = 0x00FF00;
    qzTextMetrics m;
    ASSERT_EQ(MeasureStyledText("H", &m, s), 0);
    const qzTextRenderResult r = Render("H", s);
    ASSERT_TRUE(r.alpha);
    // The coverage of the plain glyph, drawn where the run renderer draws it.
    const int rows = f->scaledHeight + 1, d = std::min(m.minX, 0);
    // d is zero or negative, so the plane also holds ink left of the pen. With minX -2 and advance
    // 12, d is -2, the plane is 14 wide and the glyph is drawn at x = 2.
    const int gw = m.advance - d;
    std::vector<uint8_t> cov(static_cast<size_t>(gw) * rows);
    qzPlane cp{cov.data(), gw, rows, gw, 1};
    RenderFontText(f, nullptr, &cp, -d, 0, "H", s.flags, {0, 0, gw, rows}, -1);
    // Where the glyph plane's top left corner lies in the result. With d = 0 and offsets of -1,
    // that is column 1, row 1, which leaves one pixel around it for the edge.
    const int bx = d - r.xOffset, by = -r.yOffset;
    int full = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.fullWidth; ++x) {
        uint64_t sum = 0;
        for (int oy = 0; oy <= 2 * e; ++oy)
          for (int ox = 0; ox <= 2 * e; ++ox) {
            // Turns the result pixel into a glyph pixel for the copy shifted by ox - e and oy - e.
            // Positions outside the glyph plane add nothing.
            const int gx = x - (bx - e + ox), gy = y - (by - e + oy);
            if (gx >= 0 && gx < gw && gy >= 0 && gy < rows) sum += cov[gy * gw + gx];
          }
        // At e = 1 a lone pixel of coverage 255 gives 255 / 3 = 85, while nine full ones give 2295
        // / 3 = 765, capped to 255. At e = 8 the sum can reach 289 * 255 = 73695, too much for 16
        // bits.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sum / (2 * e + 1), 255));
        ASSERT_EQ(r.alpha->data[y * r.alpha->bytesPerRow + x], want) << e << " at " << x << "," << y;
        full += want == 255;
      }
    // Some pixel has to reach 255, otherwise the comparison would have passed on faint values
    // alone.
    EXPECT_GT(full, 0);
  }
}

}  // namespace
