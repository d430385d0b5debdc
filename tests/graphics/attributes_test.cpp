// GetAttribute: which kind answers which attribute (a sweep of every served type against every attribute id), the
// answers that are worked out rather than read from a field, the order in which the errors come, each kind's own
// not-found message, and the object-count report.
#include "graphics/attributes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/async_draw.h"
#include "graphics/display.h"
#include "graphics/display_fixture.h"
#include "libs/events/event_engine.h"
#include "platform/audio_backend.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/messages.h"
#include "runtime/road/option_tags.h"
#include "sound/audio_engine.h"
#include "text/fonts.h"

namespace {

using Arg = DisplayArg;

// A kind as the script sees it: its type number, an id that names a live object (or any id for kinds that cannot
// have objects yet), the code a listed attribute gives when there is no live object (0: there is one), and the
// attributes it answers, by constant name. The font group is written out where it belongs.
struct KindRow {
  int32_t type;
  ScriptValue id;
  int missingCode;
  std::vector<std::string> attrs;
};

#define FONT_ATTRS \
  "ATTRFONTASCENDER", "ATTRFONTDESCENDER", "ATTRFONTNAME", "ATTRFONTSIZE", "ATTRFONTSCALABLE", "ATTRFONTAA"

const std::vector<KindRow>& Kinds() {
  static const std::vector<KindRow> kinds = {
      {1,
       N(3),
       0,
       {"ATTRWIDTH", "ATTRHEIGHT", "ATTRTRANSPARENTCOLOR", "ATTRLAYERS", "ATTRHASMASK", "ATTRHASALPHA",
        "ATTRCLIPREGION", "ATTRCOUNT"}},
      {2, N(1), 0, {"ATTRTYPE", "ATTRDURATION", "ATTRPITCH", "ATTRPOSITION", "ATTRCOUNT"}},
      {3, N(1), 0, {"ATTRWIDTH", "ATTRHEIGHT", "ATTRTRANSPARENTCOLOR", "ATTRHASMASK", "ATTRHASALPHA", "ATTRCOUNT"}},
      {4,
       N(1),
       kErrCouldNotFindAnim,
       {"ATTRWIDTH", "ATTRHEIGHT", "ATTRTRANSPARENTCOLOR", "ATTRNUMFRAMES", "ATTRHASMASK", "ATTRHASALPHA",
        "ATTRFRAMEDELAY", "ATTRCOUNT"}},
      {8, N(1), kErrCouldNotFindTextObject, {"ATTRWIDTH", "ATTRHEIGHT", FONT_ATTRS, "ATTRTEXT", "ATTRCOUNT"}},
      {21, N(1), 0, {"ATTRWIDTH",      "ATTRHEIGHT",         "ATTRMAXWIDTH",    "ATTRMAXHEIGHT",    "ATTRBGPIC",
                     "ATTRLAYERS",     "ATTRXPOS",           "ATTRYPOS",        "ATTRCURSORX",      "ATTRCURSORY",
                     "ATTRBORDERLEFT", "ATTRBORDERTOP",      "ATTRBORDERRIGHT", "ATTRBORDERBOTTOM", "ATTRHOSTWIDTH",
                     "ATTRHOSTHEIGHT", "ATTRHOSTDEPTH",      FONT_ATTRS,        "ATTRPOINTER",      "ATTRSTATE",
                     "ATTRACTIVE",     "ATTRSCALEMODE",      "ATTRSCALEWIDTH",  "ATTRSCALEHEIGHT",  "ATTRBORDERLESS",
                     "ATTRFIXED",      "ATTRSIZEABLE",       "ATTRNOHIDE",      "ATTRNOMODESWITCH", "ATTRNOCLOSE",
                     "ATTRTITLE",      "ATTRMARGINLEFT",     "ATTRMARGINRIGHT", "ATTROUTPUTDEVICE", "ATTRDOUBLEBUFFER",
                     "ATTRMASKMODE",   "ATTRALPHAINTENSITY", "ATTRCOUNT",       "ATTRMODE"}},
      {22,
       N(1),
       kErrRequiresLayers,
       {"ATTRWIDTH", "ATTRHEIGHT", "ATTRXPOS", "ATTRYPOS", "ATTRTYPE", "ATTRVISIBLE", "ATTRLAYERID", "ATTRLAYERS",
        "ATTRGROUP", "ATTRNUMFRAMES", "ATTRCURFRAME", "ATTRFRAMEDELAY", FONT_ATTRS, "ATTRTEXT"}},
      {32,
       N(1),
       kErrCouldNotFindSprite,
       {"ATTRWIDTH", "ATTRHEIGHT", "ATTRTRANSPARENTCOLOR", "ATTRNUMFRAMES", "ATTRXPOS", "ATTRYPOS", "ATTRCURFRAME",
        "ATTRHASMASK", "ATTRHASALPHA", "ATTRONSCREEN", "ATTRCOUNT"}},
      {33,
       N(1),
       kErrCouldNotFindMusic,
       {"ATTRTYPE", "ATTRDURATION", "ATTRPITCH", "ATTRPOSITION", "ATTRBITRATE", "ATTRFORMAT", "ATTRCOUNT"}},
      {35, N(5), 0, {"ATTRWIDTH", "ATTRHEIGHT", "ATTRXPOS", "ATTRYPOS", "ATTRCOUNT"}},
      {36, N(2), 0, {"ATTRWIDTH", "ATTRHEIGHT", "ATTRTYPE", "ATTRCOUNT"}},
      {37, Nil(), 0, {"ATTRTYPE", "ATTRNUMFRAMES", "ATTRCURFRAME", "ATTRCOUNT"}},  // the handle of the fake
      {39, N(1), 0, {"ATTRSIZE", "ATTRCOUNT"}},
      {40, S("onkeydown"), 0, {"ATTRFUNCTION", "ATTRUSERDATA"}},
      {41, N(1), 0, {"ATTRFUNCTION", "ATTRUSERDATA", "ATTRDURATION"}},
      {42, N(1), 0, {"ATTRFUNCTION", "ATTRUSERDATA", "ATTRDURATION"}},
      {43, N(1), kErrCouldNotFindFont, {FONT_ATTRS, "ATTRCOUNT"}},
      {44, N(1), 0, {"ATTRMODE", "ATTRCOUNT"}},
      {45, N(1), 0, {"ATTRCOUNT"}},
  };
  return kinds;
}
#undef FONT_ATTRS

// A transition effect of ten frames that has drawn three.
intptr_t TenFrameNotify(int command, void*, void*) {
  if (command == QZ_ADN_FRAME_COUNT) return 10;
  if (command == QZ_ADN_CURRENT_FRAME) return 3;
  return 0;
}
void NoRelease(void*, uint32_t) {}

// A script function for the timers: it does nothing.
int Idle(qzVmState*) { return 0; }

class AttributeTest : public DisplayFixture {
 protected:
  // Samples answer their position only while the audio engine runs: a device the test drives, never a real one.
  void SetUp() override {
    DisplayFixture::SetUp();
    savedAudio = qz::SetAudioBackend(std::make_unique<qz::ManualAudioBackend>(48000));
    AddCommand("idle", Idle);
    filePath = ::testing::TempDir() + "attributes_file_" + std::to_string(getpid());
    std::FILE* f = std::fopen(filePath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("twelve bytes", f);
    std::fclose(f);
  }
  void TearDown() override {
    DisplayFixture::TearDown();  // closes the file and takes the audio engine down
    qz::SetAudioBackend(std::move(savedAudio));
    std::remove(filePath.c_str());
  }

  // SetInterval or SetTimeout with the idle function, and userdata when given.
  int Timer(const char* command, const ScriptValue& id, int32_t ms, const ScriptValue* userdata = nullptr) {
    VmSetTop(L, 0);
    PushGlobalFunction(L, command);
    PushValue(id);
    PushGlobalFunction(L, "idle");
    VmPushNumber(L, ms);
    if (userdata) PushValue(*userdata);
    return VmProtectedCall(L, userdata ? 4 : 3, -1, 0);
  }

  // The value of a script constant, read the way a script names it.
  double Const(const std::string& name) {
    double value = -1;
    const std::string text = "#" + name;
    EXPECT_EQ(ParseConstantName(L, text.c_str(), nullptr, nullptr, &value), 0) << name;
    return value;
  }
  int32_t Attr(const std::string& name) { return static_cast<int32_t>(Const(name)); }

  // Display 1 (20 x 10, current, open) shows its own picture; BGPic 3 (6 x 4) is shown by none; brush 1 (4 x 3)
  // has a mask; clip region 5 is a 4 x 2 box at (1, 2); pointer image 2 is the busy pointer; a ten-frame effect
  // draws on display 1.
  void MakeScene() {
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(20)}, {S("height"), N(10)}, {S("title"), S("Caf\xe9 attributes")}}});
    Ok("OpenDisplay", {N(1)});
    Ok("CreateBGPic", {N(3), N(6), N(4), N(0x0000FF)});
    Ok("CreateBrush", {N(1), N(4), N(3), N(0xFF0000), Arg{{S("mask"), N(1)}}});
    Ok("CreateClipRegion", {N(5), N(14), N(1), N(2), N(4), N(2)});
    Ok("CreatePointer", {N(2), N(36), N(1)});
    d = Display(1);
    ASSERT_NE(d, nullptr);
    qzAsyncDrawCallbacks callbacks;
    callbacks.step = [](void*, uint32_t*) { return 0; };
    callbacks.release = NoRelease;
    callbacks.notify = TenFrameNotify;
    ASSERT_EQ(AddAsyncDraw(QZ_ADF_FX, callbacks, nullptr, &asyncHandle), 0);
    // Sample 1 (8 frames at 8000 Hz) with the engine running; memory block 1 of 16 bytes; interval 1 every 100 ms
    // and timeout 1 after 500 ms; file 1 open for reading; one directory handle.
    ASSERT_EQ(InitAudio(64), 0);
    ASSERT_EQ(Run("CreateSample", {N(1),
                                   Arg{{N(0), N(1)},
                                       {N(1), N(2)},
                                       {N(2), N(3)},
                                       {N(3), N(4)},
                                       {N(4), N(5)},
                                       {N(5), N(6)},
                                       {N(6), N(7)},
                                       {N(7), N(8)}},
                                   N(8000)}),
              0);
    Ok("AllocMem", {N(1), N(16)});
    ASSERT_EQ(Timer("setinterval", N(1), 100), 0);
    ASSERT_EQ(Timer("settimeout", N(1), 500), 0);
    Ok("OpenFile", {N(1), S(filePath), N(Const("MODE_READ"))});
    Ok("OpenDirectory", {N(1), S(::testing::TempDir())});
  }

  // GetAttribute's status; its results stay on the stack. The ASYNCDRAW kind's nil id is the fake effect's handle.
  int Get(int32_t type, const ScriptValue& id, int32_t attr) {
    return GetWith(
        type,
        [&] {
          if (type == 37 && id.kind == ScriptValue::kNil) VmPushPointer(L, reinterpret_cast<void*>(asyncHandle));
          else PushValue(id);
        },
        attr);
  }
  int GetWith(int32_t type, const std::function<void()>& pushId, int32_t attr) {
    VmSetTop(L, 0);
    VmPushString(L, "getattribute");
    VmGetTable(L, kVmGlobalsIndex);
    VmPushNumber(L, type);
    pushId();
    VmPushNumber(L, attr);
    return VmProtectedCall(L, 3, -1, 0);
  }
  // A query expected to answer one number.
  double Number(int32_t type, const ScriptValue& id, const std::string& attr) {
    EXPECT_EQ(Get(type, id, Attr(attr)), 0) << attr;
    EXPECT_EQ(VmGetTop(L), 1) << attr;
    EXPECT_EQ(VmType(L, 1), kVmTagNumber) << attr;
    return VmToNumber(L, 1);
  }
  std::string Text(int32_t type, const ScriptValue& id, const std::string& attr) {
    EXPECT_EQ(Get(type, id, Attr(attr)), 0) << attr;
    EXPECT_EQ(VmGetTop(L), 1) << attr;
    EXPECT_EQ(VmType(L, 1), kVmTagString) << attr;
    return StringAt(1);
  }
  // Every result as a number (an object reference without a handle is its number).
  std::vector<double> Numbers() {
    std::vector<double> v;
    for (int i = 1; i <= VmGetTop(L); ++i) v.push_back(VmToNumber(L, i));
    return v;
  }

  qzDisplay* d = nullptr;
  uintptr_t asyncHandle = 0;
  std::string filePath;
  std::unique_ptr<qz::AudioBackend> savedAudio;
};

