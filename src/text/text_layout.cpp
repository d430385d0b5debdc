// The text layout: one pass over the text with its tags. Visible characters go into a buffer; a run is cut when
// a tag changes the style, at a tab, a newline, a line break and the end. Blanks stay with the line they follow,
// so a word that no longer fits moves to the next line without them.
#include "text/text_layout.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/placement.h"
#include "runtime/road/command_glue.h"
#include "runtime/utility.h"
#include "text/fonts.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A number read from a tag as an unsigned 32-bit value: negative values become 0, large ones 4294967295.
uint32_t ToUnsigned(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

enum class Tag { Bold, Italic, Underline, Colour, Shadow, Edge };

std::optional<Tag> TagNamed(std::string_view name) {
  struct Entry {
    const char* name;
    Tag tag;
  };
  static constexpr Entry kTags[] = {{"b", Tag::Bold},       {"i", Tag::Italic},      {"u", Tag::Underline},
                                    {"color", Tag::Colour}, {"shadow", Tag::Shadow}, {"edge", Tag::Edge}};
  for (const Entry& e : kTags) {
    const std::string_view n(e.name);
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) same = Lower(name[i]) == n[i];
    if (same) return e.tag;
  }
  return std::nullopt;
}

class Layouter {
 public:
  Layouter(qzVmState* vm, qzTextContent& content, int32_t type, bool raw, qzTextLayout& out)
      : vm_(vm), content_(content), text_(content.text), type_(type), raw_(raw), out_(out) {}

  int Run(bool* madeBreaks, bool* madeTabs);

 private:
  std::string_view View(size_t start, size_t end) const { return {out_.visible.data() + start, end - start}; }
  int Measure(std::string_view text, const qzTextStyle& style, qzTextMetrics* m) const {
    return MeasureStyledText(text, m, style);
  }
  int Place(int64_t x, int32_t* out) const {
    if (x < INT32_MIN / 2 || x > INT32_MAX / 2) return kErrOutOfMemory;  // beyond any picture
    *out = static_cast<int32_t>(x);
    return 0;
  }

  int Cut();
  int CutUpTo(size_t end);
  int NewLine();
  int StartWord();
  int EndWord();
  int BreakBeforeWord();
  int Tab();
  int ParseTag(size_t* at);
  int ParseValue(size_t* p, uint32_t* value);
  void SkipBlanks(size_t* p) const {
    while (*p < text_.size() && IsBlank(text_[*p])) ++*p;
  }
  void Append(char c) { out_.visible.push_back(c); }
  size_t Length() const { return out_.visible.size(); }

  qzVmState* vm_;
  qzTextContent& content_;
  std::string_view text_;
  int32_t type_;
  bool raw_;
  qzTextLayout& out_;

  qzTextStyle style_;
  std::vector<uint32_t> colours_;
  int32_t lineHeight_ = 0;
  int32_t wrap_ = 0;

  size_t pendingStart_ = 0;  // the visible characters not yet in a run begin here
  int64_t pendingX_ = 0;     // the pen where they begin
  int64_t y_ = 0;

  bool inWord_ = false;
  size_t wordStart_ = 0;     // the word's first visible character
  size_t wordFirstRun_ = 0;  // runs from here on hold the word (the first may begin before it)
  int64_t wordX_ = 0;        // the pen at the word's first character (only when wrapping by width)
  int32_t wordIndex_ = 0;

  std::vector<int32_t>* breaks_ = nullptr;
  bool readBreaks_ = false;
  size_t nextBreak_ = 0;
  std::vector<int32_t>* tabStops_ = nullptr;
  bool readTabs_ = false;
  size_t nextTab_ = 0;
};

int Layouter::CutUpTo(size_t end) {
  if (end <= pendingStart_) return 0;
  qzTextRun run;
  run.text = View(pendingStart_, end);
  run.style = style_;
  if (int rc = Place(pendingX_, &run.x)) return rc;
  if (int rc = Place(y_, &run.y)) return rc;
  if (int rc = Measure(run.text, style_, &run.metrics)) return rc;
  out_.runs.push_back(run);
  pendingX_ += run.metrics.width;
  pendingStart_ = end;
  return 0;
}

