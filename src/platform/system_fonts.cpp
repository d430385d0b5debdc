// System fonts over fontconfig (finding installed faces) and FreeType (fitting, measuring, drawing).
//
// A byte of text is a Latin-1 code point, so it is the Unicode character itself. Glyphs are cached per face, pixel
// size, scale and style the first time they are drawn or measured; measuring and drawing allocate nothing after
// that.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/pixels.h"
#include "platform/qzos.h"

namespace {

struct FtLibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;

// One FreeType library for the process: faces are opened on the main thread only.
FT_Library Library() {
  static std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter> lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) l = nullptr;
    return std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>(l);
  }();
  return lib.get();
}

struct Glyph {
  bool loaded = false;
  int32_t advance = 0;  // 26.6
  int32_t left = 0, top = 0;
  int32_t width = 0, rows = 0;
  std::vector<uint8_t> coverage;  // rows x width, 0..255
};

// The 256 glyphs of one face at one pixel size and style.
struct GlyphSet {
  FT_Face face = nullptr;
  uint32_t xppem64 = 0, yppem64 = 0;
  bool synthBold = false, synthItalic = false, antialias = false;
  int32_t underlinePos = 0, underlineThickness = 1;  // rows below the baseline, pixels
  std::array<Glyph, 256> glyphs;
};

// A fontconfig face: file and index.
struct FaceRef {
  std::string file;
  int index = 0;
};

}  // namespace

struct qzSystemFont {
  std::vector<uint8_t> bytes;     // a font file's contents, read by FreeType until the face is closed
  FacePtr regular;                // the face opened
  std::array<FacePtr, 4> styled;  // index = bold | italic << 1: the family's own styled faces, when found
  std::array<bool, 4> styledTried{};
  std::string family;     // UTF-8, empty for a font file
  int32_t pointSize = 1;  // the fitted size (pixels per em at 72 dpi)
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::unique_ptr<GlyphSet>> sets;
};

namespace {

struct FcPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcFontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct FcObjectSetDeleter {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};

// Every installed face with the fields the lookups read.
// One configuration for the process, loaded on first use (FONTCONFIG_FILE is read then) and kept.
FcConfig* Config() {
  static FcConfig* config = FcInitLoadConfigAndFonts();
  return config;
}

std::unique_ptr<FcFontSet, FcFontSetDeleter> ListFaces() {
  FcConfig* config = Config();
  if (!config) return nullptr;
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FULLNAME, FC_FAMILY,
                                                                            FC_WEIGHT, FC_SLANT, FC_OUTLINE,
                                                                            static_cast<char*>(nullptr)));
  if (!pattern || !objects) return nullptr;
  return std::unique_ptr<FcFontSet, FcFontSetDeleter>(FcFontList(config, pattern.get(), objects.get()));
}

bool HasString(FcPattern* p, const char* object, std::string_view value) {
  FcChar8* s = nullptr;
  for (int i = 0; FcPatternGetString(p, object, i, &s) == FcResultMatch; ++i)
    if (EqualNoCase(reinterpret_cast<const char*>(s), value)) return true;
  return false;
}

int IntOf(FcPattern* p, const char* object, int fallback) {
  int v = fallback;
  FcPatternGetInteger(p, object, 0, &v);
  return v;
}

bool Scalable(FcPattern* p) {
  FcBool outline = FcTrue;
  FcPatternGetBool(p, FC_OUTLINE, 0, &outline);
  return outline != FcFalse;
}

FaceRef RefOf(FcPattern* p) {
  FaceRef ref;
  FcChar8* file = nullptr;
  if (FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch) ref.file = reinterpret_cast<const char*>(file);
  ref.index = IntOf(p, FC_INDEX, 0);
  return ref;
}

