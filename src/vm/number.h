// Number conversions shared by the whole system: text to number, the "%.14g"
// form and the one saturating double to int32 conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Truncates toward zero; NaN and values outside the int32 range give INT32_MIN.
inline int32_t qzDoubleToInt32(double x) {
  if (x >= -2147483648.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}
// Truncates toward zero, clamping to INT32_MIN .. INT32_MAX (NaN gives 0):
// for counts and positions, where a huge value means "all of it".
inline int32_t qzDoubleToInt32Clamped(double x) {
  if (x >= -2147483648.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  if (x > 0) return INT32_MAX;
  if (x < 0) return INT32_MIN;
  return 0;
}
// Clamps to 0 .. 4294967295, then truncates (NaN gives 0).
inline uint32_t qzDoubleToUInt32Clamped(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(x);
}
