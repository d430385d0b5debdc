// Screen modes: full screen and back, the backdrop display that covers the screen behind the windows, and the
// screen size full screen asks for. The backdrop is built by calling the script commands that make brushes, BGPics
// and displays, so that it is made exactly as a script would make it.
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/placement.h"
#include "graphics/safeblt.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"
#include "vm/call.h"

namespace {

qzScreenMode gScreenMode;

bool Present(const qzObjectId& id) { return id.handle != 0 || id.number != 0; }

// Calls the script command of that name with what `push` puts on the stack (it returns how many values), as a
// protected call: the command's error code, or the VM's, comes back. With `result` the command's first result is
// the id of what it made.
int CallCommand(qzVmState* vm, const char* name, const std::function<int(qzVmState*)>& push,
                qzObjectId* result = nullptr) {
  if (!vm) return kErrWrongUsage;
  struct Job {
    const char* name;
    const std::function<int(qzVmState*)>* push;
    qzObjectId* result;
    int rc;
  } job{name, &push, result, 0};
  const int top = VmGetTop(vm);
  const int status = VmRunGuarded(
      vm,
      [](qzVmState* L, void* data) {
        auto* j = static_cast<Job*>(data);
        PushGlobalFunction(L, j->name);
        const int n = (*j->push)(L);
        j->rc = VmProtectedCall(L, n, j->result ? 1 : 0, 0);
        if (j->rc || !j->result) return;
        // An automatic id comes back as the record's handle.
        if (VmType(L, -1) == kVmTagPointer) *j->result = {0, reinterpret_cast<uintptr_t>(VmToUserdata(L, -1))};
        else if (VmType(L, -1) == kVmTagNumber) *j->result = {static_cast<int32_t>(VmToNumber(L, -1)), 0};
        else j->rc = kErrWrongUsage;
      },
      &job);
  VmSetTop(vm, top);
  return status ? status : job.rc;
}

int PushNumbers(qzVmState* L, std::initializer_list<double> values) {
  for (double v : values) VmPushNumber(L, v);
  return static_cast<int>(values.size());
}

// Frees the object through its command; an absent one is left alone. When the command does not do it (no VM, a
// command not built, or one the script replaced), the object goes all the same, so that a backdrop never
// outlives its screen mode.
void FreeThrough(qzVmState* vm, const char* command, qzObjectId* id, int (*direct)(const qzObjectId&)) {
  if (!Present(*id)) return;
  const qzObjectId held = *id;
  *id = qzObjectId{};
  CallCommand(vm, command, [&](qzVmState* L) {
    PushObjectRef(L, held);
    return 1;
  });
  // Once the command has freed it, the id finds nothing and this does nothing.
  direct(held);
}

// The backdrop goes through the commands that free displays, BGPics and brushes.
void FreeBackdrop(qzVmState* vm) {
  qzScreenMode& m = gScreenMode;
  qzDisplay* backdrop = nullptr;
  // The backdrop is never the display scripts draw on; if one made it current, it goes all the same.
  if (Present(m.backdropDisplay) && FindDisplay(m.backdropDisplay, &backdrop) == 0 && CurrentDisplay() == backdrop)
    MakeDisplayCurrent(nullptr);
  FreeThrough(vm, "FreeDisplay", &m.backdropDisplay, [](const qzObjectId& id) {
    qzDisplay* d = nullptr;
    return FindDisplay(id, &d) ? 0 : FreeDisplayCore(d);
  });
  FreeThrough(vm, "FreeBGPic", &m.backdropBGPic, [](const qzObjectId& id) { return FreeBGPicById(id, false); });
  FreeThrough(vm, "FreeBrush", &m.backdropBrush, [](const qzObjectId& id) { return FreeBrushById(id, false); });
}

// A loaded or copied brush for a texture or a picture, scaled to the area when the picture asks for it.
int MakeBackdropBrush(qzVmState* vm, const qzBackfill& backfill, int32_t width, int32_t height, qzObjectId* brush) {
  int rc = 0;
  if (backfill.file[0] != '\0') {
    // Quietly: the backdrop's picture is no file the script loads.
    uint32_t quiet = 0;
    GetRuntimeOption(kQzTagQuiet, &quiet);
    SetRuntimeOption(kQzTagQuiet, 1);
    rc = CallCommand(
        vm, "LoadBrush",
        [&](qzVmState* L) {
          VmPushNil(L);
          VmPushString(L, backfill.file);
          if (backfill.kind != 4) return 2;
          VmPushNumber(L, backfill.transparency);
          return 3;
        },
        brush);
    SetRuntimeOption(kQzTagQuiet, quiet);
  } else {
    rc = CallCommand(
        vm, "CopyBrush",
        [&](qzVmState* L) {
          VmPushNumber(L, backfill.brush);
          VmPushNil(L);
          return 2;
        },
        brush);
  }
  if (rc) return rc;
  if (backfill.kind == 4 && backfill.scale) {
    rc = CallCommand(vm, "ScaleBrush", [&](qzVmState* L) {
      PushObjectRef(L, *brush);
      return 1 + PushNumbers(L, {static_cast<double>(width), static_cast<double>(height)});
    });
  }
  return rc;
}

// The picture's brush onto the backdrop's BGPic at the configured place (position constants against the BGPic),
// through its mask when it has one.
int PlaceBrush(const qzObjectId& brushId, const qzObjectId& pictureId, const qzBackfill& backfill) {
  qzBrush* brush = nullptr;
  qzBGPic* picture = nullptr;
  if (int rc = FindBrush(brushId, &brush, 0)) return rc;
  if (int rc = FindBGPic(pictureId, &picture, QZ_FIND_MODIFY)) return rc;
  if (!brush->bitmap) return kErrWrongUsage;
  const int32_t x = ResolveXIn(backfill.x, brush->width, picture->displayWidth, 0, 0.0);
  const int32_t y = ResolveYIn(backfill.y, brush->height, picture->displayHeight, 0, 0.0);
  SAFEBLT(brush->bitmap.get(), 0, 0, picture->current.bitmap.get(), x, y, brush->width, brush->height, brush->width,
          brush->height, picture->currentWidth, picture->currentHeight,
          QZ_SAFEBLT_NO_CLIP | QZ_SAFEBLT_NO_SPRITES | QZ_SAFEBLT_PIXELS_ONLY, brush->mask.get(), nullptr);
  return 0;
}

int MakeBackdrop(qzVmState* vm, const qzBackfill& backfill, int32_t bar, int32_t width, int32_t height) {
  qzScreenMode& m = gScreenMode;
  if (backfill.kind == 3 || backfill.kind == 4) {
    if (int rc = MakeBackdropBrush(vm, backfill, width, height, &m.backdropBrush)) return rc;
  }
  const double w = width, h = height;
  const uint32_t none = 0xFFFFFFFFu;
  int rc = 0;
  auto gradient = [&](uint32_t start, uint32_t end) {
    return CallCommand(
        vm, "CreateGradientBGPic",
        [&](qzVmState* L) {
          VmPushNil(L);
          return 1 + PushNumbers(L, {0, static_cast<double>(start), static_cast<double>(end), w, h});
        },
        &m.backdropBGPic);
  };
  auto plain = [&](uint32_t colour) {
    return CallCommand(
        vm, "CreateBGPic",
        [&](qzVmState* L) {
          VmPushNil(L);
          return 1 + PushNumbers(L, {w, h, static_cast<double>(colour)});
        },
        &m.backdropBGPic);
  };
  switch (backfill.kind) {
    case 1: rc = plain(backfill.color); break;
    case 2: rc = gradient(backfill.color, backfill.endColor == none ? backfill.color : backfill.endColor); break;
    case 3:
      rc = CallCommand(
          vm, "CreateTexturedBGPic",
          [&](qzVmState* L) {
            VmPushNil(L);
            PushObjectRef(L, m.backdropBrush);
            return 2 + PushNumbers(L, {w, h});
          },
          &m.backdropBGPic);
      break;
    case 4:
      if (backfill.color != none && backfill.endColor != none) rc = gradient(backfill.color, backfill.endColor);
      else rc = plain(backfill.color == none ? 0 : backfill.color);
      if (!rc) rc = PlaceBrush(m.backdropBrush, m.backdropBGPic, backfill);
      break;
    default: return kErrWrongUsage;
  }
  if (rc) return rc;
  return CallCommand(
      vm, "CreateDisplay",
      [&](qzVmState* L) {
        VmPushNil(L);
        VmNewTable(L);
        SetFieldInt(L, "y", bar);
        SetFieldInt(L, "borderless", 1);
        SetFieldInt(L, "fixed", 1);
        SetFieldObjectRef(L, "bgpic", m.backdropBGPic);
        SetFieldInt(L, "hidepointer", 1);
        SetFieldInt(L, "private1", 1);
        return 2;
      },
      &m.backdropDisplay);
}

}  // namespace

