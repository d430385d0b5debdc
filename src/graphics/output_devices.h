// Where drawing goes besides the display itself: a selected brush, mask, alpha channel or BGPic (the output
// devices), and double buffering (a back buffer drawn into and flipped to the window). Knows nothing of the VM stack.
#pragma once

#include "graphics/display.h"

// Starts double buffering on the display: drawing goes into a back buffer of the output's size.
int BeginDoubleBuffer(qzDisplay* display);
// The back buffer to the window, presented and paced.
int FlipDoubleBuffer(qzDisplay* display);
// Ends double buffering: the last back buffer becomes the display's background; the window keeps the last flip.
// kErrDoubleBufferingNotActive when it is not on.
int StopDoubleBuffer(qzDisplay* display);
// The front buffer to the window; with fillBorders the parts of the picture beyond it come from the background.
void ShowFrontBuffer(qzDisplay* display, bool fillBorders, uint32_t flags);
// A new black front buffer of width x height (an auto-scaled window that changed its size), shown.
int ResizeFrontBuffer(qzDisplay* display, int32_t width, int32_t height);

// Selection modes.
inline constexpr int32_t QZ_SELMODE_NORMAL = 0;
inline constexpr int32_t QZ_SELMODE_COMBO = 1;  // a bitmap selection also draws into the object's mask and alpha
inline constexpr int32_t QZ_SELMODE_LAYERS = 2;

// Fills an output record: with clear it is emptied first; the id is copied when given; every stage holds the
// images and has the size.
void InitOutputDescriptor(qzOutputRecord* record, int32_t kind, void* object, int32_t frame, const qzObjectId* id,
                          const qzImageSet& images, int32_t width, int32_t height, bool clear);

// Makes an object of the kind (QZ_OUTPUT_BITMAP for a brush, QZ_OUTPUT_ANIMFRAME, QZ_OUTPUT_BGPIC) the current
// display's output in the mode (QZ_OUTPUT_MODE_BITMAP, _MASK or _ALPHA). Double buffering is suspended while it
// lasts. The object's own errors come back; a BGPic that a display shows gives kErrModifyDisplayBGPic.
int SelectOutput(int32_t kind, const qzObjectId& id, int32_t mode, int32_t frame, int32_t selmode);
// SelectBGPic: the BGPic (null: the current display's own) as the output, in a selection mode; with
// QZ_SELMODE_LAYERS drawing becomes layers of it, which needs a display with layers (kErrRequiresLayers).
int SelectBGPicOutput(const qzObjectId* id, int32_t selmode);

// A resize while a selection has double buffering suspended: the back and front buffers are made anew, black, at the
// picture's new size, so that double buffering resumes at it; the selection goes on. 0 or kErrOutOfMemory.
int RemakeSuspendedDoubleBuffer(qzDisplay* display);
// Ends a selection: suspended double buffering resumes, otherwise drawing goes to the display again. A BGPic drawn
// into as a bitmap has its other stages brought up to date from the drawn one; the end of a layered selection of
// the display's own BGPic recomposes what it collected unless noRefresh. A failed rescale is returned.
int EndSelectOutput(qzDisplay* display, bool noRefresh = false);

// The display's text cursor and margins while another object of that width is the output (kept once: a second
// save before the restore changes nothing); layers are off for it unless the mode is QZ_OUTPUT_MODE_BGPIC.
void SaveOutputTextState(qzDisplay* display, int32_t mode, int32_t width);
void RestoreOutputTextState(qzDisplay* display);
