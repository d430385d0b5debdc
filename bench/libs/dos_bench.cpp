// Dos and memblock library benchmarks, each beside a peer measured in the same run (counter peer_ms, the peer's
// wall time for the same work): ReadLine over 100 MB of 10^6 lines (wc -l, a python3 readline loop), 16 KiB
// ReadString blocks (cat, dd bs=16k), CRC32 of 512 MB (python3 zlib.crc32), CopyFile of 1 GB (cp), ReadDirectory
// of 10^5 entries (python3 os.scandir + sorted), DeleteFile of a 10^5-file tree (rm -rf), WriteTable and ReadTable
// of 10^5 entries (the independent python reader), FillMem and CopyMem of 100 MB (memset, memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "libs/dos/dos_files.h"
#include "libs/dos/dos_paths.h"
#include "libs/dos/dos_tables.h"
#include "libs/memblock/memblock.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"

namespace fs = std::filesystem;

namespace {

// The folder is made on the first call and its path kept in a static for later ones. Nothing here
// deletes it, so the big files LinesFile writes stay and serve later runs.
const fs::path& Folder() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "qz_bench_dos";
    fs::create_directories(p);
    return p;
  }();
  return path;
}

std::string Path(const std::string& name) { return (Folder() / name).string(); }

// Milliseconds a shell command takes, best of three.
double PeerMs(const std::string& command) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t = std::chrono::steady_clock::now();
    // A command that exits with a nonzero status ends the measuring at once, and the -1 goes into
    // the counter as it is. The time includes starting the shell and the program it runs.
    if (std::system(command.c_str()) != 0) return -1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    best = i == 0 || ms < best ? ms : best;
  }
  return best;
}

// A file of `size` bytes, made once: lines of 99 letters and a line feed.
std::string LinesFile(const std::string& name, std::size_t size) {
  const std::string path = Path(name);
  // A file of exactly this size is taken as it is, without a look at its content. One of another
  // size, such as a half-written one, is truncated and written again from the start.
  if (fs::exists(path) && fs::file_size(path) == size) return path;
  std::string line(99, 'x');
  line.push_back('\n');
  std::ofstream out(path, std::ios::binary);
  // The last write is cut to fit the size: 100,000,000 bytes make exactly 10^6 lines, while
  // 536,870,912 bytes make 5,368,709 lines and 12 letters with no line feed.
  for (std::size_t written = 0; written < size; written += line.size())
    out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), size - written)));
  return path;
}

qzDosFileHandle* Open(const std::string& path, int mode) {
  qzDosFileHandle* file = nullptr;
  // Stopping the process here lets callers use the handle without a check; each passes it to
  // CloseDosFile when done.
  if (OpenDosFile(0, true, path, mode, &file) != 0) std::abort();
  return file;
}

