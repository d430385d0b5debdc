// The dos library's paths, directories, attributes, trees and programs, called as a script calls them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"
#include "libs/dos/dos_library.h"
#include "libs/dos/dos_paths.h"
#include "libs/dos/peer_shell.h"
#include "platform/platform.h"
#include "runtime/files/file_layer.h"
#include "runtime/road/command_glue.h"
#include "runtime/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The callback the tests install: a command that records each message's action (and file or destination) and
// answers from a queue (a number, or nil when the queue holds NaN).
std::vector<std::string> gMessages;
// Answers are taken from the front, one for each message. Once the queue is empty the callback
// answers 2, which the last copy in CallbackProtocols relies on.
std::vector<double> gAnswers;
// Builds one text line per message by probing a fixed list of keys, so the fields stand in this
// order whatever the order in the table. "action" must stay first: CallbackProtocols cuts its
// value out by position. A key that holds neither a number nor a string adds nothing, and paths
// are cut to their last part so that the lines do not depend on the temporary folder.
int RecordingCallback(qzVmState* L) {
  std::string line;
  for (const char* key : {"action", "source", "destination", "file", "copied", "filesize", "userdata"}) {
    VmPushString(L, key);
    VmRawGet(L, 1);
    if (VmType(L, -1) == kVmTagNumber)
      line += std::string(key) + "=" + std::to_string((long long)VmToNumber(L, -1)) + " ";
    else if (VmType(L, -1) == kVmTagString)
      line += std::string(key) + "=" + fs::path(VmToString(L, -1)).filename().string() + " ";
    // Drops the value just read, so that the message table at index 1 is again the top before the
    // next key is pushed.
    VmSetTop(L, -2);
  }
  gMessages.push_back(line);
  const double answer = gAnswers.empty() ? 2 : gAnswers.front();
  if (!gAnswers.empty()) gAnswers.erase(gAnswers.begin());
  // NaN stands for "no number" because the queue can hold only doubles. The callback then returns
  // a text that does not convert to a number.
  if (std::isnan(answer)) VmPushString(L, "not a number");
  else VmPushNumber(L, answer);
  return 1;
}

class DosPaths : public CommandTest {
 protected:
  TempDir dir;
  // The message and answer lists are globals that outlive a fixture, so they are emptied here;
  // otherwise one test would see the messages of the test before it.
  void SetUp() override {
    CommandTest::SetUp();
    AddCommand("recorder", RecordingCallback);
    gMessages.clear();
    gAnswers.clear();
  }
  // Makes the missing parent folders first, so a test can name a nested file directly. The default
  // content is one byte, which DirectoryHandlesEndForGood counts on when it expects size 1.
  std::string Make(const std::string& name, const std::string& bytes = "x") {
    fs::create_directories(fs::path(dir.File(name)).parent_path());
    return dir.Write(name, bytes);
  }
  // Calls a command whose argument `at` is the recorder callback (the other arguments as given).
  int CallWithCallback(const char* command, const std::vector<ScriptValue>& before, int count = -1) {
    // Lays out the stack for the call by hand: the function, the values in `before`, the recorder
    // and, if `count` is not negative, that number as userdata. The result is the error code of
    // the protected call, 0 for success.
    VmSetTop(L, 0);
    std::string name(command);
    // Commands are looked up in the globals under lower-case names. The cast to unsigned char is
    // needed because tolower is undefined for negative values other than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    for (const ScriptValue& a : before) PushValue(a);
    VmPushString(L, "recorder");
    VmGetTable(L, kVmGlobalsIndex);
    // The argument count must match what was pushed. CopyFile with three values before the
    // recorder gives n = 4, and n = 5 when a userdata number follows.
    int n = static_cast<int>(before.size()) + 1;
    if (count >= 0) {
      VmPushNumber(L, count);
      ++n;
    }
    return VmProtectedCall(L, n, 0, 0);
  }
};

TEST_F(DosPaths, PathTexts) {
  // Each row gives a command, its arguments, the results expected and, for a refused call, the
  // error code. The rows fix that PathPart keeps the separator it ends on, that a backslash
  // separates too, and that FullPath adds a slash only after a non-empty folder that lacks one.
  // The long FullPath row would join 4000 and 200 characters with a slash, 4201 in all, and is
  // refused.
  const CommandCase cases[] = {
      {"PathPart", {S("a/b/c.txt")}, {S("a/b/")}},
      {"FilePart", {S("a/b/c.txt")}, {S("c.txt")}},
      {"PathPart", {S("c.txt")}, {S("")}},
      {"FilePart", {S("c.txt")}, {S("c.txt")}},
      {"PathPart", {S("a\\b")}, {S("a\\")}},
      {"FullPath", {S("x/"), S("a")}, {S("x/a")}},
      {"FullPath", {S("x"), S("a")}, {S("x/a")}},
      {"FullPath", {S(""), S("a")}, {S("a")}},
      {"FullPath", {S(std::string(4000, 'd')), S(std::string(200, 'n'))}, {}, kErrWrongUsage},
      {"GetVolumeName", {S("/")}, {S("unimplemented")}},
      {"GetVolumeName", {S("")}, {}, kErrWrongUsage},
      {"GetVolumeInfo", {S("/"), N(1)}, {N(0)}},
      {"GetVolumeInfo", {S(""), N(0)}, {}, kErrWrongUsage},
      {"MatchPattern", {S("a.txt"), S("#?.txt")}, {N(0)}},
      {"Exists", {S("")}, {}, kErrWrongUsage},
      {"FileSize", {S("")}, {}, kErrWrongUsage},
      {"MakeDirectory", {S("")}, {}, kErrWrongUsage},
      {"DeleteFile", {S("")}, {}, kErrWrongUsage},
      {"Rename", {S(""), S("b")}, {}, kErrWrongUsage},
      {"Execute", {S("")}, {}, kErrWrongUsage},
      {"Run", {S("\"unclosed")}, {}, kErrWrongUsage},
      {"DeleteFile", {S("x"), N(1)}, {}, kErrFunctionExpectedInArgument},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    Check(c);
  }
}

