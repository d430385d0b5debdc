// The text layout in the built-in font (8 x 8, baseline 6): tags and their errors, the colour stack, words, wrap,
// tabs, the line-break and tab-stop tables, trailing blanks, and the image the run renderer makes of the runs.
#include "text/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/placement.h"
#include "runtime/road/commands.h"
#include "runtime/road_fixture.h"
#include "text/fonts.h"
#include "text/text_engine.h"

namespace {

class TextLayoutTest : public RoadTest {
 protected:
  // The wrap value goes into rightMargin, which is read by output type: a width for TextOut, where
  // 0 means no wrapping, and the last usable column for Print.
  qzTextContent Content(const std::string& text, int32_t wrap = 0) {
    qzTextContent c;
    c.text = text;
    c.style.font = GetBuiltInFont();
    c.rightMargin = wrap;
    return c;
  }
  // The content is passed by reference because a layout with keep set writes its line-break and
  // tab-stop tables back into it, and later layouts then follow them.
  int Layout(qzTextContent& c, qzTextLayout* out, int32_t type = QZ_TEXT_TEXTOBJECT, bool raw = false,
             bool keep = false) {
    return LayoutTextRuns(L, &c, type, raw, keep, out);
  }
  // The runs as "text@x,y" joined by "|".
  static std::string Runs(const qzTextLayout& l) {
    std::string s;
    // Positions are relative to the left margin and the top of the text, in the order in which the
    // layout made the runs.
    for (const qzTextRun& r : l.runs) {
      if (!s.empty()) s += "|";
      s += std::string(r.text) + "@" + std::to_string(r.x) + "," + std::to_string(r.y);
    }
    return s;
  }
  // Gives the characters left once tags are taken out and doubled brackets folded, whatever the
  // runs look like.
  std::string Visible(const std::string& text, bool raw = false) {
    qzTextContent c = Content(text);
    qzTextLayout l;
    EXPECT_EQ(Layout(c, &l, QZ_TEXT_TEXTOBJECT, raw), 0) << text;
    return std::string(l.visible.begin(), l.visible.end());
  }
};

TEST_F(TextLayoutTest, TagsAndTheirCodes) {
  struct Case {
    const char* text;
    int code;
  };
  // The rows fix which error wins as well as what is refused. Names must match in full, though
  // case and blanks around them do not matter. An edge size may be 1 to 8, while a shadow of 9 is
  // fine and 65 is not. After b, an equals sign makes the tag unknown, but a blank and more text
  // is a missing bracket.
  const Case cases[] = {
      {"[[b]]", 0},
      {"a]b", kErrSyntaxInTextFormat},
      {"[bold]", kErrUnknownTextFormatTag},
      {"[sh]", kErrUnknownTextFormatTag},
      {"[colorx=1]", kErrUnknownTextFormatTag},
      {"[c=1]", kErrUnknownTextFormatTag},
      {"[b2]", kErrUnknownTextFormatTag},
      {"[b=1]", kErrUnknownTextFormatTag},
      {"[]", kErrUnknownTextFormatTag},
      {"[color]", kErrNotEnoughTextFormatArguments},
      {"[color ]", kErrNotEnoughTextFormatArguments},
      {"[/color]", kErrSyntaxInTextFormat},
      {"[edge=$FF0000,9]", kErrWrongUsage},
      {"[edge=$FF0000,0]", kErrWrongUsage},
      {"[edge=$FF0000,8]x", 0},
      {"[shadow=#RED,9]x", 0},
      {"[shadow=#RED,65]", kErrWrongUsage},
      {"[shadow=1,,3]", kErrValueExpected},
      {"[shadow=1,]", kErrValueExpected},
      {"[color=\"1\"]", kErrValueExpected},
      {"[color=#NOSUCHCONSTANT]", kErrConstantNotFound},
      {"[color=$]", kErrGeneralSyntax},
      {"[color=1,2]", kErrClosingSquareBracketExpected},
      {"[b", kErrClosingSquareBracketExpected},
      {"[b x]", kErrClosingSquareBracketExpected},
      {"[/b=1]", kErrUnknownTextFormatTag},
      {"[/shadow=1]", kErrClosingSquareBracketExpected},
      {"[ B ]x[ / b ]y", 0},
      {"[\tColor = $FF , ]", kErrClosingSquareBracketExpected},
      {"[CoLoR\t=\t%101\t]x[/COLOR]", 0},
      {"[u]x[/u][i]y[/i]", 0},
      {"]]", 0},
  };
  for (const Case& k : cases) {
    qzTextContent c = Content(k.text);
    qzTextLayout l;
    EXPECT_EQ(Layout(c, &l), k.code) << k.text;
  }
}

TEST_F(TextLayoutTest, BracketsAreCharactersInPairsAndWhenRaw) {
  EXPECT_EQ(Visible("[[b]]"), "[b]");
  EXPECT_EQ(Visible("[b]x[/b]"), "x");
  EXPECT_EQ(Visible("a]b", true), "a]b");
  EXPECT_EQ(Visible("[b]x", true), "[b]x");
  // Raw text leaves tags unread, yet doubled brackets still fold to single ones.
  EXPECT_EQ(Visible("[[b]]", true), "[b]");
}

TEST_F(TextLayoutTest, TagValuesBecomeTheStyle) {
  qzTextContent c = Content("[shadow=$1FF0000,5,259]a[edge=#BLUE]b[edge=-7,3]c[/shadow][/edge]d[color=5000000000]e");
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l), 0);
  // Every tag group here changes the style, so each letter gets a run of its own, and the runs 0
  // to 4 are a to e.
  ASSERT_EQ(l.runs.size(), 5u);
  const qzTextStyle& a = l.runs[0].style;
  EXPECT_TRUE(a.flags & QZ_TEXT_SHADOW);
  EXPECT_EQ(a.shadowColour, 0x1FF0000u);
  EXPECT_EQ(a.shadowSize, 5);
  EXPECT_EQ(a.shadowDirection, 3u);  // only the low 8 bits
  const qzTextStyle& b = l.runs[1].style;
  EXPECT_TRUE(b.flags & QZ_TEXT_EDGE);
  EXPECT_EQ(b.edgeColour, 0x0000FFu);
  EXPECT_EQ(b.edgeSize, c.style.edgeSize);    // a size left out keeps the current one
  EXPECT_EQ(l.runs[2].style.edgeColour, 0u);  // negative numbers become 0
  EXPECT_EQ(l.runs[2].style.edgeSize, 3);
  EXPECT_FALSE(l.runs[3].style.flags & (QZ_TEXT_SHADOW | QZ_TEXT_EDGE));
  // Too large a number stops at the highest 32-bit value. Wrapping round would have given
  // 5000000000 - 4294967296 = 705032704.
  EXPECT_EQ(l.runs[4].style.colour, 4294967295u);
}

