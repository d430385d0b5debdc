// Fonts as the rest of the system reaches them: the font cache and font objects, the built-in font, the font
// operations by kind, the finders and counters, the text object's copy routine and the library's shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/records.h"
#include "text/text_records.h"

// FindTextObject flags.
inline constexpr int QZ_FIND_TEXT_MODIFY = 1;   // refuse a locked object; copy-on-write first
inline constexpr int QZ_FIND_TEXT_PENDING = 2;  // objects whose release is pending count too
inline constexpr int QZ_FIND_TEXT_NO_COPY = 4;  // with QZ_FIND_TEXT_MODIFY: no copy-on-write

// Text style bits (the text library's constants).
inline constexpr uint32_t QZ_TEXT_NORMAL = 1;
inline constexpr uint32_t QZ_TEXT_BOLD = 2;
inline constexpr uint32_t QZ_TEXT_ITALIC = 4;
inline constexpr uint32_t QZ_TEXT_UNDERLINED = 8;
inline constexpr uint32_t QZ_TEXT_ANTIALIAS = 16;
inline constexpr uint32_t QZ_TEXT_SHADOW = 32;
inline constexpr uint32_t QZ_TEXT_EDGE = 64;

// Makes the built-in font and makes it current (kept when it exists already): 0 or kErrOutOfMemory.
int OpenBuiltInFont();
// The built-in font; null before the text library opened.
qzFont* GetBuiltInFont();
// The font text output uses; null before the text library opened.
qzFont* GetCurrentFont();
void SetCurrentFont(qzFont* font);

// The cached font of that name and size, opened on first use: 0, kErrFontSpecificationIsFile, kErrCannotOpenFont
// (its message formatted), kErrCannotReadFile, kErrOutOfMemory.
int LoadFont(std::string_view name, int32_t size, qzFont** out);
// A new font outside the cache (the built-in font for "topaz" at 8): the same codes as LoadFont.
int OpenFontObject(std::string_view name, int32_t size, qzFont** out);
// The path under which a bitmap font's contents file opens ("name.font", else "Fonts/name.font"), or empty.
std::string FindFontFile(std::string_view name);
// The header of a font linked into the applet: the window name of the font file behind it, whether it is a system
// font file, and the extra block. 0 or kErrCannotReadFile.
int ReadLinkedFontFile(std::string_view name, std::string* newName, bool* systemFont, std::string* extra);

// The font operations, by kind; a null font is the built-in one.
int MeasureFontText(const qzFont* font, std::string_view text, uint32_t style, qzTextMetrics* out);
// Draws a text at pen (x, y), y the top of its line. Colour -1 draws into `plane`: a 1-bit template plane for
// bitmap fonts, an 8-bit coverage plane for system fonts; else the colour goes into `target`, cut to the clip.
int RenderFontText(const qzFont* font, qzBitmap* target, qzPlane* plane, int32_t x, int32_t y, std::string_view text,
                   uint32_t style, const qzTextClip& clip, int64_t colour);
int IsAntialiasedFont(const qzFont* font);
void ScaleFont(qzFont* font, double xScale, double yScale);
// Frees a font record and what it owns; never the built-in font.
void FreeFont(qzFont* font);

// Font objects: the id's old object goes first; the font stays the cache's.
int AddFontObject(const qzObjectId& id, qzFont* font, qzObjectId* madeId);
// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindFont with the number.
int RemoveFontObject(const qzObjectId& id);

// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindFont with the number.
int FindFont(const qzObjectId& id, qzFont** out);
// 0, kErrObjectLocked, or kErrObjectNotFound for a handle, kErrCouldNotFindTextObject with the number.
int FindTextObject(const qzObjectId& id, qzTextObject** out, int flags);
int CountFonts();
int CountTextObjects();

// A new text object with copies of the images and of the text content, appended under the id (an automatic one,
// number 0, gets the record's address, written back). kErrOutOfMemory with nothing added.
int CloneTextObjectRecord(const qzTextObject& object, qzObjectId* id);

// Shutdown: every text object, every font object, every cached font and the built-in font; harmless when nothing
// was opened.
void CloseTextLibrary();