int Layouter::Cut() { return CutUpTo(Length()); }

int Layouter::NewLine() {
  if (int rc = Cut()) return rc;
  pendingX_ = 0;
  y_ += lineHeight_;
  return 0;
}

int Layouter::StartWord() {
  inWord_ = true;
  wordStart_ = Length();
  wordFirstRun_ = out_.runs.size();
  wordX_ = pendingX_;
  if (wrap_ > 0 && !readBreaks_ && pendingStart_ < wordStart_) {
    qzTextMetrics m;
    if (int rc = Measure(View(pendingStart_, wordStart_), style_, &m)) return rc;
    wordX_ += m.width;
  }
  return 0;
}

int Layouter::EndWord() {
  if (!inWord_) return 0;
  inWord_ = false;
  bool wraps = false;
  if (readBreaks_) {
    const std::vector<int32_t>& table = *content_.lineBreaks;
    while (nextBreak_ < table.size() && table[nextBreak_] < wordIndex_) ++nextBreak_;
    if (nextBreak_ < table.size() && table[nextBreak_] == wordIndex_) {
      ++nextBreak_;
      wraps = true;
    }
  } else if (wrap_ > 0 && wordX_ != 0) {
    // The word's right edge: its last piece's pen plus that piece's advance and right extension.
    int64_t right = 0;
    if (pendingStart_ < Length()) {
      qzTextMetrics m;
      if (int rc = Measure(View(pendingStart_, Length()), style_, &m)) return rc;
      right = pendingX_ + m.advance + m.right;
    } else if (!out_.runs.empty()) {
      const qzTextRun& last = out_.runs.back();
      right = static_cast<int64_t>(last.x) + last.metrics.advance + last.metrics.right;
    }
    wraps = right > wrap_;
  }
  if (!wraps) return 0;
  if (int rc = BreakBeforeWord()) return rc;
  if (breaks_ && !readBreaks_) breaks_->push_back(wordIndex_);
  return 0;
}

int Layouter::BreakBeforeWord() {
  size_t first = wordFirstRun_;
  std::vector<qzTextRun>& runs = out_.runs;
  if (first < runs.size()) {
    // The word began inside this run: the part before it stays on the line.
    qzTextRun& r = runs[first];
    const auto start = static_cast<size_t>(r.text.data() - out_.visible.data());
    if (start < wordStart_) {
      qzTextRun tail = r;
      tail.text = View(wordStart_, start + r.text.size());
      r.text = View(start, wordStart_);
      if (int rc = Measure(r.text, r.style, &r.metrics)) return rc;
      if (int rc = Measure(tail.text, tail.style, &tail.metrics)) return rc;
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(first) + 1, tail);
      ++first;
    }
  } else {
    // The word is all pending: what precedes it becomes a run on this line.
    if (int rc = CutUpTo(wordStart_)) return rc;
    first = runs.size();
  }
  y_ += lineHeight_;
  int64_t x = 0;
  for (size_t i = first; i < runs.size(); ++i) {
    if (int rc = Place(x, &runs[i].x)) return rc;
    if (int rc = Place(y_, &runs[i].y)) return rc;
    x += runs[i].metrics.width;
  }
  pendingX_ = x;
  return 0;
}

int Layouter::Tab() {
  if (int rc = Cut()) return rc;
  const int32_t left = content_.leftMargin;
  const int32_t count = std::clamp(content_.tabCount, 0, static_cast<int32_t>(content_.tabs.size()));
  int32_t chosen = -1;
  if (readTabs_) {
    const std::vector<int32_t>& table = *content_.tabStops;
    chosen = nextTab_ < table.size() ? table[nextTab_++] : -1;
    if (chosen >= count) chosen = -1;
  } else {
    const int64_t at = pendingX_ + left;
    for (int32_t i = 0; i < count; ++i) {
      if (content_.tabs[i] > at) {
        if (static_cast<int64_t>(content_.tabs[i]) - left < wrap_) chosen = i;
        break;
      }
    }
    if (tabStops_) tabStops_->push_back(chosen);
  }
  if (chosen < 0) return NewLine();
  pendingX_ = static_cast<int64_t>(content_.tabs[chosen]) - left;
  return 0;
}

