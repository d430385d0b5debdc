// Snapshots and picture probing beside references measured in the same run:
//   SaveSnapshot(SNAPDISPLAY) of a 1920x1080 display to a PNG and to a JPEG (quality 90) file, beside plain libpng and
//   libjpeg-turbo encodes of the same frame, from the same pixels, at the same settings, to a file;
//   IsPicture's probe (ProbePicture) of a 12-megapixel PNG and JPEG file, beside the full load of the same files.
// The display is the layer's null back end; its picture is a smooth gradient with fine detail, as photographs have.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/display.h"
#include "graphics/picture_load.h"
#include "graphics/picture_save.h"
#include "graphics/snapshot.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

uint32_t PhotoPixel(int x, int y, int w, int h, uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  const int n = static_cast<int>((*seed >> 16) & 15) - 8;
  const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
  auto ch = [&](double v) { return static_cast<uint32_t>(std::clamp(v * 255.0 + n, 0.0, 255.0)); };
  return ch(fx) << 16 | ch(0.5 + 0.5 * std::sin(fx * 20 + fy * 7)) << 8 | ch(fy);
}

std::string TempDirectory() {
  static const struct Dir {
    std::string path;
    Dir() {
      char tmpl[] = "/tmp/qzsnapbench.XXXXXX";
      path = mkdtemp(tmpl);
    }
    ~Dir() { std::filesystem::remove_all(path); }
  } dir;
  return dir.path;
}

// One open 1920x1080 display on the null back ends, current, showing the photograph.
class PhotoDisplay {
 public:
  PhotoDisplay() {
    qz::UseFakeBackends();
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = kW;
    s.height = kH;
    qzObjectId id{1, 0};
    if (CreateDisplayCore(&id, s, {}, &display_) != 0 || OpenDisplayWindow(display_, 1) != 0) return;
    MakeDisplayCurrent(display_);
    uint32_t seed = 12345;
    for (qzBitmap* b :
         {display_->bgpic->current.bitmap.get(),
          display_->buffers && display_->buffers->background ? display_->buffers->background.get() : nullptr}) {
      if (!b) continue;
      seed = 12345;
      for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) WriteBitmapPixel(b, x, y, PhotoPixel(x, y, kW, kH, &seed), 0);
    }
  }
  ~PhotoDisplay() {
    CloseDisplayLibrary();
    qzosCleanup();
  }
  qzDisplay* get() const { return CurrentDisplay() == display_ ? display_ : nullptr; }

 private:
  qzDisplay* display_ = nullptr;
};

// The frame as the display holds it: rows of memory bytes X, R, G, B.
std::vector<uint32_t> Frame(const qzDisplay* d) {
  const qzBitmap* b = d->bgpic->current.bitmap.get();
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    std::memcpy(&frame[static_cast<size_t>(y) * kW], b->pixels + y * b->bytesPerRow, kW * 4);
  return frame;
}

void Counters(benchmark::State& state) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                               benchmark::Counter::kIsRate);
}

void BM_SnapDisplay(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  PhotoDisplay d;
  if (!d.get()) return state.SkipWithError("no display");
  const std::string path = TempDirectory() + (format == IMGFMT_PNG ? "/ours.png" : "/ours.jpg");
  qzSaveOptions options;  // quality 90
  for (auto _ : state)
    if (SaveDisplaySnapshot(d.get(), path.c_str(), SNAPDISPLAY, format, options) != 0)
      return state.SkipWithError("snapshot failed");
  state.SetLabel(format == IMGFMT_PNG ? "PNG" : "JPEG q90");
  Counters(state);
}
BENCHMARK(BM_SnapDisplay)->Arg(IMGFMT_PNG)->Arg(IMGFMT_JPEG)->Unit(benchmark::kMillisecond)->UseRealTime();

// libpng writing the frame to a file: 8-bit RGB, default compression and filters, the filler byte stripped.
void BM_PlainLibpngEncode(benchmark::State& state) {
  PhotoDisplay d;
  if (!d.get()) return state.SkipWithError("no display");
  const std::vector<uint32_t> frame = Frame(d.get());
  const std::string path = TempDirectory() + "/peer.png";
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
    for (int32_t y = 0; y < kH; ++y)
      png_write_row(png, reinterpret_cast<png_const_bytep>(&frame[static_cast<size_t>(y) * kW]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  Counters(state);
}
BENCHMARK(BM_PlainLibpngEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// libjpeg-turbo writing the frame to a file: the default settings at quality 90, straight from the X, R, G, B rows.
void BM_PlainLibjpegEncode(benchmark::State& state) {
  PhotoDisplay d;
  if (!d.get()) return state.SkipWithError("no display");
  const std::vector<uint32_t> frame = Frame(d.get());
  const std::string path = TempDirectory() + "/peer.jpg";
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = kW;
    cinfo.image_height = kH;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_XRGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(
          const_cast<uint32_t*>(&frame[static_cast<size_t>(cinfo.next_scanline) * kW]));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
  }
  Counters(state);
}
BENCHMARK(BM_PlainLibjpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- probing

struct BigFiles {
  std::string png, jpg;
};

const BigFiles& Big() {
  static const BigFiles files = [] {
    BigFiles f{TempDirectory() + "/big.png", TempDirectory() + "/big.jpg"};
    std::vector<uint32_t> px(4000u * 3000u);
    uint32_t seed = 12345;
    for (int y = 0; y < 3000; ++y)
      for (int x = 0; x < 4000; ++x) px[static_cast<size_t>(y) * 4000 + x] = PhotoPixel(x, y, 4000, 3000, &seed);
    std::vector<uint32_t> copy = px;
    qzosSavePNG(f.png.c_str(), copy.data(), 4000, 3000, 0);
    copy = px;
    qzosSaveJPEG(f.jpg.c_str(), copy.data(), 4000, 3000, 90);
    return f;
  }();
  return files;
}

void BM_IsPictureProbe(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? Big().png : Big().jpg;
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    int alpha = 0;
    if (ProbePicture(path.c_str(), &w, &h, &alpha) != 0 || w != 4000) return state.SkipWithError("probe failed");
    benchmark::DoNotOptimize(h);
  }
  state.SetLabel(state.range(0) == 0 ? "12 Mpx PNG" : "12 Mpx JPEG");
}
BENCHMARK(BM_IsPictureProbe)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FullLoad(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? Big().png : Big().jpg;
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    uint32_t* pixels = nullptr;
    if (LoadPicture(path.c_str(), 0, 0, 0, 0, &pixels, nullptr, nullptr, nullptr, &w, &h) != 0)
      return state.SkipWithError("load failed");
    benchmark::DoNotOptimize(pixels);
    FreeMemory(pixels);
  }
  state.SetLabel(state.range(0) == 0 ? "12 Mpx PNG" : "12 Mpx JPEG");
}
BENCHMARK(BM_FullLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