TEST_F(DosPaths, ExistenceGoesByTheFileStatus) {
  const std::string f = Make("f.bin", "12345");
  ASSERT_EQ(chmod(f.c_str(), 0), 0);  // unreadable (for anyone but root), yet there
  Check({"Exists", {S(f)}, {N(1)}});
  Check({"FileSize", {S(f)}, {N(5)}});
  Check({"IsDirectory", {S(f)}, {N(0)}});
  Check({"IsDirectory", {S(dir.path().string())}, {N(1)}});
  Check({"Exists", {S(dir.File("none"))}, {N(0)}});
  Check({"FileSize", {S(dir.File("none"))}, {N(-1)}});
  // A missing path is an error here, while Exists and FileSize answer it with 0 and -1.
  Check({"IsDirectory", {S(dir.File("none"))}, {}, kErrLocking});
  // The explicit length keeps the zero byte, which a plain literal would lose. Code that took the
  // text as a C string would stop at that byte and find the real file, so the answers 0 and -1
  // show that the whole text counts.
  Check({"Exists", {S(f + std::string("\0", 1))}, {N(0)}});
  Check({"FileSize", {S(f + std::string("\0", 1))}, {N(-1)}});
}

TEST_F(DosPaths, ReadDirectoryMatchesPythonScandir) {
  Make("tree/b");
  Make("tree/a");
  Make("tree/\xC3\xA9t\xC3\xA9");  // a name with a Latin-1 form
  // Files and folders are made out of alphabetical order, so that the sorted result cannot come
  // merely from the order of creation.
  fs::create_directories(dir.File("tree/d"));
  fs::create_directories(dir.File("tree/c"));
  const std::string tree = dir.File("tree");
  VmSetTop(L, 0);
  VmPushString(L, "readdirectory");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushString(L, tree.c_str());
  VmNewTable(L);
  VmNewTable(L);
  // The command fills the two tables in place, and the call removes its arguments from the stack.
  // A second reference to each is therefore moved to the bottom first, where it survives: folders
  // at index 1, files at index 2, with the two counts above them.
  VmPushValue(L, -2);
  VmInsert(L, 1);
  VmPushValue(L, -1);
  VmInsert(L, 1);  // stack: dirs, files, function, path, files, dirs
  ASSERT_EQ(VmProtectedCall(L, 3, 2, 0), 0);
  EXPECT_EQ(VmToNumber(L, -2), 3);
  EXPECT_EQ(VmToNumber(L, -1), 2);
  auto names = [&](int t, int n) {
    std::string out;
    // The loop runs to n inclusive because the lists start at 0 and are closed by an empty text at
    // index n. Three files thus read as "a|b|\xE9t\xE9|" plus one more bar for the closing entry.
    for (int i = 0; i <= n; ++i) {
      VmRawGetIndex(L, t, i);
      out += std::string(VmToString(L, -1)) + "|";
      VmSetTop(L, -2);
    }
    return out;
  };
  const std::string files = names(2, 3), dirs = names(1, 2);
  // Python lists the same folder, sorts the names and adds "||" after each group, which matches
  // the last name's bar and the closing entry's bar. It writes Latin-1, as the names in the tables
  // are Latin-1 although the disk holds UTF-8.
  const std::string want = RunPeer(
      "python3 -c \"import os,sys;e=list(os.scandir(sys.argv[1]));"
      "l=lambda d:'|'.join(sorted(x.name.encode('utf-8').decode('utf-8').encode('latin-1').decode('latin-1') "
      "for x in e if x.is_dir()==d));sys.stdout.buffer.write((l(False)+'||'+l(True)+'||').encode('latin-1'))\" " +
      tree);
  EXPECT_EQ(files + dirs, want);
  EXPECT_EQ(files, "a|b|\xE9t\xE9||");
  // The path is a plain file and the tables are numbers. The table error wins, so the argument
  // types are checked before the folder is read.
  Check({"ReadDirectory", {S(dir.File("tree/a")), N(0), N(0)}, {}, kErrTableExpectedInArgument});
}

