// Text output: the fast path, the scaling set-up, and how a rendered text reaches its caller (a text object, a
// layer, or the current output).
#include "text/text_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

#include "base/error_codes.h"
#include "draw/draw_shape.h"
#include "draw/shape.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/display_object.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "graphics/transform.h"
#include "text/fonts.h"
#include "text/text_engine.h"
#include "text/text_hooks.h"
#include "text/text_style.h"

namespace {

// Shared by all text output in the program and replaced as a whole by InstallTextLayerHooks. The
// hooks may be unset: adding or updating a layer then returns kErrNotSupportedOnPlatform, and the
// stage size is simply not used.
qzTextLayerHooks gTextLayerHooks;

// The flags are compared as a whole word, so one additional style bit is enough to send a text to
// the general path.
constexpr uint32_t kPlainStyles[] = {QZ_TEXT_NORMAL, QZ_TEXT_ANTIALIAS, QZ_TEXT_NORMAL | QZ_TEXT_ANTIALIAS};

// A position constant C can carry an offset of up to 4999 either way: C + 20 and C - 4999 match, C
// + 5000 does not.
bool NearConstant(int32_t v, int32_t constant) { return v >= constant - 4999 && v <= constant + 4999; }

// An x that ResolveXPosition would move: one of the x position constants with its offset.
bool IsXPositionConstant(int32_t x) {
  // PrintTextLines resolves a constant in y but takes x as it stands, so FastPathApplies uses this
  // test to keep such texts away from it.
  for (int32_t c : {QZ_POS_CENTER, QZ_POS_LEFT, QZ_POS_RIGHT, QZ_POS_LEFTOUT, QZ_POS_RIGHTOUT})
    if (NearConstant(x, c)) return true;
  return false;
}

// Sums are made in 64 bits and brought back here, so INT32_MAX + 10 stays at INT32_MAX instead of
// wrapping to a negative position.
int32_t ToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The rectangle drawing into the current output is cut to: its clip region's box, within the output's size.
qzTextClip OutputClip(const qzOutputRecord& out) {
  qzTextClip c{0, 0, out.displayWidth, out.displayHeight};
  if (const qzClipRegion* region = out.clipRegion) {
    // A region at x = -10 with width 50 on an output 100 wide gives x1 = 0 and x2 = 40, so a width
    // of 40. One at x = 120 gives x1 = 120 and x2 = 100, which becomes an empty width of 0, not a
    // negative one.
    const int32_t x1 = std::max(region->x, 0), y1 = std::max(region->y, 0);
    const int32_t x2 = ToInt32(std::min<int64_t>(int64_t{region->x} + region->width, out.displayWidth));
    const int32_t y2 = ToInt32(std::min<int64_t>(int64_t{region->y} + region->height, out.displayHeight));
    c = {x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1)};
  }
  return c;
}

// Only the right and bottom edges are cut, which relies on OutputClip never giving a negative x or
// y. No bitmap gives an empty clip.
qzTextClip CutToBitmap(qzTextClip c, const qzBitmap* b) {
  if (!b) return {0, 0, 0, 0};
  const int32_t x2 = std::min(c.x + c.width, b->width), y2 = std::min(c.y + c.height, b->height);
  c.width = std::max(0, x2 - c.x);
  c.height = std::max(0, y2 - c.y);
  return c;
}

