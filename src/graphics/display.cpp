#include "graphics/display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/blit.h"
#include "graphics/geometry.h"
#include "graphics/gfx_support.h"
#include "graphics/output_devices.h"
#include "graphics/placement.h"
#include "graphics/pointer.h"
#include "graphics/transform.h"
#include "vm/api.h"

namespace {

struct DisplayCoreState {
  qzDisplay* current = nullptr;
  qzCompositorHooks compositor;
  qzDisplayFreedHook freed = nullptr;
  qzosMutex* listMutex = nullptr;  // from the display library's open to its close
};
DisplayCoreState gDisplayCore;

// Holds the display-list mutex while a record goes into or out of the list. Before the library opened (engine
// tests) there is no mutex and nothing to hold.
class DisplayListLock {
 public:
  DisplayListLock() : mutex_(gDisplayCore.listMutex) {
    if (mutex_) qzosLockMutex(mutex_);
  }
  ~DisplayListLock() {
    if (mutex_) qzosUnlockMutex(mutex_);
  }
  DisplayListLock(const DisplayListLock&) = delete;
  DisplayListLock& operator=(const DisplayListLock&) = delete;

 private:
  qzosMutex* mutex_;
};

// The area a window is placed in: the whole screen for the backdrop display, else the work area.
struct Area {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
Area ReferenceArea(const qzDisplay* display) {
  Area a;
  if (display->private1) {
    a.width = qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH);
    a.height = qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT);
    return a;
  }
  int32_t r[4] = {0, 0, 0, 0};
  qzosGetAttr(r, QZOS_ATTR_WORKAREA);
  return {r[0], r[1], r[2], r[3]};
}

// The position constants of x and y resolved against the area, for the window with its frame.
void ResolveWindowPosition(qzDisplay* display) {
  const Area a = ReferenceArea(display);
  qzosGetBorderSizes(display);
  const int32_t x = ResolveXIn(display->x, display->width + display->borderWidth, a.width, 0, 0.0);
  if (x != display->x) display->x = x + a.x;
  const int32_t y = ResolveYIn(display->y, display->height + display->borderHeight, a.height, 0, 0.0);
  if (y != display->y) display->y = y + a.y;
}

void ClampRegion(qzRegion* r, int32_t width, int32_t height) {
  // The script's numbers may be anything up to the int32 limits: the far edge is worked out in 64 bits.
  if (int64_t{r->x} + r->width > width) r->width = width - r->x;
  if (int64_t{r->y} + r->height > height) r->height = height - r->y;
  if (r->x > width - 1) r->x = width - 1;
  if (r->y > height - 1) r->y = height - 1;
  if (r->width < 1) r->width = 1;
  if (r->height < 1) r->height = 1;
}

// The script's regions are in picture coordinates; an auto-scaled window is larger or smaller than the picture.
void ScaleGivenRegions(const qzDisplay* d, qzRegion* regions, int32_t count) {
  if (!IsAutoScaled(d)) return;
  for (int32_t i = 0; i < count; ++i) {
    qzRegion& r = regions[i];
    ScaleRect(r.x, r.y, r.width, r.height, d->scaleX, d->scaleY, &r.x, &r.y, &r.width, &r.height);
  }
}

// The regions in use: the script's, or one drag strip across the top and a size box in the bottom-right corner,
// each kept inside the display.
void SetUpRegions(qzDisplay* d) {
  if (d->dragGiven) {
    std::memcpy(d->dragRegions, d->dragRegionsGiven, sizeof d->dragRegions);
    ScaleGivenRegions(d, d->dragRegions, d->dragCount);
  } else {
    d->dragRegions[0] = {14, 0, 0, d->width, 15};
    d->dragCount = 1;
  }
  if (d->sizeGiven) {
    std::memcpy(d->sizeRegions, d->sizeRegionsGiven, sizeof d->sizeRegions);
    ScaleGivenRegions(d, d->sizeRegions, d->sizeCount);
  } else {
    d->sizeRegions[0] = {14, d->width - 10, d->height - 10, 10, 10};
    d->sizeCount = 1;
  }
  for (int i = 0; i < d->dragCount; ++i) ClampRegion(&d->dragRegions[i], d->width, d->height);
  for (int i = 0; i < d->sizeCount; ++i) ClampRegion(&d->sizeRegions[i], d->width, d->height);
}

bool HasShape(const qzBGPic* b) { return b && (b->loaded.mask || b->loaded.alpha); }

void ClearInputState(qzDisplay* d) {
  std::memset(d->keyStates, 0, sizeof d->keyStates);
  d->leftDown = d->rightDown = d->middleDown = 0;
  d->activate = 0;
}

void LinkDisplay(qzDisplay* display) {
  const DisplayListLock lock;
  if (display->private1) {
    display->next = DisplayList;
    DisplayList = display;
    return;
  }
  qzDisplay** tail = &DisplayList;
  while (*tail) tail = &(*tail)->next;
  *tail = display;
}

void UnlinkDisplay(qzDisplay* display) {
  const DisplayListLock lock;
  for (qzDisplay** p = &DisplayList; *p; p = &(*p)->next) {
    if (*p == display) {
      *p = display->next;
      display->next = nullptr;
      return;
    }
  }
}

