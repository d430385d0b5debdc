/*
 * Brings an applet from its declared settings to open windows. OpenStartupDisplays settles the
 * mode, lets the platform choose the screen, makes the pending brushes and the backdrop, fills and
 * scales the display buffers, and opens the windows last, so that their pictures are ready by
 * then. Choices made on the way are written back into the applet, whose backfill and title-bar
 * fields later steps read again. An error ends the sequence where it happens, without undoing the
 * earlier steps here. The function that asks for the mode is a module-wide pointer that callers
 * can replace.
 */
#include "graphics/startup_displays.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/output.h"
#include "platform/display.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"

namespace {

// The display modes an applet starts in.
enum : uint32_t {
  kModeWindowed = 1,
  kModeFullScreen = 2,
  kModeAskUser = 3,
  kModeFullScreenToo = 4,
  kModeFullScreenUnforced = 5,
  kModeSimulatedFullScreen = 6,
};

// The platform's message box (headless it answers with the last button, "Windowed").
int AskWithRequester(const char* title, const char* text, const char* labels) {
  return qzosSystemRequest(title, text, labels, 0);
}
// Not null at any time, because SetDisplayModeRequester turns null into the default; the call in
// OpenStartupDisplays therefore needs no test.
qzDisplayModeRequester gAskDisplayMode = AskWithRequester;

// The screen as it is now into the display's loaded picture (every stage that shares it shows it too).
int CaptureDesktopInto(qzDisplay* display) {
  qzBGPic* bgpic = display->bgpic;
  qzBitmap* loaded = bgpic ? bgpic->loaded.bitmap.get() : nullptr;
  if (!loaded) return kErrOutOfMemory;
  const int32_t w = bgpic->loadedWidth, h = bgpic->loadedHeight;
  std::vector<uint8_t> argb;
  try {
    argb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // The capture has the size of the loaded picture, not of the screen, so the blit below needs no
  // scaling.
  if (!qzosCaptureScreenPixels(0, 0, w, h, argb.data())) return kErrOutOfMemory;
  // Memory order A, R, G, B becomes the 0xAARRGGBB words the bitmap is made from.
  std::vector<uint32_t> words;
  try {
    words.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const uint8_t* p = &argb[i * 4];
    // The bytes FF 12 34 56 become 0xFF123456, whatever the byte order of the machine.
    words[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  qzBitmap* screen = nullptr;
  if (int rc = CreateBitmapFromARGB(words.data(), QZ_NOTRANSPARENCY, w, h, &screen, nullptr)) return rc;
  // Frees the temporary bitmap on return, after the blit has copied it.
  const qzBitmapPtr own(screen);
  BLTBITMAP(screen, 0, 0, loaded, 0, 0, w, h);
  return 0;
}

}  // namespace

qzDisplayModeRequester SetDisplayModeRequester(qzDisplayModeRequester ask) {
  const qzDisplayModeRequester old = gAskDisplayMode;
  gAskDisplayMode = ask ? ask : AskWithRequester;
  return old;
}

int OpenStartupDisplays(qzVmState* vm, qzAppletInfo* applet) {
  qzDisplay* first = nullptr;
  if (int rc = FindDisplay({1, 0}, &first)) return rc;
  uint32_t mode = applet->displayMode == 0 ? kModeWindowed : applet->displayMode;
  if (applet->hideTitleBar == -1) applet->hideTitleBar = 0;
  bool backdrop = applet->backfill.kind != 0;
  bool forced = false;
  if (applet->displayDesktop) {
    if (first->autoScale || first->layerScale) return kErrAutoscaleWithDisplayDesktop;
    // A desktop display overrides the configured mode and backdrop, so neither the question to the
    // user nor the full-screen branch is reached.
    mode = kModeWindowed;
    backdrop = false;
    first->flags = (first->flags | QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED | QZ_DISPLAY_NOMODESWITCH |
                    QZ_DISPLAY_NOHIDE | QZ_DISPLAY_ACTIVE) &
                   ~QZ_DISPLAY_SIZEABLE;
  } else {
    if (mode == kModeAskUser) {
      const int answer = gAskDisplayMode(first->title, "Please select desired display mode!", "Full screen|Windowed");
      // Only button 1 means full screen; 0 and -1 both fall to windowed.
      mode = answer == 1 ? kModeFullScreen : kModeWindowed;
    }
    if (mode == kModeFullScreen || mode == kModeFullScreenToo || mode == kModeSimulatedFullScreen) {
      // A configured backdrop stays; without one the mode asks for black.
      if (applet->backfill.kind == 0) {
        // Written into the applet, not into a local, because the screen settings and
        // CreateBackdropDisplay below take the backdrop from there.
        applet->backfill = qzBackfill{};
        applet->backfill.kind = 1;
        applet->backfill.endColor = 0xFFFFFFFFu;
        forced = mode != kModeSimulatedFullScreen;
      }
      applet->hideTitleBar = 1;
      backdrop = true;
      first->flags |= QZ_DISPLAY_BORDERLESS | QZ_DISPLAY_FIXED;
      // Turned into windowed only now, after the backdrop and borderless flags are set, so that
      // the EnterStartupFullScreen call below is skipped while the look stays.
      if (mode == kModeSimulatedFullScreen) mode = kModeWindowed;
    }
  }
  SetForcedBackdrop(forced);

  // The screen: its mode chosen by the platform, switched for every full-screen mode.
  qzosScreenSettings screen;
  screen.displayMode = mode;
  screen.backfillKind = backdrop ? applet->backfill.kind : 0;
  screen.hideTitleBar = applet->hideTitleBar;
  screen.backfillHideTitleBar = applet->backfill.hideTitleBar;
  screen.screenDepth = applet->screenDepth;
  screen.applet = applet;
  int32_t width = first->width, height = first->height, depth = applet->screenDepth;
  if (int rc = qzosChooseScreenMode(vm, first, &screen, &width, &height, &depth)) return rc;
  // A depth still negative after the platform's choice means the depth the screen already has.
  if (depth < 0) depth = qzosGetAttr(nullptr, QZOS_ATTR_SCREENDEPTH);
  if (mode != kModeWindowed) {
    if (int rc = EnterStartupFullScreen(width, height, depth, forced)) return rc;
  }

  PrintStatus("Preparing display", nullptr);
  // Anims and sprites are made with their bitmaps; BGPics get theirs as they are loaded.
  int rc = ConvertPendingBrushes();
  if (!rc && backdrop) {
    qzBackfill backfill = applet->backfill;
    // Either of the two title-bar settings is enough to hide the bar; this changes the local copy
    // alone.
    backfill.hideTitleBar = applet->hideTitleBar > 0 || backfill.hideTitleBar > 0 ? 1 : 0;
    rc = CreateBackdropDisplay(vm, backfill);
  }
  if (rc) {
    PrintStatusFailed();
    return rc;
  }
  PrintStatusDone();
  uint32_t quiet = 0;
  GetRuntimeOption(kQzTagQuiet, &quiet);
  if (!quiet) qzosConsoleWrite(1, "And Action!\n");
  SetRuntimeOption(kQzTagQuiet, 1);

  if (applet->displayDesktop) {
    // Done before the loop below copies the pictures into the display buffers, and before the
    // windows open, so the capture does not contain them.
    if (int e = CaptureDesktopInto(first)) return e;
  }
  for (qzDisplay* d = DisplayList; d != nullptr; d = d->next) {
    if (int e = CopyBGPicToDisplayBuffers(d, d->bgpic, true)) return e;
    // Both sides of the scale size must be set; a zero in either leaves the display unscaled.
    if ((d->autoScale || d->layerScale) && d->scaleWidth && d->scaleHeight) {
      if (int e = ResizeDisplay(vm, d, 0, 0, d->scaleWidth, d->scaleHeight, 0, d->smooth, true)) return e;
    }
  }
  const bool hideTitleBar = applet->hideTitleBar > 0 || applet->backfill.hideTitleBar > 0;
  if (applet->displayDesktop && !backdrop) qzosSetUIMode(2);
  else if (backdrop) qzosSetUIMode(hideTitleBar ? 2 : 1);

  qzDisplay* current = nullptr;
  for (qzDisplay* d = DisplayList; d != nullptr; d = d->next) {
    if (d->flags & QZ_DISPLAY_HIDDEN) continue;
    // Once `current` is set, later displays flagged active are opened as inactive ones. Hidden
    // displays were skipped above and cannot take the role.
    const bool active = (d->flags & QZ_DISPLAY_ACTIVE) != 0 && current == nullptr;
    if (int e = OpenDisplayWindow(d, active ? 1 : 0)) return e;
    if (active) current = d;
  }
  MakeDisplayCurrent(current != nullptr ? current : first);
  return 0;
}
