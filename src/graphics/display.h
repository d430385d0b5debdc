// The display core: display records and their life (create, open, close, free), the current display and the
// current output, the picture a window shows and how it gets there. Knows nothing of the VM stack: the display
// library's handlers read the arguments and call it.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/output.h"
#include "graphics/rect_list.h"
#include "platform/display.h"
#include "runtime/reader/config.h"

struct qzVmState;

// Output modes.
inline constexpr int32_t QZ_OUTPUT_MODE_DISPLAY = 21;
inline constexpr int32_t QZ_OUTPUT_MODE_BGPIC = 1;
inline constexpr int32_t QZ_OUTPUT_MODE_BITMAP = 3;
inline constexpr int32_t QZ_OUTPUT_MODE_MASK = 28;
inline constexpr int32_t QZ_OUTPUT_MODE_ALPHA = 30;

// A coordinate that keeps the window where it is.
inline constexpr int32_t QZ_KEEP_POSITION = 100000;
// DisplayBGPic's default coordinate: keep the position when the size stays, else centre.
inline constexpr int32_t QZ_BGPIC_DEFAULT_POSITION = 99999;

// BlitToWindow flags.
inline constexpr uint32_t QZ_WINDOW_BLIT_SCALED = 1;  // in auto-scale mode the whole source goes scaled

// The display's text cursor and margins, kept aside while another object is the output.
struct qzSavedTextState {
  int32_t saved = 0;
  int32_t layersOn = 0;
  int32_t cursorX = 0, cursorY = 0, marginLeft = 0, marginRight = 0;
};

// What the display core owns beside the settings: the pixel buffers that mirror the window, the window's own
// shape planes, and the output records of a selection and of double buffering.
struct qzDisplayBuffers {
  qzBitmapPtr background;  // the BGPic's picture with everything drawn without layers
  qzBitmapPtr composed;    // background + layers + sprites, as the compositor made it
  qzBitmapPtr front, back;
  qzSharedPlane windowMask, windowAlpha;
  std::unique_ptr<qzOutputRecord> selectRecord, doubleBufferRecord;
  qzOutputRecord* selected = nullptr;  // the BGPic or record drawing goes to while the mode is not the display
  // The images drawing writes into; null while the output is the display itself. Not owned.
  qzBitmap* outBitmap = nullptr;
  qzPlane* outMask = nullptr;
  qzPlane* outAlpha = nullptr;
  // Rectangles drawn while a BGPic with layers is the output, recomposed when the selection ends.
  qzRectList dirtyRects{};
  qzSavedTextState savedText;
  // In auto-scale mode a refresh sends the whole background or composed copy scaled to the window. That copy is
  // made once, just before the window is shown: the last scaled source wins, and an unscaled copy to the window
  // carries out a pending one first.
  enum class Pending : uint8_t { kNone, kBackground, kComposed } pendingScaled = Pending::kNone;
  uint32_t pendingFlags = 0;
};

struct qzObjectLayerRequest;  // graphics/display_object.h

// The compositor: installed by the layer engine at start-up. Without it a BGPic has no layers and no sprites to
// compose, and the background is the whole picture.
struct qzCompositorHooks {
  // Redraws the rectangle of the BGPic (background, then layers, then sprites) into dst.
  void (*redraw)(qzDisplay* display, qzBGPic* bgpic, const qzBitmap* background, qzBitmap* dst, int32_t x, int32_t y,
                 int32_t w, int32_t h) = nullptr;
  // Whether an on-screen sprite of the BGPic overlaps the rectangle (edges inclusive).
  bool (*rectOverlapsSprites)(const qzBGPic* bgpic, int32_t x, int32_t y, int32_t w, int32_t h) = nullptr;
  // Whether a layer shows the BGPic as its picture.
  bool (*bgpicShownByLayers)(const qzBGPic* bgpic) = nullptr;
  // The layers that show `from` show the BGPic `to` from now on; the number of layers re-pointed.
  int (*repointBGPicLayers)(const qzBGPic* from, const qzObjectId& to) = nullptr;
  // A BGPic record is destroyed: its layers and its on-screen sprites go first.
  void (*freeBGPicLayers)(qzBGPic* bgpic) = nullptr;
  // A layered selection of the display's BGPic ends: the layers' pending marks are cleared and, with refresh, the
  // rectangles the display collected are recomposed and shown.
  void (*endLayeredSelection)(qzDisplay* display, bool refresh) = nullptr;
  // Redraws one part of the rectangle's picture into dst: the background and the layers (QZ_REDRAW_BELOW_SPRITES),
  // or the sprites alone over what dst holds (QZ_REDRAW_SPRITES). A blit that goes under the sprites lands between
  // the two. Without it the blit is drawn over a full redraw.
  void (*redrawPart)(qzDisplay* display, qzBGPic* bgpic, const qzBitmap* background, qzBitmap* dst, int32_t x,
                     int32_t y, int32_t w, int32_t h, int part) = nullptr;
  // The BGPic's current stage changed size under layer scaling: every layer's scaled stage is made again, bottom
  // first, with the display and the BGPic current meanwhile. The first error stops it.
  int (*rebuildAllLayers)(qzVmState* vm, qzDisplay* display, qzBGPic* bgpic) = nullptr;
  // Layer scaling ends for the BGPic (its current stage is back at its display size): the layers lose their
  // scaled stages.
  int (*resetLayerScaling)(qzDisplay* display, qzBGPic* bgpic) = nullptr;
  // Whether a layer of any BGPic shows the object of this type (QZ_OBJECT_*, graphics/display_object.h) and id; a
  // brush is also shown by its BRUSHPART layers, a clip region (by its record) by the layers whose content uses it.
  bool (*objectShownByLayers)(int32_t type, const qzObjectId& id, const void* record) = nullptr;
  // The layers that show the object show {0, handle} from now on (clip regions: only counted); the number.
  int (*repointObjectLayers)(int32_t type, const qzObjectId& id, const void* record, uintptr_t handle) = nullptr;
  // The position (from 1, bottom first) of the BGPic's layer of that name, or 0 when none has it.
  int32_t (*layerIndexByName)(const qzOutputRecord* bgpic, const char* name) = nullptr;
  // Makes a shown object a layer of the current output's BGPic (the layer engine); it owns the images it is given.
  int (*addObjectLayer)(qzObjectLayerRequest* request) = nullptr;
};
inline constexpr int QZ_REDRAW_BELOW_SPRITES = 1;
inline constexpr int QZ_REDRAW_SPRITES = 2;
const qzCompositorHooks& CompositorHooks();
void InstallCompositorHooks(const qzCompositorHooks& hooks);