TEST_F(TextLayoutTest, AStringConstantIsNoValue) {
  // The constant exists but holds a string, so the answer must differ from the one for an unknown
  // name, kErrConstantNotFound.
  static const qzConstant kConstants[] = {{"GREETING", "hello", 0}, {nullptr, nullptr, 0}};
  VmRegisterConstants(L, kConstants);
  qzTextContent c = Content("[color=#GREETING]x");
  qzTextLayout l;
  EXPECT_EQ(Layout(c, &l), kErrValueExpected);
}

TEST_F(TextLayoutTest, ThePopRestoresTheColourInForceBeforeThePush) {
  qzTextContent c = Content("[color=#RED]x[color=#BLUE]y[/color]z");
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l), 0);
  ASSERT_EQ(Runs(l), "x@0,0|y@8,0|z@16,0");
  EXPECT_EQ(l.runs[0].style.colour, 0xFF0000u);
  EXPECT_EQ(l.runs[1].style.colour, 0x0000FFu);
  // The second colour tag had put red on the stack, so the pop brings back red and not the
  // content's own colour, which lies one level deeper.
  EXPECT_EQ(l.runs[2].style.colour, 0xFF0000u);
}

TEST_F(TextLayoutTest, TheColourStackGrowsWithTagsACounterWouldMiss) {
  std::string text;
  // The blanks and capitals keep a plain search for the usual spelling from finding these tags.
  // The stack must therefore grow as tags are read, here to 200 entries, each with a different
  // colour.
  for (int i = 0; i < 200; ++i) text += "[ COLOR =" + std::to_string(i + 1) + "]x";
  for (int i = 0; i < 200; ++i) text += "[ / color ]y";
  qzTextContent c = Content(text);
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l), 0);
  EXPECT_EQ(l.runs.back().style.colour, c.style.colour);
  // The 200 pops have emptied the stack, so one more has nothing to take and is a syntax error.
  c.text += "[/color]";
  EXPECT_EQ(Layout(c, &l), kErrSyntaxInTextFormat);
}

