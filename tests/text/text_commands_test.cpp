// The text library's commands through the VM on a null-backend display: a table of the errors they give, the
// cursor, margins, tabs and style commands, measures in the built-in font, and Print and TextOut pixels against an
// independent model made from the glyph source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "text/fonts.h"
#include "text/print_model.h"
#include "text/text_engine.h"
#include "text/text_style.h"
#include "vm/api.h"

namespace {

using Arg = DisplayArg;

// Positions below zero that carry a meaning of their own. They still count with an offset added:
// kTop + 10 is -69990, and the error table expects Locate to refuse it just like a bare constant.
constexpr double kCenter = -100000, kLeft = -90000, kBottom = -60000, kTop = -70000;
// Style bits as a script passes them. They are added together, so kShadow + kEdge is 96 and names
// both styles at once.
constexpr double kShadow = 32, kEdge = 64, kBold = 2, kAntialias = 16;

// Runs commands by name on display 1 and then looks at the display's fields, its background bitmap
// or its window. MakeDisplay must come first, because the text commands draw on the open display
// and D() looks up number 1.
class TextCommands : public DisplayFixture {
 protected:
  // The background colour is 0, so pixels that are not 0 can be taken as drawn text by the tests
  // that count them.
  void MakeDisplay(int32_t w = 64, int32_t h = 24) {
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(w)}, {S("height"), N(h)}, {S("color"), N(0)}}});
    Ok("OpenDisplay", {N(1)});
  }
  qzDisplay* D() { return Display(1); }
  Pixels Background() { return PixelsOf(D()->buffers->background.get()); }
  // Holds for an unscaled window only, since the second check wants the window's pixels to be the
  // background's one for one. A scaled window has to be compared with its refresh alone.
  void ExpectWindowIsRefresh() {
    EXPECT_EQ(Shown(D()), Refreshed(D()));
    EXPECT_EQ(Shown(D()).rgb, Background().rgb);
  }
  double NumberAt(int index) { return VmToNumber(L, index); }
  // The table index must count from the bottom of the stack, as 1 does: the key is pushed before
  // the lookup, so an index from the top would name another slot. The last step drops the value
  // again, which lets calls follow one another on the same table.
  int32_t FieldOf(int table, const char* key) {
    VmPushString(L, key);
    VmGetTable(L, table);
    const int32_t v = static_cast<int32_t>(VmToNumber(L, -1));
    VmSetTop(L, -2);
    return v;
  }
};

// One command call and the code it must give. The name serves the failure message alone.
struct ErrorRow {
  const char* name;
  const char* command;
  std::vector<Arg> args;
  int code;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name with a failure;
// without it the row would appear as raw bytes.
void PrintTo(const ErrorRow& r, std::ostream* os) { *os << r.name; }

class TextErrors : public TextCommands, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(TextErrors, GiveTheirCode) {
  // The width matters to the row with margins 900 and 1000: on 32 pixels the right margin is cut
  // to 31, which leaves the left one beyond it.
  MakeDisplay(32, 24);
  const ErrorRow& r = GetParam();
  EXPECT_EQ(Run(r.command, r.args), r.code);
}

// No name generator is given, so the cases are numbered by position and a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, TextErrors,
    ::testing::Values(
        ErrorRow{"margins that do not ascend", "SetMargins", {N(5), N(5)}, kErrWrongUsage},
        ErrorRow{"margins the output's width turns round", "SetMargins", {N(900), N(1000)}, kErrWrongUsage},
        ErrorRow{"a cursor x at CENTER", "Locate", {N(kCenter), N(0)}, kErrCoordinateConstantsNotAllowed},
        ErrorRow{"a cursor x at LEFT", "Locate", {N(kLeft), N(0)}, kErrCoordinateConstantsNotAllowed},
        ErrorRow{"a cursor y at BOTTOM", "Locate", {N(0), N(kBottom)}, kErrCoordinateConstantsNotAllowed},
        ErrorRow{"a cursor y at TOP with an offset", "Locate", {N(0), N(kTop + 10)}, kErrCoordinateConstantsNotAllowed},
        ErrorRow{"a negative tab", "AddTab", {N(-1)}, kErrNegativeCoordinates},
        ErrorRow{"a tab with nothing", "AddTab", {}, kErrNotEnoughArguments},
        ErrorRow{"ResetTabs with an argument", "ResetTabs", {N(1)}, kErrTooManyArguments},
        ErrorRow{"BOLD with a value", "SetFontStyle", {N(kBold), N(1)}, kErrTooManyArguments},
        ErrorRow{
            "SHADOW and EDGE together with a value", "SetFontStyle", {N(kShadow + kEdge), N(1)}, kErrTooManyArguments},
        ErrorRow{"SetFontStyle with five arguments",
                 "SetFontStyle",
                 {N(kShadow), N(0), N(1), N(2), N(3)},
                 kErrTooManyArguments},
        ErrorRow{"Print of nothing", "Print", {}, kErrNotEnoughArguments},
        ErrorRow{"TextOut without a text", "TextOut", {N(0), N(0)}, kErrNotEnoughArguments},
        ErrorRow{
            "TextOut with a negative wrap width", "TextOut", {N(0), N(0), S("a"), N(kLeft), N(-1)}, kErrWrongUsage},
        ErrorRow{"a negative wrap width in the table",
                 "TextOut",
                 {N(0), N(0), S("a"), Arg{{S("wordwrap"), N(-5)}}},
                 kErrWrongUsage},
        ErrorRow{"a line-break table entry that is no number",
                 "TextOut",
                 {N(0), N(0), S("a b"), Arg{{S("wordwraptable"), Arg{{N(0), N(1)}, {N(1), S("x")}}}}},
                 kErrNumberExpectedInTable},
        ErrorRow{"TextHeight without its string", "TextHeight", {}, kErrNotEnoughArguments},
        ErrorRow{"SetFontColor with two colours", "SetFontColor", {N(1), N(2)}, kErrTooManyArguments}));

