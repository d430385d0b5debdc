// The "text" library: its command and constants tables and its open routine.
#include <cstring>

#include "base/number.h"
#include "graphics/attributes.h"
#include "graphics/brush_transform.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "text/fonts.h"
#include "vm/api.h"

namespace {

// ConvertToBrush and GetBrushLink reach text objects through this.
int FindTextObjectPicture(const qzObjectId& id, qzTextObjectPicture* out) {
  qzTextObject* object = nullptr;
  if (int rc = FindTextObject(id, &object, 0)) return rc;
  *out = {object->bitmap.get(), object->mask.get(), object->alpha.get(), object->width, object->height};
  return 0;
}

void DescribeFont(const qzFont* font, qzAttrFont* out) {
  *out = {};
  if (!font) return;
  out->name = {font->name, strnlen(font->name, sizeof font->name)};
  out->size = font->size;
  out->height = font->scaledHeight;
  out->baseline = font->scaledBaseline;
  out->scalable = font->scalable;
  out->antialias = font->antialias;
}

// A display's font attributes are those of the font text output uses.
int ReadCurrentFont(const qzAttrQuery&, const void*, qzAttrFont* out) {
  DescribeFont(GetCurrentFont(), out);
  return 0;
}

int LookupFontObject(const qzAttrQuery& query, const void** record) {
  qzFont* font = nullptr;
  if (int rc = FindFont(query.id, &font)) return rc;
  *record = font;
  return 0;
}

int ReadFontObject(const qzAttrQuery&, const void* record, qzAttrFont* out) {
  DescribeFont(static_cast<const qzFont*>(record), out);
  return 0;
}

int32_t SizeArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }

// The font of a name and size, with its progress line: the line stays open when the font fails.
int OpenNamedFont(qzVmState* L, int nameIndex, qzFont** font) {
  const std::string name(CheckFileArg(L, nameIndex, true));
  const int32_t size = SizeArg(L, nameIndex + 1);
  PrintStatus("Opening font %s", name.c_str());
  if (int rc = LoadFont(name, size, font)) return rc;
  PrintStatusDone();
  return 0;
}

// SetFont(name, size)
int SetFont(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzFont* font = nullptr;
  if (int rc = OpenNamedFont(L, 1, &font)) return rc;
  SetCurrentFont(font);
  return 0;
}

// OpenFont(id, name, size): an automatic id is returned.
int OpenFont(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  bool automatic = false;
  const qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  if (!automatic) RemoveFontObject(id);  // an object of that number goes first, found or not
  qzFont* font = nullptr;
  if (int rc = OpenNamedFont(L, 2, &font)) return rc;
  qzObjectId made;
  if (int rc = AddFontObject(id, font, &made)) return rc;
  if (!automatic) return 0;
  PushObjectRef(L, made);
  return 1;
}

// CloseFont(id): the font stays cached.
int CloseFont(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return RemoveFontObject(GetObjectRef(L, 1));
}

// UseFont(id)
int UseFont(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzFont* font = nullptr;
  if (int rc = FindFont(GetObjectRef(L, 1), &font)) return rc;
  SetCurrentFont(font);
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
  qzAttrSource fontObjects;
  fontObjects.lookup = LookupFontObject;
  fontObjects.count = CountFonts;
  fontObjects.font = ReadFontObject;
  InstallAttributeSource(QZ_OBJECT_FONT, fontObjects);
  return OpenBuiltInFont();
}
