// The applet reader over applets that the independent builder (tests/support/qzapplet.py) makes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/error_codes.h"
#include "base/memory.h"
#include "player/startup.h"
#include "road_fixture.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/road/option_tags.h"
#include "temp_dir.h"

namespace {

// Each test describes an applet in JSON, has Build turn it into a file and passes that to Read,
// which fills config_ and applet_ for the checks. The reader also changes process-wide state,
// namely the current directory, gAppletOffset and the list of temporary files, so SetUp and
// TearDown put these back between tests.
class AppletReader : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    // Reading an applet moves the process into the applet's directory, so the starting point is
    // kept for TearDown.
    cwd_ = std::filesystem::current_path();
    config_ = AllocRecord<qzCmdLineConfig>();
    applet_ = AllocRecord<qzAppletInfo>();
    SetAppletDisplayDefaults(applet_.get());
    gAppletOffset = 0;
    SetRuntimeOption(kQzTagQuiet, 1);
  }
  void TearDown() override {
    // The lists hang off the applet record, so they are released while applet_ still holds it.
    FreePreloadList(applet_.get());
    FreeAppletLists(applet_.get());
    while (gTempFiles != nullptr) {
      qzTempFile* t = gTempFiles;
      // The list head moves on before the node is freed, and the file is removed while its path is
      // still allocated.
      gTempFiles = t->next;
      std::filesystem::remove(t->path);
      FreeMemory(t->path);
      FreeMemory(t);
    }
    // The process leaves the temporary directory here, before dir_ is destroyed along with the
    // fixture.
    std::filesystem::current_path(cwd_);
    RoadTest::TearDown();
  }

  // Builds an applet from a JSON description; returns its path.
  std::string Build(const std::string& name, const std::string& spec, bool compress = false) {
    // The name serves for both the description and the applet, so building the same name again
    // replaces the earlier file; the loops below rely on that.
    const std::string specPath = dir_.Write(name + ".json", spec);
    const std::string out = dir_.File(name);
    const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py build " + specPath +
                            " -o " + out + (compress ? " --compress" : "");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  // Two results are kept apart: Guarded must return 0, which is checked here, while the reader's
  // own code goes back to the caller. Reading does not clear the lists of an earlier read, so
  // tests that read repeatedly free them first.
  int Read(const std::string& path) {
    // snprintf keeps the path within the record's buffer and always terminates it.
    std::snprintf(config_->appletPath, sizeof config_->appletPath, "%s", path.c_str());
    int rc = 0;
    EXPECT_EQ(Guarded([&] { rc = ReadApplet(L, config_.get(), applet_.get(), AddTempFile); }), 0);
    return rc;
  }

  // The vector borrows the list's nodes in their order, so its pointers are good until
  // FreePreloadList runs.
  std::vector<const qzPreloadObject*> Objects() const {
    std::vector<const qzPreloadObject*> v;
    for (const qzPreloadObject* o = applet_->preloadList; o; o = o->next) v.push_back(o);
    return v;
  }

  TempDir dir_;
  std::filesystem::path cwd_;
  qzMemoryPtr<qzCmdLineConfig> config_;
  qzMemoryPtr<qzAppletInfo> applet_;
};

// This is a fragment without braces: tests put "{" before it and add further members after a
// comma.
constexpr const char* kHello = R"("listing": ".call 0, debugprint, \"hi\"\nRETURN 0, 1\n", "source": "t.qzs")";

