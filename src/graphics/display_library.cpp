// The "display" library: its command and constants tables, the display table reader and the handlers, which read
// and check the arguments and call the display core.
#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "graphics/display.h"
#include "graphics/placement.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"
#include "vm/number.h"
#include "vm/object.h"

namespace {

// Pushes table[key]; the caller pops it.
int PushField(qzVmState* L, int table, const char* key) {
  // The table index must be absolute, since the key pushed here would shift a negative one. One
  // value is left on the stack whatever its type, nil included.
  VmPushString(L, key);
  VmGetTable(L, table);
  return VmType(L, -1);
}

// A flag key: present sets (non-zero, true) or clears its bit.
void ReadFlag(qzVmState* L, int table, const char* key, uint32_t bit, uint32_t* flags) {
  // An absent key leaves the bit as the caller had it, so a table given for an existing display
  // changes just the flags it names.
  const int type = PushField(L, table, key);
  if (type != kVmTagNil) {
    bool on = false;
    // A numeric string counts as its number: "1" sets the bit and "0" clears it.
    if (type == kVmTagBoolean) on = VmToBoolean(L, -1);
    else if (type == kVmTagNumber || (type == kVmTagString && VmIsNumber(L, -1))) on = VmToNumber(L, -1) != 0;
    else {
      // The value is popped first because GetFieldInt looks the key up again by itself.
      VmSetTop(L, -2);
      int32_t unused = 0;
      GetFieldInt(L, table, key, &unused);  // raises the type error with the key
    }
    if (on) *flags |= bit;
    else *flags &= ~bit;
  }
  VmSetTop(L, -2);
}

// A list of region tables from index 0 up to the first nil; at most QZ_DISPLAY_MAX_REGIONS.
int ReadRegions(qzVmState* L, int table, const char* key, qzRegion* given, int32_t* count, int32_t* givenFlag) {
  // Without the key, count and flag stay untouched and the display keeps its regions. An empty
  // table is different: it gives n = 0 and so replaces them with none.
  if (PushField(L, table, key) == kVmTagNil) {
    VmSetTop(L, -2);
    return 0;
  }
  if (VmType(L, -1) != kVmTagTable) {
    VmSetTop(L, -2);
    return kErrWrongUsage;
  }
  // Absolute index of the list; setting the top to list - 1 drops the list and whatever lies above
  // it, so each exit leaves the stack as it was found.
  const int list = VmGetTop(L);
  // Entries are gathered here first, so a bad one further on leaves the caller's regions
  // unchanged.
  qzRegion read[QZ_DISPLAY_MAX_REGIONS];
  int n = 0;
  // n is both the index read and the count so far: with entries at 0, 1 and 3 the loop stops at 2
  // and the last one is ignored.
  for (;; ++n) {
    VmRawGetIndex(L, list, n);
    if (VmType(L, -1) == kVmTagNil) {
      VmSetTop(L, -2);
      break;
    }
    // The limit is tested after the nil test, so a list of exactly QZ_DISPLAY_MAX_REGIONS entries
    // passes, while one more is refused before it could be written past the end of read.
    if (n == QZ_DISPLAY_MAX_REGIONS || VmType(L, -1) != kVmTagTable) {
      VmSetTop(L, list - 1);
      return kErrWrongUsage;
    }
    const int r = VmGetTop(L);
    // The type may be left out: 14 is preset, and it is also the one value the check below
    // accepts.
    int32_t type = 14;
    GetFieldInt(L, r, "type", &type);
    qzRegion region{type, 0, 0, 0, 0};
    if (!GetFieldInt(L, r, "x", &region.x) || !GetFieldInt(L, r, "y", &region.y) ||
        !GetFieldInt(L, r, "width", &region.width) || !GetFieldInt(L, r, "height", &region.height)) {
      VmSetTop(L, list - 1);
      return kErrNotEnoughArguments;
    }
    VmSetTop(L, -2);
    if (type != 14 || region.x < 0 || region.y < 0 || region.width < 1 || region.height < 1) {
      VmSetTop(L, list - 1);
      return kErrWrongUsage;
    }
    read[n] = region;
  }
  VmSetTop(L, list - 1);
  *count = n;
  *givenFlag = n > 0;
  // Just the first n entries are overwritten; what lies beyond them is old data, so readers must
  // go by the count.
  std::memcpy(given, read, sizeof(qzRegion) * static_cast<size_t>(n));
  return 0;
}

// Reads a display table into the settings; the BGPic it names goes to *bgpic.
int ParseDisplayTable(qzVmState* L, int table, qzDisplaySettings* s, bool creating, qzBGPic** bgpic,
                      bool* scaleSizeGiven) {
  // Fields go straight into s as they are read, so an error leaves it half changed. Callers must
  // pass a copy or a new record, not the live display.
  if (int rc = ReadRegions(L, table, "dragregion", s->dragRegionsGiven, &s->dragCount, &s->dragGiven)) return rc;
  if (int rc = ReadRegions(L, table, "sizeregion", s->sizeRegionsGiven, &s->sizeCount, &s->sizeGiven)) return rc;
  static constexpr struct {
    const char* key;
    uint32_t bit;
  } kFlags[] = {{"borderless", QZ_DISPLAY_BORDERLESS},
                {"sizeable", QZ_DISPLAY_SIZEABLE},
                {"fixed", QZ_DISPLAY_FIXED},
                {"nohide", QZ_DISPLAY_NOHIDE},
                {"nomodeswitch", QZ_DISPLAY_NOMODESWITCH},
                {"smoothscale", QZ_DISPLAY_SMOOTHSCALE},
                {"active", QZ_DISPLAY_ACTIVE},
                {"hidepointer", QZ_DISPLAY_HIDEPOINTER},
                {"usequartz", QZ_DISPLAY_USEQUARTZ},
                {"noclose", QZ_DISPLAY_NOCLOSE}};
  for (const auto& f : kFlags) ReadFlag(L, table, f.key, f.bit, &s->flags);
  GetFieldInt(L, table, "x", &s->x);
  GetFieldInt(L, table, "y", &s->y);
  GetFieldUnsigned(L, table, "color", &s->color);
  bool found = false;
  // A given zero is refused because 0 in the settings means that there is no scale size, which is
  // what IsAutoScaled and IsLayerScaled test for. Negative values pass here and are resolved at
  // the end.
  if (GetFieldInt(L, table, "scalewidth", &s->scaleWidth, &found) && s->scaleWidth == 0) return kErrWrongUsage;
  if (found) *scaleSizeGiven = true;
  if (GetFieldInt(L, table, "scaleheight", &s->scaleHeight, &found) && s->scaleHeight == 0) return kErrWrongUsage;
  if (found) *scaleSizeGiven = true;
  int32_t mode = 0;
  if (GetFieldInt(L, table, "scalemode", &mode)) {
    // Both bits are cleared first so that at most one scale mode is set. This must come after the
    // scale sizes are read: mode 0 wipes them, even those from the same table.
    s->flags &= ~(QZ_DISPLAY_SCALEAUTO | QZ_DISPLAY_SCALELAYER);
    if (mode == 1) s->flags |= QZ_DISPLAY_SCALEAUTO;
    else if (mode == 2) s->flags |= QZ_DISPLAY_SCALELAYER;
    else if (mode == 0) s->scaleWidth = s->scaleHeight = 0;
    else return kErrWrongUsage;
  }
  qzObjectId id;
  if (GetFieldObjectRef(L, table, "bgpic", &id)) {
    qzBGPic* b = nullptr;
    if (int rc = FindBGPic(id, &b, 0)) return rc;
    const qzDisplay* shower = DisplayShowingBGPic(b);
    // A new display can't take a picture that any display shows. An existing one may name a
    // picture already shown only if the current display is the one showing it.
    if (shower && (creating || shower != CurrentDisplay())) return kErrOneBGPicForMultipleDisplays;
    *bgpic = b;
    s->width = b->displayWidth;
    s->height = b->displayHeight;
  }
  // A new display with a given picture takes the picture's size, and width and height in the table
  // are ignored. In the other cases they are read last and override the size set so far.
  if (!*bgpic || !creating) {
    if (GetFieldInt(L, table, "width", &s->width) && s->width < 1) return kErrWrongUsage;
    if (GetFieldInt(L, table, "height", &s->height) && s->height < 1) return kErrWrongUsage;
  }
  if (PushField(L, table, "title") != kVmTagNil) {
    const bool text = VmType(L, -1) == kVmTagString;
    // The length is measured before copying, so that a title that is too long is refused rather
    // than cut.
    const size_t length = text ? VmStrLen(L, -1) : 0;
    VmSetTop(L, -2);
    if (!text) {
      char unused[1];
      GetFieldStringInto(L, table, "title", unused);  // raises the type error with the key
    }
    if (length > 255) return kErrWrongUsage;
    GetFieldStringInto(L, table, "title", s->title);
  } else {
    VmSetTop(L, -2);
  }
  // A negative scale size is a percentage of the display's; 64 bits, so that no value overflows on the way.
  const auto percent = [](int32_t size, int32_t scale) {
    // A width of 640 with a scale of -50 gives 640 * 50 / 100 = 320; fractions are dropped.
    const int64_t v = int64_t{size} * -int64_t{scale} / 100;
    return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
  };
  // This has to wait until width and height are final. The result is no longer negative, so a
  // later call without the key doesn't convert it again.
  if (s->scaleWidth < 0) s->scaleWidth = percent(s->width, s->scaleWidth);
  if (s->scaleHeight < 0) s->scaleHeight = percent(s->height, s->scaleHeight);
  // The mode fields are derived from the flag bits on each call, so the two agree even when the
  // table has no scalemode.
  s->autoScale = (s->flags & QZ_DISPLAY_SCALEAUTO) ? 1 : 0;
  s->layerScale = (s->flags & QZ_DISPLAY_SCALELAYER) ? 1 : 0;
  s->smooth = (s->flags & QZ_DISPLAY_SMOOTHSCALE) ? 1 : 0;
  return 0;
}

// Callers must test rc before they use the display returned.
qzDisplay* FindDisplayArg(qzVmState* L, int index, int* rc) {
  qzDisplay* display = nullptr;
  *rc = FindDisplay(GetObjectRef(L, index), &display);
  return display;
}

int CreateDisplay(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 1, 2);
  bool automatic = false;
  qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  qzDisplaySettings settings;
  InitDisplaySettings(&settings);
  qzDisplayCreateOptions options;
  // An explicit nil counts as no table, and the defaults stand.
  if (n >= 2 && VmType(L, 2) != kVmTagNil) {
    VmCheckTable(L, 2);
    if (int rc = ParseDisplayTable(L, 2, &settings, true, &options.bgpic, &options.scaleSizeGiven)) return rc;
    // These two bits are collected in a word of their own because they are creation options; they
    // don't enter settings.flags.
    uint32_t extra = 0;
    ReadFlag(L, 2, "hidden", QZ_DISPLAY_HIDDEN, &extra);
    ReadFlag(L, 2, "layers", QZ_DISPLAY_LAYERS, &extra);
    options.hidden = extra & QZ_DISPLAY_HIDDEN;
    options.layers = extra & QZ_DISPLAY_LAYERS;
    GetFieldInt(L, 2, "private1", &options.private1);
    GetFieldInt(L, 2, "private2", &options.private2);
    GetFieldInt(L, 2, "private3", &options.private3);
  }
  if (int rc = CreateDisplayCore(&id, settings, options, nullptr, L)) return rc;
  // An automatic id, written back by CreateDisplayCore, is the command's one result; a script that
  // chose the number gets none.
  if (!automatic) return 0;
  PushObjectRef(L, id);
  return 1;
}

