#include "graphics/polygon_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/number.h"

namespace {

// 1024 x sin(d degrees), truncated toward zero from the exact value. The multiples of 30 degrees are the only
// whole degrees with rational sines (0, 1/2, 1); their entries are exact (512, not the 511 that truncating a
// rounded double gives), the others are irrational and far enough from a whole number to truncate safely.
constexpr int32_t kSine1024[360] = {
    0,     17,    35,    53,    71,    89,    107,   124,   142,   160,   177,   195,   212,   230,   247,   265,
    282,   299,   316,   333,   350,   366,   383,   400,   416,   432,   448,   464,   480,   496,   512,   527,
    542,   557,   572,   587,   601,   616,   630,   644,   658,   671,   685,   698,   711,   724,   736,   748,
    760,   772,   784,   795,   806,   817,   828,   838,   848,   858,   868,   877,   886,   895,   904,   912,
    920,   928,   935,   942,   949,   955,   962,   968,   973,   979,   984,   989,   993,   997,   1001,  1005,
    1008,  1011,  1014,  1016,  1018,  1020,  1021,  1022,  1023,  1023,  1024,  1023,  1023,  1022,  1021,  1020,
    1018,  1016,  1014,  1011,  1008,  1005,  1001,  997,   993,   989,   984,   979,   973,   968,   962,   955,
    949,   942,   935,   928,   920,   912,   904,   895,   886,   877,   868,   858,   848,   838,   828,   817,
    806,   795,   784,   772,   760,   748,   736,   724,   711,   698,   685,   671,   658,   644,   630,   616,
    601,   587,   572,   557,   542,   527,   512,   496,   480,   464,   448,   432,   416,   400,   383,   366,
    350,   333,   316,   299,   282,   265,   247,   230,   212,   195,   177,   160,   142,   124,   107,   89,
    71,    53,    35,    17,    0,     -17,   -35,   -53,   -71,   -89,   -107,  -124,  -142,  -160,  -177,  -195,
    -212,  -230,  -247,  -265,  -282,  -299,  -316,  -333,  -350,  -366,  -383,  -400,  -416,  -432,  -448,  -464,
    -480,  -496,  -512,  -527,  -542,  -557,  -572,  -587,  -601,  -616,  -630,  -644,  -658,  -671,  -685,  -698,
    -711,  -724,  -736,  -748,  -760,  -772,  -784,  -795,  -806,  -817,  -828,  -838,  -848,  -858,  -868,  -877,
    -886,  -895,  -904,  -912,  -920,  -928,  -935,  -942,  -949,  -955,  -962,  -968,  -973,  -979,  -984,  -989,
    -993,  -997,  -1001, -1005, -1008, -1011, -1014, -1016, -1018, -1020, -1021, -1022, -1023, -1023, -1024, -1023,
    -1023, -1022, -1021, -1020, -1018, -1016, -1014, -1011, -1008, -1005, -1001, -997,  -993,  -989,  -984,  -979,
    -973,  -968,  -962,  -955,  -949,  -942,  -935,  -928,  -920,  -912,  -904,  -895,  -886,  -877,  -868,  -858,
    -848,  -838,  -828,  -817,  -806,  -795,  -784,  -772,  -760,  -748,  -736,  -724,  -711,  -698,  -685,  -671,
    -658,  -644,  -630,  -616,  -601,  -587,  -572,  -557,  -542,  -527,  -512,  -496,  -480,  -464,  -448,  -432,
    -416,  -400,  -383,  -366,  -350,  -333,  -316,  -299,  -282,  -265,  -247,  -230,  -212,  -195,  -177,  -160,
    -142,  -124,  -107,  -89,   -71,   -53,   -35,   -17};

inline int32_t Wrap360(int32_t degrees) {
  const int32_t d = degrees % 360;
  return d < 0 ? d + 360 : d;
}

inline int32_t Narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The point of angle d on the ellipse in the (2 rx + 1) x (2 ry + 1) box; divisions truncate toward zero.
inline qzPoint ArcPoint(int32_t rx, int32_t ry, int32_t d) {
  const int64_t w = 2 * int64_t{rx} + 1, h = 2 * int64_t{ry} + 1;
  return {Narrow(rx + w * Cosine1024(d) / 2048), Narrow(ry + h * Sine1024(d) / 2048)};
}

inline bool Inside(const qzPoint& p, int32_t c, int32_t edge) {
  switch (edge) {
    case QZ_CLIP_LEFT: return p.x >= c;
    case QZ_CLIP_TOP: return p.y >= c;
    case QZ_CLIP_RIGHT: return p.x <= c;
    default: return p.y <= c;
  }
}

// Where the segment P-Q meets the edge's line; exactly one of P and Q is inside, so the segment is not parallel to
// the line. The slope is taken in double precision and each offset truncated toward zero.
qzPoint Crossing(const qzPoint& p, const qzPoint& q, int32_t c, int32_t edge) {
  const double dx = static_cast<double>(q.x) - p.x, dy = static_cast<double>(q.y) - p.y;
  if (edge == QZ_CLIP_LEFT || edge == QZ_CLIP_RIGHT) {
    const double m = dy / dx;
    return {c, qzDoubleToInt32Clamped(p.y + std::trunc(m * (static_cast<double>(c) - p.x)))};
  }
  if (dx == 0) return {p.x, c};  // a vertical segment: its slope is infinite
  const double m = dy / dx;
  return {qzDoubleToInt32Clamped(p.x + std::trunc((static_cast<double>(c) - p.y) / m)), c};
}

// Sets bits a..b (inclusive, a <= b, both inside the row) of one mask row, whole bytes between the end bytes.
void SetRowBits(uint8_t* row, int32_t a, int32_t b) {
  const int32_t first = a >> 3, last = b >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> (a & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - (b & 7)));
  if (first == last) {
    row[first] |= head & tail;
    return;
  }
  row[first] |= head;
  if (last > first + 1) std::memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
  row[last] |= tail;
}

