// Hostile text through the layout and the run renderer: the first byte picks the call's kind, raw mode, styles,
// alignment and a wrap width; the rest is the text with its tags. Every outcome must be 0 or one of the codes
// the tag parser, the number reader and the renderer give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error_codes.h"
#include "graphics/placement.h"
#include "text/fonts.h"
#include "text/text_engine.h"

namespace {

bool KnownResult(int rc) {
  switch (rc) {
    case 0:
    case kErrOutOfMemory:
    case kErrValueExpected:
    case kErrGeneralSyntax:
    case kErrWrongUsage:
    case kErrConstantNotFound:
    case kErrClosingSquareBracketExpected:
    case kErrUnknownTextFormatTag:
    case kErrSyntaxInTextFormat:
    case kErrNotEnoughTextFormatArguments: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || OpenBuiltInFont() != 0) return 0;
  const uint8_t pick = data[0];
  qzTextContent content;
  content.text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  content.style.font = GetBuiltInFont();
  content.style.flags = QZ_TEXT_NORMAL | ((pick & 0x30) << 1);  // shadow and edge
  static constexpr int32_t kAligns[] = {QZ_POS_LEFT, QZ_POS_CENTER, QZ_POS_RIGHT, QZ_POS_LEFT};
  content.align = kAligns[(pick >> 6) & 3];
  const int32_t type = (pick & 1) ? QZ_TEXT_PRINT : QZ_TEXT_TEXTOUT;
  content.rightMargin = (pick & 4) ? 60 : ((pick & 1) ? 639 : 0);
  content.tabs[0] = 40;
  content.tabs[1] = 90;
  content.tabCount = (pick & 8) ? 2 : 0;
  qzTextRenderResult result;
  int32_t pen = 0, line = 0;
  const int rc = LayoutAndRenderText(&content, type, (pick & 2) != 0, false, (pick & 8) != 0, &result, &pen, &line);
  if (!KnownResult(rc)) std::abort();
  if (rc == 0 && (!result.bitmap || (!result.mask && !result.alpha))) std::abort();
  return 0;
}
