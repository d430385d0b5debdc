// Bitmap fonts: the glyphs of one size of a bitmap typeface (the built-in font, or a font file's), measured and
// drawn as template bits or as a colour through the template.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/pixels.h"
#include "text/text_records.h"

struct qzBitmapFontData {
  int32_t height = 0, style = 0, flags = 0, width = 0, baseline = 0, boldSmear = 0, accessors = 0;
  int32_t first = 0, last = 0;
  const uint8_t* glyphs = nullptr;  // height x modulo bytes, all glyphs side by side, most significant bit first
  int32_t modulo = 0;
  std::vector<uint8_t> ownGlyphs;   // a font file's glyph plane (glyphs points here); empty for the built-in font
  std::vector<uint32_t> locations;  // last - first + 2: bit offset << 16 | width; the last is the fallback glyph
  std::vector<int16_t> spacing;     // last - first + 2 advances, or empty
  std::vector<int16_t> kerning;     // last - first + 2 offsets added before the glyph, or empty
  qzPlane templ{};                  // 1-bit plane over the glyphs (not owned)
};

inline constexpr int32_t QZ_BITMAP_FONT_PROPORTIONAL = 0x20;  // flags
inline constexpr int32_t QZ_BITMAP_FONT_COLOUR = 0x40;        // style
// The colour of index 0 in a colour font: transparent.
inline constexpr uint32_t kColourFontKey = 0xEEE6D2;

// Width, height and ink box of a text; relative to the pen on the baseline row.
void MeasureBitmapFontText(const qzFont& font, std::string_view text, qzTextMetrics* out);
// Draws at pen (x, y), y the top of the line: with colour -1 ORs the glyph bits into the 1-bit `plane` (cut at its
// edges); else writes the colour into `target` where the glyphs are set, clipped to clip and the bitmap.
void RenderBitmapFontText(const qzFont& font, qzBitmap* target, qzPlane* plane, int32_t x, int32_t y,
                          std::string_view text, const qzTextClip& clip, int64_t colour);