TEST_F(AttributeTest, EveryServedKindAnswersExactlyItsListedAttributes) {
  MakeScene();
  for (const KindRow& kind : Kinds()) {
    std::set<int32_t> listed;
    for (const std::string& name : kind.attrs) listed.insert(Attr(name));
    for (int32_t attr = 0; attr <= 64; ++attr) {
      SCOPED_TRACE("type " + std::to_string(kind.type) + ", attribute " + std::to_string(attr));
      const int rc = Get(kind.type, kind.id, attr);
      if (!listed.count(attr)) {
        EXPECT_EQ(rc, kErrUnknownAttribute);
      } else if (kind.missingCode && attr != Attr("ATTRCOUNT")) {
        EXPECT_EQ(rc, kind.missingCode);
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_GE(VmGetTop(L), 1);
      }
    }
  }
}

TEST_F(AttributeTest, UnservedTypesAreWrongUsageWhateverTheAttribute) {
  MakeScene();
  std::set<int32_t> served;
  for (const KindRow& kind : Kinds()) served.insert(kind.type);
  std::vector<int32_t> types = {-1, 1000, 64, 100};
  for (int32_t t = 0; t <= 50; ++t)
    if (!served.count(t)) types.push_back(t);
  ASSERT_NE(std::find(types.begin(), types.end(), 7), types.end());
  for (int32_t type : types) {
    SCOPED_TRACE("type " + std::to_string(type));
    for (int32_t attr : {0, 60, 77}) EXPECT_EQ(Get(type, N(1), attr), kErrWrongUsage);
  }
}