// The code alone would not tell which table was at fault, so the error state's text has to carry
// the field's name.
TEST_F(TextCommands, ALineBreakTableNamesItselfInItsError) {
  MakeDisplay();
  ASSERT_EQ(Run("TextOut", {N(0), N(0), S("a b"), Arg{{S("wordwraptable"), Arg{{N(0), S("one")}}}}}),
            kErrNumberExpectedInTable);
  EXPECT_STREQ(gErrorState.text, "wordwraptable");
}

TEST_F(TextCommands, ALineBreakTableHoldsAtMost32766Entries) {
  MakeDisplay();
  // Builds a table with the keys 0 to n - 1 and the value 0 throughout. The fields are pushed one
  // by one instead of being given in braces, so the table mark is set by hand.
  auto table = [](int n) {
    Arg t{};
    for (int i = 0; i < n; ++i) t.fields.push_back({N(i), Arg(N(0))});
    t.isTable = true;
    return t;
  };
  EXPECT_EQ(Run("TextOut", {N(0), N(0), S("a"), Arg{{S("wordwraptable"), table(32767)}}}),
            kErrInternalLimitEncountered);
  // One entry fewer must get past the limit. What the call then answers is left open, so the check
  // is for a different code and not for 0.
  EXPECT_NE(Run("TextOut", {N(0), N(0), S("a"), Arg{{S("wordwraptable"), table(32766)}}}),
            kErrInternalLimitEncountered);
}

TEST_F(TextCommands, TabsGoInOrderAfterEqualOnesUpToThirtyTwo) {
  MakeDisplay();
  // Given out of order and with a repeat: 50 goes before the first 100, and the second 100 is kept
  // as a tab of its own.
  Ok("AddTab", {N(100), N(50), N(100)});
  ASSERT_EQ(D()->tabCount, 3);
  EXPECT_EQ(std::vector<int32_t>(D()->tabs, D()->tabs + 3), (std::vector<int32_t>{50, 100, 100}));
  Ok("ResetTabs", {});
  EXPECT_EQ(D()->tabCount, 0);
  for (int i = 0; i < 31; ++i) Ok("AddTab", {N(i)});
  // The 32nd goes in, the 33rd is refused; a negative one after a good one leaves the good one.
  EXPECT_EQ(Run("AddTab", {N(7), N(8)}), kErrInternalLimitEncountered);
  EXPECT_EQ(D()->tabCount, 32);
  Ok("ResetTabs", {});
  // The arguments are taken one after another with no undoing: 3 is already stored when -3 fails,
  // so a failed call can still change the tabs.
  EXPECT_EQ(Run("AddTab", {N(3), N(-3)}), kErrNegativeCoordinates);
  ASSERT_EQ(D()->tabCount, 1);
  EXPECT_EQ(D()->tabs[0], 3);
}