int FreeDisplay(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  int rc = 0;
  qzDisplay* display = FindDisplayArg(L, 1, &rc);
  return rc ? rc : FreeDisplayCore(display, L);
}

int OpenDisplay(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  int rc = 0;
  qzDisplay* display = FindDisplayArg(L, 1, &rc);
  if (rc) return rc;
  const bool noSelect = VmOptNumber(L, 2, 0) != 0;
  if (display->state != QZ_DISPSTATE_CLOSED) return kErrWrongUsage;
  // The window is opened before the display is made current, so a failed open leaves the current
  // display as it was.
  if (int e = OpenDisplayWindow(display, (display->flags & QZ_DISPLAY_ACTIVE) ? 1 : 0)) return e;
  if (!noSelect) MakeDisplayCurrent(display);
  return 0;
}

int CloseDisplay(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  int rc = 0;
  qzDisplay* display = FindDisplayArg(L, 1, &rc);
  if (rc) return rc;
  // Any state but closed will do, so a minimized display can be closed too. The record stays and
  // can be opened again.
  if (display->state == QZ_DISPSTATE_CLOSED) return kErrWrongUsage;
  CloseDisplayWindow(display);
  return 0;
}

int SelectDisplay(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  int rc = 0;
  qzDisplay* display = FindDisplayArg(L, 1, &rc);
  if (rc) return rc;
  const bool noActivate = VmOptNumber(L, 2, 0) != 0;
  // Selecting the current display does nothing at all: its running selection isn't ended and its
  // window isn't activated.
  if (display == CurrentDisplay()) return 0;
  MakeDisplayCurrent(display);
  // A closed or minimized display can still become current; its window is just not activated.
  if (display->state == QZ_DISPSTATE_OPEN && !noActivate) qzosActivateWindow(display);
  return 0;
}