TEST_F(TextLayoutTest, ATagCutsARunOnlyWhenTheStyleChanges) {
  qzTextContent c = Content("ab[i]cd[i]ef[/i]g");
  c.style.flags = QZ_TEXT_NORMAL;
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l), 0);
  // The second [i] changes nothing and cd and ef stay together. Two characters put the run at 16,
  // and its four put g at 16 + 32 = 48.
  EXPECT_EQ(Runs(l), "ab@0,0|cdef@16,0|g@48,0");
}

TEST_F(TextLayoutTest, TrailingBlanksGoUnlessLeftAndNotUnderlined) {
  struct Case {
    const char* text;
    int32_t align;
    const char* runs;
  };
  const Case cases[] = {
      {"ab  ", QZ_POS_LEFT, "ab  @0,0"},        {"ab  ", QZ_POS_CENTER, "ab@0,0"},  {"ab  ", QZ_POS_RIGHT, "ab@0,0"},
      {"[u]ab  ", QZ_POS_LEFT, "ab@0,0"},       {"ab[u]  ", QZ_POS_LEFT, "ab@0,0"},  // the blank run goes whole
      {"a \nb ", QZ_POS_CENTER, "a@0,0|b@0,8"},
  };
  for (const Case& k : cases) {
    qzTextContent c = Content(k.text);
    qzTextLayout l;
    ASSERT_EQ(Layout(c, &l), 0);
    // Trimming is a step of its own after the layout. It shortens or drops runs but does not move
    // them, so x stays 0 even for centred and right-aligned text; the renderer does the moving.
    ASSERT_EQ(TrimLineEnds(&l, k.align), 0);
    EXPECT_EQ(Runs(l), k.runs) << k.text;
  }
}

TEST_F(TextLayoutTest, WrapMovesWordsAndKeepsATooWideFirstWord) {
  struct Case {
    const char* text;
    int32_t wrap;
    const char* runs;
    // An entry counts the blanks and newlines up to the one where the line was broken. In "ab  cd"
    // both blanks count, giving 2; in the last row the newline is the first and the blank after bb
    // the second, also 2. The newline makes no entry itself.
    std::vector<int32_t> breaks;
  };
  // A blank may hang over the wrap width: "ab cd" is just 40 wide and stays on one line at 40,
  // although its trailing blank reaches 48.
  const Case cases[] = {
      {"abcdefgh ij", 20, "abcdefgh @0,0|ij@0,8", {1}},
      {"ab cd ef", 40, "ab cd @0,0|ef@0,8", {2}},
      {"ab cd ef", 0, "ab cd ef@0,0", {}},
      {"ab  cd", 24, "ab  @0,0|cd@0,8", {2}},
      // The word began inside a run: the run is split at the word's start.
      {"ab c[b]d", 24, "ab @0,0|c@0,8|d@8,8", {1}},
      {"a\nbb cc", 24, "a@0,0|bb @0,8|cc@0,16", {2}},
  };
  for (const Case& k : cases) {
    qzTextContent c = Content(k.text, k.wrap);
    qzTextLayout l;
    ASSERT_EQ(Layout(c, &l, QZ_TEXT_TEXTOUT, false, true), 0) << k.text;
    EXPECT_EQ(Runs(l), k.runs) << k.text;
    ASSERT_TRUE(c.lineBreaks.has_value());
    EXPECT_EQ(*c.lineBreaks, k.breaks) << k.text;
  }
}