TEST_F(TextCommands, LocateKeepsTheCursorWithinTheMargins) {
  MakeDisplay(64, 24);
  // Setting margins also moves the cursor to the new left margin, here from 0 to 8.
  Ok("SetMargins", {N(8), N(40)});
  EXPECT_EQ(D()->marginLeft, 8);
  EXPECT_EQ(D()->marginRight, 40);
  EXPECT_EQ(D()->cursorX, 8);
  EXPECT_EQ(D()->cursorY, 0);
  // 40 is the right margin itself and still lies inside.
  Ok("Locate", {N(40), N(13)});
  EXPECT_EQ(D()->cursorX, 40);
  EXPECT_EQ(D()->cursorY, 13);
  // One pixel past the right margin sends the cursor to the left margin, 8, and not to the nearest
  // allowed x, 40. The same happens below for 7, left of the margin. The y is taken as given, even
  // when negative.
  Ok("Locate", {N(41), N(2)});
  EXPECT_EQ(D()->cursorX, 8);
  EXPECT_EQ(D()->cursorY, 2);
  Ok("Locate", {N(7), N(-5)});
  EXPECT_EQ(D()->cursorX, 8);
  EXPECT_EQ(D()->cursorY, -5);
}

TEST_F(TextCommands, MarginsAreCutToTheOutput) {
  MakeDisplay(64, 24);
  // The right margin is the last column and not the width: 1000 becomes 64 - 1 = 63, and -10
  // becomes 0.
  Ok("SetMargins", {N(-10), N(1000)});
  EXPECT_EQ(D()->marginLeft, 0);
  EXPECT_EQ(D()->marginRight, 63);
  // A left margin beyond the output cannot pass the cut right margin.
  EXPECT_EQ(Run("SetMargins", {N(70), N(80)}), kErrWrongUsage);
  EXPECT_EQ(D()->marginLeft, 0);
  EXPECT_EQ(D()->marginRight, 63);
}

TEST_F(TextCommands, SetFontStyleReadsShadowAndEdgeOnlyWhenAlone) {
  MakeDisplay();
  // The pointer is taken once and read after each command, so the test also relies on the commands
  // changing this one record in place.
  qzTextStyle* s = GetTextStyle();
  EXPECT_EQ(s->flags, 1u);
  EXPECT_EQ(s->colour, 0xFFFFFFu);
  EXPECT_EQ(s->edgeColour, 0x93DDu);
  EXPECT_EQ(s->shadowSize, 4);
  EXPECT_EQ(s->shadowDirection, 3u);
  EXPECT_EQ(s->edgeSize, 2);
  Ok("SetFontStyle", {N(kShadow), N(0), N(4), N(5)});
  // Three arguments leave the direction out, so the 5 from the call before must survive while
  // colour and size change.
  Ok("SetFontStyle", {N(kShadow), N(0xFF0000), N(3)});
  EXPECT_EQ(s->shadowColour, 0xFF0000u);
  EXPECT_EQ(s->shadowSize, 3);
  EXPECT_EQ(s->shadowDirection, 5u);
  EXPECT_EQ(s->flags, 1u | 32u);
  // A size of 100 is cut to 64. The command cuts sizes to their range, where a text tag with a
  // size out of range is an error.
  Ok("SetFontStyle", {N(kEdge), N(0x123456), N(100)});
  EXPECT_EQ(s->edgeColour, 0x123456u);
  EXPECT_EQ(s->edgeSize, 64);
  Ok("SetFontStyle", {N(kEdge), N(1), N(1), N(1)});  // four arguments read nothing
  EXPECT_EQ(s->edgeColour, 0x123456u);
  EXPECT_EQ(s->edgeSize, 64);
  // The lower end of the same rule: size 0 becomes 1. Direction 9 is none of 0 to 7 and becomes 3,
  // the default.
  Ok("SetFontStyle", {N(kShadow), N(0), N(0), N(9)});
  EXPECT_EQ(s->shadowSize, 1);
  EXPECT_EQ(s->shadowDirection, 3u);
  // Styles add up over calls: 2 and 4 join the 32 and 64 set earlier, and the 1 of NORMAL stays
  // beside them.
  Ok("SetFontStyle", {N(kBold + 4)});
  EXPECT_EQ(s->flags, 1u | 2u | 4u | 32u | 64u);
  Ok("SetFontStyle", {N(1 + 8), N(5)});  // NORMAL wins, its values unread
  EXPECT_EQ(s->flags, 1u);
  Ok("SetFontColor", {N(0x01020304)});
  EXPECT_EQ(s->colour, 0x01020304u);
  Ok("SetFontStyle", {N(kBold)});
  // Choosing a font puts the flags back to NORMAL, dropping the bold set just before, but leaves
  // the colour alone.
  Ok("SetFont", {S("topaz"), N(8)});
  EXPECT_EQ(s->flags, 1u);
  EXPECT_EQ(s->colour, 0x01020304u);
}

