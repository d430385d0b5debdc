// Picture decoding speed beside the peers, measured in the same run:
//   a 12-megapixel PNG: ours (qzosDecodeImage) beside a plain libpng decode of the same bytes;
//   a 12-megapixel JPEG: ours beside a plain libjpeg-turbo decode and beside the djpeg program;
//   a 1920x1080 24-plane ByteRun1 ILBM: ours beside ffmpeg's decode of the same file.
// The pictures are made at start-up (a smooth gradient with fine detail, as photographs have) by our encoders.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/byte_source.h"
#include "graphics/ilbm.h"
#include "platform/qzos.h"

// POSIX leaves this declaration to the program. RunPeer passes it on so that the peer programs
// start with this process's environment.
extern char** environ;

namespace {

// The seed is fixed, so a given size yields the same picture on each call and the separate
// benchmarks work on equal pixels.
std::vector<uint32_t> MakePhoto(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // One step of a linear congruential generator per pixel; unsigned overflow wraps by
      // definition. Bits 16 to 19 give noise from -8 to 7, and the same value goes into all three
      // channels.
      seed = seed * 1103515245u + 12345u;
      const int n = static_cast<int>((seed >> 16) & 15) - 8;
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      // Clamping comes before the cast because the noise can leave the byte range: 0 - 8 becomes 0
      // and 255 + 7 becomes 255. Converting a negative double to unsigned would be undefined.
      auto ch = [&](double v) { return static_cast<uint32_t>(std::clamp(v * 255.0 + n, 0.0, 255.0)); };
      px[static_cast<size_t>(y) * w + x] = 0xFF000000u | ch(fx) << 16 |
                                           ch(0.5 + 0.5 * std::sin(fx * 20 + fy * 7)) << 8 | ch(fy);
    }
  return px;
}

// The decoders called in this process read the byte vectors, so file access stays out of their
// times; the peer programs are given the paths.
struct Files {
  std::string dir, png, jpg, iff;
  std::vector<uint8_t> pngBytes, jpgBytes, iffBytes;
};

// Returns an empty vector if the file cannot be opened.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The pictures are made on the first call, which comes before the caller's timing loop, and only
// if a benchmark that needs them runs.
const Files& TheFiles() {
  static Files f = [] {
    Files r;
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qzpicbench.XXXXXX";
    r.dir = mkdtemp(tmpl);
    r.png = r.dir + "/photo.png";
    r.jpg = r.dir + "/photo.jpg";
    r.iff = r.dir + "/hd.iff";
    std::vector<uint32_t> big = MakePhoto(4000, 3000);
    // Each encoder gets a fresh copy, so the JPEG starts from the same pixels as the PNG whatever
    // the first call did to its buffer.
    std::vector<uint32_t> copy = big;
    qzosSavePNG(r.png.c_str(), copy.data(), 4000, 3000, 0);
    copy = big;
    qzosSaveJPEG(r.jpg.c_str(), copy.data(), 4000, 3000, 90);
    std::vector<uint32_t> hd = MakePhoto(1920, 1080);
    SaveILBM(r.iff.c_str(), hd.data(), 1920, 1080);
    r.pngBytes = ReadAll(r.png);
    r.jpgBytes = ReadAll(r.jpg);
    r.iffBytes = ReadAll(r.iff);
    return r;
  }();
  // Constructed after f and so destroyed before it at exit, which means f.dir still exists when
  // the directory is removed.
  static const struct Cleanup {
    ~Cleanup() { std::filesystem::remove_all(f.dir); }
  } cleanup;
  return f;
}

void Ours(benchmark::State& state, const std::vector<uint8_t>& bytes, bool ilbm) {
  int64_t pixels = 0;
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    uint32_t* px = nullptr;
    qzPlane* a = nullptr;
    // The ILBM decoder returns no alpha plane, so a stays null on that branch.
    const int err = ilbm ? DecodeILBM(bytes, &w, &h, &px) : qzosDecodeImage(bytes, &w, &h, &px, &a);
    // SkipWithError does not leave the loop body: the rest of this pass still runs, and the loop
    // ends before the next one.
    if (err) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(px);
    FreeMemory(px);
    FreeAlphaPlane(a);
    pixels += static_cast<int64_t>(w) * h;
  }
  // kIsRate divides the total by the elapsed time: ten decodes of 4000x3000 are 120 Mpx, and over
  // 2 s that prints as 60.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_PNG_Ours(benchmark::State& s) { Ours(s, TheFiles().pngBytes, false); }
