// File-layer reads beside the plain library calls on the same file, in the same run: per character (against a
// getc loop) and in 16 KiB blocks (against read()), for a plain file and for a ":::chunk" window over it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/files/file_layer.h"

namespace {

// Bytes read per iteration, not the size of the file on disk, which is 8192 bytes longer. It is
// 2048 whole blocks of kBlock, so full reads end exactly on it.
constexpr std::size_t kFileSize = 32u << 20;
constexpr std::size_t kBlock = 16384;

// A temporary directory with one data file, removed again by the destructor. The window's name
// carries 4096 and 33554432, which together stay 4096 bytes short of the file's end.
struct BenchFile {
  std::string dir;
  std::string path;
  std::string window;
  BenchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable copy that ends in a zero
    // byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    dir = mkdtemp(buf.data());
    path = dir + "/data.bin";
    std::vector<char> bytes(kFileSize + 8192);
    unsigned x = 1;
    // Unsigned arithmetic wraps, so the sequence is the same on every run. The first x is
    // 1103527590; shifted right by 16 it is 16838, and its low byte, 0xC6, is stored.
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    // The temporary stream closes at the end of this statement, so the data is flushed before a
    // benchmark opens the file.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    window = ":::chunk4096:" + std::to_string(kFileSize) + "*data.bin/" + path;
  }
  ~BenchFile() { std::filesystem::remove_all(dir); }
};

BenchFile& File() {
  static BenchFile file;
  return file;
}

void PlainGetc(benchmark::State& state) {
  File();  // made outside the timed loop
  for (auto _ : state) {
    std::FILE* f = std::fopen(File().path.c_str(), "rb");
    unsigned sum = 0;
    // Stops by count, not at end of file; the longer file has enough bytes. The sum keeps the
    // reads from being optimized away.
    for (std::size_t i = 0; i < kFileSize; ++i) sum += static_cast<unsigned>(getc(f));
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Opening and closing the handle are timed too, as fopen and fclose are in PlainGetc.
void LayerChars(benchmark::State& state, const std::string& name) {
  for (auto _ : state) {
    qzFileHandle* h = OpenFileHandle(name.c_str(), kQzOpenRead);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kFileSize; ++i) sum += static_cast<unsigned>(ReadFileHandleChar(h));
    CloseFileHandle(h);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void PlainRead(benchmark::State& state) {
  File();  // made outside the timed loop
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    int fd = open(File().path.c_str(), O_RDONLY);
    std::size_t total = 0;
    while (total < kFileSize) {
      ssize_t n = read(fd, buf.data(), kBlock);
      // read may return less than a block, so the total counts what arrived; end of file or an
      // error leaves the loop.
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void LayerBlocks(benchmark::State& state, const std::string& name) {
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    qzFileHandle* h = OpenFileHandle(name.c_str(), kQzOpenRead);
    std::size_t total = 0;
    while (total < kFileSize) {
      std::size_t n = ReadFileHandle(h, buf.data(), kBlock);
      if (n == 0) break;
      total += n;
    }
    CloseFileHandle(h);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(PlainGetc)->Unit(benchmark::kMillisecond);
// The name argument calls File() before the body of LayerChars starts, so making the file stays
// out of its timed loop.
BENCHMARK_CAPTURE(LayerChars, plain_file, File().path)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerChars, chunk_window, File().window)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerBlocks, plain_file, File().path)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerBlocks, chunk_window, File().window)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