TEST_F(AttributeTest, TheAttributeIsJudgedBeforeTheObjectAndCountReadsNoId) {
  MakeScene();
  EXPECT_EQ(Get(3, N(99), 77), kErrUnknownAttribute);  // neither brush 99 nor attribute 77
  EXPECT_EQ(Get(3, N(99), Attr("ATTRTITLE")), kErrUnknownAttribute);
  EXPECT_EQ(Get(3, N(99), Attr("ATTRWIDTH")), kErrCouldNotFindBrush);
  // ATTRCOUNT answers without a lookup, so brush 0 need not exist and the id need not even be one.
  Ok("CreateBrush", {N(2), N(1), N(1), N(0)});
  EXPECT_EQ(Number(3, N(0), "ATTRCOUNT"), 2);
  EXPECT_EQ(Number(3, S("not an id"), "ATTRCOUNT"), 2);
  EXPECT_EQ(Number(21, N(77), "ATTRCOUNT"), 1);
  EXPECT_EQ(Number(1, N(77), "ATTRCOUNT"), 2);  // BGPic 3 and the display's own
  EXPECT_EQ(Number(35, N(77), "ATTRCOUNT"), 1);
  EXPECT_EQ(Number(36, N(77), "ATTRCOUNT"), 1);
  EXPECT_EQ(Number(37, N(77), "ATTRCOUNT"), 1);
  for (int32_t type : {2, 39, 44, 45}) EXPECT_EQ(Number(type, N(77), "ATTRCOUNT"), 1) << type;
  for (int32_t type : {4, 8, 32, 33, 43}) EXPECT_EQ(Number(type, N(1), "ATTRCOUNT"), 0) << type;
  // The object's argument is read as its kind reads it: a text is no object reference.
  EXPECT_EQ(Get(3, S("x"), Attr("ATTRWIDTH")), kErrNumberExpectedInArgument);
}

