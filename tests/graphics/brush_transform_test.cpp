// ScaleBrush, RotateBrush, TransformBrush, ConvertToBrush and GetBrushLink: the sizes and pixels they make, what
// they keep (colour key, planes, the layers' pictures), the order of their refusals, and the error of every refusal
// with the brush left as it was.
#include "graphics/brush_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/geometry.h"
#include "graphics/placement.h"
#include "graphics/transform.h"
#include "layers/compositor.h"
#include "layers/layer_records.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/messages.h"
#include "text/fonts.h"
#include "vm/api.h"

namespace {

using Arg = DisplayArg;
using PixelFn = std::function<uint32_t(int32_t x, int32_t y)>;

// Passed for one side of ScaleBrush, it asks for that side to be worked out from the other one so
// that the proportions stay.
constexpr double kKeep = KEEPASPRAT;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Distinct colours, so that every pixel tells where it came from.
uint32_t Pattern(int32_t x, int32_t y) {
  // Column 2, row 1 gives 0x210000 + 0x1A00 + 0x11 = 0x211A11. Colours stay distinct up to 256 x
  // 256 pixels even when only the low 24 bits are kept. The low byte is always 0x11, so no pattern
  // pixel can be mistaken for the 0 that Visible and Shown use for hidden or black pixels.
  return 0x0B0000u * (1 + static_cast<uint32_t>(x)) + 0x0D00u * (1 + static_cast<uint32_t>(y)) + 0x11u;
}

enum class Plane { kNone, kMask, kAlpha };

// A brush of w x h with the pattern, and a mask (visible where x + y is even) or an alpha plane (x * 16 + y).
qzBrush* MakeBrush(int32_t number, int32_t w, int32_t h, Plane plane = Plane::kNone, const PixelFn& f = Pattern,
                   uint32_t key = QZ_NOTRANSPARENCY) {
  // The pixels are written before the bitmap is handed to AddBrush, so the brush is complete from
  // the moment it is in the list.
  qzBitmap* bitmap = AllocBitmap(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) WriteBitmapPixel(bitmap, x, y, f(x, y), 0);
  // Both stay empty for Plane::kNone, and at most one is filled, so a test brush never has a mask
  // and an alpha plane together.
  qzSharedPlane mask, alpha;
  if (plane == Plane::kMask) {
    mask = ShareMask(AllocMaskPlane(w, h, 1));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetMaskBit(mask->data, mask->bytesPerRow, x, y, (x + y) % 2 == 0);
  } else if (plane == Plane::kAlpha) {
    // The values are cut to a byte, so from column 16 on they repeat: column 16, row 3 gives 259,
    // stored as 3.
    alpha = ShareAlpha(AllocAlphaPlane(w, h, 1));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) alpha->data[y * alpha->bytesPerRow + x] = static_cast<uint8_t>(x * 16 + y);
  }
  qzObjectId id{number, 0};
  qzBrush* brush = nullptr;
  // EXPECT instead of ASSERT, because a GoogleTest ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_EQ(AddBrush(&id, w, h, nullptr, ShareBitmap(bitmap), key, std::move(mask), std::move(alpha), &brush), 0);
  return brush;
}

qzBrush* Brush(int32_t number) {
  qzBrush* b = nullptr;
  return FindBrush({number, 0}, &b, 0) == 0 ? b : nullptr;
}

// A plane's values, rows top first: mask bits as 0 or 1, alpha values as they are.
std::vector<int> MaskBits(const qzPlane* mask, int32_t w, int32_t h) {
  // Reading bit by bit through bytesPerRow leaves the padding at the end of each row out of the
  // comparison.
  std::vector<int> bits;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bits.push_back(MaskBit(mask->data, mask->bytesPerRow, x, y));
  return bits;
}
std::vector<int> AlphaValues(const qzPlane* alpha, int32_t w, int32_t h) {
  // One byte per pixel, and again only the first w bytes of a row count, whatever the row's
  // stride.
  std::vector<int> values;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) values.push_back(alpha->data[y * alpha->bytesPerRow + x]);
  return values;
}

// A brush's whole state as a script can see it.
struct BrushState {
  // Two states are equal only if size, pixels, planes and colour key all are. An empty mask
  // differs from a full one, which matters because a turn gives an unmasked brush a mask of ones.
  int32_t width = 0, height = 0;
  Pixels pixels;
  std::vector<int> mask, alpha;  // empty when it has none
  uint32_t key = 0;
  bool operator==(const BrushState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const BrushState& s) {
  // GoogleTest prints this when two states differ; the pixels are left out to keep the message
  // short.
  return os << s.width << "x" << s.height << (s.mask.empty() ? "" : " masked") << (s.alpha.empty() ? "" : " alpha");
}
BrushState StateOf(const qzBrush* b) {
  BrushState s;
  // The planes are read at the size the record states, so the record must not claim more than its
  // planes hold.
  s.width = b->width;
  s.height = b->height;
  s.pixels = PixelsOf(b->bitmap.get());
  if (b->mask) s.mask = MaskBits(b->mask.get(), b->width, b->height);
  if (b->alpha) s.alpha = AlphaValues(b->alpha.get(), b->width, b->height);
  s.key = b->transparentColor;
  return s;
}

// The state with the pixels that the mask hides left out (as 0): smoothing may fill them from visible neighbours.
BrushState Visible(BrushState s) {
  // Works on its own copy of the state. A brush without a mask, and so also one with an alpha
  // plane, comes back unchanged.
  if (!s.mask.empty())
    for (size_t i = 0; i < s.mask.size(); ++i)
      if (!s.mask[i]) s.pixels.rgb[i] = 0;
  return s;
}

// The picture of a w x h source turned a quarter counter-clockwise on the screen: h x w, source (x, y) at (y, w-1-x).
Pixels QuarterTurn(const Pixels& src) {
  // For a 3 x 2 source the result is 2 x 3. Source (0, 0) lands at (0, 2), index (3 - 1 - 0) * 2 +
  // 0 = 4, and source (2, 1) at (1, 0), index 1.
  Pixels p;
  p.width = src.height;
  p.height = src.width;
  p.rgb.resize(src.rgb.size());
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x)
      p.rgb[static_cast<size_t>((src.width - 1 - x) * p.width + y)] = src.rgb[static_cast<size_t>(y * src.width + x)];
  return p;
}