// One line of the fast path at pen (x, y) into the bitmap, cut to the clip. Anti-aliased text is blended through its
// coverage, as the general path's image is when it is copied through its alpha plane; other text takes the font's
// own drawing in the colour.
int DrawLine(const qzFont& font, qzBitmap* target, int32_t x, int32_t y, std::string_view line, uint32_t style,
             const qzTextMetrics& m, const qzTextClip& clip, int64_t rgb, bool blend) {
  if (!blend) return RenderFontText(&font, target, nullptr, x, y, line, style, clip, rgb);
  // The box allows for glyphs that start left of the pen or reach past the advance. With x = 10,
  // minX = -2, width 30, maxX 31 and a clip from 0 to 200, x1 is 8 and x2 is 10 + max(30, 32) =
  // 42, so the plane is 34 wide. Cutting to the clip first keeps the plane no larger than what can
  // be seen.
  const int64_t x1 = std::max<int64_t>(int64_t{x} + std::min(0, m.minX), clip.x);
  const int64_t x2 = std::min<int64_t>(int64_t{x} + std::max(m.width, m.maxX + 1), int64_t{clip.x} + clip.width);
  const int64_t y1 = std::max<int64_t>(y, clip.y);
  const int64_t y2 = std::min<int64_t>(int64_t{y} + font.scaledHeight + 1, int64_t{clip.y} + clip.height);
  // Nothing of the line is visible, which counts as success; it also keeps a zero or negative size
  // from reaching the allocation.
  if (x1 >= x2 || y1 >= y2) return 0;
  const int32_t w = ToInt32(x2 - x1), h = ToInt32(y2 - y1);
  qzPlanePtr coverage(AllocAlphaPlane(w, h, 1));
  if (!coverage) return kErrOutOfMemory;
  // The pen is moved into the plane's own frame: in the example above it stands at 10 - 8 = 2.
  // Only coverage is rendered here, with no bitmap, and the colour comes in with the blend below.
  if (int rc = RenderFontText(&font, nullptr, coverage.get(), ToInt32(x - x1), ToInt32(y - y1), line, style,
                              {0, 0, w, h}, -1))
    return rc;
  BLTALPHACHANNEL(coverage.get(), 0, 0, target, ToInt32(x1), ToInt32(y1), w, h, static_cast<uint32_t>(rgb), 1, nullptr,
                  0, nullptr, 0, nullptr);
  return 0;
}

bool SelectedOutput(const qzDisplay* d) {
  return d->outputMode == QZ_OUTPUT_MODE_BITMAP || d->outputMode == QZ_OUTPUT_MODE_MASK ||
         d->outputMode == QZ_OUTPUT_MODE_ALPHA;
}

// The scale a scalable font is rendered at for a transform, and what is left of the transform for the image.
struct ScalePlan {
  bool active = false;    // a scalable font under a transform other than the identity
  double sx = 1, sy = 1;  // the font's factors (1 when the matrix gives none: singular, sheared, not finite)
  bool residual = false;  // a turn or a mirroring is left for the image
  double rest[4] = {1, 0, 0, 1};
};

// Splits the matrix into factors the font can render sharply and a rest for the image. A bitmap
// font or the identity gives an inactive plan. Every return between setting active and storing the
// factors leaves them at 1 with no residual, and the caller then applies the whole transform to
// the image.
ScalePlan PlanScaling(const qzLayerTransform& t, const qzFont& font, bool identity) {
  ScalePlan p;
  if (identity || !font.scalable) return p;
  p.active = true;
  const double m[4] = {t.m0, t.m1, t.m2, t.m3};
  for (double v : m)
    if (!std::isfinite(v)) return p;
  // A determinant near zero means the text would collapse to a line or a point, so there are no
  // usable font factors.
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return p;
  double fx = 0, fy = 0;
  // With no turn or shear the factors are simply the diagonal's sizes, and no decomposition is
  // needed.
  if (m[1] == 0 && m[2] == 0) {
    fx = std::fabs(m[0]);
    fy = std::fabs(m[3]);
  } else if (!DecomposeMatrix(m, &fx, &fy)) {
    return p;  // a shear: the image takes the whole transform
  }
  fx = std::fabs(fx);
  fy = std::fabs(fy);
  // The tests are written as "not greater than" so that a value that is not a number fails them
  // too.
  if (!(fx > 1e-6) || !(fy > 1e-6) || !std::isfinite(fx) || !std::isfinite(fy)) return p;
  p.sx = fx;
  p.sy = fy;
  // Each row is divided by its own factor. {2, 0, 0, 3} gives factors 2 and 3 and an identity
  // rest, so nothing is left for the image. {2, 0, 0, -3} gives the same factors but the rest {1,
  // 0, 0, -1}, and the mirroring stays for the image.
  p.rest[0] = m[0] / fx, p.rest[1] = m[1] / fx, p.rest[2] = m[2] / fy, p.rest[3] = m[3] / fy;
  const double id[4] = {1, 0, 0, 1};
  // The small tolerance keeps rounding in the divisions from being taken for a turn.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(p.rest[i] - id[i]) > 1e-9) p.residual = true;
  return p;
}