TEST_F(AppletReader, PlainAppletWithObjectsDisplayAndLinkedFiles) {
  const std::string path = Build("a.qza", std::string("{") + kHello + R"(,
    "objects": [{"kind": "brush", "id": 1, "name": "pic.png", "data_text": "PNGDATA", "width": 4, "x": -3},
                {"kind": "button", "id": 7, "rect": [-1, 2, 30, -40]},
                {"kind": "anim", "id": 2, "name": "a.gif", "fromdisk": 1, "frames": 5, "line": 9}],
    "title": "Test", "size": [320, 240], "color": 255, "position": [10, 20], "mode": 1,
    "flags": {"borderless": 1, "sizeable": 0},
    "labels": [["MyLabel", 17]],
    "line_map": [[1, 99, 0, "t.qzs", "t.qzs"]],
    "linked": [["data.txt", "hello", true], ["::font:far.font", "FONT", false]],
    "texts": {"1": "first", "5": "fifth"}})");
  ASSERT_EQ(Read(path), 0);
  EXPECT_EQ(config_->fileIsApplet, 1u);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(path).parent_path());
  ASSERT_NE(applet_->scriptChunk, nullptr);
  EXPECT_EQ(std::memcmp(applet_->scriptChunk, "\x1bQZB", 4), 0);
  // Text numbers start at 1 while the array starts at 0, so "1" lands in slot 0 and "5" in slot 4.
  EXPECT_STREQ(applet_->texts[0], "first");
  EXPECT_STREQ(applet_->texts[4], "fifth");
  EXPECT_EQ(applet_->displayMode, 1u);

  const auto objects = Objects();
  ASSERT_EQ(objects.size(), 4u);  // three declared, then display 1 made by the first display section
  const auto* brush = objects[0];
  EXPECT_EQ(brush->type, kQzPreloadBrush);
  EXPECT_STREQ(brush->name, "pic.png");
  EXPECT_EQ(brush->dataSize, 7u);
  auto* pic = static_cast<const qzPictureRecord*>(brush->record);
  EXPECT_EQ(pic->width, 4);
  EXPECT_EQ(pic->x, -3);
  // The description gives no alpha, so -1 stands for a value that was not set.
  EXPECT_EQ(pic->globalAlpha, -1);
  EXPECT_STREQ(brush->sourcePath, config_->appletPath);
  // The data lies where the record says.
  std::ifstream f(path, std::ios::binary);
  // The applet starts at byte 0 of this file, so the recorded offsets can be used directly as
  // positions in the whole content.
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(brush->dataOffset, brush->dataSize), "PNGDATA");

  auto* button = static_cast<const qzButtonRecord*>(objects[1]->record);
  EXPECT_EQ(button->x1, -1);  // coordinates stay signed
  EXPECT_EQ(button->y2, -40);
  auto* anim = static_cast<const qzPictureRecord*>(objects[2]->record);
  EXPECT_EQ(anim->fromDisk, 1);
  EXPECT_EQ(anim->frames, 5);
  EXPECT_EQ(objects[2]->sourceLine, 9);

  ASSERT_EQ(objects[3]->type, kQzPreloadDisplay);
  EXPECT_EQ(objects[3]->id, 1u);
  auto* d = static_cast<const qzDisplayDesc*>(objects[3]->record);
  EXPECT_STREQ(d->title, "Test");
  EXPECT_EQ(d->width, 320);
  EXPECT_EQ(d->height, 240);
  EXPECT_EQ(d->color, 255u);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  // The mask holds the flags the applet mentions and the flags hold their values: borderless is 1
  // and appears in both, while sizeable is 0 and appears in the mask alone. This keeps an explicit
  // "off" distinct from silence.
  EXPECT_EQ(d->flags, kQzDisplayActive | kQzDisplayBorderless);
  EXPECT_EQ(d->flagMask, kQzDisplayBorderless | kQzDisplaySizeable);

  // The label was declared as MyLabel, so finding it in capitals shows that the case of the
  // declaration does not matter.
  EXPECT_EQ(FindLabel(L, "MYLABEL"), 17);
  ASSERT_NE(applet_->includeLines, nullptr);
  EXPECT_EQ(applet_->includeLines->lastLine, 99);
  EXPECT_STREQ(applet_->includeLines->sourceName, "t.qzs");

  // Linked files keep the order of the description. Both entries, whatever their third value, have
  // their bytes inside the applet file.
  const qzLinkedFile* inlineFile = applet_->linkedFiles;
  ASSERT_NE(inlineFile, nullptr);
  EXPECT_STREQ(inlineFile->name, "data.txt");
  EXPECT_EQ(bytes.substr(inlineFile->offset, inlineFile->size), "hello");
  const qzLinkedFile* font = inlineFile->next;
  ASSERT_NE(font, nullptr);
  EXPECT_STREQ(font->name, "::font:far.font");
  EXPECT_EQ(bytes.substr(font->offset, font->size), "FONT");
  EXPECT_STREQ(font->containerPath, config_->appletPath);
  EXPECT_STREQ(VmGetRegistryString(L, "script"), ":none:");
}

