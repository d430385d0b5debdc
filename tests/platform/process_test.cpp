/*
 * Checks the process side of the platform layer on Linux: start and release, program and bundle
 * paths, the main chunk's protected call, console encoding, temporary files, and window calls
 * outside the layer's lifetime. The layer's state is process-wide, so the tests that call qzosInit
 * end with qzosCleanup and leave it down for the next one. The symlink test spawns this same
 * binary and passes the child its task in an environment variable. In the literals \xE9 is the
 * program's Latin-1 and \xC3\xA9 the system's UTF-8 for the same letter.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "player/startup.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/object.h"

extern char** environ;

namespace {

// realpath allocates the result when given no buffer, so it is freed here once copied. On failure
// it gives null, which becomes an empty string, and free accepts null.
std::string realExe() {
  char* p = realpath("/proc/self/exe", nullptr);
  std::string s = p ? p : "";
  free(p);
  return s;
}

TEST(Process, InitAndCleanupAreRepeatableAndCleanupToleratesNoInit) {
  qzosCleanup();  // never initialised: nothing to release
  EXPECT_FALSE(qzosIsInitialised());
  EXPECT_EQ(qzosInit(), 0);
  EXPECT_TRUE(qzosIsInitialised());
  qzTimeVal now;
  qzosGetSysTime(&now);
  // The clock was read after qzosInit, so the stored pass time may be equal to it or earlier, but
  // not later.
  EXPECT_LE(qzosCmpTime(&qz::platform().lastPassTime, &now), 0);
  EXPECT_NE(qz::platform().lastReleaseTime.seconds, 0u);
  qzosCleanup();
  qzosCleanup();
  EXPECT_FALSE(qzosIsInitialised());
  EXPECT_EQ(qzosInit(), 0);
  qzosCleanup();
}

TEST(Process, NoOpenedDocumentAndNoBundleArgs) {
  EXPECT_EQ(qzosGetOpenedDocument(), nullptr);
  char args[4096];
  // Filled beforehand, so the empty string below shows that the call clears the buffer and does
  // not merely leave it alone.
  std::strcpy(args, "-x 1");
  qzosGetBundleArgs(0, nullptr, args);
  EXPECT_STREQ(args, "");
}

TEST(Process, ProgramAndBundlePaths) {
  char path[QZOS_PATH_MAX];
  // The wrong argv[0] is deliberate: the path must come from the system, whatever name the program
  // was started under.
  char* argv[] = {const_cast<char*>("ignored"), nullptr};
  ASSERT_TRUE(qzosGetProgramPath(1, argv, path));
  EXPECT_EQ(std::string(path), qzosFromSystemText(realExe()));
  EXPECT_EQ(path[0], '/');
  char bundle[QZOS_PATH_MAX];
  ASSERT_TRUE(qzosGetBundlePath(bundle));
  std::string exe = path;
  EXPECT_EQ(std::string(bundle), exe.substr(0, exe.rfind('/')));

  // Holds text at first, so the empty result shows that a refused call clears the buffer. A path
  // cut to three characters would name some other file.
  char tiny[4] = "abc";
  EXPECT_FALSE(qzosGetProgramPath(1, argv, tiny));  // refused, not cut
  EXPECT_STREQ(tiny, "");
}

TEST(Process, Hooks) {
  EXPECT_EQ(qzosCheckPublicScreen("Workbench"), 0);
  qzosOpenDebugDevice("CON:");
  qzosEndStartupOutput();
}

int gMainRan = 0;
int mainThatRuns(qzVmState*) {
  ++gMainRan;
  return 0;
}
// There is no return statement because VmThrow does not come back; its code surfaces as the result
// of the protected call.
int mainThatFails(qzVmState* L) { VmThrow(L, kErrWrongUsage); }

TEST(Process, MainChunkRunsAsAProtectedCallAndReturnsTheVmStatus) {
  InstallCommandRoad();
  qzVmState* L = VmOpen();
  ASSERT_NE(L, nullptr);
  qzosSetMainChunkRunner(RunMainChunk);
  VmPushCommand(L, mainThatRuns, 0);
  EXPECT_EQ(qzosRunMainChunk(L), 0);
  EXPECT_EQ(gMainRan, 1);
  // Drops whatever the first run left, so the failing command is alone on the stack for the second
  // run.
  VmSetTop(L, 0);
  VmPushCommand(L, mainThatFails, 0);
  EXPECT_EQ(qzosRunMainChunk(L), kErrWrongUsage);
  VmClose(L);
}

// Re-run through a symlink whose name has a Latin-1 letter: the program path is the resolved target.
TEST(Process, ProgramPathThroughASymlinkIsResolved) {
  // Child's branch: the variable holds the file to write the path to. Returning here also keeps
  // the child from spawning another copy of itself.
  if (const char* child = std::getenv("QZ_PRINT_PROGRAM_PATH")) {
    char path[QZOS_PATH_MAX];
    ASSERT_TRUE(qzosGetProgramPath(0, nullptr, path));
    FILE* f = std::fopen(child, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(path, f);
    std::fclose(f);
    return;
  }
  char dir[] = "/tmp/qzplat-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "/l\xC3\xA9nk";
  std::string out = std::string(dir) + "/out";
  std::string exe = realExe();
  ASSERT_EQ(symlink(exe.c_str(), link.c_str()), 0);
  std::string filter = "--gtest_filter=Process.ProgramPathThroughASymlinkIsResolved";
  std::string env = "QZ_PRINT_PROGRAM_PATH=" + out;
  // The filter makes the child run this test alone. These pointers lead into the local strings,
  // which must outlive the spawn call.
  char* args[] = {link.data(), filter.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, link.c_str(), nullptr, nullptr, args, envp), 0);
  int status = 0;
  // The output file is complete only once the child has ended, so the wait comes before the read.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char got[QZOS_PATH_MAX] = {};
  if (FILE* f = std::fopen(out.c_str(), "rb")) {
    got[std::fread(got, 1, sizeof got - 1, f)] = '\0';
    std::fclose(f);
  }
  EXPECT_EQ(std::string(got), qzosFromSystemText(exe));
  unlink(out.c_str());
  unlink(link.c_str());
  rmdir(dir);
}

TEST(Console, Latin1InUtf8Out) {
  testing::internal::CaptureStdout();
  qzosDebugPrintf("%s:%d: %s\n", "caf\xE9", 12, "x");
  qzosConsoleWrite(1, "\xD0\x9F");  // already UTF-8: unchanged
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "caf\xC3\xA9:12: x\n\xD0\x9F");
  testing::internal::CaptureStderr();
  // A long text shows that formatted output is not cut to a small fixed buffer.
  std::string longText(5000, 'a');
  qzosErrorPrintf("%s!", longText.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), longText + "!");
}

TEST(TempName, FilesExistPrivatelyAndGoAwayAtCleanup) {
  char a[QZOS_PATH_MAX], b[QZOS_PATH_MAX];
  ASSERT_EQ(qzosTempName(a), a);
  ASSERT_EQ(qzosTempName(b), b);
  EXPECT_STRNE(a, b);
  struct stat st {};
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // Both names must lie in one folder that only the owner may enter; cleanup then has to remove
  // the files and that folder too.
  std::string folder = std::string(a).substr(0, std::string(a).rfind('/'));
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::string(b).substr(0, folder.size()), folder);
  qzosCleanup();
  EXPECT_NE(stat(a, &st), 0);
  EXPECT_NE(stat(folder.c_str(), &st), 0);
  // A fresh folder after cleanup.
  ASSERT_EQ(qzosTempName(a), a);
  EXPECT_EQ(stat(a, &st), 0);
  char tiny[8];
  EXPECT_EQ(qzosTempName(tiny), nullptr);
  EXPECT_STREQ(tiny, "");
  qzosCleanup();
}

}  // namespace

// Outside qzosInit .. qzosCleanup the window layer still answers: the null back end reports its screen, a window
// cannot be opened, and the pump has nothing to do. Before the first init and after a cleanup alike.
TEST(Process, WindowCallsOutsideTheLayerAreRefusedOrEmpty) {
  for (const bool afterCleanup : {false, true}) {
    SCOPED_TRACE(afterCleanup ? "after cleanup" : "before init");
    if (afterCleanup) {
      ASSERT_EQ(qzosInit(), 0);
      qzosCleanup();
    }
    ASSERT_FALSE(qzosIsInitialised());
    EXPECT_EQ(qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH), 1024);
    qzDisplay d{};
    d.width = 32;
    d.height = 24;
    for (auto& slot : d.handlers) slot = {-1, -1};
    ASSERT_EQ(qzosAllocDisplayData(&d), 0);
    EXPECT_EQ(qzosOpenWindow(&d, 1, nullptr, nullptr), kErrUnableToOpenWindow);
    qzosMovePointer(&d, 3, 4);
    EXPECT_FALSE(qzosCheckEvents(nullptr, nullptr));
    qzosFreeDisplayData(&d);
  }
}
