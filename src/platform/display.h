// The display record: one per window the script can open. The graphics core's display code owns the records
// and the list; the platform layer reads and writes the window-facing fields (geometry, state, input state)
// and keeps its own part in qzDisplayPlatform (platform/window_system.h).
//
// This header holds the fields that the window layer, the event translation and the raw event queue touch.
// The display code adds its own fields (pictures, buffers, output records, text state) when it lands.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "platform/qzos.h"

struct qzDisplayPlatform;

// One installed script handler: registry references, -1 when none.
struct qzEventHandlerSlot {
  int32_t function;
  int32_t userdata;
};

// Display flags.
inline constexpr uint32_t QZ_DISPLAY_BORDERLESS = 0x1;
inline constexpr uint32_t QZ_DISPLAY_SIZEABLE = 0x2;
inline constexpr uint32_t QZ_DISPLAY_FIXED = 0x4;
inline constexpr uint32_t QZ_DISPLAY_NOMODESWITCH = 0x8;
inline constexpr uint32_t QZ_DISPLAY_HIDEPOINTER = 0x10;
inline constexpr uint32_t QZ_DISPLAY_NOHIDE = 0x20;
inline constexpr uint32_t QZ_DISPLAY_SCALEAUTO = 0x40;
inline constexpr uint32_t QZ_DISPLAY_SMOOTHSCALE = 0x80;
inline constexpr uint32_t QZ_DISPLAY_SCALELAYER = 0x100;
inline constexpr uint32_t QZ_DISPLAY_ACTIVE = 0x400;
inline constexpr uint32_t QZ_DISPLAY_HIDDEN = 0x800;
inline constexpr uint32_t QZ_DISPLAY_LAYERS = 0x1000;
inline constexpr uint32_t QZ_DISPLAY_USEQUARTZ = 0x2000;
inline constexpr uint32_t QZ_DISPLAY_NOCLOSE = 0x4000;

// Display states.
inline constexpr int32_t QZ_DISPSTATE_CLOSED = 0;
inline constexpr int32_t QZ_DISPSTATE_OPEN = 1;
inline constexpr int32_t QZ_DISPSTATE_MINIMIZED = 2;

inline constexpr int QZ_DISPLAY_MAX_REGIONS = 64;
inline constexpr int QZ_DISPLAY_HANDLER_SLOTS = 21;
inline constexpr int QZ_DISPLAY_KEY_STATES = 300;
// Handler slots the platform looks at.
inline constexpr int QZ_HANDLER_DROPFILE = 17;
inline constexpr int QZ_HANDLER_CLIPBOARDCHANGE = 18;

struct qzBGPic;           // graphics/output.h
struct qzDisplayBuffers;  // graphics/display.h: what the display core owns
struct qzPointerImage;    // graphics/pointer.h

// What a script sets on a display: a plain value, copied whole when a change is tried on a scratch copy and
// taken over only when it succeeds. It owns nothing.
struct qzDisplaySettings {
  int32_t x, y;           // top-left corner of the window's outer frame, screen coordinates
  int32_t width, height;  // client area
  uint32_t flags;         // QZ_DISPLAY_*
  uint32_t color;         // 0xRRGGBB of the picture a display makes for itself
  char title[256];        // Latin-1
  qzRegion dragRegions[QZ_DISPLAY_MAX_REGIONS];
  qzRegion sizeRegions[QZ_DISPLAY_MAX_REGIONS];
  qzRegion dragRegionsGiven[QZ_DISPLAY_MAX_REGIONS];  // as the script gave them, unscaled
  qzRegion sizeRegionsGiven[QZ_DISPLAY_MAX_REGIONS];
  int32_t dragCount, sizeCount;
  int32_t dragGiven, sizeGiven;   // 1 when the script gave regions of that kind
  int32_t autoScale, layerScale;  // scale modes: size events of such a display are not queued
  int32_t smooth;
  int32_t scaleWidth, scaleHeight;  // window size in a scale mode, 0 without scaling
  double scaleX, scaleY;            // window size / picture size
};

struct qzDisplay : qzDisplaySettings {
  qzDisplay* next;
  qzObjectId id;
  int32_t private1;  // marks the full-screen backdrop display
  int32_t private2, private3;
  int32_t state;                                             // QZ_DISPSTATE_*
  int32_t borderLeft, borderTop, borderWidth, borderHeight;  // left, top, left+right, top+bottom
  qzEventHandlerSlot handlers[QZ_DISPLAY_HANDLER_SLOTS];
  int32_t leftDown, rightDown, middleDown;
  int32_t movePending;   // the mouse moved over the focused window (with lastMoveTime)
  int32_t closeHandled;  // the script handles CloseWindow itself
  qzTimeVal lastMoveTime;
  uint8_t keyStates[QZ_DISPLAY_KEY_STATES];
  int32_t activate;  // 1 while the window is the active one
  qzDisplayPlatform* platform;

  // The display core's part. The platform does not read these.
  qzBGPic* bgpic;      // the picture the display shows
  int32_t ownsBGPic;   // the picture was made for the display and goes with it
  int32_t layersOn;    // drawing becomes layers of the picture
  int32_t outputMode;  // 21 display, 1 BGPic, 3 bitmap or double buffer, 28 mask, 30 alpha
  int32_t doubleBuffer, doubleBufferSuspended;
  int32_t cursorX, cursorY, marginLeft, marginRight;  // text state of Print and friends
  int32_t tabs[32];                                   // Print's tab positions, ascending
  int32_t tabCount;
  qzDisplayBuffers* buffers;  // made and freed with the record by the display core
  qzPointerImage* pointer;    // the display's pointer image, null for the arrow
  int32_t pointerHidden;      // the script hid the pointer over this display
  int32_t requesterOpen;      // 1 while a requester of the script is shown (no mode switch by key meanwhile)
};

// The display list (head first). The backdrop display, when there is one, is at the head.
extern qzDisplay* DisplayList;

// True when the display is the only one in the list, or the second one behind the backdrop display.
bool IsOnlyUserDisplay(const qzDisplay* display);
