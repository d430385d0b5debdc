// Number text of the VM: text to number and the "%.14g" form. The saturating
// conversions to integers are in base/number.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/number.h"

// Hexadecimal ("$FF", "0xff") or decimal text, surrounded only by white
// space. Returns 1 and stores the number, or 0 and stores nothing.
int VmStringToNumber(std::string_view text, double* out);

// Unsigned 32-bit conversion in a base from 2 to 36, in the manner of the C
// library's unsigned conversion on a 32-bit system: leading blanks, a sign,
// for base 16 an optional "0x"/"0X" prefix; a value too large saturates at
// 4294967295, a minus sign negates modulo 2^32. Returns the characters
// consumed (0 when no digit was read, *out untouched).
size_t VmParseUInt32(std::string_view text, int base, uint32_t* out);

// "%.14g" in the C locale; NaN is "nan", infinities "inf" / "-inf".
// Writes at most 31 characters plus a NUL and returns the length.
inline constexpr size_t kVmNumberBufferSize = 32;
size_t VmFormatNumber(double x, char* out);
