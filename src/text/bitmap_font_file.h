// Bitmap font files: a ".font" contents file listing the sizes of a typeface, and the size files (hunk files
// whose first hunk holds the font record), monochrome or colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_records.h"

// Whether a name ends in ".font", in any case.
bool EndsWithFont(std::string_view name);

// The bytes of a file or window, whole: false when it cannot be read or is larger than any font file (1 GB).
bool ReadFontFileBytes(const std::string& name, std::vector<uint8_t>* bytes);

// Reads the size of the typeface at `path` (".font" appended when missing) into the font's bitmap data, name and
// metrics: true, or false with nothing kept (a file that does not open or is malformed, no entry for the size).
bool LoadBitmapFont(std::string_view path, int32_t size, qzFont* font);
