// The BGPic list and the life of its records: finding, creating, loading, freeing, and the reaper of anonymous
// BGPics that only a display still showed. Knows nothing of the VM stack.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/output.h"

struct qzDisplay;
struct qzVmState;

// FindBGPic flags.
inline constexpr int QZ_FIND_MODIFY = 1;    // refuse a locked BGPic
inline constexpr int QZ_FIND_DETACHED = 2;  // detached BGPics count too
inline constexpr int QZ_FIND_NO_COPY_ON_WRITE = 4;

// The head of the list (oldest first).
qzBGPic* BGPicList();

// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindBGPic (with the number) for a number, kErrObjectLocked.
int FindBGPic(const qzObjectId& id, qzBGPic** out, int flags);
// Copy-on-write: the layers that show the BGPic get a detached copy of it under an automatic id, which the reaper
// frees once no layer shows it; a failed copy re-points nothing.
int DetachBGPicFromLayers(const qzBGPic* bgpic);

// A new bitmap of the size as a stage's images: 0 or kErrOutOfMemory.
int NewBitmapImages(int32_t width, int32_t height, qzImageSet* images);
// Appends a record with all three stages holding the images. An automatic id (number 0) becomes the record's
// handle and is written back. 0 or kErrOutOfMemory.
int CreateBGPicRecord(qzObjectId* id, int32_t width, int32_t height, qzImageSet images, int32_t transparentColor,
                      std::span<const uint32_t> palette, qzBGPic** out);
// A BGPic of one colour (0xRRGGBB), no mask, no alpha, no colour key.
int CreateFilledBGPic(qzObjectId* id, int32_t width, int32_t height, uint32_t color, qzBGPic** out);
// Reads a picture file into a new BGPic: a colour key (-1 none) makes a mask, loadAlpha keeps the alpha channel.
// The picture reader's errors come back unchanged and leave the list as it was.
int LoadBGPicFile(qzObjectId* id, const char* path, int32_t transparentColor, bool loadAlpha, qzBGPic** out);

// Whether drawing goes into the BGPic: the current display's output, while that is not the display itself.
bool IsBGPicSelectedAsOutput(const qzBGPic* bgpic);
// The display that shows the BGPic, or null.
qzDisplay* DisplayShowingBGPic(const qzBGPic* bgpic);

// Strict: a missing BGPic is an error; else it is not. The output BGPic gives kErrModifyOutputBGPic, a locked one
// kErrObjectLocked. A BGPic that a display shows becomes anonymous and detached and stays until the reaper finds
// it unused.
int FreeBGPicById(const qzObjectId& id, bool strict);
// Frees every detached BGPic that no display shows and no layer shows.
void FreeOrphanedBGPics();
// Shutdown: every record.
void FreeAllBGPics();
// The event library frees a BGPic's buttons when the record goes (installed when the library opens).
using qzBGPicButtonsFreer = void (*)(qzBGPic* bgpic);
void SetBGPicButtonsFreer(qzBGPicButtonsFreer freer);

// A BGPic holding a two-colour gradient (0xRRGGBB) at the angle in degrees; no mask, no alpha, no colour key.
int CreateGradientBGPic(qzObjectId* id, int32_t width, int32_t height, uint32_t startColor, uint32_t endColor,
                        int32_t angle, qzBGPic** out);
// The loaded stage scaled to width x height into new images: the pixels (when withBitmap) and the planes it has.
int ScaleLoadedStage(const qzBGPic& bgpic, int32_t width, int32_t height, int smooth, bool withBitmap, qzImageSet* out);
// A copy of the BGPic's stages (images shared between stages stay shared in the copy), sizes, colour key and
// palette; no layers, sprites or buttons, not locked.
int CloneBGPic(const qzBGPic& source, qzObjectId* id, qzBGPic** out);

// The BGPic at a new size as scripts see it: KEEPASPRAT for one side is resolved against that size; the loaded
// stage scaled to it becomes the display-size and the current stage. Unchanged when the size is the same.
// kErrWrongUsage (both KEEPASPRAT), kErrWidthHeightMustBePositive, kErrOutOfMemory.
int ScaleBGPicImages(qzBGPic* bgpic, int32_t width, int32_t height, int smooth);
// ScaleBGPic: a BGPic that a display shows gives kErrResizeBGPicInDisplay, the output BGPic kErrModifyOutputBGPic;
// then ScaleBGPicImages.
int ScaleBGPicCore(qzBGPic* bgpic, int32_t width, int32_t height, int smooth);
// Layer scaling: the loaded stage scaled to the display's scale size becomes the current stage (the display-size
// stage stays), the display's scale factors become scale size / display size, with refresh the display's buffers
// are made anew, and the layers are rebuilt for the new scale. 0, kErrOutOfMemory or the layer engine's error.
int ScaleBGPicToDisplay(qzVmState* vm, qzDisplay* display, qzBGPic* bgpic, bool refresh);
// What a display that is to show the BGPic needs besides its buffers: its scale factors, and in auto-scale mode
// the window's shape (the picture's mask or alpha plane scaled to the window) in *windowMask, *windowAlpha (empty
// when the window takes the picture's own planes). The display's factors change only on success.
int AttachBGPicToDisplay(qzDisplay* display, const qzBGPic* bgpic, qzSharedPlane* windowMask,
                         qzSharedPlane* windowAlpha);