// Adds to the display fixture a quick way to open a display, calls that pass an object's handle,
// and a check that no test leaves a brush behind.
class BrushTransformTest : public DisplayFixture {
 protected:
  void TearDown() override {
    // The base class must tear down first: the list is checked for what survives that, not for
    // what the test still had.
    DisplayFixture::TearDown();
    EXPECT_EQ(BrushList(), nullptr);
  }
  void MakeDisplay(int32_t w, int32_t h) {
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(w)}, {S("height"), N(h)}}});
    Ok("OpenDisplay", {N(1)});
  }
  // The command with a pointer (an automatic object's handle) first, then numbers.
  int RunWithHandle(const char* command, const void* handle, const std::vector<double>& rest) {
    // The stack starts empty so that only this call's results are on it afterwards.
    VmSetTop(L, 0);
    std::string name(command);
    // The functions are looked up in the globals under lower-case names. The cast to unsigned char
    // is needed because tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    // The handle has to follow the function directly, as it is the command's first argument; the
    // numbers come after it.
    VmPushPointer(L, const_cast<void*>(handle));
    for (double v : rest) VmPushNumber(L, v);
    // The count is the numbers plus one for the handle.
    return VmProtectedCall(L, static_cast<int>(rest.size()) + 1, -1, 0);
  }
  // The brush whose handle the call left as its only result.
  qzBrush* ResultBrush() {
    // Exactly one result is allowed, so a command that leaves something extra on the stack fails
    // here too.
    EXPECT_EQ(VmGetTop(L), 1);
    EXPECT_EQ(VmType(L, 1), kVmTagPointer);
    qzBrush* b = nullptr;
    const auto handle = reinterpret_cast<uintptr_t>(VmToUserdata(L, 1));
    // Looking the handle up, instead of just casting it, proves that it belongs to a brush in the
    // list before a caller reads through it.
    EXPECT_EQ(FindBrush({0, handle}, &b, 0), 0);
    return b;
  }
};

// ---------------------------------------------------------------- the error table

// Brushes: 1 (100 x 60), 2 (locked), 3 (says 10 x 10 over a 5 x 5 bitmap the kernels cannot read), 4 (to be
// replaced), 9 (the current output); BGPic 7 does not exist.
class BrushTransformErrors : public BrushTransformTest, public ::testing::WithParamInterface<CommandCase> {};

// Each case runs against the same scene. Brush 1 is compared before and after, so a refusal that
// comes too late, once the brush has been changed, fails even if its code is right.
TEST_P(BrushTransformErrors, RefuseWithTheirCodeAndLeaveTheBrushAsItWas) {
  const CommandCase& c = GetParam();
  MakeDisplay(16, 8);
  MakeBrush(1, 100, 60, Plane::kMask);
  MakeBrush(2, 4, 4)->locked = 1;
  qzObjectId id3{3, 0};
  // AddBrush takes the record although its size does not match its bitmap; the mismatch only shows
  // when a command has to read the pixels.
  ASSERT_EQ(AddBrush(&id3, 10, 10, nullptr, ShareBitmap(AllocBitmap(5, 5)), QZ_NOTRANSPARENCY, {}, {}), 0);
  MakeBrush(9, 2, 2);
  Ok("SelectBrush", {N(9)});
  const BrushState before = StateOf(Brush(1));
  // Comparing the address as well catches a command that replaced the image by an equal one before
  // it refused.
  const qzBitmap* bitmap = Brush(1)->bitmap.get();
  const int brushes = CountBrushes();
  Check(c);
  EXPECT_EQ(StateOf(Brush(1)), before);
  EXPECT_EQ(Brush(1)->bitmap.get(), bitmap);
  EXPECT_EQ(Brush(3)->width, 10);
  // A refused command must not add a brush. The test is not for equality, since some refusals of
  // ConvertToBrush come after the old target has been freed.
  EXPECT_LE(CountBrushes(), brushes);
  // Brush 9 stops being the output before the fixture tears down.
  Ok("EndSelect", {});
}