void BM_JPEG_Ours(benchmark::State& s) { Ours(s, TheFiles().jpgBytes, false); }
void BM_ILBM24_Ours(benchmark::State& s) { Ours(s, TheFiles().iffBytes, true); }

// libpng's simplified reader straight into RGBA: the plain decode of the same file.
void BM_PNG_PlainLibpng(benchmark::State& state) {
  const auto& bytes = TheFiles().pngBytes;
  int64_t pixels = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    // The format has to be set between the two calls: PNG_IMAGE_SIZE depends on it (4000 * 3000 *
    // 4 = 48000000 bytes), and finish_read converts to it.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr);
    benchmark::DoNotOptimize(buf.data());
    pixels += static_cast<int64_t>(image.width) * image.height;
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// libjpeg-turbo's plain decode into RGB rows, as djpeg does.
void BM_JPEG_PlainLibjpeg(benchmark::State& state) {
  const auto& bytes = TheFiles().jpgBytes;
  int64_t pixels = 0;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which may already report
    // through it. The standard one ends the program on a fatal error, so no return codes are
    // checked below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // output_width and output_components are valid only once jpeg_start_decompress has run. One
    // row is enough, as each scanline overwrites the last.
    std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&cinfo, &r, 1);
    }
    pixels += static_cast<int64_t>(cinfo.output_width) * cinfo.output_height;
    // May be called only after all scanlines have been read; the loop above ensures that.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// A peer program decoding the file, output discarded; the time includes starting the process.
void RunPeer(benchmark::State& state, std::vector<std::string> args, int64_t pixelsPerRun) {
  // The pointers lead into args, which is taken by value and so stays alive and writable until the
  // function returns. The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Applies to the child only: its standard output and error go to /dev/null, while this process
  // keeps its own for the report.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int64_t pixels = 0;
  for (auto _ : state) {
    pid_t pid;
    // posix_spawnp returns the error number itself rather than -1, so anything but 0 is a failure,
    // and there is then no child to wait for.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("peer program not installed");
      break;
    }
    int status = 0;
    // Waiting inside the loop makes the time cover the peer's whole run and leaves no zombie
    // behind.
    waitpid(pid, &status, 0);
    // A peer killed by a signal counts as failed too, not just one with a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("peer program failed");
      break;
    }
    pixels += pixelsPerRun;
  }
  posix_spawn_file_actions_destroy(&fa);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// 12000000 is 4000 * 3000, the size TheFiles gives the JPEG.
void BM_JPEG_Djpeg(benchmark::State& s) { RunPeer(s, {"djpeg", "-outfile", "/dev/null", TheFiles().jpg}, 12000000); }
void BM_ILBM24_Ffmpeg(benchmark::State& s) {
  // One thread, to match the single-threaded comparison; the null output format decodes the
  // picture and discards it.
  RunPeer(s, {"ffmpeg", "-v", "error", "-threads", "1", "-i", TheFiles().iff, "-f", "null", "-"}, 1920 * 1080);
}

// Writing a 1920x1080 picture as a 24-plane ByteRun1 ILBM into memory, beside memcpy of the same pixels.
void BM_ILBM24_Encode(benchmark::State& state) {
  const std::vector<uint32_t> hd = MakePhoto(1920, 1080);
  for (auto _ : state) {
    // A new sink for each pass, so growing its buffer is part of the measured time.
    qzMemoryByteSink sink;
    EncodeILBM(sink, hd.data(), 1920, 1080);
    benchmark::DoNotOptimize(sink.bytes.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1920 * 1080 / 1e6,
                                               benchmark::Counter::kIsRate);
}
void BM_Memcpy_1080p(benchmark::State& state) {
  const std::vector<uint32_t> hd = MakePhoto(1920, 1080);
  std::vector<uint32_t> out(hd.size());
  for (auto _ : state) {
    std::memcpy(out.data(), hd.data(), hd.size() * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1920 * 1080 / 1e6,
                                               benchmark::Counter::kIsRate);
}

// UseRealTime bases the rates on wall time. The peer programs need it, because their work is done
// in another process and would not show in this one's CPU time.
BENCHMARK(BM_PNG_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PNG_PlainLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEG_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEG_PlainLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEG_Djpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ILBM24_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ILBM24_Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ILBM24_Encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