TEST_F(AppletReader, DisplaySectionWithoutTitleAndTheSettingsSections) {
  // Raw sections: 6 position, 28 scaling, 22 screen size, 23 depth, 21 hide title bar, 7 desktop, 17 backdrop.
  const std::string path = Build("b.qza", std::string("{") + kHello + R"(,
    "sections": [[6, "0000000500000006"], [28, "00000000640000003201"], [22, "02800200"], [23, "10"],
                 [21, "01"], [7, ""], [17, "0400000003000000010000000200000004000000050A"]]})");
  // Numbers are stored with the highest byte first. The scaling bytes split into 00, 00000064,
  // 00000032 and 01, giving 100 by 50; the screen size 0280 0200 is 640 by 512, and the depth 10
  // is 16. The backdrop starts with kind 04, followed by five four-byte values, of which the first
  // is brush 3 and the last end colour 5, and closes with the scale 0A, which is 10.
  ASSERT_EQ(Read(path), 0);
  const auto objects = Objects();
  // Position and scaling both describe display 1, so they must share one record and not create one
  // each.
  ASSERT_EQ(objects.size(), 1u);
  auto* d = static_cast<const qzDisplayDesc*>(objects[0]->record);
  // No title section is present, so this is the default title.
  EXPECT_STREQ(d->title, "Corvalune");
  EXPECT_EQ(d->width, 640);
  EXPECT_EQ(d->x, 5);
  EXPECT_EQ(d->flags, kQzDisplayActive | kQzDisplayAutoScale | kQzDisplaySmoothScale);
  EXPECT_EQ(d->scaleWidth, 100);
  EXPECT_EQ(d->scaleHeight, 50);
  EXPECT_EQ(applet_->screenWidth, 640);
  EXPECT_EQ(applet_->screenHeight, 512);
  EXPECT_EQ(applet_->screenDepth, 16);
  EXPECT_EQ(applet_->hideTitleBar, 1);
  EXPECT_EQ(applet_->displayDesktop, 1u);
  EXPECT_EQ(applet_->backfill.kind, 4);
  EXPECT_EQ(applet_->backfill.brush, 3);
  EXPECT_EQ(applet_->backfill.x, 1);
  EXPECT_EQ(applet_->backfill.endColor, 5u);
  EXPECT_EQ(applet_->backfill.scale, 10);
}

TEST_F(AppletReader, OneByteDisplayFlagsSetTheFlagAndAlwaysTheMask) {
  const struct {
    int tag;
    uint32_t flag;
  } flags[] = {{18, kQzDisplayBorderless},  {19, kQzDisplayFixed},        {20, kQzDisplaySizeable},
               {24, kQzDisplayHidePointer}, {25, kQzDisplayNoModeSwitch}, {30, kQzDisplayNoHide}};
  for (const auto& f : flags) {
    for (int on : {0, 1}) {
      // Without this the display from the previous round would stay in the list and the count of
      // one below would fail.
      FreePreloadList(applet_.get());
      // The "on" value is 07 and not 01, so the test also shows that a non-zero byte other than 1
      // switches the flag on.
      const std::string spec = std::string("{") + kHello + R"(, "sections": [[)" + std::to_string(f.tag) + R"(, ")" +
                               (on ? "07" : "00") + R"("]]})";
      ASSERT_EQ(Read(Build("f.qza", spec)), 0) << f.tag;
      const auto objects = Objects();
      ASSERT_EQ(objects.size(), 1u);
      auto* d = static_cast<const qzDisplayDesc*>(objects[0]->record);
      // With a zero byte the active flag stands alone, yet the mask checked next still names the
      // flag, which records that the applet switched it off.
      EXPECT_EQ(d->flags, kQzDisplayActive | (on ? f.flag : 0)) << f.tag;
      EXPECT_EQ(d->flagMask, f.flag) << f.tag;
    }
  }
}