// The face of `family` whose weight and slant are nearest to what is asked (bold: FC_WEIGHT_BOLD or more; italic:
// any slant but roman); empty when the family has no such face.
FaceRef FindFamilyFace(FcFontSet* set, std::string_view family, bool bold, bool italic) {
  FaceRef best;
  int bestScore = -1;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    if (!Scalable(p) || !HasString(p, FC_FAMILY, family)) continue;
    const int weight = IntOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    const int slant = IntOf(p, FC_SLANT, FC_SLANT_ROMAN);
    if ((weight >= FC_WEIGHT_BOLD) != bold || (slant != FC_SLANT_ROMAN) != italic) continue;
    // Prefer the plain bold (or regular) weight and a true italic over an oblique.
    int score = 1000 - std::abs(weight - (bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR));
    if (italic && slant == FC_SLANT_ITALIC) score += 1;
    if (score > bestScore) {
      bestScore = score;
      best = RefOf(p);
    }
  }
  return best;
}

// Families the system binds as metric-compatible with another name: same advances, so layouts made elsewhere keep.
struct Alias {
  const char* name;
  const char* families[2];
};
constexpr Alias kMetricAliases[] = {
    {"Arial", {"Liberation Sans", "Nimbus Sans"}},      {"Helvetica", {"Liberation Sans", "Nimbus Sans"}},
    {"Times", {"Liberation Serif", "Nimbus Roman"}},    {"Times New Roman", {"Liberation Serif", "Nimbus Roman"}},
    {"Courier", {"Liberation Mono", "Nimbus Mono PS"}}, {"Courier New", {"Liberation Mono", "Nimbus Mono PS"}},
};

// The installed face for a plain name: full name, then family with a regular style, then a metric alias.
bool FindInstalledFace(std::string_view utf8Name, FaceRef* ref, std::string* family) {
  auto set = ListFaces();
  if (!set) return false;
  auto familyOf = [](FcPattern* p) {
    FcChar8* s = nullptr;
    return FcPatternGetString(p, FC_FAMILY, 0, &s) == FcResultMatch ? std::string(reinterpret_cast<char*>(s))
                                                                    : std::string();
  };
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    if (Scalable(p) && HasString(p, FC_FULLNAME, utf8Name)) {
      *ref = RefOf(p);
      *family = familyOf(p);
      return !ref->file.empty();
    }
  }
  auto byFamily = [&](std::string_view fam) {
    FaceRef r = FindFamilyFace(set.get(), fam, false, false);
    if (r.file.empty()) return false;
    *ref = r;
    *family = std::string(fam);
    return true;
  };
  if (byFamily(utf8Name)) return true;
  for (const Alias& alias : kMetricAliases) {
    if (!EqualNoCase(alias.name, utf8Name)) continue;
    for (const char* fam : alias.families)
      if (byFamily(fam)) return true;
  }
  return false;
}

// The typographic line of the face at p pixels per em: ascent and descent each truncated.
int32_t LineHeight(FT_Face face, int32_t p, int32_t* ascent) {
  const double em = face->units_per_EM;
  *ascent = static_cast<int32_t>(std::trunc(face->ascender * static_cast<double>(p) / em));
  const auto descent = static_cast<int32_t>(std::trunc(-face->descender * static_cast<double>(p) / em));
  return *ascent + descent;
}

// The last pixels-per-em whose line does not pass the size asked for (1 when even that passes). The line grows
// with p, so the walk from the estimate is bounded by 1..4 x size + 8.
int32_t FitSize(FT_Face face, int32_t size, int32_t* height, int32_t* ascent) {
  const int32_t maxP = 4 * std::max<int32_t>(size, 1) + 8;
  const int64_t line = static_cast<int64_t>(face->ascender) - face->descender;  // > 0, checked by the caller
  int32_t p = static_cast<int32_t>(
      std::clamp<int64_t>(static_cast<int64_t>(size) * face->units_per_EM / line, 1, maxP));
  int32_t h = LineHeight(face, p, ascent);
  if (h <= size) {
    while (p < maxP) {
      int32_t a = 0;
      const int32_t next = LineHeight(face, p + 1, &a);
      if (next > size) break;
      ++p;
      h = next;
      *ascent = a;
    }
  } else {
    while (h > size && p > 1) {
      --p;
      h = LineHeight(face, p, ascent);
    }
  }
  *height = h;
  return p;
}

