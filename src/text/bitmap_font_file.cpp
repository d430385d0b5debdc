/*
 * Turns a bitmap typeface on disk into a font record that can be measured and drawn. Loading goes
 * in two steps: the contents file is searched for the entry of the wanted size, then the file that
 * entry names is read whole and parsed. Multi-byte numbers are big-endian and go through a reader
 * whose failure flag stays set, so a run of reads needs one check at its end. Glyph data takes one
 * of two paths, a copied bit strip for monochrome fonts or a decoded bitmap and mask for colour
 * fonts. The location, spacing and kerning tables are then read the same way for both.
 */
#include "text/bitmap_font_file.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "base/ascii.h"
#include "graphics/bitmap.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/applet.h"
#include "runtime/utility.h"
#include "text/bitmap_font.h"

namespace {

// Big-endian reads that fail instead of reading past the bytes.
struct Reader {
  const std::vector<uint8_t>& b;
  // Once false it stays false: a failed read yields 0 and the caller may go on, as long as it
  // tests ok before relying on the values.
  bool ok = true;
  uint32_t U(size_t at, size_t n) {
    // Comparing n with the bytes left, not at + n with the size, cannot wrap around for a huge
    // offset taken from the file.
    if (at > b.size() || n > b.size() - at) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  }
};

// A stored pointer of 110 therefore means byte 142 of the file.
constexpr size_t kHunk = 32;  // pointers in the font record count from the first hunk's data

// The size file named by the contents file's entry for `size`, or empty.
std::string FindSizeFile(const std::string& contentsPath, int32_t size) {
  std::vector<uint8_t> bytes;
  if (!ReadFontFileBytes(contentsPath, &bytes)) return {};
  Reader r{bytes};
  const uint32_t id = r.U(0, 2);
  const uint32_t n = r.U(2, 2);
  if (!r.ok || (id != 0x0F00 && id != 0x0F02)) return {};
  for (uint32_t i = 0; i < n; ++i) {
    // Entries are 260 bytes long after a 4-byte head: entry 1 starts at 264 and its height is at
    // 520.
    const size_t at = 4 + static_cast<size_t>(i) * 260;
    const uint32_t height = r.U(at + 256, 2);
    // A height that could be read also proves that the 256 name bytes before it lie in the file,
    // so the name can be taken without another check.
    if (!r.ok) return {};
    const char* name = reinterpret_cast<const char*>(&bytes[at]);
    // The name field may fill all 256 bytes without a closing zero, hence the bounded length.
    const std::string entry(name, strnlen(name, 256));
    if (static_cast<int32_t>(height) != size || entry == "::incomplete" || entry.empty()) continue;
    if (contentsPath.starts_with(":::chunk")) {
      // The entry is a window name counted from the applet's start, in the contents file's own container.
      constexpr std::string_view kPrefix = ":::chunk";
      if (!entry.starts_with(kPrefix)) return {};
      size_t digits = kPrefix.size();
      uint64_t n = 0;
      // The bound on n stops the loop long before the 64-bit number could overflow.
      while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9' && n < (uint64_t{1} << 40))
        n = n * 10 + static_cast<uint64_t>(entry[digits++] - '0');
      const size_t slash = contentsPath.find('/');
      if (digits == kPrefix.size() || slash == std::string::npos) return {};
      // With gAppletOffset 1000, the entry ":::chunk100:50*a/" and a contents path ending in
      // "/host" give ":::chunk1100:50*a/host".
      return std::string(kPrefix) + std::to_string(n + gAppletOffset) + entry.substr(digits) +
             contentsPath.substr(slash + 1);
    }
    // The directory keeps its separator: "Fonts/x.font" with the entry "x/12" gives "Fonts/x/12".
    const std::string_view dir(contentsPath.data(), contentsPath.size() - FindFilePart(contentsPath).size());
    std::string joined(dir);
    joined += entry;
    return joined;
  }
  return {};
}

// A colour font's planes and colour table into the font's bitmap and mask: false on anything malformed.
bool ReadColourPlanes(const std::vector<uint8_t>& bytes, size_t planeBytes, const qzBitmapFontData* d, qzFont* font) {
  // No plane is larger than the file; this also bounds the picture when the font names no plane at all.
  if (planeBytes > bytes.size()) return false;
  Reader r{bytes};
  // A depth above 8 is cut to 8, which keeps palette indices below 256.
  const uint32_t depth = std::min<uint32_t>(r.U(144, 1), 8);
  const uint32_t pick = r.U(148, 1);
  const size_t table = static_cast<size_t>(r.U(150, 4)) + kHunk;
  const uint32_t count = r.U(table + 2, 2);
  const size_t colours = static_cast<size_t>(r.U(table + 4, 4)) + kHunk;
  if (!r.ok) return false;
  // Counts the picked planes within the depth: depth 3 with pick 5 (binary 101) gives 2.
  const int planes = std::popcount(pick & ((1u << depth) - 1));
  std::vector<const uint8_t*> plane;
  for (int i = 0; i < 8 && static_cast<int>(plane.size()) < planes; ++i) {
    const uint32_t ptr = r.U(154 + 4 * static_cast<size_t>(i), 4);
    // Null slots are skipped and do not use up an index bit: the first plane found is bit 0, the
    // next bit 1. If fewer planes turn up than were picked, the higher bits stay 0. A slot that
    // could not be read also looks null here and is caught by the ok test after the palette.
    if (!ptr) continue;
    const size_t at = static_cast<size_t>(ptr) + kHunk;
    if (at > bytes.size() || planeBytes > bytes.size() - at) return false;
    plane.push_back(bytes.data() + at);
  }
  // Index 0 is the key colour, which becomes transparent; indices the table leaves out are drawn white.
  std::vector<uint32_t> palette(256, 0xFFFFFF);
  for (uint32_t i = 0; i < std::min<uint32_t>(count, 256); ++i) {
    const uint32_t c = r.U(colours + 2 * i, 2);
    // Each 4-bit part is spread to 8 bits by multiplying by 17, so 0x0F80 becomes 0xFF8800.
    palette[i] = ((c >> 8) & 15) * 17 << 16 | ((c >> 4) & 15) * 17 << 8 | (c & 15) * 17;
  }
  if (!r.ok) return false;
  // No table colour can be mistaken for the key, because their parts are multiples of 17 and the
  // key's green, 0xE6 or 230, is not.
  palette[0] = kColourFontKey;
  const int32_t w = d->modulo * 8, h = d->height;
  std::vector<uint32_t> argb(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t index = 0;
      const size_t byte = static_cast<size_t>(y) * d->modulo + static_cast<size_t>(x >> 3);
      // Builds the index one bit per plane: a pixel set in planes 0 and 2 has index 5.
      for (size_t k = 0; k < plane.size(); ++k)
        if (plane[k][byte] & (0x80u >> (x & 7))) index |= 1u << k;
      argb[static_cast<size_t>(y) * w + x] = palette[index];
    }
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  // A nonzero result is a failure.
  if (CreateBitmapFromARGB(argb.data(), kColourFontKey, w, h, &bitmap, &mask)) return false;
  font->colourBitmap.reset(bitmap);
  font->colourMask.reset(mask);
  return font->colourBitmap && font->colourMask;
}

// Reads the font record of a size file into data: false on anything malformed.
bool ReadSizeFile(const std::vector<uint8_t>& bytes, qzBitmapFontData* d, qzFont* font) {
  Reader r{bytes};
  if (r.U(50, 2) != 0x0F80 || !r.ok) return false;
  d->height = static_cast<int32_t>(r.U(110, 2));
  d->style = static_cast<int32_t>(r.U(112, 1));
  d->flags = static_cast<int32_t>(r.U(113, 1));
  d->width = static_cast<int32_t>(r.U(114, 2));
  d->baseline = static_cast<int32_t>(r.U(116, 2));
  d->boldSmear = static_cast<int32_t>(r.U(118, 2));
  d->accessors = static_cast<int32_t>(r.U(120, 2));
  d->first = static_cast<int32_t>(r.U(122, 1));
  d->last = static_cast<int32_t>(r.U(123, 1));
  const size_t glyphs = r.U(124, 4) + kHunk;
  d->modulo = static_cast<int32_t>(r.U(128, 2));
  const uint32_t locPtr = r.U(130, 4), spacePtr = r.U(134, 4), kernPtr = r.U(138, 4);
  // Also guarantees at least one character and a nonempty strip, which the size sums below rely
  // on.
  if (!r.ok || d->first > d->last || d->height <= 0 || d->modulo <= 0 || d->baseline >= d->height) return false;
  const size_t planeBytes = static_cast<size_t>(d->height) * d->modulo;
  auto inFile = [&](size_t at) { return at <= bytes.size() && planeBytes <= bytes.size() - at; };
  // A colour font leaves ownGlyphs, glyphs and templ unset; its pixels live in the font's own
  // bitmap and mask.
  if (d->style & QZ_BITMAP_FONT_COLOUR) {
    if (!ReadColourPlanes(bytes, planeBytes, d, font)) return false;
  } else {
    if (!inFile(glyphs)) return false;
    d->ownGlyphs.assign(bytes.begin() + static_cast<ptrdiff_t>(glyphs),
                        bytes.begin() + static_cast<ptrdiff_t>(glyphs + planeBytes));
    d->glyphs = d->ownGlyphs.data();
  }
  // One entry for each character plus the fallback: first 32 and last 255 give 225.
  const size_t entries = static_cast<size_t>(d->last - d->first) + 2;
  d->locations.resize(entries);
  const int64_t stripBits = static_cast<int64_t>(d->modulo) * 8;
  for (size_t i = 0; i < entries; ++i) {
    // The upper half is the bit offset, the lower half the width: 0x00280008 is 8 bits from bit
    // 40, which just fits a strip of 6 bytes per row. A failed read gives 0, passes this test and
    // is caught by ok below.
    const uint32_t v = r.U(locPtr + kHunk + 4 * i, 4);
    // Every glyph lies inside the strip.
    if (static_cast<int64_t>(v >> 16) + (v & 0xFFFF) > stripBits) return false;
    d->locations[i] = v;
  }
  // A null pointer leaves the vector empty, which measuring and drawing take as the fixed width,
  // or as no kerning. Values are signed, so 0xFFFF is a step of -1.
  auto table = [&](uint32_t ptr, std::vector<int16_t>* out) {
    if (!ptr) return;
    out->resize(entries);
    for (size_t i = 0; i < entries; ++i) (*out)[i] = static_cast<int16_t>(r.U(ptr + kHunk + 2 * i, 2));
  };
  table(spacePtr, &d->spacing);
  table(kernPtr, &d->kerning);
  if (!r.ok) return false;
  // The template points into ownGlyphs, so that vector must not be resized or replaced while the
  // font is in use.
  if (!d->ownGlyphs.empty()) d->templ = {d->ownGlyphs.data(), d->modulo * 8, d->height, d->modulo, 1};
  return true;
}

}  // namespace

