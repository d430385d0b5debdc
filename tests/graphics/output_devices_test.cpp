// Output devices: selecting brushes, masks, alpha channels and BGPics as what drawing goes into, double buffering
// suspended and resumed by a selection, the stages of a BGPic drawn into, the display's text state while another
// object is the output, and the brush <-> BGPic conversions.
#include "graphics/output_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "graphics/rect_list.h"

namespace {

using Arg = DisplayArg;

// A brush of one colour (0xRRGGBB), with a fully visible mask and an alpha plane when asked.
qzBrush* MakeBrush(int32_t number, int32_t w, int32_t h, uint32_t rgb, bool mask, bool alpha,
                   uint32_t key = QZ_NOTRANSPARENCY) {
  qzBitmap* bitmap = AllocBitmap(w, h);
  FillBitmapRect(bitmap, 0, 0, w, h, rgb);
  // A plane that was not asked for stays null, which gives the brush no mask or no alpha channel.
  qzSharedPlane m, a;
  if (mask) {
    m = ShareMask(AllocMaskPlane(w, h, 1));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetMaskBit(m->data, m->bytesPerRow, x, y, 1);
  }
  if (alpha) {
    a = ShareAlpha(AllocAlphaPlane(w, h, 1));
    // Fills whole rows including their padding, with a value that is neither fully transparent nor
    // opaque.
    std::fill(a->data, a->data + static_cast<size_t>(a->bytesPerRow) * h, uint8_t{200});
  }
  qzObjectId id{number, 0};
  qzBrush* brush = nullptr;
  // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
  // returns the brush.
  EXPECT_EQ(AddBrush(&id, w, h, nullptr, ShareBitmap(bitmap), key, m, a, &brush), 0);
  return brush;
}

// Gives null for a missing brush, so a test can check for absence. The lookup runs afresh on each
// call and therefore sees a replaced brush.
qzBrush* Brush(int32_t number) {
  qzBrush* b = nullptr;
  return FindBrush({number, 0}, &b, 0) == 0 ? b : nullptr;
}

class OutputDeviceTest : public DisplayFixture {
 protected:
  void TearDown() override {
    // The base fixture cleans up first; the check after it then catches a brush that outlived the
    // test.
    DisplayFixture::TearDown();
    EXPECT_EQ(BrushList(), nullptr);
  }
  // Display 2 shows BGPic 3; display 1 (16 x 8, current) its own picture; BGPic 2 (8 x 4) is shown by none;
  // brush 1 (4 x 3) has a mask and an alpha plane.
  void MakeScene() {
    // BGPic 3 has to exist before display 2 can name it, and display 1 is opened after display 2
    // so that it ends up as the current one, which the last line confirms. Later steps depend on
    // BGPic 2 being shown by no display, since that is what makes it selectable as a bitmap.
    Ok("CreateBGPic", {N(3), N(6), N(6), N(0x0000FF)});
    Ok("CreateDisplay", {N(2), Arg{{S("bgpic"), N(3)}}});
    Ok("OpenDisplay", {N(2)});
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(16)}, {S("height"), N(8)}, {S("color"), N(0x102030)}}});
    Ok("OpenDisplay", {N(1)});
    Ok("CreateBGPic", {N(2), N(8), N(4), N(0x00FF00)});
    MakeBrush(1, 4, 3, 0xFF0000, true, true);
    d = Display(1);
    ASSERT_EQ(CurrentDisplay(), d);
  }
  // Display 1, set by MakeScene; null before that.
  qzDisplay* d = nullptr;
};

// Where drawing goes after a step.
enum class Out { kDisplay, kSelected, kDoubleBuffer };
// Names for images instead of pointers, because the table of sequences is built before the images
// exist. SelectionStates::Image turns a name into the pointer of the moment.
enum class Img { kNone, kBrush, kBrushMask, kBrushAlpha, kBack, kBGPic2 };

// One script command, the error code it must give and the complete output state expected
// afterwards. Refused commands list the state too, which is how the table shows what a refusal
// leaves behind.
struct OutputStep {
  const char* command;
  std::vector<ScriptValue> args;
  int code;
  int32_t mode;
  Out output;
  Img bitmap, mask, alpha;
  int32_t doubleBuffer, suspended;
};

// Steps run one after another on a single scene, so a step starts from the state the one before it
// left. The name becomes part of the test's name and must therefore be made of letters and digits.
struct OutputSequence {
  const char* name;
  std::vector<OutputStep> steps;
};
// GoogleTest finds this overload by argument type and prints the name instead of a dump of the
// object's bytes.
void PrintTo(const OutputSequence& s, std::ostream* os) { *os << s.name; }

class SelectionStates : public OutputDeviceTest, public ::testing::WithParamInterface<OutputSequence> {
 protected:
  // The brush is looked up before the switch but dereferenced just in the brush cases, so the
  // other cases also work without brush 1.
  const void* Image(Img which) {
    const qzBrush* brush = Brush(1);
    switch (which) {
      case Img::kNone: return nullptr;
      case Img::kBrush: return brush->bitmap.get();
      case Img::kBrushMask: return brush->mask.get();
      case Img::kBrushAlpha: return brush->alpha.get();
      case Img::kBack: return d->buffers->back.get();
      case Img::kBGPic2: return BGPic(2)->loaded.bitmap.get();
    }
    return nullptr;
  }
  // Gives the record that CurrentOutput must return. For the display this is whichever BGPic it
  // shows at the moment, so the expectation moves along after DisplayBGPic.
  const qzOutputRecord* Output(Out which) {
    switch (which) {
      case Out::kDisplay: return d->bgpic;
      case Out::kSelected: return d->buffers->selectRecord.get();
      case Out::kDoubleBuffer: return d->buffers->doubleBufferRecord.get();
    }
    return nullptr;
  }
};