// Where two rules are broken at once, the row fixes which one answers. RotateBrush on the output
// brush 9 with a zero scale gives the active-brush error, but TransformBrush on brush 9 with a
// zero first coefficient gives wrong usage, so the two commands check in a different order.
// Out-of-memory rows follow from the 100 x 60 size: RotateBrush with a scale of 1000 would need a
// width of 100000.
const CommandCase kErrorCases[] = {
    // ScaleBrush
    {"ScaleBrush", {N(1), N(10)}, {}, kErrNotEnoughArguments},
    {"ScaleBrush", {N(1), N(10), N(10), N(0), N(0)}, {}, kErrTooManyArguments},
    {"ScaleBrush", {N(9), N(10), N(10)}, {}, kErrModifyActiveBrush},
    {"ScaleBrush", {N(5), N(10), N(10)}, {}, kErrCouldNotFindBrush},
    {"ScaleBrush", {N(2), N(10), N(10)}, {}, kErrObjectLocked},
    {"ScaleBrush", {N(1), N(0), N(10)}, {}, kErrWidthHeightMustBePositive},
    {"ScaleBrush", {N(1), N(10), S("-5%")}, {}, kErrInvalidPercentFormat},
    {"ScaleBrush", {N(1), N(kKeep), N(kKeep)}, {}, kErrWrongUsage},
    {"ScaleBrush", {N(1), S("abc"), N(10)}, {}, kErrInvalidPercentFormat},
    {"ScaleBrush", {N(1), B(true), N(10)}, {}, kErrStringOrNumberExpectedInArgument},
    {"ScaleBrush", {N(1), N(40000), N(10)}, {}, kErrOutOfMemory},  // beyond the picture cap
    {"ScaleBrush", {N(1), N(20000), N(20000)}, {}, kErrOutOfMemory},
    {"ScaleBrush", {N(1), N(kKeep), N(30000)}, {}, kErrOutOfMemory},  // 50000 x 30000
    {"ScaleBrush", {N(3), N(20), N(20)}, {}, kErrCouldNotLockBitmap},
    // RotateBrush
    {"RotateBrush", {N(1)}, {}, kErrNotEnoughArguments},
    {"RotateBrush", {N(1), N(30), N(1), N(1), N(0), N(0)}, {}, kErrTooManyArguments},
    {"RotateBrush", {N(9), N(30)}, {}, kErrModifyActiveBrush},
    {"RotateBrush", {N(9), N(45), N(0)}, {}, kErrModifyActiveBrush},  // the output test comes first
    {"RotateBrush", {N(1), N(45), N(0)}, {}, kErrWrongUsage},
    {"RotateBrush", {N(1), N(45), N(1), N(0)}, {}, kErrWrongUsage},
    {"RotateBrush", {N(1), N(45), N(kNaN)}, {}, kErrWrongUsage},
    {"RotateBrush", {N(1), N(45), N(1), N(-kInf)}, {}, kErrWrongUsage},
    {"RotateBrush", {N(5), N(30)}, {}, kErrCouldNotFindBrush},
    {"RotateBrush", {N(2), N(30)}, {}, kErrObjectLocked},
    {"RotateBrush", {N(1), N(0), N(1000)}, {}, kErrOutOfMemory},
    {"RotateBrush", {N(1), N(30), N(1e300), N(1e300)}, {}, kErrOutOfMemory},
    {"RotateBrush", {N(3), N(30)}, {}, kErrCouldNotLockBitmap},
    // TransformBrush
    {"TransformBrush", {N(1), N(1), N(0), N(0)}, {}, kErrNotEnoughArguments},
    {"TransformBrush", {N(1), N(1), N(0), N(0), N(1), N(0), N(0)}, {}, kErrTooManyArguments},
    {"TransformBrush", {N(1), N(0), N(1), N(1), N(0)}, {}, kErrWrongUsage},  // a transpose: m0 is 0
    {"TransformBrush", {N(1), N(1), N(0), N(0), N(0)}, {}, kErrWrongUsage},
    {"TransformBrush", {N(9), N(0), N(0), N(0), N(1)}, {}, kErrWrongUsage},  // before the output test
    {"TransformBrush", {N(1), N(1), N(kNaN), N(0), N(1)}, {}, kErrWrongUsage},
    {"TransformBrush", {N(1), N(1), N(0), N(kInf), N(1)}, {}, kErrWrongUsage},
    {"TransformBrush", {N(1), N(kInf), N(0), N(0), N(1)}, {}, kErrWrongUsage},
    {"TransformBrush", {N(9), N(1), N(0), N(0), N(1)}, {}, kErrModifyActiveBrush},
    {"TransformBrush", {N(5), N(1), N(0), N(0), N(1)}, {}, kErrCouldNotFindBrush},
    {"TransformBrush", {N(2), N(1), N(0), N(0), N(1)}, {}, kErrObjectLocked},
    {"TransformBrush", {N(1), N(1e6), N(0), N(0), N(1)}, {}, kErrOutOfMemory},
    {"TransformBrush", {N(3), N(2), N(0), N(0), N(1)}, {}, kErrCouldNotLockBitmap},
    {"TransformBrush", {N(1), S("x"), N(0), N(0), N(1)}, {}, kErrNumberExpectedInArgument},
    // ConvertToBrush
    {"ConvertToBrush", {N(3), N(1)}, {}, kErrNotEnoughArguments},
    {"ConvertToBrush", {N(3), N(1), N(4), N(1), N(0)}, {}, kErrTooManyArguments},
    {"ConvertToBrush", {N(22), N(1), N(4)}, {}, kErrRequiresLayers},
    {"ConvertToBrush", {N(22), S("name"), N(4)}, {}, kErrRequiresLayers},
    {"ConvertToBrush", {N(3), N(1), N(1)}, {}, kErrWrongUsage},  // a brush onto its own number
    {"ConvertToBrush", {N(99), N(1), N(4)}, {}, kErrWrongUsage},
    {"ConvertToBrush", {N(1), N(7), N(4)}, {}, kErrCouldNotFindBGPic},
    {"ConvertToBrush", {N(3), N(5), N(4)}, {}, kErrCouldNotFindBrush},
    {"ConvertToBrush", {N(4), N(1), N(4), N(0)}, {}, kErrCouldNotFindAnim},  // no anims: the finder answers first
    {"ConvertToBrush", {N(4), N(1), N(4)}, {}, kErrCouldNotFindAnim},
    {"ConvertToBrush", {N(8), N(1), N(4)}, {}, kErrCouldNotFindTextObject},
    {"ConvertToBrush", {N(32), N(1), N(4)}, {}, kErrCouldNotFindSprite},
    {"ConvertToBrush", {N(3), N(1), N(9)}, {}, kErrModifyActiveBrush},  // freeing the output brush 9
    {"ConvertToBrush", {N(3), N(1), N(2)}, {}, kErrObjectLocked},       // freeing the locked brush 2
    {"ConvertToBrush", {S("x"), N(1), N(4)}, {}, kErrNumberExpectedInArgument},
    // GetBrushLink
    {"GetBrushLink", {N(4), N(3)}, {}, kErrNotEnoughArguments},
    {"GetBrushLink", {N(4), N(3), N(1), N(1), N(0)}, {}, kErrTooManyArguments},
    {"GetBrushLink", {N(4), N(22), N(1)}, {}, kErrRequiresLayers},
    {"GetBrushLink", {N(1), N(3), N(1)}, {}, kErrWrongUsage},
    {"GetBrushLink", {N(4), N(0), N(1)}, {}, kErrWrongUsage},
    {"GetBrushLink", {N(4), N(1), N(7)}, {}, kErrCouldNotFindBGPic},
    {"GetBrushLink", {N(4), N(3), N(5)}, {}, kErrCouldNotFindBrush},
    {"GetBrushLink", {N(4), N(4), N(1), N(0)}, {}, kErrCouldNotFindAnim},
    {"GetBrushLink", {N(4), N(8), N(1)}, {}, kErrCouldNotFindTextObject},
    {"GetBrushLink", {N(4), N(32), N(1)}, {}, kErrCouldNotFindSprite},
    {"GetBrushLink", {N(9), N(3), N(1)}, {}, kErrModifyActiveBrush},
    {"GetBrushLink", {N(2), N(3), N(1)}, {}, kErrObjectLocked},
};
// Named by position and command: some arguments (NaN, infinities) have no integer for a name.
INSTANTIATE_TEST_SUITE_P(All, BrushTransformErrors, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           // The index makes each name unique, since commands repeat. A row put in
                           // the middle of the table therefore renames the tests after it.
                           return std::to_string(info.index) + "_" + info.param.command;
                         });