// Called with a display record just before it is freed, so that what the event library keeps for it (queued events,
// the event being delivered) lets go of it: a new display may later be allocated at the same address. Until one
// is installed nothing is called.
using qzDisplayFreedHook = void (*)(qzDisplay* display);
void SetDisplayFreedHook(qzDisplayFreedHook hook);

// Table-only choices of CreateDisplay that are not settings of the display.
struct qzDisplayCreateOptions {
  bool hidden = false;
  bool layers = false;
  int32_t private1 = 0, private2 = 0, private3 = 0;
  qzBGPic* bgpic = nullptr;  // the picture the table gave, or null for one of its own
  bool scaleSizeGiven = false;
};

// Auto-scale mode with both scale sizes: the window has the scale size, the picture keeps its own.
inline bool IsAutoScaled(const qzDisplaySettings* d) { return d->autoScale && d->scaleWidth && d->scaleHeight; }
// Layer-scale mode with both scale sizes: the window has the scale size, the BGPic's current stage is its loaded
// picture at that size, and scripts draw at the picture's display size.
inline bool IsLayerScaled(const qzDisplaySettings* d) { return d->layerScale && d->scaleWidth && d->scaleHeight; }

// The defaults of a new display: centred, 640 x 480, title "Corvalune", no scaling.
void InitDisplaySettings(qzDisplaySettings* settings);

// The current display (null before any) and the output drawing goes to: its double-buffer record while double
// buffering, the selected record while one is selected, else its BGPic.
qzDisplay* CurrentDisplay();
qzOutputRecord* CurrentOutput();
// Makes the display current, ending the old one's selection first.
void MakeDisplayCurrent(qzDisplay* display);

// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindDisplay (with the number).
int FindDisplay(const qzObjectId& id, qzDisplay** out);
int CountDisplays();

// A closed display from the settings; an automatic id (number 0) becomes its handle and is written back. A display
// of that number is freed first (kErrCannotFreeActiveDisplay when it is the current one).
int CreateDisplayCore(qzObjectId* id, const qzDisplaySettings& settings, const qzDisplayCreateOptions& options,
                      qzDisplay** out, qzVmState* vm = nullptr);
// Opens the window of a closed display and shows its picture.
int OpenDisplayWindow(qzDisplay* display, int activate);
void CloseDisplayWindow(qzDisplay* display);
// Unlinks and destroys the display: kErrCannotFreeActiveDisplay for the current one. The handlers' registry
// references are released in vm (given by the commands; at shutdown the VM is gone and they are only dropped).
int FreeDisplayCore(qzDisplay* display, qzVmState* vm = nullptr);
// Shutdown: every display is destroyed; their BGPics are left to the BGPic list's own shutdown.
void FreeAllDisplays();

// The display's buffers at the size of the BGPic's current stage (reallocate), and its current picture in them.
int CopyBGPicToDisplayBuffers(qzDisplay* display, qzBGPic* bgpic, bool reallocate);
// The picture the window must show.
const qzBitmap* ComposeDisplayPicture(qzDisplay* display);
// Recomposes the whole picture and copies it to the window.
void RefreshDisplay(qzDisplay* display, uint32_t flags);
// Copies a rectangle of a picture to the display's window (scaled whole in auto-scale mode with flag 1). A scaled
// copy of the display's background or composed copy is put off until the window is presented.
void BlitToWindow(const qzBitmap* src, int32_t sx, int32_t sy, qzDisplay* display, int32_t dx, int32_t dy, int32_t w,
                  int32_t h, uint32_t flags);
