// Number literals in the script's notations and the two path-splitting routines.
#pragma once

#include <cstddef>
#include <string_view>

// Parses a number literal at the start of `text`: an optional '-', then "$hex" (a '-' right after the '$' also
// negates), "%binary", "0x" hex, or a decimal floating-point number. Hex and binary digits are read as an unsigned
// 32-bit value that saturates at 4294967295. Decimal text is read in the C notation whatever the process locale. `used`
// receives the characters consumed (sign and prefix included), `error` 0, kErrGeneralSyntax (a hex prefix without
// digits) or kErrValueExpected (no number at all). Either out-pointer may be null.
double ParseNumberLiteral(std::string_view text, std::size_t* used, int* error);

// The file part of a path (a suffix of `path`): after the last '/' or '\', else after the first ':', else all of
// it; the empty suffix when the path ends in a separator; paths shorter than two characters are returned whole.
std::string_view FindFilePart(std::string_view path);
const char* FindFilePart(const char* path);
char* FindFilePart(char* path);

// The offset at which the folder part of a path ends: storing a zero there cuts the path to its folder
// ("a/b/c" -> "a/b", "file" -> "", "/file" -> "/").
std::size_t FindPathPartEnd(std::string_view path);
char* FindPathPartEnd(char* path);