bool EndsWithFont(std::string_view name) {
  return name.size() >= 5 && EqualNoCase(name.substr(name.size() - 5), ".font");
}

bool ReadFontFileBytes(const std::string& name, std::vector<uint8_t>* bytes) {
  qzFileHandle* h = OpenFileHandle(name.c_str(), kQzOpenRead);
  if (!h) return false;
  const int64_t size = h->size;
  bool ok = size > 0 && size <= (int64_t{1} << 30);
  if (ok) {
    // Running out of memory is caught here, not in the caller, so that the handle is still closed
    // below.
    try {
      bytes->resize(static_cast<size_t>(size));
      ok = ReadFileHandle(h, bytes->data(), bytes->size()) == bytes->size();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  CloseFileHandle(h);
  return ok;
}

bool LoadBitmapFont(std::string_view path, int32_t size, qzFont* font) {
  try {
    std::string contents(path);
    const bool linked = contents.starts_with(":::chunk");
    if (!linked && !EndsWithFont(contents)) contents += ".font";
    const std::string sizeFile = FindSizeFile(contents, size);
    if (sizeFile.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!ReadFontFileBytes(sizeFile, &bytes)) return false;
    auto data = std::make_unique<qzBitmapFontData>();
    // The colour images may already be in the font when a later table proves malformed, so they
    // are taken out again.
    if (!ReadSizeFile(bytes, data.get(), font)) {
      font->colourBitmap.reset();
      font->colourMask.reset();
      return false;
    }
    // A linked font is named by its file part (between "*" and "/").
    std::string name;
    if (linked) {
      const size_t star = contents.find('*'), slash = contents.find('/', star == std::string::npos ? 0 : star);
      if (star != std::string::npos && slash != std::string::npos) name = contents.substr(star + 1, slash - star - 1);
    } else {
      name = std::string(FindFilePart(std::string_view(path)));
    }
    // ":::chunk100:50*topaz.font/host" is thus named "topaz", as is the plain path
    // "Fonts/topaz.font".
    if (EndsWithFont(name)) name.resize(name.size() - 5);
    CopyTextCut(font->name, sizeof font->name, name.c_str());
    font->size = size;
    font->height = font->scaledHeight = data->height;
    font->baseline = font->scaledBaseline = data->baseline;
    font->kind = (data->style & QZ_BITMAP_FONT_COLOUR) ? QZ_FONT_COLOUR : QZ_FONT_MONOCHROME;
    font->scalable = 0;
    font->antialias = 0;
    // From here the font record holds the data through a plain pointer, and FreeFont takes it
    // back.
    font->bitmapFont = data.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