// The face's own name: the full name from its name table, else family and style.
std::string FaceName(FT_Face face) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) || n.name_id != TT_NAME_ID_FULL_NAME) continue;
    std::string out;
    if (n.platform_id == TT_PLATFORM_MICROSOFT || n.platform_id == TT_PLATFORM_APPLE_UNICODE) {
      for (FT_UInt k = 0; k + 1 < n.string_len; k += 2) {  // UTF-16 big-endian
        const unsigned c = (n.string[k] << 8) | n.string[k + 1];
        out += c < 256 ? static_cast<char>(c) : '?';
      }
    } else if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN) {
      for (FT_UInt k = 0; k < n.string_len; ++k) out += static_cast<char>(n.string[k]);
    } else {
      continue;
    }
    if (!out.empty()) return out;
  }
  std::string name = face->family_name ? face->family_name : "";
  if (face->style_name && std::strcmp(face->style_name, "Regular") != 0) name += std::string(" ") + face->style_name;
  return qzosUtf8ToLatin1(name);
}

// The face that draws a style: the family's own bold or italic face where there is one, else the regular face
// (the glyph set then synthesises the style).
FT_Face FaceForStyle(qzSystemFont* font, bool bold, bool italic) {
  const size_t index = (bold ? 1 : 0) | (italic ? 2 : 0);
  if (index == 0 || font->family.empty()) return font->regular.get();
  if (!font->styledTried[index]) {
    font->styledTried[index] = true;
    if (auto set = ListFaces()) {
      FaceRef ref = FindFamilyFace(set.get(), font->family, bold, italic);
      FT_Face face = nullptr;
      if (!ref.file.empty() && !FT_New_Face(Library(), ref.file.c_str(), ref.index, &face))
        font->styled[index].reset(face);
    }
  }
  return font->styled[index] ? font->styled[index].get() : font->regular.get();
}

// Pixels per em in 26.6 for a scale, at least one pixel.
uint32_t Ppem64(int32_t pointSize, double scale) {
  const double v = std::fabs(scale) * pointSize * 64.0;
  if (!std::isfinite(v) || v < 64.0) return 64;
  return static_cast<uint32_t>(std::min(v, 4096.0 * 64.0));
}

GlyphSet* SetFor(qzSystemFont* font, const qzosSystemFontScale& scale, uint32_t style) {
  const uint32_t x64 = Ppem64(font->pointSize, scale.x);
  const uint32_t y64 = Ppem64(font->pointSize, scale.y);
  const uint32_t styleKey = style & (QZOS_FONT_BOLD | QZOS_FONT_ITALIC | QZOS_FONT_ANTIALIAS);
  auto& slot = font->sets[{x64, y64, styleKey}];
  if (!slot) {
    auto set = std::make_unique<GlyphSet>();
    const bool bold = style & QZOS_FONT_BOLD;
    const bool italic = style & QZOS_FONT_ITALIC;
    set->face = FaceForStyle(font, bold, italic);
    set->xppem64 = x64;
    set->yppem64 = y64;
    set->synthBold = bold && !(set->face->style_flags & FT_STYLE_FLAG_BOLD);
    set->synthItalic = italic && !(set->face->style_flags & FT_STYLE_FLAG_ITALIC);
    set->antialias = style & QZOS_FONT_ANTIALIAS;
    const double yPixelsPerUnit = y64 / 64.0 / set->face->units_per_EM;
    set->underlinePos = std::max(1, static_cast<int32_t>(std::lround(-set->face->underline_position * yPixelsPerUnit)));
    set->underlineThickness = std::max(1, static_cast<int32_t>(
                                              std::lround(set->face->underline_thickness * yPixelsPerUnit)));
    slot = std::move(set);
  }
  return slot.get();
}

