// The current text style and the word-wrap table buffer.
#include "text/text_style.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/error_codes.h"
#include "graphics/placement.h"
#include "platform/display.h"
#include "text/fonts.h"
#include "text/text_engine.h"

namespace {

// Holds one text style and one lazily allocated word-wrap buffer for the whole library, and edits
// a display's tabs, cursor and margins. The current font is kept elsewhere, so readers take a copy
// through CurrentTextStyle, which overwrites the stored font with the current one before measuring
// or drawing. The functions that return an error code check their input before writing, so a
// refused call leaves the style or display as it was.
qzTextStyle gTextStyle;
std::unique_ptr<int32_t[]> gWordWrapTable;

}  // namespace

qzTextStyle* GetTextStyle() { return &gTextStyle; }

// Sizes go to the nearest end of 1..64, but a direction above 7 becomes 3 instead of 7.
void ClampTextStyle(qzTextStyle* style) {
  if (style->shadowSize < 1) style->shadowSize = 1;
  if (style->shadowSize > 64) style->shadowSize = 64;
  if (style->edgeSize < 1) style->edgeSize = 1;
  if (style->edgeSize > 64) style->edgeSize = 64;
  if (style->shadowDirection > 7) style->shadowDirection = 3;
}

void ResetTextStyle() {
  gTextStyle = qzTextStyle{};
  gTextStyle.font = GetCurrentFont();
}

std::span<int32_t> WordWrapTableBuffer() {
  // The entries are not initialised, so a caller must fill those it reads. A failed allocation
  // leaves the pointer null and the next call tries again.
  if (!gWordWrapTable) gWordWrapTable.reset(new (std::nothrow) int32_t[kWordWrapTableEntries]);
  if (!gWordWrapTable) return {};
  return {gWordWrapTable.get(), static_cast<size_t>(kWordWrapTableEntries)};
}

void FreeWordWrapTableBuffer() { gWordWrapTable.reset(); }

qzFont* CurrentTextFont() { return GetCurrentFont(); }

void UseTextFont(qzFont* font) {
  SetCurrentFont(font);
  gTextStyle.font = font;
  gTextStyle.flags = QZ_TEXT_NORMAL;
}

qzTextStyle CurrentTextStyle() {
  qzTextStyle s = gTextStyle;
  s.font = GetCurrentFont();
  return s;
}

int MeasureTextInStyle(std::string_view text, qzTextMetrics* metrics) {
  *metrics = {};
  if (text.empty()) return 0;
  return MeasureStyledText(text, metrics, CurrentTextStyle());
}

qzTextExtent ExtentOf(const qzTextMetrics& m) {
  return {m.minX + m.left, m.maxX + m.right, m.minY + m.top, m.maxY + m.bottom, m.width, m.height};
}

int ChangeTextStyle(qzTextStyle* style, uint32_t bits, int valueCount, const uint32_t values[3]) {
  if (bits & QZ_TEXT_NORMAL) {
    // NORMAL wins over any other bits in the same call, and values passed with it are ignored
    // without an error.
    style->flags = QZ_TEXT_NORMAL;
    return 0;
  }
  if (bits == QZ_TEXT_SHADOW) {
    if (valueCount >= 1) style->shadowColour = values[0];
    if (valueCount >= 2) style->shadowSize = static_cast<int32_t>(values[1]);
    if (valueCount >= 3) style->shadowDirection = values[2];
  } else if (bits == QZ_TEXT_EDGE) {
    // An edge has a colour and a size: a third value makes the call read none of them.
    if (valueCount == 1 || valueCount == 2) style->edgeColour = values[0];
    // A value above the int32_t range turns negative here, and ClampTextStyle below then lifts it
    // to 1.
    if (valueCount == 2) style->edgeSize = static_cast<int32_t>(values[1]);
  } else if (valueCount > 0) {
    return kErrTooManyArguments;
  }
  style->flags |= bits;
  ClampTextStyle(style);
  return 0;
}

int AddTabPosition(qzDisplay* d, int32_t x) {
  const int32_t n = std::clamp(d->tabCount, 0, 32);
  if (n >= 32) return kErrInternalLimitEncountered;
  if (x < 0) return kErrNegativeCoordinates;
  int32_t* end = d->tabs + n;
  // With tabs 10, 20, 20, 30 and x = 20 this finds the slot of 30. The tail is then moved from its
  // end, because source and target overlap.
  int32_t* at = std::upper_bound(d->tabs, end, x);
  std::copy_backward(at, end, end + 1);
  *at = x;
  d->tabCount = n + 1;
  return 0;
}

namespace {

// A constant matches with an offset of up to 4999 either way, so a position written as constant
// plus a few pixels is also caught.
bool NearConstant(int32_t v, int32_t constant) { return v >= constant - 4999 && v <= constant + 4999; }

}  // namespace

int LocateCursor(qzDisplay* d, int32_t x, int32_t y) {
  for (int32_t c : {QZ_POS_LEFT, QZ_POS_RIGHT, QZ_POS_CENTER})
    if (NearConstant(x, c)) return kErrCoordinateConstantsNotAllowed;
  for (int32_t c : {QZ_POS_TOP, QZ_POS_BOTTOM, QZ_POS_CENTER})
    if (NearConstant(y, c)) return kErrCoordinateConstantsNotAllowed;
  d->cursorX = (x >= d->marginLeft && x <= d->marginRight) ? x : d->marginLeft;
  d->cursorY = y;
  return 0;
}

int SetTextMargins(qzDisplay* d, int32_t outputWidth, int32_t left, int32_t right) {
  if (left >= right) return kErrWrongUsage;
  left = std::max(left, 0);
  // For a width of 640, margins 700 and 800 become 700 and 639 here.
  right = std::min(right, outputWidth - 1);
  // The cut can turn the pair around (a left beyond the output): that is refused as well.
  if (left >= right) return kErrWrongUsage;
  d->marginLeft = left;
  d->marginRight = right;
  d->cursorX = left;
  d->cursorY = 0;
  return 0;
}