TEST_F(AppletReader, ShortLineMapsAndTheSimpleBackdrops) {
  // Section 8 takes the applet's path as the source name; backdrops 1 to 3 carry colours or a brush.
  const std::string path = Build("s.qza", std::string("{") + kHello + R"(,
    "sections": [[8, "00000001000000020000000900000003696E632E717A7300"], [17, "0200FF0000000000FF"]]})");
  ASSERT_EQ(Read(path), 0);
  ASSERT_NE(applet_->includeLines, nullptr);
  EXPECT_EQ(applet_->includeLines->firstLine, 2);
  EXPECT_EQ(applet_->includeLines->lastLine, 9);
  EXPECT_EQ(applet_->includeLines->lineOffset, 3);
  EXPECT_STREQ(applet_->includeLines->fileName, "inc.qzs");
  EXPECT_STREQ(applet_->includeLines->sourceName, config_->appletPath);
  // The bytes split into kind 02, colour 00FF0000 and end colour 000000FF.
  EXPECT_EQ(applet_->backfill.kind, 2);
  EXPECT_EQ(applet_->backfill.color, 0xFF0000u);
  EXPECT_EQ(applet_->backfill.endColor, 0xFFu);
  // After the kind byte comes one four-byte value, a colour for kind 1 and a brush number for kind
  // 3. The kinds read are 2, 1 and 3 in turn, so a value left over from the previous read cannot
  // pass.
  for (auto [hex, kind] : {std::pair{"0100123456", 1}, std::pair{"0300000009", 3}}) {
    FreeAppletLists(applet_.get());
    SetAppletDisplayDefaults(applet_.get());
    ASSERT_EQ(Read(Build("k.qza", std::string("{") + kHello + R"(, "sections": [[17, ")" + hex + R"("]]})")), 0);
    EXPECT_EQ(applet_->backfill.kind, kind);
    if (kind == 1) {
      EXPECT_EQ(applet_->backfill.color, 0x123456u);
    }
    if (kind == 3) {
      EXPECT_EQ(applet_->backfill.brush, 9);
    }
  }
}

TEST_F(AppletReader, LockedSettingsReturnToTheDefaults) {
  const std::string path = Build("c.qza", std::string("{") + kHello + R"(, "mode": 2, "lock": true})");
  // The lock has to clear this flag, set before the read, as well as the mode 2 that the applet
  // itself asks for.
  applet_->displayFlags = kQzDisplayBorderless;  // as the command line set it
  ASSERT_EQ(Read(path), 0);
  EXPECT_EQ(applet_->settingsLocked, 1u);
  EXPECT_EQ(applet_->displayMode, 0u);
  EXPECT_EQ(applet_->displayFlags, 0u);
}