const qzScreenMode& ScreenMode() { return gScreenMode; }

void SetForcedBackdrop(bool forced) { gScreenMode.forcedBackdrop = forced; }

int EnterStartupFullScreen(int32_t width, int32_t height, int32_t depth, bool forcedBackdrop) {
  uintptr_t fade = 0;
  qzosFadeOut(&fade, 1);
  const int rc = qzosSwitchDisplayMode(width, height, depth);
  qzosFadeIn(fade, 1);
  if (rc) return rc;
  gScreenMode.fullScreen = true;
  gScreenMode.width = width;
  gScreenMode.height = height;
  gScreenMode.forcedBackdrop = forcedBackdrop;
  return 0;
}

void EndScreenMode() {
  if (gScreenMode.fullScreen) qzosRestoreDisplayMode();
  gScreenMode = qzScreenMode{};
}

int CreateBackdropDisplay(qzVmState* vm, const qzBackfill& backfill) {
  const int32_t bar = backfill.hideTitleBar ? 0 : qzosGetAttr(nullptr, QZOS_ATTR_MENUBARHEIGHT);
  const int32_t width = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH);
  const int32_t height = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT) - bar;
  // A backdrop half made is no backdrop: what the failing step left is freed.
  if (int rc = MakeBackdrop(vm, backfill, bar, width, height)) {
    FreeBackdrop(vm);
    return rc;
  }
  return 0;
}