// width, height [, {x, y, smooth} or smooth]: sizes are numbers or "N%" of the picture's.
int ChangeDisplaySize(qzVmState* L) {
  const int n = VmGetTop(L);
  CheckArgCount(L, 2, 3);
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->bgpic) return kErrWrongUsage;
  const qzBGPic* bgpic = display->bgpic;
  // With a picture 640 wide, "50%" gives 320. Sizes below 1 are left for ChangeDisplaySizeCore to
  // resolve or refuse.
  const int32_t width = qzDoubleToInt32Clamped(GetNumberOrPercentArg(L, 1, bgpic->displayWidth, true, nullptr));
  const int32_t height = qzDoubleToInt32Clamped(GetNumberOrPercentArg(L, 2, bgpic->displayHeight, true, nullptr));
  // Without x and y the window is centred, not kept in place, and smooth defaults to the display's
  // own setting.
  int32_t x = QZ_POS_CENTER, y = QZ_POS_CENTER;
  uint32_t smooth = display->smooth ? 1 : 0;
  if (n >= 3 && VmType(L, 3) != kVmTagNil) {
    if (VmType(L, 3) == kVmTagTable) {
      GetFieldInt(L, 3, "x", &x);
      GetFieldInt(L, 3, "y", &y);
      ReadFlag(L, 3, "smooth", 1, &smooth);
    } else {
      smooth = VmCheckNumber(L, 3) != 0 ? 1 : 0;
    }
  }
  return ChangeDisplaySizeCore(display, width, height, x, y, static_cast<int>(smooth));
}

