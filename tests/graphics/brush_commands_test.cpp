// The brush library's commands through the VM: one table of every error they give, the behaviours a script sees,
// copy-on-write against a layer put on a BGPic by hand, preloading through the gfx cache, and saving in every format
// read back by the peers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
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
#include "graphics/imageops.h"
#include "graphics/peer_pictures.h"
#include "graphics/pic_temp.h"
#include "graphics/planes.h"
#include "graphics/quantize.h"
#include "layers/compositor.h"
#include "layers/layer_records.h"
#include "platform/qzos.h"
#include "player/preload.h"
#include "runtime/reader/applet.h"
#include "runtime/road/option_tags.h"
#include "runtime/temp_dir.h"
#include "support/json_text.h"
#include "vm/api.h"

namespace {

using namespace brush_pictures;
using Arg = DisplayArg;

// Passed in place of a coordinate; the command works out the real position from the brush's size,
// as the crop and flood fill tests trace.
constexpr double kCenter = -100000, kBottom = -60000;
// In a table row: the handle of an automatic brush that was freed.
const char* const kStale = "@stale handle";

// A colour as the script gives it, a double like its other numbers, and the 0xRRGGBB the brush
// should then hold.
struct ColourRow {
  double value;
  uint32_t rgb;
};

// The state put on top of the scene before a row's command runs. Selecting and locking concern
// brush 1; preloading is a runtime option.
enum class Setup { kPlain, kSelected, kLocked, kPreloading };

// One failing call and the code it has to give. The name and the command are bare pointers, so the
// text behind them must outlive the row.
struct ErrorRow {
  const char* name;
  Setup setup;
  const char* command;
  std::vector<Arg> args;
  int code;
  int32_t number = -1;  // the message's number argument, where there is one
};
// GoogleTest finds this through the row's namespace; without it a failing row would be printed as
// raw bytes.
void PrintTo(const ErrorRow& r, std::ostream* os) { *os << r.name; }

// Scripts' commands are run through the VM, while results are read straight from the brush
// records. The helpers therefore return the live records, and a test may alter them to reach
// states that a command would not give.
class BrushCommands : public DisplayFixture {
 protected:
  // The runtime options outlive a test, so those changed here go back to their defaults. The lists
  // are examined after the base class has cleaned up: a brush or cache entry still there then was
  // left behind by somebody, and the test fails.
  void TearDown() override {
    SetRuntimeOptions(nullptr, {{kQzTagPreloading, 0}, {kQzTagMaskMode, 0}, {kQzTagAlphaIntensity, 128}});
    DisplayFixture::TearDown();
    EXPECT_EQ(BrushList(), nullptr);
    EXPECT_EQ(GfxCacheList(), nullptr);
  }
  // Gives null for a missing number, which tests use to show that a brush is gone. The pointer
  // leads to the record itself and is of no use once that brush is freed or replaced.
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
    // The flag goes straight to the loader and not through the runtime option, so the other
    // brushes of the scene are made in the ordinary way. Brush 4 has its decoded pixels but no
    // bitmap, which is what the rows for pending brushes rely on.
    qzLoadBrushOptions o;
    o.preloading = true;
    qzObjectId id{4, 0};
    ASSERT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), 0);
  }
  // Pushes a row's argument; the stale-handle marker becomes that handle.
  void PushRowArg(const Arg& a) {
    // The table is built before any brush exists, so a row can carry only this marker; the real
    // handle is known when the row runs.
    if (!a.isTable && a.value.kind == ScriptValue::kString && a.value.text == kStale)
      return VmPushPointer(L, reinterpret_cast<void*>(staleHandle));
    PushArg(a);
  }
  // Does by hand what a script's call does: look the function up under its lower-case name, push
  // it, push the arguments above it and call it protected. The return value is the error code, 0
  // for success. The row's own pusher is needed because it can turn the marker into a handle.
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
    // To be called straight after the command, while its single result is still on the stack. A
    // count other than one means the command returned no handle or left something behind.
    EXPECT_EQ(VmGetTop(L), 1);
    return reinterpret_cast<uintptr_t>(VmToUserdata(L, 1));
  }

  // Set by a test before it pushes the marker; the pusher reads it at that moment.
  uintptr_t staleHandle = 0;
};

// ---------------------------------------------------------------- errors

std::vector<ErrorRow> ErrorRows() {
  // GoogleTest asks for the rows while registering the suite, before a fixture or a VM exists, so
  // they hold plain values and paths and nothing that belongs to a scene.
  const std::string pic = PicturePath(false), alphaPic = PicturePath(true);
  // Some rows break two rules at once and so fix the order of the checks. CropBrush on the
  // selected brush with size 0 reports the active brush, but on the missing brush 9 with height 0
  // it reports the size: output first, then size, then look-up. CreateBrush checks the size before
  // the active brush.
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
      {"ScaleBrushPendingBrush", Setup::kPlain, "ScaleBrush", {N(4), N(8), N(8)}, kErrCouldNotLockBitmap},
      {"RotateBrushPendingBrush", Setup::kPlain, "RotateBrush", {N(4), N(90)}, kErrCouldNotLockBitmap},
      {"TransformBrushPendingBrush",
       Setup::kPlain,
       "TransformBrush",
       {N(4), N(2), N(0), N(0), N(1)},
       kErrCouldNotLockBitmap},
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
    // The id is kept out of the arguments, so that one entry can be run on brush 1 and on the
    // missing brush 9.
    const char* command;
    std::vector<Arg> rest;  // the arguments after the id
  };
  // The arguments are acceptable in themselves, so nothing but the shared steps can fail.
  // InvertMask and InvertAlphaChannel run on brush 1, which has neither plane, and still have to
  // report the active output or the lock: the missing plane is noticed later.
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
  // The rows hold pointers into these strings. Growing the vector would move the strings, and a
  // short one keeps its text inside the object, so its pointer would dangle. Three names for each
  // of 13 changes make 39; a fourth kind of row needs a larger reserve.
  names.reserve(changes.size() * 3);
  for (const Change& c : changes) {
    // Puts the id in front of the entry's own arguments.
    const auto args = [&](double id) {
      std::vector<Arg> a{N(id)};
      a.insert(a.end(), c.rest.begin(), c.rest.end());
      return a;
    };
    names.push_back(std::string(c.command) + "Active");
    rows.push_back({names.back().c_str(), Setup::kSelected, c.command, args(1), kErrModifyActiveBrush});
    names.push_back(std::string(c.command) + "Missing");
    // The last value is the number the message has to name, here the brush that was looked for.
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
  // An automatic brush is made and freed again for each row, whether the row uses it or not. Its
  // handle was valid once, which makes it a better test of a stale handle than an invented number.
  Ok("CreateBrush", {Nil(), N(1), N(1)});
  staleHandle = ResultHandle();
  ASSERT_EQ(FreeBrushById({0, staleHandle}, true), 0);
  // The state comes after the scene, since there is no brush 1 to select or lock earlier, and with
  // preloading on the scene would be built differently.
  switch (r.setup) {
    case Setup::kPlain: break;
    case Setup::kSelected: Ok("SelectBrush", {N(1)}); break;
    case Setup::kLocked: Brush(1)->locked = 1; break;
    case Setup::kPreloading: SetRuntimeOption(kQzTagPreloading, 1); break;
  }
  // Cleared first, so a number left by an earlier error cannot satisfy the check below.
  gErrorState.number = -1;
  EXPECT_EQ(RunRow(r), r.code);
  if (r.number != -1) {
    EXPECT_EQ(gErrorState.number, r.number);
  }
  // Both states are taken back before the fixture is torn down. The lock is removed through the
  // record, so the refused command must have left brush 1 in place.
  if (r.setup == Setup::kLocked) Brush(1)->locked = 0;
  if (r.setup == Setup::kSelected) Ok("EndSelect", {});
}

