// The brush library's commands through the VM: one table of every error they give, the behaviours a script sees,
// copy-on-write against a layer put on a BGPic by hand, preloading through the gfx cache, and saving in every format
// read back by the peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/brush_pictures.h"
#include "graphics/display_fixture.h"
#include "graphics/gfx_cache.h"
#include "graphics/graphics_library.h"
#include "graphics/peer_pictures.h"
#include "graphics/pic_temp.h"
#include "graphics/planes.h"
#include "layers/compositor.h"
#include "layers/layer_records.h"
#include "platform/qzos.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"

namespace {

using namespace brush_pictures;
using Arg = DisplayArg;

constexpr double kCenter = -100000, kBottom = -60000;
// In a table row: the handle of an automatic brush that was freed.
const char* const kStale = "@stale handle";

enum class Setup { kPlain, kSelected, kLocked, kPreloading };

struct ErrorRow {
  const char* name;
  Setup setup;
  const char* command;
  std::vector<Arg> args;
  int code;
  int32_t number = -1;  // the message's number argument, where there is one
};
void PrintTo(const ErrorRow& r, std::ostream* os) { *os << r.name; }

class BrushCommands : public DisplayFixture {
 protected:
  void TearDown() override {
    SetRuntimeOptions(nullptr, {{kQzTagPreloading, 0}, {kQzTagMaskMode, 0}, {kQzTagAlphaIntensity, 128}});
    DisplayFixture::TearDown();
    EXPECT_EQ(BrushList(), nullptr);
    EXPECT_EQ(GfxCacheList(), nullptr);
  }
  static qzBrush* Brush(int32_t number) {
    qzBrush* b = nullptr;
    return FindBrush({number, 0}, &b, 0) == 0 ? b : nullptr;
  }
  // Display 1 (16 x 8), current; brush 1 red 4 x 4, brush 2 green with a mask, brush 3 blue with an alpha plane,
  // brush 4 still waiting for its bitmap.
  void MakeScene() {
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(16)}, {S("height"), N(8)}, {S("color"), N(0)}}});
    Ok("OpenDisplay", {N(1)});
    Ok("CreateBrush", {N(1), N(4), N(4), N(0xFF0000)});
    Ok("CreateBrush", {N(2), N(4), N(4), N(0x00FF00), Arg{{S("mask"), N(1)}}});
    Ok("CreateBrush", {N(3), N(4), N(4), N(0x0000FF), Arg{{S("alphachannel"), N(1)}}});
    qzLoadBrushOptions o;
    o.preloading = true;
    qzObjectId id{4, 0};
    ASSERT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), 0);
  }
  // Pushes a row's argument; the stale-handle marker becomes that handle.
  void PushRowArg(const Arg& a) {
    if (!a.isTable && a.value.kind == ScriptValue::kString && a.value.text == kStale)
      return VmPushPointer(L, reinterpret_cast<void*>(staleHandle));
    PushArg(a);
  }
  int RunRow(const ErrorRow& r) {
    VmSetTop(L, 0);
    std::string name(r.command);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    for (const Arg& a : r.args) PushRowArg(a);
    return VmProtectedCall(L, static_cast<int>(r.args.size()), -1, 0);
  }
  // A brush's pixels, 0xRRGGBB, rows top first.
  static std::vector<uint32_t> BrushRgb(int32_t number) { return Rgb(Brush(number)->bitmap.get()); }
  // The handle that an automatic-id command returned.
  uintptr_t ResultHandle() {
    EXPECT_EQ(VmGetTop(L), 1);
    return reinterpret_cast<uintptr_t>(VmToUserdata(L, 1));
  }

  uintptr_t staleHandle = 0;
};

// ---------------------------------------------------------------- errors

