// Unpacking a compressed file through InflateFile beside python3's zlib.decompress of the same file (reading it,
// inflating and writing the result), timed inside python so its start-up does not count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/files/compressed.h"

namespace {

// Size of the unpacked data. Both benchmarks report their speed in these bytes, not in packed
// ones.
constexpr std::size_t kSize = 32u << 20;

struct PackedFile {
  std::string dir, source, packed, output;
  PackedFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzinflate-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    dir = mkdtemp(buf.data());
    source = dir + "/src.bin";
    packed = dir + "/src.qzpk";
    output = dir + "/out.bin";
    // Text-like data: compresses about 3:1, like scripts and uncompressed pictures in an applet.
    std::string bytes(kSize, '\0');
    unsigned x = 7;
    for (std::size_t i = 0; i < kSize; ++i) {
      x = x * 1103515245u + 12345u;
      // Keeps four bits of x, giving the letters 'a' to 'p'. From the seed 7 the first x is
      // 3429651764; shifted it is 52332, which leaves 12, so the data starts with 'm'.
      bytes[i] = static_cast<char>('a' + ((x >> 16) % 16));
    }
    std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reads the source file back from disk, so it has to follow the statement above, whose
    // temporary stream has closed by then.
    DeflateFile(kQzPackMagic, source.c_str(), packed.c_str(), nullptr);
  }
  ~PackedFile() { std::filesystem::remove_all(dir); }
};

PackedFile& Files() {
  static PackedFile f;
  return f;
}

void InflateFileToDisk(benchmark::State& state) {
  Files();  // made outside the timed loop
  for (auto _ : state) {
    int rc = InflateFile(kQzPackMagic, Files().packed.c_str(), Files().output.c_str(), 0, nullptr);
    if (rc != 0) state.SkipWithError("InflateFile failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Python3ZlibDecompress(benchmark::State& state) {
  Files();
  std::string script = Files().dir + "/peer.py";
  // The clock starts after the imports and covers reading, inflating and writing. The slice d[8:]
  // drops the first eight bytes of the packed file, because zlib.decompress expects the data to
  // begin with the zlib stream.
  std::ofstream(script) << "import sys, time, zlib\n"
                           "t = time.perf_counter()\n"
                           "d = open(sys.argv[1], 'rb').read()\n"
                           "open(sys.argv[2], 'wb').write(zlib.decompress(d[8:]))\n"
                           "print(time.perf_counter() - t)\n";
  std::string cmd = "python3 '" + script + "' '" + Files().packed + "' '" + Files().output + "'";
  for (auto _ : state) {
    std::FILE* p = popen(cmd.c_str(), "r");
    // Stays negative if python3 prints no number, which the next line reports as a failure.
    double seconds = -1;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) state.SkipWithError("python3 failed");
    if (p) pclose(p);
    // Manual timing needs a time for each iteration, so a missing or zero reading is replaced by a
    // tiny positive one.
    state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(InflateFileToDisk)->Unit(benchmark::kMillisecond);
// UseManualTime makes the result rest on the seconds printed by the script, leaving out the shell
// and the interpreter's start.
BENCHMARK(Python3ZlibDecompress)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