// Each row becomes a test of its own, named after the row, so row names have to be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Brush, BrushErrors, ::testing::ValuesIn(ErrorRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- loading

TEST_F(BrushCommands, AKeyColourHidesExactlyItsPixels) {
  const std::string pic = PicturePath(false);
  for (const std::vector<Arg>& args : {std::vector<Arg>{N(1), S(pic), N(kMagenta)},
                                       std::vector<Arg>{N(1), S(pic), Arg{{S("transparency"), N(kMagenta)}}},
                                       std::vector<Arg>{N(1), S(pic), N(kMagenta), N(0), N(0)}}) {
    // The key colour can be the third of three arguments, an option, or the third of five; the
    // three forms must give the same brush.
    Ok("LoadBrush", args);
    const qzBrush* b = Brush(1);
    ASSERT_NE(b->mask, nullptr) << args.size() << " arguments";
    EXPECT_EQ(b->transparentColor, kMagenta);
    EXPECT_EQ(b->alpha, nullptr);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        // A clear bit hides a pixel and a set bit shows it. The bitmap keeps the key colour under
        // the hidden pixels, as the next check demands.
        ASSERT_EQ(MaskBit(b->mask->data, b->mask->bytesPerRow, x, y), IsMagenta(x, y) ? 0 : 1) << x << "," << y;
        ASSERT_EQ(ReadBitmapPixel(b->bitmap.get(), x, y, 0), Colour(x, y));
      }
  }
}

TEST_F(BrushCommands, LoadBrushWithFourArgumentsIgnoresTheThirdAndFourth) {
  // The same third argument sets the key colour in a call with three or five arguments; with
  // exactly four it has no effect.
  Ok("LoadBrush", {N(1), S(PicturePath(false)), N(kMagenta), N(1)});
  EXPECT_EQ(Brush(1)->mask, nullptr);
  EXPECT_EQ(Brush(1)->transparentColor, QZ_NOTRANSPARENCY);
  // Not even read: a text there is no error.
  Ok("LoadBrush", {N(1), S(PicturePath(false)), S("not a colour"), S("nor this")});
  EXPECT_EQ(Brush(1)->mask, nullptr);
}

struct RegionCase {
  const char* name;
  std::vector<std::pair<ScriptValue, DisplayArg>> fields;
  int32_t x, y, width, height;  // what of the picture the brush holds
};

TEST_F(BrushCommands, ARegionIsCutAtThePicturesEdges) {
  // The picture is 20 x 20. A size left out reaches to the far edge, so x = 10 gives 10 columns,
  // and a size that is too large is cut there, so a width of 100 gives 20 and x = 19 leaves one
  // column.
  for (const RegionCase& c : {
           RegionCase{"lower right quarter", {{S("x"), N(10)}, {S("y"), N(10)}}, 10, 10, 10, 10},
           RegionCase{"wider than the picture", {{S("width"), N(100)}}, 0, 0, 20, 20},
           RegionCase{"inside", {{S("x"), N(5)}, {S("y"), N(2)}, {S("width"), N(3)}, {S("height"), N(2)}}, 5, 2, 3, 2},
           RegionCase{"last column", {{S("x"), N(19)}, {S("height"), N(1)}}, 19, 0, 1, 1},
       }) {
    SCOPED_TRACE(c.name);
    // A load with an empty option table comes first, so the load under test has to replace a
    // full-size brush of the same number.
    Ok("LoadBrush", {N(1), S(PicturePath(true)), Arg(std::initializer_list<std::pair<ScriptValue, DisplayArg>>{})});
    VmSetTop(L, 0);
    std::vector<std::pair<ScriptValue, DisplayArg>> fields = c.fields;
    fields.push_back({S("loadalpha"), N(1)});
    // The fields are known only at run time, so the table is put together by hand from a dummy
    // number instead of from a braced list.
    DisplayArg options(N(0));
    options.isTable = true;
    options.fields = fields;
    Ok("LoadBrush", {N(1), S(PicturePath(true)), options});
    const qzBrush* b = Brush(1);
    ASSERT_EQ(b->width, c.width);
    ASSERT_EQ(b->height, c.height);
    ASSERT_NE(b->alpha, nullptr);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(ReadBitmapPixel(b->bitmap.get(), x, y, 0), Colour(c.x + x, c.y + y));
        // The alpha plane has to be cut at the same offset as the colours; a plane copied from the
        // top left would differ here.
        ASSERT_EQ(b->alpha->data[y * b->alpha->bytesPerRow + x], Alpha(c.x + x, c.y + y));
      }
  }
}

TEST_F(BrushCommands, AGlobalAlphaFillsOrScalesTheAlphaPlane) {
  // Levels are clamped to 0 to 255, so 300 fills the plane with 255 and, at the end, -5 fills it
  // with 0. The picture has no alpha channel of its own, and the option alone creates the plane.
  Ok("LoadBrush", {N(1), S(PicturePath(false)), Arg{{S("globalalpha"), N(300)}}});
  ASSERT_NE(Brush(1)->alpha, nullptr);
  EXPECT_EQ(Brush(1)->mask, nullptr);
  for (int32_t i = 0; i < kSide * kSide; ++i) ASSERT_EQ(Brush(1)->alpha->data[i], 255);
  // With the picture's own alpha the level scales it, rounding down: 200 * 128 / 255 = 100.4 gives
  // 100.
  Ok("LoadBrush", {N(1), S(PicturePath(true)), Arg{{S("globalalpha"), N(128)}, {S("loadalpha"), N(1)}}});
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x)
      ASSERT_EQ(Brush(1)->alpha->data[y * kSide + x], Alpha(x, y) * 128 / 255) << x << "," << y;
  Ok("LoadBrush", {N(1), S(PicturePath(false)), Arg{{S("globalalpha"), N(-5)}}});
  for (int32_t i = 0; i < kSide * kSide; ++i) ASSERT_EQ(Brush(1)->alpha->data[i], 0);
}

TEST_F(BrushCommands, AFailedLoadLeavesNoBrushOfThatNumber) {
  MakeScene();
  // Brush 1 existed before this call. It has to be gone afterwards, so a failed load does not fall
  // back to the old picture, and the same holds for a creation that runs out of memory.
  EXPECT_EQ(Run("LoadBrush", {N(1), S("/no/such/picture.png")}), kErrCannotReadFile);
  EXPECT_EQ(Brush(1), nullptr);
  EXPECT_EQ(Run("CreateBrush", {N(2), N(40000), N(40000)}), kErrOutOfMemory);
  EXPECT_EQ(Brush(2), nullptr);
}