// mode [, width, height]: DISPMODE_WINDOWED, or DISPMODE_FULLSCREEN at a size of at least 1 x 1.
int ChangeDisplayMode(qzVmState* L) {
  CheckArgCount(L, 1, 3);
  const int32_t mode = qzDoubleToInt32Clamped(VmCheckNumber(L, 1));
  if (mode == 1) return SwitchDisplayMode(L, 0, 0, 0);
  if (mode != 2) return kErrWrongUsage;
  // The second count check makes the size compulsory for full screen only; the windowed mode
  // ignores any size given.
  CheckArgCount(L, 3, 3);
  const int32_t width = qzDoubleToInt32Clamped(VmCheckNumber(L, 2));
  const int32_t height = qzDoubleToInt32Clamped(VmCheckNumber(L, 3));
  if (width < 1 || height < 1) return kErrWrongUsage;
  return SwitchDisplayMode(L, 1, width, height);
}

int SetDisplayAttributes(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmCheckTable(L, 1);
  qzDisplay* display = CurrentDisplay();
  if (!display) return kErrWrongUsage;
  // The table is read into a scratch copy; the display changes only when all of it is good.
  qzDisplaySettings next = *display;
  // The scratch copy starts from the picture's display size, so absent width and height keep that
  // size and percentage scale sizes refer to it.
  next.width = display->bgpic->displayWidth;
  next.height = display->bgpic->displayHeight;
  qzBGPic* bgpic = nullptr;
  bool scaleSizeGiven = false;
  if (int rc = ParseDisplayTable(L, 1, &next, false, &bgpic, &scaleSizeGiven)) return rc;
  return SetDisplayAttributesCore(display, next, bgpic, false);
}

