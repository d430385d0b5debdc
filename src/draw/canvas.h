// Coverage canvases: 8-bit one-channel images, rows padded to 4 bytes, created zeroed, into which lines, closed
// outlines and filled polygons are drawn with value 255 (antialiased edges get values between). The only door to
// the drawing functions of the image library; a failing call leaves the canvas as it was.
#pragma once

#include <cstdint>
#include <span>

#include "base/memory.h"
#include "graphics/polygon_mask.h"

struct qzCanvas {
  qzMemoryPtr<uint8_t> data;
  int32_t width = 0, height = 0;
  int32_t stride = 0;  // bytes per row, a multiple of 4
  bool drawn = false;  // something was drawn since it was made

  uint8_t* Row(int32_t y) { return data.get() + static_cast<int64_t>(y) * stride; }
  const uint8_t* Row(int32_t y) const { return data.get() + static_cast<int64_t>(y) * stride; }
};

// A zeroed canvas of width x height; false (and an empty canvas) when the size is below 1, past the picture cap,
// or memory is short.
bool CreateCanvas(int32_t width, int32_t height, qzCanvas* canvas);
void FreeCanvas(qzCanvas* canvas);

// Thickness 1..255; anything else draws nothing.
void DrawCanvasLine(qzCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool antialias,
                    int32_t thickness);
// Thickness 0 fills the polygon; 1..255 draws its closed outline (the first segment from the last point to the
// first); anything else, or fewer than two points, draws nothing.
void DrawCanvasPolygon(qzCanvas* canvas, std::span<const qzPoint> points, bool antialias, int32_t thickness);
