// Speed of the hot graphics kernels at 640x480 and 1920x1080, each printed
// beside a reference measured in the same run: memcpy of the same bytes (the
// physical ceiling), pixman (PIXMAN_OP_SRC, and PIXMAN_OP_OVER with an a8
// mask, on PIXMAN_b8g8r8x8: the same word layout as our format 11),
// SDL_BlitSurface, and OpenCV's resize and warpAffine.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/imageops.h"
#include "graphics/quantize.h"
#include "graphics/row_kernels.h"
#include "graphics/transform.h"

namespace {

// One set of pictures per size, shared by the benchmarks that ask Get for that size. Many of them
// use dst as their target, so its contents carry over from one benchmark to the next; src and half
// are the sources to read from.
struct Fixture {
  int w, h;
  qzBitmapPtr src, dst, half;
  qzPlanePtr mask, alphaRandom, alphaSprite, maskSprite;
};

// A sprite-like alpha: opaque discs on a clear ground with anti-aliased rims.
uint8_t SpriteAlpha(int x, int y) {
  // Integer division picks the 96-pixel cell and + 48 its centre: x = 100 falls in cell 1, whose
  // centre is 96 + 48 = 144.
  const int cx = (x / 96) * 96 + 48, cy = (y / 96) * 96 + 48;
  const double d = std::hypot(x - cx, y - cy);
  if (d < 36) return 255;
  if (d > 40) return 0;
  // The ramp meets both flat parts without a jump: d = 36 gives 255, d = 40 gives 0, and halfway,
  // at d = 38, 127.5 is cut to 127.
  return static_cast<uint8_t>(255 * (40 - d) / 4);
}

// Builds the fixture on the first request for a size and hands the same one back afterwards. The
// benchmarks call it ahead of their timing loops, so the cost of building stays out of the
// figures. The returned reference stays valid until the program exits, since the cache is static
// and nothing is removed from it.
Fixture& Get(int w, int h) {
  static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> cache;
  // operator[] inserts an empty pointer for a new size, and f refers to that slot in the map, so
  // assigning to f below is what fills the cache.
  auto& f = cache[{w, h}];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  f->w = w;
  f->h = h;
  // The seed depends on the size alone (640x480 gives 640 * 31 + 480 = 20320), so each run sees
  // the same data. The planes below draw from the same generator after the pictures, so changing
  // the order of the fills changes their contents.
  std::mt19937 rng(w * 31 + h);
  auto photo = [&](qzBitmap* b) {
    auto* p = reinterpret_cast<uint32_t*>(b->pixels);
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) {
        // The noise can carry the ramp past 255: at x = 639 of 640 the ramp is 254, and 254 + 23 =
        // 277 becomes 21 after & 255. Without the mask the extra bit would spill into the
        // neighbouring channel when the three are packed.
        const uint32_t r = (x * 255 / b->width + rng() % 24) & 255, g = (y * 255 / b->height + rng() % 24) & 255;
        const uint32_t bl = ((x ^ y) & 255) / 2 + rng() % 32;
        // Rows are addressed by width, not by bytesPerRow, which relies on rows of exactly 4 *
        // width bytes.
        p[y * b->width + x] = RGBToPx11((r << 16) | (g << 8) | (bl & 255));
      }
  };
  f->src.reset(AllocBitmap(w, h));
  f->dst.reset(AllocBitmap(w, h));
  f->half.reset(AllocBitmap(w / 2, h / 2));
  photo(f->src.get());
  photo(f->dst.get());
  photo(f->half.get());
  f->mask.reset(AllocMaskPlane(w, h, 1));
  // Fills whole rows, any padding bytes included, with random bits, so about half the pixels are
  // let through and the runs are short.
  for (int i = 0; i < f->mask->bytesPerRow * h; ++i) f->mask->data[i] = static_cast<uint8_t>(rng());
  f->alphaRandom.reset(AllocAlphaPlane(w, h, 1));
  f->alphaSprite.reset(AllocAlphaPlane(w, h, 1));
  f->maskSprite.reset(AllocMaskPlane(w, h, 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Alpha planes are addressed as w bytes per row, with no padding between rows.
      f->alphaRandom->data[y * w + x] = static_cast<uint8_t>(rng());
      f->alphaSprite->data[y * w + x] = SpriteAlpha(x, y);
      // The bit mask is the sprite alpha cut at one half, so it has the same discs with hard rims:
      // a pixel 38 from the centre has alpha 127 and stays clear, one at 37 has 191 and is set.
      SetMaskBit(f->maskSprite->data, f->maskSprite->bytesPerRow, x, y, SpriteAlpha(x, y) >= 128);
    }
  return *f;
}

// Call it after the timing loop, when iterations() holds the final count. The item count becomes
// the items_per_second counter that SummaryReporter collects, so a benchmark without this call has
// no rate in the summary. bytesPerPx affects only the byte rate: a copy counts 4 read and 4
// written, a blend also the 4 read back from the target and 1 of alpha, which makes 13.
void Pixels(benchmark::State& st, int64_t px, int64_t bytesPerPx) {
  st.SetItemsProcessed(st.iterations() * px);
  st.SetBytesProcessed(st.iterations() * px * bytesPerPx);
}

// Starts with -> because it continues the pointer that BENCHMARK(...) yields. The two arguments
// become range(0), the width, and range(1), the height, and also end the run's name, as in
// Copy/640/480, which Summary looks up.
#define SIZE_ARGS ->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)

// ---- ours --------------------------------------------------------------------

void Memcpy(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  const size_t n = size_t(f.w) * f.h * 4;
  for (auto _ : st) {
    std::memcpy(f.dst->pixels, f.src->pixels, n);
    // Makes the compiler assume that the written memory is read, so the stores into dst cannot be
    // dropped as unused.
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 8);
}
BENCHMARK(Memcpy) SIZE_ARGS;

void Copy(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    BLTBITMAP(f.src.get(), 0, 0, f.dst.get(), 0, 0, f.w, f.h);
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 8);
}
BENCHMARK(Copy) SIZE_ARGS;