// A missing number and a missing handle are told apart: the number is kept in the error state so
// that the message can name it, while a handle gets the general kErrObjectNotFound.
TEST_F(BrushTransformTest, AMissingBrushIsNamedByItsNumberAndAMissingHandleIsNotFound) {
  for (const char* command : {"ScaleBrush", "RotateBrush", "TransformBrush"}) {
    SCOPED_TRACE(command);
    const std::string name = command;
    // The shortest argument lists that pass each command's own checks, so that the lookup of the
    // brush is what fails.
    const std::vector<double> rest = name == "ScaleBrush"    ? std::vector<double>{10, 10}
                                     : name == "RotateBrush" ? std::vector<double>{30}
                                                             : std::vector<double>{1, 0, 0, 1};
    std::vector<ScriptValue> args{N(5)};
    for (double v : rest) args.push_back(N(v));
    // Cleared on each pass, so that the 5 found below was stored by this call and not by the one
    // before.
    ResetErrorState();
    EXPECT_EQ(Call(command, args), kErrCouldNotFindBrush);
    EXPECT_EQ(gErrorState.number, 5);
    EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindBrush, nullptr, nullptr), "Could not find brush 5!");
    // The address of a local variable is a valid pointer that no brush has.
    int dummy = 0;
    EXPECT_EQ(RunWithHandle(command, &dummy, rest), kErrObjectNotFound);
  }
  int dummy = 0;
  EXPECT_EQ(Call("ConvertToBrush", {N(3), N(5), Nil()}), kErrCouldNotFindBrush);
  EXPECT_EQ(gErrorState.number, 5);
  VmSetTop(L, 0);
  // Pushed by hand because RunWithHandle puts the handle first, and here it is the second
  // argument, after the type.
  PushGlobalFunction(L, "converttobrush");
  VmPushNumber(L, 3);
  VmPushPointer(L, &dummy);
  VmPushNil(L);
  EXPECT_EQ(VmProtectedCall(L, 3, -1, 0), kErrObjectNotFound);
  // The other source types are tried through the engine function directly, with number 0 and only
  // the handle set.
  for (int32_t type : {QZ_OBJECT_BGPIC, QZ_OBJECT_ANIM, QZ_OBJECT_TEXTOBJECT, QZ_OBJECT_SPRITE}) {
    qzObjectId id{0, 0};
    EXPECT_EQ(ConvertObjectToBrush(type, {0, reinterpret_cast<uintptr_t>(&dummy)}, &id, 1), kErrObjectNotFound) << type;
  }
  // Each source type has its own code and its own words in the message, and each message must
  // carry the number that was asked for.
  EXPECT_EQ(Call("ConvertToBrush", {N(8), N(6), N(4)}), kErrCouldNotFindTextObject);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindTextObject, nullptr, nullptr), "Could not find text object 6!");
  EXPECT_EQ(Call("ConvertToBrush", {N(4), N(7), N(4)}), kErrCouldNotFindAnim);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindAnim, nullptr, nullptr), "Could not find anim 7!");
  EXPECT_EQ(Call("ConvertToBrush", {N(32), N(8), N(4)}), kErrCouldNotFindSprite);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindSprite, nullptr, nullptr), "Could not find sprite 8!");
  // Neither the automatic target nor target 4 may leave a brush behind when the source was not
  // found.
  EXPECT_EQ(BrushList(), nullptr);
}

// ---------------------------------------------------------------- ScaleBrush

struct ScaleCase {
  // A name for the test, the two size arguments as a script gives them, and the size in pixels
  // they must come to.
  const char* name;
  ScriptValue width, height;
  int32_t wantWidth, wantHeight;
};
// GoogleTest picks this up to print a parameter by its name when a case fails.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
class ScaleSizes : public BrushTransformTest, public ::testing::WithParamInterface<ScaleCase> {};

// On a 100 x 60 brush.
TEST_P(ScaleSizes, GiveTheSizeAndTheKernelsPixels) {
  // The test fixes how the arguments become a size, not how pixels are scaled: the expected images
  // come from ScaleImage itself, called with the wanted size on an unscaled twin of the brush.
  const ScaleCase& c = GetParam();
  // The key differs from the twin's, and the last check looks for it again, so losing it while
  // scaling would show.
  MakeBrush(1, 100, 60, Plane::kMask, Pattern, 0x123);
  qzBrush* original = MakeBrush(2, 100, 60, Plane::kMask);
  Ok("ScaleBrush", {N(1), c.width, c.height});
  const qzBrush* b = Brush(1);
  ASSERT_EQ(b->width, c.wantWidth);
  ASSERT_EQ(b->height, c.wantHeight);
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  ASSERT_EQ(ScaleImage(original->bitmap.get(), original->mask.get(), nullptr, 0, 0, nullptr, 100, 60, c.wantWidth,
                       c.wantHeight, 0, &bitmap, &mask, &alpha),
            0);
  // ScaleImage leaves its results to the caller; the owners free them on every way out of the
  // test.
  qzBitmapPtr wantBitmap(bitmap);
  qzPlanePtr wantMask(mask);
  // No alpha plane went in, so none may come out.
  EXPECT_EQ(alpha, nullptr);
  EXPECT_EQ(PixelsOf(b->bitmap.get()), PixelsOf(wantBitmap.get()));
  ASSERT_NE(b->mask, nullptr);
  EXPECT_EQ(MaskBits(b->mask.get(), b->width, b->height), MaskBits(wantMask.get(), c.wantWidth, c.wantHeight));
  EXPECT_EQ(b->alpha, nullptr);
  EXPECT_EQ(b->transparentColor, 0x123u);
}