TEST_F(DosPaths, DirectoryHandlesEndForGood) {
  Make("h/one");
  Check({"OpenDirectory", {N(1), S(dir.File("h"))}, {}});
  ASSERT_EQ(Call("NextDirectoryEntry", {N(1)}), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  VmPushString(L, "name");
  VmRawGet(L, 1);
  EXPECT_EQ(StringAt(-1), "one");
  VmPushString(L, "size");
  VmRawGet(L, 1);
  EXPECT_EQ(VmToNumber(L, -1), 1);
  // Past the last entry the call succeeds with no result, and asking again gives the same. The
  // handle stays valid until CloseDirectory, after which its number is unknown.
  Check({"NextDirectoryEntry", {N(1)}, {}});
  Check({"NextDirectoryEntry", {N(1)}, {}});
  Check({"CloseDirectory", {N(1)}, {}});
  Check({"CloseDirectory", {N(1)}, {}, kErrCouldNotFindDirectoryHandle});
  Check({"OpenDirectory", {N(2), S(dir.File("h/one"))}, {}, kErrNotADirectory});
  Check({"OpenDirectory", {N(2), S(dir.File("none"))}, {}, kErrLocking});
}

TEST_F(DosPaths, FileDatesAsText) {
  const std::string f = Make("d.txt");
  Check({"SetFileAttributes", {S(f), S("")}, {}, kErrTableExpectedInArgument});
  // Calls SetFileAttributes with a fresh table holding a single field, so each call shows the
  // effect of that field alone. VmRawSet takes the key and value off again and leaves function,
  // path and table for the call with two arguments.
  auto set = [&](const std::string& key, const std::string& value) {
    VmSetTop(L, 0);
    VmPushString(L, "setfileattributes");
    VmGetTable(L, kVmGlobalsIndex);
    VmPushString(L, f.c_str());
    VmNewTable(L);
    VmPushString(L, key.c_str());
    VmPushString(L, value.c_str());
    VmRawSet(L, -3);
    return VmProtectedCall(L, 2, 0, 0);
  };
  ASSERT_EQ(set("time", "31-Dec-2009 23:59:59"), 0);
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // 2010 begins at 1262304000 in UTC, so the last second of 2009 is one less. In another time zone
  // the same text would give another number.
  EXPECT_EQ(st.st_mtime, 1262303999);  // TZ=UTC
  // Four ways for a date to be refused: an hour of 24, a missing year and time, a letter inside
  // the day, and an unknown month name.
  EXPECT_EQ(set("time", "31-dec-2009 24:00:00"), kErrInvalidDateFormat);
  EXPECT_EQ(set("time", "1-Jan"), kErrInvalidDateFormat);
  EXPECT_EQ(set("time", "3x-Dec-2009 23:59:59"), kErrInvalidDateFormat);
  EXPECT_EQ(set("lastaccesstime", "01-Foo-2009 00:00:00"), kErrInvalidDateFormat);
  ASSERT_EQ(set("lastaccesstime", "05-Jan-2009 07:08:09"), 0);
  ASSERT_EQ(Call("GetFileAttributes", {S(f)}), 0);
  VmPushString(L, "time");
  VmRawGet(L, 1);
  // Still the first date: neither the refused texts nor the later change of the access time
  // altered the modification time.
  EXPECT_EQ(StringAt(-1), "31-Dec-2009 23:59:59");
  VmPushString(L, "lastaccesstime");
  VmRawGet(L, 1);
  EXPECT_EQ(StringAt(-1), "05-Jan-2009 07:08:09");
  VmPushString(L, "type");
  VmRawGet(L, 1);
  EXPECT_EQ(VmToNumber(L, -1), 0);
  Check({"GetFileAttributes", {S(dir.File("none"))}, {}, kErrLocking});
  VmSetTop(L, 0);
  VmPushString(L, "setfileattributes");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushString(L, f.c_str());
  VmNewTable(L);
  // Set together, these three bits come out as mode 0444: everyone may read, nobody may write or
  // execute. The mask below removes the file type bits that st_mode also carries.
  SetFieldNumber(L, "flags", 1 | 0x200 | 0x1000);
  ASSERT_EQ(VmProtectedCall(L, 2, 0, 0), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(DosPaths, MakeDirectoryMakesEveryLevel) {
  Check({"MakeDirectory", {S(dir.File("a/b/c"))}, {}});
  EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
  // A folder that exists already is no error, and a slash at the end is accepted.
  Check({"MakeDirectory", {S(dir.File("a/b/c/"))}, {}});
  Make("f/file");
  Check({"MakeDirectory", {S(dir.File("f/file/x"))}, {}, kErrCreatingDirectory});
  // The error text names the level that stood in the way, here the plain file, and not the whole
  // path that was asked for.
  EXPECT_EQ(std::string(gErrorState.text), dir.File("f/file"));
  // The text has a zero byte after "n". It must be refused as a whole, not cut there so that a
  // folder "n" is made.
  Check({"MakeDirectory", {S(dir.File("n") + std::string("\0x", 2))}, {}, kErrCreatingDirectory});
  // Relative paths too.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the result is
  // checked through an absolute path.
  fs::current_path(dir.path());
  Check({"MakeDirectory", {S("r/s")}, {}});
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_directory(dir.File("r/s")));
}

TEST_F(DosPaths, DeleteFileKeepsAFolderNamedWithASlashAndNeverFollowsLinks) {
  Make("outside/canary", "keep me");
  Make("victim/a");
  Make("victim/sub/b");
  // Three kinds of link lie in the folder to be emptied: to a folder, to a file and to nothing.
  // Each must go as a link, while what it points to stays.
  ASSERT_EQ(symlink(dir.File("outside").c_str(), dir.File("victim/link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("outside/canary").c_str(), dir.File("victim/filelink").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("outside/none").c_str(), dir.File("victim/dangling").c_str()), 0);
  // With a slash at the end the folder is emptied but kept; without it, as below, the folder goes
  // too.
  Check({"DeleteFile", {S(dir.File("victim") + "/")}, {}});
  EXPECT_TRUE(fs::is_directory(dir.File("victim")));
  EXPECT_TRUE(fs::is_empty(dir.File("victim")));
  EXPECT_EQ(ReadWholeFile(dir.File("outside/canary")), "keep me");
  Check({"DeleteFile", {S(dir.File("victim"))}, {}});
  EXPECT_FALSE(fs::exists(dir.File("victim")));
  Check({"DeleteFile", {S(dir.File("victim"))}, {}});  // gone already: no error
  ASSERT_EQ(symlink(dir.File("outside").c_str(), dir.File("toplink").c_str()), 0);
  Check({"DeleteFile", {S(dir.File("toplink"))}, {}});
  // symlink_status looks at the link itself. Plain exists would follow it, and would also say
  // "gone" if the target had been deleted and the link left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("toplink"))));
  EXPECT_EQ(ReadWholeFile(dir.File("outside/canary")), "keep me");
}

TEST_F(DosPaths, RenameStaysInTheFolder) {
  Make("x/a.txt", "A");
  Check({"Rename", {S(dir.File("x/a.txt")), S("b.txt")}, {}});
  EXPECT_EQ(ReadWholeFile(dir.File("x/b.txt")), "A");
  // Only the last part of the new name counts: "y/c.txt" puts the file at x/c.txt, and no folder y
  // is needed.
  Check({"Rename", {S(dir.File("x/b.txt")), S("y/c.txt")}, {}});
  EXPECT_EQ(ReadWholeFile(dir.File("x/c.txt")), "A");
  Check({"Rename", {S(dir.File("x/none")), S("d")}, {}, kErrCouldNotRenameFile});
}

TEST_F(DosPaths, CurrentDirectoryAndTemporaryNames) {
  const fs::path previous = fs::current_path();
  Check({"ChangeDirectory", {S(dir.path().string())}, {}});
  ASSERT_EQ(Call("GetCurrentDirectory", {}), 0);
  // The system reports the current folder with links resolved, so the temporary folder's path has
  // to be resolved as well before comparing.
  EXPECT_EQ(fs::path(StringAt(1)), fs::canonical(dir.path()));
  fs::current_path(previous);
  ASSERT_EQ(Call("GetTempFileName", {}), 0);
  const std::string temp = StringAt(1);
  ASSERT_EQ(Call("GetTempFileName", {}), 0);
  EXPECT_NE(StringAt(1), temp);
  // Fills the file under the first name, so that FreeDosObjects has something to remove: names
  // handed out by GetTempFileName are cleaned up there.
  std::ofstream(temp) << "scratch";
  FreeDosObjects();
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(DosPaths, VirtualFilesReadAWindow) {
  const std::string f = Make("host.bin", "0123456789");
  // Offset 3 and length 4 select "3456" from the ten digits. The call returns a name that OpenFile
  // takes like an ordinary path, and whose file part is the host file, not the inner name.
  ASSERT_EQ(Call("DefineVirtualFile", {S(f), N(3), N(4), S("inner.txt")}), 0);
  const std::string name = StringAt(1);
  Check({"OpenFile", {N(1), S(name)}, {}});
  Check({"FileLength", {N(1)}, {N(4)}});
  Check({"ReadString", {N(1), N(4)}, {S("3456")}});
  Check({"FilePart", {S(name)}, {S("host.bin")}});
  // A window of length 0 is refused, and so is an empty host name.
  Check({"DefineVirtualFile", {S(f), N(0), N(0), S("n")}, {}, kErrWrongUsage});
  Check({"DefineVirtualFile", {S(""), N(0), N(1), S("n")}, {}, kErrWrongUsage});
}

TEST_F(DosPaths, CopyFileCopiesBytesTimesAndMode) {
  const std::string data = PatternBytes(100000, 3);
  const std::string src = Make("src/data.bin", data);
  ASSERT_EQ(chmod(src.c_str(), 0640), 0);
  // utimensat takes the access time first and the modification time second, so 1200000000 is the
  // value the copy must show.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  // Neither "out" nor "out/deep" exists yet; the copy makes the folders it needs. The second
  // argument names a folder, and the file keeps its own name in it unless a third argument gives
  // another.
  Check({"CopyFile", {S(src), S(dir.File("out/deep"))}, {}});
  const std::string copy = dir.File("out/deep/data.bin");
  EXPECT_EQ(RunPeer("cmp " + src + " " + copy + " && echo same"), "same\n");
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  Check({"CopyFile", {S(src), S(dir.File("out")), S("renamed.bin")}, {}});
  EXPECT_EQ(ReadWholeFile(dir.File("out/renamed.bin")), data);
  // Onto itself: refused, the file intact.
  Check({"CopyFile", {S(src), S(dir.File("src"))}, {}, kErrWrongUsage});
  EXPECT_EQ(ReadWholeFile(src), data);
  // A folder where the copy should go cannot be written over; nothing is left beside it.
  fs::create_directories(dir.File("busy/data.bin"));
  Check({"CopyFile", {S(src), S(dir.File("busy"))}, {}, kErrCannotWriteFile});
  EXPECT_EQ(std::string(gErrorState.text), dir.File("busy/data.bin"));
  // Counts what lies in "busy": the folder data.bin alone. A leftover partial copy would make it
  // 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("busy")), fs::directory_iterator()), 1);
  Check({"CopyFile", {S(""), S("")}, {}, kErrWrongUsage});
  Check({"CopyFile", {S(dir.File("none")), S(dir.File("out"))}, {}, kErrLocking});
  // The source is a folder here, and a new name is accepted only for a single file.
  Check({"CopyFile", {S(dir.File("src")), S(dir.File("o2")), S("new")}, {}, kErrWrongUsage});
  Check({"CopyFile", {S(src), S(dir.File("o3")), Nil(), N(5)}, {}, kErrFunctionExpectedInArgument});
}

TEST_F(DosPaths, CopyFileCopiesTreesWithoutFollowingLinks) {
  Make("t/a", "A");
  Make("t/sub/b", "B");
  Make("elsewhere/secret", "S");
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("t/link").c_str()), 0);
  // This link leads from t/sub back up to t. A copy that followed links would go round without
  // end, so it must be copied as a link.
  ASSERT_EQ(symlink("..", dir.File("t/sub/up").c_str()), 0);
  Check({"CopyFile", {S(dir.File("t")), S(dir.File("copy"))}, {}});
  // The contents of t land directly in "copy"; there is no copy/t level between.
  EXPECT_EQ(ReadWholeFile(dir.File("copy/a")), "A");
  EXPECT_EQ(ReadWholeFile(dir.File("copy/sub/b")), "B");
  EXPECT_TRUE(fs::is_symlink(dir.File("copy/link")));
  // The link's text is carried over unchanged, so the copy still points to the original place
  // outside the tree.
  EXPECT_EQ(fs::read_symlink(dir.File("copy/link")), dir.File("elsewhere"));
  EXPECT_TRUE(fs::is_symlink(dir.File("copy/sub/up")));
  // Into itself: refused before anything is made.
  Check({"CopyFile", {S(dir.File("t")), S(dir.File("t/inner/deeper"))}, {}, kErrWrongUsage});
  EXPECT_FALSE(fs::exists(dir.File("t/inner")));
  Check({"CopyFile", {S(dir.File("t")), S(dir.File("t"))}, {}, kErrWrongUsage});
}

// A link copied again replaces the earlier copy of the link; a folder standing where the link would go stays, as it
// does where a file would go.
TEST_F(DosPaths, CopiedLinksReplaceLinksButNeverFolders) {
  Make("t/a", "A");
  ASSERT_EQ(symlink("a", dir.File("t/link").c_str()), 0);
  Check({"CopyFile", {S(dir.File("t")), S(dir.File("copy"))}, {}});
  // The second copy finds its own link in the way. The system refuses to make a link over an
  // existing name, so success here means the old one was replaced.
  Check({"CopyFile", {S(dir.File("t")), S(dir.File("copy"))}, {}});
  EXPECT_EQ(fs::read_symlink(dir.File("copy/link")), "a");
  Make("t2/a", "old");
  // A real folder takes the name the link needs. It must survive both the link from t3 and the
  // plain file from t4.
  fs::create_directory(dir.File("t2/link"));
  Make("t3/a", "A");
  ASSERT_EQ(symlink("a", dir.File("t3/link").c_str()), 0);
  Check({"CopyFile", {S(dir.File("t3")), S(dir.File("t2"))}, {}, kErrCannotWriteFile});
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.File("t2/link"))));
  Make("t4/link", "F");
  Check({"CopyFile", {S(dir.File("t4/link")), S(dir.File("t2"))}, {}, kErrCannotWriteFile});
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.File("t2/link"))));
  // Nothing half made is left beside the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.File("t2"))) names.push_back(e.path().filename().string());
  // The order of a directory listing is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "link"}));
}