TEST_F(AttributeTest, ArgumentCountIsThreeOrFour) {
  MakeScene();
  EXPECT_EQ(Run("GetAttribute", {N(3), N(1)}), kErrNotEnoughArguments);
  EXPECT_EQ(Run("GetAttribute", {N(3), N(1), N(0), N(1), N(1)}), kErrTooManyArguments);
  EXPECT_EQ(Run("GetAttribute", {N(3), N(1), N(0), N(1)}), 0);
  EXPECT_EQ(Run("GetAttribute", {N(3), N(1), N(0), S("x")}), kErrNumberExpectedInArgument);
}

// The answers that are worked out from more than one field.
TEST_F(AttributeTest, DisplayGeometryThatIsComputed) {
  MakeScene();
  d->borderLeft = 3;
  d->borderWidth = 10;  // left + right
  d->borderTop = 20;
  d->borderHeight = 25;  // top + bottom
  const double screenW = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH);
  const double screenH = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
  ASSERT_GT(screenW, 0);
  EXPECT_EQ(Number(21, N(1), "ATTRBORDERLEFT"), 3);
  EXPECT_EQ(Number(21, N(1), "ATTRBORDERRIGHT"), 7);
  EXPECT_EQ(Number(21, N(1), "ATTRBORDERTOP"), 20);
  EXPECT_EQ(Number(21, N(1), "ATTRBORDERBOTTOM"), 5);
  EXPECT_EQ(Number(21, N(1), "ATTRMAXWIDTH"), screenW - 10);
  EXPECT_EQ(Number(21, N(1), "ATTRMAXHEIGHT"), screenH - 25);
  EXPECT_EQ(Number(21, N(1), "ATTRHOSTWIDTH"), screenW);
  EXPECT_EQ(Number(21, N(1), "ATTRHOSTHEIGHT"), screenH);
  // Without scaling the scale size is the display's own.
  EXPECT_EQ(Number(21, N(1), "ATTRSCALEWIDTH"), 20);
  EXPECT_EQ(Number(21, N(1), "ATTRSCALEHEIGHT"), 10);
  EXPECT_EQ(Number(21, N(1), "ATTRSCALEMODE"), Const("SCALEMODE_NONE"));
  EXPECT_EQ(Number(21, N(1), "ATTRMODE"), Const("SCALEMODE_NONE"));
  // Number 0 is the current display.
  EXPECT_EQ(Number(21, N(0), "ATTRWIDTH"), 20);
  EXPECT_EQ(Number(21, N(0), "ATTRSTATE"), Const("DISPSTATE_OPEN"));
}

TEST_F(AttributeTest, AnAutoScaledDisplayAnswersItsScaleSizeAndModeAsScaleMode) {
  Ok("CreateDisplay", {N(4), Arg{{S("width"), N(20)},
                                 {S("height"), N(10)},
                                 {S("scalemode"), N(1)},
                                 {S("scalewidth"), N(60)},
                                 {S("scaleheight"), N(30)}}});
  EXPECT_EQ(Number(21, N(4), "ATTRSCALEMODE"), Const("SCALEMODE_AUTO"));
  EXPECT_EQ(Number(21, N(4), "ATTRMODE"), Const("SCALEMODE_AUTO"));
  EXPECT_EQ(Number(21, N(4), "ATTRSCALEWIDTH"), 60);
  EXPECT_EQ(Number(21, N(4), "ATTRSCALEHEIGHT"), 30);
  EXPECT_EQ(Number(21, N(4), "ATTRWIDTH"), 20);
  EXPECT_EQ(Number(21, N(4), "ATTRSTATE"), Const("DISPSTATE_CLOSED"));
}

TEST_F(AttributeTest, OutputDeviceInEachOfItsStates) {
  MakeScene();
  const int32_t attr = Attr("ATTROUTPUTDEVICE");
  // The display itself.
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{21, 1, 0}));
  // A selected brush's mask.
  Ok("SelectMask", {N(1)});
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{3, 1, 28}));
  Ok("EndSelect", {});
  Ok("CreateBrush", {N(2), N(2), N(2), N(0), Arg{{S("alphachannel"), N(1)}}});
  Ok("SelectMask", {N(2)});
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{3, 2, 28}));
  Ok("EndSelect", {});
  Ok("SelectAlphaChannel", {N(2)});
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{3, 2, 30}));
  Ok("EndSelect", {});
  // A BGPic drawn into as a bitmap.
  Ok("SelectBGPic", {N(3), N(0)});
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{1, 3, 3}));
  Ok("EndSelect", {});
  // Double buffering.
  Ok("BeginDoubleBuffer", {});
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{38, 0, 0}));
  Ok("EndDoubleBuffer", {});
  // A BGPic drawn into as layers, on a display with layers.
  d->layersOn = 1;
  Ok("SelectBGPic", {N(3), N(2)});
  ASSERT_EQ(Get(21, N(0), attr), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{1, 3, 0}));
  Ok("EndSelect", {});
  d->layersOn = 0;
}

TEST_F(AttributeTest, DoubleBufferingCountsAsOnWhileASelectionSuspendsIt) {
  MakeScene();
  EXPECT_EQ(Number(21, N(1), "ATTRDOUBLEBUFFER"), 0);
  Ok("BeginDoubleBuffer", {});
  EXPECT_EQ(Number(21, N(1), "ATTRDOUBLEBUFFER"), 1);
  Ok("SelectBrush", {N(1)});
  ASSERT_TRUE(d->doubleBufferSuspended);
  EXPECT_EQ(Number(21, N(1), "ATTRDOUBLEBUFFER"), 1);
  ASSERT_EQ(Get(21, N(1), Attr("ATTROUTPUTDEVICE")), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{3, 1, 3}));
  Ok("EndSelect", {});
  Ok("EndDoubleBuffer", {});
  EXPECT_EQ(Number(21, N(1), "ATTRDOUBLEBUFFER"), 0);
}

