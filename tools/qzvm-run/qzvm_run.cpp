// qzvm-run [--big-endian-dump] [--dump OUT] [--lib NAME]... CHUNK
//
// Loads a compiled chunk and runs its main function as a protected call with
// a small test library: print(...), fail(code), setstop(), collect().
// Each --lib NAME also opens that library of the system (string, math, ...,
// memblock) as start-up would, so library tests can run bare chunks; "all"
// opens the eighteen in their order. A library that reaches windows, events
// or requesters gets the platform started first, as start-up starts it (so
// QZ_DUMP_WINDOWS and QZ_REQUESTER_LOG work), and everything is closed at the
// end in shutdown's order. platform() answers 1 while the platform is up.
// A failed run prints "error CODE line LINE". With --dump the loaded chunk is
// written back out through the dumper instead of being run.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "libs/events/raw_queue.h"
#include "platform/qzos.h"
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

int PlatformUp(qzVmState* L) {
  VmPushNumber(L, qzosIsInitialised() ? 1 : 0);
  return 1;
}

// The libraries that work without windows, events or requesters.
bool NeedsPlatform(const char* library) {
  for (const char* plain : {"string", "math", "dos", "memblock"})
    if (std::strcmp(library, plain) == 0) return false;
  return true;
}

// The platform and the raw event queue, opened as start-up opens them and closed as shutdown closes them.
class PlatformSession {
 public:
  int Open() {
    if (const int rc = qzosInit()) return rc;
    open_ = true;
    return CreateEventQueue();
  }
  ~PlatformSession() {
    if (!open_) return;
    FreeEventQueue();
    qzosCleanup();
  }

 private:
  bool open_ = false;
};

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
  PlatformSession platform;
  for (const char* name : libraries) {
    if (!NeedsPlatform(name)) continue;
    if (const int rc = platform.Open()) {
      std::fprintf(stderr, "qzvm-run: cannot start the platform (%d)\n", rc);
      return 2;
    }
    break;
  }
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
      FreeLibraryState();
      return 2;
    }
  }

  Register(L, "print", Print);
  Register(L, "fail", Fail);
  Register(L, "setstop", SetStop);
  Register(L, "collect", Collect);
  Register(L, "platform", PlatformUp);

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