int32_t ScaleLength(int32_t v, double f) {
  // Under the default rounding mode halves go to the even neighbour: 5 * 0.5 = 2.5 becomes 2 and 7
  // * 0.5 = 3.5 becomes 4.
  const double r = std::nearbyint(v * f);
  // The negated test also catches a result that is not a number, which must not reach the integer
  // cast.
  if (!(r > INT32_MIN)) return INT32_MIN;
  if (!(r < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// What a call changes in the record and the font for its own use, put back on every exit.
class CallState {
 public:
  CallState(qzTextContent* c, qzFont* font)
      : content_(c),
        font_(font),
        style_(c->style),
        leftMargin_(c->leftMargin),
        rightMargin_(c->rightMargin),
        tabs_(c->tabs),
        cursorX_(c->cursorX),
        cursorY_(c->cursorY) {}
  // A second copy would restore the same record and reset the font a second time, possibly in the
  // middle of another use.
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;
  ~CallState() {
    RestoreInto(content_);
    // The font is shared with other text, so a scalable one goes back to factor 1 whether or not
    // this call scaled it.
    if (font_ && font_->scalable) ScaleFont(font_, 1, 1);
  }
  int32_t cursorX() const { return cursorX_; }
  int32_t cursorY() const { return cursorY_; }
  // The record as the call found it, for a copy that is rendered again later.
  void RestoreInto(qzTextContent* c) const {
    // givenX and givenY are not saved. What RenderFormattedText writes to them on the layer path
    // therefore stays in the record.
    c->style = style_;
    c->leftMargin = leftMargin_;
    c->rightMargin = rightMargin_;
    c->tabs = tabs_;
    c->cursorX = cursorX_;
    c->cursorY = cursorY_;
  }

 private:
  qzTextContent* content_;
  qzFont* font_;
  qzTextStyle style_;
  int32_t leftMargin_, rightMargin_;
  std::array<int32_t, 32> tabs_;
  int32_t cursorX_, cursorY_;
};

// The rendered image, or the layers-off image after its transform, onto the current output; the layer path passes
// no images and only names the rectangle to recompose.
void PlaceOnOutput(qzDisplay* display, const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha, int32_t x,
                   int32_t y, int32_t width, int32_t height) {
  // The images are only borrowed, and the caller's result still owns them afterwards.
  if (!display || !display->buffers) return;
  PlaceShapeBitmap(display, bitmap, mask, alpha, x, y, width, height);
}

// The rendered planes become the caller's image (a text object's), with their size and the renderer's offsets.
void HandToImage(qzTextRenderResult* result, int32_t width, int32_t height, qzTextImage* image) {
  // Without an image to fill, the planes stay in the result and are freed with it. Otherwise
  // ownership moves and the result's planes are empty.
  if (!image) return;
  image->bitmap = std::move(result->bitmap);
  image->mask = std::move(result->mask);
  image->alpha = std::move(result->alpha);
  image->width = width;
  image->height = height;
  image->xOffset = result->xOffset;
  image->yOffset = result->yOffset;
}

int AddTextLayer(qzTextLayerRequest* request) {
  const auto add = gTextLayerHooks.addTextLayer;
  if (!add) return kErrNotSupportedOnPlatform;
  return add(request);
}

}  // namespace

const qzTextLayerHooks& TextLayerHooks() { return gTextLayerHooks; }
void InstallTextLayerHooks(const qzTextLayerHooks& hooks) { gTextLayerHooks = hooks; }

qzTextScan ScanText(std::string_view text) {
  qzTextScan s;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++s.lines;
      // Only a newline with something after it makes the text multi-line: "abc\n" adds to the line
      // count but still passes as one line for the wrap test in FastPathApplies, while "a\nb" does
      // not.
      if (i + 1 < text.size()) s.multiLine = true;
    } else if (c == '\t') {
      s.hasTab = true;
    } else if (c == '[') {
      if (i + 1 < text.size() && text[i + 1] == '[') ++i;
      else s.hasTag = true;
    }
  }
  return s;
}