// Loads and renders one glyph into the set: false on a FreeType error.
bool LoadGlyph(GlyphSet* set, unsigned char c) {
  Glyph& g = set->glyphs[c];
  if (g.loaded) return true;
  FT_Face face = set->face;
  if (FT_Set_Char_Size(face, set->xppem64, set->yppem64, 72, 72)) return false;
  const FT_Int32 flags = set->antialias ? FT_LOAD_DEFAULT : (FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME);
  if (FT_Load_Char(face, c, flags)) return false;
  FT_GlyphSlot slot = face->glyph;
  int32_t advance = static_cast<int32_t>(slot->advance.x);
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (set->synthBold) {
      const FT_Pos strength = std::max<FT_Pos>(64, static_cast<FT_Pos>(set->yppem64) / 24);
      FT_Outline_EmboldenXY(&slot->outline, strength, 0);
      advance += static_cast<int32_t>((strength + 63) & ~63);
    }
    if (set->synthItalic) {
      FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};  // 0.2 to the right per row up
      FT_Outline_Transform(&slot->outline, &shear);
    }
  }
  if (FT_Render_Glyph(slot, set->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) return false;
  const FT_Bitmap& bm = slot->bitmap;
  g.advance = advance;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int32_t>(bm.width);
  g.rows = static_cast<int32_t>(bm.rows);
  g.coverage.assign(static_cast<size_t>(g.width) * g.rows, 0);
  for (int32_t r = 0; r < g.rows; ++r) {
    const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
    uint8_t* dst = g.coverage.data() + static_cast<size_t>(r) * g.width;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int32_t x = 0; x < g.width; ++x) dst[x] = (src[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      std::memcpy(dst, src, static_cast<size_t>(g.width));
    } else {
      return false;
    }
  }
  g.loaded = true;
  return true;
}

int CheckText(std::string_view text) { return text.size() > QZOS_FONT_MAX_TEXT ? kErrInternalLimitEncountered : 0; }

// Walks the glyphs of a text: fn(glyph, pen x in pixels). False on a FreeType error.
template <typename Fn>
bool EachGlyph(GlyphSet* set, std::string_view text, int64_t* pen64, Fn&& fn) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!LoadGlyph(set, c)) return false;
    const Glyph& g = set->glyphs[c];
    fn(g, static_cast<int32_t>(*pen64 >> 6));
    *pen64 += g.advance;
  }
  return true;
}

}  // namespace

int qzosOpenSystemFont(std::string_view name, std::vector<uint8_t>* fileBytes, int32_t size, qzSystemFont** out,
                       qzosSystemFontInfo* info) {
  *out = nullptr;
  FT_Library lib = Library();
  if (!lib) return 0;
  std::unique_ptr<qzSystemFont> font;
  try {
    font = std::make_unique<qzSystemFont>();
    FT_Face face = nullptr;
    if (fileBytes) {
      font->bytes = std::move(*fileBytes);
      if (font->bytes.empty() ||
          FT_New_Memory_Face(lib, font->bytes.data(), static_cast<FT_Long>(font->bytes.size()), 0, &face))
        return 0;
      font->regular.reset(face);
      info->name = FaceName(face).substr(0, 1023);
    } else {
      FaceRef ref;
      if (!FindInstalledFace(qzosLatin1ToUtf8(name), &ref, &font->family)) return 0;
      if (FT_New_Face(lib, ref.file.c_str(), ref.index, &face)) return 0;
      font->regular.reset(face);
      info->name = std::string(name);
    }
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || face->ascender - face->descender <= 0) return 0;
    int32_t height = 0, ascent = 0;
    font->pointSize = FitSize(face, size, &height, &ascent);
    info->height = height;
    info->baseline = ascent;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  *out = font.release();
  return 1;
}

