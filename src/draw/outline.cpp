/*
 * Computes the point lists that the shape renderer rounds and fills: one outline per shape kind,
 * and the widened outline for a polygon's edge. MakeShapeOutline picks the method; curved shapes
 * go through MakeShapeArc, which samples an ellipse with the matrix already applied, while plain
 * boxes and polygons come back unturned. Output goes into a span of the caller, and writers pass a
 * running count along that stops growing when the span is full.
 */
#include "draw/outline.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/number.h"
#include "draw/shape.h"
#include "graphics/transform.h"

namespace {

double Length(double x, double y) { return std::sqrt(x * x + y * y); }

constexpr double kIdentity[4] = {1, 0, 0, 1};

bool IsIdentity(std::span<const double, 4> m) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

// Ceiling of a / b for a >= 0, b > 0.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Point c turned by the matrix about p, each offset truncated.
void TurnAbout(std::span<const double, 4> m, double px, double py, double cx, double cy, double* x, double* y) {
  const double dx = cx - px, dy = cy - py;
  *x = px + std::trunc(m[0] * dx + m[2] * dy);
  *y = py + std::trunc(m[1] * dx + m[3] * dy);
}

// Appends unless full; returns the new count.
int32_t Put(std::span<qzPointD> out, int32_t n, qzPointD p) {
  // When the span is full the point is dropped without an error and the count stays as it was.
  if (n < static_cast<int32_t>(out.size())) out[n++] = p;
  return n;
}

// Compares exactly, so a ring that already ends on its first point, or consists of one point, gets
// nothing added.
int32_t CloseOutline(std::span<qzPointD> out, int32_t n) {
  if (n > 0 && !(out[n - 1] == out[0])) n = Put(out, n, out[0]);
  return n;
}

// The returned span may refer to the caller's array m, which must live as long as the span is
// used.
std::span<const double, 4> MatrixOf(const qzShape& r, double m[4]) {
  if (!r.transform) return std::span<const double, 4>(kIdentity);
  m[0] = r.transform->m0;
  m[1] = r.transform->m1;
  m[2] = r.transform->m2;
  m[3] = r.transform->m3;
  return std::span<const double, 4>(m, 4);
}

// Joins four corner arcs; the straight sides arise where one arc's last point meets the next one's
// first. The radius is the level in percent of half the shorter side: 40 by 20 at level 50 gives
// 10 * 50 / 100 = 5.
int32_t RoundedBox(const qzShape& r, int32_t w, int32_t h, std::span<const double, 4> m, std::span<qzPointD> out) {
  const int32_t level = std::clamp(r.roundLevel, 0, 100);
  const int64_t R = static_cast<int64_t>(std::trunc(static_cast<double>(std::min(w, h) / 2) * level / 100));
  const int32_t step = ArcStepForRadius(R);
  const bool turned = !IsIdentity(m);
  const double bcx = w / 2, bcy = h / 2;
  struct Corner {
    double cx, cy;
    int32_t from, to;
  };
  const Corner corners[4] = {{static_cast<double>(R), static_cast<double>(R), 90, 180},
                             {static_cast<double>(R), static_cast<double>(h - 1 - R), 180, 270},
                             {static_cast<double>(w - 1 - R), static_cast<double>(h - 1 - R), 270, 360},
                             {static_cast<double>(w - 1 - R), static_cast<double>(R), 0, 90}};
  int32_t n = 0;
  for (const Corner& c : corners) {
    double cx = c.cx, cy = c.cy;
    // Corner centres are turned about the middle of the box, while each arc is turned about its
    // own centre by the anchor of 0.5 passed below.
    if (turned) TurnAbout(m, bcx, bcy, c.cx, c.cy, &cx, &cy);
    n += MakeShapeArc(m, c.from, c.to, 0.5, 0.5, out.subspan(n), step, false, false, static_cast<int64_t>(cx) * 65536,
                      static_cast<int64_t>(cy) * 65536, R * 65536, R * 65536);
  }
  n = CloseOutline(out, n);
  if (turned) {
    const double ax = std::trunc(w * r.transform->anchorx), ay = std::trunc(h * r.transform->anchory);
    double tx, ty;
    // Turning about the anchor instead of the middle differs only by a constant move, so the whole
    // ring is shifted by how far the anchor's turn carries the middle.
    TurnAbout(m, ax, ay, bcx, bcy, &tx, &ty);
    for (int32_t i = 0; i < n; ++i) {
      out[i].x += tx - bcx;
      out[i].y += ty - bcy;
    }
  }
  return n;
}

}  // namespace