TEST_F(BrushCommands, LoadingPrintsItsProgressLine) {
  // The progress line is held back while the quiet option is set. The tear-down does not restore
  // this option, so the test sets it again itself.
  SetRuntimeOption(kQzTagQuiet, 0);
  testing::internal::CaptureStdout();
  Ok("LoadBrush", {N(1), S(PicturePath(false))});
  EXPECT_EQ(Run("LoadBrush", {N(2), S("/no/such/picture.png")}), kErrCannotReadFile);
  const std::string out = testing::internal::GetCapturedStdout();
  SetRuntimeOption(kQzTagQuiet, 1);
  // The name is printed without its folder, and a failed load still finishes its line.
  EXPECT_EQ(out, "Loading brush brush-opaque.png...done\nLoading brush picture.png...failed\n");
}

// ---------------------------------------------------------------- creating

TEST_F(BrushCommands, AnAutomaticBrushIsFreedByItsHandleOnce) {
  // A nil id asks for an automatic brush, which has number 0 and is known by the handle returned.
  Ok("CreateBrush", {Nil(), N(10), N(10)});
  const uintptr_t handle = ResultHandle();
  ASSERT_NE(handle, 0u);
  staleHandle = handle;
  const qzBrush* b = nullptr;
  ASSERT_EQ(FindBrush({0, handle}, const_cast<qzBrush**>(&b), 0), 0);
  EXPECT_EQ(b->width, 10);
  const ErrorRow freeIt{"", Setup::kPlain, "FreeBrush", {S(kStale)}, 0};
  EXPECT_EQ(RunRow(freeIt), 0);
  // The handle is now the address of a record that no longer exists, and the command has to answer
  // with an error instead of using it.
  EXPECT_EQ(RunRow(freeIt), kErrObjectNotFound);
  EXPECT_EQ(CountBrushes(), 0);
}

struct CreateCase {
  const char* name;
  std::vector<std::pair<ScriptValue, DisplayArg>> fields;
  int mask;   // -1 none, else every bit
  int alpha;  // -1 none, else every value
  uint32_t key;
};

TEST_F(BrushCommands, CreateBrushMakesThePlanesItIsAskedFor) {
  for (const CreateCase& c : {
           // A mask made without a key colour still records 0xAFC0DE as one, while a brush with an
           // alpha plane or without planes records none. The clear option turns what is visible by
           // default into its opposite: bits 0 for 1, values 0 for 255.
           CreateCase{"no planes", {}, -1, -1, QZ_NOTRANSPARENCY},
           CreateCase{"visible mask", {{S("mask"), N(1)}}, 1, -1, 0xAFC0DE},
           CreateCase{"hidden mask", {{S("mask"), N(1)}, {S("clear"), N(1)}}, 0, -1, 0xAFC0DE},
           CreateCase{"opaque alpha", {{S("alphachannel"), N(1)}}, -1, 255, QZ_NOTRANSPARENCY},
           CreateCase{"clear alpha", {{S("alphachannel"), N(1)}, {S("clear"), N(1)}}, -1, 0, QZ_NOTRANSPARENCY},
       }) {
    SCOPED_TRACE(c.name);
    DisplayArg options(N(0));
    options.isTable = true;
    options.fields = c.fields;
    // With a width of 11 a mask row runs into its second byte, so a fill that stopped after the
    // first 8 pixels would be seen.
    Ok("CreateBrush", {N(7), N(11), N(3), N(0x123456), options});
    const qzBrush* b = Brush(7);
    EXPECT_EQ(b->transparentColor, c.key);
    EXPECT_EQ(BrushRgb(7), std::vector<uint32_t>(33, 0x123456));
    ASSERT_EQ(b->mask != nullptr, c.mask >= 0);
    ASSERT_EQ(b->alpha != nullptr, c.alpha >= 0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        if (b->mask) {
          ASSERT_EQ(MaskBit(b->mask->data, b->mask->bytesPerRow, x, y), c.mask);
        }
        if (b->alpha) {
          ASSERT_EQ(b->alpha->data[y * b->alpha->bytesPerRow + x], c.alpha);
        }
      }
  }
  // Only the fifth argument is read as options: four arguments make a brush without planes.
  Ok("CreateBrush", {N(8), N(2), N(2), N(0)});
  EXPECT_EQ(Brush(8)->mask, nullptr);
}

TEST_F(BrushCommands, ColourArgumentsKeepTheLow32Bits) {
  // Counting from the low end, 2^32 + 0x123456 loses the 2^32, 0x1FF8040 loses its top byte as a
  // colour, and -16777216 is 0xFF000000, whose colour part is 0. The value 1e300 fits no 64-bit
  // integer and comes out white.
  for (const ColourRow& c : {ColourRow{-1, 0xFFFFFF},
                             {4294967296.0 + 0x123456, 0x123456},
                             {0x1FF8040, 0xFF8040},
                             {-16777216.0, 0},
                             {1e300, 0xFFFFFF}}) {
    Ok("CreateBrush", {N(1), N(1), N(1), N(c.value)});
    EXPECT_EQ(BrushRgb(1)[0], c.rgb) << c.value;
  }
  // A key colour of -1 is NOTRANSPARENCY, also from LoadBrush and SetBrushTransparency.
  Ok("LoadBrush", {N(2), S(PicturePath(false)), N(-1)});
  EXPECT_EQ(Brush(2)->mask, nullptr);
  // The 2^32 added to the key colour is dropped here as well, so the stored key is plain magenta.
  Ok("SetBrushTransparency", {N(2), N(kMagenta + 4294967296.0)});
  EXPECT_EQ(Brush(2)->transparentColor, kMagenta);
  Ok("SetBrushTransparency", {N(2), N(-1)});
  EXPECT_EQ(Brush(2)->mask, nullptr);
  EXPECT_EQ(Brush(2)->transparentColor, QZ_NOTRANSPARENCY);
}

TEST_F(BrushCommands, ANumberedCreationReplacesTheOldBrushAndAMissingOneIsNoError) {
  Ok("CreateBrush", {N(7), N(3), N(3), N(0xFF)});
  // The second creation frees the first brush 7 instead of adding another; the count would
  // otherwise be 2.
  Ok("CreateBrush", {N(7), N(2), N(5)});
  EXPECT_EQ(Brush(7)->width, 2);
  EXPECT_EQ(CountBrushes(), 1);
}

TEST_F(BrushCommands, GrabDesktopTakesTheScreenCutAtItsEdges) {
  const int32_t sw = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH), sh = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
  // The grab below starts at x = 100, which has to lie on the screen, or the command would refuse
  // it.
  ASSERT_GT(sw, 100);
  // The width is cut at the right edge and the height, which is not given, reaches to the bottom.
  // A start beyond the screen is an error, as the error table shows, but a size beyond it is not.
  Ok("GrabDesktop", {N(1), Arg{{S("x"), N(100)}, {S("width"), N(100000)}}});
  EXPECT_EQ(Brush(1)->width, sw - 100);
  EXPECT_EQ(Brush(1)->height, sh);
  EXPECT_EQ(Brush(1)->mask, nullptr);
  EXPECT_EQ(Brush(1)->transparentColor, QZ_NOTRANSPARENCY);
  Ok("GrabDesktop", {Nil()});
  qzBrush* b = nullptr;
  ASSERT_EQ(FindBrush({0, ResultHandle()}, &b, 0), 0);
  EXPECT_EQ(b->width, sw);
  Ok("GrabDesktop", {N(2), Arg{{S("x"), N(3)}, {S("y"), N(4)}, {S("width"), N(5)}, {S("height"), N(6)}}});
  EXPECT_EQ(Brush(2)->width, 5);
  EXPECT_EQ(Brush(2)->height, 6);
}