TEST_F(TextCommands, TheBuiltInFontMeasuresEightByEight) {
  MakeDisplay();
  ASSERT_EQ(Run("TextWidth", {S("Hello")}), 0);
  EXPECT_EQ(NumberAt(1), 40);
  ASSERT_EQ(Run("TextWidth", {S("")}), 0);
  EXPECT_EQ(NumberAt(1), 0);
  ASSERT_EQ(Run("TextWidth", {S("[b]")}), 0);  // raw: the tag is three characters
  EXPECT_EQ(NumberAt(1), 24);
  for (const char* s : {"", "Hello", "g"}) {
    ASSERT_EQ(Run("TextHeight", {S(s)}), 0);
    EXPECT_EQ(NumberAt(1), 8);
  }
  // The box is measured from the pen on the baseline and its limits are inclusive. Five characters
  // cover x 0 to 39; with baseline 6 and height 8 the rows run from -6 to 1.
  ASSERT_EQ(Run("TextExtent", {S("Hello")}), 0);
  EXPECT_EQ(FieldOf(1, "minx"), 0);
  EXPECT_EQ(FieldOf(1, "maxx"), 39);
  EXPECT_EQ(FieldOf(1, "miny"), -6);
  EXPECT_EQ(FieldOf(1, "maxy"), 1);
  EXPECT_EQ(FieldOf(1, "width"), 40);
  EXPECT_EQ(FieldOf(1, "height"), 8);
  // An empty string has no box at all, although TextHeight above still gives the font's 8 for it.
  ASSERT_EQ(Run("TextExtent", {S("")}), 0);
  for (const char* k : {"minx", "maxx", "miny", "maxy", "width", "height"}) EXPECT_EQ(FieldOf(1, k), 0) << k;
}

TEST_F(TextCommands, TheExtentCountsShadowAndEdge) {
  MakeDisplay();
  Ok("SetFontStyle", {N(kShadow), N(0), N(3), N(6)});  // west
  ASSERT_EQ(Run("TextExtent", {S("ab")}), 0);
  EXPECT_EQ(FieldOf(1, "minx"), -3);
  EXPECT_EQ(FieldOf(1, "maxx"), 15);
  // The shadow stays on, so the edge grows around both: -3 - 2 = -5 on the left, 15 + 2 = 17 on
  // the right, -6 - 2 = -8 above and 1 + 2 = 3 below. The width keeps to the bare text, 2 * 8 =
  // 16.
  Ok("SetFontStyle", {N(kEdge), N(0), N(2)});
  ASSERT_EQ(Run("TextExtent", {S("ab")}), 0);
  EXPECT_EQ(FieldOf(1, "minx"), -5);
  EXPECT_EQ(FieldOf(1, "maxx"), 17);
  EXPECT_EQ(FieldOf(1, "miny"), -8);
  EXPECT_EQ(FieldOf(1, "maxy"), 3);
  EXPECT_EQ(FieldOf(1, "width"), 16);
}

TEST_F(TextCommands, AntialiasedTextNeedsAFontThatCanDrawIt) {
  MakeDisplay();
  Ok("SetFontStyle", {N(kAntialias)});
  EXPECT_EQ(Run("Print", {S("x")}), kErrFontNotAntiAliased);
  EXPECT_EQ(Run("TextOut", {N(0), N(0), S("x")}), kErrFontNotAntiAliased);
  // The refusal has to come before any drawing or cursor movement: the background is still all 0
  // and the cursor still at the margin.
  const Pixels p = Background();
  EXPECT_EQ(std::count(p.rgb.begin(), p.rgb.end(), 0u), static_cast<long>(p.rgb.size()));
  EXPECT_EQ(D()->cursorX, 0);
}