TEST_F(TextLayoutTest, ALineBreakTableDecidesInsteadOfTheWrapWidth) {
  // The text is 7 * 8 = 56 wide, so a width of 1000 would not break it. The break after the second
  // blank comes from the table alone.
  qzTextContent c = Content("a b c d", 1000);
  c.lineBreaks = std::vector<int32_t>{2};
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l, QZ_TEXT_TEXTOUT), 0);
  EXPECT_EQ(Runs(l), "a b @0,0|c d@0,8");
  EXPECT_EQ(*c.lineBreaks, std::vector<int32_t>{2});  // the content's own table stays
}

TEST_F(TextLayoutTest, TablesStayOnlyWhenKept) {
  qzTextContent c = Content("ab\tcd ef", 24);
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l, QZ_TEXT_TEXTOUT, false, false), 0);
  EXPECT_FALSE(c.lineBreaks.has_value());
  EXPECT_FALSE(c.tabStops.has_value());
  ASSERT_EQ(Layout(c, &l, QZ_TEXT_TEXTOUT, false, true), 0);
  EXPECT_TRUE(c.lineBreaks.has_value());
  EXPECT_TRUE(c.tabStops.has_value());
  // At width 24 a line break is found before the bad tag is reached, so this checks that a failed
  // layout does not leave a half-filled table behind.
  qzTextContent bad = Content("ab cd ef[bold]", 24);
  EXPECT_EQ(Layout(bad, &l, QZ_TEXT_TEXTOUT, false, true), kErrUnknownTextFormatTag);
  EXPECT_FALSE(bad.lineBreaks.has_value());
}

TEST_F(TextLayoutTest, ATabOfTextOutIsABlank) {
  qzTextContent c = Content("a\tb");
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l, QZ_TEXT_TEXTOUT), 0);
  EXPECT_EQ(Runs(l), "a b@0,0");
}

TEST_F(TextLayoutTest, PrintTabsJumpToTabPositionsOrEndTheLine) {
  struct Case {
    std::vector<int32_t> tabs;
    int32_t left, cursor, right;
    const char* runs;
    // One entry for each tab character: the index of the tab position it jumped to, or -1 where it
    // ended the line.
    std::vector<int32_t> stops;
  };
  // Tab positions count from the output's edge but runs from the left margin, so a tab at 100 with
  // margin 20 puts b at 80. With tabs 4 and 100 the pen is already at 8 after a, so 4 is passed
  // over and index 1 is taken.
  const Case cases[] = {
      {{}, 0, 0, 639, "a@0,0|b@0,8", {-1}},        {{100}, 0, 0, 639, "a@0,0|b@100,0", {0}},
      {{4, 100}, 0, 0, 639, "a@0,0|b@100,0", {1}}, {{100}, 20, 20, 639, "a@0,0|b@80,0", {0}},
      {{100}, 0, 0, 99, "a@0,0|b@0,8", {-1}},       // the tab lies at the wrap width: beyond the margin
      {{100}, 0, 0, 107, "a@0,0|b@100,0", {0}},     // b ends at 107: within the margin
      {{100}, 0, 0, 100, "a@0,0|b@0,8", {0}},       // b passes the margin after the tab: it wraps
      {{100}, 0, 120, 639, "a@120,0|b@0,8", {-1}},  // no greater tab position
  };
  for (const Case& k : cases) {
    qzTextContent c = Content("a\tb");
    for (size_t i = 0; i < k.tabs.size(); ++i) c.tabs[i] = k.tabs[i];
    c.tabCount = static_cast<int32_t>(k.tabs.size());
    c.leftMargin = k.left;
    c.cursorX = k.cursor;
    c.rightMargin = k.right;
    qzTextLayout l;
    ASSERT_EQ(Layout(c, &l, QZ_TEXT_PRINT, false, true), 0);
    EXPECT_EQ(Runs(l), k.runs) << k.left << " " << k.cursor << " " << k.right;
    EXPECT_EQ(*c.tabStops, k.stops);
    // The kept tables decide a second layout, whatever the margin says now.
    c.rightMargin = 50;
    ASSERT_EQ(Layout(c, &l, QZ_TEXT_PRINT), 0);
    EXPECT_EQ(Runs(l), k.runs);
  }
}

