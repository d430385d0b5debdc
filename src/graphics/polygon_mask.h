// Shapes as 1-bit masks: the outline of an elliptic arc or pie from integer sine and cosine tables, one step of
// polygon clipping against the edge of a rectangle, and the even-odd fill of a polygon into a mask plane. Shaped
// wipes build an outline, clip it against the four edges of their area and fill it; transformed clip regions fill
// the turned corners of their box.
#pragma once

#include <cstdint>
#include <span>

#include "base/pixels.h"

struct qzPoint {
  int32_t x = 0, y = 0;
  friend bool operator==(const qzPoint&, const qzPoint&) = default;
};

// 1024 x sin(d degrees) and 1024 x cos(d degrees), truncated toward zero from the exact values (sin 30 = 512,
// cos 120 = -512). Any whole number of degrees; it is taken modulo 360.
int32_t Sine1024(int32_t degrees);
int32_t Cosine1024(int32_t degrees);

// The number of points MakeArcPoints writes for start..end: 361 for the full circle 0..360, end - start + 3
// otherwise (3 when start > end).
int32_t ArcPointCount(int32_t start, int32_t end);

// The outline of the arc from `start` to `end` degrees (both included, clockwise on the screen from 3 o'clock) of
// the ellipse in the (2 rx + 1) x (2 ry + 1) box at (0, 0), one point per degree. Unless it is the full circle 0..360
// (whose last point repeats its first), the outline is closed as a pie through the centre (rx, ry) and back to the
// start point. Returns the number of points written: ArcPointCount(start, end), or 0 with nothing written when `out`
// has less room than that.
int32_t MakeArcPoints(std::span<qzPoint> out, int32_t rx, int32_t ry, int32_t start, int32_t end);

// Edges of ClipPolygonEdge: what lies inside each.
enum : int32_t {
  QZ_CLIP_LEFT = 0,    // x >= c
  QZ_CLIP_TOP = 1,     // y >= c
  QZ_CLIP_RIGHT = 2,   // x <= c
  QZ_CLIP_BOTTOM = 3,  // y <= c
};

// One step of Sutherland-Hodgman clipping: the closed polygon of the first n points of `in` cut against the line
// x = c or y = c of `edge`, written to `out`; returns the number of points written, at most 2 n. `in` needs room
// for n + 1 points (the first is repeated behind the last) and `out` for 2 n. Nothing is written and 0 returned for
// n below 1, an unknown edge, or arrays smaller than that.
int32_t ClipPolygonEdge(int32_t n, std::span<qzPoint> in, std::span<qzPoint> out, int32_t c, int32_t edge);

// Sets the bits inside the polygon (even-odd rule, scanline by scanline) in the mask plane; it never clears a bit.
// `crossings` is work room of one integer per point. Spans and rows outside the plane are cut away, so a polygon
// need not lie inside it; with too little work room nothing is drawn.
void FillMaskPolygon(qzPlane* mask, std::span<const qzPoint> points, std::span<int32_t> crossings);