// An edge with its end points ordered by y (yLo < yHi); horizontal edges are never stored.
struct Edge {
  int32_t yLo, yHi, xLo, xHi;
};

inline bool MakeEdge(const qzPoint& a, const qzPoint& b, Edge* e) {
  if (a.y == b.y) return false;
  *e = a.y < b.y ? Edge{a.y, b.y, a.x, b.x} : Edge{b.y, a.y, b.x, a.x};
  return true;
}

// The edge's crossing of scanline y: the offset is divided in single precision (product and difference each made
// a float) and the two additions are made in double precision. The product is exact below 2^53, far beyond any
// plane.
inline int32_t CrossingX(const Edge& e, int32_t y) {
  const double product = (static_cast<double>(y) - e.yLo) * (static_cast<double>(e.xHi) - e.xLo);
  const float num = static_cast<float>(product);
  const float den = static_cast<float>(int64_t{e.yHi} - e.yLo);
  const float q = num / den;
  return qzDoubleToInt32Clamped(static_cast<double>(q) + 0.5 + e.xLo);
}

// Whether the edge meets scanline y: half-open from above, except on the polygon's last scanline, which takes the
// edges that end on it.
inline bool Crosses(const Edge& e, int32_t y, bool lastRow) {
  return lastRow ? (e.yLo < y && y <= e.yHi) : (e.yLo <= y && y < e.yHi);
}

struct FillRows {
  qzPlane* mask;
  int32_t* xs;  // the crossings of the current row, at least one per edge
  int32_t yMax;

  // Inserts in order; equal values keep their order.
  static size_t Insert(int32_t* xs, size_t found, int32_t v) {
    size_t at = found;
    while (at > 0 && xs[at - 1] > v) {
      xs[at] = xs[at - 1];
      --at;
    }
    xs[at] = v;
    return found + 1;
  }

  // Sets the spans between pairs of crossings, cut to the plane.
  void Spans(int32_t y, size_t found) const {
    uint8_t* row = mask->data + static_cast<size_t>(y) * static_cast<size_t>(mask->bytesPerRow);
    // A plane's rows may be shorter than its width says; never write past them.
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(mask->width, int64_t{mask->bytesPerRow} * 8)) - 1;
    for (size_t i = 0; i + 1 < found; i += 2) {
      const int32_t a = std::max(xs[i], 0);
      const int32_t b = std::min(xs[i + 1], right);
      if (a <= b) SetRowBits(row, a, b);
    }
  }
};

// Up to this many points the edges are sorted into a table on the stack and each row visits only the edges that
// meet it; larger polygons visit every edge on every row. Both give the same bits.
constexpr size_t kEdgeTableSize = 1024;

