// Shared by the library benchmarks: a machine with the eighteen libraries open, and python3 timing the same
// work in the same run as the peer figure.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "base/error_state.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"

namespace qzbench {

// Milliseconds python3 needs for `body` (run after `setup`), best of three; cached per snippet.
inline double PythonMs(const std::string& setup, const std::string& body) {
  static std::map<std::string, double> cache;
  const std::string key = setup + "\n" + body;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const std::string script = "import time, random\n" + setup +
                             "\nbest = None\n"
                             "for _ in range(3):\n"
                             "    t = time.perf_counter()\n"
                             "    " +
                             body +
                             "\n"
                             "    d = time.perf_counter() - t\n"
                             "    best = d if best is None or d < best else best\n"
                             "print(best * 1e3)\n";
  const std::string path = "/tmp/qz_bench_libs_peer_" + std::to_string(getpid()) + ".py";
  std::ofstream(path) << script;
  double ms = 0;
  if (FILE* p = popen(("python3 " + path).c_str(), "r")) {
    if (std::fscanf(p, "%lf", &ms) != 1) ms = 0;
    pclose(p);
  }
  cache[key] = ms;
  return ms;
}

struct Machine {
  qzVmState* L;
  Machine() {
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    VmRunGuarded(
        L, [](qzVmState* s, void*) { OpenLibraries(s); }, nullptr);
  }
  ~Machine() {
    VmClose(L);
    FreeLibraryState();
  }
  void PushCommand(const char* name) {
    VmPushString(L, name);
    VmGetTable(L, kVmGlobalsIndex);
  }
};

}  // namespace qzbench
