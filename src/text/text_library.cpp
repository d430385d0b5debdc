// The "text" library: its command and constants tables, its handlers and its open routine. The handlers read their
// arguments and hand a text content to the text engine.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/attributes.h"
#include "graphics/brush_transform.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/placement.h"
#include "graphics/transform.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "text/fonts.h"
#include "text/text_engine.h"
#include "text/text_style.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/object.h"

namespace {

// ConvertToBrush and GetBrushLink reach text objects through this.
int FindTextObjectPicture(const qzObjectId& id, qzTextObjectPicture* out) {
  // The three planes are passed on as raw pointers while the text object keeps owning them, so the
  // picture is good only as long as that object exists and its planes are not replaced. When the
  // id is not found, the out record is left as the caller had it.
  qzTextObject* object = nullptr;
  if (int rc = FindTextObject(id, &object, 0)) return rc;
  *out = {object->bitmap.get(), object->mask.get(), object->alpha.get(), object->width, object->height};
  return 0;
}

// Both font attribute readers end here, so a display and a font object report the same set of
// fields. A null font gives the cleared record and no error.
void DescribeFont(const qzFont* font, qzAttrFont* out) {
  *out = {};
  if (!font) return;
  // The length is bounded by the array's size because a name that fills the whole array has no
  // terminator to stop at.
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

// The record is handed over as an untyped pointer, and ReadFontObject casts it back. The two must
// agree on qzFont, since the compiler cannot check the cast.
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

// Numbers arrive from the VM as doubles. Going through one shared conversion keeps coordinates,
// sizes, tabs and margins treated alike.
int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }

// The font of a name and size, with its progress line: the line stays open when the font fails.
int OpenNamedFont(qzVmState* L, int nameIndex, qzFont** font) {
  // The size is expected right after the name, so SetFont passes 1 and reads arguments 1 and 2,
  // while OpenFont passes 2 and reads 2 and 3.
  const std::string name(CheckFileArg(L, nameIndex, true));
  const int32_t size = IntArg(L, nameIndex + 1);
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
  // Reached only after a successful load, so a failing SetFont leaves the font in use as it was. A
  // handler returns the number of values it pushed, here 0, or an error code.
  UseTextFont(font);
  return 0;
}

// OpenFont(id, name, size): an automatic id is returned.
int OpenFont(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  bool automatic = false;
  const qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  // The removal comes before the load, so when the new font cannot be opened the number is left
  // with no font object at all.
  if (!automatic) RemoveFontObject(id);  // an object of that number goes first, found or not
  qzFont* font = nullptr;
  if (int rc = OpenNamedFont(L, 2, &font)) return rc;
  qzObjectId made;
  if (int rc = AddFontObject(id, font, &made)) return rc;
  // With a fixed id the script already knows the number and nothing is pushed. Only an automatic
  // id has to travel back as a result.
  if (!automatic) return 0;
  PushObjectRef(L, made);
  return 1;
}

// CloseFont(id): the font stays cached.
int CloseFont(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  // The result is passed straight on, so here a failing removal is reported to the script, while
  // OpenFont ignores it.
  return RemoveFontObject(GetObjectRef(L, 1));
}

// UseFont(id)
int UseFont(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzFont* font = nullptr;
  if (int rc = FindFont(GetObjectRef(L, 1), &font)) return rc;
  UseTextFont(font);
  return 0;
}

// The view points at the VM's own characters, so use it while the argument is still on the stack.
// The explicit length lets a string with zero bytes through whole.
std::string_view StringArg(qzVmState* L, int index) {
  size_t len = 0;
  const char* s = VmCheckString(L, index, &len);
  return {s, len};
}

// SetFontColor(colour)
int SetFontColor(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  GetTextStyle()->colour = CheckColorArg(L, 1);
  return 0;
}

// TextHeight(text): the string is not looked at.
int TextHeight(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  // The result is the height of one line at the font's present scale, so a text with line breaks
  // gives the same number as a single word. Without a font the answer is 0.
  const qzFont* font = CurrentTextFont();
  VmPushNumber(L, font ? font->scaledHeight : 0);
  return 1;
}

// TextWidth(text)
int TextWidth(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzTextMetrics m;
  if (int rc = MeasureTextInStyle(StringArg(L, 1), &m)) return rc;
  // This is the pen's advance, the same measure PrintTextLines adds to its pen. Glyphs may reach
  // past it on either side, which TextExtent can show.
  VmPushNumber(L, m.width);
  return 1;
}

// TextExtent(text): {minx, maxx, miny, maxy, width, height}
int TextExtent(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzTextMetrics m;
  // Measuring comes before the table is made, so an error returns with nothing pushed.
  if (int rc = MeasureTextInStyle(StringArg(L, 1), &m)) return rc;
  const qzTextExtent e = ExtentOf(m);
  VmNewTable(L);
  SetFieldInt(L, "minx", e.minX);
  SetFieldInt(L, "maxx", e.maxX);
  SetFieldInt(L, "miny", e.minY);
  SetFieldInt(L, "maxy", e.maxY);
  SetFieldInt(L, "width", e.width);
  SetFieldInt(L, "height", e.height);
  return 1;
}

// ResetTabs()
int ResetTabs(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  qzDisplay* d = CurrentDisplay();
  if (!d) return kErrWrongUsage;
  // Only the count is cleared. The old positions stay in the array but are not read, because
  // PrintAtCursor copies just the first tabCount entries.
  d->tabCount = 0;
  return 0;
}

// AddTab(x1, ...): the tabs added before a failing one stay.
int AddTab(qzVmState* L) {
  CheckArgCount(L, 1, 0);
  qzDisplay* d = CurrentDisplay();
  if (!d) return kErrWrongUsage;
  const int n = VmGetTop(L);
  for (int i = 1; i <= n; ++i)
    if (int rc = AddTabPosition(d, IntArg(L, i))) return rc;
  return 0;
}

// Locate(x, y)
int Locate(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzDisplay* d = CurrentDisplay();
  if (!d) return kErrWrongUsage;
  return LocateCursor(d, IntArg(L, 1), IntArg(L, 2));
}

// SetMargins(left, right)
int SetMargins(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzDisplay* d = CurrentDisplay();
  // The output record is needed as well as the display, since the margins are set against the
  // width of whatever is the current output.
  const qzOutputRecord* out = CurrentOutput();
  if (!d || !out) return kErrWrongUsage;
  return SetTextMargins(d, out->displayWidth, IntArg(L, 1), IntArg(L, 2));
}

// SetFontStyle(style [, a [, b [, c]]])
int SetFontStyle(qzVmState* L) {
  CheckArgCount(L, 1, 4);
  const int n = VmGetTop(L);
  const uint32_t style = CheckColorArg(L, 1);
  uint32_t values[3] = {};
  // Argument 2 is read as a colour and arguments 3 and 4 as integers. The limit of four arguments
  // keeps the index within the three slots. SetFontStyle(s, 0xFF0000, 4) has n = 3, so values
  // becomes {0xFF0000, 4, 0}, and the count n - 1 = 2 tells ChangeTextStyle that the last one was
  // not given.
  for (int i = 2; i <= n; ++i) values[i - 2] = i == 2 ? CheckColorArg(L, i) : static_cast<uint32_t>(IntArg(L, i));
  return ChangeTextStyle(GetTextStyle(), style, n - 1, values);
}

// Print(...) and NPrint(...): each argument through the script's "tostring", joined by blanks.
int PrintArgs(qzVmState* L, bool newline) {
  CheckArgCount(L, 1, 0);
  const int n = VmGetTop(L);
  std::string text;
  for (int i = 1; i <= n; ++i) {
    // The global is looked up for each argument, so a script that replaces "tostring" changes what
    // is printed. An error inside it ends the call before anything has been drawn, because the
    // text is printed in one piece after the loop.
    PushGlobalFunction(L, "tostring");
    VmPushValue(L, i);
    if (int rc = VmCall(L, 1, 1)) return rc;
    size_t len = 0;
    const char* s = VmToString(L, -1);
    if (s) len = VmStrLen(L, -1);
    if (i > 1) text += ' ';
    // The characters belong to the value on the VM's stack, so they are copied before that value
    // is popped. A result that is not a string adds nothing but its joining blank.
    text.append(s ? s : "", len);
    VmSetTop(L, -2);
  }
  if (newline) text += '\n';
  return PrintAtCursor(L, text, false);
}

int Print(qzVmState* L) { return PrintArgs(L, false); }
int NPrint(qzVmState* L) { return PrintArgs(L, true); }

// Reads "wordwraptable" of the options table, when it is a table, through the buffer: the entries before the
// first nil.
int ReadWordWrapTable(qzVmState* L, int table, std::vector<int32_t>* out, bool* found) {
  *found = false;
  VmPushString(L, "wordwraptable");
  VmGetTable(L, table);
  if (VmType(L, -1) != kVmTagTable) {
    VmSetTop(L, -2);
    return 0;
  }
  *found = true;
  const int t = VmGetTop(L);
  const std::span<int32_t> buffer = WordWrapTableBuffer();
  if (buffer.empty()) return kErrOutOfMemory;
  int32_t count = -1;
  // Reading starts at index 0, not 1. A table {[0]=10, [1]=25} gives two entries; one with nothing
  // at index 0 gives an empty list that still counts as found. If no nil turns up within the
  // limit, count stays -1 and the call fails.
  for (int32_t i = 0; i < kWordWrapTableEntries - 1; ++i) {
    VmRawGetIndex(L, t, i);
    const int type = VmType(L, -1);
    if (type == kVmTagNil) {
      VmSetTop(L, -2);
      count = i;
      break;
    }
    if (!VmIsNumber(L, -1)) {
      SetErrorText("wordwraptable");
      return kErrNumberExpectedInTable;
    }
    buffer[static_cast<size_t>(i)] = qzDoubleToInt32Clamped(VmToNumber(L, -1));
    VmSetTop(L, -2);
  }
  if (count < 0 || count == kWordWrapTableEntries - 1) return kErrInternalLimitEncountered;
  out->assign(buffer.begin(), buffer.begin() + count);
  // Drops the options' inner table too, so the stack is as it was on entry.
  VmSetTop(L, t - 1);
  return 0;
}

// TextOut(x, y, text [, align [, wordwrap]]) or TextOut(x, y, text, options)
int TextOut(qzVmState* L) {
  CheckArgCount(L, 3, 5);
  const int n = VmGetTop(L);
  qzLayerTransform transform{};
  qzLayerOptions options{};
  const bool antialias = (GetTextStyle()->flags & QZ_TEXT_ANTIALIAS) != 0;
  if (int rc = ParseDisplayOptions(L, 4, 1, 1, 1, 1, antialias ? 1 : 0, &transform, &options,
                                   QZ_DISPOPT_RESET | QZ_DISPOPT_NO_SIZE | QZ_DISPOPT_SMOOTH_ROTATED))
    return rc;
  const qzDisplay* d = CurrentDisplay();
  if (d && !d->layersOn) UpdateTransformFlags(&transform);
  int32_t align = QZ_POS_LEFT, wordwrap = 0;
  std::vector<int32_t> breaks;
  bool haveBreaks = false;
  // A table counts as options only as the fourth and last argument; with five arguments the fourth
  // is read as a number. The alignment starts from 0 here and from QZ_POS_LEFT in the positional
  // form, and FastPathApplies compares with QZ_POS_LEFT.
  if (n == 4 && VmType(L, 4) == kVmTagTable) {
    align = 0;
    GetFieldInt(L, 4, "align", &align);
    GetFieldInt(L, 4, "wordwrap", &wordwrap);
    if (int rc = ReadWordWrapTable(L, 4, &breaks, &haveBreaks)) return rc;
  } else {
    if (n >= 4) align = IntArg(L, 4);
    if (n >= 5) wordwrap = IntArg(L, 5);
  }
  if (wordwrap < 0) return kErrWrongUsage;
  qzTextContent content;
  content.givenX = IntArg(L, 1);
  content.givenY = IntArg(L, 2);
  content.text = StringArg(L, 3);
  content.style = CurrentTextStyle();
  content.align = align;
  // For TextOut the right margin carries the wrap width, with 0 meaning no wrapping.
  content.rightMargin = wordwrap;
  if (haveBreaks) content.lineBreaks = std::move(breaks);
  return RenderFormattedText(L, nullptr, nullptr, &content, QZ_TEXT_TEXTOUT, false, transform, &options, 0, nullptr);
}

}  // namespace

