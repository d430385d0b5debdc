/*
 * Looks up helper programs and runs them to their end, exchanging data over socket pairs.
 * RunProgram goes through fixed stages: spawn the child, send it the input, collect its output
 * until that ends, then reap it for the exit status. It leaves the search for the program to
 * posix_spawnp, while FindInPath does a search of its own for callers that only need to know
 * whether a tool is there. OutputLines then splits what a run collected.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace qz {

bool FindInPath(std::string_view program, std::string* found) {
  if (program.empty() || program.find('/') != std::string_view::npos) return false;
  // Unset, PATH means the folders execvp and posix_spawnp search then.
  const char* env = std::getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    // Without a further colon, substr takes all that is left, the last folder.
    const std::string_view folder = dirs.substr(0, colon);
    // An empty entry, as in "/usr/bin::/bin", means the current folder.
    std::string candidate = folder.empty() ? std::string(".") : std::string(folder);
    candidate += '/';
    candidate += program;
    struct stat st {};
    // The execute bit alone would let a folder of that name pass, hence the test for a regular
    // file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      if (found != nullptr) *found = std::move(candidate);
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

bool InPath(const std::string& program) { return FindInPath(program, nullptr); }

bool HaveDesktop() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

namespace {

// Closes its descriptor at the end of the scope, which covers the early returns; reset() closes it
// sooner, and only once.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

}  // namespace

int RunProgram(const std::vector<std::string>& args, std::string_view input, std::string* output, void (*idle)()) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Sockets rather than pipes: a program that stops reading early costs an error, not a SIGPIPE.
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see it end. The copies dup2 makes on 0 and 1 lack the flag and survive.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return -1;
  Fd inParent{in[0]}, inChild{in[1]};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) return -1;
  Fd outParent{out[0]}, outChild{out[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inChild.fd, 0);
  if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, outChild.fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept its copy of the child's output end, the read below would never meet the end
  // of the output.
  inChild.reset();
  outChild.reset();
  if (rc != 0) return -1;
  // The input first (the helpers read all of it before they answer), then the output to its end. A helper that
  // forks itself into the background to serve the clipboard closes its end, which ends the output.
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = send(inParent.fd, input.data() + done, input.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A child that stopped reading is no failure here; its exit status decides.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // This tells the child that its input is complete.
  inParent.reset();
  if (output == nullptr) outParent.reset();
  while (outParent.fd >= 0) {
    pollfd pfd{outParent.fd, POLLIN, 0};
    // After 20 ms without output the wait returns 0, so idle gets its turn.
    const int ready = poll(&pfd, 1, 20);
    if (ready > 0) {
      char buf[8192];
      const ssize_t n = read(outParent.fd, buf, sizeof buf);
      if (n > 0) {
        output->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (idle != nullptr) idle();
  }
  int status = 0;
  for (;;) {
    // With an idle function the wait polls and returns 0 while the child runs; without one it
    // blocks, so idle is never called when null.
    const pid_t w = waitpid(pid, &status, idle != nullptr ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return -1;
    if (w == 0) {
      idle();
      usleep(10000);
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> OutputLines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    // A last line without a line feed has been added by now.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace qz