TEST_F(AttributeTest, BGPicClipRegionIsTheOneActiveOnTheCurrentOutput) {
  MakeScene();
  EXPECT_EQ(Number(1, N(3), "ATTRCLIPREGION"), 0);
  Ok("SetClipRegion", {N(5)});
  // BGPic 3 is not the output; the answer is the output's region all the same.
  EXPECT_EQ(Number(1, N(3), "ATTRCLIPREGION"), 5);
  Ok("SelectBGPic", {N(3), N(0)});
  EXPECT_EQ(Number(1, N(3), "ATTRCLIPREGION"), 0);
  Ok("SetClipRegion", {N(5)});
  EXPECT_EQ(Number(1, N(3), "ATTRCLIPREGION"), 5);
  Ok("EndSelect", {});
  Ok("SetClipRegion", {N(0)});
  EXPECT_EQ(Number(1, N(3), "ATTRCLIPREGION"), 0);
}

TEST_F(AttributeTest, ObjectFieldsAsTheScriptSeesThem) {
  MakeScene();
  EXPECT_EQ(Number(1, N(3), "ATTRWIDTH"), 6);
  EXPECT_EQ(Number(1, N(3), "ATTRHEIGHT"), 4);
  EXPECT_EQ(Number(1, N(3), "ATTRTRANSPARENTCOLOR"), Const("NOTRANSPARENCY"));
  EXPECT_EQ(Number(1, N(3), "ATTRHASMASK"), 0);
  EXPECT_EQ(Number(3, N(1), "ATTRWIDTH"), 4);
  EXPECT_EQ(Number(3, N(1), "ATTRHASMASK"), 1);
  EXPECT_EQ(Number(3, N(1), "ATTRHASALPHA"), 0);
  EXPECT_EQ(Number(3, N(1), "ATTRTRANSPARENTCOLOR"), 0xAFC0DE);  // the key CreateBrush gives a masked brush
  Ok("CreateBrush", {N(2), N(1), N(1), N(0)});
  EXPECT_EQ(Number(3, N(2), "ATTRTRANSPARENTCOLOR"), Const("NOTRANSPARENCY"));
  EXPECT_EQ(Number(35, N(5), "ATTRXPOS"), 1);
  EXPECT_EQ(Number(35, N(5), "ATTRYPOS"), 2);
  EXPECT_EQ(Number(35, N(5), "ATTRWIDTH"), 4);
  EXPECT_EQ(Number(35, N(5), "ATTRHEIGHT"), 2);
  // The display's picture is its own BGPic, an automatic one.
  ASSERT_EQ(Get(21, N(1), Attr("ATTRBGPIC")), 0);
  EXPECT_EQ(VmToUserdata(L, 1), reinterpret_cast<void*>(d->bgpic->id.handle));
}

TEST_F(AttributeTest, PointerImagesAndAsynchronousDrawings) {
  MakeScene();
  EXPECT_EQ(Number(36, N(2), "ATTRTYPE"), Const("STDPTR_BUSY"));
  EXPECT_EQ(Number(36, N(2), "ATTRWIDTH"), qzosGetAttr(nullptr, QZOS_ATTR_POINTERWIDTH));
  EXPECT_EQ(Number(36, N(2), "ATTRHEIGHT"), qzosGetAttr(nullptr, QZOS_ATTR_POINTERHEIGHT));
  // The display's pointer: 0 for the standard one, else the image's reference.
  EXPECT_EQ(Number(21, N(1), "ATTRPOINTER"), 0);
  Ok("SetPointer", {N(2)});
  EXPECT_EQ(Number(21, N(1), "ATTRPOINTER"), 2);
  // Freed while the display shows it: anonymous and gone for the script, but still the display's.
  Ok("FreePointer", {N(2)});
  EXPECT_EQ(Get(36, N(2), Attr("ATTRTYPE")), kErrCouldNotFindPointerImage);
  EXPECT_EQ(Number(36, N(0), "ATTRCOUNT"), 0);
  ASSERT_EQ(Get(21, N(1), Attr("ATTRPOINTER")), 0);
  EXPECT_EQ(VmType(L, 1), kVmTagPointer);
  // The effect answers its frames through its notify routine.
  EXPECT_EQ(Number(37, Nil(), "ATTRTYPE"), Const("ADF_FX"));
  EXPECT_EQ(Number(37, Nil(), "ATTRNUMFRAMES"), 10);
  EXPECT_EQ(Number(37, Nil(), "ATTRCURFRAME"), 3);
  EXPECT_EQ(Get(37, N(1), Attr("ATTRTYPE")), kErrCouldNotFindAsyncDraw);
  // Without a notify routine both are 0.
  qzAsyncDrawCallbacks quiet;
  quiet.release = NoRelease;
  uintptr_t handle = 0;
  ASSERT_EQ(AddAsyncDraw(QZ_ADF_MOVEOBJECT, quiet, nullptr, &handle), 0);
  EXPECT_EQ(GetWith(
                37, [&] { VmPushPointer(L, reinterpret_cast<void*>(handle)); }, Attr("ATTRNUMFRAMES")),
            0);
  EXPECT_EQ(Numbers(), (std::vector<double>{0}));
  EXPECT_EQ(GetWith(
                37, [&] { VmPushPointer(L, reinterpret_cast<void*>(handle)); }, Attr("ATTRTYPE")),
            0);
  EXPECT_EQ(Numbers(), (std::vector<double>{1}));
}