TEST_F(TextLayoutTest, ThePenAndTheLastLineAfterTheText) {
  qzTextContent c = Content("ab\n");
  c.cursorX = 16;
  c.rightMargin = 639;
  qzTextLayout l;
  ASSERT_EQ(Layout(c, &l, QZ_TEXT_PRINT), 0);
  // The newline takes the pen back to the margin and not to the cursor's 16. Without it, below,
  // the pen ends at 16 + 2 * 8 = 32.
  EXPECT_EQ(l.penX, 0);
  EXPECT_EQ(l.lastLineY, 8);  // the pen's line after the newline
  qzTextContent d = Content("ab");
  d.cursorX = 16;
  d.rightMargin = 639;
  ASSERT_EQ(Layout(d, &l, QZ_TEXT_PRINT), 0);
  EXPECT_EQ(l.penX, 32);
  EXPECT_EQ(l.lastLineY, 0);
}

TEST_F(TextLayoutTest, AntiAliasedTextNeedsAFontThatCanDrawIt) {
  qzTextContent c = Content("x");
  c.style.flags |= QZ_TEXT_ANTIALIAS;
  qzTextRenderResult r;
  EXPECT_EQ(LayoutAndRenderText(&c, QZ_TEXT_TEXTOUT, false, false, false, &r, nullptr, nullptr, L),
            kErrFontNotAntiAliased);
}

// --- through the renderer -------------------------------------------------------------------------------------

class TextImageTest : public TextLayoutTest {
 protected:
  // Takes the content by reference so that a test can change its text and render again with the
  // same margins and cursor.
  qzTextRenderResult Render(qzTextContent& c, int32_t type = QZ_TEXT_TEXTOBJECT) {
    qzTextRenderResult r;
    EXPECT_EQ(LayoutAndRenderText(&c, type, false, false, false, &r, nullptr, nullptr, L), 0) << c.text;
    return r;
  }
};

TEST_F(TextImageTest, AOneLinePrintBeginsAtTheTextAndAMultiLineOneAtTheMargin) {
  qzTextContent c = Content("ab");
  c.cursorX = 100;
  c.rightMargin = 639;
  qzTextRenderResult r = Render(c, QZ_TEXT_PRINT);
  // With a single line the picture starts at the cursor and is as wide as its text.
  EXPECT_EQ(r.startX, 100);
  EXPECT_EQ(r.fullWidth, 16);
  EXPECT_EQ(r.xOffset, 0);
  c.text = "ab\ncd";
  r = Render(c, QZ_TEXT_PRINT);
  EXPECT_EQ(r.startX, 0);
  // The second line starts at the margin, so the picture must too, and it spans the cursor's 100
  // plus 16 for ab. The height is two lines of 8 and one row more.
  EXPECT_EQ(r.fullWidth, 116);
  EXPECT_EQ(r.height, 17);
}

