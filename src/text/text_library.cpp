// The "text" library: its command and constants tables and its open routine.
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
  return OpenBuiltInFont();
}