const ScaleCase kScaleCases[] = {
    {"HalfByPercentWithKeptAspect", S("50%"), N(kKeep), 50, 30},
    {"KeptWidthFromHeight", N(kKeep), N(30), 50, 30},
    {"DoubleByPercentsOver100", S("200%"), S("200%"), 200, 120},
    {"PercentTruncated", S("33.3%"), N(7.9), 33, 7},
    {"NumbersTruncated", N(12.99), N(1.5), 12, 1},
    {"KeptWidthRoundsToNearest", N(kKeep), N(4), 7, 4},   // 4 x 100 / 60 = 6.67
    {"KeptHeightRoundsToNearest", N(8), N(kKeep), 8, 5},  // 8 x 60 / 100 = 4.8
    {"KeptHeightRoundsDown", N(7), N(kKeep), 7, 4},       // 4.2
    {"KeptAspectFromWidth", N(25), N(kKeep), 25, 15},
};
INSTANTIATE_TEST_SUITE_P(All, ScaleSizes, ::testing::ValuesIn(kScaleCases),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST_F(BrushTransformTest, ScaleBrushSmoothsAndScalesTheAlphaPlane) {
  MakeBrush(1, 20, 10, Plane::kAlpha);
  const qzBrush* original = MakeBrush(2, 20, 10, Plane::kAlpha);
  // The last argument turns smoothing on. 20 x 10 to 33 x 17 is no whole factor in either
  // direction, and the kernel call below uses the same smoothing flag.
  Ok("ScaleBrush", {N(1), N(33), N(17), N(1)});
  const qzBrush* b = Brush(1);
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  ASSERT_EQ(ScaleImage(original->bitmap.get(), nullptr, original->alpha.get(), 0, 0, nullptr, 20, 10, 33, 17, 1,
                       &bitmap, &mask, &alpha),
            0);
  qzBitmapPtr wantBitmap(bitmap);
  qzPlanePtr wantAlpha(alpha);
  EXPECT_EQ(PixelsOf(b->bitmap.get()), PixelsOf(wantBitmap.get()));
  // A brush with an alpha plane must not gain a mask from scaling.
  EXPECT_EQ(b->mask, nullptr);
  ASSERT_NE(b->alpha, nullptr);
  EXPECT_EQ(AlphaValues(b->alpha.get(), 33, 17), AlphaValues(wantAlpha.get(), 33, 17));
}

TEST_F(BrushTransformTest, ScaleBrushToItsOwnSizeKeepsItsImages) {
  qzBrush* b = MakeBrush(1, 100, 60, Plane::kMask);
  const qzBitmap* bitmap = b->bitmap.get();
  const BrushState before = StateOf(b);
  Ok("ScaleBrush", {N(1), N(100), S("100%")});
  // The same address shows that nothing was rebuilt, not merely that the result looks equal.
  EXPECT_EQ(b->bitmap.get(), bitmap);
  EXPECT_EQ(StateOf(b), before);
  // The width is worked out here as 60 x 100 / 60 = 100, so a kept side that comes to the old size
  // also counts as unchanged.
  Ok("ScaleBrush", {N(1), N(kKeep), N(60)});
  EXPECT_EQ(b->bitmap.get(), bitmap);
}

TEST_F(BrushTransformTest, AnAutomaticBrushIsScaledAndTurnedThroughItsHandle) {
  // With the automatic id, AddBrush writes the new record's handle into id; that handle is the
  // record's address, which is why the cast below works.
  qzObjectId id = QZ_AUTOMATIC_ID;
  ASSERT_EQ(AddBrush(&id, 4, 2, nullptr, ShareBitmap(AllocBitmap(4, 2)), QZ_NOTRANSPARENCY, {}, {}), 0);
  qzBrush* b = reinterpret_cast<qzBrush*>(id.handle);
  ASSERT_EQ(RunWithHandle("ScaleBrush", b, {8, 6}), 0);
  EXPECT_EQ(b->width, 8);
  // 8 x 6 becomes 6 x 8. The record stays at its address while its images are replaced, so the
  // handle remains good for the next command.
  ASSERT_EQ(RunWithHandle("RotateBrush", b, {90}), 0);
  EXPECT_EQ(b->width, 6);
  EXPECT_EQ(b->height, 8);
  // The last coefficient scales the height alone: 8 becomes 16.
  ASSERT_EQ(RunWithHandle("TransformBrush", b, {1, 0, 0, 2}), 0);
  EXPECT_EQ(b->height, 16);
}

// ---------------------------------------------------------------- RotateBrush and TransformBrush

TEST_F(BrushTransformTest, AQuarterTurnOfA40x20BrushIsAnExact20x40PictureWithAFullMask) {
  qzBrush* b = MakeBrush(1, 40, 20);
  const Pixels src = PixelsOf(b->bitmap.get());
  Ok("RotateBrush", {N(1), N(90)});
  ASSERT_EQ(b->width, 20);
  ASSERT_EQ(b->height, 40);
  EXPECT_EQ(PixelsOf(b->bitmap.get()), QuarterTurn(src));
  // The turned picture covers its whole rectangle, yet a brush without planes still comes out with
  // a mask, here with all 20 x 40 = 800 bits set.
  ASSERT_NE(b->mask, nullptr);
  EXPECT_EQ(MaskBits(b->mask.get(), 20, 40), std::vector<int>(800, 1));
  EXPECT_EQ(b->transparentColor, QZ_NOTRANSPARENCY);
}

// Going all round must lose nothing: size, pixels, planes and colour key are compared, so an error
// of one pixel in a single turn would show after four.
TEST_F(BrushTransformTest, FourQuarterTurnsGiveBackTheBrush) {
  for (Plane plane : {Plane::kNone, Plane::kMask, Plane::kAlpha}) {
    SCOPED_TRACE(static_cast<int>(plane));
    qzBrush* b = MakeBrush(1, 7, 3, plane, Pattern, 0xABCDEF);
    BrushState want = StateOf(b);
    if (plane == Plane::kNone) want.mask = std::vector<int>(21, 1);  // the first turn makes a full mask
    // The size goes from 7 x 3 to 3 x 7 and back, twice.
    for (int i = 0; i < 4; ++i) Ok("RotateBrush", {N(1), N(90)});
    EXPECT_EQ(StateOf(b), want);
    // The other way, in whole turns and beyond them.
    Ok("RotateBrush", {N(1), N(-90)});
    // -90 and 450 add up to 360, and 180.9 is truncated to 180 and cancelled by -180, so the four
    // calls together are one whole turn. Without the truncation the result could not be exact.
    Ok("RotateBrush", {N(1), N(450)});
    Ok("RotateBrush", {N(1), N(180.9)});
    Ok("RotateBrush", {N(1), N(-180)});
    EXPECT_EQ(StateOf(b), want);
    // Smoothed turns sample at pixel centres too; only the pixels that the mask hides may change.
    for (int i = 0; i < 4; ++i) Ok("RotateBrush", {N(1), N(90), N(1), N(1), N(1)});
    EXPECT_EQ(Visible(StateOf(b)), Visible(want));
    // Frees number 1 for the next kind of plane.
    ASSERT_EQ(FreeBrushById({1, 0}, true), 0);
  }
}

TEST_F(BrushTransformTest, RotateBrushByNoAngleStillRunsTheTransform) {
  // No mask: the pixels stay and a full mask comes.
  qzBrush* plain = MakeBrush(1, 9, 5);
  const qzBitmap* old = plain->bitmap.get();
  const Pixels src = PixelsOf(old);
  Ok("RotateBrush", {N(1), N(0)});
  // Unlike ScaleBrush at an unchanged size, a turn by 0 makes a new bitmap. The old and the new
  // one cannot share an address, since the new one is made while the brush still holds the old.
  EXPECT_NE(plain->bitmap.get(), old);
  EXPECT_EQ(PixelsOf(plain->bitmap.get()), src);
  ASSERT_NE(plain->mask, nullptr);
  EXPECT_EQ(MaskBits(plain->mask.get(), 9, 5), std::vector<int>(45, 1));
  // An angle that is no number is no turn.
  Ok("RotateBrush", {N(1), N(kNaN)});
  // The angle NaN would spoil a cosine and a sine; it has to be taken as 0 before it gets there.
  EXPECT_EQ(PixelsOf(plain->bitmap.get()), src);
  EXPECT_EQ(plain->width, 9);
  // A mask stays as it was; an alpha plane stays and no mask comes.
  for (Plane plane : {Plane::kMask, Plane::kAlpha}) {
    qzBrush* b = MakeBrush(2, 9, 5, plane);
    const BrushState before = StateOf(b);
    // 0.7 is truncated to 0, and smoothing is on: even so the visible pixels must stay exactly as
    // they were.
    Ok("RotateBrush", {N(2), N(0.7), N(1), N(1), N(1)});
    EXPECT_EQ(Visible(StateOf(b)), Visible(before));
    // True for both kinds: the masked brush keeps a mask, and the alpha brush gets none.
    EXPECT_EQ(b->mask == nullptr, plane == Plane::kAlpha);
    ASSERT_EQ(FreeBrushById({2, 0}, true), 0);
  }
}

TEST_F(BrushTransformTest, RotateBrushTurnsByTheScaleTimesTheTurnBy360MinusTheAngle) {
  // The angles cover a negative one, one beyond a full turn, and a mirrored width through the
  // scale -1.5. The expected picture comes from TransformImage with a matrix built here.
  for (const auto& [angle, sx, sy, smooth] : {std::tuple{30, 2.0, 0.5, 1}, std::tuple{-30, 1.0, 1.0, 0},
                                              std::tuple{125, -1.5, 1.0, 0}, std::tuple{390, 1.0, 3.0, 1}}) {
    SCOPED_TRACE(angle);
    qzBrush* b = MakeBrush(1, 13, 8, Plane::kAlpha);
    const qzBrush* original = MakeBrush(2, 13, 8, Plane::kAlpha);
    // The turn's angle in radians, with the remainder taking the sign of the angle.
    const double a = (360 - angle % 360) * 0.017453292519943295;
    const double c = std::cos(a), s = std::sin(a);
    // The first two coefficients say where a step along x goes, the last two where a step along y
    // goes. For 90 degrees and scale 1 the turn is 270, which makes {0, -1, 1, 0}: x runs up the
    // screen and y runs right, the counter-clockwise turn of QuarterTurn.
    const double m[4] = {sx * c, sx * s, -sy * s, sy * c};
    qzBitmap* bitmap = nullptr;
    qzPlane* mask = nullptr;
    qzPlane* alpha = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(TransformImage(original->bitmap.get(), nullptr, original->alpha.get(), 0, 0, 13, 8, m, smooth, &bitmap,
                             &mask, &alpha, &w, &h),
              0);
    qzBitmapPtr wantBitmap(bitmap);
    qzPlanePtr wantAlpha(alpha);
    Ok("RotateBrush", {N(1), N(angle), N(sx), N(sy), N(smooth)});
    ASSERT_EQ(b->width, w);
    ASSERT_EQ(b->height, h);
    EXPECT_EQ(PixelsOf(b->bitmap.get()), PixelsOf(wantBitmap.get()));
    EXPECT_EQ(AlphaValues(b->alpha.get(), w, h), AlphaValues(wantAlpha.get(), w, h));
    EXPECT_EQ(b->mask, nullptr);
    // Both brushes go, so that the next case can use numbers 1 and 2 again.
    FreeAllBrushes();
  }
}

TEST_F(BrushTransformTest, TransformBrushWithTwoZeroOneDoublesTheWidth) {
  qzBrush* b = MakeBrush(1, 5, 3, Plane::kMask, Pattern, 0x00FF00);
  const Pixels src = PixelsOf(b->bitmap.get());
  const std::vector<int> srcMask = MaskBits(b->mask.get(), 5, 3);
  Ok("TransformBrush", {N(1), N(2), N(0), N(0), N(1)});
  ASSERT_EQ(b->width, 10);
  ASSERT_EQ(b->height, 3);
  const Pixels got = PixelsOf(b->bitmap.get());
  const std::vector<int> mask = MaskBits(b->mask.get(), 10, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      // Each source column fills two columns: 0 and 1 come from column 0, and 8 and 9 from column
      // 4. Colours are copied, not blended, as smoothing is off.
      EXPECT_EQ(got.rgb[static_cast<size_t>(y * 10 + x)], src.rgb[static_cast<size_t>(y * 5 + x / 2)]) << x << "," << y;
      EXPECT_EQ(mask[static_cast<size_t>(y * 10 + x)], srcMask[static_cast<size_t>(y * 5 + x / 2)]) << x << "," << y;
    }
  EXPECT_EQ(b->transparentColor, 0x00FF00u);
}

TEST_F(BrushTransformTest, ASingularMatrixPassesAndHidesTheWholeBrush) {
  qzBrush* b = MakeBrush(1, 6, 4);
  // The determinant is 1 x 1 - 1 x 1 = 0, so the picture collapses onto a line. The command checks
  // only the first and last coefficients for zero, not the determinant, and lets it through.
  Ok("TransformBrush", {N(1), N(1), N(1), N(1), N(1)});
  const double m[4] = {1, 1, 1, 1};
  int32_t w = 0, h = 0;
  ASSERT_EQ(GetTransformedBounds(m, 6, 4, &w, &h), 0);
  // The bounds may come to 0 in a direction, but a brush keeps at least one pixel each way.
  EXPECT_EQ(b->width, std::max(w, 1));
  EXPECT_EQ(b->height, std::max(h, 1));
  ASSERT_NE(b->mask, nullptr);
  EXPECT_EQ(MaskBits(b->mask.get(), b->width, b->height),
            std::vector<int>(static_cast<size_t>(b->width) * b->height, 0));
  // An alpha brush becomes fully transparent instead.
  qzBrush* a = MakeBrush(2, 6, 4, Plane::kAlpha);
  // Singular as well, 2 x 2 - 4 x 1 = 0, and this time with smoothing.
  Ok("TransformBrush", {N(2), N(2), N(4), N(1), N(2), N(1)});
  EXPECT_EQ(a->mask, nullptr);
  EXPECT_EQ(AlphaValues(a->alpha.get(), a->width, a->height),
            std::vector<int>(static_cast<size_t>(a->width) * a->height, 0));
}

// The engine function does its own checks for the lock, for finite coefficients and for existence,
// so they also hold for callers that do not come through a script command.
TEST_F(BrushTransformTest, TransformBrushByMatrixIsTheEngineOfBoth) {
  qzBrush* b = MakeBrush(1, 4, 2);
  b->locked = 1;
  const double identity[4] = {1, 0, 0, 1};
  EXPECT_EQ(TransformBrushByMatrix({1, 0}, identity, 0), kErrObjectLocked);
  b->locked = 0;
  const double nan[4] = {1, kNaN, 0, 1};
  EXPECT_EQ(TransformBrushByMatrix({1, 0}, nan, 0), kErrWrongUsage);
  // An unmasked brush gets a mask from a transform, so a missing one shows that the refused call
  // never ran it.
  EXPECT_EQ(b->mask, nullptr);
  // A transpose is sound when it does not come from TransformBrush.
  const double transpose[4] = {0, 1, 1, 0};
  // 4 x 2 becomes 2 x 4. The same shape of matrix is refused by the command because its first
  // coefficient is 0, so that rule belongs to the command and not to the engine.
  ASSERT_EQ(TransformBrushByMatrix({1, 0}, transpose, 0), 0);
  EXPECT_EQ(b->width, 2);
  EXPECT_EQ(b->height, 4);
  // Detached brushes are not found.
  b->detached = 1;
  EXPECT_EQ(TransformBrushByMatrix({1, 0}, identity, 0), kErrCouldNotFindBrush);
}

// ---------------------------------------------------------------- layers keep their pictures

class TransformedShownBrush : public BrushTransformTest {
 protected:
  // BGPic 3 (8 x 6, black) shows brush 1 (3 x 2, pattern) at (1, 1) through a BRUSH layer.
  void MakeScene() {
    MakeDisplay(16, 8);
    Ok("CreateBGPic", {N(3), N(8), N(6), N(0)});
    MakeBrush(1, 3, 2);
    AddBrushLayer(BGPic(3), {1, 0}, 1, 1, 3, 2);
  }
  // Composes the BGPic anew, so that the comparison sees what the layer refers to now.
  Pixels Composed() { return ComposedBGPic(BGPic(3), 8, 6); }
  static Pixels Shown() {
    // The expected picture: the 3 x 2 pattern fills columns 1 to 3 and rows 1 to 2, and the rest
    // is black.
    Pixels p;
    p.width = 8;
    p.height = 6;
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) p.rgb.push_back(x >= 1 && x < 4 && y >= 1 && y < 3 ? Pattern(x - 1, y - 1) : 0);
    return p;
  }
  // The layer shows a detached copy now, and the script's brush 1 is the changed one.
  void ExpectLayerShowsACopy() {
    EXPECT_EQ(Composed(), Shown());
    const qzLayer* layer = BGPic(3)->layers[0];
    // The number has to be 0 before the handle is read: only then does the layer name its brush by
    // address, and the cast below is valid.
    ASSERT_EQ(layer->id.number, 0);
    const auto* copy = reinterpret_cast<const qzBrush*>(layer->id.handle);
    EXPECT_EQ(copy->detached, 1u);
    EXPECT_EQ(copy->width, 3);
    EXPECT_FALSE(IsObjectUsedByLayers(QZ_OBJECT_BRUSH, {1, 0}));
    // The script's brush and the detached copy; CountBrushes includes detached ones.
    EXPECT_EQ(CountBrushes(), 2);
  }
};