TEST_F(AttributeTest, TitleAndFontOfADisplay) {
  MakeScene();
  EXPECT_EQ(Text(21, N(1), "ATTRTITLE"), "Caf\xe9 attributes");
  const qzFont* font = GetCurrentFont();
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(Text(21, N(1), "ATTRFONTNAME"), font->name);
  EXPECT_EQ(Number(21, N(1), "ATTRFONTSIZE"), font->size);
  EXPECT_EQ(Number(21, N(1), "ATTRFONTASCENDER"), font->baseline);
  EXPECT_EQ(Number(21, N(1), "ATTRFONTDESCENDER"), font->height - font->baseline);
  EXPECT_GT(font->height - font->baseline, 0);
  EXPECT_EQ(Number(21, N(1), "ATTRFONTSCALABLE"), font->scalable ? 1 : 0);
  EXPECT_EQ(Number(21, N(1), "ATTRFONTAA"), font->antialias ? 1 : 0);
}

TEST_F(AttributeTest, EventHandlersAreFoundByNameInAnyCase) {
  MakeScene();
  // A function and a userdata value kept in the registry, as InstallEventHandler keeps them.
  VmPushString(L, "the handler");
  const int function = VmCreateReference(L, kVmRegistryIndex);
  VmPushString(L, "its userdata");
  const int userdata = VmCreateReference(L, kVmRegistryIndex);
  d->handlers[0] = {function, userdata};  // "onkeydown"
  EXPECT_EQ(Text(40, S("OnKeyDown"), "ATTRFUNCTION"), "the handler");
  EXPECT_EQ(Text(40, S("ONKEYDOWN"), "ATTRUSERDATA"), "its userdata");
  EXPECT_EQ(Number(40, S("onkeyup"), "ATTRFUNCTION"), 0);
  EXPECT_EQ(Number(40, S("onMidMouseUp"), "ATTRUSERDATA"), 0);
  for (const char* sound : {"onsampleloop", "OnSampleEnd", "onmusicend", "onarexx"})
    EXPECT_EQ(Number(40, S(sound), "ATTRFUNCTION"), 0) << sound;
  // The sound events' handlers are the event library's global slots, whichever display is current.
  SoundSlots()[QZ_SOUND_SAMPLEEND] = {function, userdata};
  EXPECT_EQ(Text(40, S("onSampleEnd"), "ATTRFUNCTION"), "the handler");
  EXPECT_EQ(Text(40, S("ONSAMPLEEND"), "ATTRUSERDATA"), "its userdata");
  EXPECT_EQ(Number(40, S("onsampleloop"), "ATTRFUNCTION"), 0);
  SoundSlots()[QZ_SOUND_SAMPLEEND] = {-1, -1};
  EXPECT_EQ(Get(40, S("onkeydow"), Attr("ATTRFUNCTION")), kErrUnknownTag);
  EXPECT_EQ(FormatErrorMessage(L, kErrUnknownTag, nullptr, nullptr), "Unknown tag \"onkeydow\"!");
  EXPECT_EQ(Get(40, B(true), Attr("ATTRFUNCTION")), kErrStringExpectedInArgument);
  d->handlers[0] = {-1, -1};
  VmReleaseReference(L, kVmRegistryIndex, function);
  VmReleaseReference(L, kVmRegistryIndex, userdata);
}

struct ErrorCase {
  int32_t type;
  ScriptValue id;
  const char* attr;
  int code;
  const char* message;
};

TEST_F(AttributeTest, EachKindReportsAMissingObjectWithItsOwnMessage) {
  MakeScene();
  const std::vector<ErrorCase> cases = {
      {1, N(77), "ATTRWIDTH", kErrCouldNotFindBGPic, "Could not find BGPic 77!"},
      {2, N(77), "ATTRTYPE", kErrCouldNotFindSample, "Could not find sample 77!"},
      {3, N(77), "ATTRWIDTH", kErrCouldNotFindBrush, "Could not find brush 77!"},
      {4, N(77), "ATTRWIDTH", kErrCouldNotFindAnim, "Could not find anim 77!"},
      {8, N(77), "ATTRTEXT", kErrCouldNotFindTextObject, "Could not find text object 77!"},
      {21, N(77), "ATTRWIDTH", kErrCouldNotFindDisplay, "Could not find display 77!"},
      {22, N(1), "ATTRWIDTH", kErrRequiresLayers, "This function requires enabled layers!"},
      {22, S("name"), "ATTRWIDTH", kErrRequiresLayers, "This function requires enabled layers!"},
      {32, N(77), "ATTRXPOS", kErrCouldNotFindSprite, "Could not find sprite 77!"},
      {33, N(77), "ATTRFORMAT", kErrCouldNotFindMusic, "Could not find music 77!"},
      {35, N(77), "ATTRWIDTH", kErrCouldNotFindClipRegion, "Could not find clip region 77!"},
      {36, N(77), "ATTRWIDTH", kErrCouldNotFindPointerImage, "Could not find pointer image 77!"},
      {37, N(77), "ATTRTYPE", kErrCouldNotFindAsyncDraw, "Could not find async draw function 77!"},
      {39, N(77), "ATTRSIZE", kErrCouldNotFindMemoryBlock, "Could not find memory block 77!"},
      {40, S("onnothing"), "ATTRFUNCTION", kErrUnknownTag, "Unknown tag \"onnothing\"!"},
      {41, N(77), "ATTRDURATION", kErrCouldNotFindIntervalFunction, "Could not find interval function 77!"},
      {42, N(77), "ATTRFUNCTION", kErrCouldNotFindTimeoutFunction, "Could not find timeout function 77!"},
      {43, N(77), "ATTRFONTNAME", kErrCouldNotFindFont, "Could not find font 77!"},
      {44, N(77), "ATTRMODE", kErrCouldNotFindFileHandle, "Could not find file handle 77!"},
      {3, N(77), "ATTRSIZE", kErrUnknownAttribute, "Unknown attribute specified!"},
      {7, N(77), "ATTRWIDTH", kErrWrongUsage, "Wrong usage/parameters for this command!\nRead the documentation!"},
      {22, B(true), "ATTRWIDTH", kErrStringOrNumberExpectedInArgument, "String or number expected in argument 2!"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.attr);
    EXPECT_EQ(Get(c.type, c.id, Attr(c.attr)), c.code);
    EXPECT_EQ(FormatErrorMessage(L, c.code, nullptr, nullptr), c.message);
  }
}