TEST_F(TextCommands, PrintAndTextOutDrawTheGlyphSourcesPixels) {
  MakeDisplay(96, 32);
  Ok("Print", {S("Hi]")});
  Ok("SetFontColor", {N(0x00FF80)});
  // NPrint joins its arguments with blanks, writes a nil as Nil and ends the line, which is why
  // the model is given "a 1 Nil" and a newline.
  Ok("NPrint", {S("a"), N(1), Nil()});
  Ok("Print", {S("[[x]]")});
  Ok("TextOut", {N(50), N(21), S("Zq\xA0\xAD\x81")});
  // Starts left of and above the display, so the picture also checks the clipping at both edges.
  Ok("TextOut", {N(-3), N(-2), S("cut")});
  // The model's commands are separated by newlines, so texts go in as hex; a newline or a byte
  // above 0x7F inside a text would otherwise upset the command list.
  const PrintModel m = RunPrintModel("display 96 32 000000\nprint " + Hex("Hi]") + "\ncolour 00ff80\nprint " +
                                     Hex("a 1 Nil\n") + "\nprint " + Hex("[[x]]") + "\ntextout 50 21 " +
                                     Hex("Zq\xA0\xAD\x81") + "\ntextout -3 -2 " + Hex("cut") + "\n");
  EXPECT_EQ(Background(), m.picture);
  EXPECT_EQ(D()->cursorX, m.cursorX);
  EXPECT_EQ(D()->cursorY, m.cursorY);
  ExpectWindowIsRefresh();
}

TEST_F(TextCommands, NPrintEndsOnTheLeftMarginOfTheNextLine) {
  MakeDisplay(96, 32);
  Ok("SetMargins", {N(16), N(95)});
  Ok("Locate", {N(24), N(4)});
  // The next line lies one font height down, 4 + 8 = 12, and begins at the margin, 16, not at the
  // 24 where the text began.
  Ok("NPrint", {S("ab")});
  EXPECT_EQ(D()->cursorX, 16);
  EXPECT_EQ(D()->cursorY, 12);
  Ok("Print", {S("c")});
  EXPECT_EQ(D()->cursorX, 24);
  EXPECT_EQ(D()->cursorY, 12);
}

TEST_F(TextCommands, AnAutoScaledWindowShowsTheTextScaled) {
  MakeDisplay(64, 24);
  Ok("SetDisplayAttributes", {Arg{{S("scalemode"), N(1)}, {S("scalewidth"), N(128)}, {S("scaleheight"), N(48)}}});
  ASSERT_TRUE(IsAutoScaled(D()));
  Ok("Print", {S("fast")});
  Ok("TextOut", {N(kCenter), N(12), S("mid")});
  // ExpectWindowIsRefresh does not fit here, as the window is 128 x 48 and the background 64 x 24.
  // The count below makes sure that the two equal pictures are not both blank.
  EXPECT_EQ(Shown(D()), Refreshed(D()));
  const Pixels window = Shown(D());
  EXPECT_EQ(window.width, 128);
  EXPECT_NE(std::count(window.rgb.begin(), window.rgb.end(), 0u), static_cast<long>(window.rgb.size()));
}

TEST_F(TextCommands, PrintIntoASelectedBrushUsesTheBrushsOwnMargins) {
  MakeDisplay(64, 24);
  Ok("CreateBrush", {N(3), N(40), N(16)});
  Ok("SelectBrush", {N(3)});
  // The margin follows the selected output: 40 - 1 = 39 for the brush, where the display's own
  // would be 63.
  EXPECT_EQ(D()->marginRight, 39);
  Ok("NPrint", {S("abcd")});
  Ok("Print", {S("e")});
  Ok("EndSelect", {});
  qzBrush* brush = nullptr;
  ASSERT_EQ(FindBrush({3, 0}, &brush, 0), 0);
  // The model has no brush, so a black display of the brush's size takes its place, and the
  // newline after abcd does NPrint's part.
  const PrintModel m = RunPrintModel("display 40 16 000000\nprint " + Hex("abcd\n") + "\nprint " + Hex("e") + "\n");
  EXPECT_EQ(PixelsOf(brush->bitmap.get()), m.picture);
}

}  // namespace
