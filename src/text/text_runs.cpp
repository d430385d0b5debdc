// The run renderer: the laid-out runs of one text become one image with a mask or an alpha plane. Each run is
// drawn once into a small glyph plane (template bits, coverage, or colour pixels with a mask) and then placed: the
// shadow, the edge (the outline widened by e in every direction) and the fill.
#include "text/text_runs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/gfx_support.h"
#include "graphics/placement.h"
#include "graphics/planes.h"
#include "platform/qzos.h"
#include "text/fonts.h"

// Turns the laid-out runs of one text into a bitmap with either a mask or an alpha plane, or only
// works out its size. RenderTextRunsWith sizes the block from the metrics already in the runs,
// aligns the lines, allocates one RunCanvas and sends each run with text through DrawRun. There
// RenderGlyphs fills a work plane that is reused from run to run, and the result is stamped as
// shadow, edge and fill in that order, because later stamps cover earlier ones. MeasureStyledText
// supplies matching extents, so its allowances for bold, italic, edge and shadow must agree with
// what the drawing does. The Literal form stamps at every offset, while Separable gets the same
// outline from sliding sums.
const qzFont* FontOf(const qzTextStyle& style) { return style.font ? style.font : GetBuiltInFont(); }

namespace {

bool IsBitmapFont(const qzFont* font) { return font && font->kind != QZ_FONT_SYSTEM; }

// Sizes outside 1..64 never reach here through the commands and tags; kept in range so that no record can ask
// for huge work planes.
int32_t EdgeOf(const qzTextStyle& s) { return std::clamp(s.edgeSize, 1, 64); }
int32_t ShadowOf(const qzTextStyle& s) { return std::clamp(s.shadowSize, 1, 64); }

// Direction 0 is up, so its y is negative. Diagonals move the full n on both axes, and the default
// branch serves direction 3 as well as any value above 7.
void ShadowOffset(const qzTextStyle& s, int32_t* ox, int32_t* oy) {
  const int32_t n = ShadowOf(s);
  switch (s.shadowDirection) {
    case 0: *ox = 0, *oy = -n; break;
    case 1: *ox = n, *oy = -n; break;
    case 2: *ox = n, *oy = 0; break;
    case 4: *ox = 0, *oy = n; break;
    case 5: *ox = -n, *oy = n; break;
    case 6: *ox = -n, *oy = 0; break;
    case 7: *ox = -n, *oy = -n; break;
    default: *ox = n, *oy = n; break;
  }
}

// Rounds towards minus infinity, unlike plain division: -3 gives -2 and -4 gives -2. The italic
// slant relies on this to keep stepping evenly below the baseline.
int32_t FloorDiv2(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// 0 is opaque and 255 fully transparent, so callers pass 255 minus this as the alpha level.
uint32_t Transparency(uint32_t colour) { return colour >> 24; }

// Clips a rectangle drawn from a source of srcW x srcH at (sx, sy) to a destination of dstW x dstH at (dx, dy): a
// negative destination start shortens it and moves the source start. False when nothing remains.
bool ClipRect(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int64_t srcW, int64_t srcH,
              int64_t dstW, int64_t dstH) {
  // Works on 64-bit copies so the sums cannot overflow, and writes the references back only on
  // success. With dx = -3, sx = 0 and w = 10 the result is dx = 0, sx = 3 and w = 7.
  int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
  if (DX < 0) {
    SX -= DX;
    W += DX;
    DX = 0;
  }
  if (DY < 0) {
    SY -= DY;
    H += DY;
    DY = 0;
  }
  // A source start that is still negative rejects the whole rectangle; it is not clipped like a
  // negative destination.
  if (SX < 0 || SY < 0) return false;
  W = std::min({W, srcW - SX, dstW - DX});
  H = std::min({H, srcH - SY, dstH - DY});
  if (W < 1 || H < 1) return false;
  sx = static_cast<int32_t>(SX), sy = static_cast<int32_t>(SY), dx = static_cast<int32_t>(DX);
  dy = static_cast<int32_t>(DY), w = static_cast<int32_t>(W), h = static_cast<int32_t>(H);
  return true;
}

inline bool Bit(const qzPlane& p, int32_t x, int32_t y) { return MaskBit(p.data, p.bytesPerRow, x, y) != 0; }
// The leftmost pixel is the top bit: x = 10 sets 0x20 in the row's second byte. There is no bounds
// check, so callers must keep x and y inside the plane.
inline void SetBit(qzPlane& p, int32_t x, int32_t y) {
  p.data[static_cast<int64_t>(y) * p.bytesPerRow + (x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
}

// Work planes still hold the previous run's pixels, so each is cleared before it is drawn into
// again.
void ClearPlane(qzPlane& p) { std::memset(p.data, 0, static_cast<size_t>(p.bytesPerRow) * p.height); }

// Everything one call draws with: the result's pieces and the work planes, sized once from the block.
struct RunCanvas {
  qzStampForm form;
  // The three result pointers are borrowed; RenderTextRunsWith owns the images until it moves them
  // into the result.
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;  // exactly one of mask and alpha
  qzPlane* alpha = nullptr;
  int32_t width = 0, height = 0;
  // One font serves all runs of a call; it is taken from the first run.
  const qzFont* font = nullptr;
  int32_t rows = 0;  // font height + 1: the glyph plane's rows
  // glyph and style hold one bit per pixel and trade places in StyleTemplate; coverage holds one
  // byte per pixel.
  qzPlanePtr glyph, style, coverage;
  qzBitmapPtr colourGlyph;
  qzPlanePtr colourMask;
  std::vector<uint32_t> sum;  // the edge sums of one run, addressed relative to its own line
  // Capped edge sums of the latest StampCoverage call. DrawRun reads them again when a run has
  // both shadow and edge.
  std::vector<uint16_t> cells;
  // The row length and row count of cells, sized for the widest edge among the runs.
  int32_t sumWidth = 0, sumHeight = 0;
};

// --- monochrome -------------------------------------------------------------------------------------------------

void DrawTemplate(RunCanvas& c, const qzPlane& t, int32_t tw, int32_t th, int32_t x, int32_t y, uint32_t colour) {
  BltTextPlaneClipped(&t, 0, 0, c.bitmap, c.mask, c.alpha, x, y, tw, th, colour, tw, th, c.width, c.height);
}

// Only reports. The stamping goes ahead, and the clipping further down cuts off the part at
// negative coordinates.
void EdgeDiagnostic(int32_t x, int32_t y) {
  if (x < 0 || y < 0) qzosDebugPrintf("ERROR! EDGEDRAW CALLED WITH NEGATIVE X/Y!\n");
}

// The template stamped at every offset 0..2e from (x, y).
int StampTemplate(RunCanvas& c, const qzPlane& t, int32_t tw, int32_t th, int32_t x, int32_t y, int32_t e,
                  uint32_t colour) {
  EdgeDiagnostic(x, y);
  // Costs (2e + 1) squared draws, 25 for e = 2, where the other branch makes a single draw of the
  // widened shape.
  if (c.form == qzStampForm::Literal) {
    for (int32_t oy = 0; oy <= 2 * e; ++oy)
      for (int32_t ox = 0; ox <= 2 * e; ++ox) DrawTemplate(c, t, tw, th, x + ox, y + oy, colour);
    return 0;
  }
  std::vector<uint8_t> d = DilateTemplate(t, tw, th, e, qzStampForm::Separable);
  const int32_t w = tw + 2 * e, h = th + 2 * e;
  // The plane borrows the vector's bytes, so d has to outlive the draw.
  qzPlane p{d.data(), w, h, MaskBytesPerRow(w), 1};
  DrawTemplate(c, p, w, h, x, y, colour);
  return 0;
}

// --- anti-aliased -----------------------------------------------------------------------------------------------

// The colour's low 24 bits through the coverage, and the coverage into the result's alpha.
void DrawCoverage(RunCanvas& c, int32_t w, int32_t x, int32_t y, uint32_t colour) {
  const qzPlane* cov = c.coverage.get();
  BltAlphaChannelClipped(cov, 0, 0, c.bitmap, x, y, w, c.rows, w, c.rows, c.width, c.height, colour & 0xFFFFFFu, 0,
                         nullptr, 0, nullptr, 0, nullptr);
  // An opaque colour takes a different mode from a transparent one; for the latter the level
  // matters, for example transparency 64 gives 191.
  const uint32_t t = Transparency(colour);
  BltAlphaPlaneClipped(cov, 0, 0, c.alpha, x, y, w, c.rows, w, c.rows, c.width, c.height, t == 0 ? 1 : 4,
                       static_cast<int32_t>(255 - t));
}

// The coverage stamped in the colour at every offset 0..2e from (x, y), its sum divided by 2e + 1 and capped into
// the cells (row length sumWidth), and the cells into the result's alpha.
void StampCoverage(RunCanvas& c, int32_t w, int32_t x, int32_t y, int32_t e, uint32_t colour) {
  EdgeDiagnostic(x, y);
  const int32_t sw = w + 2 * e, sh = c.rows + 2 * e;
  const qzPlane* cov = c.coverage.get();
  std::vector<uint32_t> sums;
  if (c.form == qzStampForm::Literal) {
    for (int32_t oy = 0; oy <= 2 * e; ++oy)
      for (int32_t ox = 0; ox <= 2 * e; ++ox)
        BltAlphaChannelClipped(cov, 0, 0, c.bitmap, x + ox, y + oy, w, c.rows, w, c.rows, c.width, c.height,
                               colour & 0xFFFFFFu, 0, nullptr, 0, nullptr, 0, nullptr);
    sums = BoxSumCoverage(*cov, w, c.rows, e, qzStampForm::Literal);
  } else {
    sums = BoxSumCoverage(*cov, w, c.rows, e, qzStampForm::Separable);
    // Where any stamp's coverage is not 0 the colour was written: the sum is not 0 exactly there.
    std::vector<uint8_t> any(static_cast<size_t>(sw) * sh);
    // Turns the sums into a yes-or-no coverage so that the colour is written once over the whole
    // outline; the soft levels go into the alpha plane below.
    for (size_t i = 0; i < any.size(); ++i) any[i] = sums[i] ? 255 : 0;
    qzPlane p{any.data(), sw, sh, sw, 1};
    BltAlphaChannelClipped(&p, 0, 0, c.bitmap, x, y, sw, sh, sw, sh, c.width, c.height, colour & 0xFFFFFFu, 0, nullptr,
                           0, nullptr, 0, nullptr);
  }
  // The divisor is the box's side, not its area. For e = 2 one full pixel in the box gives 255 / 5
  // = 51, and five full pixels already reach 255, which keeps the outline solid close to the
  // glyph.
  const uint32_t div = static_cast<uint32_t>(2 * e + 1);
  // The sums are packed at row length sw but the cells use sumWidth. This fits because w is at
  // most the canvas width and e at most the widest edge the cells were sized for.
  for (int32_t j = 0; j < sh; ++j)
    for (int32_t i = 0; i < sw; ++i)
      c.cells[static_cast<size_t>(j) * c.sumWidth + i] = static_cast<uint16_t>(
          std::min<uint32_t>(sums[static_cast<size_t>(j) * sw + i] / div, 255));
  CoverageToAlpha(c.cells.data(), 0, 0, c.alpha, x, y, sw, sh, c.sumWidth, c.sumHeight, c.width, c.height,
                  Transparency(colour));
}

// --- glyphs -----------------------------------------------------------------------------------------------------

// Bold and italic of a monochrome bitmap font: the glyph plane combined into the style plane, which replaces it.
void StyleTemplate(RunCanvas& c, uint32_t flags, int32_t w) {
  const bool bold = flags & QZ_TEXT_BOLD, italic = flags & QZ_TEXT_ITALIC;
  // Without either style the glyph plane stays as it is, and the style plane, which may not have
  // been allocated, is not touched.
  if (!bold && !italic) return;
  qzPlane& src = *c.glyph;
  qzPlane& dst = *c.style;
  ClearPlane(dst);
  const int32_t b = c.font->scaledBaseline;
  for (int32_t r = 0; r < c.rows; ++r) {
    // Slants by one column for every two rows around the baseline. With a baseline of 12, row 0
    // moves 5 right, row 11 stays, and row 12 moves 1 left.
    const int32_t shift = italic ? FloorDiv2(b - 1 - r) : 0;
    for (int32_t i = 0; i < w; ++i) {
      if (!Bit(src, i, r)) continue;
      // Bold sets each pixel a second time one column to the right.
      for (int32_t k = 0; k <= (bold ? 1 : 0); ++k) {
        const int32_t x = i + shift + k;
        // Pixels slanted or thickened past either side are dropped, since SetBit would otherwise
        // write into a neighbouring row or outside the plane.
        if (x >= 0 && x < dst.width) SetBit(dst, x, r);
      }
    }
  }
  // Later steps read only c.glyph, so the swap makes them see the styled shape; the old plane
  // becomes the scratch plane for the next run.
  std::swap(c.glyph, c.style);
}

// The underline bar's first row and thickness.
void UnderlineRows(const qzFont* font, int32_t fontH, int32_t* row, int32_t* thickness) {
  // g is the number of rows from the baseline value down. With a baseline of 12 and a height of 16
  // it is 4, giving a bar one row thick at row 13.
  const int32_t b = font->scaledBaseline, g = fontH - b;
  // When the baseline equals the height the bar goes to row b, which still exists because the work
  // planes have one row more than the font height.
  if (g >= 1) {
    *thickness = std::max(1, g / 3);
    *row = b + *thickness;
  } else {
    *thickness = 1;
    *row = b;
  }
}

// Draws the run's characters into the glyph plane of the canvas's kind, with bold, italic and underline of bitmap
// fonts. The render operation reports nothing back.
void RenderGlyphs(RunCanvas& c, const qzTextRun& run, int32_t d, int32_t w, bool antialias) {
  // The pen is placed at -d, so ink left of it lands inside the plane: d = -3 puts the pen at
  // column 3 and the leftmost ink at column 0.
  const qzTextClip clip{0, 0, w, c.rows};
  const uint32_t flags = run.style.flags;
  const qzFont* font = c.font;
  if (font->kind == QZ_FONT_COLOUR) {
    // Clearing the mask is enough: colour pixels are copied only through it, so leftovers of an
    // earlier run outside it do not show.
    ClearPlane(*c.colourMask);
    RenderFontText(font, c.colourGlyph.get(), c.colourMask.get(), -d, 0, run.text, flags, clip, -1);
  } else if (antialias) {
    ClearPlane(*c.coverage);
    RenderFontText(font, nullptr, c.coverage.get(), -d, 0, run.text, flags, clip, -1);
    return;
  } else if (font->kind == QZ_FONT_SYSTEM) {
    // Two-level coverage into the template.
    ClearPlane(*c.coverage);
    ClearPlane(*c.glyph);
    RenderFontText(font, nullptr, c.coverage.get(), -d, 0, run.text, flags, clip, -1);
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t i = 0; i < w; ++i)
        if (c.coverage->data[static_cast<int64_t>(r) * c.coverage->bytesPerRow + i]) SetBit(*c.glyph, i, r);
    // System fonts leave here, so the underline step below is for bitmap fonts only; for system
    // fonts the flags have gone to RenderFontText.
    return;
  } else {
    ClearPlane(*c.glyph);
    RenderFontText(font, nullptr, c.glyph.get(), -d, 0, run.text, flags, clip, -1);
    // Styling comes before the underline, so the bar is neither slanted nor thickened.
    StyleTemplate(c, flags, w);
  }
  if (flags & QZ_TEXT_UNDERLINED) {
    int32_t row = 0, t = 0;
    UnderlineRows(font, c.rows - 1, &row, &t);
    // The bar runs from the pen over the run's width, not over ink that reaches beyond it, and is
    // cut to the plane.
    const int32_t x0 = std::max(-d, 0), x1 = std::min(-d + run.metrics.width, w);
    const int32_t y1 = std::min(row + t, c.rows);
    if (x1 > x0 && y1 > row) {
      if (font->kind == QZ_FONT_COLOUR) {
        FillBitmapRect(c.colourGlyph.get(), x0, row, x1 - x0, y1 - row, run.style.colour & 0xFFFFFFu);
        FillMaskRect(c.colourMask.get(), x0, row, x1 - x0, y1 - row, MASKVISIBLE);
      } else {
        for (int32_t y = row; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) SetBit(*c.glyph, x, y);
      }
    }
  }
}

// A colour font's run: its pixels through its mask, row by row with the italic shift.
void CopyColourRun(RunCanvas& c, const qzTextRun& run, int32_t w, int32_t bx, int32_t by) {
  const bool italic = run.style.flags & QZ_TEXT_ITALIC;
  const int32_t b = c.font->scaledBaseline;
  const uint32_t value = 255 - Transparency(run.style.colour);
  for (int32_t r = 0; r < c.rows; ++r) {
    // The slant is applied while placing, which is why each row is clipped and copied on its own.
    // It uses the same shift as StyleTemplate.
    int32_t sx = 0, sy = r, dx = bx + (italic ? FloorDiv2(b - 1 - r) : 0), dy = by + r, cw = w, ch = 1;
    // A row that falls wholly outside the image is skipped; the following rows may still be
    // visible.
    if (!ClipRect(sx, sy, dx, dy, cw, ch, w, c.rows, c.width, c.height)) continue;
    BLTMASK(c.colourGlyph.get(), sx, sy, c.bitmap, dx, dy, cw, ch, c.colourMask.get());
    if (c.alpha) BltMaskToAlpha(c.colourMask.get(), sx, sy, c.alpha, dx, dy, cw, ch, static_cast<int32_t>(value));
    else BlitMaskPlane(c.colourMask.get(), sx, sy, c.mask, dx, dy, cw, ch, MASKVISIBLE);
  }
}

// Returns 0 on every path. Running out of memory in the stamping helpers arrives as
// std::bad_alloc, which the caller turns into an error code.
int DrawRun(RunCanvas& c, const qzTextRun& run, int32_t minX, int32_t minY, bool antialias) {
  const qzTextMetrics& m = run.metrics;
  const int32_t d = std::min(m.minX, 0);
  // Image position of the glyph plane's first column and row. For a run at x = 0 with ink from -3
  // and a left edge of 2, the block's minX is -5, so bx = 0 - 3 + 5 = 2 and two columns remain for
  // the edge.
  const int64_t bx64 = static_cast<int64_t>(run.x) + d - minX, by64 = static_cast<int64_t>(run.y) - minY;
  // The larger of advance and width, plus the overhang left of the pen. The cap keeps w within the
  // work planes, which are as wide as the image.
  const int64_t w64 = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(m.advance) - m.width, 0) + m.width - d,
                                        c.width);
  if (w64 < 1) return 0;
  const auto bx = static_cast<int32_t>(bx64), by = static_cast<int32_t>(by64), w = static_cast<int32_t>(w64);
  RenderGlyphs(c, run, d, w, antialias);
  // Colour fonts are finished after the copy; shadow and edge flags have no effect on them.
  if (c.font->kind == QZ_FONT_COLOUR) {
    CopyColourRun(c, run, w, bx, by);
    return 0;
  }
  const qzTextStyle& s = run.style;
  const bool shadow = s.flags & QZ_TEXT_SHADOW, edge = s.flags & QZ_TEXT_EDGE;
  const int32_t e = edge ? EdgeOf(s) : 0;
  int32_t sox = 0, soy = 0;
  ShadowOffset(s, &sox, &soy);
  if (!antialias) {
    const qzPlane& t = *c.glyph;
    if (shadow) {
      // With an edge, the shadow is cast by the widened outline. Starting e further left and up
      // centres the 2e + 1 offsets on the shadow's place.
      if (edge) StampTemplate(c, t, w, c.rows, bx + sox - e, by + soy - e, e, s.shadowColour);
      else DrawTemplate(c, t, w, c.rows, bx + sox, by + soy, s.shadowColour);
    }
    if (edge) StampTemplate(c, t, w, c.rows, bx - e, by - e, e, s.edgeColour);
    DrawTemplate(c, t, w, c.rows, bx, by, s.colour);
    return 0;
  }
  const qzPlane* cov = c.coverage.get();
  const uint32_t fillT = Transparency(s.colour);
  if (shadow) {
    if (edge) StampCoverage(c, w, bx + sox - e, by + soy - e, e, s.shadowColour);
    else DrawCoverage(c, w, bx + sox, by + soy, s.shadowColour);
  }
  if (edge) {
    if (shadow) {
      // The shadow's sums are the edge's outline too.
      const int32_t sw = w + 2 * e, sh = c.rows + 2 * e;
      // Reuses the cells left by the shadow's StampCoverage call, which had the same w and e.
      // Nothing may overwrite them between the two steps.
      BltAlphaChannelClipped(nullptr, 0, 0, c.bitmap, bx - e, by - e, sw, sh, sw, sh, c.width, c.height,
                             s.edgeColour & 0xFFFFFFu, 3, c.alpha,
                             static_cast<int32_t>(255 - Transparency(s.edgeColour)), c.cells.data(), c.sumWidth,
                             nullptr);
    } else {
      StampCoverage(c, w, bx - e, by - e, e, s.edgeColour);
    }
    if (fillT == 0 && Transparency(s.edgeColour) == 0) {
      // With both colours opaque no alpha plane is passed, so the alpha laid down by the outline
      // stands.
      BltAlphaChannelClipped(cov, 0, 0, c.bitmap, bx, by, w, c.rows, w, c.rows, c.width, c.height, s.colour & 0xFFFFFFu,
                             1, nullptr, 0, nullptr, 0, nullptr);
    } else {
      // The alpha plane is adjusted under the fill first, and the colour follows with its own
      // level. A fully transparent fill stops after this step and writes no colour.
      BltAlphaPlaneClipped(cov, 0, 0, c.alpha, bx, by, w, c.rows, w, c.rows, c.width, c.height, 2, 0);
      if (fillT != 255)
        BltAlphaChannelClipped(cov, 0, 0, c.bitmap, bx, by, w, c.rows, w, c.rows, c.width, c.height,
                               s.colour & 0xFFFFFFu, 2, c.alpha, static_cast<int32_t>(255 - fillT), nullptr, 0,
                               nullptr);
    }
  } else if (shadow) {
    BltAlphaChannelClipped(cov, 0, 0, c.bitmap, bx, by, w, c.rows, w, c.rows, c.width, c.height, s.colour & 0xFFFFFFu,
                           2, c.alpha, 255, nullptr, 0, nullptr);
  } else {
    DrawCoverage(c, w, bx, by, s.colour);
  }
  return 0;
}

// Sets n zeroed elements and reports a failed allocation as false, so the caller can return an
// error code.
template <typename T>
bool Resize(std::vector<T>& v, int64_t n) {
  try {
    v.assign(static_cast<size_t>(n), T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// Clips once and uses the same rectangle for the colour and the plane. The alpha plane wins if
// both planes are given, and a missing template or bitmap draws nothing.
void BltTextPlaneClipped(const qzPlane* templ, int32_t sx, int32_t sy, qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha,
                         int32_t dx, int32_t dy, int32_t width, int32_t height, uint32_t colour, int32_t templWidth,
                         int32_t templHeight, int32_t bitmapWidth, int32_t bitmapHeight) {
  if (!templ || !templ->data || !bitmap) return;
  // The records' own sizes bound the rectangle as well: a caller's sizes never take a write outside them.
  const int64_t srcW = std::min<int64_t>(templWidth, templ->width),
                srcH = std::min<int64_t>(templHeight, templ->height);
  const int64_t dstW = std::min<int64_t>(bitmapWidth, bitmap->width),
                dstH = std::min<int64_t>(bitmapHeight, bitmap->height);
  if (!ClipRect(sx, sy, dx, dy, width, height, srcW, srcH, dstW, dstH)) return;
  BLTTEMPLATE(templ, sx, sy, bitmap, dx, dy, width, height, colour & 0xFFFFFFu);
  if (alpha) {
    // The plane must hold the whole clipped rectangle; otherwise it is left untouched while the
    // colour has already been drawn.
    if (dx + width <= alpha->width && dy + height <= alpha->height)
      BltMaskToAlpha(templ, sx, sy, alpha, dx, dy, width, height, static_cast<int32_t>(255 - (colour >> 24)));
  } else if (mask && dx + width <= mask->width && dy + height <= mask->height) {
    BlitMaskPlane(templ, sx, sy, mask, dx, dy, width, height, MASKVISIBLE);
  }
}

void CoverageToAlpha(const uint16_t* sum, int32_t sx, int32_t sy, qzPlane* alpha, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, int32_t bufferWidth, int32_t bufferHeight, int32_t planeWidth, int32_t planeHeight,
                     uint32_t transparency) {
  if (!sum || !alpha || !alpha->data) return;
  const int64_t dstW = std::min<int64_t>(planeWidth, alpha->width),
                dstH = std::min<int64_t>(planeHeight, alpha->height);
  if (!ClipRect(sx, sy, dx, dy, width, height, bufferWidth, bufferHeight, dstW, dstH)) return;
  const uint32_t level = 255 - std::min<uint32_t>(transparency, 255);
  for (int32_t j = 0; j < height; ++j) {
    // Source rows are bufferWidth cells apart, however narrow the copied part is.
    const uint16_t* sp = sum + static_cast<int64_t>(sy + j) * bufferWidth + sx;
    uint8_t* dp = alpha->data + static_cast<int64_t>(dy + j) * alpha->bytesPerRow + dx;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t v = std::min<uint32_t>(sp[i], 255);
      // Empty cells are skipped rather than written as 0, so alpha from earlier stamps survives
      // around the outline.
      if (v == 0) continue;
      // Replaces the old alpha, without blending. A cell of 200 at transparency 128 gives 200 *
      // 127 / 255 = 99.
      dp[i] = static_cast<uint8_t>(transparency == 0 ? v : v * level / 255);
    }
  }
}

// Each set pixel grows into a block of side 2e + 1 going right and down, so the result's origin
// lies e left of and above the source's. Callers place it at -e for that reason. Both forms set
// the same bits.
std::vector<uint8_t> DilateTemplate(const qzPlane& plane, int32_t w, int32_t h, int32_t e, qzStampForm form) {
  const int32_t W = w + 2 * e, H = h + 2 * e, bpr = MaskBytesPerRow(W);
  std::vector<uint8_t> out(static_cast<size_t>(bpr) * H);
  qzPlane o{out.data(), W, H, bpr, 1};
  if (form == qzStampForm::Literal) {
    for (int32_t oy = 0; oy <= 2 * e; ++oy)
      for (int32_t ox = 0; ox <= 2 * e; ++ox)
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            if (Bit(plane, x, y)) SetBit(o, x + ox, y + oy);
    return out;
  }
  // Rows widened by a sliding count of set pixels over 2e + 1 columns, then columns likewise over 2e + 1 rows.
  std::vector<uint8_t> wide(static_cast<size_t>(W) * h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = wide.data() + static_cast<size_t>(y) * W;
    int32_t count = 0;
    for (int32_t x = 0; x < W; ++x) {
      if (x < w && Bit(plane, x, y)) ++count;
      // The column that leaves the window. For e = 1 and a single pixel at 4, the count rises at x
      // = 4 and falls at x = 7, so columns 4 to 6 are set.
      const int32_t gone = x - 2 * e - 1;
      if (gone >= 0 && gone < w && Bit(plane, gone, y)) --count;
      row[x] = count > 0;
    }
  }
  // For each column, how many of the last 2e + 1 widened rows are set there. Past the last source
  // row nothing is added, but old rows still drop out.
  std::vector<int32_t> count(static_cast<size_t>(W));
  for (int32_t y = 0; y < H; ++y) {
    if (y < h) {
      const uint8_t* in = wide.data() + static_cast<size_t>(y) * W;
      for (int32_t x = 0; x < W; ++x) count[x] += in[x];
    }
    const int32_t gone = y - 2 * e - 1;
    if (gone >= 0 && gone < h) {
      const uint8_t* in = wide.data() + static_cast<size_t>(gone) * W;
      for (int32_t x = 0; x < W; ++x) count[x] -= in[x];
    }
    uint8_t* dst = out.data() + static_cast<size_t>(y) * bpr;
    for (int32_t x = 0; x < W; ++x)
      if (count[x] > 0) dst[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
  return out;
}

// Each result is the plain sum over a square of side 2e + 1, with the same origin shift as
// DilateTemplate. It is not capped here: even e = 64 gives at most 129 * 129 * 255 = 4243455, well
// within 32 bits.
std::vector<uint32_t> BoxSumCoverage(const qzPlane& plane, int32_t w, int32_t h, int32_t e, qzStampForm form) {
  const int32_t W = w + 2 * e, H = h + 2 * e;
  std::vector<uint32_t> out(static_cast<size_t>(W) * H);
  auto at = [&](int32_t x, int32_t y) -> uint32_t {
    return plane.data[static_cast<int64_t>(y) * plane.bytesPerRow + x];
  };
  if (form == qzStampForm::Literal) {
    for (int32_t oy = 0; oy <= 2 * e; ++oy)
      for (int32_t ox = 0; ox <= 2 * e; ++ox)
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(y + oy) * W + x + ox] += at(x, y);
    return out;
  }
  std::vector<uint32_t> wide(static_cast<size_t>(W) * h);
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = wide.data() + static_cast<size_t>(y) * W;
    uint32_t sum = 0;
    for (int32_t x = 0; x < W; ++x) {
      if (x < w) sum += at(x, y);
      const int32_t gone = x - 2 * e - 1;
      // Only values added earlier are taken away again, so the unsigned sum cannot wrap below
      // zero.
      if (gone >= 0 && gone < w) sum -= at(gone, y);
      row[x] = sum;
    }
  }
  std::vector<uint32_t> sum(static_cast<size_t>(W));
  for (int32_t y = 0; y < H; ++y) {
    if (y < h) {
      const uint32_t* in = wide.data() + static_cast<size_t>(y) * W;
      for (int32_t x = 0; x < W; ++x) sum[x] += in[x];
    }
    const int32_t gone = y - 2 * e - 1;
    if (gone >= 0 && gone < h) {
      const uint32_t* in = wide.data() + static_cast<size_t>(gone) * W;
      for (int32_t x = 0; x < W; ++x) sum[x] -= in[x];
    }
    // sum already holds the finished row for this y, so it is copied whole and then carried on to
    // the next row.
    std::memcpy(out.data() + static_cast<size_t>(y) * W, sum.data(), sizeof(uint32_t) * W);
  }
  return out;
}

int MeasureStyledText(std::string_view text, qzTextMetrics* metrics, const qzTextStyle& style) {
  const qzFont* font = FontOf(style);
  *metrics = {};
  // On failure the error is returned before any style allowance is added.
  if (int rc = MeasureFontText(font, text, style.flags, metrics)) return rc;
  qzTextMetrics& m = *metrics;
  m.height = font ? font->scaledHeight : 0;
  int64_t maxX = m.maxX, minX = m.minX;
  if (IsBitmapFont(font)) {
    // Matches the extra column StyleTemplate draws.
    if ((style.flags & QZ_TEXT_BOLD) && !(style.flags & QZ_TEXT_ANTIALIAS)) maxX += 1;
    if (style.flags & QZ_TEXT_ITALIC) {
      // Makes room for the slant above and below the baseline. With a baseline of 12 and a height
      // of 16 this adds 6 on the right and 2 on the left, while rows 0 to 15 shift by 5 to -2.
      maxX += font->scaledBaseline / 2;
      minX -= (font->scaledHeight - font->scaledBaseline) / 2;
    }
  }
  // Stops one short of the largest value so that maxX + 1 on the advance line cannot overflow.
  m.maxX = static_cast<int32_t>(std::min<int64_t>(maxX, INT32_MAX - 1));
  m.minX = static_cast<int32_t>(std::max<int64_t>(minX, INT32_MIN));
  m.advance = m.maxX + 1 >= m.width ? m.maxX + 1 : m.width;
  m.top = m.bottom = m.left = m.right = 0;
  if (style.flags & QZ_TEXT_EDGE) {
    const int32_t e = EdgeOf(style);
    // An edge reaches e on all sides, and the shadow then extends only the sides it falls on. Edge
    // 2 with shadow 4 in direction 3 gives top and left -2, bottom and right 6.
    m.top = m.left = -e;
    m.bottom = m.right = e;
  }
  if (style.flags & QZ_TEXT_SHADOW) {
    int32_t ox = 0, oy = 0;
    ShadowOffset(style, &ox, &oy);
    if (ox < 0) m.left += ox;
    if (ox > 0) m.right += ox;
    if (oy < 0) m.top += oy;
    if (oy > 0) m.bottom += oy;
  }
  return 0;
}

int RenderTextRuns(int32_t wrapWidth, int32_t startX, bool antialias, int32_t align, bool measureOnly,
                   std::span<qzTextRun> runs, qzTextRenderResult* result) {
  return RenderTextRunsWith(qzStampForm::Separable, wrapWidth, startX, antialias, align, measureOnly, runs, result);
}

int RenderTextRunsWith(qzStampForm form, int32_t wrapWidth, int32_t startX, bool antialias, int32_t align,
                       bool measureOnly, std::span<qzTextRun> runs, qzTextRenderResult* result) {
  *result = qzTextRenderResult{};
  // An empty list still yields a valid, blank result using the built-in font's height.
  const qzFont* font = runs.empty() ? GetBuiltInFont() : FontOf(runs.front().style);
  if (!font) return kErrOutOfMemory;
  const int32_t fontH = font->scaledHeight;

  // A text on one line begins where its first run begins.
  const bool oneLine = std::all_of(runs.begin(), runs.end(), [](const qzTextRun& r) { return r.y == 0; });
  // The runs are changed in place, even when only measuring. A caller that passes the same runs
  // again with a startX other than 0 shifts them again.
  if (oneLine) {
    for (qzTextRun& r : runs) {
      const int64_t x = static_cast<int64_t>(r.x) - startX;
      if (x < INT32_MIN || x > INT32_MAX) return kErrOutOfMemory;
      r.x = static_cast<int32_t>(x);
    }
    result->startX = startX;
  }

  // The block every run needs.
  int64_t minX = 0, minY = 0, bottom = 0, right = 0, inkRight = 0, lastY = 0;
  int32_t maxEdge = 0;
  for (const qzTextRun& r : runs) {
    const qzTextMetrics& m = r.metrics;
    // minX starts at 0 and only falls, so the offset reported later is 0 or negative.
    minX = std::min<int64_t>(minX, static_cast<int64_t>(r.x) + std::min(m.minX, 0) + m.left);
    // The style's top and bottom are taken over all lines without regard to y, so the block may
    // keep spare rows when only a middle line has an edge or shadow.
    minY = std::min<int64_t>(minY, m.top);
    bottom = std::max<int64_t>(bottom, m.bottom);
    right = std::max<int64_t>(right, static_cast<int64_t>(r.x) + m.advance + m.right);
    // Ink only, without advance or style, because this is the right side that lines are aligned
    // to.
    inkRight = std::max<int64_t>(inkRight, static_cast<int64_t>(r.x) + m.maxX + 1);
    lastY = std::max<int64_t>(lastY, r.y);
    if (r.style.flags & QZ_TEXT_EDGE) maxEdge = std::max(maxEdge, EdgeOf(r.style));
  }
  // One line of height 16 with top -2 and bottom 6 needs 0 + 16 + 1 + 6 + 2 = 25 rows.
  const int64_t height = lastY + fontH + 1 + bottom - minY;
  const int64_t fullWidth = std::max<int64_t>(right - minX, 1);
  int64_t visibleWidth = fullWidth;
  // The wrap width counts from x = 0, so the overhang on the left is added: 100 with minX = -2
  // shows 102 columns. The image itself keeps the full width.
  if (wrapWidth > 0 && wrapWidth - minX < visibleWidth) visibleWidth = wrapWidth - minX;
  // Has to come before the narrowing casts and the allocations, which rely on the size being
  // limited.
  if (!qzgfx::SizeAllowed(fullWidth, height) || height < 1) return kErrOutOfMemory;
  result->xOffset = static_cast<int32_t>(minX);
  result->yOffset = static_cast<int32_t>(minY);
  result->visibleWidth = static_cast<int32_t>(visibleWidth);
  result->fullWidth = static_cast<int32_t>(fullWidth);
  result->height = static_cast<int32_t>(height);
  if (measureOnly) return 0;

  // Lines are aligned to the widest line's ink.
  if (align == QZ_POS_CENTER || align == QZ_POS_RIGHT) {
    std::unordered_map<int32_t, int64_t> lineRight;  // y -> the right of the line's last run
    // A later run overwrites an earlier one of the same line, so runs must come in left-to-right
    // order. The map is complete before any run moves; a line ending at 60 against 100 moves 40
    // for right and 20 for centre.
    for (const qzTextRun& r : runs) lineRight[r.y] = static_cast<int64_t>(r.x) + r.metrics.maxX + 1;
    for (qzTextRun& r : runs) {
      const int64_t gap = inkRight - lineRight[r.y];
      r.x = static_cast<int32_t>(r.x + (align == QZ_POS_CENTER ? gap / 2 : gap));
    }
  }

  // The request for anti-aliasing alone is enough for an alpha plane, even with a bitmap font
  // whose runs are drawn as template bits.
  bool needsAlpha = antialias;
  bool anyStyle = false;
  for (const qzTextRun& r : runs) {
    const qzTextStyle& s = r.style;
    // Shadow and edge colours count only when their flag is set.
    needsAlpha = needsAlpha || Transparency(s.colour) != 0 ||
                 ((s.flags & QZ_TEXT_SHADOW) && Transparency(s.shadowColour) != 0) ||
                 ((s.flags & QZ_TEXT_EDGE) && Transparency(s.edgeColour) != 0);
    anyStyle = anyStyle || (s.flags & (QZ_TEXT_BOLD | QZ_TEXT_ITALIC));
  }

  RunCanvas c;
  c.form = form;
  c.font = font;
  c.width = static_cast<int32_t>(fullWidth);
  c.height = static_cast<int32_t>(height);
  c.rows = fontH + 1;
  // Only system fonts draw coverage; a bitmap font's runs stay template bits whatever the flag says.
  const bool coverage = antialias && font->kind == QZ_FONT_SYSTEM;
  qzBitmapPtr bitmap(AllocBitmap(c.width, c.height));
  if (!bitmap) return kErrOutOfMemory;
  // Gives pixels that no run touches a defined colour.
  FillBitmapRect(bitmap.get(), 0, 0, c.width, c.height, 0);
  qzPlanePtr mask, alpha;
  if (needsAlpha) alpha.reset(AllocAlphaPlane(c.width, c.height, 1));
  else mask.reset(AllocMaskPlane(c.width, c.height, 1));
  if (!alpha && !mask) return kErrOutOfMemory;
  c.bitmap = bitmap.get();
  c.mask = mask.get();
  c.alpha = alpha.get();

  if (font->kind == QZ_FONT_COLOUR) {
    c.colourGlyph.reset(AllocBitmap(c.width, c.rows));
    c.colourMask.reset(AllocMaskPlane(c.width, c.rows, 1));
    if (!c.colourGlyph || !c.colourMask) return kErrOutOfMemory;
  } else if (coverage) {
    c.coverage.reset(AllocAlphaPlane(c.width, c.rows, 1));
    if (!c.coverage) return kErrOutOfMemory;
    // Without an edge in any run the cells are not used and stay empty.
    if (maxEdge > 0) {
      c.sumWidth = c.width + 2 * maxEdge + 1;
      c.sumHeight = fontH + 2 * maxEdge + 2;
      if (!Resize(c.cells, static_cast<int64_t>(c.sumWidth) * c.sumHeight)) return kErrOutOfMemory;
    }
  } else {
    c.glyph.reset(AllocMaskPlane(c.width, c.rows, 1));
    if (!c.glyph) return kErrOutOfMemory;
    // Without anti-aliasing a system font needs both planes, because RenderGlyphs draws coverage
    // first and reduces it to bits in glyph.
    if (font->kind == QZ_FONT_SYSTEM) {
      c.coverage.reset(AllocAlphaPlane(c.width, c.rows, 1));
      if (!c.coverage) return kErrOutOfMemory;
    } else if (anyStyle) {
      // StyleTemplate dereferences this plane, so it must exist as soon as one run is bold or
      // italic.
      c.style.reset(AllocMaskPlane(c.width, c.rows, 1));
      if (!c.style) return kErrOutOfMemory;
    }
  }

  for (const qzTextRun& r : runs) {
    // A run without text draws nothing, though its metrics have already counted towards the block.
    if (r.text.empty()) continue;
    try {
      if (int rc = DrawRun(c, r, static_cast<int32_t>(minX), static_cast<int32_t>(minY), coverage)) return rc;
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }
  SyncBlitter();
  // The images are handed over only after every run succeeded. On an earlier error the local
  // owners free them, and the result holds at most the sizes.
  result->bitmap = std::move(bitmap);
  result->mask = std::move(mask);
  result->alpha = std::move(alpha);
  return 0;
}