TEST_F(TransformedShownBrush, ARotatedBrushLeavesTheLayerShowingTheUnrotatedPicture) {
  MakeScene();
  ASSERT_EQ(Composed(), Shown());
  // Taken before the turn, as the command replaces the bitmap.
  const Pixels src = PixelsOf(Brush(1)->bitmap.get());
  Ok("RotateBrush", {N(1), N(90)});
  EXPECT_EQ(PixelsOf(Brush(1)->bitmap.get()), QuarterTurn(src));
  ExpectLayerShowsACopy();
}

TEST_F(TransformedShownBrush, TransformBrushAndScaleBrushLeaveTheLayerAlone) {
  MakeScene();
  Ok("TransformBrush", {N(1), N(2), N(0), N(0), N(2)});
  // The script's brush has doubled from 3 to 6, while the layer's copy is checked to be 3 wide
  // still.
  EXPECT_EQ(Brush(1)->width, 6);
  ExpectLayerShowsACopy();
}

TEST_F(TransformedShownBrush, ScaleBrushCopiesForTheLayersBeforeItSeesTheSizeUnchanged) {
  MakeScene();
  const qzBitmap* bitmap = Brush(1)->bitmap.get();
  Ok("ScaleBrush", {N(1), N(3), N(2)});
  // The brush kept its bitmap because the size is the same, but the layer was given a copy all the
  // same: the copying comes before the comparison of sizes.
  EXPECT_EQ(Brush(1)->bitmap.get(), bitmap);
  ExpectLayerShowsACopy();
}