int SwitchDisplayMode(qzVmState* vm, int fullScreen, int32_t width, int32_t height) {
  qzScreenMode& m = gScreenMode;
  if (fullScreen ? (m.fullScreen && width == m.width && height == m.height) : !m.fullScreen) return 0;
  uintptr_t fade = 0;
  qzosFadeOut(&fade, 1);
  // The displays to reopen are held by id: the backdrop's commands are the script's globals, and one the script
  // replaced may free a display meanwhile.
  struct Reopen {
    qzObjectId id;
    int activate;
  };
  const auto toReopen = [](const qzDisplay* d) { return !d->private1 && d->state != QZ_DISPSTATE_CLOSED; };
  std::vector<Reopen> reopen;
  try {
    for (qzDisplay* d = DisplayList; d; d = d->next)
      if (toReopen(d)) reopen.push_back({d->id, d->activate});
  } catch (const std::bad_alloc&) {
    qzosFadeIn(fade, 1);
    return kErrOutOfMemory;
  }
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (toReopen(d)) CloseDisplayWindow(d);
  FreeBackdrop(vm);
  if (fullScreen) {
    if (int rc = qzosSwitchDisplayMode(width, height, qzosGetAttr(nullptr, QZOS_ATTR_SCREENDEPTH))) {
      qzosFadeIn(fade, 1);
      return rc;
    }
    m.fullScreen = true;
    m.width = width;
    m.height = height;
  } else {
    qzosRestoreDisplayMode();
    m.fullScreen = false;
    m.width = m.height = 0;
  }
  const qzAppletInfo* applet = vm ? GetAppletRecord(vm) : nullptr;
  qzBackfill backfill{};
  if (applet && applet->backfill.kind != 0 && !m.forcedBackdrop) {
    backfill = applet->backfill;
  } else if (fullScreen) {
    backfill.kind = 1;
    backfill.endColor = 0xFFFFFFFFu;
    backfill.hideTitleBar = 1;
  }
  // A backdrop that cannot be made is reported, but the script's windows come back all the same.
  int backdropError = 0;
  if (backfill.kind != 0) {
    if (fullScreen) qzosSetUIMode(2);
    backdropError = CreateBackdropDisplay(vm, backfill);
  } else {
    qzosSetUIMode(0);
  }
  int rc = 0;
  qzDisplay* backdrop = nullptr;
  if (!backdropError && Present(m.backdropDisplay) && FindDisplay(m.backdropDisplay, &backdrop) == 0)
    rc = OpenDisplayWindow(backdrop, 0);
  for (const Reopen& r : reopen) {
    if (rc) break;
    qzDisplay* d = nullptr;
    if (FindDisplay(r.id, &d) != 0) continue;
    d->x = d->y = QZ_POS_CENTER;
    if (fullScreen) d->flags = (d->flags | QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED) & ~QZ_DISPLAY_SIZEABLE;
    else d->flags &= ~(QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED);
    rc = OpenDisplayWindow(d, r.activate);
  }
  qzosFadeIn(fade, 1);
  return backdropError ? backdropError : rc;
}

void ChooseFullscreenSize(const qzAppletInfo* applet, qzDisplay* display, int32_t* width, int32_t* height) {
  qzosGetBorderSizes(display);
  const int64_t outerWidth = int64_t{display->width} + display->borderWidth;
  const int64_t outerHeight = int64_t{display->height} + display->borderHeight;
  *width = static_cast<int32_t>(outerWidth);
  *height = static_cast<int32_t>(outerHeight);
  if (!applet || applet->screenWidth < 0 || applet->screenHeight < 0) return;
  const int32_t screenWidth = applet->screenWidth ? applet->screenWidth : qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH);
  const int32_t screenHeight = applet->screenHeight ? applet->screenHeight
                                                    : qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
  const bool fits = outerWidth <= screenWidth && outerHeight <= screenHeight;
  const bool fitsBare = display->width <= screenWidth && display->height <= screenHeight;
  if (!fits && fitsBare && !(display->flags & QZ_DISPLAY_BORDERLESS)) {
    display->flags |= QZ_DISPLAY_BORDERLESS;
    qzosGetBorderSizes(display);
  } else if (!fits) {
    return;
  }
  *width = screenWidth;
  *height = screenHeight;
}