// Small radii need few points. Each step divides 90, so quarter arcs are cut evenly, and the
// finest step gives 73 points for a full turn, far below the buffer's capacity.
int32_t ArcStepForRadius(int64_t radius) {
  if (radius <= 2) return 90;
  if (radius <= 9) return 30;
  if (radius <= 14) return 18;
  return 5;
}

// Centre and radii are 16.16 fixed point, and results are floored to whole pixels. Unless the span
// is empty or the step below 1, at least two points come back, even if all samples coincide.
int32_t MakeShapeArc(std::span<const double, 4> m, int64_t start, int64_t end, double anchorX, double anchorY,
                     std::span<qzPointD> out, int32_t step, bool closeToCentre, bool boundingBoxFirst, int64_t cx16,
                     int64_t cy16, int64_t rx16, int64_t ry16) {
  if (out.empty() || step < 1) return 0;
  const auto cosine = CosineTable();
  const auto sine = SineTable();
  const int64_t cx = cx16 >> 16, cy = cy16 >> 16;
  const int64_t ownW = 2 * (rx16 >> 16) + 1, ownH = 2 * (ry16 >> 16) + 1;
  double shiftX = 0, shiftY = 0;
  // The samples turn about the ellipse's own centre; this is the move that makes it a turn about
  // the anchor. Radius 10 doubled about anchor 0: the centre at 10 goes to 20, so the points shift
  // by 10.
  if (!IsIdentity(m)) {
    double mx, my, ax, ay;
    TurnAbout(m, static_cast<double>(ownW / 2), static_cast<double>(ownH / 2), static_cast<double>(cx),
              static_cast<double>(cy), &mx, &my);
    TurnAbout(m, std::trunc(ownW * anchorX), std::trunc(ownH * anchorY), static_cast<double>(cx),
              static_cast<double>(cy), &ax, &ay);
    shiftX = ax - mx;
    shiftY = ay - my;
  }
  // The angle loops of the sampler in closed form, so that huge angles neither overflow nor spin.
  if (start > end) std::swap(start, end);
  // Example: -30 to 30 becomes 330 to 390 here and, since the end passes 360, -30 to 30 again
  // below. The sampler then adds 360 to negative angles, so the sweep crosses 0 without a break.
  if (start < 0) {
    const int64_t k = CeilDiv(-start, 360);
    start += 360 * k;
    end += 360 * k;
  }
  if (end > 360) {
    const int64_t k = CeilDiv(end - 360, 360);
    start -= 360 * k;
    end -= 360 * k;
  }
  if (end - start > 360) {
    start = 0;
    end = 360;
  }
  const auto point = [&](int64_t k) {
    const int64_t i = std::clamp<int64_t>(k < 0 ? k + 360 : k, 0, 360);
    const double c = cosine[i], s = -sine[i];
    const double rx = static_cast<double>(rx16), ry = static_cast<double>(ry16);
    const int64_t x = static_cast<int64_t>(std::lrint(rx * c * m[0] + static_cast<double>(cx16) - ry * s * m[2])) >> 16;
    const int64_t y = static_cast<int64_t>(std::lrint(rx * c * m[1] + static_cast<double>(cy16) - ry * s * m[3])) >> 16;
    return qzPointD{static_cast<double>(x), static_cast<double>(y)};
  };
  int32_t n = 0;
  // Covers the whole ellipse, not just the sweep, so that arcs of one ellipse share the same
  // bounds. Its two corners come before the curve, and callers must skip them when drawing.
  if (boundingBoxFirst) {
    qzPointD lo{100000, 100000}, hi{-100000, -100000};
    for (int64_t k = 0; k < 360 + step; k += step) {
      const qzPointD p = point(std::min<int64_t>(k, 360));
      lo.x = std::min(lo.x, p.x);
      lo.y = std::min(lo.y, p.y);
      hi.x = std::max(hi.x, p.x);
      hi.y = std::max(hi.y, p.y);
    }
    n = Put(out, n, lo);
    n = Put(out, n, hi);
  }
  const int32_t first = n;
  // The last sample is pinned to the end angle even if the step does not divide the sweep: 0 to 50
  // in steps of 18 gives 0, 18, 36 and 50.
  for (int64_t k = start; k < end + step; k += step) {
    const qzPointD p = point(std::min(end, k));
    // Drops repeats caused by rounding to pixels; the test on first keeps the curve from being
    // compared with the box corner before it.
    if (n > first && out[n - 1] == p) continue;
    n = Put(out, n, p);
  }
  // A partial sweep runs back to the centre and so becomes a pie slice; a full turn must not, or a
  // line would cut into it.
  if (closeToCentre && end - start < 360) n = Put(out, n, {static_cast<double>(cx), static_cast<double>(cy)});
  while (n < 2 && n > 0) n = Put(out, n, out[n - 1]);
  for (int32_t i = 0; i < n; ++i) {
    out[i].x += shiftX;
    out[i].y += shiftY;
  }
  return n;
}

