// The draw library's hot paths on a 1024 x 1024 null-backend display without layers, each beside a peer measured in
// the same run:
// - 1,000 opaque 200 x 200 boxes (window and background copy), beside memset of the same bytes and pixman_fill;
// - a filled circle of radius 400 and a 999-vertex polygon, plain and antialiased, end to end, beside OpenCV's
//   fillPoly of the same outline on a canvas of the same size and cairo's fill on an ARGB32 surface;
// - 10,000 one-pixel lines, beside OpenCV's line on a canvas of the same size, and on two 32-bit canvases (the
//   surfaces the line path writes).
// The shapes also show the floor of their path: their bounding rectangle copied twice.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "draw/box_line.h"
#include "draw/draw_shape.h"
#include "draw/draw_style.h"
#include "draw/outline.h"
#include "graphics/display.h"
#include "graphics/transform.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

constexpr int32_t kSize = 1024;

class OpenDisplay {
 public:
  OpenDisplay() {
    qz::UseFakeBackends();
    OpenDrawBuffers();
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = kSize;
    s.height = kSize;
    qzObjectId id{1, 0};
    if (CreateDisplayCore(&id, s, {}, &display_) == 0 && OpenDisplayWindow(display_, 1) == 0)
      MakeDisplayCurrent(display_);
  }
  ~OpenDisplay() {
    CloseDisplayLibrary();
    FreeDrawBuffers();
    qzosCleanup();
  }
  bool ok() const { return display_ && CurrentDisplay() == display_; }

 private:
  qzDisplay* display_ = nullptr;
};

void BM_Boxes(benchmark::State& st) {
  OpenDisplay d;
  if (!d.ok()) return st.SkipWithError("no display");
  qzDrawStyle style = DefaultDrawStyle();
  style.fillStyle = QZ_FILLCOLOR;
  for (auto _ : st)
    for (int i = 0; i < 1000; ++i)
      DrawBoxShape(nullptr, nullptr, &style, (i * 37) % 800, (i * 53) % 800, 200, 200, 0x336699u + i, 0, nullptr,
                   nullptr, 0);
  // Two copies of each box: the window and the background copy.
  st.SetBytesProcessed(st.iterations() * 1000 * 200 * 200 * 4 * 2);
}
BENCHMARK(BM_Boxes)->Unit(benchmark::kMillisecond);

void BM_Boxes_Memset(benchmark::State& st) {
  std::vector<uint32_t> a(kSize * kSize), b(kSize * kSize);
  for (auto _ : st) {
    for (int i = 0; i < 1000; ++i) {
      const int x = (i * 37) % 800, y = (i * 53) % 800;
      for (int r = 0; r < 200; ++r) {
        std::memset(&a[static_cast<size_t>((y + r) * kSize + x)], i & 255, 800);
        std::memset(&b[static_cast<size_t>((y + r) * kSize + x)], i & 255, 800);
      }
    }
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * 1000 * 200 * 200 * 4 * 2);
}
BENCHMARK(BM_Boxes_Memset)->Unit(benchmark::kMillisecond);

void BM_Boxes_PixmanFill(benchmark::State& st) {
  std::vector<uint32_t> a(kSize * kSize), b(kSize * kSize);
  for (auto _ : st) {
    for (int i = 0; i < 1000; ++i) {
      const int x = (i * 37) % 800, y = (i * 53) % 800;
      pixman_fill(a.data(), kSize, 32, x, y, 200, 200, 0x336699u + i);
      pixman_fill(b.data(), kSize, 32, x, y, 200, 200, 0x336699u + i);
    }
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * 1000 * 200 * 200 * 4 * 2);
}
BENCHMARK(BM_Boxes_PixmanFill)->Unit(benchmark::kMillisecond);

// The two shapes: 0 a circle of radius 400, 1 a 999-vertex star polygon in a 801 x 801 box.
std::vector<qzPointD> StarVertices() {
  std::vector<qzPointD> v;
  for (int i = 0; i < 999; ++i) {
    const double a = i * 2 * M_PI / 999, r = (i % 2) ? 400 : 300;
    v.push_back({std::round(400 + r * std::cos(a)), std::round(400 + r * std::sin(a))});
  }
  v.push_back(v.front());
  return v;
}

std::vector<cv::Point> OutlineOf(int shape) {
  std::vector<qzPointD> pts(kDrawPointCapacity);
  qzShape s{};
  s.type = shape == 0 ? QZ_SHAPE_CIRCLE : QZ_SHAPE_POLYGON;
  s.width = s.height = 801;
  const std::vector<qzPointD> star = StarVertices();
  s.vertices = star.data();
  s.vertexCount = static_cast<int32_t>(star.size());
  pts.resize(static_cast<size_t>(MakeShapeOutline(s, 801, 801, pts)));
  std::vector<cv::Point> out;
  for (const qzPointD& p : pts) out.emplace_back(static_cast<int>(std::lrint(p.x)), static_cast<int>(std::lrint(p.y)));
  return out;
}