// The callback protocols of CopyFile and DeleteFile: what each answer does.
TEST_F(DosPaths, CallbackProtocols) {
  const double kNil = std::nan("");
  // One row is one call. In a copy, action 1 asks about overwriting, 2 about a write-protected
  // target and 0 reports status, in that order; a delete asks about protection with 1 and reports
  // status with 0. So answers 1, 1, 0 on a read-only target give actions "1", "2", "0" and the new
  // bytes.
  struct Case {
    const char* what;
    bool copy;          // CopyFile, else DeleteFile
    bool targetExists;  // CopyFile: a target is there already
    bool readOnly;      // the target (copy) or the file (delete) lacks write permission
    std::vector<double> answers;
    int code;
    bool outcome;                      // copy: the target holds the new bytes; delete: the file is gone
    std::vector<std::string> actions;  // the actions seen, in order
  } cases[] = {
      {"copy: status 1 aborts with no target left", true, false, false, {1}, 0, false, {"0"}},
      {"copy: status 0 goes on", true, false, false, {0}, 0, true, {"0"}},
      {"copy: a status that is no number stops the copy",
       true,
       false,
       false,
       {kNil},
       kErrCallbackNumberExpected,
       false,
       {"0"}},
      {"copy: overwrite -1 aborts, the old target stays", true, true, false, {-1}, 0, false, {"1"}},
      {"copy: overwrite 0 skips", true, true, false, {0}, 0, false, {"1"}},
      {"copy: overwrite nil counts as 0", true, true, false, {kNil}, 0, false, {"1"}},
      {"copy: overwrite 1 goes on", true, true, false, {1, 0}, 0, true, {"1", "0"}},
      {"copy: status abort after overwrite keeps the old target", true, true, false, {1, 1}, 0, false, {"1", "0"}},
      {"copy: unprotect 0 skips", true, true, true, {1, 0}, 0, false, {"1", "2"}},
      {"copy: unprotect -1 aborts", true, true, true, {1, -1}, 0, false, {"1", "2"}},
      {"copy: unprotect 1 goes on", true, true, true, {1, 1, 0}, 0, true, {"1", "2", "0"}},
      {"delete: status 1 aborts", false, false, false, {1}, 0, false, {"0"}},
      {"delete: status nil goes on", false, false, false, {kNil}, 0, true, {"0"}},
      {"delete: unprotect 0 skips", false, false, true, {0}, 0, false, {"1"}},
      {"delete: unprotect -1 aborts", false, false, true, {-1}, 0, false, {"1"}},
      {"delete: unprotect 1 then status 0", false, false, true, {1, 0}, 0, true, {"1", "0"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row works in a folder of its own, so nothing left by one row can count as an existing
    // target in the next.
    const std::string folder = "p" + std::to_string(++n);
    const std::string src = Make(folder + "/src/file", "NEW");
    const std::string target = dir.File(folder + "/dst/file");
    if (c.copy && c.targetExists) Make(folder + "/dst/file", "OLD");
    const std::string& subject = c.copy ? target : src;
    if (c.readOnly && fs::exists(subject)) chmod(subject.c_str(), 0444);
    gMessages.clear();
    // Replaces the whole queue, so answers an earlier row left unused cannot leak into this one.
    gAnswers = c.answers;
    // CopyFile takes the callback as its fourth argument, with nil standing for "no new name";
    // DeleteFile takes it as its second.
    const int rc = c.copy ? CallWithCallback("CopyFile", {S(src), S(dir.File(folder + "/dst")), Nil()})
                          : CallWithCallback("DeleteFile", {S(src)});
    EXPECT_EQ(rc, c.code);
    std::vector<std::string> actions;
    // "action=" is 7 characters long, so the value runs from there to the first space: "action=1
    // source=..." gives "1".
    for (const std::string& m : gMessages) actions.push_back(m.substr(7, m.find(' ') - 7));
    EXPECT_EQ(actions, c.actions);
    if (c.copy) {
      EXPECT_EQ(ReadWholeFile(target) == "NEW", c.outcome);
      // An abort or a skip must leave the old bytes whole, even when the abort comes from a status
      // message after overwriting was agreed to.
      if (c.targetExists && !c.outcome) {
        EXPECT_EQ(ReadWholeFile(target), "OLD");
      }
      // Nothing is left beside the target.
      int files = 0;
      // The iterator throws if the folder is missing, so dst has to exist even after an aborted
      // copy. One file at most may be in it.
      for (const auto& e : fs::directory_iterator(dir.File(folder + "/dst"))) files += e.is_regular_file() ? 1 : 0;
      EXPECT_LE(files, 1);
    } else {
      EXPECT_EQ(!fs::exists(src), c.outcome);
    }
  }
  // The messages carry their fields and the userdata.
  Make("m/src/f", "1234");
  gMessages.clear();
  // The answer queue is empty by now, so the recorder answers 2, and the copy goes through with a
  // single message. The four bytes of the source appear as both copied and filesize.
  ASSERT_EQ(CallWithCallback("CopyFile", {S(dir.File("m/src/f")), S(dir.File("m/dst")), Nil()}, 77), 0);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "action=0 source=f destination=f copied=4 filesize=4 userdata=77 ");
}

// A stand-in program that writes each argument it got on a line of its own.
std::string WriteRecorder(const TempDir& dir) {
  const std::string script = dir.File("prog");
  // The output is collected in args.tmp and then renamed, so "args" appears only when complete and
  // a waiting test cannot read half of it. The quoted "$@" keeps each argument whole. The stream
  // is a temporary that closes at the end of the statement, before anyone runs the script.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir.File("args.tmp")
                        << "\"\nmv \"" << dir.File("args.tmp") << "\" \"" << dir.File("args") << "\"\n";
  // Without the execute permission the file would count as a document and go to the launcher.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(DosPaths, ExecuteRunsTheProgramWithItsArgumentsAndNoShell) {
  const std::string prog = WriteRecorder(dir);
  // Double quotes group words, but a semicolon, $(...) and single quotes have no meaning here.
  // "$(touch" and the path with its bracket become two plain arguments, split at the space.
  const std::string line = prog + " one \"two words\" ; $(touch " + dir.File("pwned") + ") 'q'";
  Check({"Execute", {S(line)}, {}});
  // Execute waited for the program: its output is complete.
  EXPECT_EQ(ReadWholeFile(dir.File("args")), "one\ntwo words\n;\n$(touch\n" + dir.File("pwned") + ")\n'q'\n");
  EXPECT_FALSE(fs::exists(dir.File("pwned")));
  // Removes the first output, so that the file the loop waits for can only come from Run.
  fs::remove(dir.File("args"));
  Check({"Run", {S("\"" + prog + "\" x")}, {}});
  // Run returns without waiting for the program, so the test polls for its output for up to 500
  // times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(dir.File("args")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadWholeFile(dir.File("args")), "x\n");
  Check({"Execute", {S(dir.File("no-such-program"))}, {}, kErrCannotReadFile});
  EXPECT_EQ(std::string(gErrorState.text), dir.File("no-such-program"));
}

// A document (a file that is not executable) goes to the launcher.
TEST_F(DosPaths, ExecuteOpensADocumentWithItsApplication) {
  // Writes the path to a string outside itself, because the launcher is destroyed when the
  // previous one is put back, before the test looks at the path.
  struct Recording : qz::Launcher {
    std::string* seen;
    explicit Recording(std::string* s) : seen(s) {}
    int openDocument(const std::string& path) override {
      *seen = path;
      return 0;
    }
  };
  std::string seen;
  // The platform object is shared by the whole process, so its launcher is kept here and returned
  // after the call.
  auto previous = std::move(qz::platform().launcher);
  qz::platform().launcher = std::make_unique<Recording>(&seen);
  const std::string doc = Make("letter.txt", "hello");
  Check({"Execute", {S(doc)}, {}});
  qz::platform().launcher = std::move(previous);
  EXPECT_EQ(fs::path(seen), fs::canonical(doc));
}

// A program linked into an applet is read through a window of the applet file and copied out once.
TEST_F(DosPaths, LinkedProgramsAreCopiedOutOncePrivately) {
  const std::string script = "#!/bin/sh\necho linked\n";
  const std::string host = Make("applet.bin", "HEADER" + script + "TRAILER");
  char window[2048];
  // The window starts at offset 6, just past "HEADER", and is as long as the script, so neither
  // the header nor the trailer may appear in the copy.
  ASSERT_NE(MakeChunkName("tool.sh", window, sizeof window, 6, script.size(), 0, host), nullptr);
  std::string first, second;
  ASSERT_EQ(ExtractLinkedProgram(window, "tool.sh", &first), 0);
  ASSERT_EQ(ExtractLinkedProgram(window, "tool.sh", &second), 0);
  // The second request returns the path of the first copy instead of making another.
  // FreeDosObjects ends that, deleting the file.
  EXPECT_EQ(first, second);
  EXPECT_EQ(fs::path(first).extension(), ".sh");
  EXPECT_EQ(ReadWholeFile(first), script);
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // Both the copy and its folder are open to their owner alone, and the copy can be executed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(fs::path(first).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RunPeer(first), "linked\n");
  FreeDosObjects();
  EXPECT_FALSE(fs::exists(first));
}

// A linked program whose bytes cannot be read is refused every time: the failed copy is neither kept nor reused.
TEST_F(DosPaths, ALinkedProgramThatCannotBeReadIsNeverReused) {
  const std::string host = Make("applet.bin", "HEADER#!/bin/sh\n");
  char window[2048];
  // The window claims more bytes than the applet file holds.
  ASSERT_NE(MakeChunkName("tool.sh", window, sizeof window, 6, 4096, 0, host), nullptr);
  std::string path;
  EXPECT_EQ(ExtractLinkedProgram(window, "tool.sh", &path), kErrCannotReadFile);
  // Asked twice because a remembered path from the first failure would make the second call
  // succeed.
  EXPECT_EQ(ExtractLinkedProgram(window, "tool.sh", &path), kErrCannotReadFile);
  EXPECT_TRUE(path.empty());
  // Nothing of the failed copies is left in the private folder.
  char probe[QZOS_PATH_MAX];
  // A temporary name is asked for only to learn which folder the copies go to; its file is removed
  // before the folder is listed.
  ASSERT_NE(qzosTempName(probe), nullptr);
  const fs::path folder = fs::path(probe).parent_path();
  fs::remove(probe);
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_NE(entry.path().extension(), ".sh") << entry.path();
}

// A bare program name is looked up on the search path; a file of that name in the current folder does not run
// in its place.
TEST_F(DosPaths, ABareNameRunsTheProgramOnTheSearchPath) {
  const std::string marker = dir.File("impostor-ran");
  // An executable called "true" that leaves a marker if it runs. The system's own "true" does
  // nothing and succeeds, so the marker tells which of the two was started.
  const std::string impostor = Make("true", "#!/bin/sh\ntouch '" + marker + "'\n");
  fs::permissions(impostor, fs::perms::owner_all);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  Check({"Execute", {S("true")}, {}});
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(marker));
}