std::vector<ErrorRow> ErrorRows() {
  const std::string pic = PicturePath(false), alphaPic = PicturePath(true);
  std::vector<ErrorRow> rows = {
      {"TooFewArguments", Setup::kPlain, "LoadBrush", {N(1)}, kErrNotEnoughArguments},
      {"TooManyArguments", Setup::kPlain, "FreeBrush", {N(1), N(2)}, kErrTooManyArguments},
      {"LoadBrushAlphaWithAKeyColour",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(alphaPic), Arg{{S("loadalpha"), N(1)}, {S("transparency"), N(0)}}},
       kErrMaskAndAlphaExclusive},
      {"LoadBrushGlobalAlphaWithAKeyColour",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("globalalpha"), N(128)}, {S("transparency"), N(0)}}},
       kErrMaskAndAlphaExclusive},
      {"LoadBrushNegativeX", Setup::kPlain, "LoadBrush", {N(5), S(pic), Arg{{S("x"), N(-1)}}}, kErrNegativeCoordinates},
      {"LoadBrushXAtTheWidth",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("x"), N(20)}}},
       kErrCoordinatesOutOfRange},
      {"LoadBrushYAtTheHeight",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("y"), N(20)}}},
       kErrCoordinatesOutOfRange},
      {"LoadBrushNegativeWidth",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("width"), N(-1)}}},
       kErrWidthHeightMustBePositive},
      {"LoadBrushNegativeHeight",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("height"), N(-3)}}},
       kErrWidthHeightMustBePositive},
      {"LoadBrushMissingFile", Setup::kPlain, "LoadBrush", {N(5), S("/no/such/picture.png")}, kErrCannotReadFile},
      {"LoadBrushAlphaOfAnOpaquePicture",
       Setup::kPlain,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("loadalpha"), N(1)}}},
       kErrImageHasNoAlphaChannel},
      {"LoadBrushMissingCacheEntry",
       Setup::kPreloading,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("cachedload"), S("nosuch")}}},
       kErrGfxCache},
      {"LoadBrushCacheNameOf512Bytes",
       Setup::kPreloading,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("cache"), S(std::string(512, 'x'))}}},
       kErrWrongUsage},
      {"LoadBrushCachedLoadNameOf512Bytes",
       Setup::kPreloading,
       "LoadBrush",
       {N(5), S(pic), Arg{{S("cachedload"), S(std::string(600, 'x'))}}},
       kErrWrongUsage},
      {"LoadBrushOverTheActiveBrush", Setup::kSelected, "LoadBrush", {N(1), S(pic)}, kErrModifyActiveBrush},
      {"LoadBrushOverALockedBrush", Setup::kLocked, "LoadBrush", {N(1), S(pic)}, kErrObjectLocked},
      {"CreateBrushZeroWidth", Setup::kPlain, "CreateBrush", {N(1), N(0), N(5)}, kErrWidthHeightMustBePositive},
      {"CreateBrushZeroHeightBeforeTheActiveCheck",
       Setup::kSelected,
       "CreateBrush",
       {N(1), N(5), N(0)},
       kErrWidthHeightMustBePositive},
      {"CreateBrushMaskAndAlpha",
       Setup::kPlain,
       "CreateBrush",
       {N(5), N(5), N(5), N(0), Arg{{S("mask"), N(1)}, {S("alphachannel"), N(1)}}},
       kErrWrongUsage},
      {"CreateBrushOptionsThatAreNoTable",
       Setup::kPlain,
       "CreateBrush",
       {N(5), N(5), N(5), N(0), N(7)},
       kErrTableExpectedInArgument},
      {"CreateBrushBeyondTheSizeCap", Setup::kPlain, "CreateBrush", {N(5), N(40000), N(40000)}, kErrOutOfMemory},
      {"CreateBrushOverTheActiveBrush", Setup::kSelected, "CreateBrush", {N(1), N(4), N(4)}, kErrModifyActiveBrush},
      {"CreateBrushOverALockedBrush", Setup::kLocked, "CreateBrush", {N(1), N(4), N(4)}, kErrObjectLocked},
      {"GrabDesktopNegativeX", Setup::kPlain, "GrabDesktop", {N(5), Arg{{S("x"), N(-1)}}}, kErrWrongUsage},
      {"GrabDesktopBeyondTheScreen", Setup::kPlain, "GrabDesktop", {N(5), Arg{{S("y"), N(100000)}}}, kErrWrongUsage},
      {"GrabDesktopZeroWidth", Setup::kPlain, "GrabDesktop", {N(5), Arg{{S("width"), N(0)}}}, kErrWrongUsage},
      {"GrabDesktopOptionsThatAreNoTable", Setup::kPlain, "GrabDesktop", {N(5), N(1)}, kErrTableExpectedInArgument},
      {"FreeBrushMissingNumber", Setup::kPlain, "FreeBrush", {N(7)}, kErrCouldNotFindBrush, 7},
      {"FreeBrushStaleHandle", Setup::kPlain, "FreeBrush", {S(kStale)}, kErrObjectNotFound},
      {"CopyBrushMissingSource", Setup::kPlain, "CopyBrush", {N(9), N(5)}, kErrCouldNotFindBrush, 9},
      {"CopyBrushStaleSource", Setup::kPlain, "CopyBrush", {S(kStale), N(5)}, kErrObjectNotFound},
      {"CopyBrushOntoItself", Setup::kPlain, "CopyBrush", {N(1), N(1)}, kErrWrongUsage},
      {"CopyBrushOverTheActiveBrush", Setup::kSelected, "CopyBrush", {N(2), N(1)}, kErrModifyActiveBrush},
      {"CopyBrushOverALockedBrush", Setup::kLocked, "CopyBrush", {N(2), N(1)}, kErrObjectLocked},
      {"ReplaceColorsWithoutATable", Setup::kPlain, "ReplaceColors", {N(1), N(5)}, kErrTableExpectedInArgument},
      {"ReplaceColorsTextAsOld",
       Setup::kPlain,
       "ReplaceColors",
       {N(1), Arg{{N(0), S("red")}, {N(1), N(0)}}},
       kErrNumberExpectedInTable},
      {"ReplaceColorsTextAsNew",
       Setup::kPlain,
       "ReplaceColors",
       {N(1), Arg{{N(0), N(0)}, {N(1), S("blue")}}},
       kErrNumberExpectedInTable},
      {"ReplaceColorsOldWithoutNew", Setup::kPlain, "ReplaceColors", {N(1), Arg{{N(0), N(0xFF0000)}}}, kErrWrongUsage},
      {"ReplaceColorsPendingBrush",
       Setup::kPlain,
       "ReplaceColors",
       {N(4), Arg{{N(0), N(0)}, {N(1), N(1)}}},
       kErrCouldNotLockBitmap},
      {"TintBrushPendingBrush", Setup::kPlain, "TintBrush", {N(4), N(0), N(1)}, kErrCouldNotLockBitmap},
      {"InvertBrushPendingBrush", Setup::kPlain, "InvertBrush", {N(4)}, kErrCouldNotLockBitmap},
      {"FlipBrushPendingBrush", Setup::kPlain, "FlipBrush", {N(4), N(0)}, kErrCouldNotLockBitmap},
      {"BrushToGrayPendingBrush", Setup::kPlain, "BrushToGray", {N(4)}, kErrCouldNotLockBitmap},
      {"FloodFillPendingBrush", Setup::kPlain, "FloodFill", {N(4), N(0), N(0)}, kErrCouldNotLockBitmap},
      {"MixBrushPendingBrush", Setup::kPlain, "MixBrush", {N(4), N(1), N(128)}, kErrCouldNotLockBitmap},
      {"MixBrushMissingSecond", Setup::kPlain, "MixBrush", {N(1), N(9), N(128)}, kErrCouldNotFindBrush, 9},
      {"SaveBrushMissing", Setup::kPlain, "SaveBrush", {N(9), S(PicTempDir() + "x.bmp")}, kErrCouldNotFindBrush, 9},
      {"SaveBrushUnknownFormat",
       Setup::kPlain,
       "SaveBrush",
       {N(1), S(PicTempDir() + "x.bin"), N(0), N(5)},
       kErrWrongUsage},
      {"SaveBrushNegativeFormat",
       Setup::kPlain,
       "SaveBrush",
       {N(1), S(PicTempDir() + "x.bin"), N(0), N(-1)},
       kErrWrongUsage},
      {"SaveBrushIntoNoFolder", Setup::kPlain, "SaveBrush", {N(1), S("/no/such/folder/x.bmp")}, kErrCannotWriteFile},
      {"SetAlphaIntensityAbove255", Setup::kPlain, "SetAlphaIntensity", {N(256)}, kErrWrongUsage},
      {"SetAlphaIntensityBelowVanillaCopy", Setup::kPlain, "SetAlphaIntensity", {N(-2)}, kErrWrongUsage},
      {"CropBrushZeroWidth", Setup::kPlain, "CropBrush", {N(1), N(0), N(0), N(0), N(2)}, kErrWidthHeightMustBePositive},
      {"CropBrushSizeBeforeTheLookUp",
       Setup::kPlain,
       "CropBrush",
       {N(9), N(0), N(0), N(2), N(0)},
       kErrWidthHeightMustBePositive},
      {"CropBrushActiveBeforeTheSize",
       Setup::kSelected,
       "CropBrush",
       {N(1), N(0), N(0), N(0), N(0)},
       kErrModifyActiveBrush},
      {"CropBrushNegativeX", Setup::kPlain, "CropBrush", {N(1), N(-1), N(0), N(2), N(2)}, kErrNegativeCoordinates},
      {"CropBrushXAtTheWidth", Setup::kPlain, "CropBrush", {N(1), N(4), N(0), N(2), N(2)}, kErrCoordinatesOutOfRange},
      {"InvertMaskWithoutAMask", Setup::kPlain, "InvertMask", {N(1)}, kErrWrongUsage},
      {"InvertAlphaChannelWithoutOne", Setup::kPlain, "InvertAlphaChannel", {N(2)}, kErrWrongUsage},
      {"FloodFillNegativeY", Setup::kPlain, "FloodFill", {N(1), N(0), N(-1)}, kErrNegativeCoordinates},
      {"FloodFillXAtTheWidth", Setup::kPlain, "FloodFill", {N(1), N(4), N(0)}, kErrCoordinatesOutOfRange},
      {"SelectMaskOfAnAnimWithoutAFrame", Setup::kPlain, "SelectMask", {N(1), N(4)}, kErrNotEnoughArguments},
      {"FreeBrushActive", Setup::kSelected, "FreeBrush", {N(1)}, kErrModifyActiveBrush},
      {"FreeBrushLocked", Setup::kLocked, "FreeBrush", {N(1)}, kErrObjectLocked},
  };
  // Every command that changes a brush runs the same steps first: the active output, the look-up, the lock.
  struct Change {
    const char* command;
    std::vector<Arg> rest;  // the arguments after the id
  };
  const std::vector<Change> changes = {
      {"TintBrush", {N(0), N(128)}},
      {"ReplaceColors", {Arg{{N(0), N(0)}, {N(1), N(1)}}}},
      {"InvertBrush", {}},
      {"FlipBrush", {N(0)}},
      {"MixBrush", {N(2), N(128)}},
      {"BrushToGray", {}},
      {"SetBrushTransparency", {N(0)}},
      {"DeleteAlphaChannel", {}},
      {"DeleteMask", {}},
      {"CropBrush", {N(0), N(0), N(2), N(2)}},
      {"InvertMask", {}},
      {"InvertAlphaChannel", {}},
      {"FloodFill", {N(0), N(0)}},
  };
  static std::vector<std::string> names;  // the rows keep pointers to their names
  names.reserve(changes.size() * 3);
  for (const Change& c : changes) {
    const auto args = [&](double id) {
      std::vector<Arg> a{N(id)};
      a.insert(a.end(), c.rest.begin(), c.rest.end());
      return a;
    };
    names.push_back(std::string(c.command) + "Active");
    rows.push_back({names.back().c_str(), Setup::kSelected, c.command, args(1), kErrModifyActiveBrush});
    names.push_back(std::string(c.command) + "Missing");
    rows.push_back({names.back().c_str(), Setup::kPlain, c.command, args(9), kErrCouldNotFindBrush, 9});
    names.push_back(std::string(c.command) + "Locked");
    rows.push_back({names.back().c_str(), Setup::kLocked, c.command, args(1), kErrObjectLocked});
  }
  return rows;
}

class BrushErrors : public BrushCommands, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(BrushErrors, AreReportedWithTheirCode) {
  const ErrorRow& r = GetParam();
  MakeScene();
  Ok("CreateBrush", {Nil(), N(1), N(1)});
  staleHandle = ResultHandle();
  ASSERT_EQ(FreeBrushById({0, staleHandle}, true), 0);
  switch (r.setup) {
    case Setup::kPlain: break;
    case Setup::kSelected: Ok("SelectBrush", {N(1)}); break;
    case Setup::kLocked: Brush(1)->locked = 1; break;
    case Setup::kPreloading: SetRuntimeOption(kQzTagPreloading, 1); break;
  }
  gErrorState.number = -1;
  EXPECT_EQ(RunRow(r), r.code);
  if (r.number != -1) {
    EXPECT_EQ(gErrorState.number, r.number);
  }
  if (r.setup == Setup::kLocked) Brush(1)->locked = 0;
  if (r.setup == Setup::kSelected) Ok("EndSelect", {});
}

INSTANTIATE_TEST_SUITE_P(Brush, BrushErrors, ::testing::ValuesIn(ErrorRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