void MaskedCopy(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    BLTMASK(f.src.get(), 0, 0, f.dst.get(), 0, 0, f.w, f.h, f.mask.get());
    benchmark::ClobberMemory();
  }
  // 12 is source read, target read and target written; the mask's eighth of a byte per pixel is
  // left out.
  Pixels(st, int64_t(f.w) * f.h, 12);
}
BENCHMARK(MaskedCopy) SIZE_ARGS;

void BlendRandom(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    BLTALPHABITMAP(f.src.get(), 0, 0, f.dst.get(), 0, 0, f.w, f.h, f.alphaRandom.get());
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 13);
}
BENCHMARK(BlendRandom) SIZE_ARGS;

void BlendSprite(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    BLTALPHABITMAP(f.src.get(), 0, 0, f.dst.get(), 0, 0, f.w, f.h, f.alphaSprite.get());
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 13);
}
BENCHMARK(BlendSprite) SIZE_ARGS;

void Tint(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    // There is no separate source: the picture is worked on in place, which is why 8 bytes a pixel
    // are counted.
    TintImage(f.dst.get(), 0, 0, f.w, f.h, 0x3070B0, 100);
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 8);
}
BENCHMARK(Tint) SIZE_ARGS;

void Mix(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    MixImage(f.dst.get(), f.src.get(), nullptr, 0, 0, 0, 0, f.w, f.h, 100, nullptr, 0, 0);
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 12);
}
BENCHMARK(Mix) SIZE_ARGS;

void ScaleUp(benchmark::State& st, int smooth) {
  auto& f = Get(st.range(0), st.range(1));
  for (auto _ : st) {
    // The source is exactly half the target in both directions (320x240 to 640x480, 960x540 to
    // 1920x1080). CvResize uses the same pair of pictures, which keeps the two comparable.
    ScaleImage(f.half.get(), nullptr, nullptr, 0, 0, f.dst.get(), f.w / 2, f.h / 2, f.w, f.h, smooth, nullptr, nullptr,
               nullptr);
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 4);
}
void ScaleNearest(benchmark::State& st) { ScaleUp(st, 0); }
void ScaleSmooth(benchmark::State& st) { ScaleUp(st, 1); }
BENCHMARK(ScaleNearest) SIZE_ARGS;
BENCHMARK(ScaleSmooth) SIZE_ARGS;

// Stored by columns, as CvWarp spells out: x' = m[0] x + m[2] y and y' = m[1] x + m[3] y. The
// point (1, 0) goes to (0.87, -0.5), which is up and to the right on a screen whose y grows
// downwards.
const double kRot30[4] = {std::cos(M_PI / 6), -std::sin(M_PI / 6), std::sin(M_PI / 6), std::cos(M_PI / 6)};