// Decides whether PrintTextLines can give the whole result by itself. Anything that needs the
// layout, a mask or alpha plane, a layer or an image transform must be refused here, because the
// fast path has no later point at which to change its mind.
bool FastPathApplies(const qzTextContent& c, int32_t type, const qzTextScan& scan, const qzFont& font, bool identity) {
  if (type != QZ_TEXT_TEXTOUT && type != QZ_TEXT_PRINT) return false;
  if (type == QZ_TEXT_TEXTOUT && IsXPositionConstant(c.givenX)) return false;
  if (std::find(std::begin(kPlainStyles), std::end(kPlainStyles), c.style.flags) == std::end(kPlainStyles))
    return false;
  // PrintTextLines keeps only the low 24 bits of the colour, so a value in the top byte has to
  // take the general path.
  if (scan.hasTab || scan.hasTag || (c.style.colour >> 24) != 0) return false;
  if (!identity || c.lineBreaks || c.align != QZ_POS_LEFT) return false;
  const qzDisplay* d = CurrentDisplay();
  const qzOutputRecord* out = CurrentOutput();
  if (!d || !d->buffers || !out) return false;
  // The fast path cuts to a rectangle only; a region with a shape of its own needs the general
  // path.
  if (out->clipRegion && out->clipRegion->mask) return false;
  // The fast path writes colour pixels and nothing else, so an output that also has a mask or an
  // alpha plane is left out.
  const bool selectedBitmap = d->outputMode == QZ_OUTPUT_MODE_BITMAP && d->buffers->outBitmap && !d->buffers->outMask &&
                              !d->buffers->outAlpha;
  const bool plainDisplay = d->outputMode == QZ_OUTPUT_MODE_DISPLAY && !d->layersOn;
  if (!selectedBitmap && !plainDisplay) return false;
  const int32_t wrap = c.rightMargin;
  if (wrap == 0) return true;
  if (scan.multiLine) return false;
  // One line, perhaps ended by a newline: it must fit without wrapping.
  std::string_view line(c.text);
  if (const size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  qzTextMetrics m;
  // A measuring error only refuses the fast path; the general path then meets the text and reports
  // its own result.
  if (MeasureFontText(&font, line, c.style.flags, &m)) return false;
  // Printing continues from the cursor, so what is already on the line counts. At cursor 80 a text
  // 30 wide reaches 110, which fits a margin of 120. A margin of 110 is refused, since the reach
  // has to stay below it.
  const int64_t reach = (type == QZ_TEXT_PRINT ? int64_t{c.cursorX} : 0) + m.width;
  return reach < wrap;
}

// Draws line by line with one pen and, for Print, moves the display's cursor in step. After an
// error the cursor therefore stands after the last line that was drawn.
int PrintTextLines(int32_t type, int32_t x, int32_t y, std::string_view text, uint32_t colour, const qzFont& font,
                   bool antialias, int32_t lineCount, int32_t leftMargin) {
  qzDisplay* d = CurrentDisplay();
  const qzOutputRecord* out = CurrentOutput();
  if (!d || !d->buffers || !out) return kErrWrongUsage;
  const bool print = type == QZ_TEXT_PRINT;
  const int32_t lineHeight = font.scaledHeight;
  if (print) {
    d->cursorX = x;
    d->cursorY = y;
  }
  // A y constant stands for a place that depends on the whole text's height: three lines of 16 are
  // resolved as a block of 48.
  y = ResolveYPosition(y, ToInt32(int64_t{lineCount} * lineHeight), 0, 0);
  // Only the first line starts at x when printing. With the cursor at 100 and a left margin of 20,
  // "ab\ncd" puts "ab" at 100 and "cd" at 20; for TextOut both start at x.
  const int32_t lineStart = print ? leftMargin : x;
  const uint32_t style = antialias ? QZ_TEXT_NORMAL | QZ_TEXT_ANTIALIAS : QZ_TEXT_NORMAL;
  const int64_t rgb = colour & 0xFFFFFF;
  const qzTextClip clip = OutputClip(*out);
  const bool window = d->outputMode == QZ_OUTPUT_MODE_DISPLAY;
  const bool blend = antialias && font.kind == QZ_FONT_SYSTEM;
  qzDisplayBuffers& b = *d->buffers;
  qzBitmap* first = window ? b.background.get() : b.outBitmap;
  // An auto-scaled window is drawn from the composed buffer, so each line goes into both bitmaps
  // to keep them showing the same text.
  qzBitmap* second = window && IsAutoScaled(d) ? b.composed.get() : nullptr;
  // The two bitmaps can differ in size, so each gets a clip of its own.
  const qzTextClip clipFirst = CutToBitmap(clip, first), clipSecond = CutToBitmap(clip, second);
  // The box of everything drawn, for the window copy.
  int64_t boxX1 = INT64_MAX, boxY1 = INT64_MAX, boxX2 = INT64_MIN, boxY2 = INT64_MIN;
  int rc = 0;
  int64_t penX = x, penY = y;
  size_t pos = 0;
  // The test includes the end of the text so that a trailing newline still ends in order: after
  // "ab\n" pos is 3, the line is empty, no newline is found and the loop stops with the pen
  // already one line down.
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    if (!line.empty()) {
      qzTextMetrics m;
      // Leaves the loop instead of returning, so that the lines already drawn still reach the
      // window.
      if ((rc = MeasureFontText(&font, line, style, &m))) break;
      const int32_t px = ToInt32(penX), py = ToInt32(penY);
      if (first && (rc = DrawLine(font, first, px, py, line, style, m, clipFirst, rgb, blend))) break;
      if (second && (rc = DrawLine(font, second, px, py, line, style, m, clipSecond, rgb, blend))) break;
      // The box uses the same bounds as DrawLine: glyphs can overhang the advance on both sides.
      boxX1 = std::min(boxX1, penX + std::min(0, m.minX));
      boxX2 = std::max<int64_t>(boxX2, penX + std::max(m.width, m.maxX + 1));
      boxY1 = std::min(boxY1, penY);
      boxY2 = std::max<int64_t>(boxY2, penY + lineHeight);
      penX += m.width;
      if (print) d->cursorX = ToInt32(int64_t{d->cursorX} + m.width);
    }
    if (nl == std::string_view::npos) break;
    penX = lineStart;
    penY += lineHeight;
    if (print) {
      d->cursorX = leftMargin;
      d->cursorY = ToInt32(int64_t{d->cursorY} + lineHeight);
    }
    pos = nl + 1;
  }
  // When nothing was drawn, the box still holds its extreme start values, x1 above x2, and no copy
  // is made.
  if (window && boxX1 < boxX2) {
    if (second) {
      BlitToWindow(second, 0, 0, d, 0, 0, 0, 0, QZ_WINDOW_BLIT_SCALED);
    } else if (first) {
      // The box is cut to the clip and to the bitmap before the copy, because lines may lie partly
      // or wholly outside either.
      const int64_t x1 = std::max<int64_t>({boxX1, clip.x, 0}), y1 = std::max<int64_t>({boxY1, clip.y, 0});
      const int64_t x2 = std::min<int64_t>({boxX2, int64_t{clip.x} + clip.width, first->width});
      const int64_t y2 = std::min<int64_t>({boxY2, int64_t{clip.y} + clip.height, first->height});
      if (x1 < x2 && y1 < y2)
        BlitToWindow(first, ToInt32(x1), ToInt32(y1), d, ToInt32(x1), ToInt32(y1), ToInt32(x2 - x1), ToInt32(y2 - y1),
                     0);
    }
  }
  return rc;
}

