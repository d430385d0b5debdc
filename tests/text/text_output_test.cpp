// Text output: the fast path and the general path draw the same pixels for the text the fast path takes (bitmap and
// system fonts), the paths' boundaries, the scaled font's reset, and the layer paths through a recording double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "draw/shape.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/placement.h"
#include "graphics/transform.h"
#include "layers/layer_records.h"
#include "support/test_fonts.h"
#include "text/fonts.h"
#include "text/text_engine.h"
#include "text/text_hooks.h"
#include "text/text_output.h"
#include "text/text_style.h"

namespace {

using Arg = DisplayArg;

// The box of everything that differs from the display's colour: left, top, right, bottom.
std::vector<int32_t> InkBox(const Pixels& p) {
  int32_t x1 = p.width, x2 = -1, y1 = p.height, y2 = -1;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x)
      if (p.rgb[static_cast<size_t>(y * p.width + x)] != 0x102030) {
        x1 = std::min(x1, x), x2 = std::max(x2, x), y1 = std::min(y1, y), y2 = std::max(y2, y);
      }
  return {x1, y1, x2, y2};
}

class TextOutput : public DisplayFixture {
 protected:
  void MakeDisplay(int32_t number, int32_t w = 96, int32_t h = 40) {
    Ok("CreateDisplay", {N(number), Arg{{S("width"), N(w)}, {S("height"), N(h)}, {S("color"), N(0x102030)}}});
    Ok("OpenDisplay", {N(number)});
  }
  void TearDown() override {
    InstallTextLayerHooks({});
    DisplayFixture::TearDown();
  }
  Pixels Background(int32_t number) { return PixelsOf(Display(number)->buffers->background.get()); }
  static qzLayerTransform Identity() {
    qzLayerTransform t{};
    ResetTransform(&t);
    return t;
  }
  static qzTextContent Content(std::string text, qzFont* font, uint32_t flags, int32_t x, int32_t y) {
    qzTextContent c;
    c.style = *GetTextStyle();
    c.style.font = font;
    c.style.flags = flags;
    c.style.colour = 0xE0C040;
    c.text = std::move(text);
    c.givenX = x;
    c.givenY = y;
    return c;
  }
  // The content drawn on display `number` (made current), by the fast path or, with an empty line-break table
  // (which breaks nowhere), by the general path.
  int Draw(int32_t number, qzTextContent c, int32_t type, bool general) {
    qzDisplay* d = Display(number);
    MakeDisplayCurrent(d);
    if (type == QZ_TEXT_PRINT) {
      c.givenX = QZ_POS_CENTER;
      c.cursorX = d->cursorX;
      c.cursorY = d->cursorY;
      c.leftMargin = d->marginLeft;
      c.rightMargin = d->marginRight;
    }
    if (general) c.lineBreaks = std::vector<int32_t>{};
    return RenderFormattedText(L, nullptr, nullptr, &c, type, false, Identity(), nullptr, 0, nullptr);
  }
  qzFont* SystemFont(int32_t size) {
    qzFont* font = nullptr;
    EXPECT_EQ(LoadFont("DejaVu Sans", size, &font), 0);
    return font;
  }
};