TEST_F(TextImageTest, EmptyTextIsOneBlankAndANewlineOnlyOneColumn) {
  qzTextContent c = Content("");
  qzTextRenderResult r = Render(c);
  // An empty text is treated as a blank and gets a full cell, 8 wide and 8 + 1 high. The lone
  // newline below gives the smallest picture, a single column without the extra row.
  EXPECT_EQ(r.fullWidth, 8);
  EXPECT_EQ(r.height, 9);
  c.text = "\n";
  r = Render(c);
  EXPECT_EQ(r.fullWidth, 1);
  EXPECT_EQ(r.visibleWidth, 1);
  EXPECT_EQ(r.height, 8);
  ASSERT_TRUE(r.bitmap);
  EXPECT_EQ(r.bitmap->width, 1);
  EXPECT_EQ(r.bitmap->height, 8);
  EXPECT_TRUE(r.mask);
  EXPECT_FALSE(r.alpha);
  EXPECT_EQ(r.xOffset, 0);
  EXPECT_EQ(r.yOffset, 0);
}

TEST_F(TextImageTest, AWrapWidthLimitsTheVisibleWidth) {
  qzTextContent c = Content("abcdefgh ij", 20);
  qzTextRenderResult r = Render(c, QZ_TEXT_TEXTOUT);
  // The first word is too wide to wrap, so with its blank the line is 9 * 8 = 72 wide. Only the
  // visible width is held to the 20 asked for.
  EXPECT_EQ(r.fullWidth, 72);
  EXPECT_EQ(r.visibleWidth, 20);
  EXPECT_EQ(r.height, 17);
}

TEST_F(TextImageTest, CentredLinesMoveByHalfTheInkDifferenceRoundedDown) {
  // Lines of ink right 9 and 24: the short one moves right by 7.
  qzTextStyle s;
  s.font = GetBuiltInFont();
  std::vector<qzTextRun> runs(2);
  runs[0].text = "a";
  runs[0].x = 1;
  runs[1].text = "abc";
  runs[1].y = 8;
  for (qzTextRun& r : runs) {
    r.style = s;
    // Runs made by hand carry no metrics, and the renderer needs them to find where each line's
    // ink ends.
    ASSERT_EQ(MeasureStyledText(r.text, &r.metrics, s), 0);
  }
  qzTextRenderResult res;
  ASSERT_EQ(RenderTextRuns(0, 0, false, QZ_POS_CENTER, false, runs, &res), 0);
  // The difference is 24 - 9 = 15 and half of it, rounded down, is 7, so x goes from 1 to 8. The
  // longest line stays where it is.
  EXPECT_EQ(runs[0].x, 8);
  EXPECT_EQ(runs[1].x, 0);
  // Rendering moved the run in place, so its x is put back before the next alignment.
  // Right-aligned it takes the whole difference, 1 + 15 = 16.
  runs[0].x = 1;
  ASSERT_EQ(RenderTextRuns(0, 0, false, QZ_POS_RIGHT, false, runs, &res), 0);
  EXPECT_EQ(runs[0].x, 16);
}

TEST_F(TextImageTest, ShadowAndEdgeReachLeftAndAbove) {
  struct Case {
    const char* text;
    int32_t x, y, w, h;
  };
  // Without effects ab is 16 x 9. Directions go clockwise from 0 at the top, so 7 is up and left,
  // and 9 counts as 3. A shadow adds its size on the sides it falls to; an edge adds on all four,
  // 16 + 4 by 9 + 4. Together they add up: -2 - 3 = -5 and 20 + 3 = 23.
  const Case cases[] = {
      {"[shadow=0,3,7]ab", -3, -3, 19, 12},
      {"[shadow=0,3,0]ab", 0, -3, 16, 12},
      {"[shadow=0,3,1]ab", 0, -3, 19, 12},
      {"[shadow=0,3,2]ab", 0, 0, 19, 9},
      {"[shadow=0,3,3]ab", 0, 0, 19, 12},
      {"[shadow=0,3,4]ab", 0, 0, 16, 12},
      {"[shadow=0,3,5]ab", -3, 0, 19, 12},
      {"[shadow=0,3,6]ab", -3, 0, 19, 9},
      {"[shadow=0,3,9]ab", 0, 0, 19, 12},
      {"[edge=0,2]ab", -2, -2, 20, 13},
      {"[edge=0,2][shadow=0,3,7]ab", -5, -5, 23, 16},
  };
  for (const Case& k : cases) {
    qzTextContent c = Content(k.text);
    qzTextRenderResult r = Render(c);
    EXPECT_EQ(r.xOffset, k.x) << k.text;
    EXPECT_EQ(r.yOffset, k.y) << k.text;
    EXPECT_EQ(r.fullWidth, k.w) << k.text;
    EXPECT_EQ(r.height, k.h) << k.text;
  }
}

