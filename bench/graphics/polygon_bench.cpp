// Polygon masks: the fill of a 361-point circle into a 1920x1080 mask plane, alone and as a shaped wipe builds it
// (outline, clipping against the four edges, fill), beside OpenCV's fillPoly of the same outline into an 8-bit
// plane of the same size, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/polygon_mask.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int32_t kR = 539;  // the largest circle that fits the height: 2 r + 1 = 1079 rows

struct Circle {
  std::vector<qzPoint> pts;
  std::vector<cv::Point> cvPts;
  Circle() {
    pts.resize(static_cast<size_t>(ArcPointCount(0, 360)));
    const int32_t n = MakeArcPoints(pts, kR, kR, 0, 360);
    pts.resize(static_cast<size_t>(n));
    for (qzPoint& p : pts) {
      p.x += (kW - (2 * kR + 1)) / 2;
      cvPts.emplace_back(p.x, p.y);
    }
  }
};

const Circle& TheCircle() {
  static const Circle c;
  return c;
}

void FillCircle(benchmark::State& st) {
  const Circle& c = TheCircle();
  qzPlanePtr mask(AllocMaskPlane(kW, kH, 1));
  std::vector<int32_t> work(c.pts.size());
  for (auto _ : st) {
    std::memset(mask->data, 0, static_cast<size_t>(mask->bytesPerRow) * kH);
    FillMaskPolygon(mask.get(), c.pts, work);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * int64_t{kW} * kH);
}
BENCHMARK(FillCircle)->Unit(benchmark::kMicrosecond);

void WipeCircle(benchmark::State& st) {
  // A circle larger than the area, centred on it: clipping does real work on every edge.
  const int32_t r = 700, ox = kW / 2 - r, oy = kH / 2 - r;
  const size_t room = static_cast<size_t>(ArcPointCount(0, 360)) * 16 + 1;
  std::vector<qzPoint> a(room), b(room);
  std::vector<int32_t> work(room);
  qzPlanePtr mask(AllocMaskPlane(kW, kH, 1));
  for (auto _ : st) {
    int32_t n = MakeArcPoints(a, r, r, 0, 360);
    for (int32_t i = 0; i < n; ++i) a[i] = {a[i].x + ox, a[i].y + oy};
    n = ClipPolygonEdge(n, a, b, 0, QZ_CLIP_LEFT);
    n = ClipPolygonEdge(n, b, a, 0, QZ_CLIP_TOP);
    n = ClipPolygonEdge(n, a, b, kW - 1, QZ_CLIP_RIGHT);
    n = ClipPolygonEdge(n, b, a, kH - 1, QZ_CLIP_BOTTOM);
    std::memset(mask->data, 0, static_cast<size_t>(mask->bytesPerRow) * kH);
    FillMaskPolygon(mask.get(), std::span(a).first(static_cast<size_t>(n)), work);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * int64_t{kW} * kH);
}
BENCHMARK(WipeCircle)->Unit(benchmark::kMicrosecond);

void CvFillPolyCircle(benchmark::State& st) {
  const Circle& c = TheCircle();
  cv::Mat plane(kH, kW, CV_8UC1);
  const std::vector<std::vector<cv::Point>> contours{c.cvPts};
  for (auto _ : st) {
    plane.setTo(0);
    cv::fillPoly(plane, contours, cv::Scalar(255), cv::LINE_8);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * int64_t{kW} * kH);
}
BENCHMARK(CvFillPolyCircle)->Unit(benchmark::kMicrosecond);

// The clearing alone, which each case above includes: the 1-bit plane is 1/8 of the 8-bit one.
void ClearMask(benchmark::State& st) {
  qzPlanePtr mask(AllocMaskPlane(kW, kH, 1));
  for (auto _ : st) {
    std::memset(mask->data, 0, static_cast<size_t>(mask->bytesPerRow) * kH);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ClearMask)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // every figure here is one thread
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
