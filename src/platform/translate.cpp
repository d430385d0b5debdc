// Event translation: what each system event does to the displays and which raw events it queues.
#include <cstring>

#include "base/memory.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace {
// Turns window system events into display state changes and raw events for one sink.
// TranslateEvent picks the handler, and some results need several events: a character key waits
// for its text, moves and resizes gather until CompleteWindowChanges finds them quiet or is
// forced, and dropped paths collect until the drop completes. The half-finished state lives in
// windowSystem() and in each display's platform record, so the events must be fed in the order
// they arrived.
qzosEventSink gEventSink = nullptr;
}  // namespace

void qzosSetEventSink(qzosEventSink sink) { gEventSink = sink; }

namespace qz {
namespace {

// Ownership of data passes to the sink. With no sink set the event is dropped and data is freed
// here, so callers must not touch the block after posting it.
void PostEvent(qzDisplay* display, uint32_t type, int32_t a, int32_t b, int32_t c, void* data) {
  if (gEventSink) {
    gEventSink(display, type, a, b, c, data);
    return;
  }
  FreeMemory(data);
}

constexpr int32_t kKeyReturn = 274;
constexpr int32_t kKeyEsc = 275;
constexpr int32_t kSwallowed = -2;  // a key whose text has no Latin-1 code: its release queues nothing too

// Keeps the low 16 bits and reads them as signed, so 65535 becomes -1 and 40000 becomes -25536.
int32_t clientCoord(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

void stampNow(qzTimeVal* tv) { qzosGetSysTime(tv); }

// Codes outside the table are ignored, which keeps a negative marker such as kSwallowed from
// indexing it.
void setKeyState(qzDisplay* d, int32_t code, uint8_t down) {
  if (code >= 0 && code < QZ_DISPLAY_KEY_STATES) d->keyStates[code] = down;
}

// Prefers the display that has the focus over the one named by the event, and falls back to the
// latter when no focused display is found.
qzDisplay* focusedOr(uint32_t window) {
  WindowSystem& ws = windowSystem();
  if (ws.focusedWindow)
    if (qzDisplay* d = DisplayOfWindow(ws.focusedWindow)) return d;
  return DisplayOfWindow(window);
}

// A key event with its code decided: the key state and the raw event.
void queueKey(qzDisplay* d, int32_t code, bool down) {
  setKeyState(d, code, down ? 1 : 0);
  PostEvent(d, QZOS_EVENT_KEY, down ? 1 : 0, 0, code, nullptr);
  if (code == kKeyEsc && d->platform) d->platform->escapePressed = 1;
}

// Special keys are queued at once. A character key is only remembered on key down; handleText
// queues the press when the character arrives, and keyOfScancode keeps that code for the release.
void handleKey(const OsEvent& ev) {
  WindowSystem& ws = windowSystem();
  ws.mods = ev.mods;
  qzDisplay* d = focusedOr(ev.window);
  if (!d || !d->platform) return;
  qzDisplayPlatform* dp = d->platform;
  const bool down = ev.kind == OsEventKind::KeyDown;
  // Scancodes beyond the table share slot 0, so the lookups below stay in range.
  const uint32_t sc = ev.scancode < ws.keyOfScancode.size() ? ev.scancode : 0;

  if (ev.mods & OS_MOD_CTRL) {
    // Control combinations queue nothing; Ctrl+C asks the pump to stop. A key released while Control is
    // held still counts as up, so it does not stay down for IsKeyDown.
    if (down && ev.key == 'c') dp->ctrlCPressed = 1;
    if (!down) {
      int32_t code = ws.keyOfScancode[sc];
      // A negative entry holds no typed character, so the key's own code is cleared instead.
      if (code < 0) code = ev.key;
      setKeyState(d, code, 0);
      ws.keyOfScancode[sc] = OS_KEY_NONE;
      // Forgets a press still waiting for text, so that later text is not taken for this key.
      if (ws.pendingScancode == sc) ws.pendingKey = OS_KEY_NONE;
    }
    return;
  }

  // Super+Return (and Alt+Return) released: switch between window and full screen.
  if (!down && ev.key == kKeyReturn && (ev.mods & (OS_MOD_SUPER | OS_MOD_ALT))) {
    // An unset hook counts as no requester open.
    const bool requester = ws.hooks.requesterOpen && ws.hooks.requesterOpen(d);
    if (IsOnlyUserDisplay(d) && !(d->flags & QZ_DISPLAY_NOMODESWITCH) && !requester) {
      const bool full = ws.hooks.fullScreen && ws.hooks.fullScreen();
      // The target is the opposite of the present mode: 0 leaves full screen, 1 enters it. The
      // release of Return itself is still queued further down.
      dp->modeSwitchTarget = full ? 0 : 1;
      PostEvent(d, QZOS_EVENT_MODESWITCH, 0, 0, 0, nullptr);
    }
  }

  if (ev.key == OS_KEY_NONE) return;
  // Latin-1 characters end at 255, so codes from 256 up are special keys that need no text.
  if (ev.key >= 256) {
    queueKey(d, ev.key, down);
    return;
  }
  // A character key: its code is the character it types, which arrives as text right after the key down.
  if (down) {
    // Only one key can wait for text; a second key down replaces it.
    ws.pendingScancode = sc;
    ws.pendingKey = ev.key;
    return;
  }
  // The release repeats the code of the press even if the modifiers changed. Shift+A types 65; if
  // Shift is let go first, the key reports 97 on release, but the stored 65 is queued and the key
  // state of 65 is cleared.
  int32_t code = ws.keyOfScancode[sc];
  if (code == kSwallowed) {
    ws.keyOfScancode[sc] = OS_KEY_NONE;
    return;
  }
  if (code == OS_KEY_NONE && ws.pendingScancode == sc && ws.pendingKey != OS_KEY_NONE) {
    // No text came (a combination the system types nothing for): the key cap's character.
    code = ws.pendingKey;
    // Queues the missing press first, so the release below has a partner.
    queueKey(d, code, true);
  }
  if (ws.pendingScancode == sc) ws.pendingKey = OS_KEY_NONE;
  ws.keyOfScancode[sc] = OS_KEY_NONE;
  // Nothing is recorded when, for example, a focus loss cleared the table while the key was held;
  // the key's own code serves then.
  if (code == OS_KEY_NONE) code = ev.key;
  queueKey(d, code, false);
}

void handleText(const OsEvent& ev) {
  WindowSystem& ws = windowSystem();
  if (ev.codepoint == ' ') return;  // Space arrives as its special key
  qzDisplay* d = focusedOr(ev.window);
  if (!d || !d->platform) return;
  // Taken before pendingKey is cleared, because it decides whether this text belongs to a key or
  // stands alone. Clearing it makes any further text from the same key count as separate input.
  const bool forKey = ws.pendingKey != OS_KEY_NONE;
  const uint32_t sc = ws.pendingScancode;
  ws.pendingKey = OS_KEY_NONE;
  if (ev.codepoint > 255) {  // no Latin-1 code
    // Marks the key so that handleKey drops its release as well; otherwise a release would follow
    // without a press.
    if (forKey) ws.keyOfScancode[sc] = kSwallowed;
    return;
  }
  const int32_t code = static_cast<int32_t>(ev.codepoint);
  if (forKey) {
    ws.keyOfScancode[sc] = code;
    queueKey(d, code, true);
  } else {
    // Text without a key (an input method): a press and a release.
    queueKey(d, code, true);
    queueKey(d, code, false);
  }
}

void handleButton(const OsEvent& ev) {
  qzDisplay* d = DisplayOfWindow(ev.window);
  if (!d) return;
  if (ev.down && d->private1) return;  // the backdrop takes no clicks
  // Letting go of a button ends a move or resize, so its MOVED or RESIZED event is queued ahead of
  // the button event.
  if (!ev.down) CompleteWindowChanges(0, true);
  const int32_t x = clientCoord(ev.x), y = clientCoord(ev.y);
  if (ev.down && (d->flags & QZ_DISPLAY_BORDERLESS) && ClassifyHit(*d, x, y) != HitKind::Normal)
    return;  // the window system drags or sizes the window
  const int32_t c = ev.down ? 1 : 0;
  switch (ev.button) {
    case OS_BUTTON_LEFT:
      d->leftDown = c;
      PostEvent(d, QZOS_EVENT_LEFTBUTTON, x, y, c, nullptr);
      break;
    case OS_BUTTON_RIGHT:
      d->rightDown = c;
      PostEvent(d, QZOS_EVENT_RIGHTBUTTON, x, y, c, nullptr);
      break;
    case OS_BUTTON_MIDDLE:
      d->middleDown = c;
      PostEvent(d, QZOS_EVENT_MIDBUTTON, x, y, c, nullptr);
      break;
    default: break;
  }
}

// Queues no event. The position is stored on the display under the pointer, while the pending move
// and its time go to the focused display, so the two may differ.
void handleMotion(const OsEvent& ev) {
  if (qzDisplay* w = DisplayOfWindow(ev.window); w && w->platform) {
    w->platform->pointerX = ev.x;
    w->platform->pointerY = ev.y;
  }
  if (qzDisplay* d = focusedOr(ev.window)) {
    stampNow(&d->lastMoveTime);
    d->movePending = 1;
  }
}

void handleWheel(const OsEvent& ev) {
  if (ev.wheelY == 0) return;  // sideways scrolling
  qzDisplay* d = DisplayOfWindow(ev.window);
  if (!d) return;
  // Only the sign of wheelY counts: one event is queued however far the wheel turned.
  PostEvent(d, ev.wheelY > 0 ? QZOS_EVENT_WHEELUP : QZOS_EVENT_WHEELDOWN, 0, 0, 0, nullptr);
}

void applyCursor(qzDisplay* d) {
  WindowSystem& ws = windowSystem();
  Platform& p = platform();
  if (!d->platform) return;
  // The display's own cursor wins over the shared arrow; with neither, the back end gets null.
  qzosCursor* c = d->platform->cursor ? d->platform->cursor : ws.arrowCursor.get();
  p.windows->setCursor(c ? c->native : nullptr, !d->platform->pointerHidden);
}

// The bounds the display would have after a move or resize, from the client position and size reported.
void beginBoundsChange(qzDisplay* d) {
  qzDisplayPlatform* dp = d->platform;
  // Later events of the same gesture keep the first start values, so completeOne compares the
  // final bounds with those from before the gesture.
  if (dp->dragging || dp->resizing) return;
  dp->startX = d->x;
  dp->startY = d->y;
  dp->startWidth = d->width;
  dp->startHeight = d->height;
  dp->pendingX = d->x;
  dp->pendingY = d->y;
  dp->pendingWidth = d->width;
  dp->pendingHeight = d->height;
}

// Applies the gathered bounds and ends the gesture. A resize that also moved the window queues
// only RESIZED. Bounds that return to their start queue nothing: x going from 100 to 140 and back
// to 100 leaves no event.
void completeOne(qzDisplay* d) {
  qzDisplayPlatform* dp = d->platform;
  if (dp->resizing) {
    if (dp->boundsChanged && (dp->pendingWidth != dp->startWidth || dp->pendingHeight != dp->startHeight ||
                              dp->pendingX != dp->startX || dp->pendingY != dp->startY)) {
      d->width = dp->pendingWidth;
      d->height = dp->pendingHeight;
      d->x = dp->pendingX;
      d->y = dp->pendingY;
      PostEvent(d, QZOS_EVENT_RESIZED, 0, 0, 0, nullptr);
      dp->resized = 1;
    }
  } else if (dp->dragging) {
    if (dp->boundsChanged && (dp->pendingX != dp->startX || dp->pendingY != dp->startY)) {
      d->x = dp->pendingX;
      d->y = dp->pendingY;
      PostEvent(d, QZOS_EVENT_MOVED, 0, 0, 0, nullptr);
    }
  }
  dp->dragging = 0;
  dp->resizing = 0;
  dp->boundsChanged = 0;
}

// Applies a maximize or its undoing at once instead of waiting for the quiet time. The gesture
// flags are cleared so that CompleteWindowChanges does not finish the same change again.
void zoom(qzDisplay* d, int32_t width, int32_t height) {
  qzDisplayPlatform* dp = d->platform;
  dp->zoomPending = false;
  dp->dragging = 0;
  dp->resizing = 0;
  dp->boundsChanged = 0;
  d->width = width;
  d->height = height;
  PostEvent(d, QZOS_EVENT_RESIZED, 0, 0, 0, nullptr);
  dp->resized = 1;
}

void handleWindow(const OsEvent& ev) {
  WindowSystem& ws = windowSystem();
  qzDisplay* d = DisplayOfWindow(ev.window);
  if (!d || !d->platform) return;
  qzDisplayPlatform* dp = d->platform;
  // An event without a time gets the clock's, since lastBoundsEvent is later compared with the
  // time given to CompleteWindowChanges.
  uint64_t now = ev.time ? ev.time : platform().clock().now();
  switch (ev.windowEvent) {
    case OsWindowEvent::Close:
      PostEvent(d, QZOS_EVENT_CLOSE, 0, 0, 0, nullptr);
      dp->closeRequested = 1;
      break;
    case OsWindowEvent::FocusGained: {
      // Must be read before focusedWindow is set below: zero means that no window held the focus
      // until now.
      const bool appActivated = ws.focusedWindow == 0;
      ws.focusedWindow = ev.window;
      // Another program may have changed the clipboard while this one was in the background.
      if (appActivated && (ws.hooks.clipboardChanged ? ws.hooks.clipboardChanged() : ClipboardChangedSinceLastLook()))
        QueueClipboardEvents();
      PostEvent(d, QZOS_EVENT_ACTIVATED, 0, 0, 0, nullptr);
      d->activate = 1;
      applyCursor(d);
      // A window manager raises a clicked window: the backdrop must not bury the displays in front of it.
      if (d->private1)
        for (qzDisplay* o = DisplayList; o; o = o->next)
          if (o != d && o->platform && o->platform->window) platform().windows->raise(o->platform->window);
      break;
    }
    case OsWindowEvent::FocusLost:
      // If another window has already gained the focus, its entry must survive this late loss.
      if (ws.focusedWindow == ev.window) ws.focusedWindow = 0;
      PostEvent(d, QZOS_EVENT_DEACTIVATED, 0, 0, 0, nullptr);
      d->activate = 0;
      // Releases may go to another window from here on, so held keys are forgotten; otherwise they
      // would stay down.
      std::memset(d->keyStates, 0, sizeof d->keyStates);
      ws.keyOfScancode.fill(OS_KEY_NONE);
      ws.pendingKey = OS_KEY_NONE;
      break;
    case OsWindowEvent::Moved:
      beginBoundsChange(d);
      // A move during a resize belongs to the resize, as when the left or top edge is pulled.
      if (!dp->resizing) dp->dragging = 1;
      // The event gives the client position, while x and y include the frame: client x 108 with a
      // left border of 8 gives 100.
      dp->pendingX = ev.data1 - d->borderLeft;
      dp->pendingY = ev.data2 - d->borderTop;
      dp->boundsChanged = 1;
      dp->lastBoundsEvent = now;
      break;
    case OsWindowEvent::Resized:
      // The first size after Maximized, or after the matching Restored, is the zoom itself.
      if (dp->zoomPending) {
        zoom(d, ev.data1, ev.data2);
        break;
      }
      beginBoundsChange(d);
      // A resize takes over from a drag in progress, and the pending position already gathered is
      // kept.
      dp->dragging = 0;
      dp->resizing = 1;
      dp->pendingWidth = ev.data1;
      dp->pendingHeight = ev.data2;
      dp->boundsChanged = 1;
      dp->lastBoundsEvent = now;
      break;
    case OsWindowEvent::Maximized:
      dp->maximized = true;
      dp->zoomPending = true;
      break;
    case OsWindowEvent::Minimized:
      dp->minimized = true;
      PostEvent(d, QZOS_EVENT_MINIMIZED, 0, 0, 0, nullptr);
      d->state = QZ_DISPSTATE_MINIMIZED;
      break;
    case OsWindowEvent::Restored:
      // Minimized is tested first: a maximized window that was minimized comes back still
      // maximized, and only the next Restored undoes the zoom.
      if (dp->minimized) {
        dp->minimized = false;
        PostEvent(d, QZOS_EVENT_RESTORED, 0, 0, 0, nullptr);
        d->state = QZ_DISPSTATE_OPEN;
      } else if (dp->maximized) {
        dp->maximized = false;
        dp->zoomPending = true;  // the size that follows is the zoom back
      }
      break;
    // Marks the whole framebuffer for showing again.
    case OsWindowEvent::Exposed: dp->dirty = {0, 0, dp->fbWidth, dp->fbHeight}; break;
    case OsWindowEvent::Enter: applyCursor(d); break;
    case OsWindowEvent::Leave: break;
  }
}

void completeDrop() {
  WindowSystem& ws = windowSystem();
  std::vector<std::string> paths;
  // Empties the shared list up front, so no early return below leaves paths behind for the next
  // drop.
  paths.swap(ws.dropPaths);
  ws.dropOpen = false;
  qzDisplay* d = DisplayOfWindow(ws.dropWindow);
  if (!d || !d->platform || d->handlers[QZ_HANDLER_DROPFILE].function == -1) return;  // refused
  uint64_t sum = 0;
  for (std::string& p : paths) {
    p = qzosFromSystemText(p);
    // Counts each path with its terminator; the block gets one more byte for the empty string that
    // ends the list. Paths "ab" and "c" need 3 + 2 + 1 = 6 bytes.
    sum += p.size() + 1;
  }
  if (sum == 0) return;
  auto* block = static_cast<char*>(AllocMemory(sum + 1, false));
  // When memory runs out the drop is discarded without an event.
  if (!block) return;
  char* w = block;
  for (const std::string& p : paths) {
    std::memcpy(w, p.c_str(), p.size() + 1);
    w += p.size() + 1;
  }
  *w = '\0';
  PostEvent(d, QZOS_EVENT_DROPFILES, clientCoord(d->platform->pointerX), clientCoord(d->platform->pointerY), 0, block);
}

// Asks every display to close, by event and by flag; nothing is closed here.
void handleQuit() {
  for (qzDisplay* d = DisplayList; d; d = d->next) {
    PostEvent(d, QZOS_EVENT_CLOSE, 0, 0, 0, nullptr);
    if (d->platform) d->platform->closeRequested = 1;
  }
}

}  // namespace

qzDisplay* DisplayOfWindow(uint32_t window) {
  // Zero means no window, so it must not match a display whose window field is 0.
  if (!window) return nullptr;
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (d->platform && d->platform->window == window) return d;
  return nullptr;
}

// Regions include their left and top edges but not the right and bottom: x 10 with width 5 covers
// 10 to 14. Drag regions are tried first and win where they overlap a size region. A fixed display
// has neither.
HitKind ClassifyHit(const qzDisplay& d, int32_t x, int32_t y) {
  auto inside = [x, y](const qzRegion& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
  if (!(d.flags & QZ_DISPLAY_FIXED)) {
    // The second bound keeps a count larger than the array from reading past it.
    for (int i = 0; i < d.dragCount && i < QZ_DISPLAY_MAX_REGIONS; ++i)
      if (inside(d.dragRegions[i])) return HitKind::Drag;
    if (d.flags & QZ_DISPLAY_SIZEABLE)
      for (int i = 0; i < d.sizeCount && i < QZ_DISPLAY_MAX_REGIONS; ++i)
        if (inside(d.sizeRegions[i])) return HitKind::Resize;
  }
  return HitKind::Normal;
}

// With force the time is ignored, which is why handleButton can pass 0. Otherwise a gesture ends
// once kBoundsQuiet has passed since its last bounds event.
void CompleteWindowChanges(uint64_t now, bool force) {
  for (qzDisplay* d = DisplayList; d; d = d->next) {
    qzDisplayPlatform* dp = d->platform;
    if (!dp || !(dp->dragging || dp->resizing)) continue;
    if (force || now - dp->lastBoundsEvent >= kBoundsQuiet) completeOne(d);
  }
}

void TranslateEvent(const OsEvent& ev) {
  WindowSystem& ws = windowSystem();
  switch (ev.kind) {
    case OsEventKind::MouseButton: handleButton(ev); break;
    case OsEventKind::MouseMotion: handleMotion(ev); break;
    case OsEventKind::Wheel: handleWheel(ev); break;
    case OsEventKind::KeyDown:
    case OsEventKind::KeyUp: handleKey(ev); break;
    case OsEventKind::Text: handleText(ev); break;
    case OsEventKind::Window: handleWindow(ev); break;
    case OsEventKind::DropBegin:
      ws.dropOpen = true;
      ws.dropWindow = ev.window;
      ws.dropPaths.clear();
      break;
    case OsEventKind::DropFile:
      // A file without a DropBegin is a complete drop of its own.
      if (!ws.dropOpen) {
        ws.dropWindow = ev.window;
        ws.dropPaths.assign(1, ev.path);
        completeDrop();
      } else {
        ws.dropPaths.push_back(ev.path);
      }
      break;
    case OsEventKind::DropComplete:
      // The pointer position must be stored before completeDrop, which puts it into the event.
      if (ev.data1 == 1)  // the adapter read the pointer position at the drop
        if (qzDisplay* d = DisplayOfWindow(ev.window); d && d->platform) {
          d->platform->pointerX = ev.x;
          d->platform->pointerY = ev.y;
        }
      if (ws.dropOpen) completeDrop();
      break;
    case OsEventKind::Quit: handleQuit(); break;
    case OsEventKind::ClipboardUpdate:
      // The window system reports every change, the program's own too: only a change not yet seen counts.
      if (!ws.hooks.clipboardChanged && ClipboardChangedSinceLastLook()) QueueClipboardEvents();
      break;
    case OsEventKind::Wake:
    case OsEventKind::None: break;
  }
}

void QueueClipboardEvents() {
  for (qzDisplay* o = DisplayList; o; o = o->next)
    if (o->handlers[QZ_HANDLER_CLIPBOARDCHANGE].function != -1) PostEvent(o, QZOS_EVENT_CLIPBOARD, 0, 0, 0, nullptr);
}

}  // namespace qz

qzDisplay* DisplayList = nullptr;

// True for a display alone in the list, or directly behind a head whose private1 is set, so a
// backdrop does not block the full-screen switch in handleKey. An empty list or a null display
// gives false.
bool IsOnlyUserDisplay(const qzDisplay* display) {
  if (!DisplayList || !display) return false;
  if (DisplayList == display && !display->next) return true;
  return DisplayList->private1 && DisplayList->next == display;
}