// The script's handlers of the display let go of their registry references. Without a VM (at shutdown, after the
// VM has gone with its registry) the slots are only emptied.
void ReleaseHandlers(qzDisplay* display, qzVmState* vm) {
  for (qzEventHandlerSlot& slot : display->handlers) {
    if (vm) {
      VmReleaseReference(vm, kVmRegistryIndex, slot.function);
      VmReleaseReference(vm, kVmRegistryIndex, slot.userdata);
    }
    slot = {-1, -1};
  }
}

// Frees what the record holds and the record itself. At shutdown the display's own BGPic is left to the BGPic
// list; otherwise the display lets go of it first, so that freeing it does not merely detach it.
void DestroyDisplay(std::unique_ptr<qzDisplay> display, bool shutdown, qzVmState* vm = nullptr) {
  if (display->state != QZ_DISPSTATE_CLOSED) CloseDisplayWindow(display.get());
  ReleaseHandlers(display.get(), vm);
  qzBGPic* own = display->ownsBGPic ? display->bgpic : nullptr;
  display->bgpic = nullptr;
  if (!shutdown) {
    if (own) FreeBGPicById(own->id, false);
    FreeOrphanedBGPics();
  }
  std::unique_ptr<qzDisplayBuffers> buffers(display->buffers);
  display->buffers = nullptr;
  if (buffers) FreeRectList(&buffers->dirtyRects);
  if (display->platform) qzosFreeDisplayData(display.get());
  if (gDisplayCore.current == display.get()) gDisplayCore.current = nullptr;
  if (gDisplayCore.freed) gDisplayCore.freed(display.get());
}

// The BGPic's current picture into the background copy, and in auto-scale mode into the composed copy too.
void CopyPictureToBuffers(const qzDisplay* display, const qzBGPic* bgpic, qzBitmap* background, qzBitmap* composed) {
  const int32_t w = bgpic->currentWidth, h = bgpic->currentHeight;
  BLTBITMAP(bgpic->current.bitmap.get(), 0, 0, background, 0, 0, w, h);
  if (IsAutoScaled(display)) BLTBITMAP(bgpic->current.bitmap.get(), 0, 0, composed, 0, 0, w, h);
}

// Buffers at the size of the BGPic's current stage, holding its picture; nothing is changed on failure.
int MakeBuffers(qzDisplay* display, qzBGPic* bgpic, qzBitmapPtr* background, qzBitmapPtr* composed) {
  const int32_t w = bgpic->currentWidth, h = bgpic->currentHeight;
  background->reset(AllocBitmap(w, h));
  composed->reset(AllocBitmap(w, h));
  if (!*background || !*composed) return kErrOutOfMemory;
  // A part the compositor has not drawn yet shows black rather than old memory.
  FillBitmapRect(composed->get(), 0, 0, w, h, 0);
  CopyPictureToBuffers(display, bgpic, background->get(), composed->get());
  return 0;
}

// The capabilities that belong to the layer engine.
int RefuseMissingCapability(const qzDisplaySettings& s, bool layers) {
  const char* missing = nullptr;
  if (layers) missing = "layers";
  else if (s.flags & QZ_DISPLAY_SCALELAYER) missing = "SCALEMODE_LAYER";
  if (!missing) return 0;
  qzosConsoleWrite(2, std::string("Displays with ") + missing + " are not available in this build.\n");
  return kErrNotSupportedOnPlatform;
}

// The composed copy made whole again from the background copy: with the layers and sprites when the compositor is
// installed, else the background itself.
void RecomposeAll(qzDisplay* display) {
  qzDisplayBuffers& b = *display->buffers;
  if (!b.background || !b.composed) return;
  if (gDisplayCore.compositor.redraw && display->bgpic) {
    gDisplayCore.compositor.redraw(display, display->bgpic, b.background.get(), b.composed.get(), 0, 0,
                                   b.composed->width, b.composed->height);
    return;
  }
  BLTBITMAP(b.background.get(), 0, 0, b.composed.get(), 0, 0, std::min(b.background->width, b.composed->width),
            std::min(b.background->height, b.composed->height));
}

void ResetTextState(qzDisplay* display, const qzBGPic* bgpic) {
  display->cursorX = display->cursorY = display->marginLeft = 0;
  display->marginRight = bgpic->displayWidth - 1;
}

}  // namespace

void InstallCompositorHooks(const qzCompositorHooks& hooks) { gDisplayCore.compositor = hooks; }

const qzCompositorHooks& CompositorHooks() { return gDisplayCore.compositor; }

void SetDisplayFreedHook(qzDisplayFreedHook hook) { gDisplayCore.freed = hook; }

void InitDisplaySettings(qzDisplaySettings* s) {
  *s = qzDisplaySettings{};
  s->x = s->y = QZ_POS_CENTER;
  s->width = 640;
  s->height = 480;
  std::strcpy(s->title, "Corvalune");
  s->scaleX = s->scaleY = 1.0;
}

qzDisplay* CurrentDisplay() { return gDisplayCore.current; }