int TransformTextImage(qzBitmapPtr* bitmap, qzPlanePtr* mask, qzPlanePtr* alpha, int32_t* x, int32_t* y, int32_t* width,
                       int32_t* height, const qzLayerTransform& t, bool scaled, const qzLayer* layer, bool* replaced) {
  *replaced = false;
  // A turn, a shear or a mirroring cannot be left to the font, so those go through the image
  // transform even when the glyphs are at their size.
  const bool plainScale = t.m1 == 0 && t.m2 == 0 && t.m0 >= 0 && t.m3 >= 0;
  if (scaled && plainScale) {
    // The glyphs were rendered at their size: only the place of the box is found.
    int32_t w = *width, h = *height;
    double m[4] = {1, 0, 0, 1};
    int32_t sw = 0, sh = 0;
    // With a layer that knows its unscaled size, the anchor is applied to that size and the scale
    // is rebuilt from the two: 200 wide now and 100 in the stage gives m[0] = 2. Otherwise the
    // present size is used with the identity.
    if (layer && gTextLayerHooks.sourceStageSize && gTextLayerHooks.sourceStageSize(layer, &sw, &sh) && sw > 0 &&
        sh > 0) {
      m[0] = static_cast<double>(*width) / sw;
      m[3] = static_cast<double>(*height) / sh;
      w = sw, h = sh;
    }
    int32_t bx = *x, by = *y;
    // The box's size is not asked for, since the pixels are not changed and the width and height
    // stay as they are.
    GetRotatedBoundingBox(*x, *y, w, h, t.anchorx, t.anchory, m, &bx, &by, nullptr, nullptr);
    *x = bx, *y = by;
    return 0;
  }
  qzBitmap* nb = nullptr;
  qzPlane* nm = nullptr;
  qzPlane* na = nullptr;
  int32_t nx = 0, ny = 0, nw = 0, nh = 0;
  // On an error the caller's planes and numbers are untouched, because nothing is stored until the
  // call has succeeded.
  if (int rc = ApplyImageTransform(bitmap->get(), mask->get(), alpha->get(), 0, 0, *x, *y, *width, *height, &t, &nb,
                                   &nm, &na, &nx, &ny, &nw, &nh))
    return rc;
  // The new planes pass into the caller's owners and the old ones are freed. A plane the transform
  // did not make becomes null here.
  bitmap->reset(nb);
  mask->reset(nm);
  alpha->reset(na);
  *x = nx, *y = ny, *width = nw, *height = nh;
  *replaced = true;
  return 0;
}