// A handle that names no object gives the general message, for every kind that takes object references.
TEST_F(AttributeTest, AHandleThatNamesNothingIsRequestedObjectNotFound) {
  MakeScene();
  int dummy = 0;
  for (const KindRow& kind : Kinds()) {
    if (kind.type == 22 || kind.type == 40 || kind.type == 45) continue;  // no object references
    EXPECT_EQ(GetWith(
                  kind.type, [&] { VmPushPointer(L, &dummy); }, Attr(kind.attrs.front())),
              kErrObjectNotFound)
        << kind.type;
  }
}

// The sound library's getter answers samples and musics; a stand-in getter shows the shapes it can answer in.
int FakeSoundGetter(void*, uint32_t tag, uintptr_t address) {
  auto* q = reinterpret_cast<qzAttributeQuery*>(address);
  if (q->number != 9) return 0;
  static const char kFormat[] = "Ogg Vorbis";
  switch (tag) {
    case 8: q->number = 2; return 1;
    case 17:
      q->number = 1500;
      q->handle = static_cast<uintptr_t>(intptr_t{-1});
      return 1;
    case 18: q->handle = reinterpret_cast<uintptr_t>(kFormat); return 1;
    case 20: q->number = 128; return 1;
    default: return 0;
  }
}

TEST_F(AttributeTest, SamplesAndMusicAreAnsweredByTheSoundGetter) {
  ASSERT_EQ(AddGetOptionHandler(FakeSoundGetter), 0);
  EXPECT_EQ(Number(2, N(9), "ATTRTYPE"), 2);
  ASSERT_EQ(Get(2, N(9), Attr("ATTRPOSITION")), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{1500, -1}));
  EXPECT_EQ(Text(33, N(9), "ATTRFORMAT"), "Ogg Vorbis");
  EXPECT_EQ(Number(33, N(9), "ATTRBITRATE"), 128);
  EXPECT_EQ(Get(2, N(9), Attr("ATTRDURATION")), kErrCouldNotFindSample);
  EXPECT_EQ(Get(33, N(8), Attr("ATTRFORMAT")), kErrCouldNotFindMusic);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindMusic, nullptr, nullptr), "Could not find music 8!");
}

// A library above the graphics core fills in its kind by installing a source; taking it away restores not found.
TEST_F(AttributeTest, AnInstalledSourceAnswersForItsKind) {
  static const int32_t kRecord = 42;
  qzAttrSource source;
  source.lookup = [](const qzAttrQuery& q, const void** record) -> int {
    if (q.id.number != 6) return kErrCouldNotFindMemoryBlock;
    *record = &kRecord;
    return 0;
  };
  source.count = [] { return int32_t{1}; };
  source.get = [](const qzAttrQuery&, const void* record, qzAttrValue* out) {
    *out = static_cast<double>(*static_cast<const int32_t*>(record));
    return 0;
  };
  InstallAttributeSource(QZ_OBJECT_MEMORY, source);
  EXPECT_EQ(Number(39, N(6), "ATTRSIZE"), 42);
  EXPECT_EQ(Number(39, N(6), "ATTRCOUNT"), 1);
  EXPECT_EQ(Get(39, N(6), Attr("ATTRWIDTH")), kErrUnknownAttribute);
  RemoveAttributeSource(QZ_OBJECT_MEMORY);
  EXPECT_EQ(Get(39, N(6), Attr("ATTRSIZE")), kErrCouldNotFindMemoryBlock);
  EXPECT_EQ(Number(39, N(6), "ATTRCOUNT"), 0);
}

TEST_F(AttributeTest, ObjectCountReportHasALineForEveryCountingKind) {
  MakeScene();
  Ok("CreateBrush", {N(2), N(1), N(1), N(0)});
  const std::string report = ReportObjectCounts();
  EXPECT_EQ(report,
            "BGPIC: 2\nSAMPLE: 1\nBRUSH: 2\nANIM: 0\nTEXTOBJECT: 0\nDISPLAY: 1\nSPRITE: 0\nMUSIC: 0\n"
            "CLIPREGION: 1\nPOINTER: 1\nASYNCDRAW: 1\nMEMORY: 1\nFONT: 0\nFILE: 1\nDIRECTORY: 1\n");
}

