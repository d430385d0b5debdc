#include "text/bitmap_font.h"

#include <algorithm>

#include "graphics/blit.h"
#include "graphics/planes.h"

namespace {

// The location-table entry of a byte: its own between first and last, else the fallback.
size_t EntryOf(const qzBitmapFontData& f, unsigned char c) {
  return (c >= f.first && c <= f.last) ? static_cast<size_t>(c - f.first) : static_cast<size_t>(f.last - f.first + 1);
}

// Calls fn(entry, pen before the glyph, glyph left edge) for each character and returns the final pen.
template <typename Fn>
int64_t Walk(const qzBitmapFontData& f, std::string_view text, int64_t pen, Fn&& fn) {
  for (char ch : text) {
    const size_t e = EntryOf(f, static_cast<unsigned char>(ch));
    const int64_t at = pen + (f.kerning.empty() ? 0 : f.kerning[e]);
    fn(e, at);
    pen = at + (f.spacing.empty() ? f.width : f.spacing[e]);
  }
  return pen;
}

// The part of one glyph inside the clip and the target: where it starts in the glyph strip, where it goes, its size.
struct GlyphPiece {
  int32_t sx, sy, dx, dy, width, height;
};

// Calls fn(piece) for the visible part of each glyph of the text drawn at (x, y); glyphs wholly outside are skipped.
template <typename Fn>
void WalkVisible(const qzBitmapFontData& f, std::string_view text, int32_t x, int32_t y, const qzTextClip& clip,
                 const qzBitmap& target, Fn&& fn) {
  const int64_t cx0 = std::max<int64_t>(clip.x, 0), cy0 = std::max<int64_t>(clip.y, 0);
  const int64_t cx1 = std::min<int64_t>(static_cast<int64_t>(clip.x) + clip.width, target.width);
  const int64_t cy1 = std::min<int64_t>(static_cast<int64_t>(clip.y) + clip.height, target.height);
  Walk(f, text, x, [&](size_t e, int64_t at) {
    const int64_t bit0 = f.locations[e] >> 16, w = f.locations[e] & 0xFFFF;
    const int64_t x0 = std::max(at, cx0), x1 = std::min(at + w, cx1);
    const int64_t y0 = std::max<int64_t>(y, cy0), y1 = std::min<int64_t>(static_cast<int64_t>(y) + f.height, cy1);
    if (x0 >= x1 || y0 >= y1) return;
    fn(GlyphPiece{static_cast<int32_t>(bit0 + (x0 - at)), static_cast<int32_t>(y0 - y), static_cast<int32_t>(x0),
                  static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)});
  });
}

// A colour font's pixels through its mask, clipped to the clip and the target; with colour -1 the mask bits go
// into the target's mask plane as well.
void RenderColourGlyphs(const qzFont& font, qzBitmap* target, qzPlane* plane, int32_t x, int32_t y,
                        std::string_view text, const qzTextClip& clip, int64_t colour) {
  const qzBitmapFontData& f = *font.bitmapFont;
  if (!target || !font.colourBitmap || !font.colourMask) return;
  WalkVisible(f, text, x, y, clip, *target, [&](const GlyphPiece& p) {
    BLTMASK(font.colourBitmap.get(), p.sx, p.sy, target, p.dx, p.dy, p.width, p.height, font.colourMask.get());
    if (colour < 0 && plane && plane->data && p.dx + p.width <= plane->width && p.dy + p.height <= plane->height)
      BlitMaskPlane(font.colourMask.get(), p.sx, p.sy, plane, p.dx, p.dy, p.width, p.height, MASKVANILLACOPY);
  });
}

}  // namespace

void MeasureBitmapFontText(const qzFont& font, std::string_view text, qzTextMetrics* out) {
  const qzBitmapFontData& f = *font.bitmapFont;
  *out = {};
  out->height = f.height;
  out->minY = -f.baseline;
  out->maxY = f.height - f.baseline - 1;
  if (!(f.flags & QZ_BITMAP_FONT_PROPORTIONAL) && f.spacing.empty() && f.kerning.empty()) {
    const int64_t w = static_cast<int64_t>(text.size()) * f.width;
    out->width = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
    out->maxX = out->width - 1;
    return;
  }
  int64_t minX = 0, maxX = 0, pen = 0;
  for (char ch : text) {
    const size_t e = EntryOf(f, static_cast<unsigned char>(ch));
    const int64_t at = pen + (f.kerning.empty() ? 0 : f.kerning[e]);
    const int64_t right = at + (f.locations[e] & 0xFFFF);
    pen = at + (f.spacing.empty() ? f.width : f.spacing[e]);
    minX = std::min({minX, at, right, pen});
    maxX = std::max({maxX, at, right, pen});
  }
  const int64_t end = pen;
  if (!text.empty()) --maxX;
  out->width = static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
  out->minX = static_cast<int32_t>(std::max<int64_t>(minX, INT32_MIN));
  out->maxX = static_cast<int32_t>(std::min<int64_t>(maxX, INT32_MAX));
}

void RenderBitmapFontText(const qzFont& font, qzBitmap* target, qzPlane* plane, int32_t x, int32_t y,
                          std::string_view text, const qzTextClip& clip, int64_t colour) {
  const qzBitmapFontData& f = *font.bitmapFont;
  if (font.kind == QZ_FONT_COLOUR) {
    RenderColourGlyphs(font, target, plane, x, y, text, clip, colour);
    return;
  }
  if (colour < 0) {
    if (!plane || !plane->data) return;
    // OR the glyph bits in, each checked against the plane.
    Walk(f, text, x, [&](size_t e, int64_t at) {
      const int64_t bit0 = f.locations[e] >> 16, w = f.locations[e] & 0xFFFF;
      for (int32_t r = 0; r < f.height; ++r) {
        const int64_t py = static_cast<int64_t>(y) + r;
        if (py < 0 || py >= plane->height) continue;
        const uint8_t* src = f.glyphs + static_cast<size_t>(r) * f.modulo;
        uint8_t* dst = plane->data + py * plane->bytesPerRow;
        for (int64_t c = 0; c < w; ++c) {
          const int64_t sb = bit0 + c, px = at + c;
          if (px < 0 || px >= plane->width || sb >= static_cast<int64_t>(f.modulo) * 8) continue;
          if (src[sb >> 3] & (0x80u >> (sb & 7))) dst[px >> 3] |= static_cast<uint8_t>(0x80u >> (px & 7));
        }
      }
    });
    return;
  }
  if (!target) return;
  WalkVisible(f, text, x, y, clip, *target, [&](const GlyphPiece& p) {
    BLTTEMPLATE(&f.templ, p.sx, p.sy, target, p.dx, p.dy, p.width, p.height, static_cast<uint32_t>(colour));
  });
}