TEST_F(TransformedShownBrush, ARefusedMatrixCopiesNothing) {
  MakeScene();
  EXPECT_EQ(Run("TransformBrush", {N(1), N(0), N(1), N(1), N(1)}), kErrWrongUsage);
  EXPECT_EQ(Run("RotateBrush", {N(1), N(30), N(0)}), kErrWrongUsage);
  // The layer still names brush 1 and there is no second brush, so the arguments are checked
  // before a copy is made for the layers.
  EXPECT_EQ(BGPic(3)->layers[0]->id, (qzObjectId{1, 0}));
  EXPECT_EQ(CountBrushes(), 1);
}

// ---------------------------------------------------------------- conversions

TEST_F(BrushTransformTest, GetBrushLinkAndConvertToBrushMakeTheSameIndependentCopy) {
  qzBrush* source = MakeBrush(1, 6, 5, Plane::kMask, Pattern, 0x445566);
  const BrushState original = StateOf(source);
  // GetBrushLink takes the new number first and then the source, ConvertToBrush the source first
  // and the new number last. Both calls read brush 1.
  Ok("GetBrushLink", {N(2), N(QZ_OBJECT_BRUSH), N(1)});
  Ok("ConvertToBrush", {N(QZ_OBJECT_BRUSH), N(1), N(3)});
  qzBrush* link = Brush(2);
  qzBrush* converted = Brush(3);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(StateOf(link), original);
  EXPECT_EQ(StateOf(converted), original);
  // Equal content at different addresses: the copies have images of their own, so that writing
  // into one cannot show in another.
  EXPECT_NE(link->bitmap.get(), source->bitmap.get());
  EXPECT_NE(link->mask.get(), source->mask.get());
  EXPECT_EQ(link->locked, 0u);
  EXPECT_EQ(link->detached, 0u);
  // Changing the copies leaves the source alone.
  Ok("RotateBrush", {N(2), N(90)});
  WriteBitmapPixel(converted->bitmap.get(), 0, 0, 0xFFFFFF, 0);
  // Pixel (1, 0) is hidden in the pattern, since 1 + 0 is odd, so setting its bit is a real change
  // that a shared mask would pass on to the source.
  SetMaskBit(converted->mask->data, converted->mask->bytesPerRow, 1, 0, 1);
  EXPECT_EQ(StateOf(source), original);
  EXPECT_EQ(StateOf(Brush(3)).pixels.rgb[0], 0xFFFFFFu);
}

