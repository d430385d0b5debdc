// OpenURL: an address that begins with a scheme reaches the desktop's opener (xdg-open, here a stand-in first
// in PATH) as one argument; anything else opens nothing. No result, no error either way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "platform/qzos.h"
#include "runtime/temp_dir.h"

namespace {

TEST(WebAddresses, BeginWithAScheme) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/", true},
      {"mailto:a@b.c", true},
      {"svn+ssh://h/r", true},
      {"x-y.z:1", true},
      {"not a url", false},
      {"-x", false},
      {"", false},
      {":foo", false},
      {"1http://a", false},
      {"ht tp://a", false},
      {"http", false},
      {"/tmp/a:b", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(qzosIsWebAddress(text), want) << text;
}

class OpenURLCommand : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string opener = dir.File("xdg-open");
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << dir.File("log.tmp")
                          << "\"\nmv \"" << dir.File("log.tmp") << "\" \"" << dir.File("log") << "\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    CommandTest::TearDown();
  }
  // The opener's log once it is there; empty when nothing came within the time given.
  std::string AwaitLog(int milliseconds = 5000) {
    for (int i = 0; i < milliseconds / 10 && !std::filesystem::exists(dir.File("log")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = ReadWholeFile(dir.File("log"));
    std::filesystem::remove(dir.File("log"));
    return text;
  }
  TempDir dir;
  std::string oldPath;
};

TEST_F(OpenURLCommand, AnAddressReachesTheOpenerAsOneArgument) {
  const std::string address = "https://example.org/a b&c=d$(touch x)";
  ASSERT_EQ(Call("OpenURL", {S(address)}), 0);
  EXPECT_EQ(VmGetTop(L), 0);
  EXPECT_EQ(AwaitLog(), address + "\n");
  // Latin-1 goes out as UTF-8.
  ASSERT_EQ(Call("OpenURL", {S("https://example.org/caf\xE9")}), 0);
  EXPECT_EQ(AwaitLog(), "https://example.org/caf\xC3\xA9\n");
}

TEST_F(OpenURLCommand, TextsWithoutASchemeOpenNothing) {
  for (const char* text : {"-x", "not a url", "", "--help"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(Call("OpenURL", {S(text)}), 0);
    EXPECT_EQ(VmGetTop(L), 0);
  }
  // Something that does open shows the opener works, and that nothing came before it.
  ASSERT_EQ(Call("OpenURL", {S("mailto:a@b.c")}), 0);
  EXPECT_EQ(AwaitLog(), "mailto:a@b.c\n");
  EXPECT_EQ(Call("OpenURL", {}), kErrNotEnoughArguments);
}

}  // namespace
