// Pointer images: the shapes the mouse pointer can take over a display (an image made from a brush, or one of
// the system's standard pointers), their list and their life. Knows nothing of the VM stack.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "graphics/bitmap.h"
#include "platform/qzos.h"

// Standard pointers, and the kind of an image made from a picture.
inline constexpr int32_t QZ_STDPTR_SYSTEM = 0;
inline constexpr int32_t QZ_STDPTR_BUSY = 1;
inline constexpr int32_t QZ_STDPTR_CUSTOM = 2;

struct qzPointerImage {
  qzPointerImage* next = nullptr;
  qzObjectId id;
  int32_t width = 0, height = 0;  // the image's size; the system pointer size for standard pointers
  qzosCursor* cursor = nullptr;   // owned; null for standard pointers
  int32_t kind = QZ_STDPTR_SYSTEM;
  uint32_t pendingFree = 0;  // freed by the script while a display still shows it
};

// The head of the list (oldest first), pending-free records included.
qzPointerImage* PointerImageList();
// The number of records in the list, pending-free ones included.
int CountPointerImages();

// An image that is not pending free: 0, or kErrObjectNotFound for a handle, kErrCouldNotFindPointerImage (with the
// number) for a number.
int FindPointerImage(const qzObjectId& id, qzPointerImage** out);

// A pointer image from a picture of width x height (its mask or alpha plane, either may be null, makes the
// transparent parts). A hot spot below 0 means the middle (w / 2, h / 2); it is limited to w - 1, h - 1.
// QZ_AUTOMATIC_ID becomes the record's handle and is written back; a number must be free (FreePointerById).
// kErrCreatingPointer when the platform cannot make the cursor; kErrOutOfMemory.
int CreatePointerFromImage(qzObjectId* id, const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha,
                           int32_t width, int32_t height, int32_t hotX, int32_t hotY);
// A record for a standard pointer (QZ_STDPTR_SYSTEM or QZ_STDPTR_BUSY, else kErrWrongUsage) at the system pointer
// size, without a cursor. The id as above.
int CreateStandardPointer(qzObjectId* id, int32_t kind);
// Frees the number's image as FreePointer does; without reportMissing a missing one is no error.
int FreePointerById(const qzObjectId& id, bool reportMissing);

// The image becomes the current display's pointer (shown, and set on the window when it is open); then every
// pending-free image that no display shows any more is freed. The find errors.
int SetPointerCore(const qzObjectId& id);
// Clears (show) or sets (hide) the current display's pointer-hidden flag, and shows or hides the pointer over its
// window when it is open.
void ShowPointerCore(bool show);
// Moves the pointer over the current display's window to (x, y) of the current output: position constants are
// resolved against the output's clip region, or its display size, with the size of the display's pointer image (or
// the system's); the place is then scaled by the display's scale factors.
void MovePointerCore(int32_t x, int32_t y);
// Where MovePointerCore puts the pointer, in window coordinates.
void ResolvePointerPosition(int32_t x, int32_t y, int32_t* windowX, int32_t* windowY);

// Shutdown: every image and its cursor; no display refers to one afterwards.
void FreeAllPointerImages();