qzOutputRecord* CurrentOutput() {
  qzDisplay* d = gDisplayCore.current;
  if (!d) return nullptr;
  if (d->doubleBuffer && d->buffers) return d->buffers->doubleBufferRecord.get();
  if (d->outputMode != QZ_OUTPUT_MODE_DISPLAY && d->buffers && d->buffers->selected) return d->buffers->selected;
  return d->bgpic;
}

void MakeDisplayCurrent(qzDisplay* display) {
  qzDisplay* old = gDisplayCore.current;
  // A selection belongs to the display it was made on.
  if (old && old != display && old->outputMode != QZ_OUTPUT_MODE_DISPLAY && !old->doubleBuffer) EndSelectOutput(old);
  gDisplayCore.current = display;
}

int FindDisplay(const qzObjectId& id, qzDisplay** out) {
  for (qzDisplay* d = DisplayList; d; d = d->next) {
    if (d->id == id) {
      *out = d;
      return 0;
    }
  }
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindDisplay;
}

int CountDisplays() {
  int n = 0;
  for (qzDisplay* d = DisplayList; d; d = d->next) ++n;
  return n;
}

int CreateDisplayCore(qzObjectId* id, const qzDisplaySettings& settings, const qzDisplayCreateOptions& options,
                      qzDisplay** out, qzVmState* vm) {
  if (int rc = RefuseMissingCapability(settings, options.layers)) return rc;
  // A picture that drawing goes into cannot also be one that a display shows.
  if (options.bgpic && IsBGPicSelectedAsOutput(options.bgpic)) return kErrModifyOutputBGPic;
  if (id->number != 0) {
    for (qzDisplay* old = DisplayList; old; old = old->next) {
      if (old->id == *id) {
        if (int rc = FreeDisplayCore(old, vm)) return rc;
        break;
      }
    }
  }
  try {
    auto display = std::make_unique<qzDisplay>();
    auto buffers = std::make_unique<qzDisplayBuffers>();
    static_cast<qzDisplaySettings&>(*display) = settings;
    display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
    display->state = QZ_DISPSTATE_CLOSED;
    display->private1 = options.private1;
    display->private2 = options.private2;
    display->private3 = options.private3;
    if (options.hidden) display->flags |= QZ_DISPLAY_HIDDEN;
    for (auto& slot : display->handlers) slot = {-1, -1};
    if (!display->autoScale) display->scaleWidth = display->scaleHeight = 0;
    display->scaleX = display->scaleY = 1.0;

    qzBGPic* bgpic = options.bgpic;
    if (!bgpic) {
      qzObjectId automatic = QZ_AUTOMATIC_ID;
      if (int rc = CreateFilledBGPic(&automatic, display->width, display->height, display->color, &bgpic)) return rc;
      display->ownsBGPic = 1;
    }
    // From here a failure takes the display's own picture with it.
    auto dropOwn = [&] {
      if (display->ownsBGPic) FreeBGPicById(bgpic->id, false);
    };
    display->bgpic = bgpic;
    display->width = bgpic->displayWidth;
    display->height = bgpic->displayHeight;
    display->marginRight = bgpic->displayWidth - 1;
    if (int rc = MakeBuffers(display.get(), bgpic, &buffers->background, &buffers->composed)) {
      display->bgpic = nullptr;
      dropOwn();
      return rc;
    }
    display->buffers = buffers.release();
    int rc = qzosAllocDisplayData(display.get());
    // The window takes the scale size; the picture keeps its own.
    if (!rc && IsAutoScaled(display.get()))
      rc = ResizeDisplay(vm, display.get(), 0, 0, display->scaleWidth, display->scaleHeight, 0, display->smooth, true);
    if (rc) {
      DestroyDisplay(std::move(display), false);
      return rc;
    }
    if (id->handle != 0) id->handle = reinterpret_cast<uintptr_t>(display.get());
    display->id = *id;
    if (out) *out = display.get();
    LinkDisplay(display.release());
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

int OpenDisplayWindow(qzDisplay* display, int activate) {
  ResolveWindowPosition(display);
  SetUpRegions(display);
  if (!qzosCheckWindowSize(display, display->x, display->y, display->width + display->borderWidth,
                           display->height + display->borderHeight)) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", display->width, display->height);
    SetErrorText(size);
    return kErrUnableToChangeDisplaySize;
  }
  const qzPlane* mask = display->buffers->windowMask.get();
  const qzPlane* alpha = display->buffers->windowAlpha.get();
  if (!mask && !alpha && display->bgpic) {
    mask = display->bgpic->current.mask.get();
    alpha = display->bgpic->current.alpha.get();
  }
  if (int rc = qzosOpenWindow(display, activate, mask, alpha)) return rc;
  display->state = QZ_DISPSTATE_OPEN;
  display->activate = activate ? 1 : 0;
  if (display->handlers[QZ_HANDLER_DROPFILE].function != -1) qzosSetDropTarget(display);
  if (display->handlers[QZ_HANDLER_CLIPBOARDCHANGE].function != -1) qzosWatchClipboard(display);
  // The pointer over the new window: hidden for a "hidepointer" display in full screen or when the script hid it,
  // else the display's own image, or the arrow.
  const qzosHostHooks* host = qzosGetHostHooks();
  const bool fullScreen = host->fullScreen && host->fullScreen();
  if ((fullScreen && (display->flags & QZ_DISPLAY_HIDEPOINTER)) || display->pointerHidden) qzosHidePointer(display);
  else if (display->pointer) qzosSetPointer(display, display->pointer->cursor, display->pointer->kind);
  else qzosSetPointer(display, nullptr, QZ_STDPTR_SYSTEM);
  RefreshDisplay(display, 0);
  return 0;
}

void CloseDisplayWindow(qzDisplay* display) {
  qzosCloseWindow(display);
  ClearInputState(display);
  display->state = QZ_DISPSTATE_CLOSED;
}

int FreeDisplayCore(qzDisplay* display, qzVmState* vm) {
  if (display == gDisplayCore.current) return kErrCannotFreeActiveDisplay;
  // An asynchronous drawing object would draw into a display that is gone.
  if (IsDisplayUsedByAsyncDraw(display)) return kErrDisplayHasAsyncDraw;
  UnlinkDisplay(display);
  DestroyDisplay(std::unique_ptr<qzDisplay>(display), false, vm);
  return 0;
}

void FreeAllDisplays() {
  while (DisplayList) {
    qzDisplay* d = DisplayList;
    UnlinkDisplay(d);
    DestroyDisplay(std::unique_ptr<qzDisplay>(d), true);
  }
  gDisplayCore.current = nullptr;
}

int CopyBGPicToDisplayBuffers(qzDisplay* display, qzBGPic* bgpic, bool reallocate) {
  qzDisplayBuffers& b = *display->buffers;
  if (reallocate || !b.background || !b.composed) {
    qzBitmapPtr background, composed;
    if (int rc = MakeBuffers(display, bgpic, &background, &composed)) return rc;
    b.background = std::move(background);
    b.composed = std::move(composed);
    return 0;
  }
  CopyPictureToBuffers(display, bgpic, b.background.get(), b.composed.get());
  return 0;
}

const qzBitmap* ComposeDisplayPicture(qzDisplay* display) {
  qzDisplayBuffers& b = *display->buffers;
  qzBGPic* bgpic = display->bgpic;
  if (!bgpic || (bgpic->layers.empty() && !bgpic->sprites) || !gDisplayCore.compositor.redraw)
    return b.background.get();
  gDisplayCore.compositor.redraw(display, bgpic, b.background.get(), b.composed.get(), 0, 0, b.composed->width,
                                 b.composed->height);
  return b.composed.get();
}

void RefreshDisplay(qzDisplay* display, uint32_t flags) {
  if (display->doubleBuffer) {
    ShowFrontBuffer(display, true, flags);
    return;
  }
  const qzBitmap* picture = ComposeDisplayPicture(display);
  if (!picture) return;
  BlitToWindow(picture, 0, 0, display, 0, 0, picture->width, picture->height, 9 | flags);
}

void BlitToWindow(const qzBitmap* src, int32_t sx, int32_t sy, qzDisplay* display, int32_t dx, int32_t dy, int32_t w,
                  int32_t h, uint32_t flags) {
  qzDisplayBuffers* b = display->buffers;
  if ((flags & QZ_WINDOW_BLIT_SCALED) && display->scaleWidth && display->scaleHeight &&
      (src->width != display->scaleWidth || src->height != display->scaleHeight)) {
    // The whole picture goes to the whole window, so only the last such copy before a present counts. The
    // display's own copies are still there at present time; any other source is copied now.
    if (b && (src == b->background.get() || src == b->composed.get())) {
      b->pendingScaled = src == b->composed.get() ? qzDisplayBuffers::Pending::kComposed
                                                  : qzDisplayBuffers::Pending::kBackground;
      b->pendingFlags = flags;
      qzosGetHostHooks()->beforePresent = FlushDeferredWindowBlit;
      return;
    }
    if (b) b->pendingScaled = qzDisplayBuffers::Pending::kNone;
    qzosWindowBlit(src, 0, 0, display, 0, 0, src->width, src->height, display->scaleWidth, display->scaleHeight, flags);
    return;
  }
  // A part of the window goes on top of the whole picture that is still to come.
  FlushDeferredWindowBlit(display);
  qzosWindowBlit(src, sx, sy, display, dx, dy, w, h, 0, 0, flags);
}

void FlushDeferredWindowBlit(qzDisplay* display) {
  qzDisplayBuffers* b = display->buffers;
  if (!b || b->pendingScaled == qzDisplayBuffers::Pending::kNone) return;
  const qzBitmap* src = b->pendingScaled == qzDisplayBuffers::Pending::kComposed ? b->composed.get()
                                                                                 : b->background.get();
  b->pendingScaled = qzDisplayBuffers::Pending::kNone;
  if (!src || !display->scaleWidth || !display->scaleHeight) return;
  qzosWindowBlit(src, 0, 0, display, 0, 0, src->width, src->height, display->scaleWidth, display->scaleHeight,
                 b->pendingFlags);
}

namespace {

// The last steps of every resize: unless noRefresh the window shows the picture again (a shaped window is opened
// anew at its new shape), and a script's change, or one without a scale mode, starts the text over at the top left.
int FinishResize(qzDisplay* display, qzBGPic* bgpic, bool shaped, int request, bool noRefresh) {
  // While another object is the output its text state is the one in use; the display's waits in the saved one.
  const bool ownTextState = display->outputMode == QZ_OUTPUT_MODE_DISPLAY || display->doubleBuffer;
  const bool scaleMode = display->autoScale || display->layerScale;
  if ((request == 1 || !scaleMode) && ownTextState) ResetTextState(display, bgpic);
  if (noRefresh || display->state != QZ_DISPSTATE_OPEN) return 0;
  if (shaped) {
    const int activate = display->activate;
    CloseDisplayWindow(display);
    return OpenDisplayWindow(display, activate);
  }
  RefreshDisplay(display, 0);
  return 0;
}

// Double buffering goes on over buffers made anew: a back buffer of the old size could never cover them. A
// selection that suspended double buffering keeps going; the buffers it resumes to follow the new size.
int RemakeBuffers(qzDisplay* display, qzBGPic* bgpic) {
  const bool restart = display->doubleBuffer != 0;
  if (restart) StopDoubleBuffer(display);
  if (int rc = CopyBGPicToDisplayBuffers(display, bgpic, true)) return rc;
  if (restart) {
    if (int rc = BeginDoubleBuffer(display)) return rc;
  }
  return RemakeSuspendedDoubleBuffer(display);
}

// Layer scaling and a script's size: the picture scripts draw in takes the size, the window and the scale size
// stay. The current stage, while it is not a scaled stage of its own, follows the display-size stage.
int ResizeLayerScaledPicture(qzVmState* vm, qzDisplay* display, int32_t width, int32_t height, int smooth,
                             bool noRefresh) {
  qzBGPic* bgpic = display->bgpic;
  if (!qzgfx::SizeAllowed(width, height)) return kErrOutOfMemory;
  const double oldX = display->scaleX, oldY = display->scaleY;
  bool currentChanged = false;
  if (width != bgpic->displayWidth || height != bgpic->displayHeight) {
    qzImageSet scaled;
    if (width == bgpic->loadedWidth && height == bgpic->loadedHeight) scaled = bgpic->loaded;
    else if (int rc = ScaleLoadedStage(*bgpic, width, height, smooth, true, &scaled)) return rc;
    const bool follows = bgpic->currentWidth == bgpic->displayWidth && bgpic->currentHeight == bgpic->displayHeight;
    bgpic->displaySize = scaled;
    bgpic->displayWidth = width;
    bgpic->displayHeight = height;
    if (follows) {
      bgpic->current = std::move(scaled);
      bgpic->currentWidth = width;
      bgpic->currentHeight = height;
      currentChanged = true;
    }
  }
  display->scaleX = static_cast<double>(display->scaleWidth) / width;
  display->scaleY = static_cast<double>(display->scaleHeight) / height;
  // The buffers mirror the current stage; the layers are placed by the scale factors.
  if (currentChanged) {
    if (int rc = RemakeBuffers(display, bgpic)) return rc;
  }
  if (currentChanged || display->scaleX != oldX || display->scaleY != oldY) {
    if (const auto rebuild = gDisplayCore.compositor.rebuildAllLayers) {
      if (int rc = rebuild(vm, display, bgpic)) return rc;
    }
  }
  return FinishResize(display, bgpic, HasShape(bgpic), 1, noRefresh);
}

// Layer scaling at a new scale size: back at the picture's own size the scaling ends (factors 1.0), else the
// loaded stage is scaled to the scale size as the current stage. Either way the buffers are made anew.
int ApplyLayerScale(qzVmState* vm, qzDisplay* display, qzBGPic* bgpic) {
  if (display->scaleWidth == bgpic->displayWidth && display->scaleHeight == bgpic->displayHeight) {
    bgpic->current = bgpic->displaySize;
    bgpic->currentWidth = bgpic->displayWidth;
    bgpic->currentHeight = bgpic->displayHeight;
    display->scaleX = display->scaleY = 1.0;
    if (int rc = RemakeBuffers(display, bgpic)) return rc;
    if (const auto reset = gDisplayCore.compositor.resetLayerScaling) return reset(display, bgpic);
    return 0;
  }
  if (int rc = ScaleBGPicToDisplay(vm, display, bgpic, false)) return rc;
  return RemakeBuffers(display, bgpic);
}

}  // namespace

int ResizeDisplay(qzVmState* vm, qzDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height, int request,
                  int smooth, bool noRefresh) {
  qzBGPic* bgpic = display->bgpic;
  if (!bgpic || !display->buffers) return kErrWrongUsage;
  if (int rc = DetachBGPicFromLayers(bgpic)) return rc;
  if (request == 1 && IsLayerScaled(display))
    return ResizeLayerScaledPicture(vm, display, width, height, smooth, noRefresh);
  const bool shaped = HasShape(bgpic);
  const qzDisplaySettings before = *display;
  // Where the window goes: a change of size at the window's own request, a scale size applied, or a script's size
  // for the window (without auto-scaling) or for the picture alone (with it).
  bool mustMove = false;
  // A window beyond the size of any picture could not be drawn: it is refused as the picture would be.
  if (!qzgfx::SizeAllowed(width, height) && (request == 0 || !IsAutoScaled(display))) return kErrOutOfMemory;
  if (request == 0) {
    display->width = width;
    display->height = height;
    if (display->autoScale || display->layerScale) {
      display->scaleWidth = width;
      display->scaleHeight = height;
    }
  } else if (!IsAutoScaled(display)) {
    if (x != QZ_KEEP_POSITION) display->x = x;
    if (y != QZ_KEEP_POSITION) display->y = y;
    display->width = width;
    display->height = height;
    ResolveWindowPosition(display);
    mustMove = true;
  }
  const bool autoScaled = IsAutoScaled(display);
  const bool layerScale = request == 0 && IsLayerScaled(display);
  auto undo = [&](int rc) {
    static_cast<qzDisplaySettings&>(*display) = before;
    return rc;
  };
  if (mustMove && !shaped &&
      !qzosCheckWindowSize(display, display->x, display->y, display->width + display->borderWidth,
                           display->height + display->borderHeight)) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", display->width, display->height);
    SetErrorText(size);
    return undo(kErrUnableToChangeDisplaySize);
  }

  qzDisplayBuffers& b = *display->buffers;
  // The picture: rescaled to the size unless only a scale size is applied.
  const bool picture = !layerScale && (!autoScaled || request == 1);
  if (layerScale) {
    // The window takes its shape from the current stage, which the scaling makes at the window's size.
    b.windowMask.reset();
    b.windowAlpha.reset();
    if (int rc = ApplyLayerScale(vm, display, bgpic)) return undo(rc);
  } else {
    if (picture) {
      if (int rc = ScaleBGPicImages(bgpic, width, height, smooth)) return undo(rc);
    }
    qzSharedPlane windowMask, windowAlpha;
    if (int rc = AttachBGPicToDisplay(display, bgpic, &windowMask, &windowAlpha)) return undo(rc);
    b.windowMask = std::move(windowMask);
    b.windowAlpha = std::move(windowAlpha);
    if (picture) {
      if (int rc = RemakeBuffers(display, bgpic)) return rc;
    }
  }
  if (!display->doubleBuffer) {
    if (autoScaled && ComposeDisplayPicture(display) == b.background.get()) RecomposeAll(display);
  } else if (autoScaled && b.front &&
             (b.front->width != display->scaleWidth || b.front->height != display->scaleHeight)) {
    if (int rc = ResizeFrontBuffer(display, display->scaleWidth, display->scaleHeight)) return rc;
  }

  if (!shaped && !noRefresh) {
    if (mustMove) qzosMoveWindow(display);
    SetUpRegions(display);
    qzosUpdateWindowRegions(display);
  }
  return FinishResize(display, bgpic, shaped, request, noRefresh);
}

