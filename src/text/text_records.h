// The text engine's records that other subsystems read: fonts and text objects, with the text content a text
// object was made from.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "graphics/bitmap.h"
#include "graphics/output.h"
#include "graphics/placement.h"
#include "graphics/transform.h"

struct qzSystemFont;      // the platform's part of a system font
struct qzBitmapFontData;  // glyphs of a bitmap font

// Font kinds.
inline constexpr int32_t QZ_FONT_MONOCHROME = 0;
inline constexpr int32_t QZ_FONT_COLOUR = 1;
inline constexpr int32_t QZ_FONT_SYSTEM = 2;

// One typeface at one pixel size. The system-font layer fills a system font's fields when it opens it and frees
// only its qzSystemFont; the record belongs to the text engine.
struct qzFont {
  char name[2048];                       // Latin-1: the name it was opened under
  int32_t size;                          // pixels, as asked for
  int32_t scaledHeight, scaledBaseline;  // what layout uses
  int32_t height, baseline;              // unscaled; the baseline counts the rows above the baseline row
  int32_t kind;                          // QZ_FONT_*
  int32_t scalable;
  int32_t style;
  int32_t antialias;  // able to draw anti-aliased text
  double scaleX, scaleY;
  qzSystemFont* systemFont;      // kind 2
  qzBitmapFontData* bitmapFont;  // kinds 0 and 1
  qzBitmapPtr colourBitmap;      // kind 1: the glyph pixels
  qzPlanePtr colourMask;
};

// A text's extent: the advance, the line height and the ink box relative to the pen on the baseline row
// (inclusive on all sides), then what the style adds. The font's measure fills the first six fields;
// MeasureStyledText the rest.
struct qzTextMetrics {
  int32_t width = 0, height = 0;
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  int32_t advance = 0;                               // the larger of maxX + 1 and width
  int32_t top = 0, bottom = 0, left = 0, right = 0;  // shadow and edge: top and left 0 or negative
};

// The current text style, copied into every text record the library makes.
struct qzTextStyle {
  uint32_t flags = 1;          // QZ_TEXT_* (fonts.h)
  uint32_t colour = 0xFFFFFF;  // 0xTTRRGGBB, top byte a transparency
  uint32_t shadowColour = 0;
  uint32_t edgeColour = 0x93DD;
  int32_t shadowSize = 4;        // 1..64
  uint32_t shadowDirection = 3;  // 0..7, clockwise from north
  int32_t edgeSize = 2;          // 1..64
  qzFont* font = nullptr;
};

// The rectangle drawing is cut to.
struct qzTextClip {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// A numbered font of OpenFont; the font itself belongs to the font cache.
struct qzFontObject {
  qzFontObject* next = nullptr;
  qzObjectId id;
  qzFont* font = nullptr;
};

// What a text draw call, a text object or a text layer lays out: the text with its tags and everything its layout
// depends on. The position and size are the layer copy's; the line-break and tab-stop tables, once kept by a build
// of a layer's transformed stage, fix the layout of every later redraw.
struct qzTextContent {
  int32_t givenX = 0, givenY = 0;
  int32_t width = 0, height = 0;
  qzTextStyle style;
  std::string text;
  int32_t align = QZ_POS_LEFT;       // QZ_POS_LEFT, QZ_POS_CENTER or QZ_POS_RIGHT
  int32_t cursorX = 0, cursorY = 0;  // PRINT only
  int32_t leftMargin = 0;            // PRINT only
  int32_t rightMargin = 0;           // PRINT: the right margin; TEXTOUT and TEXTOBJECT: the wrap width, 0 none
  std::array<int32_t, 32> tabs{};    // PRINT only: ascending, in output coordinates
  int32_t tabCount = 0;
  std::optional<std::vector<int32_t>> lineBreaks;  // word indices a line breaks before
  std::optional<std::vector<int32_t>> tabStops;    // per tab: the tab position's index, -1 the tab ended the line
};

// A text rendered once into an image that scripts display like a brush.
struct qzTextObject {
  qzTextObject* next = nullptr;
  qzObjectId id;
  qzSharedBitmap bitmap;
  qzSharedPlane mask, alpha;
  int32_t width = 0, height = 0;
  int32_t baseWidth = 0, baseHeight = 0;  // the size when created: what scaling starts from
  int32_t xOffset = 0, yOffset = 0;       // 0 or negative: how far the image reaches left of and above its place
  int32_t locked = 0;
  int32_t pendingFree = 0;  // freed or replaced while layers still show it
  std::unique_ptr<qzTextContent> text;
  qzLayerTransform transform{};
};
