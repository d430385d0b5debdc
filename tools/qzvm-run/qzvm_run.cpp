// qzvm-run [--big-endian-dump] [--dump OUT] [--lib NAME]... CHUNK
//
// Loads a compiled chunk and runs its main function as a protected call with
// a small test library: print(...), fail(code), setstop(), collect().
// Each --lib NAME also opens that library of the system (string, math, ...,
// memblock) as start-up would, so library tests can run bare chunks; "all"
// opens the eighteen in their order.
// A failed run prints "error CODE line LINE". With --dump the loaded chunk is
// written back out through the dumper instead of being run.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

int Print(qzVmState* L) {
  const int n = VmGetTop(L);
  for (int i = 1; i <= n; i++) {
    if (i > 1) std::fputc('\t', stdout);
    const int type = VmType(L, i);
    if (type == kVmTagNumber) {
      char buf[kVmNumberBufferSize];
      const size_t len = VmFormatNumber(VmToNumber(L, i), buf);
      std::fwrite(buf, 1, len, stdout);
    } else if (type == kVmTagString || type == kVmTagNil) {
      size_t len = 0;
      const char* s = VmCheckString(L, i, &len);
      std::fwrite(s, 1, len, stdout);
    } else {
      std::fputs(VmTypeName(type), stdout);
    }
  }
  std::fputc('\n', stdout);
  return 0;
}

int Fail(qzVmState* L) { return static_cast<int>(VmCheckNumber(L, 1)); }

int SetStop(qzVmState*) {
  RequestStop();
  return 0;
}

int Collect(qzVmState* L) {
  VmCollectGarbage(L);
  return 0;
}

void Register(qzVmState* L, const char* name, qzVmHandler handler) {
  VmPushLiteral(L, name);
  VmPushCommand(L, handler, 0);
  VmRawSet(L, kVmGlobalsIndex);
}

int Usage() {
  std::fprintf(stderr, "usage: qzvm-run [--big-endian-dump] [--dump OUT] [--lib NAME]... CHUNK\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool bigEndian = false;
  const char* dumpPath = nullptr;
  const char* chunkPath = nullptr;
  std::vector<const char*> libraries;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--big-endian-dump") == 0) {
      bigEndian = true;
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dumpPath = argv[++i];
    } else if (std::strcmp(argv[i], "--lib") == 0 && i + 1 < argc) {
      libraries.push_back(argv[++i]);
    } else if (argv[i][0] == '-' || chunkPath) {
      return Usage();
    } else {
      chunkPath = argv[i];
    }
  }
  if (chunkPath == nullptr) return Usage();
  std::ifstream in(chunkPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qzvm-run: cannot read %s\n", chunkPath);
    return 2;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  ResetErrorState();
  InstallCommandRoad();
  qzVmState* L = VmOpen();
  if (L == nullptr) {
    std::fprintf(stderr, "qzvm-run: out of memory\n");
    return 2;
  }
  // The libraries first: the test library's print stays the one a chunk calls.
  for (const char* name : libraries) {
    struct Job {
      const char* name;
      int rc;
    } job{name, 0};
    const int status = VmRunGuarded(
        L,
        [](qzVmState* vm, void* data) {
          auto* j = static_cast<Job*>(data);
          j->rc = std::strcmp(j->name, "all") == 0 ? OpenLibraries(vm) : OpenLibraryByName(vm, j->name);
        },
        &job);
    if (status != 0 || job.rc != 0) {
      std::fprintf(stderr, "qzvm-run: cannot open library %s (%d)\n", name, status != 0 ? status : job.rc);
      VmClose(L);
      return 2;
    }
  }

  Register(L, "print", Print);
  Register(L, "fail", Fail);
  Register(L, "setstop", SetStop);
  Register(L, "collect", Collect);

  int rc = 0;
  if (const int status = VmLoadBuffer(L, bytes, chunkPath)) {
    std::printf("error %d line %d\n", status, -1);
    rc = 1;
  } else if (dumpPath) {
    const qzVmValue* f = VmIndexToValue(L, -1);
    const std::vector<uint8_t> out = VmDumpToBytes(L, VmFn(f)->proto, bigEndian);
    std::ofstream o(dumpPath, std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!o) {
      std::fprintf(stderr, "qzvm-run: cannot write %s\n", dumpPath);
      rc = 2;
    }
  } else if (const int status = VmProtectedCall(L, 0, 0, 0)) {
    std::printf("error %d line %d\n", status, gErrorState.currentLine);
  }
  std::fflush(stdout);
  VmClose(L);
  FreeLibraryState();
  return rc;
}
