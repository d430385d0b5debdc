// The text engine's records that other subsystems read: fonts and text objects, with the text content a text
// object was made from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/records.h"
#include "graphics/bitmap.h"
#include "graphics/output.h"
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
// (inclusive on all sides).
struct qzTextMetrics {
  int32_t width = 0, height = 0;
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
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

// The text a text object (or a text layer) shows, with the font it was set in.
struct qzTextContent {
  qzFont* font = nullptr;
  std::string text;
  int32_t align = 0;
  int32_t wrapWidth = 0;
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