TEST_F(BrushCommands, CopyBrushMakesAnIndependentCopy) {
  MakeScene();
  Ok("CopyBrush", {N(2), Nil()});
  qzBrush* copy = nullptr;
  ASSERT_EQ(FindBrush({0, ResultHandle()}, &copy, 0), 0);
  EXPECT_EQ(copy->transparentColor, 0xAFC0DEu);
  ASSERT_NE(copy->mask, nullptr);
  // The copy must own its mask; sharing it would let a change to one brush show in the other.
  EXPECT_NE(copy->mask, Brush(2)->mask);
  // The target had an alpha plane and the source has none. The old brush 3 is replaced as a whole,
  // so nothing of its planes may remain.
  Ok("CopyBrush", {N(1), N(3)});  // replaces brush 3
  EXPECT_EQ(BrushRgb(3), BrushRgb(1));
  EXPECT_EQ(Brush(3)->alpha, nullptr);
  // Tinting with black at level 255 turns the source black, while the copy has to stay red.
  Ok("TintBrush", {N(1), N(0), N(255)});
  EXPECT_EQ(BrushRgb(3)[0], 0xFF0000u);
}

// ---------------------------------------------------------------- changing

TEST_F(BrushCommands, TheActiveBrushCanBeChangedOnceTheSelectionEnds) {
  MakeScene();
  Ok("SelectBrush", {N(1)});
  EXPECT_EQ(Run("TintBrush", {N(1), N(0), N(255)}), kErrModifyActiveBrush);
  EXPECT_EQ(Run("FreeBrush", {N(1)}), kErrModifyActiveBrush);
  // The refusal depends on which brush is the output, not on whether a selection is open.
  Ok("TintBrush", {N(2), N(0), N(255)});  // another brush is not the output
  Ok("EndSelect", {});
  Ok("TintBrush", {N(1), N(0), N(255)});
  EXPECT_EQ(BrushRgb(1), std::vector<uint32_t>(16, 0));
  Ok("FreeBrush", {N(1)});
}

// The kernels' own result on a copy of the brush's pixels.
std::vector<uint32_t> KernelResult(const qzBrush& b, const std::function<void(qzBitmap*)>& kernel) {
  // The kernel works on a copy, so the brush itself stays as it was. The wanted pixels have to be
  // computed before the command runs, because the command changes what would be copied here.
  qzBitmapPtr copy(AllocBitmap(b.width, b.height));
  BLTBITMAP(b.bitmap.get(), 0, 0, copy.get(), 0, 0, b.width, b.height);
  kernel(copy.get());
  return PixelsOf(copy.get()).rgb;
}

TEST_F(BrushCommands, TintMixGrayAndInvertChangeTheColours) {
  MakeScene();
  // Levels are numbers or percentages of 255, clamped.
  std::vector<uint32_t> want = KernelResult(*Brush(1), [](qzBitmap* c) { TintImage(c, 0, 0, 4, 4, 0x0000FF, 255); });
  // 100% stands for 255. Further down 300 is cut to 255 and -4 to 0, which the comparison with the
  // kernel at exactly those levels shows.
  Ok("TintBrush", {N(1), N(0x0000FF), S("100%")});
  EXPECT_EQ(BrushRgb(1), want);
  want = KernelResult(*Brush(2), [](qzBitmap* c) { TintImage(c, 0, 0, 4, 4, 0xFF0000, 255); });
  Ok("TintBrush", {N(2), N(0xFF0000), N(300)});
  EXPECT_EQ(BrushRgb(2), want);
  want = KernelResult(*Brush(3), [](qzBitmap* c) { TintImage(c, 0, 0, 4, 4, 0xFF0000, 0); });
  Ok("TintBrush", {N(3), N(0xFF0000), N(-4)});
  EXPECT_EQ(BrushRgb(3), want);

  Ok("CreateBrush", {N(5), N(4), N(4), N(0xFF0000)});
  // Inverting twice has to bring back the exact colours, so no rounding may creep in.
  Ok("InvertBrush", {N(5)});
  EXPECT_EQ(BrushRgb(5), std::vector<uint32_t>(16, 0x00FFFF));
  Ok("InvertBrush", {N(5)});
  EXPECT_EQ(BrushRgb(5), std::vector<uint32_t>(16, 0xFF0000));
  Ok("BrushToGray", {N(5)});
  EXPECT_EQ(BrushRgb(5), std::vector<uint32_t>(16, 0x4C4C4C));  // trunc(0.299 * 255) = 76

  // Mixing over the smaller size, from both top-left corners.
  Ok("CreateBrush", {N(6), N(2), N(3), N(0x0000FF)});
  // Brush 6 is 2 x 3 and brush 5 is 4 x 4, so 2 x 3 pixels are mixed and the loop below finds the
  // rest still grey.
  want = KernelResult(*Brush(5), [&](qzBitmap* c) {
    MixImage(c, Brush(6)->bitmap.get(), nullptr, 0, 0, 0, 0, 2, 3, 200, nullptr, 0, 0);
  });
  Ok("MixBrush", {N(5), N(6), N(200)});
  EXPECT_EQ(BrushRgb(5), want);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      if (x >= 2 || y >= 3) {
        EXPECT_EQ(BrushRgb(5)[y * 4 + x], 0x4C4C4Cu);
      }
  EXPECT_NE(BrushRgb(5)[0], 0x4C4C4Cu);
}

TEST_F(BrushCommands, MixBrushHonoursTheSecondBrushsMask) {
  MakeScene();
  Ok("CreateBrush", {N(5), N(4), N(1), N(0x0000FF), Arg{{S("mask"), N(1)}}});
  // Hides the second pixel of the brush that is mixed in, so the target's second pixel has to keep
  // its red while both neighbours change.
  SetMaskBit(Brush(5)->mask->data, Brush(5)->mask->bytesPerRow, 1, 0, 0);
  Ok("MixBrush", {N(1), N(5), N(128)});
  EXPECT_NE(BrushRgb(1)[0], 0xFF0000u);
  EXPECT_EQ(BrushRgb(1)[1], 0xFF0000u);  // hidden in the second brush
  EXPECT_NE(BrushRgb(1)[2], 0xFF0000u);
}

TEST_F(BrushCommands, ReplaceColorsWorksThroughThePairsInOrder) {
  MakeScene();
  // An empty list does nothing, without looking the brush up.
  Ok("ReplaceColors", {N(1), Arg{{N(0), N(-1)}}});
  Ok("ReplaceColors", {N(99), Arg(std::initializer_list<std::pair<ScriptValue, DisplayArg>>{})});
  // The pairs run one after the other over the whole brush: red becomes green, and the second pair
  // then turns that green into blue. Looking each pixel up once in the list would leave green.
  Ok("ReplaceColors", {N(1), Arg{{N(0), N(0xFF0000)}, {N(1), N(0x00FF00)}, {N(2), N(0x00FF00)}, {N(3), N(0x0000FF)}}});
  EXPECT_EQ(BrushRgb(1), std::vector<uint32_t>(16, 0x0000FF));
  // The list ends at the first old value of -1.
  Ok("ReplaceColors", {N(1), Arg{{N(0), N(-1)}, {N(1), N(0)}, {N(2), N(0x0000FF)}, {N(3), N(0)}}});
  EXPECT_EQ(BrushRgb(1), std::vector<uint32_t>(16, 0x0000FF));
}