int SetTitle(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  size_t length = 0;
  const char* title = VmCheckString(L, 1, &length);
  qzDisplay* display = CurrentDisplay();
  // Both tests come before the copy: 255 bytes is the longest title, with its closing zero at
  // title[255].
  if (length > 255 || !display) return kErrWrongUsage;
  std::memcpy(display->title, title, length);
  display->title[length] = '\0';
  // A closed display has no window to rename, so its title is only stored.
  if (display->state != QZ_DISPSTATE_CLOSED) qzosSetWindowTitle(display);
  return 0;
}

int MoveDisplay(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int32_t x = qzDoubleToInt32Clamped(VmCheckNumber(L, 1));
  const int32_t y = qzDoubleToInt32Clamped(VmCheckNumber(L, 2));
  qzDisplay* display = CurrentDisplay();
  if (!display) return kErrWrongUsage;
  MoveDisplayCore(display, x, y);
  return 0;
}

int HideDisplay(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  // No check for a current display is needed, as MinimizeDisplay answers a null one with
  // kErrWrongUsage.
  return MinimizeDisplay(CurrentDisplay(), true);
}

int ShowDisplay(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return MinimizeDisplay(CurrentDisplay(), false);
}

int ActivateDisplay(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  int rc = 0;
  qzDisplay* display = FindDisplayArg(L, 1, &rc);
  if (rc) return rc;
  // A minimized display is refused as well as a closed one. Activating a window here doesn't make
  // its display current.
  if (display->state != QZ_DISPSTATE_OPEN) return kErrWrongUsage;
  qzosActivateWindow(display);
  return 0;
}

}  // namespace

// A const table is local to its source file by default; extern makes it visible to others. The
// null row marks its end.
extern const qzCommand gDisplayCommands[] = {
#include "graphics/display_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDisplayConstants[] = {
#include "graphics/display_constants.inc"
    {nullptr, nullptr, 0}};

int OpenDisplayLibrary(qzVmState* L) {
  // The mutex comes first: if it can't be made, no hook is installed and no command registered.
  if (int rc = CreateDisplayListMutex()) return rc;
  // A window the user resized: the pump has stored its new size in the display, which follows with its picture
  // (or, auto-scaled, with its scale size).
  qzosGetHostHooks()->resizeDisplay = [](qzVmState* vm, qzDisplay* display, int x, int y, int width, int height,
                                         int request, int smooth, int noRefresh) {
    return ResizeDisplay(vm, display, x, y, width, height, request, smooth, noRefresh != 0);
  };
  // The user asked for the other screen mode (a key or the window's zoom button).
  qzosGetHostHooks()->switchDisplayMode = SwitchDisplayMode;
  // The screen size full screen asks for, when the platform chooses the screen mode.
  qzosGetHostHooks()->chooseFullscreenSize = ChooseFullscreenSize;
  // The mode is looked up at each call, so the platform sees later switches too.
  qzosGetHostHooks()->fullScreen = [] { return ScreenMode().fullScreen; };
  qzosGetHostHooks()->requesterOpen = [](const qzDisplay* display) { return display->requesterOpen != 0; };
  return RegisterLibraryTables(L, "display", gDisplayCommands, gDisplayConstants);
}