int Layouter::ParseValue(size_t* p, uint32_t* value) {
  SkipBlanks(p);
  if (*p < text_.size() && text_[*p] == '"') return kErrValueExpected;
  if (*p < text_.size() && text_[*p] == '#') {
    if (!vm_) return kErrConstantNotFound;
    std::size_t used = 0;
    const char* string = nullptr;
    double number = 0;
    // content_.text is NUL-terminated: the name ends there at the latest.
    if (int rc = ParseConstantName(vm_, content_.text.c_str() + *p, &used, &string, &number)) return rc;
    if (string) return kErrValueExpected;
    *p += used;
    *value = ToUnsigned(number);
  } else {
    std::size_t used = 0;
    int error = 0;
    const double number = ParseNumberLiteral(text_.substr(*p), &used, &error);
    if (error) return error;
    *p += used;
    *value = ToUnsigned(number);
  }
  SkipBlanks(p);
  return 0;
}

int Layouter::ParseTag(size_t* at) {
  size_t p = *at + 1;
  SkipBlanks(&p);
  bool closing = false;
  if (p < text_.size() && text_[p] == '/') {
    closing = true;
    ++p;
    SkipBlanks(&p);
  }
  const size_t nameStart = p;
  while (p < text_.size() && IsLetter(text_[p])) ++p;
  const std::optional<Tag> tag = TagNamed(text_.substr(nameStart, p - nameStart));
  // The name is the whole word: a blank, "=", "]" or the end follows it; the single letters take no value.
  const bool ended = p >= text_.size() || IsBlank(text_[p]) || text_[p] == ']' || text_[p] == '=';
  if (!tag || !ended) return kErrUnknownTextFormatTag;
  const bool letter = *tag == Tag::Bold || *tag == Tag::Italic || *tag == Tag::Underline;
  if (letter && p < text_.size() && text_[p] == '=') return kErrUnknownTextFormatTag;
  SkipBlanks(&p);
  const bool hasValues = !closing && p < text_.size() && text_[p] == '=';
  if (hasValues) ++p;
  qzTextStyle next = style_;
  switch (*tag) {
    case Tag::Bold:
    case Tag::Italic:
    case Tag::Underline: {
      const uint32_t bit = *tag == Tag::Bold ? QZ_TEXT_BOLD : *tag == Tag::Italic ? QZ_TEXT_ITALIC : QZ_TEXT_UNDERLINED;
      next.flags = closing ? (next.flags & ~bit) : (next.flags | bit);
      break;
    }
    case Tag::Colour:
      if (closing) {
        if (colours_.empty()) return kErrSyntaxInTextFormat;
        next.colour = colours_.back();
        colours_.pop_back();
      } else {
        if (!hasValues) return kErrNotEnoughTextFormatArguments;
        uint32_t v = 0;
        if (int rc = ParseValue(&p, &v)) return rc;
        colours_.push_back(style_.colour);
        next.colour = v;
      }
      break;
    case Tag::Shadow:
      if (closing) {
        next.flags &= ~QZ_TEXT_SHADOW;
        break;
      }
      next.flags |= QZ_TEXT_SHADOW;
      if (hasValues) {
        uint32_t v = 0;
        if (int rc = ParseValue(&p, &v)) return rc;
        next.shadowColour = v;
        if (p < text_.size() && text_[p] == ',') {
          ++p;
          if (int rc = ParseValue(&p, &v)) return rc;
          if (v < 1 || v > 64) return kErrWrongUsage;
          next.shadowSize = static_cast<int32_t>(v);
          if (p < text_.size() && text_[p] == ',') {
            ++p;
            if (int rc = ParseValue(&p, &v)) return rc;
            next.shadowDirection = v & 0xFF;
          }
        }
      }
      break;
    case Tag::Edge:
      if (closing) {
        next.flags &= ~QZ_TEXT_EDGE;
        break;
      }
      next.flags |= QZ_TEXT_EDGE;
      if (hasValues) {
        uint32_t v = 0;
        if (int rc = ParseValue(&p, &v)) return rc;
        next.edgeColour = v;
        if (p < text_.size() && text_[p] == ',') {
          ++p;
          if (int rc = ParseValue(&p, &v)) return rc;
          if (v < 1 || v > 8) return kErrWrongUsage;
          next.edgeSize = static_cast<int32_t>(v);
        }
      }
      break;
  }
  SkipBlanks(&p);
  if (p >= text_.size() || text_[p] != ']') return kErrClosingSquareBracketExpected;
  *at = p + 1;
  const bool changes = next.flags != style_.flags || next.colour != style_.colour ||
                       next.shadowColour != style_.shadowColour || next.edgeColour != style_.edgeColour ||
                       next.shadowSize != style_.shadowSize || next.shadowDirection != style_.shadowDirection ||
                       next.edgeSize != style_.edgeSize;
  if (changes) {
    if (int rc = Cut()) return rc;
    style_ = next;
  }
  return 0;
}

