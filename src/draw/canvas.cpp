#include "draw/canvas.h"

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The picture cap: 32767 pixels a side, 2^28 pixels in all.
constexpr int64_t kMaxSide = 32767, kMaxPixels = int64_t{1} << 28;

int LineType(bool antialias) { return antialias ? cv::LINE_AA : cv::LINE_8; }

// Runs one drawing call over the canvas. The library validates its arguments before it draws, but a failure may
// come at any point (memory for edge tables): a canvas that held nothing is zeroed again, one that held a drawing
// gets its copy back.
template <class Draw>
void Guarded(qzCanvas* c, Draw&& draw) {
  if (!c || !c->data) return;
  const size_t bytes = static_cast<size_t>(c->stride) * static_cast<size_t>(c->height);
  std::vector<uint8_t> before;
  try {
    if (c->drawn) before.assign(c->data.get(), c->data.get() + bytes);
    cv::Mat mat(c->height, c->width, CV_8UC1, c->data.get(), static_cast<size_t>(c->stride));
    draw(mat);
    c->drawn = true;
  } catch (...) {
    if (before.empty()) std::memset(c->data.get(), 0, bytes);
    else std::memcpy(c->data.get(), before.data(), bytes);
  }
}

}  // namespace

bool CreateCanvas(int32_t width, int32_t height, qzCanvas* canvas) {
  *canvas = qzCanvas{};
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || int64_t{width} * height > kMaxPixels)
    return false;
  const int32_t stride = (width + 3) & ~3;
  canvas->data = AllocArray<uint8_t>(static_cast<size_t>(stride) * static_cast<size_t>(height), true);
  if (!canvas->data) return false;
  canvas->width = width;
  canvas->height = height;
  canvas->stride = stride;
  return true;
}

void FreeCanvas(qzCanvas* canvas) {
  if (canvas) *canvas = qzCanvas{};
}

void DrawCanvasLine(qzCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool antialias,
                    int32_t thickness) {
  if (thickness < 1 || thickness > 255) return;
  Guarded(canvas, [&](cv::Mat& m) {
    cv::line(m, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255), thickness, LineType(antialias), 0);
  });
}

void DrawCanvasPolygon(qzCanvas* canvas, std::span<const qzPoint> points, bool antialias, int32_t thickness) {
  if (points.size() < 2 || thickness < 0 || thickness > 255) return;
  if (points.size() > static_cast<size_t>(INT32_MAX)) return;
  Guarded(canvas, [&](cv::Mat& m) {
    std::vector<cv::Point> pts;
    pts.reserve(points.size());
    for (const qzPoint& p : points) pts.emplace_back(p.x, p.y);
    const cv::Point* contour = pts.data();
    const int count = static_cast<int>(pts.size());
    if (thickness == 0) cv::fillPoly(m, &contour, &count, 1, cv::Scalar(255), LineType(antialias), 0);
    else cv::polylines(m, &contour, &count, 1, true, cv::Scalar(255), thickness, LineType(antialias), 0);
  });
}
