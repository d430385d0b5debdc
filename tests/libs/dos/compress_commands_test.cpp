/*
 * Calls the compressfile and decompressfile commands through the script VM and checks status,
 * returned size and files on disk. A call clears the stack, looks the command up in the globals
 * table, pushes the arguments and asks for one result, which the tests read at index -1. Sources
 * and outputs live in the fixture's temporary directory. Refused calls are judged by their code
 * and, in several cases, by what they left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "runtime/road_fixture.h"
#include "runtime/temp_dir.h"
#include "vm/api.h"

namespace {

class CompressCommands : public RoadTest {
 protected:
  TempDir dir;
  // Calls a dos command with the given arguments: the call's status; the result stays on the stack.
  int Call(const char* name, std::initializer_list<const char*> args, bool numberSecond = false) {
    VmSetTop(L, 0);
    VmPushString(L, name);
    VmGetTable(L, kVmGlobalsIndex);
    int i = 0;
    // With numberSecond the argument at index 1 is pushed as a number, so "5" arrives as 5.0 and
    // the command has to make a name of it.
    for (const char* a : args) {
      if (numberSecond && i == 1) VmPushNumber(L, std::atof(a));
      else VmPushString(L, a);
      ++i;
    }
    return VmProtectedCall(L, static_cast<int>(args.size()), 1, 0);
  }
};

TEST_F(CompressCommands, RoundTripGivesTheSizes) {
  std::string data = PatternBytes(30000) + std::string(30000, 'z');
  std::string src = dir.Write("src.bin", data);
  std::string packed = dir.File("src.qzpk"), back = dir.File("back.bin");
  ASSERT_EQ(Call("compressfile", {src.c_str(), packed.c_str()}), 0);
  EXPECT_EQ(VmToNumber(L, -1), static_cast<double>(std::filesystem::file_size(packed)));
  ASSERT_EQ(Call("decompressfile", {packed.c_str(), back.c_str()}), 0);
  EXPECT_EQ(VmToNumber(L, -1), static_cast<double>(data.size()));
  EXPECT_EQ(ReadWholeFile(back), data);
}

TEST_F(CompressCommands, ErrorsAndArgumentCounts) {
  std::string src = dir.Write("src.bin", "abc");
  // The length 8 is given because the literal holds NUL bytes; without it the string would end
  // after "QZZ".
  std::string applet = dir.Write("a.qzz", std::string("QZZ\0\0\0\0\0", 8) + "xx");
  EXPECT_EQ(Call("decompressfile", {applet.c_str(), dir.File("out").c_str()}), kErrUnknownCompressionFormat);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
  EXPECT_EQ(Call("compressfile", {dir.File("missing").c_str(), dir.File("o").c_str()}), kErrCannotReadFile);
  EXPECT_EQ(std::string(gErrorState.text), dir.File("missing"));
  EXPECT_EQ(Call("compressfile", {src.c_str()}), kErrNotEnoughArguments);
  EXPECT_EQ(Call("compressfile", {src.c_str(), "a", "b"}), kErrTooManyArguments);
  // Numbers are converted to text: the destination is named "5".
  const std::filesystem::path previous = std::filesystem::current_path();
  // The name "5" is relative, so the working directory decides where the file lands. That
  // directory is process-wide: the call below is checked with EXPECT, so a failure still reaches
  // the line that restores it.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(Call("compressfile", {src.c_str(), "5"}, true), 0);
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir.File("5")));
}

TEST_F(CompressCommands, PackingOntoItselfOrFromNoFileIsRefused) {
  const std::string data = PatternBytes(5000);
  const std::string src = dir.Write("self.bin", data);
  EXPECT_EQ(Call("compressfile", {src.c_str(), src.c_str()}), kErrWrongUsage);
  // The refusal has to come before the output is opened for writing, or the source would already
  // be emptied.
  EXPECT_EQ(ReadWholeFile(src), data);
  const std::string packed = dir.File("p.qzpk");
  ASSERT_EQ(Call("compressfile", {src.c_str(), packed.c_str()}), 0);
  const std::string packedBytes = ReadWholeFile(packed);
  EXPECT_EQ(Call("decompressfile", {packed.c_str(), packed.c_str()}), kErrWrongUsage);
  EXPECT_EQ(ReadWholeFile(packed), packedBytes);
  // A directory has no bytes to pack.
  EXPECT_EQ(Call("compressfile", {dir.path().c_str(), dir.File("d.qzpk").c_str()}), kErrCannotReadFile);
  EXPECT_EQ(Call("decompressfile", {dir.path().c_str(), dir.File("d.bin").c_str()}), kErrCannotReadFile);
}

TEST_F(CompressCommands, NamesWithANulByteOpenNothing) {
  const std::string src = dir.Write("n.bin", "abc");
  // Call takes C strings, which end at the first NUL; this one passes lengths, so the bytes after
  // it reach the command.
  auto call = [&](const char* name, const std::string& a, const std::string& b) {
    VmSetTop(L, 0);
    VmPushString(L, name);
    VmGetTable(L, kVmGlobalsIndex);
    VmPushBytes(L, a.data(), a.size());
    VmPushBytes(L, b.data(), b.size());
    return VmProtectedCall(L, 2, 1, 0);
  };
  const std::string nul("\0x", 2);
  // The part before the NUL names an existing file, so a name cut short there would be packed with
  // status 0.
  EXPECT_EQ(call("compressfile", src + nul, dir.File("o1")), kErrCannotReadFile);
  EXPECT_EQ(call("compressfile", src, dir.File("o2") + nul), kErrCannotWriteFile);
  EXPECT_FALSE(std::filesystem::exists(dir.File("o2")));
  EXPECT_EQ(call("decompressfile", src + nul, dir.File("o3")), kErrCannotReadFile);
}

}  // namespace