TEST_F(BrushCommands, FlipBrushTurnsOrMirrorsThePlanesWithThePixels) {
  Ok("CreateBrush", {N(1), N(3), N(2), N(0), Arg{{S("mask"), N(1)}}});
  qzBrush* b = Brush(1);
  // Each pixel gets its own number from 0 to 5, so the order of the numbers shows where every
  // pixel went.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) WriteBitmapPixel(b->bitmap.get(), x, y, static_cast<uint32_t>(y * 3 + x), 0);
  SetMaskBit(b->mask->data, b->mask->bytesPerRow, 0, 0, 0);
  // 0 swaps the rows, which takes the hidden bit from (0, 0) to (0, 1).
  Ok("FlipBrush", {N(1), N(0)});
  EXPECT_EQ(BrushRgb(1), (std::vector<uint32_t>{3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(MaskBit(b->mask->data, b->mask->bytesPerRow, 0, 1), 0);
  // Values other than 0, here -7, mirror the columns, so the hidden bit goes on to (2, 1) and its
  // old place is visible again.
  Ok("FlipBrush", {N(1), N(-7)});
  EXPECT_EQ(BrushRgb(1), (std::vector<uint32_t>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(MaskBit(b->mask->data, b->mask->bytesPerRow, 2, 1), 0);
  EXPECT_EQ(MaskBit(b->mask->data, b->mask->bytesPerRow, 0, 1), 1);
}

TEST_F(BrushCommands, TransparencyMaskAndAlphaAreExclusive) {
  MakeScene();
  // Setting a key colour drops the alpha plane and builds a mask. Brush 3 is blue all over, so
  // this key hides all of it.
  Ok("SetBrushTransparency", {N(3), N(0x0000FF)});
  EXPECT_EQ(Brush(3)->alpha, nullptr);
  ASSERT_NE(Brush(3)->mask, nullptr);
  EXPECT_EQ(MaskBit(Brush(3)->mask->data, Brush(3)->mask->bytesPerRow, 2, 2), 0);
  EXPECT_EQ(Brush(3)->transparentColor, 0x0000FFu);
  Ok("DeleteMask", {N(3)});
  EXPECT_EQ(Brush(3)->mask, nullptr);
  EXPECT_EQ(Brush(3)->transparentColor, QZ_NOTRANSPARENCY);
  // Deleting a plane that is not there succeeds, while inverting one that is not there is an
  // error.
  Ok("DeleteAlphaChannel", {N(1)});  // none to delete
  Ok("InvertMask", {N(2)});
  EXPECT_EQ(MaskBit(Brush(2)->mask->data, Brush(2)->mask->bytesPerRow, 3, 3), 0);
  EXPECT_EQ(Run("InvertAlphaChannel", {N(3)}), kErrWrongUsage);  // its alpha plane went with the new mask
  Ok("CreateBrush", {N(6), N(2), N(2), N(0), Arg{{S("alphachannel"), N(1)}}});
  Ok("InvertAlphaChannel", {N(6)});
  EXPECT_EQ(Brush(6)->alpha->data[3], 0);
  Ok("DeleteAlphaChannel", {N(6)});
  EXPECT_EQ(Brush(6)->alpha, nullptr);
}

TEST_F(BrushCommands, CropBrushResolvesPositionConstantsAndCutsAtTheEdges) {
  Ok("LoadBrush", {N(1), S(PicturePath(true)), Arg{{S("loadalpha"), N(1)}}});
  // In the 20 x 20 picture the centre for 4 columns is (20 - 4) / 2 = 8 and the bottom for 2 rows
  // is 20 - 2 = 18.
  Ok("CropBrush", {N(1), N(kCenter), N(kBottom), N(4), N(2)});
  qzBrush* b = Brush(1);
  ASSERT_EQ(b->width, 4);
  ASSERT_EQ(b->height, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(ReadBitmapPixel(b->bitmap.get(), x, y, 0), Colour(8 + x, 18 + y));
      EXPECT_EQ(b->alpha->data[y * b->alpha->bytesPerRow + x], Alpha(8 + x, 18 + y));
    }
  // The brush is now 4 x 2. From (1, 1) only 3 columns and 1 row are left, and the first pixel is
  // the picture's (8 + 1, 18 + 1).
  Ok("CropBrush", {N(1), N(1), N(1), N(100), N(100)});
  EXPECT_EQ(b->width, 3);
  EXPECT_EQ(b->height, 1);
  EXPECT_EQ(ReadBitmapPixel(b->bitmap.get(), 0, 0, 0), Colour(9, 19));
}

TEST_F(BrushCommands, FloodFillFillsInsideTheBorderFromTheCentre) {
  // A 7 x 7 brush: a black frame around grey, and a grey corner outside it.
  Ok("CreateBrush", {N(1), N(7), N(7), N(0x808080)});
  qzBitmap* bitmap = Brush(1)->bitmap.get();
  // The frame runs along rows and columns 1 and 5, so the inside is 2 to 4 and the outer ring 0
  // and 6 stays grey.
  for (int32_t i = 1; i < 6; ++i) {
    WriteBitmapPixel(bitmap, i, 1, 0, 0);
    WriteBitmapPixel(bitmap, i, 5, 0, 0);
    WriteBitmapPixel(bitmap, 1, i, 0, 0);
    WriteBitmapPixel(bitmap, 5, i, 0, 0);
  }
  const std::vector<uint32_t> before = BrushRgb(1);
  Ok("FloodFill", {N(1), N(1), N(1), N(0), N(0xFFFFFF)});  // starts on the border: nothing
  EXPECT_EQ(BrushRgb(1), before);
  // The centre of 7 pixels is 3, inside the frame. The fill stops at the border colour given as
  // the fourth argument, so neither the frame nor the grey outside may change.
  Ok("FloodFill", {N(1), N(kCenter), N(kCenter), N(0), N(0xFFFFFF)});
  const std::vector<uint32_t> after = BrushRgb(1);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      EXPECT_EQ(after[y * 7 + x], inside ? 0xFFFFFFu : before[y * 7 + x]) << x << "," << y;
    }
}

TEST_F(BrushCommands, MaskModeIsStoredUncheckedAndAlphaIntensityWithinRange) {
  Ok("SetMaskMode", {N(77)});
  EXPECT_EQ(CurrentMaskMode, 77);
  // The option is stored as an unsigned 32-bit value, and -3 has to survive the way there and
  // back.
  Ok("SetMaskMode", {N(-3)});
  EXPECT_EQ(CurrentMaskMode, -3);
  uint32_t stored = 0;
  GetRuntimeOption(kQzTagMaskMode, &stored);
  EXPECT_EQ(static_cast<int32_t>(stored), -3);
  // Half of 255 is 127.5 and is rounded down. The value -1 is accepted as VANILLACOPY, the one
  // level below 0 the command takes.
  Ok("SetAlphaIntensity", {S("50%")});
  EXPECT_EQ(CurrentAlphaIntensity, 127);
  Ok("SetAlphaIntensity", {N(-1)});
  EXPECT_EQ(CurrentAlphaIntensity, VANILLACOPY);
  Ok("SetAlphaIntensity", {N(255)});
  EXPECT_EQ(CurrentAlphaIntensity, 255);
  EXPECT_EQ(Run("SetAlphaIntensity", {N(256)}), kErrWrongUsage);
  // A refused value leaves the last accepted one in force.
  EXPECT_EQ(CurrentAlphaIntensity, 255);
}

// ---------------------------------------------------------------- layers that show a brush

// A command that changes brush 1, which a layer of BGPic 3 shows.
struct LayerChange {
  const char* name;
  const char* command;
  std::vector<Arg> args;
};
void PrintTo(const LayerChange& c, std::ostream* os) { *os << c.name; }

// The parameter is the command that changes the brush. The class also serves a plain test without
// a parameter, so the helpers here must not call GetParam.
class BrushLayerScene : public BrushCommands, public ::testing::WithParamInterface<LayerChange> {
 protected:
  // BGPic 3 (8 x 4, black) shows brush 1 (4 x 4, red) at (1, 0) through a BRUSH layer.
  void MakeLayerScene() {
    MakeScene();
    Ok("CreateBGPic", {N(3), N(8), N(4), N(0)});
    // The braces hold the brush's id, number 1 without a handle; the two numbers after them are
    // the layer's position.
    AddBrushLayer(BGPic(3), {1, 0}, 1, 0, 4, 4);
  }
  Pixels Composed() { return ComposedBGPic(BGPic(3), 8, 4); }
  static Pixels RedBlock() {
    Pixels p;
    p.width = 8;
    p.height = 4;
    // The 4 red columns start at x = 1 and the picture ends at x = 7, so black stays on both
    // sides.
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) p.rgb.push_back(x >= 1 && x < 5 ? 0xFF0000 : 0);
    return p;
  }
};

TEST_P(BrushLayerScene, TheLayerKeepsItsPicture) {
  MakeLayerScene();
  ASSERT_EQ(Composed(), RedBlock());
  const int before = CountBrushes();
  Ok(GetParam().command, GetParam().args);
  EXPECT_EQ(Composed(), RedBlock());
  // Without this check a command that did nothing would pass. After CropBrush the brush holds 4
  // pixels instead of 16, which differs as well.
  EXPECT_NE(BrushRgb(1), std::vector<uint32_t>(16, 0xFF0000)) << "the script's brush changed";
  const qzLayer* layer = BGPic(3)->layers[0];
  // Before the change the layer named brush 1 by number. Now its id has number 0 and a handle, the
  // address of a detached copy with the old picture, which accounts for the one extra brush in the
  // count.
  ASSERT_EQ(layer->id.number, 0);
  const auto* copy = reinterpret_cast<const qzBrush*>(layer->id.handle);
  EXPECT_EQ(copy->detached, 1u);
  EXPECT_EQ(CountBrushes(), before + 1);
  // Detached records are no brushes to the script.
  staleHandle = layer->id.handle;
  // The handle belongs to a record that is still alive, yet the look-up for scripts has to pass it
  // over.
  EXPECT_EQ(RunRow({"", Setup::kPlain, "FreeBrush", {S(kStale)}, 0}), kErrObjectNotFound);
  // The copy stays while the layer shows it and goes with the layer.
  FreeOrphanedBrushes();
  EXPECT_EQ(CountBrushes(), before + 1);
  FreeAllLayers(BGPic(3));
  // Removing the layers does not free the copy by itself. The reaping does, once nothing shows the
  // record any more, and the count is back where it started.
  FreeOrphanedBrushes();
  EXPECT_EQ(CountBrushes(), before);
}

// Every command has arguments that really change a red 4 x 4 brush; MixBrush takes brush 3, blue,
// at full level.
INSTANTIATE_TEST_SUITE_P(
    Brush, BrushLayerScene,
    ::testing::Values(
        LayerChange{"TintBrush", "TintBrush", {N(1), N(0x0000FF), N(255)}},
        LayerChange{"CropBrush", "CropBrush", {N(1), N(1), N(1), N(2), N(2)}},
        LayerChange{"InvertBrush", "InvertBrush", {N(1)}},
        LayerChange{"ReplaceColors", "ReplaceColors", {N(1), Arg{{N(0), N(0xFF0000)}, {N(1), N(0x00FF00)}}}},
        LayerChange{"FloodFill", "FloodFill", {N(1), N(0), N(0), N(0x123456), N(0x0000FF)}},
        LayerChange{"MixBrush", "MixBrush", {N(1), N(3), N(255)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrushLayerScene, AFreedShownBrushIsReapedOnceItsLayerIsGone) {
  MakeLayerScene();
  qzBrush* brush = Brush(1);
  Ok("FreeBrush", {N(1)});
  // The script no longer finds the brush, but the record lives on under the layer, so the pointer
  // taken before the call may still be read.
  EXPECT_EQ(Brush(1), nullptr);
  EXPECT_EQ(brush->detached, 1u);
  // No copy is made here: the layer's id is rewritten to point at the very record that was brush
  // 1.
  EXPECT_EQ(BGPic(3)->layers[0]->id, (qzObjectId{0, reinterpret_cast<uintptr_t>(brush)}));
  EXPECT_EQ(Composed(), RedBlock());
  // A new brush 1 is another brush: the layer keeps the old one.
  Ok("CreateBrush", {N(1), N(4), N(4), N(0x0000FF)});
  EXPECT_EQ(Composed(), RedBlock());
  const int before = CountBrushes();
  FreeOrphanedBrushes();
  // While the layer still shows the old brush the reaping leaves it alone. After the layer goes
  // exactly one record disappears, and it is the old one, for the new brush 1 is still found.
  EXPECT_EQ(CountBrushes(), before);
  FreeAllLayers(BGPic(3));
  FreeOrphanedBrushes();
  EXPECT_EQ(CountBrushes(), before - 1);
  EXPECT_NE(Brush(1), nullptr);
}

// ---------------------------------------------------------------- preloading

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// LoadBrush as preloading calls it, which spoils the applet (and so its linked picture) after the first call.
std::string gAppletToSpoil;
// The VM takes the wrapper as a bare function, which cannot capture anything, so the test and the
// wrapper share these globals. The test sets the count back before it starts preloading.
int gPreloadedBrushes = 0;
bool gCachedWithAlpha = false;
int LoadBrushThenSpoilTheApplet(qzVmState* L) {
  const int n = VmGetTop(L);
  // The original command is kept as the wrapper's first upvalue. It is slipped in under the
  // arguments already on the stack, so the call passes them all on unchanged, and an error from it
  // is handed back at once.
  VmPushValue(L, VmUpvalueIndex(1));
  VmInsert(L, 1);
  if (int rc = VmCall(L, n, 0)) return rc;
  if (++gPreloadedBrushes == 1) {
    gCachedWithAlpha = GfxCacheList() && GfxCacheList()->alpha;
    // The file keeps its length and becomes all zeros, so a second attempt to read the picture
    // would find the place but no picture there.
    const auto size = std::filesystem::file_size(gAppletToSpoil);
    std::ofstream(gAppletToSpoil, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
  }
  return 0;
}

TEST_F(BrushCommands, TwoDeclaredBrushesFromOneLinkedPictureDecodeItOnce) {
  // The working directory belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const std::filesystem::path savedCwd = std::filesystem::current_path();
  TempDir dir;
  // The two objects name the same linked picture in different letter case, so matching the names
  // must ignore case. Only the second wants the alpha channel, which the first load therefore has
  // to keep in the cache.
  dir.Write("a.json", R"({"listing": "RETURN 0, 1\n", "linked": [["pic.png", )" +
                          JsonBytes(FileBytes(PicturePath(true))) +
                          R"(, false]], "objects": [{"kind": "brush", "id": 1, "name": "pic.png"},
                          {"kind": "brush", "id": 2, "name": "PIC.PNG", "loadalpha": 1}]})");
  const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzapplet.py build " +
                          dir.File("a.json") + " -o " + dir.File("a.qza");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  qzCmdLineConfig config{};
  qzAppletInfo applet{};
  config.quiet = 1;
  std::snprintf(config.appletPath, sizeof config.appletPath, "%s", dir.File("a.qza").c_str());
  SetAppletDisplayDefaults(&applet);
  auto noTempFiles = [](const char*) { return 0; };
  // The plus turns the lambda, which captures nothing, into a plain function pointer, and the star
  // makes it the function that is passed on.
  ASSERT_EQ(Guarded([&] { ASSERT_EQ(ReadApplet(L, &config, &applet, *+noTempFiles), 0); }), 0);
  // The registry now points at local variables of this test, so both entries are set to null again
  // before the function returns.
  VmSetRegistryPointer(L, "applet", &applet);
  VmSetRegistryPointer(L, "clargs", &config);
  // The name is pushed twice. The look-up uses up the upper one and leaves the original command,
  // which the new wrapper takes as its upvalue; the lower one is the key under which the wrapper
  // is then stored.
  VmPushString(L, "loadbrush");
  VmPushString(L, "loadbrush");
  VmGetTable(L, kVmGlobalsIndex);
  VmPushCommand(L, LoadBrushThenSpoilTheApplet, 1);
  VmRawSet(L, kVmGlobalsIndex);
  VmSetTop(L, 0);
  gAppletToSpoil = dir.File("a.qza");
  gPreloadedBrushes = 0;

  EXPECT_EQ(PreloadObjects(L, &config, &applet), 0);
  EXPECT_EQ(gPreloadedBrushes, 2);
  EXPECT_TRUE(gCachedWithAlpha) << "the first load keeps the alpha channel for the second";
  EXPECT_EQ(GfxCacheList(), nullptr) << "preloading empties the cache";
  qzBrush* first = Brush(1);
  qzBrush* second = Brush(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // While preloading, a brush keeps its decoded pixels and has no bitmap yet. The bitmaps can be
  // read only after the conversion below.
  EXPECT_NE(first->pendingARGB, nullptr);
  // The cached picture has its alpha channel, but a brush that did not ask for it must not receive
  // it.
  EXPECT_EQ(first->alpha, nullptr);
  ASSERT_NE(second->alpha, nullptr);
  ASSERT_EQ(ConvertPendingBrushes(), 0);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      ASSERT_EQ(ReadBitmapPixel(first->bitmap.get(), x, y, 0), Colour(x, y));
      ASSERT_EQ(ReadBitmapPixel(second->bitmap.get(), x, y, 0), Colour(x, y));
      ASSERT_EQ(second->alpha->data[y * second->alpha->bytesPerRow + x], Alpha(x, y));
    }
  // The picture could not have been read a second time.
  EXPECT_NE(Run("LoadBrush", {N(3), S("pic.png")}), 0);

  VmSetRegistryPointer(L, "applet", nullptr);
  VmSetRegistryPointer(L, "clargs", nullptr);
  // The lists are freed after the registry has let go of the applet that owns them.
  FreePreloadList(&applet);
  FreeAppletLists(&applet);
  std::filesystem::current_path(savedCwd);
}

// ---------------------------------------------------------------- saving

using namespace peer_pictures;

constexpr int32_t kSaveW = 12, kSaveH = 6;
constexpr uint32_t kHidden = 0x00FF00;

// Four flat blocks of colour (few colours, so that GIF keeps them exactly).
uint32_t SaveColour(int32_t x, int32_t y) {
  static constexpr uint32_t kBlocks[4] = {0xC03020, 0x2040A0, 0xF0E0D0, 0x102030};
  // The blocks are 6 wide and 3 high: (7, 4) is block 1 + 2 * 1 = 3.
  return kBlocks[(x / 6) + 2 * (y / 3)];
}
// The diagonal gives single hidden pixels and column 11 a hidden edge.
bool SaveHidden(int32_t x, int32_t y) { return x == y || x == 11; }
// The largest value is 11 * 20 + 5 = 225, so nothing wraps, and only (0, 0) is fully transparent.
uint8_t SaveAlpha(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 20 + y); }

class SaveBrushFormats : public BrushCommands {
 protected:
  // Brush 1 masked, brush 2 with an alpha plane, both of the same pixels.
  void MakeBrushes() {
    Ok("CreateBrush", {N(1), N(kSaveW), N(kSaveH), N(0), Arg{{S("mask"), N(1)}}});
    Ok("CreateBrush", {N(2), N(kSaveW), N(kSaveH), N(0), Arg{{S("alphachannel"), N(1)}}});
    for (int32_t y = 0; y < kSaveH; ++y)
      for (int32_t x = 0; x < kSaveW; ++x) {
        WriteBitmapPixel(Brush(1)->bitmap.get(), x, y, SaveColour(x, y), 0);
        WriteBitmapPixel(Brush(2)->bitmap.get(), x, y, SaveColour(x, y), 0);
        if (SaveHidden(x, y)) SetMaskBit(Brush(1)->mask->data, Brush(1)->mask->bytesPerRow, x, y, 0);
        Brush(2)->alpha->data[y * Brush(2)->alpha->bytesPerRow + x] = SaveAlpha(x, y);
      }
  }
  // What the writer is given: hidden pixels in the colour; an alpha plane's fully transparent pixels take the
  // colour's bits too.
  static std::vector<uint32_t> Want(bool masked) {
    std::vector<uint32_t> want;
    for (int32_t y = 0; y < kSaveH; ++y)
      for (int32_t x = 0; x < kSaveW; ++x) {
        uint32_t c = SaveColour(x, y);
        if (masked && SaveHidden(x, y)) c = kHidden;
        // That concerns the pixel at (0, 0): 0xC03020 with 0x00FF00 added by OR becomes 0xC0FF20.
        if (!masked && SaveAlpha(x, y) == 0) c |= kHidden;
        want.push_back(c);
      }
    return want;
  }
  // The GIF: the quantiser's palette for the same pixels.
  std::vector<uint32_t> WantGif(bool masked) {
    const qzBrush* b = Brush(masked ? 1 : 2);
    // Built with the same hiding colour as the save, so the quantiser sees the pixels that Want
    // describes and chooses its palette from them.
    qzMemoryPtr<uint32_t> argb(
        MakeARGBImage(b->bitmap.get(), kSaveW, kSaveH, b->mask.get(), b->alpha.get(), kHidden, 0));
    std::vector<uint8_t> idx(kSaveW * kSaveH);
    uint32_t pal[256] = {};
    int32_t count = 256;
    // The count goes in as the most colours allowed, and the result 1 means success. The check is
    // an EXPECT because an ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(QuantizeBitmap(reinterpret_cast<const uint8_t*>(argb.get()), QZPF_XRGB32, 4, kSaveW, kSaveH, kSaveW,
                             idx.data(), pal, &count, kHidden, 0, 0),
              1);
    std::vector<uint32_t> want;
    for (uint8_t i : idx) want.push_back(pal[i] & 0xFFFFFF);
    return want;
  }
};

struct FormatCase {
  const char* name;
  int format;
  const char* suffix;
};

TEST_F(SaveBrushFormats, EveryFormatOpensInThePeersWithTheExpectedPixels) {
  // Without the outside programs there is nothing to read the files back with, so the test is
  // skipped instead of failing.
  if (!Have("convert") || !Have("ffmpeg")) GTEST_SKIP() << "ImageMagick and ffmpeg are the peers";
  MakeBrushes();
  for (const FormatCase& f : {FormatCase{"BMP", IMGFMT_BMP, ".bmp"}, FormatCase{"PNG", IMGFMT_PNG, ".png"},
                              FormatCase{"GIF", IMGFMT_GIF, ".gif"}, FormatCase{"ILBM", IMGFMT_ILBM, ".iff"}}) {
    for (const bool masked : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (masked ? " masked" : " alpha"));
      const std::string path = PicTempDir() + "save-brush-" + (masked ? "mask" : "alpha") + f.suffix;
      Ok("SaveBrush", {N(masked ? 1 : 2), S(path), N(kHidden), N(f.format)});
      // GIF is held against the quantiser's own output, the other three formats against the exact
      // pixels.
      const std::vector<uint32_t> want = f.format == IMGFMT_GIF ? WantGif(masked) : Want(masked);
      ExpectPixels(f.format == IMGFMT_ILBM ? PeerIlbmRGB(path) : PeerRGB(path), want, f.name);
    }
  }
  // PNG carries the alpha plane.
  const std::string png = PicTempDir() + "save-brush-alpha.png";
  // Writes the alpha channel alone as one grey byte per pixel, so 12 * 6 = 72 bytes are expected.
  const Bytes a = Capture("convert '" + png + "' -alpha extract -depth 8 gray:- 2>/dev/null");
  ASSERT_EQ(a.size(), static_cast<size_t>(kSaveW * kSaveH));
  for (int32_t y = 0; y < kSaveH; ++y)
    for (int32_t x = 0; x < kSaveW; ++x) ASSERT_EQ(a[y * kSaveW + x], SaveAlpha(x, y));
}

// The quality of a JPEG: its PSNR against the picture it was made from.
double Psnr(const Bytes& got, const std::vector<uint32_t>& want) {
  // A picture of the wrong size counts as the worst quality, 0. Identical pictures would divide by
  // zero and get 99 instead. A mean squared error of 1 gives about 48 dB.
  if (got.size() != want.size() * 3) return 0;
  double se = 0;
  for (size_t i = 0; i < want.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = got[3 * i + c] - static_cast<double>((want[i] >> (16 - 8 * c)) & 255);
      se += d * d;
    }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / (want.size() * 3)));
}