void BM_Shape(benchmark::State& st) {
  const int shape = static_cast<int>(st.range(0));
  const bool aa = st.range(1) != 0;
  OpenDisplay d;
  if (!d.ok()) return st.SkipWithError("no display");
  qzDrawStyle style = DefaultDrawStyle();
  style.fillStyle = QZ_FILLCOLOR;
  if (aa) style.formStyle |= QZ_FORM_ANTIALIAS;
  const std::vector<qzPointD> star = StarVertices();
  for (auto _ : st) {
    qzShape s{};
    s.type = shape == 0 ? QZ_SHAPE_CIRCLE : QZ_SHAPE_POLYGON;
    s.x = s.y = 100;
    s.width = s.height = 801;
    s.xRadius = s.yRadius = 400;
    s.vertices = star.data();
    s.vertexCount = static_cast<int32_t>(star.size());
    s.color = 0xCC8844;
    s.style = &style;
    if (DrawShape(s, 0) != 0) return st.SkipWithError("draw failed");
  }
  st.SetLabel(std::string(shape == 0 ? "circle r400" : "polygon 999") + (aa ? " AA" : ""));
}
BENCHMARK(BM_Shape)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

void BM_Shape_OpenCVFillPoly(benchmark::State& st) {
  const int shape = static_cast<int>(st.range(0));
  const bool aa = st.range(1) != 0;
  std::vector<cv::Point> pts = OutlineOf(shape);
  for (cv::Point& p : pts) p += cv::Point(2, 2);
  for (auto _ : st) {
    cv::Mat canvas(806, 806, CV_8UC1, cv::Scalar(0));
    const cv::Point* c = pts.data();
    const int n = static_cast<int>(pts.size());
    cv::fillPoly(canvas, &c, &n, 1, cv::Scalar(255), aa ? cv::LINE_AA : cv::LINE_8, 0);
    benchmark::DoNotOptimize(canvas.data);
  }
  st.SetLabel(std::string(shape == 0 ? "circle r400" : "polygon 999") + (aa ? " AA" : ""));
}
BENCHMARK(BM_Shape_OpenCVFillPoly)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The floor of the end-to-end path as it is built: the shape's bounding rectangle (801 x 801, 32-bit pixels) copied
// twice, from the shape bitmap into the background copy and from there into the window's framebuffer.
void BM_Shape_TwoRectCopies(benchmark::State& st) {
  std::vector<uint32_t> shape(801 * 801), background(kSize * kSize), window(kSize * kSize);
  for (auto _ : st) {
    for (int r = 0; r < 801; ++r) {
      std::memcpy(&background[static_cast<size_t>((100 + r) * kSize + 100)], &shape[static_cast<size_t>(r * 801)],
                  801 * 4);
      std::memcpy(&window[static_cast<size_t>((100 + r) * kSize + 100)],
                  &background[static_cast<size_t>((100 + r) * kSize + 100)], 801 * 4);
    }
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * 801 * 801 * 4 * 2);
}
BENCHMARK(BM_Shape_TwoRectCopies)->Unit(benchmark::kMicrosecond);

void BM_Shape_CairoFill(benchmark::State& st) {
  const int shape = static_cast<int>(st.range(0));
  const bool aa = st.range(1) != 0;
  const std::vector<cv::Point> pts = OutlineOf(shape);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 806, 806);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  for (auto _ : st) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 0.8, 0.53, 0.27);
    cairo_move_to(cr, pts[0].x + 2, pts[0].y + 2);
    for (const cv::Point& p : pts) cairo_line_to(cr, p.x + 2, p.y + 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  st.SetLabel(std::string(shape == 0 ? "circle r400" : "polygon 999") + (aa ? " AA" : ""));
}
BENCHMARK(BM_Shape_CairoFill)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

void BM_Lines(benchmark::State& st) {
  OpenDisplay d;
  if (!d.ok()) return st.SkipWithError("no display");
  qzDrawStyle style = DefaultDrawStyle();
  for (auto _ : st)
    for (int i = 0; i < 10000; ++i) {
      const int32_t x1 = (i * 37) % kSize, y1 = (i * 91) % kSize, x2 = (i * 53) % kSize, y2 = (i * 17) % kSize;
      DrawLineShape(nullptr, nullptr, &style, std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2, 0xFFFFFF, 1, nullptr,
                    nullptr, 0);
    }
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_Lines)->Unit(benchmark::kMillisecond);

void BM_Lines_OpenCV(benchmark::State& st) {
  cv::Mat canvas(kSize, kSize, CV_8UC1, cv::Scalar(0));
  for (auto _ : st) {
    for (int i = 0; i < 10000; ++i) {
      const int x1 = (i * 37) % kSize, y1 = (i * 91) % kSize, x2 = (i * 53) % kSize, y2 = (i * 17) % kSize;
      cv::line(canvas, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255), 1, cv::LINE_8, 0);
    }
    benchmark::DoNotOptimize(canvas.data);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_Lines_OpenCV)->Unit(benchmark::kMillisecond);

// The same lines drawn by OpenCV into two 32-bit canvases of the display's size: the window and the background
// copy that the line path writes, with OpenCV's own clipping and walk.
void BM_Lines_OpenCVTwo32Bit(benchmark::State& st) {
  cv::Mat window(kSize, kSize, CV_8UC4, cv::Scalar(0, 0, 0, 0)),
      background(kSize, kSize, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (auto _ : st) {
    for (int i = 0; i < 10000; ++i) {
      const int x1 = (i * 37) % kSize, y1 = (i * 91) % kSize, x2 = (i * 53) % kSize, y2 = (i * 17) % kSize;
      cv::line(window, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255, 255, 255, 0), 1, cv::LINE_8, 0);
      cv::line(background, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255, 255, 255, 0), 1, cv::LINE_8, 0);
    }
    benchmark::DoNotOptimize(window.data);
    benchmark::DoNotOptimize(background.data);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_Lines_OpenCVTwo32Bit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