TEST_P(SelectionStates, MoveAsTheStateTableSaysAndRefuseWhatItForbids) {
  MakeScene();
  for (const OutputStep& step : GetParam().steps) {
    // Builds a readable command line such as "SelectBrush 1.000000" for the trace; the row of a
    // failing step could not be told from the line number alone, since the steps share this loop.
    std::string what = step.command;
    for (const ScriptValue& a : step.args)
      what += " " + (a.kind == ScriptValue::kNil ? std::string("nil") : std::to_string(a.number));
    SCOPED_TRACE(what);
    std::vector<Arg> args(step.args.begin(), step.args.end());
    // A wrong code ends the sequence, because the following steps assume this one worked as
    // listed. The state checks below are EXPECTs, so one failing step reports all its differences
    // together.
    ASSERT_EQ(Run(step.command, args), step.code);
    EXPECT_EQ(d->outputMode, step.mode);
    EXPECT_EQ(CurrentOutput(), Output(step.output));
    EXPECT_EQ(d->buffers->outBitmap, Image(step.bitmap));
    EXPECT_EQ(d->buffers->outMask, Image(step.mask));
    EXPECT_EQ(d->buffers->outAlpha, Image(step.alpha));
    EXPECT_EQ(d->doubleBuffer, step.doubleBuffer);
    EXPECT_EQ(d->doubleBufferSuspended, step.suspended);
  }
}

constexpr int32_t kDisp = QZ_OUTPUT_MODE_DISPLAY, kBitmap = QZ_OUTPUT_MODE_BITMAP, kMask = QZ_OUTPUT_MODE_MASK,
                  kAlpha = QZ_OUTPUT_MODE_ALPHA;
// Script numbers are doubles. The first two are the type argument of SelectMask and
// SelectAlphaChannel, the last two the mode argument of SelectBrush and SelectBGPic.
constexpr double kBrushType = 3, kAnimType = 4, kCombo = 1, kNormal = 0;

// The display as the output, nothing selected, no double buffering.
OutputStep AtDisplay(const char* command, std::vector<ScriptValue> args, int code) {
  return {command, std::move(args), code, kDisp, Out::kDisplay, Img::kNone, Img::kNone, Img::kNone, 0, 0};
}
// Double buffering on, nothing selected.
OutputStep Buffered(const char* command, std::vector<ScriptValue> args, int code) {
  // Double buffering has the same mode value as a selected brush. The output record and the back
  // bitmap are what tell the two apart.
  return {command, std::move(args), code, kBitmap, Out::kDoubleBuffer, Img::kBack, Img::kNone, Img::kNone, 1, 0};
}
// An object selected in the mode, drawing into the images; double buffering suspended or off.
OutputStep Selected(const char* command, std::vector<ScriptValue> args, int code, int32_t mode, Img bitmap, Img mask,
                    Img alpha, int32_t suspended = 0) {
  // A suspended double buffer counts as off: doubleBuffer is 0 while suspended is 1, and the
  // helpers never expect both to be set.
  return {command, std::move(args), code, mode, Out::kSelected, bitmap, mask, alpha, 0, suspended};
}
constexpr Img kNo = Img::kNone;