TEST_F(SaveBrushFormats, JpegTakesItsQualityFromANumberOrTheOptions) {
  if (!Have("convert") || !Have("identify")) GTEST_SKIP() << "ImageMagick is the peer";
  MakeBrushes();
  for (const bool masked : {true, false}) {
    SCOPED_TRACE(masked ? "masked" : "alpha");
    const int quality = masked ? 95 : 80;
    const std::string path = PicTempDir() + "save-brush-" + (masked ? "mask" : "alpha") + ".jpg";
    // The fifth argument may be the quality itself or a table that holds it; the two brushes try
    // one form each.
    if (masked) Ok("SaveBrush", {N(1), S(path), N(kHidden), N(IMGFMT_JPEG), N(quality)});
    else Ok("SaveBrush", {N(2), S(path), N(kHidden), N(IMGFMT_JPEG), Arg{{S("quality"), N(quality)}}});
    // The peer's own JPEG of the expected picture at that quality is the yardstick.
    const std::vector<uint32_t> want = Want(masked);
    const std::string ppm = PicTempDir() + "save-brush-want.ppm", peer = PicTempDir() + "save-brush-peer.jpg";
    {
      // The inner block closes the file, so all of it is written before the peer opens it.
      std::ofstream out(ppm, std::ios::binary);
      out << "P6\n" << kSaveW << " " << kSaveH << "\n255\n";
      for (uint32_t c : want) out << static_cast<char>(c >> 16) << static_cast<char>(c >> 8) << static_cast<char>(c);
    }
    // With our chroma sampling: isolated hidden pixels suffer from subsampling whoever encodes them.
    const Bytes sampling = Capture("identify -format '%[jpeg:sampling-factor]' '" + path + "'");
    Capture("convert '" + ppm + "' -quality " + std::to_string(quality) + " -sampling-factor '" +
            std::string(sampling.begin(), sampling.end()) + "' '" + peer + "' 2>/dev/null");
    const double ours = Psnr(PeerRGB(path), want), theirs = Psnr(PeerRGB(peer), want);
    ASSERT_GT(theirs, 0);
    // 3 dB allow about twice the peer's mean squared error. The check above makes sure that the
    // yardstick itself could be read.
    EXPECT_GE(ours, theirs - 3) << "ours " << ours << " dB, the peer's " << theirs << " dB";
    const Bytes q = Capture("identify -format '%Q' '" + path + "'");
    // The peer works the quality out from the file's own tables, so this shows that the number
    // reached the encoder.
    EXPECT_EQ(std::string(q.begin(), q.end()), std::to_string(quality));
  }
}

}  // namespace