// A 30-degree turn of the whole picture into new images; planes: 0 none (the result gains a full mask), 1 a
// sprite-like mask, 2 a sprite-like alpha plane.
void Transform30(benchmark::State& st, int smooth, int planes) {
  auto& f = Get(st.range(0), st.range(1));
  const qzPlane* mask = planes == 1 ? f.maskSprite.get() : nullptr;
  const qzPlane* alpha = planes == 2 ? f.alphaSprite.get() : nullptr;
  // Declared outside the loop because the pixel count after it needs the size of the result. That
  // is the bounding box of the turned picture and not w x h: 640x480 turns into about 794x736.
  int32_t ow = 0, oh = 0;
  for (auto _ : st) {
    qzBitmap* b = nullptr;
    qzPlane *m = nullptr, *a = nullptr;
    TransformImage(f.src.get(), mask, alpha, 0, 0, f.w, f.h, kRot30, smooth, &b, &m, &a, &ow, &oh);
    // Each iteration gets new images, so they are released here before the pointers are reset;
    // allocating and freeing is therefore part of the measured time.
    FreeBitmap(b);
    FreeMaskPlane(m);
    FreeAlphaPlane(a);
  }
  Pixels(st, int64_t(ow) * oh, 4);
}
void TransformNearest(benchmark::State& st) { Transform30(st, 0, 0); }
void TransformSmooth(benchmark::State& st) { Transform30(st, 1, 0); }
void TransformNearestMask(benchmark::State& st) { Transform30(st, 0, 1); }
void TransformSmoothMask(benchmark::State& st) { Transform30(st, 1, 1); }
void TransformNearestAlpha(benchmark::State& st) { Transform30(st, 0, 2); }
void TransformSmoothAlpha(benchmark::State& st) { Transform30(st, 1, 2); }
BENCHMARK(TransformNearest) SIZE_ARGS;
BENCHMARK(TransformSmooth) SIZE_ARGS;
BENCHMARK(TransformNearestMask) SIZE_ARGS;
BENCHMARK(TransformSmoothMask) SIZE_ARGS;
BENCHMARK(TransformNearestAlpha) SIZE_ARGS;
BENCHMARK(TransformSmoothAlpha) SIZE_ARGS;

void Quantize(benchmark::State& st, int dither) {
  auto& f = Get(st.range(0), st.range(1));
  std::vector<uint8_t> idx(size_t(f.w) * f.h);
  uint32_t pal[256];
  for (auto _ : st) {
    // Passed by pointer, so it is set to 256 again for each pass; a count changed by one pass must
    // not limit the next.
    int32_t count = 256;
    QuantizeBitmap(f.src->pixels, QZPF_BGRX32, 4, f.w, f.h, f.w, idx.data(), pal, &count, 0xFFFFFFFFu, 0, dither);
    benchmark::DoNotOptimize(idx.data());
  }
  Pixels(st, int64_t(f.w) * f.h, 4);
}
void QuantizePlain(benchmark::State& st) { Quantize(st, 0); }
void QuantizeDither(benchmark::State& st) { Quantize(st, 1); }
BENCHMARK(QuantizePlain) SIZE_ARGS;
BENCHMARK(QuantizeDither) SIZE_ARGS;

// ---- peers -------------------------------------------------------------------

pixman_image_t* PixmanOf(qzBitmap* b) {
  // Wraps the bitmap's own memory without copying it. The fixture keeps ownership:
  // pixman_image_unref releases only the wrapper, and the bitmap must outlive it.
  return pixman_image_create_bits(PIXMAN_b8g8r8x8, b->width, b->height, reinterpret_cast<uint32_t*>(b->pixels),
                                  b->bytesPerRow);
}

void PixmanSrc(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  pixman_image_t *s = PixmanOf(f.src.get()), *d = PixmanOf(f.dst.get());
  for (auto _ : st) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, f.w, f.h);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  Pixels(st, int64_t(f.w) * f.h, 8);
}
BENCHMARK(PixmanSrc) SIZE_ARGS;

