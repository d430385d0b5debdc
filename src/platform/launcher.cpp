// The launcher's real back end and the process starts behind it: programs run from an argument vector through
// posix_spawn, never through a shell, so no text handed over can change which program runs or add commands.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace qz {

int spawnProgram(const std::vector<std::string>& argv, bool searchPath, int64_t* pid) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child starts with the default signal dispositions and mask, whatever SDL or the runtime changed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int rc = searchPath ? posix_spawnp(&child, args[0], nullptr, &attr, args.data(), environ)
                            : posix_spawn(&child, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  if (pid) *pid = child;
  return 0;
}

bool processEnded(int64_t pid, int* status) {
  int st = 0;
  const pid_t r = waitpid(static_cast<pid_t>(pid), &st, WNOHANG);
  if (r == 0) return false;
  if (status) *status = r < 0 ? -1 : (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  return true;
}

void reapInBackground(int64_t pid) {
  std::thread([pid] {
    int st = 0;
    while (waitpid(static_cast<pid_t>(pid), &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

namespace {

// Opens documents and web addresses with the desktop's opener (xdg-open, or the program a test names).
class DesktopLauncher final : public Launcher {
 public:
  explicit DesktopLauncher(std::string opener) : opener_(std::move(opener)) {}
  int openDocument(const std::string& target) override {
    if (target.empty()) return EINVAL;
    // A relative name starting with '-' would be read as an option of the opener.
    const std::string arg = target[0] == '-' ? "./" + target : target;
    int64_t pid = 0;
    if (int rc = spawnProgram({opener_, arg}, true, &pid)) return rc;
    // The opener hands over to the application and ends; it is reaped without holding the caller.
    reapInBackground(pid);
    return 0;
  }

 private:
  std::string opener_;
};

}  // namespace

std::unique_ptr<Launcher> makeDesktopLauncher(std::string opener) {
  return std::make_unique<DesktopLauncher>(std::move(opener));
}

}  // namespace qz