// Carries out the scaled window copy that BlitToWindow put off, if any (the platform calls it before a present).
void FlushDeferredWindowBlit(qzDisplay* display);

// Changes the display's size. request 1 is a script's change: without a scale mode the window takes the size and
// the position (position constants resolved as in opening); with auto or layer scaling only the picture changes.
// request 0 means the window already has the size, or a scale size is being applied: in a scale mode it becomes
// the scale size. x and y may be KEEPPOSITION. The VM (may be null) goes on to the layer engine.
// 0, kErrUnableToChangeDisplaySize, kErrOutOfMemory, a scaling error or the layer engine's.
int ResizeDisplay(qzVmState* vm, qzDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height, int request,
                  int smooth, bool noRefresh);
// ChangeDisplaySize on the display: KEEPASPRAT for one side is resolved against the picture's size (both:
// kErrWrongUsage; a side below 1: kErrWidthHeightMustBePositive); KEEPPOSITION keeps the current coordinate.
int ChangeDisplaySizeCore(qzDisplay* display, int32_t width, int32_t height, int32_t x, int32_t y, int smooth);

// Changes the display to the wanted settings and, when given, to a new picture. Coordinates may be KEEPPOSITION or
// QZ_BGPIC_DEFAULT_POSITION. A change of window style reopens the window; a failed reopen is returned with the
// display closed.
int SetDisplayAttributesCore(qzDisplay* display, const qzDisplaySettings& wanted, qzBGPic* bgpic, bool noRefresh);

// Makes the BGPic the current display's picture; x, y are where the window goes (QZ_BGPIC_DEFAULT_POSITION keeps
// it where it is when the size stays, else centres it).
int DisplayBGPicCore(const qzObjectId& id, int32_t x, int32_t y);
// The same for a transition effect: the window keeps showing the old picture, and the caller gets the old picture
// (at the new picture's size) and the new one, to blend from one to the other. Both are the caller's.
int DisplayBGPicCore(const qzObjectId& id, int32_t x, int32_t y, bool forTransition, qzBitmapPtr* newPicture,
                     qzBitmapPtr* oldPicture);

// Shutdown of the display and BGPic libraries: every display, then every BGPic, then the display-list mutex; a
// switched screen mode is restored.
void CloseDisplayLibrary();
// The recursive mutex that guards insertion into and unlinking from the display list, made when the display library
// opens (0, or kErrAllocatingSemaphore); null before.
int CreateDisplayListMutex();
qzosMutex* DisplayListMutex();

// The screen mode: whether the system switched to full screen (and to which size), and the backdrop display that
// covers the screen behind the windows, with its picture and brush (automatic ids, all zero when absent).
struct qzScreenMode {
  bool fullScreen = false;
  int32_t width = 0, height = 0;
  qzObjectId backdropDisplay{}, backdropBGPic{}, backdropBrush{};
  bool forcedBackdrop = false;  // the start mode asked for the backdrop, not the configuration
};
const qzScreenMode& ScreenMode();
// Windowed (0) or full screen (1) at width x height: the windows are closed, the backdrop made anew (the applet's
// configured one, or black in full screen when none is configured or the start mode forced it), and the windows
// reopened centred: borderless and fixed in full screen, with frames again in a window. Nothing happens when the
// mode is already the one asked for. kErrOpeningScreen when the screen cannot show the size (the windows stay
// closed); the backdrop's error (the windows are reopened all the same); or the first error of a reopened window.
int SwitchDisplayMode(qzVmState* vm, int fullScreen, int32_t width, int32_t height);
// A borderless, fixed display at the head of the list that covers the screen (below the menu bar unless
// hideTitleBar), built by calling the script commands that make brushes, BGPics and displays, each as a protected
// call: the first error (a command's or the VM's) is returned and what was made for it is freed.
int CreateBackdropDisplay(qzVmState* vm, const qzBackfill& backfill);
// The screen size full screen asks for (the platform's screen-mode choice calls it): the display's outer size, or
// the applet's configured screen size (0 = the desktop's) when the outer size fits in it; when it fits only
// without the frame, the display becomes borderless.
void ChooseFullscreenSize(const qzAppletInfo* applet, qzDisplay* display, int32_t* width, int32_t* height);
// Start-up's switch to full screen at width x height: the screen fades out, switches and fades back in; the
// full-screen flag and whether the start mode forced the backdrop are recorded. 0 or kErrOpeningScreen.
int EnterStartupFullScreen(int32_t width, int32_t height, int32_t depth, bool forcedBackdrop);
// Start-up's backdrop under the start mode: the backdrop the mode or the configuration asked for.
void SetForcedBackdrop(bool forced);
// Shutdown: a switched screen mode is restored and the record cleared.
void EndScreenMode();

// Moves the display to x, y (position constants resolved against the work area, or the screen for the backdrop);
// an open window follows.
void MoveDisplayCore(qzDisplay* display, int32_t x, int32_t y);
// Minimizes an open display's window, or brings a minimized one back: kErrWrongUsage for no display or a
// display in the other state.
int MinimizeDisplay(qzDisplay* display, bool minimize);