int32_t MakeShapeOutline(const qzShape& r, int32_t w, int32_t h, std::span<qzPointD> out) {
  double mb[4];
  const auto m = MatrixOf(r, mb);
  const double ax = r.transform ? r.transform->anchorx : 0, ay = r.transform ? r.transform->anchory : 0;
  switch (r.type) {
    case QZ_SHAPE_BOX: {
      if (r.roundLevel > 0) return RoundedBox(r, w, h, m, out);
      // The last pixel is at size minus 1, so a box 20 wide runs from 0 to 19.
      const qzPointD corners[5] = {{0, 0}, {w - 1.0, 0}, {w - 1.0, h - 1.0}, {0, h - 1.0}, {0, 0}};
      int32_t n = 0;
      for (const qzPointD& p : corners) n = Put(out, n, p);
      return n;
    }
    case QZ_SHAPE_CIRCLE:
    case QZ_SHAPE_ELLIPSE: {
      const int64_t rx = w / 2, ry = h / 2;
      const int32_t n = MakeShapeArc(m, 0, 360, ax, ay, out, ArcStepForRadius(std::max(rx, ry)), true, false,
                                     rx * 65536, ry * 65536, rx * 65536, ry * 65536);
      return CloseOutline(out, n);
    }
    case QZ_SHAPE_POLYGON: {
      int32_t n = 0;
      for (int32_t i = 0; i < r.vertexCount && r.vertices; ++i) n = Put(out, n, r.vertices[i]);
      return n;
    }
    case QZ_SHAPE_ARC: {
      int64_t start = r.startAngle, end = r.endAngle;
      // Adds full turns until the sweep runs the requested way. Clockwise 350 to 10 becomes 350 to
      // 370, a sweep of 20 degrees; anticlockwise it stays 350 to 10 and covers 340.
      if (r.clockwise && start > end) end += 360 * CeilDiv(start - end, 360);
      if (!r.clockwise && start < end) start += 360 * CeilDiv(end - start, 360);
      const int64_t rx = w / 2, ry = h / 2;
      int32_t n = MakeShapeArc(m, -start, -end, ax, ay, out, ArcStepForRadius(std::max(rx, ry)), true, true, rx * 65536,
                               ry * 65536, rx * 65536, ry * 65536);
      // Index 2 is the first point of the curve, after the two box corners.
      if (n > 2 && !(out[n - 1] == out[2])) n = Put(out, n, out[2]);
      return n;
    }
    default: return 0;
  }
}