TEST_F(AppletReader, VersionsNewerThanFourFiveAreRefused) {
  // 4.6 exceeds the limit in its minor number. 5.0 has a smaller minor number but a larger major
  // one, so comparing minor numbers alone would let it through.
  for (auto [version, text] : {std::pair{"[4, 6]", "4.6"}, std::pair{"[5, 0]", "5.0"}}) {
    const std::string path = Build("v.qza", std::string("{") + kHello + R"(, "version": )" + version + "}");
    FreePreloadList(applet_.get());
    EXPECT_EQ(Read(path), kErrAppletNeedsNewerVersion);
    // Both extra arguments are null, so the version in the message comes from state that the read
    // left behind; the message must be formatted after the read.
    EXPECT_EQ(FormatErrorMessage(L, kErrAppletNeedsNewerVersion, nullptr, nullptr),
              std::string("This applet requires at least Corvalune ") + text + "!");
  }
  // 4.5 itself is the boundary and is still accepted.
  EXPECT_EQ(Read(Build("ok.qza", std::string("{") + kHello + R"(, "version": [4, 5]})")), 0);
}

TEST_F(AppletReader, AnimRecordsFollowTheVersion) {
  // 4.0 has only the fromdisk byte; the six sizes come with 4.1.
  const std::string old =
      Build("o.qza", std::string("{") + kHello +
                         R"(, "version": [4, 0], "objects": [{"kind": "anim", "id": 3, "fromdisk": 1, "frames": 9}]})");
  ASSERT_EQ(Read(old), 0);
  auto* anim = static_cast<const qzPictureRecord*>(Objects()[0]->record);
  EXPECT_EQ(anim->fromDisk, 1);
  // The description asks for 9 frames, but a 4.0 record has no room for them, so the field stays
  // 0.
  EXPECT_EQ(anim->frames, 0);
}

TEST_F(AppletReader, ErrorsOfTheContainer) {
  EXPECT_EQ(Read(dir_.File("missing.qza")), kErrFileDoesNotExist);
  EXPECT_EQ(Read(dir_.Write("text.qza", "just text\n")), kErrNotAnApplet);
  // The file name in the message comes from the read just before, so another read between the two
  // lines would change what is being tested.
  EXPECT_EQ(FormatErrorMessage(L, kErrNotAnApplet, nullptr, nullptr), "text.qza is no Corvalune applet!");
  EXPECT_EQ(Read(dir_.Write("short.qza", std::string("QZA\0", 4))), kErrNotAnApplet);  // no more than the magic
  // After the magic, section 0x0a takes the bytes 4 and 5, and 0x63, which is 99, is then read as
  // a section tag. The next case stops before that byte, where a tag is still due.
  EXPECT_EQ(Read(dir_.Write("tag.qza", std::string("QZA\0\x0a\x04\x05\x63", 8))), kErrUnknownSectionInApplet);
  EXPECT_EQ(Read(dir_.Write("eof.qza", std::string("QZA\0\x0a\x04\x05", 7))), kErrUnexpectedEndOfFile);
}

