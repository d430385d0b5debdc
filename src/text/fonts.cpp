/*
 * Opens fonts by name and size, keeps them for reuse, and sends measuring and drawing to the
 * bitmap or the system code by the font's kind. A request is first brought to a plain name, then
 * looked up in the cache, and only then opened as a bitmap file or through the platform. Beside
 * the cache stand two linked lists of font objects and text objects, found by number or handle.
 * OpenBuiltInFont has to run first, because the built-in font answers for topaz 8 and stands in
 * for a null font. CloseTextLibrary releases everything in dependency order.
 */
#include "text/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/display_object.h"
#include "graphics/imageops.h"
#include "graphics/planes.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/utility.h"
#include "text/bitmap_font.h"
#include "text/bitmap_font_file.h"
#include "text/text_engine.h"
#include "text/text_style.h"

namespace {

#include "text/topaz_glyphs.inc"

// The longest name a cache entry keeps; longer names are refused as fonts that cannot be opened.
constexpr size_t kMaxFontName = 1023;

// The key is the requested name, after LoadFont has tidied it, together with the size; the font
// record's own name may differ.
struct CacheEntry {
  std::string name;
  int32_t size = 0;
  qzFont* font = nullptr;  // owned
};

std::unique_ptr<qzFont> gBuiltInFont;
// Owned apart from the font, whose bitmapFont only points here; that is why FreeFont must leave
// the built-in font alone.
std::unique_ptr<qzBitmapFontData> gBuiltInData;
// Not owned: it may point at the built-in font or at another font, and freeing that font does not
// clear it.
qzFont* gCurrentFont = nullptr;
std::vector<CacheEntry> gFontCache;
// The lists own their records: made with make_unique, released into the list, taken back when they leave it.
qzFontObject* gFontObjects = nullptr;
qzTextObject* gTextObjects = nullptr;

// The text object's copy routine for copy-on-write.
int CopyTextObjectForLayers(void* record, qzObjectId* newId) {
  return CloneTextObjectRecord(*static_cast<const qzTextObject*>(record), newId);
}

// A copy of a plane or bitmap that may be absent: 0 or kErrOutOfMemory.
int CopyImages(const qzTextObject& from, qzImageSet* to) {
  // With no image at all the copy succeeds and leaves the target set as it was.
  if (!from.bitmap && !from.mask && !from.alpha) return 0;
  qzBitmap* b = nullptr;
  qzPlane* m = nullptr;
  qzPlane* a = nullptr;
  if (int rc = CopyImage(from.bitmap.get(), from.mask.get(), from.alpha.get(), 0, 0, from.width, from.height, &b, &m,
                         &a))
    return rc;
  return ShareImages(b, m, a, to);
}

bool IsChunkName(std::string_view name) { return name.starts_with(":::chunk"); }

// kErrCannotOpenFont with its whole message as the text argument.
int CannotOpen(std::string_view name, int32_t size) {
  // The name is cut because LoadFont's overlong names are refused with this very message. Arial at
  // 12 gives "Cannot open font Arial with size 12!".
  const std::string text = "Cannot open font " + std::string(name.substr(0, kMaxFontName)) + " with size " +
                           std::to_string(size) + "!";
  SetErrorText(text.c_str());
  return kErrCannotOpenFont;
}

// The scale goes along with each measure or draw call, so ScaleFont need not reopen the platform's
// font.
qzosSystemFontScale ScaleOf(const qzFont& font) {
  return {font.scaleX, font.scaleY, font.scaledHeight, font.scaledBaseline};
}

// The system attempt: fills the record from the platform's font.
bool OpenSystem(qzFont* font, std::string_view name, std::vector<uint8_t>* bytes, int32_t size) {
  qzSystemFont* sys = nullptr;
  qzosSystemFontInfo info;
  // On failure the record is untouched, and the caller can report or drop it.
  if (!qzosOpenSystemFont(name, bytes, size, &sys, &info)) return false;
  CopyTextCut(font->name, sizeof font->name, info.name.c_str());
  font->size = size;
  font->height = font->scaledHeight = info.height;
  font->baseline = font->scaledBaseline = info.baseline;
  font->kind = QZ_FONT_SYSTEM;
  font->scalable = 1;
  font->style = 1;
  font->antialias = 1;
  font->systemFont = sys;
  return true;
}

}  // namespace

