/*
 * Keeps pointer images in one linked list and connects them to displays through each display's
 * pointer field. Creating appends a record, and setting one looks it up by id and stores it in the
 * current display. Freeing an image that a display still shows only marks it; the next successful
 * SetPointerCore sweeps such records once no display refers to them. Changes to display fields are
 * kept even while the display is closed, but the window itself is touched only when it is open.
 */
#include "graphics/pointer.h"

#include <memory>
#include <new>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/display.h"
#include "graphics/placement.h"

namespace {

// The list owns its records through raw pointers, so a record must leave the list before Destroy
// deletes it.
qzPointerImage* gPointerHead = nullptr;

// Closed displays count too: the state is not looked at, since their pointer field would dangle
// just the same.
bool ShownByADisplay(const qzPointerImage* image) {
  for (const qzDisplay* d = DisplayList; d; d = d->next)
    if (d->pointer == image) return true;
  return false;
}

// Walking the links rather than the records makes removing the head the same as removing any other
// record.
void Unlink(qzPointerImage* image) {
  for (qzPointerImage** link = &gPointerHead; *link; link = &(*link)->next) {
    if (*link == image) {
      *link = image->next;
      image->next = nullptr;
      return;
    }
  }
}

// Expects a record already out of the list. Clearing the displays matters at shutdown, when images
// still shown are destroyed as well.
void Destroy(qzPointerImage* image) {
  std::unique_ptr<qzPointerImage> owned(image);
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (d->pointer == image) d->pointer = nullptr;
  if (image->cursor) qzosFreeCursor(image->cursor);
}

// The new record goes to the tail; an automatic id becomes its handle.
int Append(qzObjectId* id, int32_t width, int32_t height, qzosCursor* cursor, int32_t kind) {
  std::unique_ptr<qzPointerImage> made;
  try {
    made = std::make_unique<qzPointerImage>();
  } catch (const std::bad_alloc&) {
    // Append takes over the cursor from its caller, so it must release it when no record can hold
    // it.
    if (cursor) qzosFreeCursor(cursor);
    return kErrOutOfMemory;
  }
  qzPointerImage* image = made.release();
  // The record's own address serves as the handle, unique for as long as the record lives.
  if (*id == QZ_AUTOMATIC_ID) *id = {0, reinterpret_cast<uintptr_t>(image)};
  image->id = *id;
  image->width = width;
  image->height = height;
  image->cursor = cursor;
  image->kind = kind;
  qzPointerImage** tail = &gPointerHead;
  while (*tail) tail = &(*tail)->next;
  *tail = image;
  return 0;
}

// Accepts null, so the result of CurrentDisplay() can be passed unchecked.
bool IsOpen(const qzDisplay* display) { return display && display->state != QZ_DISPSTATE_CLOSED; }

void FreeOrphanedPointerImages() {
  for (qzPointerImage** link = &gPointerHead; *link;) {
    qzPointerImage* image = *link;
    if (image->pendingFree && !ShownByADisplay(image)) {
      *link = image->next;
      image->next = nullptr;
      Destroy(image);
    } else {
      // Advance only past a kept record; after a removal the link already points at the next one.
      link = &image->next;
    }
  }
}

}  // namespace

qzPointerImage* PointerImageList() { return gPointerHead; }

int CountPointerImages() {
  int n = 0;
  for (const qzPointerImage* p = gPointerHead; p; p = p->next) ++n;
  return n;
}

int FindPointerImage(const qzObjectId& id, qzPointerImage** out) {
  for (qzPointerImage* p = gPointerHead; p; p = p->next) {
    if (p->pendingFree || !(p->id == id)) continue;
    *out = p;
    return 0;
  }
  // Only a missing number is stored for the error message; a handle gets the general error.
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindPointerImage;
}

int FreePointerById(const qzObjectId& id, bool reportMissing) {
  qzPointerImage* image = nullptr;
  if (int rc = FindPointerImage(id, &image)) return reportMissing ? rc : 0;
  if (ShownByADisplay(image)) {
    // A display still shows it: it lives on without a name until no display does.
    image->id = {0, reinterpret_cast<uintptr_t>(image)};
    // From here FindPointerImage skips the record, so its old number can be reused at once while
    // the display keeps its cursor.
    image->pendingFree = 1;
    return 0;
  }
  Unlink(image);
  Destroy(image);
  return 0;
}