// Truncated and hostile applets fail with the system's codes, without hanging or allocating without bound.
TEST_F(AppletReader, TruncatedAndHostileApplets) {
  const std::string good = Build("g.qza", std::string("{") + kHello + R"(,
    "objects": [{"kind": "display", "id": 2, "title": "T", "dragregions": [[14, 0, 0, 5, 5]]}],
    "labels": [["l", 1]], "line_map": [[1, 2, 0, "f", "s"]], "linked": [["x", "abc", true]]})");
  std::ifstream f(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Every cut before the chunk's last byte fails (cuts inside the trailer after the chunk still read).
  const std::size_t chunkEnd = bytes.size() - 4;
  // The cuts start at 5 because a file of just the four magic bytes gives kErrNotAnApplet, as the
  // container test shows. Steps of 3 place the cuts at varied points within the sections while
  // keeping the number of reads down.
  for (std::size_t n = 5; n < chunkEnd; n += 3) {
    // A read that fails midway may already have added entries, so the lists are emptied before the
    // next cut.
    FreePreloadList(applet_.get());
    FreeAppletLists(applet_.get());
    const int rc = Read(dir_.Write("cut.qza", bytes.substr(0, n)));
    EXPECT_TRUE(rc == kErrUnexpectedEndOfFile) << "cut at " << n << " gave " << rc;
  }
  const std::string magic("QZA\0", 4);
  // Each body starts with a section tag, and its length is spelled out because the data contains
  // NULs. The lengths and counts are signed with the highest byte first: the skip fffffffc is -4
  // and would move the reader backwards, 7fffffff lies far past the end, the title length fffe is
  // -2, and the linked size fffffff0 is -16. The linked count 10000000 promises 268435456 entries
  // with 20 bytes behind it.
  const struct {
    const char* what;
    std::string body;
  } hostile[] = {
      {"negative skip", std::string("\x00\xff\xff\xff\xfc", 5)},
      {"huge skip", std::string("\x00\x7f\xff\xff\xff", 5)},
      {"huge object count", std::string("\x02\xff\xff\xff\xff", 5) + std::string(40, '\0')},
      {"huge label count", std::string("\x09\xff\xff\xff\xff", 5) + std::string(20, 'a')},
      {"huge linked count", std::string("\x1a\x10\x00\x00\x00\x00\x00\x00\x00", 9) + std::string(20, 'a')},
      {"huge chunk", std::string("\x01\xff\xff\xff\xf0", 5) + std::string(20, 'a')},
      {"name beyond the end",
       std::string("\x02\x00\x00\x00\x01\x08\x00\x00\x00\x01\x7f\xff\xff\x00\x00\x00\x00\x10", 18) +
           std::string(20, '\0')},
      {"negative title", std::string("\x04\xff\xfe", 3)},
      {"text without end", std::string("\x0b", 1) + std::string(5000, 'x')},
      {"linked size below -1", std::string("\x1a\x00\x00\x00\x01\x00\x00\x00\x00x\0\xff\xff\xff\xf0", 15)},
  };
  for (const auto& h : hostile) {
    FreePreloadList(applet_.get());
    FreeAppletLists(applet_.get());
    // All bodies must end in the same code, so an impossible size is treated like a file that
    // stops too early.
    EXPECT_EQ(Read(dir_.Write("h.qza", magic + h.body)), kErrUnexpectedEndOfFile) << h.what;
  }
}

TEST_F(AppletReader, CompressedAppletInflatesIntoAPrivateTemporaryFile) {
  const std::string path = Build("z.qzz", std::string("{") + kHello + R"(, "linked": [["d.txt", "zipped", true]]})",
                                 true);
  ASSERT_EQ(Read(path), 0);
  const std::string inflated = config_->appletPath;
  EXPECT_NE(inflated, path);
  EXPECT_TRUE(std::filesystem::exists(inflated));
  // The offset now refers to the inflated file, where the applet begins at byte 0.
  EXPECT_EQ(gAppletOffset, 0u);
  ASSERT_NE(gTempFiles, nullptr);
  // The file is in the list of temporary files, which is how TearDown finds and deletes it.
  EXPECT_EQ(std::string(gTempFiles->path), inflated);
  ASSERT_NE(applet_->linkedFiles, nullptr);
  // The recorded offset counts within the inflated bytes, so the entry must name the inflated
  // copy; in the compressed file the same position would hold other data.
  EXPECT_STREQ(applet_->linkedFiles->containerPath, inflated.c_str());
  std::ifstream f(inflated, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(applet_->linkedFiles->offset, 6), "zipped");
}

TEST_F(AppletReader, ChunkLoadsIntoTheVm) {
  ASSERT_EQ(Read(Build("l.qza", std::string("{") + kHello + "}")), 0);
  // Starting from -1 means that the 0 checked below must come from the loader.
  int rc = -1;
  ASSERT_EQ(Guarded([&] { rc = LoadScriptChunk(L, config_.get(), applet_.get()); }), 0);
  EXPECT_EQ(rc, 0);
  // Loading leaves the chunk as a function on top of the stack and does not run it.
  EXPECT_EQ(VmType(L, -1), kVmTagFunction);
  EXPECT_EQ(gErrorState.lineMapping, 0);
}

}  // namespace