int Layouter::Run(bool* madeBreaks, bool* madeTabs) {
  style_ = content_.style;
  const qzFont* font = FontOf(style_);
  if (!font) return kErrOutOfMemory;
  if ((style_.flags & QZ_TEXT_ANTIALIAS) && !font->antialias) return kErrFontNotAntiAliased;
  lineHeight_ = font->scaledHeight;
  if (text_.empty()) text_ = " ";

  const bool print = type_ == QZ_TEXT_PRINT;
  int64_t start = 0, wrap = content_.rightMargin;
  if (print) {
    start = static_cast<int64_t>(content_.cursorX) - content_.leftMargin;
    wrap = static_cast<int64_t>(content_.rightMargin) - content_.leftMargin + 1;
  }
  if (int rc = Place(start, &out_.startX)) return rc;
  wrap_ = static_cast<int32_t>(std::clamp<int64_t>(wrap, INT32_MIN, INT32_MAX));
  out_.wrapWidth = wrap_;
  pendingX_ = start;

  size_t delimiters = 0, tabs = 0;
  for (char c : text_) {
    delimiters += c == ' ' || c == '\t' || c == '\n';
    tabs += c == '\t';
  }
  if (content_.lineBreaks) {
    readBreaks_ = true;
  } else {
    content_.lineBreaks.emplace();
    content_.lineBreaks->reserve(delimiters + 1);
    *madeBreaks = true;
  }
  breaks_ = &*content_.lineBreaks;
  if (content_.tabStops) {
    readTabs_ = true;
  } else {
    content_.tabStops.emplace();
    content_.tabStops->reserve(tabs);
    *madeTabs = true;
  }
  tabStops_ = &*content_.tabStops;

  out_.visible.reserve(text_.size());
  for (size_t i = 0; i < text_.size();) {
    const char c = text_[i];
    const char after = i + 1 < text_.size() ? text_[i + 1] : '\0';
    if (c == '[' || c == ']') {
      if (after == c) {
        i += 2;
      } else if (raw_) {
        ++i;
      } else if (c == ']') {
        return kErrSyntaxInTextFormat;
      } else {
        if (int rc = ParseTag(&i)) return rc;
        continue;
      }
      if (!inWord_)
        if (int rc = StartWord()) return rc;
      Append(c);
      continue;
    }
    ++i;
    if (c == '\n' || (c == '\t' && print)) {
      if (int rc = EndWord()) return rc;
      if (int rc = c == '\n' ? NewLine() : Tab()) return rc;
      ++wordIndex_;
    } else if (c == ' ' || c == '\t') {
      if (int rc = EndWord()) return rc;
      Append(' ');
      ++wordIndex_;
    } else {
      if (!inWord_)
        if (int rc = StartWord()) return rc;
      Append(c);
    }
  }
  if (int rc = EndWord()) return rc;
  if (int rc = Cut()) return rc;
  if (int rc = Place(pendingX_, &out_.penX)) return rc;
  return Place(y_, &out_.lastLineY);
}

}  // namespace

