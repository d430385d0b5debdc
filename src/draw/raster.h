// The shape rasteriser: the shadow, edge and fill passes of a prepared request into a new bitmap with its mask or
// alpha plane; one polygon, outline or line through the pixel writers; and the rectangle fills of the plain box.
#pragma once

#include <cstdint>
#include <span>

#include "base/pixels.h"
#include "graphics/bitmap.h"
#include "graphics/polygon_mask.h"

struct qzShape;
struct qzDrawStyle;
struct qzClipRegion;

// The images RenderShape hands out: a bitmap and either a mask or an alpha plane.
struct qzShapeImages {
  qzBitmapPtr bitmap;
  qzPlanePtr mask, alpha;
};

// Draws the request's passes: the shape and its edge at (west, north), the shadow at (east, south). Points are in
// the bitmap coordinates of their pass. 0, kErrOutOfMemory, or the texture brush's lookup or scaling error.
int RenderShape(qzShape& request, std::span<const qzPoint> fill, std::span<const qzPoint> edge, int32_t west,
                int32_t north, int32_t east, int32_t south, int32_t edgeWidth, int32_t edgeHeight, qzShapeImages* out);

// A line for FillPolygonSpans, in target coordinates.
struct qzSpanLine {
  int32_t x1, y1, x2, y2;
};

// What a pass draws into, and how.
struct qzSpanRequest {
  int32_t x = 0, y = 0, width = 0, height = 0;  // where the canvas goes, and its size
  qzBitmap* bitmap = nullptr;                   // may be null: then only the planes are written
  std::span<const qzPoint> points;
  uint32_t colour = 0;  // 0xRRGGBB
  int32_t transparency = 0;
  int32_t maskMode = 0;
  bool filled = false;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  const qzClipRegion* clip = nullptr;
  const qzBitmap* source = nullptr;  // its pixels replace the colour, at the same position
  const qzSpanLine* line = nullptr;
  int32_t lineThickness = 0;
  bool antialias = false;
  int32_t outlineThickness = 1;  // the style's thickness, for a polygon that is not filled
};

// Draws one polygon, closed outline or line: thin lines straight through the pixel writers, everything else
// through a coverage canvas composited at (x, y). Writes stay inside the bitmap and planes whatever the request
// says; a canvas that cannot be made draws nothing.
void FillPolygonSpans(const qzSpanRequest& request);

// Fills (or frames, one pixel wide) the rectangle in the bitmap, the mask (set) and the alpha plane (255 minus
// the transparency); each only when given. The colour is written, never blended.
void FillRectImage(qzBitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, qzPlane* mask, qzPlane* alpha,
                   uint32_t colour, int32_t transparency, bool filled);