struct PathCase {
  const char* name;
  const char* text;
  int32_t type;
  int32_t x, y;
  bool system;
  uint32_t flags;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class BothPaths : public TextOutput, public ::testing::WithParamInterface<PathCase> {};

TEST_P(BothPaths, DrawTheSamePixels) {
  const PathCase& p = GetParam();
  MakeDisplay(1);
  MakeDisplay(2);
  qzFont* font = p.system ? SystemFont(14) : GetBuiltInFont();
  ASSERT_NE(font, nullptr);
  const qzTextContent c = Content(p.text, font, p.flags, p.x, p.y);
  const qzTextScan scan = ScanText(c.text);
  MakeDisplayCurrent(Display(1));
  ASSERT_TRUE(FastPathApplies(c, p.type, scan, *font, true));
  ASSERT_EQ(Draw(1, c, p.type, false), 0);
  ASSERT_EQ(Draw(2, c, p.type, true), 0);
  EXPECT_EQ(Background(1), Background(2));
  const Pixels drawn = Background(1);
  EXPECT_NE(std::count(drawn.rgb.begin(), drawn.rgb.end(), 0x102030u), static_cast<long>(drawn.rgb.size()));
  EXPECT_EQ(Display(1)->cursorX, Display(2)->cursorX);
  EXPECT_EQ(Display(1)->cursorY, Display(2)->cursorY);
  EXPECT_EQ(Shown(Display(1)), Shown(Display(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BothPaths,
    ::testing::Values(PathCase{"built-in TextOut", "Hello, World", QZ_TEXT_TEXTOUT, 3, 5, false, 1},
                      PathCase{"built-in TextOut over the edges", "edges", QZ_TEXT_TEXTOUT, -5, 36, false, 1},
                      PathCase{"built-in Print with a newline", "Print\n", QZ_TEXT_PRINT, 0, 0, false, 1},
                      PathCase{"built-in TextOut of two lines", "two\nlines", QZ_TEXT_TEXTOUT, 7, 2, false, 1},
                      PathCase{"built-in fallback glyphs", "\x81\x9F\xA0\xAD", QZ_TEXT_TEXTOUT, 1, 1, false, 1},
                      PathCase{"system font TextOut", "Gravity jumps", QZ_TEXT_TEXTOUT, 2, 4, true, 1},
                      PathCase{"system font anti-aliased", "Gravity jumps", QZ_TEXT_TEXTOUT, 2, 4, true, 17},
                      PathCase{"system font anti-aliased alone", "AA only", QZ_TEXT_TEXTOUT, 0, 20, true, 16},
                      PathCase{"system font Print", "qgjy", QZ_TEXT_PRINT, 0, 0, true, 17}));

TEST_F(TextOutput, TheFastPathTakesOnlyPlainText) {
  MakeDisplay(1);
  qzFont* font = GetBuiltInFont();
  const auto takes = [&](const qzTextContent& c, int32_t type) {
    return FastPathApplies(c, type, ScanText(c.text), *font, true);
  };
  qzTextContent c = Content("a]b", font, 1, 0, 0);
  EXPECT_TRUE(takes(c, QZ_TEXT_TEXTOUT));
  EXPECT_TRUE(takes(Content("[[x]]", font, 1, 0, 0), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("[b]x", font, 1, 0, 0), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("a\tb", font, 1, 0, 0), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("a", font, 1 | 2, 0, 0), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("a", font, 32, 0, 0), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("a", font, 1, QZ_POS_CENTER, 0), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("a", font, 1, QZ_POS_RIGHT - 20, 0), QZ_TEXT_TEXTOUT));
  EXPECT_TRUE(takes(Content("a", font, 1, 3, QZ_POS_BOTTOM), QZ_TEXT_TEXTOUT));
  EXPECT_FALSE(takes(Content("a", font, 1, 0, 0), QZ_TEXT_TEXTOBJECT));
  c.style.colour = 0x01FFFFFF;
  EXPECT_FALSE(takes(c, QZ_TEXT_TEXTOUT));
  c = Content("abc", font, 1, 0, 0);
  c.align = QZ_POS_CENTER;
  EXPECT_FALSE(takes(c, QZ_TEXT_TEXTOUT));
  // A wrap width: one line that stays below it, never several lines.
  c = Content("abc", font, 1, 0, 0);
  c.rightMargin = 25;
  EXPECT_TRUE(takes(c, QZ_TEXT_TEXTOUT));
  c.rightMargin = 24;
  EXPECT_FALSE(takes(c, QZ_TEXT_TEXTOUT));
  c.text = "abc\n";
  c.rightMargin = 25;
  EXPECT_TRUE(takes(c, QZ_TEXT_TEXTOUT));
  c.text = "a\nb";
  c.rightMargin = 200;
  EXPECT_FALSE(takes(c, QZ_TEXT_TEXTOUT));
  c.rightMargin = 0;
  EXPECT_TRUE(takes(c, QZ_TEXT_TEXTOUT));
  // Print measures from the cursor to the right margin.
  c = Content("abc", font, 1, QZ_POS_CENTER, 0);
  c.rightMargin = 95;
  c.cursorX = 70;
  EXPECT_TRUE(takes(c, QZ_TEXT_PRINT));
  c.cursorX = 71;
  EXPECT_FALSE(takes(c, QZ_TEXT_PRINT));
  // A display with layers never; a selected brush without planes does.
  c.cursorX = 0;
  Display(1)->layersOn = 1;
  EXPECT_FALSE(takes(c, QZ_TEXT_PRINT));
  Display(1)->layersOn = 0;
  Ok("CreateBrush", {N(5), N(20), N(10)});
  Ok("SelectBrush", {N(5)});
  EXPECT_TRUE(takes(c, QZ_TEXT_PRINT));
  Ok("EndSelect", {});
}

TEST_F(TextOutput, BracketsCountOnlyOnTheGeneralPath) {
  MakeDisplay(1);
  // "]" alone and "]]" are plain characters on the fast path; with a tab the layout reads them as tags.
  EXPECT_EQ(Run("Print", {S("a]b")}), 0);
  EXPECT_EQ(Display(1)->cursorX, 24);
  EXPECT_EQ(Run("Print", {S("a\t]b")}), kErrSyntaxInTextFormat);
  EXPECT_EQ(Display(1)->cursorX, 24);
  EXPECT_EQ(Run("Print", {S("]]")}), 0);
  EXPECT_EQ(Display(1)->cursorX, 40);
  EXPECT_EQ(Run("TextOut", {N(QZ_POS_CENTER), N(0), S("]]")}), 0);
}

TEST_F(TextOutput, AtCenterTextOutIsPlacedByItsWidth) {
  MakeDisplay(1, 96, 40);
  MakeDisplay(2, 96, 40);
  MakeDisplayCurrent(Display(1));
  Ok("TextOut", {N(QZ_POS_CENTER), N(QZ_POS_CENTER), S("abcd")});
  // Centred by the image, which keeps a row below the line: 9 rows in 40.
  MakeDisplayCurrent(Display(2));
  Ok("TextOut", {N(32), N(15), S("abcd")});
  EXPECT_EQ(Background(1), Background(2));
}

TEST_F(TextOutput, APrintThatReachesTheMarginWraps) {
  MakeDisplay(1, 64, 40);
  Ok("Print", {S("one two three")});
  // "three" no longer fits the 64 pixels from the left margin: the cursor ends on the second line.
  EXPECT_EQ(Display(1)->cursorY, 8);
  EXPECT_GE(Display(1)->cursorX, 40);
  EXPECT_LE(Display(1)->cursorX, 48);
}

TEST_F(TextOutput, AScaledFontIsBackAtScaleOneAfterEveryCall) {
  MakeDisplay(1);
  qzFont* font = SystemFont(12);
  ASSERT_NE(font, nullptr);
  const int32_t height = font->scaledHeight;
  qzTextStyle* s = GetTextStyle();
  s->font = font;
  SetCurrentFont(font);
  Ok("TextOut", {N(0), N(0), S("Big"), Arg{{S("scalex"), N(2)}, {S("scaley"), N(2)}}});
  EXPECT_EQ(font->scaleX, 1.0);
  EXPECT_EQ(font->scaledHeight, height);
  Ok("TextOut", {N(0), N(0), S("Turned"), Arg{{S("rotate"), N(90)}}});
  EXPECT_EQ(font->scaleX, 1.0);
  // A matrix without an inverse keeps the font at scale 1 and draws what the transform leaves.
  Ok("TextOut",
     {N(0), N(0), S("flat"), Arg{{S("transform"), Arg{{N(0), N(1)}, {N(1), N(2)}, {N(2), N(0.5)}, {N(3), N(1)}}}}});
  EXPECT_EQ(font->scaleX, 1.0);
  EXPECT_EQ(font->scaledHeight, height);
  // An error inside the layout resets it too.
  EXPECT_EQ(Run("TextOut", {N(0), N(0), S("[bold]"), Arg{{S("scalex"), N(3)}}}), kErrUnknownTextFormatTag);
  EXPECT_EQ(font->scaleX, 1.0);
  SetCurrentFont(GetBuiltInFont());
  s->font = GetBuiltInFont();
}

TEST_F(TextOutput, AScaledTextIsDrawnAtItsSize) {
  MakeDisplay(1, 200, 80);
  MakeDisplay(2, 200, 80);
  qzFont* font = SystemFont(12);
  qzFont* big = SystemFont(24);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(big, nullptr);
  // Twice the size of a 12-pixel face covers about the box of the 24-pixel face.
  MakeDisplayCurrent(Display(1));
  UseTextFont(font);
  Ok("TextOut", {N(4), N(4), S("Wide"), Arg{{S("scalex"), N(2)}, {S("scaley"), N(2)}}});
  const Pixels scaled = Background(1);
  MakeDisplayCurrent(Display(2));
  UseTextFont(big);
  Ok("TextOut", {N(4), N(4), S("Wide")});
  const Pixels direct = Background(2);
  UseTextFont(GetBuiltInFont());
  const std::vector<int32_t> a = InkBox(scaled), b = InkBox(direct);
  ASSERT_GE(a[2], a[0]);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 4) << i;
}

TEST_F(TextOutput, ATurnedTextKeepsItsWrapWidth) {
  MakeDisplay(1, 160, 160);
  MakeDisplay(2, 160, 160);
  qzFont* font = SystemFont(12);
  ASSERT_NE(font, nullptr);
  UseTextFont(font);
  MakeDisplayCurrent(Display(1));
  Ok("TextOut", {N(60), N(60), S("aa bb cc dd"), Arg{{S("wordwrap"), N(40)}}});
  MakeDisplayCurrent(Display(2));
  Ok("TextOut", {N(60), N(60), S("aa bb cc dd"), Arg{{S("wordwrap"), N(40)}, {S("rotate"), N(90)}}});
  UseTextFont(GetBuiltInFont());
  const std::vector<int32_t> flat = InkBox(Background(1)), turned = InkBox(Background(2));
  ASSERT_GE(flat[2], flat[0]);
  ASSERT_GE(turned[2], turned[0]);
  // Two lines stand upright once turned: the turned box is the flat one on its side.
  EXPECT_GT(flat[3] - flat[1], 14);
  EXPECT_NEAR(turned[2] - turned[0], flat[3] - flat[1], 2);
  EXPECT_NEAR(turned[3] - turned[1], flat[2] - flat[0], 2);
}

TEST_F(TextOutput, ATextObjectTakesTheImageWithItsOffsets) {
  MakeDisplay(1);
  const Pixels before = Background(1);
  qzTextContent c = Content("Hi", GetBuiltInFont(), 1 | 32, 0, 0);
  c.style.shadowSize = 3;
  c.style.shadowDirection = 7;  // north-west: the image reaches left and up
  qzTextImage image;
  ASSERT_EQ(RenderFormattedText(L, nullptr, nullptr, &c, QZ_TEXT_TEXTOBJECT, false, Identity(), nullptr, 0, &image), 0);
  ASSERT_NE(image.bitmap, nullptr);
  EXPECT_TRUE(image.mask != nullptr || image.alpha != nullptr);
  EXPECT_EQ(image.xOffset, -3);
  EXPECT_EQ(image.yOffset, -3);
  EXPECT_EQ(image.width, 16 + 3);
  EXPECT_EQ(image.height, image.bitmap->height);
  EXPECT_EQ(Background(1), before);  // nothing reaches the output
}

// The recording double of the layer engine.
struct Recorded {
  int layers = 0, updates = 0;
  qzTextLayerRequest last;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool hadBitmap = false;
  int flags = 0;
};
Recorded gRecorded;

int RecordLayer(qzTextLayerRequest* rq) {
  ++gRecorded.layers;
  gRecorded.last = std::move(*rq);
  return 0;
}

int RecordUpdate(qzLayer*, const qzLayerOldRect*, int32_t x, int32_t y, int32_t w, int32_t h, qzBitmapPtr bitmap,
                 qzPlanePtr, qzPlanePtr, int flags) {
  ++gRecorded.updates;
  gRecorded.x = x, gRecorded.y = y, gRecorded.w = w, gRecorded.h = h;
  gRecorded.hadBitmap = bitmap != nullptr;
  gRecorded.flags = flags;
  return 0;
}

class TextLayers : public TextOutput {
 protected:
  void SetUp() override {
    TextOutput::SetUp();
    gRecorded = Recorded{};
    qzTextLayerHooks hooks;
    hooks.addTextLayer = RecordLayer;
    hooks.updateLayerContent = RecordUpdate;
    InstallTextLayerHooks(hooks);
    MakeDisplay(1);
    Display(1)->layersOn = 1;
  }
  void TearDown() override {
    if (qzDisplay* d = Display(1)) d->layersOn = 0;
    gRecorded = Recorded{};
    TextOutput::TearDown();
  }
};

TEST_F(TextLayers, TextOutAddsALayerWithItsImage) {
  const Pixels before = Background(1);
  Ok("TextOut", {N(5), N(6), S("Hi")});
  ASSERT_EQ(gRecorded.layers, 1);
  const qzTextLayerRequest& rq = gRecorded.last;
  EXPECT_EQ(rq.type, QZ_TEXT_TEXTOUT);
  EXPECT_EQ(rq.x, 5);
  EXPECT_EQ(rq.y, 6);
  EXPECT_EQ(rq.width, 16);
  EXPECT_GE(rq.height, 8);  // the line, and the row the renderer keeps below it
  EXPECT_EQ(rq.flags, 2);
  EXPECT_EQ(rq.insertAt, nullptr);
  ASSERT_NE(rq.bitmap, nullptr);
  ASSERT_NE(rq.content, nullptr);
  EXPECT_EQ(rq.content->text, "Hi");
  EXPECT_EQ(rq.content->givenX, 5);
  EXPECT_EQ(rq.content->width, rq.width);
  EXPECT_EQ(rq.content->height, rq.height);
  // Nothing is drawn into the background: the layer holds the pixels.
  EXPECT_EQ(Background(1), before);
}

TEST_F(TextLayers, ATurnedTextOutIsOnlyMeasured) {
  const Pixels before = Background(1);
  Ok("TextOut", {N(5), N(6), S("Turn"), Arg{{S("rotate"), N(90)}}});
  ASSERT_EQ(gRecorded.layers, 1);
  EXPECT_EQ(gRecorded.last.bitmap, nullptr);
  EXPECT_EQ(gRecorded.last.mask, nullptr);
  EXPECT_EQ(gRecorded.last.alpha, nullptr);
  EXPECT_EQ(Background(1), before);
}

TEST_F(TextLayers, PrintMovesTheCursorButARedrawInPlaceDoesNot) {
  Ok("Print", {S("ab")});
  ASSERT_EQ(gRecorded.layers, 1);
  EXPECT_EQ(gRecorded.last.type, QZ_TEXT_PRINT);
  EXPECT_EQ(Display(1)->cursorX, 16);
  qzTextContent copy = *gRecorded.last.content;
  // The layer's copy keeps the cursor the text began at, so a redraw prints at the same place.
  EXPECT_EQ(copy.cursorX, 0);
  qzLayer redrawn;
  qzLayer* layer = &redrawn;  // only passed through to the engine
  ASSERT_EQ(RenderFormattedText(L, layer, nullptr, &copy, QZ_TEXT_PRINT, false, Identity(), nullptr,
                                QZ_TEXT_FLAG_REPLACE, nullptr),
            0);
  ASSERT_EQ(gRecorded.layers, 2);
  EXPECT_EQ(gRecorded.last.insertAt, layer);
  EXPECT_EQ(gRecorded.last.flags, QZ_TEXT_FLAG_REPLACE + 2);
  EXPECT_EQ(gRecorded.last.x, 0);
  EXPECT_EQ(Display(1)->cursorX, 16);
  EXPECT_EQ(copy.cursorX, 0);
}

TEST_F(TextLayers, BuildingAStageHandsTheTransformedImageToTheLayer) {
  qzTextContent c = Content("abc", GetBuiltInFont(), 1, 10, 10);
  qzLayerTransform t = Identity();
  t.m0 = 0, t.m1 = -1, t.m2 = 1, t.m3 = 0;  // a quarter turn
  t.rotate = 90;
  qzLayerOldRect old{};
  ASSERT_EQ(RenderFormattedText(L, nullptr, &old, &c, QZ_TEXT_TEXTOUT, false, t, nullptr, QZ_TEXT_FLAG_IN_STAGE,
                                nullptr),
            0);
  ASSERT_EQ(gRecorded.updates, 1);
  EXPECT_GE(gRecorded.w, 8);  // the line's rows now run across
  EXPECT_LE(gRecorded.w, 9);
  EXPECT_EQ(gRecorded.h, 24);
  EXPECT_TRUE(gRecorded.hadBitmap);
  EXPECT_EQ(gRecorded.flags, QZ_TEXT_FLAG_IN_STAGE);
  EXPECT_EQ(gRecorded.layers, 0);
  // The stage keeps the line breaks of its layout.
  EXPECT_TRUE(c.lineBreaks.has_value());
}

TEST_F(TextLayers, WithoutTheLayerEngineALayerIsRefused) {
  InstallTextLayerHooks({});
  EXPECT_EQ(Run("TextOut", {N(0), N(0), S("x")}), kErrNotSupportedOnPlatform);
}

}  // namespace