int ChangeDisplaySizeCore(qzDisplay* display, int32_t width, int32_t height, int32_t x, int32_t y, int smooth) {
  if (!display || !display->bgpic) return kErrWrongUsage;
  const qzBGPic* bgpic = display->bgpic;
  if (int rc = ResolveKeepAspectSize(bgpic->displayWidth, bgpic->displayHeight, &width, &height)) return rc;
  // KEEPPOSITION is the coordinate the window has now, never a place to move it to.
  if (x == QZ_KEEP_POSITION) x = display->x;
  if (y == QZ_KEEP_POSITION) y = display->y;
  return ResizeDisplay(nullptr, display, x, y, width, height, 1, smooth, display->state != QZ_DISPSTATE_OPEN);
}

int SetDisplayAttributesCore(qzDisplay* display, const qzDisplaySettings& wanted, qzBGPic* bgpic, bool noRefresh) {
  const qzDisplaySettings old = *display;
  qzBGPic* oldPicture = display->bgpic;
  if (!bgpic) bgpic = oldPicture;
  const bool newPicture = bgpic != oldPicture;
  if (newPicture && DisplayShowingBGPic(bgpic)) return kErrOneBGPicForMultipleDisplays;
  if (int rc = RefuseMissingCapability(wanted, false)) return rc;
  qzDisplaySettings next = wanted;
  if (newPicture) {
    next.width = bgpic->displayWidth;
    next.height = bgpic->displayHeight;
  }
  // What the table asks of the same picture: its size as scripts see it.
  const int32_t pictureWidth = next.width, pictureHeight = next.height;
  const bool pictureResized = !newPicture &&
                              (pictureWidth != bgpic->displayWidth || pictureHeight != bgpic->displayHeight);
  if (!next.autoScale) {
    next.scaleWidth = next.scaleHeight = 0;
    next.scaleX = next.scaleY = 1.0;
  }
  const bool autoScaled = IsAutoScaled(&next);
  // A window beyond the size of any picture could not be drawn; refused before anything changes.
  if (autoScaled && !qzgfx::SizeAllowed(next.scaleWidth, next.scaleHeight)) return kErrOutOfMemory;
  // Auto-scaling switched off: the window goes back to the picture's size.
  if (IsAutoScaled(display) && !next.autoScale) {
    if (int rc = ResizeDisplay(nullptr, display, 0, 0, oldPicture->displayWidth, oldPicture->displayHeight, 0,
                               next.smooth, true))
      return rc;
  }
  const bool scaleChanged = autoScaled && (!IsAutoScaled(&old) || next.scaleWidth != old.scaleWidth ||
                                           next.scaleHeight != old.scaleHeight);
  // An auto-scaled window has the scale size; the picture keeps its own.
  if (autoScaled) {
    next.width = next.scaleWidth;
    next.height = next.scaleHeight;
  }
  // KEEPPOSITION and the default keep the coordinate before anything resolves it.
  auto settle = [](int32_t v, int32_t oldV, bool sameSize) {
    if (v == QZ_KEEP_POSITION) return oldV;
    if (v == QZ_BGPIC_DEFAULT_POSITION) return sameSize ? oldV : QZ_POS_CENTER;
    return v;
  };
  next.x = settle(next.x, old.x, next.width == old.width);
  next.y = settle(next.y, old.y, next.height == old.height);
  // Asked before the reaper may take the old picture.
  const bool shaped = HasShape(oldPicture) || HasShape(bgpic);

  if (newPicture) {
    // The selection ends first (resuming a suspended double buffer), then the double buffer, which belongs to the
    // old picture; "not on" is no error here.
    if (display->outputMode != QZ_OUTPUT_MODE_DISPLAY && !display->doubleBuffer) EndSelectOutput(display, true);
    if (display->doubleBuffer || display->doubleBufferSuspended) StopDoubleBuffer(display);
    // What draws frame by frame works on the old picture.
    FreeAllAsyncDraws();
    // The scale factors and the window's shape for the new picture, worked out on a copy of the display.
    qzDisplay probe = *display;
    static_cast<qzDisplaySettings&>(probe) = next;
    qzSharedPlane windowMask, windowAlpha;
    if (int rc = AttachBGPicToDisplay(&probe, bgpic, &windowMask, &windowAlpha)) return rc;
    next.scaleX = probe.scaleX;
    next.scaleY = probe.scaleY;
    if (int rc = CopyBGPicToDisplayBuffers(display, bgpic, true)) return rc;
    display->buffers->windowMask = std::move(windowMask);
    display->buffers->windowAlpha = std::move(windowAlpha);
    display->bgpic = bgpic;
    ResetTextState(display, bgpic);
    // The picture the display made for itself has no other user: it goes now (or, detached, once no layer shows
    // it). The new one is the script's and outlives the display.
    if (display->ownsBGPic) {
      display->ownsBGPic = 0;
      FreeBGPicById(oldPicture->id, false);
    }
    FreeOrphanedBGPics();
  }
  static_cast<qzDisplaySettings&>(*display) = next;
  if (newPicture) {
    if (autoScaled) RecomposeAll(display);
  } else {
    // A coordinate the table left alone is centred for the new size; KEEPPOSITION and the default go as settled.
    auto place = [](int32_t asked, int32_t settled, int32_t oldV) {
      if (asked == QZ_KEEP_POSITION || asked == QZ_BGPIC_DEFAULT_POSITION) return settled;
      return settled == oldV ? QZ_POS_CENTER : settled;
    };
    if (pictureResized) {
      if (int rc = ResizeDisplay(nullptr, display, place(wanted.x, next.x, old.x), place(wanted.y, next.y, old.y),
                                 pictureWidth, pictureHeight, 1, next.smooth, true)) {
        // A refused size leaves the picture as it was: so is the display.
        static_cast<qzDisplaySettings&>(*display) = old;
        return rc;
      }
    }
    if (scaleChanged) {
      if (int rc = ResizeDisplay(nullptr, display, 0, 0, next.scaleWidth, next.scaleHeight, 0, next.smooth, true))
        return rc;
    }
  }
  if (display->state != QZ_DISPSTATE_OPEN) return 0;

  const bool sizeChanged = display->width != old.width || display->height != old.height;
  constexpr uint32_t kStyle = QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_SIZEABLE | QZ_DISPLAY_FIXED | QZ_DISPLAY_NOHIDE |
                              QZ_DISPLAY_USEQUARTZ | QZ_DISPLAY_NOCLOSE;
  const uint32_t changed = old.flags ^ next.flags;
  // The content stays where it was when only the frame comes or goes.
  if ((changed & QZ_DISPLAY_BORDERLESS) && next.x == old.x && next.y == old.y) {
    if (next.flags & QZ_DISPLAY_BORDERLESS) {
      display->x += display->borderLeft;
      display->y += display->borderTop;
    } else {
      qzDisplay probe = *display;
      qzosGetBorderSizes(&probe);
      display->x -= probe.borderLeft;
      display->y -= probe.borderTop;
    }
  }
  if ((changed & kStyle) || (shaped && (sizeChanged || newPicture))) {
    CloseDisplayWindow(display);
    // A failure leaves the display closed, and the script hears of it.
    return OpenDisplayWindow(display, display->flags & QZ_DISPLAY_ACTIVE ? 1 : 0);
  }
  ResolveWindowPosition(display);
  SetUpRegions(display);
  if (sizeChanged) qzosMoveWindow(display);
  else if (display->x != old.x || display->y != old.y) qzosSizeWindow(display);
  qzosUpdateWindowRegions(display);
  if (std::strcmp(old.title, next.title) != 0) qzosSetWindowTitle(display);
  if (!noRefresh) RefreshDisplay(display, 0);
  return 0;
}

