// Brush transforms as a script runs them: ScaleBrush of a 640x480 brush to 1280x960 and back, and RotateBrush by 30
// degrees of a fresh copy (ConvertToBrush) of it, each from a script loop of compiled chunks, beside the bare
// kernels doing the same work on the same picture (ScaleImage; CopyImage and TransformImage with the matrix
// RotateBrush builds) and OpenCV's resize and warpAffine, all measured in the same run. Every case does kOps
// operations per iteration, so the times compare directly; the summary prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "graphics/bitmap.h"
#include "graphics/brush.h"
#include "graphics/geometry.h"
#include "graphics/imageops.h"
#include "graphics/transform.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/libraries.h"
#include "support/assemble.h"
#include "vm/api.h"

namespace {

constexpr int32_t kW = 640, kH = 480;
constexpr int kOps = 10;  // script loop steps per benchmark iteration
constexpr int kAngle = 30;

// A photo-like picture: gradients with noise.
qzBitmap* Photo() {
  qzBitmap* b = AllocBitmap(kW, kH);
  std::mt19937 rng(kW * 31 + kH);
  auto* p = reinterpret_cast<uint32_t*>(b->pixels);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t r = (x * 255 / kW + rng() % 24) & 255, g = (y * 255 / kH + rng() % 24) & 255;
      const uint32_t bl = ((x ^ y) & 255) / 2 + rng() % 32;
      p[y * kW + x] = RGBToPx11((r << 16) | (g << 8) | (bl & 255));
    }
  return b;
}

// RotateBrush's matrix: no target size, factors 1, the angle.
struct RotationMatrix {
  double m[4];
  RotationMatrix() { ComputeTransformMatrix(m, 0, 0, 0, 0, 1.0, 1.0, kAngle); }
};
const double* Rotation() {
  static const RotationMatrix r;
  return r.m;
}

std::vector<uint8_t> Assemble(const std::string& listing) { return AssembleListing(listing, "brush"); }

// The loop body runs kOps times per call of the chunk; "smooth" is a global.
std::string Loop(const std::string& body) {
  return ".for 0, 1, " + std::to_string(kOps) + ", 1\n" + body + ".endfor\n    RETURN 0, 1\n";
}
const std::string kScaleLoop = Loop(
    "    .call 4, scalebrush, 1, 1280, 960, @smooth\n"
    "    .call 4, scalebrush, 1, 640, 480, @smooth\n");
const std::string kRotateLoop = Loop(
    "    .call 4, converttobrush, 3, 1, 2\n"
    "    .call 4, rotatebrush, 2, 30, 1, 1, @smooth\n");

// A machine with the libraries open and brush 1 holding the photo.
void RunScript(benchmark::State& state, const std::string& listing, int smooth) {
  const std::vector<uint8_t> chunk = Assemble(listing);
  if (chunk.empty()) {
    state.SkipWithError("assembler failed");
    return;
  }
  ResetErrorState();
  InstallCommandRoad();
  qzVmState* L = VmOpen();
  int opened = 0;
  VmRunGuarded(
      L, [](qzVmState* vm, void* out) { *static_cast<int*>(out) = OpenLibraries(vm); }, &opened);
  VmPushString(L, "smooth");
  VmPushNumber(L, smooth);
  VmRawSet(L, kVmGlobalsIndex);
  qzObjectId id{1, 0};
  if (opened != 0 || AddBrush(&id, kW, kH, nullptr, ShareBitmap(Photo()), QZ_NOTRANSPARENCY, {}, {}) != 0 ||
      VmLoadBuffer(L, chunk, "brush_bench") != 0) {
    state.SkipWithError("set-up failed");
  } else {
    const int function = VmGetTop(L);
    for (auto _ : state) {
      VmPushValue(L, function);
      if (VmProtectedCall(L, 0, 0, 0) != 0) {
        state.SkipWithError("chunk failed");
        break;
      }
    }
  }
  VmClose(L);
  FreeLibraryState();
}

void ScriptScale(benchmark::State& st) { RunScript(st, kScaleLoop, static_cast<int>(st.range(0))); }
void ScriptRotate(benchmark::State& st) { RunScript(st, kRotateLoop, static_cast<int>(st.range(0))); }

// The same work without the script: new images each time, the old ones freed.
void KernelScale(benchmark::State& st) {
  const int smooth = static_cast<int>(st.range(0));
  qzBitmapPtr picture(Photo());
  for (auto _ : st) {
    for (int i = 0; i < kOps; ++i) {
      qzBitmap* up = nullptr;
      ScaleImage(picture.get(), nullptr, nullptr, 0, 0, nullptr, kW, kH, 2 * kW, 2 * kH, smooth, &up, nullptr, nullptr);
      picture.reset(up);
      qzBitmap* down = nullptr;
      ScaleImage(picture.get(), nullptr, nullptr, 0, 0, nullptr, 2 * kW, 2 * kH, kW, kH, smooth, &down, nullptr,
                 nullptr);
      picture.reset(down);
    }
    benchmark::ClobberMemory();
  }
}