TEST_F(TextImageTest, ATransparentColourGivesAnAlphaPlaneAndNoMask) {
  // The top byte of the colour is its transparency: 0x80 is 128, which leaves an alpha of 255 -
  // 128 = 127 for the glyph's pixels.
  qzTextContent c = Content("[color=$80FFFFFF]A");
  qzTextRenderResult r = Render(c);
  ASSERT_TRUE(r.alpha);
  EXPECT_FALSE(r.mask);
  int opaque = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.fullWidth; ++x) {
      // Rows are bytesPerRow apart, which need not equal the picture's width.
      const uint8_t a = r.alpha->data[y * r.alpha->bytesPerRow + x];
      EXPECT_TRUE(a == 0 || a == 127) << int(a);
      opaque += a == 127;
    }
  EXPECT_GT(opaque, 0);
}

TEST_F(TextImageTest, MeasureOnlyGivesTheBoxWithoutPixels) {
  qzTextContent c = Content("[edge=0,2]ab");
  qzTextRenderResult r;
  // The second of the three flags asks for measures only. The box still includes the edge, 16 + 2
  // * 2 = 20.
  ASSERT_EQ(LayoutAndRenderText(&c, QZ_TEXT_TEXTOUT, false, true, false, &r, nullptr, nullptr, L), 0);
  EXPECT_EQ(r.fullWidth, 20);
  EXPECT_FALSE(r.bitmap);
  EXPECT_FALSE(r.mask);
}

TEST_F(TextImageTest, ALineBeyondThePictureCapIsOutOfMemory) {
  // Without a wrap width this is a single line of 20000 * 8 = 160000 pixels. The call must fail as
  // a whole and leave no bitmap in the result.
  qzTextContent c = Content(std::string(20000, 'x'));
  qzTextRenderResult r;
  EXPECT_EQ(LayoutAndRenderText(&c, QZ_TEXT_TEXTOUT, false, false, false, &r, nullptr, nullptr, L), kErrOutOfMemory);
  EXPECT_FALSE(r.bitmap);
}

TEST_F(TextImageTest, StylesOfTheBuiltInFontMeasure) {
  struct Case {
    uint32_t flags;
    int32_t minX, maxX, advance;
  };
  // Bold adds one column on the right. Bold and italic add up, 15 + 1 + 3 = 19, and the advance
  // grows by the same 4 to 20. The width stays at the bare 16 throughout, so code that needs the
  // room a style takes must read minX and maxX.
  const Case cases[] = {
      {QZ_TEXT_NORMAL, 0, 15, 16},
      {QZ_TEXT_BOLD, 0, 16, 17},
      {QZ_TEXT_ITALIC, -1, 18, 19},  // baseline 6: +3 right; height 8: -1 left
      {QZ_TEXT_BOLD | QZ_TEXT_ITALIC, -1, 19, 20},
      {QZ_TEXT_UNDERLINED, 0, 15, 16},
  };
  for (const Case& k : cases) {
    qzTextStyle s;
    s.font = GetBuiltInFont();
    s.flags = k.flags;
    qzTextMetrics m;
    ASSERT_EQ(MeasureStyledText("ab", &m, s), 0);
    EXPECT_EQ(m.width, 16);
    EXPECT_EQ(m.height, 8);
    EXPECT_EQ(m.minX, k.minX) << k.flags;
    EXPECT_EQ(m.maxX, k.maxX) << k.flags;
    EXPECT_EQ(m.advance, k.advance) << k.flags;
  }
}

}  // namespace