// One road for drawing, layers and text objects: choose the font, try the fast path, scale font
// and lengths, render, find the place, then hand the planes to an image, a layer or the output.
// The record is changed on the way, and CallState puts its saved fields back on each return after
// the fast path.
int RenderFormattedText(qzVmState* vm, qzLayer* layer, const qzLayerOldRect* oldRect, qzTextContent* content,
                        int32_t type, bool raw, const qzLayerTransform& transform, const qzLayerOptions* options,
                        int flags, qzTextImage* image) {
  qzFont* font = content->style.font ? content->style.font : GetCurrentFont();
  if (!font) font = GetBuiltInFont();
  if (!font) return kErrWrongUsage;
  // Set before CallState copies the style, so the chosen font remains in the record, and in a
  // layer's copy of it, after the restore.
  content->style.font = font;
  const bool antialias = (content->style.flags & QZ_TEXT_ANTIALIAS) != 0;
  if (antialias && !IsAntialiasedFont(font)) return kErrFontNotAntiAliased;
  const qzTextScan scan = ScanText(content->text);
  const bool identity = IsIdentity(&transform);
  const bool output = type == QZ_TEXT_TEXTOUT || type == QZ_TEXT_PRINT;
  qzDisplay* display = CurrentDisplay();
  // A text object is not output and can be rendered without a display.
  if (output && (!display || !display->buffers || !CurrentOutput())) return kErrWrongUsage;

  // Plain text goes straight into the display's buffers. A selected bitmap is prepared as for any drawing, so that
  // layers showing the object keep what they showed.
  if (!(flags & (QZ_TEXT_FLAG_IN_STAGE | QZ_TEXT_FLAG_REPLACE)) &&
      FastPathApplies(*content, type, scan, *font, identity)) {
    if (display->outputMode == QZ_OUTPUT_MODE_BITMAP && !CurrentOutput()->modified)
      if (int rc = PrepareOutputForDrawing()) return rc;
    const bool print = type == QZ_TEXT_PRINT;
    // Printed text passes the cursor because its givenX may be the QZ_POS_CENTER marker, which is
    // not a position to draw at.
    return PrintTextLines(type, print ? content->cursorX : content->givenX, print ? content->cursorY : content->givenY,
                          content->text, content->style.colour, *font, antialias, scan.lines, content->leftMargin);
  }

  // Scaling set-up.
  CallState saved(content, font);
  const bool layers = display && display->layersOn;
  // With layers on and a transform given, this pass only measures; the request further down
  // carries the content and the transform.
  const bool measureOnly = layers && !identity && !(flags & QZ_TEXT_FLAG_IN_STAGE);
  const ScalePlan plan = PlanScaling(transform, *font, identity);
  // With layers on, the font is scaled only while rendering inside a stage; without them, as soon
  // as a factor differs from 1.
  const bool scaleFont = plan.active && (plan.sx != 1 || plan.sy != 1) && (!layers || (flags & QZ_TEXT_FLAG_IN_STAGE));
  if (scaleFont) ScaleFont(font, plan.sx, plan.sy);
  if (plan.active) {
    // Lengths follow the font's own x factor, so a turned text keeps its wrap width.
    const double f = plan.sx;
    content->leftMargin = ScaleLength(content->leftMargin, f);
    content->rightMargin = ScaleLength(content->rightMargin, f);
    for (int32_t i = 0; i < content->tabCount && i < 32; ++i) content->tabs[i] = ScaleLength(content->tabs[i], f);
    content->style.shadowSize = ScaleLength(content->style.shadowSize, f);
    content->style.edgeSize = ScaleLength(content->style.edgeSize, f);
    // The cursor is scaled only on request. The saved one stays unscaled for the placing below.
    if (flags & QZ_TEXT_FLAG_SCALE_CURSOR) {
      content->cursorX = ScaleLength(content->cursorX, f);
      content->cursorY = ScaleLength(content->cursorY, f);
    }
    // Scaling can carry the shadow and edge sizes out of their range, so the style is clamped
    // again afterwards.
    ClampTextStyle(&content->style);
  }

  // The fast path has prepared its own output and returned by now. The modified mark keeps an
  // output from being prepared twice, and a text object draws into no output at all.
  if (type != QZ_TEXT_TEXTOBJECT && display && SelectedOutput(display) && !CurrentOutput()->modified)
    if (int rc = PrepareOutputForDrawing()) return rc;

  qzTextRenderResult result;
  int32_t penX = 0, lastLineY = 0;
  if (int rc = LayoutAndRenderText(content, type, raw, measureOnly, (flags & QZ_TEXT_FLAG_IN_STAGE) != 0, &result,
                                   &penX, &lastLineY, vm))
    return rc;

  // Placing.
  int32_t x = content->givenX, y = content->givenY;
  if (type == QZ_TEXT_PRINT) {
    // The pen is counted from the left margin and the last line from the line where printing
    // began: a margin of 20 and a pen of 35 put the cursor at 55.
    const int32_t newX = ToInt32(int64_t{penX} + content->leftMargin);
    const int32_t newY = ToInt32(int64_t{saved.cursorY()} + lastLineY);
    if (x == QZ_POS_CENTER) {
      x = ToInt32(int64_t{content->leftMargin} + result.startX);
      y = saved.cursorY();
    }
    // Rendering a layer again must not move the cursor, which later printing may have carried
    // elsewhere.
    if (display && !(flags & (QZ_TEXT_FLAG_IN_STAGE | QZ_TEXT_FLAG_REPLACE))) {
      display->cursorX = newX;
      display->cursorY = newY;
    }
  }
  // Position constants and anchors are resolved on the unscaled size. An image 200 wide from a
  // font at scale 2 counts as 100. CallState resets the font only on leaving, so its factors still
  // hold here.
  const double fx = layers ? 1.0 : font->scaleX, fy = layers ? 1.0 : font->scaleY;
  const int32_t unscaledW = static_cast<int32_t>(std::trunc(result.visibleWidth / (fx > 0 ? fx : 1.0)));
  const int32_t unscaledH = static_cast<int32_t>(std::trunc(result.height / (fy > 0 ? fy : 1.0)));
  const int32_t baseX = ResolveXPosition(x, unscaledW, 0, transform.anchorx);
  const int32_t baseY = ResolveYPosition(y, unscaledH, 0, transform.anchory);
  // The image need not begin at the pen, so the renderer's offset is added after the position is
  // resolved: 50 with an offset of -3 gives 47.
  int32_t px = ToInt32(int64_t{baseX} + result.xOffset);
  int32_t py = ToInt32(int64_t{baseY} + result.yOffset);
  int32_t width = result.visibleWidth, height = result.height;

  // A text object gets its planes before any transform is applied, together with the renderer's
  // own offsets.
  if (type == QZ_TEXT_TEXTOBJECT && !(flags & QZ_TEXT_FLAG_IN_STAGE)) {
    HandToImage(&result, width, height, image);
    return 0;
  }

  qzLayerTransform rest = transform;
  // The font has taken the scale, so only the turn or mirroring is left. Passing the full matrix
  // would scale the image a second time.
  if (plan.residual && scaleFont) {
    rest.m0 = plan.rest[0], rest.m1 = plan.rest[1], rest.m2 = plan.rest[2], rest.m3 = plan.rest[3];
    rest.width = rest.height = 0;
  }
  // Tells TransformTextImage that the pixels already have their final size and need only a place.
  const bool atSize = scaleFont && !plan.residual;

  if (flags & QZ_TEXT_FLAG_IN_STAGE) {
    bool replaced = false;
    if (int rc = TransformTextImage(&result.bitmap, &result.mask, &result.alpha, &px, &py, &width, &height, rest,
                                    atSize, layer, &replaced))
      return rc;
    if (flags & QZ_TEXT_FLAG_TO_IMAGE) {
      HandToImage(&result, width, height, image);
      return 0;
    }
    const auto update = gTextLayerHooks.updateLayerContent;
    // Tested before the planes are moved out, so on this return they are still owned by the result
    // and freed with it.
    if (!update) return kErrNotSupportedOnPlatform;
    return update(layer, oldRect, px, py, width, height, std::move(result.bitmap), std::move(result.mask),
                  std::move(result.alpha), flags);
  }

  if (layers) {
    // The resolved position replaces constants and the print marker, so rendering the layer's copy
    // again finds a fixed place and no longer depends on the cursor.
    content->givenX = baseX;
    content->givenY = baseY;
    qzTextLayerRequest rq;
    try {
      rq.content = std::make_unique<qzTextContent>(*content);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    // The copy gets the lengths as they were before scaling. A margin of 100 at factor 2 is 200 by
    // now; kept like that, another render at 2 would make it 400.
    saved.RestoreInto(rq.content.get());
    rq.content->width = width;
    rq.content->height = height;
    rq.type = type;
    rq.x = px, rq.y = py, rq.width = width, rq.height = height;
    // The transform and the options are passed as pointers to the caller's objects, so whoever
    // takes the request must copy what it wants to keep beyond this call.
    rq.transform = &transform;
    rq.options = options;
    rq.bitmap = std::move(result.bitmap);
    rq.mask = std::move(result.mask);
    rq.alpha = std::move(result.alpha);
    rq.insertAt = (flags & QZ_TEXT_FLAG_REPLACE) ? layer : nullptr;
    rq.flags = flags + 2;
    if (int rc = AddTextLayer(&rq)) return rc;
    const bool ownLayer = options && options->needsLayer;
    // These cases leave the screen alone: the text has its own layer, replaces one, is hidden, or
    // was only measured.
    if (ownLayer || (flags & (QZ_TEXT_FLAG_REPLACE | QZ_TEXT_FLAG_HIDDEN)) || measureOnly) return 0;
    PlaceOnOutput(display, nullptr, nullptr, nullptr,
                  ToInt32(px - static_cast<int64_t>(std::trunc(width * transform.anchorx))),
                  ToInt32(py - static_cast<int64_t>(std::trunc(height * transform.anchory))), width, height);
    return 0;
  }

  if (!identity) {
    bool replaced = false;
    // No layer is passed, so the place is found from the image's own size and not from a stage.
    if (int rc = TransformTextImage(&result.bitmap, &result.mask, &result.alpha, &px, &py, &width, &height, rest,
                                    atSize, nullptr, &replaced))
      return rc;
  }
  // Hidden text has still been rendered and, when printed, has moved the cursor; only the placing
  // is left out.
  if (flags & QZ_TEXT_FLAG_HIDDEN) return 0;
  // The anchor shift is taken from the final size, after the transform: a width of 81 with an
  // anchor of 0.5 moves the image 40 pixels left, since the product is truncated.
  PlaceOnOutput(display, result.bitmap.get(), result.mask.get(), result.alpha.get(),
                ToInt32(px - static_cast<int64_t>(std::trunc(width * transform.anchorx))),
                ToInt32(py - static_cast<int64_t>(std::trunc(height * transform.anchory))), width, height);
  return 0;
}