// Makes the built-in font once and makes it current on each call. Both globals are set only after
// everything has been allocated, so a failure leaves neither behind.
int OpenBuiltInFont() {
  if (!gBuiltInFont) {
    try {
      auto data = std::make_unique<qzBitmapFontData>();
      data->height = 8;
      data->width = 8;
      data->baseline = 6;
      data->boldSmear = 1;
      // 224 characters, so the location table needs 225 entries with the fallback last. Spacing
      // and kerning stay empty and the flags 0, which makes every advance 8: three characters
      // measure 24.
      data->first = 32;
      data->last = 255;
      data->glyphs = &kTopazStrip[0][0];
      data->modulo = 192;
      data->locations.assign(std::begin(kTopazLocations), std::end(kTopazLocations));
      // The template only reads the strip; it is constant data of the program.
      data->templ = {const_cast<uint8_t*>(data->glyphs), 192 * 8, 8, 192, 1};
      auto font = std::make_unique<qzFont>();
      std::strcpy(font->name, "topaz");
      font->size = 8;
      font->height = font->scaledHeight = 8;
      font->baseline = font->scaledBaseline = 6;
      font->kind = QZ_FONT_MONOCHROME;
      font->scaleX = font->scaleY = 1.0;
      // The address stays good when the owner moves into gBuiltInData below, since only the
      // pointer changes hands.
      font->bitmapFont = data.get();
      gBuiltInData = std::move(data);
      gBuiltInFont = std::move(font);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }
  gCurrentFont = gBuiltInFont.get();
  return 0;
}

qzFont* GetBuiltInFont() { return gBuiltInFont.get(); }
qzFont* GetCurrentFont() { return gCurrentFont; }
void SetCurrentFont(qzFont* font) { gCurrentFont = font; }

// Tries the name as given, then under "Fonts/": "Arial" looks for "Arial.font" and
// "Fonts/Arial.font". Opening serves only as a test of existence; an empty result means neither
// opened.
std::string FindFontFile(std::string_view name) {
  std::string path(name);
  if (!EndsWithFont(path)) path += ".font";
  for (const std::string& candidate : {path, "Fonts/" + path}) {
    if (qzFileHandle* h = OpenFileHandle(candidate.c_str(), kQzOpenRead)) {
      CloseFileHandle(h);
      return candidate;
    }
  }
  return {};
}

// Reads the small header in front of a linked font and builds a new window name that starts at the
// font itself. Flag 2 in the header says that the font is for the platform and not a bitmap font.
int ReadLinkedFontFile(std::string_view name, std::string* newName, bool* systemFont, std::string* extra) {
  const std::string path(name);
  qzFileHandle* h = OpenFileHandle(path.c_str(), kQzOpenRead);
  auto fail = [&] {
    CloseFileHandle(h);
    SetFileErrorText(path.c_str());
    return kErrCannotReadFile;
  };
  if (!h) return fail();
  // The header lies inside the window: flags, and with flag 4 a length and that many bytes of extra data.
  const int64_t window = h->size;
  uint8_t word[4];
  if (window < 4 || ReadFileHandle(h, word, 4) != 4) return fail();
  const uint32_t flags = static_cast<uint32_t>(word[0]) << 24 | word[1] << 16 | word[2] << 8 | word[3];
  int64_t header = 4;
  extra->clear();
  if (flags & 4) {
    if (window < 8 || ReadFileHandle(h, word, 4) != 4) return fail();
    const uint32_t n = static_cast<uint32_t>(word[0]) << 24 | word[1] << 16 | word[2] << 8 | word[3];
    // Keeps the header inside the window, so the rest computed below cannot be negative.
    if (n > window - 8) return fail();
    header = 8 + static_cast<int64_t>(n);
    SeekFileHandle(h, header, kQzSeekStart);  // the extra block is skipped, not kept
  }
  *systemFont = (flags & 2) != 0;
  // With 16 extra bytes in a window of 100, the header is 24 long and the font is the remaining 76
  // bytes from windowStart + 24.
  const int64_t start = h->windowStart + header;
  const int64_t rest = window - header;
  // The handle is cleared straight after closing because fail() closes h, and it can still be
  // reached below.
  CloseFileHandle(h);
  h = nullptr;
  // The host file follows the file part: ":::chunk<start>:<length>*<file part>/<host>".
  const size_t star = path.find('*');
  const size_t slash = star == std::string::npos ? std::string::npos : path.find('/', star);
  if (slash == std::string::npos) return fail();
  const std::string filePart = path.substr(star + 1, slash - star - 1);
  // The new start may have more digits than the old one, so the buffer has room to spare.
  std::vector<char> buffer(path.size() + 64);
  if (!MakeChunkName(filePart, buffer.data(), buffer.size(), static_cast<uint64_t>(start), static_cast<uint64_t>(rest),
                     0, std::string_view(path).substr(slash + 1)))
    return fail();
  *newName = buffer.data();
  return 0;
}

// Opens a font without looking at the cache. Topaz 8 gives the shared built-in font; any other
// result is a new record that the caller has to keep or pass to FreeFont. Topaz at another size
// goes through the normal search.
int OpenFontObject(std::string_view name, int32_t size, qzFont** out) {
  *out = nullptr;
  if (EqualNoCase(name, "topaz") && size == 8) {
    *out = gBuiltInFont.get();
    return 0;
  }
  if (name.size() > kMaxFontName) return CannotOpen(name, size);
  std::unique_ptr<qzFont> font;
  try {
    font = std::make_unique<qzFont>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // Set before opening, as measuring and drawing pass these factors to the platform.
  font->scaleX = font->scaleY = 1.0;
  bool tryBitmap = true, trySystem = true;
  std::string fileName(name);
  if (IsChunkName(name)) {
    bool systemFile = false;
    std::string extra;
    if (int rc = ReadLinkedFontFile(name, &fileName, &systemFile, &extra)) return rc;
    // The header of a linked font settles its kind, so just one way is tried. A plain name tries a
    // bitmap file first and then the system.
    tryBitmap = !systemFile;
    trySystem = systemFile;
  }
  bool opened = false;
  if (tryBitmap) {
    const std::string path = IsChunkName(name) ? fileName : FindFontFile(name);
    if (!path.empty()) opened = LoadBitmapFont(path, size, font.get());
  }
  if (!opened && trySystem) {
    if (IsChunkName(name)) {
      std::vector<uint8_t> bytes;
      // The bytes come from the window behind the header, while the platform is still given the
      // full linked name.
      opened = ReadFontFileBytes(fileName, &bytes) && OpenSystem(font.get(), name, &bytes, size);
    } else {
      opened = OpenSystem(font.get(), name, nullptr, size);
    }
  }
  if (!opened) return CannotOpen(name, size);
  *out = font.release();
  return 0;
}

// The main way to get a font. Fonts it returns belong to the cache or are the built-in one, so
// callers must not free them; the cache would keep a dead pointer.
int LoadFont(std::string_view requested, int32_t size, qzFont** out) {
  *out = nullptr;
  std::string name(requested);
  bool defaultTrueType = false;
  if (name == ":::default_bitmap") {
    name = "topaz";
  } else if (name == ":::default_truetype") {
    name = "Arial";
    defaultTrueType = true;
  } else if (!IsChunkName(name)) {
    // A plain name must have no directory part.
    if (FindFilePart(std::string_view(name)).size() != name.size()) return kErrFontSpecificationIsFile;
    // Dropping the suffix lets "Topaz.font" and "topaz" share one cache entry, since the search
    // ignores case.
    if (EndsWithFont(name)) name.resize(name.size() - 5);
  }
  for (const CacheEntry& e : gFontCache) {
    if (e.size == size && EqualNoCase(e.name, name)) {
      // A cached font may still carry an earlier scale. The record is shared, so this resets it
      // for everyone who holds the same font.
      ScaleFont(e.font, 1.0, 1.0);
      *out = e.font;
      return 0;
    }
  }
  qzFont* font = nullptr;
  int rc = OpenFontObject(name, size, &font);
  // The default scalable font is whatever the system has when no Arial and no look-alike is installed.
  if (rc == kErrCannotOpenFont && defaultTrueType) rc = OpenFontObject("DejaVu Sans", size, &font);
  if (rc) return rc;
  // The built-in font stays out of the cache, because it has its own owner.
  if (font == gBuiltInFont.get()) {
    *out = font;
    return 0;
  }
  try {
    gFontCache.push_back({name, size, font});
  } catch (const std::bad_alloc&) {
    // Nothing else owns the new font yet, so it is freed here.
    FreeFont(font);
    return kErrOutOfMemory;
  }
  *out = font;
  return 0;
}

// A null font means the built-in one, and before that exists the metrics are all zero with result
// 0. The style matters only to system fonts here; bitmap fonts ignore it.
int MeasureFontText(const qzFont* font, std::string_view text, uint32_t style, qzTextMetrics* out) {
  if (!font) font = gBuiltInFont.get();
  *out = {};
  if (!font) return 0;
  switch (font->kind) {
    case QZ_FONT_MONOCHROME:
    case QZ_FONT_COLOUR: MeasureBitmapFontText(*font, text, out); return 0;
    case QZ_FONT_SYSTEM: {
      qzosTextMeasure m;
      const int rc = qzosMeasureSystemText(font->systemFont, ScaleOf(*font), text, style, &m);
      *out = {m.advance, m.height, m.left, m.top, m.right, m.bottom};
      return rc;
    }
    default: return 0;
  }
}

// A negative colour draws into the 1-bit plane, any other into the bitmap. A missing target or an
// empty clip counts as nothing to draw and returns 0.
int RenderFontText(const qzFont* font, qzBitmap* target, qzPlane* plane, int32_t x, int32_t y, std::string_view text,
                   uint32_t style, const qzTextClip& clip, int64_t colour) {
  if (!font) font = gBuiltInFont.get();
  if (!font) return 0;
  switch (font->kind) {
    case QZ_FONT_MONOCHROME:
    case QZ_FONT_COLOUR: RenderBitmapFontText(*font, target, plane, x, y, text, clip, colour); return 0;
    case QZ_FONT_SYSTEM: {
      if (colour < 0) {
        if (!plane) return 0;
        return qzosRenderSystemText(font->systemFont, ScaleOf(*font), plane, false, x, y, text, style, clip.x, clip.y,
                                    clip.width, clip.height);
      }
      if (!target) return 0;
      // Coverage over the clip's part of the target, then the colour through it.
      const int32_t cx = std::max(clip.x, 0), cy = std::max(clip.y, 0);
      // A clip from x 10, 20 wide, in a target 100 wide gives cx 10 and cw 20. Text at x 12 is
      // then drawn at 2 in the coverage plane, which is no larger than the visible part.
      const int32_t cw = std::min(clip.x + clip.width, target->width) - cx;
      const int32_t ch = std::min(clip.y + clip.height, target->height) - cy;
      if (cw <= 0 || ch <= 0) return 0;
      qzPlanePtr coverage(AllocAlphaPlane(cw, ch, 1));
      if (!coverage) return kErrOutOfMemory;
      if (int rc = qzosRenderSystemText(font->systemFont, ScaleOf(*font), coverage.get(), false, x - cx, y - cy, text,
                                        style, 0, 0, cw, ch))
        return rc;
      BLTALPHACHANNEL(coverage.get(), 0, 0, target, cx, cy, cw, ch, static_cast<uint32_t>(colour), 0, nullptr, 0,
                      nullptr, 0, nullptr);
      return 0;
    }
    default: return 0;
  }
}

int IsAntialiasedFont(const qzFont* font) {
  return font && font->kind == QZ_FONT_SYSTEM ? qzosSystemFontIsAntialiased(font->systemFont) : 0;
}

// Works from the unscaled height and baseline, so repeated calls replace the scale and do not add
// up. Results are rounded up: height 13 at 1.5 becomes 20. Fonts not marked scalable are left as
// they are.
void ScaleFont(qzFont* font, double xScale, double yScale) {
  if (!font || !font->scalable) return;
  font->scaleX = xScale;
  font->scaleY = yScale;
  font->scaledHeight = static_cast<int32_t>(std::ceil(font->height * yScale));
  font->scaledBaseline = static_cast<int32_t>(std::ceil(font->baseline * yScale));
}

// Frees the record and what hangs from it, except for the built-in font. It does not search the
// cache, the font objects or the current font for pointers to the record, so those must be dropped
// by the caller.
void FreeFont(qzFont* font) {
  if (!font || font == gBuiltInFont.get()) return;
  // The record is deleted on return, after the platform font or glyph data it points to has been
  // released.
  std::unique_ptr<qzFont> owned(font);
  if (font->kind == QZ_FONT_SYSTEM) {
    qzosCloseSystemFont(font->systemFont);
  } else {
    std::unique_ptr<qzBitmapFontData> data(font->bitmapFont);
  }
}

int AddFontObject(const qzObjectId& id, qzFont* font, qzObjectId* madeId) {
  try {
    auto object = std::make_unique<qzFontObject>();
    object->id = id;
    // A nonzero handle in the given id asks for a handle id: the record's own address replaces it.
    // With handle 0 the object keeps its number.
    if (id.handle != 0) object->id.handle = reinterpret_cast<uintptr_t>(object.get());
    object->font = font;
    *madeId = object->id;
    // Appending at the end means that, of two objects with one number, the older is found first;
    // duplicates are not checked here.
    qzFontObject** tail = &gFontObjects;
    while (*tail) tail = &(*tail)->next;
    *tail = object.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

int RemoveFontObject(const qzObjectId& id) {
  // Walking over the links and not the records lets the first and later records be unhooked in the
  // same way.
  for (qzFontObject** at = &gFontObjects; *at; at = &(*at)->next) {
    if ((*at)->id == id) {
      std::unique_ptr<qzFontObject> owned(*at);
      *at = owned->next;
      return 0;
    }
  }
  if (id.handle) return kErrObjectNotFound;
  // Only a numbered object puts its number into the error state; an unknown handle gets the
  // general error.
  SetErrorNumber(id.number);
  return kErrCouldNotFindFont;
}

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

// Finds a text object and, for a caller about to change it, makes it ready for that. Objects
// waiting to be freed are passed over unless the flags ask for them, and the search goes on, since
// a live object with the same id may follow.
int FindTextObject(const qzObjectId& id, qzTextObject** out, int flags) {
  for (qzTextObject* t = gTextObjects; t; t = t->next) {
    if (!(t->id == id)) continue;
    if (t->pendingFree && !(flags & QZ_FIND_TEXT_PENDING)) continue;
    if (flags & QZ_FIND_TEXT_MODIFY) {
      if (t->locked) return kErrObjectLocked;
      if (!(flags & QZ_FIND_TEXT_NO_COPY)) {
        uintptr_t copy = 0;
        // Layers that show this object are given a copy of its present look before the caller
        // changes it. When no copy was made, the variable stays 0 and nothing is marked.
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

// Counts the font objects in the list, not the fonts in the cache.
int CountFonts() {
  int n = 0;
  for (const qzFontObject* f = gFontObjects; f; f = f->next) ++n;
  return n;
}

// Objects waiting to be freed are counted too, including copies kept just for layers.
int CountTextObjects() {
  int n = 0;
  for (const qzTextObject* t = gTextObjects; t; t = t->next) ++n;
  return n;
}

// Appends a copy with its own images and text content. The lock and the pending mark are not
// carried over, so the copy starts with the record's defaults. On failure nothing has been added
// to the list and the id is unchanged.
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
    // As with font objects, a nonzero handle is replaced by the new record's address, and a plain
    // number is kept.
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

// Objects go first, then the cached fonts, and the built-in font last, because FreeFont compares
// against it.
void CloseTextLibrary() {
  while (qzTextObject* t = gTextObjects) {
    gTextObjects = t->next;
    std::unique_ptr<qzTextObject> owned(t);
  }
  while (qzFontObject* f = gFontObjects) {
    gFontObjects = f->next;
    std::unique_ptr<qzFontObject> owned(f);
  }
  for (CacheEntry& e : gFontCache) FreeFont(e.font);
  gFontCache.clear();
  // These two pointers may name a font just freed, so they are cleared.
  gCurrentFont = nullptr;
  GetTextStyle()->font = nullptr;
  FreeWordWrapTableBuffer();
  // The font record points into the data, so it goes before it.
  gBuiltInFont.reset();
  gBuiltInData.reset();
}