// 0 is a number like any other: the brush and the BGPic it names can be found, replaced and freed, and no handle is
// returned for them.
TEST_F(BrushCommands, NumberZeroIsAnOrdinaryNumber) {
  MakeScene();
  Ok("CreateBrush", {N(0), N(2), N(2)});
  // A numbered creation leaves nothing on the stack, and 0 must not be taken for the nil id that
  // returns a handle.
  EXPECT_EQ(VmGetTop(L), 0);
  ASSERT_NE(Brush(0), nullptr);
  // An automatic brush also has number 0 and differs only by its handle, so the handle here has to
  // be 0.
  EXPECT_EQ(Brush(0)->id, (qzObjectId{0, 0}));
  const int before = CountBrushes();
  Ok("CreateBrush", {N(0), N(3), N(1)});
  // The count taken before already includes brush 0, so it stays the same if the second creation
  // replaces the first.
  EXPECT_EQ(CountBrushes(), before);
  EXPECT_EQ(Brush(0)->width, 3);
  Ok("CopyBrush", {N(0), N(5)});
  Ok("FreeBrush", {N(0)});
  EXPECT_EQ(Brush(0), nullptr);
  Ok("CopyBrush", {N(5), N(0)});
  EXPECT_EQ(Brush(0)->width, 3);
  Ok("FreeBrush", {N(0)});
  EXPECT_EQ(CountBrushes(), before);  // brush 5 in place of brush 0

  Ok("CreateBGPic", {N(0), N(4), N(4)});
  EXPECT_EQ(VmGetTop(L), 0);
  Ok("FreeBGPic", {N(0)});
  // The BGPic is gone after the first call, and the second has to report that and not treat 0 as
  // no id at all.
  EXPECT_EQ(Run("FreeBGPic", {N(0)}), kErrCouldNotFindBGPic);
}
