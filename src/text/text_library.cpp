// The "text" library: its command and constants tables and its open routine.
#include <cstring>

#include "graphics/attributes.h"
#include "graphics/brush_transform.h"
#include "runtime/road/libraries.h"
#include "text/fonts.h"

namespace {

// ConvertToBrush and GetBrushLink reach text objects through this.
int FindTextObjectPicture(const qzObjectId& id, qzTextObjectPicture* out) {
  qzTextObject* object = nullptr;
  if (int rc = FindTextObject(id, &object, 0)) return rc;
  *out = {object->bitmap.get(), object->mask.get(), object->alpha.get(), object->width, object->height};
  return 0;
}

// A display's font attributes are those of the font text output uses.
int ReadCurrentFont(const qzAttrQuery&, const void*, qzAttrFont* out) {
  *out = {};
  if (const qzFont* font = GetCurrentFont()) {
    out->name = {font->name, strnlen(font->name, sizeof font->name)};
    out->size = font->size;
    out->height = font->height;
    out->baseline = font->baseline;
    out->scalable = font->scalable;
    out->antialias = font->antialias;
  }
  return 0;
}

}  // namespace

extern const qzCommand gTextCommands[] = {
#include "text/text_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gTextConstants[] = {
#include "text/text_constants.inc"
    {nullptr, nullptr, 0}};

// Text is set in the built-in font until a script chooses another.
int OpenTextLibrary(qzVmState* L) {
  if (int rc = RegisterLibraryTables(L, "text", gTextCommands, gTextConstants)) return rc;
  InstallTextObjectPictureFinder(FindTextObjectPicture);
  qzAttrSource displayFont;
  displayFont.font = ReadCurrentFont;
  InstallAttributeSource(QZ_OBJECT_DISPLAY, displayFont);
  return OpenBuiltInFont();
}