void KernelRotate(benchmark::State& st) {
  const int smooth = static_cast<int>(st.range(0));
  const qzBitmapPtr picture(Photo());
  for (auto _ : st) {
    for (int i = 0; i < kOps; ++i) {
      qzBitmap* copy = nullptr;
      qzPlane* copyMask = nullptr;
      qzPlane* copyAlpha = nullptr;
      CopyImage(picture.get(), nullptr, nullptr, 0, 0, kW, kH, &copy, &copyMask, &copyAlpha);
      const qzBitmapPtr copyOwner(copy);
      const qzPlanePtr copyMaskOwner(copyMask), copyAlphaOwner(copyAlpha);
      qzBitmap* b = nullptr;
      qzPlane* m = nullptr;
      qzPlane* a = nullptr;
      int32_t w = 0, h = 0;
      TransformImage(copy, nullptr, nullptr, 0, 0, kW, kH, Rotation(), smooth, &b, &m, &a, &w, &h);
      const qzBitmapPtr owner(b);
      const qzPlanePtr maskOwner(m), alphaOwner(a);
    }
    benchmark::ClobberMemory();
  }
}

// OpenCV on the same picture into images made once.
cv::Mat MatOf(qzBitmap* b) { return cv::Mat(b->height, b->width, CV_8UC4, b->pixels, b->bytesPerRow); }

void CvResize(benchmark::State& st) {
  const int interp = st.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  qzBitmapPtr picture(Photo());
  const cv::Mat src = MatOf(picture.get());
  cv::Mat up(2 * kH, 2 * kW, CV_8UC4), down(kH, kW, CV_8UC4);
  for (auto _ : st) {
    for (int i = 0; i < kOps; ++i) {
      cv::resize(i == 0 ? src : down, up, up.size(), 0, 0, interp);
      cv::resize(up, down, down.size(), 0, 0, interp);
    }
    benchmark::ClobberMemory();
  }
}

void CvWarp(benchmark::State& st) {
  const int interp = st.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  qzBitmapPtr picture(Photo());
  const double* r = Rotation();
  int32_t w = 0, h = 0;
  double minX = 0, minY = 0;
  GetTransformedBounds(r, kW, kH, &w, &h, &minX, &minY);
  const cv::Mat src = MatOf(picture.get());
  cv::Mat dst(h, w, CV_8UC4);
  const cv::Mat m = (cv::Mat_<double>(2, 3) << r[0], r[2], -minX, r[1], r[3], -minY);
  for (auto _ : st) {
    for (int i = 0; i < kOps; ++i) cv::warpAffine(src, dst, m, dst.size(), interp, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
}

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Argument: smooth (0 nearest, 1 bilinear). On a shared machine other work only ever adds time, so each case reports
// the best of five runs beside the mean and median, and the summary compares the best ones.
#define QZ_BRUSH_BENCH(fn)            \
  BENCHMARK(fn)                       \
      ->Arg(0)                        \
      ->Arg(1)                        \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly(true)    \
      ->ComputeStatistics("best", Best)
QZ_BRUSH_BENCH(ScriptScale);
QZ_BRUSH_BENCH(KernelScale);
QZ_BRUSH_BENCH(CvResize);
QZ_BRUSH_BENCH(ScriptRotate);
QZ_BRUSH_BENCH(KernelRotate);
QZ_BRUSH_BENCH(CvWarp);
#undef QZ_BRUSH_BENCH

// Keeps each case's time per iteration so the end of the run can set them side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.aggregate_name == "best") ms_[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
  }
  void Summary() {
    std::printf("\nSummary (ms per %d operations, one thread; target: script loop within 1.2x of the kernels)\n", kOps);
    for (const char* smooth : {"0", "1"}) {
      auto T = [&](const char* name) { return ms_[std::string(name) + "/" + smooth]; };
      std::printf("%s\n", smooth[0] == '0' ? "nearest" : "smooth");
      if (T("ScriptScale") > 0 && T("KernelScale") > 0 && T("CvResize") > 0)
        std::printf(
            "  scale up and back: script %8.2f  kernels %8.2f  = %5.2fx   OpenCV resize %8.2f (kernels take %4.2fx its time)\n",
            T("ScriptScale"), T("KernelScale"), T("ScriptScale") / T("KernelScale"), T("CvResize"),
            T("KernelScale") / T("CvResize"));
      if (T("ScriptRotate") > 0 && T("KernelRotate") > 0 && T("CvWarp") > 0)
        std::printf(
            "  copy and turn 30:  script %8.2f  kernels %8.2f  = %5.2fx   OpenCV warp   %8.2f (kernels take %4.2fx its time)\n",
            T("ScriptRotate"), T("KernelRotate"), T("ScriptRotate") / T("KernelRotate"), T("CvWarp"),
            T("KernelRotate") / T("CvWarp"));
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // every figure here is one thread
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
