// Start-up as a user meets it: the time from starting the player on a small applet to its first presented frame,
// beside a bare SDL program that opens a window and presents one frame, both measured here in the same run. The
// applet declares a 320 x 240 display; the display is opened and presented before its script runs, and the script's
// first act is a DebugPrint, so the line reaching the pipe marks the frame. The bare program prints its line right
// after its present. What a process does after that line (the rest of the script, shutdown) is not counted.
// Without a video driver set, both run under SDL's dummy driver.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Seconds from spawning the program to the first line on its standard output; negative when it printed none.
double SecondsToFirstLine(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  double seconds = -1;
  if (rc == 0) {
    char c = 0;
    while (read(fds[0], &c, 1) == 1)
      if (c == '\n') {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        break;
      }
    while (read(fds[0], &c, 1) == 1) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return seconds;
}

// The small applet, made once by the test tools' builder.
const std::string& SmallApplet() {
  static const std::string path = [] {
    const std::string out =
        (std::filesystem::temp_directory_path() / ("qz-startup-bench-" + std::to_string(getpid()) + ".qza")).string();
    const std::string spec = out + ".json";
    const std::string json = R"({"title": "bench", "size": [320, 240], "color": 2113696,
      "listing": ".call 0, debugprint, \"frame\"\nRETURN 0, 1\n"})";
    if (FILE* f = std::fopen(spec.c_str(), "w")) {
      std::fputs(json.c_str(), f);
      std::fclose(f);
    }
    const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py build " + spec +
                            " -o " + out;
    const bool ok = std::system(cmd.c_str()) == 0;
    std::remove(spec.c_str());
    return ok ? out : std::string();
  }();
  return path;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  for (auto _ : state) {
    const double s = SecondsToFirstLine(argv);
    if (s < 0) {
      state.SkipWithError("the program printed no line");
      return;
    }
    state.SetIterationTime(s);
  }
}

// The player, with the bare program run between its iterations (not counted in its time), so that "x_bare", the
// ratio of the two, compares runs made under the same load.
void BM_PlayerFirstFrame(benchmark::State& state) {
  if (SmallApplet().empty()) {
    state.SkipWithError("the applet could not be built");
    return;
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  double player = 0, bare = 0;
  for (auto _ : state) {
    const double s = SecondsToFirstLine({QZ_PLAYER, "-QUIET", SmallApplet()});
    const double b = SecondsToFirstLine({QZ_BARE_SDL_FRAME});
    if (s < 0 || b < 0) {
      state.SkipWithError("a program printed no line");
      return;
    }
    state.SetIterationTime(s);
    player += s;
    bare += b;
  }
  if (bare > 0) state.counters["x_bare"] = player / bare;
}

void BM_BareSdlFirstFrame(benchmark::State& state) { Measure(state, {QZ_BARE_SDL_FRAME}); }

BENCHMARK(BM_BareSdlFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PlayerFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!SmallApplet().empty()) std::filesystem::remove(SmallApplet());
  return 0;
}
