// The platform object, its clocks, and process-level services: start and end of the layer, the program and
// bundle paths, the main chunk, the start-up hooks.
#include "platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "platform/clipboard.h"
#include "platform/requesters.h"
#include "platform/timers.h"
#include "platform/window_system.h"

namespace qz {

namespace {

uint64_t monotonicMicros(clockid_t id = CLOCK_MONOTONIC) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

SystemClock::SystemClock() {
  timespec res{};
  coarseStep_ = clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0
                    ? static_cast<uint64_t>(res.tv_sec) * 1'000'000u + static_cast<uint64_t>(res.tv_nsec) / 1000u
                    : 0;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  anchor_ = static_cast<uint64_t>(tv.tv_sec) * 1'000'000u + static_cast<uint64_t>(tv.tv_usec);
  monoStart_ = monotonicMicros();
}

uint64_t SystemClock::now() { return anchor_ + (monotonicMicros() - monoStart_); }

uint64_t SystemClock::coarseNow() {
  // The coarse clock runs on the same base but lags by up to one tick, so it may still read before monoStart_.
  const int64_t since = static_cast<int64_t>(monotonicMicros(CLOCK_MONOTONIC_COARSE) - monoStart_);
  return anchor_ + static_cast<uint64_t>(since);
}

int64_t SystemClock::wallSeconds() { return static_cast<int64_t>(::time(nullptr)); }

void SystemClock::sleepUntil(uint64_t deadline) {
  // Sleep on the monotonic clock to an absolute deadline, so interruptions never shorten or lengthen it.
  uint64_t nowMicros = now();
  if (deadline <= nowMicros) return;
  uint64_t target = monotonicMicros() + (deadline - nowMicros);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(target / 1'000'000u);
  ts.tv_nsec = static_cast<long>((target % 1'000'000u) * 1000u);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

Platform::Platform()
    : windows(MakeNullWindowBackend()),
      clock_(std::make_unique<SystemClock>()),
      timers_(std::make_unique<TimerList>()) {
  pumpGate.clockChanged(*clock_);
}

Platform::~Platform() {
  pumpGate.stop();  // the ticker reads the clock: it ends before the clock goes
  removeTempFolder();
}

std::unique_ptr<Clock> Platform::setClock(std::unique_ptr<Clock> clock) {
  if (!clock) clock = std::make_unique<SystemClock>();
  pumpGate.clockChanged(*clock);  // stops the ticker, which reads the old clock, before that clock goes
  std::swap(clock, clock_);
  return clock;
}

void Platform::removeTempFolder() {
  if (tempFolder.empty()) return;
  // Only our own folder: remove the files left in it, then the folder.
  if (DIR* dir = opendir(tempFolder.c_str())) {
    int fd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unlinkat(fd, e->d_name, 0);
    }
    closedir(dir);
  }
  rmdir(tempFolder.c_str());
  tempFolder.clear();
}

Platform& platform() {
  static Platform instance;
  return instance;
}

}  // namespace qz

using qz::platform;

int qzosInit() {
  qz::Platform& p = platform();
  // The system-version check of other platforms has nothing to check here.
  qzosGetSysTime(&p.lastPassTime);
  qzosGetSysTime(&p.lastReleaseTime);
  if (int rc = qz::WindowSystemInit(p)) return rc;
  if (!p.launcher) p.launcher = qz::makeDesktopLauncher();
  p.initialised = true;
  return 0;
}

void qzosCleanup() {
  qz::Platform& p = platform();
  p.pumpGate.stop();
  qz::WindowSystemCleanup(p);
  p.timers().clear();
  p.requesterScript = {};
  p.requesters.clear();
  p.clipboard.reset();
  p.removeTempFolder();
  p.initialised = false;
}

bool qzosIsInitialised() { return platform().initialised; }

const char* qzosGetOpenedDocument() { return nullptr; }

namespace {

void clearBuffer(std::span<char> buffer) {
  if (!buffer.empty()) buffer[0] = '\0';
}

// The executable's path in the file system's encoding; empty when it cannot be read.
std::string executablePath(char** argv) {
  std::vector<char> link(QZOS_PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", link.data(), link.size());
  if (n > 0 && static_cast<std::size_t>(n) < link.size()) {
    std::string path(link.data(), static_cast<std::size_t>(n));
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      free(real);
    }
    return path;
  }
  // Without /proc: resolve argv[0] when it names a file.
  if (argv && argv[0] && std::strchr(argv[0], '/')) {
    if (char* real = realpath(argv[0], nullptr)) {
      std::string path = real;
      free(real);
      return path;
    }
  }
  return {};
}

}  // namespace

bool qzosGetProgramPath(int, char** argv, std::span<char> buffer) {
  std::string path = executablePath(argv);
  if (path.empty()) {
    clearBuffer(buffer);
    return false;
  }
  return qzosFromSystemText(path, buffer);
}

bool qzosGetBundlePath(std::span<char> buffer) {
  std::string path = executablePath(nullptr);
  std::size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) {
    clearBuffer(buffer);
    return false;
  }
  path.resize(slash == 0 ? 1 : slash);
  return qzosFromSystemText(path, buffer);
}

void qzosGetBundleArgs(int, char**, std::span<char> buffer) { clearBuffer(buffer); }

namespace {
qzosMainChunkRunner gMainChunkRunner = nullptr;
}  // namespace

void qzosSetMainChunkRunner(qzosMainChunkRunner runner) { gMainChunkRunner = runner; }

int qzosRunMainChunk(qzVmState* state) { return gMainChunkRunner ? gMainChunkRunner(state) : kErrUnimplementedCommand; }

int qzosCheckPublicScreen(std::string_view) { return 0; }

void qzosEndStartupOutput() { std::fflush(stdout); }

void qzosOpenDebugDevice(std::string_view) {}