void PixmanOverA8(benchmark::State& st, bool sprite) {
  auto& f = Get(st.range(0), st.range(1));
  pixman_image_t *s = PixmanOf(f.src.get()), *d = PixmanOf(f.dst.get());
  qzPlane* a = sprite ? f.alphaSprite.get() : f.alphaRandom.get();
  // pixman wants a8 rows padded to 4 bytes; both widths here are multiples of 4.
  pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, f.w, f.h, reinterpret_cast<uint32_t*>(a->data),
                                               a->bytesPerRow);
  for (auto _ : st) {
    // The x format carries no alpha, so pixman takes the source as opaque and the a8 mask alone
    // decides the mix: mask 255 gives the source, 0 leaves the target.
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, f.w, f.h);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  pixman_image_unref(m);
  Pixels(st, int64_t(f.w) * f.h, 13);
}
void PixmanOverRandom(benchmark::State& st) { PixmanOverA8(st, false); }
void PixmanOverSprite(benchmark::State& st) { PixmanOverA8(st, true); }
BENCHMARK(PixmanOverRandom) SIZE_ARGS;
BENCHMARK(PixmanOverSprite) SIZE_ARGS;

void SdlBlit(benchmark::State& st) {
  auto& f = Get(st.range(0), st.range(1));
  // SDL names packed formats from the highest byte of the word, as pixman does, so this is the
  // layout PixmanOf uses. Both surfaces share it, so no conversion enters the blit. They borrow
  // the fixture's pixels, which SDL_FreeSurface leaves alone.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(f.src->pixels, f.w, f.h, 32, f.src->bytesPerRow,
                                                      SDL_PIXELFORMAT_BGRX8888);
  SDL_Surface* d = SDL_CreateRGBSurfaceWithFormatFrom(f.dst->pixels, f.w, f.h, 32, f.dst->bytesPerRow,
                                                      SDL_PIXELFORMAT_BGRX8888);
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
  for (auto _ : st) {
    SDL_BlitSurface(s, nullptr, d, nullptr);
    benchmark::ClobberMemory();
  }
  SDL_FreeSurface(s);
  SDL_FreeSurface(d);
  Pixels(st, int64_t(f.w) * f.h, 8);
}
BENCHMARK(SdlBlit) SIZE_ARGS;

// A header over the bitmap's memory, without a copy or ownership. cv::Mat takes rows before
// columns, hence height first.
cv::Mat MatOf(qzBitmap* b) { return cv::Mat(b->height, b->width, CV_8UC4, b->pixels, b->bytesPerRow); }

void CvResize(benchmark::State& st, int interp) {
  auto& f = Get(st.range(0), st.range(1));
  cv::Mat s = MatOf(f.half.get()), d = MatOf(f.dst.get());
  for (auto _ : st) {
    // d already has the requested size and type, so OpenCV keeps its buffer and writes straight
    // into the fixture's dst instead of allocating a new one.
    cv::resize(s, d, d.size(), 0, 0, interp);
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(f.w) * f.h, 4);
}
void CvResizeNearest(benchmark::State& st) { CvResize(st, cv::INTER_NEAREST); }
void CvResizeLinear(benchmark::State& st) { CvResize(st, cv::INTER_LINEAR); }
BENCHMARK(CvResizeNearest) SIZE_ARGS;
BENCHMARK(CvResizeLinear) SIZE_ARGS;