// The answers of the kinds that the libraries above the graphics core keep.
TEST_F(AttributeTest, IntervalsAndTimeoutsAnswerTheirFunctionUserdataAndPeriod) {
  MakeScene();
  EXPECT_EQ(Number(41, N(1), "ATTRDURATION"), 100);
  EXPECT_EQ(Number(42, N(1), "ATTRDURATION"), 500);
  ASSERT_EQ(Get(41, N(1), Attr("ATTRFUNCTION")), 0);
  EXPECT_EQ(VmType(L, 1), kVmTagFunction);
  EXPECT_EQ(Number(41, N(1), "ATTRUSERDATA"), 0);  // none given
  const ScriptValue userdata = S("ticks");
  ASSERT_EQ(Timer("setinterval", N(2), 40, &userdata), 0);
  EXPECT_EQ(Text(41, N(2), "ATTRUSERDATA"), "ticks");
  // ChangeInterval restarts the timer at the new period; the interval keeps answering the one it was made with.
  Ok("ChangeInterval", {N(2), N(75)});
  EXPECT_EQ(Number(41, N(2), "ATTRDURATION"), 40);
  // An interval is no timeout, and a cleared one is gone.
  EXPECT_EQ(Get(42, N(2), Attr("ATTRDURATION")), kErrCouldNotFindTimeoutFunction);
  Ok("ClearInterval", {N(2)});
  EXPECT_EQ(Get(41, N(2), Attr("ATTRFUNCTION")), kErrCouldNotFindIntervalFunction);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindIntervalFunction, nullptr, nullptr),
            "Could not find interval function 2!");
  Ok("ClearTimeout", {N(1)});
  EXPECT_EQ(Get(42, N(1), Attr("ATTRUSERDATA")), kErrCouldNotFindTimeoutFunction);
  // A timer made with Nil is named by its handle.
  ASSERT_EQ(Timer("settimeout", Nil(), 250), 0);
  ASSERT_EQ(VmType(L, 1), kVmTagPointer);
  void* handle = VmToUserdata(L, 1);
  ASSERT_EQ(GetWith(
                42, [&] { VmPushPointer(L, handle); }, Attr("ATTRDURATION")),
            0);
  EXPECT_EQ(Numbers(), (std::vector<double>{250}));
}

TEST_F(AttributeTest, FilesAnswerTheirOpenModeAndDirectoriesAreCounted) {
  MakeScene();
  EXPECT_EQ(Number(44, N(1), "ATTRMODE"), Const("MODE_READ"));
  Ok("OpenFile", {N(2), S(filePath), N(Const("MODE_READWRITE"))});
  EXPECT_EQ(Number(44, N(2), "ATTRMODE"), Const("MODE_READWRITE"));
  EXPECT_EQ(Number(44, N(0), "ATTRCOUNT"), 2);
  Ok("CloseFile", {N(2)});
  EXPECT_EQ(Get(44, N(2), Attr("ATTRMODE")), kErrCouldNotFindFileHandle);
  EXPECT_EQ(Number(44, N(0), "ATTRCOUNT"), 1);
  Ok("OpenDirectory", {N(2), S(::testing::TempDir())});
  EXPECT_EQ(Number(45, N(0), "ATTRCOUNT"), 2);
  Ok("CloseDirectory", {N(1)});
  EXPECT_EQ(Number(45, N(0), "ATTRCOUNT"), 1);
}

TEST_F(AttributeTest, MemoryBlocksAnswerTheirSize) {
  MakeScene();
  EXPECT_EQ(Number(39, N(1), "ATTRSIZE"), 16);
  Ok("AllocMem", {N(1), N(70000)});  // the number names the new block
  EXPECT_EQ(Number(39, N(1), "ATTRSIZE"), 70000);
  EXPECT_EQ(Number(39, N(0), "ATTRCOUNT"), 1);
  Ok("FreeMem", {N(1)});
  EXPECT_EQ(Get(39, N(1), Attr("ATTRSIZE")), kErrCouldNotFindMemoryBlock);
  EXPECT_EQ(Number(39, N(0), "ATTRCOUNT"), 0);
}

TEST_F(AttributeTest, SamplesAnswerThroughTheSoundLibrary) {
  MakeScene();
  EXPECT_EQ(Number(2, N(1), "ATTRTYPE"), Const("MONO8"));
  EXPECT_EQ(Number(2, N(1), "ATTRPITCH"), 8000);
  EXPECT_EQ(Number(2, N(1), "ATTRDURATION"), 1);  // 8 frames at 8000 Hz
  // Not playing: position and passes are both -1.
  ASSERT_EQ(Get(2, N(1), Attr("ATTRPOSITION")), 0);
  EXPECT_EQ(Numbers(), (std::vector<double>{-1, -1}));
  EXPECT_EQ(Get(2, N(2), Attr("ATTRPITCH")), kErrCouldNotFindSample);
  EXPECT_EQ(FormatErrorMessage(L, kErrCouldNotFindSample, nullptr, nullptr), "Could not find sample 2!");
  Ok("FreeSample", {N(1)});
  EXPECT_EQ(Number(2, N(0), "ATTRCOUNT"), 0);
  EXPECT_EQ(Get(2, N(1), Attr("ATTRTYPE")), kErrCouldNotFindSample);
}

}  // namespace
