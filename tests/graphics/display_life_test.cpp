// The parts of a display's life around its record: the display-list mutex, the handlers' registry references
// when a display is destroyed, and the pointer a window opens with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "graphics/display.h"
#include "graphics/pointer.h"
#include "libs/command_call.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {

class DisplayLifeTest : public CommandTest {
 protected:
  void SetUp() override {
    savedClock = qz::platform().setClock(std::make_unique<qz::FakeClock>());
    qz::UseFakeBackends();
    savedHostHooks = *qzosGetHostHooks();
    DisplayList = nullptr;
    CommandTest::SetUp();
  }
  void TearDown() override {
    CommandTest::TearDown();
    EXPECT_EQ(DisplayList, nullptr);
    *qzosGetHostHooks() = savedHostHooks;
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
  }
  static qzDisplay* Display(int32_t number) {
    qzDisplay* d = nullptr;
    return FindDisplay({number, 0}, &d) == 0 ? d : nullptr;
  }
  // A new registry reference to a number.
  int Reference(double v) {
    VmPushNumber(L, v);
    return VmCreateReference(L, kVmRegistryIndex);
  }

  qzosHostHooks savedHostHooks;
  std::unique_ptr<qz::Clock> savedClock;
};

TEST_F(DisplayLifeTest, TheListMutexLivesFromTheLibrarysOpenToItsClose) {
  qzosMutex* mutex = DisplayListMutex();
  ASSERT_NE(mutex, nullptr);
  // Recursive: the thread that holds it can still create and free displays; no other thread gets it meanwhile.
  qzosLockMutex(mutex);
  ASSERT_EQ(Call("CreateDisplay", {N(1)}), 0);
  bool otherGotIt = true;
  std::thread other([&] {
    otherGotIt = qzosTryLockMutex(mutex);
    if (otherGotIt) qzosUnlockMutex(mutex);
  });
  other.join();
  EXPECT_FALSE(otherGotIt);
  ASSERT_EQ(Call("FreeDisplay", {N(1)}), 0);
  qzosUnlockMutex(mutex);
  EXPECT_EQ(Display(1), nullptr);
  CloseDisplayLibrary();
  EXPECT_EQ(DisplayListMutex(), nullptr);
}

struct ReleaseCase {
  const char* what;
  const char* command;
  std::vector<ScriptValue> args;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.what; }

class HandlerReferences : public DisplayLifeTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Every slot's function and userdata references go back to the registry, so the next references reuse them.
TEST_P(HandlerReferences, AreReleasedWhenTheDisplayGoes) {
  ASSERT_EQ(Call("CreateDisplay", {N(1)}), 0);
  qzDisplay* d = Display(1);
  for (const qzEventHandlerSlot& slot : d->handlers) EXPECT_EQ(slot.function, -1);
  std::vector<int> held;
  for (int slot : {0, 17, 20}) {
    d->handlers[slot] = {Reference(slot), Reference(slot + 100)};
    held.push_back(d->handlers[slot].function);
    held.push_back(d->handlers[slot].userdata);
  }
  ASSERT_EQ(Call(GetParam().command, GetParam().args), 0);
  std::vector<int> reused;
  for (size_t i = 0; i < held.size(); ++i) reused.push_back(Reference(0));
  std::sort(held.begin(), held.end());
  std::sort(reused.begin(), reused.end());
  EXPECT_EQ(reused, held);
}

const ReleaseCase kReleaseCases[] = {
    {"FreeDisplay", "FreeDisplay", {N(1)}},
    {"CreateDisplay over the same number", "CreateDisplay", {N(1)}},
};
INSTANTIATE_TEST_SUITE_P(Display, HandlerReferences, ::testing::ValuesIn(kReleaseCases));

// The region arrays hold 64: a longer list is refused when a display is made and when one is changed, and the
// display keeps the regions it had.
TEST_F(DisplayLifeTest, RegionListsLongerThan64AreRefused) {
  auto regions = [&](int n) {
    VmNewTable(L);
    const int list = VmGetTop(L);
    for (int i = 0; i < n; ++i) {
      VmPushNumber(L, i);
      VmNewTable(L);
      for (const char* key : {"x", "y", "width", "height"}) {
        VmPushString(L, key);
        VmPushNumber(L, 1);
        VmSetTable(L, -3);
      }
      VmSetTable(L, list);
    }
  };
  // Runs the command with {key = a list of n regions} after the given leading arguments.
  auto run = [&](const char* command, bool numbered, const char* key, int n) {
    VmSetTop(L, 0);
    VmPushString(L, command);
    VmGetTable(L, kVmGlobalsIndex);
    if (numbered) VmPushNumber(L, 1);
    VmNewTable(L);
    VmPushString(L, key);
    regions(n);
    VmSetTable(L, -3);
    return VmProtectedCall(L, numbered ? 2 : 1, -1, 0);
  };
  EXPECT_EQ(run("createdisplay", true, "dragregion", 65), kErrWrongUsage);
  EXPECT_EQ(Display(1), nullptr);
  ASSERT_EQ(run("createdisplay", true, "sizeregion", 64), 0);
  ASSERT_EQ(Call("OpenDisplay", {N(1)}), 0);
  EXPECT_EQ(run("setdisplayattributes", false, "sizeregion", 65), kErrWrongUsage);
  EXPECT_EQ(run("setdisplayattributes", false, "dragregion", 100), kErrWrongUsage);
  EXPECT_EQ(Display(1)->sizeCount, 64);
  EXPECT_EQ(Display(1)->dragGiven, 0);
}

struct PointerCase {
  const char* what;
  bool hidepointer, fullScreen, scriptHid, ownImage;
  bool hidden;  // afterwards, over the window
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.what; }

class OpeningPointer : public DisplayLifeTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(OpeningPointer, FollowsTheDisplaysSettings) {
  const PointerCase& c = GetParam();
  if (c.fullScreen) qzosGetHostHooks()->fullScreen = [] { return true; };
  ASSERT_EQ(Call("CreateDisplay", {N(1)}), 0);
  qzDisplay* d = Display(1);
  if (c.hidepointer) d->flags |= QZ_DISPLAY_HIDEPOINTER;
  d->pointerHidden = c.scriptHid ? 1 : 0;
  uint32_t pixels[4] = {0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u};
  const int32_t side = 2;
  qzosCursor* image = c.ownImage ? qzosCreateCursor(pixels, 0, 0, &side, &side) : nullptr;
  qzPointerImage record;
  record.cursor = image;
  record.kind = QZ_STDPTR_CUSTOM;
  d->pointer = image ? &record : nullptr;
  d->platform->pointerHidden = c.hidden ? 0 : 1;  // the opposite, so that the opening must set it
  ASSERT_EQ(Call("OpenDisplay", {N(1)}), 0);
  EXPECT_EQ(d->platform->pointerHidden, c.hidden ? 1 : 0);
  if (!c.hidden) {
    EXPECT_EQ(d->platform->cursor, image);
  }
  d->pointer = nullptr;
  qzosFreeCursor(image);
}

const PointerCase kPointerCases[] = {
    {"a plain display shows the arrow", false, false, false, false, false},
    {"hidepointer hides it in full screen", true, true, false, false, true},
    {"hidepointer in a window shows it", true, false, false, false, false},
    {"full screen alone shows it", false, true, false, false, false},
    {"a pointer the script hid stays hidden", false, false, true, false, true},
    {"the display's own image is set", false, false, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(Display, OpeningPointer, ::testing::ValuesIn(kPointerCases));

}  // namespace
