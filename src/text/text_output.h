// Text output: the fast path that prints plain text line by line straight into the display's buffers, and the
// transformed form of a rendered text image. RenderFormattedText (text_engine.h) is built on them.
#pragma once

#include <cstdint>
#include <string_view>

#include "graphics/bitmap.h"
#include "text/text_records.h"

struct qzLayer;
struct qzLayerTransform;

// What the one pass over a text finds out.
struct qzTextScan {
  int32_t lines = 1;       // 1 + the number of newlines
  bool hasTab = false;     // a tab character
  bool multiLine = false;  // a newline followed by more text
  bool hasTag = false;     // a "[" that does not start "[["
};
qzTextScan ScanText(std::string_view text);

// Whether the fast path draws the content: plain left-aligned text in a plain style, no transform and no line-break
// table, into a selected bitmap without planes or a display without layers, fitting its wrap width or right margin.
bool FastPathApplies(const qzTextContent& content, int32_t type, const qzTextScan& scan, const qzFont& font,
                     bool identity);

// The fast path for TEXTOUT and PRINT: the text at (x, y) (PRINT: the display's cursor), line by line, with the
// font's render operation in the colour, into the current output. PRINT moves the display's cursor. 0, or the
// font's error (lines drawn before it stay).
int PrintTextLines(int32_t type, int32_t x, int32_t y, std::string_view text, uint32_t colour, const qzFont& font,
                   bool antialias, int32_t lineCount, int32_t leftMargin);

// Brings a rendered text image into its transformed form. With `scaled` (the font was already scaled to the plain,
// non-negative scale of the transform) the image stays and only its place is worked out (for a layer against the
// size of its source stage); otherwise ApplyImageTransform makes new images and *replaced is set. On entry (x, y)
// and the size are the image's place; on return the transformed ones. 0 or the transform's error (images kept).
int TransformTextImage(qzBitmapPtr* bitmap, qzPlanePtr* mask, qzPlanePtr* alpha, int32_t* x, int32_t* y, int32_t* width,
                       int32_t* height, const qzLayerTransform& transform, bool scaled, const qzLayer* layer,
                       bool* replaced);