// Moves each corner outwards along the sum of its two side directions, so that the sides end up
// the given distance away. Shapes for which this is not possible get a grown bounding box instead.
int32_t MakePolygonEdge(std::span<const qzPointD> points, int32_t edge, std::span<qzPointD> out) {
  if (points.empty() || out.empty()) return 0;
  const int32_t count = static_cast<int32_t>(points.size());
  // Orientation from the shoelace sum; the last point repeats the first.
  double area = 0;
  // Expects a closed ring and leaves out the repeated last point. The sign of the sum tells which
  // side is outside; an area of 0 counts as negative.
  const int32_t ring = count > 1 ? count - 1 : count;
  for (int32_t i = 0; i < ring; ++i) {
    const qzPointD& a = points[i];
    const qzPointD& b = points[(i + 1) % ring];
    area += a.x * b.y - b.x * a.y;
  }
  const int orientation = area > 0 ? 1 : -1;

  // Repeated points are removed because a side of length 0 has no direction.
  std::vector<qzPointD> p(points.begin(), points.end());
  while (p.size() > 1 && p.back() == p.front()) p.pop_back();
  p.erase(std::unique(p.begin(), p.end()), p.end());
  // A point between two neighbours on one horizontal or vertical line adds nothing to the outline.
  const size_t k = p.size();
  if (k >= 3) {
    std::vector<char> inner(k);
    size_t inners = 0;
    for (size_t i = 0; i < k; ++i) {
      const qzPointD& a = p[(i + k - 1) % k];
      const qzPointD& b = p[(i + 1) % k];
      inner[i] = (a.x == p[i].x && b.x == p[i].x) || (a.y == p[i].y && b.y == p[i].y);
      inners += inner[i] ? 1 : 0;
    }
    // If every point were such an inner one nothing would be left, so the list then stays as it
    // is.
    if (inners > 0 && inners < k) {
      size_t first = 0;
      // Begins at a kept corner, so the ring keeps its order and starts with the corner before the
      // removed point.
      if (inner[0]) {
        first = k - 1;
        while (inner[first]) --first;
      }
      std::vector<qzPointD> q;
      for (size_t j = 0; j < k; ++j) {
        const size_t i = (first + j) % k;
        if (!inner[i]) q.push_back(p[i]);
      }
      p.swap(q);
    }
  }
  const size_t n = p.size();
  double farthest = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) farthest = std::max(farthest, Length(p[i].x - p[j].x, p[i].y - p[j].y));

  const double e = edge;
  std::vector<qzPointD> dir(n);
  bool degenerate = n < 3 || farthest == 0;
  for (size_t i = 0; i < n && !degenerate; ++i) {
    const qzPointD& a = p[(i + n - 1) % n];
    const qzPointD& b = p[(i + 1) % n];
    qzPointD u{p[i].x - a.x, p[i].y - a.y}, v{p[i].x - b.x, p[i].y - b.y};
    const double lu = Length(u.x, u.y), lv = Length(v.x, v.y);
    if (lu != 0) u = {u.x / lu, u.y / lu};
    if (lv != 0) v = {v.x / lv, v.y / lv};
    const double cross = u.x * v.y - u.y * v.x;
    const double dot = u.x * v.x + u.y * v.y;
    // The two sides are almost parallel, so the corner has no usable outward direction. One such
    // corner sends the whole polygon to the box, including a point midway on a slanted side, which
    // the step above does not remove.
    if (std::fabs(cross) < 0.0010000000474974513) {
      degenerate = true;
      break;
    }
    double factor = (e / farthest) * std::sqrt(std::max(0.0, 1 - dot * dot));
    // An edge of 0 would divide by zero here; the final move is then 0 as well, so the points stay
    // in place.
    if (factor == 0) factor = 0.0001;
    // The summed directions point outwards at a convex corner and inwards at a hollow one, so the
    // sign flips for the latter.
    const double sign = (orientation >= 0 && cross < 0) || (orientation < 0 && cross > 0) ? 1 : -1;
    dir[i] = {(u.x + v.x) * sign / factor, (u.y + v.y) * sign / factor};
  }
  int32_t written = 0;
  if (degenerate) {
    // Built from the original points, rounded first. A line from (0, 0) to (10, 0) with edge 2
    // gives the box from (-2, -2) to (12, 2).
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const qzPointD& q : points) {
      const double x = static_cast<double>(qzDoubleToInt32Clamped(std::nearbyint(q.x)));
      const double y = static_cast<double>(qzDoubleToInt32Clamped(std::nearbyint(q.y)));
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
    const qzPointD box[5] = {{x0 - e, y0 - e}, {x1 + e, y0 - e}, {x1 + e, y1 + e}, {x0 - e, y1 + e}, {x0 - e, y0 - e}};
    for (const qzPointD& q : box) written = Put(out, written, q);
    return written;
  }
  // The farthest distance cancels against the one in the factor. At a right angle the corner (0,
  // 0) of a square with edge 2 moves to (-2, -2); sharper corners move further.
  const double move = e * e / farthest;
  for (size_t i = 0; i < n; ++i) written = Put(out, written, {p[i].x + move * dir[i].x, p[i].y + move * dir[i].y});
  return CloseOutline(out, written);
}