void BM_ReadLine(benchmark::State& state) {
  const std::string path = LinesFile("lines.txt", 100'000'000);
  for (auto _ : state) {
    qzDosFileHandle* file = Open(path, kQzModeRead);
    std::string line;
    int64_t lines = 0;
    while (ReadDosLine(file, &line) == 0) ++lines;
    benchmark::DoNotOptimize(lines);
    CloseDosFile(file);
  }
  state.SetBytesProcessed(state.iterations() * 100'000'000);
  state.counters["peer_ms_wc"] = PeerMs("wc -l " + path + " > /dev/null");
  // The \n in the literal reaches python as a real line break, which it needs because a for
  // statement cannot follow others after a semicolon.
  state.counters["peer_ms_python_readline"] = PeerMs(
      "python3 -c \"import sys;f=open(sys.argv[1],'rb');n=0\nfor l in f: n+=1\" " + path);
}
// With a fixed iteration count the library need not call the function again with growing counts,
// which would run the slow peer commands each time.
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadString16K(benchmark::State& state) {
  const std::string path = LinesFile("lines.txt", 100'000'000);
  std::vector<char> block(16384);
  for (auto _ : state) {
    qzDosFileHandle* file = Open(path, kQzModeRead);
    // Only whole blocks are read: 100,000,000 bytes hold 6,103 blocks of 16,384, and the last
    // 8,448 bytes are left. The loop relies on each read moving file->position on.
    while (file->size - file->position >= static_cast<int64_t>(block.size()))
      ReadDosBytes(file, block.data(), block.size());
    CloseDosFile(file);
  }
  state.SetBytesProcessed(state.iterations() * 100'000'000);
  state.counters["peer_ms_cat"] = PeerMs("cat " + path + " > /dev/null");
  state.counters["peer_ms_dd"] = PeerMs("dd if=" + path + " of=/dev/null bs=16k status=none");
}
BENCHMARK(BM_ReadString16K)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Crc32(benchmark::State& state) {
  const std::string path = LinesFile("crc.bin", 512u << 20);
  for (auto _ : state) {
    uint32_t crc = 0;
    if (FileCrc32(path, &crc) != 0) std::abort();
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{512} << 20));
  state.counters["peer_ms_python_zlib"] = PeerMs(
      "python3 -c \"import sys,zlib;f=open(sys.argv[1],'rb');c=0\nwhile True:\n b=f.read(1<<16)\n if not b: "
      "break\n c=zlib.crc32(b,c)\" " +
      path);
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyFile(benchmark::State& state) {
  const std::string path = LinesFile("big.bin", 1u << 30);
  const std::string target = Path("copy");
  for (auto _ : state) {
    // Removing first lets each pass copy to a target that does not exist yet. On the first pass
    // there may be nothing to remove, which remove_all accepts; the removal counts in the measured
    // time.
    fs::remove_all(target);
    if (CopyPath(path, target, "", nullptr) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
  state.counters["peer_ms_cp"] = PeerMs("cp " + path + " " + Path("cp.bin"));
  fs::remove_all(target);
  fs::remove(Path("cp.bin"));
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Iterations(2);

void MakeTree(const std::string& root, int files) {
  fs::remove_all(root);
  fs::create_directories(root);
  // The prime step 7919 shares no factor with 100,000, so each name comes up once but out of
  // order: f0, f7919 and, at i = 13, f2947. A count divisible by 7919 would repeat names, and i *
  // 7919 must fit an int.
  for (int i = 0; i < files; ++i) std::ofstream(root + "/f" + std::to_string(i * 7919 % files));
}

void BM_ReadDirectory(benchmark::State& state) {
  const std::string root = Path("listing");
  MakeTree(root, 100000);
  for (auto _ : state) {
    std::vector<std::string> files, dirs;
    if (ListDirectory(root, &files, &dirs) != 0) std::abort();
    std::sort(files.begin(), files.end());
    benchmark::DoNotOptimize(files.data());
  }
  state.counters["peer_ms_python_scandir"] = PeerMs(
      "python3 -c \"import os,sys;sorted(e.name for e in os.scandir(sys.argv[1]) if not e.is_dir())\" " + root);
}
BENCHMARK(BM_ReadDirectory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteTree(benchmark::State& state) {
  const std::string root = Path("doomed");
  for (auto _ : state) {
    // Each pass destroys its tree, so a new one is built with the clock stopped.
    state.PauseTiming();
    MakeTree(root, 100000);
    state.ResumeTiming();
    if (DeletePath(root, nullptr) != 0) std::abort();
  }
  double best = 0;
  // PeerMs would not do here: it repeats a command with nothing in between, and the second rm -rf
  // would find no tree. This loop rebuilds it before each run, outside the timed span.
  for (int i = 0; i < 3; ++i) {
    MakeTree(root, 100000);
    const auto t = std::chrono::steady_clock::now();
    if (std::system(("rm -rf " + root).c_str()) != 0) std::abort();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    best = i == 0 || ms < best ? ms : best;
  }
  state.counters["peer_ms_rm"] = best;
}
BENCHMARK(BM_DeleteTree)->Unit(benchmark::kMillisecond)->Iterations(2);

struct Vm {
  qzVmState* L;
  Vm() {
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
  }
  ~Vm() { VmClose(L); }
};

// A table of 10^5 entries: numbers at 0 .. 49999, strings under "k<i>".
void PushBigTable(qzVmState* L) {
  // The table is left on top of the stack for the caller. In the loop it sits at -3 under each key
  // and value, which holds only because VmRawSet takes both off again.
  VmNewTable(L);
  for (int i = 0; i < 50000; ++i) {
    VmPushNumber(L, i);
    VmPushNumber(L, i * 0.5);
    VmRawSet(L, -3);
    const std::string key = "k" + std::to_string(i);
    VmPushString(L, key.c_str());
    VmPushString(L, "value");
    VmRawSet(L, -3);
  }
}

void BM_WriteTable(benchmark::State& state) {
  Vm vm;
  PushBigTable(vm.L);
  const std::string path = Path("big.qzt");
  for (auto _ : state) {
    qzDosFileHandle* file = Open(path, kQzModeWrite);
    // The four magic bytes are the caller's to write ahead of the body; BM_ReadTable takes them
    // off in the same way before ReadTableBody.
    WriteDosBytes(file, kQzTableMagic, 4);
    if (WriteTableBody(vm.L, -1, file, false) != 0) std::abort();
    CloseDosFile(file);
  }
}
BENCHMARK(BM_WriteTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadTable(benchmark::State& state) {
  Vm vm;
  const std::string path = Path("big.qzt");
  {
    // Writing the file here lets this benchmark run alone, without BM_WriteTable before it.
    PushBigTable(vm.L);
    qzDosFileHandle* file = Open(path, kQzModeWrite);
    WriteDosBytes(file, kQzTableMagic, 4);
    WriteTableBody(vm.L, -1, file, false);
    CloseDosFile(file);
    VmSetTop(vm.L, 0);
  }
  for (auto _ : state) {
    qzDosFileHandle* file = Open(path, kQzModeRead);
    char magic[4];
    ReadDosBytes(file, magic, 4);
    if (ReadTableBody(vm.L, file) != 0) std::abort();
    VmSetTop(vm.L, 0);
    CloseDosFile(file);
  }
  state.counters["peer_ms_python_reader"] = PeerMs("python3 " + std::string(QZ_SOURCE_DIR) +
                                                   "/tests/libs/dos/qzt_read.py " + path + " > /dev/null");
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int64_t kBlockBytes = 100'000'000;

void BM_FillMem(benchmark::State& state) {
  qzMemBlock* block = nullptr;
  if (AllocMemBlock(1, false, kBlockBytes, &block) != 0) std::abort();
  std::vector<char> peer(kBlockBytes);
  for (auto _ : state) {
    FillBlock(*block, 0x12345678, kBlockBytes, 0, kQzUnitInteger);
    benchmark::ClobberMemory();
  }
  // The peer is timed over one pass, not the best of three. Its buffer was zeroed when the vector
  // was made, so its pages have been touched already.
  const auto t = std::chrono::steady_clock::now();
  std::memset(peer.data(), 0x5A, peer.size());
  benchmark::ClobberMemory();
  state.counters["peer_ms_memset"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  state.SetBytesProcessed(state.iterations() * kBlockBytes);
  // BM_CopyMem asks for number 1 again, so the block is released before this function ends.
  FreeAllMemBlocks();
}
BENCHMARK(BM_FillMem)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CopyMem(benchmark::State& state) {
  qzMemBlock* a = nullptr;
  qzMemBlock* b = nullptr;
  if (AllocMemBlock(1, false, kBlockBytes, &a) != 0 || AllocMemBlock(2, false, kBlockBytes, &b) != 0) std::abort();
  for (auto _ : state) {
    if (CopyBlock(*a, 0, *b, 0, kBlockBytes) != 0) std::abort();
    benchmark::ClobberMemory();
  }
  // Both vectors are filled before the clock starts, which keeps first-touch page faults out of
  // the memcpy time.
  std::vector<char> x(kBlockBytes, 1), y(kBlockBytes);
  const auto t = std::chrono::steady_clock::now();
  std::memcpy(y.data(), x.data(), x.size());
  benchmark::ClobberMemory();
  state.counters["peer_ms_memcpy"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  state.SetBytesProcessed(state.iterations() * kBlockBytes);
  FreeAllMemBlocks();
}
BENCHMARK(BM_CopyMem)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
