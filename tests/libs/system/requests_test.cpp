// The system library's requesters and clipboard commands: arguments, results, the requester-open flag, and brush
// pictures through the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "platform/platform.h"
#include "platform/requesters.h"
#include "runtime/road/command_glue.h"

namespace {

using Arg = DisplayArg;

// Gives each test its own folder for the requester log and the scripted answers, and cuts off the
// desktop and the terminal, so that requests are answered without a person.
class RequestCommands : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    // mkdtemp writes the chosen name over the X's, so it needs a writable array rather than a
    // literal.
    char dirTemplate[] = "/tmp/qzreqcmd-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
    setenv("QZ_REQUESTER_LOG", (dir + "/log").c_str(), 1);
    // Run from a terminal, the tests must not ask it: no requester here may wait for a person.
    if (isatty(0) == 1) {
      ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    unsetenv("QZ_REQUESTER_SCRIPT");
    // Copied before unsetenv, as the pointer from getenv need not stay valid after it. An unset
    // DISPLAY leaves the string empty, and TearDown then restores nothing.
    if (const char* d = std::getenv("DISPLAY")) savedDisplay = d;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Drops answers and back ends that an earlier test left in the platform.
    qz::platform().requesterScript = {};
    qz::platform().requesters.clear();
  }
  void TearDown() override {
    unsetenv("QZ_REQUESTER_LOG");
    unsetenv("QZ_REQUESTER_SCRIPT");
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
    qz::platform().requesters.clear();
    // The result is ignored, as some tests never create display 1. The call comes before the base
    // is taken down, while commands can still be run.
    Run("FreeDisplay", {N(1)});
    DisplayFixture::TearDown();
    std::remove((dir + "/log").c_str());
    std::remove((dir + "/answers").c_str());
    rmdir(dir.c_str());
  }
  // Sets the answers for the coming requests, one line each and used in order. The temporary
  // stream closes at the end of its statement, so the file is complete before the reset of
  // requesterScript makes the next request read it.
  void Script(const std::string& text) {
    std::ofstream(dir + "/answers") << text;
    setenv("QZ_REQUESTER_SCRIPT", (dir + "/answers").c_str(), 1);
    qz::platform().requesterScript = {};
  }
  std::string Log() {
    std::ifstream in(dir + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The items of the table result at index 1, from index 0 to the first nil.
  std::vector<std::string> ListResult() {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      VmRawGetIndex(L, 1, i);
      if (VmType(L, -1) == kVmTagNil) break;
      out.push_back(StringAt(-1));
      VmSetTop(L, -2);
    }
    return out;
  }
  std::string dir, savedDisplay;
};

TEST_F(RequestCommands, FileRequestGivesFullPathsOrEmptyTexts) {
  Script("file /tmp/in/a.png\ncancel\nfiles /tmp/in/a.png\t/tmp/in/b.png\ncancel\nfiles /x/a\t/y/b\nfile /o/new.txt\n");
  ASSERT_EQ(Run("FileRequest", {S("Open"), S("png")}), 0);
  EXPECT_EQ(StringAt(1), "/tmp/in/a.png");
  ASSERT_EQ(Run("FileRequest", {S("Open"), S("png"), N(0)}), 0);
  EXPECT_EQ(StringAt(1), "");

  ASSERT_EQ(Run("FileRequest", {S("Open"), S("png"), N(1)}), 0);
  // The table of several files ends with an empty text; after a cancel that text is its one entry.
  EXPECT_EQ(ListResult(), (std::vector<std::string>{"/tmp/in/a.png", "/tmp/in/b.png", ""}));
  ASSERT_EQ(Run("FileRequest", {S("Open"), S("png"), N(1)}), 0);
  EXPECT_EQ(ListResult(), std::vector<std::string>{""});
  // Files from two folders keep their own folders.
  ASSERT_EQ(Run("FileRequest", {S("Open"), S(""), N(1)}), 0);
  EXPECT_EQ(ListResult(), (std::vector<std::string>{"/x/a", "/y/b", ""}));

  // A mode of 3 or more shows nothing and takes no answer.
  EXPECT_EQ(Run("FileRequest", {S("Open"), S(""), N(3)}), kErrWrongUsage);
  // Gets the last line of the script, which is still there only because the refused call took
  // none.
  ASSERT_EQ(Run("FileRequest", {S("Save"), S(""), N(2), S("/o"), S("new.txt")}), 0);
  EXPECT_EQ(StringAt(1), "/o/new.txt");
  EXPECT_EQ(Run("FileRequest", {S("Open")}), kErrNotEnoughArguments);
}

TEST_F(RequestCommands, PathAndStringRequests) {
  Script("path /srv/data\ncancel\nstring 1.2.3\ncancel\nok\nstring hello world\n");
  ASSERT_EQ(Run("PathRequest", {S("Where")}), 0);
  EXPECT_EQ(StringAt(1), "/srv/data");
  // Refused without using an answer, so the cancel goes to the next call.
  EXPECT_EQ(Run("PathRequest", {S("Where"), N(1)}), kErrWrongUsage);
  ASSERT_EQ(Run("PathRequest", {S("Where"), N(2), S("/tmp")}), 0);
  EXPECT_EQ(StringAt(1), "");

  // Types other than ALL (0) and NUMERICAL (3) are refused before anything is shown.
  EXPECT_EQ(Run("StringRequest", {S("T"), S("Text"), S(""), N(1)}), kErrWrongUsage);
  EXPECT_EQ(Run("StringRequest", {S("T"), S("Text"), S(""), N(2)}), kErrWrongUsage);
  // A numerical request keeps one decimal point: the answer 1.2.3 loses its second and becomes
  // 1.23. The second result is 1 for a confirmed text and 0 for a cancelled one.
  ASSERT_EQ(Run("StringRequest", {S("T"), S("Number"), S("5"), N(3)}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(StringAt(1), "1.23");
  EXPECT_EQ(VmToNumber(L, 2), 1);
  ASSERT_EQ(Run("StringRequest", {S("T"), S("Text"), S("default")}), 0);
  EXPECT_EQ(StringAt(1), "");
  EXPECT_EQ(VmToNumber(L, 2), 0);
  ASSERT_EQ(Run("StringRequest", {S("T"), S("Text"), S("default text"), N(0), N(7)}), 0);
  EXPECT_EQ(StringAt(1), "default");  // the default, cut to the maximum length, confirmed
  // A nil default is accepted, and the maximum of 5 cuts hello world to hello.
  ASSERT_EQ(Run("StringRequest", {S("T"), S("Text"), Nil(), N(0), N(5), N(1)}), 0);
  EXPECT_EQ(StringAt(1), "hello");
  EXPECT_EQ(VmToNumber(L, 2), 1);
}

// A back end that notes the current display's requester-open flag while it is asked.
class FlagWatcher final : public qz::RequesterBackend {
 public:
  int message(const std::string&, const std::string&, const std::vector<std::string>&, int, int* b) override {
    note();
    *b = 0;
    return 0;
  }
  int file(const qz::FileRequestSpec&, qz::RequestAnswer*) override { return note(); }
  int path(const qz::PathRequestSpec&, qz::RequestAnswer*) override { return note(); }
  int string(const qz::StringRequestSpec&, qz::RequestAnswer*) override { return note(); }
  const char* name() const override { return "watcher"; }
  // One entry for each request, in order: the flag's value, or -1 without a current display.
  std::vector<int> seen;

 private:
  // The 0 it returns also serves file, path and string as their return code; they leave the answer
  // untouched.
  int note() {
    seen.push_back(CurrentDisplay() != nullptr ? CurrentDisplay()->requesterOpen : -1);
    return 0;
  }
};

TEST_F(RequestCommands, TheCurrentDisplayKnowsWhileARequesterIsOpen) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(16)}, {S("height"), N(8)}}});
  Ok("OpenDisplay", {N(1)});
  ASSERT_NE(CurrentDisplay(), nullptr);
  auto watcher = std::make_unique<FlagWatcher>();
  // The platform's list takes ownership, so this plain pointer is the way to the watcher; it is
  // valid until TearDown clears the list.
  FlagWatcher* w = watcher.get();
  qz::platform().requesters.push_back(std::move(watcher));
  Ok("FileRequest", {S("Open"), S("")});
  Ok("PathRequest", {S("Where")});
  Ok("StringRequest", {S("T"), S("Text")});
  Ok("SystemRequest", {S("T"), S("Text"), S("OK")});
  EXPECT_EQ(w->seen, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(CurrentDisplay()->requesterOpen, 0);
  // A requester refused for its arguments is never shown.
  EXPECT_EQ(Run("FileRequest", {S("Open"), S(""), N(5)}), kErrWrongUsage);
  EXPECT_EQ(w->seen.size(), 4u);
}

