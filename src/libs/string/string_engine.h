// The string library's work, over byte strings: cutting, searching, splitting and number formatting. Positions
// count bytes from 0; case rules touch only the ASCII letters. Nothing here knows the VM stack: callers pass
// integers already converted (and checked where a command refuses negative values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzstr {

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Cutting. Counts may be any int32; negative positions are the caller's error (kErrWrongUsage) and are not passed here.
std::string_view Left(std::string_view s, int32_t n);
std::string_view Right(std::string_view s, int32_t n);
std::string_view Mid(std::string_view s, int32_t pos, int32_t len);                         // pos >= 0
std::string_view Unleft(std::string_view s, int32_t n);                                     // n >= 0
std::string_view Unright(std::string_view s, int32_t n);                                    // n >= 0
std::string Unmid(std::string_view s, int32_t pos, int32_t len);                            // pos, len >= 0
std::string Insert(std::string_view s, std::string_view ins, int32_t pos, bool overwrite);  // pos >= 0

// Searching from `start` (>= 0): the position of the first match or -1; the number of non-overlapping matches;
// every non-overlapping match replaced. Empty s or sub, or a start at or past the end, find nothing.
int64_t Find(std::string_view s, std::string_view sub, bool caseSensitive, int32_t start);
int64_t Count(std::string_view s, std::string_view sub, bool caseSensitive, int32_t start);
std::string Replace(std::string_view s, std::string_view old, std::string_view with, bool caseSensitive, int32_t start);

// The pieces between separator bytes (separators + 1 of them; an empty s gives one empty piece).
std::vector<std::string_view> Split(std::string_view s, char sep);
// Without the bytes c at the end (atEnd) or at the start.
std::string_view Trim(std::string_view s, char c, bool atEnd);

// "$" and the upper-case hexadecimal digits of the pattern, no leading zeros.
std::string Hex(uint32_t bits);
// The low `digits` bits (32, 16 or 8) of the pattern as base-2 digits, most significant first.
std::string Binary(uint32_t bits, int digits);
// The decimal digits of n (>= 0) with zeros in front up to width characters.
std::string PadNumber(int32_t n, int32_t width);
// "%.14g" of n with its fraction cut (not rounded) to d digits: d = 0 drops the point, d < 0 keeps just the point.
// An exponent form keeps its exponent.
std::string CutDecimals(double n, int32_t d);

// A number literal from the start of s ($ and 0x hexadecimal, % binary, decimal; an optional minus sign):
// the number and the characters used, or 0 and 0.
double ReadValue(std::string_view s, std::size_t* used);
// s as an unsigned 32-bit number in base 2 to 36 (blanks and a sign before, only blanks after), or 0.
double ToNumberInBase(std::string_view s, int base);
// "<prefix>: 0x<lower-case hexadecimal>" for an address ("0x0" for null).
std::string AddressText(std::string_view prefix, const void* address);

}  // namespace qzstr
