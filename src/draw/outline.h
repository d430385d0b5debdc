// Outlines of the drawn shapes: closed point lists in the shape's own coordinates (its top-left corner at 0, 0),
// sampled from the shared sine and cosine tables in 16.16 fixed point, turned by the shape's matrix about its
// anchor point; and the outward offset of a polygon for its edge band.
#pragma once

#include <cstdint>
#include <span>

#include "draw/draw_style.h"

struct qzShape;

// The curve step in degrees for a radius: 90 up to 2, 30 up to 9, 18 up to 14, 5 from 15 on.
int32_t ArcStepForRadius(int64_t radius);

// The outline of the request's shape at width x height (the last point repeats the first); returns the number of
// points, 0 for an unknown type. Writes at most out.size() points.
int32_t MakeShapeOutline(const qzShape& request, int32_t width, int32_t height, std::span<qzPointD> out);

// Samples the ellipse of 16.16 centre and radii from `start` to `end` degrees (anticlockwise on the screen) into
// `out`: optionally the bounding box of the whole ellipse first, the arc, and the centre when `closeToCentre` and
// the arc is not a whole turn. With a matrix the points are turned about the centre and then moved so that the
// ellipse turns about its anchor point. Returns the number of points written (at least 2 when there is room).
int32_t MakeShapeArc(std::span<const double, 4> m, int64_t start, int64_t end, double anchorX, double anchorY,
                     std::span<qzPointD> out, int32_t step, bool closeToCentre, bool boundingBoxFirst, int64_t cx16,
                     int64_t cy16, int64_t rx16, int64_t ry16);

// The outline of a polygon's edge band: every corner of the closed outline moved outward along its bisector so that
// both sides move out by `edge`; a polygon with a corner of (nearly) no angle gets its bounding box grown by the
// edge instead. Returns the number of points (closed), at most points.size() + 1 and at most out.size().
int32_t MakePolygonEdge(std::span<const qzPointD> points, int32_t edge, std::span<qzPointD> out);
