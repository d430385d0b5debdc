// Commands of the display, BGPic and brush libraries under the null window back end, with table arguments, the
// window's framebuffer read back as it is presented, and what a full refresh shows worked out from scratch (scaled
// for an auto-scaled display).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/display.h"
#include "layers/compositor.h"
#include "layers/layer_records.h"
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

// A picture as 0xRRGGBB values, rows top first, with its size.
struct Pixels {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;
  bool operator==(const Pixels&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Pixels& p) {
  return os << p.width << "x" << p.height << " picture";
}

inline Pixels PixelsOf(const qzBitmap* b) {
  Pixels p;
  if (!b) return p;
  p.width = b->width;
  p.height = b->height;
  for (int32_t y = 0; y < b->height; ++y)
    for (int32_t x = 0; x < b->width; ++x) p.rgb.push_back(ReadBitmapPixel(b, x, y, 0));
  return p;
}

// Each target pixel takes the source pixel under its centre: how a window shows a picture scaled to its size.
inline Pixels NearestScale(const Pixels& src, int32_t w, int32_t h) {
  Pixels p;
  p.width = w;
  p.height = h;
  for (int64_t r = 0; r < h; ++r) {
    const int64_t sy = (2 * r + 1) * src.height / (2 * int64_t{h});
    for (int64_t c = 0; c < w; ++c) {
      const int64_t sx = (2 * c + 1) * src.width / (2 * int64_t{w});
      p.rgb.push_back(src.rgb[static_cast<size_t>(sy * src.width + sx)]);
    }
  }
  return p;
}

// A BRUSH layer put on the BGPic by hand (the layer library would make it): it shows brush `brush` as a w x h
// picture at (x, y).
inline void AddBrushLayer(qzBGPic* bgpic, const qzObjectId& brush, int32_t x, int32_t y, int32_t w, int32_t h) {
  auto layer = std::make_unique<qzLayer>();
  layer->type = QZ_LAYER_BRUSH;
  layer->id = layer->sourceId = brush;
  auto stage = std::make_shared<qzLayerContent>();
  stage->givenX = stage->pixelX = x;
  stage->givenY = stage->pixelY = y;
  stage->width = stage->pixelWidth = w;
  stage->height = stage->pixelHeight = h;
  layer->sourceStage = layer->transformedStage = layer->scalingStage = stage;
  bgpic->layers.push_back(layer.release());
}

// The BGPic's w x h picture as its layers compose it.
inline Pixels ComposedBGPic(qzBGPic* bgpic, int32_t w, int32_t h) {
  qzBitmapPtr out(AllocBitmap(w, h));
  REDRAW(nullptr, bgpic, out.get(), 0, 0, w, h, 0);
  return PixelsOf(out.get());
}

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
    return FindBGPic({number, 0}, &b, QZ_FIND_DETACHED) == 0 ? b : nullptr;
  }
  static int CountBGPics() {
    int n = 0;
    for (qzBGPic* b = BGPicList(); b; b = b->next) ++n;
    return n;
  }
  // The window's pixels as 0xRRGGBB, rows top first.
  static std::vector<uint32_t> Window(const qzDisplay* d) { return Framebuffer(d).rgb; }
  // A bitmap's pixels as 0xRRGGBB, rows top first.
  static std::vector<uint32_t> Rgb(const qzBitmap* b) { return PixelsOf(b).rgb; }
  // What a full refresh puts in the window, composed from scratch (unscaled).
  static std::vector<uint32_t> ComposedRgb(qzDisplay* d) { return Rgb(ComposeDisplayPicture(d)); }
  // The window's framebuffer as it is now, shown or not.
  static Pixels Framebuffer(const qzDisplay* d) {
    Pixels p;
    p.width = d->platform->fbWidth;
    p.height = d->platform->fbHeight;
    for (uint32_t w : d->platform->framebuffer) p.rgb.push_back(Px11ToRGB(w));
    return p;
  }
  // The window as it is presented.
  static Pixels Shown(qzDisplay* d) {
    qz::PresentDisplay(d);
    return Framebuffer(d);
  }
  // What a full refresh shows, composed from scratch: the picture, scaled to the window when auto-scaled.
  static Pixels Refreshed(qzDisplay* d) {
    const Pixels picture = PixelsOf(ComposeDisplayPicture(d));
    return IsAutoScaled(d) ? NearestScale(picture, d->scaleWidth, d->scaleHeight) : picture;
  }

  std::unique_ptr<qz::Clock> savedClock;
};