int qzosMeasureSystemText(qzSystemFont* font, const qzosSystemFontScale& scale, std::string_view text, uint32_t style,
                          qzosTextMeasure* out) {
  *out = {};
  out->height = scale.height;
  if (int rc = CheckText(text)) return rc;
  if (text.empty()) return 0;
  try {
    GlyphSet* set = SetFor(font, scale, style);
    int64_t pen64 = 0;
    bool any = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    auto widen = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
      if (!any) {
        left = l, top = t, right = r, bottom = b;
        any = true;
      } else {
        left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
      }
    };
    if (!EachGlyph(set, text, &pen64, [&](const Glyph& g, int32_t pen) {
          if (g.width > 0 && g.rows > 0) widen(pen + g.left, -g.top, pen + g.left + g.width - 1, g.rows - g.top - 1);
        }))
      return kErrTextOperation;
    out->advance = static_cast<int32_t>(pen64 >> 6);
    if (style & QZOS_FONT_UNDERLINED)
      widen(0, set->underlinePos, std::max(out->advance - 1, 0), set->underlinePos + set->underlineThickness - 1);
    if (any) {
      out->left = left, out->top = top, out->right = right, out->bottom = bottom;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

int qzosRenderSystemText(qzSystemFont* font, const qzosSystemFontScale& scale, qzPlane* plane, bool mask, int32_t x,
                         int32_t y, std::string_view text, uint32_t style, int32_t clipX, int32_t clipY, int32_t clipW,
                         int32_t clipH) {
  if (int rc = CheckText(text)) return rc;
  // Everything drawn stays inside the clip, the plane and the line.
  const int64_t x0 = std::max<int64_t>(clipX, 0);
  const int64_t y0 = std::max<int64_t>({clipY, 0, y});
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(clipX) + clipW, plane->width);
  const int64_t y1 = std::min<int64_t>(
      {static_cast<int64_t>(clipY) + clipH, plane->height, static_cast<int64_t>(y) + scale.height});
  if (text.empty() || x0 >= x1 || y0 >= y1 || !plane->data) return 0;
  auto put = [&](int64_t px, int64_t py, uint8_t v) {
    if (px < x0 || px >= x1 || py < y0 || py >= y1 || v == 0) return;
    uint8_t* row = plane->data + py * plane->bytesPerRow;
    if (mask) row[px >> 3] |= static_cast<uint8_t>(0x80u >> (px & 7));
    else row[px] = std::max(row[px], v);
  };
  try {
    GlyphSet* set = SetFor(font, scale, style);
    const int64_t baseRow = static_cast<int64_t>(y) + scale.baseline;
    int64_t pen64 = 0;
    if (!EachGlyph(set, text, &pen64, [&](const Glyph& g, int32_t pen) {
          const int64_t gx = static_cast<int64_t>(x) + pen + g.left;
          const int64_t gy = baseRow - g.top;
          // Rows and columns outside the visible window are skipped whole.
          const int64_t r0 = std::max<int64_t>(0, y0 - gy), r1 = std::min<int64_t>(g.rows, y1 - gy);
          const int64_t c0 = std::max<int64_t>(0, x0 - gx), c1 = std::min<int64_t>(g.width, x1 - gx);
          for (int64_t r = r0; r < r1; ++r) {
            const uint8_t* src = g.coverage.data() + r * g.width;
            for (int64_t c = c0; c < c1; ++c) put(gx + c, gy + r, src[c]);
          }
        }))
      return kErrTextOperation;
    if (style & QZOS_FONT_UNDERLINED) {
      // Only the rows and columns inside the window are walked: a font file may claim a very thick line.
      const int64_t top = baseRow + set->underlinePos;
      const int64_t t0 = std::max<int64_t>(0, y0 - top), t1 = std::min<int64_t>(set->underlineThickness, y1 - top);
      const int64_t c0 = std::max<int64_t>(0, x0 - x), c1 = std::min<int64_t>(pen64 >> 6, x1 - x);
      for (int64_t t = t0; t < t1; ++t)
        for (int64_t c = c0; c < c1; ++c) put(static_cast<int64_t>(x) + c, top + t, 255);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

int qzosSystemFontIsAntialiased(const qzSystemFont*) { return 1; }

void qzosCloseSystemFont(qzSystemFont* font) { std::unique_ptr<qzSystemFont> owned(font); }
