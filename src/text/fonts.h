// Fonts and text objects as the rest of the system reaches them: the current font (the built-in one after the text
// library opens), the finders and counters, the text object's copy routine and the library's shutdown.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "text/text_records.h"

// FindTextObject flags.
inline constexpr int QZ_FIND_TEXT_MODIFY = 1;   // refuse a locked object; copy-on-write first
inline constexpr int QZ_FIND_TEXT_PENDING = 2;  // objects whose release is pending count too
inline constexpr int QZ_FIND_TEXT_NO_COPY = 4;  // with QZ_FIND_TEXT_MODIFY: no copy-on-write

// Makes the built-in font and makes it current (kept when it exists already): 0 or kErrOutOfMemory.
int OpenBuiltInFont();
// The font text output uses; null before the text library opened.
qzFont* GetCurrentFont();

// 0, or kErrObjectNotFound for a handle, kErrCouldNotFindFont with the number.
int FindFont(const qzObjectId& id, qzFont** out);
// 0, kErrObjectLocked, or kErrObjectNotFound for a handle, kErrCouldNotFindTextObject with the number.
int FindTextObject(const qzObjectId& id, qzTextObject** out, int flags);
int CountFonts();
int CountTextObjects();

// A new text object with copies of the images and of the text content, appended under the id (an automatic one,
// number 0, gets the record's address, written back). kErrOutOfMemory with nothing added.
int CloneTextObjectRecord(const qzTextObject& object, qzObjectId* id);

// Shutdown: every text object, every font and the built-in font; harmless when nothing was opened.
void CloseTextLibrary();