int LayoutTextRuns(qzVmState* vm, qzTextContent* content, int32_t type, bool raw, bool keepTables,
                   qzTextLayout* layout) {
  *layout = qzTextLayout{};
  bool madeBreaks = false, madeTabs = false;
  int rc = 0;
  try {
    Layouter l(vm, *content, type, raw, *layout);
    rc = l.Run(&madeBreaks, &madeTabs);
  } catch (const std::bad_alloc&) {
    rc = kErrOutOfMemory;
  }
  if (rc != 0 || !keepTables) {
    if (madeBreaks) content->lineBreaks.reset();
    if (madeTabs) content->tabStops.reset();
  }
  if (rc != 0) *layout = qzTextLayout{};
  return rc;
}

int TrimLineEnds(qzTextLayout* layout, int32_t align) {
  std::vector<qzTextRun>& runs = layout->runs;
  std::unordered_map<int32_t, size_t> last;  // y -> the index of the line's last run
  for (size_t i = 0; i < runs.size(); ++i) last[runs[i].y] = i;
  std::vector<bool> drop(runs.size());
  for (const auto& [y, i] : last) {
    qzTextRun& r = runs[i];
    if (align == QZ_POS_LEFT && !(r.style.flags & QZ_TEXT_UNDERLINED)) continue;
    std::string_view t = r.text;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.size() == r.text.size()) continue;
    r.text = t;
    if (t.empty()) {
      drop[i] = true;
      continue;
    }
    if (int rc = MeasureStyledText(r.text, &r.metrics, r.style)) return rc;
  }
  size_t kept = 0;
  for (size_t i = 0; i < runs.size(); ++i)
    if (!drop[i]) runs[kept++] = runs[i];
  runs.resize(kept);
  return 0;
}

int LayoutAndRenderText(qzTextContent* content, int32_t type, bool raw, bool measureOnly, bool keepTables,
                        qzTextRenderResult* result, int32_t* penX, int32_t* lastLineY, qzVmState* vm) {
  *result = qzTextRenderResult{};
  const bool hadBreaks = content->lineBreaks.has_value(), hadTabs = content->tabStops.has_value();
  qzTextLayout layout;
  if (int rc = LayoutTextRuns(vm, content, type, raw, keepTables, &layout)) return rc;
  if (penX) *penX = layout.penX;
  if (lastLineY) *lastLineY = layout.lastLineY;
  int rc = TrimLineEnds(&layout, content->align);
  if (rc == 0 && layout.runs.empty()) {
    // Only tags, newlines or trimmed blanks: one empty column of the font's height.
    const qzFont* font = FontOf(content->style);
    const int32_t h = font ? std::max(font->scaledHeight, 1) : 1;
    result->visibleWidth = result->fullWidth = 1;
    result->height = h;
    if (!measureOnly) {
      qzBitmapPtr bitmap(AllocBitmap(1, h));
      qzPlanePtr mask(AllocMaskPlane(1, h, 1));
      if (bitmap && mask) {
        FillBitmapRect(bitmap.get(), 0, 0, 1, h, 0);
        result->bitmap = std::move(bitmap);
        result->mask = std::move(mask);
      } else {
        rc = kErrOutOfMemory;
      }
    }
  } else if (rc == 0) {
    const bool antialias = content->style.flags & QZ_TEXT_ANTIALIAS;
    rc = RenderTextRuns(layout.wrapWidth, layout.startX, antialias, content->align, measureOnly, layout.runs, result);
  }
  if (rc != 0) {
    // Tables this call made go with an error; tables the content brought stay.
    if (!hadBreaks) content->lineBreaks.reset();
    if (!hadTabs) content->tabStops.reset();
    *result = qzTextRenderResult{};
  }
  return rc;
}