int DisplayBGPicCore(const qzObjectId& id, int32_t x, int32_t y) {
  qzBGPic* bgpic = nullptr;
  if (int rc = FindBGPic(id, &bgpic, 0)) return rc;
  qzDisplay* display = gDisplayCore.current;
  if (!display) return kErrWrongUsage;
  qzDisplaySettings next = *display;
  next.width = bgpic->displayWidth;
  next.height = bgpic->displayHeight;
  next.x = x;
  next.y = y;
  return SetDisplayAttributesCore(display, next, bgpic, false);
}

namespace {

qzBitmapPtr CopyOfBitmap(const qzBitmap* src) {
  qzBitmapPtr copy(AllocBitmap(src->width, src->height));
  if (copy) BLTBITMAP(src, 0, 0, copy.get(), 0, 0, src->width, src->height);
  return copy;
}

}  // namespace

int DisplayBGPicCore(const qzObjectId& id, int32_t x, int32_t y, bool forTransition, qzBitmapPtr* newPicture,
                     qzBitmapPtr* oldPicture) {
  if (!forTransition) return DisplayBGPicCore(id, x, y);
  qzBGPic* bgpic = nullptr;
  if (int rc = FindBGPic(id, &bgpic, 0)) return rc;
  qzDisplay* display = gDisplayCore.current;
  if (!display || !display->bgpic || !display->buffers) return kErrWrongUsage;
  // What the user sees now, at the size of the picture to come.
  RecomposeAll(display);
  qzBitmapPtr old = CopyOfBitmap(display->buffers->composed.get());
  if (!old) return kErrOutOfMemory;
  if (old->width != bgpic->currentWidth || old->height != bgpic->currentHeight) {
    qzBitmap* scaled = nullptr;
    if (int rc = ScaleImage(old.get(), nullptr, nullptr, 0, 0, nullptr, old->width, old->height, bgpic->currentWidth,
                            bgpic->currentHeight, display->smooth, &scaled, nullptr, nullptr))
      return rc;
    if (!scaled) return kErrOutOfMemory;
    old.reset(scaled);
  }
  qzDisplaySettings next = *display;
  next.width = bgpic->displayWidth;
  next.height = bgpic->displayHeight;
  next.x = x;
  next.y = y;
  if (int rc = SetDisplayAttributesCore(display, next, bgpic, true)) return rc;
  // The effect starts from what the user saw.
  BlitToWindow(old.get(), 0, 0, display, 0, 0, old->width, old->height, QZ_WINDOW_BLIT_SCALED);
  const qzBitmap* shown = display->buffers->background.get();
  if (!bgpic->layers.empty() || bgpic->sprites) {
    RecomposeAll(display);
    shown = display->buffers->composed.get();
  }
  qzBitmapPtr now = CopyOfBitmap(shown);
  if (!now) return kErrOutOfMemory;
  *newPicture = std::move(now);
  *oldPicture = std::move(old);
  return 0;
}

