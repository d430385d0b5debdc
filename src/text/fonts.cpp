#include "text/fonts.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/display_object.h"
#include "graphics/imageops.h"

namespace {

std::unique_ptr<qzFont> gBuiltInFont;
qzFont* gCurrentFont = nullptr;
// The lists own their records: made with make_unique, released into the list, taken back when they leave it.
qzFontObject* gFontObjects = nullptr;
qzTextObject* gTextObjects = nullptr;

// The text object's copy routine for copy-on-write.
int CopyTextObjectForLayers(void* record, qzObjectId* newId) {
  return CloneTextObjectRecord(*static_cast<const qzTextObject*>(record), newId);
}

// A copy of a plane or bitmap that may be absent: 0 or kErrOutOfMemory.
int CopyImages(const qzTextObject& from, qzImageSet* to) {
  if (!from.bitmap && !from.mask && !from.alpha) return 0;
  qzBitmap* b = nullptr;
  qzPlane* m = nullptr;
  qzPlane* a = nullptr;
  if (int rc = CopyImage(from.bitmap.get(), from.mask.get(), from.alpha.get(), 0, 0, from.width, from.height, &b, &m,
                         &a))
    return rc;
  return ShareImages(b, m, a, to);
}

}  // namespace

int OpenBuiltInFont() {
  if (!gBuiltInFont) {
    try {
      auto font = std::make_unique<qzFont>();
      std::strcpy(font->name, "topaz");
      font->size = 8;
      font->height = font->scaledHeight = 8;
      font->baseline = font->scaledBaseline = 6;
      font->kind = QZ_FONT_MONOCHROME;
      font->scaleX = font->scaleY = 1.0;
      gBuiltInFont = std::move(font);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }
  gCurrentFont = gBuiltInFont.get();
  return 0;
}

qzFont* GetCurrentFont() { return gCurrentFont; }

int FindFont(const qzObjectId& id, qzFont** out) {
  for (qzFontObject* f = gFontObjects; f; f = f->next) {
    if (f->id == id) {
      *out = f->font;
      return 0;
    }
  }
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindFont;
}

int FindTextObject(const qzObjectId& id, qzTextObject** out, int flags) {
  for (qzTextObject* t = gTextObjects; t; t = t->next) {
    if (!(t->id == id)) continue;
    if (t->pendingFree && !(flags & QZ_FIND_TEXT_PENDING)) continue;
    if (flags & QZ_FIND_TEXT_MODIFY) {
      if (t->locked) return kErrObjectLocked;
      if (!(flags & QZ_FIND_TEXT_NO_COPY)) {
        uintptr_t copy = 0;
        if (int rc = DetachObjectFromLayers(QZ_OBJECT_TEXTOBJECT, t->id, CopyTextObjectForLayers, t, &copy)) return rc;
        // The copy is only the layers': it goes once none shows it.
        if (copy) reinterpret_cast<qzTextObject*>(copy)->pendingFree = 1;
      }
    }
    *out = t;
    return 0;
  }
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindTextObject;
}

int CountFonts() {
  int n = 0;
  for (const qzFontObject* f = gFontObjects; f; f = f->next) ++n;
  return n;
}

int CountTextObjects() {
  int n = 0;
  for (const qzTextObject* t = gTextObjects; t; t = t->next) ++n;
  return n;
}

int CloneTextObjectRecord(const qzTextObject& object, qzObjectId* id) {
  try {
    auto copy = std::make_unique<qzTextObject>();
    qzImageSet images;
    if (int rc = CopyImages(object, &images)) return rc;
    copy->bitmap = std::move(images.bitmap);
    copy->mask = std::move(images.mask);
    copy->alpha = std::move(images.alpha);
    copy->width = object.width;
    copy->height = object.height;
    copy->baseWidth = object.baseWidth;
    copy->baseHeight = object.baseHeight;
    copy->xOffset = object.xOffset;
    copy->yOffset = object.yOffset;
    copy->transform = object.transform;
    if (object.text) copy->text = std::make_unique<qzTextContent>(*object.text);
    if (id->handle != 0) id->handle = reinterpret_cast<uintptr_t>(copy.get());
    copy->id = *id;
    qzTextObject** tail = &gTextObjects;
    while (*tail) tail = &(*tail)->next;
    *tail = copy.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

void CloseTextLibrary() {
  while (qzTextObject* t = gTextObjects) {
    gTextObjects = t->next;
    std::unique_ptr<qzTextObject> owned(t);
  }
  while (qzFontObject* f = gFontObjects) {
    gFontObjects = f->next;
    std::unique_ptr<qzFontObject> owned(f);
  }
  gCurrentFont = nullptr;
  gBuiltInFont.reset();
}