TEST_F(BrushTransformTest, AnAutomaticNewIdIsAnsweredWithTheNewBrushsHandle) {
  MakeBrush(1, 3, 3, Plane::kAlpha);
  // Nil asks for an automatic id. The call's result stays on the stack for ResultBrush to read.
  ASSERT_EQ(Run("ConvertToBrush", {N(QZ_OBJECT_BRUSH), N(1), Nil()}), 0);
  const qzBrush* a = ResultBrush();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(StateOf(a), StateOf(Brush(1)));
  ASSERT_EQ(Run("GetBrushLink", {Nil(), N(QZ_OBJECT_BRUSH), N(1), N(5)}), 0);
  const qzBrush* b = ResultBrush();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The source and the two automatic copies.
  EXPECT_EQ(CountBrushes(), 3);
  // A numbered id gives no result.
  ASSERT_EQ(Run("ConvertToBrush", {N(QZ_OBJECT_BRUSH), N(1), N(2)}), 0);
  // The script already knows the number it gave, so nothing is left on the stack.
  EXPECT_EQ(VmGetTop(L), 0);
  // An automatic source is found through its handle.
  VmSetTop(L, 0);
  PushGlobalFunction(L, "converttobrush");
  VmPushNumber(L, QZ_OBJECT_BRUSH);
  // The handle is the second argument, so RunWithHandle cannot be used here.
  VmPushPointer(L, const_cast<qzBrush*>(a));
  VmPushNumber(L, 7);
  ASSERT_EQ(VmProtectedCall(L, 3, -1, 0), 0);
  EXPECT_EQ(StateOf(Brush(7)), StateOf(a));
}

TEST_F(BrushTransformTest, ABGPicGivesItsDisplaySizeStageAndColourKey) {
  MakeDisplay(16, 8);
  Ok("CreateBGPic", {N(3), N(5), N(4), N(0x334455)});
  qzBGPic* bgpic = BGPic(3);
  // One pixel is changed after creation, so that the comparison would notice a brush that was
  // merely filled with the background colour.
  WriteBitmapPixel(bgpic->displaySize.bitmap.get(), 2, 1, 0xABCDEF, 0);
  bgpic->transparentColor = 0xABCDEF;
  Ok("ConvertToBrush", {N(QZ_OBJECT_BGPIC), N(3), N(1)});
  const qzBrush* b = Brush(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 5);
  EXPECT_EQ(b->height, 4);
  EXPECT_EQ(PixelsOf(b->bitmap.get()), PixelsOf(bgpic->displaySize.bitmap.get()));
  EXPECT_NE(b->bitmap.get(), bgpic->displaySize.bitmap.get());
  EXPECT_EQ(b->transparentColor, 0xABCDEFu);
  // The colour key is handed on as a key; it is not turned into a mask.
  EXPECT_EQ(b->mask, nullptr);
  // Without a colour key the brush has none either.
  bgpic->transparentColor = -1;
  Ok("GetBrushLink", {N(2), N(QZ_OBJECT_BGPIC), N(3)});
  EXPECT_EQ(Brush(2)->transparentColor, QZ_NOTRANSPARENCY);
}

TEST_F(BrushTransformTest, ATextObjectGivesItsPictureWithoutAColourKey) {
  // A text object put in the list as the text library copies one.
  qzTextObject object;
  object.bitmap = ShareBitmap(AllocBitmap(4, 3));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) WriteBitmapPixel(object.bitmap.get(), x, y, Pattern(x, y), 0);
  object.mask = ShareMask(AllocMaskPlane(4, 3, 1));
  // Only one bit is set, at column 1 of row 2, so a mask that was mixed up by row or column would
  // be found out.
  SetMaskBit(object.mask->data, object.mask->bytesPerRow, 1, 2, 1);
  object.width = 4;
  object.height = 3;
  qzObjectId id{6, 0};
  ASSERT_EQ(CloneTextObjectRecord(object, &id), 0);
  Ok("ConvertToBrush", {N(QZ_OBJECT_TEXTOBJECT), N(6), N(1)});
  const qzBrush* b = Brush(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 4);
  EXPECT_EQ(b->height, 3);
  EXPECT_EQ(PixelsOf(b->bitmap.get()), PixelsOf(object.bitmap.get()));
  std::vector<int> mask(12, 0);
  // Row 2, column 1 of a mask 4 wide is index 9.
  mask[2 * 4 + 1] = 1;
  EXPECT_EQ(MaskBits(b->mask.get(), 4, 3), mask);
  EXPECT_EQ(b->transparentColor, QZ_NOTRANSPARENCY);
  qzTextObject* found = nullptr;
  ASSERT_EQ(FindTextObject(id, &found, 0), 0);
  // Compared with the record in the list, because that is the object the brush was made from.
  EXPECT_NE(b->bitmap.get(), found->bitmap.get());
}

TEST_F(BrushTransformTest, AnOldBrushOfTheNewNumberGoesOnlyOnceTheRefusalsBeforeFreeingArePassed) {
  MakeBrush(1, 2, 2);
  // The arguments, the code they must give, and whether the old brush 4 is still there afterwards.
  struct Step {
    std::vector<ScriptValue> args;
    int code;
    bool brush4Stays;
  };
  // A layer type and a brush onto itself are refused before the old brush is freed. A missing
  // source or the unknown type 99 is noticed only afterwards, so those calls fail and the old
  // brush 4 is gone as well.
  const Step steps[] = {
      {{N(QZ_OBJECT_LAYER), N(1), N(4)}, kErrRequiresLayers, true},
      {{N(QZ_OBJECT_BRUSH), N(4), N(4)}, kErrWrongUsage, true},
      {{N(QZ_OBJECT_ANIM), N(1), N(4)}, kErrCouldNotFindAnim, false},
      {{N(QZ_OBJECT_BRUSH), N(5), N(4)}, kErrCouldNotFindBrush, false},
      {{N(99), N(1), N(4)}, kErrWrongUsage, false},
      {{N(QZ_OBJECT_BRUSH), N(1), N(4)}, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0].number);
    qzBrush* old = Brush(4);
    // Made again only after a step that freed it. Its 9 x 9 size differs from the 2 x 2 source, so
    // the last step can tell the new brush from the old one.
    if (!old) old = MakeBrush(4, 9, 9);
    EXPECT_EQ(Call("ConvertToBrush", s.args), s.code);
    if (s.brush4Stays) {
      // The very same record must still be there, not one made again under the number.
      EXPECT_EQ(Brush(4), old);
    } else if (s.code != 0) {
      EXPECT_EQ(Brush(4), nullptr);
    } else {
      ASSERT_NE(Brush(4), nullptr);
      EXPECT_EQ(Brush(4)->width, 2);
    }
  }
  // A brush shown by no layer is freed; the list holds brushes 1 and 4 only.
  EXPECT_EQ(CountBrushes(), 2);
}

}  // namespace
