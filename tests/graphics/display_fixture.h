// Commands of the display, BGPic and brush libraries under the null window back end, with table arguments, and
// the window's pixels read back.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/display.h"
#include "libs/command_call.h"
#include "platform/platform.h"
#include "platform/window_system.h"

// A command argument: a script value or a table of them (keys are values too, tables nest).
struct DisplayArg {
  DisplayArg(ScriptValue v) : value(std::move(v)) {}  // NOLINT: table rows read best without the wrapping
  DisplayArg(std::initializer_list<std::pair<ScriptValue, DisplayArg>> fields) : isTable(true), fields(fields) {}
  ScriptValue value;
  bool isTable = false;
  std::vector<std::pair<ScriptValue, DisplayArg>> fields;
};

class DisplayFixture : public CommandTest {
 protected:
  void SetUp() override {
    savedClock = qz::platform().setClock(std::make_unique<qz::FakeClock>());
    qz::UseFakeBackends();
    DisplayList = nullptr;
    CommandTest::SetUp();
  }
  void TearDown() override {
    CommandTest::TearDown();
    EXPECT_EQ(DisplayList, nullptr);
    EXPECT_EQ(BGPicList(), nullptr);
    qzosCleanup();
    qz::platform().setClock(std::move(savedClock));
  }

  void PushArg(const DisplayArg& a) {
    if (!a.isTable) return PushValue(a.value);
    VmNewTable(L);
    const int t = VmGetTop(L);
    for (const auto& [key, value] : a.fields) {
      PushValue(key);
      PushArg(value);
      VmSetTable(L, t);
    }
  }
  // The call's status; results stay on the stack.
  int Run(const char* command, const std::vector<DisplayArg>& args) {
    VmSetTop(L, 0);
    std::string name(command);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    for (const DisplayArg& a : args) PushArg(a);
    return VmProtectedCall(L, static_cast<int>(args.size()), -1, 0);
  }
  void Ok(const char* command, const std::vector<DisplayArg>& args) { ASSERT_EQ(Run(command, args), 0) << command; }

  static qzDisplay* Display(int32_t number) {
    qzDisplay* d = nullptr;
    return FindDisplay({number, 0}, &d) == 0 ? d : nullptr;
  }
  static qzBGPic* BGPic(int32_t number) {
    qzBGPic* b = nullptr;
    return FindBGPic({number, 0}, &b, 0) == 0 ? b : nullptr;
  }
  // The window's pixels as 0xRRGGBB, rows top first.
  static std::vector<uint32_t> Window(const qzDisplay* d) {
    std::vector<uint32_t> out;
    for (uint32_t w : d->platform->framebuffer) out.push_back(Px11ToRGB(w));
    return out;
  }
  // A bitmap's pixels as 0xRRGGBB, rows top first.
  static std::vector<uint32_t> Pixels(const qzBitmap* b) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < b->height; ++y)
      for (int32_t x = 0; x < b->width; ++x) out.push_back(ReadBitmapPixel(b, x, y, 0));
    return out;
  }
  // What a full refresh puts in the window, composed from scratch.
  static std::vector<uint32_t> Composed(qzDisplay* d) { return Pixels(ComposeDisplayPicture(d)); }

  std::unique_ptr<qz::Clock> savedClock;
};
