// Pointer images: the shapes the mouse pointer can take over a display (an image made from a brush, or one of
// the system's standard pointers), their list and their life. Knows nothing of the VM stack.
#pragma once

#include <cstdint>

#include "base/records.h"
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