TEST_F(RequestCommands, ClipboardTextAndKinds) {
  ASSERT_EQ(Run("GetClipboard", {}), 0);
  ASSERT_EQ(VmGetTop(L), 1);  // empty: the kind alone
  EXPECT_EQ(VmToNumber(L, 1), 0);
  Ok("SetClipboard", {N(1), S("caf\xE9\r\nok")});
  ASSERT_EQ(Run("PeekClipboard", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  ASSERT_EQ(Run("GetClipboard", {}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  // The line end CR LF comes back as a single LF, while the Latin-1 byte E9 is kept.
  EXPECT_EQ(StringAt(2), "caf\xE9\nok");
  Ok("ClearClipboard", {});
  ASSERT_EQ(Run("PeekClipboard", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  EXPECT_EQ(Run("SetClipboard", {N(3), S("x")}), kErrWrongUsage);
  EXPECT_EQ(Run("SetClipboard", {N(0), S("x")}), kErrWrongUsage);
  EXPECT_EQ(Run("SetClipboard", {N(2), N(77)}), kErrCouldNotFindBrush);
  EXPECT_EQ(Run("SetClipboard", {N(1)}), kErrNotEnoughArguments);
}

TEST_F(RequestCommands, BrushesMakeARoundTripWithTheirAlpha) {
  Ok("CreateDisplay", {N(1), Arg{{S("width"), N(16)}, {S("height"), N(8)}}});
  Ok("CreateBrush", {N(5), N(4), N(3), N(0x336699), Arg{{S("alphachannel"), N(1)}}});
  qzBrush* brush = nullptr;
  ASSERT_EQ(FindBrush({5, 0}, &brush, 0), 0);
  ASSERT_NE(brush->alpha, nullptr);
  // The values run from 0 to 242 (3 * 80 + 2), fit a byte and differ in each pixel, so a swapped
  // or shifted row would show. Rows are stepped by bytesPerRow, which is not assumed to equal the
  // width.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      brush->alpha->data[y * brush->alpha->bytesPerRow + x] = static_cast<uint8_t>(x * 80 + y);
  Ok("SetClipboard", {N(2), N(5)});
  ASSERT_EQ(Run("PeekClipboard", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 2);
  ASSERT_EQ(Run("GetClipboard", {}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmToNumber(L, 1), 2);
  ASSERT_EQ(VmType(L, 2), kVmTagPointer);  // an automatic handle
  qzBrush* copy = nullptr;
  ASSERT_EQ(FindBrush(GetObjectRef(L, 2), &copy, 0), 0);
  EXPECT_EQ(copy->width, 4);
  EXPECT_EQ(copy->height, 3);
  // The copy's transparency lies in its alpha channel alone, with neither a transparent colour nor
  // a mask.
  EXPECT_EQ(copy->transparentColor, QZ_NOTRANSPARENCY);
  ASSERT_NE(copy->alpha, nullptr);
  EXPECT_EQ(copy->mask, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(copy->alpha->data[y * copy->alpha->bytesPerRow + x], x * 80 + y);
      // The mask drops the top byte, so only the colour is compared.
      EXPECT_EQ(ReadBitmapPixel(copy->bitmap.get(), x, y, 0) & 0xFFFFFFu, 0x336699u);
    }
  const qzObjectId copyId = GetObjectRef(L, 2);
  // The copy and brush 5 are separate objects, so both are freed and each call succeeds. The
  // pointer copy must not be used after this.
  EXPECT_EQ(FreeBrushById(copyId, true), 0);
  EXPECT_EQ(FreeBrushById({5, 0}, true), 0);
}

}  // namespace
