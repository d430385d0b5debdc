#include "text/bitmap_font_file.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/ascii.h"
#include "graphics/bitmap.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/utility.h"
#include "text/bitmap_font.h"

namespace {

// Big-endian reads that fail instead of reading past the bytes.
struct Reader {
  const std::vector<uint8_t>& b;
  bool ok = true;
  uint32_t U(size_t at, size_t n) {
    if (at > b.size() || n > b.size() - at) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  }
};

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
    const size_t at = 4 + static_cast<size_t>(i) * 260;
    const uint32_t height = r.U(at + 256, 2);
    if (!r.ok) return {};
    const char* name = reinterpret_cast<const char*>(&bytes[at]);
    const std::string entry(name, strnlen(name, 256));
    if (static_cast<int32_t>(height) != size || entry == "::incomplete" || entry.empty()) continue;
    const std::string_view dir(contentsPath.data(), contentsPath.size() - FindFilePart(contentsPath).size());
    std::string joined(dir);
    joined += entry;
    return joined;
  }
  return {};
}

// Reads the font record of a size file into data: false on anything malformed.
bool ReadSizeFile(const std::vector<uint8_t>& bytes, qzBitmapFontData* d) {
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
  if (!r.ok || d->first > d->last || d->height <= 0 || d->modulo <= 0 || d->baseline >= d->height) return false;
  if (d->style & 0x40) return false;  // colour fonts are not read yet
  const size_t planeBytes = static_cast<size_t>(d->height) * d->modulo;
  if (glyphs > bytes.size() || planeBytes > bytes.size() - glyphs) return false;
  d->ownGlyphs.assign(bytes.begin() + static_cast<ptrdiff_t>(glyphs),
                      bytes.begin() + static_cast<ptrdiff_t>(glyphs + planeBytes));
  d->glyphs = d->ownGlyphs.data();
  const size_t entries = static_cast<size_t>(d->last - d->first) + 2;
  d->locations.resize(entries);
  const int64_t stripBits = static_cast<int64_t>(d->modulo) * 8;
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t v = r.U(locPtr + kHunk + 4 * i, 4);
    // Every glyph lies inside the strip.
    if (static_cast<int64_t>(v >> 16) + (v & 0xFFFF) > stripBits) return false;
    d->locations[i] = v;
  }
  auto table = [&](uint32_t ptr, std::vector<int16_t>* out) {
    if (!ptr) return;
    out->resize(entries);
    for (size_t i = 0; i < entries; ++i) (*out)[i] = static_cast<int16_t>(r.U(ptr + kHunk + 2 * i, 2));
  };
  table(spacePtr, &d->spacing);
  table(kernPtr, &d->kerning);
  if (!r.ok) return false;
  d->templ = {d->ownGlyphs.data(), d->modulo * 8, d->height, d->modulo, 1};
  return true;
}

}  // namespace

bool ReadFontFileBytes(const std::string& name, std::vector<uint8_t>* bytes) {
  qzFileHandle* h = OpenFileHandle(name.c_str(), kQzOpenRead);
  if (!h) return false;
  const int64_t size = h->size;
  bool ok = size > 0 && size <= (int64_t{1} << 30);
  if (ok) {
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
    if (linked) return false;  // linked contents files name their size files relative to the applet: not read yet
    if (contents.size() < 5 || !EqualNoCase(std::string_view(contents).substr(contents.size() - 5), ".font"))
      contents += ".font";
    const std::string sizeFile = FindSizeFile(contents, size);
    if (sizeFile.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!ReadFontFileBytes(sizeFile, &bytes)) return false;
    auto data = std::make_unique<qzBitmapFontData>();
    if (!ReadSizeFile(bytes, data.get())) return false;
    std::string name(FindFilePart(std::string_view(path)));
    if (name.size() >= 5 && EqualNoCase(std::string_view(name).substr(name.size() - 5), ".font"))
      name.resize(name.size() - 5);
    CopyTextCut(font->name, sizeof font->name, name.c_str());
    font->size = size;
    font->height = font->scaledHeight = data->height;
    font->baseline = font->scaledBaseline = data->baseline;
    font->kind = QZ_FONT_MONOCHROME;
    font->scalable = 0;
    font->antialias = 0;
    font->bitmapFont = data.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