// Under strace: Execute of a line with ';', '$(...)' and quotes starts exactly one program, through no shell,
// with each of those texts as one argument of its own.
TEST_F(DosPaths, ExecuteStartsOneProgramWithTheTextsAsSingleArguments) {
  // The test plays two parts. With the variable set it is the traced child and only executes the
  // line it was given; without it, it starts itself under strace and reads the log.
  if (const char* child = std::getenv("QZ_EXECVE_CHILD")) {
    // The traced run: only this test, started by the one below.
    Check({"Execute", {S(child)}, {}});
    return;
  }
  if (std::system("strace -f -e trace=execve -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string prog = dir.File("prog");
  // ":" is built into the shell, so the script starts no further program that would add an execve
  // to the log.
  std::ofstream(prog) << "#!/bin/sh\n:\n";
  fs::permissions(prog, fs::perms::owner_all);
  const std::string pwned = dir.File("pwned");
  const std::string line = prog + " \"a; b\" \"$(touch " + pwned + ")\" 'q' ; $(id)";
  const std::string log = dir.File("trace");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string quoted = "'";
  // The line passes through a shell on its way into the variable, so it is put in single quotes,
  // and each single quote within becomes '\''. The child then sees the line exactly as written.
  for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // The leak checker traces threads itself, which it cannot do under strace.
  const std::string cmd =
      "QZ_EXECVE_CHILD=" + quoted +
      " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -s 4096 -e trace=execve -o '" + log +
      "' '" + self + "' --gtest_filter=DosPaths." + test + " >/dev/null 2>&1";
  // strace passes on the exit status of what it traced, so 0 also means that the child's own check
  // succeeded.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(log);
  std::vector<std::string> calls;
  // Every program started besides the test program itself (which the sanitizer runtime may start again).
  for (std::string l; std::getline(in, l);) {
    const std::size_t at = l.find("execve(\"");
    // The search above skips the process number that strace -f may put first. "execve(" with its
    // opening quote is 8 characters, and one more for the closing quote makes the comparison cover
    // the full program path, not just a common beginning.
    if (at != std::string::npos && l.compare(at, 8 + self.size() + 1, "execve(\"" + self + "\"") != 0)
      calls.push_back(l.substr(at));
  }
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0].substr(0, calls[0].find(", [")), "execve(\"" + prog + "\"");
  // Skips the three characters ", [" to reach the argument list, which ends at "], ". Its first
  // entry is the program itself.
  const std::string argv = calls[0].substr(calls[0].find(", [") + 3);
  EXPECT_EQ(argv.substr(0, argv.find("], ")),
            "\"" + prog + "\", \"a; b\", \"$(touch " + pwned + ")\", \"'q'\", \";\", \"$(id)\"");
  EXPECT_NE(calls[0].find(") = 0"), std::string::npos);
  EXPECT_FALSE(fs::exists(pwned));
}

// Splitting is a plain function on text, so this test needs no script state. Quotes may open in
// the middle of a word and join what they hold to it: x"y z"w becomes "xy zw". An unclosed quote
// and an empty program name are refused, though an empty quoted argument is kept.
TEST(DosCommandLine, SplitsLikeThePlatformRule) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {"prog", {"prog"}, 0},
      {"prog  a   b ", {"prog", "a", "b"}, 0},
      {"\"my prog\" \"a b\" c", {"my prog", "a b", "c"}, 0},
      {"prog x\"y z\"w", {"prog", "xy zw"}, 0},
      {"prog \"\"", {"prog", ""}, 0},  // a quoted empty piece is one (empty) argument
      {"\"unclosed", {}, kErrWrongUsage},
      {"prog \"unclosed", {}, kErrWrongUsage},
      {"", {}, kErrWrongUsage},
      {"\"\" x", {}, kErrWrongUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> argv;
    EXPECT_EQ(SplitCommandLine(c.line, &argv), c.code);
    // The list is compared only on success; after an error its contents are not part of what is
    // promised.
    if (c.code == 0) {
      EXPECT_EQ(argv, c.argv);
    }
  }
}

}  // namespace