void FillWithEdgeTable(const FillRows& fill, std::span<const qzPoint> points, int32_t yFrom, int32_t yTo) {
  Edge edges[kEdgeTableSize];
  uint16_t active[kEdgeTableSize];
  const size_t n = points.size();
  size_t count = 0;
  for (size_t k = 0; k < n; ++k) count += MakeEdge(points[k == 0 ? n - 1 : k - 1], points[k], &edges[count]);
  std::sort(edges, edges + count, [](const Edge& a, const Edge& b) { return a.yLo < b.yLo; });
  size_t next = 0, live = 0;
  for (int32_t y = yFrom; y <= yTo; ++y) {
    const bool lastRow = y == fill.yMax;
    while (next < count && edges[next].yLo <= y) active[live++] = static_cast<uint16_t>(next++);
    // Edges that end above this row are done for good; so are those ending on it, but for the last row.
    size_t kept = 0, found = 0;
    for (size_t i = 0; i < live; ++i) {
      const Edge& e = edges[active[i]];
      if (lastRow ? e.yHi < y : e.yHi <= y) continue;
      active[kept++] = active[i];
      if (Crosses(e, y, lastRow)) found = FillRows::Insert(fill.xs, found, CrossingX(e, y));
    }
    live = kept;
    fill.Spans(y, found);
  }
}

void FillByScanning(const FillRows& fill, std::span<const qzPoint> points, int32_t yFrom, int32_t yTo) {
  const size_t n = points.size();
  for (int32_t y = yFrom; y <= yTo; ++y) {
    const bool lastRow = y == fill.yMax;
    size_t found = 0;
    for (size_t k = 0; k < n; ++k) {
      Edge e;
      if (MakeEdge(points[k == 0 ? n - 1 : k - 1], points[k], &e) && Crosses(e, y, lastRow)) {
        found = FillRows::Insert(fill.xs, found, CrossingX(e, y));
      }
    }
    fill.Spans(y, found);
  }
}

}  // namespace

int32_t Sine1024(int32_t degrees) { return kSine1024[Wrap360(degrees)]; }

int32_t Cosine1024(int32_t degrees) {
  // cos d = sin(d + 90), exactly, so one table serves both.
  return kSine1024[Wrap360(Wrap360(degrees) + 90)];
}

int32_t ArcPointCount(int32_t start, int32_t end) {
  if (start > end) return 3;
  const int64_t span = int64_t{end} - start;
  return Narrow(start == 0 && end == 360 ? span + 1 : span + 3);
}

int32_t MakeArcPoints(std::span<qzPoint> out, int32_t rx, int32_t ry, int32_t start, int32_t end) {
  const int32_t count = ArcPointCount(start, end);
  if (count < 1 || out.size() < static_cast<size_t>(count)) return 0;
  size_t n = 0;
  out[n++] = ArcPoint(rx, ry, start);
  for (int64_t d = int64_t{start} + 1; d <= end; ++d) out[n++] = ArcPoint(rx, ry, static_cast<int32_t>(d));
  if (!(start == 0 && end == 360)) {
    out[n++] = {rx, ry};
    out[n++] = out[0];
  }
  return static_cast<int32_t>(n);
}

int32_t ClipPolygonEdge(int32_t n, std::span<qzPoint> in, std::span<qzPoint> out, int32_t c, int32_t edge) {
  if (n < 1 || edge < QZ_CLIP_LEFT || edge > QZ_CLIP_BOTTOM) return 0;
  const size_t count = static_cast<size_t>(n);
  if (in.size() < count + 1 || out.size() < 2 * count) return 0;
  in[count] = in[0];
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    const qzPoint& p = in[i];
    const qzPoint& q = in[i + 1];
    const bool pIn = Inside(p, c, edge), qIn = Inside(q, c, edge);
    if (pIn) out[written++] = p;
    if (pIn != qIn) out[written++] = Crossing(p, q, c, edge);
  }
  return static_cast<int32_t>(written);
}

void FillMaskPolygon(qzPlane* mask, std::span<const qzPoint> points, std::span<int32_t> crossings) {
  const size_t n = points.size();
  if (!mask || !mask->data || n == 0 || crossings.size() < n) return;
  int32_t yMin = points[0].y, yMax = points[0].y;
  for (const qzPoint& p : points) {
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  // Rows outside the plane have nothing to set; the last-scanline rule still looks at the polygon's own yMax.
  const int32_t yFrom = std::max(yMin, 0);
  const int32_t yTo = std::min(yMax, mask->height - 1);
  if (yFrom > yTo || mask->width < 1 || mask->bytesPerRow < 1) return;
  FillRows fill{mask, crossings.data(), yMax};
  if (n <= kEdgeTableSize) {
    FillWithEdgeTable(fill, points, yFrom, yTo);
  } else {
    FillByScanning(fill, points, yFrom, yTo);
  }
}
