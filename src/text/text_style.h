// The text library's state beside the fonts: the current text style (GetTextStyle, ClampTextStyle in
// text_engine.h) and the word-wrap table buffer that TextOut fills from a script's table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "text/text_records.h"

struct qzDisplay;
struct qzVmState;

// Entries of the word-wrap table buffer.
inline constexpr int32_t kWordWrapTableEntries = 32768;

// The current style back to the library's defaults, in the built-in font (or none before it exists).
void ResetTextStyle();
// The word-wrap table buffer, made on first use: empty when out of memory.
std::span<int32_t> WordWrapTableBuffer();
// Frees the buffer (library close).
void FreeWordWrapTableBuffer();

// The current font, and a font made current: the style's font with it, and the style flags back to NORMAL.
qzFont* CurrentTextFont();
void UseTextFont(qzFont* font);
// A copy of the current style with the current font, for a text content.
qzTextStyle CurrentTextStyle();

// The extent of a raw text (tags not parsed) in the current style; an empty text is all zero without measuring.
int MeasureTextInStyle(std::string_view text, qzTextMetrics* metrics);
// What TextExtent reports of a measure: the ink box with the style's extensions, the width and the height.
struct qzTextExtent {
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0, width = 0, height = 0;
};
qzTextExtent ExtentOf(const qzTextMetrics& m);

// SetFontStyle: style with the NORMAL bit makes the flags exactly NORMAL; exactly SHADOW takes the shadow colour,
// size and direction from `values` (count of them given), exactly EDGE the edge colour and size; any other style
// with values is kErrTooManyArguments. The style bits are then added and the sizes kept in range.
int ChangeTextStyle(qzTextStyle* style, uint32_t bits, int valueCount, const uint32_t values[3]);

// A tab position inserted in order after equal ones: kErrInternalLimitEncountered at 32 tabs,
// kErrNegativeCoordinates for a negative one.
int AddTabPosition(qzDisplay* display, int32_t x);
// The cursor to (x, y); an x outside the margins goes to the left margin. Position constants are refused
// (kErrCoordinateConstantsNotAllowed).
int LocateCursor(qzDisplay* display, int32_t x, int32_t y);
// The margins within the output's width (left below right, before and after the cut, else kErrWrongUsage); the
// cursor goes to (left, 0).
int SetTextMargins(qzDisplay* display, int32_t outputWidth, int32_t left, int32_t right);

// Prints the text at the display's cursor within its margins and tabs (tags on unless raw); the cursor moves on.
int PrintAtCursor(qzVmState* vm, std::string_view text, bool raw);