void CvWarp(benchmark::State& st, int interp) {
  auto& f = Get(st.range(0), st.range(1));
  int32_t ow = 0, oh = 0;
  double minX = 0, minY = 0;
  GetTransformedBounds(kRot30, f.w, f.h, &ow, &oh, &minX, &minY);
  cv::Mat s = MatOf(f.src.get());
  cv::Mat d(oh, ow, CV_8UC4);
  // Puts kRot30 into OpenCV's row order and shifts the result so that the bounding box starts at
  // (0, 0). For 640x480 the corner (640, 0) lands at y' = -0.5 * 640 = -320, and subtracting minY
  // is what brings it back to the top row.
  const cv::Mat m = (cv::Mat_<double>(2, 3) << kRot30[0], kRot30[2], -minX, kRot30[1], kRot30[3], -minY);
  for (auto _ : st) {
    // Takes the forward matrix and inverts it itself, as WARP_INVERSE_MAP is not set. Target
    // pixels that fall outside the source get the constant border colour. d is allocated once
    // before the loop, whereas Transform30 gets new images in each iteration.
    cv::warpAffine(s, d, m, d.size(), interp, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
  Pixels(st, int64_t(ow) * oh, 4);
}
void CvWarpNearest(benchmark::State& st) { CvWarp(st, cv::INTER_NEAREST); }
void CvWarpLinear(benchmark::State& st) { CvWarp(st, cv::INTER_LINEAR); }
BENCHMARK(CvWarpNearest) SIZE_ARGS;
BENCHMARK(CvWarpLinear) SIZE_ARGS;

// ---- summary -------------------------------------------------------------------

// Keeps each run's pixel rate so the end of the run can set ours beside the peers.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results come in. The base class prints the usual table first; then
  // the rates are stored under the run's name without an aggregate suffix, so a median lands on
  // the same key as the single runs and replaces their value.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark: on a shared machine it is the steadiest.
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      // Runs without an item rate, such as skipped ones, leave no entry.
      if (it == r.counters.end()) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      rate_[r.run_name.str()] = it->second.value;
    }
  }
  void Summary() {
    std::printf("\nSummary (Mpx/s; targets from the kernel notes)\n");
    for (const char* size : {"640/480", "1920/1080"}) {
      // rate_[] inserts 0 for a name that was never stored, so when --benchmark_filter leaves a
      // benchmark out its column prints 0.0, and a ratio over it is not a finite number.
      auto R = [&](const char* name) { return rate_[std::string(name) + "/" + size] / 1e6; };
      const double mem = R("Memcpy");                // memcpy moves 8 bytes per pixel
      // Turns memcpy's byte rate into a pixel rate for 13 bytes: 2600 Mpx/s of memcpy moves 20800
      // MB/s, which allows 1600 Mpx/s of blending.
      const double blendCeiling = mem * 8.0 / 13.0;  // the alpha blit moves 13
      std::printf("%s (%s, row kernels: %s)\n", size, "one thread", qzgfx::ActiveRowKernels().name);
      std::printf("  copy        %8.1f  memcpy %8.1f  = %5.1f%% (target >= 80%%)   pixman SRC %8.1f  SDL %8.1f\n",
                  R("Copy"), mem, 100 * R("Copy") / mem, R("PixmanSrc"), R("SdlBlit"));
      std::printf("  masked copy %8.1f\n", R("MaskedCopy"));
      std::printf("  blend rand  %8.1f  ceiling %7.1f = %5.1f%% (target >= 70%%)   pixman OVER %8.1f\n",
                  R("BlendRandom"), blendCeiling, 100 * R("BlendRandom") / blendCeiling, R("PixmanOverRandom"));
      std::printf("  blend 0/255 %8.1f  ceiling %7.1f = %5.1f%%                   pixman OVER %8.1f\n",
                  R("BlendSprite"), blendCeiling, 100 * R("BlendSprite") / blendCeiling, R("PixmanOverSprite"));
      std::printf("  tint %8.1f  mix %8.1f\n", R("Tint"), R("Mix"));
      std::printf("  scale nearest %8.1f  OpenCV nearest %8.1f   smooth %8.1f  OpenCV linear %8.1f\n",
                  R("ScaleNearest"), R("CvResizeNearest"), R("ScaleSmooth"), R("CvResizeLinear"));
      // Pixels of the turned picture's bounding box per second, both sides.
      std::printf("  turn 30 deg  nearest %8.1f  OpenCV warpAffine nearest %8.1f = %4.2fx (target >= 1)\n",
                  R("TransformNearest"), R("CvWarpNearest"), R("TransformNearest") / R("CvWarpNearest"));
      std::printf("  turn 30 deg  smooth  %8.1f  OpenCV warpAffine linear  %8.1f = %4.2fx (target >= 1)\n",
                  R("TransformSmooth"), R("CvWarpLinear"), R("TransformSmooth") / R("CvWarpLinear"));
      std::printf("    with a mask: nearest %8.1f  smooth %8.1f   with alpha: nearest %8.1f  smooth %8.1f\n",
                  R("TransformNearestMask"), R("TransformSmoothMask"), R("TransformNearestAlpha"),
                  R("TransformSmoothAlpha"));
      std::printf("  quantise %8.1f  dithered %8.1f\n", R("QuantizePlain"), R("QuantizeDither"));
    }
  }

 private:
  // Pixels per second, not millions, keyed as name/width/height.
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // every figure here is one thread
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, since ReportRuns fills the rates it prints.
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