int CreatePointerFromImage(qzObjectId* id, const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha,
                           int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  if (!bitmap || width < 1 || height < 1) return kErrCreatingPointer;
  // For a width of 32, -1 becomes 16 and 40 is cut to 31. The size check above guarantees that
  // width - 1 is not negative.
  if (hotX < 0) hotX = width / 2;
  if (hotY < 0) hotY = height / 2;
  if (hotX > width - 1) hotX = width - 1;
  if (hotY > height - 1) hotY = height - 1;
  auto freeBuffer = [](uint32_t* p) { FreeARGBBuffer(p); };
  const std::unique_ptr<uint32_t, decltype(freeBuffer)> argb(MakeARGBImage(bitmap, width, height, mask, alpha, 0, 1),
                                                             freeBuffer);
  if (!argb) return kErrOutOfMemory;
  // The size goes in by address, and the record stores whatever it holds after this call.
  qzosCursor* cursor = qzosCreateCursor(argb.get(), hotX, hotY, &width, &height);
  if (!cursor) return kErrCreatingPointer;
  return Append(id, width, height, cursor, QZ_STDPTR_CUSTOM);
}

int CreateStandardPointer(qzObjectId* id, int32_t kind) {
  // QZ_STDPTR_CUSTOM is refused because this path makes no cursor.
  if (kind != QZ_STDPTR_SYSTEM && kind != QZ_STDPTR_BUSY) return kErrWrongUsage;
  return Append(id, qzosGetAttr(nullptr, QZOS_ATTR_POINTERWIDTH), qzosGetAttr(nullptr, QZOS_ATTR_POINTERHEIGHT),
                nullptr, kind);
}

int SetPointerCore(const qzObjectId& id) {
  qzPointerImage* image = nullptr;
  if (int rc = FindPointerImage(id, &image)) return rc;
  if (qzDisplay* display = CurrentDisplay()) {
    // Must come before the sweep below: the replaced image, if pending free, is then no longer
    // shown here and can go in the same call.
    display->pointer = image;
    display->pointerHidden = 0;
    if (IsOpen(display)) qzosSetPointer(display, image->cursor, image->kind);
  }
  FreeOrphanedPointerImages();
  return 0;
}

void ShowPointerCore(bool show) {
  qzDisplay* display = CurrentDisplay();
  if (!display) return;
  display->pointerHidden = show ? 0 : 1;
  if (!IsOpen(display)) return;
  if (show) qzosShowPointer(display);
  else qzosHidePointer(display);
}

void ResolvePointerPosition(int32_t x, int32_t y, int32_t* windowX, int32_t* windowY) {
  const qzDisplay* display = CurrentDisplay();
  int32_t w = 0, h = 0;
  if (display && display->pointer) {
    w = display->pointer->width;
    h = display->pointer->height;
  } else {
    w = qzosGetAttr(nullptr, QZOS_ATTR_POINTERWIDTH);
    h = qzosGetAttr(nullptr, QZOS_ATTR_POINTERHEIGHT);
  }
  // The pointer's size is passed along because position constants depend on it; scaling follows,
  // so 100 at a factor of 1.5 lands on 150.
  const int32_t px = ResolveXPosition(x, w, 0, 0.0), py = ResolveYPosition(y, h, 0, 0.0);
  const double sx = display ? display->scaleX : 1.0, sy = display ? display->scaleY : 1.0;
  *windowX = qzDoubleToInt32Clamped(px * sx);
  *windowY = qzDoubleToInt32Clamped(py * sy);
}

void MovePointerCore(int32_t x, int32_t y) {
  qzDisplay* display = CurrentDisplay();
  int32_t wx = 0, wy = 0;
  ResolvePointerPosition(x, y, &wx, &wy);
  if (IsOpen(display)) qzosMovePointer(display, wx, wy);
}

void FreeAllPointerImages() {
  while (gPointerHead) {
    qzPointerImage* image = gPointerHead;
    // The head moves on before Destroy, so the list never contains a deleted record.
    gPointerHead = image->next;
    image->next = nullptr;
    Destroy(image);
  }
}