void CloseDisplayLibrary() {
  FreeAllAsyncDraws();
  FreeAllDisplays();
  FreeAllBGPics();
  qzosDeleteMutex(gDisplayCore.listMutex);
  gDisplayCore.listMutex = nullptr;
  EndScreenMode();
}

int CreateDisplayListMutex() {
  if (gDisplayCore.listMutex) return 0;
  gDisplayCore.listMutex = qzosCreateMutex();
  return gDisplayCore.listMutex ? 0 : kErrAllocatingSemaphore;
}

qzosMutex* DisplayListMutex() { return gDisplayCore.listMutex; }

void MoveDisplayCore(qzDisplay* display, int32_t x, int32_t y) {
  display->x = x;
  display->y = y;
  ResolveWindowPosition(display);
  if (display->state != QZ_DISPSTATE_CLOSED) qzosSizeWindow(display);
}

int MinimizeDisplay(qzDisplay* display, bool minimize) {
  const int32_t from = minimize ? QZ_DISPSTATE_OPEN : QZ_DISPSTATE_MINIMIZED;
  if (!display || display->state != from) return kErrWrongUsage;
  qzosMinimizeWindow(display, minimize ? 1 : 0);
  display->state = minimize ? QZ_DISPSTATE_MINIMIZED : QZ_DISPSTATE_OPEN;
  display->activate = minimize ? 0 : 1;
  if (!minimize) {
    // A minimized window takes no drawing and no new size, place or title: it catches up as it comes back.
    ResolveWindowPosition(display);
    SetUpRegions(display);
    qzosMoveWindow(display);
    qzosUpdateWindowRegions(display);
    qzosSetWindowTitle(display);
    RefreshDisplay(display, 0);
  }
  return 0;
}