int PrintAtCursor(qzVmState* L, std::string_view text, bool raw) {
  qzDisplay* d = CurrentDisplay();
  if (!d) return kErrWrongUsage;
  qzTextContent content;
  content.style = CurrentTextStyle();
  content.text = text;
  content.align = QZ_POS_LEFT;
  // QZ_POS_CENTER is a marker here, not a centring request: RenderFormattedText recognises it for
  // printed text and places the image from the left margin and the cursor's line.
  content.givenX = QZ_POS_CENTER;
  content.cursorX = d->cursorX;
  content.cursorY = d->cursorY;
  content.leftMargin = d->marginLeft;
  content.rightMargin = d->marginRight;
  // The content holds 32 tab stops, so the count is clamped before it sets the length of the copy.
  content.tabCount = std::clamp(d->tabCount, 0, 32);
  std::copy(d->tabs, d->tabs + content.tabCount, content.tabs.begin());
  qzLayerTransform identity{};
  ResetTransform(&identity);
  return RenderFormattedText(L, nullptr, nullptr, &content, QZ_TEXT_PRINT, raw, identity, nullptr, 0, nullptr);
}

// A const table at namespace scope would be private to its source file without extern. The null
// entry ends the table for readers that are given no length.
extern const qzCommand gTextCommands[] = {
#include "text/text_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gTextConstants[] = {
#include "text/text_constants.inc"
    {nullptr, nullptr, 0}};

// Text is set in the built-in font until a script chooses another.
int OpenTextLibrary(qzVmState* L) {
  ResetTextStyle();
  if (int rc = RegisterLibraryTables(L, "text", gTextCommands, gTextConstants)) return rc;
  InstallTextObjectPictureFinder(FindTextObjectPicture);
  // Only the font reader is filled in: the current font is asked for directly, so no record has to
  // be looked up.
  qzAttrSource displayFont;
  displayFont.font = ReadCurrentFont;
  InstallAttributeSource(QZ_OBJECT_DISPLAY, displayFont);
  qzAttrSource fontObjects;
  fontObjects.lookup = LookupFontObject;
  fontObjects.count = CountFonts;
  fontObjects.font = ReadFontObject;
  InstallAttributeSource(QZ_OBJECT_FONT, fontObjects);
  // The built-in font has to be open before it can be chosen as the text font, so a failure here
  // fails the whole library.
  if (int rc = OpenBuiltInFont()) return rc;
  UseTextFont(GetBuiltInFont());
  return 0;
}
