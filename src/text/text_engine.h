// The text engine: a text with inline format tags becomes styled runs, the runs one image, and the image reaches
// its caller (a text object, a layer or the current output).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/bitmap.h"
#include "text/text_records.h"

struct qzVmState;
struct qzLayer;
struct qzLayerOldRect;  // draw/shape.h
struct qzLayerTransform;
struct qzLayerOptions;

// Kinds of text draw calls (their layer types).
inline constexpr int32_t QZ_TEXT_TEXTOBJECT = 8;
inline constexpr int32_t QZ_TEXT_TEXTOUT = 9;
inline constexpr int32_t QZ_TEXT_PRINT = 11;

// Flags of RenderFormattedText.
inline constexpr int QZ_TEXT_FLAG_HIDDEN = 1;
inline constexpr int QZ_TEXT_FLAG_REPLACE = 8;        // redraw the given layer in place
inline constexpr int QZ_TEXT_FLAG_IN_STAGE = 16;      // build a layer's transformed stage
inline constexpr int QZ_TEXT_FLAG_TO_IMAGE = 32;      // with 16: hand the transformed planes back in the image
inline constexpr int QZ_TEXT_FLAG_SCALE_CURSOR = 64;  // with 16, for the display's scaling stage

// One styled piece of one line, owned by one engine call. The text points into the call's buffer of visible
// characters.
struct qzTextRun {
  std::string_view text;
  int32_t x = 0, y = 0;  // the pen's x, the top of the run's line; the first line has y 0
  qzTextMetrics metrics;
  qzTextStyle style;
};

// What the run renderer makes: exactly one of mask and alpha is set (none when only measuring).
struct qzTextRenderResult {
  qzBitmapPtr bitmap;
  qzPlanePtr mask, alpha;
  int32_t xOffset = 0, yOffset = 0;  // 0 or negative
  int32_t visibleWidth = 0, fullWidth = 0, height = 0;
  int32_t startX = 0;
};

// The image handed to text objects.
struct qzTextImage {
  qzBitmapPtr bitmap;
  qzPlanePtr mask, alpha;
  int32_t width = 0, height = 0;
  int32_t xOffset = 0, yOffset = 0;  // 0 or negative: how far shadow, edge or italic reach left and up
};

// The style's font, the built-in one when the style names none.
const qzFont* FontOf(const qzTextStyle& style);

// The font's measure of the text in the style, with the style's corrections (bold and italic of bitmap fonts, the
// advance, shadow and edge extensions).
int MeasureStyledText(std::string_view text, qzTextMetrics* metrics, const qzTextStyle& style);

// Draws the runs (all in the font of the first) into one image; with measureOnly only the box is computed.
// Returns 0 or kErrOutOfMemory.
int RenderTextRuns(int32_t wrapWidth, int32_t startX, bool antialias, int32_t align, bool measureOnly,
                   std::span<qzTextRun> runs, qzTextRenderResult* result);

// Lays the content out in styled runs in the content's style and font (tags unless raw, words, wrap, tabs,
// margins, trailing blanks) and renders them; with measureOnly only the box is computed. The line-break and tab-stop
// tables are made when the content has none, and stay in it only with keepTables. A text of no runs gives a
// one-pixel-wide image of the font's height. penX receives the pen after the last character in the layout frame
// (for PRINT relative to the left margin), lastLineY the y of the last line. Returns 0, the tag parser's error or
// kErrOutOfMemory. "#NAME" values in tags are the constants of `vm`; without one they are not found.
int LayoutAndRenderText(qzTextContent* content, int32_t type, bool raw, bool measureOnly, bool keepTables,
                        qzTextRenderResult* result, int32_t* penX, int32_t* lastLineY, qzVmState* vm = nullptr);

// The one entry of all text drawing.
int RenderFormattedText(qzVmState* vm, qzLayer* layer, const qzLayerOldRect* oldRect, qzTextContent* content,
                        int32_t type, bool raw, const qzLayerTransform& transform, const qzLayerOptions* options,
                        int flags, qzTextImage* image);

// The current text style of the text library.
qzTextStyle* GetTextStyle();
// Shadow and edge sizes into 1..64; a shadow direction above 7 becomes 3.
void ClampTextStyle(qzTextStyle* style);
