/*
 * Exercises the file services against a real temporary folder: locks, scans, protection bits, path
 * building, folder changes and file operations. Files are mostly made with plain POSIX calls under
 * their UTF-8 names and then reached through the services with Latin-1 text, so the tests also
 * cover the name conversion in between. The fixture creates the folder and remembers the current
 * directory; a test that needs relative names changes into the folder itself. Two tests install
 * process-wide objects, a scan hook and a launcher, and take them out again before they end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/platform.h"
#include "platform/qzos.h"

namespace {

// A fresh folder per test; the current directory is put back afterwards.
class Fs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qzfs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // With a null buffer getcwd allocates the result, so it is copied into oldCwd and then freed
    // here.
    char* cwd = getcwd(nullptr, 0);
    oldCwd = cwd;
    free(cwd);
  }
  void TearDown() override {
    // Comes before the removal, since a test may have changed into dir and the next one would
    // otherwise start in a deleted folder.
    if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  std::string p(const std::string& name) const { return dir + "/" + name; }
  // Takes the name as it is on disk, without the services' conversion. A failed ASSERT_NE ends
  // only this helper, not the calling test.
  void write(const std::string& utf8Name, const std::string& data) const {
    FILE* f = std::fopen(p(utf8Name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  mode_t modeOf(const std::string& utf8Name) const {
    struct stat st {};
    stat(p(utf8Name).c_str(), &st);
    // Drops the file type bits, so a regular file's 0100644 compares as 0644.
    return st.st_mode & 07777;
  }
  std::string dir, oldCwd;
};

// Runs one whole scan and marks folders with a trailing slash. The context filled in by the start
// call ties the later calls to this scan and has to be handed back at the end. A set is used so
// that the order of the entries does not matter.
std::set<std::string> list(qzLock* lock) {
  std::set<std::string> names;
  int ctx = 0;
  EXPECT_EQ(qzosStartDirScan(lock, &ctx), 0);
  const char* name;
  int isDir;
  qzFileInfo info;
  while (qzosNextDirEntry(lock, ctx, &name, &isDir, &info)) names.insert(std::string(name) + (isDir ? "/" : ""));
  qzosEndDirScan(ctx);
  return names;
}

TEST_F(Fs, LockTable) {
  write("file", "12345");
  mkdir(p("sub").c_str(), 0755);
  mkfifo(p("fifo").c_str(), 0644);
  symlink("nowhere", p("dangling").c_str());
  struct Row {
    std::string path;
    bool locks;
  } rows[] = {{p("file"), true},
              {p("sub"), true},
              {p("fifo"), false},
              {"/dev/null", false},
              {p("missing"), false},
              {p("dangling"), false},
              {std::string("a\0b", 3), false}};
  // Regular files and folders can be locked; the fifo and the device cannot. The dangling link
  // fails because its target does not exist, and the last path because of the NUL inside it.
  for (const auto& r : rows) {
    qzLockPtr lock(qzosLock(r.path, QZOS_LOCK_READ));
    EXPECT_EQ(lock != nullptr, r.locks) << r.path;
  }
  // The refusal is printed to standard output, so capturing has to begin before the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(qzosLock(p("file"), QZOS_LOCK_WRITE), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "QZOS_LOCK_WRITE unsupported.\n");
}

TEST_F(Fs, EmptyPathLocksTheCurrentDirectory) {
  ASSERT_EQ(chdir(dir.c_str()), 0);
  qzLockPtr lock(qzosLock("", 0));
  ASSERT_NE(lock, nullptr);
  char path[QZOS_PATH_MAX];
  ASSERT_TRUE(qzosGetLockPath(lock.get(), path));
  // The lock's path is absolute with links resolved, so it is compared with realpath's result and
  // not with dir, which may lead through a link.
  char* real = realpath(dir.c_str(), nullptr);
  EXPECT_STREQ(path, real);
  free(real);
  char tiny[3];
  EXPECT_FALSE(qzosGetLockPath(lock.get(), tiny));
}

TEST_F(Fs, ExamineGivesSizeKindProtectionAndTimes) {
  write("f", std::string(70000, 'x'));
  chmod(p("f").c_str(), 0751);
  // utimensat takes the access time first, then the modification time; two different values show a
  // mix-up.
  struct timespec t[2] = {{1'000'000'000, 0}, {1'700'000'000, 0}};
  utimensat(AT_FDCWD, p("f").c_str(), t, 0);
  qzLockPtr lock(qzosLock(p("f"), 0));
  ASSERT_NE(lock, nullptr);
  qzFileInfo info;
  // Filled in beforehand to show that examining a lock leaves the comment alone.
  std::strcpy(info.comment, "kept");
  EXPECT_EQ(qzosExamineLock(lock.get(), &info), 0);
  EXPECT_EQ(info.directory, 0);
  EXPECT_EQ(info.size, 70000);
  // Mode 0751 in parts: the owner's rwx gives 0x1, 0x2 and 0x8, the group's r-x gives 0x200 and
  // 0x800, and the x for others gives 0x4000.
  EXPECT_EQ(info.protection, 0x1u | 0x2 | 0x8 | 0x200 | 0x800 | 0x4000);
  EXPECT_EQ(info.accessTime, 1'000'000'000u);
  EXPECT_EQ(info.modifyTime, 1'700'000'000u);
  // The kernel sets the change time itself, so no exact value can be expected.
  EXPECT_NE(info.changeTime, 0u);
  EXPECT_STREQ(info.comment, "kept");
  qzLockPtr d(qzosLock(dir, 0));
  qzosExamineLock(d.get(), &info);
  EXPECT_EQ(info.directory, 1);
}

TEST_F(Fs, ListingMatchesTheDirectoryWithNamesInLatin1) {
  write("plain.txt", "");
  write("\xC3\xA9t\xC3\xA9.txt", "");         // "été" has a Latin-1 form
  write("\xD0\x9F\xD1\x80\xD0\xB8.txt", "");  // Cyrillic has none: stays UTF-8
  mkdir(p("folder").c_str(), 0755);
  symlink("nowhere", p("dangling").c_str());  // listed by itself, as a file
  qzLockPtr lock(qzosLock(dir, 0));
  ASSERT_NE(lock, nullptr);
  std::set<std::string> expect = {"plain.txt", "\xE9t\xE9.txt", "\xD0\x9F\xD1\x80\xD0\xB8.txt", "folder/", "dangling"};
  EXPECT_EQ(list(lock.get()), expect);
  EXPECT_EQ(list(lock.get()), expect);  // a second scan starts again
  // Every listed name but the dangling link finds its file again through the services.
  for (std::string name : expect) {
    // Locking follows the link and finds no target, so this name cannot be locked although it is
    // listed.
    if (name == "dangling") continue;
    // Takes off the slash that list() added to folders.
    if (name.back() == '/') name.pop_back();
    qzLockPtr again(qzosLock(dir + "/" + name, 0));
    EXPECT_NE(again, nullptr) << name;
  }
}

// A global because the hook is a plain function that receives nothing but the entry's path.
std::string gRemoveOnFirstEntry;
void removeEntry(const char* entryPath) {
  if (!gRemoveOnFirstEntry.empty() && gRemoveOnFirstEntry == entryPath) unlink(entryPath);
}

TEST_F(Fs, AnEntryRemovedBeforeItsStatusIsSkipped) {
  write("a", "");
  write("b", "");
  qzLockPtr lock(qzosLock(dir, 0));
  char path[QZOS_PATH_MAX];
  qzosGetLockPath(lock.get(), path);
  // Built from the lock's own path, since removeEntry compares whole strings and dir may be
  // another spelling of the same folder.
  gRemoveOnFirstEntry = std::string(path) + "/a";
  qz::setDirEntryHook(removeEntry);
  auto names = list(lock.get());
  // The hook outlives the fixture, so it is removed here; later scans would still call it.
  qz::setDirEntryHook(nullptr);
  gRemoveOnFirstEntry.clear();
  EXPECT_EQ(names, std::set<std::string>{"b"});
}

TEST_F(Fs, ScanOfAFileLockIsRefusedWithItsPathAsTheErrorText) {
  write("\xC3\xA9", "x");
  qzLockPtr lock(qzosLock(dir + "/\xE9", 0));
  ASSERT_NE(lock, nullptr);
  int ctx = 0;
  // Cleared first, so that the text checked below can only come from the refused scan.
  SetErrorText("");
  EXPECT_EQ(qzosStartDirScan(lock.get(), &ctx), kErrNotADirectory);
  char path[QZOS_PATH_MAX];
  qzosGetLockPath(lock.get(), path);
  EXPECT_STREQ(gErrorState.text, path);
  // The path comes back in Latin-1: the file is C3 A9 on disk, and the text ends in the single
  // byte E9.
  EXPECT_EQ(std::string(path).substr(std::string(path).size() - 2), "/\xE9");
  EXPECT_FALSE(qzosNextDirEntry(lock.get(), ctx, nullptr, nullptr, nullptr));
}

TEST_F(Fs, ProtectionTable) {
  write("f", "");
  // Each bit stands for one permission of one class, except 0x10000, which gives 0644 whatever
  // else is set: with 0x4000 added, others still get no execute right.
  const std::pair<uint32_t, mode_t> rows[] = {{0x1 | 0x200 | 0x1000, 0444},
                                              {0x10000 | 0x2, 0644},
                                              {0x1, 0400},
                                              {0x2, 0200},
                                              {0x1 | 0x2 | 0x8, 0700},
                                              {0x400 | 0x2000, 0022},
                                              {0x800 | 0x4000, 0011},
                                              {0, 0},
                                              {0x10000 | 0x4000, 0644},
                                              {0x20 | 0x40 | 0x1, 0400}};  // bits without a POSIX meaning are ignored
  // The rows share one file, so each call has to replace the whole mode; a bit left over from the
  // row before would show up here.
  for (auto [bits, mode] : rows) {
    EXPECT_TRUE(qzosSetProtection(p("f"), bits));
    EXPECT_EQ(modeOf("f"), mode) << std::hex << bits;
  }
  EXPECT_FALSE(qzosSetProtection(p("missing"), 0x1));
}

TEST_F(Fs, JoinPathTable) {
  struct Row {
    const char* path;
    const char* name;
    const char* result;
  } rows[] = {{"", "a", "a"}, {"x/", "a", "x/a"}, {"x", "a", "x/a"}, {"/", "a", "/a"}, {"x", "", "x/"}};
  // A slash is added only if the path is not empty and does not end in one. An empty name still
  // gets it, so "x" becomes "x/".
  for (const auto& r : rows) {
    char buf[64];
    std::strcpy(buf, r.path);
    EXPECT_TRUE(qzosJoinPath(buf, r.name));
    EXPECT_STREQ(buf, r.result);
  }
  char small[6] = "abc";
  EXPECT_FALSE(qzosJoinPath(small, "de"));  // "abc/de" needs 7 bytes: refused, unchanged
  EXPECT_STREQ(small, "abc");
  // "abc/d" takes exactly 6 bytes with its terminator, the largest result that fits.
  EXPECT_TRUE(qzosJoinPath(small, "d"));
  EXPECT_STREQ(small, "abc/d");
  // There is no terminator within the 3 bytes, so the end of the path cannot be found and the join
  // is refused.
  char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_FALSE(qzosJoinPath(unterminated, "d"));
}

TEST_F(Fs, FullPathResolvesOrBuildsFromTheCurrentDirectory) {
  write("\xC3\xA9.txt", "");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char* real = realpath(dir.c_str(), nullptr);
  std::string base = real;
  free(real);
  char buf[QZOS_PATH_MAX];
  ASSERT_TRUE(qzosFullPath("\xE9.txt", buf));  // the Latin-1 name of an existing UTF-8 file
  EXPECT_EQ(std::string(buf), base + "/\xE9.txt");
  // A path that does not exist is not tidied up: the current directory is put in front and the "."
  // and ".." parts stay as written.
  ASSERT_TRUE(qzosFullPath("./sub/../missing", buf));
  EXPECT_EQ(std::string(buf), base + "/./sub/../missing");
  ASSERT_TRUE(qzosFullPath("/no/such/file", buf));
  EXPECT_STREQ(buf, "/no/such/file");
  char tiny[4];
  EXPECT_FALSE(qzosFullPath("missing", tiny));
  // A refused call leaves an empty string, not part of a path.
  EXPECT_STREQ(tiny, "");
}

TEST_F(Fs, LongPathsBeyond1024Bytes) {
  // A folder chain deeper than 1024 bytes: full paths are bounded by the 4096-byte limit, not cut.
  std::string deep = dir;
  std::string part(200, 'd');
  // Seven levels of 201 bytes each add 1407 to the length of dir, which puts the path above 1024
  // and well below 4096.
  for (int i = 0; i < 7; ++i) {
    deep += "/" + part;
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  // write() puts dir and a slash in front, so both are cut off here.
  write(deep.substr(dir.size() + 1) + "/f", "x");
  char buf[QZOS_PATH_MAX];
  ASSERT_TRUE(qzosFullPath(deep + "/f", buf));
  EXPECT_GT(std::strlen(buf), 1400u);
  qzLockPtr lock(qzosLock(buf, 0));
  EXPECT_NE(lock, nullptr);
  char small[1024];
  EXPECT_FALSE(qzosFullPath(deep + "/f", small));
}

TEST_F(Fs, ChangeDirReturnsThePreviousFolder) {
  mkdir(p("\xC3\xA9").c_str(), 0755);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  auto previous = qzosChangeDir("\xE9");  // Latin-1 name of the UTF-8 folder
  ASSERT_TRUE(previous.has_value());
  char* cwd = getcwd(nullptr, 0);
  // getcwd shows the name on disk, in UTF-8. Only the last part is compared, as the part above it
  // may differ from dir through links.
  EXPECT_EQ(std::string(cwd).substr(std::string(cwd).rfind('/')), "/\xC3\xA9");
  free(cwd);
  auto back = qzosChangeDir(*previous);
  ASSERT_TRUE(back.has_value());
  // Each call returns the folder it left, here in the Latin-1 form of its name.
  EXPECT_EQ(back->substr(back->rfind('/')), "/\xE9");
  auto stay = qzosChangeDir(p("missing"));  // not reported; the folder stays
  ASSERT_TRUE(stay.has_value());
  // After the step back the current folder is *previous again, and a failed change returns just
  // that.
  EXPECT_EQ(*stay, *previous);
}

TEST_F(Fs, DeleteMakeRenameAndDates) {
  std::string latin = dir + "/\xE9";  // Latin-1 text of a script
  EXPECT_EQ(qzosMakeDir(latin), 0);
  struct stat st {};
  EXPECT_EQ(stat(p("\xC3\xA9").c_str(), &st), 0);  // made under its UTF-8 name
  // The folder exists by now, so making it a second time is an error.
  EXPECT_EQ(qzosMakeDir(latin), kErrCreatingDirectory);
  EXPECT_TRUE(qzosRename(latin, dir + "/n\xE9w"));
  EXPECT_EQ(stat(p("n\xC3\xA9w").c_str(), &st), 0);
  EXPECT_FALSE(qzosRename(p("missing"), p("x")));
  write("f", "abc");
  EXPECT_TRUE(qzosSetFileDate(p("f"), 1'000'000'000u, 1'600'000'000u));
  stat(p("f").c_str(), &st);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_FALSE(qzosSetFileDate(p("missing"), 1, 2));
  write("g", "");
  EXPECT_TRUE(qzosDeleteFile(p("g")));
  EXPECT_FALSE(qzosDeleteFile(p("g")));
  EXPECT_TRUE(qzosDeleteFile(dir + "/n\xE9w"));  // an empty folder
  mkdir(p("full").c_str(), 0755);
  write("full/x", "");
  EXPECT_FALSE(qzosDeleteFile(p("full")));
  // A name with a NUL inside is refused instead of being cut to "f".
  EXPECT_FALSE(qzosDeleteFile(std::string("f\0x", 3)));
}

TEST_F(Fs, UnsupportedServicesAnswerAsExpected) {
  char name[64];
  EXPECT_EQ(qzosGetVolumeName(dir, name), 0);
  EXPECT_STREQ(name, "unimplemented");
  // Set to other values first, to show that the call really writes zeros.
  uint64_t a = 5, b = 6;
  EXPECT_EQ(qzosGetVolumeInfo(dir, &a, &b), 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(qzosSetFileComment(dir, "c"), 0);
  // A work area is handed out, yet parsing and matching both answer false, so no name ever
  // matches.
  int work = qzosAllocPattern();
  EXPECT_EQ(work, 1);
  EXPECT_FALSE(qzosParsePattern("#?.txt", work));
  EXPECT_FALSE(qzosMatchPattern(work, "a.txt"));
  qzosFreePattern(work);
  qz::platform().launcher.reset();
  EXPECT_NE(qzosOpenWithDefaultApp(dir), 0);  // no launcher installed
}

// Stores the path it is given and reports success. The string belongs to the caller and has to
// outlive the launcher.
struct RecordingLauncher : qz::Launcher {
  std::string* seen;
  explicit RecordingLauncher(std::string* s) : seen(s) {}
  int openDocument(const std::string& path) override {
    *seen = path;
    return 0;
  }
};

TEST_F(Fs, OpenWithDefaultAppHandsTheLauncherTheFileSystemPath) {
  write("\xC3\xA9.pdf", "");
  std::string seen;
  qz::platform().launcher = std::make_unique<RecordingLauncher>(&seen);
  EXPECT_EQ(qzosOpenWithDefaultApp(dir + "/\xE9.pdf"), 0);
  // Taken out before seen goes out of scope, because the launcher holds a pointer to it.
  qz::platform().launcher.reset();
  char* real = realpath(p("\xC3\xA9.pdf").c_str(), nullptr);
  EXPECT_EQ(seen, real);
  free(real);
}

TEST(FsPath, ToFileSystemPath) {
  std::string out;
  // E9 at the end of the text is not valid UTF-8, so it is widened to C3 A9; the second call
  // passes those two bytes and gets them back unchanged.
  EXPECT_TRUE(qzosToFileSystemPath("caf\xE9", &out));
  EXPECT_EQ(out, "caf\xC3\xA9");
  EXPECT_TRUE(qzosToFileSystemPath("caf\xC3\xA9", &out));
  EXPECT_EQ(out, "caf\xC3\xA9");
  EXPECT_FALSE(qzosToFileSystemPath(std::string("a\0b", 3), &out));
}

}  // namespace
