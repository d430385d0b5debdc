// The box and line renderers: plain boxes and thin lines straight into the output when nothing forces a bitmap,
// rectangle fills into a box bitmap when shadow, edge, transparency, clipping or sprites need one, and the shape
// renderer for everything rounded, turned, antialiased or thick.
#pragma once

#include <cstdint>

#include "base/pixels.h"
#include "draw/shape.h"

int DrawBoxShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y, int32_t width,
                 int32_t height, uint32_t colour, int32_t roundLevel, qzLayerTransform* transform,
                 qzLayerOptions* options, int flags);

// x and y are the smaller of the x and of the y coordinates as passed: the content's given position.
int DrawLineShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, uint32_t colour, int32_t thickness, qzLayerTransform* transform,
                  qzLayerOptions* options, int flags);

// Sides of a directly drawn box that the clip rectangle cut, which its frame leaves out.
struct qzSideClip {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
};

struct qzDisplay;
// The one-pixel frame of a rectangle: into the bitmap, or into the current display's window when no bitmap is
// given; into the mask with the mask mode and into the alpha plane with the level, each when given. With a
// transparency every pixel is tinted exactly once.
void DrawBoxFrame(qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                  const qzSideClip& sides, uint32_t colour, int32_t transparency, int32_t alphaLevel, int32_t maskMode);

// Clips the segment (a1, b1)-(a2, b2) to low <= a <= high; false when nothing is left. Ends beyond a bound move
// onto it, their other coordinate moved along the line (truncated).
bool ClipLineToRect(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t low, int32_t high);
