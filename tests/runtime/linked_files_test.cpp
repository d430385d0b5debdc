/*
 * Checks how names of files linked into an applet turn into paths that the file layer can open.
 * The fixture writes a container file and builds a list of entries with offset and size;
 * ResolveLinkedFile maps a name to a window of a container or hands the name back, and reading the
 * result shows whether the right bytes were hit. The last test takes the same route through
 * command arguments, with the applet and config stored in the machine's registry. The global
 * gAppletOffset shifts the windows, so it is reset after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_errors.h"
#include "runtime/temp_dir.h"
#include "vm/api.h"

namespace {

class LinkedFiles : public ::testing::Test {
 protected:
  TempDir dir;
  qzMemoryPtr<qzCmdLineConfig> config = AllocRecord<qzCmdLineConfig>();
  qzMemoryPtr<qzAppletInfo> applet = AllocRecord<qzAppletInfo>();
  std::string bytes = PatternBytes(4000);
  std::string appletPath;

  void SetUp() override {
    appletPath = dir.Write("game.qza", bytes);
    std::strcpy(config->appletPath, appletPath.c_str());
    // An empty container path means that the entry lies in the applet file itself; music.mod shows
    // the other case, with a separate container.
    Add("gfx/Title.png", 100, 50, "");
    Add("::font:title", 400, 30, "");
    Add("music.mod", 10, 5, dir.Write("other.bin", PatternBytes(64, 3)).c_str());
  }
  void TearDown() override {
    // The entries were released into the list, so they are freed here while the applet record that
    // heads the list still exists.
    FreeAppletLists(applet.get());
    gAppletOffset = 0;
  }
  void Add(const char* name, uint32_t offset, uint32_t size, const char* container) {
    auto f = AllocRecord<qzLinkedFile>();
    std::strcpy(f->name, name);
    std::strcpy(f->containerPath, container);
    f->offset = offset;
    f->size = size;
    // Walking the address of the link instead of the node lets an empty list and a filled one take
    // the same append.
    qzLinkedFile** link = &applet->linkedFiles;
    while (*link) link = &(*link)->next;
    *link = f.release();
  }
  std::string ReadAll(const char* name) {
    qzFileHandle* h = OpenFileHandle(name, kQzOpenRead);
    if (h == nullptr) return "<no file>";
    // The buffer is larger than any file used here, so a read that runs past its window shows up
    // as a longer string.
    std::string out(10000, '\0');
    out.resize(ReadFileHandle(h, out.data(), out.size()));
    CloseFileHandle(h);
    return out;
  }
};

TEST_F(LinkedFiles, NamesResolveToWindowsOfTheirContainer) {
  const char* name = ResolveLinkedFile(applet.get(), config.get(), "GFX/title.PNG", false);
  // Matching ignores case, while the path carries the entry's own spelling without its folder:
  // offset 100, size 50, then Title.png and the container.
  EXPECT_EQ(std::string(name), ":::chunk100:50*Title.png/" + appletPath);
  EXPECT_EQ(ReadAll(name), bytes.substr(100, 50));
  EXPECT_EQ(ReadAll(ResolveLinkedFile(applet.get(), config.get(), "music.mod", false)),
            PatternBytes(64, 3).substr(10, 5));
  EXPECT_STREQ(ResolveLinkedFile(applet.get(), config.get(), "gfx/other.png", false), "gfx/other.png");
}

// With the font flag, "title.font" and "TITLE" both find "::font:title". Without it the bare name
// doesn't match, and with it the ordinary entry music.mod is passed over.
TEST_F(LinkedFiles, FontsOnlyMatchFontEntries) {
  EXPECT_EQ(ReadAll(ResolveLinkedFile(applet.get(), config.get(), "title.font", true)), bytes.substr(400, 30));
  EXPECT_EQ(ReadAll(ResolveLinkedFile(applet.get(), config.get(), "TITLE", true)), bytes.substr(400, 30));
  EXPECT_STREQ(ResolveLinkedFile(applet.get(), config.get(), "title", false), "title");
  EXPECT_STREQ(ResolveLinkedFile(applet.get(), config.get(), "music.mod", true), "music.mod");
}

TEST_F(LinkedFiles, AnAppendedAppletCountsFromItsOffset) {
  gAppletOffset = 1000;
  // The entry's offset 100 is added to the applet's start at 1000, so the window begins at byte
  // 1100.
  EXPECT_EQ(ReadAll(ResolveLinkedFile(applet.get(), config.get(), "gfx/title.png", false)), bytes.substr(1100, 50));
}

TEST_F(LinkedFiles, EmptyListReturnsTheName) {
  qzMemoryPtr<qzAppletInfo> empty = AllocRecord<qzAppletInfo>();
  EXPECT_STREQ(ResolveLinkedFile(empty.get(), config.get(), "a.png", false), "a.png");
  EXPECT_STREQ(ResolveLinkedFile(nullptr, nullptr, "a.png", false), "a.png");
}

TEST_F(LinkedFiles, CommandArgumentsGoThroughTheRegistry) {
  InstallCommandRoad();
  qzVmState* vm = VmOpen();
  ASSERT_NE(vm, nullptr);
  VmSetRegistryPointer(vm, "applet", applet.get());
  VmSetRegistryPointer(vm, "clargs", config.get());
  VmPushString(vm, "gfx/title.png");
  VmPushNumber(vm, 42);
  EXPECT_EQ(ReadAll(CheckFileArg(vm, 1, false)), bytes.substr(100, 50));
  // A number is accepted as a file name and converted to its text.
  EXPECT_STREQ(CheckFileArg(vm, 2, false), "42");
  VmClose(vm);
}

}  // namespace