// Commands other than selections that are refused leave the present selection untouched, as
// FreeBGPic does for the selected BGPic 2. EndSelect with nothing selected succeeds at the plain
// display but gives kErrWrongUsage while double buffering is active. A refused selection made
// during suspension falls back to the double buffer, not to the display. DisplayBGPic differs from
// EndSelect in that it drops the suspended double buffer as well, so the sequence ends at the
// display with both flags 0.
const OutputSequence kOutputSequences[] = {
    {"SelectionsReplaceEachOtherAndRefuseDoubleBufferingByName",
     {Selected("SelectBrush", {N(1)}, 0, kBitmap, Img::kBrush, kNo, kNo),
      Selected("SelectBrush", {N(1)}, 0, kBitmap, Img::kBrush, kNo, kNo),
      Selected("BeginDoubleBuffer", {}, kErrSelectBrushActive, kBitmap, Img::kBrush, kNo, kNo),
      Selected("BGPicToBrush", {N(2), N(1)}, kErrModifyActiveBrush, kBitmap, Img::kBrush, kNo, kNo),
      Selected("SelectMask", {N(1)}, 0, kMask, kNo, Img::kBrushMask, kNo),
      Selected("BeginDoubleBuffer", {}, kErrSelectMaskActive, kMask, kNo, Img::kBrushMask, kNo),
      Selected("SelectAlphaChannel", {N(1), N(kBrushType)}, 0, kAlpha, kNo, kNo, Img::kBrushAlpha),
      Selected("BeginDoubleBuffer", {}, kErrSelectAlphaChannelActive, kAlpha, kNo, kNo, Img::kBrushAlpha),
      AtDisplay("EndSelect", {}, 0), AtDisplay("EndSelect", {}, 0)}},
    // SELMODE_COMBO draws into the planes too. A refused selection has ended the one before.
    {"RefusedSelectionsLeaveTheDisplayAsTheOutput",
     {Selected("SelectBrush", {N(1), N(kCombo)}, 0, kBitmap, Img::kBrush, Img::kBrushMask, Img::kBrushAlpha),
      AtDisplay("SelectBrush", {N(99)}, kErrCouldNotFindBrush), AtDisplay("SelectBrush", {N(1), N(7)}, kErrWrongUsage),
      AtDisplay("SelectBrush", {}, kErrNotEnoughArguments),
      AtDisplay("SelectMask", {N(1), N(kAnimType)}, kErrNotEnoughArguments),
      AtDisplay("SelectMask", {N(1), N(kAnimType), N(1)}, kErrCouldNotFindAnim),
      AtDisplay("SelectAlphaChannel", {N(1), N(kAnimType), N(1)}, kErrCouldNotFindAnim),
      AtDisplay("SelectMask", {N(1), N(21)}, kErrWrongUsage), AtDisplay("SelectMask", {N(98)}, kErrCouldNotFindBrush)}},
    // BGPics that displays show refuse bitmap selections; the layered mode needs layers.
    {"ABGPicIsSelectedOnlyWhenNoDisplayShowsIt",
     {Selected("SelectBGPic", {N(2), N(kNormal)}, 0, kBitmap, Img::kBGPic2, kNo, kNo),
      Selected("SelectBGPic", {N(2), N(kNormal)}, 0, kBitmap, Img::kBGPic2, kNo, kNo),
      Selected("BeginDoubleBuffer", {}, kErrSelectBGPicActive, kBitmap, Img::kBGPic2, kNo, kNo),
      Selected("FreeBGPic", {N(2)}, kErrModifyOutputBGPic, kBitmap, Img::kBGPic2, kNo, kNo),
      Selected("CreateBGPic", {N(2), N(4), N(4)}, kErrModifyOutputBGPic, kBitmap, Img::kBGPic2, kNo, kNo),
      AtDisplay("SelectBGPic", {Nil(), N(kNormal)}, kErrModifyDisplayBGPic),
      Selected("SelectBGPic", {N(2), N(kCombo)}, 0, kBitmap, Img::kBGPic2, kNo, kNo),
      AtDisplay("SelectBGPic", {N(3), N(kNormal)}, kErrModifyDisplayBGPic),
      AtDisplay("SelectBGPic", {Nil(), N(kCombo)}, kErrModifyDisplayBGPic),
      AtDisplay("SelectBGPic", {N(2)}, kErrRequiresLayers), AtDisplay("SelectBGPic", {Nil()}, kErrRequiresLayers),
      AtDisplay("SelectBGPic", {N(3)}, kErrRequiresLayers),
      AtDisplay("SelectBGPic", {N(9), N(kNormal)}, kErrCouldNotFindBGPic),
      AtDisplay("SelectBGPic", {N(2), N(3)}, kErrWrongUsage)}},
    // Meanwhile there is nothing to flip or end, and nothing to select into the double buffer.
    {"ASelectionSuspendsDoubleBufferingUntilItEnds",
     {Buffered("BeginDoubleBuffer", {}, 0), Buffered("BeginDoubleBuffer", {}, kErrEndDoubleBufferingFirst),
      Selected("SelectBrush", {N(1)}, 0, kBitmap, Img::kBrush, kNo, kNo, 1),
      Selected("Flip", {}, kErrDoubleBufferingNotActive, kBitmap, Img::kBrush, kNo, kNo, 1),
      Selected("EndDoubleBuffer", {}, kErrDoubleBufferingNotActive, kBitmap, Img::kBrush, kNo, kNo, 1),
      Selected("BeginDoubleBuffer", {}, kErrSelectBrushActive, kBitmap, Img::kBrush, kNo, kNo, 1),
      Selected("SelectMask", {N(1)}, 0, kMask, kNo, Img::kBrushMask, kNo, 1), Buffered("EndSelect", {}, 0),
      Buffered("EndSelect", {}, kErrWrongUsage), Buffered("Flip", {}, 0),
      Selected("SelectBGPic", {N(2), N(kNormal)}, 0, kBitmap, Img::kBGPic2, kNo, kNo, 1),
      Buffered("SelectBrush", {N(99)}, kErrCouldNotFindBrush), AtDisplay("EndDoubleBuffer", {}, 0)}},
    {"ANewPictureEndsTheSelectionAndTheDoubleBuffer",
     {Buffered("BeginDoubleBuffer", {}, 0), Selected("SelectBrush", {N(1)}, 0, kBitmap, Img::kBrush, kNo, kNo, 1),
      AtDisplay("DisplayBGPic", {N(2)}, 0),
      Selected("SelectAlphaChannel", {N(1)}, 0, kAlpha, kNo, kNo, Img::kBrushAlpha),
      Selected("CreateBGPic", {N(4), N(8), N(4)}, 0, kAlpha, kNo, kNo, Img::kBrushAlpha),
      AtDisplay("DisplayBGPic", {N(4)}, 0)}},
};
// The generator names each test after its sequence, so the names in the table have to differ from
// one another.
INSTANTIATE_TEST_SUITE_P(Selection, SelectionStates, ::testing::ValuesIn(kOutputSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// A transition effect stops double buffering while a selection has it suspended: the selection ends too.
TEST_F(OutputDeviceTest, StoppingSuspendedDoubleBufferingEndsTheSelection) {
  MakeScene();
  // SelectBrush moves the cursor to 0, so finding 7 again at the end proves that the saved text
  // state was put back and not merely thrown away.
  d->cursorX = 7;
  Ok("BeginDoubleBuffer", {});
  Ok("SelectBrush", {N(1)});
  ASSERT_EQ(d->doubleBufferSuspended, 1);
  // Called directly, since EndDoubleBuffer refuses to work while a selection has the double buffer
  // suspended.
  ASSERT_EQ(StopDoubleBuffer(d), 0);
  EXPECT_EQ(d->outputMode, QZ_OUTPUT_MODE_DISPLAY);
  EXPECT_EQ(CurrentOutput(), d->bgpic);
  EXPECT_EQ(d->buffers->selected, nullptr);
  EXPECT_EQ(d->buffers->outBitmap, nullptr);
  EXPECT_EQ(d->doubleBuffer, 0);
  EXPECT_EQ(d->doubleBufferSuspended, 0);
  EXPECT_EQ(d->buffers->savedText.saved, 0);
  EXPECT_EQ(d->cursorX, 7);
  // The display is the plain output again, where EndSelect has nothing to do and succeeds, while
  // there is no double buffer left to end.
  EXPECT_EQ(Run("EndSelect", {}), 0);
  EXPECT_EQ(Run("EndDoubleBuffer", {}), kErrDoubleBufferingNotActive);
}

// A display cannot take the BGPic that drawing goes into, and the display of that number survives the refusal.
TEST_F(OutputDeviceTest, ADisplayCannotShowTheSelectedBGPic) {
  MakeScene();
  Ok("SelectBGPic", {N(2), N(0)});
  // Display 2 already exists and would be replaced, so the BGPic has to be checked before the old
  // display is given up.
  EXPECT_EQ(Run("CreateDisplay", {N(2), Arg{{S("bgpic"), N(2)}}}), kErrModifyOutputBGPic);
  EXPECT_NE(Display(2), nullptr);
  EXPECT_EQ(DisplayShowingBGPic(BGPic(2)), nullptr);
  Ok("EndSelect", {});
  Ok("CreateDisplay", {N(4), Arg{{S("bgpic"), N(2)}}});
  EXPECT_EQ(DisplayShowingBGPic(BGPic(2)), Display(4));
}

TEST_F(OutputDeviceTest, MakingAnotherDisplayCurrentEndsTheSelection) {
  MakeScene();
  Ok("SelectBrush", {N(1)});
  // The pointer d still means display 1, so the checks show that its own selection was ended and
  // not just that the output moved to display 2.
  Ok("SelectDisplay", {N(2)});
  EXPECT_EQ(d->outputMode, QZ_OUTPUT_MODE_DISPLAY);
  EXPECT_EQ(d->buffers->outBitmap, nullptr);
  EXPECT_EQ(CurrentOutput(), Display(2)->bgpic);
}

// What the layer engine is told when a layered selection ends.
struct LayeredEnd {
  // Static because Record is a plain function with no object to write to. The list outlives a
  // test, so it is cleared before use.
  static inline std::vector<std::pair<qzDisplay*, bool>> calls;
  static void Record(qzDisplay* display, bool refresh) { calls.emplace_back(display, refresh); }
};

// Displays get layers from the layer engine; here the display says it has them, as it will then.
TEST_F(OutputDeviceTest, ALayeredSelectionCollectsRectanglesAndHandsThemToTheLayerEngineAtItsEnd) {
  MakeScene();
  const qzCompositorHooks saved = CompositorHooks();
  // Starts as a copy, so the hooks that are not replaced keep working. The saved set goes back in
  // at the end because the hooks are shared by the whole process.
  qzCompositorHooks hooks = saved;
  hooks.endLayeredSelection = LayeredEnd::Record;
  InstallCompositorHooks(hooks);
  LayeredEnd::calls.clear();
  // Without this flag a SelectBGPic that names no mode gives kErrRequiresLayers, as the sequences
  // above show.
  d->layersOn = 1;
  qzDisplayBuffers& b = *d->buffers;

  Ok("SelectBrush", {N(1)});
  // Nil means the current display's own BGPic. Ending the brush's selection first matters here:
  // the brush had switched layersOn off, and its end has to bring the flag back before the layered
  // mode can be accepted.
  Ok("SelectBGPic", {Nil()});  // the brush's selection ends first
  EXPECT_EQ(d->outputMode, QZ_OUTPUT_MODE_BGPIC);
  EXPECT_EQ(CurrentOutput(), d->bgpic);
  // In this mode drawing has no bitmap to go into; the output record is the display's BGPic itself
  // and changed areas are collected as rectangles.
  EXPECT_EQ(b.outBitmap, nullptr);
  EXPECT_EQ(b.outMask, nullptr);
  EXPECT_EQ(b.outAlpha, nullptr);
  EXPECT_EQ(d->layersOn, 1);  // drawing becomes layers
  // The margin is the last usable column, so a width of 16 gives 15.
  EXPECT_EQ(d->marginRight, d->bgpic->displayWidth - 1);
  ASSERT_NE(b.dirtyRects.rects, nullptr);
  EXPECT_GE(b.dirtyRects.capacity, 1024);
  EXPECT_EQ(b.dirtyRects.count, 0);
  AddRectToList(&b.dirtyRects, 1, 1, 2, 2);  // what a drawing command collects
  // Selecting the current output again must not restart the list, or the rectangle collected above
  // would be lost.
  Ok("SelectBGPic", {Nil()});                // already the output: nothing changes
  EXPECT_EQ(b.dirtyRects.count, 1);
  EXPECT_EQ(Run("BeginDoubleBuffer", {}), kErrSelectBGPicActive);
  EXPECT_TRUE(LayeredEnd::calls.empty());
  Ok("EndSelect", {});
  ASSERT_EQ(LayeredEnd::calls.size(), 1u);
  EXPECT_EQ(LayeredEnd::calls[0], std::make_pair(d, true));
  EXPECT_EQ(d->outputMode, QZ_OUTPUT_MODE_DISPLAY);
  EXPECT_EQ(CurrentOutput(), d->bgpic);

  // Without refresh the engine is told so; another BGPic's end is not the display's business.
  Ok("SelectBGPic", {Nil()});
  // The argument true suppresses the refresh, so the hook receives the opposite value, false,
  // whereas the EndSelect command above led to true.
  ASSERT_EQ(EndSelectOutput(d, true), 0);
  ASSERT_EQ(LayeredEnd::calls.size(), 2u);
  EXPECT_FALSE(LayeredEnd::calls[1].second);
  // BGPic 3 belongs to display 2, which is not the current display, so that display would have to
  // be selected first.
  EXPECT_EQ(Run("SelectBGPic", {N(3)}), kErrSelectBGPicDisplayFirst);
  // BGPic 2 is shown by no display, so it can be a layered output, but its end does not reach the
  // hook and the count stays at 2.
  Ok("SelectBGPic", {N(2)});
  EXPECT_EQ(CurrentOutput(), BGPic(2));
  Ok("EndSelect", {});
  EXPECT_EQ(LayeredEnd::calls.size(), 2u);

  // Without a layer engine the collected rectangles are dropped.
  InstallCompositorHooks(qzCompositorHooks{});
  Ok("SelectBGPic", {Nil()});
  AddRectToList(&b.dirtyRects, 1, 1, 2, 2);
  Ok("EndSelect", {});
  EXPECT_EQ(b.dirtyRects.count, 0);
  InstallCompositorHooks(saved);
  // The flag was set by hand with no layers behind it, so it is cleared before the display is torn
  // down.
  d->layersOn = 0;
}

TEST_F(OutputDeviceTest, TheSelectedBrushCannotBeFreed) {
  MakeScene();
  // Selecting just the mask already makes the whole brush the output, so it cannot be freed until
  // EndSelect.
  Ok("SelectMask", {N(1)});
  EXPECT_TRUE(IsBrushCurrentOutput({1, 0}));
  EXPECT_EQ(FreeBrushById({1, 0}, true), kErrModifyActiveBrush);
  Ok("EndSelect", {});
  EXPECT_EQ(FreeBrushById({1, 0}, true), 0);
  EXPECT_EQ(Brush(1), nullptr);
}

// A text cursor and margins that differ from a fresh display's.
void SetTextState(qzDisplay* d) {
  // The values differ from what a save sets (0, 0, 0, width - 1, no layers), so both the reset and
  // the restore can be seen.
  d->cursorX = 5;
  d->cursorY = 6;
  d->marginLeft = 2;
  d->marginRight = 14;
  d->layersOn = 1;
}
void ExpectTextState(const qzDisplay* d, int32_t x, int32_t y, int32_t left, int32_t right, int32_t layers) {
  EXPECT_EQ(d->cursorX, x);
  EXPECT_EQ(d->cursorY, y);
  EXPECT_EQ(d->marginLeft, left);
  EXPECT_EQ(d->marginRight, right);
  EXPECT_EQ(d->layersOn, layers);
}

TEST_F(OutputDeviceTest, TheTextStateIsKeptOnceAndPutBack) {
  MakeScene();
  SetTextState(d);
  // Saving also prepares the display for the new output: the cursor goes to the origin, the
  // margins span the given width, here 0 to 3 for a width of 4, and the layers go off.
  SaveOutputTextState(d, QZ_OUTPUT_MODE_BITMAP, 4);
  ExpectTextState(d, 0, 0, 0, 3, 0);
  d->cursorX = 2;  // what the selected object's text moved
  // While a state is kept, a second save does nothing: the cursor stays at 2 and the right margin
  // at 3, where a width of 10 would have given 9. Saving again would overwrite the display's own
  // cursor of 5 with the object's 2, and the restore below would fail.
  SaveOutputTextState(d, QZ_OUTPUT_MODE_MASK, 10);
  ExpectTextState(d, 2, 0, 0, 3, 0);
  // Restoring brings back the first saved state and marks it as used up, which is why the second
  // call changes nothing.
  RestoreOutputTextState(d);
  ExpectTextState(d, 5, 6, 2, 14, 1);
  RestoreOutputTextState(d);  // nothing kept: nothing changes
  ExpectTextState(d, 5, 6, 2, 14, 1);
  // A layered BGPic output keeps the layers on.
  SaveOutputTextState(d, QZ_OUTPUT_MODE_BGPIC, 8);
  ExpectTextState(d, 0, 0, 0, 7, 1);
  RestoreOutputTextState(d);
  d->layersOn = 0;
}

TEST_F(OutputDeviceTest, ASelectionGivesTheTextTheObjectsWidthUntilItEnds) {
  MakeScene();
  SetTextState(d);
  // Display 1 has no real layers, so the flag is taken back before commands run on it.
  d->layersOn = 0;
  Ok("SelectBrush", {N(1)});
  ExpectTextState(d, 0, 0, 0, 3, 0);
  // The state goes back to the display and is saved again for the BGPic of width 8. If the second
  // save had caught the brush's state instead, EndSelect below would give 0, 0, 0, 3.
  Ok("SelectBGPic", {N(2), N(kNormal)});  // the brush's selection ends first
  ExpectTextState(d, 0, 0, 0, 7, 0);
  Ok("EndSelect", {});
  ExpectTextState(d, 5, 6, 2, 14, 0);
}

// A BGPic drawn into as a bitmap: the other stages after EndSelect, by how they shared the loaded one.
class DrawnBGPic : public OutputDeviceTest {
 protected:
  // BGPic 2 (8 x 4, green) with its display-size stage and its current stage made as a rescale would.
  qzBGPic* Prepare(bool ownDisplayStage, bool ownCurrentStage) {
    // A BGPic has three stages: the loaded picture, a display-size version and the current one.
    // Stages may share the same images. By default all three are expected to share; the flags give
    // the later ones separate bitmaps, filled green so that a stage that was not updated after
    // drawing stands out.
    MakeScene();
    qzBGPic* b = BGPic(2);
    if (ownDisplayStage) {
      qzBitmap* bm = AllocBitmap(16, 8);
      FillBitmapRect(bm, 0, 0, 16, 8, 0x00FF00);
      b->displaySize = {ShareBitmap(bm), nullptr, nullptr};
      b->displayWidth = 16;
      b->displayHeight = 8;
      // Sharing the display-size images is what later lets the current stage follow them.
      b->current = b->displaySize;
      b->currentWidth = 16;
      b->currentHeight = 8;
    }
    // Has to come after the block above, which would overwrite the current stage with the
    // display-size one.
    if (ownCurrentStage) {
      qzBitmap* bm = AllocBitmap(4, 2);
      FillBitmapRect(bm, 0, 0, 4, 2, 0x00FF00);
      b->current = {ShareBitmap(bm), nullptr, nullptr};
      b->currentWidth = 4;
      b->currentHeight = 2;
    }
    return b;
  }
  // Draws the left half of the loaded picture red as a drawing command would, with a mask made on the way.
  void DrawLeftHalfRed(qzBGPic* b) {
    qzBitmap* out = d->buffers->outBitmap;
    ASSERT_EQ(out, b->loaded.bitmap.get());
    FillBitmapRect(out, 0, 0, 4, 4, 0xFF0000);
    // The new mask is known to the loaded stage alone, so EndSelect has to pass it on even where
    // the bitmap is shared.
    b->loaded.mask = ShareMask(AllocMaskPlane(8, 4, 1));
    // Marks the output as drawn into. Without the mark EndSelect leaves the other stages alone, as
    // AnUntouchedSelectionLeavesTheStagesAlone checks.
    CurrentOutput()->modified = 1;
  }
  // The border is half of the bitmap's own width, so one check fits the stages of 4, 8 and 16
  // columns. The colours must match exactly, so a rescale that blended the two middle columns
  // would fail.
  static void ExpectLeftHalfRed(const qzBitmap* bm) {
    ASSERT_NE(bm, nullptr);
    for (int32_t y = 0; y < bm->height; ++y) {
      for (int32_t x = 0; x < bm->width; ++x) {
        EXPECT_EQ(ReadBitmapPixel(bm, x, y, 0), x < bm->width / 2 ? 0xFF0000u : 0x00FF00u) << x << "," << y;
      }
    }
  }
};

TEST_F(DrawnBGPic, SharedStagesTakeTheLoadedPlanes) {
  qzBGPic* b = Prepare(false, false);
  Ok("SelectBGPic", {N(2), N(kNormal)});
  DrawLeftHalfRed(b);
  Ok("EndSelect", {});
  EXPECT_EQ(b->displaySize.bitmap, b->loaded.bitmap);
  EXPECT_EQ(b->current.bitmap, b->loaded.bitmap);
  // The bitmaps were shared before the drawing, but the mask is new, so these pointers are equal
  // only if EndSelect copied them.
  EXPECT_EQ(b->displaySize.mask, b->loaded.mask);
  EXPECT_EQ(b->current.mask, b->loaded.mask);
  ExpectLeftHalfRed(b->displaySize.bitmap.get());
}

TEST_F(DrawnBGPic, AnOwnDisplaySizeStageIsRescaledAndTheCurrentStageFollowsIt) {
  qzBGPic* b = Prepare(true, false);
  // Kept for comparing addresses: the rescale has to put a new bitmap in place, not draw into the
  // old one.
  const qzBitmap* old = b->displaySize.bitmap.get();
  Ok("SelectBGPic", {N(2), N(kNormal)});
  DrawLeftHalfRed(b);
  Ok("EndSelect", {});
  ASSERT_NE(b->displaySize.bitmap.get(), old);
  EXPECT_NE(b->displaySize.bitmap, b->loaded.bitmap);
  EXPECT_EQ(b->displaySize.bitmap->width, 16);
  EXPECT_EQ(b->displaySize.bitmap->height, 8);
  ASSERT_NE(b->displaySize.mask, nullptr);
  // The 8-column mask is scaled to 16 along with the picture.
  EXPECT_EQ(b->displaySize.mask->width, 16);
  ExpectLeftHalfRed(b->displaySize.bitmap.get());
  EXPECT_EQ(b->current.bitmap, b->displaySize.bitmap);
  EXPECT_EQ(b->current.mask, b->displaySize.mask);
}

TEST_F(DrawnBGPic, AnOwnCurrentStageIsRescaledToItsOwnSize) {
  qzBGPic* b = Prepare(true, true);
  Ok("SelectBGPic", {N(2), N(kNormal)});
  DrawLeftHalfRed(b);
  Ok("EndSelect", {});
  ExpectLeftHalfRed(b->displaySize.bitmap.get());
  // This stage had its own size before, so it must be scaled to 4 x 2 and not start sharing the
  // display-size bitmap.
  ASSERT_NE(b->current.bitmap, b->displaySize.bitmap);
  EXPECT_EQ(b->current.bitmap->width, 4);
  EXPECT_EQ(b->current.bitmap->height, 2);
  ExpectLeftHalfRed(b->current.bitmap.get());
}

TEST_F(DrawnBGPic, AnUntouchedSelectionLeavesTheStagesAlone) {
  qzBGPic* b = Prepare(true, false);
  const qzBitmap* old = b->displaySize.bitmap.get();
  Ok("SelectBGPic", {N(2), N(kNormal)});
  Ok("EndSelect", {});
  EXPECT_EQ(b->displaySize.bitmap.get(), old);
}

TEST_F(DrawnBGPic, EndingTheSelectionWhileDoubleBufferingIsSuspendedStillUpdatesTheStages) {
  qzBGPic* b = Prepare(true, false);
  Ok("BeginDoubleBuffer", {});
  Ok("SelectBGPic", {N(2), N(kNormal)});
  DrawLeftHalfRed(b);
  Ok("EndSelect", {});
  // Both effects of EndSelect are checked: the double buffer is active again with its back bitmap
  // as the target, and the drawn picture still reached the display-size stage.
  EXPECT_EQ(d->doubleBuffer, 1);
  EXPECT_EQ(d->buffers->outBitmap, d->buffers->back.get());
  ExpectLeftHalfRed(b->displaySize.bitmap.get());
  Ok("EndDoubleBuffer", {});
}

TEST_F(DrawnBGPic, WhatWasDrawnShowsWhenTheBGPicIsDisplayed) {
  qzBGPic* b = Prepare(false, false);
  Ok("SelectBGPic", {N(2), N(kNormal)});
  DrawLeftHalfRed(b);
  b->loaded.mask.reset();  // an opaque picture: the window is not shaped
  Ok("EndSelect", {});
  Ok("DisplayBGPic", {N(2)});
  EXPECT_EQ(Window(d), Rgb(b->loaded.bitmap.get()));
  // The first check compares the window with the drawn picture, this one with what the display
  // composes, so the two paths must agree.
  EXPECT_EQ(Window(d), ComposedRgb(d));
}

// A 2 x 2 brush of four colours with the top-right pixel hidden by its mask.
qzBrush* FourColourBrush(int32_t number, uint32_t key) {
  // The colours go in row by row: index 1 lands at x = 1, y = 0 and index 2 at x = 0, y = 1. The
  // bit cleared below belongs to index 1, the pixel coloured 0x445566.
  qzBrush* brush = MakeBrush(number, 2, 2, 0, true, false, key);
  const uint32_t colours[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
  for (int i = 0; i < 4; ++i) WriteBitmapPixel(brush->bitmap.get(), i % 2, i / 2, colours[i], 0);
  SetMaskBit(brush->mask->data, brush->mask->bytesPerRow, 1, 0, 0);
  return brush;
}

TEST_F(OutputDeviceTest, BrushToBGPicCopiesTheImagesAndTheColourKey) {
  MakeScene();
  const qzBrush* brush = FourColourBrush(4, 0x445566);
  Ok("BrushToBGPic", {N(4), N(5)});
  // A numbered target returns nothing to the script; the Nil case below leaves one value, the
  // handle, on the stack.
  EXPECT_EQ(VmGetTop(L), 0);
  qzBGPic* b = BGPic(5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->displayWidth, 2);
  EXPECT_EQ(b->displayHeight, 2);
  EXPECT_EQ(b->transparentColor, 0x445566);
  EXPECT_NE(b->loaded.bitmap, brush->bitmap);  // a copy
  EXPECT_EQ(Rgb(b->loaded.bitmap.get()), Rgb(brush->bitmap.get()));
  ASSERT_NE(b->loaded.mask, nullptr);
  // Reading the hidden pixel and a visible one shows that the mask was copied and not just
  // created.
  EXPECT_EQ(MaskBit(b->loaded.mask->data, b->loaded.mask->bytesPerRow, 1, 0), 0);
  EXPECT_EQ(MaskBit(b->loaded.mask->data, b->loaded.mask->bytesPerRow, 0, 1), 1);
  EXPECT_EQ(b->displaySize.bitmap, b->loaded.bitmap);
  // Nil gives an automatic BGPic, returned; a brush without a key gives a BGPic without one.
  MakeBrush(6, 3, 1, 0x0A0B0C, false, true);
  Ok("BrushToBGPic", {N(6), Nil()});
  ASSERT_EQ(VmGetTop(L), 1);
  qzBGPic* automatic = nullptr;
  // An automatic object has number 0 and is identified by its handle, which the script receives as
  // light userdata.
  ASSERT_EQ(FindBGPic({0, reinterpret_cast<uintptr_t>(VmToUserdata(L, 1))}, &automatic, 0), 0);
  // BGPics mark a missing colour key with -1 and brushes with QZ_NOTRANSPARENCY, so the conversion
  // has to translate the value in both directions.
  EXPECT_EQ(automatic->transparentColor, -1);
  EXPECT_NE(automatic->loaded.alpha, nullptr);
  EXPECT_EQ(automatic->loaded.mask, nullptr);
  // A missing brush leaves the BGPic of that number alone.
  EXPECT_EQ(Run("BrushToBGPic", {N(99), N(5)}), kErrCouldNotFindBrush);
  EXPECT_EQ(BGPic(5), b);
}

TEST_F(OutputDeviceTest, BGPicToBrushCopiesTheDisplaySizeStage) {
  MakeScene();
  qzBGPic* b = BGPic(2);
  qzBitmap* bm = AllocBitmap(3, 2);
  FillBitmapRect(bm, 0, 0, 3, 2, 0x123456);
  // The display-size stage gets 3 x 2 pixels and another colour while the loaded stage stays 8 x 4
  // and green, so the brush shows which of them was copied.
  b->displaySize = {ShareBitmap(bm), nullptr, nullptr};
  b->displayWidth = 3;
  b->displayHeight = 2;
  b->transparentColor = 0x00FF00;
  MakeBrush(7, 1, 1, 0, false, false);  // replaced
  const int before = CountBrushes();
  Ok("BGPicToBrush", {N(2), N(7)});
  // The count is unchanged because the new brush 7 takes the place of the old one.
  EXPECT_EQ(CountBrushes(), before);
  const qzBrush* brush = Brush(7);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->width, 3);
  EXPECT_EQ(brush->height, 2);
  EXPECT_EQ(brush->transparentColor, 0x00FF00u);
  EXPECT_NE(brush->bitmap, b->displaySize.bitmap);
  EXPECT_EQ(Rgb(brush->bitmap.get()), std::vector<uint32_t>(6, 0x123456));
  // A BGPic without a key gives a brush with NOTRANSPARENCY; Nil an automatic brush.
  Ok("BGPicToBrush", {N(3), Nil()});
  ASSERT_EQ(VmGetTop(L), 1);
  qzBrush* automatic = nullptr;
  ASSERT_EQ(FindBrush({0, reinterpret_cast<uintptr_t>(VmToUserdata(L, 1))}, &automatic, 0), 0);
  EXPECT_EQ(automatic->transparentColor, QZ_NOTRANSPARENCY);
  // BGPic 3 has 6 x 6 pixels, hence 36 blue ones.
  EXPECT_EQ(Rgb(automatic->bitmap.get()), std::vector<uint32_t>(36, 0x0000FF));
  EXPECT_EQ(Run("BGPicToBrush", {N(9), N(7)}), kErrCouldNotFindBGPic);
  EXPECT_EQ(Brush(7), brush);
}

TEST_F(OutputDeviceTest, CreateTexturedBGPicTilesTheBrush) {
  MakeScene();
  const qzBrush* brush = FourColourBrush(4, QZ_NOTRANSPARENCY);
  Ok("CreateTexturedBGPic", {N(6), N(4), N(5), N(3)});
  const qzBGPic* b = BGPic(6);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->displayWidth, 5);
  ASSERT_EQ(b->displayHeight, 3);
  // The brush's mask is not carried over, so the pixel it hides appears in the texture as well.
  // Tiling repeats the 2 x 2 brush from the top left corner; x = 4, y = 2 shows its first pixel
  // again.
  EXPECT_EQ(b->loaded.mask, nullptr);
  EXPECT_EQ(b->transparentColor, -1);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(ReadBitmapPixel(b->loaded.bitmap.get(), x, y, 0), ReadBitmapPixel(brush->bitmap.get(), x % 2, y % 2, 0))
          << x << "," << y;
  // Without a size: the current output's; a size below 1 and a missing brush are refused.
  Ok("CreateTexturedBGPic", {N(7), N(4)});
  EXPECT_EQ(BGPic(7)->displayWidth, 16);
  EXPECT_EQ(BGPic(7)->displayHeight, 8);
  EXPECT_EQ(Run("CreateTexturedBGPic", {N(8), N(4), N(0), N(3)}), kErrWidthHeightMustBePositive);
  EXPECT_EQ(Run("CreateTexturedBGPic", {N(8), N(99)}), kErrCouldNotFindBrush);
  // Neither refused call may leave a BGPic 8 behind.
  EXPECT_EQ(BGPic(8), nullptr);
}

TEST_F(OutputDeviceTest, BrushesAreFoundByNumberOrHandle) {
  qzObjectId automatic = QZ_AUTOMATIC_ID;
  qzBrush* made = nullptr;
  ASSERT_EQ(AddBrush(&automatic, 2, 2, nullptr, ShareBitmap(AllocBitmap(2, 2)), QZ_NOTRANSPARENCY, {}, {}, &made), 0);
  // AddBrush writes the handle back into the id, and the handle is the brush's address, so the
  // same id can be used to find and free it.
  EXPECT_EQ(automatic.handle, reinterpret_cast<uintptr_t>(made));
  qzBrush* found = nullptr;
  ASSERT_EQ(FindBrush(automatic, &found, 0), 0);
  EXPECT_EQ(found, made);
  qzBrush* numbered = MakeBrush(3, 1, 1, 0, false, false);
  numbered->locked = 1;
  // A lock refuses lookups that announce a change, and freeing as well.
  EXPECT_EQ(FindBrush({3, 0}, &found, QZ_FIND_MODIFY), kErrObjectLocked);
  EXPECT_EQ(FreeBrushById({3, 0}, true), kErrObjectLocked);
  // Unlocked first, so the next error can come from the detached state alone.
  numbered->locked = 0;
  numbered->detached = 1;
  // A detached brush is hidden from ordinary lookups as if it did not exist, and the error state
  // names its number; QZ_FIND_DETACHED finds it all the same.
  EXPECT_EQ(FindBrush({3, 0}, &found, 0), kErrCouldNotFindBrush);
  EXPECT_EQ(gErrorState.number, 3);
  ASSERT_EQ(FindBrush({3, 0}, &found, QZ_FIND_DETACHED), 0);
  EXPECT_EQ(found, numbered);
  // An unknown handle gives a different error from an unknown number.
  EXPECT_EQ(FindBrush({0, 1234}, &found, 0), kErrObjectNotFound);
  EXPECT_EQ(CountBrushes(), 2);  // detached ones count
  // The second argument decides whether a missing brush counts as an error.
  EXPECT_EQ(FreeBrushById({5, 0}, false), 0);
  EXPECT_EQ(FreeBrushById({5, 0}, true), kErrCouldNotFindBrush);
  EXPECT_EQ(FreeBrushById(automatic, true), 0);
  // The one left is brush 3, still detached.
  EXPECT_EQ(CountBrushes(), 1);
  // A brush waiting for its bitmap keeps its pending pixels until it goes.
  qzMemoryPtr<uint32_t> pending = AllocArray<uint32_t>(4, true);
  qzObjectId id{8, 0};
  // The brush takes over the four pending pixels, one for each of its 2 x 2, and the caller's
  // pointer is null afterwards. It has no bitmap yet.
  ASSERT_EQ(AddBrush(&id, 2, 2, &pending, {}, QZ_NOTRANSPARENCY, {}, {}, &made), 0);
  EXPECT_EQ(pending, nullptr);
  EXPECT_NE(made->pendingARGB, nullptr);
  // Removes the detached brush 3 and the brush that still waits for its bitmap, so the check in
  // TearDown finds an empty list.
  FreeAllBrushes();
  EXPECT_EQ(CountBrushes(), 0);
}

}  // namespace
